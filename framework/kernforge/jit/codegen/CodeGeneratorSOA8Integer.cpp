// The integer nodes of the eight-lane SOA layout that do not work lane by lane with one
// instruction: compares, min/max, movc, not and negate, the first-bit searches and the bit
// reversal. The bit pattern alone decides NOT, the unsigned bias, OR and the blend, which run
// as one 256-bit floating-point bitwise instruction; the integer steps run on the two 128-bit
// halves (lanes 0-3 low, 4-7 high).
#include "framework/kernforge/jit/codegen/CodeGeneratorSOA8.h"

#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace WGFShaderCompiler {

namespace {
constexpr uint8_t kNone = 255;
}  // namespace

uint8_t CodeGeneratorSOA8::NewRegister(ExpressionQuad* node) {
    return this->vectorFile.AllocateRegister(node, 5, 255, 0, kNoExclusions, 255, 255);
}

// ---- compares, min/max, movc, not and negate ----

int32_t CodeGeneratorSOA8::GenerateIntegerCompare8(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    const int32_t kind = node->kind;
    const bool vary = node->varying != 0;
    // x < y is computed as y > x.
    const int32_t first = kind == 116 || kind == 118 ? 2 : 1;
    const int32_t second = 3 - first;
    if (kind == 117 || kind == 118) {
        const uint8_t a = this->GetSourceVectorRegister(node, first);
        const uint8_t b = this->GetSourceVectorRegister(node, second);
        const uint8_t p = vf.AcquireRegister(b, nullptr, 5, false, nullptr, false);
        vf.LockRegister(p);
        const uint8_t q = vf.AcquireRegister(a, nullptr, 5, false, nullptr, false);
        vf.LockRegister(q);
        if (p == q) {
            // One value compared with itself: uge is all ones, ult zero.
            const uint8_t d = NewRegister(node);
            e.VXORPS(Y(d), Y(d), Y(d));
            if (kind == 117) e.VCMPPS(Y(d), Y(d), Y(d), e.MakeImmediate8(0));  // 0 == 0: all ones
            return 1;
        }
        const uint8_t d = NewRegister(node);
        const uint8_t s1 = vary ? this->TakeTemporary(vf) : kNone;
        const uint8_t s2 = vary ? this->TakeTemporary(vf) : kNone;
        uint8_t w = kNone;
        if (kind == 117) {
            w = this->TakeTemporary(vf);
            EmitIntegerOpByHalves(113, w, q, Y(p), s1, s2, vary);
        }
        COperand* bias = this->GetSplatConstantOperand(0x80000000u, 256);
        e.VXORPS(Y(p), Y(p), bias);
        e.VXORPS(Y(q), Y(q), bias);
        EmitIntegerOpByHalves(kind, d, q, Y(p), s1, s2, vary);
        if (kind == 117) e.VORPS(Y(d), Y(d), Y(w));
        return 1;
    }
    const uint8_t a = this->GetSourceVectorRegister(node, first);
    COperand* b = this->PrepareSourceRegister(node, second);
    const uint8_t d = NewRegister(node);
    if (kind == 115) {
        const uint8_t m = this->TakeTemporary(vf);
        const uint8_t s1 = vary ? this->TakeTemporary(vf) : kNone;
        const uint8_t s2 = vary ? this->TakeTemporary(vf) : kNone;
        EmitIntegerOpByHalves(113, m, a, b, s1, s2, vary);
        EmitIntegerOpByHalves(115, d, a, b, s1, s2, vary);
        e.VORPS(Y(d), Y(d), Y(m));
        return 1;
    }
    EmitIntegerOpByHalves(kind, d, a, b, kNone, kNone, vary);
    if (kind == 114) e.VXORPS(Y(d), Y(d), this->GetSplatConstantOperand(0xFFFFFFFFu, 256));
    return 1;
}

