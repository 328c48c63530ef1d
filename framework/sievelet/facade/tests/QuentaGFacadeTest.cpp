// The graph facade as a host drives it: a single kernel; graph text with embedded kernels and
// an evaluate-parameters function; diagnostics moved to graph lines; unknown metadata; the
// highest version; fan-out; the state machine and a failing frame; parameters; queries and the
// dump; and one graph run end to end on llvmpipe, on the CPU single- and multi-threaded and
// after a CPU-only start-up, each against a C++ reference.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/kernforge/graph/GraphCompiler.h"
#include "framework/sievelet/facade/QuentaGFacade.h"
#include "framework/sievelet/facade/tests/FacadeTestSupport.h"
#include "framework/sievelet/glintwork/GlintworkCPUPerPixelFunctions.h"
#include "framework/sievelet/glintwork/GlintworkFilterCPU.h"
#include "framework/sievelet/tests/SieveletTestSupport.h"
#include "framework/tidewire/Parameter.h"

using namespace sievelet_test;
using Qor::ImageFilter;
using Qor::QorString;
using Qor::QuentaGFacade;

namespace {

// An image of 5 by 3 pixels at 4 floats each makes 60 floats, and the helpers index them as (y *
// kW + x) * 4 + c. Width and height differ, so a mix-up of rows and columns changes the results.
constexpr int kW = 5, kH = 3;

// Host pixels (a, r, g, b) as floats, row by row.
std::vector<float> hostPixels() {
    std::vector<float> p;
    // 13 and 29 share no factor, so the values go through all 29 steps from 0 to 1 before they
    // repeat: 5/28, 18/28, 2/28 and so on. One row is 20 floats, which is no multiple of 29, so
    // neighbouring rows differ as well; the second row starts with 4/28.
    for (int i = 0; i < kW * kH * 4; ++i) p.push_back(float((i * 13 + 5) % 29) / 28.0f);
    return p;
}

template <typename T>
T parameterValue(const Qor::Tidewire::Node& node, const char* name) {
    // The cast gives null both when the node has no parameter of that name and when its value has
    // another type than T. Either case is recorded as a non-fatal failure and a default T is
    // returned, so the caller goes on with a value that its own comparison can report.
    const auto* p = dynamic_cast<const Qor::Tidewire::Parameter<T>*>(node.parameter(QorString(name)));
    EXPECT_NE(p, nullptr) << name;
    return p ? p->value() : T();
}

// The node fed by an input adapter's last node (the pipeline's first node).
Qor::Tidewire::Node* consumerOf(QuentaGFacade& facade, const std::string& input) {
    // Goes from the adapter's last node over its image output to the input that reads it. The
    // result is null when nothing is connected; otherwise it is a plain pointer into the facade's
    // pipeline, to be used while the facade lives.
    const Qor::Tidewire::InputConnector* in = facade.input(input).outputNode()->imageOutput()->connectedInput();
    return in == nullptr ? nullptr : in->node();
}

std::vector<std::string> diagnostics(const QuentaGFacade& facade) {
    std::vector<std::string> texts;
    for (const auto& d : facade.errorsAndWarnings())
        texts.push_back(std::to_string(d.line) + (d.kind == Qor::Kernforge::kInfoError ? " E " : " W ") + d.text);
    return texts;
}

// Two inputs with different weights show which image arrived where. "gain" has a default of 1.0,
// which reset goes back to. "steps" does not affect the pixels; it gives the tests an int
// parameter beside the float one.
const char* const kMixKernel =
    "<languageVersion : 1.0;>\nkernel Mix\n<namespace : \"ns\"; vendor : \"v\"; version : 1;>\n{\n"
    "input image4 src;\ninput image4 bg;\noutput pixel4 dst;\n"
    "parameter float gain <minValue : 0.0; maxValue : 10.0; defaultValue : 1.0;>;\nparameter int steps;\n"
    "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * gain + sampleNearest(bg, outCoord()) * 0.5; }\n}\n";

// Gain (all channels, from "amount" through the evaluate-parameters function) then an offset of
// the colour channels (the graph parameter "bias", passed on by name).
std::string twoKernelGraph(const std::string& firstVersion = "version=\"1\"") {
    // The evaluate-parameters text addresses the parameter by node id, first::gain, not by the
    // kernel name Gain. With the default amount of 0.5 the gain becomes 1.0. firstVersion is
    // pasted in as a whole attribute, so an empty string leaves the version out. Tests search and
    // replace pieces of this text, so a change of its wording or line breaks has to be carried
    // over to them.
    return graphDocument(
        "<parameter type=\"float\" name=\"amount\">\n"
        "<metadata name=\"minValue\" type=\"float\" value=\"0.0\"/>\n"
        "<metadata name=\"maxValue\" type=\"float\" value=\"10.0\"/>\n"
        "<metadata name=\"defaultValue\" type=\"float\" value=\"0.5\"/>\n"
        "</parameter>\n"
        "<parameter type=\"float\" name=\"bias\"/>\n"
        "<inputImage type=\"image4\" name=\"src\"/>\n"
        "<outputImage type=\"image4\" name=\"dst\"/>\n"
        "<kernel><![CDATA[<languageVersion : 1.0;>\nkernel Gain\n<namespace : \"ns\"; vendor : \"v\"; version : 1;>\n{\n"
        "input image4 src;\noutput pixel4 dst;\nparameter float gain;\n"
        "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * gain; }\n}\n]]></kernel>\n"
        "<kernel><![CDATA[<languageVersion : 1.0;>\nkernel Offset\n<namespace : \"ns\"; vendor : \"v\"; version : 1;>\n{\n"
        "input image4 src;\noutput pixel4 dst;\nparameter float bias;\n"
        "void evaluatePixel() { float4 p = sampleNearest(src, outCoord()); p.rgb = p.rgb + bias; dst = p; }\n}\n]]></kernel>\n"
        "<node id=\"first\" name=\"Gain\" namespace=\"ns\" vendor=\"v\" " + firstVersion + ">"
        "<evaluateParameters>void evaluateParameters() { first::gain = amount * 2.0; }</evaluateParameters></node>\n"
        "<node id=\"second\" name=\"Offset\" namespace=\"ns\" vendor=\"v\"/>\n"
        "<connect fromImage=\"src\" toNode=\"first\" toInput=\"src\"/>\n"
        "<connect fromNode=\"first\" fromOutput=\"dst\" toNode=\"second\" toInput=\"src\"/>\n"
        "<connect fromNode=\"second\" fromOutput=\"dst\" toImage=\"dst\"/>\n",
        "TwoKernels");
}

// What the host gets for its (a, r, g, b) pixels: the pipeline sees (r, g, b, a).
std::vector<float> twoKernelReference(const std::vector<float>& host, float amount, float bias) {
    std::vector<float> out(host.size());
    // Every fourth float, starting at 0, is alpha and gets no bias, because Offset changes p.rgb
    // alone. With amount 0.75 and bias 0.125 the factor is 1.5: host[0] = 5/28 gives about 0.268,
    // and host[1] = 18/28 gives about 0.964 + 0.125 = 1.089.
    for (std::size_t i = 0; i < host.size(); ++i) out[i] = host[i] * amount * 2.0f + (i % 4 == 0 ? 0.0f : bias);
    return out;
}

// Runs a built facade once over the whole image with host pixels loaded into "src"; returns
// the host's result from "dst" (a CPU image).
std::vector<float> runFrame(QuentaGFacade& facade, const std::vector<float>& host) {
    // The caller must have a facade in state 0 with an input "src" and a CPU output adapter for
    // "dst", and must have set the precision hint and parameters already. Parameters set before
    // this call reach the nodes in the propagation below.
    facade.input("src").load32BitFloatImageData(host.data(), Qor::PositionExtentInPixelSpace({0, 0}, {kW, kH}), {1, 1},
                                                Qor::PIXEL_FORMAT_RGBA, 0);
    // The order is fixed: propagateROIs requires STATE_DOD_DONE, and processFrame requires both
    // the DOD and the ROI bit. StateMachineOrder checks what happens when a step is left out.
    facade.propagateDODs();
    facade.propagateROIs(rect(0, 0, kW, kH));
    facade.processFrame();
    std::vector<float> got;
    const Qor::ImageCPU* image = facade.output("dst").getImageCPU();
    // A missing image or one of another extent is reported without a fatal assertion, since this
    // function returns a value. The caller then gets an empty vector, which is why callers compare
    // the size before they index into the result.
    if (image == nullptr || image->positionExtent() != Qor::PositionExtentInPixelSpace({0, 0}, {kW, kH})) {
        ADD_FAILURE() << "no result of the whole image";
        return got;
    }
    // Reads row by row, then pixel, then channel, the layout of hostPixels, so got[i] and host[i]
    // belong to the same pixel and channel.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 4; ++c) got.push_back(channel(*image, x, y, c));
    return got;
}

// The base fixture supplies the started libraries and context_. A facade is handed the bare
// context pointer, so it has to be destroyed before the fixture lets go of context_; facades local
// to a test body are.
class QuentaGFacadeTest : public SieveletStartedTest {
protected:
    // The adapters are CPU ones in every mode, so runFrame can load plain floats and read "dst"
    // through getImageCPU even when the kernels run on the GPU.
    std::unique_ptr<QuentaGFacade> fromText(const std::string& text,
                                            QuentaGFacade::teGraphFacadeMode mode = QuentaGFacade::GPU_MODE) {
        return std::make_unique<QuentaGFacade>(text, context_.get(), mode, QuentaGFacade::CW_CPU_INPUT_ADAPTER_MODE,
                                               QuentaGFacade::CW_CPU_OUTPUT_ADAPTER_MODE);
    }
};

// Checks the pipeline that the facade builds around one kernel without any graph: an adapter per
// image, connected by name, and the queries that answer from the kernel's interface.
TEST_F(QuentaGFacadeTest, SingleKernel) {
    auto k = kernel(kMixKernel);
    QuentaGFacade facade(k, context_.get(), QuentaGFacade::GPU_MODE, QuentaGFacade::CW_GPU_INPUT_ADAPTER_MODE,
                         QuentaGFacade::CW_GPU_OUTPUT_ADAPTER_MODE);
    EXPECT_EQ(facade.getState(), 0);
    EXPECT_TRUE(facade.errorsAndWarnings().empty());
    std::vector<std::string> inputs, outputs;
    // The adapters are listed in name order, bg before src, although the kernel declares src
    // first. orderedImageParameters, checked further down, keeps the kernel's own order.
    for (const auto& [name, adapter] : facade.inputs()) inputs.push_back(name);
    for (const auto& [name, adapter] : facade.outputs()) outputs.push_back(name);
    EXPECT_EQ(inputs, (std::vector<std::string>{"bg", "src"}));
    EXPECT_EQ(outputs, std::vector<std::string>{"dst"});
    // bg -> Mix::bg, src -> Mix::src, Mix::dst -> dst.
    for (const char* name : {"bg", "src"}) {
        const auto* in = facade.input(name).outputNode()->imageOutput()->connectedInput();
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->name(), name);
        EXPECT_EQ(in->node(), consumerOf(facade, "src"));
    }
    // Follows the connection backwards, from the output adapter's first node to the node that
    // feeds it. It must be the same node that reads "src", so nothing stands between Mix and
    // either adapter.
    EXPECT_EQ(facade.output("dst").inputNode()->imageInput(uint64_t(0))->connectedOutput()->node(), consumerOf(facade, "src"));
    EXPECT_EQ(facade.pSink(), facade.output("dst").outputNode());
    EXPECT_EQ(facade.pKernel(), k);
    EXPECT_EQ(facade.pGraph(), nullptr);
    EXPECT_EQ(facade.orderedParameters(), k->kernelInterface().orderedParameters());
    EXPECT_EQ(facade.orderedImageParameters(), k->kernelInterface().orderedImageParameters());
    EXPECT_EQ(facade.channelCount("bg"), 4);
    EXPECT_EQ(facade.channelCount("dst"), 4);
    // channelCount takes names of inputs and outputs alike, while input() and output() each accept
    // names of their own direction: "dst" is a known image but not an input. The expected texts
    // are the conditions or messages of the failed checks.
    EXPECT_EQ(thrownText([&] { facade.channelCount("nothing"); }), "imageName unknown in graph in QuentaGFacade::channelCount");
    EXPECT_EQ(thrownText([&] { facade.input("dst"); }), "input not found");
    EXPECT_EQ(thrownText([&] { facade.output("src"); }), "output not found");
    // With a GPU input adapter, asking for the CPU image fails a check. A CPU adapter that has no
    // image yet returns null instead, as MultithreadModeTakesCpuAdapters shows.
    EXPECT_EQ(thrownText([&] { facade.input("src").getImageCPU(); }), "cpuInputPtr_");
    // The id of the only node is the kernel's name.
    std::ostringstream dump;
    dump << facade;
    EXPECT_NE(dump.str().find("FacadeNode Mix\n"), std::string::npos);
}

