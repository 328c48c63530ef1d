// The four- and eight-lane bilinear routines on a large 4-channel float image, timed beside
// OpenCV's bilinear remap of the same coordinates (one thread each); the counters give the
// times of one pass over the image and their ratios (ours / OpenCV).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "framework/kernforge/jit/runtime/SamplerRoutines.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"

namespace {

using namespace WGFShaderCompiler;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 2048, kHeight = 2048;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The coordinates of every output pixel, in blocks of N lanes (N x, then N y), for a rotation by
// 10 degrees and a scale of 0.9 about the image centre; some fall outside the image.
std::vector<float> CoordinateBlocks(int lanes, cv::Mat* mapX, cv::Mat* mapY) {
    std::vector<float> blocks(size_t(kWidth) * kHeight * 2);
    const float c = std::cos(0.1745f) * 0.9f, s = std::sin(0.1745f) * 0.9f;
    size_t at = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x0 = 0; x0 < kWidth; x0 += lanes, at += 2 * lanes)
            for (int l = 0; l < lanes; ++l) {
                const float dx = x0 + l + 0.5f - kWidth / 2.0f, dy = y + 0.5f - kHeight / 2.0f;
                const float u = kWidth / 2.0f + c * dx - s * dy, v = kHeight / 2.0f + s * dx + c * dy;
                blocks[at + l] = u;
                blocks[at + lanes + l] = v;
                if (mapX) {
                    // OpenCV puts pixel centres at integers.
                    mapX->at<float>(y, x0 + l) = u - 0.5f;
                    mapY->at<float>(y, x0 + l) = v - 0.5f;
                }
            }
    return blocks;
}

double RunOurs(SamplerRoutine routine, int lanes, const std::vector<float>& blocks, const VdxResourceDesc& d,
               std::vector<float>& out) {
    const auto start = Clock::now();
    const size_t groups = blocks.size() / (2 * lanes);
    for (size_t g = 0; g < groups; ++g) routine(&blocks[g * 2 * lanes], &d, &out[g * 4 * lanes]);
    benchmark::DoNotOptimize(out.data());
    return Seconds(start, Clock::now());
}

void BM_BilinearBesideOpenCVRemap(benchmark::State& state) {
    cv::setNumThreads(1);
    cv::Mat source(kHeight, kWidth, CV_32FC4);
    cv::randu(source, 0.0f, 1.0f);
    cv::Mat mapX(kHeight, kWidth, CV_32FC1), mapY(kHeight, kWidth, CV_32FC1), result;
    const std::vector<float> blocks4 = CoordinateBlocks(4, &mapX, &mapY);
    const std::vector<float> blocks8 = CoordinateBlocks(8, nullptr, nullptr);
    std::vector<float> out(size_t(kWidth) * kHeight * 4);

    VdxResourceDesc d;
    d.ImageData = source.data;
    d.LastColumn = kWidth - 1;
    d.LastRow = kHeight - 1;
    d.Channels = 4;
    d.BytesPerChannel = 4;
    for (int i = 0; i < 4; ++i) {
        d.RowPitch[i] = static_cast<int32_t>(source.step[0]);
        d.PixelSize[i] = 16;
    }
    const bool sse41 = __builtin_cpu_supports("sse4.1"), avx = __builtin_cpu_supports("avx");
    const SamplerRoutine four = sse41 ? &SampleLinear4F4Sse41 : &SampleLinear4F4;

    double ours4 = 0, ours8 = 0, opencv = 0;
    for (auto _ : state) {
        ours4 += RunOurs(four, 4, blocks4, d, out);
        if (avx) ours8 += RunOurs(&SampleLinear8F4, 8, blocks8, d, out);
        const auto start = Clock::now();
        cv::remap(source, result, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        benchmark::DoNotOptimize(result.data);
        opencv += Seconds(start, Clock::now());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours4_ms"] = 1e3 * ours4 / n;
    state.counters["ours8_ms"] = avx ? 1e3 * ours8 / n : 0.0;
    state.counters["opencv_ms"] = 1e3 * opencv / n;
    state.counters["ratio4"] = ours4 / opencv;
    state.counters["ratio8"] = avx ? ours8 / opencv : 0.0;
    state.SetLabel(sse41 ? "four lanes: SSE4.1" : "four lanes: SSE2");
}
BENCHMARK(BM_BilinearBesideOpenCVRemap)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
