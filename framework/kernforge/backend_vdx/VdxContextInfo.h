// The register and buffer counts that compiled code needs and that a runtime context must
// provide. A negative count means "not given".
#pragma once

#include <cstdint>

namespace Qor::Kernforge {

struct VdxContextInfo {
    int32_t numInputs = -1;
    int32_t numOutputs = -1;
    int32_t numConstantBuffers = 0;
    int32_t numTemps = -1;

    VdxContextInfo() = default;
    VdxContextInfo(int32_t inputs, int32_t outputs, int32_t constantBuffers, int32_t temps)
        : numInputs(inputs), numOutputs(outputs), numConstantBuffers(constantBuffers), numTemps(temps) {}

    // Each count becomes the larger of the two.
    VdxContextInfo& merge(const VdxContextInfo& other);
    // Each negative count takes its default: inputs 32, outputs 16, constant buffers 128,
    // temps 4096.
    VdxContextInfo& applyDefaults();
    // Other provides at least these inputs, outputs and temps (constant buffers not compared).
    bool isCoveredBy(const VdxContextInfo& other) const;
    // Inputs, outputs and temps all not given.
    bool isEmpty() const;

    friend bool operator==(const VdxContextInfo&, const VdxContextInfo&) = default;
};

}  // namespace Qor::Kernforge
