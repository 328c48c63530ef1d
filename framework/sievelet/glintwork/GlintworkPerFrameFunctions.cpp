/*
 * Turns a kernel into an object that answers per-frame questions, by default with CPU code
 * compiled from the kernel itself. A request goes to the installed compiler, or to the built-in
 * one when the process-wide slot is empty. The built-in object compiles in its constructor, then
 * builds a short-lived runtime for each question over the same compiled code and constants. One
 * mutex per object serializes its questions, while a separate global mutex guards the compiler
 * slot.
 */
#include "framework/sievelet/glintwork/GlintworkPerFrameFunctions.h"

#include <mutex>
#include <string>

#include "framework/kernforge/backend_vdx/IR2VdxPerFrameFunctionsBackEndCompiler.h"
#include "framework/kernforge/backend_vdx/VdxPerFrameRuntime.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

namespace {

// The kernel's per-frame functions as CPU code: compiled once, each question answered by one
// run of the per-frame runtime. The constants are kept between calls and reused.
class VdxPerFrameFunctions : public GlintworkPerFrameFunctions {
public:
    // The kernel must not be null: the initializer list dereferences it before the body runs, so
    // the factory function checks it first. This object keeps the compiled code and the pointwise
    // flag but no pointer of its own to the kernel.
    explicit VdxPerFrameFunctions(const std::shared_ptr<Kernforge::Kernel>& kernel)
        : compiled_(Kernforge::IR2VdxPerFrameFunctionsBackEndCompiler(kernel).perFrameCompiledFunctions()),
          pointwise_(kernel->pointwise()) {
        QOR_ENFORCE_NOT_NULL(compiled_);
    }

    void evaluateDependents(const Tidewire::ParameterSet& parameters, Tidewire::ParameterSet& dependents,
                            const PixelExtents& pixelExtents) const override {
        // The runtime is given constants_, which all four questions share and which may change
        // even in a const call. The lock is declared before the runtime, so it is released only
        // after the runtime is destroyed.
        std::lock_guard<std::mutex> lock(mutex_);
        Kernforge::VdxPerFrameRuntime runtime(compiled_, constants_, pointwise_);
        runtime.evaluateDependents(parameters, dependents, pixelExtents);
    }
    PositionExtentInWorldSpace needed(const PositionExtentInWorldSpace& region, const std::string& inputName,
                                      const InputDODMap& inputDODs, const Tidewire::ParameterSet& parameters,
                                      const Tidewire::ParameterSet& dependents,
                                      const PixelExtents& pixelExtents) const override {
        std::lock_guard<std::mutex> lock(mutex_);
        Kernforge::VdxPerFrameRuntime runtime(compiled_, constants_, pointwise_);
        return runtime.needed(region, inputName, inputDODs, parameters, dependents, pixelExtents);
    }
    PositionExtentInWorldSpace changed(const PositionExtentInWorldSpace& region, const std::string& inputName,
                                       const InputDODMap& inputDODs, const Tidewire::ParameterSet& parameters,
                                       const Tidewire::ParameterSet& dependents,
                                       const PixelExtents& pixelExtents) const override {
        std::lock_guard<std::mutex> lock(mutex_);
        Kernforge::VdxPerFrameRuntime runtime(compiled_, constants_, pointwise_);
        return runtime.changed(region, inputName, inputDODs, parameters, dependents, pixelExtents);
    }
    PositionExtentInWorldSpace generated(const InputDODMap& inputDODs, const Tidewire::ParameterSet& parameters,
                                         const Tidewire::ParameterSet& dependents,
                                         const PixelExtents& pixelExtents) const override {
        std::lock_guard<std::mutex> lock(mutex_);
        Kernforge::VdxPerFrameRuntime runtime(compiled_, constants_, pointwise_);
        return runtime.generated(inputDODs, parameters, dependents, pixelExtents);
    }

private:
    std::shared_ptr<const Kernforge::VdxPerFrameCompiledFunctions> compiled_;
    bool pointwise_;
    mutable std::mutex mutex_;
    mutable std::shared_ptr<Kernforge::VdxRuntimeConstantsBase> constants_;
};

std::mutex gCompilerMutex;
// Returns a reference to the shared slot, so callers hold gCompilerMutex while they use it. The
// slot starts empty, which selects the built-in compiler.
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
        // Only the copy is made under the lock. Calling the compiler while holding it would block
        // other threads for a whole compile, and would lock this non-recursive mutex twice if the
        // compiler itself used the slot.
        std::lock_guard<std::mutex> lock(gCompilerMutex);
        compiler = installedCompiler();
    }
    if (compiler) return compiler(kernel);
    return compileGlintworkVdxPerFrameFunctions(kernel);
}

std::shared_ptr<const GlintworkPerFrameFunctions> compileGlintworkVdxPerFrameFunctions(
    const std::shared_ptr<Kernforge::Kernel>& kernel) {
    QOR_ENFORCE_NOT_NULL(kernel);
    return std::make_shared<VdxPerFrameFunctions>(kernel);
}

GlintworkPerFrameCompiler setGlintworkPerFrameCompiler(GlintworkPerFrameCompiler compiler) {
    std::lock_guard<std::mutex> lock(gCompilerMutex);
    // A moved-from std::function has an unspecified value, so the slot must be assigned again
    // before the lock is released.
    GlintworkPerFrameCompiler previous = std::move(installedCompiler());
    installedCompiler() = std::move(compiler);
    return previous;
}

}  // namespace Qor
