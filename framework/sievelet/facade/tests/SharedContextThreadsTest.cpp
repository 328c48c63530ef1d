// A host that renders on several threads at once, each thread with an offscreen context of its
// own that shares its objects with the one context the framework was started with: every thread
// then takes its textures from one texture pool and its programs from one shader cache. Each
// thread builds and runs its own GPU graphs (source, two Gaussian passes, read-back) and its own
// graph facades in GPU mode, round after round; every round gives the pixels one thread alone
// gets, bit for bit, and nothing fails.
#include <gtest/gtest.h>

#include <barrier>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "framework/sievelet/facade/QuentaGFacade.h"
#include "framework/sievelet/tests/SieveletTestSupport.h"
#include "framework/tidewire/NodeLibrarian.h"
#include "framework/tidewire/Parameter.h"
#include "platform/gl/HeadlessContext.h"

using namespace sievelet_test;
using Qor::ImageFilter;
using Qor::QorString;

namespace {

constexpr int kThreads = 8;
constexpr int kW = 45, kH = 37;

using FilterPtr = std::unique_ptr<ImageFilter, Qor::QorDeleter>;

std::vector<float> hostPixels() {
    std::vector<float> p(std::size_t(kW) * kH * 4);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = float((i * 2654435761u) % 1009u) / 1008.0f;
    return p;
}

FilterPtr gpuBlurPass(int direction, float radius) {
    auto* node = dynamic_cast<ImageFilter*>(Qor::Tidewire::NodeLibrarian::Instance().createNodeByClientID(
        QorString("TLVO Qor SingleBlur"), Qor::Tidewire::eNodeTargetGPU));
    if (node == nullptr) return FilterPtr();
    // Kernel nodes on the GPU render half floats at this hint.
    node->outputPrecisionHintParameter()->setValue(ImageFilter::OUTPUT_PRECISION_16F);
    dynamic_cast<Qor::Tidewire::Parameter<float>*>(node->parameter(QorString("radius")))->setValue(radius);
    dynamic_cast<Qor::Tidewire::Parameter<int>*>(node->parameter(QorString("direction")))->setValue(direction);
    return FilterPtr(node);
}

// The result's floats, row by row; a result of another rectangle gives a failure text.
std::vector<float> resultFloats(const Qor::ImageCPU* image, int w, int h, std::string& failure) {
    if (image == nullptr || image->positionExtent() != Qor::PositionExtentInPixelSpace({0, 0}, {w, h})) {
        failure = "no result of the whole image";
        return {};
    }
    std::vector<float> got;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) got.push_back(channel(*image, x, y, c));
    return got;
}

// Source -> horizontal and vertical Gaussian pass -> read-back, built, run and destroyed in the
// context current on the calling thread (`context` is that context).
std::vector<float> runBlurGraph(const Qor::OGL::Context& context, const std::vector<float>& host, float radius,
                                std::string& failure) {
    Qor::ImageGPUInput source;
    FilterPtr horizontal = gpuBlurPass(0, radius), vertical = gpuBlurPass(1, radius);
    if (!horizontal || !vertical) {
        failure = "no GPU blur node";
        return {};
    }
    loadFloatImage(source, host, 0, 0, kW, kH);
    Qor::Tidewire::Connect(*source.imageOutput(), *horizontal->imageInput(QorString("src")));
    Qor::Tidewire::Connect(*horizontal->imageOutput(), *vertical->imageInput(QorString("src")));
    ReadBack back(*vertical);
    Qor::LoomrunController controller;
    runGraph(controller, {&source, horizontal.get(), vertical.get(), &back.toCpu, &back.sink}, context,
             rect(0, 0, kW, kH));
    std::vector<float> got = resultFloats(back.sink.getImageCPU(), kW, kH, failure);
    controller.flushGraph();
    return got;
}

// A graph of two library kernels: a premultiply and a horizontal Gaussian pass.
std::string facadeGraph() {
    return "<graph name=\"Blur\" xmlns=\"http://ns.talvo.com/GlintworkGraph\">\n"
           "<metadata name=\"namespace\" value=\"ns\"/>\n<metadata name=\"vendor\" value=\"v\"/>\n"
           "<metadata name=\"version\" type=\"int\" value=\"1\"/>\n"
           "<parameter type=\"float\" name=\"radius\"/>\n"
           "<inputImage type=\"image4\" name=\"src\"/>\n<outputImage type=\"image4\" name=\"dst\"/>\n"
           "<node id=\"p\" name=\"premultiply\" namespace=\"Qor\" vendor=\"Talvo\"/>\n"
           "<node id=\"b\" name=\"SingleBlur\" namespace=\"Qor\" vendor=\"Talvo\"/>\n"
           "<connect fromImage=\"src\" toNode=\"p\" toInput=\"src\"/>\n"
           "<connect fromNode=\"p\" fromOutput=\"dst\" toNode=\"b\" toInput=\"src\"/>\n"
           "<connect fromNode=\"b\" fromOutput=\"dst\" toImage=\"dst\"/>\n</graph>\n";
}

