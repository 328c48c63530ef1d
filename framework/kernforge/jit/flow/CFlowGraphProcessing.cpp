// CFlowGraph: processing of the blocks (DAGs, liveness around two optimisation rounds, the SOA
// analyses) and the emission protocol that drives the code generator.
#include "framework/kernforge/jit/codegen/ICodeGenerator.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/flow/BlockWorklist.h"
#include "framework/kernforge/jit/flow/CFlowGraph.h"
#include "framework/kernforge/jit/flow/FlowOpcodes.h"

namespace WGFShaderCompiler {

using namespace flow;

int32_t CFlowGraph::Compile(const DovrShaderInstruction* instructions, uint32_t count) {
    BuildBlocks(instructions, count);
    ProcessBlocks();
    return EmitBlocks();
}

// The steps of a walk that starts again at its first block after every change (the last block
// when it walks backwards), without the steps that cannot change anything: a block's result
// changes only when a successor's did since the block's last step (or the block has had none
// yet), and of those blocks the walk reaches the highest (or lowest) first.
void CFlowGraph::RunBackwardFixedPoint(BlockWorklist::Order order, bool (CBasicBlock::*step)()) {
    const BlockPositions blocks(firstBlock);
    BlockWorklist pending(blocks.Count(), order);
    pending.PushAll();
    while (!pending.Empty()) {
        const uint32_t i = pending.Pop();
        CBasicBlock* b = blocks.At(i);
        SelectPhase(b);
        if ((b->*step)())
            for (uint32_t p : blocks.Predecessors(i)) pending.Push(p);
    }
}

// The walk from the last block backwards.
void CFlowGraph::ComputeLivenessFixedPoint() {
    RunBackwardFixedPoint(BlockWorklist::Order::HighestFirst, &CBasicBlock::UpdateLiveness);
}

void CFlowGraph::ProcessBlocks() {
    switch (declarations->GetCodeType()) {
        case CODE_TYPE_SCALAR: currentBuilder = &scalarBuilder; break;
        case CODE_TYPE_PACKED: currentBuilder = &packedBuilder; break;
        case CODE_TYPE_SOA: currentBuilder = &soaBuilder; break;
        default: throw VordaException(-1);
    }
    for (CBasicBlock* b = firstBlock; b != nullptr; b = b->next) {
        SelectPhase(b);
        currentBuilder->BuildBlock(b);
    }
    ComputeLivenessFixedPoint();
    for (int round = 0; round < 2; ++round) {
        // Label blocks keep their DAGs as built.
        for (CBasicBlock* b = firstBlock; b != nullptr; b = b->next) {
            if (FirstOpcode(b) == kOpLabel) continue;
            SelectPhase(b);
            currentBuilder->OptimizeBlock(b);
        }
        ComputeLivenessFixedPoint();
    }
    if (declarations->GetCodeType() == CODE_TYPE_SOA) AnalyseDivergence();
}

int32_t CFlowGraph::EmitBlocks() {
    if (firstBlock == nullptr || codeGenerator == nullptr) throw VordaException(-1);
    ICodeGenerator& g = *codeGenerator;
    const bool wide = firstBlock->codeType == CODE_TYPE_PACKED || firstBlock->codeType == CODE_TYPE_SOA;

    g.EmitPrologue();
    CBasicBlock* b = firstBlock;
    for (; b != nullptr && FirstOpcode(b) != kOpLabel; b = b->next) {
        SelectPhase(b);
        g.BindLabel(b->label);
        b->container->RebuildSuccessorLists();
        g.GenerateBasicBlock(b);
    }
    g.EmitEpilogue();

    // Subroutines: a "label" block is not generated; its label is bound at the subroutine's
    // entry, after the previous function is closed.
    while (b != nullptr) {
        if (FirstOpcode(b) == kOpLabel) {
            const uint32_t entry = b->label;
            b = b->next;
            if (b == nullptr) break;
            SelectPhase(b);
            g.EndSubroutineFrame(wide);
            g.BindLabel(entry);
            g.BeginSubroutineFrame();
        }
        g.BindLabel(b->label);
        g.GenerateBasicBlock(b);
        b = b->next;
    }
    g.EndSubroutineFrame(wide);
    g.FinishFrame(wide);
    return 0;
}

}  // namespace WGFShaderCompiler
