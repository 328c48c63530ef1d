// A render makes its images anew every time; a later render of the same graph must take the
// pixel blocks of the earlier ones again instead of fresh pages from the kernel, which are
// faulted in and zeroed one by one. Counted as minor page faults (getrusage) around the later
// renders of a CPU blur graph: source, SIMD converter, two blur passes, converter back, sink.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstring>
#include <vector>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/filters/ConvertFromSIMDOptimized.h"
#include "framework/loomrun/filters/ConvertToSIMDOptimized.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/loomrun/sources/ImageCPUOutput.h"
#include "framework/sievelet/tests/SieveletTestSupport.h"
#include "framework/tidewire/NodeLibrarian.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/BlockCache.h"

using namespace sievelet_test;
using Qor::ImageFilter;
using Qor::QorString;

namespace {

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The image's pixels without its row padding.
std::vector<uint8_t> pixelBytes(const Qor::ImageCPU& image) {
    const std::size_t row = std::size_t(image.extent().width) * Qor::pixelSizeBytes(image.pixelFormat());
    std::vector<uint8_t> bytes(row * std::size_t(image.extent().height));
    for (int y = 0; y < image.extent().height; ++y)
        std::memcpy(bytes.data() + std::size_t(y) * row, image.pixels() + std::size_t(y) * image.rowStride(), row);
    return bytes;
}

class RenderPageFaultsTest : public SieveletStartedTest {
protected:
    // Ordinary pages, so a fresh block shows as one fault per 4 KiB whatever the kernel's supply
    // of huge pages.
    void SetUp() override {
        prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
        SieveletStartedTest::SetUp();
    }
    void TearDown() override {
        SieveletStartedTest::TearDown();
        prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
    }
};

using NodePtr = std::unique_ptr<ImageFilter, Qor::QorDeleter>;

NodePtr blurPass(int direction) {
    auto* node = dynamic_cast<ImageFilter*>(Qor::Tidewire::NodeLibrarian::Instance().createNodeByClientID(
        QorString("TLVO Qor SingleBlur"), Qor::Tidewire::eNodeTargetCPU));
    EXPECT_NE(node, nullptr);
    node->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
    dynamic_cast<Qor::Tidewire::Parameter<float>*>(node->parameter(QorString("radius")))->setValue(4.0f);
    dynamic_cast<Qor::Tidewire::Parameter<int>*>(node->parameter(QorString("direction")))->setValue(direction);
    return NodePtr(node);
}

TEST_F(RenderPageFaultsTest, LaterRendersOfABlurGraphFaultInNoFreshPages) {
    // 1024 x 1024 RGBA floats: every image is a 16 MiB block of 4096 pages.
    constexpr int kSize = 1024;
    constexpr long kFreshImage = long(kSize) * kSize * 16 / 4096;
    std::vector<float> pixels(std::size_t(kSize) * kSize * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = float(i % 251) / 251.0f;

    struct Host {
        const char* what;
        bool takesResult;   // releases and deletes the sink's image after each render
        int firstWithout;   // the first render that must fault in no fresh pages
    };
    // A host that keeps its result in the sink holds it while the next render computes, so the
    // second render makes the one image more that this needs; from the third on every block is
    // there.
    const Host hosts[] = {{"the host takes its result", true, 2}, {"the host keeps its result", false, 3}};
    for (const Host& host : hosts) {
        SCOPED_TRACE(host.what);
        Qor::Memory::releaseCachedBlocks();
        Qor::ImageCPUInput source;
        Qor::ConvertToSIMDOptimized toSIMD;
        NodePtr horizontal = blurPass(0), vertical = blurPass(1);
        Qor::ConvertFromSIMDOptimized fromSIMD;
        Qor::ImageCPUOutput sink;
        Qor::LoomrunController controller;
        source.load32BitFloatImageData(pixels.data(), Qor::PositionExtentInPixelSpace({0, 0}, {kSize, kSize}), {1, 1},
                                       Qor::PIXEL_FORMAT_RGBA, 0);
        for (ImageFilter* f : {static_cast<ImageFilter*>(&toSIMD), static_cast<ImageFilter*>(&fromSIMD),
                               static_cast<ImageFilter*>(&sink)})
            f->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_32F);
        Qor::Tidewire::Connect(*source.imageOutput(), *toSIMD.imageInput(0));
        Qor::Tidewire::Connect(*toSIMD.imageOutput(), *horizontal->imageInput(QorString("src")));
        Qor::Tidewire::Connect(*horizontal->imageOutput(), *vertical->imageInput(QorString("src")));
        Qor::Tidewire::Connect(*vertical->imageOutput(), *fromSIMD.imageInput(0));
        Qor::Tidewire::Connect(*fromSIMD.imageOutput(), *sink.imageInput(0));
        for (ImageFilter* f : {static_cast<ImageFilter*>(&source), static_cast<ImageFilter*>(&toSIMD),
                               horizontal.get(), vertical.get(), static_cast<ImageFilter*>(&fromSIMD),
                               static_cast<ImageFilter*>(&sink)})
            controller.addNode(f);
        controller.setImageSink(sink);

        std::vector<uint8_t> firstResult;
        for (int render = 1; render <= 4; ++render) {
            const long before = minorFaults();
            controller.computeRegions(rect(0, 0, float(kSize), float(kSize)));
            source.emit();
            controller.process();
            const long faults = minorFaults() - before;
            ASSERT_NE(sink.getImageCPU(), nullptr);
            // Reused blocks hold the last render's pixels; the result must not depend on them.
            const std::vector<uint8_t> result = pixelBytes(*sink.getImageCPU());
            if (render == 1) firstResult = result;
            else EXPECT_TRUE(result == firstResult) << "render " << render;
            if (host.takesResult) Qor::QorDeleter{}(sink.releaseImageCPU());
            if (render >= host.firstWithout) {
                EXPECT_LT(faults, kFreshImage / 16) << "render " << render << " faulted in fresh pages";
            }
        }
    }
}

}  // namespace
