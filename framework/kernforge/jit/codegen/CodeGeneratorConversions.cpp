// Rounding and numeric conversions on 32-bit lanes: float to signed and unsigned integer
// (saturating, NaN to 0), integer to float, rounding without ROUNDPS at level 1, and the
// half-precision conversions. Constants are 32-bit values in every lane; the SSE sequences use
// 128-bit registers and constants, the level-3 sequences that work on whole registers the
// encoder's vector width, and the constants that meet a layout's scalar form (EmitSingleOp) are
// 32 bits in the Scalar layout.
#include "framework/kernforge/jit/codegen/CodeGenerator.h"
#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/codegen/InstructionIds.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace WGFShaderCompiler {

using namespace WGFShaderCompilerEncoder;

namespace {

constexpr uint32_t kTwo31 = 0x4F000000;      // 2147483648.0
constexpr uint32_t kTwo32 = 0x4F800000;      // 4294967296.0
constexpr uint32_t kTwo24 = 0x4B800000;      // 16777216.0
constexpr uint32_t kTwo23 = 0x4B000000;      // 8388608.0
constexpr uint32_t kOne = 0x3F800000;        // 1.0
constexpr uint32_t kHalf = 0x3F000000;       // 0.5
constexpr uint32_t kAbsMask = 0x7FFFFFFF;    // also the largest positive integer
constexpr uint32_t kSignMask = 0x80000000;
constexpr uint32_t kHalfExponent = 0x00007C00;
constexpr uint32_t kHalfMantissa = 0x000003FF;
constexpr uint32_t kHalfSign = 0x00008000;
constexpr uint32_t kHalfImplicitOne = 0x00000400;
constexpr uint32_t kFloatExponent = 0x7F800000;
constexpr uint32_t kFloatMantissa = 0x007FFFFF;
constexpr uint32_t kExponentAdjust = 0x33000000;  // 102 << 23
constexpr uint32_t kExponentRebias = 0x0001C000;  // 112 << 10
constexpr uint32_t kSmallestHalf = 0x38800000;    // 2^-14
constexpr uint32_t kLargestHalf = 0x477FE000;     // 65504.0
constexpr uint32_t kRebiasAddend = 0xC8000000;    // -(112 << 23)
constexpr uint32_t kAllOnes = 0xFFFFFFFF;

// ROUNDPS immediates: 0 nearest even (47), 1 toward -infinity (46), 2 toward +infinity (44),
// 3 toward zero (45).
int32_t RoundingMode(int32_t kind) {
    switch (kind) {
        case 46: return 1;
        case 44: return 2;
        case 45: return 3;
        default: return 0;
    }
}

}  // namespace

template <int Level>
int32_t CodeGenerator<Level>::EmitIntToFloat(ExpressionQuad* node) {
    const uint8_t s = GetSourceVectorRegister(node, 1);
    const uint8_t r = vectorFile.AcquireRegister(s, node, 5, false, nullptr, true);
    encoder->CVTDQ2PS(Vec(r), Vec(s));
    return 1;
}

