// Operand access of the DAG builders: source operands of every register file read into
// per-component values (relative indexing, register-file addresses, source modifiers), and
// destinations written from them.
#include "framework/kernforge/jit/builder/CDAGBuilder.h"

#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/DovrShaderInstruction.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/encoder/Status.h"

namespace WGFShaderCompiler {

using WGFShaderCompilerEncoder::kStatusFail;

namespace {

LiteralValue IntegerLiteral(uint32_t value) {
    LiteralValue v;
    v.SetInteger(value);
    return v;
}

// The immediate part an index contributes: its value for "immediate" and "immediate plus
// relative", 0 for "relative".
uint32_t IndexBase(const ShaderOperand& operand, int32_t d) {
    return operand.indexRepresentation[d] == INDEX_RELATIVE
               ? 0u
               : static_cast<uint32_t>(operand.index[d].immediate);
}

bool IsRelative(const ShaderOperand& operand, int32_t d) {
    return IsDynamicIndex(operand.indexRepresentation[d]);
}

// Registers that hold one value: their mask-mode reads take component 0 four times.
bool IsSingleValueRegister(int32_t type) {
    switch (type) {
        case OPERAND_TYPE_SAMPLER:
        case OPERAND_TYPE_INPUT_PRIMITIVEID:
        case OPERAND_TYPE_INTERFACE:
        case OPERAND_TYPE_OUTPUT_CONTROL_POINT_ID:
        case OPERAND_TYPE_INPUT_FORK_INSTANCE_ID:
        case OPERAND_TYPE_INPUT_JOIN_INSTANCE_ID:
        case OPERAND_TYPE_INPUT_THREAD_ID_IN_GROUP_FLATTENED:
        case OPERAND_TYPE_INPUT_GS_INSTANCE_ID: return true;
        default: return false;
    }
}

// Registers whose value is kept in a temp, found through SystemValueTemp. The domain point and the
// three thread and group ids are listed here but not in IsSingleValueRegister, because they have
// more than one component. Samplers and interfaces are listed there but not here, because no such
// temp stands for them.
bool IsSystemValueSource(int32_t type) {
    switch (type) {
        case OPERAND_TYPE_INPUT_PRIMITIVEID:
        case OPERAND_TYPE_OUTPUT_CONTROL_POINT_ID:
        case OPERAND_TYPE_INPUT_FORK_INSTANCE_ID:
        case OPERAND_TYPE_INPUT_JOIN_INSTANCE_ID:
        case OPERAND_TYPE_INPUT_DOMAIN_POINT:
        case OPERAND_TYPE_INPUT_THREAD_ID:
        case OPERAND_TYPE_INPUT_THREAD_GROUP_ID:
        case OPERAND_TYPE_INPUT_THREAD_ID_IN_GROUP:
        case OPERAND_TYPE_INPUT_THREAD_ID_IN_GROUP_FLATTENED:
        case OPERAND_TYPE_INPUT_GS_INSTANCE_ID: return true;
        default: return false;
    }
}

constexpr int32_t kOperandTypeImmediateAlias = 40;

}  // namespace

// Works in three steps: redirect special registers to a temp or an indexable temp, fetch by
// register file, then apply the modifier and the swizzle. With keepSwizzle the values stay in
// register component order and the caller has to deal with the swizzle itself. The halfForm flag
// matters only for a modifier on a float source.
void CDAGBuilder::LoadSourceOperand(const ShaderOperand& source, LiteralValue* values, int32_t type,
                                    bool keepSwizzle, bool halfForm) {
    // System values, this pointers and interfaces are read through a rewritten copy; the
    // instruction itself is never changed.
    ShaderOperand operand = source;

    // The swizzle goes into sourceSwizzle, which belongs to the builder and not to this call, so a
    // later load may replace it. Immediates get the identity order 0, 1, 2, 3.
    switch (operand.selectionMode) {
        case SELECTION_MODE_SWIZZLE:
        case SELECTION_MODE_SELECT_ONE: SetSourceSwizzle(operand); break;
        default:
            if (operand.type == OPERAND_TYPE_IMMEDIATE32 || operand.type == OPERAND_TYPE_IMMEDIATE64) {
                for (uint8_t c = 0; c < 4; ++c) sourceSwizzle[c] = c;
            } else if (IsSingleValueRegister(operand.type)) {
                for (uint8_t& s : sourceSwizzle) s = 0;
            }
            break;
    }

    // From here on type0 chooses the path while operand.type keeps the original file. The helpers
    // still look at operand.type: an interface takes the indexable temp path below, yet
    // BuildScaledRelativeIndex must see it as an interface to shift by 2 instead of 4. Writing
    // type0 back into the operand would break that.
    int32_t type0 = operand.type;
    if (IsSystemValueSource(type0)) {
        const int32_t reg = SystemValueTemp(type0);
        if (reg == kNoSystemValue) throw kStatusFail;
        operand.index[0].immediate = reg;
        operand.indexRepresentation[0] = INDEX_IMMEDIATE32;
        type0 = OPERAND_TYPE_TEMP;
    } else if (type0 == OPERAND_TYPE_THIS_POINTER || type0 == OPERAND_TYPE_INTERFACE) {
        if (declarations == nullptr) throw kStatusFail;
        if (type0 == OPERAND_TYPE_THIS_POINTER) {
            // The only index of a this pointer becomes the element index in dimension 1, together
            // with its representation. Both must be copied before dimension 0 is overwritten with
            // the array number, which is the indexable temp count: a count of 3 selects array 3.
            operand.index[1] = operand.index[0];
            operand.indexRepresentation[1] = operand.indexRepresentation[0];
            operand.indexDimension = 2;
            operand.index[0] = OperandIndex{};
            operand.index[0].immediate = static_cast<int32_t>(declarations->GetIndexableTempCount());
        } else {
            // An interface already has its element index in dimension 1, so only the array number
            // in dimension 0 is replaced.
            operand.index[0] = OperandIndex{};
            operand.index[0].immediate = declarations->GetTempArrayCount();
        }
        operand.indexRepresentation[0] = INDEX_IMMEDIATE32;
        type0 = OPERAND_TYPE_INDEXABLE_TEMP;
    }

    switch (type0) {
        case OPERAND_TYPE_TEMP: LoadRegister(operand, values, type, LITERAL_TAG_TEMP, 0); break;
        case OPERAND_TYPE_INDEXABLE_TEMP: {
            // Dimension 0 is the array number and dimension 1 the element. A constant element
            // names its registers directly; a computed one is turned into a byte offset and loaded
            // without an address value.
            const uint32_t representation = operand.indexRepresentation[1];
            if (representation == INDEX_IMMEDIATE32) {
                LoadRegister(operand, values, type, LITERAL_TAG_INDEXABLE_TEMP, 1);
            } else if (representation == INDEX_RELATIVE || representation == INDEX_IMMEDIATE32_PLUS_RELATIVE) {
                LiteralValue index;
                BuildScaledRelativeIndex(operand, index, 1, IndexBase(operand, 1));
                LoadIndexedRegister(operand, values, nullptr, index, type, 1);
            }
            break;
        }
        case OPERAND_TYPE_INPUT:
        case OPERAND_TYPE_OUTPUT_CONTROL_POINT:
        case OPERAND_TYPE_INPUT_PATCH_CONSTANT: {
            LiteralValue address, offset;
            int32_t k = 0;
            BuildRegisterFileAccess(operand, address, offset, k);
            LoadIndexedRegister(operand, values, &address, offset, type, k);
            break;
        }
        case OPERAND_TYPE_CONSTANT_BUFFER: {
            LiteralValue slot, element, address, offset;
            const bool relativeSlot = IsRelative(operand, 0);
            if (relativeSlot) BuildRelativeIndex(operand, slot, 0, IndexBase(operand, 0));
            if (!IsRelative(operand, 1)) {
                // With two constant indices the slot is part of the address key and the element
                // becomes a byte offset. For example, cb1[3] gives the address for slot 1 and the
                // offset 3 << 4 = 48, as one element is four components of 4 bytes.
                if (!relativeSlot) {
                    MakeShiftedLiteral(offset, static_cast<uint32_t>(operand.index[1].immediate), 4);
                    BuildInputAddress(operand, static_cast<uint32_t>(operand.index[0].immediate), address,
                                      nullptr);
                    LoadIndexedRegister(operand, values, &address, offset, type, 1);
                } else {
                    element = IntegerLiteral(static_cast<uint32_t>(operand.index[1].immediate));
                    // Once either index is computed, slot and element both go into the address
                    // node, the element counted in elements and not in bytes. The load then takes
                    // a zero offset, since any other would count the element twice.
                    BuildRegisterAddress(operand, address, &slot, element);
                    LoadIndexedRegister(operand, values, &address, LiteralValue::IntegerZero, type, 1);
                }
            } else {
                BuildRelativeIndex(operand, element, 1, IndexBase(operand, 1));
                BuildRegisterAddress(operand, address, relativeSlot ? &slot : nullptr, element);
                LoadIndexedRegister(operand, values, &address, LiteralValue::IntegerZero, type, 1);
            }
            break;
        }
        case OPERAND_TYPE_IMMEDIATE_CONSTANT_BUFFER: {
            if (!IsRelative(operand, 0)) {
                const uint32_t* icb = declarations != nullptr ? declarations->GetImmediateConstantBuffer() : nullptr;
                // The buffer size is in bytes, so 64 bytes give 16 words. Without declarations or
                // a buffer the count is 0 and the check below refuses every position.
                const uint64_t words =
                    icb != nullptr ? declarations->GetImmediateConstantBufferSize() / 4u : 0u;
                uint32_t picked[4];
                for (int32_t c = 0; c < 4; ++c) {
                    // The swizzle is used up while the words are picked, which is why this path
                    // returns before ApplySwizzle; going through it would swizzle twice. The
                    // position is summed in 64 bits, so 0xFFFFFFFF plus 1 stays above the word
                    // count instead of wrapping to 0. All four positions are checked, even for
                    // components the instruction does not use.
                    const uint64_t s = keepSwizzle ? static_cast<uint32_t>(c) : (sourceSwizzle[c] & 3u);
                    const uint64_t position = uint64_t{operand.imm32[0]} + s;
                    // A word past the buffer is refused rather than read.
                    if (position >= words) throw VordaException(-1);
                    picked[c] = icb[position];
                }
                LoadLiteral(picked, values, type, true);
                ApplySourceModifier(operand, values, type, halfForm);
                return;
            }
            LiteralValue element, address;
            BuildRelativeIndex(operand, element, 0, IndexBase(operand, 0));
            BuildRegisterAddress(operand, address, nullptr, element);
            LoadIndexedRegister(operand, values, &address, LiteralValue::IntegerZero, type, 0);
            break;
        }
        case OPERAND_TYPE_IMMEDIATE32:
        case OPERAND_TYPE_IMMEDIATE64:
        case kOperandTypeImmediateAlias: LoadImmediateOperand(operand, values, type); break;
        case OPERAND_TYPE_SAMPLER:
        case OPERAND_TYPE_RESOURCE:
            // A sampler or resource yields its slot number in values[0]; nothing is fetched from
            // it here.
            if (IsRelative(operand, 0))
                BuildRelativeIndex(operand, values[0], 0, IndexBase(operand, 0));
            else
                values[0] = IntegerLiteral(static_cast<uint32_t>(operand.index[0].immediate));
            break;
        case OPERAND_TYPE_UNORDERED_ACCESS_VIEW:
        case OPERAND_TYPE_THREAD_GROUP_SHARED_MEMORY:
            values[0] = IntegerLiteral(static_cast<uint32_t>(operand.index[0].immediate));
            break;
        case OPERAND_TYPE_LABEL:
        case OPERAND_TYPE_NULL:
        case OPERAND_TYPE_INPUT_CONTROL_POINT: break;
        default:
            // Outputs are never read; the remaining files are not sources of these layouts.
            throw kStatusFail;
    }

    ApplySourceModifier(operand, values, type, halfForm);
    if (!keepSwizzle) ApplySwizzle(values, type);
}

void CDAGBuilder::LoadImmediateOperand(const ShaderOperand& operand, LiteralValue* values, int32_t type) {
    LoadLiteral(operand.imm32, values, type, operand.componentCount == 2);
}

// Splits an operand of the input or output files into an address, a byte offset and the dimension
// k that holds the register number. For v3 the address has register 0, the offset is 3 << 4 = 48
// and k is 0. For v[2][3] the address has register 2, the offset is again 48 and k is 1. Loads and
// output stores both go through here, so they agree on the layout.
void CDAGBuilder::BuildRegisterFileAccess(const ShaderOperand& operand, LiteralValue& address,
                                          LiteralValue& offset, int32_t& k) {
    if (operand.indexDimension <= 1) {
        BuildInputAddress(operand, 0, address, nullptr);
        k = 0;
    } else {
        if (IsRelative(operand, 0)) {
            LiteralValue reg;
            BuildRelativeIndex(operand, reg, 0, IndexBase(operand, 0));
            // The value in reg already includes the constant part of the first index, so the key
            // gets register 0. Passing the constant as well would count it twice.
            BuildInputAddress(operand, 0, address, &reg);
        } else {
            BuildInputAddress(operand, static_cast<uint32_t>(operand.index[0].immediate), address, nullptr);
        }
        k = 1;
    }
    if (IsRelative(operand, k))
        BuildScaledRelativeIndex(operand, offset, k, IndexBase(operand, k));
    else
        MakeShiftedLiteral(offset, static_cast<uint32_t>(operand.index[k].immediate), 4);
}

// Reads the register that supplies index d into a new integer value with one node of kind 6. As in
// the other index and address nodes built here, the result is operand 0 and the sources start at
// operand 1.
void CDAGBuilder::LoadIndexRegister(const ShaderOperand& operand, LiteralValue& out, int32_t d) {
    const OperandIndex& index = operand.index[d];
    const int32_t component = GetIndexRegisterComponent(static_cast<uint32_t>(index.relativeComponent));
    if (declarations == nullptr) throw kStatusFail;

    ScratchNode node(*this);
    node->kind = 6;
    LiteralValue& reg = node->operands[1].value;
    reg.kind = LITERAL_INTEGER;
    switch (index.relativeType) {
        case OPERAND_TYPE_TEMP:
            reg.tag = LITERAL_TAG_TEMP;
            // A plain temp belongs to no array, so FlatIndex gets -1 as the array number. For
            // component 1, r2 becomes FlatIndex(-1, 2, 1) and x1[4] becomes FlatIndex(1, 4, 1).
            reg.lanes[0] = static_cast<uint32_t>(
                FlatIndex(-1, index.relativeRegister, component));
            break;
        case OPERAND_TYPE_INDEXABLE_TEMP:
            reg.tag = LITERAL_TAG_INDEXABLE_TEMP;
            node->arrayIndex = index.relativeRegister;
            reg.lanes[0] = static_cast<uint32_t>(FlatIndex(
                index.relativeRegister, index.relativeSecondIndex, component));
            break;
        case OPERAND_TYPE_OUTPUT_CONTROL_POINT_ID: {
            const int32_t temp = SystemValueTemp(OPERAND_TYPE_OUTPUT_CONTROL_POINT_ID);
            if (temp == kNoSystemValue) throw kStatusFail;
            reg.tag = LITERAL_TAG_TEMP;
            reg.lanes[0] = static_cast<uint32_t>(FlatIndex(-1, temp, component));
            break;
        }
        default:
            // An index can only come from r#, x# or vOutputControlPointID.
            throw kStatusFail;
    }
    // The index is one component of its register. The nodes that shift, offset and mask it later
    // use this same mask, so the index stays in one component along the whole chain; changing the
    // mask in one of them would make the next read the wrong component.
    const uint8_t select = GetIndexComponentMask(operand, d);
    node->SetMask(select);
    node->SetOperandMask(1, select);
    out = NewValue(LITERAL_INTEGER);
    node->operands[0].value = out;
    AddNode(node.get());
}

// Gives the index in whole elements, for addresses and slot numbers. With 5 in the index register
// and a base of 2 the result is 7. A base of 0 and a mask of 0 leave just the register load, and
// out is then that loaded value.
void CDAGBuilder::BuildRelativeIndex(const ShaderOperand& operand, LiteralValue& out, int32_t d,
                                     uint32_t base) {
    const uint8_t select = GetIndexComponentMask(operand, d);
    LiteralValue v, w;
    LoadIndexRegister(operand, v, d);
    AddIndexOffset(v, w, base, select, true);
    const uint32_t mask =
        declarations != nullptr ? declarations->GetRelativeIndexMask(operand.type, 0, false) : 0;
    if (mask == 0) {
        out = w;
        return;
    }
    ScratchNode node(*this);
    node->kind = GetRelativeIndexKind(true);
    node->operands[1].value = w;
    node->operands[2].value = IntegerLiteral(mask);
    node->SetMask(select);
    node->SetOperandMask(1, select);
    out = NewValue(LITERAL_INTEGER);
    node->operands[0].value = out;
    AddNode(node.get());
}

// Gives the index as a byte offset: load, shift, add the base, then combine with the declared mask
// if there is one. Registers are 16 bytes apart, hence the shift by 4, while interface elements
// are 4 bytes apart.
void CDAGBuilder::BuildScaledRelativeIndex(const ShaderOperand& operand, LiteralValue& out, int32_t d,
                                           uint32_t base) {
    const uint32_t shift = operand.type == OPERAND_TYPE_INTERFACE ? 2 : 4;
    const bool buffer = operand.type == OPERAND_TYPE_CONSTANT_BUFFER;
    const uint8_t select = GetIndexComponentMask(operand, d);
    LiteralValue v, shifted, w;
    LoadIndexRegister(operand, v, d);
    ShiftIndexLeft(v, shifted, shift, select);
    // The base is added after the shift, so it has to be shifted too. With 5 in the register and a
    // base of 2, 80 + 32 = 112, which is register 7. An unshifted base would give 82, in the
    // middle of register 5.
    AddIndexOffset(shifted, w, base << shift, select, buffer);
    // The last argument is true for this scaled index, where BuildRelativeIndex asks with false
    // for its unscaled one. A mask of 0 means that no masking node is added.
    const uint32_t mask =
        declarations != nullptr ? declarations->GetRelativeIndexMask(operand.type, 0, true) : 0;
    if (mask == 0) {
        out = w;
        return;
    }
    ScratchNode node(*this);
    node->kind = GetRelativeIndexKind(buffer);
    node->operands[1].value = w;
    node->operands[2].value = IntegerLiteral(mask);
    node->SetMask(select);
    node->SetOperandMask(1, select);
    out = NewValue(LITERAL_INTEGER);
    node->operands[0].value = out;
    AddNode(node.get());
}

// Adds one node that takes the shift count as a literal in operand 2. There is no shortcut for a
// count of 0, unlike in AddIndexOffset.
void CDAGBuilder::ShiftIndexLeft(const LiteralValue& value, LiteralValue& out, uint32_t shift,
                                 uint8_t select) {
    ScratchNode node(*this);
    node->kind = GetIndexShiftKind();
    node->operands[1].value = value;
    node->operands[2].value = IntegerLiteral(shift);
    node->SetMask(select);
    node->SetOperandMask(1, select);
    out = NewValue(LITERAL_INTEGER);
    node->operands[0].value = out;
    AddNode(node.get());
}

// A constant of 0 adds no node and hands back the input itself, so out is not always a new value.
// The flag only chooses the node kind.
void CDAGBuilder::AddIndexOffset(const LiteralValue& value, LiteralValue& out, uint32_t constant,
                                 uint8_t select, bool flag) {
    if (constant == 0) {
        out = value;
        return;
    }
    ScratchNode node(*this);
    node->kind = GetIndexOffsetKind(flag);
    node->operands[1].value = value;
    node->operands[2].value = IntegerLiteral(constant);
    node->SetMask(select);
    node->SetOperandMask(1, select);
    out = NewValue(LITERAL_INTEGER);
    node->operands[0].value = out;
    AddNode(node.get());
}

// Makes the address of a register whose number is known, or known apart from a computed part given
// in relative. The register file and the constant number are packed into one key.
void CDAGBuilder::BuildInputAddress(const ShaderOperand& operand, uint32_t reg, LiteralValue& out,
                                    const LiteralValue* relative) {
    ScratchNode node(*this);
    node->kind = 7;
    LiteralValue& key = node->operands[1].value;
    key.kind = LITERAL_ADDRESS;
    key.tag = LITERAL_TAG_REGISTER;
    key.lanes[0] = MakeOperandKey(static_cast<uint32_t>(operand.type), reg);
    if (relative != nullptr) {
        node->operands[2].value = *relative;
        // A computed register number comes from the operand's first index, so its component mask
        // is taken from dimension 0.
        node->SetOperandMask(2, GetIndexComponentMask(operand, 0));
    }
    node->SetMask(1);
    out = NewValue(LITERAL_ADDRESS);
    node->operands[0].value = out;
    AddNode(node.get());
}

// Makes an address from a computed element and, for constant buffers, a slot. The key holds
// register 0 and so names only the file: the slot travels in operand 3 and the element in operand
// 2. A null slot means that the slot is the constant in the operand's first index.
void CDAGBuilder::BuildRegisterAddress(const ShaderOperand& operand, LiteralValue& out,
                                       const LiteralValue* slot, const LiteralValue& element) {
    ScratchNode node(*this);
    node->kind = 8;
    LiteralValue& key = node->operands[1].value;
    key.kind = LITERAL_ADDRESS;
    key.tag = LITERAL_TAG_REGISTER;
    key.lanes[0] = MakeOperandKey(static_cast<uint32_t>(operand.type), 0);
    const bool buffer = operand.type == OPERAND_TYPE_CONSTANT_BUFFER;
    if (buffer) {
        if (slot != nullptr) {
            node->operands[3].value = *slot;
            node->SetOperandMask(3, GetIndexComponentMask(operand, 0));
        } else {
            node->operands[3].value = IntegerLiteral(static_cast<uint32_t>(operand.index[0].immediate));
        }
    }
    node->operands[2].value = element;
    // In a constant buffer operand the slot comes first and the element is dimension 1; an
    // immediate constant buffer has no slot, so its element is dimension 0.
    node->SetOperandMask(2, GetIndexComponentMask(operand, buffer ? 1 : 0));
    node->SetMask(1);
    out = NewValue(LITERAL_ADDRESS);
    node->operands[0].value = out;
    AddNode(node.get());
}

// Writes values to the destination after optional saturation and mask preparation. The values
// array is handed to those steps as writable, so callers must not count on it being unchanged
// afterwards.
void CDAGBuilder::StoreDestination(const ShaderOperand& destination, LiteralValue* values, int32_t type,
                                   bool saturate, const LiteralValue* oldValues, bool keepSwizzle) {
    // Refusals come before any node of the store is built.
    if (destination.selectionMode != SELECTION_MODE_MASK) throw kStatusFail;
    ShaderOperand operand = destination;
    int32_t type0 = operand.type;
    switch (type0) {
        case OPERAND_TYPE_TEMP:
        case OPERAND_TYPE_INDEXABLE_TEMP:
        case OPERAND_TYPE_OUTPUT:
        case OPERAND_TYPE_NULL:
        case OPERAND_TYPE_UNORDERED_ACCESS_VIEW:
        case OPERAND_TYPE_THREAD_GROUP_SHARED_MEMORY: break;
        case OPERAND_TYPE_OUTPUT_CONTROL_POINT_ID:
        case OPERAND_TYPE_INPUT_FORK_INSTANCE_ID:
        case OPERAND_TYPE_INPUT_JOIN_INSTANCE_ID:
        case OPERAND_TYPE_INPUT_GS_INSTANCE_ID: {
            // These system values are written to the temp that LoadSourceOperand reads them from.
            // Only the register number needs replacing, because the temp store uses the constant
            // index and does not look at its representation.
            const int32_t reg = SystemValueTemp(type0);
            if (reg == kNoSystemValue) throw kStatusFail;
            operand.index[0].immediate = reg;
            type0 = OPERAND_TYPE_TEMP;
            break;
        }
        default: throw kStatusFail;
    }

    // Saturation comes before PrepareMaskedStore so that it sees the new values only. The old
    // values enter in the next step and are not clamped. Both steps also run for null, u# and g#
    // destinations, although nothing is stored for them below.
    if (saturate) Saturate(values, type);
    PrepareMaskedStore(operand, keepSwizzle, values, type, oldValues);

    switch (type0) {
        case OPERAND_TYPE_TEMP: StoreRegisterComponents(operand, values, type, LITERAL_TAG_TEMP, 0); break;
        case OPERAND_TYPE_INDEXABLE_TEMP: {
            const uint32_t representation = operand.indexRepresentation[1];
            if (representation == INDEX_IMMEDIATE32) {
                StoreRegisterComponents(operand, values, type, LITERAL_TAG_INDEXABLE_TEMP, 1);
            } else if (representation == INDEX_RELATIVE || representation == INDEX_IMMEDIATE32_PLUS_RELATIVE) {
                LiteralValue index;
                BuildScaledRelativeIndex(operand, index, 1, IndexBase(operand, 1));
                StoreIndexedRegister(operand, values, nullptr, index, type, 1);
            }
            break;
        }
        case OPERAND_TYPE_OUTPUT: {
            LiteralValue address, offset;
            int32_t k = 0;
            BuildRegisterFileAccess(operand, address, offset, k);
            StoreIndexedRegister(operand, values, &address, offset, type, k);
            break;
        }
        default: break;  // null, u#, g#: nothing to store
    }
}

// Stores to a register whose number is constant, where d is the dimension that holds that number:
// 0 for r# and 1 for x#. Each component gets its own store node, with the value in operand 0 and
// the register in operand 1.
void CDAGBuilder::StoreRegisterComponents(const ShaderOperand& destination, const LiteralValue* values,
                                          int32_t type, int32_t location, int32_t d) {
    const uint8_t mask = GetShaderOperandMask(destination, false);
    const int32_t kind = type == DATA_FLOAT ? 9 : type == DATA_DOUBLE ? 10 : type == DATA_INTEGER ? 11 : 0;
    // A value without a data class has nothing to be stored as.
    if (kind == 0 || declarations == nullptr) return;
    // A double fills two components, so with four components per node it is stored at 0 and 2,
    // while a float or an integer is stored at 0, 1, 2 and 3.
    const int32_t step = type == DATA_DOUBLE ? 2 : 1;
    // The array number is -1 for plain temps, the same convention as in LoadIndexRegister, so that
    // a store and an index read of the same register get the same flat index.
    const int32_t arrayNumber = location == LITERAL_TAG_INDEXABLE_TEMP ? destination.index[0].immediate : -1;
    ScratchNode node(*this);
    node->kind = kind;
    for (int32_t c = 0; c < componentsPerNode; c += step) {
        node->arrayIndex = arrayNumber;
        node->operands[0].value = values[c];
        LiteralValue& reg = node->operands[1].value;
        reg.Clear();
        reg.kind = type;
        reg.tag = location;
        reg.lanes[0] = static_cast<uint32_t>(
            FlatIndex(arrayNumber, destination.index[d].immediate, c));
        node->SetMask(mask);
        // The same scratch node serves every pass, which is why its value, register and masks are
        // filled in again for each component.
        AddComponentNode(node.get(), mask, c);
    }
}

// Replaces values with their negated or absolute forms, one node per component. Without a modifier
// it returns before looking at the type, so a value with no data class passes through; with a
// modifier such a value is refused.
void CDAGBuilder::ApplySourceModifier(const ShaderOperand& operand, LiteralValue* values, int32_t type,
                                      bool halfForm) {
    const uint32_t modifier = operand.modifier;
    if (modifier == MODIFIER_NONE) return;
    // The modifier indexes the four-entry tables below, so anything above the last known one has
    // to be refused first. A new modifier needs an entry in each table as well as a change here.
    if (modifier > MODIFIER_ABSNEG) throw kStatusFail;
    int32_t kind = 0;
    switch (type) {
        case DATA_FLOAT: {
            static constexpr int32_t kFloat[4] = {0, 101, 100, 102};
            static constexpr int32_t kHalf[4] = {0, 191, 190, 192};
            // The half form has its own three node kinds, in the same order as the float ones, so
            // one modifier picks matching entries: entry 1 is 101 or 191, entry 3 is 102 or 192.
            kind = halfForm ? kHalf[modifier] : kFloat[modifier];
            break;
        }
        case DATA_DOUBLE: {
            static constexpr int32_t kDouble[4] = {0, 168, 167, 169};
            kind = kDouble[modifier];
            break;
        }
        case DATA_INTEGER:
            // Integer sources carry only negation.
            if (modifier != MODIFIER_NEG) throw kStatusFail;
            kind = 99;
            break;
        default: throw kStatusFail;
    }
    const uint8_t mask = GetActiveMask();
    const int32_t step = type == DATA_DOUBLE ? 2 : 1;
    // Starts as a copy of the inputs so that slots the loop does not replace, such as 1 and 3 of a
    // double, still hold a defined value when results are copied back.
    LiteralValue results[4] = {values[0], values[1], values[2], values[3]};
    ScratchNode node(*this);
    node->kind = kind;
    for (int32_t c = 0; c < componentsPerNode; c += step) {
        node->operands[1].value = values[c];
        results[c] = NewValue(type);
        node->operands[0].value = results[c];
        AddComponentNode(node.get(), mask, c);
    }
    // The results are written back only after the loop, under the same mask that was used to add
    // the nodes.
    CopyResultValues(values, results, mask);
}

}  // namespace WGFShaderCompiler
