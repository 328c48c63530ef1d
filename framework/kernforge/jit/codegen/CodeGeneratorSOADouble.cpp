// Double-precision nodes of the four-lane SOA layout. A double component of four lanes is a
// double pair: two registers, lanes 0-1 (half 0) and lanes 2-3 (half 1), each lane one double.
// Arithmetic, compares, square root, min/max, the sign modifiers and the roundings work on each
// register of the pair with one packed-double instruction; compares pack their two 64-bit masks
// into one register of 32-bit lane masks; "dtof" and "dtod" change between a pair and one
// register; "dmovc" selects bit for bit; "dfrc" stays below 1.0; the double math functions call
// the four-double routines with the pair in xmm0:xmm1 (and xmm2:xmm3 for "dpow").
//
// With eight lanes (CodeGeneratorSOA8) each register of a pair is a YMM register of four doubles,
// lanes 0-3 (half 0) and 4-7 (half 1). The packed-double steps run at 256 bits; what moves lanes
// between the 128-bit halves (packing compare masks, "dtof", "ftod", spreading a 32-bit lane word
// over its double) goes through VEXTRACTF128 and VINSERTF128; the math routines, which take two
// doubles per XMM register, are called once per half.
#include <string>

#include "framework/kernforge/jit/codegen/CodeGeneratorSOA.h"
#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/dag/NodeKinds.h"
#include "framework/kernforge/jit/runtime/RuntimeCallTable.h"

namespace WGFShaderCompiler {

namespace {

// One double in both 64-bit lanes of a 16-byte pattern, low word first.
struct PairConstant {
    uint32_t lanes[4];
    constexpr explicit PairConstant(uint64_t v)
        : lanes{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v),
                static_cast<uint32_t>(v >> 32)} {}
};

constexpr PairConstant kAbsMask(0x7FFFFFFFFFFFFFFFull);
constexpr PairConstant kSignMask(0x8000000000000000ull);
constexpr PairConstant kOne(0x3FF0000000000000ull);
constexpr PairConstant kBelowOne(0x3FEFFFFFFFFFFFFFull);  // the largest double below 1.0
constexpr PairConstant kTwo52(0x4330000000000000ull);     // from here on every double is an integer
constexpr PairConstant kExponentMask(0x7FF0000000000000ull);
constexpr PairConstant kZero(0);

bool IsDoubleNaN(uint32_t low, uint32_t high) {
    return (high & 0x7FF00000u) == 0x7FF00000u && ((high & 0x000FFFFFu) | low) != 0;
}

// ROUNDPD immediates: 2 toward +infinity (174), 3 toward zero (175), 1 toward -infinity (176),
// 0 nearest even (177).
int32_t RoundingImmediate(int32_t kind) {
    switch (kind) {
        case 174: return 2;
        case 175: return 3;
        case 176: return 1;
        default: return 0;
    }
}

bool IsCompareKind(int32_t kind) { return kind >= 160 && kind <= 163; }

}  // namespace

// The instruction of a double kind on one register of a pair: destination = destination op
// source.
template <int Level>
void CodeGeneratorSOA<Level>::EmitDoubleKindOp(int32_t kind, COperand* d, COperand* s) {
    IEncoder& e = *this->encoder;
    switch (kind) {
        case 157: e.MULPD(d, s); return;
        case 158: e.DIVPD(d, s); return;
        case 159: e.ADDPD(d, s); return;
        case 160: e.CMPPD_EQ(d, s); return;
        case 161: e.CMPPD_NEQ(d, s); return;
        case 162: e.CMPPD_LT(d, s); return;
        case 163: e.CMPPD_LE(d, s); return;
        case 164: e.MINPD(d, s); return;
        case 165: e.MAXPD(d, s); return;
        case 167: e.ANDPD(d, s); return;
        case 168: e.XORPD(d, s); return;
        case 169: e.ORPD(d, s); return;
        case 173: e.SQRTPD(d, s); return;
        default: NotYet("SOA code generator: no packed-double instruction for this kind");
    }
}

// A double literal in both registers of a pair: the first from the register that already holds
// its pattern or from the constant pool, the second always a copy of its own.
template <int Level>
void CodeGeneratorSOA<Level>::LoadDoubleLiteral(uint8_t out[2], const LiteralValue& literal, bool second) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    const uint32_t pattern[4] = {literal.lanes[0], literal.lanes[1], literal.lanes[0], literal.lanes[1]};
    uint8_t r0 = vf.FindConstant(pattern);
    if (r0 == Base::kNoRegister) {
        r0 = this->TakeTemporary(vf);
        e.MOVAPD(this->Xmm(r0), this->GetConstantOperand(pattern, e.GetVectorWidth()));
        vf.SetVectorConstant(r0, pattern);
    } else {
        vf.LockRegister(r0);
    }
    out[0] = r0;
    out[1] = Base::kNoRegister;
    if (!second) return;
    out[1] = this->TakeTemporary(vf);
    e.MOVAPD(this->Xmm(out[1]), this->Xmm(r0));
}

