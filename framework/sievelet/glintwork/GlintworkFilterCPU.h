// The image node that runs one compiled image kernel on the CPU: the interface made from the
// kernel's as on the GPU node, a 32-bit float output in the SIMD-optimised layout allocated by
// ImageFilter, one run set-up per render and one execution per row slice on the task threads.
#pragma once

#include <memory>
#include <string>

#include "framework/kernforge/Kernel.h"
#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/sievelet/glintwork/GlintworkCPUPerPixelFunctions.h"
#include "framework/sievelet/glintwork/GlintworkPerFrameFunctions.h"
#include "framework/tidewire/ParameterSet.h"

namespace Qor {

class GlintworkFilterCPU : public ImageFilter {
public:
    enum BackendType : int32_t { BACKEND_VDX = 0 };

    GlintworkFilterCPU(std::shared_ptr<Kernforge::Kernel> kernel, BackendType backendType);
    ~GlintworkFilterCPU() override;

    void processSlice(uint64_t begin, uint64_t end) override;
    PositionExtentInWorldSpace needed(const PositionExtentInWorldSpace& region, std::string inputName,
                                      const InputDODMap& inputDODs) const override;
    PositionExtentInWorldSpace changed(const PositionExtentInWorldSpace& region, std::string inputName,
                                       const InputDODMap& inputDODs) const override;
    PositionExtentInWorldSpace generated(const InputDODMap& inputDODs) const override;
    // The run set-up. An input without alpha (three channels, or one: luminance) that the
    // kernel reads with more channels reads as the GPU reads such a texture: opaque, luminance
    // in red, green and blue (the CPU runtime would give the missing channels as 0); the kernel
    // then reads a four-channel copy of it, made for the run and dropped after it.
    void prepareForRender() override;
    // With such copies, the run first fills them in a loop of slices of their own (the rows of
    // every copy, one after the other), then computes the output's slices.
    void internalProcess() override;
    BlockedRange rangeToProcess() const override;
    const Tidewire::ParameterSet& parameterSet() const { return parameters_; }
    const std::shared_ptr<Kernforge::Kernel>& kernel() const { return spKernel_; }

protected:
    uint64_t getNumChannelsOutput() const override;
    teOutputPrecisionHint outputPrecisionHint() const override { return OUTPUT_PRECISION_32F; }
    void setKernel(std::shared_ptr<Kernforge::Kernel> kernel);
    // Swaps in a kernel of the same interface and recompiles, as the GPU node does.
    void resetKernel(std::shared_ptr<Kernforge::Kernel> kernel);

private:
    void initializeWithKernel();
    void compile();
    void validateDependents() const;
    // Rows begin to end - 1 of the opaque copies, taken one after the other.
    void copyOpaqueRows(uint64_t begin, uint64_t end);

    BackendType backendType_;
    std::shared_ptr<Kernforge::Kernel> spKernel_;
    std::shared_ptr<const GlintworkCPUPerPixelFunctions> spPerPixelFunctions_;
    std::shared_ptr<const GlintworkPerFrameFunctions> spPerFrameFunctions_;
    std::shared_ptr<const GlintworkCPURunSetUp> spRuntimeInit_;
    std::shared_ptr<Kernforge::VdxRuntimeConstantsBase> spPerPixelConstants_;
    Tidewire::ParameterSet parameters_;
    mutable Tidewire::ParameterSet dependents_;
    mutable bool bDependentsDirty_ = true;
    std::shared_ptr<Kernforge::CPUInputOutputImageSet> spImageSet_;
    // The opaque copy of one of the current run's inputs without alpha.
    struct OpaqueInput {
        const ImageCPU* source;
        std::shared_ptr<ImageCPU> copy;
    };
    QorVector<OpaqueInput> vOpaqueInputs_;
    // While the copies are filled, the slices are their rows.
    bool bCopyingOpaqueInputs_ = false;
};

}  // namespace Qor
