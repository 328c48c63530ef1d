// CFlowGraph: the graph object, block creation and the construction of the blocks from the
// instruction array (cutting, construct links, edge resolution, predecessors, redundant breaks).
#include "framework/kernforge/jit/flow/CFlowGraph.h"

#include <memory>
#include <unordered_map>
#include <vector>

#include "framework/kernforge/jit/codegen/ICodeGenerator.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/dag/CStack.h"
#include "framework/kernforge/jit/encoder/Status.h"
#include "framework/kernforge/jit/flow/FlowOpcodes.h"

namespace WGFShaderCompiler {

using namespace flow;

// Blocks without instructions point at this one shared nop, so their instruction pointers are
// never null. It lives until the program ends and must not be changed or freed.
const DovrShaderInstruction& GetEmptyInstruction() {
    static const DovrShaderInstruction empty(kOpNop);
    return empty;
}

// The last opcode decides, because control instructions end their block. The count is tested
// first: an empty block still points at the shared nop and would otherwise count as
// BLOCK_KIND_OTHER.
BlockKind GetBlockKind(const CBasicBlock* block) {
    if (block == nullptr || block->instructionCount == 0) return BLOCK_KIND_EMPTY;
    switch (LastOpcode(block)) {
        case kOpLoop: return BLOCK_KIND_LOOP;
        case kOpBreak: return BLOCK_KIND_BREAK;
        case kOpBreakc: return BLOCK_KIND_BREAKC;
        case kOpContinuec: return BLOCK_KIND_CONTINUEC;
        case kOpContinue: return BLOCK_KIND_CONTINUE;
        case kOpEndloop: return BLOCK_KIND_ENDLOOP;
        case kOpIf: return BLOCK_KIND_IF;
        case kOpElse: return BLOCK_KIND_ELSE;
        case kOpEndif: return BLOCK_KIND_ENDIF;
        case kOpSwitch: return BLOCK_KIND_SWITCH;
        case kOpCase: return BLOCK_KIND_CASE;
        case kOpDefault: return BLOCK_KIND_DEFAULT;
        case kOpEndswitch: return BLOCK_KIND_ENDSWITCH;
        case kOpCallc: return BLOCK_KIND_CALLC;
        case kOpCall: return BLOCK_KIND_CALL;
        case kOpRetc: return BLOCK_KIND_RETC;
        case kOpRet: return BLOCK_KIND_RET;
        case kOpDiscard: return BLOCK_KIND_DISCARD;
        case kOpLabel: return BLOCK_KIND_LABEL;
        default: return BLOCK_KIND_OTHER;
    }
}

CFlowGraph::CFlowGraph() = default;

CFlowGraph::~CFlowGraph() { DeleteBlocks(); }

// The graph owns the blocks on the `next` chain, and `next` is read before its block is deleted. A
// block taken off the chain has to be deleted by whoever removes it, as BuildBlocks does.
void CFlowGraph::DeleteBlocks() {
    CBasicBlock* b = firstBlock;
    while (b != nullptr) {
        CBasicBlock* next = b->next;
        delete b;
        b = next;
    }
    firstBlock = lastBlock = nullptr;
}

int32_t CFlowGraph::Clear() {
    DeleteBlocks();
    currentBuilder = nullptr;
    return 0;
}

void CFlowGraph::SetDeclarations(CDeclarations* value) {
    currentBuilder = nullptr;
    declarations = value;
    scalarBuilder.SetDeclarations(value);
    packedBuilder.SetDeclarations(value);
    soaBuilder.SetDeclarations(value);
    scalarBuilder.Reset(true);
    packedBuilder.Reset(true);
    soaBuilder.Reset(true);
    // The blocks of an earlier compile are Clear's to delete; a compile starts without any.
    firstBlock = lastBlock = nullptr;
}

void CFlowGraph::SelectPhase(const CBasicBlock* block) {
    declarations->SetCurrentPhase(static_cast<uint32_t>(block->phase));
}

// Makes an unlinked block that the caller owns. It covers the single instruction `first` until its
// end is known, and it takes over the current phase and main-program flag, so both must be set
// before the call. An unknown code type throws before a label is used up. Scalar and SOA code
// share one block class and differ in the stored codeType.
CBasicBlock* CFlowGraph::NewBlock(const DovrShaderInstruction* first, int32_t phase) {
    const int32_t codeType = declarations->GetCodeType();
    if (codeType < CODE_TYPE_SCALAR || codeType > CODE_TYPE_SOA)
        throw WGFShaderCompilerEncoder::BadAllocation();
    const uint32_t label = codeGenerator->NewLabel();
    std::unique_ptr<CBasicBlock> block;
    if (codeType == CODE_TYPE_PACKED)
        block = std::make_unique<CBasicBlockPacked>(declarations, label, declarations->GetRegisterCount());
    else
        block = std::make_unique<CBasicBlockScalar>(declarations, label, declarations->GetRegisterCount());
    block->codeType = static_cast<uint32_t>(codeType);
    block->inMainProgram = inMainProgram ? 1 : 0;
    block->phase = phase;
    block->firstInstruction = first;
    block->lastInstruction = first;
    return block.release();
}

// ---- Construction -----------------------------------------------------------------------------

class CFlowGraph::Construction {
public:
    Construction(CFlowGraph& graph, const DovrShaderInstruction* instructions, uint32_t count)
        : g_(graph), instructions_(instructions), count_(count) {}

