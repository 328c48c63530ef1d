// The runtime-call table: its content, the generators' lookup, and every entry called natively
// from code built with the encoder, which puts a marker in every register first and checks
// afterwards that only the registers the entry marks have changed and that the function's
// value came back in the result registers.
#include <gtest/gtest.h>
#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "framework/kernforge/jit/encoder/Encoder.h"
#include "framework/kernforge/jit/encoder/tests/JitTestSupport.h"
#include "framework/kernforge/jit/runtime/BufferRoutines.h"
#include "framework/kernforge/jit/runtime/RuntimeCallTable.h"
#include "framework/kernforge/jit/runtime/VectorMathRoutines.h"

namespace WGFShaderCompiler {
namespace {

using namespace WGFShaderCompilerEncoder;

constexpr double kPi = 3.14159265358979323846;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Element type and lane count of a routine. F4, D1 and D2 fit one xmm register and F8 one ymm
// register, while D4 is spread over two xmm registers per operand and result.
enum class Shape { F4, F8, D1, D2, D4 };
// The order matters: the entry test treats everything from Ceil onwards as a rounding function and
// compares its results exactly, so a function with rounding error has to stand before Ceil.
enum class Function { Log2, Exp2, Sin, Cos, Tan, Pow, Atan2, Acos, Asin, Atan, Log10, Ceil, Floor, Trunc, Nearest };

struct Entry {
    Shape shape;
    Function function;
    // Selects the vector registers the entry marks as clobbered: A is xmm1 to xmm5, B is xmm1 to
    // xmm15 and C is xmm2 to xmm15.
    char set;  // 'A', 'B' or 'C'
};

// What entry i is, worked out from the table's order.
Entry Describe(uint32_t i) {
    static const Function kBase[] = {Function::Log2, Function::Exp2, Function::Sin, Function::Cos};
    static const Function kSingle[] = {Function::Tan,  Function::Pow, Function::Atan2, Function::Acos,
                                       Function::Asin, Function::Atan, Function::Log10};
    static const Function kRound[] = {Function::Ceil, Function::Floor, Function::Trunc, Function::Nearest};
    // Cos comes before Sin here, the reverse of kBase, so the two lists cannot be merged.
    static const Function kDouble[] = {Function::Log2, Function::Exp2, Function::Cos,  Function::Sin,  Function::Tan,
                                       Function::Pow,  Function::Acos, Function::Asin, Function::Atan, Function::Log10};
    static const Shape kRoundShapes[] = {Shape::D1, Shape::D2, Shape::D4};
    // Seven entries per function: scalar, packed and SOA for level 1, the same three for levels 2
    // and 3, then SOA8.
    static const Shape kDoubleShapes[] = {Shape::D1, Shape::D2, Shape::D4, Shape::D1, Shape::D2, Shape::D4, Shape::D4};
    if (i < 4) return {Shape::F4, kBase[i], 'A'};
    if (i < 8) return {Shape::F8, kBase[i - 4], 'B'};
    // Five entries per function, the third with eight lanes. Entry 20 gives 12 / 5 = 2, Atan2, and
    // 12 % 5 = 2, F8.
    if (i < 43) return {(i - 8) % 5 == 2 ? Shape::F8 : Shape::F4, kSingle[(i - 8) / 5], 'B'};
    // Three shapes per rounding function: entry 50 gives 7 / 3 = 2, Trunc, and 7 % 3 = 1, D2.
    if (i < 55) {
        const Shape s = kRoundShapes[(i - 43) % 3];
        return {s, kRound[(i - 43) / 3], s == Shape::D4 ? 'C' : 'B'};
    }
    // Entry 93 gives 38 / 7 = 5, Pow, and 38 % 7 = 3, the one-double shape of levels 2 and 3.
    const Shape s = kDoubleShapes[(i - 55) % 7];
    return {s, kDouble[(i - 55) / 7], s == Shape::D4 ? 'C' : 'B'};
}

// Operands and the analytic result: cases with exactly known values.
struct Case {
    // Functions of one operand ignore b, which is 0 in their cases.
    double a, b, result;
};

// Lane l takes case l modulo the list's length, so the order decides what a shape gets to see: one
// double tests only the first case, four lanes the first four, and eight lanes wrap around after
// the fifth. Rounding entries have at most four lanes; their later cases are reached by the
// two-double rounding test.
std::vector<Case> CasesOf(Function f) {
    const double q = kPi / 4;
    switch (f) {
        case Function::Log2: return {{8, 0, 3}, {1, 0, 0}, {0.5, 0, -1}, {1024, 0, 10}, {0.25, 0, -2}};
        case Function::Exp2: return {{3, 0, 8}, {0, 0, 1}, {-1, 0, 0.5}, {10, 0, 1024}, {-2, 0, 0.25}};
        case Function::Sin: return {{0, 0, 0}, {kPi / 2, 0, 1}, {kPi / 6, 0, 0.5}, {-kPi / 2, 0, -1}, {kPi / 2, 0, 1}};
        case Function::Cos: return {{0, 0, 1}, {kPi / 3, 0, 0.5}, {kPi, 0, -1}, {2 * kPi / 3, 0, -0.5}, {0, 0, 1}};
        case Function::Tan: return {{0, 0, 0}, {q, 0, 1}, {-q, 0, -1}, {kPi / 3, 0, std::sqrt(3.0)}, {q, 0, 1}};
        case Function::Pow: return {{2, 10, 1024}, {3, 2, 9}, {4, 0.5, 2}, {10, -1, 0.1}, {2, -3, 0.125}};
        case Function::Atan2: return {{1, 1, q}, {1, -1, 3 * q}, {-1, -1, -3 * q}, {0, 1, 0}, {-1, 1, -q}};
        case Function::Acos: return {{1, 0, 0}, {0, 0, kPi / 2}, {-1, 0, kPi}, {0.5, 0, kPi / 3}, {-0.5, 0, 2 * kPi / 3}};
        case Function::Asin: return {{0, 0, 0}, {1, 0, kPi / 2}, {-1, 0, -kPi / 2}, {0.5, 0, kPi / 6}, {-0.5, 0, -kPi / 6}};
        case Function::Atan: return {{0, 0, 0}, {1, 0, q}, {-1, 0, -q}, {kInf, 0, kPi / 2}, {-kInf, 0, -kPi / 2}};
        case Function::Log10: return {{1000, 0, 3}, {1, 0, 0}, {0.01, 0, -2}, {10, 0, 1}, {1e-5, 0, -5}};
        // The rounding cases: ceil -0.4 is -0; floor 0.6 is 0; trunc -2.7 is -2; nearest 2.5 is
        // 2 and 3.5 is 4; 2^53 + 2 and infinity come back unchanged; NaN stays NaN.
        case Function::Ceil: return {{-0.4, 0, -0.0}, {0.4, 0, 1}, {-1.5, 0, -1}, {9007199254740994.0, 0, 9007199254740994.0}, {-0.6, 0, -0.0}, {kInf, 0, kInf}, {kNaN, 0, kNaN}};
        case Function::Floor: return {{0.6, 0, 0}, {-0.4, 0, -1}, {2.5, 0, 2}, {-kInf, 0, -kInf}, {-0.0, 0, -0.0}, {4503599627370497.0, 0, 4503599627370497.0}};
        case Function::Trunc: return {{-2.7, 0, -2}, {2.7, 0, 2}, {-0.5, 0, -0.0}, {3.5, 0, 3}, {9007199254740994.0, 0, 9007199254740994.0}, {kNaN, 0, kNaN}};
        case Function::Nearest: return {{2.5, 0, 2}, {3.5, 0, 4}, {-0.4, 0, -0.0}, {-2.5, 0, -2}, {kInf, 0, kInf}, {0.5, 0, 0}, {1.5, 0, 2}};
    }
    // An added function needs a case of its own: with an empty list the callers' modulo would
    // divide by zero.
    return {};
}

bool IsBinary(Function f) { return f == Function::Pow || f == Function::Atan2; }

uint32_t LanesOf(Shape s) {
    switch (s) {
        case Shape::F4: return 4;
        case Shape::F8: return 8;
        case Shape::D1: return 1;
        case Shape::D2: return 2;
        case Shape::D4: return 4;
    }
    return 0;
}

// The harness's memory: markers and operands in, every register's value out.
struct alignas(32) Registers {
    // Indexed by the encoding number of the register, so 0 is rax, 1 is rcx, 2 is rdx and 4 is
    // rsp. Slot 4 of gprIn is filled but never loaded.
    uint64_t gprIn[16];
    uint64_t gprOut[16];
    uint8_t vecIn[16][32];
    uint8_t vecOut[16][32];
    // The caller's xmm6 to xmm15, which the Microsoft calling convention requires a function to
    // preserve. They are kept here and not on the stack.
    uint8_t callerXmm[10][16];
    uint64_t rspBefore;
};

// The generated code reaches the fields as displacements from the state pointer, so these follow
// the struct when its fields change.
constexpr int32_t kGprIn = offsetof(Registers, gprIn);
constexpr int32_t kGprOut = offsetof(Registers, gprOut);
constexpr int32_t kVecIn = offsetof(Registers, vecIn);
constexpr int32_t kVecOut = offsetof(Registers, vecOut);
constexpr int32_t kCallerXmm = offsetof(Registers, callerXmm);
constexpr int32_t kRspBefore = offsetof(Registers, rspBefore);

using Harness = void(__attribute__((ms_abi)) *)(Registers*);

// Builds the harness for one routine: keeps the caller's registers, loads every general
// register (rsp aside) and every vector register from `gprIn` and `vecIn`, calls the routine
// through a 32-byte home area on a 16-byte aligned stack, and stores every register into
// `gprOut` and `vecOut` (rsp as it is after the call).
class HarnessBuilder {
public:
    // Emits the whole harness in one pass. The state pointer arrives in rcx, but the routine may
    // destroy any register, so the pointer is also kept on the stack and fetched from there after
    // the call. The emitted order is tight, since at both ends nearly every register holds a value
    // that must not be lost.
    HarnessBuilder(const void* routine, bool ymm) : e_(ymm ? AvxInstructionTable : SseInstructionTable), ymm_(ymm) {
        e_.Begin(16, ymm ? 1 : 0, ymm ? 8 : 4);
        e_.SetProfiling(false);
        // rbx, rbp, rsi, rdi and r12 to r15, the general registers that the calling convention
        // requires a function to preserve.
        static const uint8_t kKept[] = {3, 5, 6, 7, 12, 13, 14, 15};
        for (uint8_t r : kKept) e_.PUSH(R(r));
        // The return address and nine pushes make 80 bytes, a multiple of 16; the 32-byte home
        // area keeps the alignment for the call.
        e_.PUSH(R(1));  // the state pointer; rsp is now 16-byte aligned
        for (uint8_t k = 0; k < 10; ++k) e_.MOVUPS(Mem(1, kCallerXmm + 16 * k, 128), e_.GetRegisterXmm(6 + k));
        // Taken before the home area is reserved, so it equals rsp after the call once that area
        // has been released.
        e_.MOV(Mem(1, kRspBefore, 64), R(4));
        e_.SUB(R(4), e_.MakeImmediate32(32));
        for (uint8_t v = 0; v < 16; ++v) LoadVector(v, Mem(1, kVecIn + 32 * v, ymm ? 256 : 128));
        for (uint8_t r = 0; r < 16; ++r)
            if (r != 1 && r != 4) e_.MOV(R(r), Mem(1, kGprIn + 8 * r, 64));
        // rcx goes last because the loads before it address the state through rcx.
        e_.MOV(R(1), Mem(1, kGprIn + 8, 64));
        e_.CALL_NEAR(e_.MakeRoutineAddress(routine));
        e_.ADD(R(4), e_.MakeImmediate32(32));
        // Frees rax as a base register without losing the routine's value. The stack now holds rax
        // at rsp and the state pointer at rsp + 8.
        e_.PUSH(R(0));
        e_.MOV(R(0), Mem(4, 8, 64));
        for (uint8_t r = 1; r < 16; ++r)
            if (r != 4) e_.MOV(Mem(0, kGprOut + 8 * r, 64), R(r));
        // rcx was stored by the loop above, so it is free to carry the pushed rax to its slot.
        e_.MOV(R(1), Mem(4, 0, 64));
        e_.MOV(Mem(0, kGprOut, 64), R(1));
        // rsp + 8 leaves out the push of rax and gives rsp as it was after the home area was
        // released; it goes to slot 4, at 8 * 4 = 32.
        e_.LEA(R(1), Mem(4, 8, 64));
        e_.MOV(Mem(0, kGprOut + 32, 64), R(1));
        for (uint8_t v = 0; v < 16; ++v) StoreVector(Mem(0, kVecOut + 32 * v, ymm ? 256 : 128), v);
        for (uint8_t k = 0; k < 10; ++k) e_.MOVUPS(e_.GetRegisterXmm(6 + k), Mem(0, kCallerXmm + 16 * k, 128));
        // Has to follow the stores above, since it clears the upper halves of the ymm registers;
        // the xmm values just restored stay intact.
        if (ymm) e_.VZEROUPPER();
        // Drops the pushed rax; the pops then mirror the pushes in reverse order.
        e_.ADD(R(4), e_.MakeImmediate32(8));
        e_.POP(R(1));
        for (int i = 7; i >= 0; --i) e_.POP(R(kKept[i]));
        e_.RET_NEAR();
        status_ = e_.Finish(block_.get());
    }
    StatusCode Status() const { return status_; }
    Harness Get() { return reinterpret_cast<Harness>(block_->GetCode()); }

private:
    COperand* R(uint8_t n) { return e_.GetRegister64(n); }
    COperand* Mem(uint8_t base, int32_t displacement, uint32_t bits) { return e_.MakeBaseMemory(base, displacement, bits); }
    // Unaligned moves, 32 bytes in the ymm harness and 16 otherwise, which is also how much of
    // each slot the test may compare.
    void LoadVector(uint8_t v, COperand* m) {
        if (ymm_)
            e_.VMOVUPS(e_.GetRegisterYmm(v), m);
        else
            e_.MOVUPS(e_.GetRegisterXmm(v), m);
    }
    void StoreVector(COperand* m, uint8_t v) {
        if (ymm_)
            e_.VMOVUPS(m, e_.GetRegisterYmm(v));
        else
            e_.MOVUPS(m, e_.GetRegisterXmm(v));
    }

