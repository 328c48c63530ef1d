/*
 * Holds one process-wide cache for the float tables and one for the card's integer tables, each
 * pairing a builder with whole-record comparison, so that acquiring and releasing always reach the
 * same instance.
 */
#include "reelgate/v3dsdk/colour/ColorTableCaches.h"

#include "reelgate/v3dsdk/colour/ColorTableSets.h"

namespace V3DSDK {

namespace {

// Gives the caches a plain function to compare keys with, in place of the member Equals.
bool SameRecord(const ColorPipelineParams& a, const ColorPipelineParams& b) { return a.Equals(b); }

}  // namespace

ColorTablesCache::Cache& ColorTablesCache::Instance() {
    // Built on the first call; C++ runs this initialisation once even if several threads arrive
    // together.
    static Cache cache(
        [](ColorTables& tables, const ColorPipelineParams& record) { BuildColorTables(tables, record); },
        SameRecord);
    return cache;
}

ColorTables* ColorTablesCache::Acquire(const ColorPipelineParams& record) {
    return Instance().Acquire(record);
}

bool ColorTablesCache::Release(const ColorTables* tables) { return Instance().Release(tables); }

ColorTables12Cache::Cache& ColorTables12Cache::Instance() {
    static Cache cache([](ColorTables12& tables,
                          const ColorPipelineParams& record) { BuildColorTables12(tables, record); },
                       SameRecord);
    return cache;
}

ColorTables12* ColorTables12Cache::Acquire(const ColorPipelineParams& record) {
    return Instance().Acquire(record);
}

bool ColorTables12Cache::Release(const ColorTables12* tables) { return Instance().Release(tables); }

}  // namespace V3DSDK
