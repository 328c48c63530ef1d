// The compound filters of this set made while the node registry lacks their inner kernels (the
// library not started): each construction fails with the expression of the first inner node it
// requires, and nothing is left behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "framework/sievelet/filters/CompoundFractalNoise.h"
#include "framework/sievelet/filters/CompoundGlow2.h"
#include "framework/sievelet/filters/CompoundNoise.h"
#include "framework/sievelet/filters/RadialBlur.h"
#include "framework/sievelet/filters/TwoPassChannelBlur.h"
#include "framework/sievelet/tests/SieveletTestSupport.h"

using namespace sievelet_test;

namespace {

class MissingInnerNodesTest : public SieveletGlTest {};

}  // namespace

TEST_F(MissingInnerNodesTest, EachConstructionNamesTheNodeItLacks) {
    const struct {
        const char* filter;
        std::function<void()> construct;
        const char* text;
    } rows[] = {
        {"channel blur", [] { Qor::TwoPassChannelBlur f; }, "(pFilter = apHorizBlurAlpha_.get()) != NULL"},
        {"radial blur", [] { Qor::RadialBlur f; }, "(pFilter = apPremultiply_.get()) != NULL"},
        {"noise", [] { Qor::CompoundNoise f; }, "tableBasedNoiseGlintworkNode_.get() != NULL"},
        {"glow", [] { Qor::CompoundGlow2 f; }, "pHorizGauss_.get()"},
        // The fractal kernel is compiled by the filter itself; the blend filter comes from the registry.
        {"fractal noise", [] { Qor::CompoundFractalNoise f; }, "Enforce blendNode != NULL"},
    };
    for (const auto& r : rows) EXPECT_EQ(thrownText(r.construct), r.text) << r.filter;
}
