// Building each colour table set against lending one from its cache.
#include <benchmark/benchmark.h>

#include <memory>

#include "reelgate/v3dsdk/colour/ColorTableCaches.h"
#include "reelgate/v3dsdk/colour/ColorTableSets.h"
#include "reelgate/v3dsdk/colour/CurveTableCache.h"
#include "reelgate/v3dsdk/decode/DecodeCurve.h"

using namespace V3DSDK;

namespace {

// The benchmarks that need a record share this one, varying only the pipeline version and curve
// code; fields not set here keep their defaults. ColorScienceTest expects RemapCodes to turn curve
// 34 and colour 19 into 8 and 11 under version 2 but to leave both alone under version 3, so
// Arg(2) and Arg(3) do not stand for the same curve.
ColorPipelineParams Record(int32_t version, int32_t curve) {
    ColorPipelineParams r;
    r.pipelineVersion = version;
    r.curveCode = curve;
    r.colourCode = 19;
    r.kelvin = 5600;
    r.saturation = 1;
    r.iso = 800;
    r.gains[0] = r.gains[1] = r.gains[2] = 1;
    r.hdrStopsOver = 2;
    return r;
}

void BuildFloatSet(benchmark::State& state) {
    // Allocated once, outside the timed loop, and overwritten by each pass, so the figure covers
    // building and not allocation. It lives on the heap because three float tables of 65536
    // entries alone take 768 KiB.
    auto set = std::make_unique<ColorTables>();
    const ColorPipelineParams r = Record(static_cast<int32_t>(state.range(0)), 34);
    for (auto _ : state) {
        BuildColorTables(*set, r);
        // Reading one entry through DoNotOptimize keeps the compiler from dropping the build as
        // unused work.
        benchmark::DoNotOptimize(set->tables[0][1000]);
    }
}
BENCHMARK(BuildFloatSet)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void BuildTwelveBitSet(benchmark::State& state) {
    auto set = std::make_unique<ColorTables12>();
    const ColorPipelineParams r = Record(static_cast<int32_t>(state.range(0)), 34);
    for (auto _ : state) {
        BuildColorTables12(*set, r);
        benchmark::DoNotOptimize(set->tables[0][1000]);
    }
}
BENCHMARK(BuildTwelveBitSet)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void BuildZadevOruvivSet(benchmark::State& state) {
    auto set = std::make_unique<ZadevOruvivTables>();
    const ColorPipelineParams r = Record(3, 34);
    for (auto _ : state) {
        BuildZadevOruvivTables(*set, r);
        benchmark::DoNotOptimize(set->D()[1000]);
    }
}
BENCHMARK(BuildZadevOruvivSet)->Unit(benchmark::kMillisecond);

void BuildDecodeCurve(benchmark::State& state) {
    // A plain new[] leaves the floats uninitialised, so the table has to be filled before it is
    // read.
    std::unique_ptr<float[]> table(new float[65536]);
    for (auto _ : state) {
        FillDecodeCurveTable(table.get(), 1);
        benchmark::DoNotOptimize(table[1000]);
    }
}
BENCHMARK(BuildDecodeCurve)->Unit(benchmark::kMicrosecond);

// A hit: the set stays lent by the first acquire, so every later one finds it.
void CacheHitFloatSet(benchmark::State& state) {
    const ColorPipelineParams r = Record(3, 34);
    // Taken before the loop so that any work a first acquire needs stays out of the timing.
    ColorTables* held = ColorTablesCache::Acquire(r);
    for (auto _ : state) {
        ColorTables* t = ColorTablesCache::Acquire(r);
        benchmark::DoNotOptimize(t);
        // Ends only this pass's loan; the loan in held lasts until after the loop.
        ColorTablesCache::Release(t);
    }
    ColorTablesCache::Release(held);
}
BENCHMARK(CacheHitFloatSet)->Unit(benchmark::kNanosecond);

void CacheHitTwelveBitSet(benchmark::State& state) {
    const ColorPipelineParams r = Record(3, 34);
    ColorTables12* held = ColorTables12Cache::Acquire(r);
    for (auto _ : state) {
        ColorTables12* t = ColorTables12Cache::Acquire(r);
        benchmark::DoNotOptimize(t);
        ColorTables12Cache::Release(t);
    }
    ColorTables12Cache::Release(held);
}
BENCHMARK(CacheHitTwelveBitSet)->Unit(benchmark::kNanosecond);

void CacheHitDecodeCurve(benchmark::State& state) {
    // The key is passed by address, so it must outlive the calls. Its value matches the 1 that
    // BuildDecodeCurve passes, which makes the two timings comparable.
    const uint8_t key = 1;
    float* held = CurveTableCache::Acquire(&key);
    for (auto _ : state) {
        float* t = CurveTableCache::Acquire(&key);
        benchmark::DoNotOptimize(t);
        CurveTableCache::Release(t);
    }
    CurveTableCache::Release(held);
}
BENCHMARK(CacheHitDecodeCurve)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
