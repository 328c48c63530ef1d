// The layout operations of the Packed builder: one node per register access or operation for
// immediates, register and indexed loads, indexed stores, swizzles, saturation, dot products,
// resource results and the three resource queries.
#include "framework/kernforge/jit/builder/CDAGBuilderPacked.h"

#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/DovrShaderInstruction.h"
#include "framework/kernforge/jit/encoder/Status.h"

namespace WGFShaderCompiler {

using WGFShaderCompilerEncoder::kStatusFail;

namespace {

// The data class a value is kept as: float and double as they are, anything else integer.
int32_t ValueType(int32_t type) { return type == DATA_FLOAT || type == DATA_DOUBLE ? type : DATA_INTEGER; }

// The component mask of the one-value source of a query (the mip level of "resinfo", the sample
// index of "samplepos"): the select-1 component, else the component that the operand's x reads
// (x of an immediate, the first selector of a swizzle). The code generator reads exactly that
// component into a general register; a mask of 0 would name none, and the component-mask
// passes would then remove the value's producer while the query still reads it.
uint8_t OneValueSourceMask(const CDAGBuilderPacked& builder, const ShaderOperand& operand) {
    const uint8_t select = builder.GetSelectMask(operand);
    // Operand yxzw gives mask 2, since its x reads y; a select-1 operand on z gives 4.
    return select != 0 ? select : static_cast<uint8_t>(1u << OperandSelector(operand, 0));
}

// Load (4), indexed store (16) and the like: float, double, integer in that order.
int32_t KindFor(int32_t type, int32_t floatKind) {
    // The three kinds are consecutive: from 4, a double load is 5 and an integer load 6; from 16,
    // an integer indexed store is 18.
    return type == DATA_FLOAT ? floatKind : type == DATA_DOUBLE ? floatKind + 1 : floatKind + 2;
}

uint8_t WriteMask(const ShaderOperand& operand) { return static_cast<uint8_t>((operand.mask >> 4) & 15); }

LiteralValue IntegerLiteral(uint32_t value) {
    LiteralValue v;
    v.SetInteger(value);
    return v;
}

LiteralValue ByteRecord(uint32_t value) {
    LiteralValue v;
    v.tag = LITERAL_TAG_IMMEDIATE;
    v.lanes[0] = value;
    return v;
}

// A float immediate (per component) of four raw words.
LiteralValue FloatWords(uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    const uint32_t words[4] = {x, y, z, w};
    LiteralValue v;
    v.SetFloatLanes(words, true);
    return v;
}

}  // namespace

// Turns the pending swizzle into a node over values[0], which then names the swizzled result. It
// reads activeComponents and sourceSwizzle, so both must be set beforehand.
void CDAGBuilderPacked::ApplySwizzle(LiteralValue* values, int32_t type) {
    uint8_t c = 0;
    for (int32_t i = 0; i < 4; ++i) {
        // Inactive components keep their own place, so a swizzle that differs only there costs no
        // node. With x and y active and y selected throughout, the selectors are 1, 1, 2, 3 and
        // the byte is 0xE5; with only x active and x selected it is 0xE4.
        const uint8_t s = activeComponents[i] == kInactive ? static_cast<uint8_t>(i) : (sourceSwizzle[i] & 3);
        c |= static_cast<uint8_t>(s << (2 * i));
    }
    if (c == 0xE4) return;
    ScratchNode node(*this);
    node->kind = NODE_SWIZZLE;
    node->operands[1].value = values[0];
    node->operands[2].value = ByteRecord(c);
    values[0] = NewValue(type);
    node->operands[0].value = values[0];
    AddNode(node.get());
}

uint8_t CDAGBuilderPacked::GetOneValueSourceMask(const ShaderOperand& operand) const {
    return OneValueSourceMask(*this, operand);
}

uint8_t CDAGBuilderPacked::GetSelectMask(const ShaderOperand& operand) const {
    // The range check comes before the shift, so an out-of-range component gives an empty mask
    // like the other selection modes.
    if (operand.selectionMode != SELECTION_MODE_SELECT_ONE || operand.selectedComponent > 3) return 0;
    return static_cast<uint8_t>(1u << operand.selectedComponent);
}

uint8_t CDAGBuilderPacked::GetIndexComponentMask(const ShaderOperand& operand, int32_t d) const {
    if (d < 0 || d > 2) return 0;
    // The cast to unsigned turns a negative component into a large number, so one comparison
    // rejects both ends of the range.
    const uint32_t component = static_cast<uint32_t>(operand.index[d].relativeComponent);
    return component < 4 ? static_cast<uint8_t>(1u << component) : 0;
}

void CDAGBuilderPacked::LoadLiteral(const uint32_t* words, LiteralValue* values, int32_t type, bool allComponents) {
    const int32_t valueType = ValueType(type);
    // Words 1 to 3 are compared only when all components are wanted. Four equal words are recorded
    // as not distinct, the same as a single value.
    const bool distinct =
        allComponents && !(words[0] == words[1] && words[0] == words[2] && words[0] == words[3]);
    const uint8_t active = GetActiveMask();
    ScratchNode node(*this);
    LiteralValue& literal = node->operands[1].value;
    if (valueType == DATA_INTEGER) {
        node->kind = NODE_LOAD_INT;
        literal.SetIntegerLanes(words, distinct);
    } else {
        // Doubles are loaded as their four raw words.
        node->kind = NODE_LOAD_FLOAT;
        literal.SetFloatLanes(words, distinct);
    }
    node->SetMask(active);
    node->SetOperandMask(1, active);
    // No array is involved; LoadRegister uses -1 in the same way for plain registers.
    node->arrayIndex = -1;
    // The result keeps the data class double even though the node is a float load, so later
    // operations still see a double.
    values[0] = NewValue(valueType);
    node->operands[0].value = values[0];
    AddNode(node.get());
}

// One load node for the whole register, named by location tag and flat index. The mask holds the
// register components that are read, not the positions they end up in: with x and y active and
// both selecting z, it is 4.
void CDAGBuilderPacked::LoadRegister(const ShaderOperand& operand, LiteralValue* values, int32_t type,
                                     int32_t location, int32_t indexPosition, bool forMerge) {
    if (declarations == nullptr || indexPosition < 0 || indexPosition > 2) throw kStatusFail;
    const int32_t valueType = ValueType(type);
    // Only indexable temps have an array number, which comes from dimension 0; plain registers use
    // -1.
    const int32_t arrayNumber = location == LITERAL_TAG_INDEXABLE_TEMP ? operand.index[0].immediate : -1;
    const int32_t flat = FlatIndex(arrayNumber, operand.index[indexPosition].immediate, 0);
    uint8_t m = 0;
    for (int32_t i = 0; i < 4; ++i) {
        const bool taken = forMerge ? (WriteMask(operand) & (1u << i)) != 0 : activeComponents[i] != kInactive;
        if (taken) m |= static_cast<uint8_t>(1u << (sourceSwizzle[i] & 3));
    }
    // The identifier is made before the early return below. With a full write mask it stays
    // without a producer, and AddMaskedMerge returns for the same mask without reading it.
    values[0] = NewValue(valueType);
    if (forMerge) {
        // A merge needs the components that the write leaves alone: writing x and y is mask 3, so
        // 12, z and w, is loaded.
        m = static_cast<uint8_t>(~m & 15);
        // The write covers the whole register: no merge reads an old value.
        if (m == 0) return;
    }
    ScratchNode node(*this);
    auto* packed = P(node.get());
    packed->kind = KindFor(valueType, NODE_LOAD_FLOAT);
    LiteralValue& where = packed->operands[1].value;
    where.kind = valueType;
    where.tag = location;
    where.lanes[0] = static_cast<uint32_t>(flat);
    packed->arrayIndex = arrayNumber;
    packed->mask = m;
    packed->operands[1].mask = m;
    if (forMerge) packed->unneededMask = m;
    packed->operands[0].value = values[0];
    AddNode(packed);
}

// Works like LoadRegister, but the element is found through an index value. The array is either an
// address value in operand 1 or a number in arrayIndex, depending on whether arrayValue is given.
void CDAGBuilderPacked::LoadIndexedRegister(const ShaderOperand& operand, LiteralValue* values,
                                            const LiteralValue* arrayValue, const LiteralValue& index, int32_t type,
                                            bool forMerge, int32_t dimension) {
    const int32_t valueType = ValueType(type);
    uint8_t m = 0;
    for (int32_t i = 0; i < 4; ++i) {
        const bool taken = forMerge ? (WriteMask(operand) & (1u << i)) != 0 : activeComponents[i] != kInactive;
        if (taken) m |= static_cast<uint8_t>(1u << (sourceSwizzle[i] & 3));
    }
    values[0] = NewValue(valueType);
    if (forMerge) {
        m = static_cast<uint8_t>(~m & 15);
        if (m == 0) return;
    }
    ScratchNode node(*this);
    auto* packed = P(node.get());
    // Every data class but float, doubles included, loads as kind 14.
    packed->kind = valueType == DATA_FLOAT ? NODE_INDEXED_LOAD_FLOAT : NODE_INDEXED_LOAD_INT;
    if (arrayValue != nullptr) {
        packed->operands[1].value = *arrayValue;
        // The address is read from x alone.
        packed->operands[1].mask = 1;
    } else {
        packed->arrayIndex = operand.index[0].immediate;
    }
    packed->operands[2].value = index;
    // The mask names the component of the index register that supplies the index, so `dimension`
    // must be the one that `index` was built from; another dimension could name a component that
    // does not hold it.
    packed->operands[2].mask = GetIndexComponentMask(operand, dimension);
    packed->mask = m;
    if (forMerge) packed->unneededMask = m;
    packed->operands[0].value = values[0];
    AddNode(packed);
}

void CDAGBuilderPacked::StoreIndexedRegister(const ShaderOperand& operand, const LiteralValue* values,
                                             const LiteralValue* arrayValue, const LiteralValue& index, int32_t type,
                                             int32_t dimension) {
    ScratchNode node(*this);
    auto* packed = P(node.get());
    // Stores have a kind for each of the three data classes, unlike the indexed loads, which share
    // one for double and integer.
    packed->kind = KindFor(ValueType(type), NODE_INDEXED_STORE_FLOAT);
    // Operand 0 is the value to store, so no new value is made here; AddNode links it to the node
    // that computed it.
    packed->operands[0].value = values[0];
    if (arrayValue != nullptr) {
        packed->operands[1].value = *arrayValue;
        packed->operands[1].mask = 1;
    } else {
        packed->arrayIndex = operand.index[0].immediate;
    }
    packed->operands[2].value = index;
    packed->operands[2].mask = GetIndexComponentMask(operand, dimension);
    packed->mask = WriteMask(operand);
    AddNode(packed);
}

void CDAGBuilderPacked::Saturate(LiteralValue* values, int32_t type) {
    // Integer results have nothing to clamp: no instruction asks for it, and the value stays.
    if (type != DATA_FLOAT && type != DATA_DOUBLE) return;
    const bool isDouble = type == DATA_DOUBLE;
    const LiteralValue zero = FloatWords(0, 0, 0, 0);
    // A register holds two doubles, low word first, so 1.0 is the word pair 0, 0x3FF00000 twice. A
    // float 1.0 fills each of the four lanes.
    const LiteralValue one = isDouble ? FloatWords(0, 0x3FF00000u, 0, 0x3FF00000u)
                                      : FloatWords(0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u);
    ScratchNode node(*this);
    node->kind = isDouble ? 165 : 55;
    // The maximum with 0 comes first, then the minimum with 1: -0.5 becomes 0 and stays 0, while
    // 2.5 passes the first node and becomes 1.
    node->operands[1].value = values[0];
    node->operands[2].value = zero;
    const LiteralValue low = NewValue(type);
    node->operands[0].value = low;
    AddNode(node.get());
    // AddNode has copied the node, so the same scratch node serves again. `low` is held outside it
    // because the reset clears the operands.
    node->Reset();
    node->kind = isDouble ? 164 : 54;
    node->operands[1].value = one;
    node->operands[2].value = low;
    values[0] = NewValue(type);
    node->operands[0].value = values[0];
    AddNode(node.get());
}

void CDAGBuilderPacked::AddDotProduct(LiteralValue* results, const LiteralValue* first, const LiteralValue* second,
                                      int32_t type, int32_t count) {
    const bool isDouble = type == DATA_DOUBLE;
    ScratchNode node(*this);
    node->kind = isDouble ? NODE_DOUBLE_DOT_PRODUCT : NODE_DOT_PRODUCT;
    node->operands[1].value = first[0];
    node->operands[2].value = second[0];
    // Operand 3 tells which components are summed: a count of 2 gives 3, 3 gives 7 and 4 gives 15.
    node->operands[3].value = ByteRecord(count <= 2 ? 3u : count == 3 ? 7u : 15u);
    // A result without a data type is taken as float.
    results[0] = NewValue(isDouble ? DATA_DOUBLE : type == DATA_NONE ? DATA_FLOAT : type);
    node->operands[0].value = results[0];
    AddNode(node.get());
}

void CDAGBuilderPacked::SelectConditionComponent(const ShaderOperand& operand) {
    // Leaves one active component, in its own position, so that a following load reads only what
    // the condition needs. For z the array holds 2 at position 2 and kInactive elsewhere; an
    // out-of-range component leaves none active.
    for (uint8_t& a : activeComponents) a = kInactive;
    const uint32_t c = operand.selectedComponent;
    if (c < 4) activeComponents[c] = static_cast<uint8_t>(c);
}

void CDAGBuilderPacked::MakeShiftedLiteral(LiteralValue& record, uint32_t value, uint32_t shift) const {
    // C++ does not define a shift by 32 or more on a 32-bit value, so such shifts give 0
    // explicitly. The result fills four lanes and can be read from whichever component a mask
    // names: 3 shifted by 4 is 48 in each.
    const uint32_t v = shift < 32 ? value << shift : 0u;
    const uint32_t words[4] = {v, v, v, v};
    record.Clear();
    record.SetIntegerLanes(words, true);
}

void CDAGBuilderPacked::PrepareMaskedStore(const ShaderOperand& destination, bool keepSwizzle, LiteralValue* values,
                                           int32_t type, const LiteralValue* oldValues) {
    // The swizzle must come first. The merge mask names destination components, so the value has
    // to be in its final places, and LoadDestinationForMerge overwrites the pending swizzle with
    // the identity.
    if (keepSwizzle) ApplySwizzle(values, type);
    LiteralValue old;
    // Old values that the caller has already loaded are used as they are. With a full write mask
    // `old` stays empty, and AddMaskedMerge returns without reading it.
    if (oldValues != nullptr)
        old = oldValues[0];
    else if (WriteMask(destination) != 15)
        LoadDestinationForMerge(destination, old, type);
    AddMaskedMerge(destination, values[0], old, type);
}

void CDAGBuilderPacked::AddResourceResult(LiteralValue* results, const ExpressionQuad* resourceNode,
                                          const ShaderOperand*, int32_t type) {
    ScratchNode node(*this);
    node->kind = 22;
    // The resource node must already have its result in operand 0. Adding this kind-22 node also
    // makes it the one that AddNode orders later resource operations after.
    node->operands[1].value = resourceNode->operands[0].value;
    results[0] = NewValue(type);
    node->operands[0].value = results[0];
    AddNode(node.get());
}

void CDAGBuilderPacked::CopyResultValues(LiteralValue* results, const LiteralValue* lanes, uint8_t) {
    // One record names the whole vector, so the mask has nothing to select.
    results[0] = lanes[0];
}

// Loads the level and the resource, builds the query node, swizzles its result and stores it under
// the destination's write mask. The active components and the pending swizzle are shared state
// that these steps change in turn, so their order is fixed.
void CDAGBuilderPacked::BuildResinfo(const DovrShaderInstruction& instruction) {
    const ShaderOperand& destination = instruction.operands[0];
    const ShaderOperand& levelOperand = instruction.operands[1];
    const ShaderOperand& resourceOperand = instruction.operands[2];
    const int32_t returnType = static_cast<int32_t>(instruction.declWord0);
    const int32_t t = GetReturnDataType(returnType);
    const int32_t sourceType = GetOpcodeDataType(instruction.opcode, true);
    ActivateAllComponents();
    LiteralValue level[4], resource[4], result[4], old[4];
    LoadSourceOperand(levelOperand, level, sourceType, true, false);
    LoadSourceOperand(resourceOperand, resource, sourceType, true, false);
    // This swizzle is meant for the result, not for a load. It is set after both source loads so
    // that it is the pending one when ApplySwizzle runs.
    SetSourceSwizzle(resourceOperand);
    {
        ScratchNode node(*this);
        node->kind = 29;
        node->operands[1].value = level[0];
        node->SetOperandMask(1, OneValueSourceMask(*this, levelOperand));
        node->operands[2].value = resource[0];
        node->SetOperandMask(2, GetResourceIndexMask(resourceOperand));
        // The component mask is in the low bits and the return type starts at bit 16: all four
        // components with return type 2 give 0x2000F.
        node->operands[3].value = IntegerLiteral(GetActiveMask() | (static_cast<uint32_t>(returnType) << 16));
        // The second argument is the resource's position among the operands: 2 here, 1 in the
        // other two queries.
        node->operands[4].value = IntegerLiteral(GetInstructionResourceInfo(instruction, 2));
        node->operands[5].value = IntegerLiteral(MakeOperandKey(static_cast<uint32_t>(resourceOperand.type), 0));
        result[0] = NewValue(t);
        node->operands[0].value = result[0];
        AddNode(node.get());
    }
    ActivateAllComponents();
    // Runs with all components active, and before LoadDestinationForMerge, which would replace the
    // pending swizzle with the identity and so lose the resource operand's selection.
    ApplySwizzle(result, t);
    SetActiveFromWriteMask(destination);
    LoadDestinationForMerge(destination, old[0], t);
    // The old value goes along, so the partial write can be merged without loading the register
    // again.
    StoreDestination(destination, result, t, instruction.saturate != 0, old, false);
}

// Follows the same steps as BuildResinfo, without a level: the resource is operand 1 of both the
// instruction and the node, and the remaining node operands move down by one.
void CDAGBuilderPacked::BuildSampleinfo(const DovrShaderInstruction& instruction) {
    const ShaderOperand& destination = instruction.operands[0];
    const ShaderOperand& resourceOperand = instruction.operands[1];
    const int32_t sourceType = GetOpcodeDataType(instruction.opcode, true);
    ActivateAllComponents();
    LiteralValue resource[4], result[4], old[4];
    LoadSourceOperand(resourceOperand, resource, sourceType, true, false);
    SetSourceSwizzle(resourceOperand);
    const int32_t returnType = static_cast<int32_t>(instruction.declWord0);
    const int32_t t = GetReturnDataType(returnType);
    {
        ScratchNode node(*this);
        node->kind = 135;
        node->operands[1].value = resource[0];
        node->SetOperandMask(1, GetResourceIndexMask(resourceOperand));
        // Packed as in BuildResinfo, with the component mask low and the return type from bit 16.
        node->operands[2].value = IntegerLiteral(GetActiveMask() | (static_cast<uint32_t>(returnType) << 16));
        node->operands[3].value = IntegerLiteral(GetInstructionResourceInfo(instruction, 1));
        result[0] = NewValue(t);
        node->operands[0].value = result[0];
        AddNode(node.get());
    }
    ActivateAllComponents();
    // Again before the old destination is loaded, while the resource's swizzle is still pending.
    ApplySwizzle(result, t);
    SetActiveFromWriteMask(destination);
    LoadDestinationForMerge(destination, old[0], t);
    StoreDestination(destination, result, t, instruction.saturate != 0, old, false);
}

// Sources and result are float throughout; no return type is read from the instruction. The query
// takes two nodes, the operation and its result.
void CDAGBuilderPacked::BuildSamplepos(const DovrShaderInstruction& instruction) {
    const ShaderOperand& destination = instruction.operands[0];
    const ShaderOperand& resourceOperand = instruction.operands[1];
    const ShaderOperand& sampleOperand = instruction.operands[2];
    ActivateAllComponents();
    LiteralValue resource[4], sampleIndex[4], result[4], old[4];
    LoadSourceOperand(resourceOperand, resource, DATA_FLOAT, true, false);
    LoadSourceOperand(sampleOperand, sampleIndex, DATA_FLOAT, true, false);
    SetSourceSwizzle(resourceOperand);
    LiteralValue position;
    {
        ScratchNode node(*this);
        // Kind 136 is among the resource kinds, so AddNode places it after the block's previous
        // kind-22 node. Kinds 29 and 135 of the other two queries are not ordered that way.
        node->kind = 136;
        node->operands[1].value = sampleIndex[0];
        node->SetOperandMask(1, OneValueSourceMask(*this, sampleOperand));
        node->operands[2].value = resource[0];
        node->SetOperandMask(2, GetResourceIndexMask(resourceOperand));
        node->operands[3].value = IntegerLiteral(GetInstructionResourceInfo(instruction, 1));
        // Declared outside the block because the result node below reads it after this scratch
        // node has been given back.
        position = NewValue(DATA_FLOAT);
        node->operands[0].value = position;
        AddNode(node.get());
    }
    {
        ScratchNode node(*this);
        // The same kind of node as in AddResourceResult: it passes the position on and becomes the
        // point that the next resource operation is ordered after.
        node->kind = 22;
        node->operands[1].value = position;
        result[0] = NewValue(DATA_FLOAT);
        node->operands[0].value = result[0];
        AddNode(node.get());
    }
    ActivateAllComponents();
    ApplySwizzle(result, DATA_FLOAT);
    SetActiveFromWriteMask(destination);
    LoadDestinationForMerge(destination, old[0], DATA_FLOAT);
    StoreDestination(destination, result, DATA_FLOAT, instruction.saturate != 0, old, false);
}

}  // namespace WGFShaderCompiler
