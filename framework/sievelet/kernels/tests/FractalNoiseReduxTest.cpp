// The fractal-noise kernels of both sets, compiled as the fractal-noise filters compile them and
// run on llvmpipe and on the CPU over lookup tables made here, against the reference
// (FractalNoiseReference.h): each noise and overflow variant under fractal variant 0, the octave
// count from the complexity, rotations and offsets, transparent source pixels; and the evolving
// set's fractal variants, gradient noise and lattice on their own.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/LibraryFrontEndCompiler.h"
#include "framework/sievelet/kernels/FractalNoiseVariantTables.h"
#include "framework/sievelet/kernels/KernelTexts.h"
#include "framework/sievelet/kernels/tests/FractalNoiseReference.h"
#include "framework/sievelet/kernels/tests/KernelRunner.h"

using namespace sievelet_test;
namespace T = Qor::Sievelet::KernelTexts;
namespace R = sievelet_test::fractal_reference;

namespace {

// The checked region is 24 x 8 pixels. The lattice images take their height from kH, and the cell
// test writes 24.0 and 8.0 into its kernel text and its reference, so a change of size here must
// be carried there too, or the sampled points leave the lattice cell.
constexpr int kW = 24, kH = 8;  // the output checked

// Both helpers that pick variants end in compile(), which hands back a null kernel on failure.
// gtest's ASSERT macros need a function returning void, so compile() records failures without
// stopping, and each test then asserts on the pointer before it runs anything.
class FractalNoiseReduxTest : public SieveletGlTest {
protected:
    // The library (B-spline noise, overflow, fractal and noise text, in this order) and then
    // `kernelText` against it; every diagnostic is a failure.
    std::shared_ptr<Qor::Kernforge::Kernel> compile(const std::vector<std::string>& libraryTexts, const std::string& kernelText) {
        // The texts are passed on in the order the caller lists them. compile2D and compile3D both
        // put the B-spline text first and the chosen noise variant last.
        Qor::Kernforge::LibraryFrontEndCompiler libraries(libraryTexts, {});
        auto library = libraries.functionLibrary();
        EXPECT_NE(library, nullptr);
        // The failure is already recorded by the EXPECT above; returning here avoids dereferencing
        // a null library in the loop below.
        if (!library) return nullptr;
        for (const auto& d : library->errorsAndWarnings()) ADD_FAILURE() << d;
        Qor::Kernforge::KernelFrontEndCompiler compiler(kernelText, library, {});
        // A text must hold exactly one kernel. The count is checked again right after, since
        // EXPECT does not stop the function and front() on an empty list is undefined.
        EXPECT_EQ(compiler.kernels().size(), 1u);
        if (compiler.kernels().size() != 1u) return nullptr;
        auto kernel = compiler.kernels().front();
        for (const auto& d : kernel->errorsAndWarnings()) ADD_FAILURE() << d;
        // A warning has already failed the test by now, but a valid kernel is still returned, so
        // its pixels are compared as well.
        return kernel->isValid() ? kernel : nullptr;
    }
    // The arguments run fractal, noise, overflow, while the library list runs overflow, fractal,
    // noise. The three are plain ints, so a swapped pair compiles without complaint and picks
    // other variants.
    std::shared_ptr<Qor::Kernforge::Kernel> compile2D(int f, int n, int o) {
        namespace S = Qor::Sievelet::FractalNoise2D;
        return compile({T::BSplineNoise, S::staticOverflowTypeStringVector()[o], S::staticFractalTypeStringVector()[f],
                        S::staticNoiseTypeStringVector()[n]},
                       T::FractalNoiseRedux2D);
    }
    // By default this compiles the full evolving kernel. Tests that check one library function
    // pass their own small kernel text and still get all four library texts, including variants
    // that their kernel does not call.
    std::shared_ptr<Qor::Kernforge::Kernel> compile3D(int f, int n, int o, const std::string& kernelText = T::FractalNoiseRedux3D) {
        namespace S = Qor::Sievelet::PerlinNoise3D;
        return compile({T::BSplineNoise3D, S::staticOverflowTypeStringVector()[o], S::staticFractalTypeStringVector()[f],
                        S::staticNoiseTypeStringVector()[n]},
                       kernelText);
    }
};

// The source's alpha: transparent on a diagonal pattern, opaque elsewhere.
double sourceAlpha(int i, int j) { return (i + 2 * j) % 7 == 0 ? 0.0 : 1.0; }

// Pixels are stored row by row, row 0 first. The colour is the same everywhere because the
// expected result depends on the source's alpha alone. With the pattern above, (0, 0) and (5, 1)
// are transparent: 5 + 2 * 1 = 7.
Pixels sourceImage(int w, int h) {
    Pixels p;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) p.push_back(Pixel{0.2f, 0.4f, 0.6f, float(sourceAlpha(i, j))});
    return p;
}

