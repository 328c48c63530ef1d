// Double-precision nodes, two doubles to a 128-bit register (the Scalar layout uses the low one):
// arithmetic, compares and square root in one instruction each, min and max where a NaN operand
// loses to a number, the three source modifiers, the conversions to and from float, the
// conditional move, the roundings (ROUNDPD from level 2; level 1 calls a routine) and the
// fraction. The instruction of a kind is the layout's (EmitKindOp), the moves, sums and compares
// that the layout gives in SD or PD form its EmitDoubleOp.
#include "framework/kernforge/jit/codegen/CodeGenerator.h"
#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/codegen/InstructionIds.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace WGFShaderCompiler {

using namespace WGFShaderCompilerEncoder;

namespace {

// Two 64-bit lanes of one value, low word first.
struct DoubleConstant {
    uint32_t lanes[4];
    constexpr explicit DoubleConstant(uint64_t v)
        : lanes{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v),
                static_cast<uint32_t>(v >> 32)} {}
};

constexpr DoubleConstant kAbsMask(0x7FFFFFFFFFFFFFFFull);
constexpr DoubleConstant kSignMask(0x8000000000000000ull);
constexpr DoubleConstant kTwo52(0x4330000000000000ull);  // from here on every double is an integer
constexpr DoubleConstant kOne(0x3FF0000000000000ull);
constexpr DoubleConstant kExponentMask(0x7FF0000000000000ull);
constexpr DoubleConstant kBelowOne(0x3FEFFFFFFFFFFFFFull);  // the largest double below 1.0
constexpr DoubleConstant kZero(0);

bool IsDoubleNaN(uint32_t low, uint32_t high) {
    return (high & 0x7FF00000u) == 0x7FF00000u && ((high & 0x000FFFFFu) | low) != 0;
}

// ROUNDPD immediates: 2 toward +infinity (174), 3 toward zero (175), 1 toward -infinity (176),
// 0 nearest even (177).
int32_t DoubleRoundingMode(int32_t kind) {
    switch (kind) {
        case 174: return 2;
        case 175: return 3;
        case 176: return 1;
        default: return 0;
    }
}

}  // namespace

template <int Level>
int32_t CodeGenerator<Level>::EmitDoubleBinary(ExpressionQuad* node) {
    const uint8_t a = GetSourceRegisterAnyKind(node, 1);
    COperand* s = PrepareSourceOperand(node, 2);
    const uint8_t d = vectorFile.AcquireRegister(a, node, 5, false, nullptr, false);
    EmitKindOp(node->kind, Xmm(d), s);
    return 1;
}

// Kind 163, "dge": source 2 <= source 1.
template <int Level>
int32_t CodeGenerator<Level>::EmitDoubleGreaterEqual(ExpressionQuad* node) {
    const uint8_t b = GetSourceRegisterAnyKind(node, 2);
    COperand* s = PrepareSourceOperand(node, 1);
    const uint8_t d = vectorFile.AcquireRegister(b, node, 5, false, nullptr, false);
    EmitKindOp(node->kind, Xmm(d), s);
    return 1;
}

template <int Level>
int32_t CodeGenerator<Level>::EmitDoubleSquareRoot(ExpressionQuad* node) {
    const uint8_t a = GetSourceRegisterAnyKind(node, 1);
    const uint8_t d = vectorFile.AcquireRegister(a, node, 5, false, nullptr, false);
    EmitKindOp(node->kind, Xmm(d), Xmm(d));
    return 1;
}

// MINPD and MAXPD give their second operand when either is a NaN; the NaN lanes of source 2 are
// replaced by source 1 first. Compile flag 8 leaves the rule out.
template <int Level>
int32_t CodeGenerator<Level>::EmitDoubleMinMax(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    namespace Id = InstructionId;
    if (SkipsSpecialCases()) return EmitDoubleBinary(node);
    const uint8_t a = GetSourceRegisterAnyKind(node, 1);
    COperand* d = IsVectorLayout() ? PrepareSourceOperand(node, 2) : Xmm(GetSourceRegisterAnyKind(node, 2));
    const uint8_t p = vectorFile.AcquireRegister(a, node, 5, false, nullptr, false);
    const LiteralValue& literal = node->operands[2].value;
    if (node->operands[2].node == nullptr && literal.IsValid()) {
        bool nan = IsDoubleNaN(literal.lanes[0], literal.lanes[1]);
        if (literal.distinct) nan = nan || IsDoubleNaN(literal.lanes[2], literal.lanes[3]);
        if (!nan) {
            EmitKindOp(node->kind, Xmm(p), d);
            return 1;
        }
    }
    const uint8_t f = TakeTemporary(vectorFile);
    const uint8_t h = TakeTemporary(vectorFile);
    COperand* F = Xmm(f);
    COperand* H = Xmm(h);
    EmitDoubleOp(Id::MOVSD_XMM, F, d);
    EmitDoubleOp(Id::CMPSD_XMM_UNORD, F, F);
    EmitDoubleOp(Id::MOVSD_XMM, H, F);
    e.ANDPD(F, Xmm(p));
    e.ANDNPD(H, d);
    e.ORPD(F, H);  // source 1 where source 2 is a NaN, else source 2
    EmitKindOp(node->kind, Xmm(p), F);
    return 1;
}

