// Resource, memory, atomic, stream and synchronisation nodes. A resource or memory operation is
// one node carrying all its inputs: literal descriptions in fixed operand positions and one
// argument node (kind 21) for every coordinate, gradient, offset, address or stored component.
// The layout takes a load's or sample's result apart afterwards (kind-22 extraction nodes).
#include "framework/kernforge/jit/builder/CDAGBuilder.h"

#include <algorithm>

#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/DovrShaderInstruction.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace WGFShaderCompiler {

namespace {

// Writes an integer literal into an operand slot, clearing what the slot held before. Slots that
// are not written stay as the scratch node provides them.
void SetLiteral(ExpressionQuad& node, int32_t slot, uint32_t value) {
    node.operands[slot].value.Clear();
    node.operands[slot].value.SetInteger(value);
}

// A vector literal whose first word holds the value.
void SetVectorLiteral(ExpressionQuad& node, int32_t slot, uint32_t value) {
    node.operands[slot].value.Clear();
    node.operands[slot].value.SetFloat(value);
}

// Takes the immediate part of the first index; a relative part, if there is one, is not reflected
// in the number.
uint32_t RegisterOf(const ShaderOperand& operand) { return static_cast<uint32_t>(operand.index[0].immediate); }

uint32_t KeyOf(const ShaderOperand& operand) {
    // Register 0 is passed on purpose of the slot layout: the key describes the operand type, and
    // the register or its index travels in a separate slot. BuildLdRawTransposed builds its key
    // with the real register instead.
    return MakeOperandKey(static_cast<uint32_t>(operand.type), 0);
}

}  // namespace

// Carries the inputs of one sample, gather or load from the Build functions to BuildSampleNode.
// The pointers are borrowed and have to stay valid until that call returns. A null input leaves
// its operand slot unwritten, apart from the rules noted at the fields.
struct CDAGBuilder::SampleRequest {
    int32_t kind = 0;
    LiteralValue* results = nullptr;
    const LiteralValue* coordinates = nullptr;
    const LiteralValue* resource = nullptr;
    const LiteralValue* sampler = nullptr;
    // Shares slot 3 with the dimension of "ld", which is written later, so a request may set this
    // or dimensionInOperand3 but not both.
    const LiteralValue* third = nullptr;        // reference or level of detail (operand 3)
    uint8_t thirdMask = 0;
    // Set together with yGradients: the builder tests this pointer alone and then reads both
    // arrays.
    const LiteralValue* xGradients = nullptr;   // "sample_d"
    const LiteralValue* yGradients = nullptr;
    // Uses the slots from 11 on that x gradients use as well, so a request has either of the two.
    const LiteralValue* offsetValues = nullptr; // the "_po" gathers
    const int8_t* texelOffsets = nullptr;       // null for the "_po" gathers
    uint32_t dimension = 0;
    bool dimensionInOperand3 = false;           // "ld"
    bool hasChannel = false;
    uint32_t channel = 0;
    int32_t type = 0;
    // Has to be set unless fixedFilter is on, because the index mask of slot 1 is read from it.
    const ShaderOperand* resourceOperand = nullptr;
    const ShaderOperand* samplerOperand = nullptr;
    // Null means that the result is delivered without a swizzle.
    const ShaderOperand* resultSwizzle = nullptr;
    bool fixedFilter = false;
};

// Wraps one input component in a node of its own and puts the new value into out, which is
// normally an operand slot of the node being built. As the argument is added at once, it precedes
// its consumer in the block. Component and group tell arguments of one consumer apart.
void CDAGBuilder::AddSamplerArgument(LiteralValue& out, const LiteralValue& value, uint32_t component,
                                     uint32_t group, int32_t type) {
    ScratchNode node(*this);
    node->kind = 21;
    node->operands[1].value = value;
    SetLiteral(*node, 2, component);
    SetLiteral(*node, 3, group);
    out = NewValue(type);
    node->operands[0].value = out;
    AddNode(node.get());
}

// The cast to an unsigned byte comes before the widening, so a negative offset does not spill into
// the bytes above it. Example: offsets -1, 2, 0 give 0xFF | 0x200 | 0 = 0x2FF. The top byte stays
// 0.
uint32_t CDAGBuilder::PackTexelOffsets(const int8_t* offsets) {
    return uint32_t{static_cast<uint8_t>(offsets[0])} | (uint32_t{static_cast<uint8_t>(offsets[1])} << 8) |
           (uint32_t{static_cast<uint8_t>(offsets[2])} << 16);
}

