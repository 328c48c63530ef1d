// A GPU kernel node carrying its own kernel text ("ChannelSwizzle"): every pixel multiplied by
// the 4 x 4 matrix parameter "M" (a general linear colour transform, e.g. a channel reordering).
// Input "src", output "dst"; with the kernel language's column-major matrices, output channel i
// is the sum over j of M(row i, column j) times input channel j in the framework's float4x4.
#pragma once

#include <memory>

#include "framework/kernforge/Kernel.h"
#include "framework/sievelet/glintwork/GlintworkFilterGPU.h"

namespace Qor {

class LinearColorTransformGPU : public GlintworkFilterGPU {
public:
    // The name argument has no effect: the node is named after its kernel, "ChannelSwizzle".
    explicit LinearColorTransformGPU(const char* name = nullptr);
    ~LinearColorTransformGPU() override;

private:
    std::shared_ptr<Kernforge::Kernel> pKernel_;
};

}  // namespace Qor
