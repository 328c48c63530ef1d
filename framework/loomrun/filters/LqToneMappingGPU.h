// Maps high-dynamic-range colour into the displayable range by luminance: with exposure and
// gamma (S = (L 2^exposure)^gamma), or with the simple curve S = L / (1 + L); the colour is
// scaled by S / L and every channel limited to [0, 1]. A pixel of weighted luminance 0 keeps
// its colour.
#pragma once

#include "framework/loomrun/filters/SimpleFilterGPU.h"
#include "framework/pixelhost/ShaderManagerOGL.h"
#include "framework/tidewire/IntervalParameter.h"
#include "framework/tidewire/Parameter.h"

namespace Qor {

class LqToneMappingGPU : public SimpleFilterGPU {
public:
    // Parameters "exposureGammaOrHDRCompression" true, "exposure" 0 in [-20, 20], "gamma" 1 in
    // [0.1, 9.99], "luminanceFactor" (0.30, 0.59, 0.11) in [(0, 0, 0), (1, 1, 1)].
    LqToneMappingGPU();
    ~LqToneMappingGPU() override;
    bool willRunInHardware() override { return bRunsInHardware_; }

protected:
    void preProcess() override;
    void internalProcess() override;
    void postProcess() override;

private:
    void compilePrograms();
    void releaseProgram();

    ShaderProgramProxyOGL programProxy_;
    Tidewire::IntervalParameter<float>* pExposure_ = nullptr;
    Tidewire::IntervalParameter<float>* pGamma_ = nullptr;
    Tidewire::Parameter<bool>* pExposureGammaOrHDRCompression_ = nullptr;
    Tidewire::IntervalParameter<float3>* pLuminanceFactor_ = nullptr;
    bool bRunsInHardware_ = true;
    bool bProgramInUse_ = false;
};

}  // namespace Qor