// Sets what the two kernels share. The callers add the rest: sub-rotation, sub-offset and
// sub-centre for the 2-D kernel, evolution and turbulence for the evolving one. Values are
// narrowed to float here, while the reference computes with the doubles, so a small difference is
// there from the start.
void setCommon(Qor::ImageFilter& node, const R::Redux& r, float width, float height) {
    setParameter(node, "brightness", float(r.brightness));
    setParameter(node, "complexity", float(r.complexity));
    setParameter(node, "contrast", float(r.contrast));
    setParameter(node, "subInfluence", float(r.subInfluence));
    setParameter(node, "subScale", float(r.subScale));
    setParameter(node, "opacity", float(r.opacity));
    setParameter(node, "majorRotation", float(r.majorRotation));
    setParameter(node, "scale", Qor::float2(float(r.scale[0]), float(r.scale[1])));
    setParameter(node, "majorOffset", Qor::float2(float(r.majorOffset[0]), float(r.majorOffset[1])));
    // Origin and size of the input image, which must match the width and height of the images
    // given to the run.
    setParameter(node, "inputImageSize", Qor::float4(0, 0, width, height));
    setParameter(node, "invert", r.invert);
    setParameter(node, "deep32", r.deep32);
}

// ---- the 2-D kernel ----

struct Case2D {
    // One row of a test table, used for the evolving kernel's cases as well. The three ints are
    // given in the order fractal, noise, overflow, and the name becomes the trace shown with a
    // failure.
    const char* name;
    int fractal, noise, overflow;
    R::Redux r;
};

// Starts from the defaults of Redux and overrides only the named values. Some keys set two numbers
// from one: "scale" sets both axes, "majorOffset" 5 gives (5, -2.5), and "subOffset" 40 gives (40,
// 13.33), so that a mix-up of x and y shows in the result.
R::Redux redux(std::initializer_list<std::pair<const char*, double>> values) {
    R::Redux r;
    for (const auto& [k, v] : values) {
        // Made a std::string so that the comparisons below look at the characters and not at
        // pointers.
        const std::string key = k;
        // A key missing from this chain ends in ADD_FAILURE, so a misspelt name in a table cannot
        // quietly test the defaults.
        if (key == "brightness") r.brightness = v;
        else if (key == "complexity") r.complexity = v;
        else if (key == "contrast") r.contrast = v;
        else if (key == "subInfluence") r.subInfluence = v;
        else if (key == "subScale") r.subScale = v;
        else if (key == "opacity") r.opacity = v;
        else if (key == "subRotation") r.subRotation = v;
        else if (key == "majorRotation") r.majorRotation = v;
        else if (key == "scale") r.scale[0] = r.scale[1] = v;
        else if (key == "majorOffset") r.majorOffset[0] = v, r.majorOffset[1] = -v / 2;
        else if (key == "subOffset") r.subOffset[0] = v, r.subOffset[1] = v / 3;
        else if (key == "invert") r.invert = v != 0;
        else if (key == "subCenter") r.subCenter = v != 0;
        else if (key == "deep32") r.deep32 = v != 0;
        else if (key == "evolution") r.evolution = v;
        else if (key == "turbulence") r.turbulence = v;
        else ADD_FAILURE() << "unknown key " << key;
    }
    return r;
}

