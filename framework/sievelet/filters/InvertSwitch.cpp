/*
 * Turns one int, "channel", into a pair of coefficient vectors and a colour space. preProcess
 * writes the pair to the kernel's "C0" and "C1"; internalProcess then swaps in the kernel of the
 * space, if it is not the one in use, and lets the base run it. Both read "channel" afresh, so
 * coefficients and kernel match only while its value holds still between the two calls.
 */
#include "framework/sievelet/filters/InvertSwitch.h"

#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/backend_glsl/GLSLPerPixelFunctionsBackEndCompiler.h"
#include "framework/kernforge/backend_glsl/GLSLPerPixelRuntime.h"
#include "framework/sievelet/kernels/KernelTexts.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor {

namespace {

struct Coefficients {
    float4 c0, c1;
};

// C0 and C1 of a "channel" value (the kernel computes C0 + C1 * value per component).
Coefficients coefficientsOfChannel(int channel) {
    switch (channel) {
    case 0: return {float4(1, 1, 1, 0), float4(-1, -1, -1, 1)};
    // Red 0.2 becomes 1 - 0.2 = 0.8; the other three components come out as 0 + 1 * value,
    // unchanged.
    case 1: return {float4(1, 0, 0, 0), float4(-1, 1, 1, 1)};
    case 2: return {float4(0, 1, 0, 0), float4(1, -1, 1, 1)};
    case 3: return {float4(0, 0, 1, 0), float4(1, 1, -1, 1)};
    case 4: return {float4(0.5f, 1, 1, 0), float4(-1, -1, -1, 1)};
    // The first component becomes 0.5 - value: 0.1 gives 0.4, while 0.7 gives -0.2, below zero.
    case 5: return {float4(0.5f, 0, 0, 0), float4(-1, 1, 1, 1)};
    case 6: return {float4(0, 0, 1, 0), float4(1, 1, -1, 1)};  // lightness (third component)
    case 7: return {float4(0, 1, 0, 0), float4(1, -1, 1, 1)};  // saturation (second component)
    // The second and third components change sign rather than being taken from 1: 0.3 becomes
    // -0.3, where the first component turns 0.3 into 0.7.
    case 8: return {float4(1, 0, 0, 0), float4(-1, -1, -1, 1)};
    case 9: return {float4(1, 0, 0, 0), float4(-1, 1, 1, 1)};
    case 10: return {float4(0, 0, 0, 0), float4(1, -1, 1, 1)};
    case 11: return {float4(0, 0, 0, 0), float4(1, 1, -1, 1)};
    default:
        // Zero plus one times the value: the identity, which colorSpaceOfChannel pairs with space
        // 0.
        if (channel < 0) return {float4(0, 0, 0, 0), float4(1, 1, 1, 1)};
        return {float4(0, 0, 0, 1), float4(1, 1, 1, -1)};
    }
}

}  // namespace

InvertSwitch::InvertSwitch(const char* name) : GlintworkFilterGPU(name) {
    spChannel_ = Tidewire::Parameter<int>::create(0, QorString("channel"));
    registerParameter(spChannel_.get());
    lastChannel_ = -1;
    colorSpace_ = 0;
    // Space 0 agrees with colorSpace_ and with the default "channel" of 0, so a first run at the
    // default needs no swap.
    setKernel(kernelForColorSpace(0));
    // The kernel node base names the node after its kernel; this node keeps the name it was given.
    setName(QorString(name));
    eInputTargetPlatform_ = TARGET_PLATFORM_GPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_GPU;
}

InvertSwitch::~InvertSwitch() { kernelsByColorSpace_.clear(); }

int InvertSwitch::colorSpaceOfChannel(int channel) {
    if (channel < 4) return 0;
    if (channel < 8) return 1;
    if (channel < 12) return 2;
    return 0;
}

std::string InvertSwitch::kernelText(int colorSpace) {
    return "#define COLOR_SPACE " + std::to_string(colorSpace) + "\n" + Sievelet::KernelTexts::Invert;
}

std::shared_ptr<Kernforge::Kernel> InvertSwitch::kernelForColorSpace(int colorSpace) {
    const auto found = kernelsByColorSpace_.find(colorSpace);
    if (found != kernelsByColorSpace_.end()) return found->second;
    Kernforge::KernelFrontEndCompiler compiler(kernelText(colorSpace), nullptr, {});
    // Both checks come before the emplace, so a failed compile is never cached and the next
    // request compiles again.
    QOR_CHECK(compiler.kernels().size() == 1, "compiler.kernels().size() == 1");
    std::shared_ptr<Kernforge::Kernel> pKernel = compiler.kernels().front();
    QOR_CHECK(pKernel->isValid(), "pKernel->isValid()");
    kernelsByColorSpace_.emplace(colorSpace, pKernel);
    return pKernel;
}

void InvertSwitch::preProcess() {
    const int channel = spChannel_->value();
    // A run with the same "channel" skips the lookups and leaves "C0" and "C1" as they stand, so a
    // value written to them from outside lasts until "channel" changes.
    if (!coefficientsSet_ || channel != lastChannel_) {
        lastChannel_ = channel;
        coefficientsSet_ = true;
        auto* pC0 = dynamic_cast<Tidewire::Parameter<float4>*>(parameter(QorString("C0")));
        auto* pC1 = dynamic_cast<Tidewire::Parameter<float4>*>(parameter(QorString("C1")));
        QOR_CHECK(pC0 != nullptr && pC1 != nullptr, "pC0 != nullptr && pC1 != nullptr");
        const Coefficients c = coefficientsOfChannel(channel);
        pC0->setValue(c.c0);
        pC1->setValue(c.c1);
    }
    Tidewire::Node::preProcess();
}

void InvertSwitch::internalProcess() {
    const int colorSpace = colorSpaceOfChannel(spChannel_->value());
    if (colorSpace != colorSpace_) {
        // The kernel first: a space whose kernel fails to compile leaves the node as it was.
        std::shared_ptr<Kernforge::Kernel> pKernel = kernelForColorSpace(colorSpace);
        colorSpace_ = colorSpace;
        // The coefficients were set in preProcess, before this swap; they still count because the
        // parameters outlive the kernel.
        resetKernel(pKernel);
    }
    GlintworkFilterGPU::internalProcess();
}

// Asking may compile the kernel of space 1 and leave it in the cache, so numberOfKernels can grow,
// but the kernel in use and colorSpace_ stay the same.
bool InvertSwitch::willRunInHardware() {
    Kernforge::GLSLPerPixelFunctionsBackEndCompiler compiler(kernelForColorSpace(1));
    Kernforge::GLSLPerPixelRuntime runtime(compiler.perPixelCompiledFunctions());
    return runtime.willRunInHardware();
}

}  // namespace Qor
