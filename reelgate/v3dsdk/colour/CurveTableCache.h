// The process-wide cache of decode curves: 65536-float tables keyed by one byte (non-zero for
// the pipelines that keep 16-bit values, zero for the older 12-bit ones), lent to the frame
// sinks and output kernels for the duration of a conversion.
#pragma once

#include <array>
#include <cstdint>

#include "reelgate/v3dsdk/colour/TableCache.h"

namespace V3DSDK {

class CurveTableCache {
public:
    using Table = std::array<float, 65536>;
    using Cache = TableCache<Table, uint8_t>;
    // The table built for the key byte, lent to the caller; null for a null key, or when memory
    // runs out while every table is busy.
    static float* Acquire(const uint8_t* key);
    // False for null or a table the cache did not lend.
    static bool Release(const float* table);
    static Cache& Instance();
};

}  // namespace V3DSDK
