// The compositing host's output adapter: the chain of each mode pair with and without the
// channel swizzle, the swizzled pixel as the host receives it after a real run on llvmpipe,
// the wrong-side calls, the missing swizzle and the debug text.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "framework/loomrun/filters/CPU2GPU.h"
#include "framework/loomrun/filters/ConvertFromSIMDOptimized.h"
#include "framework/loomrun/filters/GPU2CPU.h"
#include "framework/loomrun/sources/ImageCPUOutput.h"
#include "framework/loomrun/sources/ImageGPUInput.h"
#include "framework/loomrun/sources/ImageGPUOutput.h"
#include "framework/sievelet/cinderwave/CwImageOutputAdapter.h"
#include "framework/sievelet/glintwork/GlintworkFilterGPU.h"
#include "framework/sievelet/tests/SieveletTestSupport.h"
#include "framework/tidewire/Parameter.h"
#include "framework/tidewire/TypedConnectors.h"

using namespace sievelet_test;
using Qor::CwImageOutputAdapter;
using Qor::ImageFilter;
using Qor::LoomrunController;

namespace {

// The channel swizzle kernel: dst = M x colour.
const std::string kSwizzle = kernelText("LinearChannelSwizzle",
    "input image4 src;\noutput pixel4 dst;\nparameter float4x4 M;\n"
    "void evaluatePixel() { dst = M * sampleNearest(src, outCoord()); }");

// Stands in for the CPU kernel node of the swizzle (the CPU back end is not built yet): a CPU
// image node with the kernel's "M"; only the chain's shape is checked with it.
class CpuSwizzleStandIn : public ImageFilter {
public:
    // The matrix starts as zeros and is registered under the name M, the same name the kernel text
    // declares, so both kinds of swizzle node offer the same parameter.
    CpuSwizzleStandIn()
        : ImageFilter("LinearChannelSwizzle"), in_(Qor::QorString("src"), this), out_(Qor::QorString("dst"), this),
          m_(Qor::Tidewire::Parameter<Qor::float4x4>::create(Qor::float4x4(0.0f), Qor::QorString("M"))) {
        // The connectors are members passed by address; they give the node an input 0 and an image
        // output, which linking and walking the chain depend on.
        addImageInput(&in_);
        setImageOutput(&out_);
        registerParameter(m_.get());
        // Both sides are marked as CPU, since this node takes the place of the swizzle in front of
        // the SIMD conversion.
        eInputTargetPlatform_ = Qor::TARGET_PLATFORM_CPU;
        eOutputTargetPlatform_ = Qor::TARGET_PLATFORM_CPU;
    }

private:
    Qor::Tidewire::ConstInput<Qor::ImageCPU> in_;
    Qor::Tidewire::ConstOutput<Qor::ImageCPU> out_;
    std::shared_ptr<Qor::Tidewire::Parameter<Qor::float4x4>> m_;
};

class CwImageOutputAdapterTest : public SieveletGlTest {
protected:
    void SetUp() override {
        SieveletGlTest::SetUp();
        registerKernelNode("TLVO LinearColorTransformCw", kernel(kSwizzle),
                           [] { return static_cast<Qor::Tidewire::Node*>(QOR_NEW CpuSwizzleStandIn()); });
    }
};

// The class names of the chain from the adapter's input node along the links.
std::vector<std::string> chainOf(CwImageOutputAdapter& adapter) {
    std::vector<std::string> names;
    // Starting from the node the pipeline connects to also tests inputNode: if it chose a later
    // node, the first names would be absent from the list.
    ImageFilter* node = adapter.inputNode();
    while (node != nullptr) {
        if (dynamic_cast<Qor::GlintworkFilterGPU*>(node)) names.push_back("swizzle GPU");
        else if (dynamic_cast<CpuSwizzleStandIn*>(node)) names.push_back("swizzle CPU");
        else if (dynamic_cast<Qor::ConvertFromSIMDOptimized*>(node)) names.push_back("ConvertFromSIMDOptimized");
        else if (dynamic_cast<Qor::CPU2GPU*>(node)) names.push_back("CPU2GPU");
        else if (dynamic_cast<Qor::GPU2CPU*>(node)) names.push_back("GPU2CPU");
        else if (dynamic_cast<Qor::ImageGPUOutput*>(node)) names.push_back("ImageGPUOutput");
        else if (dynamic_cast<Qor::ImageCPUOutput*>(node)) names.push_back("ImageCPUOutput");
        else names.push_back("?");
        // The output node has no image output, so the null ends the walk there. An output that is
        // linked to nothing ends it as well, and the list comes out too short.
        const Qor::Tidewire::OutputConnector* out = node->imageOutput();
        node = out != nullptr && out->connectedInput() != nullptr
                   ? dynamic_cast<ImageFilter*>(out->connectedInput()->node())
                   : nullptr;
    }
    return names;
}

}  // namespace

