/*
 * Compiles a kernel to GLSL by running tree passes over a clone, then passing the per-pixel tree
 * to GLSLBackEndCompiler. Both constructors do the whole job through doCompile, so result_ is
 * filled once construction succeeds. The passes edit the tree in place, each working on what the
 * one before it left.
 */
#include "framework/kernforge/backend_glsl/GLSLPerPixelFunctionsBackEndCompiler.h"

#include "framework/kernforge/backend_glsl/GLSLBackEndCompiler.h"
#include "framework/kernforge/backend_glsl/GLSLExpressionForms.h"
#include "framework/kernforge/backend_utils/SwizzleTemporaries.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

GLSLPerPixelFunctionsBackEndCompiler::GLSLPerPixelFunctionsBackEndCompiler(const std::shared_ptr<const Kernel>& kernel) {
    doCompile(kernel, float16Filtering());
}

GLSLPerPixelFunctionsBackEndCompiler::GLSLPerPixelFunctionsBackEndCompiler(const std::shared_ptr<const Kernel>& kernel,
                                                                           Float16Filtering mode) {
    doCompile(kernel, mode);
}

void GLSLPerPixelFunctionsBackEndCompiler::doCompile(const std::shared_ptr<const Kernel>& kernel, Float16Filtering mode) {
    QOR_CHECK(kernel != nullptr, "pKernel");
    const std::shared_ptr<Kernel> copy = kernel->clone();
    modifyKernelOutputs(copy);
    // The id returned here goes to splitLongChains, so the locals that pass adds get ids this one
    // has not used.
    const int32_t nextFreeSymbolId = extractSwizzleTemporaries(copy);
    evaluateBothLogicalOperands(copy->pPerPixelFunctionsParseTree());
    splitLongChains(copy->pPerPixelFunctionsParseTree(), nextFreeSymbolId);
    GLSLBackEndCompiler compiler(copy->kernelInterface());
    const std::string text = compiler.compile(copy->pPerPixelFunctionsParseTree(), mode);
    // The result's constructor is private and open to this class as a friend, so make_shared
    // cannot reach it; the object is built with new and given its matching deleter.
    result_ = std::shared_ptr<const GLSLPerPixelCompiledFunctions>(
        new (kMemoryTypeObject, __FILE__, __LINE__) GLSLPerPixelCompiledFunctions(text, copy->kernelInterface(), mode),
        QorDeleter(), QorAllocator<GLSLPerPixelCompiledFunctions>());
}

}  // namespace Qor::Kernforge
