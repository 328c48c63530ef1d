// The two sets of fractal-noise texts as the fractal-noise filters compile them: every overflow,
// noise and fractal text of a set's tables, as one function library with the set's B-spline noise,
// under the set's FractalNoiseRedux kernel, without errors or warnings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/LibraryFrontEndCompiler.h"
#include "framework/sievelet/kernels/FractalNoiseVariantTables.h"
#include "framework/sievelet/kernels/KernelTexts.h"
#include "framework/sievelet/tests/SieveletTestSupport.h"

namespace {

using sievelet_test::SieveletGlTest;
namespace T = Qor::Sievelet::KernelTexts;

struct NoiseSet {
    const char* name;
    std::vector<std::string> overflow, noise, fractal;
    const char* bspline;
    const char* kernel;
    const char* clientId;
};

std::vector<NoiseSet> sets() {
    namespace A = Qor::Sievelet::FractalNoise2D;
    namespace B = Qor::Sievelet::PerlinNoise3D;
    return {{"2-D", A::staticOverflowTypeStringVector(), A::staticNoiseTypeStringVector(),
             A::staticFractalTypeStringVector(), T::BSplineNoise, T::FractalNoiseRedux2D, "TLVO Qor Fractal Noise Redux"},
            {"3-D", B::staticOverflowTypeStringVector(), B::staticNoiseTypeStringVector(),
             B::staticFractalTypeStringVector(), T::BSplineNoise3D, T::FractalNoiseRedux3D, "TLVO Qor Perlin Noise 3D"}};
}

// Compiles one triple the way a fractal-noise filter does; every diagnostic is a failure.
void compileTriple(const NoiseSet& set, std::size_t f, std::size_t n, std::size_t o) {
    SCOPED_TRACE(std::string(set.name) + " fractal " + std::to_string(f) + ", noise " + std::to_string(n) +
                 ", overflow " + std::to_string(o));
    Qor::Kernforge::LibraryFrontEndCompiler libraries({set.bspline, set.overflow[o], set.fractal[f], set.noise[n]}, {});
    auto library = libraries.functionLibrary();
    ASSERT_NE(library, nullptr);
    for (const auto& d : library->errorsAndWarnings()) ADD_FAILURE() << "library: " << d;
    Qor::Kernforge::KernelFrontEndCompiler compiler(set.kernel, library, {});
    ASSERT_EQ(compiler.kernels().size(), 1u);
    const auto kernel = compiler.kernels().front();
    for (const auto& d : kernel->errorsAndWarnings()) ADD_FAILURE() << "kernel: " << d;
    EXPECT_TRUE(kernel->isValid());
}

class FractalNoiseSetsTest : public SieveletGlTest {};

TEST_F(FractalNoiseSetsTest, EveryTableEntryCompilesUnderItsSetsKernel) {
    for (const NoiseSet& set : sets()) {
        // Each fractal text with every noise text, each overflow text with one of them.
        for (std::size_t f = 0; f < set.fractal.size(); ++f)
            for (std::size_t n = 0; n < set.noise.size(); ++n) compileTriple(set, f, n, f % set.overflow.size());
        for (std::size_t o = 0; o < set.overflow.size(); ++o) compileTriple(set, 0, 2, o);
    }
}

TEST_F(FractalNoiseSetsTest, BothSetsShareTheOverflowTexts) {
    const auto a = Qor::Sievelet::FractalNoise2D::staticOverflowTypeStringVector();
    const auto b = Qor::Sievelet::PerlinNoise3D::staticOverflowTypeStringVector();
    EXPECT_EQ(a, b);
    // The noise and fractal texts differ between the sets (their functions take other arguments).
    EXPECT_NE(Qor::Sievelet::FractalNoise2D::staticNoiseTypeStringVector(),
              Qor::Sievelet::PerlinNoise3D::staticNoiseTypeStringVector());
}

}  // namespace