// Lanes at or above 2^31 (and +infinity) give 0x7FFFFFFF, lanes at or below -2^31 the
// converter's 0x80000000, NaN 0.
template <int Level>
int32_t CodeGenerator<Level>::EmitFloatToInt(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    if constexpr (Level == 1) {
        const uint8_t x = GetSourceVectorRegister(node, 1);
        const uint8_t m = vectorFile.AllocateRegister(node, 5, kNoRegister, 0, kNoExclusions, kNoRegister, kNoRegister);
        const uint8_t g = TakeTemporary(vectorFile);
        e.MOVAPS(Xmm(g), Xmm(x));
        e.CVTTPS2DQ(Xmm(m), Xmm(x));
        e.CMPPS_LT(Xmm(g), GetSplatConstantOperand(kTwo31, 128));
        e.ANDPS(Xmm(m), Xmm(g));
        e.ANDNPS(Xmm(g), GetSplatConstantOperand(kAbsMask, 128));
        e.ORPS(Xmm(g), Xmm(m));
        e.MOVAPS(Xmm(m), Xmm(x));
        e.CMPPS_UNORD(Xmm(m), Xmm(m));
        e.ANDNPS(Xmm(m), Xmm(g));
    } else if constexpr (Level == 2) {
        // BLENDVPS takes its mask from xmm0: claimed before anything else.
        const uint8_t mask = TakeTemporary(vectorFile, 0);
        const uint8_t x = GetSourceVectorRegister(node, 1);
        const uint8_t m = vectorFile.AllocateRegister(node, 5, kNoRegister, 0, kNoExclusions, kNoRegister, kNoRegister);
        e.MOVAPS(Xmm(mask), Xmm(x));
        e.CVTTPS2DQ(Xmm(m), Xmm(x));
        e.CMPPS_NLT(Xmm(mask), GetSplatConstantOperand(kTwo31, 128));
        e.BLENDVPS(Xmm(m), GetSplatConstantOperand(kAbsMask, 128));
        e.MOVAPS(Xmm(mask), Xmm(x));
        e.CMPPS_ORD(Xmm(mask), Xmm(mask));
        e.ANDPS(Xmm(m), Xmm(mask));
    } else {
        const uint32_t width = e.GetVectorWidth();
        const uint8_t x = GetSourceVectorRegister(node, 1);
        const uint8_t m = vectorFile.AllocateRegister(node, 5, kNoRegister, 0, kNoExclusions, kNoRegister, kNoRegister);
        const uint8_t g = TakeTemporary(vectorFile);
        e.VCVTTPS2DQ(Vec(m), Vec(x));
        e.VCMPPS_NLT(Vec(g), Vec(x), GetSplatConstantOperand(kTwo31, width));
        e.VBLENDVPS(Vec(m), Vec(m), GetSplatConstantOperand(kAbsMask, width), Vec(g));
        e.VCMPPS_ORD(Vec(g), Vec(x), Vec(x));
        e.VANDPS(Vec(m), Vec(m), Vec(g));
    }
    return 1;
}

// Values above 2^31 lose 2^31 before the conversion and get bit 31 back; 2^32 and above give
// 0xFFFFFFFF; zero, negative values and NaN give 0. 128-bit registers at every level.
template <int Level>
int32_t CodeGenerator<Level>::EmitFloatToUint(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    const uint8_t x = GetSourceVectorRegister(node, 1);
    const uint8_t f = vectorFile.AllocateRegister(node, 5, kNoRegister, 0, kNoExclusions, kNoRegister, kNoRegister);
    const uint8_t t = TakeTemporary(vectorFile);
    const uint8_t h = TakeTemporary(vectorFile);
    COperand* X = Xmm(x);
    COperand* F = Xmm(f);
    COperand* E = Xmm(t);
    COperand* H = Xmm(h);
    const auto c = [&](uint32_t v) { return GetSplatConstantOperand(v, 128); };
    if constexpr (Level < 3) {
        e.MOVAPS(E, c(kTwo31));
        e.CMPPS_LT(E, X);  // x > 2^31
        e.MOVAPS(H, E);
        e.ANDPS(E, c(kTwo31));
        e.MOVAPS(F, X);
        e.SUBPS(F, E);
        e.CVTTPS2DQ(F, F);
        e.PAND(H, c(kSignMask));
        e.PADDD(F, H);
        e.MOVAPS(E, c(kTwo32));
        e.CMPPS_LE(E, X);  // x >= 2^32
        e.POR(F, E);
        e.MOVAPS(E, c(0));
        e.CMPPS_LT(E, X);  // x > 0
        e.PAND(F, E);
    } else {
        e.VCMPPS_GT(H, X, c(kTwo31));
        e.VANDPS(E, H, c(kTwo31));
        e.VSUBPS(F, X, E);
        e.VCVTTPS2DQ(F, F);
        e.VPAND(H, H, c(kSignMask));
        e.VPADDD(F, F, H);
        e.VCMPPS_GE(E, X, c(kTwo32));
        e.VPOR(F, F, E);
        e.VCMPPS_GT(E, X, c(0));
        e.VPAND(F, F, E);
    }
    return 1;
}

// Lanes with bit 31 set get 2^32 added to their signed conversion.
template <int Level>
int32_t CodeGenerator<Level>::EmitUintToFloat(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    const uint32_t width = Level == 3 ? e.GetVectorWidth() : 128;
    const uint8_t s = GetSourceVectorRegister(node, 1);
    const uint8_t r = vectorFile.AcquireRegister(s, node, 5, false, nullptr, false);
    const uint8_t t = TakeTemporary(vectorFile);
    e.CVTDQ2PS(Vec(r), Vec(r));
    if constexpr (Level < 3) {
        e.MOVAPS(Vec(t), Vec(r));
        e.CMPPS_LT(Vec(t), GetSplatConstantOperand(0, width));
    } else {
        e.VCMPPS_LT(Vec(t), Vec(r), GetSplatConstantOperand(0, width));
    }
    e.ANDPS(Vec(t), GetSplatConstantOperand(kTwo32, width));
    e.ADDPS(Vec(r), Vec(t));
    return 1;
}

