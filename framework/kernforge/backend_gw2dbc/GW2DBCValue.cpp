/*
 * Implements values as views on registers: a part is found by arithmetic on register index, mask
 * and token position, and no register is allocated here. The parts rely on one rule, that token i
 * belongs to the i-th set component from x to w, or to element i of a matrix or array. A vector's
 * logical component is resolved in two steps, through the swizzle to the number of a set component
 * and from there to its mask bit. Matrices and arrays leave mask and swizzle empty, so methods
 * sort out the kind of value first.
 */
#include "framework/kernforge/backend_gw2dbc/GW2DBCValue.h"

#include "framework/kernforge/backend_gw2dbc/GW2DBCUtils.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

GW2DBCValue::GW2DBCValue(RegisterType type, int32_t registerIndex, unsigned mask, std::vector<ComponentPtr> components)
    : type_(type), registerIndex_(registerIndex), mask_(mask), components_(std::move(components)) {
    QOR_CHECK(type == REGISTER_FLOAT || type == REGISTER_INT, "type == REGISTER_FLOAT || type == REGISTER_INT");
    QOR_CHECK(registerIndex >= 0 && (registerIndex & GW2DBCConstants::registerTypeMask_) == 0,
              "( registerIndex & GW2DBCConstants::registerTypeMask_ ) == 0");
    // Counts the member, because the parameter has already been moved from. Token p can stand for
    // the p-th set component only if both counts agree.
    QOR_CHECK(GW2DBCUtils::nBitsSet(mask) == int(components_.size()),
              "GW2DBCUtils::nBitsSet( mask ) == int( components.size() )");
    for (int32_t i = 0; i < int32_t(components_.size()); ++i) swizzleIndices_.push_back(i);
}

GW2DBCValue::GW2DBCValue(int32_t registerIndex, int32_t matrixSize, std::vector<ComponentPtr> components)
    : type_(REGISTER_FLOAT), registerIndex_(registerIndex), matrixSize_(matrixSize), components_(std::move(components)) {
    QOR_CHECK(registerIndex >= 0 && (registerIndex & GW2DBCConstants::registerTypeMask_) == 0,
              "( registerIndex & GW2DBCConstants::registerTypeMask_ ) == 0");
    QOR_CHECK(2 <= matrixSize && matrixSize <= 4, "2 <= matrixSize && matrixSize <= 4");
}

// The tag keeps this overload apart from the vector constructor, whose third parameter differs
// only in being unsigned.
GW2DBCValue::GW2DBCValue(RegisterType type, int32_t registerIndex, int32_t arraySize,
                         std::vector<ComponentPtr> components, Array)
    : type_(type), registerIndex_(registerIndex), components_(std::move(components)), arraySize_(arraySize) {}

unsigned GW2DBCValue::mask() const {
    QOR_CHECK(!isMatrix(), "!isMatrix()");
    return mask_;
}

int32_t GW2DBCValue::matrixSize() const {
    QOR_CHECK(isMatrix(), "isMatrix()");
    return matrixSize_;
}

int GW2DBCValue::nComponents() const {
    if (isMatrix()) return matrixSize_ * matrixSize_;
    if (isArray()) return 0;
    // Repeated components count each time: a scalar repeated four times has four components but
    // one mask bit and one token.
    return int(swizzleIndices_.size());
}

const GW2DBCValue::ComponentPtr& GW2DBCValue::token(std::size_t i) const {
    // A matrix or array holding fewer tokens than elements is refused here, when the part that
    // needs the token is taken.
    QOR_CHECK(i < components_.size(), "index < components_.size()");
    return components_[i];
}

GW2DBCValue GW2DBCValue::operator[](int index) const {
    QOR_CHECK(index >= 0, "index >= 0");
    if (isArray()) {
        QOR_CHECK(index < arraySize_, "index < arraySize_");
        // Element 6 of an array starting at register 3 is register 4, mask 8 >> 2 = 2 (z), token
        // 6.
        return GW2DBCValue(type_, registerIndex_ + index / 4, 8u >> (index % 4), {token(index)});
    }
    if (isMatrix()) {
        QOR_CHECK(index < matrixSize_, "index < matrixSize_");
        // Both columns share the register: column 0 has mask 12 (xy) and tokens 0 and 1, column 1
        // has mask 3 (zw) and tokens 2 and 3.
        if (matrixSize_ == 2)
            return GW2DBCValue(type_, registerIndex_, 12u >> (2 * index), {token(2 * index), token(2 * index + 1)});
        std::vector<ComponentPtr> column;
        // Tokens lie column after column, so column 1 of a 3x3 matrix takes tokens 3, 4 and 5.
        for (int k = index * matrixSize_; k < (index + 1) * matrixSize_; ++k) column.push_back(token(k));
        return GW2DBCValue(type_, registerIndex_ + index, matrixSize_ == 3 ? 14u : 15u, std::move(column));
    }
    QOR_CHECK(index < nComponents(), "index < nComponents()");
    // With mask 6 (yz) and swizzle 1, 0, index 0 gives p = 1, hence component z and token 1.
    const int p = swizzleIndices_[index];
    QOR_CHECK(p < GW2DBCUtils::nBitsSet(mask_), "false");
    return GW2DBCValue(type_, registerIndex_, GW2DBCUtils::subset(mask_, p, 1), {token(p)});
}

