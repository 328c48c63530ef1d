// Integer lane operations that SSE2 lacks in a direct form or that need a fix-up, on 32-bit
// lanes of 128-bit registers: compares (the unsigned ones biased into signed ones), min and max,
// the conditional move and the sign-bit select, not and negate, bit reverse and the first-bit
// searches, the lane select they share, and the bit count of a general register. Compares give
// all ones (true) or zero (false) per lane.
//
// BLENDVPS takes its mask from register 0: the level-2 emitters that select claim it before
// reading the sources that could live there; the first-bit search keeps its masks there at
// level 1 too.
#include "framework/kernforge/jit/codegen/CodeGenerator.h"
#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace WGFShaderCompiler {

using namespace WGFShaderCompilerEncoder;

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFF;
constexpr uint32_t kSignBit = 0x80000000;

// PSHUFB control that reverses the bytes of each 32-bit lane (bytes in memory order).
constexpr uint8_t kReverseBytes[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};

}  // namespace

// ---- compares ----

// The layout's instruction of kinds 113 and 114 is PCMPEQD, of kinds 115-118 PCMPGTD.
template <int Level>
int32_t CodeGenerator<Level>::EmitIntegerCompare(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    const int32_t kind = node->kind;
    const auto c = [&](uint32_t v) { return GetSplatConstantOperand(v, 128); };
    if (kind <= 115) {
        const uint8_t a = GetSourceVectorRegister(node, 1);
        COperand* f = PrepareSourceRegister(node, 2);
        const uint8_t h = vectorFile.AcquireRegister(a, node, 5, false, nullptr, false);
        COperand* H = Xmm(h);
        if (kind == 115) {
            const uint8_t m = TakeTemporary(vectorFile);
            e.MOVAPS(Xmm(m), H);
            e.PCMPEQD(Xmm(m), f);
            EmitKindOp(kind, H, f);
            e.POR(H, Xmm(m));  // greater or equal
        } else {
            EmitKindOp(kind, H, f);
            if (kind == 114) e.PXOR(H, c(kAllOnes));
        }
        return 1;
    }
    if (kind == 116) {
        // Source 2 > source 1.
        const uint8_t b = GetSourceVectorRegister(node, 2);
        COperand* f = PrepareSourceRegister(node, 1);
        const uint8_t h = vectorFile.AcquireRegister(b, node, 5, false, nullptr, false);
        EmitKindOp(kind, Xmm(h), f);
        return 1;
    }
    // 117 (source 1 >= source 2) and 118 (source 1 < source 2), unsigned: both biased by 2^31
    // for the signed compare; 117 adds the equality of the raw values.
    const int32_t resultEntry = kind == 117 ? 1 : 2;
    const int32_t otherEntry = 3 - resultEntry;
    const uint8_t mr = GetSourceVectorRegister(node, resultEntry);
    const uint8_t lr = GetSourceVectorRegister(node, otherEntry);
    const uint8_t m = vectorFile.AcquireRegister(mr, node, 5, false, nullptr, false);
    const uint8_t l = WritableCopy(node, otherEntry, lr);
    COperand* M = Xmm(m);
    COperand* L = Xmm(l);
    uint8_t u = kNoRegister;
    if (kind == 117) {
        u = TakeTemporary(vectorFile);
        e.MOVAPS(Xmm(u), M);
        e.PCMPEQD(Xmm(u), L);
    }
    e.PXOR(L, c(kSignBit));
    e.PXOR(M, c(kSignBit));
    EmitKindOp(kind, M, L);
    if (kind == 117) e.POR(M, Xmm(u));
    return 1;
}

// ---- min and max ----

