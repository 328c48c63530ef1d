// Test clips: second-generation clips written by the kit's own writer, and first-generation
// clips with audio built byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reelgate_test {

struct ClipPlan {
    uint32_t frames = 3;
    uint8_t camera = 4;
    uint32_t width = 4096, height = 2160;
    uint32_t rateNumerator = 25, rateDenominator = 1;
    uint16_t version = 0x501;
    std::vector<uint8_t> tags;   // the first frame's metadata tag block
    bool hdrv = false;           // two tracks; the X track's first frame carries xTags
    std::vector<uint8_t> xTags;
    uint64_t partLimit = 0;      // bytes per part; 0 for one part
    // When set, every frame of the A (X) track holds this strip-form picture; else filler.
    std::vector<uint8_t> aPicture, xPicture;
};

// Writes the clip and returns its frame atoms (A track, then X track when HDRv) as built.
struct WrittenClip {
    std::vector<std::vector<uint8_t>> a, x;
    uint8_t clipIdentifier[16] = {};
};
WrittenClip WriteClip(const std::string& path, const ClipPlan& plan);

// A one-track clip of 1024 × 512 whose frames are two strips of flat colour, the left one at
// {2600, 2100, 1990, 2600} and the right one at {1400, 2060, 2020, 1400}: strips 528 wide at
// x 0 and 496 with 16 columns of overlap and margins of 4 rows above and below. On the
// component planes (512 × 256) the left strip gives columns 0 to 255, the right one the rest.
void WriteTwoStripClip(const std::string& path);

// A first-generation clip with audio at 48 kHz, as one part or several: `frames` frames at
// rateNumerator / rateDenominator frames a second, and audio blocks of the given numbers of
// sample frames. With several parts, frames and blocks are shared out over them in order, and
// the path (the first part's) must end in "001.V3D"; part p is named with p in its place.
struct FirstGenerationPlan {
    uint32_t frames = 24;
    std::vector<uint32_t> audioBlocks;
    std::vector<uint8_t> tags;  // the first frame's metadata tag block
    std::string recordedName = "A001_C002.V3D";  // the header's recorded file name
    uint32_t rateNumerator = 25;
    uint16_t rateDenominator = 1;
    uint32_t channels = 2;  // 1 to 8
    uint32_t parts = 1;
};
void WriteFirstGenerationClip(const std::string& path, const FirstGenerationPlan& plan);
// The word channel c of sample frame i holds: i for channel 0, else 0xA0000000 + i with the
// channel less one in bits 24 to 27.
uint32_t FirstGenerationSample(uint32_t channel, uint32_t frame);

// The same with two channels in one part (sample frame i holds the words i and 0xA0000000 + i).
void WriteFirstGenerationClip(const std::string& path, uint32_t frames,
                              const std::vector<uint32_t>& audioBlocks,
                              const std::vector<uint8_t>& tags,
                              const std::string& recordedName = "A001_C002.V3D",
                              uint32_t rateNumerator = 25, uint16_t rateDenominator = 1);

}  // namespace reelgate_test