// Fills one node with fixed slots: 1 resource, 2 sampler, 3 reference or level, 4 packed offsets,
// 5 dimension, 6 channel, 7 on coordinates, 11 on x gradients or offset values, 15 on y gradients.
// Each run has room for four components, so componentsPerNode may not exceed 4. The arguments are
// added first, then the node, then its result is handed out.
void CDAGBuilder::BuildSampleNode(const SampleRequest& q) {
    ScratchNode node(*this);
    node->kind = q.kind;
    node->operands[0].value = NewValue(q.type);
    if (q.resource != nullptr) node->operands[1].value = *q.resource;
    if (q.sampler != nullptr) node->operands[2].value = *q.sampler;
    if (q.third != nullptr) node->operands[3].value = *q.third;
    if (q.texelOffsets != nullptr) SetVectorLiteral(*node, 4, PackTexelOffsets(q.texelOffsets));
    SetLiteral(*node, q.dimensionInOperand3 ? 3 : 5, q.dimension);
    if (q.hasChannel) SetLiteral(*node, 6, q.channel);

    // The argument nodes of one component are added together, group 1 first.
    for (int32_t c = 0; c < componentsPerNode; ++c) {
        const uint32_t component = static_cast<uint32_t>(c);
        AddSamplerArgument(node->operands[7 + c].value, q.coordinates[c], component, 1, q.type);
        if (q.xGradients != nullptr) {
            AddSamplerArgument(node->operands[11 + c].value, q.xGradients[c], component, 2, q.type);
            AddSamplerArgument(node->operands[15 + c].value, q.yGradients[c], component, 3, q.type);
        }
        // Offset values carry group 3 although they sit in the slots of the x gradients, whose
        // group is 2. Slot and group therefore cannot be derived from each other.
        if (q.offsetValues != nullptr)
            AddSamplerArgument(node->operands[11 + c].value, q.offsetValues[c], component, 3, q.type);
    }

    // With a fixed filter slots 1 and 2 hold plain register numbers, so no component of an index
    // is read and both masks are 0.
    if (q.fixedFilter) {
        node->SetOperandMask(1, 0);
        node->SetOperandMask(2, 0);
    } else {
        node->SetOperandMask(1, GetIndexComponentMask(*q.resourceOperand, 0));
        if (q.samplerOperand != nullptr) node->SetOperandMask(2, GetIndexComponentMask(*q.samplerOperand, 0));
    }
    if (q.third != nullptr) node->SetOperandMask(3, q.thirdMask);
    // Kind 28 takes the reference mask as the mask of the whole node too; other kinds with a third
    // input set it on slot 3 alone.
    if (q.kind == 28) node->SetMask(q.thirdMask);

    // The node goes into the block before its result is taken apart, so whatever AddResourceResult
    // adds comes after it.
    AddNode(node.get());
    AddResourceResult(q.results, node.get(), q.resultSwizzle, q.type);
}

// The plain form: no third input and no gradients, so slot 3 and the slots from 11 on stay
// unwritten. The other sample builders differ from it in the kind and in the few fields they add.
void CDAGBuilder::BuildSample(LiteralValue* results, const LiteralValue* coordinates,
                              const LiteralValue& resource, const LiteralValue& sampler,
                              const int8_t* offsets, const ShaderOperand& resourceOperand,
                              const ShaderOperand& samplerOperand, uint32_t dimension, int32_t type) {
    SampleRequest q;
    q.kind = 25;
    q.results = results;
    q.coordinates = coordinates;
    q.resource = &resource;
    q.sampler = &sampler;
    q.texelOffsets = offsets;
    q.dimension = dimension;
    q.type = type;
    q.resourceOperand = &resourceOperand;
    q.samplerOperand = &samplerOperand;
    q.resultSwizzle = &resourceOperand;
    BuildSampleNode(q);
}

// The reference goes to slot 3, and since this is kind 28, referenceMask also becomes the mask of
// the node.
void CDAGBuilder::BuildSampleC(LiteralValue* results, const LiteralValue* coordinates,
                               const LiteralValue& reference, const LiteralValue& resource,
                               const LiteralValue& sampler, const int8_t* offsets,
                               const ShaderOperand& resourceOperand, const ShaderOperand& samplerOperand,
                               uint32_t dimension, int32_t type, uint8_t referenceMask) {
    SampleRequest q;
    q.kind = 28;
    q.results = results;
    q.coordinates = coordinates;
    q.resource = &resource;
    q.sampler = &sampler;
    q.third = &reference;
    q.thirdMask = referenceMask;
    q.texelOffsets = offsets;
    q.dimension = dimension;
    q.type = type;
    q.resourceOperand = &resourceOperand;
    q.samplerOperand = &samplerOperand;
    q.resultSwizzle = &resourceOperand;
    BuildSampleNode(q);
}