template <int Level>
int32_t CodeGenerator<Level>::EmitIntegerMinMax(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    const int32_t kind = node->kind;
    if constexpr (Level >= 2) {
        const uint8_t a = GetSourceVectorRegister(node, 1);
        const uint8_t b = GetSourceVectorRegister(node, 2);
        if (a == b) {
            TakeOverRegister(node, 1, a);
            return 1;
        }
        const uint8_t d = vectorFile.AcquireRegister(a, node, 5, false, nullptr, false);
        COperand* D = Xmm(d);
        COperand* B = Xmm(b);
        switch (kind) {
            case 95: e.PMINSD(D, B); break;
            case 96: e.PMAXSD(D, B); break;
            case 97: e.PMINUD(D, B); break;
            default: e.PMAXUD(D, B); break;
        }
    } else {
        const uint8_t a = GetSourceVectorRegister(node, 1);
        COperand* b = PrepareSourceRegister(node, 2);
        if (OperandIsRegister(b) && OperandRegisterNumber(b) == a) {
            TakeOverRegister(node, 1, a);
            return 1;
        }
        const uint8_t er = vectorFile.AcquireRegister(a, node, 5, false, nullptr, false);
        const uint8_t gr = TakeTemporary(vectorFile);
        COperand* E = Xmm(er);
        COperand* G = Xmm(gr);
        // g: where source 1 is taken.
        if (kind == 96) {
            e.MOVAPS(G, E);
            e.PCMPGTD(G, b);  // source 1 > source 2
        } else if (kind == 95) {
            e.MOVAPS(G, b);
            e.PCMPGTD(G, E);  // source 2 > source 1
        } else {
            COperand* s = GetSplatConstantOperand(kSignBit, 128);
            COperand* D = Xmm(TakeTemporary(vectorFile));
            COperand* x = kind == 98 ? b : E;
            COperand* y = kind == 98 ? E : b;
            e.MOVAPS(D, x);
            e.PXOR(D, s);
            e.MOVAPS(G, y);
            e.PXOR(G, s);
            e.PCMPGTD(G, D);
        }
        e.PAND(E, G);
        e.PANDN(G, b);
        e.POR(E, G);
    }
    return 1;
}

// ---- movc ----

// Source 1 != 0 ? source 2 : source 3 per lane; any set bit of the condition counts.
template <int Level>
int32_t CodeGenerator<Level>::EmitConditionalMove(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    if constexpr (Level == 3) {
        const uint8_t a = GetSourceVectorRegister(node, 2);
        const uint8_t b = GetSourceVectorRegister(node, 3);
        if (a == b) {
            TakeOverRegister(node, 2, a);
            return 1;
        }
        const uint8_t q = GetSourceVectorRegister(node, 1);
        const uint8_t er = vectorFile.AcquireRegister(a, node, 5, false, nullptr, false);
        const uint8_t g = TakeTemporary(vectorFile);
        e.PXOR(Vec(g), Vec(g));
        e.PCMPEQD(Vec(g), Vec(q));
        e.VBLENDVPS(Vec(er), Vec(er), Vec(b), Vec(g));
    } else if constexpr (Level == 2) {
        const uint8_t mask = TakeTemporary(vectorFile, 0);
        const uint8_t a = GetSourceVectorRegister(node, 2);
        const uint8_t b = GetSourceVectorRegister(node, 3);
        if (a == b) {
            TakeOverRegister(node, 2, a);
            return 1;
        }
        COperand* q = PrepareSourceRegister(node, 1);
        const uint8_t er = vectorFile.AcquireRegister(a, node, 5, false, nullptr, false);
        e.PXOR(Xmm(mask), Xmm(mask));
        e.PCMPEQD(Xmm(mask), q);
        e.BLENDVPS(Xmm(er), Xmm(b));
    } else {
        const uint8_t p = GetSourceVectorRegister(node, 1);
        COperand* f = PrepareSourceRegister(node, 2);
        const uint8_t cr = GetSourceVectorRegister(node, 3);
        const uint8_t c = WritableCopy(node, 3, cr);
        const uint8_t g = vectorFile.AllocateRegister(node, 5, kNoRegister, 0, kNoExclusions, kNoRegister, kNoRegister);
        COperand* G = Xmm(g);
        COperand* C = Xmm(c);
        if (OperandIsRegister(f) && OperandRegisterNumber(f) == c) {
            e.MOVAPS(G, f);
            return 1;
        }
        e.PXOR(G, G);
        e.PCMPEQD(G, Xmm(p));  // the condition is 0
        e.PAND(C, G);
        e.PANDN(G, f);
        e.POR(G, C);
    }
    return 1;
}

// ---- the sign-bit select (kind 81) ----

