/*
 * Builds kernels from source text and runs the framework around a rendering test. The text goes
 * through the front end and the image analysis, and the diagnostics of both are gathered into one
 * list that is handed to the Kernel before its function trees are rewritten. The fixture starts
 * its libraries around one OpenGL context and stops several of them again afterwards, last started
 * first.
 */
#include "framework/kernforge/backend_glsl/tests/GlslKernelSupport.h"

#include "framework/kernforge/api/Library.h"
#include "framework/kernforge/backend_utils/RequiredKernelMetadata.h"
#include "framework/kernforge/backend_utils/tests/FrontEndFixture.h"
#include "framework/kernforge/parser/ContinueRewriter.h"
#include "framework/pixelhost/Library.h"
#include "framework/tidewire/Library.h"
#include "outside/nuk/Nuk.h"
#include "outside/qor_core/Library.h"
#include "outside/qor_ogl/Library.h"

namespace Qor::Kernforge::test {

std::string gpuKernelText(const std::string& body) {
    return "<languageVersion : 1.0;>\nkernel K\n<namespace : \"test\"; vendor : \"test\"; version : 1;>\n{\n" + body +
           "\n}\n";
}

std::shared_ptr<Kernel> imageKernelFromText(const std::string& text) {
    auto records = compileFrontEnd(text);
    EXPECT_EQ(records.size(), 1u);
    // EXPECT_EQ records a failure but lets the function run on, so this return keeps records[0]
    // from being read on an empty list.
    if (records.size() != 1) return nullptr;
    AnalyzedKernel k = analyzeImageKernel(records[0]);
    std::vector<ErrorWarningInfo> diagnostics = records[0].diagnostics();
    if (k.kernelData) {
        // The analysis' own diagnostics, then the required metadata.
        const auto& own = k.kernelData->errorsAndWarnings();
        diagnostics.insert(diagnostics.end(), own.begin(), own.end());
        checkRequiredKernelMetadata(k.kernelInterface.kernelMetadata(), diagnostics);
    } else {
        // Without kernel data the analysis leaves plain text lines; those starting with "E|"
        // become errors at position 0, 0 and the rest are dropped.
        for (const auto& d : k.diagnostics)
            if (d.rfind("E|", 0) == 0) diagnostics.emplace_back(0, 0, d, kInfoError);
    }
    auto kernel = makeShared<Kernel>(k.kernelData ? k.kernelInterface : KernelInterface(), records[0].parseTree(),
                                     k.perPixelFunctions, k.perFrameFunctions, diagnostics, k.kernelData);
    ContinueRewriter perPixel(kernel->pPerPixelFunctionsParseTree());
    ContinueRewriter perFrame(kernel->pPerFrameFunctionsParseTree());
    return kernel;
}

void GpuFixture::SetUp() {
    Core::Library::initialize();
    OGL::Library::initialize();
    context_.makeCurrent();
    Tidewire::Library::initialize();
    Pixelhost::Library::initialize(&context_, VideoMemory::Configuration());
    Nuk::install();
    Library::initialize();
}

void GpuFixture::TearDown() {
    context_.makeCurrent();
    // Reads the error state of the current context, so it comes after makeCurrent and before the
    // libraries go.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    Library::terminate();
    Pixelhost::Library::terminate();
    Tidewire::Library::terminate();
    OGL::Library::terminate();
}

}  // namespace Qor::Kernforge::test
