// The control-flow graph of one compile: it cuts the working instruction array into basic blocks
// (`CBasicBlock`, jit/dag), links them by the structured constructs of the instruction set
// (loops, if/else, switch/case, subroutine labels, calls and returns), and drives everything that
// works block by block: the DAG builder of the chosen layout, the liveness fixed points around two
// rounds of `OptimizeBlock`, the SOA divergence analysis with its mask slots, and finally the code
// generator, which sees the blocks in program order, main program first.
//
// One graph belongs to one compiler object and serves one compile at a time: `SetDeclarations`,
// `SetCodeGenerator`, `Compile`, then (after the generator's `Finish`) `Clear`.
//
// Block fields used here go by the block class's names: `previous` (program order), `caseTargets`
// (the further successors: a switch's case blocks, a return's return sites), `firstCaseTarget`,
// `structureEnd` (the partner block of a construct; for "ret", "retc" and "discard" the "label"
// block of their subroutine), `structureStart` (the construct a block belongs to; an "if" with an
// "else" names its "else" block), `varyingBranch` (the block's control instruction acts
// differently per lane), `divergent` (the block runs under a partial lane mask), `flowScratch`
// (the divergence step has seen the block's current state), `varyingInputChanged`.
//
// Failures: an opening instruction missing for a closing one ("endif" without "if", "break"
// outside any loop or switch, ...) raises `EStackOutOfRange`; an "if", "loop" or "switch" still
// open at the end of the program, an empty program, no code generator or a layout without a DAG
// builder raise `VordaException` -1; a block for a code type other than 0-2 raises
// `BadAllocation`; a failure inside the SOA split before a "loop" raises the 32-bit status
// E_OUTOFMEMORY. Whatever the builders, blocks and generator throw passes through. Blocks made so
// far stay linked until `Clear` or the destructor deletes them.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "framework/kernforge/jit/builder/CDAGBuilderPacked.h"
#include "framework/kernforge/jit/builder/CDAGBuilderSOA.h"
#include "framework/kernforge/jit/builder/CDAGBuilderScalar.h"
#include "framework/kernforge/jit/flow/BlockWorklist.h"

namespace WGFShaderCompiler {

class CBasicBlock;
class CDeclarations;
class DovrShaderInstruction;
class ICodeGenerator;

// What a block's last instruction makes of it, for the SOA divergence analysis and the SOA code
// generators. A block without instructions (the empty block before an SOA "loop") is kind 0.
enum BlockKind : uint32_t {
    BLOCK_KIND_EMPTY = 0,
    BLOCK_KIND_OTHER = 1,
    BLOCK_KIND_LOOP = 2,
    BLOCK_KIND_BREAK = 3,
    BLOCK_KIND_BREAKC = 4,
    BLOCK_KIND_CONTINUEC = 5,
    BLOCK_KIND_CONTINUE = 6,
    BLOCK_KIND_ENDLOOP = 7,
    BLOCK_KIND_IF = 8,
    BLOCK_KIND_ELSE = 9,
    BLOCK_KIND_ENDIF = 10,
    BLOCK_KIND_SWITCH = 11,
    BLOCK_KIND_CASE = 12,
    BLOCK_KIND_DEFAULT = 13,
    BLOCK_KIND_ENDSWITCH = 14,
    BLOCK_KIND_CALLC = 15,
    BLOCK_KIND_CALL = 16,
    BLOCK_KIND_RETC = 17,
    BLOCK_KIND_RET = 18,
    BLOCK_KIND_DISCARD = 19,
    BLOCK_KIND_LABEL = 20,
};

// The kind of a block by its instruction count and last instruction.
BlockKind GetBlockKind(const CBasicBlock* block);

// The one process-wide "nop" record that empty blocks point at as their first and last
// instruction (count 0).
const DovrShaderInstruction& GetEmptyInstruction();

class CFlowGraph {
public:
    CFlowGraph();
    virtual ~CFlowGraph();
    CFlowGraph(const CFlowGraph&) = delete;
    CFlowGraph& operator=(const CFlowGraph&) = delete;

    // Builds the blocks of the array, processes them and drives the code generator over them.
    // The array must stay alive until Clear: the blocks point into it.
    virtual int32_t Compile(const DovrShaderInstruction* instructions, uint32_t count);
    // Deletes every block; returns 0.
    virtual int32_t Clear();
    // Starts a compile: keeps the declarations, hands them to the three builders and resets them
    // fully; forgets (without deleting) the blocks.
    virtual void SetDeclarations(CDeclarations* value);

    void SetCodeGenerator(ICodeGenerator* generator) { codeGenerator = generator; }

    // ---- The steps of Compile, in their order ----------------------------------------------
    // Construction: blocks, their links and targets, return sites, predecessors, and the removal
    // of each "break" that stands right before its target.
    void BuildBlocks(const DovrShaderInstruction* instructions, uint32_t count);
    // DAGs, liveness fixed points around two OptimizeBlock rounds, and for the SOA layout the
    // divergence analysis, mask slots and pixel liveness.
    void ProcessBlocks();
    // The emission protocol; returns what the generator's last step returns (0).
    int32_t EmitBlocks();

    // ---- Parts of the steps ------------------------------------------------------------------
    // Backward liveness to a fixed point: the result of walks from lastBlock that start again
    // after every change, with a step only for the blocks whose successors changed.
    void ComputeLivenessFixedPoint();
    // The SOA analyses: block kinds, reset, varying fixed point with propagation, mask slots,
    // and for pixel shaders the pixel liveness.
    void AnalyseDivergence();
    void AssignBlockKinds();
    void AssignMaskSlots();
    void ComputePixelLiveness();
    // The propagation walk of one divergent block; true when it put a block under divergence
    // that was not before. Every block it walks or sets a flag of is added to `touched`.
    bool PropagateDivergence(CBasicBlock* block, std::vector<CBasicBlock*>& touched);

    // ---- State -------------------------------------------------------------------------------
    CBasicBlock* firstBlock = nullptr;
    CBasicBlock* lastBlock = nullptr;
    ICodeGenerator* codeGenerator = nullptr;
    // The block each "label" instruction starts, by label number.
    std::map<int32_t, CBasicBlock*> labelBlocks;
    bool inMainProgram = true;
    CDeclarations* declarations = nullptr;
    CDAGBuilder* currentBuilder = nullptr;
    CDAGBuilderScalar scalarBuilder;
    CDAGBuilderPacked packedBuilder;
    CDAGBuilderSOA soaBuilder;

private:
    class Construction;

    // A new block of the graph's code type, starting at `first`, for `phase`.
    CBasicBlock* NewBlock(const DovrShaderInstruction* first, int32_t phase);
    void SelectPhase(const CBasicBlock* block);
    void DeleteBlocks();
    // A backward analysis to its fixed point: `step` on the blocks in the order of a walk that
    // starts again after every change (`order` of the first block it starts at), each block
    // stepped only when one of its successors changed since its last step.
    void RunBackwardFixedPoint(BlockWorklist::Order order, bool (CBasicBlock::*step)());
    // One varying fixed point (step 3 of the analysis) over the graph's blocks, starting with
    // the blocks `pending` holds; the blocks it steps are added to `stepped`.
    void ComputeVaryingFixedPoint(const BlockPositions& blocks, BlockWorklist& pending,
                                  std::vector<uint32_t>& stepped);
};

}  // namespace WGFShaderCompiler
