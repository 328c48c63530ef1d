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

// An import brings the library's symbols and, through its imports, those of every library it
// imports in turn; a library that no import reaches stays out of scope.
TEST_F(KernelChainTest, AnImportBringsWhatItsLibraryImports) {
    const std::vector<std::string> texts = {
        "<languageVersion : 1.0;>\nlibrary L0 {\nconst float scale = 2.0;\nfloat g0(float x) { return x * scale; }\n}\n",
        "<languageVersion : 1.0;>\nlibrary L1 {\nimport L0;\nfloat g1(float x) { return L0::g0(x) + 1.0; }\n}\n",
        "<languageVersion : 1.0;>\nlibrary L2 {\nimport L1;\nfloat g2(float x) { return L0::g0(x) + L1::g1(x); }\n}\n",
        "<languageVersion : 1.0;>\nlibrary M {\nfloat h(float x) { return x; }\n}\n",
    };
    const auto library = LibraryFrontEndCompiler(texts, {}).functionLibrary();
    ASSERT_EQ(library->nLibraries(), 4);
    EXPECT_EQ(nErrors(library->errorsAndWarnings()), 0);
    const auto kernelText = [](const std::string& factor) {
        return chaintext::chainKernelHead("Imports") + "import L2;\ninput image4 src;\noutput pixel4 dst;\n" +
               "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * (" + factor + "); }\n}\n";
    };
    // g0(1) = 2, g1(1) = 3, g2(1) = 5, scale = 2.
    const auto kernel = onlyKernel(kernelText("L0::g0(1.0) + L2::g2(1.0) + L0::scale"), library);
    ASSERT_TRUE(kernel);
    expectScaledCopy(kernel, 9.0f);
    const auto outside = KernelFrontEndCompiler(kernelText("M::h(1.0)"), library, {}).kernels();
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_EQ(fetest::printed(outside[0]->errorsAndWarnings()),
              std::vector<std::string>{"E|0:8: 'M::h' : no matching overloaded function found "});
}

}  // namespace
}  // namespace Qor::Kernforge