// Takes a reference like BuildSampleC, but kind 27 leaves the node mask alone, and the result is
// not swizzled by the resource operand.
void CDAGBuilder::BuildSampleCLz(LiteralValue* results, const LiteralValue* coordinates,
                                 const LiteralValue& reference, const LiteralValue& resource,
                                 const LiteralValue& sampler, const int8_t* offsets,
                                 const ShaderOperand& resourceOperand, const ShaderOperand& samplerOperand,
                                 uint32_t dimension, int32_t type, uint8_t referenceMask) {
    SampleRequest q;
    q.kind = 27;
    q.results = results;
    q.coordinates = coordinates;
    q.resource = &resource;
    q.sampler = &sampler;
    q.third = &reference;
    q.thirdMask = referenceMask;
    q.texelOffsets = offsets;
    q.dimension = dimension;
    q.type = type;
    q.resourceOperand = &resourceOperand;
    q.samplerOperand = &samplerOperand;
    q.resultSwizzle = nullptr;  // result component c goes to destination component c
    BuildSampleNode(q);
}

// The level of detail uses the slot that holds the reference in the comparing forms, so the kind
// decides how slot 3 is to be read.
void CDAGBuilder::BuildSampleL(LiteralValue* results, const LiteralValue* coordinates, const int8_t* offsets,
                               const LiteralValue& resource, const LiteralValue& sampler,
                               const LiteralValue& level, const ShaderOperand& resourceOperand,
                               const ShaderOperand& samplerOperand, uint32_t dimension, int32_t type,
                               uint8_t levelMask) {
    SampleRequest q;
    q.kind = 26;
    q.results = results;
    q.coordinates = coordinates;
    q.resource = &resource;
    q.sampler = &sampler;
    q.third = &level;
    q.thirdMask = levelMask;
    q.texelOffsets = offsets;
    q.dimension = dimension;
    q.type = type;
    q.resourceOperand = &resourceOperand;
    q.samplerOperand = &samplerOperand;
    q.resultSwizzle = &resourceOperand;
    BuildSampleNode(q);
}

// Both gradient arrays are required here and are read for componentsPerNode entries, just like the
// coordinates.
void CDAGBuilder::BuildSampleD(LiteralValue* results, const LiteralValue* coordinates,
                               const LiteralValue& resource, const LiteralValue& sampler,
                               const LiteralValue* xGradients, const LiteralValue* yGradients,
                               const int8_t* offsets, const ShaderOperand& resourceOperand,
                               const ShaderOperand& samplerOperand, uint32_t dimension, int32_t type) {
    SampleRequest q;
    q.kind = 24;
    q.results = results;
    q.coordinates = coordinates;
    q.resource = &resource;
    q.sampler = &sampler;
    q.xGradients = xGradients;
    q.yGradients = yGradients;
    q.texelOffsets = offsets;
    q.dimension = dimension;
    q.type = type;
    q.resourceOperand = &resourceOperand;
    q.samplerOperand = &samplerOperand;
    q.resultSwizzle = &resourceOperand;
    BuildSampleNode(q);
}

// Registers come in as numbers, not as loaded values. The two local literals are referenced by the
// request, which is sound because BuildSampleNode runs before they go out of scope. There is no
// sampler operand, which the fixed filter branch allows.
void CDAGBuilder::BuildSampleFixedFilter(LiteralValue* results, const LiteralValue* coordinates,
                                         const int8_t* offsets, uint32_t resourceRegister,
                                         uint32_t samplerRegister, const ShaderOperand& resourceOperand,
                                         int32_t type, int32_t opcode) {
    LiteralValue resource, sampler;
    resource.SetInteger(resourceRegister);
    sampler.SetInteger(samplerRegister);
    SampleRequest q;
    // Opcode 75 gives kind 31 and any other opcode kind 32, so callers have to pass only opcodes
    // that belong to one of these two.
    q.kind = opcode == 75 ? 31 : 32;
    q.results = results;
    q.coordinates = coordinates;
    q.resource = &resource;
    q.sampler = &sampler;
    q.texelOffsets = offsets;
    q.dimension = 1;
    q.type = type;
    q.resourceOperand = &resourceOperand;
    q.resultSwizzle = &resourceOperand;
    q.fixedFilter = true;
    BuildSampleNode(q);
}

