// What the kernel nodes ask of a kernel's per-frame functions (evaluateDependents, needed,
// changed, generated), behind one small interface, and the seam that compiles them.
//
// The kernel's per-frame functions run as CPU code made by the compiler's CPU back end
// (compileGlintworkVdxPerFrameFunctions, the default): each question is one run of the per-frame
// runtime; a function the kernel does not define gives the runtime's default (needed: the region
// itself for a pointwise kernel, else the infinite region; changed: the region itself;
// generated: the default region; no dependents). Another compiler may be installed with
// setGlintworkPerFrameCompiler.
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

class GlintworkPerFrameFunctions {
public:
    using InputDODMap = std::map<std::string, PositionExtentInWorldSpace>;
    using PixelExtents = std::shared_ptr<InputOutputImagePixelExtentSet>;

    virtual ~GlintworkPerFrameFunctions() = default;

    virtual void evaluateDependents(const Tidewire::ParameterSet& parameters, Tidewire::ParameterSet& dependents,
                                    const PixelExtents& pixelExtents) const = 0;
    virtual PositionExtentInWorldSpace needed(const PositionExtentInWorldSpace& region, const std::string& inputName,
                                              const InputDODMap& inputDODs, const Tidewire::ParameterSet& parameters,
                                              const Tidewire::ParameterSet& dependents,
                                              const PixelExtents& pixelExtents) const = 0;
    virtual PositionExtentInWorldSpace changed(const PositionExtentInWorldSpace& region, const std::string& inputName,
                                               const InputDODMap& inputDODs, const Tidewire::ParameterSet& parameters,
                                               const Tidewire::ParameterSet& dependents,
                                               const PixelExtents& pixelExtents) const = 0;
    virtual PositionExtentInWorldSpace generated(const InputDODMap& inputDODs, const Tidewire::ParameterSet& parameters,
                                                 const Tidewire::ParameterSet& dependents,
                                                 const PixelExtents& pixelExtents) const = 0;
};

using GlintworkPerFrameCompiler =
    std::function<std::shared_ptr<const GlintworkPerFrameFunctions>(const std::shared_ptr<Kernforge::Kernel>&)>;

// The per-frame functions of a kernel, compiled by the installed compiler.
std::shared_ptr<const GlintworkPerFrameFunctions> compileGlintworkPerFrameFunctions(
    const std::shared_ptr<Kernforge::Kernel>& kernel);
// The default: the kernel's per-frame functions compiled to CPU code and run by the per-frame
// runtime; compile failures leave with their exception.
std::shared_ptr<const GlintworkPerFrameFunctions> compileGlintworkVdxPerFrameFunctions(
    const std::shared_ptr<Kernforge::Kernel>& kernel);
// Installs a compiler (an empty one restores the built-in); returns the one installed before.
GlintworkPerFrameCompiler setGlintworkPerFrameCompiler(GlintworkPerFrameCompiler compiler);

}  // namespace Qor
