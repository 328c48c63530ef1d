// The Perlin noise filter made by client id after start-up, on llvmpipe and on the CPU, against
// the fractal-noise reference over its own seeded tables, blended over the input; then its frame
// around the kernel with small texts written here (their kernel shows the two tables and which
// variant runs):
// tables loaded from the seed (512 x 2 at construction, 1024 x 1 after a seed change), the
// variant cache (types away and back within ten combinations reuse the first node, an eleventh
// evicts the least recently used, never the current), "Blending_Mode" relinking nothing inside,
// bad types failing before anything is unlinked, the tables' precision kept, on llvmpipe and on
// the CPU.
#include <gtest/gtest.h>

#include <string>

#include "framework/sievelet/filters/PerlinNoise3D.h"
#include "framework/sievelet/filters/tests/CompoundFilterTestSupport.h"
#include "framework/sievelet/kernels/tests/BlendModeReference.h"
#include "framework/sievelet/kernels/tests/FractalNoiseReference.h"
#include "framework/tidewire/Controller.h"

using namespace sievelet_test;
using Qor::ImageFilter;

namespace {

// Variant (f, n, o) writes alpha 0.05 + 0.045 f + 0.02 n + 0.01 o + brightness; red is the
// random byte at the pixel's column, green and blue the gradient's x and y mapped to 0..1.
Qor::FractalNoiseTexts standInTexts() {
    Qor::FractalNoiseTexts t;
    t.bsplineNoise = "<languageVersion : 1.0;>\nlibrary BSplineNoise\n{\n    float unusedWeight(float x) { return x; }\n}\n";
    for (int o = 0; o < 4; ++o)
        t.overflowTypes.push_back("<languageVersion : 1.0;>\nlibrary OverflowTypes\n{\n"
                                  "    float overflow(float alpha, float brightness, bool invert, bool deep32)\n"
                                  "    { return alpha + brightness + 0.01 * " + std::to_string(o) + ".0; }\n}\n");
    for (int n = 0; n < 4; ++n)
        t.noiseTypes.push_back("<languageVersion : 1.0;>\nlibrary NoiseTypes\n{\n"
                               "    float noiseValue() { return 0.02 * " + std::to_string(n) + ".0; }\n}\n");
    for (int f = 0; f < 17; ++f)
        t.fractalTypes.push_back("<languageVersion : 1.0;>\nlibrary FractalTypes\n{\n    import NoiseTypes;\n"
                                 "    float getFractal() { return 0.05 + 0.045 * " + std::to_string(f) +
                                 ".0 + NoiseTypes::noiseValue(); }\n}\n");
    t.fractalNoiseRedux = kernelText("FractalNoiseRedux",
        "import FractalTypes;\nimport OverflowTypes;\n"
        "parameter float4 inputImageSize;\nparameter float complexity;\nparameter float brightness;\n"
        "parameter float contrast;\nparameter float subInfluence;\nparameter float subScale;\n"
        "parameter float majorRotation;\nparameter float2 scale;\nparameter float2 majorOffset;\n"
        "parameter bool invert;\nparameter bool deep32;\nparameter float opacity;\nparameter float turbulence;\n"
        "parameter float evolution;\n"
        "input image4 source;\ninput image4 randLookup;\ninput image4 gradLookup;\noutput pixel4 dst;\n"
        "void evaluatePixel() {\n"
        "  float2 p = outCoord();\n"
        "  float r = sampleNearest(randLookup, float2(p.x, 0.5)).r;\n"
        "  float4 g = sampleNearest(gradLookup, float2(p.x, 0.5));\n"
        "  float a = OverflowTypes::overflow(FractalTypes::getFractal(), brightness, invert, deep32);\n"
        "  dst = float4(r, g.r * 0.5 + 0.5, g.g * 0.5 + 0.5, a);\n"
        "}");
    return t;
}

class PerlinNoise3DTest : public SieveletStartedTest {};

constexpr int kW = 16;

// The expected result over a transparent input (the normal blend then gives the noise itself).
void expectNoise(const Result& out, uint32_t seed, int f, int n, int o, float tolerance) {
    const auto random = Qor::perlinRandomTable(seed);
    const auto gradient = Qor::perlinGradientTable(seed);
    expectImage(out, 0, 0, kW, 1,
                [&](int x, int) {
                    const std::size_t i = std::size_t(x);
                    return Pixel{float(random[i]) / 255.0f, gradient[3 * i] * 0.5f + 0.5f, gradient[3 * i + 1] * 0.5f + 0.5f,
                                 0.05f + 0.045f * float(f) + 0.02f * float(n) + 0.01f * float(o)};
                },
                tolerance, -1.0f);
}

void setTypes(ImageFilter& filter, int f, int n, int o) {
    setParam(filter, "Fractal_Type", f);
    setParam(filter, "Noise_Type", n);
    setParam(filter, "Overflow", o);
}

}  // namespace

