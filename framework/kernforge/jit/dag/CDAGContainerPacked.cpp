/*
 * Works out, for a block whose nodes hold up to four components each, which components of every
 * node are needed, and simplifies merges from the result. RefineComponentMasks is the driver: it
 * starts a pass, clears the marks and runs one MaskWalk from each root that is kept. The walk
 * replaces recursion with a stack of frames that move through fixed steps, and its flags choose
 * what a pass does. Passes communicate through the nodes alone: mask, unneededMask, done and
 * maskPassStamp. Initialization has to precede propagation, and merge bypassing relies on the
 * propagated masks. The remaining methods store nodes and record their temp reads and writes.
 */
#include "framework/kernforge/jit/dag/CDAGContainerPacked.h"

#include <algorithm>

#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"

namespace WGFShaderCompiler {

namespace {

// The cast is unchecked, so every node reached from this container must be a packed one. Null
// stays null, which PlanFeeds relies on when an operand has no producer.
ExpressionQuadPacked* Packed(ExpressionQuad* node) {
    return static_cast<ExpressionQuadPacked*>(node);
}

// The count is clamped to the operand array, so a negative count visits nothing and a large one
// stops at the last slot.
int32_t VisitedOperands(const ExpressionQuad* node) {
    return std::clamp(node->operandCount, 0, ExpressionQuad::kOperandSlots);
}

// Kinds whose first pass keeps the mask they have and marks the rest unneeded: addresses,
// bufinfo, exception codes, emit and cut, tests, branches and calls, memory writes and atomics.
bool KeepsMaskInFirstPass(int32_t kind) {
    return kind == 7 || kind == 8 || kind == 30 || IsKindIn(kind, 33, 35) ||
           IsKindIn(kind, 119, 125) || kind == 142 || kind == 144 || IsKindIn(kind, 146, 156);
}

bool IsDoublePairKind(int32_t kind) {
    return IsKindIn(kind, 157, 165) || IsKindIn(kind, 167, 169) || kind == 172;
}

// How a producer takes components from a user.
enum class FeedMode : uint8_t {
    Or,          // mask |= M, unneeded &= F; follow the producer when either changed
    Replace,     // mask = M, unneeded &= F; not followed
    Merge,       // mask |= M, unneeded &= ~new mask; followed when either changed
    MergeMovc,   // mask |= M, unneeded = 0; followed when the mask changed
};

// One planned update of a producer. `mask` holds the components this user reads; `filter` holds
// the unneeded bits the producer may keep. The merge modes ignore `filter`.
struct Feed {
    ExpressionQuadPacked* target;
    uint8_t mask;
    uint8_t filter;
    FeedMode mode;
};

// Steps run in this order. Feeds is entered only in propagating walks; the others start at Bypass.
enum class Step : uint8_t { Feeds, Bypass, Producers, MemoryPredecessors, Followers };

// One node of the walk: what recursion would keep in its locals.
struct MaskFrame {
    ExpressionQuadPacked* node = nullptr;
    Step step = Step::Producers;
    uint8_t feedCount = 0;
    uint8_t nextFeed = 0;
    // Set for swizzles only: the new read mask of operand 1 is held here and written once all
    // feeds are applied.
    bool setOperandMask = false;
    uint8_t operandMask = 0;
    // Shared cursor: it counts up over the operands, then is reloaded with a list length and
    // counts down over memory predecessors and later followers.
    uint32_t index = 0;
    Feed feeds[4] = {};
};

class MaskWalk {
public:
    MaskWalk(CDAGContainerPacked& container, CBasicBlockPacked& block, uint32_t flags,
             uint32_t nodeCount)
        : container_(container), block_(block), flags_(flags),
          stack_(std::max<uint32_t>(16, nodeCount)) {}

    void Run(ExpressionQuad* start);

private:
    // A node is finished for this pass if it is marked done or carries the current stamp. Raising
    // passCounter makes older stamps count as unvisited without touching the nodes.
    bool Stale(const ExpressionQuadPacked* n) const {
        return n->done || n->maskPassStamp >= block_.passCounter;
    }
    void Enter(ExpressionQuad* node);
    void InitializeMasks(ExpressionQuadPacked* n);
    void PlanFeeds(MaskFrame& frame);
    bool ApplyFeed(const Feed& feed);
    void BypassMerge(ExpressionQuadPacked* n);
    void RewireMerge(ExpressionQuadPacked* n);

