// Runs a kernel's four-lane evaluatePixel code over one rectangle of CPU images: one runtime
// per slice of rows, built from the render's shared init. It binds the constants and one
// sampler descriptor per input image, picks the pointwise variant when the images allow it,
// and turns failures of the generated code into CPURuntimeException.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "framework/kernforge/backend_vdx/VdxPerPixelRuntimeInit.h"
#include "framework/kernforge/backend_vdx/VdxRuntimeBase.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"

namespace Qor::Kernforge {

class Kernel;

// The sample kind of a CPU pixel format: 0 integer channels, 1 32-bit float, 2 16-bit float.
int32_t formatSampleKind(ImageCPU::tePixelFormat format);
// The factor from a channel's stored value to a float (normalized) or back.
float formatChannelScale(ImageCPU::tePixelFormat format, bool normalized);

class VdxPerPixelRuntime : public VdxRuntimeBase {
public:
    static const int m_numTextures = 16;

    // The init must outlive the runtime. Compiled functions without an ordinary function are
    // refused ("pSrcFunc").
    explicit VdxPerPixelRuntime(const VdxPerPixelRuntimeInit& init);
    ~VdxPerPixelRuntime() override;

    // Computes `region` (image coordinates of the first output) once.
    void run(const std::shared_ptr<CPUInputOutputImageSet>& pImages, const PositionExtentInImageSpace& region);
    void printDisasm(std::ostream& os) const;

    bool usedPointwise() const { return m_bPointwise; }
    const WGFShaderCompiler::VdxResourceDesc& resource(int i) const { return m_resources[i]; }

private:
    friend struct VdxPerPixelRuntimeTestAccess;

    void SetupSamplerResources(WGFShaderCompiler::VdxResourceDesc* pRsrc, uint64_t numResources,
                               const std::map<std::string, const ImageCPU*>& inputImages,
                               const std::shared_ptr<RegisterMap>& pMap);
    void Execute(const std::shared_ptr<CPUInputOutputImageSet>& pImages, const PositionExtentInImageSpace& region,
                 bool simdSafe);
    void SetResourcePerThread(WGFShaderCompiler::VdxResourceDesc* pRsrc, unsigned i);

    std::shared_ptr<const VdxPerPixelCompiledFunctions> m_spCompiledFunctions;
    std::shared_ptr<Kernel> m_spKernel;
    const VdxPerPixelRuntimeInit* m_pInit;
    alignas(16) WGFShaderCompiler::VdxResourceDesc m_resources[m_numTextures];
    bool m_bPointwise = false;
};

}  // namespace Qor::Kernforge
