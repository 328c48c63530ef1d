// The literal operand record that every DAG node carries in each operand slot, shared by the DAG
// builders, the constant folders and the code generators.
#pragma once

#include <cstdint>

namespace WGFShaderCompiler {

class ConstVal;

// What `kind` says about the value.
enum LiteralKind : int32_t {
    LITERAL_NONE = 0,
    LITERAL_FLOAT = 1,
    LITERAL_INTEGER = 2,
    LITERAL_DOUBLE = 3,    // also any other 64-bit value
    LITERAL_ADDRESS = 4,
};

// What `tag` says the lanes name. Only `LITERAL_TAG_IMMEDIATE` makes a literal; the other tags
// are how the DAG stores value identifiers and register locations in the same record.
enum LiteralTag : int32_t {
    LITERAL_TAG_EMPTY = 0,
    LITERAL_TAG_IDENTIFIER = 1,       // lane 0: value number
    LITERAL_TAG_TEMP = 4,             // lane 0: flat component index of a temp register
    LITERAL_TAG_INDEXABLE_TEMP = 5,   // lane 0: flat component index inside an x# array
    LITERAL_TAG_REGISTER = 7,         // lane 0: operand key
    LITERAL_TAG_IMMEDIATE = 8,        // lanes: the constant
};

struct LiteralValue {
    int32_t kind = LITERAL_NONE;
    int32_t tag = LITERAL_TAG_EMPTY;
    // For kind 3 the first eight bytes hold the 64-bit value, low word first.
    uint32_t lanes[4] = {0, 0, 0, 0};
    // 1: the four lanes hold their own values; 0: lane 0 stands for all four.
    uint8_t distinct = 0;

    // An integer literal 0 that handlers pass as the zero operand of the nodes they build.
    static const LiteralValue IntegerZero;

    constexpr LiteralValue() = default;

    LiteralValue& Clear();
    void SetInteger(uint32_t value);
    void SetFloat(uint32_t floatBits);
    void SetDouble(uint64_t value);
    void SetIntegerLanes(const uint32_t* values, bool allFour);
    void SetFloatLanes(const uint32_t* values, bool allFour);
    void Set(const uint32_t* values, int32_t newKind);

    bool IsValid() const {
        return kind >= LITERAL_FLOAT && kind <= LITERAL_DOUBLE && tag == LITERAL_TAG_IMMEDIATE;
    }
    // Kind 0: true, nothing written. A valid literal: its kind and four lanes (lane 0 repeated
    // unless `distinct`), true. Anything else (an identifier or a location) is no literal: false.
    bool GetLanes(int32_t& outKind, uint32_t* outValues) const;
    // As GetLanes, writing lane 0 for kinds 1 and 2 only.
    bool GetValue(int32_t& outKind, uint32_t& outValue) const;
    // True with the common value when every lane the mask selects holds the same value; the
    // lanes are read as stored. The empty mask selects nothing and gives false.
    bool AllSelectedEqual(uint8_t mask, uint32_t& outValue) const;
    // The literal of a folding-stage constant; see the source for the one- and four-lane forms.
    void LoadFromConstVal(const ConstVal& value, int32_t newKind);
    // Kind 0: true. A valid literal: kind written, the constant takes the literal, true.
    bool StoreInto(int32_t& outKind, ConstVal& value) const;

    uint64_t GetDouble() const { return uint64_t{lanes[0]} | (uint64_t{lanes[1]} << 32); }

    friend bool operator==(const LiteralValue&, const LiteralValue&) = default;
};

inline constexpr LiteralValue MakeIntegerZero() {
    LiteralValue v;
    v.kind = LITERAL_INTEGER;
    v.tag = LITERAL_TAG_IMMEDIATE;
    return v;
}
inline constexpr LiteralValue LiteralValue::IntegerZero = MakeIntegerZero();

}  // namespace WGFShaderCompiler