// Fractional complexities make the reference run its last, partly weighted octave: 3.5 gives 3
// octaves and a fraction of 0.5. For the middle scale, 0.015 / 0.3 = 0.05 is the major scale, and
// 6 octaves are cut to about 5.41, that is 5 octaves and a fraction of 0.41.
TEST_F(FractalNoiseReduxTest, Kernel2DAgainstTheReference) {
    const Case2D cases[] = {
        {"defaults", 0, 1, 0, redux({})},
        {"noise 0 (blocks), unclipped", 0, 0, 3, redux({{"deep32", 1}, {"complexity", 3.5}})},
        {"noise 1 (bilinear), unclipped", 0, 1, 3, redux({{"deep32", 1}, {"complexity", 3.5}})},
        {"noise 2 (smoothed), unclipped", 0, 2, 3, redux({{"deep32", 1}, {"complexity", 3.5}})},
        {"noise 3 (B-spline), unclipped", 0, 3, 3, redux({{"deep32", 1}, {"complexity", 3.5}})},
        {"overflow 0 beyond the range", 0, 2, 0, redux({{"brightness", 0.35}, {"complexity", 2.5}})},
        {"overflow 1 beyond the range", 0, 2, 1, redux({{"brightness", 0.35}, {"complexity", 2.5}})},
        {"overflow 2 beyond the range, inverted", 0, 2, 2, redux({{"brightness", 0.35}, {"invert", 1}, {"complexity", 2.5}})},
        {"overflow 3 clipped without deep32", 0, 2, 3, redux({{"brightness", -0.3}, {"complexity", 2.5}})},
        {"large scale keeps 6 octaves", 0, 1, 3, redux({{"scale", 6}, {"deep32", 1}})},
        {"middle scale cuts at 5.41 octaves", 0, 1, 3, redux({{"scale", 0.3}, {"deep32", 1}})},
        {"tiny scale cuts to 4 octaves", 0, 1, 3, redux({{"scale", 0.01}, {"deep32", 1}})},
        {"no growth between octaves at a tiny scale: 4 octaves", 0, 1, 3, redux({{"scale", 0.01}, {"subScale", 1}, {"deep32", 1}})},
        {"rotations and offsets", 3, 1, 0,
         redux({{"subRotation", 30}, {"majorRotation", 45}, {"majorOffset", 5}, {"subOffset", 40}, {"complexity", 3.3}})},
        {"centred octave offsets, half opacity", 7, 1, 0,
         redux({{"subCenter", 1}, {"subOffset", 20}, {"opacity", 0.5}, {"contrast", 0.6}, {"complexity", 3.3}})},
    };
    // One table feeds both sides: it is copied into the kernel's input below and read directly by
    // the reference. Its values are multiples of 1/64, which float holds exactly, so the lookup
    // itself adds no rounding error.
    const R::Lookup64 lookup = R::Lookup64::made();
    Pixels table;
    // Row j, column i, the same layout as Lookup64's own j * 64 + i. Only the first channel
    // carries noise.
    for (int j = 0; j < 64; ++j)
        for (int i = 0; i < 64; ++i) table.push_back(Pixel{float(lookup.at(i, j)), 0, 0, 1});
    for (const Case2D& c : cases) {
        SCOPED_TRACE(c.name);
        KernelRun run;
        run.kernel = compile2D(c.fractal, c.noise, c.overflow);
        ASSERT_NE(run.kernel, nullptr);
        // Both inputs are 64 x 64, larger than the 24 x 8 output. Noise locations outside the
        // table wrap around in the reference.
        run.width = run.height = 64;
        run.outWidth = kW;
        run.outHeight = kH;
        run.inputs["noiseLookup"] = table;
        run.inputs["source"] = sourceImage(64, 64);
        // A copy for the lambda to capture by value, so the parameters do not depend on the loop's
        // current case when the run calls it.
        const R::Redux r = c.r;
        run.parameters = [r](Qor::ImageFilter& node) {
            setCommon(node, r, 64, 64);
            setParameter(node, "subRotation", float(r.subRotation));
            setParameter(node, "subOffset", Qor::float2(float(r.subOffset[0]), float(r.subOffset[1])));
            setParameter(node, "subCenter", r.subCenter);
        };
        // Turns the user-level parameters into what the fractal function receives: matrices,
        // offsets, octave count and fraction. A complexity of 3.3 becomes 3 octaves and a fraction
        // of 0.3.
        const R::Frame f = R::frameOf(r);
        const R::Noise2D noise{&lookup, c.noise};
        Pixels expected;
        for (int j = 0; j < kH; ++j)
            for (int i = 0; i < kW; ++i) {
                // The 2-D reference is evaluated at the whole indices (i, j), whereas the evolving
                // tests use the pixel centres (i + 0.5, j + 0.5). The two must not be unified, as
                // that would shift the expected noise. Opacity goes into the fourth channel only
                // and does not scale the colour.
                const auto p = R::reduxPixel(r, c.overflow, R::fractal2D(c.fractal, noise, f, i, j), sourceAlpha(i, j));
                expected.push_back(Pixel{float(p[0]), float(p[1]), float(p[2]), float(p[3])});
            }
        // Locations near 10000 keep about 1e-3 of the fraction in float.
        checkKernel(run, *context_, expected, 3e-3f);
    }
}

