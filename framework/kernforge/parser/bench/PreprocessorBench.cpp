// The preprocessor on a generated multi-megabyte kernel text with function-like and object-like
// macros and nested conditionals, timed side by side with GNU cpp ("cpp -P", run as a child
// process over the same text written to a file). One run reports both times and their ratio
// ("ratio" is ours divided by cpp's; at or below 1 is at par or better).
//
// Before timing, the token stream we hand out is compared with the one cpp writes (read back
// through our own scanner, which sees no directives or macros in it): both do the same work.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/kernforge/parser/Directives.h"
#include "framework/kernforge/parser/tests/PreprocessorHarness.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kBlocks = 12000;

// A kernel-like text of about 8 MB: dense expressions over a handful of short names, macro
// calls nested in macro arguments, and conditionals three deep. Every construct is one that
// both preprocessors read the same way (no float suffixes, no leading zeros, no "#" or "##"
// operators).
std::string makeText() {
    std::ostringstream out;
    out << "#define SCALE 3\n"
           "#define OFFSET (SCALE + 1)\n"
           "#define MADD(a, b, c) ((a) * (b) + (c))\n"
           "#define CLAMP(x, lo, hi) ((x) < (lo) ? (lo) : ((x) > (hi) ? (hi) : (x)))\n"
           "#define LERP(a, b, t) MADD((b) - (a), t, a)\n"
           "#define DOT3(a, b) (a.x * b.x + a.y * b.y + a.z * b.z)\n"
           "#define USE_FAST 1\n"
           "#define LEVEL 2\n";
    for (int i = 0; i < kBlocks; ++i) {
        const std::string n = std::to_string(i);
        const std::string m = std::to_string(i % 7);
        out << "// block " << n << "\n"
            << "#define BLOCK_" << n << " (" << m << " + LEVEL)\n"
            << "#if USE_FAST\n"
            << "#  if LEVEL > 1 && BLOCK_" << n << " != 4\n"
            << "#    ifdef SCALE\n"
            << "float4 fast_" << n << "(float4 p, float3 w, float t, image4 src) {\n"
            << "    float b = DOT3(p, w) * SCALE + OFFSET;\n"
            << "    float m = LERP(b, p.w, t) - MADD(p.x, p.y, p.z) * " << m << ";\n"
            << "    float4 s = sampleNearest(src, outCoord() + float2(b, m));\n"
            << "    s.r = CLAMP(s.r * m + b, 0.0, 1.0); s.g = CLAMP(s.g - m * b, 0.0, 1.0);\n"
            << "    s.b = CLAMP(LERP(s.b, s.r, t), 0.0, 1.0); s.a = s.a * (1.0 - t) + t;\n"
            << "    return s * float4(b, m, b * m, 1.0) + OFFSET;\n"
            << "}\n"
            << "#    else\n"
            << "float4 unscaled_" << n << "(float4 p) { return p; }\n"
            << "#    endif\n"
            << "#  elif LEVEL == 1\n"
            << "float medium_" << n << "(float x) { return MADD(x, SCALE, OFFSET); }\n"
            << "#  else\n"
            << "float slow_" << n << "(float x) { return CLAMP(x, 0.0, 1.0); }\n"
            << "#  endif\n"
            << "#else\n"
            << "float plain_" << n << "(float x) { return x; }\n"
            << "#endif\n"
            << "#ifndef BLOCK_" << n << "\n"
            << "this group is skipped ( BLOCK_" << n << " )\n"
            << "#endif\n";
    }
    return out.str();
}

// Our tokens, as the scanner feed hands them out.
std::vector<std::string> ourTokens(const std::string& text) {
    Qor::Kernforge::test::PreprocessorSession session(text);
    return session.readAll(8192, std::size_t(-1));
}

// Runs `cpp -P <file>` with its output going to `output`; true when it exits with 0.
bool runCpp(const std::string& file, const std::string& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    const char* argv[] = {"cpp", "-P", file.c_str(), nullptr};
    pid_t pid = 0;
    int status = 0;
    const bool started = posix_spawnp(&pid, "cpp", &actions, nullptr,
                                      const_cast<char**>(argv), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return started && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The text, its file, and whether cpp agrees with us on the tokens. The temporary folder is
// removed when the program ends.
struct Corpus {
    fs::path folder;
    std::string text;
    std::string file;
    std::string error;

    Corpus() {
        char pattern[] = "/tmp/kf-preprocessor-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            error = "no temporary folder";
            return;
        }
        folder = pattern;
        text = makeText();
        file = (folder / "kernels.txt").string();
        std::ofstream(file, std::ios::binary) << text;
        const std::string cppOutput = (folder / "cpp-out.txt").string();
        if (!runCpp(file, cppOutput)) {
            error = "cpp -P failed";
            return;
        }
        std::ifstream in(cppOutput, std::ios::binary);
        const std::string preprocessed((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
        if (ourTokens(text) != ourTokens(preprocessed)) error = "token streams differ from cpp's";
    }
    ~Corpus() {
        std::error_code ignored;
        if (!folder.empty()) fs::remove_all(folder, ignored);
    }
};

const Corpus& corpus() {
    static const Corpus c;
    return c;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_PreprocessorAgainstCpp(benchmark::State& state) {
    const Corpus& c = corpus();
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    std::vector<char> buffer(8192);
    double ours = 0.0, theirs = 0.0;
    std::size_t tokens = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        {
            Qor::Kernforge::test::PreprocessorSession session(c.text);
            while (Qor::Kernforge::readTokenText(buffer.data(), int(buffer.size())) != 0) ++tokens;
        }
        const auto middle = Clock::now();
        if (!runCpp(c.file, "/dev/null")) {
            state.SkipWithError("cpp -P failed");
            return;
        }
        const auto end = Clock::now();
        ours += seconds(middle - start);
        theirs += seconds(end - middle);
        state.SetIterationTime(seconds(middle - start));
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = 1000.0 * ours / n;
    state.counters["cpp_ms"] = 1000.0 * theirs / n;
    state.counters["ratio"] = ours / theirs;
    state.counters["tokens"] = double(tokens) / n;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.text.size()));
}
BENCHMARK(BM_PreprocessorAgainstCpp)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
