// The evaluation rule of every node kind that folds (ConstantFolder::EvaluateNode).
#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <new>

#include "framework/kernforge/jit/dag/ConstVal.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/encoder/Status.h"
#include "framework/kernforge/jit/fold/ConstantFolder.h"
#include "framework/kernforge/jit/fold/FoldArithmetic.h"
#include "framework/kernforge/jit/runtime/BufferRoutines.h"
#include "framework/kernforge/jit/runtime/RuntimeCallTable.h"

// Built with -ffp-contract=off: every operation is rounded on its own, as the rules say.

namespace WGFShaderCompiler {

namespace {

// All ones is the mask a comparison writes for true, and bitwise and, or and not of such masks
// give a mask again. The bit searches also return it when no bit is found, and an integer division
// by zero returns it in both results.
constexpr uint32_t kTrue = 0xFFFFFFFFu;
constexpr uint64_t kTrue64 = ~uint64_t{0};

// Integer kinds must stay out of these two lists: the integer 1 has the bit pattern of a denormal
// float and would turn into 0. The double kinds 157 to 188 are in neither list, so double sources
// keep their denormals.
bool FlushesBoth(int32_t k) {
    return k == 36 || IsKindIn(k, 40, 42) || k == 54 || k == 55 || IsKindIn(k, 109, 112) || k == 128 || k == 133;
}
// These kinds read only source 1 as a float, so source 2 is left as it is.
bool FlushesFirst(int32_t k) { return IsKindIn(k, 43, 53) || k == 56 || IsKindIn(k, 100, 102) || IsKindIn(k, 129, 132); }

float Float(uint32_t bits) { return std::bit_cast<float>(bits); }
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
uint64_t Bits(double d) { return std::bit_cast<uint64_t>(d); }

// Lane i of a constant, 0 past its lanes (a Scalar constant has one).
uint32_t Lane(const ConstVal& c, uint32_t i) { return i < c.GetLaneCount() ? c.LaneUInt(i) : 0; }

// Bit b moves to bit 31 - b: 6, with bits 1 and 2 set, becomes 0x60000000.
uint32_t Reverse(uint32_t v) {
    uint32_t r = 0;
    for (int b = 0; b < 32; ++b) r |= ((v >> b) & 1u) << (31 - b);
    return r;
}

// The position counts down from the top bit: 0x80000000 gives 0 and 1 gives 31. Zero is answered
// apart, because countl_zero would give 32 instead of all ones.
uint32_t FirstBitHigh(uint32_t v) { return v == 0 ? kTrue : static_cast<uint32_t>(std::countl_zero(v)); }

// The float kinds 44 to 46 pair with the double kinds 174 to 176. Kinds 47 and 177 reach the
// default and round to nearest even.
fold::Rounding RoundingOf(int32_t kind) {
    switch (kind) {
        case 44:
        case 174: return fold::Rounding::TowardPlusInfinity;
        case 45:
        case 175: return fold::Rounding::TowardZero;
        case 46:
        case 176: return fold::Rounding::TowardMinusInfinity;
        default: return fold::Rounding::NearestEven;
    }
}

}  // namespace

// Folds one node from the constants of its sources. The sources are cloned and flushed if the kind
// asks for it, then the switch picks a rule, which fills R and sets `type` through one of the
// lambdas or a loop of its own. The shared exit turns the node into that constant. Stores, kind 0
// and the two test kinds return false before any of this, and the two-result kinds leave early
// because their users take the values. The unnamed first constant is not read.
bool ConstantFolder::EvaluateNode(ExpressionQuad* node, const ConstVal&, const ConstVal& c1, const ConstVal& c2,
                                  const ConstVal& c3) {
    const int32_t kind = node->kind;
    if (IsStoreKind(kind)) {
        OnNodeVisited(node);
        return false;
    }
    if (kind == 0 || kind == NODE_CONDITION_TEST || kind == NODE_CASE_TEST) return false;

    std::unique_ptr<ConstVal> result = MakeConstant();
    // Only the two-result kinds (83, 86, 89 and 92) write this second constant.
    std::unique_ptr<ConstVal> high = MakeConstant();
    // The flush below edits its constant in place, so it works on clones; the caller's constants
    // are const and must keep their bits.
    std::unique_ptr<ConstVal> source1 = MakeClone(c1);
    std::unique_ptr<ConstVal> source2 = MakeClone(c2);
    std::unique_ptr<ConstVal> source3 = MakeClone(c3);
    ConstVal& R = *result;
    ConstVal& H = *high;
    ConstVal& S1 = *source1;
    ConstVal& S2 = *source2;
    ConstVal& S3 = *source3;

    // Flushing comes before any rule reads the sources, so a denormal counts as zero in the
    // arithmetic and in the comparisons: 1e-40 == 0 folds to true.
    if (FlushesBoth(kind)) {
        S2.FlushDenormals();
        S1.FlushDenormals();
    } else if (FlushesFirst(kind)) {
        S1.FlushDenormals();
    }

    // Source 1 sets the size of the work: four lanes or two elements in the Packed layout, one of
    // either in the Scalar layout. A rule for 32-bit data loops to n, a rule for 64-bit data to d.
    const uint32_t n = S1.GetLaneCount();
    const uint32_t d = S1.GetElementCount();
    // Moves, blends and dot products cannot tell the type of their result from the bits they
    // handle, so they take the kind of the node's own destination. It is read here, before
    // BecomeConstant rewrites the node.
    const int32_t destinationType = node->operands[0].value.kind;
    int32_t type = 0;

    // Works on raw bits and hands over all three sources; a rule that needs fewer ignores the
    // rest. The callers set `type`, since the same loop serves floats and integers.
    auto perLane = [&](auto f) {
        for (uint32_t i = 0; i < n; ++i) R.LaneUIntRef(i) = f(S1.LaneUInt(i), S2.LaneUInt(i), S3.LaneUInt(i));
    };
    // The 64-bit counterpart passes bit patterns, not doubles, and only two sources. That is why
    // the three-source select, kind 172, has its own loop.
    auto perElement = [&](auto f) {
        for (uint32_t i = 0; i < d; ++i) {
            R.ElementInt64Ref(i) = static_cast<int64_t>(
                f(static_cast<uint64_t>(S1.ElementInt64(i)), static_cast<uint64_t>(S2.ElementInt64(i))));
        }
    };
    // The result is flushed as well, since normal inputs can still give a denormal: 2^-100 * 2^-30
    // is 2^-130, below the smallest normal float, 2^-126.
    auto floats = [&](auto f) {
        perLane([&](uint32_t a, uint32_t b, uint32_t) { return Bits(f(Float(a), Float(b))); });
        R.FlushDenormals();
        type = LITERAL_FLOAT;
    };
    // The result is a bit mask even though its type is float. Read as a number, the true mask is a
    // NaN, so it is written through the integer lanes and not computed with.
    auto compare = [&](auto f) {
        perLane([&](uint32_t a, uint32_t b, uint32_t) { return f(Float(a), Float(b)) ? kTrue : 0u; });
        type = LITERAL_FLOAT;
    };
    // Unsigned arithmetic wraps modulo 2^32, so rules can overflow without undefined behaviour.
    // Float rules that only touch sign bits use this lambda too and must set `type` again after
    // the call.
    auto integers = [&](auto f) {
        perLane(f);
        type = LITERAL_INTEGER;
    };
    // Unlike `floats`, this does not flush its result, so a denormal double is kept.
    auto doubles = [&](auto f) {
        perElement([&](uint64_t a, uint64_t b) { return Bits(f(std::bit_cast<double>(a), std::bit_cast<double>(b))); });
        type = LITERAL_DOUBLE;
    };
    // The mask fills the whole 64-bit element, so both of its 32-bit halves read as true or as
    // false.
    auto compareDoubles = [&](auto f) {
        perElement([&](uint64_t a, uint64_t b) {
            return f(std::bit_cast<double>(a), std::bit_cast<double>(b)) ? kTrue64 : uint64_t{0};
        });
        type = LITERAL_FLOAT;
    };
    // The vector-math routines of the runtime-call table, called as generated code calls them.
    const void* routine = LookupRuntimeCall(RUNTIME_CALL_PACKED, RoutineLevel(), kind)->RoutineAddress;
    // `routine` was looked up for this node's kind, and `binary` must match the number of sources
    // that routine takes. Source 2 is loaded in either case but passed only to a two-source
    // routine.
    auto singleRoutine = [&](bool binary) {
        __m128 a, b;
        S1.GetLanes(a);
        S2.GetLanes(b);
        R.SetLanes(binary ? CallVectorRoutine2(&a, &b, routine) : CallVectorRoutine1(&a, routine));
        type = LITERAL_FLOAT;
    };
    // The call wrappers return single-precision vectors. The cast only relabels the 128 bits as
    // two doubles; a converting intrinsic would change the values.
    auto doubleRoutine = [&](bool binary) {
        __m128d a, b;
        S1.GetElements(a);
        S2.GetElements(b);
        R.SetElements(_mm_castps_pd(binary ? CallVectorRoutine2(&a, &b, routine) : CallVectorRoutine1(&a, routine)));
        type = LITERAL_DOUBLE;
    };

    switch (kind) {
        // Moves and vectors.
        case 2: {
            // The selector holds two bits per lane, lowest lane first. For 0x1B lanes 0 to 3 read
            // source lanes 3, 2, 1 and 0. An index past the lanes of the source gives 0 through
            // Lane().
            const uint32_t s = node->operands[2].value.lanes[0];
            for (uint32_t i = 0; i < n; ++i) R.LaneUIntRef(i) = Lane(S1, (s >> (2 * i)) & 3);
            type = destinationType;
            break;
        }
        case 3: {
            // A set bit takes the lane from source 1, a clear bit from source 2: with m = 5, lanes
            // 0 and 2 come from source 1 and lanes 1 and 3 from source 2.
            const uint32_t m = node->operands[3].value.lanes[0];
            for (uint32_t i = 0; i < n; ++i) R.LaneUIntRef(i) = ((m >> i) & 1) != 0 ? S1.LaneUInt(i) : S2.LaneUInt(i);
            type = destinationType;
            break;
        }
        case 36: {
            if (n != 4) break;  // a Packed rule
            // The low four bits of the mask choose which products enter the dot product. The sum
            // is built in lane 0 and flushed after each step, so a denormal partial result cannot
            // reach the next addition.
            const uint32_t m = node->operands[3].value.lanes[0];
            R.LaneFloatRef(0) = 0.0f;
            for (uint32_t i = 0; i < 4; ++i) {
                if ((m >> i) & 1) R.LaneFloatRef(i) = S1.LaneFloat(i) * S2.LaneFloat(i);
                R.FlushDenormals();
            }
            R.LaneFloatRef(0) = R.LaneFloat(0) + R.LaneFloat(1);
            R.FlushDenormals();
            // Three components add as (p0 + p1) + p2: products 1, 2 and 3 give 3, then 6.
            if ((m & 15) == 7) {
                R.LaneFloatRef(0) = R.LaneFloat(0) + R.LaneFloat(2);
                R.FlushDenormals();
            }
            // Four components add in pairs, (p0 + p1) + (p2 + p3): products 1, 2, 3 and 4 give 3
            // and 7, then 10. Float addition is not associative, so adding from left to right
            // could round differently.
            if ((m & 15) == 15) {
                R.LaneFloatRef(2) = R.LaneFloat(2) + R.LaneFloat(3);
                R.FlushDenormals();
                R.LaneFloatRef(0) = R.LaneFloat(0) + R.LaneFloat(2);
                R.FlushDenormals();
            }
            // The sum is copied to the other lanes as bits, so a reader of any lane gets the same
            // value.
            for (uint32_t i = 1; i < 4; ++i) R.LaneUIntRef(i) = R.LaneUInt(0);
            type = destinationType;
            break;
        }
        case 166: {
            if (d != 2) break;  // a Packed rule
            // Each product is rounded before the addition. A fused multiply-add would round once
            // and could change the last bit.
            const double p0 = S1.ElementDouble(0) * S2.ElementDouble(0);
            const double p1 = S1.ElementDouble(1) * S2.ElementDouble(1);
            R.ElementDoubleRef(0) = p0 + p1;
            R.ElementInt64Ref(1) = R.ElementInt64(0);
            type = destinationType;
            break;
        }

        // Single precision.
        case 40: floats([](float a, float b) { return a * b; }); break;
        case 41: floats([](float a, float b) { return a + b; }); break;
        case 42: floats([](float a, float b) { return a / b; }); break;
        case 43:
            // No flush of the result is needed: the root of the smallest normal float, 2^-126, is
            // 2^-63, which is far from denormal.
            perLane([](uint32_t a, uint32_t, uint32_t) { return Bits(std::sqrt(Float(a))); });
            type = LITERAL_FLOAT;
            break;
        case 44:
        case 45:
        case 46:
        case 47: {
            const fold::Rounding mode = RoundingOf(kind);
            perLane([mode](uint32_t a, uint32_t, uint32_t) { return fold::RoundFloat(a, mode); });
            type = LITERAL_FLOAT;
            break;
        }
        case 48:
        case 49:
        case 50:
        case 52:
        case 53:
        case 129:
        case 130:
        case 131:
        case 132: singleRoutine(false); break;
        case 128: singleRoutine(true); break;
        case 51:
            perLane([](uint32_t a, uint32_t, uint32_t) { return fold::ReciprocalSqrtFloat(a); });
            type = LITERAL_FLOAT;
            break;
        case 54:
            perLane([](uint32_t a, uint32_t b, uint32_t) { return fold::MinimumFloat(a, b); });
            type = LITERAL_FLOAT;
            break;
        case 55:
            perLane([](uint32_t a, uint32_t b, uint32_t) { return fold::MaximumFloat(a, b); });
            type = LITERAL_FLOAT;
            break;
        case 56:
            perLane([](uint32_t a, uint32_t, uint32_t) { return fold::FractionFloat(a); });
            type = LITERAL_FLOAT;
            break;
        // Absolute value, negation and negated absolute value change only the sign bit, so they
        // also hold for zeros, infinities and NaNs. `integers` sets an integer type, which the
        // assignment after it must replace.
        case 100: integers([](uint32_t a, uint32_t, uint32_t) { return a & 0x7FFFFFFFu; }); type = LITERAL_FLOAT; break;
        case 101: integers([](uint32_t a, uint32_t, uint32_t) { return a ^ 0x80000000u; }); type = LITERAL_FLOAT; break;
        case 102: integers([](uint32_t a, uint32_t, uint32_t) { return a | 0x80000000u; }); type = LITERAL_FLOAT; break;
        case 104:
            perLane([](uint32_t a, uint32_t, uint32_t) { return Bits(static_cast<float>(static_cast<int32_t>(a))); });
            type = LITERAL_FLOAT;
            break;
        case 106:
            perLane([](uint32_t a, uint32_t, uint32_t) { return Bits(static_cast<float>(a)); });
            type = LITERAL_FLOAT;
            break;
        case 107:
            perLane([](uint32_t a, uint32_t, uint32_t) { return fold::HalfToFloat(a); });
            type = LITERAL_FLOAT;
            break;
        case 108:
            perLane([](uint32_t a, uint32_t, uint32_t) { return fold::FloatToHalf(a); });
            type = LITERAL_FLOAT;
            break;
        // With a NaN on either side only the != rule gives true. So >= and < are not opposites
        // here, and one cannot be folded as the inverted mask of the other.
        case 109: compare([](float a, float b) { return a == b; }); break;
        case 110: compare([](float a, float b) { return a != b; }); break;
        case 111: compare([](float a, float b) { return a >= b; }); break;
        case 112: compare([](float a, float b) { return a < b; }); break;
        // Bit 15 is the sign of a half float held in the low 16 bits. The mask 0x7FFF also clears
        // the upper half of the lane, while kinds 191 and 192 leave that half as it was.
        case 190: integers([](uint32_t a, uint32_t, uint32_t) { return a & 0x7FFFu; }); type = LITERAL_FLOAT; break;
        case 191: integers([](uint32_t a, uint32_t, uint32_t) { return a ^ 0x8000u; }); type = LITERAL_FLOAT; break;
        case 192: integers([](uint32_t a, uint32_t, uint32_t) { return a | 0x8000u; }); type = LITERAL_FLOAT; break;

        // Integer.
        case 59:
        case 72:
        case 75: integers([](uint32_t a, uint32_t b, uint32_t) { return a & b; }); break;
        case 60: integers([](uint32_t a, uint32_t, uint32_t) { return static_cast<uint32_t>(std::popcount(a)); }); break;
        case 61:
            // Counts from the lowest bit: 8 gives 3. Zero has no set bit and gives all ones, where
            // countr_zero would return 32.
            integers([](uint32_t a, uint32_t, uint32_t) { return a == 0 ? kTrue : static_cast<uint32_t>(std::countr_zero(a)); });
            break;
        case 62: integers([](uint32_t a, uint32_t, uint32_t) { return FirstBitHigh(a); }); break;
        case 63:
            // For a negative value this finds the highest bit that differs from the sign:
            // 0xFFFFFFF0 inverts to 15, which gives 28. Both 0 and -1 end as zero and give all
            // ones.
            integers([](uint32_t a, uint32_t, uint32_t) { return FirstBitHigh((a & 0x80000000u) != 0 ? ~a : a); });
            break;
        case 64: integers([](uint32_t a, uint32_t, uint32_t) { return Reverse(a); }); break;
        case 65:
        case 73: {
            // One count, from lane 0 of source 2, shifts all lanes. Only its low five bits count,
            // so 33 shifts by 1; in C++ a shift of a 32-bit value by 32 or more is undefined.
            const uint32_t count = S2.LaneUInt(0) & 31;
            integers([count](uint32_t a, uint32_t, uint32_t) { return a << count; });
            break;
        }
        case 66: {
            const uint32_t count = S2.LaneUInt(0) & 31;
            integers([count](uint32_t a, uint32_t, uint32_t) { return static_cast<uint32_t>(static_cast<int32_t>(a) >> count); });
            break;
        }
        case 67: {
            const uint32_t count = S2.LaneUInt(0) & 31;
            integers([count](uint32_t a, uint32_t, uint32_t) { return a >> count; });
            break;
        }
        // Kinds 76 to 78 take a separate count from each lane of source 2, again modulo 32.
        case 76: integers([](uint32_t a, uint32_t b, uint32_t) { return a << (b & 31); }); break;
        case 77: integers([](uint32_t a, uint32_t b, uint32_t) { return a >> (b & 31); }); break;
        case 78:
            integers([](uint32_t a, uint32_t b, uint32_t) { return static_cast<uint32_t>(static_cast<int32_t>(a) >> (b & 31)); });
            break;
        case 68: integers([](uint32_t a, uint32_t, uint32_t) { return ~a; }); break;
        case 69: integers([](uint32_t a, uint32_t b, uint32_t) { return a | b; }); break;
        case 70: integers([](uint32_t a, uint32_t b, uint32_t) { return a ^ b; }); break;
        case 71:
        case 74:
        case 82: integers([](uint32_t a, uint32_t b, uint32_t) { return a + b; }); break;
        case 79: integers([](uint32_t a, uint32_t b, uint32_t c) { return a * b + c; }); break;
        case 80:
        // Any nonzero condition selects source 2, not only the all-ones mask.
        case 81: integers([](uint32_t a, uint32_t b, uint32_t c) { return a != 0 ? b : c; }); break;
        case 95:
            // Kinds 95 and 96 compare as signed and 97 and 98 as unsigned: for 0xFFFFFFFF and 1,
            // kind 95 gives 0xFFFFFFFF (-1) and kind 97 gives 1.
            integers([](uint32_t a, uint32_t b, uint32_t) { return static_cast<int32_t>(b) < static_cast<int32_t>(a) ? b : a; });
            break;
        case 96:
            integers([](uint32_t a, uint32_t b, uint32_t) { return static_cast<int32_t>(a) < static_cast<int32_t>(b) ? b : a; });
            break;
        case 97: integers([](uint32_t a, uint32_t b, uint32_t) { return b < a ? b : a; }); break;
        case 98: integers([](uint32_t a, uint32_t b, uint32_t) { return a < b ? b : a; }); break;
        case 99: integers([](uint32_t a, uint32_t, uint32_t) { return 0u - a; }); break;
        case 103: integers([](uint32_t a, uint32_t, uint32_t) { return fold::FloatToInt(a); }); break;
        case 105: integers([](uint32_t a, uint32_t, uint32_t) { return fold::FloatToUInt(a); }); break;
        case 113: integers([](uint32_t a, uint32_t b, uint32_t) { return a == b ? kTrue : 0u; }); break;
        case 114: integers([](uint32_t a, uint32_t b, uint32_t) { return a != b ? kTrue : 0u; }); break;
        case 115:
            integers([](uint32_t a, uint32_t b, uint32_t) { return static_cast<int32_t>(a) >= static_cast<int32_t>(b) ? kTrue : 0u; });
            break;
        case 116:
            integers([](uint32_t a, uint32_t b, uint32_t) { return static_cast<int32_t>(a) < static_cast<int32_t>(b) ? kTrue : 0u; });
            break;
        case 117: integers([](uint32_t a, uint32_t b, uint32_t) { return a >= b ? kTrue : 0u; }); break;
        case 118: integers([](uint32_t a, uint32_t b, uint32_t) { return a < b ? kTrue : 0u; }); break;
        case 93:
        case 94:
            // Only lane 0 is written. As users of a division node, kinds 93 and 94 are turned into
            // constants by the two-result rule below.
            R.LaneUIntRef(0) = S1.LaneUInt(0);
            type = LITERAL_INTEGER;
            break;

        // Two-result kinds: their projection users become the constants.
        case 83:
        case 86:
        case 89:
        case 92: {
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t a = S1.LaneUInt(i), b = S2.LaneUInt(i);
                uint32_t low, hi;
                if (kind == 83) {
                    // Both factors are widened before the multiplication, so the full product is
                    // kept. -1 * 2 gives low 0xFFFFFFFE and high 0xFFFFFFFF; the unsigned kind 86
                    // gives high 1 for the same bits.
                    const int64_t p = int64_t{static_cast<int32_t>(a)} * int64_t{static_cast<int32_t>(b)};
                    low = static_cast<uint32_t>(p);
                    hi = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
                } else if (kind == 86) {
                    const uint64_t p = uint64_t{a} * uint64_t{b};
                    low = static_cast<uint32_t>(p);
                    hi = static_cast<uint32_t>(p >> 32);
                } else if (b == 0) {
                    // This test stands after the multiplications, which accept a zero, and before
                    // both divisions, where a zero divisor would be undefined in C++.
                    low = hi = kTrue;
                } else if (kind == 89) {
                    low = a / b;
                    hi = a % b;
                } else {
                    // 64-bit division: -2^31 / -1 gives 2^31, whose low 32 bits are the
                    // two's-complement quotient 0x80000000, with remainder 0.
                    const int64_t x = static_cast<int32_t>(a), y = static_cast<int32_t>(b);
                    low = static_cast<uint32_t>(x / y);
                    hi = static_cast<uint32_t>(x % y);
                }
                R.LaneUIntRef(i) = low;
                H.LaneUIntRef(i) = hi;
            }
            // Slot 0 is the projection kind of this operation and slot 1 the pair 93 and 94, which
            // only divisions have; -1 fills the gap. Kind 83 looks for 84 and 85, kind 89 for 90
            // or 93 and for 91 or 94.
            const int32_t lowKinds[2] = {kind == 83 ? 84 : kind == 86 ? 87 : 90, kind >= 89 ? 93 : -1};
            const int32_t highKinds[2] = {kind == 83 ? 85 : kind == 86 ? 88 : 91, kind >= 89 ? 94 : -1};
            // The node has two values and cannot become one constant, so it is only marked done.
            // Users that are not projections are passed over.
            node->done = 1;
            for (uint32_t u = 0; u < node->users.Count(); ++u) {
                ExpressionQuad* user = node->users[u];
                if (user->kind == lowKinds[0] || user->kind == lowKinds[1])
                    user->BecomeConstant(R, LITERAL_INTEGER);
                else if (user->kind == highKinds[0] || user->kind == highKinds[1])
                    user->BecomeConstant(H, LITERAL_INTEGER);
            }
            return true;
        }

        // Double precision.
        case 157: doubles([](double a, double b) { return a * b; }); break;
        case 158: doubles([](double a, double b) { return a / b; }); break;
        case 159: doubles([](double a, double b) { return a + b; }); break;
        case 160: compareDoubles([](double a, double b) { return a == b; }); break;
        case 161: compareDoubles([](double a, double b) { return a != b; }); break;
        case 162: compareDoubles([](double a, double b) { return a < b; }); break;
        case 163: compareDoubles([](double a, double b) { return a >= b; }); break;
        case 164:
            perElement([](uint64_t a, uint64_t b) { return fold::MinimumDouble(a, b); });
            type = LITERAL_DOUBLE;
            break;
        case 165:
            perElement([](uint64_t a, uint64_t b) { return fold::MaximumDouble(a, b); });
            type = LITERAL_DOUBLE;
            break;
        // These work on the bit pattern, so only the sign changes, even for a NaN.
        case 167: perElement([](uint64_t a, uint64_t) { return a & 0x7FFFFFFFFFFFFFFFull; }); type = LITERAL_DOUBLE; break;
        case 168: perElement([](uint64_t a, uint64_t) { return a ^ 0x8000000000000000ull; }); type = LITERAL_DOUBLE; break;
        case 169: perElement([](uint64_t a, uint64_t) { return a | 0x8000000000000000ull; }); type = LITERAL_DOUBLE; break;
        case 170:
            // Narrowing puts element i into lane i, so two doubles fill lanes 0 and 1.
            for (uint32_t i = 0; i < d; ++i) R.LaneFloatRef(i) = static_cast<float>(S1.ElementDouble(i));
            type = LITERAL_FLOAT;
            break;
        case 171:
            for (uint32_t i = 0; i < d; ++i) R.ElementDoubleRef(i) = static_cast<double>(S1.LaneFloat(i));
            type = LITERAL_DOUBLE;
            break;
        case 172:
            // The condition for element i is the 32-bit lane i, while the values are 64-bit
            // elements copied as bits.
            for (uint32_t i = 0; i < d; ++i)
                R.ElementInt64Ref(i) = S1.LaneUInt(i) != 0 ? S2.ElementInt64(i) : S3.ElementInt64(i);
            type = LITERAL_DOUBLE;
            break;
        case 173: doubles([](double a, double) { return std::sqrt(a); }); break;
        case 174:
        case 175:
        case 176:
        case 177: {
            const fold::Rounding mode = RoundingOf(kind);
            perElement([mode](uint64_t a, uint64_t) { return fold::RoundDouble(a, mode); });
            type = LITERAL_DOUBLE;
            break;
        }
        case 178:
            perElement([](uint64_t a, uint64_t) { return fold::FractionDouble(a); });
            type = LITERAL_DOUBLE;
            break;
        case 179:
        case 180:
        case 181:
        case 182:
        case 183:
        case 185:
        case 186:
        case 187:
        case 188: doubleRoutine(false); break;
        case 184: doubleRoutine(true); break;

        default: break;  // no rule: the node stays as it is
    }

    // A rule must have set `type` along with R by now, because both are handed over together here.
    node->BecomeConstant(R, type);
    node->done = 1;
    return true;
}

}  // namespace WGFShaderCompiler
