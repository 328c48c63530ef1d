// The register counts of compiled code: defaults, merging and coverage.
#include <gtest/gtest.h>

#include "framework/kernforge/backend_vdx/VdxContextInfo.h"

namespace Qor::Kernforge {
namespace {

TEST(VdxContextInfoTest, DefaultsMergeAndCoverage) {
    VdxContextInfo info;
    EXPECT_EQ(info, VdxContextInfo(-1, -1, 0, -1));
    EXPECT_TRUE(info.isEmpty());
    // The default's constant-buffer count is 0, not "not given".
    EXPECT_EQ(VdxContextInfo().applyDefaults(), VdxContextInfo(32, 16, 0, 4096));
    EXPECT_EQ(VdxContextInfo(-1, 3, -1, -5).applyDefaults(), VdxContextInfo(32, 3, 128, 4096));
    EXPECT_FALSE(VdxContextInfo(-1, -1, 5, 0).isEmpty());

    VdxContextInfo merged(4, -1, 2, 10);
    EXPECT_EQ(merged.merge(VdxContextInfo(2, 5, 1, 20)), VdxContextInfo(4, 5, 2, 20));

    const VdxContextInfo need(4, 2, 9, 100);
    EXPECT_TRUE(need.isCoveredBy(VdxContextInfo(4, 2, 0, 100)));  // constant buffers not compared
    EXPECT_FALSE(need.isCoveredBy(VdxContextInfo(3, 2, 9, 100)));
    EXPECT_FALSE(need.isCoveredBy(VdxContextInfo(4, 1, 9, 100)));
    EXPECT_FALSE(need.isCoveredBy(VdxContextInfo(4, 2, 9, 99)));
}

}  // namespace
}  // namespace Qor::Kernforge
