/*
 * Lends decode curves from one process-wide cache, made on first use with a function that fills a
 * table for its key byte and one that compares keys. Callers hold a bare float pointer, which
 * Release turns back into the table.
 */
#include "reelgate/v3dsdk/colour/CurveTableCache.h"

#include "reelgate/v3dsdk/decode/DecodeCurve.h"

namespace V3DSDK {

CurveTableCache::Cache& CurveTableCache::Instance() {
    static Cache cache([](Table& table, const uint8_t& key) { FillDecodeCurveTable(table.data(), key); },
                       [](const uint8_t& a, const uint8_t& b) { return a == b; });
    return cache;
}

float* CurveTableCache::Acquire(const uint8_t* key) {
    if (!key) return nullptr;
    Table* table = Instance().Acquire(*key);
    return table ? table->data() : nullptr;
}

bool CurveTableCache::Release(const float* table) {
    if (!table) return false;
    // The table is the first member of its array: the array's address.
    return Instance().Release(reinterpret_cast<const Table*>(table));
}

}  // namespace V3DSDK