template <int Level>
void CodeGeneratorSOA<Level>::FetchDoubleSource(uint8_t out[2], ExpressionQuad* node, int32_t entry,
                                                const uint8_t* preferred) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    ExpressionQuad* s = node->operands[entry].node;
    uint8_t r[2] = {Base::kNoRegister, Base::kNoRegister};
    if (s == nullptr) {
        const LiteralValue& literal = node->operands[entry].value;
        if (!literal.IsValid()) throw VordaException(-1, "SOA code generator: a double entry without value");
        LoadDoubleLiteral(r, literal);
    } else if (!s->done) {
        // A read left for its first use, or one taken out of its registers to be read again.
        const int32_t generated = this->GenerateNode(s, 0);
        s->SetDone(generated != 0);
        for (int32_t h = 0; h < 2; ++h) {
            const int32_t at = s->FindVectorLocation(h);
            if (at != -1) r[h] = s->GetLocationRegister(at);
        }
        out[0] = r[0];
        out[1] = r[1];
        return;
    } else {
        for (int32_t h = 0; h < 2; ++h) {
            const int32_t at = s->FindVectorLocation(h);
            if (at != -1) {
                r[h] = s->GetLocationRegister(at);
                vf.LockRegister(r[h]);
            } else if (IsKindIn(s->kind, 4, 8) && s->operands[1].value.IsValid()) {
                uint8_t pair[2];
                if (h == 0) {
                    LoadDoubleLiteral(pair, s->operands[1].value, false);
                    r[0] = pair[0];
                } else {
                    r[1] = this->TakeTemporary(vf);
                    e.MOVAPD(this->Xmm(r[1]), this->Xmm(r[0]));
                }
            } else if (s->HasSpillSlot(h)) {
                r[h] = vf.AllocateRegister(s, 5, Base::kNoRegister, h, kNoExclusions, 255, 255);
                e.MOVAPD(this->Xmm(r[h]), e.MakeBaseMemory(Gpr::kRsp, s->GetSpillSlot(h), e.GetVectorWidth()));
            }
        }
        if (r[0] == Base::kNoRegister || r[1] == Base::kNoRegister)
            throw VordaException(-1, "SOA code generator: a double source without location");
    }
    if (preferred != nullptr) {
        // Into the preferred registers: a half that sits in the other half's preferred register
        // moves out of the way first, so that claiming a register never overwrites a half.
        uint8_t keep[16] = {};
        for (int32_t h = 0; h < 2; ++h)
            if (preferred[h] != Base::kNoRegister) keep[preferred[h]] = 1;
        for (int32_t h = 0; h < 2; ++h) {
            const uint8_t want = preferred[h];
            if (want == Base::kNoRegister || want == r[h]) continue;
            const int32_t other = 1 - h;
            if (r[other] == want) {
                const uint8_t moved = vf.AllocateRegister(nullptr, 0, Base::kNoRegister, 0, keep, 255, 255);
                e.MOVAPD(this->Xmm(moved), this->Xmm(want));
                r[other] = moved;
            }
            vf.AllocateRegister(nullptr, 0, want, 0, kNoExclusions, 255, 255);
            e.MOVAPD(this->Xmm(want), this->Xmm(r[h]));
            if (r[h] != r[other]) vf.UnlockRegister(r[h]);
            r[h] = want;
        }
    }
    out[0] = r[0];
    out[1] = r[1];
}

template <int Level>
void CodeGeneratorSOA<Level>::FetchDoubleStoreValue(uint8_t out[2], ExpressionQuad* node) {
    FetchDoubleSource(out, node, 0);
    if (out[0] == Base::kNoRegister || out[1] == Base::kNoRegister)
        throw VordaException(-1, "SOA code generator: a double store without value");
}

// A register the node acquired but does not keep: no longer the node's.
template <int Level>
void CodeGeneratorSOA<Level>::DropDoubleScratch(ExpressionQuad* node, uint8_t r) {
    CRegisterFile& vf = this->vectorFile;
    if (vf.holder[r] == node && node->FindLocation(r, REGISTER_CLASS_VECTOR) == -1) vf.BindRegister(r, nullptr, 0, 0);
}

// The result of a double node: a pair, or for a compare one register of 32-bit lane masks.
template <int Level>
void CodeGeneratorSOA<Level>::BindDoubleResult(ExpressionQuad* node, const uint8_t d[2], bool pair) {
    CRegisterFile& vf = this->vectorFile;
    vf.BindRegister(d[0], node, 5, 0);
    vf.LockRegister(d[0]);
    if (pair) {
        vf.BindRegister(d[1], node, 5, 1);
        vf.LockRegister(d[1]);
    } else {
        DropDoubleScratch(node, d[1]);
    }
}

