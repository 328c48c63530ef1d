// Graph facades built, run and destroyed on 1, 2, 4 and 8 threads at once, each thread doing the
// same work: a facade from graph text with one embedded kernel (a 5 x 5 weighted blur whose
// gain an evaluate-parameters function computes), one frame over a 32 x 32 image, then
// destroyed. A facade's build compiles its kernel and its evaluate-parameters function for the
// CPU. In CPU mode the frame runs on the CPU; in GPU mode on llvmpipe, each thread with an
// offscreen context of its own current that shares the host's (the one the framework was started
// with), which every facade is given: all threads then share one texture pool and one shader
// cache. The row of n threads reports its wall time per round of facades and "x_one_thread",
// that time over the time of one thread for the same round in the same mode (n times the work):
// 1 would be perfect scaling, n no scaling at all. Every facade's result is compared with the
// one thread's, bit for bit; a difference fails the row.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/sievelet/bench/BenchmarkFramework.h"
#include "framework/sievelet/facade/QuentaGFacade.h"
#include "framework/tidewire/Controller.h"
#include "platform/gl/HeadlessContext.h"

namespace {

using Qor::QuentaGFacade;

constexpr int kSize = 32;
constexpr int kFacadesPerThread = 4;

std::string graphText() {
    return "<graph name=\"Blur\" xmlns=\"http://ns.talvo.com/GlintworkGraph\">\n"
           "<metadata name=\"namespace\" value=\"ns\"/>\n<metadata name=\"vendor\" value=\"v\"/>\n"
           "<metadata name=\"version\" type=\"int\" value=\"1\"/>\n"
           "<parameter type=\"float\" name=\"amount\"/>\n"
           "<inputImage type=\"image4\" name=\"src\"/>\n<outputImage type=\"image4\" name=\"dst\"/>\n"
           "<kernel><![CDATA[<languageVersion : 1.0;>\nkernel Blur\n<namespace : \"ns\"; vendor : \"v\"; version : 1;>\n{\n"
           "input image4 src;\noutput pixel4 dst;\nparameter float gain;\n"
           "void evaluatePixel() {\n  float4 acc = float4(0.0);\n  float total = 0.0;\n"
           "  for (int dy = -2; dy <= 2; ++dy)\n    for (int dx = -2; dx <= 2; ++dx) {\n"
           "      float w = 1.0 / (1.0 + float(dx * dx + dy * dy));\n"
           "      acc = acc + w * sampleNearest(src, outCoord() + float2(float(dx), float(dy)));\n"
           "      total = total + w;\n    }\n  dst = gain * acc / total;\n}\n}\n]]></kernel>\n"
           "<node id=\"blur\" name=\"Blur\" namespace=\"ns\" vendor=\"v\">"
           "<evaluateParameters>void evaluateParameters() { blur::gain = amount * 2.0; }</evaluateParameters></node>\n"
           "<connect fromImage=\"src\" toNode=\"blur\" toInput=\"src\"/>\n"
           "<connect fromNode=\"blur\" fromOutput=\"dst\" toImage=\"dst\"/>\n</graph>\n";
}

const Qor::Sievelet::BenchmarkFramework* g_framework = nullptr;

// Builds a facade, runs one frame, gives back the result's floats; empty when something failed
// (a GPU facade is given the host's context).
std::vector<float> buildRunAndDestroy(const std::string& text, const std::vector<float>& host, bool gpu) {
    QuentaGFacade facade(text, gpu ? &g_framework->context() : nullptr,
                         gpu ? QuentaGFacade::GPU_MODE : QuentaGFacade::CPU_MODE,
                         QuentaGFacade::CW_CPU_INPUT_ADAPTER_MODE, QuentaGFacade::CW_CPU_OUTPUT_ADAPTER_MODE);
    if (facade.getState() != 0) return {};
    facade.setPrecisionHint(Qor::ImageFilter::OUTPUT_PRECISION_32F);
    facade.setParameter("amount", 0.75f);
    facade.input("src").load32BitFloatImageData(host.data(), Qor::PositionExtentInPixelSpace({0, 0}, {kSize, kSize}),
                                                {1, 1}, Qor::PIXEL_FORMAT_RGBA, 0);
    facade.propagateDODs();
    facade.propagateROIs(Qor::PositionExtentInWorldSpace(Qor::PositionInWorldSpace(0.0f, 0.0f), Qor::ExtentInWorldSpace(float(kSize), float(kSize))));
    facade.processFrame();
    const Qor::ImageCPU* image = facade.output("dst").getImageCPU();
    if (image == nullptr) return {};
    const auto* first = reinterpret_cast<const float*>(image->pixels());
    return std::vector<float>(first, first + image->byteSize() / sizeof(float));
}

double g_oneThreadSeconds[2] = {0.0, 0.0};

// Arguments: the number of threads, and 0 for CPU mode or 1 for GPU mode.
void BM_FacadesOnThreads(benchmark::State& state) {
    const int threads = int(state.range(0));
    const bool gpu = state.range(1) != 0;
    state.SetLabel(gpu ? "GPU mode" : "CPU mode");
    const std::string text = graphText();
    std::vector<float> host(std::size_t(kSize) * kSize * 4);
    for (std::size_t i = 0; i < host.size(); ++i) host[i] = float((i * 2654435761u) % 997u) / 997.0f;
    const std::vector<float> reference = buildRunAndDestroy(text, host, gpu);
    if (reference.empty()) {
        state.SkipWithError("the facade did not build or run");
        return;
    }
    double seconds = 0.0;
    std::atomic<bool> different{false};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&] {
                std::unique_ptr<Qor::OGL::ContextOffscreen> context;
                if (gpu) {
                    context = std::make_unique<Qor::OGL::ContextOffscreen>(g_framework->context());
                    context->makeCurrent();
                }
                for (int k = 0; k < kFacadesPerThread; ++k) {
                    try {
                        if (buildRunAndDestroy(text, host, gpu) != reference) different = true;
                    } catch (const std::exception&) {
                        different = true;
                    }
                }
                if (gpu) platform::gl::HeadlessContext::releaseCurrent();
            });
        for (auto& w : workers) w.join();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    if (different) state.SkipWithError("a facade's result differs from the one thread's");
    const double perRound = seconds / double(state.iterations());
    if (threads == 1) g_oneThreadSeconds[gpu] = perRound;
    state.counters["facades"] = double(threads * kFacadesPerThread);
    if (g_oneThreadSeconds[gpu] > 0.0) state.counters["x_one_thread"] = perRound / g_oneThreadSeconds[gpu];
}

BENCHMARK(BM_FacadesOnThreads)
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
    ->ArgNames({"threads", "gpu"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    {
        const Qor::Sievelet::BenchmarkFramework framework;
        g_framework = &framework;
        benchmark::RunSpecifiedBenchmarks();
        g_framework = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
