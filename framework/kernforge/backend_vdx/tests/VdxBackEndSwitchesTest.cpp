// The per-pixel back end's published objects and switches: the profiling variable, the
// compiled-functions printer and context information, a per-frame compile's choice of
// functions, and the source classifier.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <sstream>
#include <string>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/backend_vdx/IR2VdxBackEndCompiler.h"
#include "framework/kernforge/backend_vdx/IR2VdxPerPixelFunctionsBackEndCompiler.h"
#include "framework/kernforge/backend_vdx/VdxModulePreparation.h"
#include "framework/kernforge/tests/FrontEndTestSupport.h"

namespace Qor::Kernforge {
namespace {

// Sets or unsets the variable for one scope, restoring what was there.
class ScopedEnvironment {
public:
    // Copies the current value before changing anything, because the pointer from getenv may no
    // longer be valid after setenv or unsetenv. A null value removes the variable for the scope,
    // which is a different state from setting it to an empty string.
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) old_ = std::make_unique<std::string>(old);
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    // Puts back the saved text, or removes the variable if it did not exist on entry. Nested
    // scopes on one name therefore unwind correctly in reverse order of construction.
    ~ScopedEnvironment() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Kept as a pointer, not copied, so the name must outlive the object; a string literal does.
    const char* name_;
    // Null means the variable was absent on entry; a variable that was set but empty gives a
    // non-null, empty string.
    std::unique_ptr<std::string> old_;
};

// "1 " and "10" rule out a prefix or numeric comparison. The first case expects true and the later
// ones false within one process, so an answer cached on the first call would fail here.
TEST(VdxProfilingSwitchTest, OnlyTheValueOneTurnsProfilingOn) {
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"1", true}, {"1 ", false}, {"10", false}, {"yes", false}, {"", false}, {nullptr, false}};
    for (const auto& c : cases) {
        // Scoped to the loop body, so each case's setting is undone before the next one is made.
        ScopedEnvironment env("VDX_ENABLE_PROFILING", c.value);
        EXPECT_EQ(vdxProfilingRequested(), c.on) << (c.value ? c.value : "(unset)");
    }
}

// The fourth case holds both markers and expects the graph type, so the graph marker wins even
// when it comes second. In the fifth, dropping the bytes C3 and A9 joins "<lang" and "uageVersion"
// into the kernel marker. The word "kernel" without a marker is not enough.
TEST(VdxSourceTypeTest, MarkersAreSoughtWithBlanksAndHighBytesRemoved) {
    const struct {
        std::string text;
        SourceType type;
    } cases[] = {
        {"< graph name='x'>", kGraphSource},
        {"<languageVersion : 1.0;> kernel K", kKernelSource},
        {"<languageVersion\t:\n1.0;>", kKernelSource},
        {"<languageVersion : 1.0;> <graph>", kGraphSource},
        {"<lang\xC3\xA9uageVersion:1.0;>", kKernelSource},
        {"", kUnknownSource},
        {"kernel K { }", kUnknownSource},
    };
    for (const auto& c : cases) EXPECT_EQ(getSourceType_DEPRECATED_2_0(c.text), c.type) << c.text;
}

class VdxBackEndObjectsTest : public fetest::InitializedLibraryTest {
protected:
    // Wraps the body as kernel K and returns it only if the front end gives exactly one valid
    // kernel. Otherwise it records a failure and returns null, so callers assert on the result
    // before using it. ADD_FAILURE is used because the fatal ASSERT macros cannot appear in a
    // function that returns a value.
    static std::shared_ptr<Kernel> kernel(const std::string& body) {
        auto kernels = KernelFrontEndCompiler(fetest::imageKernelText("K", body), nullptr, {}).kernels();
        if (kernels.size() != 1 || !kernels[0]->isValid()) {
            // The empty case is tested first, since kernels[0] exists only when the list is not
            // empty.
            ADD_FAILURE() << (kernels.empty() ? std::string("no kernel")
                                              : ::testing::PrintToString(fetest::printed(kernels[0]->errorsAndWarnings())));
            return nullptr;
        }
        return kernels[0];
    }
};

