// The blend-mode filter: its lists and names, the list parameter, and the filter made by client id
// after start-up in a host graph on llvmpipe and on the CPU (target 0) against the modes'
// formulas: every mode of the default list and the compiled modes outside it on opaque,
// half-transparent and transparent pairs, compositeResult 0, 1 and 2, a mode change relinking,
// a 17-entry list reindexing and bad indices failing before anything is relinked.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "framework/sievelet/filters/BlendModeFilter.h"
#include "framework/sievelet/filters/tests/CompoundFilterTestSupport.h"
#include "framework/sievelet/kernels/tests/BlendModeReference.h"
#include "framework/tidewire/Controller.h"

using namespace sievelet_test;
using Qor::BlendMode;
using Qor::ImageFilter;

namespace {

class BlendModeFilterTest : public SieveletStartedTest {};

// The list of the Perlin noise filter's inner blend (17 entries).
Qor::BlendModeVector seventeen() {
    using B = BlendMode;
    return {B::none,       B::normal,    B::add,     B::multiply,  B::screen,   B::overlay,
            B::softLight,  B::hardLight, B::colorDodge, B::colorBurn, B::darken, B::lighten,
            B::difference, B::exclusion, B::hue,     B::saturation, B::luminosity};
}

// The filter of either target with both inputs (10 x 1: the reference pixel pairs).
struct BlendRun {
    BlendRun(bool gpu, const Qor::OGL::Context& context) : filter(createFilter("TLVO Qor BlendMode", gpu)) {
        EXPECT_NE(filter, nullptr);
        src = TestImage(10, 1);
        src.pixels = blendref::sources();
        back = TestImage(10, 1);
        back.pixels = blendref::backDrops();
        if (gpu)
            gpuRun = std::make_unique<GpuHostRun>(*filter, std::map<std::string, TestImage>{{"SourceImage", src}, {"BackdropImage", back}},
                                                  context);
        else
            cpuRun = std::make_unique<CpuHostRun>(*filter, std::map<std::string, TestImage>{{"SourceImage", src}, {"BackdropImage", back}});
    }
    Result run() { return gpuRun ? gpuRun->run(rect(0, 0, 10, 1)) : cpuRun->run(rect(0, 0, 10, 1)); }
    // Runs and compares with `mode` applied to each pair (then composited as compositeResult c
    // asks); the GPU's kernel nodes keep 8-bit results.
    void check(const blendref::Mode& mode, int c) {
        const Result out = run();
        const bool gpu = gpuRun != nullptr;
        expectImage(out, 0, 0, 10, 1,
                    [&](int x, int) {
                        const Pixel s = src.pixels[std::size_t(x)], b = back.pixels[std::size_t(x)];
                        Pixel r = mode(s, b);
                        if (c != 2) {
                            Pixel s2, r2;
                            for (std::size_t j = 0; j < 4; ++j) {
                                s2[j] = float(c) * b[j] + float(1 - c) * r[j];
                                r2[j] = float(c) * r[j] + float(1 - c) * b[j];
                            }
                            r = blendref::normalMode(s2, r2);
                        }
                        if (gpu)
                            for (float& v : r) v = std::clamp(v, 0.0f, 1.0f);
                        return r;
                    },
                    gpu ? 3e-3f : 1e-4f, -1.0f);
    }
    FilterPtr filter;
    TestImage src, back;
    std::unique_ptr<GpuHostRun> gpuRun;
    std::unique_ptr<CpuHostRun> cpuRun;
};

}  // namespace

TEST(BlendModeListsTest, NamesAndDefaultList) {
    const std::vector<std::string> names = Qor::getBlendModeStringVector();
    ASSERT_EQ(names.size(), Qor::kNumberOfBlendModes);
    EXPECT_EQ(names[0], "none");
    EXPECT_EQ(names[static_cast<int>(BlendMode::luminescentPremultiply)], "luminescentPremultiply");
    EXPECT_EQ(names[33], "cwDifference");
    const Qor::BlendModeVector list = Qor::getBlendModeVector();
    ASSERT_EQ(list.size(), 25u);
    EXPECT_EQ(list[2], BlendMode::add);
    EXPECT_EQ(static_cast<int>(list[2]), 26);
    EXPECT_EQ(list[4], BlendMode::dissolve);
    EXPECT_EQ(list[24], BlendMode::alphaAdd);
    // Every name but the nine compiled extras is in the list once.
    for (int extra : {6, 7, 11, 12, 22, 23, 24, 25, 33})
        EXPECT_EQ(std::count(list.begin(), list.end(), static_cast<BlendMode>(extra)), 0) << extra;
}