template <int Level>
int32_t CodeGenerator<Level>::EmitSelect(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    ExpressionQuad* const whenClear = node->operands[3].node;
    if (whenClear != nullptr && whenClear == node->operands[2].node) {
        // Both choices are one value: the node is that value.
        TakeOverRegister(node, 3, GetSourceVectorRegister(node, 3));
        return 1;
    }
    uint8_t condition;
    if constexpr (Level == 2) {
        // The mask register first: the other sources are read after a value living in register 0
        // has moved away.
        condition = GetSourceVectorRegister(node, 1, 0);
        if (condition != 0) {
            TakeTemporary(vectorFile, 0);
            e.MOVAPS(Xmm(0), Xmm(condition));
        }
    } else {
        condition = GetSourceVectorRegister(node, 1);
    }
    COperand* whenSet = IsVectorLayout() ? PrepareSourceRegister(node, 2) : Vec(GetSourceVectorRegister(node, 2));
    const uint8_t f = GetSourceVectorRegister(node, 3);
    if (OperandIsRegister(whenSet) && OperandRegisterNumber(whenSet) == f) {
        // Two equal literals held by one register.
        TakeOverRegister(node, 3, f);
        return 1;
    }
    if constexpr (Level == 3) {
        const uint8_t d = vectorFile.AllocateRegister(node, 5, kNoRegister, 0, kNoExclusions, kNoRegister, kNoRegister);
        e.VBLENDVPS(Vec(d), Vec(f), whenSet, Vec(condition));
    } else if constexpr (Level == 2) {
        const uint8_t d = TakeOverRegister(node, 3, f);
        e.BLENDVPS(Xmm(d), whenSet);
    } else {
        // The bitwise select needs whole-lane masks: -0.0 or a NaN with its sign set would
        // otherwise mix the two values bit by bit.
        const uint8_t m = TakeTemporary(vectorFile);
        e.MOVDQA(Xmm(m), Xmm(condition));
        e.PSRAD(Xmm(m), e.MakeImmediate8(31));
        const uint8_t d = TakeOverRegister(node, 3, f);
        BlendByMask(d, whenSet, m);
        vectorFile.UnlockRegister(m);
    }
    return 1;
}

// ---- not, negate ----

template <int Level>
int32_t CodeGenerator<Level>::EmitNotOrNegate(ExpressionQuad* node) {
    const uint8_t a = GetSourceVectorRegister(node, 1);
    const uint8_t x = vectorFile.AcquireRegister(a, node, 5, false, nullptr, false);
    encoder->PXOR(Xmm(x), GetSplatConstantOperand(kAllOnes, 128));
    if (node->kind == 99) encoder->PADDD(Xmm(x), GetSplatConstantOperand(1, 128));
    return 1;
}

// ---- the lane select ----

template <int Level>
void CodeGenerator<Level>::BlendByMask(uint8_t destination, COperand* source, uint8_t mask) {
    IEncoder& e = *encoder;
    COperand* D = Xmm(destination);
    COperand* M = Xmm(mask);
    if constexpr (Level == 1) {
        const uint8_t t = TakeTemporary(vectorFile);
        e.MOVDQA(Xmm(t), M);
        e.PANDN(Xmm(t), D);  // destination where the mask is clear
        e.MOVDQA(D, M);
        e.PAND(D, source);
        e.POR(D, Xmm(t));
        vectorFile.UnlockRegister(t);
    } else if constexpr (Level == 2) {
        if (mask != 0) e.MOVDQA(Xmm(0), M);
        e.BLENDVPS(D, source);
    } else {
        e.VBLENDVPS(D, D, source, M);
    }
}

// ---- the bit count of a general register ----

template <int Level>
void CodeGenerator<Level>::EmitBitCountSequence(uint8_t value, uint8_t scratch) {
    IEncoder& e = *encoder;
    COperand* V = Gpr32(value);
    if constexpr (Level == 3) {
        e.POPCNT(V, V);
    } else {
        COperand* S = Gpr32(scratch);
        const auto imm8 = [&](int32_t v) { return e.MakeImmediate8(v); };
        const auto imm32 = [&](uint32_t v) { return e.MakeImmediate32(static_cast<int32_t>(v)); };
        e.MOV(S, V);  // counts of bit pairs: x - (x >> 1 & 0x55555555)
        e.SHR(V, imm8(1));
        e.AND(V, imm32(0x55555555));
        e.SUB(S, V);
        e.MOV(V, S);  // of nibbles
        e.SHR(S, imm8(2));
        e.AND(V, imm32(0x33333333));
        e.AND(S, imm32(0x33333333));
        e.ADD(V, S);
        e.MOV(S, V);  // of bytes
        e.SHR(V, imm8(4));
        e.ADD(V, S);
        e.AND(V, imm32(0x0F0F0F0F));
        e.IMUL(V, V, imm32(0x01010101));  // the byte sums gather in the top byte
        e.SHR(V, imm8(24));
    }
}

