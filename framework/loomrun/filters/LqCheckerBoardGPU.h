// Composites an image over a two-tone checkerboard, so transparent areas show the pattern; with
// a "compositeGamma" other than 1 the composite is made in that gamma space. Cells are
// "checkerSize" input pixels wide, counted from the input image's own origin.
#pragma once

#include "framework/loomrun/filters/SimpleFilterGPU.h"
#include "framework/pixelhost/ShaderManagerOGL.h"
#include "framework/tidewire/IntervalParameter.h"
#include "framework/tidewire/Parameter.h"

namespace Qor {

class LqCheckerBoardGPU : public SimpleFilterGPU {
public:
    // Parameters "colorA" (1, 1, 1, 1), "colorB" (0.8, 0.8, 0.8, 1), "checkerSize" (16, 16),
    // "compositeGamma" 1 in [0.1, 9.99]; both programs are registered with the current
    // context's shader manager (a failure only makes willRunInHardware false).
    LqCheckerBoardGPU();
    ~LqCheckerBoardGPU() override;
    bool willRunInHardware() override { return bRunsInHardware_; }
    // Whether a "compositeGamma" of `gamma` composites in gamma space: any value but exactly 1
    // (a NaN included).
    static bool usesGammaProgram(float gamma) { return !(gamma == 1.0f); }

protected:
    void preProcess() override;
    void internalProcess() override;
    void postProcess() override;

private:
    void compilePrograms();
    // Disables and unlocks the program of the run.
    void releaseProgram();

    ShaderProgramProxyOGL programProxy_;
    ShaderProgramProxyOGL gammaProgramProxy_;
    Tidewire::Parameter<float4>* pColorA_ = nullptr;
    Tidewire::Parameter<float4>* pColorB_ = nullptr;
    Tidewire::Parameter<float2>* pCheckerSize_ = nullptr;
    Tidewire::IntervalParameter<float>* pCompositeGamma_ = nullptr;
    bool bRunsInHardware_ = true;
    ShaderProgramProxyOGL* pActiveProxy_ = nullptr;
};

}  // namespace Qor