// Lane i's 64-bit mask (lanes 0-1 in d0, 2-3 in d1) into 32-bit element i of d0. Eight lanes:
// lanes 0-3 in d0, 4-7 in d1, packed per register through the high half it keeps apart.
template <int Level>
void CodeGeneratorSOA<Level>::PackDoubleMasks(uint8_t d0, uint8_t d1) {
    IEncoder& e = *this->encoder;
    if constexpr (Level == 3) {
        if (this->GetLaneCount() == 8) {
            // The frame keeps what the calling convention keeps of the register.
            this->vectorFile.used[kEightLaneScratch] = 1;
            COperand* high = e.GetRegisterXmm(kEightLaneScratch);
            for (const uint8_t d : {d0, d1}) {
                e.VEXTRACTF128(high, e.GetRegisterYmm(d), e.MakeImmediate(1));
                e.VSHUFPS(e.GetRegisterXmm(d), e.GetRegisterXmm(d), high, e.MakeImmediate8(0x88));
            }
            e.VINSERTF128(e.GetRegisterYmm(d0), e.GetRegisterYmm(d0), e.GetRegisterXmm(d1), e.MakeImmediate(1));
            return;
        }
    }
    e.SHUFPS(this->Xmm(d0), this->Xmm(d1), e.MakeImmediate8(0x88));
}

// Eight lanes: the four 32-bit words of `words` (an XMM register other than `out`, or 16 bytes of
// memory) each spread over a 64-bit element of the YMM register `out`.
template <int Level>
void CodeGeneratorSOA<Level>::SpreadLaneWords8(COperand* words, uint8_t out, uint8_t scratch) {
    IEncoder& e = *this->encoder;
    COperand* o = e.GetRegisterXmm(out);
    COperand* t = e.GetRegisterXmm(scratch);
    if (WGFShaderCompilerEncoder::OperandIsMemory(words)) {
        e.VMOVUPS(t, words);
        words = t;
    }
    e.VUNPCKLPS(o, words, words);
    e.VUNPCKHPS(t, words, words);
    e.VINSERTF128(e.GetRegisterYmm(out), e.GetRegisterYmm(out), t, e.MakeImmediate(1));
}

// Kinds 157-162 and the plain min/max: half k of source 1 op half k of source 2.
template <int Level>
int32_t CodeGeneratorSOA<Level>::EmitDoubleBinary(ExpressionQuad* node) {
    uint8_t a[2], b[2], d[2];
    FetchDoubleSource(a, node, 1);
    FetchDoubleSource(b, node, 2);
    for (int32_t k = 0; k < 2; ++k) {
        d[k] = this->vectorFile.AcquireRegister(a[k], node, 5, false, nullptr, false);
        this->vectorFile.LockRegister(d[k]);
        EmitDoubleKindOp(node->kind, this->Xmm(d[k]), this->Xmm(b[k]));
    }
    const bool compare = IsCompareKind(node->kind);
    if (compare) PackDoubleMasks(d[0], d[1]);
    BindDoubleResult(node, d, !compare);
    return 1;
}

// Kind 163, "dge": source 2 <= source 1, so a NaN in either gives false.
template <int Level>
int32_t CodeGeneratorSOA<Level>::EmitDoubleGreaterEqual(ExpressionQuad* node) {
    uint8_t a[2], b[2], d[2];
    FetchDoubleSource(a, node, 1);
    FetchDoubleSource(b, node, 2);
    for (int32_t k = 0; k < 2; ++k) {
        d[k] = this->vectorFile.AcquireRegister(b[k], node, 5, false, nullptr, false);
        this->vectorFile.LockRegister(d[k]);
        EmitDoubleKindOp(node->kind, this->Xmm(d[k]), this->Xmm(a[k]));
    }
    const bool compare = IsCompareKind(node->kind);
    if (compare) PackDoubleMasks(d[0], d[1]);
    BindDoubleResult(node, d, !compare);
    return 1;
}

// Kind 173, "dsqrt" (and the square root of "drsq").
template <int Level>
int32_t CodeGeneratorSOA<Level>::EmitDoubleSquareRoot(ExpressionQuad* node) {
    uint8_t a[2], d[2];
    FetchDoubleSource(a, node, 1);
    for (int32_t k = 0; k < 2; ++k) {
        d[k] = this->vectorFile.AcquireRegister(a[k], node, 5, false, nullptr, false);
        this->vectorFile.LockRegister(d[k]);
        EmitDoubleKindOp(node->kind, this->Xmm(d[k]), this->Xmm(d[k]));
    }
    BindDoubleResult(node, d, true);
    return 1;
}