// Follows a parameter from the facade into the node and then to the pixels, with GPU adapters at
// both ends, so the result is read back from a texture and not through runFrame.
TEST_F(QuentaGFacadeTest, SingleKernelRunsOnTheGpuWithItsParameters) {
    QuentaGFacade facade(kernel(kMixKernel), context_.get(), QuentaGFacade::GPU_MODE,
                         QuentaGFacade::CW_GPU_INPUT_ADAPTER_MODE, QuentaGFacade::CW_GPU_OUTPUT_ADAPTER_MODE);
    facade.setPrecisionHint(ImageFilter::OUTPUT_PRECISION_16F);
    // The pointer stays valid across the frame because propagation updates this node's parameters
    // in place. The checks below read the same node before and after.
    Qor::Tidewire::Node* mix = consumerOf(facade, "src");
    facade.setParameter("gain", 3.0f);
    // Not yet in the node: the next propagation takes it there.
    EXPECT_FLOAT_EQ(parameterValue<float>(*mix, "gain"), 1.0f);
    const std::vector<float> src = hostPixels();
    // bg is src read backwards, so the two images differ and swapped inputs would give other sums.
    // The first float of src is 5/28 and of bg 18/28, so 3.0 * 5/28 + 0.5 * 18/28 = 24/28 is
    // expected there.
    std::vector<float> bg(src.rbegin(), src.rend());
    facade.input("src").load32BitFloatImageData(src.data(), Qor::PositionExtentInPixelSpace({0, 0}, {kW, kH}), {1, 1},
                                                Qor::PIXEL_FORMAT_RGBA, 0);
    // Both images are loaded before propagateDODs, because the sink's domain is worked out from
    // the extents of the inputs.
    facade.input("bg").load32BitFloatImageData(bg.data(), Qor::PositionExtentInPixelSpace({0, 0}, {kW, kH}), {1, 1},
                                               Qor::PIXEL_FORMAT_RGBA, 0);
    facade.propagateDODs();
    EXPECT_FLOAT_EQ(parameterValue<float>(*mix, "gain"), 3.0f);
    EXPECT_EQ(facade.sinkDomainOfDefinition(), rect(0, 0, kW, kH));
    facade.propagateROIs(rect(0, 0, kW, kH));
    facade.processFrame();
    // processFrame leaves both bits set, so a further frame over the same region needs no new
    // propagation. The last call of this test relies on that.
    EXPECT_EQ(facade.getState(), QuentaGFacade::STATE_DOD_DONE | QuentaGFacade::STATE_ROI_DONE);
    const Qor::ImageGPU* image = facade.output("dst").getImageGPU();
    ASSERT_NE(image, nullptr);
    // Reading the texture back needs an OpenGL context that is current on this thread, so it is
    // made current here rather than relying on what the frame left behind.
    context_->makeCurrent();
    const Texels t = readTexels(*image);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 4; ++c) {
                const std::size_t i = std::size_t((y * kW + x) * 4 + c);
                // Mix treats all four channels alike, so the expected value can be worked out
                // directly in host channel order.
                const float expected = src[i] * 3.0f + bg[i] * 0.5f;
                // A half float has 11 significant bits, so rounding is off by at most 1/2048 of
                // the value; the limit allows twice that. The constant part covers values near
                // zero. The expected values are never negative here, so no absolute value is
                // taken.
                EXPECT_NEAR(t.at(x, y, c), expected, expected / 1024.0f + 1e-3f) << x << "," << y << "," << c;
            }
    // A second frame runs without propagating again.
    facade.processFrame();
}

