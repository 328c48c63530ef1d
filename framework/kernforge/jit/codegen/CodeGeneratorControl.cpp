// The instructions that leave the straight line: the control nodes of the flow graph (tests,
// compares, jumps, calls and returns), the counted branch, the geometry-shader emit and cut calls
// and the thread-group barrier of compute shaders.
#include "framework/kernforge/jit/codegen/CodeGenerator.h"
#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/CompileOptions.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/runtime/RuntimeCallTable.h"
#include "framework/kernforge/jit/runtime/UnifiedShaderContextLayout.h"

namespace WGFShaderCompiler {

using namespace WGFShaderCompilerEncoder;

namespace {

// What a routine of the calling convention may change: rax, rcx, rdx, r8-r11, xmm0-xmm5.
constexpr uint8_t kVolatileGeneral[16] = {1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0};
constexpr uint8_t kVolatileVector[16] = {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr RuntimeCallInfo kVolatileRegisters(nullptr, kVolatileGeneral, kVolatileVector);

// Compile flag that lets a compare take a constant operand as an immediate.
constexpr uint32_t kFlagCompareImmediate = 0x20;

}  // namespace

// ---- geometry emit and cut ----

template <int Level>
int32_t CodeGenerator<Level>::EmitGeometryEmit(ExpressionQuad* node) {
    generalFile.ReleaseClobbered(kVolatileRegisters, node);
    vectorFile.ReleaseClobbered(kVolatileRegisters, node);
    const int32_t stream = static_cast<int32_t>(node->operands[1].value.lanes[0]);
    encoder->MOV(Gpr64(Gpr::kRcx), GetGeometryCallOperand(0, 0));
    COperand* routine = GetGeometryCallOperand(1, stream);
    encoder->SUB(Gpr64(Gpr::kRsp), encoder->MakeImmediate(32));
    EmitCallHook();
    encoder->CALL_NEAR(routine);
    EmitCallHook();
    encoder->ADD(Gpr64(Gpr::kRsp), encoder->MakeImmediate(32));
    // Anything but 1 from the routine ends the shader function at once.
    const uint32_t next = NewLabel();
    encoder->CMP(Gpr32(Gpr::kRax), encoder->MakeImmediate(1));
    encoder->JZ(encoder->MakeJumpTarget(next));
    encoder->JMP(encoder->MakeJumpTarget(exitLabel));
    BindLabel(next);
    return 1;
}

template <int Level>
int32_t CodeGenerator<Level>::EmitGeometryCut(ExpressionQuad* node) {
    generalFile.ReleaseClobbered(kVolatileRegisters, node);
    vectorFile.ReleaseClobbered(kVolatileRegisters, node);
    const int32_t stream = static_cast<int32_t>(node->operands[1].value.lanes[0]);
    encoder->MOV(Gpr64(Gpr::kRcx), GetGeometryCallOperand(0, 0));
    COperand* routine = GetGeometryCallOperand(2, stream);
    encoder->SUB(Gpr64(Gpr::kRsp), encoder->MakeImmediate(32));
    EmitCallHook();
    encoder->CALL_NEAR(routine);
    EmitCallHook();
    encoder->ADD(Gpr64(Gpr::kRsp), encoder->MakeImmediate(32));
    return 1;
}

// ---- counted branch and barrier ----

// Works on the flags of the instruction before it; MOV and CMOV leave them alone.
template <int Level>
int32_t CodeGenerator<Level>::EmitCountedBranch(ExpressionQuad* node) {
    COperand* counter = GetContextSlot22Operand();
    const uint8_t t = TakeTemporary(generalFile);
    encoder->MOV(Gpr32(t), encoder->MakeImmediate32(0));
    COperand* target = encoder->MakeJumpTarget(NodeLabel(node));
    if (node->kind == 127) {
        encoder->CMOVNZ(Gpr32(t), counter);
        encoder->MOV(counter, Gpr32(t));
        encoder->JZ(target);
    } else {
        encoder->CMOVZ(Gpr32(t), counter);
        encoder->MOV(counter, Gpr32(t));
        encoder->JNZ(target);
    }
    generalFile.UnlockRegister(t);
    return 1;
}

// Every thread of the group runs up to the barrier, one after another on one stack; after the
// last one, rsi is back at the first record and the resume address is the instruction after the
// barrier.
template <int Level>
int32_t CodeGenerator<Level>::EmitBarrier(ExpressionQuad*) {
    const int32_t recordSize =
        static_cast<int32_t>(codeContainer->GetContextLayout().GetLayoutTableValue(ThreadRegion));
    COperand* rsi = Gpr64(Gpr::kRsi);
    const uint32_t last = NewLabel();
    encoder->ADD(rsi, encoder->MakeImmediate32(recordSize));
    encoder->CMP(GetThreadLoopOperand(1), rsi);
    encoder->JZ(encoder->MakeJumpTarget(last));
    encoder->MOV(GetThreadLoopOperand(2), rsi);
    encoder->JMP(GetThreadLoopOperand(3));
    BindLabel(last);
    encoder->MOV(rsi, GetThreadLoopOperand(0));
    encoder->MOV(GetThreadLoopOperand(2), rsi);
    const uint32_t after = NewLabel(), capture = NewLabel();
    encoder->JMP(encoder->MakeJumpTarget(after));
    BindLabel(capture);
    encoder->POP(GetThreadLoopOperand(3));
    encoder->PUSH(GetThreadLoopOperand(3));
    encoder->RET_NEAR();
    BindLabel(after);
    encoder->CALL_NEAR(encoder->MakeCallTarget(capture));
    return 1;
}

// ---- control nodes ----

template <int Level>
int32_t CodeGenerator<Level>::EmitControlNode(ExpressionQuad* node) {
    switch (node->kind) {
        case 119: return EmitConditionTest(node);
        case 120: return EmitConditionCompare(node);
        case 121: return EmitJumpIfZero(node);
        case 122: return EmitJump(node);
        case 123: return EmitJumpIfNotZero(node);
        case 124: return EmitCallLabel(node);
        case 125: return EmitReturn(node);
        default: return 0;
    }
}

template <int Level>
int32_t CodeGenerator<Level>::EmitConditionTest(ExpressionQuad* node) {
    const bool literal1 = IsLiteralEntry(node, 1);
    const bool literal2 = IsLiteralEntry(node, 2);
    if (!literal1 && !literal2) {
        ExpressionQuad* p1 = node->operands[1].node;
        const bool same = p1 != nullptr && p1 == node->operands[2].node;
        // The node reads that one value once.
        if (same) p1->users.RemoveFirst(node);
        const uint8_t a = GetSourceGeneralRegister(node, 1);
        const uint8_t b = same ? a : GetSourceGeneralRegister(node, 2);
        encoder->TEST(Gpr32(a), Gpr32(b));
        return 1;
    }
    const int32_t registerEntry = literal1 ? 2 : 1;
    const int32_t constantEntry = literal1 ? 1 : 2;
    const uint8_t a = GetSourceGeneralRegister(node, registerEntry);
    const uint32_t value = LiteralWord(node->operands[constantEntry].value, GetSourceComponent(node, constantEntry));
    encoder->TEST(Gpr32(a), encoder->MakeImmediate32(static_cast<int32_t>(value)));
    return 1;
}

template <int Level>
int32_t CodeGenerator<Level>::EmitConditionCompare(ExpressionQuad* node) {
    if ((declarations->GetCompileFlags() & kFlagCompareImmediate) == 0) {
        const uint8_t r1 = GetSourceGeneralRegister(node, 1);
        const uint8_t r2 = GetSourceGeneralRegister(node, 2);
        encoder->CMP(Gpr32(r1), Gpr32(r2));
        return 1;
    }
    const uint32_t k = GetSourceComponent(node, 1);
    const auto isConstant = [&](int32_t entry) {
        const ExpressionQuad* producer = node->operands[entry].node;
        return IsLiteralEntry(node, entry) || (producer != nullptr && producer->IsImmediateLoad());
    };
    const auto word = [&](int32_t entry) {
        const ExpressionQuad* producer = node->operands[entry].node;
        const LiteralValue& literal =
            IsLiteralEntry(node, entry) || producer == nullptr ? node->operands[entry].value : producer->operands[1].value;
        return static_cast<int32_t>(LiteralWord(literal, k));
    };
    // The compare feeds only zero-flag jumps, for which the order of the operands does not matter.
    if (isConstant(1)) {
        const uint8_t r2 = GetSourceGeneralRegister(node, 2);
        EmitKindImmediate(node->kind, Gpr32(r2), encoder->MakeImmediate(word(1)));
    } else if (isConstant(2)) {
        const uint8_t r1 = GetSourceGeneralRegister(node, 1);
        EmitKindImmediate(node->kind, Gpr32(r1), encoder->MakeImmediate(word(2)));
    } else {
        const uint8_t r1 = GetSourceGeneralRegister(node, 1);
        const uint8_t r2 = GetSourceGeneralRegister(node, 2);
        encoder->CMP(Gpr32(r1), Gpr32(r2));
    }
    return 1;
}

template <int Level>
int32_t CodeGenerator<Level>::EmitJump(ExpressionQuad* node) {
    encoder->JMP(encoder->MakeLabelTarget(NodeLabel(node)));
    return 1;
}

template <int Level>
int32_t CodeGenerator<Level>::EmitJumpIfZero(ExpressionQuad* node) {
    encoder->JZ(encoder->MakeLabelTarget(NodeLabel(node)));
    return 1;
}

template <int Level>
int32_t CodeGenerator<Level>::EmitJumpIfNotZero(ExpressionQuad* node) {
    encoder->JNZ(encoder->MakeLabelTarget(NodeLabel(node)));
    return 1;
}

template <int Level>
int32_t CodeGenerator<Level>::EmitCallLabel(ExpressionQuad* node) {
    encoder->CALL_NEAR(encoder->MakeCallTarget(NodeLabel(node)));
    return 1;
}

template <int Level>
int32_t CodeGenerator<Level>::EmitReturn(ExpressionQuad*) {
    // The end of the main function leaves through the exit, where the frame is taken down and
    // the saved registers are read back; a RET here would return past them.
    if (!frameRecorder->HasSubroutineEntry()) {
        encoder->JMP(encoder->MakeJumpTarget(exitLabel));
        return 1;
    }
    EmitSubroutineFrameRelease();
    encoder->RET_NEAR();
    return 1;
}

#define KF_INSTANTIATE(L)                                                    \
    template int32_t CodeGenerator<L>::EmitGeometryEmit(ExpressionQuad*);   \
    template int32_t CodeGenerator<L>::EmitGeometryCut(ExpressionQuad*);    \
    template int32_t CodeGenerator<L>::EmitCountedBranch(ExpressionQuad*);  \
    template int32_t CodeGenerator<L>::EmitBarrier(ExpressionQuad*);        \
    template int32_t CodeGenerator<L>::EmitControlNode(ExpressionQuad*);    \
    template int32_t CodeGenerator<L>::EmitConditionTest(ExpressionQuad*);  \
    template int32_t CodeGenerator<L>::EmitConditionCompare(ExpressionQuad*); \
    template int32_t CodeGenerator<L>::EmitJump(ExpressionQuad*);           \
    template int32_t CodeGenerator<L>::EmitJumpIfZero(ExpressionQuad*);     \
    template int32_t CodeGenerator<L>::EmitJumpIfNotZero(ExpressionQuad*);  \
    template int32_t CodeGenerator<L>::EmitCallLabel(ExpressionQuad*);      \
    template int32_t CodeGenerator<L>::EmitReturn(ExpressionQuad*);
KF_INSTANTIATE(1)
KF_INSTANTIATE(2)
KF_INSTANTIATE(3)
#undef KF_INSTANTIATE

}  // namespace WGFShaderCompiler
