// The integer nodes of the four-lane structure-of-arrays layout: bitwise logic and adds, the
// index arithmetic of the DAG builder (kinds 71-75), shifts by a literal, a uniform or a per-lane
// count, bit counts, 32-bit products with their low and high halves, and division with quotient
// and remainder.
//
// SSE and AVX have no lane-wise divide, no lane-wise shift by per-lane counts and (before SSE4.1)
// no 32-bit lane multiply; those run lane by lane through general registers: lane 0 first, the
// vector walked with PSRLDQ at level 1 (PEXTRD/PINSRD from level 2 for the shifts), the lane
// results joined with PUNPCKLDQ and PUNPCKLQDQ in lane order. A uniform node (its `varying`
// flag clear) holds one value in every lane: the lane-by-lane sequences then compute lane 0 and
// spread it with PSHUFD, and the index arithmetic stays in a general register.
#include "framework/kernforge/jit/codegen/CodeGeneratorSOA.h"

#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/codegen/MultiplyPlanner.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace WGFShaderCompiler {

namespace {

constexpr uint8_t kNone = 255;

// The two result selectors of each two-result kind: (first, second).
bool IsFirstSelector(int32_t kind) { return kind == 84 || kind == 87 || kind == 90 || kind == 93; }
bool IsSecondSelector(int32_t kind) { return kind == 85 || kind == 88 || kind == 91 || kind == 94; }

}  // namespace

// ---- helpers ----

template <int Level>
bool CodeGeneratorSOA<Level>::LiteralSource(const ExpressionQuad* node, int32_t entry, uint32_t& value) {
    if (node->operands[entry].node != nullptr || !Base::IsLiteralEntry(node, entry)) return false;
    value = Base::LiteralWord(node->operands[entry].value, 0);
    return true;
}

template <int Level>
void CodeGeneratorSOA<Level>::ScanPairResults(const ExpressionQuad* node, bool& first, bool& second) {
    first = second = false;
    for (uint32_t i = 0; i < node->users.Count(); ++i) {
        first = first || IsFirstSelector(node->users[i]->kind);
        second = second || IsSecondSelector(node->users[i]->kind);
    }
}

// Source `entry` as a register, or a splatted constant for a literal. (A constant-buffer read is
// never folded into a memory operand, which would read four components instead of one.)
template <int Level>
typename CodeGeneratorSOA<Level>::COperand* CodeGeneratorSOA<Level>::SourceOperand(ExpressionQuad* node,
                                                                                  int32_t entry) {
    uint32_t literal = 0;
    if (LiteralSource(node, entry, literal))
        return this->GetSplatConstantOperand(literal, this->encoder->GetVectorWidth());
    return this->Xmm(GetSourceVectorRegister(node, entry));
}

// Writable copies of sources 1 and 2, two registers also when both sources are one value.
template <int Level>
void CodeGeneratorSOA<Level>::WritablePair(ExpressionQuad* node, uint8_t& a, uint8_t& b) {
    const uint8_t s1 = GetSourceVectorRegister(node, 1);
    const uint8_t s2 = GetSourceVectorRegister(node, 2);
    a = this->WritableCopy(node, 1, s1);
    if (s2 == s1) {
        b = this->TakeTemporary(this->vectorFile);
        this->encoder->MOVAPS(this->Xmm(b), this->Xmm(a));
    } else {
        b = this->WritableCopy(node, 2, s2);
    }
}

// ---- logic, add and index arithmetic ----