template <int Level>
int32_t CodeGenerator<Level>::EmitRound(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    namespace Id = InstructionId;
    const int32_t kind = node->kind;
    if constexpr (Level >= 2) {
        const uint8_t s = GetSourceVectorRegister(node, 1);
        const uint8_t r = vectorFile.AcquireRegister(s, node, 5, false, nullptr, false);
        COperand* mode = e.MakeImmediate8(RoundingMode(kind));
        if constexpr (Level == 2)
            e.ROUNDPS(Xmm(r), Xmm(r), mode);
        else
            e.VROUNDPS(Vec(r), Vec(r), mode);
        return 1;
    } else {
        if (kind == 47) return EmitRoundNearestEven(node);
        // Truncation through the integer converter, a step of one for the directed roundings,
        // and x itself where |x| >= 2^24 (infinities and NaN included); the sign of x is kept.
        const uint32_t scalarBits = IsVectorLayout() ? 128 : 32;
        const uint8_t s = GetSourceVectorRegister(node, 1);
        const uint8_t r = vectorFile.AcquireRegister(s, node, 5, false, nullptr, false);
        const uint8_t t1 = TakeTemporary(vectorFile);
        const uint8_t t2 = TakeTemporary(vectorFile);
        CRegisterFile& values = valueFile != nullptr ? *valueFile : vectorFile;
        const uint8_t g = TakeTemporary(values);
        COperand* G = RegisterOperand(values, g);
        COperand* R = Xmm(r);
        COperand* T1 = Xmm(t1);
        COperand* T2 = Xmm(t2);
        EmitSingleOp(Id::MOVSS, T1, R);
        EmitSingleOp(Id::MOVSS, T2, T1);
        EmitSingleOp(Id::CVTTSS2SI, G, R);
        EmitSingleOp(Id::CVTSI2SS, R, G);
        values.UnlockRegister(g);
        if (kind == 44 || kind == 46) {
            EmitSingleOp(Id::SUBSS, T1, R);  // x - trunc(x)
            EmitSingleOp(kind == 44 ? Id::CMPSS_NLE : Id::CMPSS_LT, T1, GetSplatConstantOperand(0, scalarBits));
            e.ANDPS(T1, GetSplatConstantOperand(kOne, 128));
            EmitSingleOp(kind == 44 ? Id::ADDSS : Id::SUBSS, R, T1);
            EmitSingleOp(Id::MOVSS, T1, T2);
        }
        e.ANDPS(T2, GetSplatConstantOperand(kAbsMask, 128));
        EmitSingleOp(Id::CMPSS_LT, T2, GetSplatConstantOperand(kTwo24, scalarBits));
        e.ANDPS(R, T2);
        e.ANDNPS(T2, T1);
        e.ANDPS(T1, GetSplatConstantOperand(kSignMask, 128));
        e.ORPS(T2, T1);
        e.ORPS(R, T2);
        return 1;
    }
}

// |x| + 0.5 truncated; a tie (the sum was exact) that landed on an odd integer steps back by
// one; the sign of x is put back; |x| >= 2^23, infinities and NaN keep x.
template <int Level>
int32_t CodeGenerator<Level>::EmitRoundNearestEven(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    namespace Id = InstructionId;
    const uint32_t scalarBits = IsVectorLayout() ? 128 : 32;
    const uint8_t s = GetSourceVectorRegister(node, 1);
    const uint8_t r = vectorFile.AcquireRegister(s, node, 5, false, nullptr, false);
    const uint8_t t1 = TakeTemporary(vectorFile);
    const uint8_t t2 = TakeTemporary(vectorFile);
    CRegisterFile& values = valueFile != nullptr ? *valueFile : vectorFile;
    const uint8_t g = TakeTemporary(values);
    const bool generalValues = values.registerClass == REGISTER_CLASS_GENERAL;
    const uint8_t h = generalValues ? TakeTemporary(vectorFile) : g;
    COperand* G = RegisterOperand(values, g);
    COperand* R = Xmm(r);
    COperand* T1 = Xmm(t1);
    COperand* T2 = Xmm(t2);
    COperand* H = Xmm(h);
    EmitSingleOp(Id::MOVSS, T1, R);
    e.ANDPS(T1, GetSplatConstantOperand(kAbsMask, 128));
    EmitSingleOp(Id::ADDSS, T1, GetSplatConstantOperand(kHalf, scalarBits));
    EmitSingleOp(Id::CVTTSS2SI, G, T1);
    EmitSingleOp(Id::CVTSI2SS, T2, G);
    EmitSingleOp(Id::CMPSS_EQ, T1, T2);  // the input lay exactly halfway
    if (generalValues) e.MOVD(H, Gpr32(g));
    e.ANDPS(H, GetSplatConstantOperand(1, 128));
    e.PCMPEQD(H, GetSplatConstantOperand(1, 128));  // the rounded integer is odd
    e.ANDPS(T1, H);
    EmitSingleOp(Id::MOVSS, H, GetSplatConstantOperand(kOne, scalarBits));
    e.ANDPS(H, T1);
    EmitSingleOp(Id::SUBSS, T2, H);
    EmitSingleOp(Id::MOVSS, H, R);
    e.ANDPS(H, GetSplatConstantOperand(kSignMask, 128));
    e.ORPS(T2, H);
    EmitSingleOp(Id::MOVSS, T1, R);
    e.ANDPS(R, GetSplatConstantOperand(kAbsMask, 128));
    EmitSingleOp(Id::CMPSS_LT, R, GetSplatConstantOperand(kTwo23, scalarBits));
    e.ANDPS(T2, R);
    e.ANDNPS(R, T1);
    e.ORPS(R, T2);
    return 1;
}

