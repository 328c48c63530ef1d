// Test helpers that build the compressed pictures of frames: the compact (major-4) form with its
// scrambled 189-byte header and the strip (major-5) form with its strip records.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "reelgate/v3dsdk/container/AtomRecords.h"
#include "reelgate/v3dsdk/metadata/MetadataStore.h"

namespace reelgate_test {

// The compact form: header values, then the stored tile-parts, each its reserved gap (filled
// with 0xEE) followed by its stored bytes.
struct CompactPicture {
    uint8_t format = 0x53;  // no progression change, top and bottom tiles, 9/7 kernel
    uint8_t levels = 5, layers = 1;
    uint8_t codeBlock = 0x35;  // width exponent 5, height exponent 3 (as COD stores them)
    uint16_t tag23 = 0;
    uint8_t qcd[33] = {};
    uint8_t qcc[3][33] = {};
    uint8_t gaps[8] = {14, 14, 14, 14, 14, 14, 14, 14};
    std::vector<std::vector<uint8_t>> tileParts;  // stored bytes after each gap
    std::vector<uint8_t> trailing;                // bytes after the last tile-part

    // The 189-byte header in the clear.
    std::vector<uint8_t> Header() const;
    // The stored picture: the scrambled header, then the tile-parts.
    std::vector<uint8_t> Bytes() const;
};

// Scrambles a compact header as the camera stores it.
std::vector<uint8_t> ScrambleCompactHeader(const std::vector<uint8_t>& header);

// A compact picture of exactly `total` bytes (at least 189 + 14 × parts) with `parts` tile-parts
// of filler bytes.
std::vector<uint8_t> FillerCompactPicture(uint32_t total, uint32_t parts, uint8_t seed,
                                          uint16_t tag23 = 0);

struct StripLayout {
    uint16_t x = 0, width = 0;
    uint8_t top = 0, bottom = 0, left = 0, right = 0;
    uint32_t sizes[4] = {40, 40, 40, 40};
    uint32_t finest[4] = {};
    // When set, each component's stored bytes (and its size); else filler bytes.
    std::vector<std::vector<uint8_t>> data;
};

// The strip form: the 24-byte header, the strip records, the step-size table, then every
// component's data (strip by strip, component by component) filled from `seed`.
struct StripPicture {
    uint8_t form = 1;
    uint8_t flags = 0;  // the high nibble of byte 2
    uint8_t levels = 3, layers = 1;
    uint16_t frameValue = 0;
    bool littleEndianWords = true;  // as frames of minor version 0 store them
    uint8_t seed = 0;
    std::vector<StripLayout> strips;
    std::vector<uint16_t> steps;  // when set, the step-size table's first words

    // The offset of the strip data within the picture.
    uint32_t DataStart() const;
    // The picture; with `total` above its natural size the last component grows to fill it.
    std::vector<uint8_t> Bytes(uint32_t total = 0) const;
    // The step-size word i of the table.
    static uint16_t StepSize(uint32_t i) { return static_cast<uint16_t>(0x4800 + 37 * i); }
};

// A one-strip picture of `width` × `height` mosaic pixels whose four components are flat at
// `values`, coded by OpenJPEG with the camera's strip options and `levels` levels: the rebuilt
// stream declares the ATK kernel, which reconstructs a flat picture exactly as the 9/7 kernel
// it was coded with.
StripPicture FlatStripPicture(uint32_t width, uint32_t height, const uint32_t values[4],
                              uint32_t levels, uint16_t frameValue);

// The same with several strips, each flat at its own values (positions, widths, margins and
// overlaps in mosaic pixels, as the strip records store them; strip planes up to 512 samples).
struct FlatStrip {
    uint16_t x = 0, width = 0;
    uint8_t top = 0, bottom = 0, left = 0, right = 0;
    uint32_t values[4] = {};
};
StripPicture FlatStripPicture(uint32_t height, const std::vector<FlatStrip>& strips,
                              uint32_t levels, uint16_t frameValue);

// One strip covering `width` columns with no margins.
StripPicture SingleStripPicture(uint32_t width, uint16_t frameValue, uint8_t seed,
                                bool littleEndianWords);

// What a conversion made of a picture.
struct ConvertedPicture {
    bool ok = false;
    std::vector<uint8_t> bytes;     // the output, outputLength bytes
    uint32_t outputLength = 0;      // as the record reports it, also on failure
    uint32_t width = 0, height = 0;  // the record's picture size afterwards
};

// Runs the frame visit over a compressed picture of the given major version, picture size and
// mode (0 software, 1 card, 2 card at half resolution), with an optional record, store and
// metadata blob. `keep` receives the frame record when given.
ConvertedPicture ConvertPicture(int major, std::vector<uint8_t> picture, uint32_t width,
                                uint32_t height, int mode, uint8_t minor = 1,
                                V3DSDK::ClipHeaderRecord* record = nullptr,
                                V3DSDK::MetadataStore* store = nullptr,
                                std::unique_ptr<V3DSDK::MetadataBlob> blob = nullptr,
                                V3DSDK::FrameRecord* keep = nullptr);

}  // namespace reelgate_test
