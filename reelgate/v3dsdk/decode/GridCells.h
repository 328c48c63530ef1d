// Division on the JPEG 2000 reference grid, rounded up or down for negative positions too (a
// subband's span is shifted by half a step before it is divided), and the cells of a grid of
// 2^e samples that a span touches: code-blocks in a subband, precincts in a resolution.
#pragma once

#include <cstdint>

namespace V3DSDK {

inline int64_t CeilDiv(int64_t a, int64_t d) { return a >= 0 ? (a + d - 1) / d : -((-a) / d); }
inline int64_t FloorDiv(int64_t a, int64_t d) { return a >= 0 ? a / d : -((-a + d - 1) / d); }

// The cells of the grid of 2^e anchored at 0 that the span [a, b) touches; 0 for an empty span.
inline uint64_t GridCells(int64_t a, int64_t b, uint32_t e) {
    if (b <= a) return 0;
    const int64_t size = int64_t{1} << e;
    return static_cast<uint64_t>(CeilDiv(b, size) - FloorDiv(a, size));
}

}  // namespace V3DSDK
