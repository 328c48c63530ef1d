// What the GLSL back end makes of a kernel's per-pixel functions: the fragment program's text,
// a copy of the kernel's interface and the float16 filtering mode the text was written for.
// The GLSL per-pixel runtime runs it.
#pragma once

#include <ostream>
#include <string>

#include "framework/kernforge/backend_glsl/Float16Filtering.h"
#include "framework/kernforge/backend_utils/KernelInterface.h"

namespace Qor::Kernforge {

class GLSLPerPixelCompiledFunctions {
public:
    std::string glslSource() const { return glslCode_; }

private:
    friend class GLSLPerPixelFunctionsBackEndCompiler;
    friend class GLSLPerPixelRuntime;
    friend struct GLSLPerPixelCompiledFunctionsTestAccess;

    GLSLPerPixelCompiledFunctions(std::string text, const KernelInterface& kernelInterface, Float16Filtering mode)
        : glslCode_(std::move(text)), kernelInterface_(kernelInterface), float16Filtering_(mode) {}
    Float16Filtering float16Filtering() const { return float16Filtering_; }

    std::string glslCode_;
    KernelInterface kernelInterface_;
    Float16Filtering float16Filtering_;
};

// The GLSL text alone.
inline std::ostream& operator<<(std::ostream& os, const GLSLPerPixelCompiledFunctions& functions) {
    return os << functions.glslSource();
}

}  // namespace Qor::Kernforge