// Runs no kernel: it pins down the reference's own arithmetic, on which the expected images of the
// scale cases rest.
TEST_F(FractalNoiseReduxTest, OctaveCountFromTheComplexity) {
    const double freq = 1 / 0.56;
    // A large scale (major scale 0.0025): 6 octaves stay; the sixth octave's scale is far below 1.2.
    EXPECT_DOUBLE_EQ(R::octaveComplexity(6, 0.0025, 0.0025, freq), 6);
    // Major scale 0.05: the sixth octave's scale 0.05 freq^6 = 1.62 passes 1.2; the fifth's is 0.908.
    const double k5 = 0.05 * std::pow(freq, 5), k6 = k5 * freq;
    // The smaller major scale decides. From 0.05 the crossing lies at 5 + (1.2 - 0.908) / (1.621 -
    // 0.908), about 5.41; had 0.08 been used, the fifth octave would already pass 1.2 and the cut
    // would be about 4.60.
    EXPECT_NEAR(R::octaveComplexity(6, 0.05, 0.08, freq), 5 + (1.2 - k5) / (k6 - k5), 1e-12);
    // A tiny scale (major scale 1.5): the first octave passes 1.2 already; never below 4.
    EXPECT_DOUBLE_EQ(R::octaveComplexity(6, 1.5, 1.5, freq), 4);
    // Without growth between octaves there is no crossing to interpolate: 4, not a division by 0.
    EXPECT_DOUBLE_EQ(R::octaveComplexity(7, 1.5, 1.5, 1.0), 4);
    // At most 4 octaves are never cut.
    EXPECT_DOUBLE_EQ(R::octaveComplexity(3.5, 1.5, 1.5, freq), 3.5);
}

// ---- the evolving set ----

struct Lattice {
    // The reference reads these doubles directly, and rand() and grad() lay the same values out as
    // images for the kernel.
    R::Lattice253 lattice = R::Lattice253::made();
    // 506 is twice 253, one half for each permutation. The source image takes this size too, so
    // that a run's inputs all agree.
    static constexpr int kWidth = 506, kHeight = kH;
    // Only row 0 holds values; the other rows stay 0, so a kernel that sampled another row would
    // read zeros and miss the reference.
    Pixels rand() const {
        Pixels p(kWidth * kHeight, Pixel{0, 0, 0, 1});
        for (int x = 0; x < kWidth; ++x) p[x][0] = float(lattice.rand[x]);
        return p;
    }
    // The 254 gradients fit in row 0, and the rest of it stays 0. The components are signed,
    // reaching from near -1 to near 1.
    Pixels grad() const {
        Pixels p(kWidth * kHeight, Pixel{0, 0, 0, 1});
        for (std::size_t x = 0; x < lattice.grad.size(); ++x)
            p[x] = Pixel{float(lattice.grad[x][0]), float(lattice.grad[x][1]), float(lattice.grad[x][2]), 1};
        return p;
    }
};

