// The image-graph controller on a real llvmpipe context: runs on the caller's thread and on the
// task threads, the OpenGL error check, contexts and framebuffer objects, and the precision
// handed down from the sink.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/loomrun/filters/RGBToLABCPU.h"
#include "framework/loomrun/sources/ImageCPUInput.h"
#include "framework/loomrun/sources/ImageCPUOutput.h"
#include "framework/loomrun/tests/LoomrunTestSupport.h"
#include "framework/tidewire/Connector.h"
#include "framework/tidewire/tests/CancelRace.h"
#include "outside/qor_core/tests/Watchdog.h"
#include "outside/qor_ogl/Context.h"
#include "outside/qor_ogl/ExceptionOGL.h"
#include "platform/gl/HeadlessContext.h"

using namespace loomrun_test;
using Qor::LoomrunController;
using Qor::Tidewire::Connect;

namespace {

class LoomrunControllerTest : public LoomrunGlTest {};
class LoomrunControllerCpuTest : public LoomrunTest {};

// gradient -> affine (CPU, in row slices) -> upload -> invert (GPU, through the controller's
// framebuffer object), the last one the sink.
struct MixedGraph {
    explicit MixedGraph(const Qor::OGL::Context& context) : source(rect(1, 2, 8, 6)), affine("Affine", 0.5f, 0.25f) {
        Connect(source.out, affine.in);
        Connect(affine.out, upload.in);
        Connect(upload.out, invert.in);
        for (ImageFilter* f : std::initializer_list<ImageFilter*>{&source, &affine, &upload, &invert}) controller.addNode(f);
        controller.setImageSink(invert);
        controller.setContextGPU(context);
        controller.computeRegions(rect(0, 0, 100, 100));
    }
    // The sink's image equals the same computation as a plain loop.
    void expectResult() {
        ASSERT_TRUE(invert.out.hasData());
        const ImageGPU& image = invert.out.dataHolder().reference();
        ASSERT_EQ(image.positionExtent(), Qor::PositionExtentInPixelSpace({1, 2}, {8, 6}));
        const std::vector<float> pixels = readBack(image);
        for (int y = 2; y < 8; ++y)
            for (int x = 1; x < 9; ++x) {
                const Qor::float4 v = affine.apply(gradientAt(x, y));
                const float* p = &pixels[(std::size_t(y - 2) * 8 + std::size_t(x - 1)) * 4];
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], 1.0f - v[c], 1e-6f) << x << "," << y << " channel " << c;
                EXPECT_NEAR(p[3], v[3], 1e-6f) << x << "," << y;
            }
    }
    GradientSource source;
    AffineFilter affine;
    UploadNode upload;
    InvertGpuFilter invert;
    LoomrunController controller;
};

// A node that leaves an OpenGL error behind (and, when `fail` is set, then throws).
class ErrorNode : public ImageFilter {
public:
    ErrorNode() : ImageFilter("ErrorNode") {}
    int runs = 0;
    bool fail = false;

protected:
    void internalProcess() override {
        ++runs;
        glEnable(0xFFFF);
        if (fail) throw Qor::ResourceException(__FILE__, __LINE__, "tile 17 unreadable");
    }
};

// A node that is no image filter.
class PlainNode : public Qor::Tidewire::Node {
public:
    PlainNode() : Node(Qor::QorString("Plain")) {}
};

}  // namespace

TEST_F(LoomrunControllerTest, MixedGraphRunsSynchronouslyAndAsynchronously) {
    MixedGraph graph(*context_);
    graph.controller.process();
    EXPECT_TRUE(context_->isCurrent());
    graph.expectResult();
    EXPECT_FALSE(graph.affine.slices().empty());

    graph.controller.flushGraph();
    EXPECT_FALSE(graph.invert.out.hasData());
    graph.controller.processAsync();
    ASSERT_TRUE(graph.controller.wait(60.0, 0.001));
    graph.controller.checkException();
    // The context is back on the waiting thread.
    EXPECT_TRUE(context_->isCurrent());
    graph.expectResult();
    EXPECT_EQ(graph.source.runs(), 2);
    graph.controller.flushGraph();
}

