// What one render of a kernel on the CPU shares across its slices: the compatibility check of
// parameters, dependents and images against the compiled code, the constants loaded once, and
// three facts about the images that decide the pointwise variant and the SIMD buffers.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "framework/kernforge/backend_vdx/IR2VdxPerPixelFunctionsBackEndCompiler.h"
#include "framework/kernforge/backend_vdx/VdxRuntimeConstantsBase.h"
#include "framework/pixelhost/ImageCPU.h"
#include "framework/tidewire/ParameterSet.h"
#include "outside/qor_core/Geometry.h"

namespace WGFShaderCompiler {
class VdxSharedConstantData;
}

namespace Qor::Kernforge {

// The input and output images of one run by name; only the first output (name order) is written.
struct CPUInputOutputImageSet {
    std::map<std::string, const ImageCPU*> inputImages;
    std::map<std::string, ImageCPU*> outputImages;
};

class VdxPerPixelRuntimeInit {
public:
    // Shares or replaces `constants` (a pointer the caller keeps between renders), checks the
    // inputs against the code ("isInputSetCompatibleWithKernel(parameters, dependents,
    // pImages)") and loads every constant.
    VdxPerPixelRuntimeInit(std::shared_ptr<const VdxPerPixelCompiledFunctions> compiled,
                           const Tidewire::ParameterSet& parameters, const Tidewire::ParameterSet& dependents,
                           const std::shared_ptr<CPUInputOutputImageSet>& pImages,
                           const PositionExtentInImageSpace& region,
                           std::shared_ptr<VdxRuntimeConstantsBase>& constants);
    // Only the constants; the flags stay false.
    VdxPerPixelRuntimeInit(std::shared_ptr<const VdxPerPixelCompiledFunctions> compiled,
                           std::shared_ptr<VdxRuntimeConstantsBase>& constants);
    VdxPerPixelRuntimeInit(const VdxPerPixelRuntimeInit&) = default;
    VdxPerPixelRuntimeInit& operator=(const VdxPerPixelRuntimeInit&) = default;
    ~VdxPerPixelRuntimeInit() = default;

    bool getAllPixelSize11() const { return m_bAllPixelSize11; }
    bool getAllOffset00() const { return m_bAllOffset00; }
    bool getAllUsingSIMDOptsSafe() const { return m_bAllUsingSIMDOptsSafe; }
    const WGFShaderCompiler::VdxSharedConstantData* getConstantData() const;
    const std::shared_ptr<const VdxPerPixelCompiledFunctions>& compiledFunctions() const { return m_spCompiledFunctions; }

    bool isInputSetCompatibleWithKernel(const Tidewire::ParameterSet& parameters, const Tidewire::ParameterSet& dependents,
                                        const std::shared_ptr<CPUInputOutputImageSet>& pImages) const;
    void setConstantValues(const Tidewire::ParameterSet& parameters, const Tidewire::ParameterSet& dependents,
                           const std::shared_ptr<CPUInputOutputImageSet>& pImages);

protected:
    void init(std::shared_ptr<VdxRuntimeConstantsBase>& constants);

private:
    std::shared_ptr<VdxRuntimeConstantsBase> m_spConstants;
    std::shared_ptr<const VdxPerPixelCompiledFunctions> m_spCompiledFunctions;
    bool m_bAllPixelSize11 = false;
    bool m_bAllOffset00 = false;
    bool m_bAllUsingSIMDOptsSafe = false;
};

}  // namespace Qor::Kernforge
