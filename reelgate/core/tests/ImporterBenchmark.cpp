// Frames a second through the loaded plug-in, by number of decode servers: the asynchronous
// importer (selector 46: all frames of the clip requested at once, timed until the host's frame
// cache holds every one) against the synchronous frame selector (47: as many host threads as
// servers, each reading its share of the frames), a pass of each in turn on the same open clip
// and servers, so that both see the same load: timed minutes apart on a busy machine, the two
// differed by as much as twice, in either direction, while each frame cost the same processor
// time. Each row gives fps, processor time (host and servers) and page faults a frame for
// both: fps_46, fps_47 and so on. The clip is written by
// the benchmark: 24 frames of 2048 x 1080 whose pictures are code-streams in the camera's
// coding (9/7 kernel, five levels). Arguments: the output's size divisor (1 full, 2 half),
// 8-bit (0) or float (1) frames, and the server count. Servers are started before the timing
// (one untimed pass of each). Half-size 8-bit frames through 46 are decoded in the kit's
// "good" half mode and through 47 in its premium one, as the importer's rules choose; float
// frames take the premium mode both ways, so the float rows compare like with like.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "outside/mediahost/HostCore.h"
#include "outside/mediahost/MediaHost.h"
#include "platform/testsupport/Processes.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/SourceSettings.h"
#include "reelgate/core/tests/PluginSession.h"

namespace {

using namespace reelgate;

constexpr uint32_t kWidth = 2048, kHeight = 1080, kFrames = 24, kRate = 24;

const reelgate_test::CameraClipFile& TheClip() {
    static const reelgate_test::CameraClipFile clip("reelgate_importer_bench_", kWidth, kHeight, kFrames, kRate);
    return clip;
}

HostFrameFormat FormatFor(const benchmark::State& state) {
    const int32_t divisor = int32_t(state.range(0));
    return HostFrameFormat{int32_t(kWidth) / divisor, int32_t(kHeight) / divisor,
                           state.range(1) ? kHostPixelFormatBGRX32f : kHostPixelFormatBGRX8u};
}

// Processor time and page faults of this process (the host and the plug-in) and of its
// running decode servers (its child processes, read from /proc).
struct Usage {
    double cpuMs = 0;
    double faults = 0;
    static Usage Now() {
        Usage u;
        rusage r{};
        getrusage(RUSAGE_SELF, &r);
        u.cpuMs = (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
        u.faults = double(r.ru_minflt + r.ru_majflt);
        const double tick = 1e3 / double(sysconf(_SC_CLK_TCK));
        const std::string self = std::to_string(getpid());
        for (const pid_t pid : suite::test::runningProcesses()) {
            // Fields after the command name: state, ppid, ...; a process that ended is gone.
            const std::optional<std::vector<std::string>> f = suite::test::processStatFields(pid);
            if (!f || f->size() < 13 || (*f)[1] != self) continue;
            u.faults += std::stod((*f)[7]) + std::stod((*f)[9]);        // minflt, majflt
            u.cpuMs += (std::stod((*f)[11]) + std::stod((*f)[12])) * tick;  // utime, stime
        }
        return u;
    }
};

// One timed pass of each selector: its time, and the processor time and page faults it cost.
struct PassTotals {
    double seconds = 0, cpuMs = 0, faults = 0;
    template <typename Pass>
    bool Time(Pass&& pass) {
        const Usage u0 = Usage::Now();
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = pass();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const Usage u1 = Usage::Now();
        cpuMs += u1.cpuMs - u0.cpuMs;
        faults += u1.faults - u0.faults;
        return ok;
    }
    void Report(benchmark::State& state, const char* selector) const {
        const double frames = double(kFrames) * double(state.iterations());
        const std::string s(selector);
        state.counters["fps_" + s] = seconds > 0 ? frames / seconds : 0.0;
        state.counters["cpu_ms_per_frame_" + s] = cpuMs / frames;
        state.counters["faults_per_frame_" + s] = faults / frames;
    }
};

// Both selectors on one open clip, a pass of each in turn (so a load that changes on the
// machine weighs on both alike), with the host's frame cache emptied before every pass.
void Importer(benchmark::State& state) {
    const int32_t servers = int32_t(state.range(2));
    reelgate_test::PluginSession s(TheClip().path, servers, state.range(1) != 0);
    if (!s.ok) {
        state.SkipWithError("the clip could not be opened");
        return;
    }
    HostAsyncImporterCreateRec create{};
    create.inPrivateData = s.open.privateData;
    if (s.host.Call(46, &create) != 0) {
        state.SkipWithError("no asynchronous importer");
        return;
    }
    const HostFrameFormat format = FormatFor(state);
    // Selector 46: every frame requested at once; done when the cache holds them all.
    auto asynchronous = [&] {
        s.host.ClearCache();
        for (uint32_t f = 0; f < kFrames; ++f) {
            HostAsyncFrameRequestRec request{};
            request.importer = create.outImporter;
            request.request.inFrameTime = int64_t(f) * s.frameDuration;
            request.request.inFrameFormats = &format;
            request.request.inNumFrameFormats = 1;
            request.request.inPrefs = s.settings.bytes.data();
            request.request.inPrefsSize = int32_t(SourceSettings::kSize);
            create.outEntry(0, &request);
        }
        s.host.WaitForThreadedWork();
        return s.host.CachedFrameCount() == int(kFrames);
    };
    // Selector 47: as many host threads as servers take the frames in turn.
    auto synchronous = [&] {
        s.host.ClearCache();
        std::atomic<uint32_t> next{0}, got{0};
        std::vector<std::thread> threads;
        for (int32_t t = 0; t < servers; ++t)
            threads.emplace_back([&] {
                for (uint32_t f; (f = next.fetch_add(1)) < kFrames;) {
                    HostFrame frame = nullptr;
                    HostGetFrameRec get{};
                    get.privateData = s.open.privateData;
                    get.inFrameTime = int64_t(f) * s.frameDuration;
                    get.inFrameFormats = &format;
                    get.inNumFrameFormats = 1;
                    get.outFrame = &frame;
                    get.inPrefs = s.settings.bytes.data();
                    if (s.host.Call(47, nullptr, &get) == 0 && frame) ++got;
                    if (frame) mediahost::MediaHost::ReleaseFrame(frame);
                }
            });
        for (std::thread& t : threads) t.join();
        return got.load() == kFrames;
    };
    if (!asynchronous() || !synchronous()) state.SkipWithError("frames missing");
    PassTotals through46, through47;
    for (auto _ : state)
        if (!through46.Time(asynchronous) || !through47.Time(synchronous)) state.SkipWithError("frames missing");
    through46.Report(state, "46");
    through47.Report(state, "47");
    create.outEntry(4, create.outImporter);
}

void ServerCounts(benchmark::internal::Benchmark* b) {
    const int64_t cores = std::max(1u, std::thread::hardware_concurrency());
    // 8-bit frames at half and full size, float frames at half size.
    for (auto [divisor, floatFrames] : {std::pair<int64_t, int64_t>{2, 0}, {1, 0}, {2, 1}})
        for (int64_t servers = 1; servers <= cores; servers *= 2) b->Args({divisor, floatFrames, servers});
}

BENCHMARK(Importer)->Apply(ServerCounts)->ArgNames({"divisor", "float", "servers"})->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(10.0);

}  // namespace

BENCHMARK_MAIN();