// The kernel samples its one input exactly at outCoord(), which makes it pointwise, so a second
// function is compiled next to the general one.
TEST_F(VdxBackEndObjectsTest, APointwiseKernelHasTwoFunctionsAndMergedInformation) {
    auto k = kernel("input image4 src;\noutput pixel4 dst;\n"
                    "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * 2.0; }");
    ASSERT_TRUE(k);
    ASSERT_TRUE(k->pointwise());
    auto compiled = IR2VdxPerPixelFunctionsBackEndCompiler(k, IR2VdxPerPixelFunctionsBackEndCompiler::kNoImageOptimization)
                        .perPixelCompiledFunctions();
    ASSERT_TRUE(compiled->srcFunc());
    ASSERT_TRUE(compiled->pointwiseFunc());
    // A copy, so that merging leaves the compiled function's own counts alone. Defaults go in
    // last: merging keeps the larger count, so a first field of -1 merged with 5 gives 5, whereas
    // filling in its default of 32 beforehand would hide the 5.
    VdxContextInfo expected = compiled->srcFunc()->contextInfo;
    expected.merge(compiled->pointwiseFunc()->contextInfo).applyDefaults();
    EXPECT_EQ(compiled->getContextInfo(), expected);
    EXPECT_EQ(compiled->getSIMDOpt(), VdxPerPixelCompiledFunctions::kNotSIMDOpt);

    std::ostringstream os;
    os << *compiled;
    const std::string text = os.str();
    // rfind with position 0 can match only at the start, so this checks that the text begins with
    // the heading.
    EXPECT_EQ(text.rfind("Vdx compiled function K\n", 0), 0u) << text;
    EXPECT_NE(text.find("Vdx compiled function K ** for pointwise execution **\n"), std::string::npos);
    // The pointwise variant reads input register 1 instead of sampling.
    std::ostringstream pointwise;
    pointwise << *compiled->pointwiseFunc();
    EXPECT_EQ(pointwise.str().find("sample_"), std::string::npos) << pointwise.str();
    EXPECT_NE(pointwise.str().find("v[1]"), std::string::npos) << pointwise.str();

    // Comes last because it drops the code container; the assembly object stays available
    // afterwards.
    compiled->CancelAndDestroy();
    EXPECT_FALSE(compiled->srcFunc()->spCodeContainer);
    EXPECT_TRUE(compiled->srcFunc()->spAsm);
}

// With no input image there is nothing to read pointwise, so pointwiseFunc() is null and the
// context information is that of the single function with defaults applied.
TEST_F(VdxBackEndObjectsTest, AnOrdinaryKernelHasOneFunctionAndOneHeading) {
    auto k = kernel("output pixel4 dst;\nparameter float amount;\nvoid evaluatePixel() { dst = float4(amount); }");
    ASSERT_TRUE(k);
    auto compiled = IR2VdxPerPixelFunctionsBackEndCompiler(k, IR2VdxPerPixelFunctionsBackEndCompiler::kImageOptimization)
                        .perPixelCompiledFunctions();
    EXPECT_FALSE(compiled->pointwiseFunc());
    VdxContextInfo expected = compiled->srcFunc()->contextInfo;
    EXPECT_EQ(compiled->getContextInfo(), expected.applyDefaults());
    std::ostringstream os;
    os << *compiled;
    EXPECT_EQ(os.str().find("pointwise"), std::string::npos);
    // The parameter has its constant buffer in the register map the runtimes read.
    const auto& map = *compiled->srcFunc()->spSM4RegMap;
    // Fatal on purpose: the at() below would throw if the entry were absent.
    ASSERT_TRUE(map.count("amount"));
    EXPECT_EQ(map.at("amount").mRegType, 8);
    EXPECT_TRUE(map.count("_inTexCoord"));
    EXPECT_TRUE(map.count("_vdx_offset_ImageRefMap"));
}

// "needed" calls "grow" but not "changed", so the translator's streams and registers show which
// functions were reached.
TEST_F(VdxBackEndObjectsTest, APerFrameCompileOfNeededTranslatesNoOtherKernelFunction) {
    auto k = kernel("input image4 src;\noutput pixel4 dst;\nparameter float amount;\n"
                    "float grow(float v) { return v + 1.0; }\n"
                    "region needed(region outputRegion, imageRef inputIndex) { return outset(outputRegion, float2(grow(amount))); }\n"
                    "region changed(region inputRegion, imageRef inputIndex) { return inputRegion; }\n"
                    "void evaluatePixel() { dst = sampleNearest(src, outCoord()); }");
    ASSERT_TRUE(k);
    auto module = generateKernelModule(k, ir::Module::ImagePerFrame);
    IR2VdxBackEndCompiler backEnd(module, k->name(), false);
    std::unique_ptr<VdxFunction> needed;
    std::string refusal;
    try {
        // A LocatedException is tolerated here. The checks on the translator below run either way,
        // and the refusal's text is kept to explain a failure among them.
        needed.reset(backEnd.compilePerFrameFunction(8));
    } catch (const LocatedException& e) {
        refusal = e.text();
    }
    // "needed" is the entry (stream 0); "grow" is translated as a called function; "changed" is
    // not translated at all.
    const auto& t = backEnd.translator();
    EXPECT_FALSE(t.stream(0).empty());
    int labels = 0;
    // Each matching record adds one. "grow" accounts for the single label expected, so a second
    // would mean that another function had been translated as well.
    for (const auto& r : t.stream(1)) labels += r.opcode == 44;
    EXPECT_EQ(labels, 1);
    EXPECT_TRUE(t.registers().count("inputIndex") || t.registers().count("_InputIndex")) << refusal;
    // Only "changed" has a parameter called inputRegion, so its absence shows that function was
    // skipped. inputIndex could not show this, as both region functions take it.
    EXPECT_FALSE(t.registers().count("inputRegion"));
    // The register map can be examined only if the compile was not refused.
    if (needed) {
        EXPECT_TRUE(needed->spSM4RegMap->count("_vdx_DOD_src"));
    }
    EXPECT_EQ(IR2VdxBackEndCompiler::perFrameFunctionName(11), "evaluateDependents");
}

}  // namespace
}  // namespace Qor::Kernforge
