// The tagged big-endian wire form of kelmcore values: every message on the named pipe between
// the installer and its file-operation daemon travels in it.
//
//   tag (u32) | body
//   0 null | 1 int32 | 2 bool (u32 0/1) | 3 double (high word, low word) | 4 string (length,
//   UTF-8 bytes, zero padding to 4) | 5 data (length, bytes, padding) | 6 list (count, values)
//   7 map (count, key/value pairs) | 8 int64 | 9 date (int64 milliseconds since 1970)
#pragma once

#include "kitharbor/kelmcore/Encodings.h"
#include "kitharbor/kelmcore/Stream.h"
#include "kitharbor/kelmcore/Values.h"

namespace kelmcore::io {

// Writes values to a stream and reads them back.
class IKCSerializer : public IKCType {
public:
    // Writes the object's tagged value (null throws KCNullPtr); nothing leaves before Flush.
    virtual void Serialize(const IKCType* object) = 0;
    // Reads one value; pool-owned.
    virtual IKCType* Deserialize() = 0;
    // Everything written so far leaves on the channel.
    virtual void Flush() = 0;
};

class Serializer final : public IKCSerializer {
public:
    // Lists and maps read from a stream nest at most this deep.
    static constexpr int kMaxDepth = 64;
    // A string or data value read from a stream holds at most this many bytes.
    static constexpr int32_t kMaxLength = 64 * 1024 * 1024;

    // Pool-owned serializer over the two streams (null throws KCNullPtr).
    static Serializer* Create(BufferedReader* reader, BufferedWriter* writer);
    ~Serializer() override;

    // Strings of up to this many UTF-8 bytes pass through a buffer on the stack.
    static constexpr int32_t kStackBytes = 512;

    void Serialize(const IKCType* object) override;
    IKCType* Deserialize() override;
    void Flush() override;
    // Reads one value; owned.
    IKCType* InternalDeserialize();
    const char* ClassName() const override { return "kelmcore::io::Serializer"; }

private:
    Serializer(BufferedReader* reader, BufferedWriter* writer);
    IKCType* ReadValue(int depth);
    uint32_t ReadU32();
    int64_t ReadI64();
    std::vector<uint8_t> ReadBytes(int32_t length);
    void WriteU32(uint32_t value);
    void WriteBytes(const void* data, size_t length);
    void WriteString(const data::IKCString* string);

    BufferedReader* reader_;
    BufferedWriter* writer_;
    // The text encoding of strings on the wire (the UTF-8 singleton).
    util::IKCEncoding* encoding_;
};

// The two big-endian words of a double as the wire writes them (zero for ±0.0).
void EncodeDouble(double value, uint32_t& high, uint32_t& low);
double DecodeDouble(uint32_t high, uint32_t low);

}  // namespace kelmcore::io