int32_t CodeGeneratorSOA8::GenerateIntegerMinMax8(ExpressionQuad* node) {
    CRegisterFile& vf = this->vectorFile;
    const uint8_t a = this->GetSourceVectorRegister(node, 1);
    const uint8_t b = this->GetSourceVectorRegister(node, 2);
    if (a == b) {
        vf.AcquireRegister(a, node, 5, false, nullptr, false);
        return 1;
    }
    const uint8_t d = NewRegister(node);
    EmitIntegerOpByHalves(node->kind, d, a, Y(b), kNone, kNone, node->varying != 0);
    return 1;
}

// Operand 2 where the condition is not zero (any bit of the lane), else operand 3.
int32_t CodeGeneratorSOA8::GenerateConditionalMove8(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    const uint8_t a = this->GetSourceVectorRegister(node, 2);
    const uint8_t b = this->GetSourceVectorRegister(node, 3);
    if (a == b) {
        vf.AcquireRegister(a, node, 5, false, nullptr, false);
        return 1;
    }
    const uint8_t c = this->GetSourceVectorRegister(node, 1);
    const uint8_t t = this->TakeTemporary(vf);
    const uint8_t d = NewRegister(node);
    e.VXORPS(Y(t), Y(t), Y(t));
    e.VEXTRACTF128(X(d), Y(c), e.MakeImmediate(1));
    e.VPCMPEQD(X(d), X(d), X(t));
    e.VPCMPEQD(X(t), X(t), X(c));
    e.VINSERTF128(Y(t), Y(t), X(d), e.MakeImmediate(1));
    e.VBLENDVPS(Y(d), Y(a), Y(b), Y(t));
    return 1;
}

int32_t CodeGeneratorSOA8::GenerateNotOrNegate8(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    COperand* ones = this->GetSplatConstantOperand(0xFFFFFFFFu, 256);
    const uint8_t s = this->GetSourceVectorRegister(node, 1);
    const uint8_t r = vf.AcquireRegister(s, node, 5, false, nullptr, false);
    e.VXORPS(Y(r), Y(r), ones);
    if (node->kind != 99) return 1;
    COperand* one = this->GetSplatConstantOperand(1, 128);
    if (node->varying != 0) {
        const uint8_t h = this->TakeTemporary(vf);
        e.VEXTRACTF128(X(h), Y(r), e.MakeImmediate(1));
        e.VPADDD(X(r), X(r), one);
        e.VPADDD(X(h), X(h), one);
        e.VINSERTF128(Y(r), Y(r), X(h), e.MakeImmediate(1));
    } else {
        e.VPADDD(X(r), X(r), one);
        e.VINSERTF128(Y(r), Y(r), X(r), e.MakeImmediate(1));
    }
    return 1;
}

// ---- first-bit searches and bit reversal ----

int32_t CodeGeneratorSOA8::GenerateFirstBit8(ExpressionQuad* node) {
    const uint8_t s = this->GetSourceVectorRegister(node, 1);
    const uint8_t d = this->TakeTemporary(this->vectorFile);
    EmitFirstBitSearch(s, d, node->kind);
    this->vectorFile.BindRegister(d, node, 5, 0);
    return 1;
}

int32_t CodeGeneratorSOA8::GenerateBitReverse8(ExpressionQuad* node) {
    const uint8_t s = this->GetSourceVectorRegister(node, 1);
    const uint8_t r = this->vectorFile.AcquireRegister(s, node, 5, false, nullptr, false);
    EmitBitReverse(r);
    this->vectorFile.BindRegister(r, node, 5, 0);
    return 1;
}