template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateIntegerBinary(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    const int32_t kind = node->kind;
    const bool index = kind == 71 || kind == 72 || kind == 74 || kind == 75;
    const bool isAnd = kind == 59 || kind == 72 || kind == 75;
    uint32_t literal = 0;
    const bool hasLiteral = LiteralSource(node, 2, literal);

    if (index && node->varying == 0) {
        // One value for every lane: a general register, the literal unscaled. An AND is always
        // emitted (also with 0, which gives 0); an ADD of 0 is left out.
        CRegisterFile& gf = this->generalFile;
        const uint8_t s = GetSourceGeneralRegister(node, 1);
        const uint8_t other = hasLiteral ? kNone : GetSourceGeneralRegister(node, 2);
        const uint8_t d = gf.AcquireRegister(s, node, 0, false, nullptr, false);
        COperand* source = hasLiteral ? e.MakeImmediate32(static_cast<int32_t>(literal)) : this->Gpr32(other);
        if (isAnd)
            e.AND(this->Gpr32(d), source);
        else if (!hasLiteral || literal != 0)
            e.ADD(this->Gpr32(d), source);
        return 1;
    }

    const uint8_t s1 = GetSourceVectorRegister(node, 1);
    COperand* o2;
    if (index && hasLiteral) {
        // Kinds 71 and 72 address lane-interleaved memory: a register step of 16 bytes is
        // 16 x lanes bytes there, and the mask keeps the lane bits.
        const uint32_t shift = this->GetLaneShift();
        uint32_t scaled = literal;
        if (kind == 71) scaled = literal << shift;
        if (kind == 72) scaled = (literal << shift) | this->GetLaneMask();
        o2 = this->GetSplatConstantOperand(scaled, e.GetVectorWidth());
    } else {
        if (kind == 71 || kind == 72) NotYet("SOA code generator: scaled index arithmetic without a literal");
        o2 = SourceOperand(node, 2);
    }
    const uint8_t d = this->vectorFile.AcquireRegister(s1, node, 5, false, nullptr, false);
    COperand* D = this->Xmm(d);
    switch (kind) {
        case 59: case 72: case 75: e.ANDPS(D, o2); break;
        case 69: e.POR(D, o2); break;
        case 70: e.PXOR(D, o2); break;
        default: e.PADDD(D, o2); break;  // 71, 74, 82
    }
    return 1;
}

// ---- shifts ----

