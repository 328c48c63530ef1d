// The public entry of the CPU path for an image kernel's region functions ("evaluateDependents",
// "needed", "changed", "generated"): each present one is compiled one lane wide and published
// in VdxPerFrameCompiledFunctions, which the per-frame runtime runs once per call.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/kernforge/backend_vdx/IR2VdxBackEndCompiler.h"
#include "framework/kernforge/backend_vdx/VdxContextInfo.h"

namespace Qor::Kernforge {
class Kernel;

class VdxPerFrameCompiledFunctions {
public:
    ~VdxPerFrameCompiledFunctions();
    VdxPerFrameCompiledFunctions(const VdxPerFrameCompiledFunctions&) = delete;
    VdxPerFrameCompiledFunctions& operator=(const VdxPerFrameCompiledFunctions&) = delete;

    // Without any function, the unset counts as they are; otherwise the element-wise maximum of
    // the present functions' counts with the defaults for counts not given.
    VdxContextInfo getContextInfo() const;
    // Drops the generated code of every present function.
    void CancelAndDestroy();

    // Each absent when the kernel does not define that function.
    VdxFunction* pEvaluateDependents_ = nullptr;
    VdxFunction* pNeeded_ = nullptr;
    VdxFunction* pChanged_ = nullptr;
    VdxFunction* pGenerated_ = nullptr;
    // Input image names in declaration order.
    std::vector<std::string> orderedImageParameters_;

private:
    friend class IR2VdxPerFrameFunctionsBackEndCompiler;
    friend struct VdxPerFrameTestAccess;
    VdxPerFrameCompiledFunctions() = default;
    explicit VdxPerFrameCompiledFunctions(std::vector<std::string> orderedImageParameters)
        : orderedImageParameters_(std::move(orderedImageParameters)) {}
};

// Each present function's instruction dump followed by an end of line, in the order
// evaluateDependents, changed, needed, generated.
std::ostream& operator<<(std::ostream& os, const VdxPerFrameCompiledFunctions& f);

class IR2VdxPerFrameFunctionsBackEndCompiler {
public:
    // Does the whole compile; module and compile failures leave with their exception.
    explicit IR2VdxPerFrameFunctionsBackEndCompiler(const std::shared_ptr<Kernel>& kernel);

    std::shared_ptr<const VdxPerFrameCompiledFunctions> perFrameCompiledFunctions() const { return compiled_; }

private:
    std::shared_ptr<VdxPerFrameCompiledFunctions> compiled_;
};

}  // namespace Qor::Kernforge