// Has no sampler, so slot 2 is unwritten, and its dimension goes to slot 3 instead of slot 5.
void CDAGBuilder::BuildLd(LiteralValue* results, const LiteralValue* coordinates, const int8_t* offsets,
                          const LiteralValue& resource, const ShaderOperand& resourceOperand,
                          uint32_t dimension, int32_t type) {
    SampleRequest q;
    q.kind = 20;
    q.results = results;
    q.coordinates = coordinates;
    q.resource = &resource;
    q.texelOffsets = offsets;
    q.dimension = dimension;
    q.dimensionInOperand3 = true;
    q.type = type;
    q.resourceOperand = &resourceOperand;
    q.resultSwizzle = &resourceOperand;
    BuildSampleNode(q);
}

// With a dynamic index the mask names the component the index is read from; with a fixed one it is
// the component selected by the operand itself.
uint8_t CDAGBuilder::GetResourceIndexMask(const ShaderOperand& operand) const {
    return IsDynamicIndex(operand.indexRepresentation[0]) ? GetIndexComponentMask(operand, 0) : GetSelectMask(operand);
}

// Built by hand and not through BuildSampleNode because slot 2 holds the sample index here instead
// of a sampler, with a mask from its own operand. No dimension is stored. Coordinates still start
// at slot 7 with group 1, as in the other reads.
void CDAGBuilder::BuildLd2dms(LiteralValue* results, const DovrShaderInstruction& instruction) {
    const int32_t resultType = GetOpcodeDataType(instruction.opcode, false);
    const int32_t sourceType = GetOpcodeDataType(instruction.opcode, true);
    const ShaderOperand& resourceOperand = instruction.operands[2];
    const ShaderOperand& sampleOperand = instruction.operands[3];
    LiteralValue coordinates[4], resource[4], sampleIndex[4];
    LoadSourceOperand(instruction.operands[1], coordinates, sourceType, false, false);
    LoadSourceOperand(resourceOperand, resource, sourceType, true, false);
    LoadSourceOperand(sampleOperand, sampleIndex, sourceType, true, false);

    ScratchNode node(*this);
    node->kind = 19;
    node->operands[0].value = NewValue(resultType);
    node->operands[1].value = resource[0];
    node->operands[2].value = sampleIndex[0];
    SetVectorLiteral(*node, 4, PackTexelOffsets(instruction.texelOffset));
    for (int32_t c = 0; c < componentsPerNode; ++c)
        AddSamplerArgument(node->operands[7 + c].value, coordinates[c], static_cast<uint32_t>(c), 1, resultType);
    node->SetOperandMask(1, GetResourceIndexMask(resourceOperand));
    node->SetOperandMask(2, GetSelectMask(sampleOperand));
    AddNode(node.get());
    AddResourceResult(results, node.get(), &resourceOperand, resultType);
}

// The channel to gather goes to slot 6, which the sample forms leave unwritten.
void CDAGBuilder::BuildGather4(LiteralValue* results, const LiteralValue* coordinates, const int8_t* offsets,
                               const LiteralValue& resource, const LiteralValue& sampler,
                               const ShaderOperand& resourceOperand, const ShaderOperand& samplerOperand,
                               uint32_t dimension, int32_t type, uint32_t channel) {
    SampleRequest q;
    q.kind = 137;
    q.results = results;
    q.coordinates = coordinates;
    q.resource = &resource;
    q.sampler = &sampler;
    q.texelOffsets = offsets;
    q.dimension = dimension;
    q.hasChannel = true;
    q.channel = channel;
    q.type = type;
    q.resourceOperand = &resourceOperand;
    q.samplerOperand = &samplerOperand;
    q.resultSwizzle = &resourceOperand;
    BuildSampleNode(q);
}

// Combines the channel in slot 6 with a reference in slot 3. The mask of the node is not set from
// referenceMask, unlike for kind 28.
void CDAGBuilder::BuildGather4C(LiteralValue* results, const LiteralValue* coordinates,
                                const LiteralValue& reference, const LiteralValue& resource,
                                const LiteralValue& sampler, const int8_t* offsets,
                                const ShaderOperand& resourceOperand, const ShaderOperand& samplerOperand,
                                uint32_t dimension, int32_t type, uint32_t channel, uint8_t referenceMask) {
    SampleRequest q;
    q.kind = 138;
    q.results = results;
    q.coordinates = coordinates;
    q.resource = &resource;
    q.sampler = &sampler;
    q.third = &reference;
    q.thirdMask = referenceMask;
    q.texelOffsets = offsets;
    q.dimension = dimension;
    q.hasChannel = true;
    q.channel = channel;
    q.type = type;
    q.resourceOperand = &resourceOperand;
    q.samplerOperand = &samplerOperand;
    q.resultSwizzle = &resourceOperand;
    BuildSampleNode(q);
}

