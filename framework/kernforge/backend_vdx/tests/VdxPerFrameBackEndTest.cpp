// The per-frame back end: which region functions get compiled, the merged counts, the printer.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/backend_vdx/IR2VdxPerFrameFunctionsBackEndCompiler.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/tests/FrontEndTestSupport.h"

namespace Qor::Kernforge {
namespace {

// kernel() supplies a valid front-end result for the back end to compile, and dump() captures the
// stream output of one function so that the printer test can build its expected text from the
// parts.
class VdxPerFrameBackEndTest : public fetest::InitializedLibraryTest {
protected:
    // Accepts text that yields exactly one valid kernel. Otherwise it records a non-fatal failure
    // with the messages and returns null, so each caller has to ASSERT_TRUE the result before
    // using it. The count is tested first, which keeps kernels[0] from being read on an empty
    // list.
    static std::shared_ptr<Kernel> kernel(const std::string& body) {
        auto kernels = KernelFrontEndCompiler(fetest::imageKernelText("K", body), nullptr, {}).kernels();
        if (kernels.size() != 1 || !kernels[0]->isValid()) {
            ADD_FAILURE() << (kernels.empty() ? std::string("no kernel")
                                              : ::testing::PrintToString(fetest::printed(kernels[0]->errorsAndWarnings())));
            return nullptr;
        }
        return kernels[0];
    }
    static std::string dump(const VdxFunction& f) {
        std::ostringstream os;
        os << f;
        return os.str();
    }
};

TEST_F(VdxPerFrameBackEndTest, NeededAndChangedOnlyGiveTwoCompilesAndMergedCounts) {
    auto k = kernel("input image4 src;\noutput pixel4 dst;\nparameter float amount;\n"
                    "region needed(region outputRegion, imageRef inputIndex) { return outset(outputRegion, float2(amount)); }\n"
                    "region changed(region inputRegion, imageRef inputIndex) { return inputRegion; }\n"
                    "void evaluatePixel() { dst = sampleNearest(src, outCoord()); }");
    ASSERT_TRUE(k);
    // The back end compiler is a temporary that is gone after this statement; the shared pointer
    // keeps the compiled functions alive.
    auto compiled = IR2VdxPerFrameFunctionsBackEndCompiler(k).perFrameCompiledFunctions();
    ASSERT_TRUE(compiled->pNeeded_);
    ASSERT_TRUE(compiled->pChanged_);
    EXPECT_FALSE(compiled->pEvaluateDependents_);
    EXPECT_FALSE(compiled->pGenerated_);
    EXPECT_TRUE(compiled->orderedImageParameters_.empty());
    // The merged counts are rebuilt by hand on a copy, so the stored per-function counts stay as
    // compiled. Defaults are applied once, after the merge, not to each function beforehand.
    VdxContextInfo expected = compiled->pChanged_->contextInfo;
    expected.merge(compiled->pNeeded_->contextInfo).applyDefaults();
    EXPECT_EQ(compiled->getContextInfo(), expected);
    EXPECT_EQ(compiled->pNeeded_->spCodeContainer->GetWidth(), 1u);
    // Each compile holds only its own region function's inputs.
    EXPECT_TRUE(compiled->pNeeded_->spSM4RegMap->count("amount"));
}

TEST_F(VdxPerFrameBackEndTest, NoRegionFunctionGivesNoCompileAndTheUnsetCounts) {
    auto k = kernel("input image4 src;\noutput pixel4 dst;\n"
                    "void evaluatePixel() { dst = sampleNearest(src, outCoord()); }");
    ASSERT_TRUE(k);
    auto compiled = IR2VdxPerFrameFunctionsBackEndCompiler(k).perFrameCompiledFunctions();
    // The four pointers are joined with ||, so a single unexpected compile fails the check.
    EXPECT_FALSE(compiled->pEvaluateDependents_ || compiled->pNeeded_ || compiled->pChanged_ || compiled->pGenerated_);
    EXPECT_EQ(compiled->getContextInfo(), VdxContextInfo());  // not completed with the defaults
    std::ostringstream os;
    os << *compiled;
    EXPECT_EQ(os.str(), "");
}

// Needed outsets by 1 while changed insets by 2, so the two bodies cannot print alike and a swap
// of them would show.
TEST_F(VdxPerFrameBackEndTest, ThePrinterWritesDependentsChangedNeededGenerated) {
    auto k = kernel("input image4 src;\noutput pixel4 dst;\nparameter float amount;\ndependent float twice;\n"
                    "void evaluateDependents() { twice = amount * 2.0; }\n"
                    "region needed(region outputRegion, imageRef inputIndex) { return outset(outputRegion, float2(1.0)); }\n"
                    "region changed(region inputRegion, imageRef inputIndex) { return inset(inputRegion, float2(2.0)); }\n"
                    "region generated() { return region(float4(0.0, 0.0, twice, 3.0)); }\n"
                    "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * twice; }");
    ASSERT_TRUE(k);
    auto compiled = IR2VdxPerFrameFunctionsBackEndCompiler(k).perFrameCompiledFunctions();
    ASSERT_TRUE(compiled->pEvaluateDependents_ && compiled->pNeeded_ && compiled->pChanged_ && compiled->pGenerated_);
    // Each dump is followed by one newline, the last one included. The order is the printer's own:
    // the kernel text declares needed before changed, yet changed is expected first.
    const std::string expected = dump(*compiled->pEvaluateDependents_) + "\n" + dump(*compiled->pChanged_) + "\n" +
                                 dump(*compiled->pNeeded_) + "\n" + dump(*compiled->pGenerated_) + "\n";
    // The four dumps differ, so the order is visible.
    EXPECT_NE(dump(*compiled->pNeeded_), dump(*compiled->pChanged_));
    std::ostringstream os;
    os << *compiled;
    EXPECT_EQ(os.str(), expected);

    // CancelAndDestroy is not callable through the const pointer, so constness is cast away. Both
    // pointers share one object, which is why the effect is visible through compiled below.
    auto mutableCompiled = std::const_pointer_cast<VdxPerFrameCompiledFunctions>(compiled);
    mutableCompiled->CancelAndDestroy();
    // The VdxFunction objects outlive the call: each loses its code container but keeps its
    // assembly. The expected text was taken before this point.
    for (const VdxFunction* f : {compiled->pEvaluateDependents_, compiled->pNeeded_, compiled->pChanged_, compiled->pGenerated_}) {
        EXPECT_FALSE(f->spCodeContainer);
        EXPECT_TRUE(f->spAsm);
    }
}

}  // namespace
}  // namespace Qor::Kernforge
