#include "framework/sievelet/glintwork/GlintworkPerFrameFunctions.h"

#include <mutex>
#include <string>

#include "framework/kernforge/backend_utils/KernelData.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

namespace {

// The answers for a kernel without per-frame functions; a question a defined function would
// answer is refused.
class BuiltInPerFrameFunctions : public GlintworkPerFrameFunctions {
public:
    explicit BuiltInPerFrameFunctions(const Kernforge::Kernel& kernel)
        : pointwise_(kernel.pointwise()),
          hasDependents_(defines(kernel, "evaluateDependents") || !kernel.kernelInterface().dependentMap().empty()),
          hasNeeded_(defines(kernel, "needed")),
          hasChanged_(defines(kernel, "changed")),
          hasGenerated_(defines(kernel, "generated")) {}

    void evaluateDependents(const Tidewire::ParameterSet&, Tidewire::ParameterSet&, const PixelExtents&) const override {
        refuseIf(hasDependents_, "evaluateDependents");
    }
    PositionExtentInWorldSpace needed(const PositionExtentInWorldSpace& region, const std::string&, const InputDODMap&,
                                      const Tidewire::ParameterSet&, const Tidewire::ParameterSet&,
                                      const PixelExtents&) const override {
        refuseIf(hasNeeded_, "needed");
        return pointwise_ ? region : PositionExtentInWorldSpace(ExtentInWorldSpace(InfiniteExtent()));
    }
    PositionExtentInWorldSpace changed(const PositionExtentInWorldSpace& region, const std::string&, const InputDODMap&,
                                       const Tidewire::ParameterSet&, const Tidewire::ParameterSet&,
                                       const PixelExtents&) const override {
        refuseIf(hasChanged_, "changed");
        return region;
    }
    PositionExtentInWorldSpace generated(const InputDODMap&, const Tidewire::ParameterSet&, const Tidewire::ParameterSet&,
                                         const PixelExtents&) const override {
        refuseIf(hasGenerated_, "generated");
        return PositionExtentInWorldSpace();
    }

private:
    static bool defines(const Kernforge::Kernel& kernel, const char* name) {
        const auto data = kernel.pKernelData();
        return data != nullptr && data->findFunction(name) != nullptr;
    }
    static void refuseIf(bool defined, const char* function) {
        if (defined)
            QOR_THROW(std::string("Not implemented: ") + "the kernel's " + function +
                      " function needs the CPU back end, which is not installed");
    }

    bool pointwise_, hasDependents_, hasNeeded_, hasChanged_, hasGenerated_;
};

std::mutex gCompilerMutex;
GlintworkPerFrameCompiler& installedCompiler() {
    static GlintworkPerFrameCompiler compiler;
    return compiler;
}

}  // namespace

std::shared_ptr<const GlintworkPerFrameFunctions> compileGlintworkPerFrameFunctions(
    const std::shared_ptr<Kernforge::Kernel>& kernel) {
    QOR_ENFORCE_NOT_NULL(kernel);
    GlintworkPerFrameCompiler compiler;
    {
        std::lock_guard<std::mutex> lock(gCompilerMutex);
        compiler = installedCompiler();
    }
    if (compiler) return compiler(kernel);
    return std::make_shared<BuiltInPerFrameFunctions>(*kernel);
}

GlintworkPerFrameCompiler setGlintworkPerFrameCompiler(GlintworkPerFrameCompiler compiler) {
    std::lock_guard<std::mutex> lock(gCompilerMutex);
    GlintworkPerFrameCompiler previous = std::move(installedCompiler());
    installedCompiler() = std::move(compiler);
    return previous;
}

}  // namespace Qor
