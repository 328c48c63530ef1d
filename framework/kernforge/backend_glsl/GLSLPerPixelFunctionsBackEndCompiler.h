// The public entry of the GPU path: compiles a valid kernel's per-pixel functions into a GLSL
// fragment program, in the constructor, on a private copy of the kernel (outputs redirected to
// temporaries, swizzles of computed values split), and hands out the result. The caller's kernel
// is never changed; a kernel with errors is refused ("isValid()").
#pragma once

#include <memory>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/backend_glsl/Float16Filtering.h"
#include "framework/kernforge/backend_glsl/GLSLPerPixelCompiledFunctions.h"

namespace Qor::Kernforge {

class GLSLPerPixelFunctionsBackEndCompiler {
public:
    // The mode the current OpenGL context calls for (float16Filtering).
    explicit GLSLPerPixelFunctionsBackEndCompiler(const std::shared_ptr<const Kernel>& kernel);
    GLSLPerPixelFunctionsBackEndCompiler(const std::shared_ptr<const Kernel>& kernel, Float16Filtering mode);
    GLSLPerPixelFunctionsBackEndCompiler(const GLSLPerPixelFunctionsBackEndCompiler&) = delete;
    GLSLPerPixelFunctionsBackEndCompiler& operator=(const GLSLPerPixelFunctionsBackEndCompiler&) = delete;

    std::shared_ptr<const GLSLPerPixelCompiledFunctions> perPixelCompiledFunctions() const { return result_; }

private:
    void doCompile(const std::shared_ptr<const Kernel>& kernel, Float16Filtering mode);

    std::shared_ptr<const GLSLPerPixelCompiledFunctions> result_;
};

}  // namespace Qor::Kernforge
