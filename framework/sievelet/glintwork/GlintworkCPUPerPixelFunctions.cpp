#include "framework/sievelet/glintwork/GlintworkCPUPerPixelFunctions.h"

#include <mutex>
#include <string>

#include "outside/qor_core/Exceptions.h"

namespace Qor {

namespace {

std::mutex gCompilerMutex;
GlintworkCPUPerPixelCompiler& installedCompiler() {
    static GlintworkCPUPerPixelCompiler compiler;
    return compiler;
}
GlintworkCPURunPreparer& installedPreparer() {
    static GlintworkCPURunPreparer preparer;
    return preparer;
}

// The kernel's per-pixel function compiled by the CPU back end once, at construction; runs go
// through the installed preparer.
class BuiltInCPUPerPixelFunctions : public GlintworkCPUPerPixelFunctions {
public:
    explicit BuiltInCPUPerPixelFunctions(const std::shared_ptr<Kernforge::Kernel>& kernel)
        : functions_(Kernforge::IR2VdxPerPixelFunctionsBackEndCompiler(
                         kernel, Kernforge::IR2VdxPerPixelFunctionsBackEndCompiler::kNoImageOptimization)
                         .perPixelCompiledFunctions()) {
        QOR_ENFORCE_NOT_NULL(functions_);
    }

    std::shared_ptr<const GlintworkCPURunSetUp> prepare(const Tidewire::ParameterSet& parameters,
                                                        const Tidewire::ParameterSet& dependents,
                                                        const std::shared_ptr<GlintworkCPUImageSet>& images,
                                                        const PositionExtentInImageSpace& region) const override {
        GlintworkCPURunPreparer preparer;
        {
            std::lock_guard<std::mutex> lock(gCompilerMutex);
            preparer = installedPreparer();
        }
        if (!preparer)
            QOR_THROW(std::string("Not implemented: ") +
                      "running the kernel's per-pixel CPU code needs the per-pixel CPU runtime, which is not installed");
        return preparer(functions_, parameters, dependents, images, region);
    }

private:
    std::shared_ptr<const Kernforge::VdxPerPixelCompiledFunctions> functions_;
};

}  // namespace

std::shared_ptr<const GlintworkCPUPerPixelFunctions> compileGlintworkCPUPerPixelFunctions(
    const std::shared_ptr<Kernforge::Kernel>& kernel) {
    QOR_ENFORCE_NOT_NULL(kernel);
    GlintworkCPUPerPixelCompiler compiler;
    {
        std::lock_guard<std::mutex> lock(gCompilerMutex);
        compiler = installedCompiler();
    }
    if (compiler) return compiler(kernel);
    return std::make_shared<BuiltInCPUPerPixelFunctions>(kernel);
}

GlintworkCPUPerPixelCompiler setGlintworkCPUPerPixelCompiler(GlintworkCPUPerPixelCompiler compiler) {
    std::lock_guard<std::mutex> lock(gCompilerMutex);
    GlintworkCPUPerPixelCompiler previous = std::move(installedCompiler());
    installedCompiler() = std::move(compiler);
    return previous;
}

GlintworkCPURunPreparer setGlintworkCPURunPreparer(GlintworkCPURunPreparer preparer) {
    std::lock_guard<std::mutex> lock(gCompilerMutex);
    GlintworkCPURunPreparer previous = std::move(installedPreparer());
    installedPreparer() = std::move(preparer);
    return previous;
}

}  // namespace Qor