void GW2DBCValue::setSwizzleIndices(const std::vector<int32_t>& swizzle) {
    QOR_CHECK(!isMatrix(), "! isMatrix()");
    const int n = GW2DBCUtils::nBitsSet(mask_);
    // Indices number the set components, not x to w: under mask 3 only 0 and 1 are valid. All are
    // checked before the assignment, so a refusal leaves the old swizzle in place.
    for (std::size_t i = 0; i < swizzle.size(); ++i) QOR_CHECK(swizzle[i] >= 0 && swizzle[i] < n, "sw[ i ] < n");
    swizzleIndices_ = swizzle;
}

GW2DBCValue GW2DBCValue::applySwizzle(const std::vector<int32_t>& swizzle) const {
    QOR_CHECK(!isMatrix(), "! isMatrix()");
    QOR_CHECK(!isArray(), "! isArray()");
    std::vector<unsigned> picked;
    unsigned newMask = 0;
    for (int32_t e : swizzle) {
        QOR_CHECK(e >= 0 && e < nComponents(), "e < nComponents()");
        // Going through this value's own swizzle first makes swizzles compose. A component named
        // twice sets its mask bit once and later gets one token.
        const unsigned c = GW2DBCUtils::subset(mask_, swizzleIndices_[e], 1);
        QOR_CHECK(c != 0, "false");
        newMask |= c;
        picked.push_back(c);
    }
    // The tokens stay in mask order (x to w), so token p always belongs to the p-th set
    // component and every part later taken from the view holds its own component's token.
    std::vector<ComponentPtr> tokens;
    for (unsigned bit = 8; bit != 0; bit >>= 1)
        if (newMask & bit) tokens.push_back(token(GW2DBCUtils::bitPosition(mask_, bit)));
    std::vector<int32_t> indices;
    // The numbers must be counted again under the narrower mask. Swizzle 3, 0 on a full xyzw
    // vector picks w and x, the new mask is 9, and the indices become 1, 0.
    for (unsigned c : picked) indices.push_back(GW2DBCUtils::bitPosition(newMask, c));
    GW2DBCValue result(type_, registerIndex_, newMask, std::move(tokens));
    result.setSwizzleIndices(indices);
    return result;
}

GW2DBCValue GW2DBCValue::repeat(int n) const { return applySwizzle(std::vector<int32_t>(std::size_t(n), 0)); }

GW2DBCValue GW2DBCValue::getScalar(int index) const {
    if (!isMatrix()) return (*this)[index];
    QOR_CHECK(index >= 0 && index < matrixSize_ * matrixSize_, "index < nComponents()");
    // All four elements lie in one register, so the index is the component: element 2, the top of
    // column 1, is z.
    if (matrixSize_ == 2) return GW2DBCValue(type_, registerIndex_, 8u >> index, {token(index)});
    // Element 5 of a 3x3 matrix is in the second register, at 5 % 3 = 2, which is z.
    return GW2DBCValue(type_, registerIndex_ + index / matrixSize_, 8u >> (index % matrixSize_), {token(index)});
}

GW2DBCValue GW2DBCValue::subset(int offset, int n) const {
    QOR_CHECK(!isMatrix(), "!isMatrix()");
    QOR_CHECK(offset >= 0 && n >= 0 && std::size_t(offset) + std::size_t(n) <= components_.size(),
              "offset + n <= components_.size()");
    // Tokens follow mask order, so one offset serves both: mask 14 with offset 1 and n = 2 gives
    // tokens 1 and 2 and mask 6. The result starts with an identity swizzle.
    std::vector<ComponentPtr> tokens(components_.begin() + offset, components_.begin() + offset + n);
    return GW2DBCValue(type_, registerIndex_, GW2DBCUtils::subset(mask_, offset, n), std::move(tokens));
}

bool operator==(const GW2DBCValue& a, const GW2DBCValue& b) {
    // Register types need no comparison here, since the matrix constructor always sets float.
    if (a.isMatrix()) return b.isMatrix() && a.registerIndex_ == b.registerIndex_ && a.matrixSize_ == b.matrixSize_;
    return !b.isMatrix() && a.type_ == b.type_ && a.registerIndex_ == b.registerIndex_ && a.mask_ == b.mask_;
}

// Neither value orders before the other exactly when operator== holds, so an ordered container
// treats f0.xy and f0.yx as the same key.
bool operator<(const GW2DBCValue& a, const GW2DBCValue& b) {
    if (a.type_ != b.type_) return a.type_ < b.type_;
    if (a.registerIndex_ != b.registerIndex_) return a.registerIndex_ < b.registerIndex_;
    if (a.isMatrix() != b.isMatrix()) return a.isMatrix();
    if (a.isMatrix()) return a.matrixSize_ < b.matrixSize_;
    return a.mask_ < b.mask_;
}

}  // namespace Qor::Kernforge