    // Cuts the array in one pass. An instruction that ends its block only requests a split; the
    // next instruction carries it out, then DeferredWork handles the one before, then Apply the
    // current one. For "add, if, mov, endif" this gives the blocks {add, if}, {mov} and {endif}.
    void Run() {
        g_.inMainProgram = true;
        g_.labelBlocks.clear();
        // A bottom entry gives BreakConstruct something to read outside all loops and switches.
        breakInLoop_.Push(false);
        SelectPhase(0);

        cur_ = g_.NewBlock(instructions_, phase_);
        g_.firstBlock = g_.lastBlock = cur_;

        for (uint32_t i = 0; i < count_; ++i) {
            const DovrShaderInstruction* q = instructions_ + i;
            if (pendingSplit_) {
                // NewBlock stamps the current phase on a block, so a hull shader's label must
                // select its phase before the split creates the label's block.
                if (IsHull() && q->opcode == kOpLabel) SelectPhase(FirstIndex(*q, 1));
                SplitAt(q);
                // SplitAt links the two blocks as a fall-through in any case; after an
                // unconditional transfer such as "break" that edge is taken away again.
                if (!keepFallThrough_ && prev_ != nullptr) prev_->fallThrough = nullptr;
                keepFallThrough_ = true;
                pendingSplit_ = false;
            }
            // Has to follow the split: now prev_ is the block that ends with the previous
            // instruction.
            if (i > 0) DeferredWork(instructions_[i - 1]);
            Apply(q);
        }
        // No later instruction closes the final block, so it is closed by hand. With 4
        // instructions and a block starting at index 3, its count is 1.
        cur_->lastInstruction = instructions_ + count_ - 1;
        cur_->instructionCount = static_cast<uint32_t>(instructions_ + count_ - cur_->firstInstruction);

        // A construct left open has no partner for its blocks to branch to.
        const int32_t last = instructions_[count_ - 1].opcode;
        // An "if" or "switch" reaches its stack through the instruction after it, so one at the
        // very end leaves the stacks empty and has to be found by its opcode.
        if (!loops_.Empty() || !ifs_.Empty() || !switches_.Empty() || last == kOpIf ||
            last == kOpSwitch)
            throw VordaException(-1);
    }

private:
    bool IsHull() const { return g_.declarations->GetShaderType() == SHADER_TYPE_HULL; }

    void SelectPhase(int32_t phase) {
        g_.declarations->SetCurrentPhase(static_cast<uint32_t>(phase));
        phase_ = phase;
    }

    // The block a "break" leaves: the innermost loop or switch.
    CBasicBlock* BreakConstruct() {
        return breakInLoop_.Top() ? loops_.Top() : switches_.Top();
    }