// A binary search per half: masks of the upper (hi, shi) or lower (lo) 16, 8, 4 and 2 bits, the
// value shifted past a masked part that is zero and the count raised by its width.
void CodeGeneratorSOA8::EmitFirstBitSearch(uint8_t source, uint8_t destination, int32_t kind) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    const bool low = kind == 61;
    const uint8_t xv = this->TakeTemporary(vf);  // the half searched (a copy: shi changes it)
    const uint8_t ov = this->TakeTemporary(vf);
    const uint8_t tv = this->TakeTemporary(vf);
    const uint8_t mv = this->TakeTemporary(vf);
    const uint8_t hv = this->TakeTemporary(vf);  // the high half's count
    const uint8_t zv = this->TakeTemporary(vf);
    const auto c = [&](uint32_t v) { return e.MakeSplatConstant(v, 128); };
    const auto shift = [&](COperand* to, COperand* from, int32_t bits) {
        if (low)
            e.VPSRLD(to, from, e.MakeImmediate8(bits));
        else
            e.VPSLLD(to, from, e.MakeImmediate8(bits));
    };
    // x: the half (writable), h: its count, zero: an operand of 0.
    const auto half = [&](COperand* x, COperand* h, COperand* zero) {
        COperand* o = X(ov);
        COperand* t = X(tv);
        COperand* m = X(mv);
        if (kind == 63) {
            e.VPCMPGTD(t, zero, x);
            e.VXORPS(x, x, t);
        }
        e.VPAND(m, x, c(low ? 0x0000FFFFu : 0xFFFF0000u));
        e.VPCMPEQD(m, m, zero);
        shift(t, x, 16);
        e.VBLENDVPS(o, x, t, m);
        e.VPAND(m, m, c(16));
        e.VPADDD(h, m, c(1));
        const uint32_t masksLow[3] = {0x000000FFu, 0x0000000Fu, 0x00000003u};
        const uint32_t masksHigh[3] = {0xFF000000u, 0xF0000000u, 0xC0000000u};
        const int32_t steps[3] = {8, 4, 2};
        for (int i = 0; i < 3; ++i) {
            e.VPAND(m, o, c(low ? masksLow[i] : masksHigh[i]));
            e.VPCMPEQD(m, m, zero);
            shift(t, o, steps[i]);
            e.VBLENDVPS(o, o, t, m);
            e.VPAND(m, m, c(static_cast<uint32_t>(steps[i])));
            e.VPADDD(h, h, m);
        }
        e.VPAND(t, o, c(low ? 0x00000001u : 0x80000000u));
        if (!low) e.VPSRLD(t, t, e.MakeImmediate8(31));
        e.VPSUBD(h, h, t);
        e.VPCMPEQD(m, x, zero);
        e.VBLENDVPS(h, h, c(0xFFFFFFFFu), m);
    };
    // The high half first: writing the destination's low half clears its upper bits.
    e.VXORPS(Y(zv), Y(zv), Y(zv));
    e.VEXTRACTF128(X(xv), Y(source), e.MakeImmediate(1));
    half(X(xv), X(hv), X(zv));
    e.VMOVAPS(X(xv), X(source));
    half(X(xv), X(destination), X(zv));
    e.VINSERTF128(Y(destination), Y(destination), X(hv), e.MakeImmediate(1));
    for (const uint8_t r : {xv, ov, tv, mv, hv, zv}) vf.UnlockRegister(r);
}