// Kinds 164 and 165. MINPD and MAXPD give their second operand when either is a NaN; the NaN
// lanes of source 2 are replaced by source 1 first, so a NaN loses to a number and two NaNs give
// source 1. A literal second operand without NaN needs no fix; compile flag 8 leaves it out.
template <int Level>
int32_t CodeGeneratorSOA<Level>::EmitDoubleMinMax(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    if (this->SkipsSpecialCases()) return EmitDoubleBinary(node);
    uint8_t a[2], b[2], d[2];
    FetchDoubleSource(a, node, 1);
    FetchDoubleSource(b, node, 2);
    const ExpressionQuad* second = node->operands[2].node;
    const LiteralValue* literal = nullptr;
    if (second == nullptr)
        literal = &node->operands[2].value;
    else if (IsKindIn(second->kind, 4, 8) && second->operands[1].value.IsValid())
        literal = &second->operands[1].value;
    bool fix = true;
    if (literal != nullptr && literal->IsValid()) {
        bool nan = IsDoubleNaN(literal->lanes[0], literal->lanes[1]);
        if (literal->distinct) nan = nan || IsDoubleNaN(literal->lanes[2], literal->lanes[3]);
        fix = nan;
    }
    uint8_t t1 = Base::kNoRegister, t2 = Base::kNoRegister;
    if (fix) {
        t1 = this->TakeTemporary(vf);
        t2 = this->TakeTemporary(vf);
    }
    for (int32_t k = 0; k < 2; ++k) {
        d[k] = vf.AcquireRegister(a[k], node, 5, false, nullptr, false);
        vf.LockRegister(d[k]);
        COperand* D = this->Xmm(d[k]);
        COperand* B = this->Xmm(b[k]);
        if (!fix) {
            EmitDoubleKindOp(node->kind, D, B);
            continue;
        }
        COperand* T1 = this->Xmm(t1);
        COperand* T2 = this->Xmm(t2);
        if constexpr (Level == 3) {
            e.VCMPPD_UNORD(T1, B, B);
            e.VANDPD(T2, T1, D);
            e.VANDNPD(T1, T1, B);
            e.VORPD(T1, T1, T2);
        } else {
            e.MOVAPD(T1, B);
            e.CMPPD_UNORD(T1, T1);
            e.MOVAPD(T2, T1);
            e.ANDPD(T1, D);  // source 1 where source 2 is a NaN
            e.ANDNPD(T2, B);  // source 2 elsewhere
            e.ORPD(T1, T2);
        }
        EmitDoubleKindOp(node->kind, D, T1);
    }
    BindDoubleResult(node, d, true);
    return 1;
}

// Kinds 167 (absolute value), 168 (negation), 169 (negated absolute value): bit operations on
// the sign, so NaN payloads stay as they are.
template <int Level>
int32_t CodeGeneratorSOA<Level>::EmitDoubleSourceModifier(ExpressionQuad* node) {
    uint8_t a[2], d[2];
    FetchDoubleSource(a, node, 1);
    const PairConstant& mask = node->kind == 167 ? kAbsMask : kSignMask;
    COperand* m = this->GetConstantOperand(mask.lanes, this->encoder->GetVectorWidth());
    for (int32_t k = 0; k < 2; ++k) {
        d[k] = this->vectorFile.AcquireRegister(a[k], node, 5, false, nullptr, false);
        this->vectorFile.LockRegister(d[k]);
        EmitDoubleKindOp(node->kind, this->Xmm(d[k]), m);
    }
    BindDoubleResult(node, d, true);
    return 1;
}

// Kind 170, "dtof": each register of the pair to two floats, joined in lane order.
template <int Level>
int32_t CodeGeneratorSOA<Level>::EmitDoubleToFloat(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    uint8_t a[2], d[2];
    FetchDoubleSource(a, node, 1);
    const bool eight = this->GetLaneCount() == 8;
    for (int32_t k = 0; k < 2; ++k) {
        d[k] = this->vectorFile.AcquireRegister(a[k], node, 5, false, nullptr, false);
        this->vectorFile.LockRegister(d[k]);
        if (eight)
            e.VCVTPD2PS(e.GetRegisterXmm(d[k]), e.GetRegisterYmm(d[k]));
        else
            e.CVTPD2PS(this->Xmm(d[k]), this->Xmm(d[k]));
    }
    if (eight)
        e.VINSERTF128(e.GetRegisterYmm(d[0]), e.GetRegisterYmm(d[0]), e.GetRegisterXmm(d[1]), e.MakeImmediate(1));
    else
        e.MOVLHPS(this->Xmm(d[0]), this->Xmm(d[1]));
    BindDoubleResult(node, d, false);
    return 1;
}