// The text ends inside the kernel's open brace, so each body added to it must close both its
// function and the kernel. The input names must equal the keys used in run.inputs.
std::string kernelHead(const char* name) {
    return std::string("<languageVersion : 1.0;>\nkernel ") + name +
           "\n<namespace : \"test\"; vendor : \"test\"; version : 1;>\n{\n"
           "import FractalTypes;\ninput image1 randLookup;\ninput image3 gradLookup;\noutput pixel4 dst;\n";
}

// Calls getFractal with every argument written into the text, so a mismatch here points at the
// fractal variant and not at how the full kernel derives its arguments from parameters.
TEST_F(FractalNoiseReduxTest, EvolvingFractalVariantsAgainstTheOctaveLoop) {
    const Lattice lattice;
    // Noise variant 1 throughout; it must match the 1 passed to compile3D below.
    const R::Noise3D noise{&lattice.lattice, 1};
    R::Frame three;
    // A small offset replaces the default of several thousand because the evolving frame
    // multiplies the location by freq after each octave. By the tenth octave that is a factor of
    // about 185: 13.17 grows to about 2,400, where float steps are 0.00024, but 7913.17 would
    // reach about 1.46 million, where they are 0.125.
    three.globalOffset[0] = 13.17, three.globalOffset[1] = 9.73;
    R::Frame one = three;  // one octave, no fraction
    // With a fraction of 0 the last partial step is skipped, except in type 15, which runs it with
    // weight 0 and so leaves the sum unchanged.
    one.octave = 1, one.fraction = 0;
    R::Frame ten = three;  // every octave, steep turbulence
    // Ten is the bound of the reference's octave loop. The amount adjusted by the octave weights
    // is then 0.9 / (1 + 1.998 + 0.0009), about 0.300.
    ten.octave = 10, ten.fraction = 0.9, ten.amp = 0.5, ten.turbulence = 1.3;
    for (int type = 0; type < 17; ++type)
        for (const R::Frame& f : {three, one, ten}) {
            SCOPED_TRACE("fractal type " + std::to_string(type) + ", octaves " + std::to_string(f.octave));
            std::ostringstream text;
            // Nine significant digits are enough to carry any float through text and back
            // unchanged.
            text.precision(9);
            // showpoint prints a double such as 3 as 3.00000000, so that it reads as a float
            // literal in the kernel; the octave count is an int and stays a plain 3. The adjusted
            // amount is also written to the second channel, which tells a wrong amount from a
            // wrong octave sum.
            text << std::showpoint << kernelHead("Fractal3DCheck") << "void evaluatePixel() {\n"
                 << "  float2x2 major = float2x2(" << f.major[0] << ", " << f.major[1] << ", " << f.major[2] << ", "
                 << f.major[3] << ");\n"
                 << "  float amount = FractalTypes::adjustAmountValue(" << f.amount << ", " << f.octave << ", " << f.amp
                 << ", " << f.fraction << ");\n"
                 << "  float a = FractalTypes::getFractal(outCoord(), float2(" << f.majorOffset[0] << ", " << f.majorOffset[1]
                 << "), float2(" << f.globalOffset[0] << ", " << f.globalOffset[1] << "), " << f.amp << ", " << f.freq
                 << ", major, " << f.fraction << ", " << f.octave << ", randLookup, gradLookup, amount, " << f.evolution
                 << ", " << f.turbulence << ");\n"
                 << "  dst = float4(a, amount, 0.0, 1.0);\n}\n}\n";
            KernelRun run;
            run.kernel = compile3D(type, 1, 0, text.str());
            ASSERT_NE(run.kernel, nullptr);
            run.width = Lattice::kWidth;
            run.height = Lattice::kHeight;
            run.outWidth = kW;
            run.outHeight = kH;
            run.inputs["randLookup"] = lattice.rand();
            run.inputs["gradLookup"] = lattice.grad();
            Pixels expected;
            // Row by row, at pixel centres, which is what outCoord() yields in the kernel.
            for (int j = 0; j < kH; ++j)
                for (int i = 0; i < kW; ++i)
                    expected.push_back(Pixel{float(R::fractal3D(type, noise, f, i + 0.5, j + 0.5)),
                                             float(R::adjustAmount(type, f)), 0, 1});
            checkKernel(run, *context_, expected, 3e-3f);
        }
}

