// OpenJPEG as the real consumer (and, for test input, the producer) of JPEG 2000 code-streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace reelgate_test {

// A picture of equally sized 12-bit components.
struct Planes {
    uint32_t width = 0, height = 0;
    std::vector<std::vector<int32_t>> components;
};

// Smooth, varied test content: every component differs.
Planes TestPlanes(uint32_t width, uint32_t height, uint32_t components = 4);

struct EncodeOptions {
    bool irreversible = true;  // 9/7; else reversible 5/3
    uint32_t levels = 5;
    uint32_t layers = 1;
    bool cprl = true;          // CPRL; else LRCP
    bool componentTileParts = true;  // one tile-part per component
    bool perComponentLrcp = false;   // progression changes: each component alone, in LRCP
    uint32_t tileWidth = 0, tileHeight = 0;  // 0: one tile
    uint32_t codeBlockWidth = 128, codeBlockHeight = 32;
    // Precincts of 2^precinct samples either way in the highest resolution, half that in each
    // lower one (0: one precinct a resolution).
    uint32_t precinct = 0;
    // The camera's strip-form options instead of the above: precincts of 256 (resolution 0)
    // and 512, 64 x 16 code-blocks with style 0x0E, one tile-part per component in CPRL (the
    // camera's per-component RPCL order for planes up to 512 samples), two guard bits.
    bool stripForm = false;
};

// A raw JPEG 2000 code-stream (SOC to EOC); throws when OpenJPEG refuses.
std::vector<uint8_t> EncodeJ2k(const Planes& planes, const EncodeOptions& options);
// The code-stream of a width x height picture in the camera's coding: four 12-bit planes of
// half its width and height (TestPlanes), the 9/7 kernel, five levels, 64 x 64 code-blocks.
std::vector<uint8_t> CameraCodestream(uint32_t width, uint32_t height);
// Decodes a code-stream; false (with the reason) when OpenJPEG refuses it.
bool DecodeJ2k(const uint8_t* data, size_t size, Planes& out, std::string* error = nullptr);

// The tile-parts of a code-stream as they follow each other. These helpers pass over markers
// 0xFF30-0xFF3F, which stand alone, and read a length behind every other.
struct TilePart {
    uint32_t tile = 0, part = 0;
    size_t start = 0;       // offset of SOT
    size_t dataStart = 0;   // offset after SOD
    size_t end = 0;         // start + Psot
};
std::vector<TilePart> TileParts(const std::vector<uint8_t>& stream);
// The offset of the main-header marker segment with this marker (of its marker code); the
// stream's size when the main header has none.
size_t MainSegmentAt(const std::vector<uint8_t>& stream, uint16_t marker);
// The main-header marker segment with this marker (its bytes after the marker code); empty when
// the main header has none.
std::vector<uint8_t> MainSegment(const std::vector<uint8_t>& stream, uint16_t marker);
// The code-stream with its main header's COD segment declaring precincts of 2^precinct samples
// either way in every resolution (0: as written), code-blocks of 2^block samples either way
// (0: as written), the code-block style bits `style` added and `layers` quality layers (0: as
// written); the rest as written.
std::vector<uint8_t> WithCodingStyle(std::vector<uint8_t> stream, uint8_t precinct, uint8_t block = 0,
                                     uint8_t style = 0, uint16_t layers = 0);
// The main header's COD segment, from its marker code on.
std::vector<uint8_t> CodSegment(const std::vector<uint8_t>& stream);
// A COC segment (from its marker code on) that gives each of the components the coding style
// of the stream's main COD; several components give one segment each, in their order.
std::vector<uint8_t> CocSegments(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& components);
// The offset just behind the main header's COD segment.
size_t AfterMainCod(const std::vector<uint8_t>& stream);
// The stream with `segments` (marker codes and bodies) put at offset `at`; a tile-part that
// holds `at` grows by them.
std::vector<uint8_t> WithSegments(std::vector<uint8_t> stream, size_t at, const std::vector<uint8_t>& segments);
// The stream with its main header's COD made to hide `hidden` (a COD segment from its marker
// code on) from a reading that takes a length after every marker: in its place a marker that
// stands alone (0xFF30), two bytes such a reading takes for a length that lands on the
// stream's own COD at an odd offset, and that COD grown to cover `hidden`, at an even offset,
// where OpenJPEG, passing over 0xFF30 two bytes at a time, reads it.
std::vector<uint8_t> WithCodHiddenBehindAMarkerThatStandsAlone(const std::vector<uint8_t>& stream,
                                                               const std::vector<uint8_t>& hidden);

}  // namespace reelgate_test
