// The conversions of the eight-lane SOA layout that need integer steps: float to unsigned and
// the half-precision conversions. The floating-point and bitwise steps run on all 256 bits; the
// integer steps on each 128-bit half (the half-precision sequences run once per half).
#include "framework/kernforge/jit/codegen/CodeGeneratorSOA8.h"

#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace WGFShaderCompiler {

namespace {
constexpr int32_t kGreater = 14;       // GT_OS
constexpr int32_t kGreaterEqual = 13;  // GE_OS
constexpr int32_t kLess = 1;           // LT_OS
constexpr int32_t kEqual = 0;          // EQ_OQ
}  // namespace

// x > 2^31 loses 2^31 before the signed conversion and gets the bias back; x >= 2^32 gives all
// ones, x <= 0 and NaN give 0.
int32_t CodeGeneratorSOA8::GenerateFloatToUnsigned8(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    const uint8_t s = this->GetSourceVectorRegister(node, 1);
    const uint8_t d = NewRegister(node);
    const uint8_t t1 = this->TakeTemporary(vf);
    const uint8_t t2 = this->TakeTemporary(vf);
    const uint8_t t3 = this->TakeTemporary(vf);
    COperand* twoTo31 = this->GetSplatConstantOperand(0x4F000000u, 256);
    COperand* bias = this->GetSplatConstantOperand(0x80000000u, 256);
    COperand* twoTo32 = this->GetSplatConstantOperand(0x4F800000u, 256);
    COperand* zero = this->GetSplatConstantOperand(0, 256);
    const auto imm = [&](int32_t v) { return e.MakeImmediate8(v); };
    e.VCMPPS(Y(t1), Y(s), twoTo31, imm(kGreater));
    e.VANDPS(Y(t2), Y(t1), twoTo31);
    e.VANDPS(Y(t1), Y(t1), bias);
    e.VSUBPS(Y(d), Y(s), Y(t2));
    e.VCVTTPS2DQ(Y(d), Y(d));
    e.VEXTRACTF128(X(t3), Y(d), e.MakeImmediate(1));
    e.VPADDD(X(d), X(d), X(t1));
    e.VEXTRACTF128(X(t1), Y(t1), e.MakeImmediate(1));
    e.VPADDD(X(t3), X(t3), X(t1));
    e.VINSERTF128(Y(d), Y(d), X(t3), e.MakeImmediate(1));
    e.VCMPPS(Y(t2), Y(s), twoTo32, imm(kGreaterEqual));
    e.VORPS(Y(d), Y(d), Y(t2));
    e.VCMPPS(Y(t2), Y(s), zero, imm(kGreater));
    e.VANDPS(Y(d), Y(d), Y(t2));
    return 1;
}

int32_t CodeGeneratorSOA8::GenerateHalfToFloat8(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    const uint8_t s = this->GetSourceVectorRegister(node, 1);
    const uint8_t d = vf.AcquireRegister(s, node, 5, false, nullptr, false);
    const uint8_t t = this->TakeTemporary(vf);
    e.VEXTRACTF128(X(t), Y(d), e.MakeImmediate(1));
    ConvertHalfToFloat4(t);
    ConvertHalfToFloat4(d);
    e.VINSERTF128(Y(d), Y(d), X(t), e.MakeImmediate(1));
    return 1;
}

int32_t CodeGeneratorSOA8::GenerateFloatToHalf8(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    const uint8_t s = this->GetSourceVectorRegister(node, 1);
    const uint8_t d = NewRegister(node);
    const uint8_t t1 = this->TakeTemporary(vf);
    const uint8_t t2 = this->TakeTemporary(vf);
    e.VEXTRACTF128(X(t1), Y(s), e.MakeImmediate(1));
    ConvertFloatToHalf4(t1, t2);
    ConvertFloatToHalf4(s, d);
    e.VINSERTF128(Y(d), Y(d), X(t2), e.MakeImmediate(1));
    return 1;
}

