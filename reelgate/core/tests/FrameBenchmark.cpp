// One frame of a 4096 x 2160 clip (a JPEG 2000 code-stream in the camera's coding: four 12-bit
// planes of 2048 x 1080, the 9/7 kernel, five levels, 64 x 64 code-blocks), at full size
// ("DFRP") and at half size ("DHRP"), 8 bits a channel:
//   - Selector47: through the loaded plug-in and a decode server, as a host reads it;
//   - Kit: the camera kit's own decode in this process, broken down into the engine's tile
//     decodes (OpenJPEG, which does entropy decoding and the wavelet synthesis in one call),
//     demosaic, colour and the rest (reading, the code-stream's rebuild, rows into planes);
//   - OwnCodec: the same code-stream through the engine's own decoder (the one that takes the
//     camera's stream forms OpenJPEG refuses), entropy decoding and wavelet apart, on one
//     thread and on the engine's threads;
//   - OpjDecompress: OpenJPEG's command-line decoder (one thread) on the same code-stream;
//   - RefusedFrame: the same frame with a COD that asks for precincts of 2 x 2 samples (some
//     5 GB of the codec's records), refused from its header, through selector 47.
// The counters give milliseconds a frame and, where it applies, the ratio to opj_decompress.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "outside/jpeg2000/J2kDecoder.h"
#include "outside/mediahost/HostCore.h"
#include "outside/mediahost/MediaHost.h"
#include "platform/process/Process.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/SourceSettings.h"
#include "reelgate/core/tests/PluginSession.h"
#include "reelgate/v3dsdk/decode/DecodeStages.h"

namespace {

namespace fs = std::filesystem;
using namespace reelgate;
using Clock = std::chrono::steady_clock;

constexpr int32_t kWidth = 4096, kHeight = 2160;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// The clip and its code-stream, also as a file for opj_decompress, which writes beside it, and
// a clip of the frame with precincts of 2 x 2 samples.
struct Fixture {
    reelgate_test::CameraClipFile clip{"reelgate_frame_bench_", kWidth, kHeight, 1, 24};
    std::string stream = (clip.folder / "frame.j2k").string(), raw = (clip.folder / "frame.raw").string();
    std::string refused = (clip.folder / "A001_C001_0101BD_001.V3D").string();
    Fixture() {
        std::ofstream(stream, std::ios::binary)
            .write(reinterpret_cast<const char*>(clip.codestream.data()), std::streamsize(clip.codestream.size()));
        reelgate_test::WriteBoxedClip(refused, kWidth, kHeight, 1, 24, {reelgate_test::WithCodingStyle(clip.codestream, 1)});
    }
};

Fixture& TheFixture() {
    static Fixture f;
    return f;
}

double g_opjMs = 0;

void Ratio(benchmark::State& state, double ms) {
    state.counters["ms"] = ms;
    if (g_opjMs > 0) state.counters["vs_opj_decompress"] = ms / g_opjMs;
}

void OpjDecompress(benchmark::State& state) {
    const Fixture& f = TheFixture();
    platform::process::SpawnOptions quiet;
    const int null = ::open("/dev/null", O_WRONLY);
    quiet.standardOutput = quiet.standardError = null;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto pid = platform::process::spawn("/usr/bin/opj_decompress", {"-i", f.stream, "-o", f.raw}, quiet);
        if (!pid || platform::process::waitForExit(*pid) != 0) state.SkipWithError("opj_decompress failed");
        seconds += Seconds(t0);
    }
    ::close(null);
    g_opjMs = 1e3 * seconds / double(state.iterations());
    state.counters["ms"] = g_opjMs;
}

// One frame of the clip at `path` through selector 47 at the clip's size divided by `divisor`,
// from one decode server; each pass: whether it gave a frame.
template <typename Pass>
void ThroughSelector47(benchmark::State& state, const std::string& path, int32_t divisor, Pass&& pass) {
    reelgate_test::PluginSession s(path, 1, false);  // one decode server
    if (!s.loaded) {
        state.SkipWithError(s.loadError.c_str());
        return;
    }
    if (!s.ok) {
        state.SkipWithError("open failed");
        return;
    }
    const HostFrameFormat formats[1] = {{kWidth / divisor, kHeight / divisor, kHostPixelFormatBGRX8u}};
    auto frame = [&] {
        HostFrame out = nullptr;
        HostGetFrameRec get{};
        get.privateData = s.open.privateData;
        get.inFrameFormats = formats;
        get.inNumFrameFormats = 1;
        get.outFrame = &out;
        get.inPrefs = s.info.prefs;
        const bool ok = s.host.Call(47, nullptr, &get) == 0;
        if (out) mediahost::MediaHost::ReleaseFrame(out);
        return ok;
    };
    pass(frame());  // the server starts
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        pass(frame());
        seconds += Seconds(t0);
    }
    Ratio(state, 1e3 * seconds / double(state.iterations()));
}

