/*
 * Gives one table type its process-wide cache: the first lambda builds a set and turns a failed
 * build into std::bad_alloc, the second decides when two records may share one. Acquire and
 * Release go through the same function-local instance, constructed on first use.
 */
#include "reelgate/v3dsdk/decode/ZadevOruvivTableCache.h"

#include <new>

#include "reelgate/v3dsdk/colour/ColorTableSets.h"

namespace V3DSDK {

ZadevOruvivTableCache::Cache& ZadevOruvivTableCache::Instance() {
    static Cache cache(
        [](ZadevOruvivTables& tables, const ColorPipelineParams& record) {
            if (!BuildZadevOruvivTables(tables, record)) throw std::bad_alloc();
        },
        [](const ColorPipelineParams& a, const ColorPipelineParams& b) { return a.Equals(b); });
    return cache;
}

ZadevOruvivTables* ZadevOruvivTableCache::Acquire(const ColorPipelineParams& record) {
    return Instance().Acquire(record);
}

bool ZadevOruvivTableCache::Release(const ZadevOruvivTables* tables) {
    return Instance().Release(tables);
}

ZadevOruvivTablesView ViewOf(ZadevOruvivTables& t) {
    return ZadevOruvivTablesView{t.V(), t.T0(), t.T1(), t.T2(), t.D(), t.E(), t.F()};
}

}  // namespace V3DSDK
