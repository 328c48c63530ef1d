// Times one frame of the test clip read through selector 47 of the loaded plug-in (a decode
// server decodes it) and, in the same run, opj_decompress decoding the same code-stream from
// a file; prints the ratio of the two mean times.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "outside/mediahost/HostCore.h"
#include "outside/mediahost/MediaHost.h"
#include "platform/process/Process.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/SourceSettings.h"
#include "reelgate/core/tests/TestClip.h"

namespace {

namespace fs = std::filesystem;
using namespace reelgate;

double g_selectorSeconds = 0, g_opjSeconds = 0;

fs::path Folder() {
    static const fs::path folder = [] {
        fs::path p = fs::temp_directory_path() / ("reelgate_bench_" + std::to_string(getpid()));
        fs::create_directories(p);
        return p;
    }();
    return folder;
}

void Selector47(benchmark::State& state) {
    const std::string path = (Folder() / "A001_C001_0101BB_001.V3D").string();
    reelgate_test::WriteClip(path);
    mediahost::MediaHost host;
    std::string error;
    if (!host.LoadPlugin(REELGATE_PLUGIN, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    uint8_t info[100] = {};
    host.Call(0, info);
    const std::u16string path16 = Qbx::MakeString(path);
    HostFileOpenRec open{};
    open.inPath = path16.c_str();
    open.inFileId = 1;
    void* handle = nullptr;
    if (host.Call(39, &handle, &open) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    HostFileInfoRec fileInfo{};
    fileInfo.privateData = open.privateData;
    host.Call(37, nullptr, &fileInfo);
    const HostFrameFormat formats[1] = {{80, 52, kHostPixelFormatBGRX8u}};
    for (auto _ : state) {
        HostFrame frame = nullptr;
        HostGetFrameRec get{};
        get.privateData = open.privateData;
        get.inFrameFormats = formats;
        get.inNumFrameFormats = 1;
        get.outFrame = &frame;
        get.inPrefs = fileInfo.prefs;
        const auto t0 = std::chrono::steady_clock::now();
        if (host.Call(47, nullptr, &get) != 0) state.SkipWithError("no frame");
        g_selectorSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (frame) mediahost::MediaHost::ReleaseFrame(frame);
    }
    g_selectorSeconds /= double(state.iterations());
    host.Call(9, nullptr, open.privateData);
    host.StandardParms()->funcs->memFuncs->disposePtr(fileInfo.prefs);
    host.Call(1);
}

void OpjDecompress(benchmark::State& state) {
    reelgate_test::EncodeOptions o;
    o.irreversible = false;
    o.levels = 3;
    o.tileWidth = o.tileHeight = 16;
    o.codeBlockWidth = o.codeBlockHeight = 16;
    const std::vector<uint8_t> stream = reelgate_test::EncodeJ2k(reelgate_test::TestPlanes(40, 26, 4), o);
    const fs::path input = Folder() / "frame.j2k", output = Folder() / "frame.raw";
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    platform::process::SpawnOptions quiet;
    const int null = ::open("/dev/null", O_WRONLY);
    quiet.standardOutput = quiet.standardError = null;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto pid = platform::process::spawn("/usr/bin/opj_decompress", {"-i", input.string(), "-o", output.string()}, quiet);
        if (!pid || platform::process::waitForExit(*pid) != 0) state.SkipWithError("opj_decompress failed");
        g_opjSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    g_opjSeconds /= double(state.iterations());
    ::close(null);
}

BENCHMARK(Selector47)->Unit(benchmark::kMillisecond);
BENCHMARK(OpjDecompress)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_opjSeconds > 0)
        std::printf("selector 47 / opj_decompress: %.3f (%.3f ms / %.3f ms)\n", g_selectorSeconds / g_opjSeconds,
                    g_selectorSeconds * 1e3, g_opjSeconds * 1e3);
    std::error_code ec;
    fs::remove_all(Folder(), ec);
    return 0;
}
