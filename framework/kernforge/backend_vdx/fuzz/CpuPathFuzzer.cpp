// Feeds arbitrary text through the whole CPU path: the image-kernel front end, the IR module
// and its preparation, the translation into JIT instructions and the JIT compile of every valid
// kernel, at the level this processor offers. A text must end in diagnostics, in code, or in a
// clean refusal of the back end (Qor::InternalException); a crash, a hang or any other
// exception is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/api/Library.h"
#include "framework/kernforge/backend_vdx/IR2VdxPerPixelFunctionsBackEndCompiler.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = startLibrary();
    if (!ready) std::abort();
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::shared_ptr<Kernel>> kernels;
    try {
        kernels = KernelFrontEndCompiler(text, nullptr, {}).kernels();
    } catch (const InternalException&) {
        return 0;  // the front end's own designed refusals
    }
    for (const auto& kernel : kernels) {
        if (!kernel->isValid()) continue;
        try {
            IR2VdxPerPixelFunctionsBackEndCompiler backEnd(kernel, IR2VdxPerPixelFunctionsBackEndCompiler::kNoImageOptimization);
            (void)backEnd.perPixelCompiledFunctions()->getContextInfo();
        } catch (const InternalException&) {
            // a construct the CPU path refuses
        }
    }
    return 0;
}
