// One basic block of a shader's flow graph: its instructions, links, DAG container, and one
// step each of three data-flow analyses over the shader's flat temp components (liveness,
// lane variance, needed liveness). The flow graph repeats the steps until nothing changes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/kernforge/jit/dag/BitSet.h"
#include "framework/kernforge/jit/dag/CDAGContainer.h"

namespace WGFShaderCompiler {

class CDeclarations;
class DovrShaderInstruction;
class ExpressionQuad;

class CBasicBlock {
public:
    CBasicBlock(const CBasicBlock&) = delete;
    CBasicBlock& operator=(const CBasicBlock&) = delete;
    virtual ~CBasicBlock();

    // Deletes the container early.
    virtual void ReleaseContainer();
    // Does a store's value live on after the block (an output, or a live-out component)?
    virtual bool IsLiveOut(const ExpressionQuad* node) const = 0;
    // Does a load read a value that can differ between the lanes that run together?
    virtual bool IsVaryingInput(const ExpressionQuad* node) const;
    // Is a store needed after the block (pixel shaders)?
    virtual bool IsNeededOut(const ExpressionQuad* node) const;

    // Unlinks `removed`: every successor link (and structureEnd) naming it names its `next`.
    void RedirectSuccessor(CBasicBlock* removed);
    void AddCaseTarget(CBasicBlock* target);
    // One step of each analysis; true when the block's result set changed.
    bool UpdateLiveness();
    bool UpdateVariance();
    bool UpdateNeededLiveness();
    // fallThrough, branchTarget when it differs, then the non-null case targets.
    std::vector<CBasicBlock*> Successors() const;

    CBasicBlock* firstCaseTarget = nullptr;
    CBasicBlock* fallThrough = nullptr;
    CBasicBlock* branchTarget = nullptr;
    // The case and default blocks of a switch that ends in this block.
    std::vector<CBasicBlock*> caseTargets;
    std::vector<CBasicBlock*> predecessors;
    CBasicBlock* next = nullptr;
    CBasicBlock* previous = nullptr;
    // The block that closes the control structure this block opens.
    CBasicBlock* structureEnd = nullptr;
    // The block that opens the innermost control structure containing this block.
    CBasicBlock* structureStart = nullptr;
    uint32_t label = 0;
    const DovrShaderInstruction* firstInstruction = nullptr;
    const DovrShaderInstruction* lastInstruction = nullptr;
    uint32_t instructionCount = 0;
    // Flow-graph bookkeeping: an "if" block with an "else"; the graph's main-program flag when
    // the block was made.
    uint8_t hasElse = 0;
    uint8_t inMainProgram = 0;
    int32_t phase = 0;
    std::unique_ptr<CDAGContainer> container;
    const CDeclarations* declarations = nullptr;
    uint32_t codeType = 0;
    // Component-mask passes run on the block; wraps at 256.
    uint8_t passCounter = 0;
    BitSet liveIn;
    // All ones until the first liveness step: nothing counts as dead before then.
    BitSet liveOut;
    BitSet varyingIn;
    BitSet varyingInAccumulator;
    BitSet varyingOut;
    // Pixel shaders only.
    BitSet neededIn;
    BitSet neededOut;
    BitSet previousResult;
    uint8_t varyingInputChanged = 0;
    uint8_t flowScratch = 0;
    // The block lies inside control flow whose condition is lane-varying.
    uint8_t divergent = 0;
    // The block's conditional or case test is lane-varying.
    uint8_t varyingBranch = 0;
    // Mask slots of the SOA divergence analysis.
    int32_t maskSlot = 0;
    int32_t defaultSlot = 0;
    int32_t switchMaskTop = 0;
    uint8_t hasDefault = 0;
    int32_t loopMaskTop = 0;
    int32_t ifMaskTop = 0;
    uint8_t returnMaskTop = 0;
    // Control-flow kind, set by the flow graph from the block's instructions.
    uint32_t kind = 0;
    uint8_t hasDivergentContinue = 0;

protected:
    // Allocates the analysis sets for tempCount x 4 + 4 bits; the derived constructors make
    // the layout's container.
    CBasicBlock(const CDeclarations* decl, uint32_t codeLabel, int32_t tempCount);

    // The flat component index operand 1 names.
    static int64_t RegisterComponent(const ExpressionQuad* node);
    // Does some element of the node's x# array have `component` in `set`?
    bool AnyArrayElementIn(const ExpressionQuad* node, uint32_t component,
                           const BitSet& set) const;
};

// Scalar (code type 0) and SOA (2) blocks.
class CBasicBlockScalar final : public CBasicBlock {
public:
    CBasicBlockScalar(const CDeclarations* decl, uint32_t codeLabel, int32_t tempCount);
    bool IsLiveOut(const ExpressionQuad* node) const override;
};

// Packed (code type 1) blocks.
class CBasicBlockPacked final : public CBasicBlock {
public:
    CBasicBlockPacked(const CDeclarations* decl, uint32_t codeLabel, int32_t tempCount);
    bool IsLiveOut(const ExpressionQuad* node) const override;
    // The store's mask becomes what its memory successors read plus what is live after the
    // block.
    virtual void MarkLiveComponents(ExpressionQuad* node);
};

}  // namespace WGFShaderCompiler
