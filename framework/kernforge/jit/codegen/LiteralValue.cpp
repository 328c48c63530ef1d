/*
 * Writes and reads the record that holds a constant operand as a kind, a tag and raw 32-bit lanes.
 * The setters and LoadFromConstVal mark a constant with the immediate tag, and the kind-reporting
 * readers refuse a record whose kind is set but which fails IsValid. The distinct flag links both
 * sides: it tells GetLanes whether to return the stored lanes or to repeat lane 0.
 */
#include "framework/kernforge/jit/codegen/LiteralValue.h"

#include "framework/kernforge/jit/dag/ConstVal.h"

namespace WGFShaderCompiler {

LiteralValue& LiteralValue::Clear() {
    *this = LiteralValue();
    return *this;
}

// Writes lane 0 only; the other lanes and distinct keep what they held, which GetLanes and
// operator== can see unless Clear ran first.
void LiteralValue::SetInteger(uint32_t value) {
    kind = LITERAL_INTEGER;
    tag = LITERAL_TAG_IMMEDIATE;
    lanes[0] = value;
}

void LiteralValue::SetFloat(uint32_t floatBits) {
    kind = LITERAL_FLOAT;
    tag = LITERAL_TAG_IMMEDIATE;
    lanes[0] = floatBits;
}

// Takes raw bits: 0x3FF0000000000000, the double 1.0, gives lane 0 = 0 and lane 1 = 0x3FF00000.
void LiteralValue::SetDouble(uint64_t value) {
    kind = LITERAL_DOUBLE;
    tag = LITERAL_TAG_IMMEDIATE;
    lanes[0] = static_cast<uint32_t>(value);
    lanes[1] = static_cast<uint32_t>(value >> 32);
}

void LiteralValue::SetIntegerLanes(const uint32_t* values, bool allFour) {
    kind = LITERAL_INTEGER;
    tag = LITERAL_TAG_IMMEDIATE;
    for (int i = 0; i < 4; ++i) lanes[i] = allFour ? values[i] : values[0];
    distinct = allFour ? 1 : 0;
}

void LiteralValue::SetFloatLanes(const uint32_t* values, bool allFour) {
    kind = LITERAL_FLOAT;
    tag = LITERAL_TAG_IMMEDIATE;
    for (int i = 0; i < 4; ++i) lanes[i] = allFour ? values[i] : values[0];
    // With one value repeated the lanes agree either way; float vectors always count as
    // four lanes.
    distinct = 1;
}

// A kind outside 1 to 3 changes kind and distinct alone; tag and lanes stay.
void LiteralValue::Set(const uint32_t* values, int32_t newKind) {
    kind = newKind;
    if (newKind >= LITERAL_FLOAT && newKind <= LITERAL_DOUBLE) {
        tag = LITERAL_TAG_IMMEDIATE;
        for (int i = 0; i < 4; ++i) lanes[i] = values[i];
    }
    distinct = 1;
}

bool LiteralValue::GetLanes(int32_t& outKind, uint32_t* outValues) const {
    if (kind == LITERAL_NONE) return true;
    if (!IsValid()) return false;
    outKind = kind;
    // SetDouble leaves distinct alone, so the kind is tested too; repeating lane 0 would lose the
    // high word in lane 1.
    const bool own = distinct != 0 || kind == LITERAL_DOUBLE;
    for (int i = 0; i < 4; ++i) outValues[i] = own ? lanes[i] : lanes[0];
    return true;
}

bool LiteralValue::GetValue(int32_t& outKind, uint32_t& outValue) const {
    if (kind == LITERAL_NONE) return true;
    if (!IsValid()) return false;
    outKind = kind;
    if (kind == LITERAL_FLOAT || kind == LITERAL_INTEGER) outValue = lanes[0];
    return true;
}

// Compares bit patterns, so float 0.0 and -0.0 differ. With mask 0b1010 and lanes {1, 7, 2, 7},
// first is 1, lane 3 matches and the result is 7.
bool LiteralValue::AllSelectedEqual(uint8_t mask, uint32_t& outValue) const {
    int first = 0;
    while (first < 4 && (mask & (1u << first)) == 0) ++first;
    if (first == 4) return false;
    const uint32_t candidate = lanes[first];
    for (int i = first + 1; i < 4; ++i) {
        if ((mask & (1u << i)) != 0 && lanes[i] != candidate) return false;
    }
    outValue = candidate;
    return true;
}

void LiteralValue::LoadFromConstVal(const ConstVal& value, int32_t newKind) {
    // Lane counts other than 1 and 4 leave the whole record as it was.
    const uint32_t count = value.GetLaneCount();
    if (count == 1) {
        kind = newKind;
        if (newKind == LITERAL_FLOAT || newKind == LITERAL_INTEGER) {
            tag = LITERAL_TAG_IMMEDIATE;
            lanes[0] = value.LaneUInt(0);
        } else if (newKind == LITERAL_DOUBLE) {
            // The one 64-bit element of a one-lane constant.
            SetDouble(static_cast<uint64_t>(value.ElementInt64(0)));
        }
    } else if (count == 4) {
        kind = newKind;
        if (newKind >= LITERAL_FLOAT && newKind <= LITERAL_DOUBLE) {
            tag = LITERAL_TAG_IMMEDIATE;
            for (uint32_t i = 0; i < 4; ++i) lanes[i] = value.LaneUInt(i);
        }
        distinct = 1;
    }
}

bool LiteralValue::StoreInto(int32_t& outKind, ConstVal& value) const {
    if (kind == LITERAL_NONE) return true;
    if (!IsValid()) return false;
    outKind = kind;
    value.SetFromLiteral(*this);
    return true;
}

}  // namespace WGFShaderCompiler