// Offsets are computed values here, so texelOffsets stays null, slot 4 is unwritten, and the
// offsets become argument nodes in the slots from 11 on.
void CDAGBuilder::BuildGather4Po(LiteralValue* results, const LiteralValue* coordinates,
                                 const LiteralValue* offsetValues, const LiteralValue& resource,
                                 const LiteralValue& sampler, const ShaderOperand& resourceOperand,
                                 const ShaderOperand& samplerOperand, uint32_t dimension, int32_t type,
                                 uint32_t channel) {
    SampleRequest q;
    q.kind = 139;
    q.results = results;
    q.coordinates = coordinates;
    q.offsetValues = offsetValues;
    q.resource = &resource;
    q.sampler = &sampler;
    q.dimension = dimension;
    q.hasChannel = true;
    q.channel = channel;
    q.type = type;
    q.resourceOperand = &resourceOperand;
    q.samplerOperand = &samplerOperand;
    q.resultSwizzle = &resourceOperand;
    BuildSampleNode(q);
}

// Slot 3 holds the reference while the slots from 11 on hold the offset values, so the two
// additions to the plain gather do not collide.
void CDAGBuilder::BuildGather4PoC(LiteralValue* results, const LiteralValue* coordinates,
                                  const LiteralValue& reference, const LiteralValue* offsetValues,
                                  const LiteralValue& resource, const LiteralValue& sampler,
                                  const ShaderOperand& resourceOperand, const ShaderOperand& samplerOperand,
                                  uint32_t dimension, int32_t type, uint32_t channel, uint8_t referenceMask) {
    SampleRequest q;
    q.kind = 140;
    q.results = results;
    q.coordinates = coordinates;
    q.offsetValues = offsetValues;
    q.resource = &resource;
    q.sampler = &sampler;
    q.third = &reference;
    q.thirdMask = referenceMask;
    q.dimension = dimension;
    q.hasChannel = true;
    q.channel = channel;
    q.type = type;
    q.resourceOperand = &resourceOperand;
    q.samplerOperand = &samplerOperand;
    q.resultSwizzle = &resourceOperand;
    BuildSampleNode(q);
}

// The result is not taken apart: all four entries of results get the same value id, whatever
// componentsPerNode is. Slot 1 names the operand type, slot 2 the loaded resource value and slot 3
// the dimension.
void CDAGBuilder::BuildBufinfo(LiteralValue* results, const DovrShaderInstruction& instruction, int32_t type) {
    const ShaderOperand& resourceOperand = instruction.operands[1];
    LiteralValue resource[4];
    LoadSourceOperand(resourceOperand, resource, type, false, false);
    ScratchNode node(*this);
    node->kind = 30;
    const LiteralValue result = NewValue(type);
    node->operands[0].value = result;
    SetLiteral(*node, 1, KeyOf(resourceOperand));
    node->operands[2].value = resource[0];
    node->SetOperandMask(2, GetResourceIndexMask(resourceOperand));
    SetLiteral(*node, 3, GetResourceDimension(instruction, 1));
    AddNode(node.get());
    for (int32_t c = 0; c < 4; ++c) results[c] = result;
}