TEST_F(PerlinNoise3DTest, TablesVariantsAndBlendOnLlvmpipe) {
    Qor::PerlinNoise3DGPU perlin(standInTexts());
    EXPECT_STREQ(perlin.name().c_str(), "CompoundFractalNoise");
    EXPECT_STREQ(perlin.imageInput(0)->name().c_str(), "InputImage");
    EXPECT_STREQ(perlin.imageOutput()->name().c_str(), "OutputImage");
    EXPECT_EQ(perlin.numberOfVariants(), 1u);
    ASSERT_NE(perlin.currentVariant(), nullptr);
    // The random table at construction: 512 x 2.
    ASSERT_NE(perlin.randomTableNode().getImageGPU(), nullptr);
    EXPECT_EQ(perlin.randomTableNode().getImageGPU()->extent(), Qor::ExtentInPixelSpace(512, 2));
    EXPECT_EQ(perlin.gradientTableNode().getImageGPU()->extent(), Qor::ExtentInPixelSpace(1024, 1));
    auto* config = dynamic_cast<Qor::Tidewire::Parameter<Qor::BlendModeVector>*>(
        perlin.blendFilter().parameter(Qor::QorString("blendModeConfig")));
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->value(), Qor::perlinBlendModeList());

    perlin.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_16F);
    GpuHostRun run(perlin, {{"InputImage", TestImage(kW, 1)}}, *context_);
    // The blend's kernel nodes write 8-bit results.
    const float tolerance = 3e-3f;
    expectNoise(run.run(rect(0, 0, kW, 1)), 0, 0, 2, 0, tolerance);

    // A seed change reloads both tables, the random one as 1024 x 1.
    setParam(perlin, "seed", 1);
    expectNoise(run.run(rect(0, 0, kW, 1)), 1, 0, 2, 0, tolerance);
    EXPECT_EQ(perlin.randomTableNode().getImageGPU()->extent(), Qor::ExtentInPixelSpace(1024, 1));

    // Away and back within ten combinations: the first node again, nothing compiled.
    ImageFilter* first = perlin.currentVariant();
    const int away[9][3] = {{1, 2, 0}, {2, 2, 0}, {3, 1, 2}, {4, 0, 3}, {5, 3, 1}, {6, 2, 0}, {7, 2, 0}, {8, 1, 1}, {16, 3, 3}};
    for (const auto& t : away) {
        setTypes(perlin, t[0], t[1], t[2]);
        const Result out = run.run(rect(0, 0, kW, 1));
        if (t[0] == 3 || t[0] == 16) expectNoise(out, 1, t[0], t[1], t[2], tolerance);
    }
    EXPECT_EQ(perlin.numberOfVariants(), 10u);
    setTypes(perlin, 0, 2, 0);
    expectNoise(run.run(rect(0, 0, kW, 1)), 1, 0, 2, 0, tolerance);
    EXPECT_EQ(perlin.currentVariant(), first);
    EXPECT_EQ(perlin.numberOfVariants(), 10u);
    // An eleventh combination evicts the least recently used, (1, 2, 0), not the first one.
    setTypes(perlin, 9, 0, 0);
    expectNoise(run.run(rect(0, 0, kW, 1)), 1, 9, 0, 0, tolerance);
    EXPECT_EQ(perlin.numberOfVariants(), 10u);
    setTypes(perlin, 0, 2, 0);
    run.run(rect(0, 0, kW, 1));
    EXPECT_EQ(perlin.currentVariant(), first);

    // "Blending_Mode" relinks nothing inside the noise filter: 2 is add in its list.
    ImageFilter* kernel = perlin.currentVariant();
    setParam(perlin, "Blending_Mode", 2);
    run.run(rect(0, 0, kW, 1));
    EXPECT_EQ(perlin.currentVariant(), kernel);
    EXPECT_EQ(perlin.blendFilter().selectedNode(), perlin.blendFilter().modeNode(Qor::BlendMode::add));
    setParam(perlin, "Blending_Mode", 1);

    // A type past its table fails before anything is unlinked; a valid one then works.
    setParam(perlin, "Fractal_Type", 17);
    EXPECT_EQ(thrownText([&] { run.run(rect(0, 0, kW, 1)); }),
              "static_cast<unsigned int>(fractalType) < staticFractalTypeStringVector().size()");
    EXPECT_EQ(perlin.currentVariant(), kernel);
    EXPECT_NE(kernel->imageInput(Qor::QorString("randLookup"))->connectedOutput(), nullptr);
    run.controller.flushGraph();
    setTypes(perlin, 3, 1, 2);
    expectNoise(run.run(rect(0, 0, kW, 1)), 1, 3, 1, 2, tolerance);

    // An 8-bit hint for the filter leaves the tables as loaded: the gradients keep their sign.
    perlin.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_8);
    expectNoise(run.run(rect(0, 0, kW, 1)), 1, 3, 1, 2, tolerance);
    EXPECT_EQ(perlin.randomTableNode().outputPrecisionHintParameter()->value(), ImageFilter::OUTPUT_PRECISION_UNSPECIFIED);
    EXPECT_EQ(perlin.gradientTableNode().outputPrecisionHintParameter()->value(), ImageFilter::OUTPUT_PRECISION_UNSPECIFIED);
    EXPECT_EQ(perlin.currentVariant()->outputPrecisionHintParameter()->value(), ImageFilter::OUTPUT_PRECISION_8);
}

