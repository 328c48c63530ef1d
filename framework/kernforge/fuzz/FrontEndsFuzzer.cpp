// Feeds arbitrary text to the public front ends, on a library started as a host starts it
// (once per process). The first byte picks the front end: image, material or vertex kernels,
// function libraries (the rest cut at NUL bytes into several library texts, so the import
// ordering runs too), general-purpose code (with two parameters and a dependent declared), or
// the metadata extractor. Every input must end in kernels or results with diagnostics, or in
// one of the designed refusals below; a crash, a hang or any other exception is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/KernelFrontEndMetadataExtractor.h"
#include "framework/kernforge/LibraryFrontEndCompiler.h"
#include "framework/kernforge/MaterialKernelFrontEndCompiler.h"
#include "framework/kernforge/VertexKernelFrontEndCompiler.h"
#include "framework/kernforge/api/Library.h"
#include "framework/kernforge/general_purpose/GeneralPurposeFrontEndCompiler.h"
#include "framework/pixelhost/Library.h"
#include "framework/tidewire/Library.h"
#include "outside/nuk/Nuk.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Library.h"
#include "outside/qor_ogl/Context.h"
#include "outside/qor_ogl/Library.h"

namespace {

using namespace Qor;
using namespace Qor::Kernforge;

bool startLibrary() {
    Core::Library::initialize();
    OGL::Library::initialize();
    static OGL::Context context;
    context.makeCurrent();
    Tidewire::Library::initialize();
    Pixelhost::Library::initialize(&context, VideoMemory::Configuration());
    Nuk::install();
    Library::initialize();
    return Library::isInitialized();
}

// The refusal the front ends are designed to give for some texts: a material, vertex, library
// or general-purpose text that is not exactly one unit.
bool isDesignedRefusal(const std::string& text) { return text == "frontEnd.frontEndDatas().size() == 1"; }

void compileOnce(uint8_t choice, const std::string& text) {
    switch (choice % 6) {
    case 0: {
        for (const auto& kernel : KernelFrontEndCompiler(text, nullptr, {}).kernels()) {
            if (!kernel->isValid()) continue;
            (void)kernel->clone();
        }
        break;
    }
    case 1: {
        const auto kernel = MaterialKernelFrontEndCompiler(text, nullptr, {}).materialKernel();
        if (kernel->isValid()) (void)kernel->clone();
        break;
    }
    case 2: {
        const auto kernel = VertexKernelFrontEndCompiler(text, nullptr, {}).vertexKernel();
        if (kernel->isValid()) (void)kernel->clone();
        break;
    }
    case 3: {
        std::vector<std::string> texts;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i == text.size() || text[i] == '\0') {
                texts.push_back(text.substr(start, i - start));
                start = i + 1;
            }
        }
        const auto functions = LibraryFrontEndCompiler(texts, {}).functionLibrary();
        (void)functions->errorsAndWarnings();
        break;
    }
    case 4: {
        const std::vector<ParameterNameType> parameters{{"gain", GlintworkType::Float}, {"count", GlintworkType::Int}};
        const std::vector<ParameterNameType> dependents{{"result", GlintworkType::Float2}};
        (void)GeneralPurposeFrontEndCompiler(text, parameters, dependents, {}).pParseTree()->parseTreeAsString();
        break;
    }
    default: {
        const KernelFrontEndMetadataExtractor extractor(text, {});
        (void)extractor.kernels().size();
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = startLibrary();
    if (!ready) std::abort();
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        compileOnce(data[0], text);
    } catch (const Qor::InternalException& e) {
        if (!isDesignedRefusal(e.text())) throw;
    }
    return 0;
}
