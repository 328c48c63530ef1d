// The generated function outside the node emitters: prologue and epilogue, the main frame with
// its saved registers, the subroutine frames, the walk that orders a block's nodes and the
// floating-point mode switch around each node.
//
// Frame of the main function, from the entry rsp down: the saved general registers (rsi, rdi,
// rbx, rbp, r12-r15, each saved when used; rsi, rdi and rbx also when a context slot is based on
// them) at -8, -16, ...; padding to 16 bytes; the saved vector registers xmm6-xmm15 (ymm with a
// 256-bit encoder) that were used; the spill area, addressed from the new rsp. rsp is lowered
// before anything is stored and raised only after everything is read back, so nothing lives
// below rsp, where a signal handler may write.
#include <algorithm>
#include <vector>

#include "framework/kernforge/jit/codegen/CodeGenerator.h"
#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/codegen/InstructionIds.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/CompileOptions.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/dag/CDAGContainer.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/runtime/UnifiedShaderContextLayout.h"

namespace WGFShaderCompiler {

using namespace WGFShaderCompilerEncoder;

namespace {

constexpr int32_t RoundUp16(int32_t bytes) { return (bytes + 15) & ~15; }

}  // namespace

template <int Level>
void CodeGenerator<Level>::EmitPrologue() {
    exitLabel = NewLabel();
    // A placeholder, so that the list never starts empty; FinishFrame removes it.
    encoder->NOP();
    if constexpr (Level == 3) encoder->VZEROUPPER();
    frameRecorder->MarkPrologue();

    encoder->MOV(Gpr64(Gpr::kRbx), Gpr64(Gpr::kRcx));
    inMainFunction = true;
    if (IsCompute()) {
        encoder->MOV(Gpr64(Gpr::kRdi), SlotOperand(40, 0, 0, 0, 64));
        encoder->MOV(Gpr64(Gpr::kRsi), GetThreadLoopOperand(0));
    }
    const int32_t usage = FloatingPointUsage();
    if (usage != 0) {
        encoder->STMXCSR(GetFloatControlOperand(0));
        encoder->STMXCSR(GetFloatControlOperand(1));
        // Clears denormals-are-zero (bit 6) and flush-to-zero (bit 15) for double code.
        encoder->AND(GetFloatControlOperand(1), encoder->MakeImmediate32(0x7FBF));
        if (usage == 1) encoder->LDMXCSR(GetFloatControlOperand(1));
    }
    if (IsCompute()) {
        // The CALL pushes the address of the body; the code at `capture` keeps it in slot 44 as
        // the resume address of the thread loop and returns to it.
        const uint32_t body = NewLabel(), capture = NewLabel();
        encoder->JMP(encoder->MakeJumpTarget(body));
        BindLabel(capture);
        encoder->POP(GetThreadLoopOperand(3));
        encoder->PUSH(GetThreadLoopOperand(3));
        encoder->RET_NEAR();
        BindLabel(body);
        encoder->CALL_NEAR(encoder->MakeCallTarget(capture));
    }
}

template <int Level>
void CodeGenerator<Level>::EmitEpilogue() {
    BindLabel(exitLabel);
    inMainFunction = false;
    mainSpillMaximum = std::max(mainSpillMaximum, spillSlots->highWaterMark);
    // The frame routine slots lie behind the spill slots; their calls run with rsp 32 lower.
    frameRoutineBase = RoundUp16(mainSpillMaximum * 4);
    spillAreaSize = static_cast<uint32_t>(RoundUp16(frameRoutineBase + 8 * static_cast<int32_t>(frameRoutines.size())));
    for (size_t k = 0; k < frameRoutines.size(); ++k)
        for (COperand* call : frameRoutines[k].calls)
            call->MakeMemory(kModeBaseOnly, kNoRegister, Gpr::kRsp, frameRoutineBase + 8 * static_cast<int32_t>(k) + 32, 64);
    if (IsCompute()) {
        // The end of the thread loop: on to the next thread record until the last one.
        const int32_t recordSize =
            static_cast<int32_t>(codeContainer->GetContextLayout().GetLayoutTableValue(ThreadRegion));
        const uint32_t done = NewLabel();
        encoder->ADD(Gpr64(Gpr::kRsi), encoder->MakeImmediate32(recordSize));
        encoder->CMP(GetThreadLoopOperand(1), Gpr64(Gpr::kRsi));
        encoder->JZ(encoder->MakeJumpTarget(done));
        encoder->MOV(GetThreadLoopOperand(2), Gpr64(Gpr::kRsi));
        encoder->JMP(GetThreadLoopOperand(3));
        BindLabel(done);
    }
    if (FloatingPointUsage() == 1) encoder->LDMXCSR(GetFloatControlOperand(0));
    frameRecorder->MarkEpilogue();
    if constexpr (Level == 3) encoder->VZEROUPPER();
    encoder->RET_NEAR();
}

template <int Level>
void CodeGenerator<Level>::BeginSubroutineFrame() {
    CInstructionNode* before = encoder->GetLastNode();
    CInstructionNode* adjustment = encoder->SUB(Gpr64(Gpr::kRsp), encoder->MakeImmediate32(0));
    frameRecorder->RecordSubroutineEntry(before, adjustment);
    subroutineSpillMaximum = 0;
    // The subroutine's spill slots are addressed from its own rsp: measure them alone.
    spillSlots->highWaterMark = 0;
}

template <int Level>
void CodeGenerator<Level>::EmitSubroutineFrameRelease() {
    frameRecorder->AddSubroutineRelease(encoder->ADD(Gpr64(Gpr::kRsp), encoder->MakeImmediate32(0)));
}

template <int Level>
void CodeGenerator<Level>::EndSubroutineFrame(bool) {
    if (!frameRecorder->HasSubroutineEntry()) return;
    subroutineSpillMaximum = std::max(subroutineSpillMaximum, spillSlots->highWaterMark);
    // The extra 8 bytes keep rsp 16-byte aligned below the pushed return address.
    frameRecorder->FillSubroutineFrame(RoundUp16(subroutineSpillMaximum * 4) + 8);
}

template <int Level>
void CodeGenerator<Level>::FinishFrame(bool flag) {
    CodeGenLabels& frame = *frameRecorder;
    if (frame.GetPrologue() == nullptr || frame.GetEpilogue() == nullptr)
        throw VordaException(-1, "code generator: FinishFrame without prologue and epilogue");

    struct Save {
        uint8_t reg;
        int32_t offset;  // from the entry rsp
    };
    static constexpr uint8_t kGeneralOrder[] = {Gpr::kRsi, Gpr::kRdi, Gpr::kRbx, Gpr::kRbp,
                                                Gpr::kR12, Gpr::kR13, Gpr::kR14, Gpr::kR15};
    std::vector<Save> general, vector;
    int32_t d = 0;
    for (uint8_t r : kGeneralOrder) {
        // The prologue loads the context pointers: rbx always, rsi and rdi where a slot is based
        // on them (compute shaders).
        const bool base = r == Gpr::kRbx || ((r == Gpr::kRsi || r == Gpr::kRdi) && contextLayout->IsBaseRegister(r));
        if (generalFile.used[r] || base) general.push_back({r, d -= 8});
    }
    // The entry rsp is 8 more than a multiple of 16: the vector saves start 16-byte aligned.
    d -= (8 * static_cast<int32_t>(general.size()) + 8) % 16;
    const int32_t width = static_cast<int32_t>(encoder->GetVectorWidth() / 8);
    for (uint8_t r = 6; r < 16; ++r)
        if (vectorFile.used[r]) vector.push_back({r, d -= width});
    const int32_t spill = static_cast<int32_t>(spillAreaSize);
    const int32_t total = spill - d;  // the spill area and everything saved below the entry rsp

    const bool aligned32 = flag && spill > 0 && width == 32;
    const bool storesRsp = aligned32 || isGeometryShader != 0;
    const int32_t rspSlot = contextLayout->GetOffset(18, 0, 0);
    const uint8_t rspSlotBase = contextLayout->GetBaseRegister(18);
    if (storesRsp && rspSlotBase >= 16)
        throw VordaException(-1, "code generator: the context layout has no slot for the entry rsp");
    namespace Id = InstructionId;
    const int32_t vectorMove = width == 16 ? Id::MOVAPS : Id::MOVUPS;
    const uint32_t vectorBits = static_cast<uint32_t>(width) * 8;
    COperand* rsp = Gpr64(Gpr::kRsp);

    // Function entry. The context pointer is still in rcx; rbx receives it after the frame.
    if (storesRsp) frame.InsertAtPrologue(Id::MOV, encoder->MakeBaseMemory(Gpr::kRcx, rspSlot, 64), rsp);
    frame.InsertAtPrologue(Id::SUB, rsp, encoder->MakeImmediate32(total));
    for (const Save& s : general)
        frame.InsertAtPrologue(Id::MOV, encoder->MakeBaseMemory(Gpr::kRsp, total + s.offset, 64), Gpr64(s.reg));
    for (const Save& s : vector)
        frame.InsertAtPrologue(vectorMove, encoder->MakeBaseMemory(Gpr::kRsp, total + s.offset, vectorBits),
                               Vec(s.reg));
    if (aligned32) frame.InsertAtPrologue(Id::AND, rsp, encoder->MakeImmediate(-32));
    InsertFrameRoutineLookups();

    // Function exit: everything is read back while rsp still lies below it.
    uint8_t saveBase = Gpr::kRsp;
    int32_t saveDisplacement = total;
    if (storesRsp) {
        // rsp may be deeper (a geometry shader leaving from a subroutine) or aligned down: the
        // saves are found from the entry rsp kept in slot 18. rax is free at the exit.
        frame.InsertAtEpilogue(Id::MOV, Gpr64(Gpr::kRax), encoder->MakeBaseMemory(rspSlotBase, rspSlot, 64));
        saveBase = Gpr::kRax;
        saveDisplacement = 0;
    }
    for (const Save& s : general)
        frame.InsertAtEpilogue(Id::MOV, Gpr64(s.reg),
                               encoder->MakeBaseMemory(saveBase, saveDisplacement + s.offset, 64));
    for (const Save& s : vector)
        frame.InsertAtEpilogue(vectorMove, Vec(s.reg),
                               encoder->MakeBaseMemory(saveBase, saveDisplacement + s.offset, vectorBits));
    if (storesRsp)
        frame.InsertAtEpilogue(Id::MOV, rsp, Gpr64(Gpr::kRax));
    else
        frame.InsertAtEpilogue(Id::ADD, rsp, encoder->MakeImmediate32(total));

    encoder->RemoveNopNode(encoder->GetFirstNode());
}

template <int Level>
int32_t CodeGenerator<Level>::GenerateBasicBlock(CBasicBlock* block) {
    if (block == nullptr || !block->container) throw VordaException(-1, "code generator: a block without DAG");
    currentBlock = block;
    container = block->container.get();
    if (!routineSitesScanned && inMainFunction) ScanRoutineSites(block);
    const UserListWatch::Session watching(userListWatch);
    ResetRegisters();
    for (uint32_t i = 0; i < container->GetNodeCount(); ++i) {
        ExpressionQuad* node = container->GetNode(i);
        const int32_t kind = node->kind;
        if (IsStoreKind(kind)) {
            // A store of a register that is dead after the block emits nothing.
            if (block->IsLiveOut(node)) GenerateTree(node, 0);
        } else if (kind == 33 || kind == 34 || kind == 35 || IsKindIn(kind, 121, 127) || kind == 142 ||
                   kind == 144 || kind == 146 || kind == 147 || IsKindIn(kind, 148, 156)) {
            GenerateTree(node, 0);
        }
    }
    return 1;
}

// One node after what it depends on: its ordering predecessors (last first), the producers of
// its operands (entry 0 first), its second-pass predecessors (last first, mode 1); then the node;
// then, while their operands are still in registers, its ready followers (last first). The walk
// keeps its own stack of frames, each at the step and list position a recursive walk would be at,
// so a chain of any length needs no machine stack.
template <int Level>
void CodeGenerator<Level>::GenerateTree(ExpressionQuad* root, int32_t rootMode) {
    if (root == nullptr || root->done) return;
    enum Step : uint8_t { kStart, kOrdering, kOperands, kSecondPass, kEmit, kFollowers };
    struct Frame {
        ExpressionQuad* node;
        int32_t mode;
        Step step;
        uint32_t index;
    };
    std::vector<Frame> stack;
    stack.push_back({root, rootMode, kStart, 0});
    const auto wanted = [this](ExpressionQuad* w) {
        return (currentBlock != nullptr && currentBlock->IsLiveOut(w)) || !w->users.Empty();
    };
    // The next entry of a list walked from the last to the first; null at the end. Entries the
    // inner walks removed are not visited twice.
    const auto previousEntry = [](const NodeList& list, uint32_t& index) -> ExpressionQuad* {
        index = std::min(index, list.Count());
        if (index == 0) return nullptr;
        return list[--index];
    };

    while (!stack.empty()) {
        Frame& f = stack.back();
        ExpressionQuad* n = f.node;
        ExpressionQuad* next = nullptr;
        int32_t nextMode = 0;
        switch (f.step) {
            case kStart:
                if (n == nullptr || n->done) {
                    stack.pop_back();
                    continue;
                }
                f.step = kOrdering;
                f.index = n->orderPredecessors.Count();
                continue;
            case kOrdering:
                next = previousEntry(n->orderPredecessors, f.index);
                if (next == nullptr && f.index == 0) {
                    f.step = kOperands;
                    f.index = 0;
                    continue;
                }
                break;
            case kOperands:
                if (f.index >= static_cast<uint32_t>(std::min(n->operandCount, ExpressionQuad::kOperandSlots))) {
                    f.step = kSecondPass;
                    f.index = n->memoryPredecessors.Count();
                    continue;
                }
                next = n->operands[f.index++].node;
                break;
            case kSecondPass:
                next = previousEntry(n->memoryPredecessors, f.index);
                nextMode = 1;
                if (next == nullptr && f.index == 0) {
                    f.step = kEmit;
                    continue;
                }
                break;
            case kEmit: {
                if (n->done) {
                    stack.pop_back();
                    continue;
                }
                EmitNode(n, f.mode);
                if (!n->done) {
                    stack.pop_back();
                    continue;
                }
                NodeList& followers = n->followers;
                for (uint32_t i = followers.Count(); i-- > 0;) {
                    ExpressionQuad* w = followers[i];
                    if (!wanted(w)) followers.RemoveAt(i);
                }
                f.step = kFollowers;
                f.index = followers.Count();
                continue;
            }
            case kFollowers:
                next = previousEntry(n->followers, f.index);
                if (next == nullptr && f.index == 0) {
                    stack.pop_back();
                    continue;
                }
                if (!(wanted(next) && next->IsReady())) next = nullptr;
                break;
        }
        if (next != nullptr && !next->done) stack.push_back({next, nextMode, kStart, 0});
    }
}

template <int Level>
void CodeGenerator<Level>::EmitNode(ExpressionQuad* node, int32_t mode) {
    // Double-precision code runs with denormals kept: the copy of MXCSR in lane 1 of slot 47.
    const bool switchMode = FloatingPointUsage() == 2 && IsDoublePrecisionKind(node->kind);
    if (switchMode) encoder->LDMXCSR(GetFloatControlOperand(1));
    const int32_t result = GenerateNode(node, mode);
    node->SetDone(result != 0);
    if (switchMode) encoder->LDMXCSR(GetFloatControlOperand(0));
    generalFile.UnlockAll();
    vectorFile.UnlockAll();
}

#define KF_INSTANTIATE(L)                                                      \
    template void CodeGenerator<L>::EmitPrologue();                           \
    template void CodeGenerator<L>::EmitEpilogue();                           \
    template void CodeGenerator<L>::BeginSubroutineFrame();                   \
    template void CodeGenerator<L>::EmitSubroutineFrameRelease();             \
    template void CodeGenerator<L>::EndSubroutineFrame(bool);                 \
    template void CodeGenerator<L>::FinishFrame(bool);                        \
    template int32_t CodeGenerator<L>::GenerateBasicBlock(CBasicBlock*);      \
    template void CodeGenerator<L>::GenerateTree(ExpressionQuad*, int32_t);   \
    template void CodeGenerator<L>::EmitNode(ExpressionQuad*, int32_t);
KF_INSTANTIATE(1)
KF_INSTANTIATE(2)
KF_INSTANTIATE(3)
#undef KF_INSTANTIATE

}  // namespace WGFShaderCompiler