// f16tof32 on the low 16 bits of each lane. Normal lanes rebias the exponent with integer
// arithmetic; when some lane has a zero exponent (zero or denormal) every lane goes through a
// conversion of the mantissa scaled by a power of two, which gives the same normal results.
template <int Level>
int32_t CodeGenerator<Level>::EmitHalfToFloat(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    const auto c = [&](uint32_t v) { return GetSplatConstantOperand(v, 128); };
    const uint8_t s = GetSourceVectorRegister(node, 1);
    const uint8_t xr = vectorFile.AcquireRegister(s, node, 5, false, nullptr, false);
    COperand* X = Xmm(xr);
    COperand* W = Xmm(TakeTemporary(vectorFile));
    COperand* B = Xmm(TakeTemporary(vectorFile));
    COperand* D = Xmm(TakeTemporary(vectorFile));
    COperand* F = Xmm(TakeTemporary(vectorFile));
    const uint8_t hr = TakeTemporary(generalFile);
    COperand* H = Gpr32(hr);
    COperand* zero = c(0);
    const uint32_t slowEnd = NewLabel(), fast = NewLabel();
    if constexpr (Level < 3) {
        e.MOVDQA(B, X);
        e.PAND(B, c(kHalfExponent));
        e.MOVDQA(D, X);
        e.PAND(D, c(kHalfMantissa));
        e.MOVDQA(F, B);
        e.PAND(X, c(kHalfSign));
        e.PSLLD(X, e.MakeImmediate8(16));
        e.MOVDQA(W, B);
        e.PCMPEQD(W, c(kHalfExponent));
    } else {
        e.VPAND(B, X, c(kHalfExponent));
        e.VPAND(D, X, c(kHalfMantissa));
        e.VMOVDQA(F, B);
        e.VPAND(X, X, c(kHalfSign));
        e.VPSLLD(X, X, e.MakeImmediate8(16));
        e.VPCMPEQD(W, B, c(kHalfExponent));
    }
    e.PAND(W, c(kFloatExponent));  // all ones in the exponent for infinities and NaN
    e.PCMPEQD(F, zero);
    e.PMOVMSKB(H, F);
    e.TEST(H, H);
    e.JZ(e.MakeJumpTarget(fast));
    // Some lane has a zero exponent.
    e.PANDN(F, c(kHalfImplicitOne));  // 0x400 where the exponent is not zero
    e.POR(D, F);
    e.PMAXSW(B, c(kHalfImplicitOne));
    e.PSLLD(B, e.MakeImmediate8(13));
    e.PADDD(B, c(kExponentAdjust));
    e.POR(B, X);
    e.CVTDQ2PS(X, D);
    e.MULPS(X, B);
    e.JMP(e.MakeJumpTarget(slowEnd));
    BindLabel(fast);
    e.PADDD(B, c(kExponentRebias));
    e.POR(B, D);
    e.PSLLD(B, e.MakeImmediate8(13));
    e.POR(X, B);
    BindLabel(slowEnd);
    e.POR(X, W);
    generalFile.UnlockRegister(hr);
    return 1;
}