// A kernel without inputs has no adapter to start the pipeline from, so its own node has to be the
// emitter. Its "generated" region is unbounded, which makes the requested region alone decide the
// size of the result.
TEST_F(QuentaGFacadeTest, AKernelWithoutInputsStartsTheFrame) {
    auto fill = kernel("<languageVersion : 1.0;>\nkernel Fill\n<namespace : \"ns\"; vendor : \"v\"; version : 1;>\n{\n"
                       "output pixel4 dst;\nregion generated() { return everywhere(); }\n"
                       "void evaluatePixel() { dst = float4(0.25, 0.5, 0.75, 1.0); }\n}\n");
    QuentaGFacade facade(fill, context_.get(), QuentaGFacade::CPU_MODE, QuentaGFacade::CW_CPU_INPUT_ADAPTER_MODE,
                         QuentaGFacade::CW_CPU_OUTPUT_ADAPTER_MODE);
    ASSERT_EQ(facade.getState(), 0);
    EXPECT_TRUE(facade.inputs().empty());
    std::ostringstream dump;
    dump << facade;
    // Starting nodes are counted as emitters: here the kernel's node itself, where the Mix kernel
    // has two, one per input adapter.
    EXPECT_NE(dump.str().find("\n1 emitters\n"), std::string::npos);
    facade.setPrecisionHint(ImageFilter::OUTPUT_PRECISION_32F);
    facade.propagateDODs();
    // The domain is everywhere, so this 2 by 2 rectangle limits the output; the extent check below
    // depends on it.
    facade.propagateROIs(rect(0, 0, 2, 2));
    facade.processFrame();
    const Qor::ImageCPU* image = facade.output("dst").getImageCPU();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->positionExtent(), Qor::PositionExtentInPixelSpace({0, 0}, {2, 2}));
    // The host receives (a, r, g, b).
    const float expected[4] = {1.0f, 0.25f, 0.5f, 0.75f};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(channel(*image, x, y, c), expected[c]);
}

// Checks that the setting goes beyond the kernel's node to both ends of the output adapter's
// chain. A node left out would still choose its own pixel size.
TEST_F(QuentaGFacadeTest, OutputPixelExtentReachesTheLastNodeAndTheOutputChain) {
    QuentaGFacade facade(kernel(kMixKernel), context_.get(), QuentaGFacade::GPU_MODE,
                         QuentaGFacade::CW_GPU_INPUT_ADAPTER_MODE, QuentaGFacade::CW_CPU_OUTPUT_ADAPTER_MODE);
    // Looks for the phrase in the filter's debug text, so this check follows the wording of
    // debugWrite.
    auto forced = [](const ImageFilter& f) {
        std::ostringstream os;
        f.debugWrite(os);
        return os.str().find("forced output pixel extent") != std::string::npos;
    };
    // consumerOf returns a plain Node, while debugWrite is called here on an ImageFilter, hence
    // the cast. The check before the call makes sure that the phrase is not there from the start.
    auto* mix = dynamic_cast<ImageFilter*>(consumerOf(facade, "src"));
    ASSERT_NE(mix, nullptr);
    EXPECT_FALSE(forced(*mix));
    facade.setOutputPixelExtent(Qor::PixelExtentInWorldSpace(2.0f, 2.0f));
    EXPECT_TRUE(forced(*mix));
    EXPECT_TRUE(forced(*facade.output("dst").inputNode()));
    EXPECT_TRUE(forced(*facade.output("dst").outputNode()));
}

// A graph node without an embedded kernel is made by the registry: here the library's own
// premultiply kernel, by its metadata.
TEST_F(QuentaGFacadeTest, LibraryNodesByMetadata) {
    // The node gives name, namespace and vendor but no version, so the lookup is free to take the
    // highest version registered. There is no kernel element in the text, so a result proves that
    // the node came from the registry.
    const std::string text = graphDocument(
        "<inputImage type=\"image4\" name=\"src\"/>\n<outputImage type=\"image4\" name=\"dst\"/>\n"
        "<node id=\"p\" name=\"premultiply\" namespace=\"Qor\" vendor=\"Talvo\"/>\n"
        "<connect fromImage=\"src\" toNode=\"p\" toInput=\"src\"/>\n"
        "<connect fromNode=\"p\" fromOutput=\"dst\" toImage=\"dst\"/>\n");
    for (auto mode : {QuentaGFacade::GPU_MODE, QuentaGFacade::CPU_MODE}) {
        SCOPED_TRACE(mode);
        auto facade = fromText(text, mode);
        ASSERT_EQ(facade->getState(), 0) << ::testing::PrintToString(diagnostics(*facade));
        // The CPU result cannot be made as half floats, so the CPU mode asks for 32-bit output.
        // The GPU run uses 16-bit output, and the tolerance below is set for that.
        facade->setPrecisionHint(mode == QuentaGFacade::GPU_MODE ? ImageFilter::OUTPUT_PRECISION_16F
                                                                 : ImageFilter::OUTPUT_PRECISION_32F);
        const std::vector<float> host = hostPixels();
        const std::vector<float> got = runFrame(*facade, host);
        ASSERT_EQ(got.size(), host.size());
        // Host pixels are (a, r, g, b): the colour channels times the first.
        for (std::size_t i = 0; i < got.size(); ++i) {
            // i - i % 4 is the index of the pixel's alpha. For i = 1 that is 0, so 18/28 * 5/28,
            // about 0.115, is expected. Alpha itself passes unchanged.
            const float e = i % 4 == 0 ? host[i] : host[i] * host[i - i % 4];
            EXPECT_NEAR(got[i], e, e / 512.0f + 1e-4f) << i;
        }
    }
}

// Records the row slices a CPU kernel node runs, in place of its compiled code.
struct SliceRecorder {
    // Guards rows and threads, which several task threads may fill at once. The test reads them
    // without the lock, after the frame is done and the facade is gone.
    std::mutex mutex;
    std::vector<std::pair<int, int>> rows;  // first row, row count
    // A set keeps one entry per thread however many slices it ran, so its content tells which
    // threads took part.
    std::set<std::thread::id> threads;
};

// Notes the slice that it is asked to run and writes no pixels. run is const, so the notes go
// through the pointer into the recorder, which this class does not own and which must outlive it.
class RecordingRun : public Qor::GlintworkCPURunSetUp {
public:
    explicit RecordingRun(SliceRecorder* r) : r_(r) {}
    void run(const std::shared_ptr<Qor::Kernforge::CPUInputOutputImageSet>&,
             const Qor::PositionExtentInImageSpace& region) const override {
        std::lock_guard<std::mutex> lock(r_->mutex);
        // Notes the first row and the row count and leaves out the columns; the tests judge how
        // the rows are divided.
        r_->rows.emplace_back(region.position.y, region.extent.height);
        r_->threads.insert(std::this_thread::get_id());
    }

private:
    SliceRecorder* r_;
};

