// What a scaled decode must write, computed from the component planes the test encoded: the
// codes by the sink's rules, the production colour transform with the same table set, and the
// layouts packed here from their byte descriptions.
#pragma once

#include <cstdint>
#include <vector>

#include "reelgate/v3dsdk/colour/ColorPipeline.h"
#include "reelgate/v3dsdk/decode/tests/OpenJpeg.h"

namespace reelgate_test {

// The bytes a picture of width × height takes in the format (format 10: three planes).
size_t PictureBytes(int32_t format, uint32_t width, uint32_t height);

// The red, green and blue codes of one pixel whose 12-bit samples are v0 (green), v1 (half
// blue difference) and v2 (half red difference), as a decode in the given precision delivers
// them to the sink.
void ExpectedCodes(int32_t v0, int32_t v1, int32_t v2, bool precise, int32_t format,
                   uint16_t codes[3]);

// The whole picture: pixel (x, y) from samples (x, y) of components 0, 1 and 2 of `planes`.
std::vector<uint8_t> ExpectedPicture(const Planes& planes, int32_t format, int32_t pipelineVersion,
                                     const V3DSDK::ColorTables& tables, float drx);

// Packs one pixel's output-table values (or half entries for format 15) at (x, y).
void PackPixel(std::vector<uint8_t>& out, int32_t format, uint32_t width, uint32_t height,
               uint32_t x, uint32_t y, const float v[3], const uint16_t half[3]);

}  // namespace reelgate_test