// Argument: the size divisor, 1 (full) or 2 (half).
void Selector47(benchmark::State& state) {
    ThroughSelector47(state, TheFixture().clip.path, int32_t(state.range(0)), [&](bool ok) {
        if (!ok) state.SkipWithError("no frame");
    });
}

void RefusedFrame(benchmark::State& state) {
    ThroughSelector47(state, TheFixture().refused, 1, [&](bool ok) {
        if (ok) state.SkipWithError("the frame was not refused");
    });
}

// Argument: the size divisor, 1 (full) or 2 (half).
void Kit(benchmark::State& state) {
    const Fixture& f = TheFixture();
    V3DSDK::Clip clip(f.clip.path.c_str());
    if (clip.Status() != V3DSDK::Clip::kLoaded) {
        state.SkipWithError("the clip did not load");
        return;
    }
    const int32_t divisor = int32_t(state.range(0));
    const int32_t w = kWidth / divisor, h = kHeight / divisor;
    const size_t rowBytes = size_t((w + 15) / 16 * 16) * 4;
    std::vector<uint8_t> buffer(rowBytes * size_t(h) + 16);
    V3DSDK::VideoDecodeJob job;
    job.mode = uint32_t(divisor == 1 ? kDecodeFull : kDecodeHalfPremium);
    job.pixelType = uint32_t(kKitPixel8);
    job.outputBuffer = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(buffer.data()) + 15) & ~uintptr_t(15));
    job.bytesPerRow = uint32_t(rowBytes);
    job.outputBufferSize = uint32_t(rowBytes * size_t(h));
    if (clip.DecodeFrame(0, job) != 0) state.SkipWithError("the frame did not decode");
    V3DSDK::DecodeStageTimes::Reset();
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (clip.DecodeFrame(0, job) != 0) state.SkipWithError("the frame did not decode");
        seconds += Seconds(t0);
    }
    const double n = double(state.iterations());
    const auto stages = V3DSDK::DecodeStageTimes::Read();
    auto ms = [&](V3DSDK::DecodeStage s) { return 1e3 * stages[size_t(s)] / n; };
    const double total = 1e3 * seconds / n;
    Ratio(state, total);
    state.counters["codec_ms"] = ms(V3DSDK::DecodeStage::kCodec) + ms(V3DSDK::DecodeStage::kEntropy) +
                                 ms(V3DSDK::DecodeStage::kWavelet);
    state.counters["demosaic_ms"] = ms(V3DSDK::DecodeStage::kDemosaic);
    state.counters["colour_ms"] = ms(V3DSDK::DecodeStage::kColour);
    state.counters["other_ms"] = total - state.counters["codec_ms"] - state.counters["demosaic_ms"] -
                                 state.counters["colour_ms"];
    if (g_opjMs > 0) state.counters["codec_vs_opj_decompress"] = state.counters["codec_ms"] / g_opjMs;
}

// Argument: threads (1, or the engine's: min(processors, 10)).
void OwnCodec(benchmark::State& state) {
    const Fixture& f = TheFixture();
    const uint32_t threads = uint32_t(state.range(0));
    double seconds = 0;
    j2k::DecodeTiming timing;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        try {
            j2k::Codestream stream(f.clip.codestream.data(), f.clip.codestream.size());
            benchmark::DoNotOptimize(stream.Decode(4, 0, 0, threads, &timing));
        } catch (const j2k::Error& e) {
            state.SkipWithError(e.what());
            break;
        }
        seconds += Seconds(t0);
    }
    const double n = double(state.iterations());
    Ratio(state, 1e3 * seconds / n);
    state.counters["entropy_ms"] = 1e3 * timing.entropySeconds / n;
    state.counters["wavelet_ms"] = 1e3 * timing.waveletSeconds / n;
}

void EngineThreads(benchmark::internal::Benchmark* b) {
    b->Arg(1);
    const int64_t engine = std::min<int64_t>(10, std::max(1u, std::thread::hardware_concurrency()));
    if (engine > 1) b->Arg(engine);
}

// opj_decompress first: the others give their ratio to it.
BENCHMARK(OpjDecompress)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(Selector47)->Arg(1)->Arg(2)->ArgName("divisor")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(RefusedFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(Kit)->Arg(1)->Arg(2)->ArgName("divisor")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(OwnCodec)->Apply(EngineThreads)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