// Host threads, each with a context sharing the host's and an image graph of its own, each
// round starting a run, cancelling it and waiting for it: every wait ends within its time-out,
// and a run after the last round gives the graph's result. Bounded: a hang fails the test.
TEST_F(LoomrunControllerTest, CancelledRunsOnFourThreadsEndWithinTheirTimeOuts) {
    constexpr int kThreads = 4, kRounds = 50;
    std::vector<std::unique_ptr<Qor::OGL::ContextOffscreen>> contexts;
    for (int t = 0; t < kThreads; ++t) contexts.push_back(std::make_unique<Qor::OGL::ContextOffscreen>(*context_));
    std::atomic<int> ended{0};
    {
        const Qor::test::Watchdog watchdog("4 threads x 50 cancelled image-graph runs", std::chrono::seconds(240));
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                const Qor::OGL::Context& context = *contexts[std::size_t(t)];
                context.makeCurrent();
                {
                    MixedGraph graph(context);
                    for (int round = 0; round < kRounds; ++round) {
                        graph.controller.processAsync();
                        graph.controller.cancelProcess();
                        // Ended: cut short (the wait says so) or finished already.
                        bool done = false;
                        const std::string text = thrownText([&] { done = graph.controller.wait(10, 0.001); });
                        if (done || text == "the run was cancelled") ++ended;
                        graph.controller.flushGraph();
                    }
                    graph.controller.processAsync();
                    EXPECT_TRUE(graph.controller.wait(60, 0.001));
                    graph.expectResult();
                    graph.controller.flushGraph();
                }
                platform::gl::HeadlessContext::releaseCurrent();
            });
        }
        for (std::thread& thread : threads) thread.join();
    }
    EXPECT_EQ(ended.load(), kThreads * kRounds);
    context_->makeCurrent();
}

TEST_F(LoomrunControllerTest, WaitIsFalseWhileANodeIsHeld) {
    HeldNode held;
    LoomrunController controller;
    controller.addNode(&held);
    controller.setImageSink(held);
    controller.setContextGPU(*context_);
    controller.processAsync();
    EXPECT_FALSE(controller.wait(0.05, 0.01));
    EXPECT_EQ(held.runs(), 0);
    held.release();
    EXPECT_TRUE(controller.wait(60.0, 0.001));
    EXPECT_EQ(held.runs(), 1);
    // The task ran with the controller's context current on its thread.
    EXPECT_EQ(held.runContext, context_->handle());
    EXPECT_TRUE(context_->isCurrent());
    EXPECT_TRUE(held.getImageDescInfoFromSource());
}