TEST_F(PerlinNoise3DTest, OnTheCpu) {
    Qor::PerlinNoise3DCPU perlin(standInTexts());
    EXPECT_EQ(perlin.getOutputTargetPlatform(), Qor::TARGET_PLATFORM_CPU);
    // Both tables are float images on the CPU.
    ASSERT_NE(perlin.randomTableNode().getImageCPU(), nullptr);
    EXPECT_EQ(perlin.randomTableNode().getImageCPU()->extent(), Qor::ExtentInPixelSpace(512, 2));
    EXPECT_TRUE(Qor::isFloat(perlin.randomTableNode().getImageCPU()->pixelFormat()));
    CpuHostRun run(perlin, {{"InputImage", TestImage(kW, 1)}});
    expectNoise(run.run(rect(0, 0, kW, 1)), 0, 0, 2, 0, 1e-4f);
    setParam(perlin, "seed", 7);
    setTypes(perlin, 5, 0, 3);
    expectNoise(run.run(rect(0, 0, kW, 1)), 7, 5, 0, 3, 1e-4f);
    EXPECT_EQ(perlin.randomTableNode().getImageCPU()->extent(), Qor::ExtentInPixelSpace(1024, 1));
}

TEST_F(PerlinNoise3DTest, TextsThatDoNotCompileAreReported) {
    Qor::FractalNoiseTexts texts = standInTexts();
    texts.noiseTypes[2] = "library NoiseTypes { float noiseValue() { return ; } }";
    EXPECT_EQ(thrownText([&] { Qor::PerlinNoise3DGPU perlin(texts); }),
              "Qor::Kernforge::nErrors(pFunctionLibrary->errorsAndWarnings()) == 0");
    texts = standInTexts();
    texts.noiseTypes.resize(2);
    EXPECT_EQ(thrownText([&] { Qor::PerlinNoise3DGPU perlin(texts); }),
              "static_cast<unsigned int>(noiseType) < staticNoiseTypeStringVector().size()");
    texts = standInTexts();
    texts.fractalNoiseRedux = "";
    EXPECT_EQ(thrownText([&] { Qor::PerlinNoise3DGPU perlin(texts); }),
              "Qor::Kernforge::nErrors(pKernel->errorsAndWarnings()) == 0");
}

