#include "framework/kernforge/Concatenation.h"

#include "framework/kernforge/Kernel.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

namespace {

constexpr const char* kSource = "Concatenation";

ErrorWarningInfo error(const std::string& text) { return ErrorWarningInfo(0, 0, text, kInfoError); }

}  // namespace

std::vector<ErrorWarningInfo> canBeConcatenated(std::shared_ptr<Kernel> first, std::shared_ptr<Kernel> second) {
    std::vector<ErrorWarningInfo> result;
    if (!first || !second || !first->isValid() || !second->isValid()) {
        result.push_back(error("Invalid input"));
        return result;
    }
    const KernelInterface& intf1 = first->kernelInterface();
    const KernelInterface& intf2 = second->kernelInterface();
    if (!second->pointwise()) result.push_back(error("Can't concatenate: second kernel is not pointwise!"));
    if (intf2.inputMap().size() > 1 || intf2.outputMap().size() != 1)
        result.push_back(error("Pointwise kernel can only have one input and one output."));
    if (intf1.outputMap().empty())
        result.push_back(error("Can't cancatenate: first kernel does not have an output."));
    else if (intf1.outputMap().size() > 1)
        result.push_back(error("Can't concatenate: there are too many outputs in the first kernel."));
    if (!intf2.inputMap().empty() && !intf1.outputMap().empty() &&
        intf1.outputMap().begin()->second.nChannels() != intf2.inputMap().begin()->second.nChannels())
        result.push_back(error("Can't concatenate: first kernel output type is different from second kernel input type."));
    return result;
}

std::vector<bool> canBeConcatenated(const ConcatenationKernels& kernels) {
    std::vector<bool> flags;
    std::shared_ptr<Kernel> previous;
    for (auto iter = kernels.begin(); iter != kernels.end(); ++iter) {
        if (!*iter || !(*iter)->isValid()) throw InternalException(kSource, __LINE__, "(*iter)->isValid()");
        if (!(*iter)->pointwise()) flags.push_back(false);
        else if (previous) flags.push_back(canBeConcatenated(previous, *iter).empty());
        else flags.push_back(true);
        previous = *iter;
    }
    return flags;
}

const ConcatenatedOutput concatenate(std::shared_ptr<Kernel> first, std::shared_ptr<Kernel> second) {
    if (!canBeConcatenated(first, second).empty())
        throw InternalException(kSource, __LINE__, "Cannot concatenate: call 'canBeConcatenated' to find why.");
    const KernelConcatenation concatenation(first, second);
    ConcatenatedOutput out;
    out.pKernel = concatenation.pKernel();
    out.nameMaps = concatenation.nameMaps();
    return out;
}

const ConcatenatedOutput concatenate(const ConcatenationKernels& kernels) {
    const std::vector<bool> flags = canBeConcatenated(kernels);
    for (auto pos = flags.begin(); pos != flags.end(); ++pos)
        if (pos != flags.begin() && !*pos) throw InternalException(kSource, __LINE__, "*pos");
    if (kernels.size() <= 1) throw InternalException("KernelConcatenation", __LINE__, "kernels.size() > 1");
    std::shared_ptr<Kernel> accumulated = kernels.front();
    KernelConcatenation::NameMaps maps;
    for (auto it = kernels.begin() + 1; it != kernels.end(); ++it) {
        const KernelConcatenation step(accumulated, *it);
        KernelConcatenation::mergeNameMaps(maps, step.nameMaps());
        accumulated = step.pKernel();
    }
    ConcatenatedOutput out;
    out.pKernel = accumulated;
    out.nameMaps = maps;
    return out;
}

const std::shared_ptr<Kernel> prepend(std::shared_ptr<Kernel> kernel, PrependOpcode op) {
    const KernelConcatenation concatenation(std::move(kernel), op);
    return concatenation.pKernel();
}

std::ostream& operator<<(std::ostream& os, const std::vector<bool>& flags) {
    os << "( ";
    for (const bool flag : flags) os << (flag ? "T " : "F ");
    return os << ")\n";
}

}  // namespace Qor::Kernforge