// A GPU-mode facade over the graph, given the host's context (it makes an offscreen context
// sharing it), built, run once and destroyed on the calling thread (whose current context makes
// the nodes).
std::vector<float> runFacade(const Qor::OGL::Context& hostContext, const std::vector<float>& host,
                             std::string& failure) {
    Qor::QuentaGFacade facade(facadeGraph(), &hostContext, Qor::QuentaGFacade::GPU_MODE,
                              Qor::QuentaGFacade::CW_CPU_INPUT_ADAPTER_MODE,
                              Qor::QuentaGFacade::CW_CPU_OUTPUT_ADAPTER_MODE);
    if (facade.getState() != 0) {
        failure = "the facade did not build";
        for (const auto& d : facade.errorsAndWarnings()) failure += "; " + d.text;
        return {};
    }
    facade.setPrecisionHint(ImageFilter::OUTPUT_PRECISION_16F);
    facade.setParameter("radius", 3.0f);
    facade.input("src").load32BitFloatImageData(host.data(), Qor::PositionExtentInPixelSpace({0, 0}, {kW, kH}), {1, 1},
                                                Qor::PIXEL_FORMAT_RGBA, 0);
    facade.propagateDODs();
    facade.propagateROIs(rect(0, 0, kW, kH));
    facade.processFrame();
    return resultFloats(facade.output("dst").getImageCPU(), kW, kH, failure);
}

// Runs `work(context, failure)` for `rounds` rounds on each of kThreads threads, each with an
// offscreen context of its own that shares `host` current, all of them starting together; a
// round's failure text, or its pixels that differ from `alone`, fail the test.
template <typename Work>
void onThreads(const Qor::OGL::Context& host, int rounds, const std::vector<float>& alone, Work work) {
    std::vector<std::unique_ptr<Qor::OGL::ContextOffscreen>> contexts;
    for (int t = 0; t < kThreads; ++t) contexts.push_back(std::make_unique<Qor::OGL::ContextOffscreen>(host));
    std::barrier<> start(kThreads);
    std::vector<std::vector<std::string>> failures{std::size_t(kThreads)};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            const Qor::OGL::Context& context = *contexts[std::size_t(t)];
            context.makeCurrent();
            start.arrive_and_wait();
            for (int r = 0; r < rounds; ++r) {
                std::string failure;
                try {
                    if (work(context, failure) != alone && failure.empty()) failure = "other pixels";
                } catch (const std::exception& e) {
                    failure = std::string("threw ") + e.what();
                }
                if (!failure.empty()) failures[std::size_t(t)].push_back("round " + std::to_string(r) + ": " + failure);
            }
            platform::gl::HeadlessContext::releaseCurrent();
        });
    for (auto& w : workers) w.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[std::size_t(t)].size(), 0u) << "thread " << t << ", first: "
                                                      << (failures[std::size_t(t)].empty() ? "" : failures[std::size_t(t)][0]);
    }
}

class SharedContextThreadsTest : public SieveletStartedTest {};

}  // namespace

TEST_F(SharedContextThreadsTest, GpuGraphsOnThreadsWhoseContextsShareTheHostsGiveOneThreadsPixels) {
    const std::vector<float> host = hostPixels();
    std::string failure;
    const std::vector<float> alone = runBlurGraph(*context_, host, 4.0f, failure);
    ASSERT_EQ(failure, "");
    // A blur, not a copy: the passes ran.
    ASSERT_NE(alone, host);

    onThreads(*context_, 50, alone,
              [&](const Qor::OGL::Context& context, std::string& f) { return runBlurGraph(context, host, 4.0f, f); });
}

TEST_F(SharedContextThreadsTest, GpuFacadesOnThreadsSharingTheHostsContextGiveOneThreadsPixels) {
    const std::vector<float> host = hostPixels();
    std::string failure;
    const std::vector<float> alone = runFacade(*context_, host, failure);
    ASSERT_EQ(failure, "");
    ASSERT_NE(alone, host);

    // Each thread's context makes the nodes; the facade runs in a context of its own.
    onThreads(*context_, 16, alone, [&](const Qor::OGL::Context&, std::string& f) { return runFacade(*context_, host, f); });
}