// Kind 171, "dtod" (from "ftod"): lanes 0-1 and 2-3 of one register to a pair, exact.
template <int Level>
int32_t CodeGeneratorSOA<Level>::EmitFloatToDouble(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    const uint8_t s = GetSourceVectorRegister(node, 1, Base::kNoRegister, -1);
    uint8_t d[2];
    d[0] = vf.AcquireRegister(s, node, 5, false, nullptr, false);
    vf.LockRegister(d[0]);
    d[1] = this->TakeTemporary(vf);
    if (this->GetLaneCount() == 8) {
        // Lanes 4-7 before the first half is widened.
        e.VEXTRACTF128(e.GetRegisterXmm(d[1]), e.GetRegisterYmm(d[0]), e.MakeImmediate(1));
        for (const uint8_t r : d) e.VCVTPS2PD(e.GetRegisterYmm(r), e.GetRegisterXmm(r));
        BindDoubleResult(node, d, true);
        return 1;
    }
    e.MOVHLPS(this->Xmm(d[1]), this->Xmm(d[0]));  // lanes 2-3 before the first half is widened
    e.CVTPS2PD(this->Xmm(d[0]), this->Xmm(d[0]));
    e.CVTPS2PD(this->Xmm(d[1]), this->Xmm(d[1]));
    BindDoubleResult(node, d, true);
    return 1;
}

// Kind 172, "dmovc": source 2 where the 32-bit condition of the lane is not zero (any bit),
// source 3 where it is zero; the values move as bits.
template <int Level>
int32_t CodeGeneratorSOA<Level>::EmitDoubleConditionalMove(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    uint8_t f[2], c[2], t[2], d[2];
    FetchDoubleSource(f, node, 3);
    for (int32_t k = 0; k < 2; ++k) {
        c[k] = vf.AcquireRegister(f[k], node, 5, false, nullptr, false);
        vf.LockRegister(c[k]);
        if (c[k] != f[k]) vf.UnlockRegister(f[k]);
    }
    const uint8_t m = GetSourceVectorRegister(node, 1, Base::kNoRegister, -1);
    FetchDoubleSource(t, node, 2);
    d[1] = this->TakeTemporary(vf);
    d[0] = this->TakeTemporary(vf);
    if (this->GetLaneCount() == 8) {
        // Per half: all ones where the lane's condition is zero, spread over the lane's double.
        const uint8_t z = this->TakeTemporary(vf);
        const uint8_t spread = this->TakeTemporary(vf);
        for (int32_t k = 0; k < 2; ++k) {
            COperand* D = e.GetRegisterYmm(d[k]);
            if (t[k] == c[k]) {
                e.VMOVAPD(D, e.GetRegisterYmm(t[k]));
                continue;
            }
            COperand* Z = e.GetRegisterXmm(z);
            if (k == 0)
                e.VPCMPEQD(Z, e.GetRegisterXmm(m), this->GetSplatConstantOperand(0, 128));
            else {
                e.VEXTRACTF128(Z, e.GetRegisterYmm(m), e.MakeImmediate(1));
                e.VPCMPEQD(Z, Z, this->GetSplatConstantOperand(0, 128));
            }
            SpreadLaneWords8(Z, spread, d[k]);
            COperand* S = e.GetRegisterYmm(spread);
            e.VANDPD(e.GetRegisterYmm(c[k]), e.GetRegisterYmm(c[k]), S);
            e.VANDNPD(D, S, e.GetRegisterYmm(t[k]));
            e.VORPD(D, D, e.GetRegisterYmm(c[k]));
        }
        BindDoubleResult(node, d, true);
        for (int32_t k = 0; k < 2; ++k) DropDoubleScratch(node, c[k]);
        return 1;
    }
    for (int32_t k = 0; k < 2; ++k) {
        COperand* D = this->Xmm(d[k]);
        if (t[k] == c[k]) {
            e.MOVAPD(D, this->Xmm(t[k]));
            continue;
        }
        e.PXOR(D, D);
        e.PCMPEQD(D, this->Xmm(m));  // all ones where the condition is zero
        e.PSHUFD(D, D, e.MakeImmediate8(k == 0 ? 0x50 : 0xFA));
        e.PAND(this->Xmm(c[k]), D);
        e.PANDN(D, this->Xmm(t[k]));
        e.POR(D, this->Xmm(c[k]));
    }
    BindDoubleResult(node, d, true);
    for (int32_t k = 0; k < 2; ++k) DropDoubleScratch(node, c[k]);
    return 1;
}

