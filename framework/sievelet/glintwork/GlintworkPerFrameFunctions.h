// What the kernel nodes ask of a kernel's per-frame functions (evaluateDependents, needed,
// changed, generated), behind one small interface, and the seam that compiles them.
//
// The kernel's per-frame functions run as CPU code made by the compiler's CPU back end. Until a
// compiler is installed with setGlintworkPerFrameCompiler, the built-in one answers what the
// runtime answers for a kernel that defines none of them (needed: the region itself for a
// pointwise kernel, else the infinite region; changed: the region itself; generated: the
// default region; no dependents), and refuses, with "Not implemented: ...", every question
// whose answer a function the kernel does define would give: a silently wrong region or a
// missing dependent would corrupt the picture.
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
// Installs a compiler (an empty one restores the built-in); returns the one installed before.
GlintworkPerFrameCompiler setGlintworkPerFrameCompiler(GlintworkPerFrameCompiler compiler);

}  // namespace Qor