// Common body of the six loads and stores of kinds 141 to 146. It first works out which
// instruction operand is the memory and which is the last source, loads the sources, then fills
// the slots the kind expects. For a store results may be null, as it is not touched.
void CDAGBuilder::BuildMemoryNode(LiteralValue* results, const DovrShaderInstruction& instruction, int32_t kind) {
    const int32_t resultType = GetOpcodeDataType(instruction.opcode, false);
    const int32_t sourceType = GetOpcodeDataType(instruction.opcode, true);
    const ShaderOperand* operands = instruction.operands;
    const bool load = kind == 141 || kind == 143 || kind == 145;
    // The operand that names the memory: the last source of a load, the destination of a store.
    const int32_t memory = kind == 141 || kind == 145 ? 2 : kind == 143 ? 3 : 0;
    // Kinds 143 and 144 have one source more than the others, the structure index. For a load the
    // last source is the memory; for a store it is the value.
    const int32_t lastSource = kind == 143 || kind == 144 ? 3 : 2;

    // Sources are loaded with all components active, since an address is needed in full even if
    // one component is written. The write mask has to be back in force before the switch, where
    // the active mask is stored in slot 8 and on the node.
    ActivateAllComponents();
    LiteralValue values[4][4];
    for (int32_t i = 1; i <= lastSource; ++i)
        LoadSourceOperand(operands[i], values[i], sourceType, load && i == memory, false);
    SetActiveFromWriteMask(operands[0]);

    ScratchNode node(*this);
    node->kind = kind;
    node->operands[0].value = NewValue(resultType);
    const ShaderOperand& memoryOperand = operands[memory];
    // Slot 7 gives the operand type of the memory. Which register it is goes to slot 6, as a
    // loaded value for loads and as a literal number for stores.
    SetLiteral(*node, 7, KeyOf(memoryOperand));
    switch (kind) {
        case 141:  // ld_raw: destination, byte address, memory
        case 143:  // ld_structured: destination, structure index, byte offset, memory
            if (kind == 143) {
                node->operands[1].value = values[1][0];
                node->SetOperandMask(1, 1);
            }
            // The byte position ends up in slot 5 for both forms: source 1 of a raw load, source 2
            // of a structured one, where source 1 is the structure index.
            node->operands[5].value = values[kind == 143 ? 2 : 1][0];
            node->operands[6].value = values[memory][0];
            // A load asks for the components its swizzle reads, which may differ from those it
            // writes; a store keeps the plain active mask in the same slot.
            SetVectorLiteral(*node, 8, GetSwizzledActiveMask(memoryOperand));
            node->SetOperandMask(6, GetSelectMask(memoryOperand));
            node->SetOperandMask(5, 1);
            break;
        case 145:  // ld_uav_typed: destination, address, u#
            // A typed address is given as argument nodes in slots 1 to 4 and not as a byte
            // position, so slot 5 is not used.
            for (int32_t c = 0; c < componentsPerNode; ++c)
                AddSamplerArgument(node->operands[1 + c].value, values[1][c], static_cast<uint32_t>(c), 1,
                                   resultType);
            node->operands[6].value = values[memory][0];
            SetLiteral(*node, 9, GetResourceDimension(instruction, memory));
            break;
        case 142:  // store_raw: destination, byte address, value
        case 144:  // store_structured: destination, structure index, byte offset, value
            if (kind == 144) {
                node->operands[1].value = values[1][0];
                node->SetOperandMask(1, 1);
            }
            node->operands[5].value = values[kind == 144 ? 2 : 1][0];
            SetLiteral(*node, 6, RegisterOf(memoryOperand));
            SetVectorLiteral(*node, 8, GetActiveMask());
            // Stored components take the slots from 10 on. They are group 1 here because this form
            // has no other arguments; in the typed store below the address is group 1 and the
            // value group 2.
            for (int32_t c = 0; c < componentsPerNode; ++c)
                AddSamplerArgument(node->operands[10 + c].value, values[lastSource][c],
                                   static_cast<uint32_t>(c), 1, resultType);
            node->SetOperandMask(5, 1);
            node->SetMask(GetActiveMask());
            break;
        // The two loops are kept apart so that all address arguments enter the block before the
        // first value argument.
        case 146:  // store_uav_typed: destination, address, value; addresses first
            for (int32_t c = 0; c < componentsPerNode; ++c)
                AddSamplerArgument(node->operands[1 + c].value, values[1][c], static_cast<uint32_t>(c), 1,
                                   resultType);
            for (int32_t c = 0; c < componentsPerNode; ++c)
                AddSamplerArgument(node->operands[10 + c].value, values[2][c], static_cast<uint32_t>(c), 2,
                                   resultType);
            SetLiteral(*node, 6, RegisterOf(memoryOperand));
            SetLiteral(*node, 9, GetResourceDimension(instruction, memory));
            node->SetMask(GetActiveMask());
            break;
        default: break;
    }
    AddNode(node.get());
    if (load) AddResourceResult(results, node.get(), &memoryOperand, resultType);
}