// Kinds 174-177 by ROUNDPD from level 2; level 1 has no rounding instruction and calls the
// four-double rounding routines.
template <int Level>
int32_t CodeGeneratorSOA<Level>::EmitDoubleRound(ExpressionQuad* node) {
    if constexpr (Level == 1) {
        return GenerateDoubleUnaryMathCall(node);
    } else {
        IEncoder& e = *this->encoder;
        uint8_t a[2], d[2];
        FetchDoubleSource(a, node, 1);
        for (int32_t k = 0; k < 2; ++k) {
            d[k] = this->vectorFile.AcquireRegister(a[k], node, 5, false, nullptr, false);
            this->vectorFile.LockRegister(d[k]);
            COperand* mode = e.MakeImmediate8(RoundingImmediate(node->kind));
            if constexpr (Level == 2)
                e.ROUNDPD(this->Xmm(d[k]), this->Xmm(d[k]), mode);
            else
                e.VROUNDPD(this->Xmm(d[k]), this->Xmm(d[k]), mode);
        }
        BindDoubleResult(node, d, true);
        return 1;
    }
}

// Kind 178, "dfrc": x - floor(x), never 1.0 (a tiny negative x gives the largest double below
// 1.0); infinities and NaN give a NaN.
template <int Level>
int32_t CodeGeneratorSOA<Level>::EmitDoubleFraction(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    const uint32_t width = e.GetVectorWidth();
    uint8_t a[2], s[2], d[2];
    if constexpr (Level == 2) {
        const uint8_t m = this->TakeTemporary(vf, 0);  // BLENDVPD's mask register, claimed first
        COperand* one = this->GetConstantOperand(kOne.lanes, width);
        COperand* below = this->GetConstantOperand(kBelowOne.lanes, width);
        FetchDoubleSource(a, node, 1);
        for (int32_t k = 0; k < 2; ++k) {
            s[k] = vf.AcquireRegister(a[k], node, 5, false, nullptr, false);
            vf.LockRegister(s[k]);
            d[k] = this->TakeTemporary(vf);
            e.MOVAPD(this->Xmm(d[k]), this->Xmm(s[k]));
            e.ROUNDPD(this->Xmm(s[k]), this->Xmm(s[k]), e.MakeImmediate8(1));
            e.SUBPD(this->Xmm(d[k]), this->Xmm(s[k]));
            e.MOVAPD(this->Xmm(m), this->Xmm(d[k]));
            e.CMPPD_EQ(this->Xmm(m), one);
            e.BLENDVPD(this->Xmm(d[k]), below);
        }
    } else if constexpr (Level == 3) {
        COperand* one = this->GetConstantOperand(kOne.lanes, width);
        COperand* below = this->GetConstantOperand(kBelowOne.lanes, width);
        FetchDoubleSource(a, node, 1);
        const uint8_t m = this->TakeTemporary(vf);
        for (int32_t k = 0; k < 2; ++k) {
            s[k] = vf.AcquireRegister(a[k], node, 5, false, nullptr, false);
            vf.LockRegister(s[k]);
            d[k] = this->TakeTemporary(vf);
            e.VROUNDPD(this->Xmm(d[k]), this->Xmm(s[k]), e.MakeImmediate8(1));
            e.VSUBPD(this->Xmm(s[k]), this->Xmm(s[k]), this->Xmm(d[k]));
            e.VCMPPD_EQ(this->Xmm(m), this->Xmm(s[k]), one);
            e.VBLENDVPD(this->Xmm(d[k]), this->Xmm(s[k]), below, this->Xmm(m));
        }
    } else {
        // Without ROUNDPD, and without the 32-bit truncation that stops at 2^31: adding and
        // taking away 2^52 leaves |x| an integer (rounded either way) and is exact below 2^52; a
        // step of one where that went up gives floor(|x|), and the sign of x makes it trunc(x).
        // From 2^52 on every double is an integer and its fraction 0.
        const auto c = [&](const PairConstant& v) { return this->GetConstantOperand(v.lanes, width); };
        FetchDoubleSource(a, node, 1);
        const uint8_t t = this->TakeTemporary(vf);
        const uint8_t u = this->TakeTemporary(vf);
        const uint8_t w = this->TakeTemporary(vf);
        COperand* T = this->Xmm(t);
        COperand* U = this->Xmm(u);
        COperand* W = this->Xmm(w);
        for (int32_t k = 0; k < 2; ++k) {
            d[k] = vf.AcquireRegister(a[k], node, 5, false, nullptr, false);
            vf.LockRegister(d[k]);
            COperand* B = this->Xmm(d[k]);
            e.MOVAPD(U, B);  // x
            e.MOVAPD(T, B);
            e.ANDPD(T, c(kAbsMask));
            e.MOVAPD(W, T);
            e.ADDPD(W, c(kTwo52));
            e.SUBPD(W, c(kTwo52));  // |x| rounded to an integer
            e.CMPPD_LT(T, W);
            e.ANDPD(T, c(kOne));
            e.SUBPD(W, T);  // floor(|x|)
            e.MOVAPD(T, B);
            e.ANDPD(T, c(kSignMask));
            e.ORPD(T, W);  // trunc(x)
            e.SUBPD(B, T);
            e.CMPPD_LT(B, c(kZero));
            e.ANDPD(B, c(kOne));
            e.SUBPD(B, T);
            e.ADDPD(B, U);  // x - floor(x)
            e.MOVAPD(T, U);
            e.ANDPD(T, c(kAbsMask));
            e.CMPPD_LT(T, c(kTwo52));
            e.ANDPD(B, T);  // 0 where |x| >= 2^52 or x is a NaN
            e.ANDPD(U, c(kExponentMask));
            e.PCMPEQD(U, c(kExponentMask));
            e.PSHUFD(T, U, e.MakeImmediate8(0xF5));
            e.PSHUFD(U, U, e.MakeImmediate8(0xA0));
            e.ANDPD(U, T);
            e.ORPD(B, U);  // all ones (a NaN) where x is infinite or a NaN
            e.MOVAPD(U, B);
            e.CMPPD_EQ(B, c(kOne));
            e.MOVAPD(T, B);
            e.ANDPD(T, c(kBelowOne));
            e.ANDNPD(B, U);
            e.ORPD(B, T);
        }
        BindDoubleResult(node, d, true);
        return 1;
    }
    BindDoubleResult(node, d, true);
    for (int32_t k = 0; k < 2; ++k) DropDoubleScratch(node, s[k]);
    return 1;
}