TEST_F(CwImageOutputAdapterTest, EachModePairBuildsItsChain) {
    using Chain = std::vector<std::string>;
    struct Case {
        bool gpuPipeline, gpuOutput, transform;
        Chain chain;
    };
    // All eight combinations of the flags. The SIMD conversion appears exactly where the pipeline
    // is on the CPU, and a transfer node exactly where the two sides differ.
    const Case cases[] = {
        {true, true, false, {"ImageGPUOutput"}},
        {true, true, true, {"swizzle GPU", "ImageGPUOutput"}},
        {false, true, false, {"ConvertFromSIMDOptimized", "CPU2GPU", "ImageGPUOutput"}},
        {false, true, true, {"swizzle CPU", "ConvertFromSIMDOptimized", "CPU2GPU", "ImageGPUOutput"}},
        {true, false, false, {"GPU2CPU", "ImageCPUOutput"}},
        {true, false, true, {"swizzle GPU", "GPU2CPU", "ImageCPUOutput"}},
        {false, false, false, {"ConvertFromSIMDOptimized", "ImageCPUOutput"}},
        {false, false, true, {"swizzle CPU", "ConvertFromSIMDOptimized", "ImageCPUOutput"}},
    };
    for (const Case& c : cases) {
        // The trace is three digits in the order of the fields: 011 means CPU pipeline, GPU
        // output, with the swizzle.
        SCOPED_TRACE(std::to_string(c.gpuPipeline) + std::to_string(c.gpuOutput) + std::to_string(c.transform));
        // A fresh controller for each row, because the node count below would otherwise include
        // the nodes of earlier rows.
        auto controller = std::make_shared<LoomrunController>();
        CwImageOutputAdapter adapter(nullptr, controller, c.gpuPipeline, c.gpuOutput, c.transform);
        EXPECT_EQ(chainOf(adapter), c.chain);
        // The chain ends here for good: its last node offers nothing that a further node could be
        // linked to.
        EXPECT_EQ(adapter.outputNode()->imageOutput(), nullptr);
        // Every node of the chain was added to the controller.
        EXPECT_EQ(std::size_t(std::distance(controller->nodesBegin(), controller->nodesEnd())), c.chain.size());
    }
}

TEST_F(CwImageOutputAdapterTest, HostReceivesTheSwizzledPixel) {
    auto controller = std::make_shared<LoomrunController>();
    // GPU pipeline, CPU output, with the swizzle: the kernel renders on the GPU and the result is
    // then read back, so the test can inspect it in main memory.
    CwImageOutputAdapter adapter(nullptr, controller, true, false, true);
    Qor::ImageGPUInput source;
    const std::vector<float> pixel{0.1f, 0.2f, 0.3f, 1.0f};
    loadFloatImage(source, pixel, 0, 0, 1, 1);
    // The source plays the part of the pipeline and feeds the first node of the chain, here the
    // swizzle.
    Qor::Tidewire::Connect(*source.imageOutput(), *adapter.inputNode()->imageInput(0));
    controller->addNode(&source);
    controller->setImageSink(*adapter.outputNode());
    controller->setContextGPU(*context_);
    controller->computeRegions(rect(0, 0, 1, 1));
    source.emit();
    controller->process();
    const Qor::ImageCPU* image = adapter.getImageCPU();
    ASSERT_NE(image, nullptr);
    // The alpha of 1.0 moves to the front and the three colours shift back by one place.
    const float expected[4] = {1.0f, 0.1f, 0.2f, 0.3f};
    // Half a step of an 8-bit channel is allowed. 0.1 * 255 is 25.5, exactly between two steps, so
    // the error can reach the full 0.5 / 255; the extra 0.000001 absorbs float rounding at that
    // limit.
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(channel(*image, 0, 0, c), expected[c], 0.5f / 255.0f + 1e-6f) << c;
    // The released pointer is the image seen before, not a copy, and the caller now has to free
    // it.
    std::unique_ptr<Qor::ImageCPU, Qor::QorDeleter> released(adapter.releaseImageCPU());
    EXPECT_EQ(released.get(), image);
    // The source is a local declared after the controller and so is destroyed first; removing it
    // keeps the controller from holding a pointer to a dead node.
    controller->removeNode(&source);
}