// Adjacent bits, bit pairs and nibbles swapped by masks and shifts, then the bytes of each word
// reversed with PSHUFB; both halves side by side in (R.x, D) and (F, E).
void CodeGeneratorSOA8::EmitBitReverse(uint8_t reg) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    const uint8_t dv = this->TakeTemporary(vf);
    const uint8_t ev = this->TakeTemporary(vf);
    const uint8_t fv = this->TakeTemporary(vf);
    COperand* r = X(reg);
    COperand* d = X(dv);
    COperand* ee = X(ev);
    COperand* f = X(fv);
    const auto c = [&](uint32_t v) { return e.MakeSplatConstant(v, 128); };
    const auto imm = [&](int32_t v) { return e.MakeImmediate8(v); };
    e.VEXTRACTF128(ee, Y(reg), e.MakeImmediate(1));
    e.VMOVAPS(d, r);
    e.VMOVAPS(f, ee);
    // Adjacent bits.
    e.VPSRLD(d, d, imm(1));
    e.VPSRLD(ee, ee, imm(1));
    e.VANDPS(d, d, c(0x55555555u));
    e.VANDPS(ee, ee, c(0x55555555u));
    e.VANDPS(r, r, c(0x55555555u));
    e.VANDPS(f, f, c(0x55555555u));
    e.VPADDD(r, r, r);
    e.VPADDD(f, f, f);
    e.VORPS(d, d, r);
    e.VORPS(ee, ee, f);
    e.VMOVAPS(r, d);
    e.VMOVAPS(f, ee);
    // Bit pairs.
    e.VPSRLD(r, r, imm(2));
    e.VPSRLD(f, f, imm(2));
    e.VANDPS(r, r, c(0x33333333u));
    e.VANDPS(f, f, c(0x33333333u));
    e.VANDPS(d, d, c(0x33333333u));
    e.VANDPS(ee, ee, c(0x33333333u));
    e.VPSLLD(d, d, imm(2));
    e.VPSLLD(ee, ee, imm(2));
    e.VORPS(r, r, d);
    e.VORPS(f, f, ee);
    e.VMOVAPS(d, r);
    e.VMOVAPS(ee, f);
    // Nibbles.
    e.VPSRLD(d, d, imm(4));
    e.VPSRLD(ee, ee, imm(4));
    e.VANDPS(d, d, c(0x0F0F0F0Fu));
    e.VANDPS(ee, ee, c(0x0F0F0F0Fu));
    e.VANDPS(r, r, c(0x0F0F0F0Fu));
    e.VANDPS(f, f, c(0x0F0F0F0Fu));
    e.VPSLLD(r, r, imm(4));
    e.VPSLLD(f, f, imm(4));
    e.VORPS(r, r, d);
    e.VORPS(f, f, ee);
    // The bytes of each word.
    static constexpr uint8_t kByteOrder[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};
    e.VPSHUFB(r, r, e.MakeConstant(kByteOrder, 128));
    e.VPSHUFB(f, f, e.MakeConstant(kByteOrder, 128));
    e.VINSERTF128(Y(reg), Y(reg), f, e.MakeImmediate(1));
    for (const uint8_t t : {dv, ev, fv}) vf.UnlockRegister(t);
}

}  // namespace WGFShaderCompiler

namespace WGFShaderCompiler {

// ---- lane by lane through general registers ----

void CodeGeneratorSOA8::EachLane(const uint8_t* sources, const uint8_t* words, int32_t count, const uint8_t* outs,
                                 uint8_t* results, int32_t resultCount, bool varying,
                                 const std::function<void()>& body) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    uint8_t highs[4] = {kNone, kNone, kNone, kNone};
    uint8_t highResults[2] = {kNone, kNone};
    if (varying) {
        for (int32_t i = 0; i < count; ++i) {
            if (sources[i] == kNone) continue;
            highs[i] = this->TakeTemporary(vf);
            e.VEXTRACTF128(X(highs[i]), Y(sources[i]), e.MakeImmediate(1));
        }
        for (int32_t j = 0; j < resultCount; ++j)
            if (results[j] != kNone) highResults[j] = this->TakeTemporary(vf);
    }
    for (int32_t lane = 0; lane < (varying ? 8 : 1); ++lane) {
        const bool high = lane >= 4;
        COperand* index = e.MakeImmediate8(lane & 3);
        for (int32_t i = 0; i < count; ++i)
            if (sources[i] != kNone) e.VPEXTRD(this->Gpr32(words[i]), X(high ? highs[i] : sources[i]), index);
        body();
        for (int32_t j = 0; j < resultCount; ++j) {
            if (results[j] == kNone) continue;
            COperand* half = X(high ? highResults[j] : results[j]);
            e.VPINSRD(half, half, this->Gpr32(outs[j]), index);
        }
    }
    for (int32_t j = 0; j < resultCount; ++j) {
        if (results[j] == kNone) continue;
        if (varying)
            e.VINSERTF128(Y(results[j]), Y(results[j]), X(highResults[j]), e.MakeImmediate(1));
        else
            EmitShuffle(results[j], 0);
    }
}

