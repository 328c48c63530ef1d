/*
 * Compiles a kernel's per-pixel function at width 4, and a second time as the pointwise variant
 * when the kernel is pointwise. Both results belong to one object that merges their counts,
 * reports their buffer optimisation, prints them and deletes them. A separate helper classifies
 * source text by its markers.
 */
#include "framework/kernforge/backend_vdx/IR2VdxPerPixelFunctionsBackEndCompiler.h"

#include <cctype>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/backend_vdx/VdxModulePreparation.h"
#include "framework/kernforge/jit/core/CpuFeatures.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

VdxPerPixelCompiledFunctions::~VdxPerPixelCompiledFunctions() {
    delete pSrcFunc;
    delete pPointwiseFunc;
}

VdxContextInfo VdxPerPixelCompiledFunctions::getContextInfo() const {
    QOR_ASSERT(pSrcFunc);
    VdxContextInfo info = pSrcFunc->contextInfo;
    if (pPointwiseFunc) info.merge(pPointwiseFunc->contextInfo);
    info.applyDefaults();
    return info;
}

// The pointwise function can turn the answer either way: with an optimised source function, a
// pointwise function that is not optimised gives kNotSIMDOpt, and an absent one still gives
// kAllSIMDOpt. With a source function that is not optimised, an optimised pointwise one gives
// kPointwiseSIMDOpt.
VdxPerPixelCompiledFunctions::VdxPerPixelSIMDOptCompiled_e VdxPerPixelCompiledFunctions::getSIMDOpt() const {
    if (pSrcFunc && pSrcFunc->bCompiledForSIMDOptimizedBuffers)
        return (!pPointwiseFunc || pPointwiseFunc->bCompiledForSIMDOptimizedBuffers) ? kAllSIMDOpt : kNotSIMDOpt;
    return (pPointwiseFunc && pPointwiseFunc->bCompiledForSIMDOptimizedBuffers) ? kPointwiseSIMDOpt : kNotSIMDOpt;
}

void VdxPerPixelCompiledFunctions::CancelAndDestroy() {
    if (pSrcFunc) pSrcFunc->releaseCode();
    if (pPointwiseFunc) pPointwiseFunc->releaseCode();
}

std::ostream& operator<<(std::ostream& os, const VdxPerPixelCompiledFunctions& f) {
    if (f.pSrcFunc) {
        os << "Vdx compiled function " << f.kernel_->name() << std::endl;
        os << *f.pSrcFunc;
    }
    if (f.pPointwiseFunc) {
        os << "Vdx compiled function " << f.kernel_->name() << " ** for pointwise execution **" << std::endl;
        os << *f.pPointwiseFunc;
    }
    return os;
}

IR2VdxPerPixelFunctionsBackEndCompiler::IR2VdxPerPixelFunctionsBackEndCompiler(std::shared_ptr<Kernel> kernel,
                                                                               ImageOptimization optimization)
    : kernel_(std::move(kernel)) {
    auto module = generateKernelModule(kernel_, ir::Module::ImagePerPixel);
    std::shared_ptr<VdxPerPixelCompiledFunctions> compiled(new VdxPerPixelCompiledFunctions(kernel_));
    IR2VdxBackEndCompiler backEnd(module, kernel_->name(), optimization == kImageOptimization);
    compiled->pSrcFunc = backEnd.compilePerPixelFunction(false, 4);
    if (kernel_->pointwise()) {
        // Both variants come from the same module and back end, so the first one's translation
        // state has to go before the second begins.
        backEnd.resetTranslator();
        compiled->pPointwiseFunc = backEnd.compilePerPixelFunction(true, 4);
    }
    compiled_ = compiled;
}

IR2VdxPerPixelFunctionsBackEndCompiler::~IR2VdxPerPixelFunctionsBackEndCompiler() = default;

void IR2VdxPerPixelFunctionsBackEndCompiler::DisableSSE4() { WGFShaderCompiler::DisableSSE4(); }
void IR2VdxPerPixelFunctionsBackEndCompiler::DisableAVX() { WGFShaderCompiler::DisableAVX(); }

SourceType getSourceType_DEPRECATED_2_0(const std::string& text) {
    std::string copy;
    copy.reserve(text.size());
    for (char c : text) {
        // std::isspace needs a value that fits unsigned char; a plain char may be negative for
        // bytes of 0x80 and above.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || std::isspace(byte)) continue;
        copy.push_back(c);
    }
    // Blanks are gone by now, so "< graph" matches too; a text with both markers counts as a
    // graph.
    if (copy.find("<graph") != std::string::npos) return kGraphSource;
    if (copy.find("<languageVersion:") != std::string::npos) return kKernelSource;
    return kUnknownSource;
}

}  // namespace Qor::Kernforge
