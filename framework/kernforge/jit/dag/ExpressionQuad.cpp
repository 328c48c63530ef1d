/*
 * Answers questions about a DAG node and edits its links when a pass folds, detaches, revives or
 * replaces it. An operand slot points to its producer, and the producer's users list points back
 * with one entry per slot, so edits have to keep both directions in step. A producer that loses
 * its last user is marked done, while a replaced node gets kind 0. Masks, register locations and
 * constants are reached through virtual calls that the layout classes implement.
 */
#include "framework/kernforge/jit/dag/ExpressionQuad.h"

#include "framework/kernforge/jit/codegen/ComponentMask.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/dag/ConstVal.h"

namespace WGFShaderCompiler {

void ExpressionQuad::ReleaseLists() {
    users.Release();
    followers.Release();
    memorySuccessors.Release();
    memoryPredecessors.Release();
    orderPredecessors.Release();
}

void ExpressionQuad::TrimOperandCount() {
    // Walks down from slot 19 and stops at the first used slot: if slot 5 is the highest in use,
    // the count ends at 6. Slots 0 to 2 are always counted.
    for (int32_t slot = kOperandSlots - 1; slot >= 3; --slot) {
        if (operands[slot].value.tag != LITERAL_TAG_EMPTY) break;
        operandCount = slot;
    }
}

void ExpressionQuad::Reset() {
    for (ExpressionOperand& o : operands) o = ExpressionOperand();
    kind = 0;
    id = -1;
    operandCount = kOperandSlots;
    arrayIndex = -1;
    done = 0;
    maskPassStamp = 0;
    varying = 0;
    needed = 0;
    ReleaseLists();
}

// Also true for a node without users, and for one that `node` reads through several slots.
bool ExpressionQuad::IsSoleUser(const ExpressionQuad* node) const {
    if (node == nullptr) return false;
    for (uint32_t i = 0; i < users.Count(); ++i)
        if (users[i] != node) return false;
    return true;
}

// Counts entries, not distinct nodes: one user that reads this node in two slots makes two
// entries, and the answer is false.
bool ExpressionQuad::HasSingleUser() const { return users.Count() == 1; }

LiteralValue& ExpressionQuad::GetOperandValue(LiteralValue& out, int32_t index) const {
    out = operands[index].value;
    return out;
}

ExpressionQuad* ExpressionQuad::GetOperandNode(int32_t index) const {
    return operands[index].node;
}

bool ExpressionQuad::AddressesRegisterOfType(bool allowBufferAddress, const int32_t* types,
                                             int count) const {
    const ExpressionQuad* address = operands[1].node;
    if (address == nullptr) return false;
    if (address->kind != NODE_REGISTER_ADDRESS &&
        !(allowBufferAddress && address->kind == NODE_BUFFER_ADDRESS))
        return false;
    // The address node names its register in its own operand 1; the operand type is taken from the
    // key in lane 0.
    const LiteralValue& reg = address->operands[1].value;
    if (reg.tag != LITERAL_TAG_REGISTER) return false;
    const uint32_t type = OperandKeyType(reg.lanes[0]);
    for (int i = 0; i < count; ++i)
        if (type == static_cast<uint32_t>(types[i])) return true;
    return false;
}

bool ExpressionQuad::TargetsOutputRegister() const {
    static constexpr int32_t kTypes[] = {OPERAND_TYPE_OUTPUT};
    return AddressesRegisterOfType(false, kTypes, 1);
}

bool ExpressionQuad::AddressesInputRegister() const {
    static constexpr int32_t kTypes[] = {OPERAND_TYPE_INPUT, OPERAND_TYPE_OUTPUT_CONTROL_POINT,
                                         OPERAND_TYPE_INPUT_PATCH_CONSTANT};
    return AddressesRegisterOfType(false, kTypes, 3);
}

uint32_t ExpressionQuad::CountOutputStores() const {
    uint32_t n = 0;
    // Stores of this value are linked as followers, not looked up through users.
    for (uint32_t i = 0; i < followers.Count(); ++i)
        if (followers[i]->TargetsOutputRegister()) ++n;
    return n;
}

uint32_t ExpressionQuad::GetAuxiliary() const { return 0; }

bool ExpressionQuad::IsPlainLoad() const {
    if (IsKindIn(kind, 4, 6)) return true;
    if (kind == NODE_REGISTER_ADDRESS) return operands[2].node == nullptr;
    if (IsIndexedLoadKind(kind)) {
        if (operands[2].node != nullptr) return false;
        const ExpressionQuad* base = operands[1].node;
        // A missing base counts as plain; a present one must have no index node of its own and
        // must not address a constant buffer.
        return base == nullptr ||
               (base->operands[2].node == nullptr && base->kind != NODE_BUFFER_ADDRESS);
    }
    return false;
}

bool ExpressionQuad::IsPlainStore() const {
    if (IsDirectStoreKind(kind)) return true;
    return IsIndexedStoreKind(kind) && operands[2].node == nullptr;
}

bool ExpressionQuad::AddressesConstantBuffer() const {
    static constexpr int32_t kTypes[] = {OPERAND_TYPE_CONSTANT_BUFFER};
    return AddressesRegisterOfType(true, kTypes, 1);
}

bool ExpressionQuad::CanBeRemoved() const {
    if (!users.Empty()) return false;
    for (uint32_t i = 0; i < memorySuccessors.Count(); ++i) {
        const ExpressionQuad* q = memorySuccessors[i];
        // A memory successor that still has users keeps this node alive, even though nobody reads
        // its value. Successors of kind 0 are already removed and do not count.
        if (q->kind != 0 && !q->users.Empty()) return false;
    }
    return true;
}

bool ExpressionQuad::IsImmediateLoad() const {
    return IsDirectLoadKind(kind) && operands[1].value.IsValid();
}

void ExpressionQuad::FoldOperandImmediate(int32_t index) {
    std::unique_ptr<ConstVal> constant = CreateConstVal();
    int32_t type = 0;
    // The operand must have a producer node, whose operand 1 record supplies the constant;
    // IsImmediateLoad tests for such a producer.
    operands[index].node->operands[1].value.StoreInto(type, *constant);
    SetOperandConstant(index, *constant, type, false);
}

void ExpressionQuad::DetachFromOperands() {
    for (int32_t i = 0; i < operandCount && i < kOperandSlots; ++i) {
        ExpressionQuad* p = operands[i].node;
        if (p == nullptr) continue;
        // Removes one entry per slot, so a producer read through slots 1 and 2 loses both entries
        // over two iterations. The slots keep their node pointers.
        p->users.RemoveFirst(this);
        // Only the direct producer is marked; its own operands are not detached in turn.
        if (p->users.Empty()) p->done = 1;
    }
}

bool ExpressionQuad::HasAuxiliary() const { return GetAuxiliary() != 0; }

void ExpressionQuad::Revive() {
    done = 0;
    if (IsIndexedLoadKind(kind) && operands[1].node != nullptr) {
        ExpressionQuad* base = operands[1].node;
        // Undoes the detaching for the base address only. AppendUnique avoids a second entry if
        // the link is still there.
        base->users.AppendUnique(this);
        base->done = 0;
    }
}

bool ExpressionQuad::IsReady() const {
    // All earlier register accesses must be complete before this one may be generated.
    for (uint32_t i = memoryPredecessors.Count(); i-- > 0;)
        if (!memoryPredecessors[i]->done) return false;
    const ExpressionQuad* address = operands[1].node;
    // The address and the index must already sit in general registers, the index in the component
    // that this node's mask selects; -1 means no such location.
    if (address != nullptr && address->FindGeneralLocation(1) == -1) return false;
    const ExpressionQuad* index = operands[2].node;
    if (index != nullptr &&
        index->FindGeneralLocation(ComponentMask::GetSelector(GetMask())) == -1)
        return false;
    return true;
}

void ExpressionQuad::SetDone(bool flag) {
    // Clearing the flag does not restore the links that setting it removed; Revive relinks the
    // base of an indexed load.
    if (flag) DetachFromOperands();
    done = flag ? 1 : 0;
}

void ExpressionQuad::RemoveUser(const ExpressionQuad* node) {
    users.RemoveFirst(node);
    if (users.Empty()) done = 1;
}

void ExpressionQuad::ReplaceWith(ExpressionQuad* node, const LiteralValue& value) {
    kind = 0;
    for (uint32_t u = 0; u < users.Count(); ++u) {
        ExpressionQuad* user = users[u];
        // A user that reads this node twice is listed twice. The first visit rewrites both slots
        // and appends two entries to the new node; the second finds no match, so the count stays
        // one per slot.
        for (ExpressionOperand& slot : user->operands) {
            if (slot.node != this) continue;
            slot.value = value;
            slot.node = node;
            if (node != nullptr) node->users.Append(user);
        }
    }
    // The replacement may have been an operand of this node, so all entries naming the retired
    // node are dropped.
    if (node != nullptr) node->users.RemoveInOnePass(this);
    for (uint32_t i = 0; i < memorySuccessors.Count(); ++i) {
        ExpressionQuad* q = memorySuccessors[i];
        // Successors now wait for the replacement instead; with a null replacement the dependency
        // simply ends.
        q->memoryPredecessors.RemoveInOnePass(this);
        if (node != nullptr) q->memoryPredecessors.AppendUnique(node);
    }
}

}  // namespace WGFShaderCompiler