TEST_F(PerlinNoise3DTest, GpuInstanceRefusesPlainControllers) {
    Qor::PerlinNoise3DGPU perlin(standInTexts());
    Qor::Tidewire::Controller plain;
    EXPECT_EQ(thrownText([&] { perlin.setController(plain); }), "pControllerGPU");
    EXPECT_EQ(perlin.needed(rect(1, 2, 3, 4), "InputImage", {}), rect(1, 2, 3, 4));
    EXPECT_EQ(perlin.changed(rect(1, 2, 3, 4), "InputImage", {}), rect(1, 2, 3, 4));
}

// ---- the registered filter against the fractal-noise reference --------------------------------

namespace {

namespace R = sievelet_test::fractal_reference;

// The reference's lattice over the filter's tables of a seed: the random bytes as the kernel
// reads them (byte / 255) and the gradients.
R::Lattice253 latticeOf(uint32_t seed) {
    R::Lattice253 t;
    const auto random = Qor::perlinRandomTable(seed);
    const auto gradient = Qor::perlinGradientTable(seed);
    for (uint8_t b : random) t.rand.push_back(double(b) / 255.0);
    for (std::size_t h = 0; h < Qor::kPerlinTableSize; ++h)
        t.grad.push_back({double(gradient[3 * h]), double(gradient[3 * h + 1]), double(gradient[3 * h + 2])});
    return t;
}

struct PerlinCase {
    const char* name;
    int fractal, noise, overflow;
    R::Redux r;
    int seed = 0;
};

void setRedux(ImageFilter& perlin, const PerlinCase& c) {
    setParam(perlin, "brightness", float(c.r.brightness));
    setParam(perlin, "complexity", float(c.r.complexity));
    setParam(perlin, "contrast", float(c.r.contrast));
    setParam(perlin, "subInfluence", float(c.r.subInfluence));
    setParam(perlin, "subScale", float(c.r.subScale));
    setParam(perlin, "opacity", float(c.r.opacity));
    setParam(perlin, "majorRotation", float(c.r.majorRotation));
    setParam(perlin, "scale", Qor::float2(float(c.r.scale[0]), float(c.r.scale[1])));
    setParam(perlin, "majorOffset", Qor::float2(float(c.r.majorOffset[0]), float(c.r.majorOffset[1])));
    setParam(perlin, "invert", c.r.invert);
    setParam(perlin, "deep32", c.r.deep32);
    setParam(perlin, "Evolution", float(c.r.evolution));
    setParam(perlin, "turbulence", float(c.r.turbulence));
    setTypes(perlin, c.fractal, c.noise, c.overflow);
    setParam(perlin, "seed", c.seed);
}

R::Redux redux(double complexity, double evolution, double turbulence) {
    R::Redux r;
    r.subScale = 1;  // the octaves at the global offset's size, where float keeps 1e-3 of a cell
    r.complexity = complexity;
    r.evolution = evolution;
    r.turbulence = turbulence;
    r.scale[0] = r.scale[1] = 0.05;  // about a third of a lattice cell per pixel
    return r;
}

}  // namespace