void CDAGBuilder::BuildLdRaw(LiteralValue* results, const DovrShaderInstruction& instruction) {
    BuildMemoryNode(results, instruction, 141);
}
// Passes null for results, which BuildMemoryNode reads for loads alone.
void CDAGBuilder::BuildStoreRaw(const DovrShaderInstruction& instruction) {
    BuildMemoryNode(nullptr, instruction, 142);
}
void CDAGBuilder::BuildLdStructured(LiteralValue* results, const DovrShaderInstruction& instruction) {
    BuildMemoryNode(results, instruction, 143);
}
void CDAGBuilder::BuildStoreStructured(const DovrShaderInstruction& instruction) {
    BuildMemoryNode(nullptr, instruction, 144);
}
void CDAGBuilder::BuildLdUavTyped(LiteralValue* results, const DovrShaderInstruction& instruction) {
    BuildMemoryNode(results, instruction, 145);
}
void CDAGBuilder::BuildStoreUavTyped(const DovrShaderInstruction& instruction) {
    BuildMemoryNode(nullptr, instruction, 146);
}

// Writes the address and the description of the memory into an atomic node; position is the index
// of the memory operand in the instruction. Returns whether the access is typed, which the caller
// needs to choose the kind.
bool CDAGBuilder::FillAtomicAddress(ExpressionQuad* node, const DovrShaderInstruction& instruction,
                                    const LiteralValue* address, int32_t position) {
    const int32_t resultType = GetOpcodeDataType(instruction.opcode, false);
    const int32_t sourceType = GetOpcodeDataType(instruction.opcode, true);
    const uint32_t d = GetResourceDimension(instruction, position);
    int32_t n = 0;
    bool typed = false;
    // Gives the number of address components for each dimension: for example 3 needs two and is
    // typed, 12 needs two and is not. An unlisted dimension yields no address slot and counts as
    // untyped.
    switch (d) {
        case 1: case 2: n = 1; typed = true; break;
        case 3: case 7: n = 2; typed = true; break;
        case 5: case 8: n = 3; typed = true; break;
        case 11: n = 1; break;
        case 12: n = 2; break;
        default: break;
    }
    if (typed) {
        // A builder with fewer components per node than the dimension has makes arguments just for
        // those it holds.
        for (int32_t c = 0; c < std::min(n, componentsPerNode); ++c)
            AddSamplerArgument(node->operands[1 + c].value, address[c], static_cast<uint32_t>(c), 1, sourceType);
    } else if (componentsPerNode != 1) {
        for (int32_t c = 0; c < n; ++c) node->operands[1 + c].value = address[c];
    } else {
        // With one component per node the address is split up: component c is selected from
        // address[0] and put in slot 1 + c. Example for n = 2: slot 1 gets component 0 and slot 2
        // component 1. The selectors have to be set before ApplySwizzle, and sourceSwizzle is
        // builder state, so its earlier contents are lost.
        for (int32_t c = 0; c < n; ++c) {
            LiteralValue v[4] = {address[0], address[0], address[0], address[0]};
            for (uint8_t& s : sourceSwizzle) s = static_cast<uint8_t>(c);
            ApplySwizzle(v, sourceType);
            node->operands[1 + c].value = v[0];
            node->SetOperandMask(1 + c, 1);
        }
    }
    const ShaderOperand& memory = instruction.operands[position];
    // A result value is created even for atomics that return nothing, so operand 0 is filled in
    // all forms.
    node->operands[0].value = NewValue(resultType);
    SetLiteral(*node, 7, KeyOf(memory));
    SetLiteral(*node, 6, RegisterOf(memory));
    SetLiteral(*node, 9, d);
    return typed;
}

// Shared by atomics with and without a returned value. Operands are found relative to the memory:
// the address is next, then the first value, then the second if compare is set. Example: a compare
// with a result has memory 1, address 2 and values 3 and 4; without a result each moves down by
// one.
void CDAGBuilder::BuildAtomicNode(LiteralValue* results, const DovrShaderInstruction& instruction,
                                  int32_t baseKind, bool withResult, bool compare) {
    const int32_t sourceType = GetOpcodeDataType(instruction.opcode, true);
    const int32_t memory = withResult ? 1 : 0;
    ActivateAllComponents();
    LiteralValue address[4], first[4], second[4];
    LoadSourceOperand(instruction.operands[memory + 1], address, sourceType, false, false);
    LoadSourceOperand(instruction.operands[memory + 2], first, sourceType, false, false);
    if (compare) LoadSourceOperand(instruction.operands[memory + 3], second, sourceType, false, false);

    ScratchNode node(*this);
    const bool typed = FillAtomicAddress(node.get(), instruction, address, memory);
    // Each base kind is followed by its typed form: 148 becomes 149, and 154 becomes 155. A new
    // base kind has to leave the next number free.
    node->kind = baseKind + (typed ? 1 : 0);
    // One component of each value is used, hence first[0] and mask 1. The second value goes to
    // slot 11 and the operation to slot 12.
    node->operands[10].value = first[0];
    node->SetOperandMask(10, 1);
    if (compare) {
        node->operands[11].value = second[0];
        node->SetOperandMask(11, 1);
    }
    SetLiteral(*node, 12, static_cast<uint32_t>(GetAtomicOperation(instruction.opcode)));
    node->SetMask(1);
    // Results may be null if there is no returned value, so this test must stay. Otherwise all
    // entries share the one value.
    if (withResult)
        for (int32_t c = 0; c < componentsPerNode; ++c) results[c] = node->operands[0].value;
    AddNode(node.get());
}