// Stands where a kernel's compiled functions would be. prepare ignores parameters, images and
// region and hands out a RecordingRun, so each node that uses it reports to the one shared
// recorder.
class RecordingFunctions : public Qor::GlintworkCPUPerPixelFunctions {
public:
    explicit RecordingFunctions(SliceRecorder* r) : r_(r) {}
    std::shared_ptr<const Qor::GlintworkCPURunSetUp> prepare(
        const Qor::Tidewire::ParameterSet&, const Qor::Tidewire::ParameterSet&,
        const std::shared_ptr<Qor::Kernforge::CPUInputOutputImageSet>&, const Qor::PositionExtentInImageSpace&,
        std::shared_ptr<Qor::Kernforge::VdxRuntimeConstantsBase>&) const override {
        return std::make_shared<RecordingRun>(r_);
    }

private:
    SliceRecorder* r_;
};

// CPU mode runs each CPU node's rows in one call on the calling thread; the multi-threaded mode
// splits them over the task threads (each row once).
TEST_F(QuentaGFacadeTest, CpuModeRunsSingleThreaded) {
    // The grain size is one setting for the whole process. It is saved here and put back by the
    // destructor below, which also runs when an ASSERT leaves the test early; otherwise later
    // tests would run with a grain of 1.
    const uint64_t grain = Qor::Tidewire::Controller::getMinimumGrainSize();
    // The image has just three rows, so a larger minimum could keep it in one piece and the
    // multi-threaded mode would have nothing to split.
    Qor::Tidewire::Controller::setMinimumGrainSize(1);
    struct RestoreGrain {
        uint64_t grain;
        ~RestoreGrain() { Qor::Tidewire::Controller::setMinimumGrainSize(grain); }
    } restoreGrain{grain};
    for (auto mode : {QuentaGFacade::CPU_MODE, QuentaGFacade::CPU_MODE_MULTITHREAD}) {
        SCOPED_TRACE(mode);
        // Declared before the compiler hook and the facade. Locals are destroyed in reverse order,
        // so the recorder is still there until nothing can call into it any more.
        SliceRecorder recorder;
        // Replaces the per-pixel compiler for the whole process, so it must be in place before the
        // facade is built. It ignores the kernel and hands out recording functions, which then
        // count for the adapters' swizzle kernels as well as for the graph's own.
        Qor::setGlintworkCPUPerPixelCompiler(
            [&recorder](const std::shared_ptr<Qor::Kernforge::Kernel>&) { return std::make_shared<RecordingFunctions>(&recorder); });
        // Takes the hook out again at the end of each round, before the recorder that it refers to
        // is destroyed.
        struct Restore {
            ~Restore() { Qor::setGlintworkCPUPerPixelCompiler(nullptr); }
        } restore;
        {
            // The inner scope ends the facade's life before the records are read and before the
            // hook is removed.
            auto facade = fromText(twoKernelGraph(), mode);
            ASSERT_EQ(facade->getState(), 0);
            facade->setPrecisionHint(ImageFilter::OUTPUT_PRECISION_32F);
            // The returned pixels are ignored, because the recording functions compute none.
            runFrame(*facade, hostPixels());
        }
        std::vector<int> covered(kH, 0);
        // Turns slices into a count per row, so the check does not depend on where the rows were
        // split or in which order the slices ran. A node run as {0, 2} and {2, 1} adds one to each
        // of the three rows, just like a single {0, 3}.
        for (const auto& [first, count] : recorder.rows)
            for (int y = first; y < first + count; ++y) ++covered[std::size_t(y)];
        // Four kernel nodes (the two adapters' swizzles and the graph's two): every row four times.
        EXPECT_EQ(covered, std::vector<int>(kH, 4));
        // The single-threaded mode is held to exact slices and one thread, the caller. For the
        // multi-threaded mode the split and the number of threads taking part are left open, since
        // they may vary from run to run.
        if (mode == QuentaGFacade::CPU_MODE) {
            EXPECT_EQ(recorder.rows, (std::vector<std::pair<int, int>>(4, {0, kH})));
            EXPECT_EQ(recorder.threads, std::set<std::thread::id>{std::this_thread::get_id()});
        }
    }
}

// Hosts that build and run facades on several threads at once (each compiles its graph, its
// kernels and its evaluate-parameters code): every thread gets what one thread alone gets.
TEST_F(QuentaGFacadeTest, FacadesBuiltAndRunOnSeveralThreadsAtOnceGetWhatOneThreadGets) {
    const std::vector<float> host = hostPixels();
    // Each call builds its own facade, so the calls share just the read-only host pixels, the
    // context pointer and whatever the libraries keep for the process. EXPECT is used for the
    // state because a fatal ASSERT contains a plain return, which a lambda with a result cannot
    // have.
    const auto buildAndRun = [&] {
        auto facade = fromText(twoKernelGraph(), QuentaGFacade::CPU_MODE);
        EXPECT_EQ(facade->getState(), 0) << ::testing::PrintToString(diagnostics(*facade));
        facade->setPrecisionHint(ImageFilter::OUTPUT_PRECISION_32F);
        facade->setParameter("amount", 0.75f);
        facade->setParameter("bias", 0.125f);
        return runFrame(*facade, host);
    };
    // The single-threaded result is made first and compared with the reference, so that it can
    // serve below as the exact yardstick for the threads.
    const std::vector<float> alone = buildAndRun();
    const std::vector<float> expected = twoKernelReference(host, 0.75f, 0.125f);
    ASSERT_EQ(alone.size(), expected.size());
    for (std::size_t i = 0; i < alone.size(); ++i) ASSERT_NEAR(alone[i], expected[i], 1e-5f) << i;
    for (const int threads : {2, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        constexpr int kRounds = 4;
        // The outer vector has its full size before any thread starts, and thread t touches
        // results[t] alone, so filling it needs no lock.
        std::vector<std::vector<std::vector<float>>> results(threads);
        std::vector<std::thread> workers;
        // t is captured by value: by reference, a worker could see the counter after the loop had
        // moved on and write into another thread's slot.
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                for (int r = 0; r < kRounds; ++r) results[t].push_back(buildAndRun());
            });
        // All workers are joined before any result is read, so the comparisons see finished
        // vectors.
        for (auto& w : workers) w.join();
        // Compares for exact equality, not within a tolerance: the same code on the same input
        // must give the same bits. Over both rounds of the outer loop that is 2 * 4 + 4 * 4 = 24
        // facades.
        for (int t = 0; t < threads; ++t)
            for (int r = 0; r < kRounds; ++r) EXPECT_EQ(results[t][r], alone) << "thread " << t << " round " << r;
    }
}