TEST_F(PerlinNoise3DTest, RegisteredFilterAgainstTheFractalNoiseReference) {
    constexpr int w = 16, h = 8;
    // Straight colour, alpha 1 except a diagonal pattern of transparent pixels.
    const TestImage src = TestImage::generate(w, h, [](int i, int j) {
        return Pixel{0.2f, 0.4f, 0.6f, (i + 2 * j) % 7 == 0 ? 0.0f : 1.0f};
    });
    std::vector<PerlinCase> cases;
    {
        PerlinCase c{"defaults of the set at evolution 0", 0, 1, 0, redux(3.5, 0, 0)};
        c.r.contrast = 0.8;
        cases.push_back(c);
        PerlinCase noise2{"noise 2, overflow 1, evolving", 0, 2, 1, redux(3.5, 2.3, 0.7), 1};
        noise2.r.brightness = 0.1;
        cases.push_back(noise2);
        PerlinCase wrapped{"fractal 9 rotated and offset, half opacity", 9, 1, 2, redux(2.2, 0.6, 0)};
        wrapped.r.majorRotation = 60, wrapped.r.majorOffset[0] = wrapped.r.majorOffset[1] = 7, wrapped.r.scale[0] = wrapped.r.scale[1] = 0.1;
        wrapped.r.opacity = 0.5, wrapped.r.invert = true;
        cases.push_back(wrapped);
    }
    for (bool gpu : {true, false}) {
        SCOPED_TRACE(gpu ? "on llvmpipe" : "on the CPU");
        FilterPtr perlin = createFilter("TLVO Qor Perlin Noise 3D", gpu);
        ASSERT_NE(perlin, nullptr);
        if (gpu)
            EXPECT_NE(dynamic_cast<Qor::PerlinNoise3DGPU*>(perlin.get()), nullptr);
        else
            EXPECT_NE(dynamic_cast<Qor::PerlinNoise3DCPU*>(perlin.get()), nullptr);
        perlin->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_16F);
        std::unique_ptr<GpuHostRun> gpuRun;
        std::unique_ptr<CpuHostRun> cpuRun;
        if (gpu)
            gpuRun = std::make_unique<GpuHostRun>(*perlin, std::map<std::string, TestImage>{{"InputImage", src}}, *context_);
        else
            cpuRun = std::make_unique<CpuHostRun>(*perlin, std::map<std::string, TestImage>{{"InputImage", src}});
        for (const PerlinCase& c : cases) {
            SCOPED_TRACE(c.name);
            setRedux(*perlin, c);
            const Result out = gpu ? gpuRun->run(rect(0, 0, w, h)) : cpuRun->run(rect(0, 0, w, h));
            const R::Lattice253 lattice = latticeOf(uint32_t(c.seed));
            const R::Noise3D noise{&lattice, c.noise};
            R::Frame f = R::frameOf(c.r);
            f.globalOffset[0] = R::kGlobalOffset[0], f.globalOffset[1] = R::kGlobalOffset[1];
            // The noise varies over the image (a constant would hide a wrong table or position).
            double lo = 2, hi = -2;
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i) {
                    const double v = R::fractal3D(c.fractal, noise, f, i + 0.5, j + 0.5);
                    lo = std::min(lo, v), hi = std::max(hi, v);
                }
            EXPECT_GT(hi - lo, 0.05);
            // The noise is the backdrop of the normal blend ("Blending_Mode" 1), the input its
            // source; the GPU's blend nodes write 8-bit results.
            expectImage(out, 0, 0, w, h,
                        [&](int i, int j) {
                            const Pixel s = src.texel(i, j);
                            const auto p = R::reduxPixel(c.r, c.overflow, R::fractal3D(c.fractal, noise, f, i + 0.5, j + 0.5), s[3]);
                            Pixel r = blendref::normalMode(s, Pixel{float(p[0]), float(p[1]), float(p[2]), float(p[3])});
                            if (gpu)
                                for (float& v : r) v = std::clamp(v, 0.0f, 1.0f);
                            return r;
                        },
                        gpu ? 5e-3f : 3e-3f, -1.0f);
        }
    }
}
