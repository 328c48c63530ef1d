// Runs a kernel's region functions, compiled one lane wide, once per call: loads parameters,
// dependents, pixel sizes, domains of definition and the region argument, runs the code and
// reads the region or the dependents back. An absent function gives a fixed default.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/backend_vdx/IR2VdxPerFrameFunctionsBackEndCompiler.h"
#include "framework/kernforge/backend_vdx/VdxRuntimeBase.h"
#include "framework/kernforge/backend_vdx/VdxRuntimeConstantsBase.h"
#include "framework/pixelhost/ImageCPU.h"
#include "framework/tidewire/ParameterSet.h"
#include "outside/qor_core/Geometry.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor::Kernforge {

class VdxRuntimeContext;

using InputDODs = std::map<std::string, PositionExtentInWorldSpace>;

// A region as it travels through registers: (left, top, right, bottom); infinite as
// (-inf, -inf, +inf, +inf), one with an undefined extent as (0, 0, -1, -1).
float4 regionToFloat4(const PositionExtentInWorldSpace& region);
// Back: a reversed corner pair gives the default region, any +-infinity the infinite region.
PositionExtentInWorldSpace float4ToRegion(const float4& v);

// Runs `f` once on the context with the constants bound: an exception out of the code becomes
// CPURuntimeException 6, a raised exception flag CPURuntimeException 0.
void runVdxFunctionOnce(VdxRuntimeContextBase* context, const VdxRuntimeConstantsBase& constants, const VdxFunction& f);

class VdxPerFrameRuntime : public VdxRuntimeBase {
public:
    // Constants with too few buffers are replaced, and empty ones created, in the caller's
    // pointer, so a caller that keeps it reuses the buffers.
    VdxPerFrameRuntime(std::shared_ptr<const VdxPerFrameCompiledFunctions> compiled,
                       std::shared_ptr<VdxRuntimeConstantsBase>& constants, bool pointwise);
    ~VdxPerFrameRuntime() override;

    // Appends one parameter per output and UAV register; without the function does nothing.
    void evaluateDependents(const Tidewire::ParameterSet& paramSet, Tidewire::ParameterSet& dependents,
                            const std::shared_ptr<InputOutputImagePixelExtentSet>& pPixelSizeImages);
    // Without the function: the output region for a pointwise kernel, else the infinite region.
    PositionExtentInWorldSpace needed(const PositionExtentInWorldSpace& outputRegion, const std::string& inputName,
                                      const InputDODs& inputDODs, const Tidewire::ParameterSet& paramSet,
                                      const Tidewire::ParameterSet& dependents,
                                      const std::shared_ptr<InputOutputImagePixelExtentSet>& pPixelSizeImages);
    // Without the function: the given region.
    PositionExtentInWorldSpace changed(const PositionExtentInWorldSpace& inputRegion, const std::string& inputName,
                                       const InputDODs& inputDODs, const Tidewire::ParameterSet& paramSet,
                                       const Tidewire::ParameterSet& dependents,
                                       const std::shared_ptr<InputOutputImagePixelExtentSet>& pPixelSizeImages);
    // Without the function: the default region.
    PositionExtentInWorldSpace generated(const InputDODs& inputDODs, const Tidewire::ParameterSet& paramSet,
                                         const Tidewire::ParameterSet& dependents,
                                         const std::shared_ptr<InputOutputImagePixelExtentSet>& pPixelSizeImages);

private:
    friend struct VdxPerFrameRuntimeTestAccess;

    bool isParameterSetCompatibleWithKernel(const Tidewire::ParameterSet& paramSet,
                                            const std::shared_ptr<InputOutputImagePixelExtentSet>& pPixelSizeImages,
                                            const RegisterMap& regMap) const;
    void setConstantValues(const Tidewire::ParameterSet& paramSet,
                           const std::shared_ptr<InputOutputImagePixelExtentSet>& pPixelSizeImages,
                           const RegisterMap& regMap);
    void setDODBuffers(const InputDODs& inputDODs, const RegisterMap& regMap);
    void setDependents(const Tidewire::ParameterSet& dependents, const RegisterMap& regMap);
    void initUAVs(const RegisterMap& regMap);
    PositionExtentInWorldSpace needed_or_changed(const PositionExtentInWorldSpace& region, const std::string& inputName,
                                                 const InputDODs& inputDODs, const Tidewire::ParameterSet& paramSet,
                                                 const Tidewire::ParameterSet& dependents,
                                                 const std::shared_ptr<InputOutputImagePixelExtentSet>& pPixelSizeImages,
                                                 const VdxFunction& f);
    int32_t getInputNameAsIndex(const std::string& name) const;
    std::vector<PositionExtentInWorldSpace> getInputDODsAsVector(const InputDODs& inputDODs) const;

    std::shared_ptr<const VdxPerFrameCompiledFunctions> pCompiledFunctions_;
    std::shared_ptr<VdxRuntimeConstantsBase> constants_;
    bool pointwise_;
};

}  // namespace Qor::Kernforge