    // Records the wish without splitting, so an instruction that ends both its block and the
    // program leaves no empty block behind.
    void EndBlock(bool keepFallThrough) {
        pendingSplit_ = true;
        keepFallThrough_ = keepFallThrough;
    }

    // Ends `cur` before q and starts a new block there.
    void SplitAt(const DovrShaderInstruction* q) {
        // A split requested by the previous instruction may have started a block at q already.
        // Splitting again would leave a block with no instructions.
        if (cur_->firstInstruction == q) return;
        CBasicBlock* block = g_.NewBlock(q, phase_);
        Close(cur_, q);
        Append(cur_, block);
        prev_ = cur_;
        cur_ = block;
        g_.lastBlock = block;
    }

    // `end` is the first instruction after the block. Both pointers must lie in the same array.
    static void Close(CBasicBlock* block, const DovrShaderInstruction* end) {
        block->lastInstruction = end - 1;
        block->instructionCount = static_cast<uint32_t>(end - block->firstInstruction);
    }

    // `after` falls into `block`, which follows it in program order.
    static void Append(CBasicBlock* after, CBasicBlock* block) {
        after->next = block;
        after->fallThrough = block;
        block->previous = after;
    }

    CBasicBlock* NewEmptyBlock() {
        const DovrShaderInstruction* empty = &GetEmptyInstruction();
        CBasicBlock* block = g_.NewBlock(empty, phase_);
        block->instructionCount = 0;
        return block;
    }

    // SOA layout: every "loop" block gets an empty block in front of it, where the generator
    // prepares the loop's lane mask.
    void SplitBeforeLoop(const DovrShaderInstruction* q) {
        std::unique_ptr<CBasicBlock> empty;
        std::unique_ptr<CBasicBlock> loop;
        // Both blocks are allocated before any link changes, so a failure leaves the chain as it
        // was and the unique_ptrs free what was made.
        try {
            empty.reset(NewEmptyBlock());
            if (cur_->firstInstruction != q) loop.reset(g_.NewBlock(q, phase_));
        } catch (...) {
            throw static_cast<int32_t>(WGFShaderCompilerEncoder::kStatusOutOfMemory);
        }
        CBasicBlock* e = empty.release();
        // The loop already starts cur_, so just the empty block is inserted before it, at the head
        // of the graph if nothing precedes. cur_ and lastBlock stay as they are.
        if (!loop) {
            if (prev_ != nullptr) {
                prev_->next = e;
                prev_->fallThrough = e;
            } else {
                g_.firstBlock = e;
            }
            e->previous = prev_;
            e->next = cur_;
            e->fallThrough = cur_;
            cur_->previous = e;
            return;
        }
        CBasicBlock* l = loop.release();
        Close(cur_, q);
        Append(cur_, e);
        Append(e, l);
        prev_ = cur_;
        cur_ = l;
        g_.lastBlock = l;
    }

    // What an instruction leaves for the one after it, once its block has been closed.
    void DeferredWork(const DovrShaderInstruction& previous) {
        switch (previous.opcode) {
            case kOpIf: ifs_.Push(prev_); break;
            case kOpSwitch:
                switches_.Push(prev_);
                // Hides an enclosing loop, so that a "break" inside the switch leaves the switch.
                breakInLoop_.Push(false);
                break;
            case kOpBreakc: prev_->structureStart = BreakConstruct(); break;
            case kOpContinuec: {
                // Takes the innermost loop even from within a switch, unlike a break.
                CBasicBlock* loop = loops_.Top();
                prev_->branchTarget = loop;
                prev_->structureStart = loop;
                break;
            }
            case kOpDiscard:
            // Keeps the subroutine's label block, null in the main program, as the key under which
            // BuildBlocks finds the return sites.
            case kOpRetc: prev_->structureEnd = labelBlock_; break;
            default: break;
        }
    }

