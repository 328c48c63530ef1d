// The public surface of kernel concatenation: whether a kernel can follow another as a pointwise
// step, fusing kernels into one, and putting premultiply, unpremultiply or a run-time channel
// swizzle in front of a kernel's image reads. The rewriting is done by KernelConcatenation.
// Unsuitable kernels are reported by canBeConcatenated as diagnostics (line 0, input 0, errors);
// the other functions refuse with Qor::InternalException.
#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/kernforge/KernelConcatenation.h"
#include "framework/kernforge/parser/ErrorWarningInfo.h"

namespace Qor::Kernforge {

class Kernel;

using ConcatenationKernels = std::vector<std::shared_ptr<Kernel>>;

// A fused kernel and, per input kernel in input order, the map from each of that kernel's
// parameter names to the parameter's name in the fused kernel.
struct ConcatenatedOutput {
    ConcatenatedOutput() = default;
    ConcatenatedOutput(const ConcatenatedOutput&) = default;
    ConcatenatedOutput& operator=(const ConcatenatedOutput&) = default;
    ~ConcatenatedOutput() = default;

    std::shared_ptr<Kernel> pKernel;
    std::vector<std::map<std::string, std::string>> nameMaps;
};

// Why `second` cannot follow `first`; empty when it can. An invalid kernel gives only
// "Invalid input".
std::vector<ErrorWarningInfo> canBeConcatenated(std::shared_ptr<Kernel> first, std::shared_ptr<Kernel> second);
// Per kernel: false when it is not pointwise; else whether it can follow the kernel before it
// (the first pointwise kernel: true). An invalid kernel is refused ("(*iter)->isValid()").
std::vector<bool> canBeConcatenated(const ConcatenationKernels& kernels);

// The two kernels fused; refused with "Cannot concatenate: call 'canBeConcatenated' to find
// why." when canBeConcatenated reports anything.
const ConcatenatedOutput concatenate(std::shared_ptr<Kernel> first, std::shared_ptr<Kernel> second);
// The kernels fused from the left. Every kernel after the first must be able to follow its
// predecessor ("*pos"); fewer than two kernels are refused ("kernels.size() > 1").
const ConcatenatedOutput concatenate(const ConcatenationKernels& kernels);

// The kernel with the operation in front of its image samples; a kernel prepended before is
// handed back itself, carrying the error "multiple prepending operation not allowed.".
const std::shared_ptr<Kernel> prepend(std::shared_ptr<Kernel> kernel, PrependOpcode op);

// "( ", "T " or "F " per flag, then ")\n".
std::ostream& operator<<(std::ostream& os, const std::vector<bool>& flags);

}  // namespace Qor::Kernforge