TEST(BlendModeListParameterTest, ChangesCopiesAndText) {
    auto p = Qor::Tidewire::Parameter<Qor::BlendModeVector>::create(Qor::getBlendModeVector(), Qor::QorString("blendModeConfig"));
    p->setClean();
    p->setValue(Qor::getBlendModeVector());  // equal element by element: no change
    EXPECT_FALSE(p->isDirty());
    p->setValue(seventeen());
    EXPECT_TRUE(p->isDirty());
    EXPECT_EQ(p->value().size(), 17u);
    auto copy = p->clone();
    auto* typed = dynamic_cast<Qor::Tidewire::Parameter<Qor::BlendModeVector>*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->value(), seventeen());
    EXPECT_EQ(typed->defaultValue(), Qor::getBlendModeVector());
    p->resetToDefaultValue();
    EXPECT_EQ(p->value().size(), 25u);
    p->setValueFromParameter(*copy);
    EXPECT_EQ(p->value(), seventeen());
    auto other = Qor::Tidewire::Parameter<int>::create(3, Qor::QorString("n"));
    EXPECT_EQ(thrownText([&] { p->setValueFromParameter(*other); }), "strcmp(data_type_name(), type_name(typeid(T)))==0");
    std::ostringstream text;
    Qor::Tidewire::Parameter<Qor::BlendModeVector>::create({BlendMode::none, BlendMode::add}, Qor::QorString("list"))->write(text);
    EXPECT_EQ(text.str(), "list  0 26 ");
}

TEST_F(BlendModeFilterTest, ConnectorsParametersAndInstances) {
    FilterPtr gpu = createFilter("TLVO Qor BlendMode", true);
    FilterPtr cpu = createFilter("TLVO Qor BlendMode", false);
    EXPECT_NE(dynamic_cast<Qor::BlendModeFilterGPU*>(gpu.get()), nullptr);
    EXPECT_NE(dynamic_cast<Qor::BlendModeFilterCPU*>(cpu.get()), nullptr);
    for (ImageFilter* f : {gpu.get(), cpu.get()}) {
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->name().c_str(), "CompoundBlendMode");
        ASSERT_EQ(f->numberOfImageInputs(), 2u);
        EXPECT_STREQ(f->imageInput(0)->name().c_str(), "SourceImage");
        EXPECT_STREQ(f->imageInput(1)->name().c_str(), "BackdropImage");
        EXPECT_STREQ(f->imageOutput()->name().c_str(), "BlendedImage");
        EXPECT_TRUE(f->willRunInHardware());
        EXPECT_EQ(f->needed(rect(-2, 3, 7, 9), "SourceImage", {}), rect(-2, 3, 7, 9));
        EXPECT_EQ(f->changed(rect(-2, 3, 7, 9), "BackdropImage", {}), rect(-2, 3, 7, 9));
        auto* composite = dynamic_cast<Qor::Tidewire::IntervalParameter<int>*>(f->parameter(Qor::QorString("compositeResult")));
        ASSERT_NE(composite, nullptr);
        EXPECT_EQ(composite->value(), 2);
    }
    Qor::Tidewire::Controller plain;
    EXPECT_EQ(thrownText([&] { gpu->setController(plain); }), "pControllerGPU");
    // The CPU instance does not need an image-graph controller.
    EXPECT_EQ(thrownText([&] { cpu->setController(plain); }), "");
    Qor::BlendModeFilterCPUPlatform0 platform0;
    EXPECT_EQ(platform0.getOutputTargetPlatform(), Qor::TARGET_PLATFORM_GPU);
    EXPECT_EQ(cpu->getOutputTargetPlatform(), Qor::TARGET_PLATFORM_CPU);
}

