// Generated kernels whose size is one long chain: helper functions where each calls the one
// before it, and function libraries where each imports the one before it. They compile, on a
// thread with a small stack (no pass walks down the chain by recursion), and run right on the
// CPU path; a chain too long for the CPU path's temporaries is refused with its reason. The
// times these take are the compile-chain benchmark's.
#include <gtest/gtest.h>

#include <string>

#include "framework/kernforge/FunctionLibrary.h"
#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/LibraryFrontEndCompiler.h"
#include "framework/kernforge/api/Diagnostics.h"
#include "framework/kernforge/backend_glsl/GLSLPerPixelFunctionsBackEndCompiler.h"
#include "framework/kernforge/tests/ChainTexts.h"
#include "framework/kernforge/tests/CpuRunSupport.h"
#include "framework/kernforge/tests/FrontEndTestSupport.h"
#include "framework/kernforge/tests/SmallStack.h"
#include "framework/tidewire/Parameter.h"

namespace Qor::Kernforge {
namespace {

using KernelChainTest = fetest::InitializedLibraryTest;
using fetest::onSmallStack;

std::shared_ptr<Kernel> onlyKernel(const std::string& text, const std::shared_ptr<const FunctionLibrary>& library) {
    const auto kernels = KernelFrontEndCompiler(text, library, {}).kernels();
    EXPECT_EQ(kernels.size(), 1u);
    if (kernels.size() != 1) return nullptr;
    EXPECT_TRUE(kernels[0]->isValid()) << ::testing::PrintToString(fetest::printed(kernels[0]->errorsAndWarnings()));
    return kernels[0]->isValid() ? kernels[0] : nullptr;
}

// dst = src * factor, pixel by pixel.
void expectScaledCopy(const std::shared_ptr<Kernel>& kernel, float factor) {
    const auto in = cputest::image();
    const auto out = cputest::image();
    cputest::run(kernel, Tidewire::ParameterSet(), *in, "src", *out, "dst");
    for (int y = 0; y < cputest::kHeight; ++y)
        for (int x = 0; x < cputest::kWidth; ++x)
            for (int c = 0; c < 4; ++c) ASSERT_FLOAT_EQ(out->at(x, y, c), in->at(x, y, c) * factor) << x << "," << y;
}

constexpr std::size_t kStack = 1 << 20;

TEST_F(KernelChainTest, AChainOfFunctionsCompilesAndRunsOnBothPaths) {
    constexpr int kLength = 400;
    onSmallStack(kStack, [&] {
        const auto kernel = onlyKernel(chaintext::functionChainKernel(kLength), nullptr);
        ASSERT_TRUE(kernel);
        expectScaledCopy(kernel, chaintext::functionChainValue(kLength));
        const std::string glsl = GLSLPerPixelFunctionsBackEndCompiler(kernel, Float16FilteringInShader)
                                     .perPixelCompiledFunctions()
                                     ->glslSource();
        EXPECT_NE(glsl.find("f" + std::to_string(kLength - 1)), std::string::npos);
    });
}

TEST_F(KernelChainTest, AChainOfFiveThousandFunctionsIsRefusedForTheCpuTemporaries) {
    constexpr int kLength = 5000;
    onSmallStack(kStack, [&] {
        const auto kernel = onlyKernel(chaintext::functionChainKernel(kLength), nullptr);
        ASSERT_TRUE(kernel);
        std::string refusal;
        try {
            IR2VdxPerPixelFunctionsBackEndCompiler(kernel, IR2VdxPerPixelFunctionsBackEndCompiler::kNoImageOptimization);
        } catch (const std::exception& e) {
            refusal = e.what();
        }
        EXPECT_NE(refusal.find("Kernel exceeded D3D10_SB_COMMONSHADER_TEMP_REGISTER_COUNT temp registers"), std::string::npos) << refusal;
        EXPECT_FALSE(GLSLPerPixelFunctionsBackEndCompiler(kernel, Float16FilteringInShader)
                         .perPixelCompiledFunctions()
                         ->glslSource()
                         .empty());
    });
}

TEST_F(KernelChainTest, AChainOfLibrariesCompilesAndRuns) {
    constexpr int kLength = 400;
    onSmallStack(kStack, [&] {
        const auto library = LibraryFrontEndCompiler(chaintext::libraryChain(kLength), {}).functionLibrary();
        ASSERT_EQ(library->nLibraries(), kLength);
        EXPECT_EQ(nErrors(library->errorsAndWarnings()), 0);
        const auto kernel = onlyKernel(chaintext::libraryChainKernel(kLength), library);
        ASSERT_TRUE(kernel);
        expectScaledCopy(kernel, float(kLength));
    });
}

}  // namespace
}  // namespace Qor::Kernforge
