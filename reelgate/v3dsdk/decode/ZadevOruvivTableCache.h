// The process-wide cache of Zadev Oruviv table sets (1 MiB each) that HDRv blends of both
// decode paths share, keyed by the colour record with its blend bias and stops-over value.
#pragma once

#include "reelgate/v3dsdk/colour/ColorPipeline.h"
#include "reelgate/v3dsdk/colour/HdrBlend.h"
#include "reelgate/v3dsdk/colour/TableCache.h"

namespace V3DSDK {

class ZadevOruvivTableCache {
public:
    using Cache = TableCache<ZadevOruvivTables, ColorPipelineParams>;
    // The set built for the record, lent to the caller; null when memory runs out while no
    // set is idle.
    static ZadevOruvivTables* Acquire(const ColorPipelineParams& record);
    // False for null or a set the cache did not lend.
    static bool Release(const ZadevOruvivTables* tables);
    static Cache& Instance();
};

// The seven sections of a set as the blend kernel reads them.
ZadevOruvivTablesView ViewOf(ZadevOruvivTables& tables);

}  // namespace V3DSDK
