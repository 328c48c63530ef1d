/*
 * Turns a kernel into per-pixel CPU code with the installed compiler, or with the built-in one
 * when none is installed. The built-in result keeps the compiled functions; its prepare() binds
 * them to one render's parameters, images and constants, and the set-up it returns executes one
 * region per run() call. The installed compiler is shared by the whole process, so a mutex covers
 * each access to it.
 */
#include "framework/sievelet/glintwork/GlintworkCPUPerPixelFunctions.h"

#include <mutex>

#include "framework/kernforge/backend_vdx/VdxPerPixelRuntime.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

namespace {

std::mutex gCompilerMutex;
// Hands out a reference, so hold gCompilerMutex for as long as it is used. The static starts as an
// empty function, which selects the built-in compiler.
GlintworkCPUPerPixelCompiler& installedCompiler() {
    static GlintworkCPUPerPixelCompiler compiler;
    return compiler;
}

// The render's per-pixel run set-up; each slice builds its own runtime on its stack.
class VdxRunSetUp : public GlintworkCPURunSetUp {
public:
    explicit VdxRunSetUp(std::shared_ptr<const Kernforge::VdxPerPixelRuntimeInit> init) : init_(std::move(init)) {}
    void run(const std::shared_ptr<Kernforge::CPUInputOutputImageSet>& images,
             const PositionExtentInImageSpace& region) const override {
        Kernforge::VdxPerPixelRuntime runtime(*init_);
        runtime.run(images, region);
    }

private:
    // Shared and const: concurrent run() calls read this one object, and it lives as long as the
    // set-up.
    std::shared_ptr<const Kernforge::VdxPerPixelRuntimeInit> init_;
};

// The kernel's per-pixel function compiled by the CPU back end once, at construction.
class BuiltInCPUPerPixelFunctions : public GlintworkCPUPerPixelFunctions {
public:
    explicit BuiltInCPUPerPixelFunctions(const std::shared_ptr<Kernforge::Kernel>& kernel)
        : functions_(Kernforge::IR2VdxPerPixelFunctionsBackEndCompiler(
                         kernel, Kernforge::IR2VdxPerPixelFunctionsBackEndCompiler::kNoImageOptimization)
                         .perPixelCompiledFunctions()) {
        QOR_ENFORCE_NOT_NULL(functions_);
    }

    std::shared_ptr<const GlintworkCPURunSetUp> prepare(
        const Tidewire::ParameterSet& parameters, const Tidewire::ParameterSet& dependents,
        const std::shared_ptr<Kernforge::CPUInputOutputImageSet>& images, const PositionExtentInImageSpace& region,
        std::shared_ptr<Kernforge::VdxRuntimeConstantsBase>& constants) const override {
        return std::make_shared<VdxRunSetUp>(std::make_shared<const Kernforge::VdxPerPixelRuntimeInit>(
            functions_, parameters, dependents, images, region, constants));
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
        // Copied under the lock but called after its release: compiling does not block other
        // threads, and a compiler that itself calls setGlintworkCPUPerPixelCompiler does not
        // deadlock.
        std::lock_guard<std::mutex> lock(gCompilerMutex);
        compiler = installedCompiler();
    }
    if (compiler) return compiler(kernel);
    return std::make_shared<BuiltInCPUPerPixelFunctions>(kernel);
}

GlintworkCPUPerPixelCompiler setGlintworkCPUPerPixelCompiler(GlintworkCPUPerPixelCompiler compiler) {
    std::lock_guard<std::mutex> lock(gCompilerMutex);
    GlintworkCPUPerPixelCompiler previous = std::move(installedCompiler());
    // A moved-from std::function has an unspecified value, so this assignment is needed even when
    // `compiler` is empty.
    installedCompiler() = std::move(compiler);
    return previous;
}

}  // namespace Qor
