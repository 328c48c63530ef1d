#include "framework/kernforge/backend_vdx/VdxContextInfo.h"

#include <algorithm>

namespace Qor::Kernforge {

VdxContextInfo& VdxContextInfo::merge(const VdxContextInfo& other) {
    numInputs = std::max(numInputs, other.numInputs);
    numOutputs = std::max(numOutputs, other.numOutputs);
    numConstantBuffers = std::max(numConstantBuffers, other.numConstantBuffers);
    numTemps = std::max(numTemps, other.numTemps);
    return *this;
}

VdxContextInfo& VdxContextInfo::applyDefaults() {
    if (numInputs < 0) numInputs = 32;
    if (numOutputs < 0) numOutputs = 16;
    if (numConstantBuffers < 0) numConstantBuffers = 128;
    if (numTemps < 0) numTemps = 4096;
    return *this;
}

bool VdxContextInfo::isCoveredBy(const VdxContextInfo& other) const {
    return other.numInputs >= numInputs && other.numOutputs >= numOutputs && other.numTemps >= numTemps;
}

bool VdxContextInfo::isEmpty() const { return numInputs < 0 && numOutputs < 0 && numTemps < 0; }

}  // namespace Qor::Kernforge
