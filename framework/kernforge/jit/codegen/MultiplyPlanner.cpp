/*
 * Searches for a short sequence of LEA, shift, add and subtract that multiplies by a constant, and
 * emits it. PlanConstantMultiply strips the sign, tries an outer factor of 9, 5, 3 or none, and
 * lets Stage1 and Stage2 split what remains into one or two terms, while BitRuns proposes plans
 * from the bit pattern. Partial plans travel down as one word that gathers fields and cost.
 * EmitMultiplyPlan reads the fields back through GetPlanField and emits terms, combination, outer
 * factor and negation in that order.
 */
#include "framework/kernforge/jit/codegen/MultiplyPlanner.h"

#include "framework/kernforge/jit/encoder/Encoder.h"

namespace WGFShaderCompiler {
namespace {

constexpr int32_t kShiftA = 1 << 5;
constexpr int32_t kShiftB = 1 << 11;
constexpr int32_t kCombinationMask = 3 << 12;
constexpr int32_t kOuterMask = 0xF << 14;
constexpr int32_t kNegate = 1 << 18;

// The cost sits above all other fields, so comparing two plans as integers compares their costs
// first; the lower fields only break ties.
constexpr int32_t Cost(int32_t c) { return c << 20; }
constexpr int32_t Combination(int32_t c) { return c << 12; }
constexpr int32_t Outer(int32_t code) { return code << 14; }
constexpr int32_t TermA(int32_t amount, bool shift) { return amount | (shift ? kShiftA : 0); }
constexpr int32_t TermB(int32_t amount, bool shift) { return (amount << 6) | (shift ? kShiftB : 0); }

MultiplyPlan Cheaper(MultiplyPlan current, MultiplyPlan candidate) {
    return current < candidate ? current : candidate;
}

int32_t PowerOfTwo(uint64_t v) {
    if (v == 0 || (v & (v - 1)) != 0) return -1;
    int32_t f = 0;
    while ((v >> f) != 1) ++f;
    return f;
}

// Adds the last term, v times the operand, to the partial plan w. With combination 3 the term goes
// into slot B; otherwise B already holds a factor of 3, 5 or 9 and the term goes into A.
MultiplyPlan Stage2(uint64_t v, MultiplyPlan w) {
    const bool alone = (w & kCombinationMask) == Combination(3);
    // Nothing may be left once Stage1 has subtracted a factor: 9 - 9 = 0 turns A + B into B alone
    // and takes back the 10 for the ADD, 25 - 10 = 15.
    if (v == 0) return alone ? (w & ~kCombinationMask) : ((w | kCombinationMask) - Cost(10));
    const int32_t lea = v == 3 ? 1 : v == 5 ? 2 : v == 9 ? 3 : 0;
    if (lea != 0) return w + (alone ? TermB(lea, false) : TermA(lea, false)) + Cost(15);
    const int32_t f = PowerOfTwo(v);
    if (f < 0 || f > 31) return kNoMultiplyPlan;
    // Times 1 needs no instruction, times 2 is emitted as ADD, and larger shifts as SHL.
    return w + (alone ? TermB(f, true) : TermA(f, true)) + Cost(f == 1 ? 10 : f == 0 ? 0 : 11);
}

// Tries v as a single term, then as (v - k) + k and (v + k) - k for k = 9, 5, 3. For 23 the winner
// is 32 - 9: 25 for the LEA and SUB plus 11 for the SHL, 36 in all.
MultiplyPlan Stage1(uint64_t v, MultiplyPlan w) {
    w &= ~kCombinationMask;
    MultiplyPlan best = Stage2(v, w + Combination(3));
    static constexpr struct {
        uint64_t k;
        int32_t exponent;
    } kFactors[] = {{9, 3}, {5, 2}, {3, 1}};
    for (const auto& f : kFactors)
        if (v >= f.k) best = Cheaper(best, Stage2(v - f.k, w + Combination(1) + TermB(f.exponent, false) + Cost(25)));
    for (const auto& f : kFactors)
        best = Cheaper(best, Stage2(v + f.k, w + Combination(2) + TermB(f.exponent, false) + Cost(25)));
    return best;
}

// The plans that follow from the binary form of m: one run of ones (a difference of two
// shifts), two single ones (a sum of two shifts), one single one (a shift).
MultiplyPlan BitRuns(uint64_t m) {
    int32_t runs = 0, bits = 0, firstStart = -1, firstEnd = -1, secondStart = -1;
    for (int32_t b = 0; b < 64;) {
        if (((m >> b) & 1) == 0) {
            ++b;
            continue;
        }
        const int32_t start = b;
        while (b < 64 && ((m >> b) & 1) != 0) ++b;
        ++runs;
        bits += b - start;
        if (runs == 1) firstStart = start, firstEnd = b;
        if (runs == 2) secondStart = start;
    }
    // 28 is binary 11100, a run from bit 2 up to bit 5, so it becomes (x << 5) - (x << 2).
    if (runs == 1 && firstEnd - firstStart >= 2 && firstEnd <= 31)
        return TermA(firstEnd, true) + TermB(firstStart, true) + Combination(2) + Cost(32);
    if (runs == 2 && bits == 2)
        return TermA(secondStart, true) + TermB(firstStart, true) + Combination(1) + Cost(32);
    if (runs == 1 && bits == 1 && firstStart <= 31) return TermB(firstStart, true) + Combination(3) + Cost(11);
    return kNoMultiplyPlan;
}

}  // namespace

MultiplyPlan PlanConstantMultiply(uint64_t v, int32_t stage, MultiplyPlan w) {
    if (stage == 1) return Stage1(v, w);
    if (stage == 2) return Stage2(v, w);
    // Only the low 32 bits count: 0xFFFFFFF9 reads as -7 and is planned as m = 7 plus the negate
    // bit. Negating in 64 bits lets -2^31 become 2^31 without overflow.
    const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(v));
    if (n == 0) return kNoMultiplyPlan;
    const uint64_t m = n < 0 ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(n)) : static_cast<uint64_t>(n);
    w &= ~kOuterMask;
    // The outer LEA is charged up front: 20 = 5 * 4 costs 15 plus 11 for the shift, 26.
    const MultiplyPlan c9 = m % 9 == 0 ? Stage1(m / 9, w + Outer(3) + Cost(15)) : kNoMultiplyPlan;
    const MultiplyPlan c5 = m % 5 == 0 ? Stage1(m / 5, w + Outer(2) + Cost(15)) : kNoMultiplyPlan;
    const MultiplyPlan c3 = m % 3 == 0 ? Stage1(m / 3, w + Outer(1) + Cost(15)) : kNoMultiplyPlan;
    const MultiplyPlan p = Stage1(m, w);
    const MultiplyPlan r = BitRuns(m);
    MultiplyPlan result = Cheaper(Cheaper(Cheaper(p, c9), c5), c3);
    result = r < result ? r : result;
    // The NEG adds no cost, so the sign has no influence on which plan wins.
    if (result != kNoMultiplyPlan && n < 0) result |= kNegate;
    return result;
}