// Normal halves (the fast path) by moving the exponent and fraction into place; when a lane has
// a zero exponent field all four lanes go through the multiply by 2^(exponent - 25), which is
// exact for subnormals; infinities and NaNs get the all-ones exponent, their fraction kept.
void CodeGeneratorSOA8::ConvertHalfToFloat4(uint8_t reg) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    const uint8_t ev = this->TakeTemporary(vf);
    const uint8_t fv = this->TakeTemporary(vf);
    const uint8_t nv = this->TakeTemporary(vf);
    const uint8_t zv = this->TakeTemporary(vf);
    const uint8_t g = this->TakeTemporary(this->generalFile);
    const uint32_t fast = this->NewLabel();
    const uint32_t done = this->NewLabel();
    const auto c = [&](uint32_t v) { return e.MakeSplatConstant(v, 128); };
    COperand* a = X(reg);
    COperand* ex = X(ev);
    COperand* f = X(fv);
    COperand* n = X(nv);
    COperand* z = X(zv);
    e.VPAND(ex, a, c(0x7C00));
    e.VPAND(f, a, c(0x3FF));
    e.VPAND(a, a, c(0x8000));
    e.VPSLLD(a, a, e.MakeImmediate8(16));
    e.VPCMPEQD(n, ex, c(0x7C00));
    e.VPAND(n, n, c(0x7F800000));
    e.VPXOR(z, z, z);
    e.VPCMPEQD(z, ex, z);
    e.VPMOVMSKB(this->Gpr32(g), z);
    (e.TEST)(this->Gpr32(g), this->Gpr32(g));
    e.JZ(e.MakeJumpTarget(fast));
    e.VPANDN(z, z, c(1024));
    e.VPOR(f, f, z);
    e.VPMAXSW(ex, ex, c(1024));
    e.VPSLLD(ex, ex, e.MakeImmediate8(13));
    e.VPADDD(ex, ex, c(0x33000000));
    e.VPOR(ex, ex, a);
    e.VCVTDQ2PS(a, f);
    e.VMULPS(a, a, ex);
    e.JMP(e.MakeJumpTarget(done));
    this->BindLabel(fast);
    e.VPADDD(ex, ex, c(0x1C000));
    e.VPOR(ex, ex, f);
    e.VPSLLD(ex, ex, e.MakeImmediate8(13));
    e.VPOR(a, a, ex);
    this->BindLabel(done);
    e.VPOR(a, a, n);
    for (const uint8_t r : {ev, fv, nv, zv}) vf.UnlockRegister(r);
    this->generalFile.UnlockRegister(g);
}

// Truncating: magnitudes clamped to 65504, those below 2^-14 shifted up so that their fraction
// lines up as a subnormal half; infinities give 0x7C00 and NaNs 0x7FFF, with the sign.
void CodeGeneratorSOA8::ConvertFloatToHalf4(uint8_t input, uint8_t output) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    const uint8_t lv = this->TakeTemporary(vf);
    const uint8_t cv = this->TakeTemporary(vf);
    const uint8_t mv = this->TakeTemporary(vf);
    const uint8_t hv = this->TakeTemporary(vf);
    const auto c = [&](uint32_t v) { return e.MakeSplatConstant(v, 128); };
    COperand* x = X(input);
    COperand* y = X(output);
    COperand* l = X(lv);
    COperand* cc = X(cv);
    COperand* m = X(mv);
    COperand* h = X(hv);
    e.VMOVAPS(l, c(0x80000000u));
    e.VANDNPS(l, l, x);
    e.VMINPS(cc, l, c(0x477FE000u));
    e.VCMPPS(l, l, c(0x38800000u), e.MakeImmediate8(kLess));
    e.VMOVAPS(m, l);
    e.VANDPS(l, l, c(0x38800000u));
    e.VMOVAPS(y, c(1024));
    e.VPAND(m, m, y);
    e.VADDPS(cc, cc, l);
    e.VPADDD(cc, cc, c(0xC8000000u));
    e.VPSRLD(cc, cc, e.MakeImmediate8(13));
    e.VPSUBW(cc, cc, m);
    e.VMOVAPS(y, cc);
    e.VPAND(m, x, c(0x80000000u));
    e.VPSRLD(m, m, e.MakeImmediate8(16));
    e.VANDPS(cc, x, c(0x7F800000u));
    e.VCMPPS(cc, cc, c(0x7F800000u), e.MakeImmediate8(kEqual));
    e.VXORPS(l, l, l);
    e.VANDPS(h, x, c(0x7FFFFFu));
    e.VPCMPEQD(l, l, h);
    e.VPXOR(l, l, c(0xFFFFFFFFu));
    e.VPSRLD(l, l, e.MakeImmediate8(22));
    e.VORPS(h, l, c(0x7C00));
    e.VBLENDVPS(y, y, h, cc);
    e.VPOR(y, y, m);
    for (const uint8_t r : {lv, cv, mv, hv}) vf.UnlockRegister(r);
}

}  // namespace WGFShaderCompiler
