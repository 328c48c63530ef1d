// Constants in registers, moves between the register files and within a register, and the
// one- and two-instruction vector emitters: arithmetic, compares, square root, sign masks and the
// one-operand general-register operations. The instruction of each kind is the layout's
// (EmitKindOp and its kin), so the same emitter gives packed forms in Packed and SOA and scalar
// forms in Scalar.
#include "framework/kernforge/jit/codegen/CodeGenerator.h"
#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/codegen/InstructionIds.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace WGFShaderCompiler {

using namespace WGFShaderCompilerEncoder;

namespace {

bool AllZero(const uint32_t* lanes) { return (lanes[0] | lanes[1] | lanes[2] | lanes[3]) == 0; }

// The kinds whose two sources may change places. Minimum and maximum (54, 55, 164, 165) are not
// among them: the instructions answer their second source for a NaN or for zeros of either sign,
// so exchanging the sources would change the result.
bool IsCommutativeKind(int32_t kind) {
    switch (kind) {
        case 40: case 41: case 59: case 69: case 70: case 71: case 72: case 74: case 75:
        case 82: case 101: case 102: case 109: case 110: case 113: case 114: case 157: case 159: case 160:
        case 161: case 167: case 168: case 169: return true;
        default: return false;
    }
}

// The other of a node's two locations.
int32_t OtherLocation(int32_t location) { return location == 0 ? 1 : 0; }

}  // namespace

template <int Level>
uint8_t CodeGenerator<Level>::MaterializeConstant(ExpressionQuad* node, int32_t entry) {
    return GetLiteralRegister(node->operands[entry].value);
}

template <int Level>
COperand* CodeGenerator<Level>::GetSplatConstantOperand(uint32_t value, uint32_t bits) {
    const bool narrow = bits != encoder->GetVectorWidth();
    const auto operand = [&](uint8_t r) { return narrow ? encoder->GetRegisterXmm(r) : Vec(r); };
    const uint8_t held = vectorFile.LoadSplatConstant(value);
    if (held != kNoRegister) return operand(held);
    if (value == 0) {
        const uint8_t r = TakeTemporary(vectorFile);
        encoder->XORPS(operand(r), operand(r));
        vectorFile.SetSplatConstant(r, 0);
        return operand(r);
    }
    return encoder->MakeSplatConstant(value, bits);
}

template <int Level>
COperand* CodeGenerator<Level>::GetConstantOperand(const uint32_t* lanes, uint32_t bits) {
    const bool narrow = bits != encoder->GetVectorWidth();
    const auto operand = [&](uint8_t r) { return narrow ? encoder->GetRegisterXmm(r) : Vec(r); };
    const uint8_t held = vectorFile.FindConstant(lanes);
    if (held != kNoRegister) return operand(held);
    if (AllZero(lanes)) {
        const uint8_t r = TakeTemporary(vectorFile);
        encoder->XORPS(operand(r), operand(r));
        vectorFile.SetSplatConstant(r, 0);
        return operand(r);
    }
    return encoder->MakeConstant(lanes, bits);
}

template <int Level>
uint8_t CodeGenerator<Level>::MoveBetweenRegisterFiles(ExpressionQuad* node, int32_t entry, int32_t direction) {
    if (direction != 1 && direction != 2) return kNoRegister;
    ExpressionQuad* producer = node->operands[entry].node;
    if (direction == 2) {
        const uint8_t g = GetSourceGeneralRegister(node, entry);
        const int32_t at = producer != nullptr ? producer->FindLocation(g, REGISTER_CLASS_GENERAL) : -1;
        const uint8_t v = vectorFile.AllocateRegister(producer, 0, kNoRegister, OtherLocation(at), kNoExclusions,
                                                      kNoRegister, kNoRegister);
        encoder->MOVD(encoder->GetRegisterXmm(v), Gpr32(g));
        return v;
    }
    const uint8_t v = GetSourceVectorRegister(node, entry);
    const int32_t at = producer != nullptr ? producer->FindLocation(v, REGISTER_CLASS_VECTOR) : -1;
    const uint8_t g = generalFile.AllocateRegister(producer, 0, kNoRegister, OtherLocation(at), kNoExclusions,
                                                   kNoRegister, kNoRegister);
    encoder->MOVD(Gpr32(g), encoder->GetRegisterXmm(v));
    return g;
}

template <int Level>
int32_t CodeGenerator<Level>::ShiftToElementSize(COperand* reg, int32_t from, int32_t to) {
    const int32_t d = 4 * (to - from);
    // The 64-bit shifts serve only moves within one 64-bit half.
    if (d == 8)
        encoder->MOVLHPS(reg, reg);
    else if (d == 4 && to != 2)
        encoder->PSLLQ(reg, encoder->MakeImmediate8(32));
    else if (d > 0)
        encoder->PSLLDQ(reg, encoder->MakeImmediate8(d));
    else if (d == -8)
        encoder->MOVHLPS(reg, reg);
    else if (d == -4 && to != 1)
        encoder->PSRLQ(reg, encoder->MakeImmediate8(32));
    else if (d < 0)
        encoder->PSRLDQ(reg, encoder->MakeImmediate8(-d));
    return 1;
}

