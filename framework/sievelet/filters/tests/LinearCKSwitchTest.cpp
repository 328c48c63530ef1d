// The linear colour-key switch: one variant compiled at construction, one more per new
// combination of colour space, view mode and key operation, none for a combination met before;
// combinations that a single decimal key would confuse stay apart. Made by client id after
// start-up and run in a host graph on llvmpipe against the linear-key reference.
#include <gtest/gtest.h>

#include <string>

#include "framework/sievelet/filters/LinearCKSwitch.h"
#include "framework/sievelet/filters/tests/CompoundFilterTestSupport.h"
#include "framework/sievelet/kernels/tests/LinearKeyReference.h"

using namespace sievelet_test;
using Qor::ImageFilter;

namespace {

class LinearCKSwitchTest : public SieveletStartedTest {};

}  // namespace

TEST(LinearCKSwitchTextTest, DefinitionLinesBeforeTheKernel) {
    const std::string text = Qor::LinearCKSwitch::variantText(2, 0, 1);
    EXPECT_EQ(text.rfind("#define COLORSPACE 2\n#define VIEWMODE 0\n#define KEYOPERATION 1\n", 0), 0u);
    EXPECT_NE(text.find("kernel LinearCKTry"), std::string::npos);
}

TEST_F(LinearCKSwitchTest, OneVariantPerCombinationOnLlvmpipe) {
    FilterPtr filter = createFilter("TLVO Linear Color Key2");
    auto* key = dynamic_cast<Qor::LinearCKSwitch*>(filter.get());
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key->name().c_str(), "LinearCKSwitch");
    EXPECT_EQ(createFilter("TLVO Linear Color Key2", false), nullptr);
    EXPECT_EQ(key->numberOfVariants(), 1u);

    const Pixel keyColour{0.1f, 0.3f, 0.8f, 1.0f};
    const float tol = 0.1f, soft = 0.2f;
    TestImage src(10, 1);
    src.pixels = {{0.1f, 0.2f, 0.9f, 1.0f}, {0.15f, 0.85f, 0.2f, 1.0f}, {0.8f, 0.3f, 0.2f, 0.9f}, {0.5f, 0.5f, 0.5f, 1.0f},
                  {0.3f, 0.4f, 0.6f, 0.5f}, {0.05f, 0.6f, 0.7f, 1.0f},  {0.9f, 0.9f, 0.1f, 0.7f}, {0.0f, 0.0f, 1.0f, 1.0f},
                  {0.0f, 1.0f, 0.0f, 1.0f}, {0.6f, 0.2f, 0.7f, 0.3f}};
    key->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_16F);
    setParam(*key, "keyColor", Qor::float3(keyColour[0], keyColour[1], keyColour[2]));
    setParam(*key, "matchingTolerance", tol);
    setParam(*key, "matchingSoftness", soft);
    GpuHostRun run(*key, {{"src", src}}, *context_);

    struct Step {
        int space, view, operation;
        std::size_t variants;  // compiled after the run
    };
    const Step steps[] = {
        {0, 0, 0, 1},   // the variant made at construction
        {2, 0, 1, 2},   // key 201: YIQ, final output, inverted
        {0, 0, 0, 2},   // back: nothing compiled
        {0, 10, 0, 3},  // view mode 10 (the matte) ...
        {1, 0, 0, 4},   // ... and colour space 1 are two combinations
        {0, 10, 0, 4},
        {2, 0, 1, 4},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE("space " + std::to_string(s.space) + " view " + std::to_string(s.view) + " operation " +
                     std::to_string(s.operation));
        setParam(*key, "color_space", s.space);
        setParam(*key, "view_mode", s.view);
        setParam(*key, "keyOperation", s.operation);
        const Result out = run.run(rect(0, 0, 10, 1));
        EXPECT_EQ(key->numberOfVariants(), s.variants);
        expectImage(out, 0, 0, 10, 1,
                    [&](int x, int) {
                        return linearkey::linearKey(src.pixels[std::size_t(x)], keyColour, s.space, s.operation, s.view, tol, soft);
                    },
                    2e-3f, 0.0f);
    }
}

TEST_F(LinearCKSwitchTest, ParametersOfTheNode) {
    Qor::LinearCKSwitch key("LinearCKSwitch");
    auto* view = dynamic_cast<Qor::Tidewire::Parameter<int>*>(key.parameter(Qor::QorString("view_mode")));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->value(), 0);
    auto* operation = dynamic_cast<Qor::Tidewire::IntervalParameter<int>*>(key.parameter(Qor::QorString("keyOperation")));
    ASSERT_NE(operation, nullptr);
    EXPECT_EQ(operation->upperBound(), 1);
    // The kernel's own parameters and connectors.
    EXPECT_NE(dynamic_cast<Qor::Tidewire::Parameter<int>*>(key.parameter(Qor::QorString("color_space"))), nullptr);
    EXPECT_NE(key.imageInput(Qor::QorString("src")), nullptr);
    EXPECT_STREQ(key.imageOutput()->name().c_str(), "dst");
}
