// Control flow enters a block's DAG only at its two ends: the transfer that opens a block
// ("break", "continue", "endloop", "else", "call", "ret") and the conditional instruction that
// closes it become branch, call, discard and end-of-program nodes. A branch node names its
// target by the target block's label; -1 means none (a return, or the generator's exit).
#include "framework/kernforge/jit/builder/CDAGBuilder.h"

#include "framework/kernforge/jit/core/DovrShaderInstruction.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace WGFShaderCompiler {

namespace {

// These values are compared with the opcode of a block's first or last instruction. The case and
// default opcodes add no node when they open their own block; they are looked for only while
// EndBlock expands a switch.
enum : int32_t {
    kOpBreak = 2,
    kOpBreakc = 3,
    kOpCall = 4,
    kOpCallc = 5,
    kOpCase = 6,
    kOpContinue = 7,
    kOpContinuec = 8,
    kOpDefault = 10,
    kOpDiscard = 13,
    kOpElse = 18,
    kOpEndloop = 22,
    kOpIf = 31,
    kOpRet = 62,
    kOpRetc = 63,
    kOpSwitch = 78,
    kOpExceptc = 217,
};

// A missing block becomes -1, which is stored as 0xFFFFFFFF in the unsigned label lane, so no real
// block may carry that label.
int32_t LabelOf(const CBasicBlock* block) {
    return block != nullptr ? static_cast<int32_t>(block->label) : -1;
}

const DovrShaderInstruction* FirstOf(const CBasicBlock* block) {
    return block != nullptr && block->instructionCount > 0 ? block->firstInstruction : nullptr;
}

}  // namespace

// The tested value is stored for the conditional kinds only. Kind 122 is the unconditional jump,
// so whatever a caller passes along with it is ignored.
void CDAGBuilder::AddBranchNode(int32_t kind, int32_t target, const LiteralValue& tested) {
    ScratchNode node(*this);
    node->kind = kind;
    if (kind != 122) node->operands[1].value = tested;
    LiteralValue& label = node->operands[0].value;
    label.Clear();
    label.lanes[0] = static_cast<uint32_t>(target);
    AddNode(node.get());
}

// The block passed in is the one the jump leaves, not the one it reaches: the target is its
// branchTarget. Passing null is how callers ask for a jump with label -1.
void CDAGBuilder::AddJumpToBlock(int32_t kind, const CBasicBlock* block, const LiteralValue& tested) {
    AddBranchNode(kind, block != nullptr ? LabelOf(block->branchTarget) : -1, tested);
}

void CDAGBuilder::AddCallNode(int32_t kind, const CBasicBlock* block, const LiteralValue& argument) {
    ScratchNode node(*this);
    node->kind = kind;
    node->operands[1].value = argument;
    LiteralValue& target = node->operands[0].value;
    target.Clear();
    target.kind = LITERAL_INTEGER;
    target.tag = LITERAL_TAG_IDENTIFIER;
    target.lanes[0] = static_cast<uint32_t>(block != nullptr ? LabelOf(block->branchTarget) : -1);
    AddNode(node.get());
}

void CDAGBuilder::AddProgramEndNode() {
    ScratchNode node(*this);
    node->kind = 125;
    LiteralValue& zero = node->operands[0].value;
    zero.Clear();
    zero.kind = LITERAL_INTEGER;
    zero.tag = LITERAL_TAG_IDENTIFIER;
    AddNode(node.get());
}

// The opcodes handled here and in EndBlock do not overlap, so a block with a single instruction,
// which is both first and last, gets its nodes from one of the two methods and never from both.
void CDAGBuilder::BeginBlock(CBasicBlock* block) {
    const DovrShaderInstruction* first = FirstOf(block);
    if (first == nullptr) return;
    const LiteralValue none;
    switch (first->opcode) {
        case kOpBreak:
        case kOpContinue:
        case kOpEndloop: AddJumpToBlock(122, block, none); break;
        case kOpElse:
            if (block->label != 0) AddJumpToBlock(122, block, none);
            break;
        case kOpCall: AddCallNode(124, block, none); break;
        case kOpRet:
            if (block->inMainProgram == 0)
                AddJumpToBlock(122, nullptr, none);  // a jump without target returns
            else
                AddProgramEndNode();
            break;
        default: break;
    }
}