int32_t GetPlanField(int32_t field, MultiplyPlan plan, uint8_t* output) {
    switch (field) {
        case 1:
            if (output) *output = (plan & kShiftA) == 0 ? 1 : 0;
            return plan & 31;
        case 2:
            if (output) *output = (plan & kShiftB) == 0 ? 1 : 0;
            return (plan >> 6) & 31;
        case 3: return (plan >> 12) & 3;
        case 4: {
            const int32_t code = (plan >> 14) & 0xF;
            if (output) *output = code != 0 ? 1 : 0;
            return code;
        }
        case 5: return (plan >> 18) & 1;
        default: return -1;
    }
}

bool PlanNeedsTemporary(MultiplyPlan plan) {
    const int32_t c = GetPlanField(3, plan, nullptr);
    return IsPlanPossible(plan) && (c == 1 || c == 2);
}

// Replaces g by the product. For combinations 1 and 2, t is overwritten and must differ from g.
void EmitMultiplyPlan(WGFShaderCompilerEncoder::IEncoder& e, MultiplyPlan plan, uint8_t g, uint8_t t,
                      int32_t multiplier) {
    using WGFShaderCompilerEncoder::COperand;
    COperand* G = e.GetRegister32(g);
    if (!IsPlanPossible(plan)) {
        e.IMUL(G, G, e.MakeImmediate32(multiplier));
        return;
    }
    // One term into register r: LEA r, [r + r * 2^amount]; or nothing, ADD r, r, SHL r, amount.
    auto term = [&](uint8_t r, int32_t amount, bool lea, uint8_t indexRegister) {
        COperand* R = e.GetRegister32(r);
        if (lea)
            e.LEA(R, e.MakeMemory(static_cast<uint32_t>(amount), indexRegister, r, 0, 32));
        else if (amount == 1)
            e.ADD(R, R);
        else if (amount > 1)
            e.SHL(R, e.MakeImmediate8(amount));
    };
    uint8_t leaA = 0, leaB = 0, hasOuter = 0;
    const int32_t a = GetPlanField(1, plan, &leaA);
    const int32_t b = GetPlanField(2, plan, &leaB);
    const int32_t combination = GetPlanField(3, plan, nullptr);
    const int32_t outer = GetPlanField(4, plan, &hasOuter);
    if (combination == 1 || combination == 2) {
        COperand* T = e.GetRegister32(t);
        e.MOV(T, G);
        // Term A of an LEA form adds the copy: G + T * 2^a.
        term(g, a, leaA != 0, t);
        // Term B comes second because term A's LEA needs the unchanged copy in t. For 23 the
        // sequence is MOV T, G; SHL G, 5; LEA T, [T + T * 8]; SUB G, T.
        term(t, b, leaB != 0, t);
        if (combination == 1)
            e.ADD(G, T);
        else
            e.SUB(G, T);
    } else if (combination == 3) {
        term(g, b, leaB != 0, g);
    }
    if (hasOuter) e.LEA(G, e.MakeMemory(static_cast<uint32_t>(outer), g, g, 0, 32));
    if (GetPlanField(5, plan, nullptr)) e.NEG(G);
}

}  // namespace WGFShaderCompiler