    CEncoder e_;
    bool ymm_;
    test::ScopedCodeBlock block_;
    StatusCode status_;
};

// Marker bytes of a register that carries no operand.
void Mark(uint8_t* bytes, uint8_t v) {
    // At any byte position the sixteen registers have different values, so a register overwritten
    // with another's content is noticed. Registers 0 to 7 differ by multiples of 16, and 8 to 15
    // are the inverse of those: byte 0 is 0x40 for register 0 and 0xAF for register 9.
    for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(0x40 + 16 * (v & 7) + i) ^ (v >> 3 ? 0xFF : 0);
}

// Lane l of operand `which` (0 first, 1 second) goes to its register of the shape.
void PutOperand(Registers& regs, Shape shape, int which, uint32_t lane, double value) {
    // Only the lane's own bytes are written, so the rest of the register keeps its marker.
    switch (shape) {
        case Shape::F4:
        case Shape::F8: {
            const float f = static_cast<float>(value);
            std::memcpy(&regs.vecIn[which][4 * lane], &f, 4);
            break;
        }
        case Shape::D1:
        case Shape::D2: std::memcpy(&regs.vecIn[which][8 * lane], &value, 8); break;
        // The first operand fills registers 0 and 1, the second 2 and 3. Lane 3 of the second goes
        // to register 2 + 1 = 3, at byte 8.
        case Shape::D4: std::memcpy(&regs.vecIn[2 * which + lane / 2][8 * (lane % 2)], &value, 8); break;
    }
}

double GetResult(const Registers& regs, Shape shape, uint32_t lane) {
    if (shape == Shape::F4 || shape == Shape::F8) {
        float f;
        std::memcpy(&f, &regs.vecOut[0][4 * lane], 4);
        return f;
    }
    double d;
    // Lanes 0 and 1 come back in xmm0, lanes 2 and 3 in xmm1.
    if (shape == Shape::D4)
        std::memcpy(&d, &regs.vecOut[lane / 2][8 * (lane % 2)], 8);
    else
        std::memcpy(&d, &regs.vecOut[0][8 * lane], 8);
    return d;
}

bool SameValue(double got, double expected, bool single, bool exact) {
    // NaN compares unequal even to itself, so it has to be handled before the comparisons.
    if (std::isnan(expected)) return std::isnan(got);
    // -0 == 0 holds, so the sign is compared separately; otherwise ceil of -0.4 could return +0
    // unnoticed.
    if (exact) return got == expected && std::signbit(got) == std::signbit(expected);
    if (std::isinf(expected)) return got == expected;
    const double tolerance = single ? 4e-7 : 1e-15;
    // Absolute for results up to 1 and relative above: an expected 1024 in single precision allows
    // about 4.1e-4.
    return std::fabs(got - expected) <= tolerance * std::max(1.0, std::fabs(expected));
}

class RuntimeCallEntryTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RuntimeCallEntryTest, KeepsUnmarkedRegistersAndComputesItsFunction) {
    const uint32_t index = GetParam();
    const RuntimeCallInfo& info = RuntimeCallTable[index];
    const Entry entry = Describe(index);
    const bool ymm = entry.shape == Shape::F8;
    if (ymm && !__builtin_cpu_supports("avx")) GTEST_SKIP() << "no AVX";
    // Positions 3 to 6 of each group of seven doubles, the entries for levels 2 and 3 and for
    // SOA8, are run only where SSE4.1 is present.
    const bool sse41Build = index >= 55 && (index - 55) % 7 >= 3;
    if (sse41Build && !__builtin_cpu_supports("sse4.1")) GTEST_SKIP() << "no SSE4.1";