void CDAGBuilder::EndBlock(CBasicBlock* block) {
    if (block == nullptr || block->instructionCount == 0 || block->lastInstruction == nullptr) return;
    const DovrShaderInstruction& closing = *block->lastInstruction;
    const int32_t opcode = closing.opcode;
    // The sense of the condition. It leaves the test node unchanged and only picks which of two
    // opposite branch kinds follows it.
    const bool nonZero = closing.declWord0 != 0;
    const bool subroutine = block->inMainProgram == 0;

    // The test of a conditional: kind 119 with the condition in both sources; the branches
    // take its component 0.
    auto test = [&]() {
        LiteralValue a[4], r[4];
        SelectConditionComponent(closing.operands[0]);
        LoadSourceOperand(closing.operands[0], a, GetOpcodeDataType(opcode, true), false, false);
        AddBinaryNodes(GetNodeKind(opcode), r, a, a, DATA_INTEGER);
        return r[0];
    };

    switch (opcode) {
        case kOpIf: {
            const LiteralValue r = test();
            // An if branches when its condition fails, to get past its body, while breakc and
            // continuec branch when theirs holds. That is why the same nonZero picks 121 here and
            // 123 there.
            AddJumpToBlock(nonZero ? 121 : 123, block, r);
            break;
        }
        case kOpBreakc:
        case kOpContinuec: {
            const LiteralValue r = test();
            AddJumpToBlock(nonZero ? 123 : 121, block, r);
            break;
        }
        case kOpRetc: {
            const LiteralValue r = test();
            if (subroutine) {
                AddJumpToBlock(nonZero ? 123 : 121, nullptr, r);
            } else {
                // In the main program the branch has the opposite sense and jumps round the end
                // node added right after it. With nonZero set, a subroutine gets 123 to label -1,
                // while the main program gets 121 to the branch target and then node 125. The
                // branch must come first, or the program would end whatever the condition.
                AddJumpToBlock(nonZero ? 121 : 123, block, r);
                AddProgramEndNode();
            }
            break;
        }
        case kOpDiscard: {
            const LiteralValue r = test();
            if (subroutine) {
                AddJumpToBlock(nonZero ? 126 : 127, nullptr, r);
            } else {
                // Same scheme as retc, with discard's own pair of kinds: the end node that follows
                // is reached only when this branch is not taken.
                AddJumpToBlock(nonZero ? 127 : 126, block, r);
                AddProgramEndNode();
            }
            break;
        }
        case kOpCallc:
        case kOpExceptc: {
            const LiteralValue r = test();
            const int32_t kind = nonZero ? 121 : 123;
            // The call or exception is made conditional by jumping round it, so this branch has
            // the inverse sense and has to be added before the nodes it skips. Without a
            // fall-through block it goes to label -1.
            if (block->fallThrough != nullptr)
                AddBranchNode(kind, LabelOf(block->fallThrough), r);
            else
                AddJumpToBlock(kind, nullptr, r);
            if (opcode == kOpCallc) {
                AddCallNode(124, block, r);
            } else {
                {
                    ScratchNode node(*this);
                    node->kind = 33;
                    node->operands[1].value.SetInteger(
                        static_cast<uint32_t>(closing.operands[1].index[0].immediate));
                    AddNode(node.get());
                }
                // After node 33 control does not go on to the next block: the jump is
                // unconditional and has no target.
                AddJumpToBlock(122, nullptr, r);
            }
            break;
        }
        case kOpSwitch: {
            // The cases are tried in list order; the first match is taken, then the default
            // (the last one listed) or the switch's end.
            const CBasicBlock* fallback = nullptr;
            LiteralValue last;
            // A default is only remembered here, so its place in the list does not cut off later
            // cases. With case 1 at label 5, default at label 6 and case 2 at label 7, the nodes
            // are compare and branch to 5, compare and branch to 7, then a plain jump to 6.
            for (const CBasicBlock* entry : block->caseTargets) {
                const DovrShaderInstruction* first = FirstOf(entry);
                if (first == nullptr) continue;
                if (first->opcode == kOpDefault) {
                    fallback = entry;
                    continue;
                }
                if (first->opcode != kOpCase) continue;
                LiteralValue a[4], b[4], r[4];
                // Loading the case literal can overwrite the builder's sourceSwizzle, so the
                // selector is set up and loaded again for each case.
                SelectConditionComponent(closing.operands[0]);
                LoadSourceOperand(closing.operands[0], a, DATA_INTEGER, false, false);
                LoadSourceOperand(first->operands[0], b, DATA_INTEGER, false, false);
                AddBinaryNodes(120, r, a, b, DATA_INTEGER);
                AddBranchNode(121, LabelOf(entry), r[0]);
                last = r[0];
            }
            AddBranchNode(122, fallback != nullptr ? LabelOf(fallback) : LabelOf(block->structureEnd), last);
            break;
        }
        default: break;
    }
}

}  // namespace WGFShaderCompiler