// The evolution plane starts at evolution + 1 and is multiplied by the turbulence after each
// octave: with 2.3 and 0.7 the octaves lie on planes 3.3, 2.31 and 1.617, and the partial one on
// about 1.13. The defaults, 0 and 0, put the first octave on plane 1 and the later ones on plane
// 0.
TEST_F(FractalNoiseReduxTest, Kernel3DAgainstTheReference) {
    // subScale 1 keeps the octaves at the global offset's size, where float keeps 1e-3 of a cell.
    const Case2D cases[] = {
        {"defaults at evolution 0", 0, 1, 0, redux({{"subScale", 1}, {"complexity", 3.5}, {"contrast", 0.8}})},
        {"noise 0 (two corners), unclipped", 0, 0, 3, redux({{"deep32", 1}, {"subScale", 1}, {"complexity", 3.5}, {"evolution", 2.3}, {"turbulence", 0.7}})},
        {"noise 1, unclipped", 0, 1, 3, redux({{"deep32", 1}, {"subScale", 1}, {"complexity", 3.5}, {"evolution", 2.3}, {"turbulence", 0.7}})},
        {"noise 2, unclipped", 0, 2, 3, redux({{"deep32", 1}, {"subScale", 1}, {"complexity", 3.5}, {"evolution", 2.3}, {"turbulence", 0.7}})},
        {"noise 3 (faded), unclipped", 0, 3, 3, redux({{"deep32", 1}, {"subScale", 1}, {"complexity", 3.5}, {"evolution", 2.3}, {"turbulence", 0.7}})},
        {"overflow 0", 0, 1, 0, redux({{"brightness", 0.3}, {"subScale", 1}, {"complexity", 2.5}, {"evolution", 0.6}})},
        {"overflow 1", 0, 1, 1, redux({{"brightness", 0.3}, {"subScale", 1}, {"complexity", 2.5}, {"evolution", 0.6}})},
        {"overflow 2, inverted", 0, 1, 2, redux({{"brightness", 0.3}, {"invert", 1}, {"subScale", 1}, {"complexity", 2.5}, {"evolution", 0.6}})},
        {"overflow 3 clipped without deep32", 0, 1, 3, redux({{"brightness", -0.3}, {"subScale", 1}, {"complexity", 2.5}, {"evolution", 0.6}})},
        {"turbulence 1: every octave on plane evolution + 1", 0, 1, 3,
         redux({{"deep32", 1}, {"subScale", 1}, {"complexity", 4}, {"evolution", 0.45}, {"turbulence", 1}})},
        {"turbulence 0: later octaves on plane 0", 0, 1, 3,
         redux({{"deep32", 1}, {"subScale", 1}, {"complexity", 4}, {"evolution", 0.45}, {"turbulence", 0}})},
        {"rotation, offset, scale, half opacity", 9, 1, 0,
         redux({{"majorRotation", 60}, {"majorOffset", 7}, {"scale", 0.5}, {"opacity", 0.5}, {"subScale", 1}, {"complexity", 2.2}})},
        {"octaves finer by 1 / subScale", 0, 1, 3, redux({{"deep32", 1}, {"subScale", 0.8}, {"complexity", 2.5}, {"evolution", 1.5}})},
    };
    const Lattice lattice;
    for (const Case2D& c : cases) {
        SCOPED_TRACE(c.name);
        KernelRun run;
        run.kernel = compile3D(c.fractal, c.noise, c.overflow);
        ASSERT_NE(run.kernel, nullptr);
        run.width = Lattice::kWidth;
        run.height = Lattice::kHeight;
        run.outWidth = kW;
        run.outHeight = kH;
        run.inputs["randLookup"] = lattice.rand();
        run.inputs["gradLookup"] = lattice.grad();
        // Made at the lookups' size, not the output's; its alpha pattern depends only on the pixel
        // index, so the expected values below use the same sourceAlpha(i, j).
        run.inputs["source"] = sourceImage(Lattice::kWidth, Lattice::kHeight);
        const R::Redux r = c.r;
        run.parameters = [r](Qor::ImageFilter& node) {
            setCommon(node, r, Lattice::kWidth, Lattice::kHeight);
            setParameter(node, "evolution", float(r.evolution));
            setParameter(node, "turbulence", float(r.turbulence));
        };
        R::Redux r3 = r;  // no sub-rotation or sub-location in this set
        r3.subRotation = 0, r3.subOffset[0] = r3.subOffset[1] = 0;
        R::Frame f = R::frameOf(r3);
        // Added once to the start location and then scaled by freq along with it. With subScale
        // 0.8 and complexity 2.5 the last step sits at 7913.17 * 1.25 * 1.25, about 12,364, where
        // float still resolves about 0.001.
        f.globalOffset[0] = R::kGlobalOffset[0], f.globalOffset[1] = R::kGlobalOffset[1];
        const R::Noise3D noise{&lattice.lattice, c.noise};
        Pixels expected;
        for (int j = 0; j < kH; ++j)
            for (int i = 0; i < kW; ++i) {
                // The overflow step takes brightness, inversion and clipping from r, while the
                // fractal value comes from the frame f.
                const auto p = R::reduxPixel(r, c.overflow, R::fractal3D(c.fractal, noise, f, i + 0.5, j + 0.5), sourceAlpha(i, j));
                expected.push_back(Pixel{float(p[0]), float(p[1]), float(p[2]), float(p[3])});
            }
        checkKernel(run, *context_, expected, 3e-3f);
    }
}