void CDAGBuilder::BuildAtomic(const DovrShaderInstruction& instruction) {
    BuildAtomicNode(nullptr, instruction, 148, false, false);
}
void CDAGBuilder::BuildAtomicCmpStore(const DovrShaderInstruction& instruction) {
    BuildAtomicNode(nullptr, instruction, 150, false, true);
}
void CDAGBuilder::BuildImmAtomic(LiteralValue* results, const DovrShaderInstruction& instruction) {
    BuildAtomicNode(results, instruction, 152, true, false);
}
void CDAGBuilder::BuildImmAtomicCmpExch(LiteralValue* results, const DovrShaderInstruction& instruction) {
    BuildAtomicNode(results, instruction, 154, true, true);
}

// A counter update has neither address nor value, so slots 1 to 5, 10 and 11 are unwritten. The
// memory is operand 1 because operand 0 is the destination, and the single result is given to each
// component.
void CDAGBuilder::BuildImmAtomicCounter(LiteralValue* results, const DovrShaderInstruction& instruction) {
    const ShaderOperand& memory = instruction.operands[1];
    ScratchNode node(*this);
    node->kind = 156;
    const LiteralValue result = NewValue(GetOpcodeDataType(instruction.opcode, false));
    node->operands[0].value = result;
    SetLiteral(*node, 7, KeyOf(memory));
    SetLiteral(*node, 6, RegisterOf(memory));
    SetLiteral(*node, 9, GetResourceDimension(instruction, 1));
    SetLiteral(*node, 12, static_cast<uint32_t>(GetAtomicOperation(instruction.opcode)));
    node->SetMask(1);
    for (int32_t c = 0; c < componentsPerNode; ++c) results[c] = result;
    AddNode(node.get());
}

// Adds one node per component instead of one for the whole vector, reusing a single scratch node
// with a new result and selector each round. A double takes two lanes, so with four components per
// node it visits positions 0 and 2.
void CDAGBuilder::BuildLdRawTransposed(LiteralValue* results, const LiteralValue* address,
                                       const ShaderOperand& resourceOperand, int32_t type) {
    const uint8_t mask = GetActiveMask();
    const bool isDouble = type == DATA_DOUBLE;
    const int32_t step = isDouble ? 2 : 1;
    // Starts as a copy of results, so lanes the loop does not visit, such as 1 and 3 for a double,
    // keep the value they came in with.
    LiteralValue lanes[4] = {results[0], results[1], results[2], results[3]};
    ScratchNode node(*this);
    node->kind = isDouble ? 189 : 134;
    // Key and register are combined in slot 1 here, so this form has no separate register slot.
    SetLiteral(*node, 1, MakeOperandKey(static_cast<uint32_t>(resourceOperand.type), RegisterOf(resourceOperand)));
    node->operands[2].value = address[0];
    for (int32_t pos = 0; pos < componentsPerNode; pos += step) {
        sourceSwizzle[pos] = OperandSelector(resourceOperand, pos);
        lanes[pos] = NewValue(type);
        node->operands[0].value = lanes[pos];
        SetLiteral(*node, 3, sourceSwizzle[pos]);
        AddComponentNode(node.get(), mask, pos);
    }
    CopyResultValues(results, lanes, mask);
}

// Adds a node with no result whose one input is the literal in slot 1. Operand 0 is not written,
// so nothing can refer to the node by value.
void CDAGBuilder::AddStreamNode(int32_t kind, uint32_t value) {
    ScratchNode node(*this);
    node->kind = kind;
    SetLiteral(*node, 1, value);
    AddNode(node.get());
}

// A marker has a kind and nothing else; its meaning lies in its position among the other nodes, so
// it has to be added at the right point.
void CDAGBuilder::AddMarkerNode(int32_t kind) {
    ScratchNode node(*this);
    node->kind = kind;
    AddNode(node.get());
}

}  // namespace WGFShaderCompiler
