/*
 * Builds the instruction graph of one basic block, merging equal values as nodes are added, and
 * optimizes the finished graph. Reset prepares the builder for a block. AddNode then turns operand
 * values into links to the nodes that produced them, using a map from value identifiers to node
 * indices, and keeps the reverse user lists in step. OptimizeBlock later works on a block's
 * container: it may move negations past products, then folds constants and calls RebuildDAG, which
 * feeds the surviving nodes through AddNode again. AddNode resolves operands only against
 * producers already registered, so nodes must arrive with producers ahead of their readers.
 */
#include "framework/kernforge/jit/builder/CDAGBuilderScalar.h"

#include <algorithm>
#include <new>
#include <vector>

#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/dag/CDAGContainer.h"
#include "framework/kernforge/jit/encoder/Status.h"

namespace WGFShaderCompiler {

using WGFShaderCompilerEncoder::BadAllocation;
using WGFShaderCompilerEncoder::kStatusOutOfMemory;

namespace {

constexpr uint32_t kFlagConstantFolding = 0x20;
constexpr uint32_t kFlagNegationHoisting = 0x10000;

// Kinds whose nodes are ordered after the extractions of the block's previous resource node.
bool IsResourceKind(int32_t kind) {
    return IsKindIn(kind, 19, 21) || IsKindIn(kind, 24, 28) || IsKindIn(kind, 136, 146) || kind == 149 ||
           kind == 151 || kind == 153 || kind == 155;
}

// Branch, call, end and discard nodes carry a target, not a value.
bool IsControlKind(int32_t kind) { return IsKindIn(kind, 121, 127); }

// Kind 99 is the integer negation and kind 101 the float one; InsertNegationAfter picks the result
// type by the same split.
bool IsNegationKind(int32_t kind) { return kind == 99 || kind == 101; }

}  // namespace

CDAGBuilderScalar::CDAGBuilderScalar() {
    componentsPerNode = 4;
    // The pointers lead into this object's own storage, so a memberwise copy of a builder would
    // still use the scratch nodes of the original.
    for (int32_t i = 0; i < kScratchNodes; ++i) scratchNodes[i] = &scratchStorage_[i];
}

CDAGBuilderScalar::~CDAGBuilderScalar() = default;

// Call this before Reset, which sizes the per-component tables from the declared temp count. The
// pointer is kept, not the contents, so the declarations must outlive their use here and in the
// folder.
void CDAGBuilderScalar::SetDeclarations(const CDeclarations* value) {
    declarations = value;
    folder.SetDeclarations(value);
}

// Passing false keeps the identifier state, which RebuildDAG needs: the nodes it adds again still
// name their values by identifiers handed out earlier.
void CDAGBuilderScalar::Reset(bool resetIdentifiers) {
    container = nullptr;
    ClearValueIndex();
    literalTable.clear();
    const int32_t temps = declarations != nullptr ? declarations->GetTempCount() : 0;
    tempCount = temps > 0 ? static_cast<uint32_t>(temps) : 0u;
    const size_t components = size_t{tempCount} * 4;
    // Only the entries the last block recorded hold an access (every other one is kNone), so a
    // block costs its accesses, not the temps of the whole shader.
    for (const uint32_t p : recordedComponents) lastComponentLoad[p] = lastComponentStore[p] = kNone;
    recordedComponents.clear();
    try {
        // The tables grow and never shrink, four entries per temp: 10 temps need 40 entries, and a
        // later shader with 6 temps reuses them. New load and store entries start as kNone,
        // matching the state the loop above restores.
        if (lastComponentLoad.size() < components) {
            lastComponentLoad.resize(components, kNone);
            lastComponentStore.resize(components, kNone);
            lastLoadWide.resize(components);
            lastStoreWide.resize(components);
        }
    } catch (const std::bad_alloc&) {
        throw kStatusOutOfMemory;
    }
    // These pointers lead into the previous block's container and would otherwise order new
    // resource nodes after nodes of another graph.
    for (ExpressionQuad*& r : lastResourceResult) r = nullptr;
    if (resetIdentifiers) identifiers.Reset();
    for (int32_t i = 0; i < kScratchNodes; ++i) {
        scratchNodeFree[i] = 1;
        scratchNodes[i]->Reset();
    }
}

// Adds the node only if its component is in the write mask: mask 0x5 lets components 0 and 2
// through and drops 1 and 3. The result of AddNode is discarded.
void CDAGBuilderScalar::AddComponentNode(ExpressionQuad* node, uint8_t mask, int32_t component) {
    if ((mask & (1u << component)) != 0) AddNode(node);
}

// Returns the identifier of an equal value if one exists, and 0 both when the node was added and
// when it was reduced to a rename. The caller's node has its operand count trimmed; the remaining
// edits go to a local copy.
int32_t CDAGBuilderScalar::AddNode(ExpressionQuad* in) {
    in->TrimOperandCount();
    const int32_t found = FindEquivalentNode(in);
    if (found != -1) return found;

    ExpressionQuadScalar local = *static_cast<ExpressionQuadScalar*>(in);
    // The slot must exist before its address is taken, because user lists receive that address
    // before the node's contents are stored. Nothing else may be added to the container until the
    // AddNode call below fills this slot.
    container->ReserveNode();
    const uint32_t index = container->GetNodeCount();
    ExpressionQuad* const entry = container->GetNode(index);
    const int32_t count = local.operandCount;

    for (int32_t i = 1; i <= 2; ++i) {
        LiteralValue& v = local.operands[i].value;
        const int32_t rep = FindRepresentative(v);
        if (rep != -1) v.lanes[0] = static_cast<uint32_t>(rep);
    }

    // Producers, seen through stores: a store is the producer map's entry for the value it
    // stored, and its own operand 0 names the node that computed the value.
    auto producerOf = [this](LiteralValue& value) -> ExpressionQuad* {
        ExpressionQuad* p = GetProducerNode(value);
        if (p != nullptr && p->operands[0].node != nullptr) {
            p = p->operands[0].node;
            value = p->operands[0].value;
        }
        return p;
    };
    const bool store = IsStoreKind(local.kind);
    if (store && local.operands[0].value.tag != LITERAL_TAG_IMMEDIATE)
        local.operands[0].node = producerOf(local.operands[0].value);
    for (int32_t i = 1; i < count; ++i) local.operands[i].node = producerOf(local.operands[i].value);
    // This has to run after the producer links are set, which it follows, and before the user
    // lists are updated, so that a bypassed negation is never given this node as a user.
    FoldDoubleNegation(&local);

    // Idempotent operations of one value and itself are that value; nothing is added and no
    // producer learns of a user that never comes.
    const int32_t kind = local.kind;
    const bool twoSources = kind == 54 || kind == 55 || kind == 59 || kind == 69 || IsKindIn(kind, 95, 98) ||
                            kind == 164 || kind == 165;
    const bool selection = kind == 80 || kind == 172;
    if (twoSources || selection) {
        // The equal pair sits in operands 1 and 2 of a two-source operation, but in 2 and 3 of a
        // selection, whose operand 1 is the condition. Operand 2 belongs to both pairs, so it can
        // name the surviving value in either case. Operands without a producer, such as
        // immediates, do not match.
        const int32_t i = twoSources ? 1 : 2;
        ExpressionQuad* p = local.operands[i].node;
        if (p != nullptr && p == local.operands[i + 1].node &&
            local.operands[0].value.tag == LITERAL_TAG_IDENTIFIER) {
            SetRename(local.operands[0].value.lanes[0], FindRepresentative(local.operands[2].value));
            return 0;
        }
    }

    if (store && local.operands[0].node != nullptr) {
        // The entry is the node being added, which no list holds yet: appending it needs no
        // search of the list (a value stored to many temps has a long one).
        local.operands[0].node->users.Append(entry);
        local.operands[0].node->followers.Append(entry);
    }
    for (int32_t i = 1; i < count; ++i)
        if (local.operands[i].node != nullptr) local.operands[i].node->users.Append(entry);
    // The new node is ordered after up to four extractions, the latest of each component, recorded
    // below when a node of kind 22 is added.
    if (IsResourceKind(kind))
        for (ExpressionQuad* last : lastResourceResult)
            if (last != nullptr) local.orderPredecessors.AppendUnique(last);

    ExpressionQuad* added = container->AddNode(&local, local.GetComponent());
    const int32_t rep = FindRepresentative(local.operands[0].value);
    // The result is registered only after the operands were resolved, so a node that reads the
    // identifier it also writes links to the earlier producer and not to itself.
    if (rep >= 0 && !IsControlKind(kind)) SetProducer(static_cast<uint32_t>(rep), static_cast<int32_t>(index));
    if (kind == 22) {
        const uint32_t component = local.operands[2].value.lanes[0];
        if (component < 4) lastResourceResult[component] = added;
    }
    return 0;
}

// Adds the scheduled nodes again in schedule order, so nodes that became equal through folding
// merge in AddNode, and nodes absent from the schedule disappear. Node pointers into the container
// taken before the call must not be used afterwards.
void CDAGBuilderScalar::RebuildDAG(CDAGContainer* target) {
    target->Schedule(true);
    const uint32_t n = target->GetNodeCount();
    const uint32_t m = target->GetScheduleLength();
    if (n == 0) {
        target->Reset();
        Reset(false);
        container = target;
        return;
    }
    // The order holds old node indices, which also index the copies; hence all n nodes are copied
    // although only the m scheduled ones are added again.
    std::vector<uint32_t> order;
    std::vector<ExpressionQuadScalar> copies;
    try {
        order.reserve(m);
        for (uint32_t i = 0; i < m; ++i) order.push_back(target->GetScheduledNodeId(i));
        copies.reserve(n);
        for (uint32_t i = 0; i < n; ++i) copies.push_back(*static_cast<ExpressionQuadScalar*>(target->GetNode(i)));
    } catch (const std::bad_alloc&) {
        throw BadAllocation();
    }

    target->Reset();
    Reset(false);
    container = target;
    // Operands name their values by the producers' current records; the producers still hold
    // them (a reset container keeps its node storage until nodes are added again).
    for (uint32_t d : order) {
        ExpressionQuadScalar& copy = copies[d];
        for (int32_t k = 0; k < copy.operandCount && k < ExpressionQuad::kOperandSlots; ++k)
            if (copy.operands[k].node != nullptr) copy.operands[k].value = copy.operands[k].node->operands[0].value;
    }
    // The earlier setting returns at the end, because OptimizeBlock goes on to change nodes in
    // place after a rebuild.
    const bool serves = valueIndexServes;
    valueIndexServes = true;  // the container only grows from here
    // This pass is separate from the one above because the first AddNode starts overwriting the
    // records which that pass reads. Links and lists are cleared since they point into the old
    // graph, and AddNode derives them afresh from the operand values. Nodes of kind 0 are dropped.
    for (uint32_t d : order) {
        ExpressionQuadScalar& copy = copies[d];
        for (ExpressionOperand& o : copy.operands) o.node = nullptr;
        copy.ReleaseLists();
        copy.done = 0;
        copy.visited = 0;
        if (copy.kind != 0) AddNode(&copy);
    }
    valueIndexServes = serves;
}

void CDAGBuilderScalar::OptimizeBlock(CBasicBlock* block) {
    const ScanningEveryNode scanning(*this);  // the pass changes nodes in place
    container = block->container.get();
    for (int i = 0; i < 3; ++i) container->RemoveDeadNodes();
    // Without declarations both optional passes are off, and only the dead node removal above
    // runs.
    const uint32_t flags = declarations != nullptr ? declarations->GetCompileFlags() : 0;
    if ((flags & kFlagNegationHoisting) != 0) HoistNegations(container);
    if ((flags & kFlagConstantFolding) != 0) {
        CDAGContainer* target = container;
        folder.keepSourceNodes = true;
        // The rebuild between the two folds gives the second one merged nodes and fresh links to
        // work on.
        folder.FoldContainer(target);
        RebuildDAG(target);
        folder.keepSourceNodes = false;
        folder.FoldContainer(target);
        RebuildDAG(target);
        target->RemoveDeadNodes();
    }
}

bool CDAGBuilderScalar::IsIntegerNegationDomain(const ExpressionQuad* node) {
    return node != nullptr && (node->kind == 83 || node->kind == 99);
}

// Rewrites (-a)*b as -(a*b) where TryHoistNegation finds that a matching product exists, so that
// both can share one multiplication.
void CDAGBuilderScalar::HoistNegations(CDAGContainer* target) {
    const uint32_t n = target->GetNodeCount();
    if (n == 0) {
        target->Reset();
        Reset(false);
        container = target;
        return;
    }
    container = target;
    // The count is taken before the loop, so negations inserted on the way are not visited
    // themselves.
    for (uint32_t i = 0; i < n; ++i) {
        ExpressionQuad* node = target->GetNode(i);
        if (!TryHoistNegation(node)) continue;
        if (node->kind == 83) {
            // The low halves of the product carry its sign.
            std::vector<ExpressionQuad*> users;
            for (uint32_t u = 0; u < node->users.Count(); ++u) users.push_back(node->users[u]);
            for (ExpressionQuad* u : users)
                if (u->kind == 84) InsertNegationAfter(u, 99);
        } else {
            InsertNegationAfter(node, 101);
        }
    }
}

// Makes one operand read the negation's input directly. If that input has no producer node, its
// value alone is carried over. One user entry is removed per call, since a node reading the same
// negation in both slots is listed twice and is bypassed twice.
void CDAGBuilderScalar::BypassNegation(ExpressionQuad* node, int32_t slot) {
    ExpressionQuad* negation = node->operands[slot].node;
    ExpressionQuad* input = negation->operands[1].node;
    node->operands[slot].node = input;
    node->operands[slot].value = input != nullptr ? input->operands[0].value : negation->operands[1].value;
    negation->users.RemoveFirst(node);
    if (input != nullptr) input->users.Append(node);
}

// True means that the caller must now negate the result, not merely that the node changed: when
// both operands were negated, the node is rewritten and the answer is still false.
bool CDAGBuilderScalar::TryHoistNegation(ExpressionQuad* node) {
    const int32_t kind = node->kind;
    if (!IsNegationHoistKind(kind)) return false;
    // A reader of kind 85 rules the rewrite out, because the caller restores the sign only on
    // readers of kind 84.
    if (kind == 83)
        for (uint32_t u = 0; u < node->users.Count(); ++u)
            if (node->users[u]->kind == 85) return false;

    ExpressionQuad* p1 = node->operands[1].node;
    ExpressionQuad* p2 = node->operands[2].node;
    if (p1 == nullptr || p2 == nullptr) return false;
    const bool negated1 = IsNegationKind(p1->kind);
    const bool negated2 = IsNegationKind(p2->kind);
    if (kind == 83) {
        if (!IsIntegerNegationDomain(p1) || !IsIntegerNegationDomain(p2)) return false;
    } else if (IsIntegerNegationDomain(p1) || IsIntegerNegationDomain(p2)) {
        return false;
    }
    if (!negated1 && !negated2) return false;
    if (negated1 && negated2) {
        // (-a)(-b) = ab: both negations drop out and nothing is inserted.
        BypassNegation(node, 1);
        BypassNegation(node, 2);
        return false;
    }
    const int32_t g = negated2 ? 2 : 1;
    if (!NegationHoistPays(node, g, kind)) return false;
    BypassNegation(node, g);
    return true;
}

// Looks for another node of the same kind that reads the un-negated input x together with the
// other operand o, or a negation of o. For (-a)*b, with g = 1, both a*b and a*(-b) count; b*a
// counts too if the kind is commutative. The expression 3 - g turns slot 1 into 2 and 2 into 1.
bool CDAGBuilderScalar::NegationHoistPays(ExpressionQuad* node, int32_t g, int32_t kind) {
    const ExpressionQuad* negation = node->operands[g].node;
    const ExpressionQuad* x = negation != nullptr ? negation->operands[1].node : nullptr;
    const ExpressionQuad* o = node->operands[3 - g].node;
    if (x == nullptr || o == nullptr) return false;
    auto isOther = [o](const ExpressionQuad* q) {
        return q == o || (q != nullptr && IsNegationKind(q->kind) && q->operands[1].node == o);
    };
    auto test = [&](int32_t xSlot) {
        for (uint32_t u = 0; u < x->users.Count(); ++u) {
            const ExpressionQuad* s = x->users[u];
            if (s == node || s->kind != kind) continue;
            if (s->operands[xSlot].node == x && isOther(s->operands[3 - xSlot].node)) return true;
        }
        return false;
    };
    if (test(g)) return true;
    return IsCommutativeProduct(kind) && test(3 - g);
}

// Adds one user entry per slot moved, and a repeated call for the same user finds nothing left to
// move. The old node's list is left to the caller. Operand values are not updated here; RebuildDAG
// refreshes them from the producers.
void CDAGBuilderScalar::MoveUser(ExpressionQuad* user, ExpressionQuad* from, ExpressionQuad* to) {
    for (int32_t i = 0; i < user->operandCount && i < ExpressionQuad::kOperandSlots; ++i) {
        if (user->operands[i].node != from) continue;
        user->operands[i].node = to;
        to->users.Append(user);
    }
}

void CDAGBuilderScalar::InsertNegationAfter(ExpressionQuad* node, int32_t kind) {
    // The readers are listed before the insertion, which adds the negation itself to the node's
    // users.
    std::vector<ExpressionQuad*> formerUsers;
    for (uint32_t u = 0; u < node->users.Count(); ++u) formerUsers.push_back(node->users[u]);

    const uint32_t countBefore = container->GetNodeCount();
    uint32_t index;
    {
        ScratchNode negation(*this);
        negation->kind = kind;
        negation->operands[1].value = node->operands[0].value;
        negation->operands[0].value = NewValue(kind == 99 ? LITERAL_INTEGER : LITERAL_FLOAT);
        index = InsertNodeReturningIndex(negation.get());
    }
    ExpressionQuad* n = container->GetNode(index);
    // A new node gets the index countBefore: with 10 nodes present it is 10, while a negation
    // found by equivalence has an index of 9 or less.
    const bool existed = index < countBefore;
    std::vector<ExpressionQuad*> usersOfExisting;
    if (existed)
        for (uint32_t u = 0; u < n->users.Count(); ++u) usersOfExisting.push_back(n->users[u]);

    // The node's readers now read its negation, which also takes over the node's stores.
    for (ExpressionQuad* u : formerUsers)
        if (u != n) MoveUser(u, node, n);
    for (uint32_t f = 0; f < node->followers.Count(); ++f) n->followers.AppendUnique(node->followers[f]);
    node->followers.Release();
    node->users.Release();
    node->users.Append(n);
    if (n->operands[1].node == nullptr) n->operands[1].node = node;
    // An older negation of the node's value read what the node computes now.
    for (ExpressionQuad* u : usersOfExisting) {
        if (u == node) continue;
        for (int32_t i = 0; i < u->operandCount && i < ExpressionQuad::kOperandSlots; ++i) {
            if (u->operands[i].node != n) continue;
            u->operands[i].node = node;
            node->users.Append(u);
            n->users.RemoveFirst(u);
        }
    }
}

// Unlike AddNode, this gives the caller the node's index, whether the node is new or an equal one
// was found. An equal value is traced from its identifier to its producer, looking through a
// store; if no producer is found, the node is added after all.
uint32_t CDAGBuilderScalar::InsertNodeReturningIndex(ExpressionQuad* in) {
    in->TrimOperandCount();
    ExpressionQuadScalar local = *static_cast<ExpressionQuadScalar*>(in);
    const int32_t r = FindEquivalentNode(&local);
    if (r != -1) {
        LiteralValue record;
        record.kind = local.operands[0].value.kind;
        record.tag = LITERAL_TAG_IDENTIFIER;
        record.lanes[0] = static_cast<uint32_t>(r);
        ExpressionQuad* p = GetProducerNode(record);
        if (p != nullptr && p->operands[0].node != nullptr) p = p->operands[0].node;
        if (p != nullptr) return static_cast<uint32_t>(p->id);
    }
    container->ReserveNode();
    const uint32_t index = container->GetNodeCount();
    ExpressionQuad* const entry = container->GetNode(index);
    for (int32_t i = 1; i <= 3; ++i) {
        ExpressionQuad* p = GetProducerNode(local.operands[i].value);
        if (p != nullptr && p->operands[0].node != nullptr) p = p->operands[0].node;
        local.operands[i].node = p;
        if (p != nullptr) p->users.Append(entry);
    }
    container->AddNode(&local, local.GetComponent());
    const int32_t rep = FindRepresentative(local.operands[0].value);
    if (rep >= 0) SetProducer(static_cast<uint32_t>(rep), static_cast<int32_t>(index));
    return index;
}

// An operand that reads -(-a) is made to read a. Both negations must be of the same kind, so an
// integer negation over a float one stays. The operand's node may become null when a has no
// producer, and the value then identifies it.
void CDAGBuilderScalar::FoldDoubleNegation(ExpressionQuad* node) {
    for (int32_t i = 1; i <= 3; ++i) {
        const ExpressionQuad* p = node->operands[i].node;
        if (p == nullptr || !IsNegationKind(p->kind)) continue;
        const ExpressionQuad* q = p->operands[1].node;
        if (q == nullptr || q->kind != p->kind) continue;
        node->operands[i].value = q->operands[1].value;
        node->operands[i].node = q->operands[1].node;
    }
}

}  // namespace WGFShaderCompiler
