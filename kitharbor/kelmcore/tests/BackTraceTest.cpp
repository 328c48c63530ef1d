#include "kitharbor/kelmcore/BackTrace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using namespace kelmcore;

struct Captured {
    util::BackTrace* trace;
    void* returnAddress;  // where the capturing function returns to in its caller
};

// Not inlined, so that it is one frame whose return address the compiler can tell.
__attribute__((noinline)) Captured CaptureHere(int32_t skip) {
    util::BackTrace* trace = util::CaptureBackTrace(skip);
    // Keeps the call above from being a tail call, which would drop this frame.
    asm volatile("" ::: "memory");
    return {trace, __builtin_return_address(0)};
}

__attribute__((noinline)) int32_t DepthOfDeepTrace(int depth) {
    if (depth > 0) {
        int32_t n = DepthOfDeepTrace(depth - 1);
        asm volatile("" ::: "memory");
        return n;
    }
    util::BackTrace* trace = util::CaptureBackTrace(0);
    int32_t n = trace->FrameCount();
    Release(trace);
    return n;
}

TEST(KelmcoreBackTrace, TheFirstFrameIsTheCallerAndSkippingDropsFrames) {
    Captured own = CaptureHere(0);
    // Frame 0 lies in CaptureHere; frame 1 is where CaptureHere returns to.
    ASSERT_GE(own.trace->FrameCount(), 2);
    EXPECT_EQ(own.trace->FrameAt(1), own.returnAddress);
    Captured skipped = CaptureHere(1);
    ASSERT_GE(skipped.trace->FrameCount(), 1);
    EXPECT_EQ(skipped.trace->FrameAt(0), skipped.returnAddress);
    EXPECT_EQ(skipped.trace->RetainCount(), 1);  // owned by the caller
    Release(own.trace);
    Release(skipped.trace);
}

TEST(KelmcoreBackTrace, AtMostThirtyTwoFramesAreKept) {
    EXPECT_EQ(DepthOfDeepTrace(60), util::BackTrace::kMaxFrames);
}

TEST(KelmcoreBackTrace, DescriptionNumbersEachFrameFromOne) {
    base::PoolScope pool;
    util::BackTrace* trace = AutoReleaseT(CaptureHere(0).trace);
    std::string expected;
    for (int32_t i = 0; i < trace->FrameCount(); ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%4d %p\r\n", int(i + 1), trace->FrameAt(i));
        expected += line;
    }
    EXPECT_EQ(DescribeToString(trace), expected);
    EXPECT_EQ(expected.substr(0, 7), "   1 0x");
    EXPECT_STREQ(trace->ClassName(), "kelmcore::util::BackTrace");
    EXPECT_NE(dynamic_cast<util::IKCStackTrace*>(trace), nullptr);
}

TEST(KelmcoreBackTrace, SkipsBeyondTheStackGiveAnEmptyTraceAndNegativeSkipsAreRefused) {
    base::PoolScope pool;
    util::BackTrace* trace = AutoReleaseT(util::CaptureBackTrace(1000000));
    EXPECT_EQ(trace->FrameCount(), 0);
    EXPECT_EQ(DescribeToString(trace), "");
    EXPECT_THROW(trace->FrameAt(0), base::KCOutOfRange);
    EXPECT_THROW(util::CaptureBackTrace(-1), base::KCIllegalArgument);
}

}  // namespace
