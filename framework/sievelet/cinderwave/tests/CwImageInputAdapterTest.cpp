// The compositing host's input adapter: the chain of each side pair with and without the
// channel swizzle, the default chain, the wrong-side calls, copies sharing their nodes, the
// missing swizzle kernel, and a host pixel carried through input adapter, the identity kernel
// and the output adapter of the same host in every mode pair on llvmpipe and the CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "framework/loomrun/filters/CPU2GPU.h"
#include "framework/loomrun/filters/ConvertToSIMDOptimized.h"
#include "framework/loomrun/filters/GPU2CPU.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/loomrun/sources/ImageGPUInput.h"
#include "framework/sievelet/cinderwave/CwImageInputAdapter.h"
#include "framework/sievelet/cinderwave/CwImageOutputAdapter.h"
#include "framework/sievelet/glintwork/GlintworkFilterCPU.h"
#include "framework/sievelet/glintwork/GlintworkFilterGPU.h"
#include "framework/sievelet/tests/SieveletTestSupport.h"

using namespace sievelet_test;
using Qor::CwImageInputAdapter;
using Qor::ImageFilter;
using Qor::LoomrunController;

namespace {

class CwImageInputAdapterTest : public SieveletStartedTest {};

// The names of the chain's node classes from the input node on, each fed by the one before.
std::vector<std::string> chain(const CwImageInputAdapter& adapter) {
    std::vector<std::string> names;
    // The walk starts at the end the pipeline connects to and follows each node's first input back
    // to its feeder, so the names are gathered in reverse.
    ImageFilter* node = adapter.outputNode();
    while (node != nullptr) {
        if (dynamic_cast<Qor::GlintworkFilterGPU*>(node)) names.push_back("swizzle GPU");
        else if (dynamic_cast<Qor::GlintworkFilterCPU*>(node)) names.push_back("swizzle CPU");
        else if (dynamic_cast<Qor::ImageGPUInput*>(node)) names.push_back("ImageGPUInput");
        else if (dynamic_cast<Qor::ImageCPUInput*>(node)) names.push_back("ImageCPUInput");
        else if (dynamic_cast<Qor::GPU2CPU*>(node)) names.push_back("GPU2CPU");
        else if (dynamic_cast<Qor::CPU2GPU*>(node)) names.push_back("CPU2GPU");
        else if (dynamic_cast<Qor::ConvertToSIMDOptimized*>(node)) names.push_back("ConvertToSIMDOptimized");
        else names.push_back(typeid(*node).name());
        // The input node ends the walk. A node without image inputs ends it too, before input 0 is
        // asked for.
        if (node == adapter.inputNode() || node->numberOfImageInputs() == 0) break;
        // An unconnected input gives a null feeder and stops the loop, so a broken link shows up
        // as a list that is too short and not as a crash.
        const Qor::Tidewire::OutputConnector* feeder = node->imageInput(0)->connectedOutput();
        node = feeder == nullptr ? nullptr : dynamic_cast<ImageFilter*>(feeder->node());
    }
    // The names were pushed from last to first; turning them round gives the order in which the
    // data passes.
    std::reverse(names.begin(), names.end());
    return names;
}

TEST_F(CwImageInputAdapterTest, ChainOfEachSidePair) {
    struct Case {
        bool gpuOutput, gpuInput, swizzle;
        std::vector<std::string> expected;
    };
    // The eight rows are all combinations of the three flags. The pipeline side comes first and
    // the host side second: {false, true, true} is a CPU pipeline fed from a texture, which needs
    // the download, the SIMD conversion and the CPU swizzle.
    const Case cases[] = {
        {false, false, false, {"ImageCPUInput", "ConvertToSIMDOptimized"}},
        {false, false, true, {"ImageCPUInput", "ConvertToSIMDOptimized", "swizzle CPU"}},
        {true, true, false, {"ImageGPUInput"}},
        {true, true, true, {"ImageGPUInput", "swizzle GPU"}},
        {false, true, false, {"ImageGPUInput", "GPU2CPU", "ConvertToSIMDOptimized"}},
        {false, true, true, {"ImageGPUInput", "GPU2CPU", "ConvertToSIMDOptimized", "swizzle CPU"}},
        {true, false, false, {"ImageCPUInput", "CPU2GPU"}},
        {true, false, true, {"ImageCPUInput", "CPU2GPU", "swizzle GPU"}},
    };
    for (const Case& c : cases) {
        // Names the three flags in a failure message, since all rows share the same assertions.
        SCOPED_TRACE(::testing::Message() << "gpuOutput " << c.gpuOutput << " gpuInput " << c.gpuInput << " swizzle "
                                          << c.swizzle);
        // A null controller is enough here: the nodes are created and linked without one, and
        // adding them to a controller is a separate step.
        CwImageInputAdapter adapter("unused", nullptr, c.gpuOutput, c.gpuInput, c.swizzle);
        EXPECT_EQ(chain(adapter), c.expected);
        // A CPU pipeline always reads through the SIMD conversion, a GPU one never does.
        EXPECT_EQ(adapter.simdConverter() != nullptr, !c.gpuOutput);
    }
}

TEST_F(CwImageInputAdapterTest, DefaultIsGpuToGpuWithSwizzle) {
    CwImageInputAdapter adapter;
    EXPECT_EQ(chain(adapter), (std::vector<std::string>{"ImageGPUInput", "swizzle GPU"}));
    // With the swizzle on, it is the last node and thus the one the pipeline connects to.
    EXPECT_EQ(adapter.outputNode(), adapter.swizzleNode());
    // The text of the exception is the name of the pointer that was tested, which tells a call for
    // the wrong side from other failures.
    EXPECT_EQ(thrownText([&] { adapter.getImageCPU(); }), "cpuInputPtr_");
    EXPECT_EQ(thrownText([&] { adapter.releaseImageCPU(); }), "cpuInputPtr_");
    // The right side with nothing loaded yet answers null and does not throw, so callers must tell
    // these two cases apart.
    EXPECT_EQ(adapter.getImageGPU(), nullptr);

    CwImageInputAdapter plain("unused", nullptr, true, true, false);
    // With both sides on the GPU and no swizzle the chain is a single node, which is both its
    // start and its end.
    EXPECT_EQ(plain.outputNode(), plain.inputNode());
    // The const reference picks the const overload of getImageCPU, which makes its own check.
    const CwImageInputAdapter& constPlain = plain;
    EXPECT_EQ(thrownText([&] { constPlain.getImageCPU(); }), "cpuInputPtr_");

    CwImageInputAdapter cpu("unused", nullptr, false, false, false);
    EXPECT_EQ(thrownText([&] { cpu.getImageGPU(); }), "gpuInputPtr_");
    EXPECT_EQ(thrownText([&] { cpu.releaseImageGPU(); }), "gpuInputPtr_");
    // Host images are given through the loads; setting one is the base's refusal.
    EXPECT_EQ(thrownText([&] { cpu.setImageCPU(nullptr); }), "ImageCPU not supported for the input connector");
}

TEST_F(CwImageInputAdapterTest, SetControllerAddsEveryNode) {
    LoomrunController controller;
    // A GPU input, a CPU pipeline and the swizzle together are the one combination that fills all
    // four node slots, so no step of the adding order is left out.
    CwImageInputAdapter adapter("unused", &controller, false, true, true);
    std::vector<const Qor::Tidewire::Node*> added(controller.nodesBegin(), controller.nodesEnd());
    // This is the order of adding, not the order of the data: the swizzle is listed before the
    // SIMD converter although the image reaches it afterwards.
    const std::vector<const Qor::Tidewire::Node*> expected = {adapter.inputNode(), adapter.converter(),
                                                              adapter.swizzleNode(), adapter.simdConverter()};
    EXPECT_EQ(added, expected);
}

TEST_F(CwImageInputAdapterTest, CopiesShareTheirNodes) {
    CwImageInputAdapter adapter("unused", nullptr, true, true, true);
    // The copy constructor is the default one, so the shared pointers gain an owner and the raw
    // pointers still refer to the same nodes.
    CwImageInputAdapter copy(adapter);
    EXPECT_EQ(copy.inputNode(), adapter.inputNode());
    EXPECT_EQ(copy.outputNode(), adapter.outputNode());
    // Two RGBA pixels of four bytes each, matching the extent of 2 by 1 given to the load.
    const uint8_t pixels[4 * 2] = {1, 2, 3, 4, 5, 6, 7, 8};
    adapter.load8BitUnsignedImageData(pixels, Qor::PositionExtentInPixelSpace({0, 0}, {2, 1}), {1, 1},
                                      Qor::PIXEL_FORMAT_RGBA, 0);
    // The image was loaded through the other adapter; seeing it here shows that both reach one
    // input node.
    ASSERT_NE(copy.getImageGPU(), nullptr);
    // Releasing hands the image to the caller, who must free it with QorDeleter; the unique_ptr
    // does that even if a later assertion ends the test.
    std::unique_ptr<Qor::ImageGPU, Qor::QorDeleter> released(copy.releaseImageGPU());
    ASSERT_NE(released, nullptr);
    // Released through the copy: none left for the adapter it was copied from.
    EXPECT_EQ(adapter.getImageGPU(), nullptr);
}

// The deprecated loads: the GPU input node's synchronous copy, else the CPU node's ordinary load.
TEST_F(CwImageInputAdapterTest, DeprecatedLoadsReachTheInputNode) {
    const float pixels[4 * 2] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
    CwImageInputAdapter gpu("unused", nullptr, true, true, false);
    gpu.load32BitFloatImageData_DEPRECATED_2_0(pixels, Qor::PositionExtentInPixelSpace({0, 0}, {2, 1}), {1, 1},
                                               Qor::PIXEL_FORMAT_RGBA, 0);
    ASSERT_NE(gpu.getImageGPU(), nullptr);
    // The extent is compared as well as the pointer, so an image of the wrong size or place would
    // not pass.
    EXPECT_EQ(gpu.getImageGPU()->positionExtent(), Qor::PositionExtentInPixelSpace({0, 0}, {2, 1}));
    CwImageInputAdapter cpu("unused", nullptr, false, false, false);
    // The same call on an adapter with a CPU input node takes the other branch of the forwarding
    // and fills main memory.
    cpu.load32BitFloatImageData_DEPRECATED_2_0(pixels, Qor::PositionExtentInPixelSpace({0, 0}, {2, 1}), {1, 1},
                                               Qor::PIXEL_FORMAT_RGBA, 0);
    ASSERT_NE(cpu.getImageCPU(), nullptr);
    // Column 1, row 0, channel 2 is element 1 * 4 + 2 = 6 of the array, which is 0.7. The image is
    // read at the input node, before the SIMD conversion, so the layout is still the one that was
    // loaded.
    EXPECT_FLOAT_EQ(channel(*cpu.getImageCPU(), 1, 0, 2), 0.7f);
}

// Uses a different base fixture from the tests above, and nothing here registers a node under the
// swizzle's client id, so the lookup for it finds none.
class CwImageInputAdapterWithoutLibraryTest : public SieveletGlTest {};

TEST_F(CwImageInputAdapterWithoutLibraryTest, SwizzleKernelMissing) {
    // The adapter is built inside the lambda because the exception comes from its constructor; no
    // object exists afterwards.
    EXPECT_EQ(thrownText([] { CwImageInputAdapter adapter("unused", nullptr, true, true, true); }),
              "swizzle_.get() != NULL");
    // Without the swizzle no kernel is needed.
    CwImageInputAdapter adapter("unused", nullptr, true, false, false);
    // CPU input with a GPU pipeline still gets its upload node, which is created directly and not
    // through the librarian.
    EXPECT_NE(adapter.converter(), nullptr);
}

// Host pixels (a, r, g, b) through the input adapter, the identity kernel and the output
// adapter: the host gets them back unchanged whatever the input, pipeline and output sides.
TEST_F(CwImageInputAdapterTest, AHostPixelComesBackUnchangedInEveryModePair) {
    // Width and height differ, so exchanging x and y would not go unnoticed.
    constexpr int w = 3, h = 2;
    std::vector<float> host;
    // The values are multiples of 1/22 from 0 to 1. Since 7 and 23 share no factor, the four
    // channels of a pixel all differ and a wrong channel order shows: the first pixel is (0, 7,
    // 14, 21) / 22.
    for (int i = 0; i < w * h; ++i)
        for (int c = 0; c < 4; ++c) host.push_back(float((i * 4 + c) * 7 % 23) / 22.0f);
    // All eight combinations are run, each with its own controller and nodes, so no state passes
    // from one to the next.
    for (bool gpuPipeline : {true, false})
        for (bool gpuInput : {true, false})
            for (bool gpuOutput : {true, false}) {
                SCOPED_TRACE(::testing::Message() << "pipeline " << (gpuPipeline ? "GPU" : "CPU") << ", input "
                                                  << (gpuInput ? "GPU" : "CPU") << ", output " << (gpuOutput ? "GPU" : "CPU"));
                auto controller = std::make_shared<LoomrunController>();
                controller->setContextGPU(*context_);
                // The parameter order matters: the pipeline side goes first, as the adapter's
                // output, and the host's input side second. The local gpuOutput belongs to the
                // output adapter alone.
                CwImageInputAdapter in("src", controller.get(), gpuPipeline, gpuInput, true);
                // The node must run on the same platform as the pipeline, so the target follows
                // gpuPipeline. The dynamic_cast gives null for a missing node or one that is no
                // ImageFilter, which the assertion below catches.
                std::unique_ptr<ImageFilter, Qor::QorDeleter> identity(dynamic_cast<ImageFilter*>(
                    Qor::Tidewire::NodeLibrarian::Instance().createNodeByClientID(
                        Qor::QorString("TLVO Identity"), gpuPipeline ? Qor::Tidewire::eNodeTargetGPU : Qor::Tidewire::eNodeTargetCPU)));
                ASSERT_NE(identity, nullptr);
                // The identity node stands between the two adapters and belongs to neither, so it
                // has to be added by hand; the unique_ptr keeps owning it.
                controller->addNode(identity.get());
                Qor::CwImageOutputAdapter out("dst", controller, gpuPipeline, gpuOutput, true);
                // These two links close the gap between the chains. The first pixel, (0, 7, 14,
                // 21) / 22 at the host, passes through the identity as (7, 14, 21, 0) / 22 and is
                // turned back on the way out.
                Qor::Tidewire::Connect(*in.outputNode()->imageOutput(), *identity->imageInput(0));
                Qor::Tidewire::Connect(*identity->imageOutput(), *out.inputNode()->imageInput(0));
                // Float images all the way: half floats where the GPU kernels render.
                for (auto it = controller->nodesBegin(); it != controller->nodesEnd(); ++it)
                    if (auto* f = dynamic_cast<ImageFilter*>(*it))
                        f->outputPrecisionHintParameter()->setValue(
                            dynamic_cast<Qor::GlintworkFilterGPU*>(f) ? ImageFilter::OUTPUT_PRECISION_16F
                            : dynamic_cast<Qor::ImageGPUInput*>(f)    ? ImageFilter::OUTPUT_PRECISION_UNSPECIFIED
                                                                      : ImageFilter::OUTPUT_PRECISION_32F);
                in.load32BitFloatImageData(host.data(), Qor::PositionExtentInPixelSpace({0, 0}, {w, h}), {1, 1},
                                           Qor::PIXEL_FORMAT_RGBA, 0);
                // The sink is set before the regions are computed for the requested 3 by 2
                // rectangle, and both come before the input node emits and the controller
                // processes.
                controller->setImageSink(*out.outputNode());
                controller->computeRegions(rect(0, 0, w, h));
                in.inputNode()->emit();
                controller->process();

                std::vector<float> got;
                // Both branches push row by row with the channel innermost, the order in which
                // host was filled, so equal indices mean the same pixel and channel.
                if (gpuOutput) {
                    const Qor::ImageGPU* image = out.getImageGPU();
                    ASSERT_NE(image, nullptr);
                    const Texels t = readTexels(*image);
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            for (int c = 0; c < 4; ++c) got.push_back(t.at(x, y, c));
                } else {
                    const Qor::ImageCPU* image = out.getImageCPU();
                    ASSERT_NE(image, nullptr);
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            for (int c = 0; c < 4; ++c) got.push_back(channel(*image, x, y, c));
                }
                // An assertion and not an expectation, because the loop below indexes got by the
                // size of host.
                ASSERT_EQ(got.size(), host.size());
                // Half floats carry 11 significant bits, so the GPU tolerance grows with the
                // value: at 1.0 it is 1/1024 + 0.0001, about 0.00108. A CPU pipeline stays in
                // 32-bit floats and is held to 0.000001.
                for (std::size_t i = 0; i < host.size(); ++i)
                    EXPECT_NEAR(got[i], host[i], gpuPipeline ? host[i] / 1024.0f + 1e-4f : 1e-6f) << "value " << i;
            }
}

}  // namespace
