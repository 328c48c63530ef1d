// One bank (float or int) of byte-code registers of four components each. The file hands out
// components to values: first fit by register, the leftmost free run within a register. It only
// grows; a component is free again as soon as no value holds its token.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/kernforge/backend_gw2dbc/GW2DBCRegisterUsage.h"
#include "framework/kernforge/backend_gw2dbc/GW2DBCValue.h"

namespace Qor::Kernforge {

class GW2DBCRegisterFile {
public:
    explicit GW2DBCRegisterFile(RegisterType type) : type_(type) {}

    // Exactly the components of mask in that register, growing the file until it exists.
    GW2DBCValue reserve(int32_t registerIndex, unsigned mask);
    // 1 to 4 adjacent components ("nComponents <= 4").
    GW2DBCValue reserveVector(int nComponents);
    GW2DBCValue reserveScalar() { return reserveVector(1); }
    // 2x2 in one register; 3x3 and 4x4 in consecutive registers, x to z or x to w of each.
    GW2DBCValue reserveMatrix(int matrixSize);
    // Whole new registers at the end, four elements each.
    GW2DBCValue reserveArray(int nElements);
    // A value of like's shape: a matrix of its size, else a vector of its component count.
    GW2DBCValue reserve(const GW2DBCValue& like);

    RegisterType registerType() const { return type_; }
    std::size_t nRegisters() const { return usages_.size(); }
    // The taken components of a register (0 for one the file does not have yet).
    unsigned usedMask(int32_t registerIndex) const;

private:
    void growTo(std::size_t nRegisters);

    std::vector<GW2DBCRegisterUsage> usages_;
    RegisterType type_;
};

}  // namespace Qor::Kernforge
