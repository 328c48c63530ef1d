// The compound glow: the Gaussian support and the dimension scales in its regions, the blend
// list ("Glow_Operation" as a position in it), the blend node added by the first run only, and
// a glow over a bright spot in host graphs on llvmpipe against a reference composed from the
// kernel references (threshold, premultiply, the two Gaussian passes, unpremultiply, the glow
// colouring and the blend modes).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "framework/sievelet/filters/CompoundGlow2.h"
#include "framework/sievelet/filters/tests/CompoundFilterTestSupport.h"
#include "framework/sievelet/kernels/tests/BlendModeReference.h"
#include "framework/sievelet/kernels/tests/GlowReference.h"

using namespace sievelet_test;
using Qor::BlendMode;
using Qor::CompoundGlow2;
using Qor::ImageFilter;

namespace {

class CompoundGlow2Test : public SieveletStartedTest {};

constexpr int kW = 32, kH = 28;

// A bright 4 x 4 spot on an opaque dark ground.
TestImage spotImage() {
    return TestImage::generate(kW, kH, [](int x, int y) {
        if (x >= 14 && x < 18 && y >= 12 && y < 16) return Pixel{1.0f, 0.95f, 0.7f, 1.0f};
        return Pixel{0.1f, 0.15f, 0.2f, 1.0f};
    });
}

struct GlowSettings {
    float radius = 10, threshold = 0.6f, intensity = 1;
    int dimensions = 0, composite = 1;
    const char* mode = "normal";
};

// The glow over the image at (x, y), composed from the inner kernels' references.
class GlowReference {
public:
    GlowReference(const TestImage& src, const GlowSettings& s) : src_(src), s_(s) {
        const float rx = s.dimensions == 2 ? 0.0f : s.radius, ry = s.dimensions == 1 ? 0.0f : s.radius;
        // Premultiplied threshold, then the horizontal pass, on a canvas wide enough for both passes.
        const int m = 60;
        auto premultipliedThreshold = [&](int x, int y) {
            if (x < 0 || y < 0 || x >= src.width || y >= src.height) return Pixel{0, 0, 0, 0};
            return premultiplied(glow_reference::channelThreshold(src.pixels[std::size_t(y * src.width + x)], 1, 0, s.threshold));
        };
        horizontal_ = TestImage::generate(src.width + 2 * m, src.height + 2 * m, [&](int i, int j) {
            return gaussPass(premultipliedThreshold, i - m, j - m, rx, 0);
        });
        margin_ = m;
        ry_ = ry;
    }

    Pixel at(int x, int y) const {
        auto h = [&](int i, int j) { return horizontal_.texel(i + margin_, j + margin_); };
        const Pixel blurred = unpremultiplied(gaussPass(h, x, y, ry_, 1));
        glow_reference::Glow glow;
        glow.scale = s_.intensity;
        const Pixel g = glow.render(blurred);
        const Pixel b = src_.pixels[std::size_t(y * src_.width + x)];
        Pixel r = blendref::modes(true).at(s_.mode)(g, b);
        const int c = s_.composite;
        if (c != 2) {
            Pixel s2, r2;
            for (std::size_t j = 0; j < 4; ++j) {
                s2[j] = float(c) * b[j] + float(1 - c) * r[j];
                r2[j] = float(c) * r[j] + float(1 - c) * b[j];
            }
            r = blendref::normalMode(s2, r2);
        }
        for (float& v : r) v = std::clamp(v, 0.0f, 1.0f);
        return r;
    }

private:
    const TestImage& src_;
    GlowSettings s_;
    TestImage horizontal_;
    int margin_ = 0;
    float ry_ = 0;
};

int innerInt(ImageFilter& node, const char* name) {
    auto* p = dynamic_cast<Qor::Tidewire::Parameter<int>*>(node.parameter(Qor::QorString(name)));
    EXPECT_NE(p, nullptr) << name;
    return p == nullptr ? -1 : p->value();
}

Qor::BlendModeVector innerModes(ImageFilter& node) {
    auto* p = dynamic_cast<Qor::Tidewire::Parameter<Qor::BlendModeVector>*>(node.parameter(Qor::QorString("blendModeConfig")));
    EXPECT_NE(p, nullptr);
    return p == nullptr ? Qor::BlendModeVector() : p->value();
}

}  // namespace

