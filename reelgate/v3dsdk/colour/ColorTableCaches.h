// The two process-wide caches of colour table sets, keyed by the colour record: float sets for
// the software output kernels and 12-bit sets for the Odorir card. A decode acquires the set of
// its record and releases it after its last read; consecutive frames with the same record share
// one built set.
#pragma once

#include "reelgate/v3dsdk/colour/ColorPipeline.h"
#include "reelgate/v3dsdk/colour/TableCache.h"

namespace V3DSDK {

class ColorTablesCache {
public:
    using Cache = TableCache<ColorTables, ColorPipelineParams>;
    // A set built for the record, lent to the caller; null only when memory runs out while no
    // idle set exists.
    static ColorTables* Acquire(const ColorPipelineParams& record);
    // False for null or a set the cache did not lend.
    static bool Release(const ColorTables* tables);
    // The process-wide cache, made on first use.
    static Cache& Instance();
};

class ColorTables12Cache {
public:
    using Cache = TableCache<ColorTables12, ColorPipelineParams>;
    static ColorTables12* Acquire(const ColorPipelineParams& record);
    static bool Release(const ColorTables12* tables);
    static Cache& Instance();
};

}  // namespace V3DSDK