// Noise variant 0 inside one lattice cell, and every variant across the wrap of the lattice.
TEST_F(FractalNoiseReduxTest, EvolvingNoiseCellAndLatticeWrap) {
    // The noise functions are called directly here, so the evolution 0.3 is the plane itself,
    // without the 1 that the octave frame adds.
    const Lattice lattice;
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE("noise type " + std::to_string(n));
        // (x, y) runs through the cell (5, 7) at evolution 0.3; the other channels read the same
        // location 253 cells further in x, in y and in evolution.
        const std::string text = kernelHead("NoiseCheck") +
                                 "void evaluatePixel() {\n"
                                 "  float2 q = float2(5.0, 7.0) + outCoord() / float2(24.0, 8.0);\n"
                                 "  dst = float4(NoiseTypes::generateNoise(randLookup, gradLookup, q, 0.3),\n"
                                 "               NoiseTypes::generateNoise(randLookup, gradLookup, q + float2(253.0, 0.0), 0.3),\n"
                                 "               NoiseTypes::generateNoise(randLookup, gradLookup, q + float2(0.0, 253.0), 0.3),\n"
                                 "               NoiseTypes::generateNoise(randLookup, gradLookup, q, 253.3));\n}\n}\n";
        KernelRun run;
        // Fractal and overflow variant 0 only complete the library; the kernel text calls the
        // noise functions alone.
        run.kernel = compile3D(0, n, 0, text);
        ASSERT_NE(run.kernel, nullptr);
        run.width = Lattice::kWidth;
        run.height = Lattice::kHeight;
        run.outWidth = kW;
        run.outHeight = kH;
        run.inputs["randLookup"] = lattice.rand();
        run.inputs["gradLookup"] = lattice.grad();
        const R::Noise3D noise{&lattice.lattice, n};
        Pixels expected;
        // Track the spread of the expected values, because a constant image could match and yet
        // prove nothing about the blending.
        double lo = 1e9, hi = -1e9;
        for (int j = 0; j < kH; ++j)
            for (int i = 0; i < kW; ++i) {
                // The centres keep x between 5.02 and 5.98 and y between 7.06 and 7.94, strictly
                // inside one cell, so the four corners stay the same for the whole image.
                const float v = float(noise.value(5 + (i + 0.5) / 24, 7 + (j + 0.5) / 8, 0.3));
                lo = std::min(lo, double(v)), hi = std::max(hi, double(v));
                // All four channels expect one value, since a shift by 253 cells along any axis
                // must lead back to the same gradients.
                expected.push_back(Pixel{v, v, v, v});
            }
        // Coordinates stay below 261, where a float step is about 0.00003, so the tolerance can be
        // far tighter than in the tests with the large global offset.
        checkKernel(run, *context_, expected, 1e-4f);
        // Two gradient products blended by the evolution fraction vary across the cell.
        EXPECT_GT(hi - lo, 0.05);
    }
    // Without the wrap, a lattice index past 252 reads the table's other half (another permutation).
    const auto& t = lattice.lattice;
    // Shows that the table can reveal a missing wrap: entry 258 holds (5 * 37 + 101) % 253 = 33
    // over 253, while entry 5 holds 121 over 253.
    EXPECT_NE(t.R(5 + 253), t.R(5));
}