template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateIntegerShift(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    const int32_t kind = node->kind;
    uint32_t literal = 0;
    const bool hasLiteral = LiteralSource(node, 2, literal);
    const auto shiftByImmediate = [&](uint8_t d, int32_t amount) {
        COperand* count = e.MakeImmediate8(static_cast<int8_t>(amount));
        switch (kind) {
            case 66: e.PSRAD(this->Xmm(d), count); return;
            case 67: e.PSRLD(this->Xmm(d), count); return;
            default: e.PSLLD(this->Xmm(d), count); return;  // 65, 73
        }
    };

    if (kind == 73) {
        // The index shift: the literal plus the lane shift, not reduced modulo 32.
        if (!hasLiteral) NotYet("SOA code generator: an index shift without a literal");
        // An element number whose byte offset does not fit 32 bits (2^31 shifted by 6 would
        // wrap to 0) gets bit 31 set instead, so the range check of the access refuses it.
        const int32_t amount = static_cast<int32_t>(literal + this->GetLaneShift());
        const bool saturate = amount > 0 && amount < 32;
        if (node->varying == 0) {
            const uint8_t g = GetSourceGeneralRegister(node, 1);
            const uint8_t d = this->generalFile.AcquireRegister(g, node, 0, false, nullptr, false);
            if (saturate) {
                const uint8_t t = this->TakeTemporary(this->generalFile);
                e.MOV(this->Gpr32(t), this->Gpr32(d));
                e.SHR(this->Gpr32(t), e.MakeImmediate8(static_cast<int8_t>(32 - amount)));
                e.NEG(this->Gpr32(t));
                e.SBB(this->Gpr32(t), this->Gpr32(t));
                e.AND(this->Gpr32(t), e.MakeImmediate32(static_cast<int32_t>(0x80000000u)));
                e.SHL(this->Gpr32(d), e.MakeImmediate8(static_cast<int8_t>(amount)));
                e.OR(this->Gpr32(d), this->Gpr32(t));
                return 1;
            }
            e.SHL(this->Gpr32(d), e.MakeImmediate8(static_cast<int8_t>(amount)));
            return 1;
        }
        const uint8_t s = GetSourceVectorRegister(node, 1);
        const uint8_t d = vf.AcquireRegister(s, node, 5, false, nullptr, false);
        if (saturate) {
            const uint8_t t = this->TakeTemporary(vf);
            const uint8_t z = this->TakeTemporary(vf);
            e.MOVAPS(this->Xmm(t), this->Xmm(d));
            e.PSRLD(this->Xmm(t), e.MakeImmediate8(static_cast<int8_t>(32 - amount)));
            e.PXOR(this->Xmm(z), this->Xmm(z));
            e.PCMPEQD(this->Xmm(t), this->Xmm(z));
            e.PANDN(this->Xmm(t), this->GetSplatConstantOperand(0x80000000u, e.GetVectorWidth()));
            shiftByImmediate(d, amount);
            e.POR(this->Xmm(d), this->Xmm(t));
            return 1;
        }
        shiftByImmediate(d, amount);
        return 1;
    }
    if (hasLiteral) {
        const uint8_t s = GetSourceVectorRegister(node, 1);
        shiftByImmediate(vf.AcquireRegister(s, node, 5, false, nullptr, false), static_cast<int32_t>(literal & 31));
        return 1;
    }
    const ExpressionQuad* count = node->operands[2].node;
    if (count == nullptr || count->varying != 0) return GenerateScalarizedOperation(node);

    // One count for every lane: lane 0's count modulo 32 in the low quadword, zeros above, is
    // the count operand of the vector shifts.
    uint8_t d, c;
    WritablePair(node, d, c);
    static constexpr uint32_t kCountMask[4] = {31, 0, 0, 0};
    e.PAND(this->Xmm(c), this->GetConstantOperand(kCountMask, e.GetVectorWidth()));
    switch (kind) {
        case 66: e.PSRAD(this->Xmm(d), this->Xmm(c)); break;
        case 67: e.PSRLD(this->Xmm(d), this->Xmm(c)); break;
        default: e.PSLLD(this->Xmm(d), this->Xmm(c)); break;
    }
    vf.BindRegister(d, node, 5, 0);
    return 1;
}