// Walks through the calls in the wrong order, the refusals of setParameter, and what reset does to
// the facade's values compared with those already in a node.
TEST_F(QuentaGFacadeTest, StateMachineOrder) {
    QuentaGFacade facade(kernel(kMixKernel), context_.get(), QuentaGFacade::CPU_MODE,
                         QuentaGFacade::CW_CPU_INPUT_ADAPTER_MODE, QuentaGFacade::CW_CPU_OUTPUT_ADAPTER_MODE);
    EXPECT_EQ(thrownText([&] { facade.processFrame(); }), "(getState() & STATE_DOD_DONE) && (getState() & STATE_ROI_DONE)");
    EXPECT_EQ(thrownText([&] { facade.propagateROIs(rect(0, 0, 1, 1)); }), "getState() & STATE_DOD_DONE");
    // The two refused calls left no trace: the facade is still idle and can be used in the right
    // order.
    EXPECT_EQ(facade.getState(), 0);
    // Parameters: no such name, a value of another type.
    EXPECT_EQ(thrownText([&] { facade.setParameter("nothing", 1.0f); }), "p1");
    // "p1" is the failed lookup of the name, "p2" the failed match of the type. Types must match
    // exactly: a float is not accepted for the int "steps", nor the int 1 for the float "gain".
    EXPECT_EQ(thrownText([&] { facade.setParameter("steps", 1.0f); }), "p2");
    EXPECT_EQ(thrownText([&] { facade.setParameter("gain", 1); }), "p2");
    facade.setParameter("steps", 4);
    // The ParameterBase overload copies another parameter's value.
    facade.setParameter("gain", Qor::Tidewire::Parameter<float>::create(2.5f, QorString("any")));
    // The value went into the facade's own "gain", and the name "any" of the parameter passed in
    // played no part. The cast is to a reference, so a parameter of another type would throw here
    // instead of giving null.
    EXPECT_FLOAT_EQ(dynamic_cast<Qor::Tidewire::Parameter<float>&>(*facade.parameters().getParameter(QorString("gain"))).value(), 2.5f);
    // reset: defaults back, not marked dirty.
    facade.propagateDODs();
    Qor::Tidewire::Node* mix = consumerOf(facade, "src");
    EXPECT_FLOAT_EQ(parameterValue<float>(*mix, "gain"), 2.5f);
    // Puts the facade's own parameters back and clears the state, but leaves the node as it is.
    // Nor does it mark the parameters as changed, which decides what the next propagation does.
    facade.reset();
    EXPECT_EQ(facade.getState(), 0);
    EXPECT_FLOAT_EQ(dynamic_cast<Qor::Tidewire::Parameter<float>&>(*facade.parameters().getParameter(QorString("gain"))).value(), 1.0f);
    facade.propagateDODs();
    // The facade now holds 1.0, but the node keeps 2.5 and its 4 steps, since a propagation with
    // nothing marked as changed hands no values over. A setParameter after reset would mark them,
    // and the values would then be passed on.
    EXPECT_FLOAT_EQ(parameterValue<float>(*mix, "gain"), 2.5f);
    EXPECT_EQ(parameterValue<int>(*mix, "steps"), 4);
}

// Makes processFrame throw in the middle of the pipeline and then uses the same facade again, to
// show that neither the state nor the old parameter values stay behind.
TEST_F(QuentaGFacadeTest, AFailingFrameResetsTheFacade) {
    auto facade = fromText(twoKernelGraph(), QuentaGFacade::CPU_MODE);
    ASSERT_EQ(facade->getState(), 0) << ::testing::PrintToString(diagnostics(*facade));
    const std::vector<float> host = hostPixels();
    facade->input("src").load32BitFloatImageData(host.data(), Qor::PositionExtentInPixelSpace({0, 0}, {kW, kH}), {1, 1},
                                                 Qor::PIXEL_FORMAT_RGBA, 0);
    facade->setParameter("bias", 0.25f);
    facade->propagateDODs();
    facade->propagateROIs(rect(0, 0, kW, kH));
    // Half floats of the CPU result cannot be made: the frame fails in the pipeline.
    facade->setPrecisionHint(ImageFilter::OUTPUT_PRECISION_16F);
    // Checks that something was thrown without fixing the message, which comes from inside the
    // pipeline.
    EXPECT_NE(thrownText([&] { facade->processFrame(); }), "");
    // Both the DOD and the ROI bit are gone, so the host has to propagate again after a failed
    // frame. The parameters went back too: "bias" was 0.25 and is now at its default of 0.
    EXPECT_EQ(facade->getState(), 0);
    EXPECT_FLOAT_EQ(dynamic_cast<Qor::Tidewire::Parameter<float>&>(*facade->parameters().getParameter(QorString("bias"))).value(), 0.0f);
    // After the failure the facade runs again.
    facade->setPrecisionHint(ImageFilter::OUTPUT_PRECISION_32F);
    // This also marks the parameters as changed, so the next propagation takes the reset bias of 0
    // to the node, which still held 0.25 from the failed frame. That is why the reference below
    // uses a bias of 0.
    facade->setParameter("amount", 1.0f);
    const std::vector<float> got = runFrame(*facade, host);
    const std::vector<float> expected = twoKernelReference(host, 1.0f, 0.0f);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-5f) << i;
}

// Shows when the evaluate-parameters function runs: during propagateDODs, neither when the facade
// is built nor when a graph parameter is set.
TEST_F(QuentaGFacadeTest, EvaluateParametersComputesANodeParameterFromAGraphParameter) {
    auto facade = fromText(twoKernelGraph());
    ASSERT_EQ(facade->getState(), 0) << ::testing::PrintToString(diagnostics(*facade));
    Qor::Tidewire::Node* first = consumerOf(*facade, "src");
    ASSERT_NE(first, nullptr);
    facade->setParameter("amount", 1.5f);
    // Still 0, though amount is 1.5 by now and even its default of 0.5 would give 1.0. After the
    // propagation it is 1.5 * 2.0 = 3.0, and later 4.0 * 2.0 = 8.0.
    EXPECT_FLOAT_EQ(parameterValue<float>(*first, "gain"), 0.0f);
    facade->propagateDODs();
    EXPECT_FLOAT_EQ(parameterValue<float>(*first, "gain"), 3.0f);
    // Without a propagation a new value stays in the facade.
    facade->setParameter("amount", 4.0f);
    EXPECT_FLOAT_EQ(parameterValue<float>(*first, "gain"), 3.0f);
    facade->propagateDODs();
    EXPECT_FLOAT_EQ(parameterValue<float>(*first, "gain"), 8.0f);
    EXPECT_EQ(facade->pKernel(), nullptr);
    EXPECT_NE(facade->pGraph(), nullptr);
    EXPECT_EQ(facade->orderedParameters(), (std::vector<std::string>{"amount", "bias"}));
    // "first" is a node id, and channelCount knows image names alone.
    EXPECT_EQ(thrownText([&] { facade->channelCount("first"); }), "imageName unknown in graph in QuentaGFacade::channelCount");
}

