// Paints a warning colour over the pixels a gamut test marks as out of gamut: output =
// b g + (1 - g) (b (1 - opacity) + color opacity) per channel, with b the image ("InputImage")
// and g the test result ("GamutTestResultInputImage", 1 inside the gamut, 0 outside).
#pragma once

#include "framework/loomrun/filters/SimpleFilterGPU.h"
#include "framework/pixelhost/ShaderManagerOGL.h"
#include "framework/tidewire/IntervalParameter.h"
#include "framework/tidewire/TypedConnectors.h"

namespace Qor {

class LqGamutTestCompositeGPU : public SimpleFilterGPU {
public:
    // Parameters "color" (1, 0, 0, 1) in [(0, 0, 0, 0), (1, 1, 1, 1)] and "opacity" 1 in [0, 1].
    LqGamutTestCompositeGPU();
    ~LqGamutTestCompositeGPU() override;
    bool willRunInHardware() override { return bRunsInHardware_; }

protected:
    void preProcess() override;
    void internalProcess() override;
    void postProcess() override;

private:
    void compilePrograms();
    // Unbinds the test result from unit 1 and disables and unlocks the program.
    void releaseState();

    Tidewire::ConstInput<ImageGPU> o_GamutTestResultImage;
    ShaderProgramProxyOGL programProxy_;
    Tidewire::IntervalParameter<float4>* pColor_ = nullptr;
    Tidewire::IntervalParameter<float>* pOpacity_ = nullptr;
    bool bRunsInHardware_ = true;
    bool bProgramInUse_ = false;
};

}  // namespace Qor