TEST_F(CwImageOutputAdapterTest, WrongSideCallsAreRefused) {
    auto controller = std::make_shared<LoomrunController>();
    CwImageOutputAdapter gpu(nullptr, controller, true, true, false);
    EXPECT_EQ(thrownText([&] { gpu.getImageCPU(); }), "cpuOutputPtr_");
    EXPECT_EQ(thrownText([&] { gpu.releaseImageCPU(); }), "cpuOutputPtr_");
    // The pipeline is on the GPU in both adapters, so the refusal depends on the output side
    // alone.
    CwImageOutputAdapter cpu(nullptr, controller, true, false, false);
    EXPECT_EQ(thrownText([&] { cpu.getImageGPU(); }), "gpuOutputPtr_");
    EXPECT_EQ(thrownText([&] { cpu.releaseImageGPU(); }), "gpuOutputPtr_");
}

TEST_F(CwImageOutputAdapterTest, MissingSwizzleIsReported) {
    // No CPU swizzle registered under another client id: the GPU-only registration of a fresh
    // librarian answers null for the CPU target.
    Qor::Tidewire::NodeLibrarian::Instance().clearAll();
    registerKernelNode("TLVO LinearColorTransformCw", kernel(kSwizzle));
    auto controller = std::make_shared<LoomrunController>();
    // A CPU pipeline asks for the CPU node, which this registration lacks, although the same
    // client id has a GPU node.
    EXPECT_EQ(thrownText([&] { CwImageOutputAdapter adapter(nullptr, controller, false, false, true); }),
              "swizzle_.get() != NULL");
    // The output node and the SIMD converter had already been created when the swizzle failed, yet
    // none was added, because adding is the constructor's last step.
    EXPECT_EQ(std::size_t(std::distance(controller->nodesBegin(), controller->nodesEnd())), 0u);
}

TEST_F(CwImageOutputAdapterTest, DoWriteBeforeAnyRun) {
    auto controller = std::make_shared<LoomrunController>();
    CwImageOutputAdapter adapter(nullptr, controller, true, true, false);
    std::ostringstream os;
    os << adapter;
    std::ostringstream nodes;
    // With a single node in the chain, inputNode and outputNode are the same object, so its text
    // is expected twice.
    nodes << *adapter.inputNode() << *adapter.outputNode();
    // No image text is expected between the class name and the nodes, since nothing has run, and
    // the flags print as 1 and 0.
    EXPECT_EQ(os.str(), "CwImageOutputAdapter\n" + nodes.str() + "gpuPipeline : 1\ngpuOutput : 1\nneedTransform : 0\n");
}

TEST_F(CwImageOutputAdapterTest, ReleasedGpuResultBelongsToTheCaller) {
    auto controller = std::make_shared<LoomrunController>();
    // Through the swizzle, which makes a new texture the sink can hold.
    CwImageOutputAdapter adapter(nullptr, controller, true, true, true);
    Qor::ImageGPUInput source;
    // Four pixels of four channels, all 0.5: this test is about ownership, so the channel order
    // does not matter.
    loadFloatImage(source, std::vector<float>(2 * 2 * 4, 0.5f), 0, 0, 2, 2);
    Qor::Tidewire::Connect(*source.imageOutput(), *adapter.inputNode()->imageInput(0));
    controller->addNode(&source);
    controller->setImageSink(*adapter.outputNode());
    controller->setContextGPU(*context_);
    controller->computeRegions(rect(0, 0, 2, 2));
    source.emit();
    controller->process();
    // Kept for comparison: looking at the image leaves it with the output node, while releasing
    // must return this same pointer.
    const Qor::ImageGPU* held = adapter.getImageGPU();
    ASSERT_NE(held, nullptr);
    std::unique_ptr<Qor::ImageGPU, Qor::QorDeleter> released(adapter.releaseImageGPU());
    EXPECT_EQ(released.get(), held);
    // After the release the output node holds nothing, so the image has one owner and is freed
    // once.
    EXPECT_EQ(adapter.getImageGPU(), nullptr);
    // Needed for the same reason as in the pixel test: the local source dies before the controller
    // does.
    controller->removeNode(&source);
}
