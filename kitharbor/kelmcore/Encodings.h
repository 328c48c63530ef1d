// The two text encodings of kelmcore: US-ASCII and UTF-8, converting between UTF-16
// characters and bytes. Both are immortal singletons shared by all threads; they keep no
// state between calls.
#pragma once

#include "kitharbor/kelmcore/Values.h"

#include <cstdint>

namespace kelmcore::util {

class IKCEncoding : public IKCType {
public:
    // Appends the encoding's name.
    void Describe(std::string& out) const override;

    // Converts count characters to bytes. A null destination only counts (no size limit).
    // Returns the characters converted; *written (when not null) receives the bytes.
    virtual int32_t Encode(const char16_t* chars, int32_t count, uint8_t replacement, uint8_t* destination,
                           int32_t size, int32_t* written) const = 0;
    // Converts count bytes to characters. A null destination only counts (no size limit).
    // Returns the bytes consumed; *written (when not null) receives the characters.
    virtual int32_t Decode(const uint8_t* bytes, int32_t count, char16_t* destination, int32_t size,
                           int32_t* written) const = 0;
    // Bytes Encode would produce without a size limit.
    virtual int32_t EncodedLength(const char16_t* chars, int32_t count, uint8_t replacement) const;
    // Characters Decode would produce without a size limit.
    virtual int32_t DecodedLength(const uint8_t* bytes, int32_t count) const;
    // Most bytes count characters can need (64-bit, so that 3 × count cannot overflow).
    virtual int64_t MaxBytes(int64_t count) const = 0;
    virtual bool IsASCIICompatible() const = 0;
    virtual bool IsUnicode() const = 0;
    virtual uint32_t MaxChar() const = 0;
    // The name as a literal ("US-ASCII", "UTF-8").
    virtual data::IKCString* Name() const = 0;

protected:
    IKCEncoding() { MakeImmortal(); }
};

// "US-ASCII": characters up to 127, one byte each.
IKCEncoding* ASCII();
// "UTF-8": every character; surrogate pairs become one four-byte sequence.
IKCEncoding* UTF8();

}  // namespace kelmcore::util
