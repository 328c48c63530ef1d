// Strings over the encodings and the format engine: the literal kinds of string and their
// process-wide cache, and the constructors that build strings from characters, texts, formats
// and bytes. The free Encode / EncodeInto / CString forward to the string's own operations.
#pragma once

#include "kitharbor/kelmcore/Encodings.h"
#include "kitharbor/kelmcore/Thread.h"
#include "kitharbor/kelmcore/Values.h"

#include <atomic>
#include <cstdint>

namespace kelmcore::data {

// The string hash shared by every kind of string: n = the length; the characters taken are all
// of them up to 16, else the first 8 and the last 8; h = n, then h = h × 257 + c for each; the
// hash is h + (h << (n & 31)).
uint32_t StringHash(const char16_t* chars, int32_t length);
// The same over 8-bit characters (each byte taken as the character of the same value).
uint32_t StringHash(const char* chars, int32_t length);

int32_t Encode(const IKCString* string, int32_t start, int32_t count, const util::IKCEncoding* encoding,
               uint8_t replacement, uint8_t* destination, int32_t size, int32_t* written);
bool EncodeInto(const IKCString* string, uint8_t* destination, int32_t size, const util::IKCEncoding* encoding);
const char* CString(const IKCString* string, const util::IKCEncoding* encoding);
const char* CString(const IKCString* string);

// New owned strings (hand them to AutoReleaseT for a pool-owned one).
IKCString* StringWithChars(const char16_t* chars, int32_t count);
IKCString* StringWithText(const char16_t* text);  // NUL-terminated; null throws KCNullPtr
IKCString* StringWithFormat(const char* format, ...);
IKCString* StringWithBytes(const uint8_t* bytes, int32_t count, const util::IKCEncoding* encoding);
// The first string followed by the second, pool-owned; a null string throws KCNullPtr.
IKCString* Concat(const IKCString* first, const IKCString* second);

}  // namespace kelmcore::data

namespace kelmcore::impl {

// A string over 8-bit text it does not own: each byte is the character of the same value.
// It has no UTF-16 storage of its own; its hash is computed at each call.
class KCASCIIWrapper : public data::IKCString {
public:
    // terminated: the text has a NUL right after its length bytes, so it can be lent as it is.
    KCASCIIWrapper(const char* text, int32_t length, bool terminated = false);

    bool IsEqual(const IKCType* other) const override;
    uint32_t Hash() const override;
    void Describe(std::string& out) const override;
    // The text pointer itself when the text is plain ASCII and NUL-terminated (else UTF-8 in a
    // pool buffer).
    const char* CString() const override;
    int32_t Length() const override { return length_; }
    void GetChars(char16_t* destination, int32_t start, int32_t count) const override;
    char16_t CharAt(int32_t index) const override;
    // A widened copy in a pool-owned buffer.
    const char16_t* WideCString() const override;
    const char16_t* UTF16Buffer() const override { return nullptr; }
    // An encoding that is ASCII-compatible takes the bytes as they are when the text is plain
    // ASCII; other texts and encodings take the general way.
    int32_t Encode(int32_t start, int32_t count, const util::IKCEncoding* encoding, uint8_t replacement,
                   uint8_t* destination, int32_t size, int32_t* written) const override;
    const char* CString(const util::IKCEncoding* encoding) const override;
    const char* ClassName() const override { return "kelmcore::impl::KCASCIIWrapper"; }

    const char* Text() const { return text_; }

protected:
    KCASCIIWrapper() = default;
    void Wrap(const char* text, int32_t length, bool terminated);

private:
    const char* text_ = nullptr;
    int32_t length_ = 0;
    bool ascii_ = true;        // no byte above 127
    bool terminated_ = false;  // a NUL follows the text
};

// An immortal wrapper of a constant text, made only by the literal cache.
class KCLiteral final : public KCASCIIWrapper {
public:
    const char* ClassName() const override { return "kelmcore::impl::KCLiteral"; }

private:
    friend class KCLiteralCache;
    KCLiteral() { MakeImmortal(); }
};

// The process-wide table of literals: 512 slots, at most 384 of them used, found by open
// addressing from the text's hash, guarded by a spin lock. Literals are never removed.
class KCLiteralCache {
public:
    static constexpr int32_t kSlots = 512;
    static constexpr int32_t kMaxLiterals = 384;

    static KCLiteralCache& Instance();
    // The literal of the text; the 385th distinct text ends the process through FatalError.
    // terminated: a NUL follows the length bytes (the literal may then lend the text itself).
    KCLiteral* Add(const char* text, int32_t length, bool terminated = false);
    int32_t Count() const;

private:
    KCLiteralCache() = default;
    mutable thread::SpinLock lock_;
    int32_t count_ = 0;
    KCLiteral slots_[kSlots];
};

}  // namespace kelmcore::impl
