// CFlowGraph: the SOA divergence analysis. It finds the constructs whose decision differs between
// the lanes that run together (`varyingBranch`), the blocks that therefore run under a partial
// lane mask (`divergent`), numbers the mask slots the SOA generator keeps the lane masks of each
// divergent construct in, and records which slots are current when each block starts.
#include "framework/kernforge/jit/codegen/ICodeGenerator.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/dag/CStack.h"
#include "framework/kernforge/jit/flow/BlockWorklist.h"
#include "framework/kernforge/jit/flow/CFlowGraph.h"

namespace WGFShaderCompiler {

void CFlowGraph::AssignBlockKinds() {
    for (CBasicBlock* b = firstBlock; b != nullptr; b = b->next) b->kind = GetBlockKind(b);
}

// The steps of a walk from the first block forwards that skips the blocks nothing new reached
// and starts again at the first block after every change, without the walk over the skipped
// ones: `pending` holds the blocks that may not be skipped (the caller's), a block that changes
// adds its successors, and the lowest block held is the one the walk reaches first. The blocks
// stepped are added to `stepped`.
void CFlowGraph::ComputeVaryingFixedPoint(const BlockPositions& blocks, BlockWorklist& pending,
                                          std::vector<uint32_t>& stepped) {
    while (!pending.Empty()) {
        const uint32_t i = pending.Pop();
        CBasicBlock* b = blocks.At(i);
        // Nothing new reached the block since its last step.
        const bool skip = b->flowScratch != 0 &&
                          (b->varyingInputChanged == 0 || b->varyingInAccumulator.SameAs(b->varyingIn));
        if (skip) continue;
        SelectPhase(b);
        const bool changed = b->UpdateVariance();
        b->flowScratch = 1;
        stepped.push_back(i);
        if (changed)
            for (uint32_t s : blocks.Successors(i)) pending.Push(s);
    }
}

namespace {

// Puts a block of a propagation range under divergence; true when it was not before. The block's
// divergence step must run again when it was not.
bool EnterDivergence(CBasicBlock* x) {
    const bool fresh = x->divergent == 0;
    x->flowScratch = x->divergent;
    x->divergent = 1;
    return fresh;
}

}  // namespace

bool CFlowGraph::PropagateDivergence(CBasicBlock* b, std::vector<CBasicBlock*>& touched) {
    bool fresh = false;
    int32_t d = 0;  // loops entered inside the range
    int32_t w = 0;  // switches entered inside the range
    auto walk = [&](CBasicBlock* from, const CBasicBlock* end, auto&& rule) {
        for (CBasicBlock* x = from; x != nullptr && x != end; x = x->next) {
            if (EnterDivergence(x)) fresh = true;
            touched.push_back(x);
            rule(x, x->kind);
        }
    };
    // A block outside the range whose flags the walk sets.
    auto flag = [&](CBasicBlock* x) -> CBasicBlock* {
        touched.push_back(x);
        return x;
    };

    switch (b->kind) {
        case BLOCK_KIND_RETC:
        case BLOCK_KIND_RET:
            walk(b->next, nullptr, [&](CBasicBlock* x, uint32_t k) {
                if (k == BLOCK_KIND_LOOP) {
                    ++d;
                } else if (k == BLOCK_KIND_CONTINUEC || k == BLOCK_KIND_CONTINUE) {
                    if (d <= 0) x->varyingBranch = 1;
                } else if (k == BLOCK_KIND_ENDLOOP) {
                    if (d <= 0) x->varyingBranch = 1;
                    --d;
                } else if (k == BLOCK_KIND_DISCARD) {
                    x->varyingBranch = 1;
                }
            });
            break;
        case BLOCK_KIND_IF:
            walk(b->next, b->structureEnd, [&](CBasicBlock* x, uint32_t k) {
                if (k == BLOCK_KIND_LOOP) {
                    ++d;
                } else if (k >= BLOCK_KIND_BREAK && k <= BLOCK_KIND_CONTINUE) {
                    if (d == 0) x->varyingBranch = 1;
                } else if (k == BLOCK_KIND_ENDLOOP) {
                    --d;
                } else if (k >= BLOCK_KIND_RETC && k <= BLOCK_KIND_DISCARD) {
                    x->varyingBranch = 1;
                }
            });
            if (b->hasElse && b->structureStart != nullptr) flag(b->structureStart)->varyingBranch = 1;
            if (b->structureEnd != nullptr) flag(b->structureEnd)->varyingBranch = 1;
            break;
        case BLOCK_KIND_CONTINUEC:
        case BLOCK_KIND_CONTINUE: {
            CBasicBlock* loop = b->structureStart;
            const CBasicBlock* end =
                loop != nullptr && loop->structureEnd != nullptr ? loop->structureEnd->next : nullptr;
            walk(b->next, end, [&](CBasicBlock* x, uint32_t k) {
                if (k == BLOCK_KIND_LOOP) {
                    ++d;
                } else if (k == BLOCK_KIND_BREAK || k == BLOCK_KIND_BREAKC ||
                           (k >= BLOCK_KIND_RETC && k <= BLOCK_KIND_DISCARD)) {
                    x->varyingBranch = 1;
                } else if (k == BLOCK_KIND_ENDLOOP) {
                    if (d == 0) x->varyingBranch = 1;
                    --d;
                }
            });
            if (loop != nullptr) loop->hasDivergentContinue = 1;
            break;
        }
        case BLOCK_KIND_BREAK:
        case BLOCK_KIND_BREAKC:
        case BLOCK_KIND_ENDLOOP:
        case BLOCK_KIND_SWITCH: {
            CBasicBlock* c = b->structureStart != nullptr ? b->structureStart : b;
            walk(c->next, c->structureEnd, [&](CBasicBlock* x, uint32_t k) {
                switch (k) {
                    case BLOCK_KIND_LOOP: ++d; break;
                    case BLOCK_KIND_BREAK:
                    case BLOCK_KIND_BREAKC:
                        if (w == 0 && d == 0) x->varyingBranch = 1;
                        break;
                    case BLOCK_KIND_CONTINUEC:
                    case BLOCK_KIND_CONTINUE:
                        if (d == 0) x->varyingBranch = 1;
                        break;
                    case BLOCK_KIND_ENDLOOP: --d; break;
                    case BLOCK_KIND_SWITCH: ++w; break;
                    case BLOCK_KIND_CASE:
                    case BLOCK_KIND_DEFAULT:
                        if (w == 0) x->varyingBranch = 1;
                        break;
                    case BLOCK_KIND_ENDSWITCH: --w; break;
                    case BLOCK_KIND_RETC:
                    case BLOCK_KIND_RET:
                    case BLOCK_KIND_DISCARD: x->varyingBranch = 1; break;
                    default: break;
                }
            });
            flag(c)->varyingBranch = 1;
            if (c->kind == BLOCK_KIND_LOOP) c->divergent = 1;
            if (c->structureEnd != nullptr) flag(c->structureEnd)->varyingBranch = 1;
            break;
        }
        default: break;
    }
    return fresh;
}

void CFlowGraph::AssignMaskSlots() {
    CStack<int32_t> s, l, i;
    CStack<bool> r;
    s.Push(0);
    l.Push(0);
    i.Push(0);
    r.Push(true);
    r.Push(false);
    int32_t c = 0;
    bool usesMaskStack = false;
    bool usesReturnMask = false;

    auto pushAll = [&](int32_t sv, int32_t lv, int32_t iv) {
        s.Push(sv);
        l.Push(lv);
        i.Push(iv);
        r.Push(false);
    };
    auto popAll = [&] {
        s.Pop();
        l.Pop();
        i.Pop();
        r.Pop();
    };
    // Pops the zeros at the top of a stack; returns how many.
    auto popZeros = [](CStack<int32_t>& stack) {
        uint32_t n = 0;
        while (stack.Top() == 0) {
            stack.Pop();
            ++n;
        }
        return n;
    };
    auto caseCount = [](const CBasicBlock* sw) {
        return sw != nullptr ? static_cast<int32_t>(sw->caseTargets.size()) : 0;
    };

    for (CBasicBlock* b = firstBlock; b != nullptr; b = b->next) {
        b->switchMaskTop = s.Top();
        b->loopMaskTop = l.Top();
        b->ifMaskTop = i.Top();
        b->returnMaskTop = r.Top() ? 1 : 0;
        if (b->varyingBranch == 0) continue;

        CBasicBlock* construct = b->structureStart;
        switch (b->kind) {
            case BLOCK_KIND_LOOP:
                b->maskSlot = c + 1;
                pushAll(0, c + 1, 0);
                c += b->hasDivergentContinue ? 2 : 1;
                break;
            case BLOCK_KIND_BREAK:
            case BLOCK_KIND_BREAKC:
                if (construct != nullptr && construct->kind == BLOCK_KIND_LOOP) {
                    b->maskSlot = construct->maskSlot;
                    const uint32_t n = popZeros(l);
                    const int32_t top = l.Top();
                    for (uint32_t k = 0; k < n; ++k) l.Push(top);
                } else {
                    const uint32_t n = popZeros(s);
                    const int32_t top = s.Top();
                    b->maskSlot = top;
                    for (uint32_t k = 0; k < n; ++k) s.Push(top);
                }
                break;
            case BLOCK_KIND_CONTINUEC:
            case BLOCK_KIND_CONTINUE: {
                const int32_t m = construct != nullptr ? construct->maskSlot : 0;
                uint32_t n = popZeros(l);
                l.Pop();
                while (l.Top() == m) {
                    l.Pop();
                    ++n;
                }
                for (uint32_t k = 0; k <= n; ++k) l.Push(m + 1);
                b->maskSlot = m + 1;
                break;
            }
            case BLOCK_KIND_ENDLOOP:
                b->loopMaskTop = construct != nullptr ? construct->maskSlot : 0;
                popAll();
                c -= construct != nullptr && construct->hasDivergentContinue ? 2 : 1;
                break;
            case BLOCK_KIND_IF:
                c += b->hasElse ? 2 : 1;
                b->maskSlot = c;
                pushAll(0, 0, c);
                break;
            case BLOCK_KIND_ELSE:
                popAll();
                c -= 1;
                b->maskSlot = c;
                pushAll(0, 0, c);
                break;
            case BLOCK_KIND_ENDIF:
                popAll();
                c -= 1;
                break;
            case BLOCK_KIND_SWITCH: {
                const int32_t n = caseCount(b);
                b->maskSlot = c + n;
                pushAll(c + n, 0, 0);
                c += n + 1;
                break;
            }
            case BLOCK_KIND_CASE:
            case BLOCK_KIND_DEFAULT:
                popAll();
                c -= 1;
                b->maskSlot = c;
                pushAll(c, 0, 0);
                if (b->kind == BLOCK_KIND_DEFAULT && construct != nullptr) construct->defaultSlot = c;
                break;
            case BLOCK_KIND_ENDSWITCH:
                popAll();
                c = (construct != nullptr ? construct->maskSlot : 0) - caseCount(construct);
                break;
            case BLOCK_KIND_RETC:
            case BLOCK_KIND_RET: {
                uint32_t n = 0;
                while (!r.Top()) {
                    r.Pop();
                    ++n;
                }
                for (uint32_t k = 0; k < n; ++k) r.Push(true);
                break;
            }
            default: break;
        }
        if (s.Top() > 0 || l.Top() > 0 || i.Top() > 0 || r.Top()) usesMaskStack = true;
        if (r.Top()) usesReturnMask = true;
    }
    codeGenerator->SetLayoutFlag1(usesMaskStack);
    codeGenerator->SetLayoutFlag2(usesReturnMask);
}

// The walk from the first block forwards. Its order is kept, and so is the result: the
// container's needed sets keep what earlier steps recorded, so another order could end with
// other sets.
void CFlowGraph::ComputePixelLiveness() {
    RunBackwardFixedPoint(BlockWorklist::Order::LowestFirst, &CBasicBlock::UpdateNeededLiveness);
}

void CFlowGraph::AnalyseDivergence() {
    AssignBlockKinds();
    for (CBasicBlock* b = firstBlock; b != nullptr; b = b->next) {
        b->varyingInAccumulator.Clear();
        b->varyingOut.Clear();
        b->varyingInputChanged = 0;
        b->flowScratch = 0;
    }
    // The fixed point, then a walk in program order that propagates every varying branch, both
    // again from the start whenever a propagation put a block newly under divergence. What the
    // restarts repeat is left out, with the same result: a branch propagated before changes
    // nothing when it is propagated again (its range and flags stay set), and the next fixed
    // point starts with the blocks the walk newly put under divergence (every other block is
    // skipped at its start). The varying branches to propagate are found where they can appear:
    // in the blocks a fixed point stepped (the first steps them all) and the blocks a
    // propagation flagged; one flagged behind the walk waits for the next walk.
    const BlockPositions blocks(firstBlock);
    const uint32_t count = blocks.Count();
    BlockWorklist pending(count, BlockWorklist::Order::LowestFirst);
    pending.PushAll();
    BlockWorklist branches(count, BlockWorklist::Order::LowestFirst);
    std::vector<uint8_t> propagated(count, 0);
    std::vector<uint32_t> stepped;
    std::vector<uint32_t> behind;
    std::vector<CBasicBlock*> touched;
    const auto consider = [&](uint32_t i) {
        if (blocks.At(i)->varyingBranch != 0 && propagated[i] == 0) branches.Push(i);
    };
    for (;;) {
        ComputeVaryingFixedPoint(blocks, pending, stepped);
        for (uint32_t i : stepped) consider(i);
        stepped.clear();
        bool again = false;
        uint32_t walked = 0;
        while (!branches.Empty() && !again) {
            const uint32_t i = branches.Pop();
            if (propagated[i] != 0) continue;
            if (i < walked) {
                behind.push_back(i);
                continue;
            }
            walked = i;
            propagated[i] = 1;
            touched.clear();
            again = PropagateDivergence(blocks.At(i), touched);
            for (CBasicBlock* x : touched) {
                // A block outside the program order (none in a graph BuildBlocks made) is one no
                // walk would reach.
                const uint32_t p = blocks.PositionOf(x);
                if (p == BlockPositions::kNotListed) continue;
                consider(p);
                if (x->flowScratch == 0) pending.Push(p);
            }
        }
        for (uint32_t i : behind) branches.Push(i);
        behind.clear();
        if (!again) break;
    }
    AssignMaskSlots();
    if (declarations->GetShaderType() == SHADER_TYPE_PIXEL) ComputePixelLiveness();
}

}  // namespace WGFShaderCompiler
