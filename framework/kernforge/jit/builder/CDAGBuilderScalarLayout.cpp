// The layout operations of the Scalar and SOA builder: one node per register component for
// literals, register and indexed loads, indexed stores, saturation, dot products, resource
// results and the three resource queries.
#include "framework/kernforge/jit/builder/CDAGBuilderScalar.h"

#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/DovrShaderInstruction.h"
#include "framework/kernforge/jit/encoder/Status.h"

namespace WGFShaderCompiler {

using WGFShaderCompilerEncoder::kStatusFail;

namespace {

// Maps a data type to the load or store kind of its family: the float kind comes first, the double
// kind is one above it and the kind for the remaining types two above. With base 4 the kinds are
// 4, 5 and 6, with 12 they are 12, 13 and 14, with 16 they are 16, 17 and 18. Callers pass the
// result of ValueType, so the last branch stands for DATA_INTEGER.
int32_t LoadKind(int32_t type, int32_t floatKind) {
    return type == DATA_DOUBLE ? floatKind + 1 : type == DATA_FLOAT ? floatKind : floatKind + 2;
}

// Collapses the types other than float and double to DATA_INTEGER, so the layout operations work
// with three value types and LoadKind cannot get a fourth.
int32_t ValueType(int32_t type) { return type == DATA_FLOAT || type == DATA_DOUBLE ? type : DATA_INTEGER; }

LiteralValue IntegerLiteral(uint32_t value) {
    LiteralValue v;
    v.SetInteger(value);
    return v;
}

}  // namespace

// Builds one literal load per component, or a single one that all four values share when
// allComponents is false. A double takes two words, low word first, and fills only values[0] and
// values[2]; in the shared case words[0] and words[1] form the one double.
void CDAGBuilderScalar::LoadLiteral(const uint32_t* words, LiteralValue* values, int32_t type,
                                    bool allComponents) {
    const int32_t valueType = ValueType(type);
    const bool isDouble = valueType == DATA_DOUBLE;
    const int32_t step = isDouble ? 2 : 1;
    const int32_t last = allComponents ? 3 : 0;
    ScratchNode node(*this);
    node->kind = LoadKind(valueType, 4);
    for (int32_t c = 0; c <= last; c += step) {
        LiteralValue& literal = node->operands[1].value;
        literal.Clear();
        if (isDouble)
            literal.SetDouble(uint64_t{words[c]} | (uint64_t{words[c + 1]} << 32));
        else if (valueType == DATA_FLOAT)
            literal.SetFloat(words[c]);
        else
            literal.SetInteger(words[c]);
        // The literal sits in operand 1 itself, so the load names no array. The field is set in
        // every pass because the same scratch node is refilled for each component.
        node->arrayIndex = -1;
        values[c] = NewValue(valueType);
        node->operands[0].value = values[c];
        AddNode(node.get());
    }
    if (!allComponents) values[1] = values[2] = values[3] = values[0];
}

// Loads one register, one node per component, through the source swizzle. The lanes start as the
// caller's values, so a lane the loop does not visit, such as the odd halves of a double, keeps
// what it held when CopyResultValues runs.
void CDAGBuilderScalar::LoadRegister(const ShaderOperand& operand, LiteralValue* values, int32_t type,
                                     int32_t location, int32_t indexPosition) {
    if (declarations == nullptr) throw kStatusFail;
    const int32_t valueType = ValueType(type);
    const int32_t step = valueType == DATA_DOUBLE ? 2 : 1;
    const uint8_t mask = GetActiveMask();
    // Only an indexable temp has an array number, taken from the first index. For other locations
    // -1 goes to both the node and FlatIndex. The register number comes from the index that
    // indexPosition names.
    const int32_t arrayNumber = location == LITERAL_TAG_INDEXABLE_TEMP ? operand.index[0].immediate : -1;
    const int32_t reg = operand.index[indexPosition].immediate;
    LiteralValue lanes[4] = {values[0], values[1], values[2], values[3]};
    ScratchNode node(*this);
    node->kind = LoadKind(valueType, 4);
    for (int32_t c = 0; c < componentsPerNode; c += step) {
        node->arrayIndex = arrayNumber;
        // Operand 1 describes a location, not a value: the tag says which register file, and
        // lanes[0] holds the flat index of the component. The `& 3` keeps a selector without a
        // valid component inside the register.
        LiteralValue& where = node->operands[1].value;
        where.Clear();
        where.kind = valueType;
        where.tag = location;
        where.lanes[0] = static_cast<uint32_t>(
            FlatIndex(arrayNumber, reg, sourceSwizzle[c] & 3));
        lanes[c] = NewValue(valueType);
        node->operands[0].value = lanes[c];
        AddComponentNode(node.get(), mask, c);
    }
    CopyResultValues(values, lanes, mask);
}

// Loads from a register whose number is only known at run time. The index goes into operand 2,
// while the component, which is known now, becomes a byte offset: selector 2 gives offset 8. This
// keeps one index value usable by all component loads.
void CDAGBuilderScalar::LoadIndexedRegister(const ShaderOperand& operand, LiteralValue* values,
                                            const LiteralValue* arrayValue, const LiteralValue& index,
                                            int32_t type, int32_t) {
    const int32_t valueType = ValueType(type);
    const int32_t step = valueType == DATA_DOUBLE ? 2 : 1;
    const uint8_t mask = GetActiveMask();
    LiteralValue lanes[4] = {values[0], values[1], values[2], values[3]};
    ScratchNode node(*this);
    // componentOffset is reached through the derived type, so the cast relies on the scratch nodes
    // of this builder being ExpressionQuadScalar, as scratchStorage_ declares them.
    auto* scalar = static_cast<ExpressionQuadScalar*>(node.get());
    scalar->kind = LoadKind(valueType, 12);
    for (int32_t c = 0; c < componentsPerNode; c += step) {
        scalar->componentOffset = static_cast<uint8_t>((sourceSwizzle[c] & 3) * 4);
        // The array is chosen either by a computed value in operand 1 or by an immediate number in
        // arrayIndex, never by both.
        if (arrayValue != nullptr)
            scalar->operands[1].value = *arrayValue;
        else
            scalar->arrayIndex = operand.index[0].immediate;
        scalar->operands[2].value = index;
        lanes[c] = NewValue(valueType);
        scalar->operands[0].value = lanes[c];
        AddComponentNode(scalar, mask, c);
    }
    CopyResultValues(values, lanes, mask);
}

// Stores one node per written component. Operand 0 is here the value to be stored, not a new
// result, so no NewValue is taken. The values are already in destination order, hence the offset
// comes from c and not from the swizzle: z is written at byte 8.
void CDAGBuilderScalar::StoreIndexedRegister(const ShaderOperand& operand, const LiteralValue* values,
                                             const LiteralValue* arrayValue, const LiteralValue& index,
                                             int32_t type, int32_t) {
    const int32_t valueType = ValueType(type);
    const int32_t step = valueType == DATA_DOUBLE ? 2 : 1;
    ScratchNode node(*this);
    auto* scalar = static_cast<ExpressionQuadScalar*>(node.get());
    scalar->kind = LoadKind(valueType, 16);
    for (int32_t c = 0; c < componentsPerNode; c += step) {
        // The mask is tested here because the nodes go straight to AddNode, without
        // AddComponentNode and its mask. For doubles c is 0 or 2, so the x and z bits decide for
        // the whole pair.
        if ((operand.mask & (kMaskX << c)) == 0) continue;
        scalar->operands[0].value = values[c];
        scalar->componentOffset = static_cast<uint8_t>(c * 4);
        if (arrayValue != nullptr)
            scalar->operands[1].value = *arrayValue;
        else
            scalar->arrayIndex = operand.index[0].immediate;
        scalar->operands[2].value = index;
        AddNode(scalar);
    }
}

// Clamps each active component with two nodes: the first bounds the value by 0, the second bounds
// that result by 1. So -0.5 becomes 0 and stays 0, and 1.5 passes the first node and becomes 1.
void CDAGBuilderScalar::Saturate(LiteralValue* values, int32_t type) {
    // Integers have nothing to saturate.
    if (type != DATA_FLOAT && type != DATA_DOUBLE) return;
    const bool isDouble = type == DATA_DOUBLE;
    const int32_t step = isDouble ? 2 : 1;
    const uint8_t mask = GetActiveMask();
    // CopyResultValues merges lanes by sourceSwizzle, which may still hold the selectors of the
    // last operand load. The values here are already swizzled, so the map must follow the active
    // components. A leftover .xxxx with all lanes active would give every result the value of lane
    // 3.
    for (int32_t c = 0; c < 4; ++c) sourceSwizzle[c] = activeComponents[c];
    LiteralValue zero, one;
    if (isDouble) {
        zero.SetDouble(0);
        // SetDouble and SetFloat take bit patterns, and this is 1.0 in double precision; the float
        // branch uses the pattern of 1.0f.
        one.SetDouble(0x3FF0000000000000ull);
    } else {
        zero.SetFloat(0);
        one.SetFloat(0x3F800000u);
    }
    LiteralValue lanes[4] = {values[0], values[1], values[2], values[3]};
    ScratchNode node(*this);
    for (int32_t c = 0; c < componentsPerNode; c += step) {
        if ((mask & (1u << c)) == 0) continue;
        node->kind = isDouble ? 165 : 55;
        node->operands[1].value = values[c];
        node->operands[2].value = zero;
        const LiteralValue low = NewValue(type);
        node->operands[0].value = low;
        AddComponentNode(node.get(), mask, c);
        node->kind = isDouble ? 164 : 54;
        node->operands[1].value = low;
        node->operands[2].value = one;
        lanes[c] = NewValue(type);
        node->operands[0].value = lanes[c];
        AddComponentNode(node.get(), mask, c);
    }
    CopyResultValues(values, lanes, mask);
}

// Values are per component in this layout, so nothing has to be merged with the old register
// contents or moved between lanes. Only the swizzle is set from the destination mask.
void CDAGBuilderScalar::PrepareMaskedStore(const ShaderOperand& destination, bool, LiteralValue*, int32_t,
                                           const LiteralValue*) {
    SetSwizzleFromMask(destination);
}

// Makes components that select the same source component share one value. With selectors 0,0,1,1
// and mask 15, lane[0] ends as 1 and lane[1] as 3, so the results are lanes 1,1,3,3. A component
// outside the mask also takes the value of an active one with the same selector; without such a
// match it keeps its own lane. The local copy allows results and lanes to be the same array.
void CDAGBuilderScalar::CopyResultValues(LiteralValue* results, const LiteralValue* lanes, uint8_t mask) {
    const LiteralValue copy[4] = {lanes[0], lanes[1], lanes[2], lanes[3]};
    int32_t lane[4] = {-1, -1, -1, -1};
    for (int32_t j = 0; j < 4; ++j)
        if ((mask & (1u << j)) != 0 && sourceSwizzle[j] < 4) lane[sourceSwizzle[j]] = j;
    for (int32_t i = 0; i < 4; ++i) {
        const uint8_t s = sourceSwizzle[i];
        const int32_t from = s < 4 && lane[s] >= 0 ? lane[s] : i;
        results[i] = copy[from];
    }
}

// A shift of 32 or more is undefined in C++ for a 32-bit value, so it is turned into 0 explicitly.
// Value 3 with shift 4 gives 48, with shift 32 it gives 0.
void CDAGBuilderScalar::MakeShiftedLiteral(LiteralValue& record, uint32_t value, uint32_t shift) const {
    record.Clear();
    record.SetInteger(shift < 32 ? value << shift : 0u);
}

// For a float the value is taken as its bit pattern and not converted: 0x3F800000 makes 1.0.
void CDAGBuilderScalar::MakeTypedLiteral(LiteralValue& record, uint32_t value, int32_t type) const {
    if (type == DATA_FLOAT)
        record.SetFloat(value);
    else if (type == DATA_INTEGER)
        record.SetInteger(value);
}

// Splits the result of a resource node into four values, each from a node of kind 22 that takes
// the whole result and a component number. Without a swizzle operand component j is taken for lane
// j. For .xxxx the four nodes all ask for component 0, and CopyResultValues then hands lane 3 to
// every result, since the last matching lane wins.
void CDAGBuilderScalar::AddResourceResult(LiteralValue* results, const ExpressionQuad* resourceNode,
                                          const ShaderOperand* swizzleOperand, int32_t type) {
    LiteralValue lanes[4];
    const LiteralValue source = resourceNode->operands[0].value;
    ScratchNode node(*this);
    node->kind = 22;
    for (int32_t j = 0; j < 4; ++j) {
        const uint8_t component = swizzleOperand != nullptr ? OperandSelector(*swizzleOperand, j)
                                                            : static_cast<uint8_t>(j);
        sourceSwizzle[j] = component;
        node->operands[1].value = source;
        node->operands[2].value = IntegerLiteral(component);
        lanes[j] = NewValue(type);
        node->operands[0].value = lanes[j];
        AddComponentNode(node.get(), 15, j);
    }
    CopyResultValues(results, lanes, 15);
}

// Multiplies the components and sums the products. For doubles count is in 32-bit components, so
// two doubles need a count of 4, and the products land in entries 0 and 2. For floats count must
// be 2 to 4.
void CDAGBuilderScalar::AddDotProduct(LiteralValue* results, const LiteralValue* first,
                                      const LiteralValue* second, int32_t type, int32_t count) {
    const bool isDouble = type == DATA_DOUBLE;
    const int32_t valueType = isDouble ? DATA_DOUBLE : DATA_FLOAT;
    LiteralValue products[4];
    ScratchNode node(*this);
    auto add = [&](int32_t kind, const LiteralValue& a, const LiteralValue& b) {
        node->kind = kind;
        node->operands[1].value = a;
        node->operands[2].value = b;
        const LiteralValue result = NewValue(valueType);
        node->operands[0].value = result;
        AddNode(node.get());
        return result;
    };
    if (isDouble) {
        for (int32_t i = 0; i < count && i < 4; i += 2) products[i] = add(157, first[i], second[i]);
        const LiteralValue sum = add(159, products[0], products[2]);
        // A double occupies two components, so the sum is given only to the entries where a double
        // starts.
        results[0] = results[2] = sum;
        return;
    }
    for (int32_t i = 0; i < count && i < 4; ++i) products[i] = add(40, first[i], second[i]);
    LiteralValue sum = add(41, products[0], products[1]);
    if (count == 3) sum = add(41, sum, products[2]);
    // Four products are summed in pairs, (p0 + p1) + (p2 + p3). Float addition is not associative,
    // so another grouping could change the last bits of the result. The inner add is finished
    // before the outer one fills the shared scratch node.
    if (count == 4) sum = add(41, sum, add(41, products[2], products[3]));
    for (int32_t i = 0; i < 4; ++i) results[i] = sum;
}

// Builds one query node per result component. It loads its own operands and stores its own result,
// so the dispatcher does nothing after the call.
void CDAGBuilderScalar::BuildResinfo(const DovrShaderInstruction& instruction) {
    const int32_t sourceType = GetOpcodeDataType(instruction.opcode, true);
    const ShaderOperand& resourceOperand = instruction.operands[2];
    ActivateAllComponents();
    LiteralValue level[4], resource[4], lanes[4], results[4];
    LoadSourceOperand(instruction.operands[1], level, sourceType, false, false);
    LoadSourceOperand(resourceOperand, resource, sourceType, false, false);
    SetActiveFromWriteMask(instruction.operands[0]);
    const int32_t returnType = static_cast<int32_t>(instruction.declWord0);
    const int32_t resultType = GetReturnDataType(returnType);
    // This selector has to be read before SetSourceSwizzle replaces the swizzle with that of the
    // resource operand, which the loop below uses.
    const uint32_t s = sourceSwizzle[0] & 3u;
    SetSourceSwizzle(resourceOperand);
    ScratchNode node(*this);
    node->kind = 29;
    for (int32_t i = 0; i < 4; ++i) {
        node->operands[1].value = level[s];
        node->operands[2].value = resource[0];
        // Packs the queried component into the low bits and the return type from bit 16 up:
        // component 2 with return type 1 gives 0x10002.
        node->operands[3].value = IntegerLiteral(sourceSwizzle[i] | (static_cast<uint32_t>(returnType) << 16));
        node->operands[4].value = IntegerLiteral(GetResourceDimension(instruction, 2));
        node->operands[5].value = IntegerLiteral(MakeOperandKey(static_cast<uint32_t>(resourceOperand.type), 0));
        lanes[i] = NewValue(resultType);
        node->operands[0].value = lanes[i];
        AddComponentNode(node.get(), 15, i);
    }
    CopyResultValues(results, lanes, 15);
    StoreDestination(instruction.operands[0], results, resultType, instruction.saturate != 0, nullptr, false);
}

// Works like BuildResinfo, but with no mip level operand and with the resource in operand 1, which
// is why GetResourceDimension gets 1 here.
void CDAGBuilderScalar::BuildSampleinfo(const DovrShaderInstruction& instruction) {
    const int32_t sourceType = GetOpcodeDataType(instruction.opcode, true);
    const ShaderOperand& resourceOperand = instruction.operands[1];
    ActivateAllComponents();
    SetActiveFromWriteMask(instruction.operands[0]);
    LiteralValue resource[4], lanes[4], results[4];
    LoadSourceOperand(resourceOperand, resource, sourceType, true, false);
    const int32_t returnType = static_cast<int32_t>(instruction.declWord0);
    const int32_t resultType = GetReturnDataType(returnType);
    SetSourceSwizzle(resourceOperand);
    ScratchNode node(*this);
    node->kind = 135;
    for (int32_t i = 0; i < 4; ++i) {
        node->operands[1].value = resource[0];
        node->operands[2].value = IntegerLiteral(sourceSwizzle[i] | (static_cast<uint32_t>(returnType) << 16));
        node->operands[3].value = IntegerLiteral(GetResourceDimension(instruction, 1));
        lanes[i] = NewValue(resultType);
        node->operands[0].value = lanes[i];
        // Mask 15 requests all four lanes, whichever components the write mask made active, so
        // CopyResultValues finds a built lane for every selector.
        AddComponentNode(node.get(), 15, i);
    }
    CopyResultValues(results, lanes, 15);
    StoreDestination(instruction.operands[0], results, resultType, instruction.saturate != 0, nullptr, false);
}

// Unlike the two queries above, a single node of kind 136 yields the whole position, and
// AddResourceResult splits it by the swizzle of the resource operand.
void CDAGBuilderScalar::BuildSamplepos(const DovrShaderInstruction& instruction) {
    const int32_t sourceType = GetOpcodeDataType(instruction.opcode, true);
    const ShaderOperand& resourceOperand = instruction.operands[1];
    ActivateAllComponents();
    LiteralValue resource[4], sampleIndex[4], results[4];
    LoadSourceOperand(resourceOperand, resource, sourceType, true, false);
    LoadSourceOperand(instruction.operands[2], sampleIndex, DATA_FLOAT, false, false);
    SetActiveFromWriteMask(instruction.operands[0]);
    SetSourceSwizzle(resourceOperand);
    {
        ScratchNode node(*this);
        node->kind = 136;
        node->operands[1].value = sampleIndex[OperandSelector(resourceOperand, 0)];
        node->operands[2].value = resource[0];
        node->operands[3].value = IntegerLiteral(GetResourceDimension(instruction, 1));
        node->operands[0].value = NewValue(DATA_FLOAT);
        AddNode(node.get());
        // AddResourceResult reads operand 0 of this scratch node, so the node must still be held
        // here; the enclosing scope ends it before the store.
        AddResourceResult(results, node.get(), &resourceOperand, DATA_FLOAT);
    }
    StoreDestination(instruction.operands[0], results, DATA_FLOAT, instruction.saturate != 0, nullptr, false);
}

}  // namespace WGFShaderCompiler