    // Calling SplitAt first makes q start its own block; without it, q ends the block it stands
    // in. The argument of EndBlock tells whether control can run on into the following block. The
    // stacks pair each closing instruction with the innermost open construct.
    void Apply(const DovrShaderInstruction* q) {
        switch (q->opcode) {
            case kOpBreak:
                SplitAt(q);
                cur_->structureStart = BreakConstruct();
                EndBlock(false);
                break;
            case kOpCall:
                SplitAt(q);
                // No edge to the next block: control comes back through the return sites that
                // BuildBlocks gives to the subroutine's "ret".
                EndBlock(false);
                break;
            case kOpBreakc:
            case kOpCallc:
            case kOpExceptc:
            case kOpContinuec:
            case kOpDiscard:
            case kOpRetc:
            case kOpIf:
            case kOpSwitch:
                EndBlock(true);
                break;
            case kOpCase:
            case kOpDefault: {
                SplitAt(q);
                CBasicBlock* s = switches_.Top();
                cur_->structureStart = s;
                // Entries are added in program order, which BuildBlocks relies on when it looks at
                // the last one.
                s->AddCaseTarget(cur_);
                if (q->opcode == kOpDefault) s->hasDefault = 1;
                EndBlock(true);
                break;
            }
            case kOpContinue: {
                SplitAt(q);
                CBasicBlock* loop = loops_.Top();
                cur_->branchTarget = loop;
                cur_->structureStart = loop;
                EndBlock(false);
                break;
            }
            case kOpCut:
            case kOpEmit:
            case kOpEmitThenCut:
            case kOpSync:
                SplitAt(q);
                EndBlock(true);
                break;
            case kOpElse: {
                SplitAt(q);
                elses_.Push(cur_);
                CBasicBlock* i = ifs_.Top();
                // Provisional: the false branch must skip the "else" block, which itself just
                // jumps to the "endif". The block after it does not exist yet, so "endif" moves
                // the target on.
                i->branchTarget = cur_;
                i->hasElse = 1;
                cur_->structureStart = i;
                i->structureStart = cur_;
                EndBlock(false);
                break;
            }
            case kOpEndif: {
                SplitAt(q);
                CBasicBlock* i = ifs_.Top();
                if (i->hasElse) {
                    CBasicBlock* e = elses_.Top();
                    elses_.Pop();
                    // For the blocks A {if}, B, C {else}, D, E {endif}, the target of A moves from
                    // C to D and C branches to E. With nothing between "else" and "endif", A goes
                    // straight to E.
                    i->branchTarget = i->branchTarget->next;
                    e->branchTarget = cur_;
                } else {
                    i->branchTarget = cur_;
                }
                ifs_.Pop();
                i->structureEnd = cur_;
                cur_->structureEnd = i;
                cur_->structureStart = i;
                EndBlock(true);
                break;
            }
            case kOpEndloop: {
                SplitAt(q);
                CBasicBlock* loop = loops_.Top();
                loops_.Pop();
                cur_->structureStart = loop;
                cur_->structureEnd = loop;
                loop->structureEnd = cur_;
                // The back edge. As the fall-through is dropped, code after the loop is reached
                // through breaks, whose target is the block behind this one.
                cur_->branchTarget = loop;
                breakInLoop_.Pop();
                EndBlock(false);
                break;
            }
            case kOpEndswitch: {
                SplitAt(q);
                CBasicBlock* s = switches_.Top();
                switches_.Pop();
                cur_->structureStart = s;
                cur_->structureEnd = s;
                s->structureEnd = cur_;
                breakInLoop_.Pop();
                EndBlock(true);
                break;
            }
            case kOpLabel:
                if (IsHull()) SelectPhase(FirstIndex(*q, 1));
                SplitAt(q);
                // Call instructions name a label by number and may precede it, so BuildBlocks
                // looks their targets up in this map after the pass.
                g_.labelBlocks[FirstIndex(*q, 0)] = cur_;
                labelBlock_ = cur_;
                g_.inMainProgram = false;
                cur_->branchTarget = nullptr;
                EndBlock(true);
                break;
            case kOpLoop:
                if (g_.declarations->GetCodeType() == CODE_TYPE_SOA)
                    SplitBeforeLoop(q);
                else
                    SplitAt(q);
                // Pushed at once, since cur_ is the loop's own block after either kind of split.
                loops_.Push(cur_);
                breakInLoop_.Push(true);
                EndBlock(true);
                break;
            case kOpRet:
                SplitAt(q);
                cur_->structureEnd = labelBlock_;
                EndBlock(false);
                break;
            case kOpPhase:
                SplitAt(q);
                // Comes after the split, so the "phase" block keeps the earlier phase and the
                // blocks behind it get the new one.
                SelectPhase(FirstIndex(*q, 0));
                EndBlock(false);
                break;
            default: break;
        }
    }

