// A host compiling kernels from several threads at once: every public entry that compiles
// (function libraries, image, material and vertex kernels, the metadata header, general-purpose
// code, graphs, the GLSL and CPU back ends) gives each thread what one thread alone gets, bit
// for bit: diagnostics, printed kernels, GLSL text and the pixels the CPU code writes.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/kernforge/FunctionLibrary.h"
#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/KernelFrontEndMetadataExtractor.h"
#include "framework/kernforge/LibraryFrontEndCompiler.h"
#include "framework/kernforge/MaterialKernelFrontEndCompiler.h"
#include "framework/kernforge/VertexKernelFrontEndCompiler.h"
#include "framework/kernforge/backend_glsl/GLSLPerPixelFunctionsBackEndCompiler.h"
#include "framework/kernforge/backend_vdx/IR2VdxGeneralPurposeBackEndCompiler.h"
#include "framework/kernforge/backend_vdx/IR2VdxGeneralPurposeRuntime.h"
#include "framework/kernforge/general_purpose/GeneralPurposeFrontEndCompiler.h"
#include "framework/kernforge/graph/GraphCompiler.h"
#include "framework/kernforge/tests/CpuRunSupport.h"
#include "framework/kernforge/tests/FrontEndTestSupport.h"
#include "framework/tidewire/Parameter.h"

