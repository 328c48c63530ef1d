// The public entry of the CPU path for an image kernel's per-pixel function: compiles
// "evaluatePixel" into four-lane SOA code (and, for a pointwise kernel, the variant that reads
// its input pixel from input register 1), and publishes both as VdxPerPixelCompiledFunctions.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "framework/kernforge/backend_vdx/IR2VdxBackEndCompiler.h"
#include "framework/kernforge/backend_vdx/VdxContextInfo.h"

namespace Qor::Kernforge {
class Kernel;

class VdxPerPixelCompiledFunctions {
public:
    enum VdxPerPixelSIMDOptCompiled_e { kNotSIMDOpt = 0, kAllSIMDOpt = 1, kPointwiseSIMDOpt = 2 };

    ~VdxPerPixelCompiledFunctions();
    VdxPerPixelCompiledFunctions(const VdxPerPixelCompiledFunctions&) = delete;
    VdxPerPixelCompiledFunctions& operator=(const VdxPerPixelCompiledFunctions&) = delete;

    // Refuses an object without the ordinary function ("pSrcFunc").
    VdxContextInfo getContextInfo() const;
    VdxPerPixelSIMDOptCompiled_e getSIMDOpt() const;
    void CancelAndDestroy();

    const VdxFunction* srcFunc() const { return pSrcFunc; }
    const VdxFunction* pointwiseFunc() const { return pPointwiseFunc; }
    const std::shared_ptr<Kernel>& kernel() const { return kernel_; }

private:
    friend class IR2VdxPerPixelFunctionsBackEndCompiler;
    friend std::ostream& operator<<(std::ostream& os, const VdxPerPixelCompiledFunctions& f);
    explicit VdxPerPixelCompiledFunctions(std::shared_ptr<Kernel> kernel) : kernel_(std::move(kernel)) {}

    std::shared_ptr<Kernel> kernel_;
    VdxFunction* pSrcFunc = nullptr;
    VdxFunction* pPointwiseFunc = nullptr;
};

std::ostream& operator<<(std::ostream& os, const VdxPerPixelCompiledFunctions& f);

class IR2VdxPerPixelFunctionsBackEndCompiler {
public:
    enum ImageOptimization { kNoImageOptimization = 0, kImageOptimization = 1 };

    IR2VdxPerPixelFunctionsBackEndCompiler(std::shared_ptr<Kernel> kernel, ImageOptimization optimization);
    ~IR2VdxPerPixelFunctionsBackEndCompiler();

    std::shared_ptr<VdxPerPixelCompiledFunctions> perPixelCompiledFunctions() const { return compiled_; }

    // Process-wide: later compiles see no SSE4.1 (level 1) or no AVX.
    static void DisableSSE4();
    static void DisableAVX();

private:
    std::shared_ptr<Kernel> kernel_;
    std::shared_ptr<VdxPerPixelCompiledFunctions> compiled_;
};

enum SourceType { kKernelSource = 0, kGraphSource = 1, kUnknownSource = 2 };

// Classifies a text by its markers, blanks and bytes of 0x80 or above removed first.
SourceType getSourceType_DEPRECATED_2_0(const std::string& text);

}  // namespace Qor::Kernforge
