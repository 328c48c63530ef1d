// Inverts an image in one of three colour spaces (RGB, HSL, YIQ), whole or one component, as
// chosen by the int parameter "channel" (below 4 RGB, 4 to 7 HSL, 8 to 11 YIQ, 12 and above the
// alpha, negative values nothing). Each component of the chosen space becomes C0 + C1 * value;
// the node sets "C0" and "C1" itself when "channel" changes. One invert kernel is compiled per
// colour space on first need and kept for the node's life; a change of colour space swaps the
// kernel without rebuilding the node's connectors or parameters. "blend_with_original" mixes the
// input back in.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "framework/kernforge/Kernel.h"
#include "framework/sievelet/glintwork/GlintworkFilterGPU.h"
#include "framework/tidewire/Parameter.h"

namespace Qor {

class InvertSwitch : public GlintworkFilterGPU {
public:
    explicit InvertSwitch(const char* name);
    ~InvertSwitch() override;

    // Whether the HSL variant (the most demanding one) runs in hardware, whatever space is in use.
    bool willRunInHardware() override;

    // The colour space of a "channel" value: 0 RGB, 1 HSL, 2 YIQ.
    static int colorSpaceOfChannel(int channel);
    // The text compiled for a colour space: "#define COLOR_SPACE n" and the invert kernel.
    static std::string kernelText(int colorSpace);

    // The colour space of the kernel in use and the number of kernels compiled so far.
    int colorSpace() const { return colorSpace_; }
    std::size_t numberOfKernels() const { return kernelsByColorSpace_.size(); }

protected:
    void preProcess() override;
    void internalProcess() override;

private:
    std::shared_ptr<Kernforge::Kernel> kernelForColorSpace(int colorSpace);

    int colorSpace_ = 0;
    std::map<int, std::shared_ptr<Kernforge::Kernel>> kernelsByColorSpace_;
    std::shared_ptr<Tidewire::Parameter<int>> spChannel_;
    int lastChannel_ = -1;
    // Whether C0 and C1 were ever set: -1 is a valid "channel" (no change) as well as the
    // starting value of lastChannel_, so a first run with -1 must still set them.
    bool coefficientsSet_ = false;
};

}  // namespace Qor