    HarnessBuilder builder(info.RoutineAddress, ymm);
    ASSERT_EQ(builder.Status(), kStatusOk);

    Registers regs{};
    // The register number sits in its own byte, bits 40 to 47, so the values are distinct and a
    // failure shows which register a value came from.
    for (uint8_t r = 0; r < 16; ++r) regs.gprIn[r] = 0xA5A5000000000000ull | (uint64_t{r} << 40) | (0x1234567ull * (r + 1));
    // Markers go in first and the operands overwrite their lanes, which leaves a marker in every
    // register without an operand.
    for (uint8_t v = 0; v < 16; ++v) Mark(regs.vecIn[v], v);
    const std::vector<Case> cases = CasesOf(entry.function);
    const uint32_t lanes = LanesOf(entry.shape);
    for (uint32_t l = 0; l < lanes; ++l) {
        const Case& c = cases[l % cases.size()];
        PutOperand(regs, entry.shape, 0, l, c.a);
        if (IsBinary(entry.function)) PutOperand(regs, entry.shape, 1, l, c.b);
    }
    const Registers before = regs;
    builder.Get()(&regs);

    // General registers: the unmarked ones and rsp keep their values.
    for (uint8_t r = 0; r < 16; ++r) {
        if (r == 4) {
            // The slot holds rsp itself and not a loaded marker, so it is compared with the value
            // noted before the call.
            EXPECT_EQ(regs.gprOut[4], regs.rspBefore) << "rsp moved";
        } else if (!info.ClobberedGPR[r]) {
            EXPECT_EQ(regs.gprOut[r], before.gprIn[r]) << "general register " << int(r);
        }
    }
    // Vector registers: the unmarked ones keep their values, results aside (xmm0, and xmm1 for
    // four doubles). Eight-lane entries are checked over the whole ymm register.
    const int bytes = ymm ? 32 : 16;
    for (uint8_t v = 0; v < 16; ++v) {
        // xmm0, and xmm1 of set C, are not marked as clobbered although they carry the result, so
        // they have to be exempted here.
        const bool result = v == 0 || (entry.shape == Shape::D4 && v == 1);
        if (info.ClobberedXMM[v] || result) continue;
        EXPECT_EQ(std::memcmp(regs.vecOut[v], before.vecIn[v], bytes), 0) << "vector register " << int(v);
    }
    const bool single = entry.shape == Shape::F4 || entry.shape == Shape::F8;
    // Relies on the rounding functions being the last enumerators.
    const bool exact = entry.function >= Function::Ceil;
    for (uint32_t l = 0; l < lanes; ++l) {
        const Case& c = cases[l % cases.size()];
        const double got = GetResult(regs, entry.shape, l);
        EXPECT_TRUE(SameValue(got, c.result, single, exact))
            << "entry " << index << " lane " << l << ": f(" << c.a << ", " << c.b << ") = " << got << ", expected " << c.result;
    }
}

// The end of the range is exclusive, so the last index tested is kRuntimeCallCount - 1.
INSTANTIATE_TEST_SUITE_P(AllEntries, RuntimeCallEntryTest, ::testing::Range(0u, kRuntimeCallCount));

TEST(RuntimeCallTableTest, FlagsFollowTheVectorSetOfEachEntry) {
    // rax, rcx, rdx and r8 to r11, the general registers a callee may change under the Microsoft
    // calling convention.
    const uint8_t general[16] = {1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0};
    for (uint32_t i = 0; i < kRuntimeCallCount; ++i) {
        const RuntimeCallInfo& info = RuntimeCallTable[i];
        EXPECT_EQ(std::memcmp(info.ClobberedGPR, general, 16), 0) << i;
        const char set = Describe(i).set;
        for (int v = 0; v < 16; ++v) {
            // xmm0 is unmarked in all three sets and xmm1 in set C, so code that uses the flags
            // has to treat the result registers as overwritten on its own.
            const bool marked = set == 'A' ? (v >= 1 && v <= 5) : set == 'B' ? v >= 1 : v >= 2;
            EXPECT_EQ(info.ClobberedXMM[v], marked ? 1 : 0) << "entry " << i << " xmm" << v;
        }
    }
}

TEST(RuntimeCallTableTest, HoldsEightyNineRoutinesWithTheSharedOnesWhereTheTableSharesThem) {
    std::set<const void*> routines;
    for (const RuntimeCallInfo& info : RuntimeCallTable) {
        ASSERT_NE(info.RoutineAddress, nullptr);
        routines.insert(info.RoutineAddress);
    }
    // The set drops duplicates. The first 8 entries are distinct, the seven single-precision runs
    // have 2 routines each, rounding has 12, and the doubles have 10 * 6 less the 5 shared between
    // levels: 8 + 14 + 12 + 55 = 89.
    EXPECT_EQ(routines.size(), kVectorMathRoutineCount);
    auto at = [](uint32_t i) { return RuntimeCallTable[i].RoutineAddress; };
    // Single precision: the four four-lane entries of a run share one routine.
    EXPECT_EQ(at(8), at(9));
    EXPECT_EQ(at(8), at(11));
    EXPECT_EQ(at(8), at(12));
    // The eight-lane entry in the middle of the run has a routine of its own.
    EXPECT_NE(at(8), at(10));
    // Doubles: SOA8 calls the routine of the level 2-3 SOA entry.
    for (uint32_t first = 55; first < 125; first += 7) EXPECT_EQ(at(first + 5), at(first + 6)) << first;
    // exp2 and atan use the SSE2 one- and four-double routines at levels 2-3; pow the one-double.
    for (uint32_t first : {62u, 111u}) {
        EXPECT_EQ(at(first + 3), at(first));
        EXPECT_EQ(at(first + 5), at(first + 2));
        // The two-double entry is not shared between the levels, though its neighbours are.
        EXPECT_NE(at(first + 4), at(first + 1));
    }
    EXPECT_EQ(at(93), at(90));
    // For pow the four-double routines differ between the levels; only the one-double routine is
    // shared.
    EXPECT_NE(at(95), at(92));
    EXPECT_NE(at(58), at(55));
}

// The entry of every generator for every node kind that has a routine.
TEST(RuntimeCallTableTest, LookupGivesEachGeneratorItsEntry) {
    // Expected table indices for one node kind: scalar, packed and SOA at level 1, the same at
    // levels 2 and 3, and SOA8, which ignores the level.
    struct Row {
        int32_t kind;
        int32_t s1, p1, soa1, s23, p23, soa23, soa8;
    };
    // Index 0 serves as the fallback, and 4 for SOA8. The rounding kinds 174 to 177 have entries
    // only at level 1, so their other columns show the fallback.
    const Row rows[] = {
        {49, 0, 0, 0, 0, 0, 0, 4},          {48, 1, 1, 1, 1, 1, 1, 5},          {52, 2, 2, 2, 2, 2, 2, 6},
        {53, 3, 3, 3, 3, 3, 3, 7},          {129, 11, 8, 8, 12, 9, 9, 10},      {128, 16, 13, 13, 17, 14, 14, 15},
        {133, 21, 18, 18, 22, 19, 19, 20},  {131, 26, 23, 23, 27, 24, 24, 25},  {130, 31, 28, 28, 32, 29, 29, 30},
        {132, 36, 33, 33, 37, 34, 34, 35},  {50, 41, 38, 38, 42, 39, 39, 40},   {174, 43, 44, 45, 0, 0, 0, 4},
        {176, 46, 47, 48, 0, 0, 0, 4},      {175, 49, 50, 51, 0, 0, 0, 4},      {177, 52, 53, 54, 0, 0, 0, 4},
        {180, 55, 56, 57, 58, 59, 60, 61},  {179, 62, 63, 64, 65, 66, 67, 68},  {182, 69, 70, 71, 72, 73, 74, 75},
        {183, 76, 77, 78, 79, 80, 81, 82},  {185, 83, 84, 85, 86, 87, 88, 89},  {184, 90, 91, 92, 93, 94, 95, 96},
        {186, 97, 98, 99, 100, 101, 102, 103}, {187, 104, 105, 106, 107, 108, 109, 110},
        {188, 111, 112, 113, 114, 115, 116, 117}, {181, 118, 119, 120, 121, 122, 123, 124},
        // Kinds without a routine: entry 0, entry 4 for SOA8.
        {51, 0, 0, 0, 0, 0, 0, 4},          {40, 0, 0, 0, 0, 0, 0, 4},          {0, 0, 0, 0, 0, 0, 0, 4},
        {-7, 0, 0, 0, 0, 0, 0, 4},          {178, 0, 0, 0, 0, 0, 0, 4},
    };
    auto entry = [](int32_t layout, int32_t level, int32_t kind) {
        // Subtracting the table's start turns the returned pointer into an index, which holds
        // because lookup returns a pointer into the table even for unknown kinds.
        return static_cast<int32_t>(LookupRuntimeCall(layout, level, kind) - RuntimeCallTable);
    };
    for (const Row& r : rows) {
        EXPECT_EQ(entry(RUNTIME_CALL_SCALAR, 1, r.kind), r.s1) << r.kind;
        EXPECT_EQ(entry(RUNTIME_CALL_PACKED, 1, r.kind), r.p1) << r.kind;
        EXPECT_EQ(entry(RUNTIME_CALL_SOA, 1, r.kind), r.soa1) << r.kind;
        for (int32_t level : {2, 3}) {
            EXPECT_EQ(entry(RUNTIME_CALL_SCALAR, level, r.kind), r.s23) << r.kind;
            EXPECT_EQ(entry(RUNTIME_CALL_PACKED, level, r.kind), r.p23) << r.kind;
            EXPECT_EQ(entry(RUNTIME_CALL_SOA, level, r.kind), r.soa23) << r.kind;
        }
        for (int32_t level : {1, 2, 3}) EXPECT_EQ(entry(RUNTIME_CALL_SOA8, level, r.kind), r.soa8) << r.kind;
    }
    // Levels outside 1-3 and unknown layouts still get an entry.
    EXPECT_EQ(entry(RUNTIME_CALL_SCALAR, 0, 174), 43);
    // A level above 3 is handled like levels 2 and 3, and level 0 above like level 1.
    EXPECT_EQ(entry(RUNTIME_CALL_PACKED, 9, 180), 59);
    // Entry 8 serves both packed and SOA for this kind, so the unknown layout may be handled as
    // either.
    EXPECT_EQ(entry(17, 1, 129), 8);
}

// The two-double rounding routines over all their cases, called through the constant folder's
// adapter; a lane's result does not depend on the other lane.
TEST(RuntimeCallTableTest, DoubleRoundingRoutinesFollowTheirCases) {
    const struct {
        Function function;
        // The middle entry of each group of three, the two-double shape.
        uint32_t entry;
    } routines[] = {{Function::Ceil, 44}, {Function::Floor, 47}, {Function::Trunc, 50}, {Function::Nearest, 53}};
    for (const auto& r : routines) {
        const std::vector<Case> cases = CasesOf(r.function);
        for (const Case& c : cases) {
            // Pairs every case with every case, itself included: ceil's 7 cases make 49 calls. A
            // routine that chose one path for both lanes would fail on a mixed pair.
            for (const Case& other : cases) {
                // _mm_store_pd needs a 16-byte aligned target, as out has below.
                alignas(16) double in[2] = {c.a, other.a};
                alignas(16) double out[2];
                // The adapter returns a float vector; the cast reinterprets its bits as two
                // doubles without converting them.
                _mm_store_pd(out, _mm_castps_pd(CallVectorRoutine1(in, RuntimeCallTable[r.entry].RoutineAddress)));
                EXPECT_TRUE(SameValue(out[0], c.result, false, true)) << r.entry << ": " << c.a << " gave " << out[0];
                EXPECT_TRUE(SameValue(out[1], other.result, false, true)) << r.entry << ": " << other.a << " gave " << out[1];
            }
        }
    }
}

// A kernel that keeps values in xmm6-xmm15 and in rbx, rsi, rdi, rbp and r12-r15 across a
// four-lane log2 call, as generated code may, and adds them up afterwards.
TEST(RuntimeCallTableTest, GeneratedCodeKeepsValuesInUnmarkedRegistersAcrossACall) {
    CEncoder e(SseInstructionTable);
    e.Begin(16, 0, 4);
    e.SetProfiling(false);
    test::ScopedCodeBlock block;
    static const uint8_t kKept[] = {3, 5, 6, 7, 12, 13, 14, 15};
    for (uint8_t r : kKept) e.PUSH(e.GetRegister64(r));
    // 8 spare bytes, ten xmm registers and the home area. With the return address and eight pushes
    // the total is 72 + 200 = 272, a multiple of 16, so rsp is aligned for the call.
    e.SUB(e.GetRegister64(4), e.MakeImmediate32(8 + 160 + 32));
    // The saved registers start above the home area, which belongs to the called routine, and end
    // at 192, where the spare 8 bytes begin.
    for (uint8_t k = 0; k < 10; ++k) e.MOVUPS(e.MakeBaseMemory(4, 32 + 16 * k, 128), e.GetRegisterXmm(6 + k));
    for (uint8_t k = 0; k < 10; ++k) e.MOVUPS(e.GetRegisterXmm(6 + k), e.MakeSplatConstant(0x3F800000, 128));  // 1.0
    // Each register holds its own number, so a lost value shows in the sum.
    for (uint8_t r : kKept) e.MOV(e.GetRegister64(r), e.MakeImmediate32(r));
    e.MOV(e.MakeBaseMemory(4, 192, 64), e.GetRegister64(2));  // the output pointer; rdx is marked
    e.MOVUPS(e.GetRegisterXmm(0), e.MakeBaseMemory(1, 0, 128));
    // Kind 49 at level 1 is entry 0, the four-lane log2 of set A. Sets B and C mark xmm6 to xmm15,
    // so a call to one of their entries would not let the kernel keep its values there.
    e.CALL_NEAR(e.MakeRoutineAddress(LookupRuntimeCall(RUNTIME_CALL_PACKED, 1, 49)->RoutineAddress));
    // Adds 1.0 ten times, so each lane of the result rises by exactly 10 if the registers
    // survived.
    for (uint8_t k = 0; k < 10; ++k) e.ADDPS(e.GetRegisterXmm(0), e.GetRegisterXmm(6 + k));
    (e.XOR)(e.GetRegister32(0), e.GetRegister32(0));
    for (uint8_t r : kKept) e.ADD(e.GetRegister64(0), e.GetRegister64(r));
    // rdx may have been changed by the call, so the output pointer is read back from its stack
    // slot.
    e.MOV(e.GetRegister64(2), e.MakeBaseMemory(4, 192, 64));
    e.MOVUPS(e.MakeBaseMemory(2, 0, 128), e.GetRegisterXmm(0));
    // Runs after the sums are done, because it replaces the kernel's values with the caller's.
    for (uint8_t k = 0; k < 10; ++k) e.MOVUPS(e.GetRegisterXmm(6 + k), e.MakeBaseMemory(4, 32 + 16 * k, 128));
    e.ADD(e.GetRegister64(4), e.MakeImmediate32(8 + 160 + 32));
    for (int i = 7; i >= 0; --i) e.POP(e.GetRegister64(kKept[i]));
    e.RET_NEAR();
    ASSERT_EQ(e.Finish(block.get()), kStatusOk);
    using Kernel = int64_t(__attribute__((ms_abi)) *)(const float*, float*);
    const float in[4] = {8, 1, 0.5f, 1024};
    float out[4] = {};
    const int64_t sum = reinterpret_cast<Kernel>(block->GetCode())(in, out);
    EXPECT_EQ(sum, 3 + 5 + 6 + 7 + 12 + 13 + 14 + 15);
    // log2 plus 10 in each lane: 3 + 10, 0 + 10, -1 + 10 and 10 + 10.
    const float expected[4] = {13, 10, 9, 20};
    for (int l = 0; l < 4; ++l) EXPECT_NEAR(out[l], expected[l], 1e-5) << l;
}

}  // namespace
}  // namespace WGFShaderCompiler