// "udiv" and "idiv" (quotient result 0, remainder result 1): a zero divisor gives all ones in
// both results (divided by all ones, then ORed with the zero mask), and a signed divisor of -1
// negates without IDIV, so -2147483648 / -1 (or / 0) gives 0x80000000 and 0 rather than a fault.
int32_t CodeGeneratorSOA8::GenerateIntegerDivide8(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    const bool isSigned = node->kind == 92;
    bool first = false, second = false;
    for (uint32_t i = 0; i < node->users.Count(); ++i) {
        const int32_t k = node->users[i]->kind;
        first = first || k == 90 || k == 93;
        second = second || k == 91 || k == 94;
    }
    const bool varying = node->varying != 0;
    const uint8_t a = this->GetSourceVectorRegister(node, 1);
    const uint8_t b0 = this->GetSourceVectorRegister(node, 2);
    // The divisor with its zero lanes made all ones, and the zero mask.
    const uint8_t zero = this->TakeTemporary(vf);
    const uint8_t b = this->TakeTemporary(vf);
    e.VXORPS(Y(zero), Y(zero), Y(zero));
    e.PCMPEQD(this->Vec(zero), this->Vec(b0));  // split into halves before encoding
    e.VORPS(Y(b), Y(b0), Y(zero));
    this->ClaimGeneral(Gpr::kRax);
    this->ClaimGeneral(Gpr::kRdx);
    const uint8_t c = this->TakeTemporary(this->generalFile);
    const uint8_t sources[2] = {a, b};
    const uint8_t words[2] = {Gpr::kRax, c};
    const uint8_t outs[2] = {Gpr::kRax, Gpr::kRdx};
    uint8_t results[2] = {first ? this->TakeTemporary(vf) : kNone, second ? this->TakeTemporary(vf) : kNone};
    COperand* eax = this->Gpr32(Gpr::kRax);
    COperand* edx = this->Gpr32(Gpr::kRdx);
    COperand* by = this->Gpr32(c);
    EachLane(sources, words, 2, outs, results, 2, varying, [&] {
        if (!isSigned) {
            e.XOR(edx, edx);
            e.DIV(by);
            return;
        }
        const uint32_t divideLabel = this->NewLabel();
        const uint32_t doneLabel = this->NewLabel();
        e.CMP(by, e.MakeImmediate32(-1));
        e.JNZ(e.MakeJumpTarget(divideLabel));
        e.NEG(eax);
        e.XOR(edx, edx);
        e.JMP(e.MakeJumpTarget(doneLabel));
        this->BindLabel(divideLabel);
        e.CDQ();
        e.IDIV(by);
        this->BindLabel(doneLabel);
    });
    for (int32_t j = 0; j < 2; ++j) {
        if (results[j] == kNone) continue;
        e.VORPS(Y(results[j]), Y(results[j]), Y(zero));
        vf.BindRegister(results[j], node, 5, j);
    }
    return 1;
}

// "countbits": POPCNT of each lane.
int32_t CodeGeneratorSOA8::GenerateCountBits8(ExpressionQuad* node) {
    const uint8_t s = this->GetSourceVectorRegister(node, 1);
    const uint8_t g = this->TakeTemporary(this->generalFile);
    const uint8_t sources[1] = {s};
    const uint8_t words[1] = {g};
    uint8_t results[1] = {this->TakeTemporary(this->vectorFile)};
    EachLane(sources, words, 1, words, results, 1, node->varying != 0,
             [&] { this->encoder->POPCNT(this->Gpr32(g), this->Gpr32(g)); });
    this->vectorFile.BindRegister(results[0], node, 5, 0);
    return 1;
}

// Shifts by a count of each lane: the count in CL (the hardware takes it modulo 32).
int32_t CodeGeneratorSOA8::GenerateLaneShift8(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    const uint8_t s = this->GetSourceVectorRegister(node, 1);
    const uint8_t n = this->GetSourceVectorRegister(node, 2);
    this->ClaimGeneral(Gpr::kRcx);
    const uint8_t g = this->TakeTemporary(this->generalFile);
    const uint8_t sources[2] = {s, n};
    const uint8_t words[2] = {g, Gpr::kRcx};
    uint8_t results[1] = {this->TakeTemporary(this->vectorFile)};
    const int32_t kind = node->kind;
    EachLane(sources, words, 2, words, results, 1, node->varying != 0, [&] {
        COperand* value = this->Gpr32(g);
        if (kind == 66)
            e.SAR(value);
        else if (kind == 67)
            e.SHR(value);
        else
            e.SHL(value);
    });
    this->vectorFile.BindRegister(results[0], node, 5, 0);
    return 1;
}

}  // namespace WGFShaderCompiler
