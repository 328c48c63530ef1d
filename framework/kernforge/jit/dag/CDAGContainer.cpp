/*
 * Orders a block's expression nodes, removes those whose results nothing uses, and records varying
 * writes and needed accesses for the block's analyses. Schedule is the centre: it rebuilds the
 * memory successor lists, then walks from the root nodes so that producers come out before their
 * users. ComputeVaryingWrites schedules first and spreads variance along that order, while
 * ComputeNeededUseDef makes its own walk from the roots. Both ask the owning block about its sets.
 * A removed node keeps its id and gets kind 0, which the walks must skip. Both walks use the done
 * mark, so it is cleared before and after each.
 */
#include "framework/kernforge/jit/dag/CDAGContainer.h"

#include <algorithm>
#include <new>

#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/encoder/Status.h"

namespace WGFShaderCompiler {

using WGFShaderCompilerEncoder::BadAllocation;
using WGFShaderCompilerEncoder::kStatusOutOfMemory;

namespace {

// A node of these kinds passes need on to its operands in EnterNeeded even when it isn't needed
// itself.
bool IsResourceReadKind(int32_t kind) {
    return kind == 19 || kind == 20 || IsKindIn(kind, 24, 28);
}

// Must hold before lanes[0] is used as a flat component index in the component sets.
bool NamesTempComponent(const LiteralValue& v) {
    return v.tag == LITERAL_TAG_TEMP || v.tag == LITERAL_TAG_INDEXABLE_TEMP;
}

}  // namespace

CDAGContainer::~CDAGContainer() = default;

void CDAGContainer::Reset() {
    nodeCount = 0;
    // Only the length goes back to zero; the chunks and their capacity stay for the next schedule.
    scheduleLength = 0;
    localLiveness.Clear();
    varyingWrites.Clear();
    neededLiveness.Clear();
}

void CDAGContainer::Initialize(const CDeclarations* declarations, CBasicBlock* owner,
                               int32_t tempCount) {
    block = owner;
    // BlockLiveness adds 4 bits to this count. With tempCount 3 the sets get 12 + 4 = 16 bits, the
    // size of the block's own sets.
    const int32_t components = tempCount * 4;
    localLiveness.Initialize(declarations, components);
    varyingWrites.Initialize(declarations, components);
    neededLiveness.Initialize(declarations, components);
    Reset();
}

void CDAGContainer::ClearScheduleMarks() {
    for (uint32_t i = 0; i < nodeCount; ++i) GetNode(i)->done = 0;
}

uint32_t CDAGContainer::GetScheduledNodeId(uint32_t i) const {
    return schedule[i / kChunkSize][i % kChunkSize];
}

void CDAGContainer::AppendToSchedule(uint32_t id) {
    if (scheduleLength == static_cast<uint32_t>(scheduleCapacity)) {
        const uint32_t needed = (scheduleLength + 100) / kChunkSize;
        if (needed >= scheduleChunkCount) {
            try {
                // With the room reserved first, the emplace_back below doesn't reallocate, so it
                // can't fail between allocating a chunk and storing it.
                schedule.reserve(needed + 1);
            } catch (const std::bad_alloc&) {
                // The chunks already held stay where they are.
                throw kStatusOutOfMemory;
            }
            while (scheduleChunkCount < needed + 1) {
                auto* chunk = new (std::nothrow) uint32_t[kChunkSize];
                if (chunk == nullptr) throw BadAllocation();
                schedule.emplace_back(chunk);
                ++scheduleChunkCount;
                scheduleCapacity += kChunkSize;
            }
        }
    }
    schedule[scheduleLength / kChunkSize][scheduleLength % kChunkSize] = id;
    ++scheduleLength;
}

// A store with followers is kept even if its value isn't live, because the followers are reached
// through it when it is scheduled.
bool CDAGContainer::IsDeadStore(ExpressionQuad* node) const {
    return IsStoreKind(node->kind) && !block->IsLiveOut(node) && node->CanBeRemoved() &&
           node->followers.Empty();
}

bool CDAGContainer::IsDroppableFollower(ExpressionQuad* node) const {
    return !block->IsLiveOut(node) && node->CanBeRemoved();
}

// Runs right after `node` is appended, so its followers land behind it. Those that are neither
// live after the block nor barred from removal are left out. Clearing `visited` makes the walk
// expand a follower's predecessors before appending it.
void CDAGContainer::PushFollowers(CStack<ExpressionQuad*>& stack, ExpressionQuad* node) {
    for (uint32_t i = 0; i < node->followers.Count(); ++i) {
        ExpressionQuad* w = node->followers[i];
        if ((w->kind != 0 && block->IsLiveOut(w)) || (!w->CanBeRemoved() && !w->done)) {
            stack.Push(w);
            w->visited = 0;
        }
    }
}

void CDAGContainer::PushPredecessors(CStack<ExpressionQuad*>& stack, ExpressionQuad* node) {
    for (uint32_t i = 0; i < node->memoryPredecessors.Count(); ++i) {
        ExpressionQuad* p = node->memoryPredecessors[i];
        if (p->kind != 0 && !p->done) {
            stack.Push(p);
            p->visited = 0;
        }
    }
    // The stack returns entries in reverse, so pushing the operands last to first schedules
    // operand 0 first. The order predecessors, pushed after them, come out before the operands,
    // and the memory predecessors come out last.
    for (int32_t i = std::min(node->operandCount, ExpressionQuad::kOperandSlots); i-- > 0;) {
        ExpressionQuad* p = node->operands[i].node;
        if (p != nullptr && !p->done) {
            stack.Push(p);
            p->visited = 0;
        }
    }
    for (uint32_t i = 0; i < node->orderPredecessors.Count(); ++i) {
        ExpressionQuad* p = node->orderPredecessors[i];
        if (!p->done && p->kind != 0) {
            stack.Push(p);
            p->visited = 0;
        }
    }
}

void CDAGContainer::DrainWithoutPruning(CStack<ExpressionQuad*>& stack) {
    // Each node is met at least twice: the first time it is marked visited and its predecessors
    // are pushed above it, the second time they are done and it is appended. A node shared by
    // several users may lie on the stack more than once; the extra entries are popped as done.
    while (!stack.Empty()) {
        ExpressionQuad* o = stack.Top();
        if (o->done || o->kind == 0) {
            stack.Pop();
        } else if (o->visited) {
            stack.Pop();
            o->done = 1;
            AppendToSchedule(static_cast<uint32_t>(GetNodeId(o)));
            PushFollowers(stack, o);
        } else {
            o->visited = 1;
            PushPredecessors(stack, o);
        }
    }
}

void CDAGContainer::DrainScheduleStack(CStack<ExpressionQuad*>& stack) {
    while (!stack.Empty()) {
        ExpressionQuad* o = stack.Top();
        if (o->done || o->kind == 0) {
            stack.Pop();
        } else if (o->visited) {
            stack.Pop();
            o->done = 1;
            NodeList& followers = o->followers;
            // Walks backward so that removing entry i doesn't disturb the entries still to be
            // looked at.
            for (uint32_t i = followers.Count(); i-- > 0;) {
                ExpressionQuad* w = followers[i];
                if (w->kind == 0) {
                    followers.RemoveAt(i);
                } else if (IsDroppableFollower(w)) {
                    w->kind = 0;
                    followers.RemoveAt(i);
                }
            }
            // Drops users whose kind has become 0, so that RemoveDeadNodes can see when a value
            // has no users left.
            o->users.RemoveRemoved();
            AppendToSchedule(static_cast<uint32_t>(GetNodeId(o)));
            PushFollowers(stack, o);
        } else {
            o->visited = 1;
            o->memoryPredecessors.RemoveRemoved();
            o->memorySuccessors.RemoveRemoved();
            PushPredecessors(stack, o);
        }
    }
}

void CDAGContainer::Schedule(bool prune) {
    scheduleLength = 0;
    ClearScheduleMarks();
    // Has to come before the walk: DrainScheduleStack prunes these lists, and the block's
    // predicates read them.
    RebuildSuccessorLists();
    {
        CStack<ExpressionQuad*> stack(std::max<uint32_t>(1, 2 * nodeCount));
        for (uint32_t id = 0; id < nodeCount; ++id) {
            ExpressionQuad* n = GetNode(id);
            if (!IsRootKind(n->kind)) continue;
            // Dead root stores are removed in both modes; `prune` only decides whether followers
            // and links are cleaned up during the walk.
            if (IsDeadStore(n)) {
                n->kind = 0;
                continue;
            }
            if (n->done || n->kind == 0) continue;
            stack.Push(n);
            n->visited = 0;
            if (prune)
                DrainScheduleStack(stack);
            else
                DrainWithoutPruning(stack);
        }
    }
    ClearScheduleMarks();
}

void CDAGContainer::RebuildSuccessorLists() {
    // All lists are emptied before any is filled, since the second loop adds to the lists of other
    // nodes, whatever their ids.
    for (uint32_t i = 0; i < nodeCount; ++i) GetNode(i)->memorySuccessors.Release();
    for (uint32_t id = 0; id < nodeCount; ++id) {
        ExpressionQuad* q = GetNode(id);
        for (uint32_t j = 0; j < q->memoryPredecessors.Count(); ++j)
            q->memoryPredecessors[j]->memorySuccessors.AppendUnique(q);
    }
}

void CDAGContainer::RemoveDeadNodes() {
    NodeListRemover remover;  // a value read by very many dead nodes loses them without a search each
    // Going from the highest id down lets a chain collapse in one pass when operands have lower
    // ids than their users. If unused node 7 is the only reader of 5, and 5 the only reader of 2,
    // removing 7 frees 5, which in turn frees 2.
    for (uint32_t id = nodeCount; id-- > 0;) {
        ExpressionQuad* n = GetNode(id);
        if (IsRootKind(n->kind) || !n->users.Empty() || !n->followers.Empty()) continue;
        n->kind = 0;
        for (int32_t i = 0; i < n->operandCount && i < ExpressionQuad::kOperandSlots; ++i) {
            ExpressionQuad* p = n->operands[i].node;
            if (p == nullptr) continue;
            remover.Remove(p->users, n);
            remover.Remove(p->followers, n);
        }
    }
    // The old schedule may still list the nodes just removed, so it has to be built again.
    Schedule(true);
}

void CDAGContainer::ComputeVaryingWrites() {
    Schedule(true);
    // Schedule order matters twice: a node's producers have their varying flags before it is
    // looked at, and the last store to a component decides whether it ends up varying or uniform.
    for (uint32_t i = 0; i < scheduleLength; ++i) PropagateVarying(GetNode(GetScheduledNodeId(i)));
    for (uint32_t id = 0; id < nodeCount; ++id) {
        const ExpressionQuad* n = GetNode(id);
        if ((n->kind == NODE_CONDITION_TEST || n->kind == NODE_CASE_TEST) && n->varying)
            block->varyingBranch = 1;
    }
}

// The first branch overwrites the flag with the block's current answer, so it can fall back to 0;
// everything after it only raises the flag. Operand 0 isn't counted here: for a store it is the
// stored value, which RecordVaryingWrite looks at separately.
void CDAGContainer::PropagateVarying(ExpressionQuad* node) {
    if (IsKindIn(node->kind, 4, 6) || IsIndexedLoadKind(node->kind))
        node->varying = block->IsVaryingInput(node) ? 1 : 0;
    else if (node->kind == 134 || node->kind == 189)
        node->varying = 1;
    for (int32_t i = 1; i < node->operandCount && i < ExpressionQuad::kOperandSlots; ++i) {
        const ExpressionQuad* p = node->operands[i].node;
        if (p != nullptr && p->varying) node->varying = 1;
    }
    RecordVaryingWrite(node);
}

void CDAGContainer::RecordVaryingWrite(ExpressionQuad* node) {
    if (node->kind >= 64) return;
    const ExpressionQuad* value = node->operands[0].node;
    const bool varyingValue = value != nullptr && value->varying;
    if (IsIndexedStoreKind(node->kind) && node->operands[1].value.kind == LITERAL_NONE) {
        // A uniform store through a computed index records nothing, because the elements it didn't
        // hit may still hold varying values.
        if (block->divergent || node->varying || varyingValue)
            varyingWrites.MarkArrayVarying(*node, node->GetComponent());
    } else if (IsDirectStoreKind(node->kind) && NamesTempComponent(node->operands[1].value)) {
        // In a divergent block even a uniform value counts as varying, since lanes that skip the
        // store keep the old one.
        varyingWrites.SetWriteVarying(node->operands[1].value.lanes[0],
                                      block->divergent || varyingValue);
    }
}

void CDAGContainer::ComputeNeededUseDef() {
    // EnterNeeded uses `done` as its visited mark, so leftovers from scheduling would make it skip
    // nodes.
    ClearScheduleMarks();
    for (uint32_t id = 0; id < nodeCount; ++id) {
        ExpressionQuad* n = GetNode(id);
        if (!IsRootKind(n->kind) || IsDeadStore(n)) continue;
        MarkNeeded(n);
    }
    ClearScheduleMarks();
}

namespace {

// Entering a node of the needed-marking: false when it is null, already visited or removed.
// A node that passes its need on makes its producers needed, and a producer that was not
// needed before is visited again with its new state.
bool EnterNeeded(ExpressionQuad* node, const CBasicBlock& block) {
    if (node == nullptr || node->done || node->kind == 0) return false;
    node->done = 1;
    const bool passesOn = node->needed || (IsStoreKind(node->kind) && block.IsNeededOut(node)) ||
                          IsResourceReadKind(node->kind);
    if (passesOn) {
        for (int32_t i = 0; i < node->operandCount && i < ExpressionQuad::kOperandSlots; ++i) {
            ExpressionQuad* p = node->operands[i].node;
            if (p == nullptr) continue;
            // Must be tested before the flag is raised below. A producer is reopened only when it
            // goes from not needed to needed, and since nothing here lowers the flag, that happens
            // at most once per node and the walk ends.
            if (!p->needed) p->done = 0;
            p->needed = 1;
        }
    }
    return true;
}

struct NeededFrame {
    ExpressionQuad* node;
    int32_t nextOperand;
};

}  // namespace

// Depth first over the operand producers in operand order, recording each node after its
// producers. An explicit stack keeps long dependency chains off the machine stack.
void CDAGContainer::MarkNeeded(ExpressionQuad* node) {
    if (!EnterNeeded(node, *block)) return;
    CStack<NeededFrame> stack(std::max<uint32_t>(16, nodeCount));
    stack.Push({node, 0});
    while (!stack.Empty()) {
        NeededFrame& frame = stack.Top();
        ExpressionQuad* n = frame.node;
        const int32_t count = std::min(n->operandCount, ExpressionQuad::kOperandSlots);
        ExpressionQuad* child = nullptr;
        while (frame.nextOperand < count && child == nullptr) {
            // The position advances before the push below, and `frame` isn't used after it; the
            // next turn fetches the top entry again.
            ExpressionQuad* p = n->operands[frame.nextOperand++].node;
            if (EnterNeeded(p, *block)) child = p;
        }
        if (child != nullptr) {
            stack.Push({child, 0});
            continue;
        }
        RecordNeededUseDef(n);
        stack.Pop();
    }
}

// For a component that is read, changed and stored back, the load is a producer of the store and
// so is recorded first: MarkUsed sees it undefined and adds it, then MarkDefined follows. In the
// reverse order the read would be lost. An indexed store defines nothing, because the element it
// overwrites is unknown.
void CDAGContainer::RecordNeededUseDef(ExpressionQuad* node) {
    if (node->kind >= 64) return;
    const LiteralValue& reg = node->operands[1].value;
    if (IsIndexedLoadKind(node->kind) && reg.kind == LITERAL_NONE && node->needed) {
        neededLiveness.MarkArrayUsed(*node, node->GetComponent());
    } else if (IsDirectLoadKind(node->kind) && NamesTempComponent(reg) && node->needed) {
        neededLiveness.MarkUsed(reg.lanes[0]);
    } else if (IsDirectStoreKind(node->kind) && NamesTempComponent(reg)) {
        neededLiveness.MarkDefined(reg.lanes[0]);
    }
}

// The base version leaves the node's mask as it is.
void CDAGContainer::PropagateComponentMasks(ExpressionQuad*, uint32_t) {}

void CDAGContainer::RefineComponentMasks(uint32_t) {}

}  // namespace WGFShaderCompiler
