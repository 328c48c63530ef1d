// Compile time of generated code whose size is a long chain: helper functions where each calls
// the one before it (evaluatePixel calls the last), function libraries where each imports the
// one before it (the kernel imports the last; also each importing the two before it), one
// function with many locals, a written-out box filter of n x n samples, the refusal of a nest
// of n loops, and n ifs one after the other. Each benchmark compiles one kernel through the
// front end and the CPU back end (IR, passes, JIT), the "FrontEnd" rows the libraries and the
// kernel's front end only; the chain's length is the argument.
// A compile that grew with the square of the length would show as a fourfold time per
// doubling; the "per_link" counter (seconds per function or library) stays flat when the work is linear.
#include <benchmark/benchmark.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/FunctionLibrary.h"
#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/LibraryFrontEndCompiler.h"
#include "framework/kernforge/api/Library.h"
#include "framework/kernforge/backend_vdx/IR2VdxPerPixelFunctionsBackEndCompiler.h"
#include "framework/kernforge/tests/ChainTexts.h"
#include "framework/pixelhost/Library.h"
#include "framework/tidewire/Library.h"
#include "outside/nuk/Nuk.h"
#include "outside/qor_core/Library.h"
#include "outside/qor_ogl/Context.h"
#include "outside/qor_ogl/Library.h"

namespace Qor::Kernforge {
namespace {

void compileForTheCpu(const std::string& text, const std::shared_ptr<const FunctionLibrary>& library,
                      benchmark::State& state) {
    const auto kernels = KernelFrontEndCompiler(text, library, {}).kernels();
    if (kernels.size() != 1 || !kernels[0]->isValid()) {
        state.SkipWithError("the chain kernel did not compile");
        return;
    }
    // A chain too long for the CPU path's temporaries is refused; the time to the refusal counts.
    try {
        const auto compiled = IR2VdxPerPixelFunctionsBackEndCompiler(
                                  kernels[0], IR2VdxPerPixelFunctionsBackEndCompiler::kNoImageOptimization)
                                  .perPixelCompiledFunctions();
        if (!compiled) state.SkipWithError("no CPU code");
        benchmark::DoNotOptimize(compiled);
    } catch (const std::exception& refused) {
        state.counters["refused"] = 1;
        state.SetLabel(refused.what());
    }
}

// Seconds per link of the chain.
void perFunction(benchmark::State& state) {
    state.counters["per_link"] = benchmark::Counter(double(state.range(0)),
                                                    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FunctionChain(benchmark::State& state) {
    const std::string text = chaintext::functionChainKernel(int(state.range(0)));
    for (auto _ : state) compileForTheCpu(text, nullptr, state);
    perFunction(state);
}

void BM_LibraryChain(benchmark::State& state) {
    const std::vector<std::string> libraries = chaintext::libraryChain(int(state.range(0)));
    const std::string text = chaintext::libraryChainKernel(int(state.range(0)));
    for (auto _ : state) {
        const auto library = LibraryFrontEndCompiler(libraries, {}).functionLibrary();
        compileForTheCpu(text, library, state);
    }
    perFunction(state);
}

// A written-out n x n box filter, one statement a sample ("acc = acc + sampleNearest(src,
// outCoord() + float2(dx, dy));"): the argument is n, per_link the time per sample.
void BM_BoxFilter(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::string text = chaintext::chainKernelHead("Sized") + chaintext::boxFilterBody(n) + "\n}\n";
    for (auto _ : state) compileForTheCpu(text, nullptr, state);
    state.counters["per_link"] = benchmark::Counter(double(n * n), benchmark::Counter::kIsIterationInvariantRate |
                                                                       benchmark::Counter::kInvert);
}

// A nest of n while loops, each declaring the next loop's counter: the CPU path runs out of
// temporaries some fifty loops deep, and the time to the refusal is what counts.
void BM_NestedLoopsRefused(benchmark::State& state) {
    const std::string text =
        chaintext::chainKernelHead("Sized") + chaintext::nestedWhileLoopsBody(int(state.range(0)), "float4(v)") + "\n}\n";
    for (auto _ : state) compileForTheCpu(text, nullptr, state);
    perFunction(state);
}

// The libraries alone, compiled and imported by the kernel's front end (no CPU code: a long
// chain is refused for the CPU path's temporaries).
void compileLibrariesAndKernel(const std::vector<std::string>& libraries, const std::string& text,
                               benchmark::State& state) {
    const auto library = LibraryFrontEndCompiler(libraries, {}).functionLibrary();
    const auto kernels = KernelFrontEndCompiler(text, library, {}).kernels();
    if (library->nLibraries() != int(libraries.size()) || kernels.size() != 1 || !kernels[0]->isValid())
        state.SkipWithError("the libraries or the kernel did not compile");
}

void BM_LibraryChainFrontEnd(benchmark::State& state) {
    const std::vector<std::string> libraries = chaintext::libraryChain(int(state.range(0)));
    const std::string text = chaintext::libraryChainKernel(int(state.range(0)));
    for (auto _ : state) compileLibrariesAndKernel(libraries, text, state);
    perFunction(state);
}

void BM_LibraryDiamondsFrontEnd(benchmark::State& state) {
    const std::vector<std::string> libraries = chaintext::libraryDiamonds(int(state.range(0)));
    const std::string text = chaintext::libraryChainKernel(int(state.range(0)));
    for (auto _ : state) compileLibrariesAndKernel(libraries, text, state);
    perFunction(state);
}

// n ifs with an else one after the other on one local (a chain of n diamonds in the flow graph):
// per_link the time per if.
void BM_SequentialBranches(benchmark::State& state) {
    const std::string text =
        chaintext::chainKernelHead("Sized") + chaintext::sequentialBranchesBody(int(state.range(0))) + "\n}\n";
    for (auto _ : state) compileForTheCpu(text, nullptr, state);
    perFunction(state);
}

// One function with many locals, each read once: float aK = p.x; ... dst = src * a(n-1).
void BM_Locals(benchmark::State& state) {
    const int n = int(state.range(0));
    std::string text = chaintext::chainKernelHead("Locals") + "input image4 src;\noutput pixel4 dst;\n" +
                       "void evaluatePixel() {\n    float2 p = outCoord();\n";
    for (int k = 0; k < n; ++k) text += "    float a" + std::to_string(k) + " = p.x;\n";
    text += "    dst = sampleNearest(src, p) * a" + std::to_string(n - 1) + ";\n}\n}\n";
    for (auto _ : state) compileForTheCpu(text, nullptr, state);
    perFunction(state);
}

BENCHMARK(BM_BoxFilter)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_NestedLoopsRefused)->Arg(100)->Arg(200)->Arg(400)->Arg(990)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FunctionChain)->Arg(400)->Arg(800)->Arg(1600)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LibraryChain)->Arg(400)->Arg(800)->Arg(1600)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LibraryChainFrontEnd)->Arg(1250)->Arg(2500)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LibraryDiamondsFrontEnd)->Arg(1250)->Arg(2500)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SequentialBranches)->Arg(125)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Locals)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace Qor::Kernforge

int main(int argc, char** argv) {
    using namespace Qor;
    Core::Library::initialize();
    OGL::Library::initialize();
    OGL::Context context;
    context.makeCurrent();
    Tidewire::Library::initialize();
    Pixelhost::Library::initialize(&context, VideoMemory::Configuration());
    Nuk::install();
    Kernforge::Library::initialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Kernforge::Library::terminate();
    Pixelhost::Library::terminate();
    Tidewire::Library::terminate();
    OGL::Library::terminate();
    return 0;
}
