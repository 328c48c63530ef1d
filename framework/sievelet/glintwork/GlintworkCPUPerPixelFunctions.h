// What the CPU kernel node asks of a kernel's per-pixel CPU code, behind one small interface,
// and the seam that compiles it: one run set-up per render (parameters, dependents and images
// checked, constants filled), then one execution per row slice on the task threads.
//
// The code is made by the compiler's CPU back end. Until a compiler is installed with
// setGlintworkCPUPerPixelCompiler, the built-in one refuses every run with
// "Not implemented: ..." (a render never silently leaves its output blank).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "framework/kernforge/Kernel.h"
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

}  // namespace Qor