template <int Level>
int32_t CodeGenerator<Level>::EmitSignMask(ExpressionQuad* node) {
    const int32_t kind = node->kind;
    uint32_t mask = 0x80000000u;
    if (kind == 100) mask = 0x7FFFFFFFu;
    if (kind == 190) mask = 0x7FFFu;
    if (kind == 191 || kind == 192) mask = 0x8000u;
    const uint8_t s = GetSourceVectorRegister(node, 1);
    const uint8_t d = vectorFile.AcquireRegister(s, node, 5, false, nullptr, Level == 3);
    COperand* m = GetSplatConstantOperand(mask, encoder->GetVectorWidth());
    if (kind == 191 || kind == 192) {
        if constexpr (Level == 3)
            EmitKindOp3(kind, Vec(d), Vec(s), m);
        else
            EmitKindOp(kind, Vec(d), m);
        return 1;
    }
    COperand* zero = GetSplatConstantOperand(0, IsVectorLayout() ? encoder->GetVectorWidth() : 32);
    if constexpr (Level == 3)
        EmitSingleOp3(InstructionId::SUBSS, Vec(d), Vec(s), zero);
    else
        EmitSingleOp(InstructionId::SUBSS, Vec(d), zero);
    EmitKindOp(kind, Vec(d), m);
    return 1;
}

template <int Level>
int32_t CodeGenerator<Level>::EmitBinary(ExpressionQuad* node) {
    const int32_t kind = node->kind;
    if constexpr (Level < 3) {
        // Two operands: the destination starts as a copy of source 1 when source 1 is still needed.
        const uint8_t s1 = GetSourceVectorRegister(node, 1);
        COperand* o2 = PrepareSourceRegister(node, 2);
        const uint8_t d = vectorFile.AcquireRegister(s1, node, 5, false, nullptr, false);
        EmitKindOp(kind, Vec(d), o2);
    } else {
        // Three operands; a memory source, if any, goes last, where the instruction takes one.
        uint8_t source;
        COperand* other;
        if (IsCommutativeKind(kind)) {
            COperand* o1 = PrepareSourceRegister(node, 1);
            if (OperandIsMemory(o1)) {
                source = GetSourceVectorRegister(node, 2);
                other = o1;
            } else {
                source = OperandRegisterNumber(o1);
                other = PrepareSourceRegister(node, 2);
            }
        } else {
            source = GetSourceVectorRegister(node, 1);
            other = PrepareSourceRegister(node, 2);
        }
        const uint8_t d = vectorFile.AcquireRegister(source, node, 5, false, nullptr, true);
        EmitKindOp3(kind, Vec(d), Vec(source), other);
    }
    return 1;
}

// Kind 111, greater or equal: "less or equal" with the sources exchanged.
template <int Level>
int32_t CodeGenerator<Level>::EmitBinarySwapped(ExpressionQuad* node) {
    const uint8_t s2 = GetSourceVectorRegister(node, 2);
    COperand* o1 = PrepareSourceRegister(node, 1);
    const uint8_t d = vectorFile.AcquireRegister(s2, node, 5, false, nullptr, false);
    EmitKindOp(node->kind, Vec(d), o1);
    return 1;
}

template <int Level>
int32_t CodeGenerator<Level>::EmitUnary(ExpressionQuad* node) {
    const uint8_t s = GetSourceVectorRegister(node, 1);
    const uint8_t d = vectorFile.AcquireRegister(s, node, 5, false, nullptr, false);
    EmitKindOp(node->kind, Vec(d), Vec(d));
    return 1;
}

// The register file picks the move width from the node's value (32 bits, 64 for addresses), so
// the size class of the result needs no place in the request.
template <int Level>
int32_t CodeGenerator<Level>::EmitGeneralUnary(ExpressionQuad* node) {
    const uint8_t g = GetSourceGeneralRegister(node, 1);
    const uint8_t d = generalFile.AcquireRegister(g, node, 0, false, nullptr, false);
    EmitKindOp(node->kind, Gpr32(d), nullptr);
    return 1;
}

#define KF_INSTANTIATE(L)                                                                          \
    template uint8_t CodeGenerator<L>::MaterializeConstant(ExpressionQuad*, int32_t);             \
    template COperand* CodeGenerator<L>::GetSplatConstantOperand(uint32_t, uint32_t);             \
    template COperand* CodeGenerator<L>::GetConstantOperand(const uint32_t*, uint32_t);           \
    template uint8_t CodeGenerator<L>::MoveBetweenRegisterFiles(ExpressionQuad*, int32_t, int32_t); \
    template int32_t CodeGenerator<L>::ShiftToElementSize(COperand*, int32_t, int32_t);           \
    template int32_t CodeGenerator<L>::EmitSignMask(ExpressionQuad*);                             \
    template int32_t CodeGenerator<L>::EmitBinary(ExpressionQuad*);                               \
    template int32_t CodeGenerator<L>::EmitBinarySwapped(ExpressionQuad*);                        \
    template int32_t CodeGenerator<L>::EmitUnary(ExpressionQuad*);                                \
    template int32_t CodeGenerator<L>::EmitGeneralUnary(ExpressionQuad*);
KF_INSTANTIATE(1)
KF_INSTANTIATE(2)
KF_INSTANTIATE(3)
#undef KF_INSTANTIATE

}  // namespace WGFShaderCompiler