// The call of a four-double routine: the operand pairs in xmm0:xmm1 (and xmm2:xmm3), the result
// back in xmm0:xmm1. A source that other nodes still read is moved out of xmm0 and xmm1 (or kept
// in its own registers when they are others) before the call overwrites them.
template <int Level>
int32_t CodeGeneratorSOA<Level>::EmitDoubleRoutineCall(ExpressionQuad* node, int32_t operandCount) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    const RuntimeCallInfo* info = this->GetRuntimeCall(node->kind);
    if (info == nullptr || info->RoutineAddress == nullptr)
        throw VordaException(-5, "SOA code generator: no routine for node kind " + std::to_string(node->kind));
    static constexpr uint8_t kFirst[2] = {0, 1};
    static constexpr uint8_t kSecond[2] = {2, 3};
    uint8_t r[2];
    FetchDoubleSource(r, node, 1, kFirst);
    if (operandCount == 2) FetchDoubleSource(r, node, 2, kSecond);
    if (ExpressionQuad* s = node->operands[1].node; s != nullptr && s->users.Count() > 1) {
        for (uint8_t k = 0; k < 2; ++k) {
            const int32_t at = s->FindLocation(k, REGISTER_CLASS_VECTOR);
            if (at != -1) vf.SpillRegister(s, at, node);
        }
    }
    COperand* routine = e.MakeRoutineAddress(info->RoutineAddress);
    vf.ReleaseClobbered(*info, node);
    this->generalFile.ReleaseClobbered(*info, node);
    if constexpr (Level == 3) {
        if (this->GetLaneCount() == 8) {
            // Four doubles per register: the routine is called for lanes 0-3 with the halves of
            // ymm0 (and ymm2) in xmm0:xmm1 (xmm2:xmm3), then for lanes 4-7 from the copies of
            // ymm1 (and ymm3) kept above the home area; the first result waits there too.
            const auto at = [&](int32_t offset, uint32_t bits) { return e.MakeBaseMemory(Gpr::kRsp, offset, bits); };
            const auto x = [&](uint8_t r) { return e.GetRegisterXmm(r); };
            const auto y = [&](uint8_t r) { return e.GetRegisterYmm(r); };
            e.SUB(this->Gpr64(Gpr::kRsp), e.MakeImmediate(128));
            e.VMOVUPS(at(64, 256), y(1));
            e.VEXTRACTF128(x(1), y(0), e.MakeImmediate(1));
            if (operandCount == 2) {
                e.VMOVUPS(at(96, 256), y(3));
                e.VEXTRACTF128(x(3), y(2), e.MakeImmediate(1));
            }
            e.CALL_NEAR(routine);
            e.VINSERTF128(y(0), y(0), x(1), e.MakeImmediate(1));
            e.VMOVUPS(at(32, 256), y(0));
            e.VMOVUPS(x(0), at(64, 128));
            e.VMOVUPS(x(1), at(80, 128));
            if (operandCount == 2) {
                e.VMOVUPS(x(2), at(96, 128));
                e.VMOVUPS(x(3), at(112, 128));
            }
            e.CALL_NEAR(routine);
            e.VINSERTF128(y(1), y(0), x(1), e.MakeImmediate(1));
            e.VMOVUPS(y(0), at(32, 256));
            e.ADD(this->Gpr64(Gpr::kRsp), e.MakeImmediate(128));
            const uint8_t d[2] = {0, 1};
            BindDoubleResult(node, d, true);
            return 1;
        }
    }
    // The power routine is entered without the 32-byte area above its return address; the
    // routines do not write there.
    if (operandCount == 1) e.SUB(this->Gpr64(Gpr::kRsp), e.MakeImmediate(32));
    e.CALL_NEAR(routine);
    if (operandCount == 1) e.ADD(this->Gpr64(Gpr::kRsp), e.MakeImmediate(32));
    const uint8_t d[2] = {0, 1};
    BindDoubleResult(node, d, true);
    return 1;
}