TEST_F(LoomrunControllerTest, OpenGLErrorsFailTheRunAndLeaveTheQueueEmpty) {
    // Errors the caller left behind: the run fails before any node runs.
    {
        HeldNode held;
        held.release();
        LoomrunController controller;
        controller.addNode(&held);
        controller.setImageSink(held);
        controller.setContextGPU(*context_);
        glEnable(0xFFFF);
        glEnable(0xFFFE);
        try {
            controller.process();
            ADD_FAILURE() << "no exception";
        } catch (const Qor::OGL::ExceptionOGL& e) {
            EXPECT_EQ(e.text(), "Processing failure due to OpenGL error");
            EXPECT_EQ(e.code(), static_cast<GLenum>(GL_INVALID_ENUM));
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_EQ(held.runs(), 0);
        controller.process();
        EXPECT_EQ(held.runs(), 1);
    }
    // Errors a node left behind: the nodes ran, then the run fails; also through wait.
    {
        ErrorNode node;
        LoomrunController controller;
        controller.addNode(&node);
        controller.setImageSink(node);
        controller.setContextGPU(*context_);
        EXPECT_EQ(thrownText([&] { controller.process(); }), "Processing failure due to OpenGL error");
        EXPECT_EQ(node.runs, 1);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        controller.processAsync();
        EXPECT_EQ(thrownText([&] { controller.wait(60.0, 0.001); }), "Processing failure due to OpenGL error");
        EXPECT_EQ(node.runs, 2);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    // A node that fails after leaving an error: the run raises the node's own failure, and the
    // error goes with it rather than failing the next run; also through wait.
    {
        ErrorNode node;
        HeldNode next;
        next.release();
        LoomrunController controller;
        controller.addNode(&node);
        controller.addNode(&next);
        controller.setContextGPU(*context_);
        node.fail = true;
        for (const bool async : {false, true}) {
            SCOPED_TRACE(async ? "processAsync and wait" : "process");
            controller.setImageSink(node);
            const std::string text = thrownText([&] {
                if (async) {
                    controller.processAsync();
                    controller.wait(60.0, 0.001);
                } else {
                    controller.process();
                }
            });
            EXPECT_NE(text.find("tile 17 unreadable"), std::string::npos) << text;
            controller.setImageSink(next);
            EXPECT_NO_THROW(controller.process());
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
            EXPECT_TRUE(controller.flushGraph());
        }
        EXPECT_EQ(node.runs, 2);
    }
}

// Each controller runs in its own context and puts back whatever was current; framebuffer
// objects belong to the context they were made in.
TEST_F(LoomrunControllerTest, ControllersOnTwoContextsLeaveTheCurrentContextAlone) {
    Qor::OGL::Context second;
    Qor::OGL::Context callers;
    callers.makeCurrent();
    HeldNode a, b;
    a.release();
    b.release();
    LoomrunController first, other;
    first.addNode(&a);
    first.setImageSink(a);
    other.addNode(&b);
    other.setImageSink(b);
    first.setContextGPU(*context_);
    EXPECT_TRUE(callers.isCurrent());
    other.setContextGPU(second);
    EXPECT_TRUE(callers.isCurrent());
    EXPECT_EQ(first.framebuffer()->context(), context_->handle());
    EXPECT_EQ(other.framebuffer()->context(), second.handle());

    first.process();
    EXPECT_TRUE(callers.isCurrent());
    other.process();
    EXPECT_TRUE(callers.isCurrent());
    EXPECT_EQ(a.runContext, context_->handle());
    EXPECT_EQ(b.runContext, second.handle());
    first.sleep(0.001);
    EXPECT_TRUE(callers.isCurrent());

    // Moving the first controller to the second context deletes its framebuffer object in the
    // first context, never the second context's object of the same name.
    const GLuint otherName = other.framebuffer()->objectID();
    second.makeCurrent();
    other.framebuffer()->bind();
    other.framebuffer()->unbind();
    callers.makeCurrent();
    first.setContextGPU(second);
    EXPECT_TRUE(callers.isCurrent());
    second.makeCurrent();
    EXPECT_TRUE(glIsFramebuffer(otherName));
    EXPECT_EQ(first.framebuffer()->context(), second.handle());
    context_->makeCurrent();
}

// With the precision taken from the sink every unspecified node gets the precision of the
// sink's image; without it, the nodes follow their inputs unless the sink writes into a bound
// image.
TEST_F(LoomrunControllerTest, SinkPrecisionIsHandedToEveryNode) {
    RegionFilter s("S"), f("F", 1);
    UploadNode upload;
    InvertGpuFilter sink;
    s.outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_8);
    s.setOutputChannels(3);
    Connect(s.out, f.in(0));
    Connect(f.out, upload.in);
    Connect(upload.out, sink.in);
    LoomrunController controller;
    for (ImageFilter* n : std::initializer_list<ImageFilter*>{&s, &f, &upload, &sink}) controller.addNode(n);
    controller.setImageSink(sink);
    EXPECT_EQ(thrownText([&] { controller.setNodeImageDescriptorInfo(true); }),
              "(pSink->imageOutput()->hasData()) == true");

    controller.setNodeImageDescriptorInfo(false);
    EXPECT_TRUE(s.getImageDescInfoFromSource());
    EXPECT_TRUE(sink.getImageDescInfoFromSource());
    s.setImageDescInfoFromSource(false);

    ImageGPU destination(Qor::PositionExtentInPixelSpace({0, 0}, {4, 4}), ImageGPU::PIXEL_FORMAT_RGBA16F, {}, true);
    sink.setBoundOutputImage(&destination);
    controller.setNodeImageDescriptorInfo(false);
    EXPECT_FALSE(s.getImageDescInfoFromSource());

    controller.setNodeImageDescriptorInfo(true);
    EXPECT_EQ(s.outputPrecisionHintParameter()->value(), ImageFilter::OUTPUT_PRECISION_8);
    EXPECT_EQ(f.outputPrecisionHintParameter()->value(), ImageFilter::OUTPUT_PRECISION_16F);
    EXPECT_EQ(upload.outputPrecisionHintParameter()->value(), ImageFilter::OUTPUT_PRECISION_16F);
    EXPECT_EQ(sink.outputPrecisionHintParameter()->value(), ImageFilter::OUTPUT_PRECISION_16F);
    // F fixes no channel count: it takes its source's.
    EXPECT_EQ(f.sourceChannels(), 3u);

    // A CPU sink whose image has no precision of its own.
    RegionFilter cpuSink("CpuSink", 1);
    ImageCPU bgra(ImageCPU::PIXEL_FORMAT_BGRA8, Qor::PositionExtentInPixelSpace({0, 0}, {2, 2}), {});
    cpuSink.setBoundOutputImage(&bgra);
    LoomrunController cpu;
    cpu.addNode(&cpuSink);
    cpu.setImageSink(cpuSink);
    EXPECT_EQ(thrownText([&] { cpu.setNodeImageDescriptorInfo(true); }),
              "Not implemented: ImageCPU Pixel format not supported");
    PlainNode plain;
    cpu.addNode(&plain);
    RegionFilter unbound("Unbound");
    cpu.setImageSink(unbound);
    EXPECT_EQ(thrownText([&] { cpu.setNodeImageDescriptorInfo(false); }), "iff!=0");
}

// The CPU colour conversion of a host, in slices on the controller, with a pair of host threads
// per graph: one runs frames while the other cancels them, 500 rounds each of eight pairs, freely
// or with the canceller held between its two steps while the frame starts. Each frame converts
// every row once and gives the uncancelled result, or raises the cancel once: never a frame that
// returns as done with rows left out, nor a refusal that names an earlier run.
TEST_F(LoomrunControllerCpuTest, AColourConversionAndACancelOnTwoThreadsFallInOneOrder) {
    // sRGB to Lab, recording the rows of each slice it converts.
    class RecordedConversion : public Qor::RGBToLABCPU {
    public:
        void processSlice(uint64_t begin, uint64_t end) override {
            if (onSlice) onSlice(end - begin);
            Qor::RGBToLABCPU::processSlice(begin, end);
            std::lock_guard<std::mutex> lock(mutex_);
            slices_.emplace_back(begin, end);
        }
        std::vector<std::pair<uint64_t, uint64_t>> slices() const {
            std::lock_guard<std::mutex> lock(mutex_);
            return slices_;
        }
        void forgetSlices() {
            std::lock_guard<std::mutex> lock(mutex_);
            slices_.clear();
        }
        std::function<void(uint64_t)> onSlice;

    private:
        mutable std::mutex mutex_;
        std::vector<std::pair<uint64_t, uint64_t>> slices_;
    };
    constexpr int kSize = 32;
    struct ConversionGraph {
        ConversionGraph() : image(ImageCPU::PIXEL_FORMAT_RGBA8, Qor::PositionExtentInPixelSpace({0, 0}, {kSize, kSize}), {1, 1}) {
            for (int i = 0; i < kSize * kSize * 4; ++i) image.pixels()[i] = uint8_t((unsigned(i) * 7919u) >> 3);
            source.setImageCPUWithNoOwnership(&image);
            conversion.onSlice = [this](uint64_t rows) {
                if (onSlice) onSlice(rows);
            };
            Connect(*source.imageOutput(), *conversion.imageInput(0));
            Connect(*conversion.imageOutput(), *sink.imageInput(0));
            for (ImageFilter* f : std::initializer_list<ImageFilter*>{&source, &conversion, &sink}) controller.addNode(f);
            controller.setImageSink(sink);
            controller.computeRegions(infiniteRegion());
            // The frame as a run without a cancel gives it.
            prepare();
            controller.process();
            const ImageCPU* result = sink.getImageCPU();
            QOR_ENFORCE_NOT_NULL(result);
            uncancelled.assign(result->pixels(), result->pixels() + bytesOf(*result));
        }
        ~ConversionGraph() { controller.flushGraph(); }
        static std::size_t bytesOf(const ImageCPU& result) {
            return std::size_t(result.capacityExtent().width) * std::size_t(result.capacityExtent().height) * 4;
        }
        void prepare() {
            conversion.forgetSlices();
            source.emit();
        }
        bool whole() const {
            const ImageCPU* result = sink.getImageCPU();
            return tidewire_test::eachRowOnce(conversion.slices(), kSize) && result != nullptr &&
                   bytesOf(*result) == uncancelled.size() &&
                   std::memcmp(result->pixels(), uncancelled.data(), uncancelled.size()) == 0;
        }
        uint64_t rowCount() const { return kSize; }
        ImageCPU image;
        Qor::ImageCPUInput source;
        RecordedConversion conversion;
        Qor::ImageCPUOutput sink;
        tidewire_test::HoldableController<LoomrunController> controller;
        std::function<void(uint64_t)> onSlice;
        std::vector<uint8_t> uncancelled;
    };
    constexpr int kPairs = 8, kRounds = 500;
    for (const tidewire_test::CancelRaceCase& c : tidewire_test::kCancelRaceCases) {
        SCOPED_TRACE(c.what);
        const auto counts = tidewire_test::runCancelRace<ConversionGraph>(
            c, kPairs, kRounds, [] { return std::make_unique<ConversionGraph>(); });
        tidewire_test::expectEveryRunWholeOrCancelled(counts, kPairs * kRounds);
    }
}
