// What the CPU kernel node asks of a kernel's per-pixel CPU code, behind one small interface:
// one run set-up per render (parameters, dependents and images checked against the code,
// constants filled once), then one execution per row slice on the task threads.
//
// The built-in compiler makes the code with the compiler's CPU back end (four lanes, plus the
// pointwise variant; no image optimisation) when the node is built; a render prepares one
// `VdxPerPixelRuntimeInit` and every slice runs its own `VdxPerPixelRuntime` from it. Another
// compiler can be installed with setGlintworkCPUPerPixelCompiler.
#pragma once

#include <functional>
#include <memory>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/backend_vdx/IR2VdxPerPixelFunctionsBackEndCompiler.h"
#include "framework/kernforge/backend_vdx/VdxPerPixelRuntimeInit.h"
#include "framework/kernforge/backend_vdx/VdxRuntimeConstantsBase.h"
#include "framework/tidewire/ParameterSet.h"
#include "outside/qor_core/Geometry.h"

namespace Qor {

// One prepared run, shared read-only by the slices of a render.
class GlintworkCPURunSetUp {
public:
    virtual ~GlintworkCPURunSetUp() = default;
    // Computes `region` (rows of the output image, in its own pixel space); called from several
    // threads at once for disjoint regions.
    virtual void run(const std::shared_ptr<Kernforge::CPUInputOutputImageSet>& images,
                     const PositionExtentInImageSpace& region) const = 0;
};

class GlintworkCPUPerPixelFunctions {
public:
    virtual ~GlintworkCPUPerPixelFunctions() = default;
    // Prepares a run over `region` of the output; `constants` is the node's constant-buffer
    // cache, kept between renders.
    virtual std::shared_ptr<const GlintworkCPURunSetUp> prepare(
        const Tidewire::ParameterSet& parameters, const Tidewire::ParameterSet& dependents,
        const std::shared_ptr<Kernforge::CPUInputOutputImageSet>& images, const PositionExtentInImageSpace& region,
        std::shared_ptr<Kernforge::VdxRuntimeConstantsBase>& constants) const = 0;
};

using GlintworkCPUPerPixelCompiler =
    std::function<std::shared_ptr<const GlintworkCPUPerPixelFunctions>(const std::shared_ptr<Kernforge::Kernel>&)>;

std::shared_ptr<const GlintworkCPUPerPixelFunctions> compileGlintworkCPUPerPixelFunctions(
    const std::shared_ptr<Kernforge::Kernel>& kernel);
// Installs a compiler (an empty one restores the built-in); returns the one installed before.
GlintworkCPUPerPixelCompiler setGlintworkCPUPerPixelCompiler(GlintworkCPUPerPixelCompiler compiler);

}  // namespace Qor
