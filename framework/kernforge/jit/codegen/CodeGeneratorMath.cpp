// Single-precision math that needs more than one instruction: the calls of the vector-math
// routines (transcendental and power functions, and the double roundings at level 1), min and
// max where a NaN operand loses to a number, the fraction kept below 1.0, the derivatives of a
// 2x2 block and the refined reciprocal square root with its special cases.
//
// Compile flag 8 leaves out the NaN rules of min and max and the special cases of rsq. BLENDVPS
// takes its mask from register 0, so the level-2 sequences that select claim register 0 before
// reading their sources.
#include <string>

#include "framework/kernforge/jit/codegen/CodeGenerator.h"
#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/codegen/InstructionIds.h"
#include "framework/kernforge/jit/codegen/SpillSlotTable.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/runtime/RuntimeCallTable.h"

namespace WGFShaderCompiler {

using namespace WGFShaderCompilerEncoder;

namespace {

constexpr uint32_t kFlagSkipSpecialCases = 0x8;

constexpr uint32_t kOne = 0x3F800000;             // 1.0
constexpr uint32_t kBelowOne = 0x3F7FFFFF;        // the largest float below 1.0
constexpr uint32_t kTwo23 = 0x4B000000;           // 8388608.0, from where every float is an integer
constexpr uint32_t kAbsMask = 0x7FFFFFFF;
constexpr uint32_t kExponentMask = 0x7F800000;
constexpr uint32_t kHalf = 0x3F000000;            // 0.5
constexpr uint32_t kThree = 0x40400000;           // 3.0
constexpr uint32_t kInfinity = 0x7F800000;
constexpr uint32_t kNegativeInfinity = 0xFF800000;

bool IsFloatNaN(uint32_t bits) { return (bits & 0x7FFFFFFFu) > 0x7F800000u; }

// True when one of the lanes the literal gives (four, or the one replicated) is a NaN.
bool LiteralHasNaN(const LiteralValue& literal) {
    const int lanes = literal.distinct ? 4 : 1;
    for (int i = 0; i < lanes; ++i)
        if (IsFloatNaN(literal.lanes[i])) return true;
    return false;
}

}  // namespace

// ---- helpers shared by the math, double and integer emitters ----

template <int Level>
bool CodeGenerator<Level>::SkipsSpecialCases() const {
    return declarations != nullptr && (declarations->GetCompileFlags() & kFlagSkipSpecialCases) != 0;
}

template <int Level>
uint8_t CodeGenerator<Level>::WritableCopy(ExpressionQuad* node, int32_t entry, uint8_t reg) {
    ExpressionQuad* producer = node->operands[entry].node;
    if (producer != nullptr && vectorFile.holder[reg] == producer && !vectorFile.holdsConstant[reg] &&
        !vectorFile.scratch[reg] && producer->IsSoleUser(node)) {
        // Nobody reads the value after this node: the producer leaves the register.
        vectorFile.BindRegister(reg, nullptr, 0, 0);
        vectorFile.LockRegister(reg);
        return reg;
    }
    const uint8_t copy = TakeTemporary(vectorFile);
    if (IsDoublePrecisionKind(node->kind))
        encoder->MOVAPD(Vec(copy), Vec(reg));
    else
        encoder->MOVAPS(Vec(copy), Vec(reg));
    return copy;
}

template <int Level>
uint8_t CodeGenerator<Level>::TakeOverRegister(ExpressionQuad* node, int32_t entry, uint8_t reg) {
    ExpressionQuad* producer = node->operands[entry].node;
    if (producer != nullptr && vectorFile.holder[reg] == producer && !vectorFile.holdsConstant[reg] &&
        !vectorFile.scratch[reg] && producer->IsSoleUser(node)) {
        vectorFile.BindRegister(reg, node, 5, 0);
        vectorFile.LockRegister(reg);
        return reg;
    }
    return vectorFile.AcquireRegister(reg, node, 5, false, nullptr, false);
}

template <int Level>
void CodeGenerator<Level>::PlaceRoutineArgument(ExpressionQuad* node, int32_t entry, uint8_t target) {
    const bool dbl = IsDoublePrecisionKind(node->kind);
    const uint8_t s = dbl ? GetSourceRegisterAnyKind(node, entry, target) : GetSourceVectorRegister(node, entry, target);
    ExpressionQuad* producer = node->operands[entry].node;
    if (s == target) {
        // The call overwrites the target: a value still needed after it moves elsewhere first.
        if (producer != nullptr && vectorFile.holder[target] == producer && !producer->IsSoleUser(node))
            vectorFile.AcquireRegister(target, producer, 5, false, nullptr, false);
        vectorFile.LockRegister(target);
        return;
    }
    // The target's own live value moves away; the source keeps its register.
    TakeTemporary(vectorFile, target);
    if (dbl)
        encoder->MOVAPD(Vec(target), Vec(s));
    else
        encoder->MOVAPS(Vec(target), Vec(s));
}

// Operands in register 0 (and 1), the result in register 0. Every register the routine may
// change is emptied first; the 32 bytes below the call are the routine's home area.
template <int Level>
int32_t CodeGenerator<Level>::EmitRoutineCall(ExpressionQuad* node, int32_t operandCount) {
    const RuntimeCallInfo* info = GetRuntimeCall(node->kind);
    if (info == nullptr || info->RoutineAddress == nullptr)
        throw VordaException(-5, "code generator: no routine for node kind " + std::to_string(node->kind));
    PlaceRoutineArgument(node, 1, 0);
    if (operandCount == 2) PlaceRoutineArgument(node, 2, 1);
    COperand* routine = encoder->MakeRoutineAddress(info->RoutineAddress);
    vectorFile.ReleaseClobbered(*info, node);
    generalFile.ReleaseClobbered(*info, node);
    encoder->SUB(Gpr64(Gpr::kRsp), encoder->MakeImmediate(32));
    EmitKindOp(node->kind, routine, nullptr);
    encoder->ADD(Gpr64(Gpr::kRsp), encoder->MakeImmediate(32));
    vectorFile.BindRegister(0, node, 5, 0);
    vectorFile.LockRegister(0);
    return 1;
}

template <int Level>
int32_t CodeGenerator<Level>::EmitMathCall(ExpressionQuad* node) {
    return EmitRoutineCall(node, 1);
}

template <int Level>
int32_t CodeGenerator<Level>::EmitBinaryMathCall(ExpressionQuad* node) {
    return EmitRoutineCall(node, 2);
}

// ---- min and max ----

// MINPS and MAXPS give their second operand when either is a NaN; the NaN lanes of source 2 are
// replaced by source 1 first, so a NaN loses to a number and two NaNs give a NaN.
template <int Level>
int32_t CodeGenerator<Level>::EmitMinMax(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    namespace Id = InstructionId;
    const int32_t kind = node->kind;
    if (SkipsSpecialCases()) return EmitBinary(node);
    if (node->operands[2].node == nullptr && IsLiteralEntry(node, 2) && !LiteralHasNaN(node->operands[2].value)) {
        // A number as the second operand: the instruction alone.
        const uint8_t a = GetSourceVectorRegister(node, 1);
        COperand* b = Level == 1 ? PrepareSourceRegister(node, 2) : Vec(GetSourceVectorRegister(node, 2));
        const uint8_t d = vectorFile.AcquireRegister(a, node, 5, false, nullptr, false);
        EmitKindOp(kind, Vec(d), b);
        return 1;
    }
    if constexpr (Level == 3) {
        const uint8_t a = GetSourceVectorRegister(node, 1);
        const uint8_t b = GetSourceVectorRegister(node, 2);
        const uint8_t d = vectorFile.AcquireRegister(a, node, 5, false, nullptr, false);
        const uint8_t s = WritableCopy(node, 2, b);
        const uint8_t m = TakeTemporary(vectorFile);
        EmitSingleOp(Id::MOVSS, Vec(m), Vec(s));
        EmitSingleOp(Id::CMPSS_UNORD, Vec(m), Vec(m));
        e.VBLENDVPS(Vec(s), Vec(s), Vec(d), Vec(m));
        EmitKindOp(kind, Vec(d), Vec(s));
    } else if constexpr (Level == 2) {
        const uint8_t m = TakeTemporary(vectorFile, 0);
        const uint8_t a = GetSourceVectorRegister(node, 1);
        const uint8_t b = GetSourceVectorRegister(node, 2);
        const uint8_t d = vectorFile.AcquireRegister(a, node, 5, false, nullptr, false);
        const uint8_t s = WritableCopy(node, 2, b);
        EmitSingleOp(Id::MOVSS, Xmm(m), Xmm(s));
        EmitSingleOp(Id::CMPSS_UNORD, Xmm(m), Xmm(m));
        e.BLENDVPS(Xmm(s), Xmm(d));
        EmitKindOp(kind, Xmm(d), Xmm(s));
    } else {
        const uint8_t a = GetSourceVectorRegister(node, 1);
        COperand* s = IsVectorLayout() ? PrepareSourceRegister(node, 2) : Xmm(GetSourceVectorRegister(node, 2));
        const uint8_t d = vectorFile.AcquireRegister(a, node, 5, false, nullptr, false);
        const uint8_t m = TakeTemporary(vectorFile);
        const uint8_t k = TakeTemporary(vectorFile);
        EmitSingleOp(Id::MOVSS, Xmm(m), s);
        EmitSingleOp(Id::CMPSS_UNORD, Xmm(m), Xmm(m));
        EmitSingleOp(Id::MOVSS, Xmm(k), Xmm(m));
        e.ANDPS(Xmm(m), Xmm(d));
        e.ANDNPS(Xmm(k), s);
        e.ORPS(Xmm(m), Xmm(k));
        EmitKindOp(kind, Xmm(d), Xmm(m));
    }
    return 1;
}

// ---- frc ----

// x - floor(x); a result that rounds to 1.0 (a tiny negative x) becomes the float below 1.0.
// Infinities and NaN give a NaN.
template <int Level>
int32_t CodeGenerator<Level>::EmitFraction(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    namespace Id = InstructionId;
    if constexpr (Level == 3) {
        const uint32_t width = e.GetVectorWidth();
        const uint8_t x = GetSourceVectorRegister(node, 1);
        const uint8_t r = vectorFile.AllocateRegister(node, 5, kNoRegister, 0, kNoExclusions, kNoRegister, kNoRegister);
        const uint8_t m = TakeTemporary(vectorFile);
        e.VROUNDPS(Vec(r), Vec(x), e.MakeImmediate8(1));
        e.VSUBPS(Vec(r), Vec(x), Vec(r));
        e.VCMPPS_EQ(Vec(m), Vec(r), GetSplatConstantOperand(kOne, width));
        e.VBLENDVPS(Vec(r), Vec(r), GetSplatConstantOperand(kBelowOne, width), Vec(m));
    } else if constexpr (Level == 2) {
        const uint8_t m = TakeTemporary(vectorFile, 0);
        const uint8_t source = GetSourceVectorRegister(node, 1);
        const uint8_t x = WritableCopy(node, 1, source);
        const uint8_t r = vectorFile.AllocateRegister(node, 5, kNoRegister, 0, kNoExclusions, kNoRegister, kNoRegister);
        e.MOVAPS(Xmm(r), Xmm(x));
        e.ROUNDPS(Xmm(x), Xmm(x), e.MakeImmediate8(1));
        e.SUBPS(Xmm(r), Xmm(x));
        e.MOVAPS(Xmm(m), Xmm(r));
        e.CMPPS_EQ(Xmm(m), GetSplatConstantOperand(kOne, 128));
        e.BLENDVPS(Xmm(r), GetSplatConstantOperand(kBelowOne, 128));
    } else {
        // Without ROUNDPS: truncation through the integer converter, a step of one for negative
        // fractions, then the cases the converter cannot take.
        const uint32_t scalarBits = IsVectorLayout() ? 128 : 32;
        const uint8_t source = GetSourceVectorRegister(node, 1);
        const uint8_t x = vectorFile.AcquireRegister(source, node, 5, false, nullptr, false);
        const uint8_t t = TakeTemporary(vectorFile);
        const uint8_t u = TakeTemporary(vectorFile);
        CRegisterFile& values = valueFile != nullptr ? *valueFile : vectorFile;
        const bool generalValues = values.registerClass == REGISTER_CLASS_GENERAL;
        const uint8_t i = generalValues ? TakeTemporary(values) : t;
        COperand* X = Xmm(x);
        COperand* T = Xmm(t);
        COperand* U = Xmm(u);
        COperand* I = generalValues ? Gpr32(i) : T;
        const auto c = [&](uint32_t v) { return GetSplatConstantOperand(v, 128); };
        const auto cs = [&](uint32_t v) { return GetSplatConstantOperand(v, scalarBits); };
        EmitSingleOp(Id::MOVSS, U, X);
        EmitSingleOp(Id::CVTTSS2SI, I, X);
        EmitSingleOp(Id::CVTSI2SS, T, I);
        if (generalValues) values.UnlockRegister(i);
        EmitSingleOp(Id::SUBSS, X, T);  // x - trunc(x)
        EmitSingleOp(Id::CMPSS_LT, X, cs(0));
        e.ANDPS(X, c(kOne));
        EmitSingleOp(Id::SUBSS, X, T);
        EmitSingleOp(Id::ADDSS, X, U);  // x - floor(x)
        EmitSingleOp(Id::MOVSS, T, U);
        e.ANDPS(T, c(kAbsMask));
        EmitSingleOp(Id::CMPSS_LT, T, cs(kTwo23));
        e.ANDPS(X, T);  // 0 where |x| >= 2^23
        e.ANDPS(U, c(kExponentMask));
        e.PCMPEQD(U, c(kExponentMask));
        e.ORPS(X, U);  // a NaN where x is infinite or a NaN
        EmitSingleOp(Id::MOVSS, U, X);
        EmitSingleOp(Id::CMPSS_EQ, X, cs(kOne));
        EmitSingleOp(Id::MOVSS, T, X);
        e.ANDPS(T, c(kBelowOne));
        e.ANDNPS(X, U);
        e.ORPS(X, T);
    }
    return 1;
}

// ---- derivatives ----

// The four lanes are a 2x2 block, lanes 0 and 1 its first row. Kind 57: lane 0 - lane 1 in
// lanes 0 and 1, lane 2 - lane 3 in lanes 2 and 3. Kind 58: lane 0 - lane 2 in lanes 0 and 2,
// lane 1 - lane 3 in lanes 1 and 3.
template <int Level>
int32_t CodeGenerator<Level>::EmitDerivative(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    const uint8_t source = GetSourceVectorRegister(node, 1);
    const uint8_t c = WritableCopy(node, 1, source);
    const uint8_t r = vectorFile.AllocateRegister(node, 5, kNoRegister, 0, kNoExclusions, kNoRegister, kNoRegister);
    COperand* C = Xmm(c);
    COperand* R = Xmm(r);
    e.MOVAPS(R, C);
    if (node->kind == 57) {
        e.SHUFPS(C, C, e.MakeImmediate8(0xF5));
        e.SUBPS(R, C);
        e.SHUFPS(R, R, e.MakeImmediate8(0xA0));
    } else {
        e.MOVHLPS(C, C);
        e.SUBPS(R, C);
        e.MOVLHPS(R, R);
    }
    return 1;
}

// ---- rsq ----

// The estimate y0 refined by one Newton-Raphson step, 0.5 y0 (3 - x y0^2). Unless compile flag 8
// is set, lanes where the step would spoil the result keep their exact value: +-0 gives +-inf
// and +inf gives +0 (the estimate itself), 1.0 gives exactly 1.0.
template <int Level>
int32_t CodeGenerator<Level>::EmitReciprocalSquareRoot(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    const bool skip = SkipsSpecialCases();
    const uint32_t width = Level == 3 ? e.GetVectorWidth() : 128;
    const auto V = [&](uint8_t r) { return Level == 3 ? Vec(r) : Xmm(r); };
    const auto c = [&](uint32_t v) { return GetSplatConstantOperand(v, width); };
    uint8_t k = kNoRegister;
    if (!skip && Level == 2) k = TakeTemporary(vectorFile, 0);
    const uint8_t source = GetSourceVectorRegister(node, 1);
    const uint8_t w = WritableCopy(node, 1, source);
    if (!skip && Level != 2) k = TakeTemporary(vectorFile);
    const uint8_t u = TakeTemporary(vectorFile);
    const uint8_t t = TakeTemporary(vectorFile);
    uint8_t g = kNoRegister;
    COperand* W = V(w);
    COperand* U = V(u);
    COperand* T = V(t);
    if (!skip) {
        g = TakeTemporary(vectorFile);
        e.MOVAPS(V(g), W);  // x, kept for the tests
    }
    e.MOVAPS(T, W);
    EmitKindOp(51, T, T);  // y0
    e.MOVAPS(U, T);
    e.MULPS(W, U);  // x y0
    e.MULPS(U, W);  // x y0^2
    e.MOVAPS(W, c(kThree));
    e.SUBPS(W, U);  // 3 - x y0^2
    uint8_t result = t;
    if (skip) {
        e.MULPS(T, c(kHalf));
        e.MULPS(T, W);
    } else if constexpr (Level == 1) {
        COperand* K = V(k);
        COperand* G = V(g);
        e.XORPS(K, K);
        e.CMPPS_EQ(K, T);  // y0 = 0
        e.MOVAPS(U, c(kInfinity));
        e.CMPPS_EQ(U, T);
        e.ORPS(K, U);
        e.MOVAPS(U, c(kNegativeInfinity));
        e.CMPPS_EQ(U, T);
        e.ORPS(K, U);  // y0 is zero or infinite
        e.MOVAPS(U, T);
        e.ANDPS(U, K);
        e.MULPS(T, c(kHalf));
        e.MULPS(T, W);
        e.ANDNPS(K, T);
        e.ORPS(K, U);
        e.PCMPEQD(G, c(kOne));  // x is bit for bit 1.0
        e.MOVAPS(U, G);
        e.ANDNPS(U, K);
        e.ANDPS(G, c(kOne));
        e.ORPS(U, G);
        result = u;
    } else {
        COperand* K = V(k);
        COperand* G = V(g);
        e.XORPS(K, K);
        e.CMPPS_EQ(K, T);  // y0 = 0: the input was +inf
        e.XORPS(U, U);
        e.CMPPS_EQ(U, G);  // the input was +-0
        e.ORPS(K, U);
        e.MOVAPS(U, T);  // y0
        e.MULPS(T, c(kHalf));
        e.MULPS(T, W);
        if constexpr (Level == 3) {
            e.VBLENDVPS(T, T, U, K);
            e.MOVAPS(K, G);
            e.CMPPS_EQ(K, c(kOne));
            e.VBLENDVPS(T, T, c(kOne), K);
        } else {
            e.BLENDVPS(T, U);
            e.MOVAPS(K, G);
            e.PCMPEQD(K, c(kOne));
            e.BLENDVPS(T, c(kOne));
        }
    }
    vectorFile.BindRegister(result, node, 5, 0);
    return 1;
}

#define KF_INSTANTIATE(L)                                                                   \
    template bool CodeGenerator<L>::SkipsSpecialCases() const;                             \
    template uint8_t CodeGenerator<L>::WritableCopy(ExpressionQuad*, int32_t, uint8_t);    \
    template uint8_t CodeGenerator<L>::TakeOverRegister(ExpressionQuad*, int32_t, uint8_t); \
    template void CodeGenerator<L>::PlaceRoutineArgument(ExpressionQuad*, int32_t, uint8_t); \
    template int32_t CodeGenerator<L>::EmitRoutineCall(ExpressionQuad*, int32_t);          \
    template int32_t CodeGenerator<L>::EmitMathCall(ExpressionQuad*);                      \
    template int32_t CodeGenerator<L>::EmitBinaryMathCall(ExpressionQuad*);                \
    template int32_t CodeGenerator<L>::EmitMinMax(ExpressionQuad*);                        \
    template int32_t CodeGenerator<L>::EmitFraction(ExpressionQuad*);                      \
    template int32_t CodeGenerator<L>::EmitDerivative(ExpressionQuad*);                    \
    template int32_t CodeGenerator<L>::EmitReciprocalSquareRoot(ExpressionQuad*);
KF_INSTANTIATE(1)
KF_INSTANTIATE(2)
KF_INSTANTIATE(3)
#undef KF_INSTANTIATE

}  // namespace WGFShaderCompiler
