/*
 * Runs one block's share of three data-flow analyses and answers questions about its loads and
 * stores. Liveness and needed liveness run backward: a step gathers the successors' input sets,
 * takes away what the block writes and adds what it reads first. Variance runs forward: a step
 * computes the block's output set and pushes it into the successors' accumulators. The container
 * supplies the per-block sets and calls back into the block's predicates, so the sets those
 * predicates test must be current before it runs. The steps share previousResult as scratch for
 * detecting change.
 */
#include "framework/kernforge/jit/dag/CBasicBlock.h"

#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/dag/CDAGContainerPacked.h"
#include "framework/kernforge/jit/dag/CDAGContainerScalar.h"
#include "framework/kernforge/jit/dag/ExpressionQuadPacked.h"

namespace WGFShaderCompiler {

CBasicBlock::CBasicBlock(const CDeclarations* decl, uint32_t codeLabel, int32_t tempCount)
    : label(codeLabel), declarations(decl) {
    // For tempCount 3 this is 3 * 4 + 4 = 16 bits. The container's sets come out at the same size,
    // so whole-set operations between the two cover the same words.
    const uint32_t bits = static_cast<uint32_t>(tempCount) * 4 + 4;
    liveIn.Allocate(bits);
    liveOut.Allocate(bits);
    varyingInAccumulator.Allocate(bits);
    varyingOut.Allocate(bits);
    varyingIn.Allocate(bits);
    const bool pixel = decl->GetShaderType() == SHADER_TYPE_PIXEL;
    if (pixel) {
        neededIn.Allocate(bits);
        neededOut.Allocate(bits);
    }
    previousResult.Allocate(bits);
    // Until the first liveness step every component counts as live-out (and needed-out), so
    // no store is dropped while the DAG is first built and simplified.
    liveOut.Fill();
    if (pixel) neededOut.Fill();
}

CBasicBlock::~CBasicBlock() = default;

void CBasicBlock::ReleaseContainer() { container.reset(); }

// Case targets aren't checked for duplicates, so a block can appear more than once. Unions over
// this list give the same result either way.
std::vector<CBasicBlock*> CBasicBlock::Successors() const {
    std::vector<CBasicBlock*> out;
    if (fallThrough != nullptr) out.push_back(fallThrough);
    if (branchTarget != nullptr && branchTarget != fallThrough) out.push_back(branchTarget);
    for (CBasicBlock* c : caseTargets)
        if (c != nullptr) out.push_back(c);
    return out;
}

int64_t CBasicBlock::RegisterComponent(const ExpressionQuad* node) {
    return node->operands[1].value.lanes[0];
}

bool CBasicBlock::AnyArrayElementIn(const ExpressionQuad* node, uint32_t component,
                                     const BitSet& set) const {
    const int32_t elements = declarations->GetIndexableTempSize(node->arrayIndex);
    for (int32_t i = 0; i < elements; ++i) {
        if (set.Test(declarations->GetFlatComponentIndex(node->arrayIndex, i,
                                                         static_cast<int32_t>(component))))
            return true;
    }
    return false;
}

bool CBasicBlock::IsVaryingInput(const ExpressionQuad* node) const {
    if (node == nullptr || node->kind == 0) return false;
    if (node->AddressesInputRegister()) return true;
    if (node->arrayIndex == static_cast<int32_t>(declarations->GetIndexableTempCount()) ||
        node->arrayIndex == declarations->GetTempArrayCount())
        return false;
    // Lanes that skipped the earlier store keep an older value, so in a divergent block a load
    // that follows a store is varying even if the stored value is uniform.
    if (!node->memoryPredecessors.Empty() && divergent) return true;
    for (uint32_t i = 0; i < node->memoryPredecessors.Count(); ++i) {
        const ExpressionQuad* p = node->memoryPredecessors[i];
        if (p->varying) return true;
        if (p->operands[0].node != nullptr && p->operands[0].node->varying) return true;
    }
    if (IsIndexedLoadKind(node->kind)) {
        if (node->operands[1].value.kind != LITERAL_NONE) return false;
        return AnyArrayElementIn(node, node->GetComponent(), varyingInAccumulator);
    }
    if (node->IsImmediateLoad()) return false;
    const int64_t component = RegisterComponent(node);
    if (declarations->IsAlwaysLiveRegister(static_cast<int32_t>(component))) return true;
    return varyingInAccumulator.Test(component);
}

// Besides neededOut, a need inside the block counts: a memory successor that is needed, or whose
// operand 0 is, keeps the store needed.
bool CBasicBlock::IsNeededOut(const ExpressionQuad* node) const {
    if (node == nullptr || node->kind == 0 || node->TargetsOutputRegister()) return false;
    for (uint32_t i = 0; i < node->memorySuccessors.Count(); ++i) {
        const ExpressionQuad* q = node->memorySuccessors[i];
        if (q->needed) return true;
        if (q->operands[0].node != nullptr && q->operands[0].node->needed) return true;
    }
    if (IsIndexedStoreKind(node->kind))
        return AnyArrayElementIn(node, node->GetComponent(), neededOut);
    return neededOut.Test(RegisterComponent(node));
}

void CBasicBlock::RedirectSuccessor(CBasicBlock* removed) {
    if (removed == nullptr) return;
    // This is null when `removed` has no next block. The links then become null too, and
    // Successors skips them.
    CBasicBlock* replacement = removed->next;
    bool redirected = false;
    if (fallThrough == removed) {
        fallThrough = replacement;
        redirected = true;
    }
    if (branchTarget == removed) {
        branchTarget = replacement;
        redirected = true;
    }
    for (CBasicBlock*& c : caseTargets) {
        if (c == removed) {
            c = replacement;
            redirected = true;
        }
    }
    // Keeps naming the first entry of caseTargets.
    if (firstCaseTarget == removed) firstCaseTarget = replacement;
    if (structureEnd == removed) structureEnd = replacement;
    // One entry is added however many links matched: if fallThrough and branchTarget both named
    // `removed`, this block is still added once.
    if (redirected && replacement != nullptr) replacement->predecessors.push_back(this);
}

void CBasicBlock::AddCaseTarget(CBasicBlock* target) {
    caseTargets.push_back(target);
    if (firstCaseTarget == nullptr) firstCaseTarget = target;
}

// With liveOut {0, 1}, local writes {1} and local reads {4}, liveIn becomes {0, 4}. The union must
// follow the subtraction: a component that is read and then overwritten is in both local sets and
// has to stay live on entry.
bool CBasicBlock::UpdateLiveness() {
    previousResult.CopyFrom(liveIn);
    liveOut.Clear();
    // A block that loops to itself reads its own liveIn from the previous step here, so liveIn may
    // be overwritten only after this loop.
    for (CBasicBlock* s : Successors()) liveOut.UnionWith(s->liveIn);
    liveIn.CopyFrom(liveOut);
    liveIn.Subtract(container->GetLocalDefSet());
    liveIn.UnionWith(container->GetLocalUseSet());
    return !liveIn.SameAs(previousResult);
}

bool CBasicBlock::UpdateVariance() {
    previousResult.CopyFrom(varyingOut);
    varyingIn.CopyFrom(varyingInAccumulator);
    // The container's loads test varyingInAccumulator through IsVaryingInput, and this call
    // updates the two write sets used below.
    container->ComputeVaryingWrites();
    varyingOut.CopyFrom(varyingInAccumulator);
    // With accumulator {0, 1}, uniform writes {1} and varying writes {2}, varyingOut becomes {0,
    // 2}: component 1 was overwritten with the same value in all lanes.
    varyingOut.Subtract(container->GetUniformWriteSet());
    varyingOut.UnionWith(container->GetVaryingWriteSet());
    if (varyingOut.SameAs(previousResult)) return false;
    for (CBasicBlock* s : Successors()) {
        // Accumulators only grow in this step, so a component that has become varying on entry
        // stays varying through later rounds.
        if (!varyingOut.IsKnownClear()) s->varyingInAccumulator.UnionWith(varyingOut);
        s->varyingInputChanged = 1;
    }
    return true;
}

bool CBasicBlock::UpdateNeededLiveness() {
    // Only pixel shaders have the needed sets.
    if (!neededIn.IsAllocated()) return false;
    previousResult.CopyFrom(neededIn);
    neededOut.Clear();
    for (CBasicBlock* s : Successors()) neededOut.UnionWith(s->neededIn);
    // neededOut must already hold this step's union, because the container asks IsNeededOut about
    // stores while it marks nodes.
    container->ComputeNeededUseDef();
    neededIn.CopyFrom(neededOut);
    neededIn.Subtract(container->GetNeededDefSet());
    neededIn.UnionWith(container->GetNeededUseSet());
    return !neededIn.SameAs(previousResult);
}

CBasicBlockScalar::CBasicBlockScalar(const CDeclarations* decl, uint32_t codeLabel,
                                     int32_t tempCount)
    : CBasicBlock(decl, codeLabel, tempCount) {
    container = std::make_unique<CDAGContainerScalar>();
    // The container gets a pointer to this block for its callbacks. The base constructor has
    // already sized the block's sets by now.
    container->Initialize(decl, this, tempCount);
}

// Kind 0 marks a removed node, which is never live. An indexed store is live if its component is
// live in at least one array element, since the element it writes isn't known here.
bool CBasicBlockScalar::IsLiveOut(const ExpressionQuad* node) const {
    if (node == nullptr || node->kind == 0) return false;
    if (node->TargetsOutputRegister()) return true;
    if (IsIndexedStoreKind(node->kind))
        return AnyArrayElementIn(node, node->GetComponent(), liveOut);
    return liveOut.Test(RegisterComponent(node));
}

CBasicBlockPacked::CBasicBlockPacked(const CDeclarations* decl, uint32_t codeLabel,
                                     int32_t tempCount)
    : CBasicBlock(decl, codeLabel, tempCount) {
    container = std::make_unique<CDAGContainerPacked>();
    container->Initialize(decl, this, tempCount);
}

bool CBasicBlockPacked::IsLiveOut(const ExpressionQuad* node) const {
    if (node == nullptr || node->kind == 0) return false;
    if (node->TargetsOutputRegister()) return true;
    const uint8_t mask = static_cast<const ExpressionQuadPacked*>(node)->mask;
    // A store with mask 0b0101 whose operand 1 names component 8 is live if bit 8 or bit 10 is in
    // liveOut.
    for (uint32_t c = 0; c < 4; ++c) {
        if ((mask & (1u << c)) == 0) continue;
        if (IsIndexedStoreKind(node->kind)) {
            if (AnyArrayElementIn(node, c, liveOut)) return true;
        } else if (liveOut.Test(RegisterComponent(node) + c)) {
            return true;
        }
    }
    return false;
}

void CBasicBlockPacked::MarkLiveComponents(ExpressionQuad* node) {
    if (node == nullptr || node->kind == 0 || node->TargetsOutputRegister()) return;
    auto* packed = static_cast<ExpressionQuadPacked*>(node);
    // Starts from zero rather than the old mask, so bits can be lost as well as gained. If the
    // successors' masks combine to 0b0001 and component 2 is live after the block, the result is
    // 0b0101.
    uint8_t mask = 0;
    for (uint32_t i = 0; i < node->memorySuccessors.Count(); ++i)
        mask |= static_cast<const ExpressionQuadPacked*>(node->memorySuccessors[i])->mask;
    for (uint32_t c = 0; c < 4; ++c) {
        const bool live = IsIndexedStoreKind(node->kind)
                              ? AnyArrayElementIn(node, c, liveOut)
                              : liveOut.Test(RegisterComponent(node) + c);
        if (live) mask |= static_cast<uint8_t>(1u << c);
    }
    packed->mask = mask;
}

}  // namespace WGFShaderCompiler
