// What the CPU kernel node asks of a kernel's per-pixel CPU code, behind one small interface,
// and the seam that compiles it: one run set-up per render (parameters, dependents and images
// checked, constants filled), then one execution per row slice on the task threads.
//
// The built-in compiler makes the code with the compiler's CPU back end (four lanes, plus the
// pointwise variant; no image optimisation) when the node is built. What runs that code over CPU
// images, one run set-up per render and one execution per slice, is the per-pixel CPU runtime;
// until a run preparer is installed with setGlintworkCPURunPreparer, every run is refused with
// "Not implemented: ..." (a render never silently leaves its output blank). Another compiler can
// be installed with setGlintworkCPUPerPixelCompiler.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/backend_vdx/IR2VdxPerPixelFunctionsBackEndCompiler.h"
#include "framework/pixelhost/ImageCPU.h"
#include "framework/tidewire/ParameterSet.h"
#include "outside/qor_core/Geometry.h"

namespace Qor {

// The CPU images of one run by connector name (not owned).
struct GlintworkCPUImageSet {
    std::map<std::string, ImageCPU*> inputImages;
    std::map<std::string, ImageCPU*> outputImages;
};

// One prepared run, shared read-only by the slices of a render.
class GlintworkCPURunSetUp {
public:
    virtual ~GlintworkCPURunSetUp() = default;
    // Computes `region` (rows of the output image, in its own pixel space); called from several
    // threads at once for disjoint regions.
    virtual void run(const std::shared_ptr<GlintworkCPUImageSet>& images, const PositionExtentInImageSpace& region) const = 0;
};

class GlintworkCPUPerPixelFunctions {
public:
    virtual ~GlintworkCPUPerPixelFunctions() = default;
    // Prepares a run over `region` of the output.
    virtual std::shared_ptr<const GlintworkCPURunSetUp> prepare(const Tidewire::ParameterSet& parameters,
                                                                const Tidewire::ParameterSet& dependents,
                                                                const std::shared_ptr<GlintworkCPUImageSet>& images,
                                                                const PositionExtentInImageSpace& region) const = 0;
};

using GlintworkCPUPerPixelCompiler =
    std::function<std::shared_ptr<const GlintworkCPUPerPixelFunctions>(const std::shared_ptr<Kernforge::Kernel>&)>;

std::shared_ptr<const GlintworkCPUPerPixelFunctions> compileGlintworkCPUPerPixelFunctions(
    const std::shared_ptr<Kernforge::Kernel>& kernel);
// Installs a compiler (an empty one restores the built-in); returns the one installed before.
GlintworkCPUPerPixelCompiler setGlintworkCPUPerPixelCompiler(GlintworkCPUPerPixelCompiler compiler);

// Prepares a run of the built-in compiler's code over `region` of the output: checks the
// parameters, dependents and images against the kernel and fills the constants once; the set-up
// it returns executes one slice per call.
using GlintworkCPURunPreparer = std::function<std::shared_ptr<const GlintworkCPURunSetUp>(
    const std::shared_ptr<const Kernforge::VdxPerPixelCompiledFunctions>& functions,
    const Tidewire::ParameterSet& parameters, const Tidewire::ParameterSet& dependents,
    const std::shared_ptr<GlintworkCPUImageSet>& images, const PositionExtentInImageSpace& region)>;

// Installs the preparer the built-in compiler's code runs through (an empty one restores the
// refusal); returns the one installed before.
GlintworkCPURunPreparer setGlintworkCPURunPreparer(GlintworkCPURunPreparer preparer);

}  // namespace Qor
