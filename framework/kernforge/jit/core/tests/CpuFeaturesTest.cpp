#include <gtest/gtest.h>

#include <cstdlib>

#include <fstream>
#include <string>

#include "framework/kernforge/jit/core/CpuFeatures.h"
#include "framework/kernforge/jit/core/tests/JitTestSupport.h"

using namespace WGFShaderCompiler;
using namespace jittest;

TEST(CpuFeatureFlags, DetectionByProcessor) {
    struct Case {
        const char* what;
        FeignedCpu cpu;
        bool sse4;
        bool avx;
    };
    const Case cases[] = {
        {"AVX", AvxCpu(), true, true},
        {"SSE4.1 only", Sse41Cpu(), true, false},
        {"SSE2", Sse2Cpu(), false, false},
        {"AVX without the OS state", AvxWithoutOsCpu(), true, false},
        {"AVX bit without OSXSAVE", FeignedCpu(13, kCpuidEcxAvx | kCpuidEcxSse41, 0x7), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CpuFeatureFlags flags(&c.cpu);
        EXPECT_FALSE(flags.Detected());
        EXPECT_EQ(flags.SupportsSSE4(), c.sse4);
        EXPECT_TRUE(flags.Detected());
        EXPECT_EQ(flags.SupportsAVX(), c.avx);
    }
    // XGETBV faults when the OS has not enabled XSAVE: it must not be reached then.
    const FeignedCpu noOsxsave(13, kCpuidEcxAvx, 0x7);
    CpuFeatureFlags flags(&noOsxsave);
    EXPECT_FALSE(flags.SupportsAVX());
    EXPECT_EQ(noOsxsave.xgetbvCalls, 0);
}

TEST(CpuFeatureFlags, SwitchesTurnOneAnswerOffForGood) {
    const FeignedCpu avx = AvxCpu();
    CpuFeatureFlags flags(&avx);
    flags.DisableSSE4();  // before any query: detects, then switches off
    EXPECT_TRUE(flags.Detected());
    EXPECT_FALSE(flags.SupportsSSE4());
    EXPECT_TRUE(flags.SupportsAVX());
    flags.DisableAVX();
    EXPECT_FALSE(flags.SupportsAVX());
    EXPECT_FALSE(flags.SupportsSSE4());

    CpuFeatureFlags other(&avx);
    EXPECT_TRUE(other.SupportsAVX());
    other.DisableAVX();
    EXPECT_TRUE(other.SupportsSSE4());
    EXPECT_FALSE(other.SupportsAVX());
}

TEST(CpuFeatureFlags, ProcessorWithoutLeafOneSupportsNothing) {
    const FeignedCpu none(0, kCpuidEcxSse41 | kCpuidEcxOsxsave | kCpuidEcxAvx, 0x7);
    CpuFeatureFlags flags(&none);
    EXPECT_FALSE(flags.SupportsSSE4());
    EXPECT_FALSE(flags.SupportsAVX());
    EXPECT_FALSE(flags.Detected());  // tried again on the next query
    flags.DisableSSE4();
    EXPECT_FALSE(flags.Detected());
    EXPECT_FALSE(flags.SupportsSSE4());
}

TEST(CpuFeatureFlags, ProcessFlagsAnswerForThisMachine) {
    // The kernel's own view of the processor, which lists "avx" only with the OS state on.
    auto has = [](const std::string& flag) {
        std::ifstream in("/proc/cpuinfo");
        std::string word;
        while (in >> word) {
            if (word == flag) return true;
            if (word == "bogomips") break;  // end of the first processor's flags
        }
        return false;
    };
    EXPECT_EQ(CpuSupportsSSE4(), has("sse4_1"));
    EXPECT_EQ(CpuSupportsAVX(), has("avx"));
    // The switches hold for the rest of the process, so they are tried in a child process and
    // this one keeps the machine's answers for the tests that follow. The child is a fresh run
    // of the program: a fork of a program whose earlier tests started driver threads can hang
    // in their exit handlers.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool avx = CpuSupportsAVX();
            DisableSSE4();
            const bool sse4Off = !CpuSupportsSSE4() && CpuSupportsAVX() == avx;
            DisableAVX();
            std::exit(sse4Off && !CpuSupportsAVX() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(CpuSupportsSSE4(), has("sse4_1"));
}