template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateDoubleUnaryMathCall(ExpressionQuad* node) {
    return EmitDoubleRoutineCall(node, 1);
}

template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateDoubleBinaryMathCall(ExpressionQuad* node) {
    return EmitDoubleRoutineCall(node, 2);
}

// The double kinds other than the reads and stores: the routine calls here, the rest through the
// common dispatch, which reaches the overrides above.
template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateDoubleNode(ExpressionQuad* node, int32_t mode) {
    const int32_t kind = node->kind;
    if (kind == 184) return GenerateDoubleBinaryMathCall(node);
    if (IsKindIn(kind, 179, 188)) return GenerateDoubleUnaryMathCall(node);
    if (IsKindIn(kind, 174, 177) && Level == 1) return GenerateDoubleUnaryMathCall(node);
    if (kind == 166) NotYet("SOA code generator: the double dot product");
    return Base::GenerateNode(node, mode);
}

#define KF_INSTANTIATE(L)                                                                                   \
    template void CodeGeneratorSOA<L>::EmitDoubleKindOp(int32_t, COperand*, COperand*);                    \
    template void CodeGeneratorSOA<L>::LoadDoubleLiteral(uint8_t*, const LiteralValue&, bool);              \
    template void CodeGeneratorSOA<L>::FetchDoubleSource(uint8_t*, ExpressionQuad*, int32_t, const uint8_t*); \
    template void CodeGeneratorSOA<L>::FetchDoubleStoreValue(uint8_t*, ExpressionQuad*);                  \
    template void CodeGeneratorSOA<L>::DropDoubleScratch(ExpressionQuad*, uint8_t);                        \
    template void CodeGeneratorSOA<L>::BindDoubleResult(ExpressionQuad*, const uint8_t*, bool);            \
    template void CodeGeneratorSOA<L>::PackDoubleMasks(uint8_t, uint8_t);                                  \
    template void CodeGeneratorSOA<L>::SpreadLaneWords8(COperand*, uint8_t, uint8_t);                      \
    template int32_t CodeGeneratorSOA<L>::EmitDoubleRoutineCall(ExpressionQuad*, int32_t);                 \
    template int32_t CodeGeneratorSOA<L>::GenerateDoubleUnaryMathCall(ExpressionQuad*);                    \
    template int32_t CodeGeneratorSOA<L>::GenerateDoubleBinaryMathCall(ExpressionQuad*);                   \
    template int32_t CodeGeneratorSOA<L>::GenerateDoubleNode(ExpressionQuad*, int32_t);                    \
    template int32_t CodeGeneratorSOA<L>::EmitDoubleBinary(ExpressionQuad*);                               \
    template int32_t CodeGeneratorSOA<L>::EmitDoubleGreaterEqual(ExpressionQuad*);                         \
    template int32_t CodeGeneratorSOA<L>::EmitDoubleSquareRoot(ExpressionQuad*);                           \
    template int32_t CodeGeneratorSOA<L>::EmitDoubleMinMax(ExpressionQuad*);                               \
    template int32_t CodeGeneratorSOA<L>::EmitDoubleSourceModifier(ExpressionQuad*);                       \
    template int32_t CodeGeneratorSOA<L>::EmitDoubleToFloat(ExpressionQuad*);                              \
    template int32_t CodeGeneratorSOA<L>::EmitFloatToDouble(ExpressionQuad*);                              \
    template int32_t CodeGeneratorSOA<L>::EmitDoubleConditionalMove(ExpressionQuad*);                      \
    template int32_t CodeGeneratorSOA<L>::EmitDoubleRound(ExpressionQuad*);                                \
    template int32_t CodeGeneratorSOA<L>::EmitDoubleFraction(ExpressionQuad*);
KF_INSTANTIATE(1)
KF_INSTANTIATE(2)
KF_INSTANTIATE(3)
#undef KF_INSTANTIATE

}  // namespace WGFShaderCompiler