    CDAGContainerPacked& container_;
    CBasicBlockPacked& block_;
    uint32_t flags_;
    CStack<MaskFrame> stack_;
};

void MaskWalk::Enter(ExpressionQuad* node) {
    if (node == nullptr) return;
    ExpressionQuadPacked* n = Packed(node);
    // A purely propagating walk must re-enter finished nodes, because a later user may have
    // widened their masks and the extra components still have to reach their producers. Other
    // walks visit a finished node no more than once.
    if (flags_ != MASK_PASS_PROPAGATE && Stale(n)) return;
    MaskFrame frame;
    frame.node = n;
    if ((flags_ & MASK_PASS_INITIALIZE) != 0) InitializeMasks(n);
    if ((flags_ & MASK_PASS_PROPAGATE) != 0) {
        frame.step = Step::Feeds;
        // Feeds are computed from the masks as they stand on entry, so a node whose masks grow
        // later has to be entered again to pass the growth on.
        PlanFeeds(frame);
    } else {
        frame.step = Step::Bypass;
    }
    stack_.Push(frame);
}

// Seeds the masks for propagation. In every branch unneededMask ends as the complement of mask
// within four bits, for example mask 5 gives unneeded 10. Ordinary values start at mask 0, so
// whatever they hold after propagation was asked for by some user.
void MaskWalk::InitializeMasks(ExpressionQuadPacked* n) {
    if (IsStoreKind(n->kind)) {
        // This must come before the next line, which derives unneededMask from the mask as it is
        // after the call.
        block_.MarkLiveComponents(n);
        n->unneededMask = static_cast<uint8_t>(~n->mask & 15);
    } else if (KeepsMaskInFirstPass(n->kind)) {
        n->unneededMask = static_cast<uint8_t>(~n->mask & 15);
    } else if (n->kind == NODE_RESOURCE_ARGUMENT) {
        n->mask = 15;
        n->unneededMask = 0;
    } else {
        n->mask = 0;
        n->unneededMask = 15;
    }
    n->done = 1;
}

// The second pass's rule for the node's kind, as the list of producers to feed in order.
void MaskWalk::PlanFeeds(MaskFrame& frame) {
    ExpressionQuadPacked* n = frame.node;
    const uint8_t mask = n->mask & 15;
    const uint8_t unneeded = n->unneededMask & 15;
    auto source = [&](int j) { return Packed(n->operands[j].node); };
    auto operandMask = [&](int j) { return static_cast<uint8_t>(n->operands[j].mask & 15); };
    auto add = [&](ExpressionQuadPacked* target, uint8_t m, uint8_t f, FeedMode mode) {
        // Operands without a producer are dropped, so the planned feeds stay contiguous. No kind
        // below adds more than the four that the frame has room for.
        if (target != nullptr)
            frame.feeds[frame.feedCount++] = {target, static_cast<uint8_t>(m & 15),
                                              static_cast<uint8_t>(f & 15), mode};
    };
    // For operands read under their own mask, whichever result components are needed. The filter
    // is the complement, so exactly the components read stop being unneeded.
    auto byOwnMask = [&](int j) {
        add(source(j), operandMask(j), static_cast<uint8_t>(~operandMask(j)), FeedMode::Or);
    };
    const int32_t kind = n->kind;

    if (kind == 0) return;
    if (kind == NODE_SWIZZLE) {
        const uint32_t pattern = n->operands[2].value.lanes[0];
        uint8_t wanted = 0;
        uint8_t stillNeeded = 0;
        for (int i = 0; i < 4; ++i) {
            // Two pattern bits per result component name the source component. With pattern 0x1B
            // and mask 3, x reads w and y reads z, so wanted becomes 12; if unneeded is 12, the
            // filter becomes 3 and the producer's z and w are no longer unneeded.
            const uint8_t bit = static_cast<uint8_t>(1u << ((pattern >> (2 * i)) & 3));
            if ((mask & (1u << i)) != 0) wanted |= bit;
            if ((unneeded & (1u << i)) == 0) stillNeeded |= bit;
        }
        add(source(1), wanted, static_cast<uint8_t>(~stillNeeded), FeedMode::Or);
        frame.setOperandMask = true;
        frame.operandMask = wanted;
        return;
    }
    if (kind == NODE_MERGE) {
        const uint32_t m = n->operands[3].value.lanes[0];
        // Bits set in m take their component from operand 1, the rest from operand 2. With mask 7
        // and m 5, operand 1 is asked for x and z (5) and operand 2 for y (2).
        add(source(1), static_cast<uint8_t>(mask & m), 0, FeedMode::Merge);
        add(source(2), static_cast<uint8_t>(mask & ~m),
            0, (m & 0x40) != 0 ? FeedMode::MergeMovc : FeedMode::Merge);
        return;
    }
    if (IsKindIn(kind, 7, 8) || IsIndexedLoadKind(kind) || IsIndexedStoreKind(kind)) {
        add(source(0), mask, unneeded, FeedMode::Or);
        ExpressionQuadPacked* base = source(1);
        const uint8_t r1 = operandMask(1);
        // When the base of an indexed load is itself a literal address, its mask is set to exactly
        // what is read here instead of being accumulated. The r1 test keeps this from clearing the
        // mask to 0.
        if (base != nullptr && base->operands[0].value.kind == LITERAL_ADDRESS &&
            IsIndexedLoadKind(kind) && r1 != 0)
            add(base, r1, static_cast<uint8_t>(unneeded & ~r1), FeedMode::Replace);
        else
            add(base, r1, static_cast<uint8_t>(unneeded & ~r1), FeedMode::Or);
        // Index and slot operands that are literal addresses are not fed, so their masks stay as
        // they are.
        ExpressionQuadPacked* index = source(2);
        if (index != nullptr && index->operands[0].value.kind != LITERAL_ADDRESS)
            add(index, operandMask(2), static_cast<uint8_t>(unneeded & ~operandMask(2)),
                FeedMode::Or);
        ExpressionQuadPacked* slot = source(3);
        if (kind == NODE_BUFFER_ADDRESS && slot != nullptr &&
            slot->operands[0].value.kind != LITERAL_ADDRESS)
            add(slot, operandMask(3), static_cast<uint8_t>(unneeded & ~operandMask(3)),
                FeedMode::Or);
        return;
    }
    if (kind == 19) {
        byOwnMask(2);
        byOwnMask(1);
        return;
    }
    if (kind == 20) return byOwnMask(1);
    if (kind == 23) return byOwnMask(3);
    if (IsKindIn(kind, 24, 28) || IsKindIn(kind, 137, 140)) {
        byOwnMask(1);
        byOwnMask(2);
        byOwnMask(3);
        return;
    }
    if (kind == 29 || kind == 31 || kind == 32 || kind == 136) {
        byOwnMask(1);
        byOwnMask(2);
        return;
    }
    if (kind == NODE_DOT_PRODUCT || kind == NODE_DOUBLE_DOT_PRODUCT) {
        // The components read come from the literal in operand 3, not from the result mask: a
        // value of 7 asks both sources for x, y and z.
        const uint8_t m = static_cast<uint8_t>(n->operands[3].value.lanes[0] & 15);
        add(source(1), m, static_cast<uint8_t>(~m), FeedMode::Or);
        add(source(2), m, static_cast<uint8_t>(~m), FeedMode::Or);
        return;
    }
    if (IsKindIn(kind, 65, 67)) {
        add(source(1), mask, unneeded, FeedMode::Or);
        // Operand 2 is read in x alone, however many result components are needed.
        add(source(2), 1, 14, FeedMode::Or);
        return;
    }
    if (IsKindIn(kind, 141, 144)) {
        for (int j : {1, 5, 6}) byOwnMask(j);
        return;
    }
    if (kind == 148 || kind == 150 || kind == 152 || kind == 154) {
        for (int j : {1, 2, 10, 11}) byOwnMask(j);
        return;
    }
    if (kind == 149 || kind == 151 || kind == 153 || kind == 155) {
        for (int j : {10, 11}) byOwnMask(j);
        return;
    }
    if (IsDoublePairKind(kind)) {
        // One double in x-y, one in z-w: a needed half needs its whole pair.
        const uint8_t t = static_cast<uint8_t>(((mask & 3) != 0 ? 3 : 0) |
                                               ((mask & 12) != 0 ? 12 : 0));
        for (int j : {1, 2, 3}) add(source(j), t, static_cast<uint8_t>(~t), FeedMode::Or);
        return;
    }
    if (kind == NODE_DOUBLE_TO_FLOAT) {
        // Result x is made from the source pair x-y and result y from z-w, so mask 2 asks for 12.
        // Result bits z and w ask for nothing.
        const uint8_t t = static_cast<uint8_t>(((mask & 1) != 0 ? 3 : 0) |
                                               ((mask & 2) != 0 ? 12 : 0));
        add(source(1), t, static_cast<uint8_t>(~t), FeedMode::Or);
        return;
    }
    if (kind == NODE_FLOAT_TO_DOUBLE) {
        // The reverse mapping: the result pair x-y needs source x and the pair z-w needs source y,
        // so mask 8 asks for 2.
        const uint8_t t = static_cast<uint8_t>(((mask & 3) != 0 ? 1 : 0) |
                                               ((mask & 12) != 0 ? 2 : 0));
        add(source(1), t, static_cast<uint8_t>(~t), FeedMode::Or);
        return;
    }
    for (int j = 0; j < 4; ++j) add(source(j), mask, unneeded, FeedMode::Or);
}

// Updates one producer's masks; true when the walk follows it.
bool MaskWalk::ApplyFeed(const Feed& feed) {
    ExpressionQuadPacked* s = feed.target;
    // The old masks are kept in the container, not in the frame, and are overwritten by the next
    // feed. They are valid only until this call returns.
    container_.savedComponentMask = s->mask;
    container_.savedUnneededMask = s->unneededMask;
    switch (feed.mode) {
        case FeedMode::Or:
            // Mask bits are only added and unneeded bits only cleared, so a component stays
            // unneeded only while every user leaves it so. This also lets the masks settle, since
            // an unchanged producer is not followed again.
            s->mask |= feed.mask;
            s->unneededMask &= feed.filter;
            break;
        case FeedMode::Replace:
            s->mask = feed.mask;
            s->unneededMask &= feed.filter;
            // Returning false only skips the immediate descent; the Producers step still enters
            // this node.
            return false;
        case FeedMode::Merge:
            s->mask |= feed.mask;
            s->unneededMask &= static_cast<uint8_t>(~s->mask);
            break;
        case FeedMode::MergeMovc:
            s->mask |= feed.mask;
            s->unneededMask = 0;
            return s->mask != container_.savedComponentMask;
    }
    return s->mask != container_.savedComponentMask ||
           s->unneededMask != container_.savedUnneededMask;
}

// Pass 8: a merge whose needed components all come from one side is replaced by that side; a
// store of a value just loaded from the same register goes.
void MaskWalk::BypassMerge(ExpressionQuadPacked* n) {
    const uint8_t mask = n->mask & 15;
    if (n->kind == NODE_MERGE) {
        const uint32_t m = n->operands[3].value.lanes[0];
        ExpressionQuad* s1 = n->operands[1].node;
        ExpressionQuad* s2 = n->operands[2].node;
        // Nothing needed comes from operand 2. With mask 3 and m 7, for example, mask & ~m is 0
        // and operand 1 can stand in for the merge.
        if ((mask & ~m & 15) == 0) {
            if (s2 != nullptr) {
                for (uint32_t i = 0; i < n->users.Count(); ++i) {
                    ExpressionQuad* u = n->users[i];
                    if (!IsStoreKind(u->kind)) continue;
                    if (!u->TargetsOutputRegister()) Packed(u)->mask = 15;
                    // Replacing the merge removes the store's path to s2, so s2 becomes a memory
                    // predecessor to keep it ordered before the store.
                    u->memoryPredecessors.AppendUnique(s2);
                }
            }
            const LiteralValue value = n->operands[1].value;
            n->ReplaceWith(s1, value);
        }
        if ((mask & m & 15) == 0) {
            const LiteralValue value = n->operands[2].value;
            n->ReplaceWith(s2, value);
        }
    } else if (IsStoreKind(n->kind)) {
        // Kind 0 marks a node as removed; the list cleanups in Run and the follower test there act
        // on it.
        if (n->IsSameLoad(n->operands[0].node)) n->kind = 0;
    }
}

// Pass 4, after the producers: a merge into an output value hands its users the new value
// directly under its mask.
void MaskWalk::RewireMerge(ExpressionQuadPacked* n) {
    if (n->kind == NODE_MERGE) {
        const uint8_t m = static_cast<uint8_t>(n->operands[3].value.lanes[0] & 15);
        ExpressionQuad* s1 = n->operands[1].node;
        ExpressionQuad* s2 = n->operands[2].node;
        if (m == 15) {
            for (uint32_t i = 0; i < n->users.Count(); ++i) {
                ExpressionQuadPacked* u = Packed(n->users[i]);
                if (!u->TargetsOutputRegister()) continue;
                u->mask = 15;
                u->unneededMask = 0;
            }
        } else if (s2 != nullptr && s2->TargetsOutputRegister()) {
            // Links exist in both directions, so the merge is taken out of both producers' user
            // lists before its users are attached to them below.
            if (s1 != nullptr) s1->users.RemoveAll(n);
            s2->users.RemoveAll(n);
            for (uint32_t i = 0; i < n->users.Count(); ++i) {
                ExpressionQuadPacked* u = Packed(n->users[i]);
                if (u->kind == NODE_MERGE) {
                    // A user that is itself a merge keeps its own new value and mask, and takes
                    // the old output value s2 in place of this merge.
                    u->operands[2].value = n->operands[2].value;
                    u->operands[2].node = s2;
                    s2->users.Append(u);
                } else {
                    // Other users are taken to read the merge through operand 0. They now receive
                    // s1 directly and are narrowed to the merged components, so m 3 leaves a user
                    // with mask 3.
                    u->mask = m;
                    u->unneededMask = static_cast<uint8_t>(u->unneededMask & ~m & 15);
                    u->operands[0].value = n->operands[1].value;
                    u->operands[0].node = s1;
                    if (s1 != nullptr) s1->users.Append(u);
                }
            }
        }
    }
    // Set for every kind, not just merges, so a rewiring walk handles each node once.
    n->done = 1;
}

void MaskWalk::Run(ExpressionQuad* start) {
    Enter(start);
    while (!stack_.Empty()) {
        MaskFrame& frame = stack_.Top();
        ExpressionQuadPacked* n = frame.node;
        switch (frame.step) {
            case Step::Feeds: {
                if (frame.nextFeed < frame.feedCount) {
                    // The feed is copied and the cursor advanced before Enter, which pushes onto
                    // the stack that holds this frame. No step uses `frame` after calling Enter.
                    const Feed feed = frame.feeds[frame.nextFeed++];
                    if (ApplyFeed(feed)) Enter(feed.target);
                    break;
                }
                if (frame.setOperandMask) n->SetOperandMask(1, frame.operandMask);
                // A re-entered node has now passed its wider masks on. Its operands and lists were
                // handled on the first visit, so it stops here.
                if (Stale(n)) {
                    stack_.Pop();
                    break;
                }
                n->done = 1;
                frame.step = Step::Bypass;
                break;
            }
            case Step::Bypass:
                if ((flags_ & MASK_PASS_BYPASS_MERGES) != 0) BypassMerge(n);
                frame.step = Step::Producers;
                frame.index = 0;
                break;
            case Step::Producers: {
                if (frame.index < static_cast<uint32_t>(VisitedOperands(n))) {
                    ExpressionQuad* p = n->operands[frame.index++].node;
                    Enter(p);
                    break;
                }
                // Rewiring cuts links to the producers, so it waits until all of them have been
                // walked.
                if ((flags_ & MASK_PASS_REWIRE_MERGES) != 0) RewireMerge(n);
                n->memoryPredecessors.RemoveRemoved();
                frame.step = Step::MemoryPredecessors;
                frame.index = n->memoryPredecessors.Count();
                break;
            }
            case Step::MemoryPredecessors: {
                if (frame.index > 0) {
                    --frame.index;
                    // The bound is tested again because nodes walked in the meantime may have
                    // changed the list.
                    if (frame.index < n->memoryPredecessors.Count())
                        Enter(n->memoryPredecessors[frame.index]);
                    break;
                }
                n->memorySuccessors.RemoveRemoved();
                // Initializing, propagating and rewiring walks have set done by now and end here.
                // Only a walk with none of those flags goes on to stamp the node and visit its
                // followers.
                if (Stale(n)) {
                    stack_.Pop();
                    break;
                }
                n->maskPassStamp = block_.passCounter;
                NodeList& followers = n->followers;
                // Going from the end down lets RemoveAt drop an entry without skipping the next
                // one.
                for (uint32_t i = followers.Count(); i-- > 0;) {
                    ExpressionQuad* w = followers[i];
                    if (w->kind == 0 || (!block_.IsLiveOut(w) && w->CanBeRemoved()))
                        followers.RemoveAt(i);
                }
                frame.step = Step::Followers;
                frame.index = followers.Count();
                break;
            }
            case Step::Followers: {
                if (frame.index > 0) {
                    --frame.index;
                    if (frame.index < n->followers.Count()) Enter(n->followers[frame.index]);
                    break;
                }
                n->users.RemoveRemoved();
                stack_.Pop();
                break;
            }
        }
    }
}

}  // namespace

void CDAGContainerPacked::Reset() {
    CDAGContainer::Reset();
    nodes_.Release();
}

void CDAGContainerPacked::GrowNodeStorage() {
    // Plans for five more nodes per instruction on top of those present. With 10 instructions and
    // 30 nodes, (50 + 30) / 16 is 5, so storage grows to 6 chunks unless it already has that many.
    const uint32_t needed = (block->instructionCount * 5 + nodeCount) / kChunkSize;
    if (needed < nodes_.ChunkCount()) return;
    nodes_.GrowTo(needed + 1);
}

void CDAGContainerPacked::ReserveNode() {
    if (nodeCount + 1 >= nodes_.Capacity()) GrowNodeStorage();
}

ExpressionQuad* CDAGContainerPacked::AddNode(ExpressionQuad* node, uint32_t) {
    // The id is set before the copy, so the caller's node and the stored one agree.
    node->id = static_cast<int32_t>(nodeCount);
    ExpressionQuadPacked* entry = nodes_.At(nodeCount);
    *entry = *Packed(node);
    ++nodeCount;
    RecordLocalUseDef(entry, 0);
    return entry;
}

void CDAGContainerPacked::RecordLocalUseDef(ExpressionQuad* node, uint32_t) {
    const ExpressionQuadPacked* n = Packed(node);
    // A component counts if the node or any visited operand has it in its mask, unless the node
    // marks it unneeded. If none is left, nothing is recorded.
    uint8_t components = n->mask;
    for (int32_t i = 0; i < VisitedOperands(n); ++i) components |= n->operands[i].mask;
    components &= static_cast<uint8_t>(~n->unneededMask & 15);
    if (components == 0) return;
    const CDeclarations* decl = localLiveness.declarations;
    if (n->arrayIndex == static_cast<int32_t>(decl->GetIndexableTempCount()) ||
        n->arrayIndex == decl->GetTempArrayCount())
        return;
    const LiteralValue& reg = n->operands[1].value;
    const bool temp = reg.tag == LITERAL_TAG_TEMP || reg.tag == LITERAL_TAG_INDEXABLE_TEMP;
    for (uint32_t c = 0; c < 4; ++c) {
        if ((components & (1u << c)) == 0) continue;
        // An indexed load with no literal register may read any element, so the whole array is
        // marked for this component. This is tested before the direct forms, which name a single
        // register.
        if (IsIndexedLoadKind(n->kind) && reg.kind == LITERAL_NONE)
            localLiveness.MarkArrayUsed(*n, c);
        else if (IsDirectLoadKind(n->kind) && temp)
            localLiveness.MarkUsed(int64_t{reg.lanes[0]} + c);
        else if (IsDirectStoreKind(n->kind) && temp)
            localLiveness.MarkDefined(int64_t{reg.lanes[0]} + c);
    }
}

void CDAGContainerPacked::PropagateComponentMasks(ExpressionQuad* node, uint32_t flags) {
    // Each call gets a fresh stack, but done and the stamps persist between calls, so roots of one
    // pass share visited nodes. The block must be a CBasicBlockPacked, as the cast is unchecked.
    MaskWalk walk(*this, *static_cast<CBasicBlockPacked*>(block), flags, nodeCount);
    walk.Run(node);
}

void CDAGContainerPacked::RefineComponentMasks(uint32_t flags) {
    ++block->passCounter;
    for (uint32_t id = nodeCount; id-- > 0;) {
        ExpressionQuadPacked* n = Packed(GetNode(id));
        n->done = 0;
        // In a bypassing pass, a non-root node with mask 0 has no needed component and is removed.
        // That holds only after propagation, since initialization leaves most masks at 0.
        if ((flags & MASK_PASS_BYPASS_MERGES) == 0 || IsRootKind(n->kind) || n->mask != 0)
            continue;
        n->kind = 0;
        for (int32_t i = 0; i < VisitedOperands(n); ++i) {
            ExpressionQuad* p = n->operands[i].node;
            if (p == nullptr) continue;
            // The removed node is unlinked from its producers, so they no longer count it as a
            // user or follower.
            p->users.RemoveAll(n);
            p->followers.RemoveAll(n);
        }
    }
    RebuildSuccessorLists();
    for (uint32_t id = 0; id < nodeCount; ++id) {
        ExpressionQuad* n = GetNode(id);
        if (!IsRootKind(n->kind)) continue;
        // A dead store is removed before its walk starts, so it asks nothing of its producers.
        if (IsDeadStore(n))
            n->kind = 0;
        else
            PropagateComponentMasks(n, flags);
    }
    // Other walks, such as MarkNeeded, use the same flag, so it is left cleared for them.
    ClearScheduleMarks();
}

}  // namespace WGFShaderCompiler
