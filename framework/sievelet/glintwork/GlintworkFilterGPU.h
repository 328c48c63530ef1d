// The image node that runs one compiled image kernel on the GPU: one GPU image input per kernel
// input (in the order of the sorted input names), one GPU image output, one parameter per kernel
// parameter (sorted by name). Pixels are drawn by the GLSL per-pixel runtime; regions and
// dependents come from the kernel's per-frame functions (GlintworkPerFrameFunctions).
#pragma once

#include <memory>
#include <string>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/backend_glsl/GLSLPerPixelCompiledFunctions.h"
#include "framework/kernforge/backend_glsl/GLSLPerPixelRuntime.h"
#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/sievelet/glintwork/GlintworkPerFrameFunctions.h"
#include "framework/tidewire/ParameterSet.h"

namespace Qor {

class GlintworkFilterGPU : public ImageFilter {
public:
    explicit GlintworkFilterGPU(std::shared_ptr<Kernforge::Kernel> kernel);
    ~GlintworkFilterGPU() override;

    PositionExtentInWorldSpace needed(const PositionExtentInWorldSpace& region, std::string inputName,
                                      const InputDODMap& inputDODs) const override;
    PositionExtentInWorldSpace changed(const PositionExtentInWorldSpace& region, std::string inputName,
                                       const InputDODMap& inputDODs) const override;
    PositionExtentInWorldSpace generated(const InputDODMap& inputDODs) const override;
    bool willRunInHardware() override;

    const std::shared_ptr<Kernforge::Kernel>& kernel() const { return spKernel_; }

protected:
    explicit GlintworkFilterGPU(const char* name);
    void setKernel(std::shared_ptr<Kernforge::Kernel> kernel);
    void resetKernel(std::shared_ptr<Kernforge::Kernel> kernel);
    void internalProcess() override;

private:
    void validateDependents() const;
    void initializeWithKernel();
    void compile();

    std::shared_ptr<Kernforge::Kernel> spKernel_;
    std::shared_ptr<const Kernforge::GLSLPerPixelCompiledFunctions> spGLSLFunctions_;
    std::shared_ptr<const GlintworkPerFrameFunctions> spPerFrameFunctions_;
    std::shared_ptr<Kernforge::GLSLPerPixelRuntime> spGLSLRuntime_;
    Tidewire::ParameterSet parameters_;
    mutable Tidewire::ParameterSet dependents_;
    mutable bool bDependentsDirty_ = true;
};

}  // namespace Qor