// Shifts by per-lane counts, one lane at a time with the count in CL (the hardware takes it
// modulo 32). Levels 2-3 read lanes with MOVD and PEXTRD and write with PINSRD, leaving the
// sources intact; level 1 walks writable copies with PSRLDQ and joins the lanes.
template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateScalarizedOperation(ExpressionQuad* node) {
    const int32_t kind = node->kind;
    // Reads and stores at an index of each lane (CodeGeneratorSOAIndexed.cpp).
    if (kind == 12 || kind == 14) return GenerateLaneGather(node);
    if (kind == 16 || kind == 18) return GenerateLaneScatter(node);
    if (kind < 65 || kind > 67) return 0;
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    const auto shiftByCl = [&](uint8_t g) {
        if (kind == 65)
            e.SHL(this->Gpr32(g));
        else if (kind == 66)
            e.SAR(this->Gpr32(g));
        else
            e.SHR(this->Gpr32(g));
    };
    COperand* ecx = this->Gpr32(Gpr::kRcx);

    if constexpr (Level == 1) {
        uint8_t v, x;
        WritablePair(node, v, x);
        this->ClaimGeneral(Gpr::kRcx);
        const uint8_t g = this->TakeTemporary(gf);
        const uint8_t r0 = this->TakeTemporary(vf);
        const uint8_t r1 = this->TakeTemporary(vf);
        for (int32_t i = 0; i < 4; ++i) {
            if (i > 0) {
                e.PSRLDQ(this->Xmm(v), e.MakeImmediate8(4));
                e.PSRLDQ(this->Xmm(x), e.MakeImmediate8(4));
            }
            e.MOVD(ecx, this->Xmm(x));
            e.MOVD(this->Gpr32(g), this->Xmm(v));
            shiftByCl(g);
            // Lane 3 goes into the value's copy, whose last lane has just been read.
            const uint8_t into = i == 0 ? r0 : i == 3 ? v : r1;
            e.MOVD(this->Xmm(into), this->Gpr32(g));
            if (i == 1) e.PUNPCKLDQ(this->Xmm(r0), this->Xmm(r1));
        }
        e.PUNPCKLDQ(this->Xmm(r1), this->Xmm(v));
        e.PUNPCKLQDQ(this->Xmm(r0), this->Xmm(r1));
        vf.BindRegister(r0, node, 5, 0);
    } else {
        const uint8_t v = GetSourceVectorRegister(node, 1);
        const uint8_t x = GetSourceVectorRegister(node, 2);
        this->ClaimGeneral(Gpr::kRcx);
        const uint8_t g = this->TakeTemporary(gf);
        const uint8_t r = this->TakeTemporary(vf);
        for (int32_t i = 0; i < 4; ++i) {
            if (i == 0) {
                e.MOVD(ecx, this->Xmm(x));
                e.MOVD(this->Gpr32(g), this->Xmm(v));
            } else {
                e.PEXTRD(ecx, this->Xmm(x), e.MakeImmediate8(static_cast<int8_t>(i)));
                e.PEXTRD(this->Gpr32(g), this->Xmm(v), e.MakeImmediate8(static_cast<int8_t>(i)));
            }
            shiftByCl(g);
            if (i == 0)
                e.MOVD(this->Xmm(r), this->Gpr32(g));
            else
                e.PINSRD(this->Xmm(r), this->Gpr32(g), e.MakeImmediate8(static_cast<int8_t>(i)));
        }
        vf.BindRegister(r, node, 5, 0);
    }
    return 1;
}

// ---- bit counts ----

template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateCountBits(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    const uint8_t s = this->WritableCopy(node, 1, GetSourceVectorRegister(node, 1));
    const uint8_t g = this->TakeTemporary(gf);
    if constexpr (Level == 3) {
        for (int32_t i = 0; i < 4; ++i) {
            COperand* lane = e.MakeImmediate8(static_cast<int8_t>(i));
            e.PEXTRD(this->Gpr32(g), this->Xmm(s), lane);
            e.POPCNT(this->Gpr32(g), this->Gpr32(g));
            e.PINSRD(this->Xmm(s), this->Gpr32(g), e.MakeImmediate8(static_cast<int8_t>(i)));
        }
        vf.BindRegister(s, node, 5, 0);
    } else {
        // No POPCNT is assumed below AVX: the add-and-multiply count of each lane.
        const uint8_t scratch = this->TakeTemporary(gf);
        uint8_t t[4];
        for (uint8_t& r : t) r = this->TakeTemporary(vf);
        for (int32_t i = 0; i < 4; ++i) {
            if (i > 0) e.PSRLDQ(this->Xmm(s), e.MakeImmediate8(4));
            e.MOVD(this->Gpr32(g), this->Xmm(s));
            this->EmitBitCountSequence(g, scratch);
            e.MOVD(this->Xmm(t[i]), this->Gpr32(g));
        }
        e.UNPCKLPS(this->Xmm(t[0]), this->Xmm(t[1]));
        e.UNPCKLPS(this->Xmm(t[2]), this->Xmm(t[3]));
        e.MOVLHPS(this->Xmm(t[0]), this->Xmm(t[2]));
        vf.BindRegister(t[0], node, 5, 0);
    }
    return 1;
}

// ---- products ----

template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateIntegerMultiply(ExpressionQuad* node) {
    uint32_t literal = 0;
    if (node->users.Count() == 1 && IsFirstSelector(node->users[0]->kind) && LiteralSource(node, 2, literal)) {
        const MultiplyPlan plan = PlanConstantMultiply(literal);
        if (IsPlanPossible(plan)) return EmitPlannedMultiply(node, plan, literal);
    }
    if (node->kind == 86) return GenerateUnsignedWideProduct(node);
    return GenerateIntegerDivide(node);
}