// Kinds 167 (absolute value), 168 (negation), 169 (negated absolute value).
template <int Level>
int32_t CodeGenerator<Level>::EmitDoubleSourceModifier(ExpressionQuad* node) {
    const uint8_t a = GetSourceRegisterAnyKind(node, 1);
    const uint8_t r = vectorFile.AcquireRegister(a, node, 5, false, nullptr, false);
    const DoubleConstant& mask = node->kind == 167 ? kAbsMask : kSignMask;
    EmitKindOp(node->kind, Xmm(r), GetConstantOperand(mask.lanes, 128));
    return 1;
}

template <int Level>
int32_t CodeGenerator<Level>::EmitDoubleToFloat(ExpressionQuad* node) {
    const uint8_t a = GetSourceRegisterAnyKind(node, 1);
    const uint8_t r = vectorFile.AcquireRegister(a, node, 5, false, nullptr, false);
    encoder->CVTPD2PS(Xmm(r), Xmm(r));
    return 1;
}

template <int Level>
int32_t CodeGenerator<Level>::EmitFloatToDouble(ExpressionQuad* node) {
    const uint8_t a = GetSourceRegisterAnyKind(node, 1);
    const uint8_t r = vectorFile.AcquireRegister(a, node, 5, false, nullptr, false);
    encoder->CVTPS2PD(Xmm(r), Xmm(r));
    return 1;
}

// "dmovc": lane i (i = 0, 1) is source 2's where the 32-bit component i of source 1 is not 0,
// else source 3's.
template <int Level>
int32_t CodeGenerator<Level>::EmitDoubleConditionalMove(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    const uint8_t p = GetSourceRegisterAnyKind(node, 1);
    COperand* f = IsVectorLayout() ? PrepareSourceOperand(node, 2) : Xmm(GetSourceRegisterAnyKind(node, 2));
    const uint8_t b = GetSourceRegisterAnyKind(node, 3);
    const uint8_t c = WritableCopy(node, 3, b);
    const uint8_t h = vectorFile.AllocateRegister(node, 5, kNoRegister, 0, kNoExclusions, kNoRegister, kNoRegister);
    COperand* H = Xmm(h);
    COperand* C = Xmm(c);
    if (OperandIsRegister(f) && OperandRegisterNumber(f) == c) {
        e.MOVAPS(H, f);
        return 1;
    }
    e.PXOR(H, H);
    e.PCMPEQD(H, Xmm(p));
    e.PSHUFD(H, H, e.MakeImmediate8(0x50));  // condition components 0 and 1 over the two lanes
    e.PAND(C, H);
    e.PANDN(H, f);
    e.POR(H, C);
    return 1;
}

// Kinds 174-177 from level 2; SSE2 has no ROUNDPD, so a level-1 layout that sends them here gets
// the routine call.
template <int Level>
int32_t CodeGenerator<Level>::EmitDoubleRound(ExpressionQuad* node) {
    if constexpr (Level == 1) {
        return EmitMathCall(node);
    } else {
        const uint8_t a = GetSourceRegisterAnyKind(node, 1);
        const uint8_t r = vectorFile.AcquireRegister(a, node, 5, false, nullptr, false);
        COperand* mode = encoder->MakeImmediate8(DoubleRoundingMode(node->kind));
        if constexpr (Level == 2)
            encoder->ROUNDPD(Xmm(r), Xmm(r), mode);
        else
            encoder->VROUNDPD(Xmm(r), Xmm(r), mode);
        return 1;
    }
}

