// A value of the byte-code back end as a view on registers: a vector (1 to 4 components of one
// register, with a component mask and a swizzle), a float matrix (2x2 in the four components of
// one register, 3x3 and 4x4 in consecutive registers, one column each) or an array (four
// elements a register). A value holds the tokens of its register components; copies and parts
// share them, and a component is free again once no value holds its token.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/kernforge/backend_gw2dbc/GW2DBCConstants.h"
#include "framework/kernforge/backend_gw2dbc/GW2DBCRegisterUsage.h"

namespace Qor::Kernforge {

class GW2DBCValue {
public:
    using ComponentPtr = GW2DBCRegisterUsage::ComponentPtr;
    enum Array { ARRAY };

    GW2DBCValue() = default;
    // A vector on the components of mask, one token per component (x to w), identity swizzle.
    GW2DBCValue(RegisterType type, int32_t registerIndex, unsigned mask, std::vector<ComponentPtr> components);
    // A float matrix of size 2 to 4 from registerIndex on; element k holds token k.
    GW2DBCValue(int32_t registerIndex, int32_t matrixSize, std::vector<ComponentPtr> components);
    // An array of arraySize elements from registerIndex on; element i holds token i.
    GW2DBCValue(RegisterType type, int32_t registerIndex, int32_t arraySize, std::vector<ComponentPtr> components,
                Array);

    RegisterType type() const { return type_; }
    int32_t registerIndex() const { return registerIndex_; }
    // The component mask of a vector ("!isMatrix()" on a matrix).
    unsigned mask() const;
    // 2, 3 or 4 ("isMatrix()" on any other value).
    int32_t matrixSize() const;
    bool isMatrix() const { return matrixSize_ != 0; }
    bool isArray() const { return arraySize_ != 0; }
    int32_t arraySize() const { return arraySize_; }
    // For each logical component, the number of the set component of the mask that holds it.
    const std::vector<int32_t>& swizzleIndices() const { return swizzleIndices_; }
    std::vector<ComponentPtr> components() const { return components_; }
    // size * size for a matrix, 0 for an array, else the swizzle's length.
    int nComponents() const;

    // Parts; none writes anything, each shares the tokens it selects. A part beyond the value's
    // components, columns, elements or tokens is refused.
    // Column of a matrix, element of an array, logical component of a vector.
    GW2DBCValue operator[](int index) const;
    // The logical components named (numbers of this value's own components), in that order.
    GW2DBCValue applySwizzle(const std::vector<int32_t>& swizzle) const;
    // The first component n times.
    GW2DBCValue repeat(int n) const;
    // Element index of a matrix (column after column), else operator[].
    GW2DBCValue getScalar(int index) const;
    // n set components of the mask from the offset-th on (the swizzle is not consulted).
    GW2DBCValue subset(int offset, int n) const;

    friend bool operator==(const GW2DBCValue& a, const GW2DBCValue& b);
    friend bool operator<(const GW2DBCValue& a, const GW2DBCValue& b);

private:
    void setSwizzleIndices(const std::vector<int32_t>& swizzle);
    const ComponentPtr& token(std::size_t i) const;

    RegisterType type_ = REGISTER_FLOAT;
    int32_t registerIndex_ = 0;
    uint32_t mask_ = 0;
    int32_t matrixSize_ = 0;
    std::vector<int32_t> swizzleIndices_;
    std::vector<ComponentPtr> components_;
    int32_t arraySize_ = 0;
};

// Equal: two matrices of one register index and size, or two non-matrices of one register
// type, index and mask. Swizzles and tokens take no part.
bool operator==(const GW2DBCValue& a, const GW2DBCValue& b);
inline bool operator!=(const GW2DBCValue& a, const GW2DBCValue& b) { return !(a == b); }
// By register type, register index, then matrices (by size) before non-matrices (by mask).
bool operator<(const GW2DBCValue& a, const GW2DBCValue& b);

}  // namespace Qor::Kernforge
