// Test helpers that make frame atoms and whole clip files byte by byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "reelgate/v3dsdk/io/ByteBuffer.h"

namespace reelgate_test {

using Bytes = std::vector<uint8_t>;

// A frame atom in a buffer with room for the writer's padding.
struct TestFrame {
    std::unique_ptr<V3DSDK::ByteBuffer> buffer;
    uint32_t size = 0;
    Bytes original;  // the atom as built, before the writer touched it
};

// A second-generation frame atom: fields, an m-byte metadata tag block, a single-strip picture
// 4096 columns wide of `pictureBytes` bytes (at least 544) filled from `seed`.
TestFrame MakeSecondGenerationFrame(uint32_t pictureBytes, uint16_t tagBytes, uint8_t flags,
                                    uint8_t seed, uint8_t minor = 0);
// A first-generation (major 4) frame atom with an n-byte tag block and a compact picture of
// eight filler tile-parts (at least 301 bytes).
TestFrame MakeFirstGenerationFrame(uint32_t pictureBytes, uint32_t tagBytes, uint8_t seed);

// What the writer makes of a frame atom: the fields it sets, by hand.
Bytes ExpectedSecondGenerationAtom(const Bytes& original, char atomNumber, const uint8_t* ids,
                                   uint16_t part, uint64_t frameNumber);
Bytes ExpectedFirstGenerationAtom(const Bytes& original, uint32_t frameNumber);

std::string ReadAll(const std::filesystem::path& file);
void WriteAll(const std::filesystem::path& file, const std::string& bytes);
uint32_t Be32(const std::string& s, size_t at);
uint16_t Be16(const std::string& s, size_t at);
void PutBe32(std::string& s, size_t at, uint32_t v);
void PutBe16(std::string& s, size_t at, uint16_t v);

}  // namespace reelgate_test