// ---- bfrev ----

template <int Level>
int32_t CodeGenerator<Level>::EmitBitReverse(ExpressionQuad* node) {
    const uint8_t a = GetSourceVectorRegister(node, 1);
    const uint8_t x = vectorFile.AcquireRegister(a, node, 5, false, nullptr, false);
    EmitBitReverseSequence(x);
    return 1;
}

// Swaps of neighbouring bits, pairs, nibbles (and at level 1 bytes and halves; from level 2
// PSHUFB reverses the bytes). The constants come from the pool, never from registers.
template <int Level>
void CodeGenerator<Level>::EmitBitReverseSequence(uint8_t reg) {
    IEncoder& e = *encoder;
    const uint8_t tr = TakeTemporary(vectorFile);
    COperand* X = Xmm(reg);
    COperand* T = Xmm(tr);
    const auto c = [&](uint32_t v) { return e.MakeSplatConstant(v, 128); };
    const auto imm = [&](int32_t v) { return e.MakeImmediate8(v); };
    e.MOVAPS(T, X);
    e.PSRLD(T, imm(1));
    e.ANDPS(T, c(0x55555555));
    e.ANDPS(X, c(0x55555555));
    e.PADDD(X, X);
    e.ORPS(T, X);
    e.MOVAPS(X, T);
    e.PSRLD(X, imm(2));
    e.ANDPS(X, c(0x33333333));
    e.ANDPS(T, c(0x33333333));
    e.PSLLD(T, imm(2));
    e.ORPS(X, T);
    e.MOVAPS(T, X);
    e.PSRLD(T, imm(4));
    e.ANDPS(T, c(0x0F0F0F0F));
    e.ANDPS(X, c(0x0F0F0F0F));
    e.PSLLD(X, imm(4));
    if constexpr (Level == 1) {
        e.ORPS(T, X);
        e.MOVAPS(X, T);
        e.PSRLD(X, imm(8));
        e.ANDPS(X, c(0x00FF00FF));
        e.ANDPS(T, c(0x00FF00FF));
        e.PSLLD(T, imm(8));
        e.ORPS(X, T);
        e.MOVAPS(T, X);
        e.PSRLD(X, imm(16));
        e.PSLLD(T, imm(16));
        e.ORPS(X, T);
    } else {
        e.ORPS(X, T);
        e.PSHUFB(X, e.MakeConstant(kReverseBytes, 128));
    }
    vectorFile.UnlockRegister(tr);
}

// ---- firstbit ----

template <int Level>
int32_t CodeGenerator<Level>::EmitFirstBit(ExpressionQuad* node) {
    if constexpr (Level < 3) TakeTemporary(vectorFile, 0);
    const uint8_t x = GetSourceVectorRegister(node, 1);
    const uint8_t c = vectorFile.AllocateRegister(node, 5, kNoRegister, 0, kNoExclusions, kNoRegister, kNoRegister);
    EmitFirstBitSequence(x, c, node->kind);
    return 1;
}