    CFlowGraph& g_;
    const DovrShaderInstruction* instructions_;
    uint32_t count_;
    // The block in front of cur_ at the latest split, or null while the first block is still being
    // filled.
    CBasicBlock* prev_ = nullptr;
    CBasicBlock* cur_ = nullptr;
    bool pendingSplit_ = false;
    bool keepFallThrough_ = false;
    CBasicBlock* labelBlock_ = nullptr;
    int32_t phase_ = 0;
    // loops_ and elses_ hold blocks that start with their instruction, ifs_ and switches_ blocks
    // that end with it. The top of elses_ belongs to the top of ifs_ when that one has hasElse
    // set.
    CStack<CBasicBlock*> loops_;
    CStack<CBasicBlock*> ifs_;
    CStack<CBasicBlock*> elses_;
    CStack<CBasicBlock*> switches_;
    // Whether the innermost breakable construct is a loop (true) or a switch (false).
    CStack<bool> breakInLoop_;
};

namespace {

bool StartsWith(const CBasicBlock* block, int32_t opcode) { return FirstOpcode(block) == opcode; }

// Where a "break" (or "breakc") of `block` goes: past the loop's "endloop", or to the "endswitch".
CBasicBlock* BreakTarget(const CBasicBlock* block) {
    const CBasicBlock* c = block->structureStart;
    if (c == nullptr || c->structureEnd == nullptr) return nullptr;
    // The "endloop" block jumps back to the loop, so a break has to land behind it. An "endswitch"
    // block just runs on and can be the target itself.
    return StartsWith(c, kOpLoop) ? c->structureEnd->next : c->structureEnd;
}

}  // namespace

// Builds the graph in passes whose order matters: cut blocks and pair constructs, collect return
// sites, settle the edges, derive predecessors from them, then drop redundant breaks. Blocks keep
// pointers into `instructions`, so the array must outlive them. Missing input and unclosed
// constructs throw VordaException.
void CFlowGraph::BuildBlocks(const DovrShaderInstruction* instructions, uint32_t count) {
    if (instructions == nullptr || count == 0 || codeGenerator == nullptr || declarations == nullptr)
        throw VordaException(-1);
    Construction(*this, instructions, count).Run();

    auto labelBlock = [this](int32_t number) -> CBasicBlock* {
        const auto it = labelBlocks.find(number);
        return it != labelBlocks.end() ? it->second : nullptr;
    };

    // Return sites by subroutine: the block after each call of it, in program order. A call of
    // a label that no "label" defines has no target and is no call site of anything.
    std::unordered_map<const CBasicBlock*, std::vector<CBasicBlock*>> returnSites;
    for (CBasicBlock* b = firstBlock; b != nullptr; b = b->next) {
        CBasicBlock* callee = nullptr;
        if (StartsWith(b, kOpCall))
            callee = labelBlock(FirstIndex(*b->firstInstruction, 0));
        else if (LastOpcode(b) == kOpCallc)
            callee = labelBlock(FirstIndex(*b->lastInstruction, 1));
        // A call in the last block records a null site, which is why the predecessor pass tests
        // case targets for null.
        if (callee != nullptr) returnSites[callee].push_back(b->next);
    }
    auto addReturnSites = [&](CBasicBlock* b) {
        if (b->structureEnd == nullptr) return;
        const auto it = returnSites.find(b->structureEnd);
        if (it == returnSites.end()) return;
        // Return edges share the list of switch targets, so a subroutine called from three places
        // gives its "ret" three successors.
        for (CBasicBlock* site : it->second) b->caseTargets.push_back(site);
    };

    const bool soa = declarations->GetCodeType() == CODE_TYPE_SOA;
    for (CBasicBlock* b = firstBlock; b != nullptr; b = b->next) {
        switch (FirstOpcode(b)) {
            case kOpBreak: b->branchTarget = BreakTarget(b); break;
            case kOpCall: b->branchTarget = labelBlock(FirstIndex(*b->firstInstruction, 0)); break;
            case kOpRet: addReturnSites(b); break;
            default: break;
        }
        switch (LastOpcode(b)) {
            case kOpBreakc: b->branchTarget = BreakTarget(b); break;
            case kOpCallc: b->branchTarget = labelBlock(FirstIndex(*b->lastInstruction, 1)); break;
            case kOpContinue:
            case kOpContinuec:
                // SOA code continues at the "endloop", which restores the loop's lane mask.
                if (soa && b->branchTarget != nullptr) b->branchTarget = b->branchTarget->structureEnd;
                break;
            case kOpDiscard:
            case kOpRetc:
                // The way on becomes the branch edge and the fall-through is emptied; inside a
                // subroutine the return sites are added as further successors.
                b->branchTarget = b->fallThrough;
                b->fallThrough = nullptr;
                addReturnSites(b);
                break;
            case kOpIf:
                // Moves the target from the "endif" to the block behind it, or to null at the end
                // of the program. With an "else" the target was settled during the pass.
                if (!b->hasElse && b->branchTarget != nullptr) b->branchTarget = b->branchTarget->next;
                break;
            case kOpSwitch:
                // A switch without cases runs on at its "endswitch"; one whose last entry is a
                // "default" always jumps.
                if (b->caseTargets.empty() || StartsWith(b->caseTargets.back(), kOpCase))
                    b->fallThrough = b->structureEnd;
                else if (StartsWith(b->caseTargets.back(), kOpDefault))
                    b->fallThrough = nullptr;
                break;
            default: break;
        }
    }

    // Runs after all targets are final. A block whose branch and fall-through agree is entered
    // once.
    for (CBasicBlock* b = firstBlock; b != nullptr; b = b->next) {
        if (b->fallThrough != nullptr) b->fallThrough->predecessors.push_back(b);
        if (b->branchTarget != nullptr && b->branchTarget != b->fallThrough)
            b->branchTarget->predecessors.push_back(b);
        for (CBasicBlock* s : b->caseTargets)
            if (s != nullptr) s->predecessors.push_back(b);
    }

    // A "break" right before its target (the last "break" of a switch) only falls into it.
    std::vector<std::unique_ptr<CBasicBlock>> removed;
    for (CBasicBlock* b = firstBlock; b != nullptr;) {
        CBasicBlock* following = b->next;
        if (!StartsWith(b, kOpBreak) || following == nullptr || b->branchTarget != following) {
            b = following;
            continue;
        }
        // Takes over ownership but deletes at the end of the function, since the block is still
        // read below.
        removed.emplace_back(b);
        // Works on a copy, so the walk stays valid even if redirecting an edge changes the list.
        const std::vector<CBasicBlock*> predecessors = b->predecessors;
        for (CBasicBlock* p : predecessors) p->RedirectSuccessor(b);
        // Clears the back references, which would otherwise point at a deleted block.
        for (CBasicBlock* s : b->Successors()) std::erase(s->predecessors, b);
        if (b->previous != nullptr)
            b->previous->next = following;
        else
            firstBlock = following;
        // `following` is not null here, so the removed block was not the last and lastBlock needs
        // no change.
        following->previous = b->previous;
        // A construct that ended at the removed block now ends at the one taking its place.
        if (b->structureEnd != nullptr && b->structureEnd->structureEnd == b)
            b->structureEnd->structureEnd = following;
        if (b->structureStart != nullptr && b->structureStart->structureEnd == b)
            b->structureStart->structureEnd = following;
        b = following;
    }
}

}  // namespace WGFShaderCompiler