// The low half of a product by a literal with shifts and adds: on whole vectors when the plan
// has only shift terms, else lane by lane in a general register (LEA terms, an outer factor,
// a negation).
template <int Level>
int32_t CodeGeneratorSOA<Level>::EmitPlannedMultiply(ExpressionQuad* node, int32_t plan, uint32_t literal) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    uint8_t leaA = 0, leaB = 0, hasOuter = 0;
    const int32_t a = GetPlanField(1, plan, &leaA);
    const int32_t b = GetPlanField(2, plan, &leaB);
    const int32_t combination = GetPlanField(3, plan, nullptr);
    GetPlanField(4, plan, &hasOuter);
    const bool negate = GetPlanField(5, plan, nullptr) != 0;
    const bool twoTerms = combination == 1 || combination == 2;
    const bool general = hasOuter != 0 || negate || (twoTerms && (leaA != 0 || leaB != 0)) ||
                         (combination == 3 && leaB != 0);

    const uint8_t v = this->WritableCopy(node, 1, GetSourceVectorRegister(node, 1));
    if (!general) {
        const auto term = [&](uint8_t r, int32_t amount) {
            if (amount == 1)
                e.PADDD(this->Xmm(r), this->Xmm(r));
            else if (amount > 1)
                e.PSLLD(this->Xmm(r), e.MakeImmediate8(static_cast<int8_t>(amount)));
        };
        if (twoTerms) {
            const uint8_t t = this->TakeTemporary(vf);
            e.MOVAPS(this->Xmm(t), this->Xmm(v));
            term(v, a);
            term(t, b);
            if (combination == 1)
                e.PADDD(this->Xmm(v), this->Xmm(t));
            else
                e.PSUBD(this->Xmm(v), this->Xmm(t));
        } else if (combination == 3) {
            term(v, b);
        }
        vf.BindRegister(v, node, 5, 0);
        return 1;
    }

    const uint8_t g = this->TakeTemporary(gf);
    const uint8_t h = twoTerms ? this->TakeTemporary(gf) : g;
    const bool varying = node->varying != 0;
    const uint8_t r0 = this->TakeTemporary(vf);
    const uint8_t r1 = varying ? this->TakeTemporary(vf) : kNone;
    for (int32_t i = 0; i < (varying ? 4 : 1); ++i) {
        if (i == 1 || i == 2) e.PSRLDQ(this->Xmm(v), e.MakeImmediate8(4));
        if (i == 3) e.PSRLQ(this->Xmm(v), e.MakeImmediate8(32));
        e.MOVD(this->Gpr32(g), this->Xmm(v));
        EmitMultiplyPlan(e, plan, g, h, static_cast<int32_t>(literal));
        const uint8_t into = i == 0 ? r0 : i == 3 ? v : r1;
        e.MOVD(this->Xmm(into), this->Gpr32(g));
        if (i == 1) e.PUNPCKLDQ(this->Xmm(r0), this->Xmm(r1));
        if (i == 3) {
            e.PUNPCKLDQ(this->Xmm(r1), this->Xmm(v));
            e.PUNPCKLQDQ(this->Xmm(r0), this->Xmm(r1));
        }
    }
    if (!varying) this->EmitShuffle(r0, 0);
    vf.BindRegister(r0, node, 5, 0);
    return 1;
}

