// A full-size frame of a 4096 × 2160 clip decoded through Clip::DecodeFrame ("DFRP", "BGR8"),
// beside OpenJPEG's own command-line decoder (opj_decompress, Debian's libopenjp2-tools)
// decoding the same code-stream, in the same run; the counters give both times and their ratio.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "reelgate/v3dsdk/clip/Clip.h"
#include "reelgate/v3dsdk/container/SpannedClipWriter.h"
#include "reelgate/v3dsdk/decode/tests/OpenJpeg.h"
#include "reelgate/v3dsdk/io/ByteBuffer.h"

extern char** environ;

using namespace V3DSDK;

namespace {

constexpr uint32_t kWidth = 4096, kHeight = 2160;

// The length field counts its own 8 header bytes, so a payload of 100 bytes is stored as 108.
void PutBox(std::vector<uint8_t>& out, const char* code, const std::vector<uint8_t>& payload) {
    uint8_t h[8];
    StoreU32(h, static_cast<uint32_t>(payload.size() + 8));
    std::memcpy(h + 4, code, 4);
    out.insert(out.end(), h, h + 8);
    out.insert(out.end(), payload.begin(), payload.end());
}

// The test clip and its code-stream as a file, made once per process.
struct Fixture {
    std::filesystem::path folder;
    std::string clipPath, streamPath, rawPath;
    // Stays false on every early return of the constructor, and the benchmark checks it before it
    // opens the clip.
    bool ok = false;

    Fixture() {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/reelgate-bench-XXXXXX";
        if (!mkdtemp(name)) return;
        folder = name;
        clipPath = (folder / "BENCH_001.V3D").string();
        streamPath = (folder / "frame.j2k").string();
        rawPath = (folder / "frame.raw").string();
        const std::vector<uint8_t> stream = reelgate_test::CameraCodestream(kWidth, kHeight);
        std::ofstream(streamPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));

        SpannedClipWriter writer;
        if (writer.Begin(clipPath.c_str(), 0x300, kWidth, kHeight, 25, 1, 0) != 0) return;
        std::vector<uint8_t> boxes;
        PutBox(boxes, "jp2c", stream);
        const uint32_t size = static_cast<uint32_t>(20 + boxes.size());
        // Rounded up to whole 4096-byte blocks plus one spare: a size of 5000 gives 8192 + 4096 =
        // 12288 bytes. The size passed to WriteFrame stays the unrounded one.
        ByteBuffer atom((size + 4095) / 4096 * 4096 + 4096);
        std::memset(atom.Data(), 0, atom.Size());
        atom.Data()[16] = 3;  // a boxed code-stream
        std::memcpy(atom.Data() + 20, boxes.data(), boxes.size());
        if (!writer.WriteFrame(&atom, size)) return;
        writer.End();
        ok = true;
    }
    ~Fixture() {
        // The error_code overload reports a failed removal through e, where the other overload
        // would throw out of a destructor.
        std::error_code e;
        std::filesystem::remove_all(folder, e);
    }
};

Fixture& TheFixture() {
    // Built by the first caller and destroyed at normal process exit, which is when the temporary
    // folder goes away.
    static Fixture f;
    return f;
}

// Runs opj_decompress on the stream (argument vector, no shell); seconds, or -1 on failure.
double RunOpjDecompress(const Fixture& f) {
    std::vector<std::string> args = {"opj_decompress", "-i", f.streamPath, "-o", f.rawPath,
                                     "-threads", "ALL_CPUS"};
    // These pointers lead into the strings of args, which must stay alive and unchanged until the
    // spawn; the null entry ends the vector as posix_spawnp requires.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    // Its report of the components goes nowhere, so the benchmark's table stays readable.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptor 1 is redirected, so what the tool writes to standard error still shows.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, "opj_decompress", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns an error number instead of setting errno. A program that can't be run
    // may show up here or as a child exiting with 127, and both end as -1.
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    // The peer's time covers process start, reading the stream and writing the raw file as well as
    // the decoding.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void FullFrameAgainstOpjDecompress(benchmark::State& state) {
    Fixture& f = TheFixture();
    if (!f.ok) {
        state.SkipWithError("the test clip could not be written");
        return;
    }
    Clip clip(f.clipPath.c_str());
    if (clip.Status() != Clip::kLoaded) {
        state.SkipWithError("the test clip did not load");
        return;
    }
    const size_t bytes = size_t{kWidth} * kHeight * 3;
    // aligned_alloc wants a size that is a multiple of the alignment: 4096 × 2160 × 3 = 26542080
    // is 16 × 1658880.
    uint8_t* buffer = static_cast<uint8_t*>(std::aligned_alloc(16, bytes));
    VideoDecodeJob job;
    job.mode = FourCc("DFRP");
    job.pixelType = FourCc("BGR8");
    job.outputBuffer = buffer;
    job.bytesPerRow = kWidth * 3;
    job.outputBufferSize = static_cast<uint32_t>(bytes);
    double kit = 0, opj = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int result = clip.DecodeFrame(0, job);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (result != 0) {
            state.SkipWithError("DecodeFrame failed");
            // Leaves the loop without returning, so the buffer is still freed below.
            break;
        }
        const double peer = RunOpjDecompress(f);
        if (peer < 0) {
            state.SkipWithError("opj_decompress failed or is not installed");
            break;
        }
        benchmark::DoNotOptimize(buffer[0]);
        // With UseManualTime this value is the iteration's time, so the peer's run doesn't count
        // in the benchmark's own column.
        state.SetIterationTime(seconds);
        kit += seconds;
        opj += peer;
    }
    std::free(buffer);
    // opj is still 0 when the first iteration failed, and the ratio would then divide by zero. A
    // ratio of 0.5 means DecodeFrame took half the peer's time.
    if (opj > 0) {
        const double n = static_cast<double>(state.iterations());
        state.counters["kit_ms"] = 1000 * kit / n;
        state.counters["opj_decompress_ms"] = 1000 * opj / n;
        state.counters["ratio"] = kit / opj;
    }
}

}  // namespace

// The fixed count keeps the library from choosing its own, so each full run starts the external
// decoder five times.
BENCHMARK(FullFrameAgainstOpjDecompress)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