// f32tof16 into the low 16 bits of each lane, truncating the mantissa: values above 65504 give
// the largest finite half, infinities 0x7C00, NaN 0x7FFF with the sign.
template <int Level>
int32_t CodeGenerator<Level>::EmitFloatToHalf(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    const auto c = [&](uint32_t v) { return GetSplatConstantOperand(v, 128); };
    // BLENDVPS takes its mask from xmm0 (level 2); level 1 takes the same register.
    const uint8_t mr = Level < 3 ? TakeTemporary(vectorFile, 0) : kNoRegister;
    const uint8_t hr = GetSourceVectorRegister(node, 1);
    const uint8_t lr = vectorFile.AllocateRegister(node, 5, kNoRegister, 0, kNoExclusions, kNoRegister, kNoRegister);
    COperand* M = Xmm(Level < 3 ? mr : TakeTemporary(vectorFile));
    COperand* Hs = Xmm(hr);
    COperand* L = Xmm(lr);
    COperand* O = Xmm(TakeTemporary(vectorFile));
    COperand* U = Xmm(TakeTemporary(vectorFile));
    COperand* W = Xmm(TakeTemporary(vectorFile));
    COperand* B = Xmm(TakeTemporary(vectorFile));
    COperand* D = Xmm(TakeTemporary(vectorFile));
    // The sign, in bit 15.
    e.MOVAPS(O, Hs);
    e.MOVAPS(M, Hs);
    e.MOVAPS(D, c(kSignMask));
    e.MOVAPS(U, D);
    e.PAND(D, M);
    e.PSRLD(D, e.MakeImmediate8(16));
    // |x| limited to the largest half (NaN gives 65504 here).
    e.MOVAPS(B, c(kSmallestHalf));
    e.ANDNPS(U, M);
    e.MOVAPS(M, U);
    e.MINPS(M, c(kLargestHalf));
    // Denormal lanes: 2^-14 is added, which lines their bits up; the implicit one it brings is
    // taken away afterwards.
    e.CMPPS_LT(U, B);
    e.MOVAPS(W, U);
    e.ANDPS(U, B);
    e.MOVAPS(B, c(kRebiasAddend));
    e.MOVAPS(L, c(kHalfImplicitOne));
    e.PAND(W, L);
    e.ADDPS(M, U);
    e.PADDD(M, B);  // exponent rebias 127 to 15
    e.PSRLD(M, e.MakeImmediate8(13));
    e.PSUBW(M, W);
    e.MOVAPS(L, M);
    // Infinity or NaN: 0x7C00, or 0x7FFF when the mantissa is not zero.
    e.MOVAPS(M, O);
    e.ANDPS(M, c(kFloatExponent));
    e.CMPPS_EQ(M, c(kFloatExponent));
    e.MOVAPS(W, M);
    e.XORPS(U, U);
    e.ANDPS(O, c(kFloatMantissa));
    e.PCMPEQD(U, O);
    e.PXOR(U, c(kAllOnes));
    e.PSRLD(U, e.MakeImmediate8(22));
    e.MOVAPS(O, c(kHalfExponent));
    e.ORPS(O, U);
    if constexpr (Level == 1) {
        e.PAND(O, M);
        e.PANDN(M, L);
        e.POR(M, O);
        e.MOVDQA(L, M);
    } else if constexpr (Level == 2) {
        e.BLENDVPS(L, O);
    } else {
        e.VBLENDVPS(L, L, O, M);
    }
    e.POR(L, D);
    return 1;
}

#define KF_INSTANTIATE(L)                                                     \
    template int32_t CodeGenerator<L>::EmitIntToFloat(ExpressionQuad*);      \
    template int32_t CodeGenerator<L>::EmitFloatToInt(ExpressionQuad*);      \
    template int32_t CodeGenerator<L>::EmitFloatToUint(ExpressionQuad*);     \
    template int32_t CodeGenerator<L>::EmitUintToFloat(ExpressionQuad*);     \
    template int32_t CodeGenerator<L>::EmitRound(ExpressionQuad*);           \
    template int32_t CodeGenerator<L>::EmitRoundNearestEven(ExpressionQuad*); \
    template int32_t CodeGenerator<L>::EmitHalfToFloat(ExpressionQuad*);     \
    template int32_t CodeGenerator<L>::EmitFloatToHalf(ExpressionQuad*);
KF_INSTANTIATE(1)
KF_INSTANTIATE(2)
KF_INSTANTIATE(3)
#undef KF_INSTANTIATE

}  // namespace WGFShaderCompiler