TEST_F(QuentaGFacadeTest, DiagnosticsAtGraphLines) {
    // The embedded kernel starts on line 7 of the document; its error on its own line 6 is
    // graph line 12.
    const std::string brokenKernel = graphDocument(
        "<inputImage type=\"image4\" name=\"src\"/>\n<outputImage type=\"image4\" name=\"dst\"/>\n"
        "<kernel><![CDATA[<languageVersion : 1.0;>\nkernel Bad\n<namespace : \"ns\"; vendor : \"v\"; version : 1;>\n{\n"
        "output pixel4 dst;\nvoid evaluatePixel() { dst = ; }\n}\n]]></kernel>\n"
        "<node id=\"n\" name=\"Bad\" namespace=\"ns\" vendor=\"v\"/>\n"
        "<connect fromImage=\"src\" toNode=\"n\" toInput=\"src\"/>\n<connect fromNode=\"n\" fromOutput=\"dst\" toImage=\"dst\"/>\n");
    auto facade = fromText(brokenKernel);
    // Bad graph text does not make the constructor throw. The facade exists in the error state and
    // carries the diagnostics, while the constructors that take a kernel or a graph object refuse
    // an invalid one.
    EXPECT_EQ(facade->getState(), QuentaGFacade::STATE_CONSTRUCTION_ERROR);
    const auto texts = diagnostics(*facade);
    ASSERT_FALSE(texts.empty());
    // Compares line and kind alone, the first five characters, so the compiler may word the
    // message as it likes.
    EXPECT_EQ(texts[0].substr(0, 5), "12 E ") << ::testing::PrintToString(texts);
    // The unknown node (the kernel did not compile) follows at its own line; no check ran.
    EXPECT_EQ(texts.back(), "15 E metadata does not match any library node");

    // An evaluate-parameters function with an error on its first line: the line it starts on.
    std::string text = twoKernelGraph();
    const std::string good = "first::gain = amount * 2.0;";
    // If the searched text were no longer in the graph, find would give npos and replace would
    // throw std::out_of_range, so an edit of twoKernelGraph cannot silently turn this into a test
    // of a valid graph.
    text.replace(text.find(good), good.size(), "first::gain = ;");
    auto broken = fromText(text);
    EXPECT_EQ(broken->getState(), QuentaGFacade::STATE_CONSTRUCTION_ERROR);
    int nodeLine = 1;
    // The line is one more than the number of line breaks before the node element. The function's
    // text starts on that same line, so an error in its first line belongs there.
    for (std::size_t i = 0; i < text.find("<node id=\"first\""); ++i) nodeLine += text[i] == '\n';
    const auto brokenTexts = diagnostics(*broken);
    ASSERT_FALSE(brokenTexts.empty());
    // The prefix is as long as the digits of the line number plus three characters for " E ".
    EXPECT_EQ(brokenTexts[0].substr(0, std::to_string(nodeLine).size() + 3), std::to_string(nodeLine) + " E ")
        << ::testing::PrintToString(brokenTexts);
    EXPECT_EQ(thrownText([&] { broken->pKernel(); }), "getState() != STATE_CONSTRUCTION_ERROR");
    EXPECT_EQ(thrownText([&] { broken->pGraph(); }), "getState() != STATE_CONSTRUCTION_ERROR");
    // The unary plus turns each captureless lambda into a plain function pointer. The three then
    // have one common type, which the braced list of the loop needs.
    for (auto call : {+[](QuentaGFacade& f) { f.propagateDODs(); }, +[](QuentaGFacade& f) { f.propagateROIs(rect(0, 0, 1, 1)); },
                      +[](QuentaGFacade& f) { f.processFrame(); }})
        EXPECT_EQ(thrownText([&] { call(*broken); }), "( getState() & ( STATE_PROCESSING | STATE_CONSTRUCTION_ERROR)) == 0");
    // reset does not lead out of the construction error; such a facade has to be built anew.
    broken->reset();
    EXPECT_EQ(broken->getState(), QuentaGFacade::STATE_CONSTRUCTION_ERROR);

    // Graph text with a syntax error: the reader's diagnostics, no pipeline.
    auto unreadable = fromText("<graph");
    EXPECT_EQ(unreadable->getState(), QuentaGFacade::STATE_CONSTRUCTION_ERROR);
    EXPECT_FALSE(unreadable->errorsAndWarnings().empty());
    // inputs() may be called in the error state and gives an empty map here, whereas input(name)
    // would fail for any name.
    EXPECT_TRUE(unreadable->inputs().empty());
}

// An evaluate-parameters text that defines no function of that name (a misspelt name, only
// helpers) is refused when the facade is built, with an error naming the node at the line where
// the text starts; the frame never runs into it.
TEST_F(QuentaGFacadeTest, AnEvaluateParametersTextWithoutTheFunctionIsRefusedWhenBuilt) {
    const std::string good = "void evaluateParameters() { first::gain = amount * 2.0; }";
    // Each row replaces the whole function text. The last one differs from the right name by a
    // single letter's case, so the lookup must tell upper and lower case apart; its helper also
    // puts the misspelt function on the second line, while the error is still expected at the
    // first.
    const struct {
        const char* what;
        std::string text;
    } rows[] = {
        {"a misspelt name", "void evaluateParameter() { first::gain = amount * 2.0; }"},
        {"only a helper", "float twice(float x) { return x * 2.0; }"},
        {"a helper and a misspelt name",
         "float twice(float x) { return x * 2.0; }\nvoid evaluateparameters() { first::gain = twice(amount); }"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Every row starts from a fresh graph text, because the replacement removes the piece that
        // the next row searches for.
        std::string text = twoKernelGraph();
        text.replace(text.find(good), good.size(), row.text);
        int line = 1;
        for (std::size_t i = 0; i < text.find("<node id=\"first\""); ++i) line += text[i] == '\n';
        for (const auto mode : {QuentaGFacade::CPU_MODE, QuentaGFacade::GPU_MODE}) {
            auto facade = fromText(text, mode);
            EXPECT_EQ(facade->getState(), QuentaGFacade::STATE_CONSTRUCTION_ERROR);
            std::vector<std::string> errors;
            // Warnings are left out, so the comparison below demands exactly one error but does
            // not object to warnings beside it.
            for (const std::string& d : diagnostics(*facade))
                if (d.find(" E ") != std::string::npos) errors.push_back(d);
            EXPECT_EQ(errors, std::vector<std::string>{std::to_string(line) +
                                                       " E node first: the evaluate-parameters text defines no "
                                                       "evaluateParameters function"});
            EXPECT_EQ(thrownText([&] { facade->propagateDODs(); }),
                      "( getState() & ( STATE_PROCESSING | STATE_CONSTRUCTION_ERROR)) == 0");
        }
    }
}

// A warning of an embedded kernel is collected at its graph line; the facade is still usable.
TEST_F(QuentaGFacadeTest, WarningsDoNotStopConstruction) {
    std::string text = twoKernelGraph();
    const std::string body = "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * gain; }";
    // The new body stays on one line, so the warning's line can be found by counting the line
    // breaks before the first "a__b".
    text.replace(text.find(body), body.size(),
                 "void evaluatePixel() { float a__b = gain; dst = sampleNearest(src, outCoord()) * a__b; }");
    auto facade = fromText(text);
    EXPECT_EQ(facade->getState(), 0);
    int kernelLine = 1;
    for (std::size_t i = 0; i < text.find("a__b"); ++i) kernelLine += text[i] == '\n';
    // The name occurs twice in the body, but exactly one warning is expected, at the line of its
    // declaration.
    EXPECT_EQ(diagnostics(*facade),
              std::vector<std::string>{std::to_string(kernelLine) + " W Two consecutive underscores are reserved for future use."});
}

TEST_F(QuentaGFacadeTest, UnknownMetadataAndTheHighestVersion) {
    std::string unknown = twoKernelGraph();
    // 13 is the length of name="Offset", so the attribute is exchanged and " namespace" stays. The
    // embedded kernel keeps its name Offset, which leaves the node without a match.
    unknown.replace(unknown.find("name=\"Offset\" namespace"), 13, "name=\"Absent\"");
    auto facade = fromText(unknown);
    EXPECT_EQ(facade->getState(), QuentaGFacade::STATE_CONSTRUCTION_ERROR);
    int nodeLine = 1;
    for (std::size_t i = 0; i < unknown.find("<node id=\"second\""); ++i) nodeLine += unknown[i] == '\n';
    // Only this error: no connection was made and no check ran.
    EXPECT_EQ(diagnostics(*facade), std::vector<std::string>{std::to_string(nodeLine) + " E metadata does not match any library node"});

    // Versions 1 and 3 of Gain: a node without version takes 3, one with version 1 takes 1.
    std::string versions = twoKernelGraph("");
    // The extra parameter "three" marks this version: whether the built node has it tells which of
    // the two Gain kernels was chosen.
    const std::string v3 = "<kernel><![CDATA[<languageVersion : 1.0;>\nkernel Gain\n<namespace : \"ns\"; vendor : \"v\"; version : 3;>\n{\n"
                           "input image4 src;\noutput pixel4 dst;\nparameter float gain;\nparameter float three;\n"
                           "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * gain * three; }\n}\n]]></kernel>\n";
    // Version 3 is put before version 1 in the document, so picking the last kernel read would
    // give the wrong answer here, and picking the first one would give the wrong answer in the
    // exact case below.
    versions.insert(versions.find("<kernel>"), v3);
    auto highest = fromText(versions);
    ASSERT_EQ(highest->getState(), 0) << ::testing::PrintToString(diagnostics(*highest));
    EXPECT_NE(consumerOf(*highest, "src")->parameter(QorString("three")), nullptr);
    // The insert position comes from a second copy of the same text, built with the default
    // version attribute, so the offset fits. The version attribute stands behind the kernels and
    // would not move it anyway.
    auto exact = fromText(twoKernelGraph("version=\"1\"").insert(twoKernelGraph().find("<kernel>"), v3));
    ASSERT_EQ(exact->getState(), 0) << ::testing::PrintToString(diagnostics(*exact));
    EXPECT_EQ(consumerOf(*exact, "src")->parameter(QorString("three")), nullptr);
}

TEST_F(QuentaGFacadeTest, FanOutClonesTheOutput) {
    // One output, copy.dst, is read by both inputs of Sum. The weights 1.0 and 2.0 differ, so a
    // missing branch would show as a factor of 2 or 1 in place of 3.
    const std::string text = graphDocument(
        "<inputImage type=\"image4\" name=\"src\"/>\n<outputImage type=\"image4\" name=\"dst\"/>\n"
        "<kernel><![CDATA[<languageVersion : 1.0;>\nkernel Copy\n<namespace : \"ns\"; vendor : \"v\"; version : 1;>\n{\n"
        "input image4 src;\noutput pixel4 dst;\nvoid evaluatePixel() { dst = sampleNearest(src, outCoord()); }\n}\n]]></kernel>\n"
        "<kernel><![CDATA[<languageVersion : 1.0;>\nkernel Sum\n<namespace : \"ns\"; vendor : \"v\"; version : 1;>\n{\n"
        "input image4 a;\ninput image4 b;\noutput pixel4 dst;\n"
        "void evaluatePixel() { dst = sampleNearest(a, outCoord()) + sampleNearest(b, outCoord()) * 2.0; }\n}\n]]></kernel>\n"
        "<node id=\"copy\" name=\"Copy\" namespace=\"ns\" vendor=\"v\"/>\n"
        "<node id=\"sum\" name=\"Sum\" namespace=\"ns\" vendor=\"v\"/>\n"
        "<connect fromImage=\"src\" toNode=\"copy\" toInput=\"src\"/>\n"
        "<connect fromNode=\"copy\" fromOutput=\"dst\" toNode=\"sum\" toInput=\"a\"/>\n"
        "<connect fromNode=\"copy\" fromOutput=\"dst\" toNode=\"sum\" toInput=\"b\"/>\n"
        "<connect fromNode=\"sum\" fromOutput=\"dst\" toImage=\"dst\"/>\n");
    for (auto mode : {QuentaGFacade::GPU_MODE, QuentaGFacade::CPU_MODE}) {
        SCOPED_TRACE(mode);
        auto facade = fromText(text, mode);
        ASSERT_EQ(facade->getState(), 0) << ::testing::PrintToString(diagnostics(*facade));
        auto* copy = dynamic_cast<ImageFilter*>(consumerOf(*facade, "src"));
        ASSERT_NE(copy, nullptr);
        // The first reader uses the output itself and the second one a clone of it, so two readers
        // make one clone.
        EXPECT_EQ(copy->numberOfClonedImageOutputs(), 1u);
        if (mode == QuentaGFacade::GPU_MODE) facade->setPrecisionHint(ImageFilter::OUTPUT_PRECISION_16F);
        else facade->setPrecisionHint(ImageFilter::OUTPUT_PRECISION_32F);
        const std::vector<float> host = hostPixels();
        const std::vector<float> got = runFrame(*facade, host);
        ASSERT_EQ(got.size(), host.size());
        // Copy passes host[i] on and Sum adds it once and twice: 18/28 becomes 54/28, about 1.929.
        // One tolerance serves both modes and is set by the half floats of the GPU run.
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], host[i] * 3.0f, host[i] * 3.0f / 512.0f + 1e-4f) << i;
    }
}