// Lanes 0 and 1 multiply in dwords 0 and 2 after PSHUFD 0xD8, lanes 2 and 3 after a PSRLQ 32;
// SHUFPS collects the odd dwords (high halves) or the even ones (low halves) in lane order.
template <int Level>
int32_t CodeGeneratorSOA<Level>::EmitWideProduct(ExpressionQuad* node, bool isSigned, bool low, bool high) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    uint8_t a, b;
    WritablePair(node, a, b);
    const auto multiply = [&](uint8_t d, uint8_t s) {
        if (isSigned)
            e.PMULDQ(this->Xmm(d), this->Xmm(s));
        else
            e.PMULUDQ(this->Xmm(d), this->Xmm(s));
    };
    COperand* order = e.MakeImmediate8(static_cast<int8_t>(0xD8));
    e.PSHUFD(this->Xmm(a), this->Xmm(a), order);
    e.PSHUFD(this->Xmm(b), this->Xmm(b), e.MakeImmediate8(static_cast<int8_t>(0xD8)));
    const uint8_t t = this->TakeTemporary(vf);
    e.MOVAPS(this->Xmm(t), this->Xmm(a));
    e.PSRLQ(this->Xmm(t), e.MakeImmediate8(32));
    multiply(a, b);
    e.PSRLQ(this->Xmm(b), e.MakeImmediate8(32));
    multiply(t, b);
    if (high) {
        e.MOVAPS(this->Xmm(b), this->Xmm(a));
        e.SHUFPS(this->Xmm(b), this->Xmm(t), e.MakeImmediate8(static_cast<int8_t>(0xDD)));
        vf.BindRegister(b, node, 5, 1);
    }
    if (low) {
        e.SHUFPS(this->Xmm(a), this->Xmm(t), e.MakeImmediate8(static_cast<int8_t>(0x88)));
        vf.BindRegister(a, node, 5, 0);
    }
    return 1;
}

template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateUnsignedWideProduct(ExpressionQuad* node) {
    bool low = false, high = false;
    ScanPairResults(node, low, high);
    return EmitWideProduct(node, false, low, high);
}

template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateWideProduct(ExpressionQuad* node) {
    if constexpr (Level == 1) {
        // SSE2 has no PMULDQ: level 1 sends its products to GenerateIntegerMultiply.
        return 1;
    } else {
        bool low = false, high = false;
        ScanPairResults(node, low, high);
        if (!high) return GenerateLowProduct(node);
        return EmitWideProduct(node, node->kind == 83, low, high);
    }
}

template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateLowProduct(ExpressionQuad* node) {
    if constexpr (Level == 1) {
        return 1;
    } else {
        const uint8_t s = GetSourceVectorRegister(node, 1);
        COperand* other = SourceOperand(node, 2);
        const uint8_t r = this->WritableCopy(node, 1, s);
        this->encoder->PMULLD(this->Xmm(r), other);
        this->vectorFile.BindRegister(r, node, 5, 0);
        return 1;
    }
}

// ---- division and the lane-by-lane signed product ----

