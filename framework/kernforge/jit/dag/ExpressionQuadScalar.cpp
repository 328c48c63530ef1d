/*
 * Keeps one component per DAG node, tracks the two places where its value can live, and turns
 * nodes and operands into immediates of one word, or two for a double. Constants are split into
 * words first and then take the same path as raw immediates: the producer is converted, then the
 * operand that reads it. The location queries scan both entries for kAnyLocation and otherwise
 * index directly, with no range check. Masks and component selectors play no part here.
 */
#include "framework/kernforge/jit/dag/ExpressionQuadScalar.h"

#include "framework/kernforge/jit/dag/ConstVal.h"
#include "framework/kernforge/jit/dag/NodeImmediates.h"

namespace WGFShaderCompiler {

namespace {

// The two words of element 0 of a constant.
void ElementWords(const ConstVal& constant, uint32_t* words) {
    // The low word comes first: the bits of the double 1.0, 0x3FF0000000000000, give words[0] = 0
    // and words[1] = 0x3FF00000. The unsigned type keeps the shift from copying the sign bit.
    const uint64_t bits = static_cast<uint64_t>(constant.ElementInt64(0));
    words[0] = static_cast<uint32_t>(bits);
    words[1] = static_cast<uint32_t>(bits >> 32);
}

// The first value of an immediate, the first two for a double.
void StoreScalarImmediate(LiteralValue& record, const uint32_t* values, int32_t type) {
    record.kind = type;
    record.tag = LITERAL_TAG_IMMEDIATE;
    record.lanes[0] = values[0];
    // Other types leave lane 1 with its earlier content, so it means something only when the kind
    // is double.
    if (type == LITERAL_DOUBLE) record.lanes[1] = values[1];
}

}  // namespace

void ExpressionQuadScalar::Reset() {
    ExpressionQuad::Reset();
    for (int32_t i = 0; i < kLocations; ++i) {
        registers[i] = kNoRegister;
        registerClasses[i] = 0;
        spillSlots[i] = kNoSpillSlot;
    }
    componentOffset = 255;
}

// A double gives 0 here, since one word cannot carry it, and so does an operand that is not an
// immediate. A result of 0 therefore does not prove that the operand is zero.
uint32_t ExpressionQuadScalar::GetOperandImmediate(int32_t index) const {
    const LiteralValue& v = operands[index].value;
    if (v.tag == LITERAL_TAG_IMMEDIATE && (v.kind == LITERAL_FLOAT || v.kind == LITERAL_INTEGER))
        return v.lanes[0];
    return 0;
}

void ExpressionQuadScalar::BecomeConstant(const ConstVal& constant, int32_t type) {
    uint32_t words[2];
    ElementWords(constant, words);
    BecomeImmediate(words, type);
}

void ExpressionQuadScalar::SetOperandConstant(int32_t index, const ConstVal& constant,
                                              int32_t type, bool keepNode) {
    uint32_t words[2];
    ElementWords(constant, words);
    SetOperandImmediate(index, words, type, keepNode);
}

// Turns the byte offset into a component count and adds it to the literal of operand 1: with
// offset 12, a literal of 20 becomes 23. Setting 255 afterwards makes a second call do nothing, so
// the offset is not added twice.
void ExpressionQuadScalar::FoldComponentOffset() {
    if (componentOffset == 255) return;
    operands[1].value.lanes[0] += componentOffset / 4u;
    componentOffset = 255;
}

std::unique_ptr<ConstVal> ExpressionQuadScalar::CreateConstVal() const {
    return ConstValScalar().CreateEmpty();
}

uint32_t ExpressionQuadScalar::GetComponent() const {
    if (IsKindIn(kind, 4, 6) || IsDirectStoreKind(kind)) {
        const LiteralValue& reg = operands[1].value;
        // In an immediate load, lane 0 holds the value itself and not a register component, so its
        // low bits must not be read as one.
        return reg.tag == LITERAL_TAG_IMMEDIATE ? 255 : (reg.lanes[0] & 3);
    }
    if (IsIndexedLoadKind(kind) || IsIndexedStoreKind(kind)) return componentOffset / 4u;
    return 255;
}

bool ExpressionQuadScalar::HasLocation(int32_t location) const {
    if (location != kAnyLocation) return registerClasses[location] != 0;
    for (int32_t i = 0; i < kLocations; ++i)
        if (registerClasses[i] != 0) return true;
    return false;
}

// The requested component is ignored, because the node has only one; the first location of class 1
// is the answer.
int32_t ExpressionQuadScalar::FindGeneralLocation(int32_t) const {
    for (int32_t i = 0; i < kLocations; ++i)
        if (registerClasses[i] == 1) return i;
    return -1;
}

int32_t ExpressionQuadScalar::FindVectorLocation(int32_t location) const {
    if (location != kAnyLocation) return registerClasses[location] == 2 ? location : -1;
    for (int32_t i = 0; i < kLocations; ++i)
        if (registerClasses[i] == 2) return i;
    return -1;
}

int32_t ExpressionQuadScalar::FindLocation(uint8_t reg, int32_t registerClass) const {
    for (int32_t i = 0; i < kLocations; ++i)
        if (registers[i] == reg && registerClasses[i] == registerClass) return i;
    return -1;
}

// The component selector is dropped, and the spill slot of the location stays as it was.
void ExpressionQuadScalar::SetLocation(uint8_t reg, int32_t registerClass, int32_t location,
                                       int32_t) {
    registers[location] = reg;
    registerClasses[location] = registerClass;
}

bool ExpressionQuadScalar::HasSpillSlot(int32_t location) const {
    if (location != kAnyLocation) return spillSlots[location] != kNoSpillSlot;
    for (int32_t i = 0; i < kLocations; ++i)
        if (spillSlots[i] != kNoSpillSlot) return true;
    return false;
}

int32_t ExpressionQuadScalar::GetSpillSlot(int32_t location) const {
    if (location != kAnyLocation) return spillSlots[location];
    // Location 0 wins when both are spilled; when neither is, slot 1 passes on kNoSpillSlot.
    return spillSlots[0] != kNoSpillSlot ? spillSlots[0] : spillSlots[1];
}

// Clears the first match only and leaves the register and class of that location in place.
bool ExpressionQuadScalar::ReleaseSpillSlot(int32_t slot) {
    for (int32_t i = 0; i < kLocations; ++i) {
        if (spillSlots[i] == slot) {
            spillSlots[i] = kNoSpillSlot;
            return true;
        }
    }
    return false;
}

bool ExpressionQuadScalar::HasOtherVectorLocation(int32_t location) const {
    if (location == 0) return registerClasses[1] == 2;
    if (location == 1) return registerClasses[0] == 2;
    return registerClasses[0] == 2 || registerClasses[1] == 2;
}

void ExpressionQuadScalar::SetOperandImmediate(int32_t index, const uint32_t* values,
                                               int32_t type, bool keepNode) {
    ExpressionOperand& operand = operands[index];
    // The producer must be a scalar node, as the cast is unchecked. Converting it affects its
    // other readers too, and it may refuse; the operand is still rewritten below unless keepNode
    // is set.
    if (operand.node != nullptr)
        static_cast<ExpressionQuadScalar*>(operand.node)->BecomeImmediate(values, type);
    if (keepNode) return;
    operand.node = nullptr;
    operand.value.kind = type;
    // For a type outside this range only the kind changes; tag and lanes keep their content.
    if (type >= LITERAL_FLOAT && type <= LITERAL_DOUBLE)
        StoreScalarImmediate(operand.value, values, type);
}

void ExpressionQuadScalar::BecomeImmediate(const uint32_t* values, int32_t type) {
    // These checks come before any write, so a refused node is left untouched. A node that is
    // already an immediate load keeps its values when another operand that reads it is converted.
    if (IsImmediateLoad() || IsFullResultKind(kind)) return;
    const int32_t loadKind = dagdetail::ImmediateLoadKind(type);
    if (loadKind == 0) return;
    kind = loadKind;
    StoreScalarImmediate(operands[1].value, values, type);
    // The links go last, once kind and value are in place: an immediate load reads no producers
    // and needs no ordering against other nodes.
    dagdetail::DropLinksOfImmediateLoad(*this);
}

}  // namespace WGFShaderCompiler