TEST_F(QuentaGFacadeTest, MultithreadModeTakesCpuAdapters) {
    // GPU adapters are asked for, but the multi-threaded CPU mode puts CPU adapters in their place
    // without reporting an error. A host has to fetch its images by the mode in effect, not by the
    // one it passed in.
    QuentaGFacade facade(kernel(kMixKernel), context_.get(), QuentaGFacade::CPU_MODE_MULTITHREAD,
                         QuentaGFacade::CW_GPU_INPUT_ADAPTER_MODE, QuentaGFacade::CW_GPU_OUTPUT_ADAPTER_MODE);
    // Null here means a CPU adapter that has no image yet; a GPU adapter would fail the check
    // instead, just as getImageGPU does on the next line.
    EXPECT_EQ(facade.input("src").getImageCPU(), nullptr);
    EXPECT_EQ(thrownText([&] { facade.input("src").getImageGPU(); }), "gpuInputPtr_");
    EXPECT_EQ(facade.output("dst").getImageCPU(), nullptr);
    EXPECT_NE(dynamic_cast<Qor::GlintworkFilterCPU*>(consumerOf(facade, "src")), nullptr);
    std::ostringstream dump;
    // The dump names the adapter modes in effect, not those given to the constructor.
    dump << facade;
    EXPECT_NE(dump.str().find("Input adapter mode : CW_CPU_INPUT_ADAPTER_MODE\n"), std::string::npos);
    EXPECT_NE(dump.str().find("Output adapter mode :CW_CPU_OUTPUT_ADAPTER_MODE\n"), std::string::npos);
}

TEST_F(QuentaGFacadeTest, FromACompiledGraph) {
    // An invalid graph object is refused with an exception, in contrast to invalid graph text,
    // which leaves a facade in the error state. thrownText turns the exception into the text of
    // the failed condition.
    EXPECT_EQ(thrownText([&] {
                  QuentaGFacade f(Qor::Kernforge::GraphCompiler("<graph").pGraph(), context_.get(), QuentaGFacade::GPU_MODE,
                                  QuentaGFacade::CW_CPU_INPUT_ADAPTER_MODE, QuentaGFacade::CW_CPU_OUTPUT_ADAPTER_MODE);
              }),
              "graph->isValid()");
    auto k = kernel(kMixKernel);
    // The error is added to a clone, so k itself stays valid and the refusal can be due to the
    // added entry alone.
    auto bad = k->clone();
    bad->appendErrorWarning(Qor::Kernforge::ErrorWarningInfo(0, 1, "broken", Qor::Kernforge::kInfoError));
    EXPECT_EQ(thrownText([&] {
                  QuentaGFacade f(bad, context_.get(), QuentaGFacade::GPU_MODE, QuentaGFacade::CW_CPU_INPUT_ADAPTER_MODE,
                                  QuentaGFacade::CW_CPU_OUTPUT_ADAPTER_MODE);
              }),
              "kernel->isValid()");
    auto graph = Qor::Kernforge::GraphCompiler(twoKernelGraph()).pGraph();
    QuentaGFacade facade(graph, context_.get(), QuentaGFacade::GPU_MODE, QuentaGFacade::CW_CPU_INPUT_ADAPTER_MODE,
                         QuentaGFacade::CW_CPU_OUTPUT_ADAPTER_MODE);
    EXPECT_EQ(facade.getState(), 0);
    // The facade hands back the very graph object it was given, not a copy of it.
    EXPECT_EQ(facade.pGraph(), graph);
    EXPECT_EQ(facade.channelCount("dst"), 4);
}

