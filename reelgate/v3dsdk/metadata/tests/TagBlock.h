// Builds metadata tag blocks byte by byte for tests: uint16 size (header included), uint16 tag
// word, payload, all big-endian.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace reelgate_test {

// Each call appends one complete block to the same buffer and returns the object, so calls can be
// chained and the blocks lie back to back in call order. The typed methods put a kind in the top
// four bits of the tag word, so a tag must stay below 0x1000 to keep the two apart.
class TagBlock {
public:
    TagBlock& Raw(uint16_t word, const std::vector<uint8_t>& payload) {
        // The size counts its own four header bytes: a one-byte payload gives 5, written 00 05. It
        // must fit 16 bits, so a payload can have at most 65531 bytes.
        const size_t n = payload.size() + 4;
        bytes_.push_back(static_cast<uint8_t>(n >> 8));
        bytes_.push_back(static_cast<uint8_t>(n));
        bytes_.push_back(static_cast<uint8_t>(word >> 8));
        bytes_.push_back(static_cast<uint8_t>(word));
        bytes_.insert(bytes_.end(), payload.begin(), payload.end());
        return *this;
    }
    TagBlock& Text(uint16_t tag, const std::string& text) {
        return Raw(static_cast<uint16_t>(0x1000 | tag), {text.begin(), text.end()});
    }
    TagBlock& Floats(uint16_t tag, std::initializer_list<float> values) {
        std::vector<uint8_t> p;
        for (float v : values) {
            uint32_t bits;
            // Copies the bit pattern rather than converting the value: 1.0f is 0x3F800000 and goes
            // out as 3F 80 00 00.
            std::memcpy(&bits, &v, 4);
            for (int s = 24; s >= 0; s -= 8) p.push_back(static_cast<uint8_t>(bits >> s));
        }
        return Raw(static_cast<uint16_t>(0x2000 | tag), p);
    }
    TagBlock& Byte(uint16_t tag, uint8_t v) { return Raw(static_cast<uint16_t>(0x3000 | tag), {v}); }
    TagBlock& U16s(uint16_t tag, std::initializer_list<uint16_t> values) {
        std::vector<uint8_t> p;
        for (uint16_t v : values) {
            p.push_back(static_cast<uint8_t>(v >> 8));
            p.push_back(static_cast<uint8_t>(v));
        }
        return Raw(static_cast<uint16_t>(0x4000 | tag), p);
    }
    TagBlock& U32(uint16_t tag, uint32_t v) {
        return Raw(static_cast<uint16_t>(0x6000 | tag),
                   {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    }
    // Shares kind 0x6000 with U32; only the block size, 12 against 8, tells them apart.
    TagBlock& U64(uint16_t tag, uint64_t v) {
        std::vector<uint8_t> p;
        for (int s = 56; s >= 0; s -= 8) p.push_back(static_cast<uint8_t>(v >> s));
        return Raw(static_cast<uint16_t>(0x6000 | tag), p);
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace reelgate_test