TEST_F(CompoundGlow2Test, SupportAndDimensionScalesInTheRegions) {
    FilterPtr filter = createFilter("TLVO Glo2");
    auto* glow = dynamic_cast<CompoundGlow2*>(filter.get());
    ASSERT_NE(glow, nullptr);
    EXPECT_EQ(createFilter("TLVO Glo2", false), nullptr);
    EXPECT_STREQ(glow->name().c_str(), "CompoundGlow2");
    // No axis before the first domain pass.
    EXPECT_EQ(glow->needed(rect(10, 20, 30, 40), "InputImage", {}), rect(10, 20, 30, 40));
    // Radius 10: support 12 on every side.
    EXPECT_EQ(glow->changed(rect(10, 20, 30, 40), "InputImage", {}), rect(-2, 8, 54, 64));
    EXPECT_EQ(glow->dimensionScale(), Qor::float2(1, 1));
    EXPECT_EQ(glow->needed(rect(10, 20, 30, 40), "InputImage", {}), rect(-2, 8, 54, 64));
    setParam(*glow, "Glow_Dimensions", 2);
    // needed keeps the scale of the last domain pass until changed is asked again.
    EXPECT_EQ(glow->needed(rect(10, 20, 30, 40), "InputImage", {}), rect(-2, 8, 54, 64));
    EXPECT_EQ(glow->changed(rect(10, 20, 30, 40), "InputImage", {}), rect(10, 8, 30, 64));
    EXPECT_EQ(glow->dimensionScale(), Qor::float2(0, 1));
    setParam(*glow, "Glow_Dimensions", 1);
    EXPECT_EQ(glow->changed(rect(10, 20, 30, 40), "InputImage", {}), rect(-2, 20, 54, 40));
    EXPECT_EQ(glow->dimensionScale(), Qor::float2(1, 0));
}

TEST_F(CompoundGlow2Test, TheBlendListAndTheBlendNodeAddedOnce) {
    FilterPtr filter = createFilter("TLVO Glo2");
    auto* glow = dynamic_cast<CompoundGlow2*>(filter.get());
    ASSERT_NE(glow, nullptr);
    const Qor::BlendModeVector modes = innerModes(glow->blendNode());
    ASSERT_EQ(modes.size(), 25u);
    EXPECT_EQ(modes[0], BlendMode::none);
    EXPECT_EQ(modes[2], BlendMode::add);
    EXPECT_EQ(static_cast<int>(modes[11]), 33);
    EXPECT_EQ(modes[15], BlendMode::luminosity);
    EXPECT_EQ(modes[24], BlendMode::alphaAdd);
    EXPECT_FALSE(glow->blendNodeAdded());

    glow->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_16F);
    GpuHostRun run(*glow, {{"InputImage", spotImage()}}, *context_);
    for (int operation : {11, 0, 11}) {
        SCOPED_TRACE("Glow_Operation " + std::to_string(operation));
        setParam(*glow, "Glow_Operation", operation);
        const Result out = run.run(rect(0, 0, kW, kH));
        EXPECT_TRUE(out.present);
        EXPECT_TRUE(glow->blendNodeAdded());
        EXPECT_EQ(innerInt(glow->blendNode(), "blendModeType"), operation);
    }
}

TEST_F(CompoundGlow2Test, GlowOverABrightSpotOnLlvmpipe) {
    FilterPtr filter = createFilter("TLVO Glo2");
    ASSERT_NE(filter, nullptr);
    filter->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_16F);
    const TestImage src = spotImage();
    GpuHostRun run(*filter, {{"InputImage", src}}, *context_);

    struct Row {
        const char* what;
        int operation;
        GlowSettings s;
    };
    const Row rows[] = {
        // "Composite_Original" 1 lays the (opaque) input over the blend: the input comes back.
        {"defaults: the input over the glow", 1, {}},
        // The library's normal mode keeps an opaque backdrop (here the input) on top.
        {"normal, the blend result", 1, {10.0f, 0.6f, 1.0f, 0, 2, "normal"}},
        {"add", 2, {4.0f, 0.5f, 1.5f, 0, 2, "add"}},
        {"screen", 5, {3.0f, 0.6f, 1.0f, 0, 2, "screen"}},
        {"screen, vertical only", 5, {3.0f, 0.6f, 1.0f, 2, 2, "screen"}},
        {"add, the blend result over the input", 2, {5.0f, 0.6f, 1.0f, 0, 0, "add"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        setParam(*filter, "Glow_radius", r.s.radius);
        setParam(*filter, "Glow_Threshold", r.s.threshold);
        setParam(*filter, "Glow_Intensity", r.s.intensity);
        setParam(*filter, "Glow_Dimensions", r.s.dimensions);
        setParam(*filter, "Composite_Original", r.s.composite);
        setParam(*filter, "Glow_Operation", r.operation);
        const GlowReference expected(src, r.s);
        const Result out = run.run(rect(0, 0, kW, kH));
        expectImage(out, 0, 0, kW, kH, [&](int x, int y) { return expected.at(x, y); }, 6e-3f);
    }
}