// Each evolving noise variant's delta form: its value and derivative against the reference.
TEST_F(FractalNoiseReduxTest, EvolvingNoiseDerivatives) {
    const Lattice lattice;
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE("noise type " + std::to_string(n));
        // The steps of 0.37 and 0.61 spread the samples over x from 3.19 to 11.70 and y from 11.31
        // to 15.58, so several cells and their borders are covered, at a plane fraction of 0.7.
        const std::string text = kernelHead("DeltaCheck") +
                                 "void evaluatePixel() {\n"
                                 "  float2 q = float2(3.0, 11.0) + outCoord() * float2(0.37, 0.61);\n"
                                 "  float2 d;\n"
                                 "  float v = NoiseTypes::generateDeltaNoise(randLookup, gradLookup, q, 1.7, d);\n"
                                 "  dst = float4(v, d.x, d.y, 1.0);\n}\n}\n";
        KernelRun run;
        run.kernel = compile3D(0, n, 0, text);
        ASSERT_NE(run.kernel, nullptr);
        run.width = Lattice::kWidth;
        run.height = Lattice::kHeight;
        run.outWidth = kW;
        run.outHeight = kH;
        run.inputs["randLookup"] = lattice.rand();
        run.inputs["gradLookup"] = lattice.grad();
        const R::Noise3D noise{&lattice.lattice, n};
        Pixels expected;
        for (int j = 0; j < kH; ++j)
            for (int i = 0; i < kW; ++i) {
                double dx, dy;
                // The derivatives are scaled differences, not true slopes. Variant 1 takes a plain
                // difference over 0.2, and variants 2 and 3 take 150 times one over 0.001, so a
                // slope of 1 gives 0.2 and 0.15. Variant 0 instead returns a tenth of the noise
                // read at two distant points.
                const double v = noise.delta(3 + (i + 0.5) * 0.37, 11 + (j + 0.5) * 0.61, 1.7, dx, dy);
                expected.push_back(Pixel{float(v), float(dx), float(dy), 1});
            }
        // 150 times a difference over 0.001 keeps about 1e-3 in float.
        checkKernel(run, *context_, expected, 2e-3f);
    }
}

}  // namespace
