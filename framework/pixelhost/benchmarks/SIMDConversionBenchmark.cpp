// The float layout's conversions into and out of ordinary CPU images (8-bit, 16-bit and float
// RGBA), on two threads that each convert half of the rows, as the graph's two task threads run
// the converters' slices. Three ways side by side in one run:
//   - "Plain": per-element loops and one memcpy a float row (what the conversions did before they
//     were vectorised), written here as the reference;
//   - "Cached": the library's conversions with ordinary stores;
//   - "Library": the library's conversions as configured (streaming stores for a destination at
//     least the last-level cache's size).
// At 4096 x 4096 (256 MiB of floats, far beyond the caches), 2048 x 2048 (64 MiB, beyond them too)
// and 1024 x 1024 (16 MiB).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include "framework/pixelhost/SIMDOptimizedFormat.h"
#include "outside/qor_core/Memory.h"

namespace {

using Qor::ImageCPU;
namespace P = Qor::Pixelhost;

enum class Way { Plain, Cached, Library };

struct TaggedDelete {
    void operator()(ImageCPU* image) const { Qor::deleteTagged(image); }
};

ImageCPU::tePixelFormat formatOf(int bits) {
    return bits == 8 ? ImageCPU::PIXEL_FORMAT_RGBA8 : bits == 16 ? ImageCPU::PIXEL_FORMAT_RGBA16 : ImageCPU::PIXEL_FORMAT_RGBA32F;
}

// The reference loops: one row of `n` integers (full intensity `limit`) and floats, a direction
// per loop as the conversions had them.
template <typename T>
void plainRow(float* f, T* r, uint64_t n, bool toSimd, float limit) {
    const float inverse = 1.0f / limit;
    if (toSimd) {
        for (uint64_t i = 0; i < n; ++i) f[i] = float(r[i]) * inverse;
        return;
    }
    for (uint64_t i = 0; i < n; ++i) {
        const float s = f[i] * limit;
        r[i] = !(s > 0.0f) ? T(0) : s >= limit ? T(limit) : T(std::nearbyint(s));
    }
}

// Rows [y0, y1) by the reference loops (a float row is one memcpy).
void plainRows(const ImageCPU& plain, ImageCPU& simd, bool toSimd, int y0, int y1) {
    const uint64_t elements = uint64_t(plain.extent().width) * 4;
    const int bits = int(Qor::channelSizeBits(plain.pixelFormat()));
    for (int y = y0; y < y1; ++y) {
        auto* f = reinterpret_cast<float*>(simd.pixels() + uint64_t(y) * simd.rowStride());
        uint8_t* row = const_cast<uint8_t*>(plain.pixels()) + uint64_t(y) * plain.rowStride();
        if (bits == 8) {
            plainRow(f, row, elements, toSimd, 255.0f);
        } else if (bits == 16) {
            plainRow(f, reinterpret_cast<uint16_t*>(row), elements, toSimd, 32768.0f);
        } else if (toSimd) {
            std::memcpy(f, row, elements * 4);
        } else {
            std::memcpy(row, f, elements * 4);
        }
    }
}

void BM_Convert(benchmark::State& state, Way way, bool toSimd) {
    const int side = int(state.range(0)), bits = int(state.range(1));
    auto plain = std::make_unique<ImageCPU>(formatOf(bits), Qor::PositionExtentInPixelSpace({0, 0}, {side, side}),
                                            Qor::PixelExtentInWorldSpace());
    std::unique_ptr<ImageCPU, TaggedDelete> simd(P::getBlankSIMDOptimized32FFormat(4, {side, side}, {}, {0, 0}));
    for (uint64_t i = 0; i < plain->byteSize(); ++i) plain->pixels()[i] = uint8_t(i * 7);
    for (uint64_t i = 0; i < simd->byteSize() / 4; ++i) reinterpret_cast<float*>(simd->pixels())[i] = float(i % 1000) / 999.0f;
    const uint64_t streaming = P::streamingStoreBytes();
    if (way == Way::Cached) P::setStreamingStoreBytes(std::numeric_limits<uint64_t>::max());
    auto half = [&](int y0, int y1) {
        if (way == Way::Plain)
            plainRows(*plain, *simd, toSimd, y0, y1);
        else if (toSimd)
            P::convertImageToSIMDOptimized32FFormat(*plain, simd.get(), 0, side, y0, y1);
        else
            P::convertImageFromSIMDOptimized32FFormat(*simd, plain.get(), 0, side, y0, y1);
    };
    for (auto _ : state) {
        std::thread other(half, side / 2, side);
        half(0, side / 2);
        other.join();
        benchmark::ClobberMemory();
    }
    P::setStreamingStoreBytes(streaming);
    state.SetBytesProcessed(state.iterations() * int64_t(side) * side * 16);
}

void arguments(benchmark::internal::Benchmark* b) {
    for (int side : {1024, 2048, 4096})
        for (int bits : {8, 16, 32}) b->Args({side, bits});
    b->ArgNames({"side", "bits"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(BM_Convert, ToSimdPlain, Way::Plain, true)->Apply(arguments);
BENCHMARK_CAPTURE(BM_Convert, ToSimdCached, Way::Cached, true)->Apply(arguments);
BENCHMARK_CAPTURE(BM_Convert, ToSimdLibrary, Way::Library, true)->Apply(arguments);
BENCHMARK_CAPTURE(BM_Convert, FromSimdPlain, Way::Plain, false)->Apply(arguments);
BENCHMARK_CAPTURE(BM_Convert, FromSimdCached, Way::Cached, false)->Apply(arguments);
BENCHMARK_CAPTURE(BM_Convert, FromSimdLibrary, Way::Library, false)->Apply(arguments);

}  // namespace

BENCHMARK_MAIN();