namespace Qor::Kernforge {
namespace {

using ConcurrentCompileTest = fetest::InitializedLibraryTest;

// Tone imports Base although Base comes after it in the list, so the library compiler has to
// resolve the import across the sources whatever their order. toned() scales the pixel and clamps
// it to 0 to 2.
const std::string kLibraries[] = {
    "<languageVersion : 1.0;>\nlibrary Tone {\nimport Base;\n"
    "float4 toned(float4 p, float g) { return Base::clamped(p * g); }\n}\n",
    "<languageVersion : 1.0;>\nlibrary Base {\n"
    "float4 clamped(float4 p) { return clamp(p, float4(0.0), float4(2.0)); }\n}\n",
};

// Two valid kernels (one importing the libraries, one with a loop and a helper) and one with an
// error between them.
const std::string kKernels =
    "<languageVersion : 1.0;>\n" +
    fetest::imageKernelOnly("Toned", "import Tone;\ninput image4 src;\noutput pixel4 dst;\nparameter float gain;\n"
                                     "void evaluatePixel() { dst = Tone::toned(sampleNearest(src, outCoord()), gain); }") +
    fetest::imageKernelOnly("Broken", "output pixel4 dst;\nvoid evaluatePixel() { dst = undeclaredHere; }") +
    fetest::imageKernelOnly("Summed",
                            "input image4 src;\noutput pixel4 dst;\nparameter float gain;\n"
                            "float4 at(float dx) { return sampleLinear(src, outCoord() + float2(dx, 0.0)); }\n"
                            "void evaluatePixel() { float4 s = float4(0.0);\n"
                            "  for (int i = 0; i < 5; i++) { s += at(float(i) - 2.0) * gain; }\n"
                            "  if (s.r > 1.0) { s = s * 0.5; }\n  dst = s / 5.0; }");

// Has a vertex and a fragment function joined by the interpolated uv. The material kernel is
// compiled and printed, not run, so its share of the comparison is its printed form and no pixels.
const std::string kMaterial =
    "<languageVersion : 1.0;>\nmaterial kernel M\n<namespace : \"t\"; vendor : \"t\"; version : 1;>\n{\n"
    "  input image4 tex;\n  input vertex float3 position;\n  interpolated float2 uv;\n"
    "  parameter float gloss;\n  output float4 color;\n"
    "  void evaluateVertex() { uv = position.xy; }\n"
    "  void evaluateFragment() { color = sample(tex, uv) * gloss; }\n}\n";
const std::string kVertex =
    "<languageVersion : 1.0;>\nvertex kernel V\n<namespace : \"t\"; vendor : \"t\"; version : 1;>\n{\n"
    "  input vertex float4 position;\n  output float4 clip;\n  parameter float scale;\n"
    "  void evaluateVertex() { clip = position * scale; }\n}\n";

// A graph with one node: src goes into the embedded Gain kernel and its dst becomes the graph's
// output. The node names the kernel by name, namespace, vendor and version, so these have to agree
// with the embedded kernel's own metadata.
const std::string kGraph =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<graph name=\"G\" xmlns=\"http://ns.talvo.com/GlintworkGraph\">\n"
    "<metadata name=\"namespace\" value=\"t\"/><metadata name=\"vendor\" value=\"t\"/>"
    "<metadata name=\"version\" type=\"int\" value=\"1\"/>\n"
    "<inputImage type=\"image4\" name=\"src\"/><outputImage type=\"image4\" name=\"dst\"/>\n"
    "<kernel><![CDATA[" +
    fetest::imageKernelText("Gain", vdxtest::kGainBody) +
    "]]></kernel>\n"
    "<node id=\"g\" name=\"Gain\" namespace=\"test\" vendor=\"test\" version=\"1\"/>\n"
    "<connect fromImage=\"src\" toNode=\"g\" toInput=\"src\"/>"
    "<connect fromNode=\"g\" fromOutput=\"dst\" toImage=\"dst\"/>\n</graph>\n";

// Writes one diagnostic per line, which lets the test below look for an error at the start of a
// line.
void append(std::ostringstream& out, const std::vector<ErrorWarningInfo>& diagnostics) {
    for (const auto& line : fetest::printed(diagnostics)) out << line << '\n';
}

// Everything one round of compiles makes, as text; the CPU output pixels as their bytes.
std::string compileEverything(const std::shared_ptr<const FunctionLibrary>& shared) {
    // The steps run in a fixed order and write into one local stream, so two calls can be compared
    // as whole strings. Anything added here has to print the same on every run: an address or a
    // time would make equal results differ.
    std::ostringstream out;
    // A library of this call's own, compiled anew each time, so that library compiles overlap
    // between the threads as well.
    const auto library = LibraryFrontEndCompiler({std::begin(kLibraries), std::end(kLibraries)}, {}).functionLibrary();
    append(out, library->errorsAndWarnings());
    out << library->parseTreeAsString();

    Tidewire::ParameterSet parameters;
    parameters.insert(Tidewire::Parameter<float>::create(1.25f, QorString("gain")));
    const auto in = cputest::image();
    // Kernels are compiled against the call's own library and again against the one all threads
    // hold, which covers several compiles reading the same library object at once.
    for (const auto& lib : {std::shared_ptr<const FunctionLibrary>(library), shared}) {
        for (const auto& kernel : KernelFrontEndCompiler(kKernels, lib, {}).kernels()) {
            // Diagnostics are written before the validity check, so the broken kernel still
            // contributes its error and is then kept away from the back ends.
            append(out, kernel->errorsAndWarnings());
            if (!kernel->isValid()) continue;
            out << *kernel;
            out << GLSLPerPixelFunctionsBackEndCompiler(kernel, Float16FilteringInShader).perPixelCompiledFunctions()->glslSource();
            const auto result = cputest::image();
            cputest::run(kernel, parameters, *in, "src", *result, "dst");
            // 16 bytes per pixel, four 32-bit floats. The length is passed explicitly because the
            // bytes may contain zeros, which would end a C string. Comparing bytes is stricter
            // than comparing floats: 0.0 and -0.0 differ.
            out << std::string(reinterpret_cast<const char*>(result->image->pixels()),
                               std::size_t(result->capacity.width) * result->capacity.height * 16);
        }
    }
    out << *MaterialKernelFrontEndCompiler(kMaterial, shared, {}).materialKernel();
    out << *VertexKernelFrontEndCompiler(kVertex, shared, {}).vertexKernel();
    // Reads the same three-kernel text for names and metadata alone, without being given a
    // library.
    const KernelFrontEndMetadataExtractor extractor(kKernels, {});
    for (const auto& k : extractor.kernels()) {
        out << k.name() << '\n';
        printParameterVector(out, k.metadata());
    }

    const auto tree = GeneralPurposeFrontEndCompiler("void evaluateParameters() { scaled = gain * 3.0 + 1.0; }",
                                                     {{"gain", GlintworkType::Float}}, {{"scaled", GlintworkType::Float}}, {})
                          .pParseTree();
    append(out, tree->errorsAndWarnings());
    // The function name has to match the one in the source above, and gain is declared again as an
    // input with its type.
    const auto evaluate =
        IR2VdxGeneralPurposeBackEndCompiler(tree, "evaluateParameters", {{"gain", GlintworkType::Float, {}}}, {})
            .pCompiledFunctions();
    Tidewire::ParameterSet results;
    // Takes gain from the same set as the pixel runs: scaled = 1.25 * 3.0 + 1.0 = 4.75.
    IR2VdxGeneralPurposeRuntime(evaluate, nullptr).runFunction(parameters, results);
    // The cast to a reference throws std::bad_cast if a result is not a float, so a wrong type
    // ends the round instead of being skipped.
    for (const auto& p : results) out << p->name() << ' ' << dynamic_cast<Tidewire::Parameter<float>&>(*p).value() << '\n';

    // The graph is compiled but not run: its validity and its diagnostics are what is compared.
    const auto graph = GraphCompiler(kGraph).pGraph();
    out << graph->isValid() << '\n';
    append(out, graph->errorsAndWarnings());
    return out.str();
}

TEST_F(ConcurrentCompileTest, ThreadsCompilingAtOnceEachGetWhatOneThreadGets) {
    const auto shared = LibraryFrontEndCompiler({std::begin(kLibraries), std::end(kLibraries)}, {}).functionLibrary();
    // The reference is made before a worker starts, with the same shared library the workers will
    // use.
    const std::string alone = compileEverything(shared);
    // Checks that the reference holds the two valid kernels and the broken one's error. Otherwise
    // threads that all fail in the same way as the reference would count as equal.
    ASSERT_NE(alone.find("\nToned\n<"), std::string::npos);
    ASSERT_NE(alone.find("\nSummed\n<"), std::string::npos);
    ASSERT_NE(alone.find("\nE|0:15: "), std::string::npos) << "the broken kernel's error";

    for (const int threads : {2, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        constexpr int kRounds = 12;
        // Both outer vectors get their full size before the threads start and are not resized
        // afterwards. A thread writes to its own index alone, so no lock is needed.
        std::vector<std::vector<std::string>> results(threads);
        std::vector<std::string> failures(threads);
        std::atomic<int> ready{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                // A starting gate: a thread counts itself in and yields until all have arrived.
                // Otherwise the first could be well into its rounds before the last is created,
                // and the compiles would overlap less.
                ++ready;
                while (ready.load() < threads) std::this_thread::yield();
                // An exception leaving a thread's function would end the whole process through
                // std::terminate, so its text is kept and reported after the join.
                try {
                    for (int r = 0; r < kRounds; ++r) results[t].push_back(compileEverything(shared));
                } catch (const std::exception& e) {
                    failures[t] = e.what();
                }
            });
        // Joining makes the workers' writes visible here and guarantees that no thread still uses
        // the captured locals when they go out of scope.
        for (auto& w : workers) w.join();
        for (int t = 0; t < threads; ++t) {
            EXPECT_EQ(failures[t], "") << "thread " << t;
            // A thread that threw has fewer strings than rounds; stopping here keeps the loop
            // below from reading past the end.
            ASSERT_EQ(results[t].size(), std::size_t(kRounds)) << "thread " << t;
            // Compares inside EXPECT_TRUE because EXPECT_EQ would print both texts on a mismatch,
            // raw pixel bytes included.
            for (int r = 0; r < kRounds; ++r) EXPECT_TRUE(results[t][r] == alone) << "thread " << t << " round " << r;
        }
    }
}

}  // namespace
}  // namespace Qor::Kernforge