// A binary search: for k = 16, 8, 4, 2 the value moves by k toward the tested end where the
// tested k bits are empty, and the count grows by k; the last bit settles the count. Kind 63
// works on x inverted where x is negative.
template <int Level>
void CodeGenerator<Level>::EmitFirstBitSequence(uint8_t source, uint8_t result, int32_t kind) {
    IEncoder& e = *encoder;
    const bool high = kind != 61;
    const auto c = [&](uint32_t v) { return e.MakeSplatConstant(v, 128); };
    const auto shift = [&](COperand* d, COperand* s, int32_t k) {
        if constexpr (Level == 3) {
            if (high)
                e.VPSLLD(d, s, e.MakeImmediate8(k));
            else
                e.VPSRLD(d, s, e.MakeImmediate8(k));
        } else {
            e.MOVDQA(d, s);
            if (high)
                e.PSLLD(d, e.MakeImmediate8(k));
            else
                e.PSRLD(d, e.MakeImmediate8(k));
        }
    };
    const uint8_t hr = Level < 3 ? TakeTemporary(vectorFile, 0) : TakeTemporary(vectorFile);
    const uint8_t zr = TakeTemporary(vectorFile);
    const uint8_t mr = TakeTemporary(vectorFile);
    const uint8_t orr = TakeTemporary(vectorFile);
    COperand* H = Xmm(hr);
    COperand* Z = Xmm(zr);
    COperand* M = Xmm(mr);
    COperand* O = Xmm(orr);
    COperand* C = Xmm(result);
    COperand* X = Xmm(source);
    e.PXOR(Z, Z);
    uint8_t wr = kNoRegister;
    if (kind == 63) {
        wr = TakeTemporary(vectorFile);
        COperand* W = Xmm(wr);
        e.PXOR(W, W);
        e.PCMPGTD(W, X);  // x < 0
        e.XORPS(W, X);
        X = W;
    }
    if constexpr (Level < 3) {
        e.MOVDQA(M, X);
        e.MOVDQA(C, c(1));
    }
    COperand* m = Level < 3 ? M : X;  // level 3 reads x until the first blend
    for (int32_t k : {16, 8, 4, 2}) {
        const uint32_t tested = ((1u << k) - 1u) << (high ? 32 - k : 0);
        if constexpr (Level == 3) {
            e.VPAND(H, m, c(tested));
            e.VPCMPEQD(H, H, Z);  // the tested bits are empty
            shift(O, m, k);
            e.VBLENDVPS(M, m, O, H);
            m = M;
            e.VPAND(H, H, c(static_cast<uint32_t>(k)));
            if (k == 16)
                e.VPADDD(C, H, c(1));
            else
                e.VPADDD(C, C, H);
        } else {
            e.MOVDQA(H, M);
            e.PAND(H, c(tested));
            e.PCMPEQD(H, Z);
            shift(O, M, k);
            BlendByMask(mr, O, hr);
            e.PAND(H, c(static_cast<uint32_t>(k)));
            e.PADDD(C, H);
        }
    }
    if constexpr (Level == 3) {
        e.VPAND(O, M, c(high ? 0x80000000u : 1u));
    } else {
        e.MOVDQA(O, M);
        e.PAND(O, c(high ? 0x80000000u : 1u));
    }
    if (high) e.PSRLD(O, e.MakeImmediate8(31));
    e.PSUBD(C, O);
    // No such bit: 0xFFFFFFFF.
    if constexpr (Level == 3) {
        e.VPCMPEQD(H, Z, X);
    } else {
        e.MOVDQA(H, X);
        e.PCMPEQD(H, Z);
    }
    BlendByMask(result, c(kAllOnes), hr);
    for (uint8_t r : {hr, zr, mr, orr, wr})
        if (r != kNoRegister) vectorFile.UnlockRegister(r);
}

#define KF_INSTANTIATE(L)                                                              \
    template int32_t CodeGenerator<L>::EmitIntegerCompare(ExpressionQuad*);           \
    template int32_t CodeGenerator<L>::EmitIntegerMinMax(ExpressionQuad*);            \
    template int32_t CodeGenerator<L>::EmitConditionalMove(ExpressionQuad*);          \
    template int32_t CodeGenerator<L>::EmitSelect(ExpressionQuad*);                   \
    template int32_t CodeGenerator<L>::EmitNotOrNegate(ExpressionQuad*);              \
    template void CodeGenerator<L>::EmitBitCountSequence(uint8_t, uint8_t);           \
    template void CodeGenerator<L>::BlendByMask(uint8_t, COperand*, uint8_t);         \
    template int32_t CodeGenerator<L>::EmitBitReverse(ExpressionQuad*);               \
    template void CodeGenerator<L>::EmitBitReverseSequence(uint8_t);                  \
    template int32_t CodeGenerator<L>::EmitFirstBit(ExpressionQuad*);                 \
    template void CodeGenerator<L>::EmitFirstBitSequence(uint8_t, uint8_t, int32_t);
KF_INSTANTIATE(1)
KF_INSTANTIATE(2)
KF_INSTANTIATE(3)
#undef KF_INSTANTIATE

}  // namespace WGFShaderCompiler
