/*
 * Compiles one fixed kernel text on construction and gives the result to the kernel node base,
 * which does the processing.
 */
#include "framework/sievelet/filters/LinearColorTransformGPU.h"

#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/sievelet/kernels/KernelTexts.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

LinearColorTransformGPU::LinearColorTransformGPU(const char*) : GlintworkFilterGPU("LinearColorTransformGPU") {
    Kernforge::KernelFrontEndCompiler compiler(Sievelet::KernelTexts::ChannelSwizzle, nullptr, {});
    // The count is checked before front() is called, as front() of an empty container is
    // undefined.
    QOR_CHECK(compiler.kernels().size() == 1, "compiler.kernels().size() == 1");
    pKernel_ = compiler.kernels().front();
    QOR_CHECK(pKernel_->isValid(), "pKernel_->isValid()");
    setKernel(pKernel_);
}

LinearColorTransformGPU::~LinearColorTransformGPU() = default;

}  // namespace Qor
