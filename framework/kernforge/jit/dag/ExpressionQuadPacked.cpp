/*
 * Keeps up to four components of a value per DAG node, records where the code generator holds
 * them, and rewrites nodes and operands into immediates. The constant setters unpack a ConstVal
 * into four words and hand them to the immediate setters, which change the producer before the
 * operand that reads it. A location is one index across four parallel arrays: register, class,
 * component selector and spill slot. Where kAnyLocation is accepted, the arrays are scanned from
 * index 0; another value is used as an index with no range check.
 */
#include "framework/kernforge/jit/dag/ExpressionQuadPacked.h"

#include "framework/kernforge/jit/dag/ConstVal.h"
#include "framework/kernforge/jit/dag/NodeImmediates.h"

namespace WGFShaderCompiler {

namespace {

void Lanes(const ConstVal& constant, uint32_t* words) {
    for (uint32_t i = 0; i < 4; ++i) words[i] = constant.LaneUInt(i);
}

// The lane index a one-component mask names; for other masks, the lowest component set
// (x for the empty mask).
int32_t LaneOfMask(uint8_t mask) {
    for (int32_t i = 0; i < 4; ++i)
        if ((mask & (1u << i)) != 0) return i;
    return 0;
}

}  // namespace

// All four location arrays have to return to these values, because FindFreeLocation takes a
// location as free only when each of them is empty.
void ExpressionQuadPacked::Reset() {
    ExpressionQuad::Reset();
    mask = 0;
    unneededMask = 0;
    for (int32_t i = 0; i < kLocations; ++i) {
        registers[i] = kNoRegister;
        registerClasses[i] = 0;
        locationComponents[i] = 0;
        spillSlots[i] = kNoSpillSlot;
    }
}

// With mask 4 this reads lane 2, and with mask 12 (z and w) also lane 2. When distinct is 0, lane
// 0 stands for all components. An invalid literal gives 0, which the caller cannot tell from a
// real zero.
uint32_t ExpressionQuadPacked::GetOperandImmediate(int32_t index) const {
    const LiteralValue& v = operands[index].value;
    if (!v.IsValid()) return 0;
    const int32_t lane = LaneOfMask(mask);
    return v.distinct != 0 ? v.lanes[lane] : v.lanes[0];
}

void ExpressionQuadPacked::BecomeConstant(const ConstVal& constant, int32_t type) {
    uint32_t words[4];
    Lanes(constant, words);
    BecomeImmediate(words, type);
}

void ExpressionQuadPacked::SetOperandConstant(int32_t index, const ConstVal& constant,
                                              int32_t type, bool keepNode) {
    uint32_t words[4];
    Lanes(constant, words);
    SetOperandImmediate(index, words, type, keepNode);
}

// The temporary serves only to reach CreateEmpty; nothing of this node enters the result, which
// the caller owns.
std::unique_ptr<ConstVal> ExpressionQuadPacked::CreateConstVal() const {
    return ConstValPacked().CreateEmpty();
}

uint32_t ExpressionQuadPacked::GetComponent() const {
    // The low two bits of the literal select the component: 7 gives 3 (w), 4 gives 0 (x).
    if (IsKindIn(kind, 4, 6) || IsDirectStoreKind(kind)) return operands[1].value.lanes[0] & 3;
    if (IsIndexedLoadKind(kind) || IsIndexedStoreKind(kind)) {
        // An indexed access takes its component from the node that computes the index: 0 for a
        // shift, otherwise the low two bits of that node's operand 2. Without such a node the
        // answer is 255, as for kinds that access no register component.
        const ExpressionQuad* index = operands[2].node;
        if (index == nullptr) return 255;
        if (index->kind == NODE_SHIFT_LEFT) return 0;
        return index->operands[2].value.lanes[0] & 3;
    }
    return 255;
}

bool ExpressionQuadPacked::HasLocation(int32_t location) const {
    if (location != kAnyLocation) return registerClasses[location] != 0;
    for (int32_t i = 0; i < kLocations; ++i)
        if (registerClasses[i] != 0) return true;
    return false;
}

// Selectors must match exactly, so a location marked 5 (several) is not found by a request for
// component 2.
int32_t ExpressionQuadPacked::FindGeneralLocation(int32_t component) const {
    for (int32_t i = 0; i < kLocations; ++i) {
        if (registerClasses[i] == 1 && (component == 5 || locationComponents[i] == component))
            return i;
    }
    return -1;
}

int32_t ExpressionQuadPacked::FindVectorLocation(int32_t location) const {
    if (location != kAnyLocation) return registerClasses[location] == 2 ? location : -1;
    for (int32_t i = 0; i < kLocations; ++i)
        if (registerClasses[i] == 2) return i;
    return -1;
}

int32_t ExpressionQuadPacked::FindLocation(uint8_t reg, int32_t registerClass) const {
    for (int32_t i = 0; i < kLocations; ++i)
        if (registers[i] == reg && registerClasses[i] == registerClass) return i;
    return -1;
}

// Overwrites whatever the location held and leaves its spill slot alone, so a value can have a
// register and a spill slot at once.
void ExpressionQuadPacked::SetLocation(uint8_t reg, int32_t registerClass, int32_t location,
                                       int32_t component) {
    registers[location] = reg;
    registerClasses[location] = registerClass;
    locationComponents[location] = component;
}

bool ExpressionQuadPacked::HasSpillSlot(int32_t location) const {
    if (location != kAnyLocation) return spillSlots[location] != kNoSpillSlot;
    for (int32_t i = 0; i < kLocations; ++i)
        if (spillSlots[i] != kNoSpillSlot) return true;
    return false;
}

int32_t ExpressionQuadPacked::GetSpillSlot(int32_t location) const {
    if (location != kAnyLocation) return spillSlots[location];
    // The fifth slot is returned untested, so the result is kNoSpillSlot when nothing is spilled.
    for (int32_t i = 0; i < 4; ++i)
        if (spillSlots[i] != kNoSpillSlot) return spillSlots[i];
    return spillSlots[4];
}

// Clears the first match only. Register, class and selector stay, so a location that still has a
// register does not become free by this.
bool ExpressionQuadPacked::ReleaseSpillSlot(int32_t slot) {
    for (int32_t i = 0; i < kLocations; ++i) {
        if (spillSlots[i] == slot) {
            spillSlots[i] = kNoSpillSlot;
            return true;
        }
    }
    return false;
}

int32_t ExpressionQuadPacked::FindFreeLocation() const {
    for (int32_t i = 0; i < kLocations; ++i) {
        if (registers[i] == kNoRegister && registerClasses[i] == 0 &&
            spillSlots[i] == kNoSpillSlot && locationComponents[i] == 0)
            return i;
    }
    return -1;
}

int32_t ExpressionQuadPacked::MoveLocation(int32_t location) {
    if (registers[location] == kNoRegister && registerClasses[location] == 0 &&
        spillSlots[location] == kNoSpillSlot && locationComponents[location] == 0)
        return -1;
    // The source is still occupied during this search, so the target is a different index. With 0
    // and 1 in use, moving 0 fills 2 and leaves 0 free.
    const int32_t target = FindFreeLocation();
    if (target < 0) return -1;
    registers[target] = registers[location];
    registerClasses[target] = registerClasses[location];
    locationComponents[target] = locationComponents[location];
    spillSlots[target] = spillSlots[location];
    registers[location] = kNoRegister;
    registerClasses[location] = 0;
    locationComponents[location] = 0;
    spillSlots[location] = kNoSpillSlot;
    return 0;
}

bool ExpressionQuadPacked::HasOtherVectorLocation(int32_t location) const {
    for (int32_t i = 0; i < kLocations; ++i)
        if (i != location && registerClasses[i] == 2) return true;
    return false;
}

// The guards run before any write, so a refused node stays exactly as it was: one that is already
// an immediate load keeps its first values, and a type without a load kind changes nothing.
void ExpressionQuadPacked::BecomeImmediate(const uint32_t* values, int32_t type) {
    if (IsImmediateLoad() || IsFullResultKind(kind)) return;
    const int32_t loadKind = dagdetail::ImmediateLoadKind(type);
    if (loadKind == 0) return;
    kind = loadKind;
    LiteralValue& record = operands[1].value;
    record.kind = type;
    record.tag = LITERAL_TAG_IMMEDIATE;
    for (int i = 0; i < 4; ++i) record.lanes[i] = values[i];
    // Marks the lanes as individual values, so that a reader picks its own lane instead of lane 0.
    record.distinct = 1;
    dagdetail::DropLinksOfImmediateLoad(*this);
}

void ExpressionQuadPacked::SetOperandImmediate(int32_t index, const uint32_t* values,
                                               int32_t type, bool keepNode) {
    ExpressionOperand& operand = operands[index];
    // The components the operand stood for, taken before its producer changes.
    uint8_t m = operand.node != nullptr
                    ? static_cast<const ExpressionQuadPacked*>(operand.node)->mask
                    : operand.mask;
    // Later rules override earlier ones: operand 0 and the two test kinds use this node's own
    // mask, while dot products read the component mask from the literal in operand 3.
    if (index == 0) m = mask;
    if (kind == NODE_DOT_PRODUCT || kind == NODE_DOUBLE_DOT_PRODUCT)
        m = static_cast<uint8_t>(operands[3].value.lanes[0]);
    if (kind == NODE_CONDITION_TEST || kind == NODE_CASE_TEST) m = mask;

    // The producer must be a packed node too, as the cast is unchecked. It may refuse the change,
    // yet the operand below still becomes an immediate. With keepNode, the producer is all that
    // changes.
    if (operand.node != nullptr)
        static_cast<ExpressionQuadPacked*>(operand.node)->BecomeImmediate(values, type);
    if (keepNode) return;
    operand.node = nullptr;
    LiteralValue& record = operand.value;
    record.kind = type;
    if (type >= LITERAL_FLOAT && type <= LITERAL_DOUBLE) {
        record.tag = LITERAL_TAG_IMMEDIATE;
        // A single component is copied to all lanes, so whichever lane is read later gives the
        // right value: for m 4 and values 10, 20, 30, 40, each lane becomes 30. Other masks keep
        // the four values in place.
        const bool single = m == 1 || m == 2 || m == 4 || m == 8;
        for (int i = 0; i < 4; ++i) record.lanes[i] = single ? values[LaneOfMask(m)] : values[i];
    }
    record.distinct = 1;
}

// Compares only the tag and first lane of operands 1-3. The kinds of the two nodes are not
// compared with each other, and this node's own kind is not tested.
bool ExpressionQuadPacked::IsSameLoad(const ExpressionQuad* node) const {
    if (node == nullptr || !IsRegisterLoadKind(node->kind)) return false;
    for (int i = 1; i <= 3; ++i) {
        const LiteralValue& a = operands[i].value;
        const LiteralValue& b = node->operands[i].value;
        if (a.tag != b.tag || a.lanes[0] != b.lanes[0]) return false;
    }
    return true;
}

}  // namespace WGFShaderCompiler
