// A record kind: a four-character code and a payload length to test records against.
#pragma once

#include <cstdint>

namespace V3DSDK {

// The four characters of a code read as a big-endian number: FourCC("VEDV") == 0x56454456.
constexpr uint32_t FourCC(const char (&text)[5]) {
    return (uint32_t{static_cast<uint8_t>(text[0])} << 24) |
           (uint32_t{static_cast<uint8_t>(text[1])} << 16) |
           (uint32_t{static_cast<uint8_t>(text[2])} << 8) | uint32_t{static_cast<uint8_t>(text[3])};
}

inline constexpr uint32_t kVed1Code = FourCC("VED1");
// A first-generation header whose size field carries 0x01 in its top byte.
inline constexpr uint32_t kVed1OddPayload = 0x0100013C;
inline constexpr uint32_t kVed1Payload = 316;

class AtomKind {
public:
    constexpr AtomKind() = default;
    constexpr AtomKind(uint32_t code, uint32_t size) : code_(code), size_(size) {}

    constexpr uint32_t Code() const { return code_; }
    constexpr uint32_t Size() const { return size_; }
    constexpr bool IsEmpty() const { return code_ == 0; }
    constexpr bool IsSet() const { return code_ != 0; }
    constexpr bool HasNoSize() const { return size_ == 0; }
    constexpr bool operator==(const AtomKind&) const = default;

    // Same code and at least n bytes of payload.
    constexpr bool Matches(uint32_t code, uint32_t n) const { return code == code_ && size_ >= n; }
    // Codes equal apart from the fourth character, at least n bytes of payload.
    constexpr bool MatchesFamily(uint32_t code, uint32_t n) const {
        return (code >> 8) == (code_ >> 8) && size_ >= n;
    }
    constexpr uint32_t PayloadSize() const {
        return code_ == kVed1Code && size_ == kVed1OddPayload ? kVed1Payload : size_;
    }

private:
    uint32_t code_ = 0;
    uint32_t size_ = 0;
};

}  // namespace V3DSDK
