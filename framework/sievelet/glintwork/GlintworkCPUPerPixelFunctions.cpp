#include "framework/sievelet/glintwork/GlintworkCPUPerPixelFunctions.h"

#include <mutex>
#include <string>

#include "outside/qor_core/Exceptions.h"

namespace Qor {

namespace {

class BuiltInCPUPerPixelFunctions : public GlintworkCPUPerPixelFunctions {
public:
    std::shared_ptr<const GlintworkCPURunSetUp> prepare(const Tidewire::ParameterSet&, const Tidewire::ParameterSet&,
                                                        const std::shared_ptr<GlintworkCPUImageSet>&,
                                                        const PositionExtentInImageSpace&) const override {
        QOR_THROW(std::string("Not implemented: ") +
                  "the kernel's per-pixel CPU code needs the CPU back end, which is not installed");
    }
};

std::mutex gCompilerMutex;
GlintworkCPUPerPixelCompiler& installedCompiler() {
    static GlintworkCPUPerPixelCompiler compiler;
    return compiler;
}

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
    return std::make_shared<BuiltInCPUPerPixelFunctions>();
}

GlintworkCPUPerPixelCompiler setGlintworkCPUPerPixelCompiler(GlintworkCPUPerPixelCompiler compiler) {
    std::lock_guard<std::mutex> lock(gCompilerMutex);
    GlintworkCPUPerPixelCompiler previous = std::move(installedCompiler());
    installedCompiler() = std::move(compiler);
    return previous;
}

}  // namespace Qor
