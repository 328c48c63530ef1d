/*
 * Picks a kernel by the current values of three int parameters just before the node runs.
 * internalProcess builds the key, compares it with the one in use, and on a difference fetches the
 * variant from the map, compiling it if it is new, before the base class processes the image.
 */
#include "framework/sievelet/filters/LinearCKSwitch.h"

#include <string>

#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/sievelet/kernels/KernelTexts.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

LinearCKSwitch::LinearCKSwitch(const char* name) : GlintworkFilterGPU(name) {
    spViewMode_ = Tidewire::Parameter<int>::create(0, QorString("view_mode"));
    spKeyOperation_ = Tidewire::IntervalParameter<int>::create(0, 0, 1, QorString("keyOperation"));
    registerParameter(spViewMode_.get());
    registerParameter(spKeyOperation_.get());
    // The key must name the kernel set on the next line, since internalProcess swaps only when the
    // current values differ from it.
    currentKey_ = VariantKey{0, 0, 0};
    setKernel(variant(currentKey_));
    // The kernel node base names the node after its kernel; this node keeps the name it was given.
    setName(QorString(name));
    eInputTargetPlatform_ = TARGET_PLATFORM_GPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_GPU;
}

LinearCKSwitch::~LinearCKSwitch() { variants_.clear(); }

std::string LinearCKSwitch::variantText(int colorSpace, int viewMode, int keyOperation) {
    // Key (1, 2, 0) gives the lines COLORSPACE 1, VIEWMODE 2 and KEYOPERATION 0 ahead of the
    // kernel; definitions have to precede the text that tests them.
    return "#define COLORSPACE " + std::to_string(colorSpace) + "\n" + "#define VIEWMODE " + std::to_string(viewMode) +
           "\n" + "#define KEYOPERATION " + std::to_string(keyOperation) + "\n" + Sievelet::KernelTexts::LinearCKTry;
}

LinearCKSwitch::VariantKey LinearCKSwitch::computeKey() {
    // This parameter is not created by the constructor here, so it is looked up by name and its
    // type checked on each run.
    auto* pColorSpace = dynamic_cast<Tidewire::Parameter<int>*>(parameter(QorString("color_space")));
    QOR_CHECK(pColorSpace != nullptr, "pColorSpace");
    return VariantKey{pColorSpace->value(), spViewMode_->value(), spKeyOperation_->value()};
}

std::shared_ptr<Kernforge::Kernel> LinearCKSwitch::variant(const VariantKey& key) {
    const auto found = variants_.find(key);
    if (found != variants_.end()) return found->second;
    const auto& [colorSpace, viewMode, keyOperation] = key;
    Kernforge::KernelFrontEndCompiler compiler(variantText(colorSpace, viewMode, keyOperation), nullptr, {});
    QOR_CHECK(compiler.kernels().size() == 1, "compiler.kernels().size() == 1");
    std::shared_ptr<Kernforge::Kernel> pKernel = compiler.kernels().front();
    QOR_CHECK(pKernel->isValid(), "pKernel->isValid()");
    // Reached only by a kernel that passed both checks, so a failing combination is compiled anew
    // each time it is asked for.
    variants_.emplace(key, pKernel);
    return pKernel;
}

void LinearCKSwitch::internalProcess() {
    const VariantKey key = computeKey();
    if (key != currentKey_) {
        // The variant first: a combination that does not compile leaves the node as it was.
        std::shared_ptr<Kernforge::Kernel> pKernel = variant(key);
        currentKey_ = key;
        resetKernel(pKernel);
    }
    GlintworkFilterGPU::internalProcess();
}

}  // namespace Qor