// Lane by lane through EAX and EDX: DIV (89) with EDX cleared, IDIV (92) after CDQ, or the
// one-operand IMUL (83). A zero divisor lane is replaced by all ones before dividing and both of
// its results are set to all ones afterwards (the zero mask ORed in), so no lane divides by 0.
// A signed divide by -1 is done as a negation with remainder 0: IDIV would fault on
// -2147483648 / -1 (also reached from -2147483648 / 0 once the zero divisor is all ones); the
// quotient of that lane is 0x80000000.
template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateIntegerDivide(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    const int32_t kind = node->kind;
    const bool divide = kind == 89 || kind == 92;
    bool first = false, second = false;
    ScanPairResults(node, first, second);
    const bool varying = node->varying != 0;
    uint32_t literal = 0;
    const bool literalDivisor = LiteralSource(node, 2, literal);

    if (divide && literalDivisor && literal == 0) {
        // Nothing divides: both results are all ones in every lane.
        for (int32_t which = 0; which < 2; ++which) {
            if (!(which == 0 ? first : second)) continue;
            const uint8_t r = this->TakeTemporary(vf);
            e.PCMPEQD(this->Xmm(r), this->Xmm(r));
            vf.BindRegister(r, node, 5, which);
        }
        return 1;
    }

    const uint8_t s1 = GetSourceVectorRegister(node, 1);
    const uint8_t s2 = literalDivisor ? kNone : GetSourceVectorRegister(node, 2);
    const bool same = !literalDivisor && s1 == s2;
    const uint8_t v = this->WritableCopy(node, 1, s1);
    const uint8_t divisor = literalDivisor || same ? kNone : this->WritableCopy(node, 2, s2);

    uint8_t zero = kNone;
    if (divide && !literalDivisor) {
        const uint8_t held = same ? v : divisor;
        zero = this->TakeTemporary(vf);
        e.PXOR(this->Xmm(zero), this->Xmm(zero));
        e.PCMPEQD(this->Xmm(zero), this->Xmm(held));
        e.POR(this->Xmm(held), this->Xmm(zero));
    }

    this->ClaimGeneral(Gpr::kRax);
    this->ClaimGeneral(Gpr::kRdx);
    COperand* eax = this->Gpr32(Gpr::kRax);
    COperand* edx = this->Gpr32(Gpr::kRdx);
    uint8_t c = kNone;
    if (!same) {
        c = this->TakeTemporary(gf);
        if (literalDivisor) e.MOV(this->Gpr32(c), e.MakeImmediate32(static_cast<int32_t>(literal)));
    }
    COperand* by = same ? eax : this->Gpr32(c);

    // Lane results: lanes 0 and 1 in fresh registers, lane 2 in lane 1's after they are joined,
    // lane 3 in the dividend's (quotient) or the divisor's (remainder) once read.
    const auto laneRegisters = [&](bool needed, uint8_t last, uint8_t* r) {
        r[0] = r[1] = r[2] = kNone;
        if (!needed) return;
        r[0] = this->TakeTemporary(vf);
        if (!varying) return;
        r[1] = this->TakeTemporary(vf);
        r[2] = last != kNone ? last : this->TakeTemporary(vf);
    };
    uint8_t q[3], rem[3];
    laneRegisters(first, v, q);
    laneRegisters(second, divisor, rem);
    const auto into = [&](const uint8_t* r, int32_t lane) { return lane == 0 ? r[0] : lane == 3 ? r[2] : r[1]; };

    for (int32_t i = 0; i < (varying ? 4 : 1); ++i) {
        if (i > 0) {
            e.PSRLDQ(this->Xmm(v), e.MakeImmediate8(4));
            if (divisor != kNone) e.PSRLDQ(this->Xmm(divisor), e.MakeImmediate8(4));
        }
        e.MOVD(eax, this->Xmm(v));
        if (divisor != kNone) e.MOVD(this->Gpr32(c), this->Xmm(divisor));
        if (kind == 83) {
            e.IMUL(by);
        } else if (kind == 89) {
            e.XOR(edx, edx);
            e.DIV(by);
        } else if (same) {
            // x / x: a lane of -2147483648 divides by itself.
            e.CDQ();
            e.IDIV(by);
        } else if (literalDivisor) {
            if (literal == 0xFFFFFFFFu) {
                e.NEG(eax);
                e.XOR(edx, edx);
            } else {
                e.CDQ();
                e.IDIV(by);
            }
        } else {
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
        }
        if (first) e.MOVD(this->Xmm(into(q, i)), eax);
        if (second) e.MOVD(this->Xmm(into(rem, i)), edx);
        for (uint8_t* r : {q, rem}) {
            if (r[0] == kNone) continue;
            if (i == 1) e.PUNPCKLDQ(this->Xmm(r[0]), this->Xmm(r[1]));
            if (i == 3) {
                e.PUNPCKLDQ(this->Xmm(r[1]), this->Xmm(r[2]));
                e.PUNPCKLQDQ(this->Xmm(r[0]), this->Xmm(r[1]));
            }
        }
    }
    for (const uint8_t* r : {q, rem}) {
        if (r[0] == kNone) continue;
        if (!varying) this->EmitShuffle(r[0], 0);
        if (zero != kNone) e.POR(this->Xmm(r[0]), this->Xmm(zero));
    }
    if (first) vf.BindRegister(q[0], node, 5, 0);
    if (second) vf.BindRegister(rem[0], node, 5, 1);
    return 1;
}