// "dfrc": x - floor(x), never 1.0 (a tiny negative x gives the largest double below 1.0);
// infinities and NaN give a NaN.
template <int Level>
int32_t CodeGenerator<Level>::EmitDoubleFraction(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    namespace Id = InstructionId;
    if constexpr (Level == 3) {
        const uint8_t b = TakeTemporary(vectorFile);
        const uint8_t source = GetSourceRegisterAnyKind(node, 1);
        const uint8_t g = WritableCopy(node, 1, source);
        const uint8_t f = vectorFile.AllocateRegister(node, 5, kNoRegister, 0, kNoExclusions, kNoRegister, kNoRegister);
        e.VROUNDPD(Xmm(f), Xmm(g), e.MakeImmediate8(1));
        e.SUBPD(Xmm(g), Xmm(f));
        e.VCMPPD_EQ(Xmm(b), Xmm(g), GetConstantOperand(kOne.lanes, 128));
        e.VBLENDVPD(Xmm(f), Xmm(g), GetConstantOperand(kBelowOne.lanes, 128), Xmm(b));
    } else if constexpr (Level == 2) {
        const uint8_t m = TakeTemporary(vectorFile, 0);
        const uint8_t source = GetSourceRegisterAnyKind(node, 1);
        const uint8_t g = WritableCopy(node, 1, source);
        const uint8_t f = vectorFile.AllocateRegister(node, 5, kNoRegister, 0, kNoExclusions, kNoRegister, kNoRegister);
        e.MOVAPD(Xmm(f), Xmm(g));
        e.ROUNDPD(Xmm(g), Xmm(g), e.MakeImmediate8(1));
        e.SUBPD(Xmm(f), Xmm(g));
        e.MOVAPD(Xmm(m), Xmm(f));
        e.CMPPD_EQ(Xmm(m), GetConstantOperand(kOne.lanes, 128));
        e.BLENDVPD(Xmm(f), GetConstantOperand(kBelowOne.lanes, 128));
    } else {
        // Without ROUNDPD. The truncation adds and takes away 2^52, which leaves |x| an integer
        // (rounded either way) and is exact below 2^52; a step of one where that went up gives
        // floor(|x|), and the sign of x makes it trunc(x). From 2^52 on every double is an
        // integer and its fraction 0.
        const uint32_t scalarBits = IsVectorLayout() ? 128 : 64;
        const auto c = [&](const DoubleConstant& v) { return GetConstantOperand(v.lanes, 128); };
        const auto cs = [&](const DoubleConstant& v) { return GetConstantOperand(v.lanes, scalarBits); };
        const uint8_t source = GetSourceRegisterAnyKind(node, 1);
        const uint8_t b = vectorFile.AcquireRegister(source, node, 5, false, nullptr, false);
        const uint8_t t = TakeTemporary(vectorFile);
        const uint8_t u = TakeTemporary(vectorFile);
        const uint8_t v = TakeTemporary(vectorFile);
        COperand* B = Xmm(b);
        COperand* T = Xmm(t);
        COperand* U = Xmm(u);
        COperand* W = Xmm(v);
        EmitDoubleOp(Id::MOVSD_XMM, U, B);  // x
        e.MOVAPD(T, B);
        e.ANDPD(T, c(kAbsMask));
        e.MOVAPD(W, T);
        EmitDoubleOp(Id::ADDSD, W, cs(kTwo52));
        EmitDoubleOp(Id::SUBSD, W, cs(kTwo52));  // |x| rounded to an integer
        EmitDoubleOp(Id::CMPSD_XMM_LT, T, W);
        e.ANDPD(T, c(kOne));
        EmitDoubleOp(Id::SUBSD, W, T);  // floor(|x|)
        e.MOVAPD(T, B);
        e.ANDPD(T, c(kSignMask));
        e.ORPD(T, W);  // trunc(x)
        EmitDoubleOp(Id::SUBSD, B, T);
        EmitDoubleOp(Id::CMPSD_XMM_LT, B, cs(kZero));
        e.ANDPD(B, c(kOne));
        EmitDoubleOp(Id::SUBSD, B, T);
        EmitDoubleOp(Id::ADDSD, B, U);  // x - floor(x)
        EmitDoubleOp(Id::MOVSD_XMM, T, U);
        e.ANDPD(T, c(kAbsMask));
        EmitDoubleOp(Id::CMPSD_XMM_LT, T, cs(kTwo52));
        e.ANDPD(B, T);  // 0 where |x| >= 2^52 or x is a NaN
        e.ANDPD(U, c(kExponentMask));
        e.PCMPEQD(U, c(kExponentMask));
        e.PSHUFD(T, U, e.MakeImmediate8(0xF5));
        e.PSHUFD(U, U, e.MakeImmediate8(0xA0));
        e.ANDPD(U, T);
        e.ORPD(B, U);  // a NaN where x is infinite or a NaN
        EmitDoubleOp(Id::MOVSD_XMM, U, B);
        EmitDoubleOp(Id::CMPSD_XMM_EQ, B, cs(kOne));
        EmitDoubleOp(Id::MOVSD_XMM, T, B);
        e.ANDPD(T, c(kBelowOne));
        e.ANDNPD(B, U);
        e.ORPD(B, T);
    }
    return 1;
}

#define KF_INSTANTIATE(L)                                                           \
    template int32_t CodeGenerator<L>::EmitDoubleBinary(ExpressionQuad*);          \
    template int32_t CodeGenerator<L>::EmitDoubleGreaterEqual(ExpressionQuad*);    \
    template int32_t CodeGenerator<L>::EmitDoubleSquareRoot(ExpressionQuad*);      \
    template int32_t CodeGenerator<L>::EmitDoubleMinMax(ExpressionQuad*);          \
    template int32_t CodeGenerator<L>::EmitDoubleSourceModifier(ExpressionQuad*);  \
    template int32_t CodeGenerator<L>::EmitDoubleToFloat(ExpressionQuad*);         \
    template int32_t CodeGenerator<L>::EmitFloatToDouble(ExpressionQuad*);         \
    template int32_t CodeGenerator<L>::EmitDoubleConditionalMove(ExpressionQuad*); \
    template int32_t CodeGenerator<L>::EmitDoubleRound(ExpressionQuad*);           \
    template int32_t CodeGenerator<L>::EmitDoubleFraction(ExpressionQuad*);
KF_INSTANTIATE(1)
KF_INSTANTIATE(2)
KF_INSTANTIATE(3)
#undef KF_INSTANTIATE

}  // namespace WGFShaderCompiler