TEST_F(QuentaGFacadeTest, PrintersAndDump) {
    auto text = [](const auto& value) {
        std::ostringstream os;
        os << value;
        return os.str();
    };
    // The state is a set of bits printed by name, lowest bit first, each followed by a space. 12
    // has two bits set, 8 and 4, and 3 has 2 and 1; no bit at all prints as idle.
    EXPECT_EQ(text(QuentaGFacade::teFacadeExecutionState(0)), "idle");
    EXPECT_EQ(text(QuentaGFacade::teFacadeExecutionState(12)), "STATE_DOD_DONE STATE_ROI_DONE ");
    EXPECT_EQ(text(QuentaGFacade::teFacadeExecutionState(3)), "STATE_UNDER_CONSTRUCTION STATE_CONSTRUCTION_ERROR ");
    EXPECT_EQ(text(QuentaGFacade::CPU_MODE_MULTITHREAD), "CPU_MODE_MULTITHREAD");
    // A value outside the enumeration prints nothing and does not fail.
    EXPECT_EQ(text(QuentaGFacade::teGraphFacadeMode(7)), "");
    EXPECT_EQ(text(QuentaGFacade::CW_GPU_INPUT_ADAPTER_MODE), "CW_GPU_INPUT_ADAPTER_MODE");
    EXPECT_EQ(text(QuentaGFacade::CW_CPU_OUTPUT_ADAPTER_MODE), "CW_CPU_OUTPUT_ADAPTER_MODE");

    QuentaGFacade facade(kernel(kMixKernel), context_.get(), QuentaGFacade::GPU_MODE,
                         QuentaGFacade::CW_GPU_INPUT_ADAPTER_MODE, QuentaGFacade::CW_GPU_OUTPUT_ADAPTER_MODE);
    const std::string dump = text(facade);
    // 61 is the length of the two expected lines with their line breaks, so a change of this text
    // has to change the number as well.
    EXPECT_EQ(dump.substr(0, 61), "Start QuentaGFacade ---------------------------\nState : idle\n");
    // A new facade counts its parameters as changed, so its first propagation hands them to the
    // nodes even if the host has set none.
    EXPECT_NE(dump.find("Graphic mode : GPU_MODE\nInput adapter mode : CW_GPU_INPUT_ADAPTER_MODE\n"
                        "Output adapter mode :CW_GPU_OUTPUT_ADAPTER_MODE\nParameters dirty : 1\n"),
              std::string::npos);
    EXPECT_NE(dump.find("0 Errors and warnings\nKernel name(Mix) namespace(ns) vendor(v) version(1)"), std::string::npos);
    EXPECT_NE(dump.find("\n2 emitters\nOutput adapter dst\nCwImageOutputAdapter\n"), std::string::npos);
    // Indented parts: the facade node's own lines.
    EXPECT_NE(dump.find("FacadeNode Mix\n  Facade node id : Mix\n"), std::string::npos);
    const std::string end = "Not built from a graph\nGraph string : \nEnd QuentaGFacade ---------------------------\n";
    // Without this check a dump shorter than the expected end would make the unsigned subtraction
    // below wrap around, and substr would throw instead of the test failing cleanly.
    ASSERT_GE(dump.size(), end.size());
    EXPECT_EQ(dump.substr(dump.size() - end.size()), end);
}

// One graph through every mode: the results agree with the C++ reference (within half-float
// rounding on the GPU).
TEST_F(QuentaGFacadeTest, OneGraphInEveryMode) {
    const std::vector<float> host = hostPixels();
    // The same reference serves all three modes: every float times 1.5, plus 0.125 on the colour
    // channels.
    const std::vector<float> expected = twoKernelReference(host, 0.75f, 0.125f);
    for (auto mode : {QuentaGFacade::GPU_MODE, QuentaGFacade::CPU_MODE, QuentaGFacade::CPU_MODE_MULTITHREAD}) {
        SCOPED_TRACE(mode);
        auto facade = fromText(twoKernelGraph(), mode);
        ASSERT_EQ(facade->getState(), 0) << ::testing::PrintToString(diagnostics(*facade));
        facade->setPrecisionHint(mode == QuentaGFacade::GPU_MODE ? ImageFilter::OUTPUT_PRECISION_16F
                                                                 : ImageFilter::OUTPUT_PRECISION_32F);
        facade->setParameter("amount", 0.75f);
        facade->setParameter("bias", 0.125f);
        const std::vector<float> got = runFrame(*facade, host);
        ASSERT_EQ(got.size(), expected.size());
        // Half floats pass through the GPU pipeline, so its limit grows with the value, plus a
        // small constant for results near zero. The CPU modes work in 32-bit floats and are held
        // to a fixed 1e-5.
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], expected[i], mode == QuentaGFacade::GPU_MODE ? std::fabs(expected[i]) / 512.0f + 1e-4f : 1e-5f)
                << i;
    }
}

// A facade gives back everything it made: nodes, adapters, controller, compiled functions.
TEST_F(QuentaGFacadeTest, DestructionGivesEverythingBack) {
    // Builds, runs and destroys a facade: the unique_ptr goes out of scope when the lambda
    // returns, so the counts taken outside see the state after destruction. An ASSERT in here
    // leaves the lambda, not the test.
    auto once = [&](QuentaGFacade::teGraphFacadeMode mode) {
        auto facade = fromText(twoKernelGraph(), mode);
        ASSERT_EQ(facade->getState(), 0);
        facade->setPrecisionHint(mode == QuentaGFacade::GPU_MODE ? ImageFilter::OUTPUT_PRECISION_16F
                                                                 : ImageFilter::OUTPUT_PRECISION_32F);
        facade->setParameter("amount", 1.0f);
        runFrame(*facade, hostPixels());
    };
    for (auto mode : {QuentaGFacade::GPU_MODE, QuentaGFacade::CPU_MODE}) {
        SCOPED_TRACE(mode);
        once(mode);  // whatever the process keeps (pools, caches) exists from now on
        // The count from after the first run is the baseline. The second run must come back to
        // exactly this number; one object left behind per facade would already show. Blocks of the
        // object type are counted, no others.
        const std::size_t objects = Qor::Memory::liveBlocks(Qor::kMemoryTypeObject);
        once(mode);
        EXPECT_EQ(Qor::Memory::liveBlocks(Qor::kMemoryTypeObject), objects);
    }
}

// The framework started CPU-only: no OpenGL context anywhere.
class QuentaGFacadeCpuOnlyTest : public ::testing::Test {
protected:
    void SetUp() override {
        Qor::Core::Library::initialize();
        Qor::OGL::Library::initialize();
        Qor::Tidewire::Library::initialize();
        // The null pointer says that there is no OpenGL context, and false below starts the next
        // library without one too. The test asserts cpuOnlyMode first, so a change to this
        // start-up is noticed there.
        Qor::Pixelhost::Library::initialize(static_cast<const Qor::OGL::Context*>(nullptr), {});
        Nuk::install();
        Qor::Kernforge::Library::initialize();
        Qor::Loomrun::Library::initialize(false);
        Qor::Sievelet::Library::initialize();
    }
    void TearDown() override {
        // Terminates in exactly the reverse order of the start, so each library goes before those
        // that were started ahead of it.
        Qor::Sievelet::Library::terminate();
        Qor::Loomrun::Library::terminate();
        Qor::Kernforge::Library::terminate();
        Qor::Pixelhost::Library::terminate();
        Qor::Tidewire::Library::terminate();
        Qor::OGL::Library::terminate();
        Qor::Core::Library::terminate();
    }
};

// Runs the same graph, values and tolerance as OneGraphInEveryMode, this time with a null context
// passed to the facade. CPU mode with CPU adapters at both ends keeps the whole path off OpenGL.
TEST_F(QuentaGFacadeCpuOnlyTest, RunsTheGraphWithoutAContext) {
    ASSERT_TRUE(Qor::Loomrun::Library::cpuOnlyMode());
    QuentaGFacade facade(twoKernelGraph(), nullptr, QuentaGFacade::CPU_MODE, QuentaGFacade::CW_CPU_INPUT_ADAPTER_MODE,
                         QuentaGFacade::CW_CPU_OUTPUT_ADAPTER_MODE);
    ASSERT_EQ(facade.getState(), 0) << ::testing::PrintToString(diagnostics(facade));
    std::ostringstream dump;
    dump << facade;
    EXPECT_NE(dump.str().find("OGL context : NULL\n"), std::string::npos);
    facade.setPrecisionHint(ImageFilter::OUTPUT_PRECISION_32F);
    facade.setParameter("amount", 0.75f);
    facade.setParameter("bias", 0.125f);
    const std::vector<float> host = hostPixels();
    const std::vector<float> got = runFrame(facade, host);
    const std::vector<float> expected = twoKernelReference(host, 0.75f, 0.125f);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-5f) << i;
}

}  // namespace