// ---- the generic dispatch's integer entries ----

template <int Level>
int32_t CodeGeneratorSOA<Level>::EmitShift(ExpressionQuad* node) {
    return GenerateIntegerShift(node);
}
template <int Level>
int32_t CodeGeneratorSOA<Level>::EmitIntegerMultiply(ExpressionQuad* node) {
    return Level == 1 ? GenerateIntegerMultiply(node) : GenerateWideProduct(node);
}
template <int Level>
int32_t CodeGeneratorSOA<Level>::EmitIntegerDivide(ExpressionQuad* node) {
    return GenerateIntegerDivide(node);
}
template <int Level>
int32_t CodeGeneratorSOA<Level>::EmitIntegerBitwise(ExpressionQuad* node) {
    return GenerateIntegerBinary(node);
}
template <int Level>
int32_t CodeGeneratorSOA<Level>::EmitBitCount(ExpressionQuad* node) {
    return GenerateCountBits(node);
}

#define KF_INSTANTIATE(L)                                                                          \
    template bool CodeGeneratorSOA<L>::LiteralSource(const ExpressionQuad*, int32_t, uint32_t&);   \
    template void CodeGeneratorSOA<L>::ScanPairResults(const ExpressionQuad*, bool&, bool&);       \
    template typename CodeGeneratorSOA<L>::COperand* CodeGeneratorSOA<L>::SourceOperand(ExpressionQuad*, int32_t); \
    template void CodeGeneratorSOA<L>::WritablePair(ExpressionQuad*, uint8_t&, uint8_t&);          \
    template int32_t CodeGeneratorSOA<L>::GenerateIntegerBinary(ExpressionQuad*);                  \
    template int32_t CodeGeneratorSOA<L>::GenerateIntegerShift(ExpressionQuad*);                   \
    template int32_t CodeGeneratorSOA<L>::GenerateScalarizedOperation(ExpressionQuad*);            \
    template int32_t CodeGeneratorSOA<L>::GenerateCountBits(ExpressionQuad*);                      \
    template int32_t CodeGeneratorSOA<L>::GenerateIntegerMultiply(ExpressionQuad*);                \
    template int32_t CodeGeneratorSOA<L>::EmitPlannedMultiply(ExpressionQuad*, int32_t, uint32_t); \
    template int32_t CodeGeneratorSOA<L>::EmitWideProduct(ExpressionQuad*, bool, bool, bool);      \
    template int32_t CodeGeneratorSOA<L>::GenerateUnsignedWideProduct(ExpressionQuad*);            \
    template int32_t CodeGeneratorSOA<L>::GenerateWideProduct(ExpressionQuad*);                    \
    template int32_t CodeGeneratorSOA<L>::GenerateLowProduct(ExpressionQuad*);                     \
    template int32_t CodeGeneratorSOA<L>::GenerateIntegerDivide(ExpressionQuad*);                  \
    template int32_t CodeGeneratorSOA<L>::EmitShift(ExpressionQuad*);                              \
    template int32_t CodeGeneratorSOA<L>::EmitIntegerMultiply(ExpressionQuad*);                    \
    template int32_t CodeGeneratorSOA<L>::EmitIntegerDivide(ExpressionQuad*);                      \
    template int32_t CodeGeneratorSOA<L>::EmitIntegerBitwise(ExpressionQuad*);                     \
    template int32_t CodeGeneratorSOA<L>::EmitBitCount(ExpressionQuad*);
KF_INSTANTIATE(1)
KF_INSTANTIATE(2)
KF_INSTANTIATE(3)
#undef KF_INSTANTIATE

}  // namespace WGFShaderCompiler
