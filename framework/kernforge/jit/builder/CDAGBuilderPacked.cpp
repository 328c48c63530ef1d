// The Packed builder's insertion of nodes (value numbering, swizzle chains, merge rules), the
// rebuild and optimisation of a block, and the operations around partial writes and shared
// swizzles.
#include "framework/kernforge/jit/builder/CDAGBuilderPacked.h"

#include <algorithm>
#include <new>
#include <vector>

#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/DovrShaderInstruction.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/dag/CDAGContainer.h"
#include "framework/kernforge/jit/dag/CDAGContainerPacked.h"
#include "framework/kernforge/jit/encoder/Status.h"

namespace WGFShaderCompiler {

using WGFShaderCompilerEncoder::BadAllocation;
using WGFShaderCompilerEncoder::kStatusFail;

namespace {

constexpr uint32_t kFlagConstantFolding = 0x20;
constexpr uint8_t kIdentity = 0xE4;
// Bit 6 of a merge's mask: the folder made the merge from a conditional move.
constexpr uint32_t kMergeFromMovc = 0x40;

// Kinds whose nodes are ordered after the block's previous resource result.
bool IsResourceKind(int32_t kind) {
    // Kind 22, the resource result that these kinds wait for, is not in the set itself; AddNode
    // records it separately in lastResourceResult.
    return IsKindIn(kind, 19, 21) || IsKindIn(kind, 24, 28) || IsKindIn(kind, 136, 146) || kind == 149 ||
           kind == 151 || kind == 153 || kind == 155;
}

// Branch, call, end and discard nodes carry a target, not a value.
bool IsControlKind(int32_t kind) { return IsKindIn(kind, 121, 127); }

// Kinds whose node mask the rebuild keeps: swizzles, merges, loads, addresses, stores, resource
// arguments, index arithmetic, tests, and the memory operations with effects.
bool KeepsMaskOnRebuild(int32_t kind) {
    return IsKindIn(kind, 2, 14) || IsKindIn(kind, 16, 18) || kind == 21 || IsKindIn(kind, 71, 73) ||
           kind == 119 || kind == 120 || kind == 142 || kind == 144 || kind == 146 || IsKindIn(kind, 148, 156);
}

// A swizzle node keeps its byte in lane 0 of operand 2. For other kinds that lane means something
// else, so callers test for NODE_SWIZZLE first.
uint8_t SwizzleByte(const ExpressionQuad* node) { return static_cast<uint8_t>(node->operands[2].value.lanes[0]); }

// Two bits per component, x lowest. kIdentity, 0xE4, is 11 10 01 00 in binary, so Selector(0xE4,
// 2) shifts by 4 and yields 2: z reads z.
uint8_t Selector(uint8_t swizzle, int32_t i) { return static_cast<uint8_t>((swizzle >> (2 * i)) & 3); }

// The write mask sits in bits 4 to 7 of the operand's mask: 0x50 becomes 5, which is x and z.
uint8_t WriteMask(const ShaderOperand& operand) { return static_cast<uint8_t>((operand.mask >> 4) & 15); }

bool IsDynamic(const ShaderOperand& operand, int32_t d) { return IsDynamicIndex(operand.indexRepresentation[d]); }

// For a purely relative index the immediate field is not read and the base is 0; for the other
// representations the immediate is the base.
uint32_t IndexBase(const ShaderOperand& operand, int32_t d) {
    return operand.indexRepresentation[d] == INDEX_RELATIVE ? 0u : static_cast<uint32_t>(operand.index[d].immediate);
}

}  // namespace

// A swizzle byte, a merge mask or a component mask in an operand: location 8, no data type.
static LiteralValue ByteRecord(uint32_t value) {
    LiteralValue v;
    v.tag = LITERAL_TAG_IMMEDIATE;
    v.lanes[0] = value;
    return v;
}

CDAGBuilderPacked::CDAGBuilderPacked() {
    componentsPerNode = 1;
    // The base reaches scratch nodes through pointers. They lead to Packed nodes held inside this
    // object, which is what makes the cast in P() valid for a scratch node.
    for (int32_t i = 0; i < kScratchNodes; ++i) scratchNodes[i] = &scratchStorage_[i];
}

CDAGBuilderPacked::~CDAGBuilderPacked() = default;

void CDAGBuilderPacked::SetDeclarations(const CDeclarations* value) {
    declarations = value;
    // The folder keeps its own declarations, so both are set together; otherwise folding would
    // work from another shader state than the builder.
    folder.SetDeclarations(value);
}

// Leaves the builder without a container: the caller must set one again before AddNode. RebuildDAG
// passes false, because the nodes it adds again still carry their old identifiers and a restarted
// counter could hand out the same numbers twice.
void CDAGBuilderPacked::Reset(bool resetIdentifiers) {
    container = nullptr;
    ClearValueIndex();
    literalTable.clear();
    const int32_t temps = declarations != nullptr ? declarations->GetTempCount() : 0;
    tempCount = temps > 0 ? static_cast<uint32_t>(temps) : 0u;
    for (ExpressionQuad*& r : lastResourceResult) r = nullptr;
    if (resetIdentifiers) identifiers.Reset();
    for (int32_t i = 0; i < kScratchNodes; ++i) {
        scratchNodeFree[i] = 1;
        scratchNodes[i]->Reset();
    }
}

// One node stands for all four components, so the component mask and number have no use here.
void CDAGBuilderPacked::AddComponentNode(ExpressionQuad* node, uint8_t, int32_t) { AddNode(node); }

ExpressionQuad* CDAGBuilderPacked::ProducerThroughStore(LiteralValue& record) const {
    ExpressionQuad* p = GetProducerNode(record);
    // A store is the producer map's entry for the value it stored; its operand 0 names the node
    // that computed the value.
    if (p != nullptr && p->operands[0].node != nullptr) {
        // One step is enough: AddNode sets a store's operand 0 node through this same function, so
        // it already names the computing node. AddNode clears that link for other kinds, which
        // makes a non-null one the sign of a store.
        p = p->operands[0].node;
        record = p->operands[0].value;
    }
    return p;
}

// Adds the node unless its value already exists. A match, found at once or after the swizzle and
// merge rules have rewritten the node, returns the existing value number; 0 means that the node
// was added or that its result was renamed to its operand. Callers keep using the result record
// they made, not a node pointer, since there may be no new node.
int32_t CDAGBuilderPacked::AddNode(ExpressionQuad* in) {
    in->TrimOperandCount();
    const int32_t found = FindEquivalentNode(in);
    if (found != -1) return found;

    // From here on the rewriting happens on a copy, which the container then copies in turn. The
    // caller's scratch node can therefore be reset and used again as soon as this returns.
    ExpressionQuadPacked local = *P(in);
    int32_t e = -1;
    // Operands 1 and 2 are replaced by the numbers that stand for their values, so renamed values
    // compare equal. The number of operand 2 is kept in e for the idempotent rule below: operand 2
    // belongs to the compared pair in both of its cases.
    for (int32_t i = 1; i <= 2; ++i) {
        LiteralValue& v = local.operands[i].value;
        const int32_t rep = FindRepresentative(v);
        if (rep != -1) v.lanes[0] = static_cast<uint32_t>(rep);
        if (i == 2) e = rep;
    }

    // A store has its source in operand 0, where other kinds have their result. A stored immediate
    // has no computing node, so its link stays null.
    const bool store = IsStoreKind(local.kind);
    local.operands[0].node = nullptr;
    if (store && local.operands[0].value.tag != LITERAL_TAG_IMMEDIATE)
        local.operands[0].node = ProducerThroughStore(local.operands[0].value);
    // The rules run as soon as the producers they look at are known: a swizzle needs operand 1, a
    // merge needs operands 1 and 2. The bound is read again on each turn because SimplifyMerge can
    // turn the node into an operation with another operand count.
    for (int32_t i = 1; i < std::clamp(local.operandCount, 0, ExpressionQuad::kOperandSlots); ++i) {
        local.operands[i].node = ProducerThroughStore(local.operands[i].value);
        int32_t r = -1;
        if (i == 1 && local.kind == NODE_SWIZZLE)
            r = FoldSwizzleChain(&local);
        else if (i == 2 && local.kind == NODE_MERGE)
            r = SimplifyMerge(&local);
        // The rewritten node equals an existing value, so nothing is added.
        if (r != -1) return r;
    }
    // Taken after the rules, for the same reason: the node may have become another operation.
    const int32_t count = std::clamp(local.operandCount, 0, ExpressionQuad::kOperandSlots);

    // Idempotent operations of one value and itself are that value. Nothing is added, and no
    // producer learns of a user that never comes.
    const int32_t kind = local.kind;
    // Kinds 54, 55, 164 and 165 are the minimum and maximum that Saturate builds; for them, as for
    // the rest of this list, f(v, v) is v. The sources are operands 1 and 2.
    const bool twoSources = kind == 54 || kind == 55 || kind == 59 || kind == 69 || IsKindIn(kind, 95, 98) ||
                            kind == 164 || kind == 165;
    // Here operand 1 makes the choice, and operands 2 and 3 are the two alternatives. When both
    // have the same producer the choice does not matter.
    const bool selection = kind == 80 || kind == 172;
    if (twoSources || selection) {
        const int32_t i = twoSources ? 1 : 2;
        ExpressionQuad* p = local.operands[i].node;
        if (p != nullptr && p == local.operands[i + 1].node) {
            // Later readers of the result identifier are led to the operand's value, so the
            // missing node is never looked for.
            if (local.operands[0].value.tag == LITERAL_TAG_IDENTIFIER) SetRename(local.operands[0].value.lanes[0], e);
            return 0;
        }
    }

    // The merge rules may have added nodes: the entry is taken only now.
    container->ReserveNode();
    // The count before the append is the new node's id. The entry's address goes into the
    // producers' lists before the container fills the entry, so no other node may be added between
    // here and container->AddNode.
    const uint32_t index = container->GetNodeCount();
    ExpressionQuad* const entry = container->GetNode(index);
    // Reached for stores only. The computing node records the store both as a user and as a
    // follower.
    if (ExpressionQuad* p = local.operands[0].node; p != nullptr) {
        p->users.Append(entry);
        p->followers.AppendUnique(entry);
    }
    for (int32_t i = 1; i < count; ++i)
        if (local.operands[i].node != nullptr) local.operands[i].node->users.Append(entry);
    // Resource operations are chained behind the latest kind-22 node, even when they share no
    // value with it. The first one after a Reset finds none and gets no predecessor.
    if (IsResourceKind(kind) && lastResourceResult[0] != nullptr)
        local.orderPredecessors.AppendUnique(lastResourceResult[0]);

    ExpressionQuad* added = container->AddNode(&local, 0);
    const int32_t rep = FindRepresentative(local.operands[0].value);
    // For a store, operand 0 is the stored value, so the store becomes that value's entry in the
    // producer map, and ProducerThroughStore steps back to the computing node. Control kinds are
    // left out because their operand 0 is a target.
    if (rep >= 0 && !IsControlKind(kind)) SetProducer(static_cast<uint32_t>(rep), static_cast<int32_t>(index));
    if (kind == 22) lastResourceResult[0] = added;
    return 0;
}

// The order of the arguments matters: outer 0x00 over inner 0x1B reads inner's x selector, 3, four
// times and gives 0xFF, while outer 0x1B over inner 0x00 gives 0x00.
uint8_t CDAGBuilderPacked::ComposeSwizzles(uint8_t outer, uint8_t inner) {
    uint8_t r = 0;
    for (int32_t i = 0; i < 4; ++i) r |= static_cast<uint8_t>(Selector(inner, Selector(outer, i)) << (2 * i));
    return r;
}

// Makes the node read the first source that is not a swizzle, with one combined byte, then looks
// for an equal value. The skipped swizzles stay in the container, as other nodes may still read
// them.
int32_t CDAGBuilderPacked::FoldSwizzleChain(ExpressionQuad* node) {
    if (node->kind != NODE_SWIZZLE) return -1;
    // A chain of swizzles is finite: each step moves to an older node.
    for (ExpressionQuad* p = node->operands[1].node; p != nullptr && p->kind == NODE_SWIZZLE;
         p = node->operands[1].node) {
        // The node's own byte is the outer one, since it is applied to what the older swizzle p
        // produced. The byte is composed before operand 1 moves on to p's source.
        node->operands[2].value.lanes[0] = ComposeSwizzles(SwizzleByte(node), SwizzleByte(p));
        node->operands[1].value = p->operands[1].value;
        node->operands[1].node = p->operands[1].node;
    }
    return FindEquivalentNode(node);
}

// A merge takes operand 1 where the mask bit is set and operand 2 elsewhere. If operand 2 is
// itself a merge, the two are joined when their new values can be expressed as one; if both
// operands hold the same value, the merge is reduced. The node is rewritten in place through a, b
// and m, so it must be the caller's private copy. Returns an equal existing value number or -1.
int32_t CDAGBuilderPacked::SimplifyMerge(ExpressionQuad* node) {
    if (node->kind != NODE_MERGE) return -1;
    ExpressionOperand& a = node->operands[1];
    ExpressionOperand& b = node->operands[2];
    uint32_t& m = node->operands[3].value.lanes[0];
    ExpressionQuad* const bp = b.node;
    // Without a producer for the old value there is nothing to look into, and only the lookup
    // remains.
    if (bp == nullptr) return FindEquivalentNode(node);

    if (bp->kind == NODE_MERGE) {
        const ExpressionOperand& a2 = bp->operands[1];
        const uint32_t m2 = bp->operands[3].value.lanes[0];
        // The joined merge writes what either merge wrote: masks 1 and 2 give 3.
        const uint32_t c = m | m2;
        if (a.value.IsValid() && a2.value.IsValid()) {
            int32_t kindA = 0, kindA2 = 0;
            uint32_t upper[4], lower[4];
            a.value.GetLanes(kindA, upper);
            a2.value.GetLanes(kindA2, lower);
            // The outer merge comes later, so its lanes win and the inner one fills the rest. With
            // 5 in x under mask 1 over 7 in y under mask 2, the result is (5, 7, ...) under mask
            // 3; lanes outside that mask are not taken.
            for (int32_t i = 0; i < 4; ++i)
                if ((m & (1u << i)) == 0) upper[i] = lower[i];
            for (int32_t i = 0; i < 4; ++i) a.value.lanes[i] = upper[i];
            // The lanes come from two immediates now and may differ from each other.
            a.value.distinct = 1;
            m = c;
            // The inner merge is bypassed: what lies under the joined mask is the value it was
            // merged into.
            b.value = bp->operands[2].value;
            b.node = bp->operands[2].node;
        } else if (a.node != nullptr && a2.node != nullptr) {
            ExpressionQuad* x = a.node;
            ExpressionQuad* y = a2.node;
            uint8_t sx = kIdentity, sy = kIdentity;
            // Removing one swizzle on each side is enough, because AddNode has already composed
            // chains into a single one.
            if (x->kind == NODE_SWIZZLE) {
                sx = SwizzleByte(x);
                x = x->operands[1].node;
            }
            if (y->kind == NODE_SWIZZLE) {
                sy = SwizzleByte(y);
                y = y->operands[1].node;
            }
            // Both new values are components of one source, so a single swizzle of it can replace
            // the two. Masks are ignored, since the two reads may need different components.
            if (x != nullptr && y != nullptr && NodesEquivalent(x, y, true)) {
                uint8_t t = 0;
                for (int32_t i = 0; i < 4; ++i) {
                    // The outer merge chooses first, then the inner one, and components that
                    // neither writes keep their own place. If x takes y under mask 1 and y takes x
                    // under mask 2, the selectors are 1, 0, 2, 3 and t is 0xE1.
                    const uint8_t s = (m & (1u << i)) != 0    ? Selector(sx, i)
                                      : (m2 & (1u << i)) != 0 ? Selector(sy, i)
                                                              : static_cast<uint8_t>(i);
                    t |= static_cast<uint8_t>(s << (2 * i));
                }
                // The components all land in their own places, so the source is merged directly
                // and no swizzle is built.
                if (t == kIdentity) {
                    a.value = x->operands[0].value;
                    a.node = x;
                } else {
                    ExpressionQuadPacked swizzle;
                    swizzle.kind = NODE_SWIZZLE;
                    swizzle.operands[1].value = x->operands[0].value;
                    swizzle.operands[2].value = ByteRecord(t);
                    swizzle.mask = static_cast<uint8_t>(c & 15);
                    swizzle.operands[1].mask = static_cast<uint8_t>(c & 15);
                    const int32_t type = x->operands[0].value.kind;
                    swizzle.operands[0].value = NewValue(type != LITERAL_NONE ? type : LITERAL_FLOAT);
                    LiteralValue result = swizzle.operands[0].value;
                    AddNode(&swizzle);
                    // The producer is looked up by record because AddNode may have matched the
                    // swizzle with an existing value instead of adding it.
                    a.node = ProducerThroughStore(result);
                    a.value = result;
                }
                m = c;
                b.value = bp->operands[2].value;
                b.node = bp->operands[2].node;
            }
        }
    } else if (a.node != nullptr && NodesEquivalent(a.node, bp, true)) {
        if ((m & kMergeFromMovc) != 0) {
            // Both sides compute the same: the merge computes what its new value computes.
            const ExpressionQuad* source = a.node;
            node->kind = source->kind;
            node->operandCount = source->operandCount;
            for (int32_t i = 1; i < ExpressionQuad::kOperandSlots; ++i) node->operands[i] = source->operands[i];
        } else {
            // With a full mask the merge takes all of operand 1, and the old value no longer
            // counts.
            m = 15;
        }
    } else if (a.value.tag == LITERAL_TAG_IMMEDIATE && bp->IsImmediateLoad() &&
               std::equal(std::begin(a.value.lanes), std::end(a.value.lanes),
                          std::begin(bp->operands[1].value.lanes))) {
        // The same holds for an immediate merged into a load of that immediate. All four lanes
        // must agree bit for bit, including those outside the mask.
        m = 15;
    }
    return FindEquivalentNode(node);
}

void CDAGBuilderPacked::RebuildDAG(CDAGContainer* target) {
    // Scheduling comes first: its order places producers before their readers, which AddNode needs
    // to find them. Nodes that the schedule leaves out are not added again.
    target->Schedule(true);
    const uint32_t n = target->GetNodeCount();
    const uint32_t scheduled = target->GetScheduleLength();
    if (n == 0) {
        target->Reset();
        Reset(false);
        container = target;
        return;
    }
    std::vector<uint32_t> order;
    std::vector<ExpressionQuadPacked> copies;
    try {
        order.reserve(scheduled);
        for (uint32_t i = 0; i < scheduled; ++i) order.push_back(target->GetScheduledNodeId(i));
        copies.reserve(n);
        // Copies are indexed by node id and the order holds ids, so the whole container is copied
        // even if the schedule is shorter.
        for (uint32_t i = 0; i < n; ++i) copies.push_back(*P(target->GetNode(i)));
    } catch (const std::bad_alloc&) {
        throw BadAllocation();
    }
    // Operands name their values by the producers' records, read before the container lets its
    // nodes go.
    for (uint32_t d : order) {
        ExpressionQuadPacked& copy = copies[d];
        // The link decides, not the old record: where a pass has pointed an operand at another
        // node, the operand takes that node's value. This must come before Reset, as the links
        // lead into the container.
        for (int32_t k = 0; k < std::clamp(copy.operandCount, 0, ExpressionQuad::kOperandSlots); ++k)
            if (copy.operands[k].node != nullptr) copy.operands[k].value = copy.operands[k].node->operands[0].value;
    }

    target->Reset();
    Reset(false);
    container = target;
    // Reset has emptied the value index, and AddNode fills it again from the start. The earlier
    // setting is put back at the end, because OptimizeBlock goes on to change nodes in place.
    const bool serves = valueIndexServes;
    valueIndexServes = true;  // the container only grows from here
    for (uint32_t d : order) {
        ExpressionQuadPacked& copy = copies[d];
        if (copy.kind == 0) continue;
        if (!KeepsMaskOnRebuild(copy.kind)) copy.mask = 0;
        for (ExpressionOperand& o : copy.operands) o.node = nullptr;
        // Links, lists and marks belong to the old graph; AddNode builds the links and lists anew
        // from the values.
        copy.ReleaseLists();
        copy.done = 0;
        copy.visited = 0;
        AddNode(&copy);
    }
    valueIndexServes = serves;
}

void CDAGBuilderPacked::OptimizeBlock(CBasicBlock* block) {
    const ScanningEveryNode scanning(*this);  // the pass changes nodes in place
    container = block->container.get();
    CDAGContainer* target = container;
    target->RemoveDeadNodes();
    target->RemoveDeadNodes();
    auto refine = [target]() {
        for (uint32_t pass : {MASK_PASS_REWIRE_MERGES, MASK_PASS_INITIALIZE, MASK_PASS_PROPAGATE,
                              MASK_PASS_BYPASS_MERGES})
            target->RefineComponentMasks(pass);
    };
    const uint32_t flags = declarations != nullptr ? declarations->GetCompileFlags() : 0;
    if ((flags & kFlagConstantFolding) == 0) {
        refine();
        return;
    }
    // Folding changes nodes in place, so each round ends with a rebuild that renews links, value
    // numbers and shared values before the folder looks again.
    auto foldAndRebuild = [&](bool keepSourceNodes, int times) {
        for (int i = 0; i < times; ++i) {
            folder.keepSourceNodes = keepSourceNodes;
            folder.FoldContainer(target);
            RebuildDAG(target);
        }
    };
    // The number of rounds is fixed, three, three and two, and does not depend on whether a round
    // changed something. Only the last two, after the masks are refined, run with keepSourceNodes
    // off.
    foldAndRebuild(true, 3);
    target->RemoveDeadNodes();
    foldAndRebuild(true, 3);
    refine();
    foldAndRebuild(false, 2);
    refine();
    target->RemoveDeadNodes();
    target->RemoveDeadNodes();
}

// With a write mask of 5, x and z come from `value` and y and w from `oldValue`. The incoming
// record is put into the node before `value` is replaced by the new result, so that order must
// stay.
void CDAGBuilderPacked::AddMaskedMerge(const ShaderOperand& destination, LiteralValue& value,
                                       const LiteralValue& oldValue, int32_t type) {
    const uint8_t m = WriteMask(destination);
    if (m == 15) return;
    ScratchNode node(*this);
    node->kind = NODE_MERGE;
    node->operands[1].value = value;
    node->operands[2].value = oldValue;
    node->operands[3].value = ByteRecord(m);
    value = NewValue(type);
    node->operands[0].value = value;
    AddNode(node.get());
}

void CDAGBuilderPacked::AddComponentSelect(const ShaderOperand& operand, LiteralValue& value, int32_t type) {
    // The two lowest bits of 0xE4 are 0, so the OR places the selector in x alone: selecting z
    // gives 0xE6. Selecting x gives the identity, and no node is built.
    const uint8_t s = static_cast<uint8_t>((OperandSelector(operand, 0) & 3) | kIdentity);
    if (s == kIdentity) return;
    ScratchNode node(*this);
    node->kind = NODE_SWIZZLE;
    node->operands[1].value = value;
    node->operands[2].value = ByteRecord(s);
    value = NewValue(type);
    node->operands[0].value = value;
    AddNode(node.get());
}

// For a.yxzw and b.yxzw the operation can run on the whole registers and its result be swizzled
// once. A false return may still have put a's selectors into sourceSwizzle, so the pending swizzle
// counts only after true.
bool CDAGBuilderPacked::SourcesShareSwizzle(const ShaderOperand& a, const ShaderOperand& b) {
    if (a.selectionMode == SELECTION_MODE_SWIZZLE && b.selectionMode == SELECTION_MODE_SWIZZLE) {
        bool same = true;
        for (int32_t c = 0; c < 4; ++c) {
            sourceSwizzle[c] = OperandSelector(a, c);
            same = same && sourceSwizzle[c] == OperandSelector(b, c);
        }
        return same;
    }
    if (a.selectionMode == SELECTION_MODE_SELECT_ONE && b.selectionMode == SELECTION_MODE_SELECT_ONE) {
        for (uint8_t& s : sourceSwizzle) s = OperandSelector(a, 0);
        return OperandSelector(a, 0) == OperandSelector(b, 0);
    }
    if (a.type == OPERAND_TYPE_IMMEDIATE32 && b.type == OPERAND_TYPE_IMMEDIATE32) {
        // Immediates already have their components in place, so the pending swizzle is the
        // identity.
        for (uint8_t c = 0; c < 4; ++c) sourceSwizzle[c] = c;
        return true;
    }
    return false;
}

bool CDAGBuilderPacked::AreScalarOperands(const ShaderOperand& a, const ShaderOperand& b) const {
    auto selectOne = [](const ShaderOperand& o) { return o.selectionMode == SELECTION_MODE_SELECT_ONE; };
    auto oneValue = [](const ShaderOperand& o) {
        // An immediate stands for one value if it has one component or four identical words. The
        // words are compared as bits.
        return o.type == OPERAND_TYPE_IMMEDIATE32 &&
               (o.componentCount == 1 || (o.imm32[0] == o.imm32[1] && o.imm32[0] == o.imm32[2] &&
                                          o.imm32[0] == o.imm32[3]));
    };
    if (selectOne(a) && selectOne(b)) return true;
    // Two immediates do not count as scalar, even when each holds one value: at least one side
    // must be a select-1 operand.
    return (selectOne(a) && oneValue(b)) || (selectOne(b) && oneValue(a));
}

void CDAGBuilderPacked::LoadDestinationForMerge(const ShaderOperand& destination, LiteralValue& oldValue,
                                                int32_t type) {
    // The write mask names register components directly. The forMerge loads map it through
    // sourceSwizzle, so it must be the identity here. This discards a pending swizzle: callers
    // apply theirs before this call.
    for (uint8_t c = 0; c < 4; ++c) sourceSwizzle[c] = c;
    // A destination that is not written through a mask is refused by the store; refuse it
    // before any node of the write is built.
    if (destination.selectionMode != SELECTION_MODE_MASK && destination.type != OPERAND_TYPE_NULL)
        throw kStatusFail;
    // A copy, because the system value case below rewrites the index.
    ShaderOperand operand = destination;
    switch (operand.type) {
        case OPERAND_TYPE_TEMP: LoadRegister(operand, &oldValue, type, LITERAL_TAG_TEMP, 0, true); break;
        case OPERAND_TYPE_OUTPUT: {
            LiteralValue address, offset;
            int32_t k = 0;
            BuildRegisterFileAccess(operand, address, offset, k);
            // The index component comes from the dimension that indexes the element, as for the
            // store that follows.
            LoadIndexedRegister(operand, &oldValue, &address, offset, type, true, k);
            break;
        }
        case OPERAND_TYPE_INDEXABLE_TEMP: {
            const uint32_t representation = operand.indexRepresentation[1];
            // Dimension 0 is the array number and dimension 1 the element. A constant element is a
            // plain register load; a dynamic one needs a computed index, and the array number then
            // travels in the node's arrayIndex.
            if (representation == INDEX_IMMEDIATE32) {
                LoadRegister(operand, &oldValue, type, LITERAL_TAG_INDEXABLE_TEMP, 1, true);
            } else if (IsDynamic(operand, 1)) {
                LiteralValue index;
                BuildScaledRelativeIndex(operand, index, 1, IndexBase(operand, 1));
                LoadIndexedRegister(operand, &oldValue, nullptr, index, type, true, 1);
            }
            break;
        }
        case OPERAND_TYPE_OUTPUT_CONTROL_POINT_ID:
        case OPERAND_TYPE_INPUT_FORK_INSTANCE_ID:
        case OPERAND_TYPE_INPUT_JOIN_INSTANCE_ID:
        case OPERAND_TYPE_INPUT_GS_INSTANCE_ID: {
            // These values live in temporary registers, so the operand is redirected to that
            // register and loaded like an ordinary temp.
            const int32_t reg = SystemValueTemp(operand.type);
            if (reg == kNoSystemValue) throw kStatusFail;
            operand.index[0].immediate = reg;
            operand.indexRepresentation[0] = INDEX_IMMEDIATE32;
            LoadRegister(operand, &oldValue, type, LITERAL_TAG_TEMP, 0, true);
            break;
        }
        case OPERAND_TYPE_NULL: break;
        default: throw kStatusFail;
    }
}

}  // namespace WGFShaderCompiler