TEST_F(BlendModeFilterTest, EveryModeOnBothTargets) {
    const auto reference = blendref::modes(true);
    const std::vector<std::string> names = Qor::getBlendModeStringVector();
    for (bool gpu : {true, false}) {
        SCOPED_TRACE(gpu ? "on llvmpipe" : "on the CPU");
        BlendRun run(gpu, *context_);
        ASSERT_NE(run.filter, nullptr);
        // A new filter: entry 0 of the default list, "none", the mode's result as it is.
        run.check(reference.at("none"), 2);
        const Qor::BlendModeVector list = Qor::getBlendModeVector();
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string name = names[std::size_t(list[i])];
            SCOPED_TRACE(name);
            setParam(*run.filter, "blendModeType", int(i));
            run.check(reference.at(name), 2);
        }
        // The compiled modes outside the default list, through a list of their own.
        const Qor::BlendModeVector extras{BlendMode::linearBurn, BlendMode::darkerColor, BlendMode::linearDodge,
                                          BlendMode::lighterColor, BlendMode::vividLight, BlendMode::linearLight,
                                          BlendMode::pinLight, BlendMode::hardMix, BlendMode::cwDifference};
        setParam(*run.filter, "blendModeConfig", extras);
        for (std::size_t i = 0; i < extras.size(); ++i) {
            const std::string name = names[std::size_t(extras[i])];
            SCOPED_TRACE(name);
            setParam(*run.filter, "blendModeType", int(i));
            run.check(reference.at(name), 2);
        }
    }
}

TEST_F(BlendModeFilterTest, CompositeResultRelinkingReindexingAndBadIndices) {
    const auto reference = blendref::modes(true);
    for (bool gpu : {true, false}) {
        SCOPED_TRACE(gpu ? "on llvmpipe" : "on the CPU");
        BlendRun run(gpu, *context_);
        ASSERT_NE(run.filter, nullptr);
        auto* blend = dynamic_cast<Qor::BlendModeFilterGPU*>(run.filter.get());
        auto* blendCPU = dynamic_cast<Qor::BlendModeFilterCPU*>(run.filter.get());
        auto node = [&](BlendMode m) { return blend ? blend->modeNode(m) : blendCPU->modeNode(m); };
        auto selected = [&] { return blend ? blend->selectedNode() : blendCPU->selectedNode(); };
        auto linked = [&](BlendMode m) {
            ImageFilter* n = node(m);
            return n->imageInput(Qor::QorString("source"))->connectedOutput() != nullptr ||
                   n->imageInput(Qor::QorString("backDrop"))->connectedOutput() != nullptr ||
                   n->imageOutput()->connectedInput() != nullptr;
        };

        setParam(*run.filter, "blendModeType", 3);  // multiply
        for (int c : {0, 1, 2}) {
            SCOPED_TRACE("compositeResult " + std::to_string(c));
            setParam(*run.filter, "compositeResult", c);
            run.check(reference.at("multiply"), c);
        }
        EXPECT_EQ(selected(), node(BlendMode::multiply));
        EXPECT_TRUE(linked(BlendMode::multiply));

        // Another mode: the old node loses every link, the new one carries the result.
        setParam(*run.filter, "compositeResult", 2);
        setParam(*run.filter, "blendModeType", 5);  // screen
        run.check(reference.at("screen"), 2);
        EXPECT_FALSE(linked(BlendMode::multiply));
        EXPECT_TRUE(linked(BlendMode::screen));

        // The 17-entry list: index 4 is screen there, dissolve in the default list.
        setParam(*run.filter, "blendModeConfig", seventeen());
        setParam(*run.filter, "blendModeType", 4);
        run.check(reference.at("screen"), 2);
        setParam(*run.filter, "blendModeType", 16);
        run.check(reference.at("luminosity"), 2);

        // An index past the list, a negative one and a code of 34 fail before anything is
        // unlinked; a valid index afterwards works.
        for (int bad : {17, -1}) {
            setParam(*run.filter, "blendModeType", bad);
            EXPECT_EQ(thrownText([&] { run.run(); }), "static_cast<unsigned int>(blendModeType) < blendModeConfig.size()");
            EXPECT_TRUE(linked(BlendMode::luminosity)) << bad;
            if (run.gpuRun) run.gpuRun->controller.flushGraph();
            if (run.cpuRun) run.cpuRun->controller.flushGraph();
        }
        setParam(*run.filter, "blendModeConfig", Qor::BlendModeVector{BlendMode::normal, static_cast<BlendMode>(34)});
        setParam(*run.filter, "blendModeType", 1);
        EXPECT_EQ(thrownText([&] { run.run(); }), "static_cast<unsigned int>(blendMode) < blendModeList_.size()");
        EXPECT_TRUE(linked(BlendMode::luminosity));
        if (run.gpuRun) run.gpuRun->controller.flushGraph();
        if (run.cpuRun) run.cpuRun->controller.flushGraph();
        setParam(*run.filter, "blendModeType", 0);
        run.check(reference.at("normal"), 2);
        EXPECT_FALSE(linked(BlendMode::luminosity));
    }
}
