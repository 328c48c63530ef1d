// The constant-multiplication planner: its plans for known multipliers, and every planned
// sequence, emitted with the encoder and run natively, against the product modulo 2^32.
#include "framework/kernforge/jit/codegen/MultiplyPlanner.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "framework/kernforge/jit/encoder/Encoder.h"
#include "framework/kernforge/jit/encoder/tests/JitTestSupport.h"

namespace WGFShaderCompiler {
namespace {

using namespace WGFShaderCompilerEncoder;

// The cost sits in bits 20 to 27 of the plan word. The tests compare it only for multipliers that
// have a plan.
int32_t CostOf(MultiplyPlan p) { return (p >> 20) & 0xFF; }

// The emitted instruction list of a plan for G = eax, T = ecx, as text.
std::string Listing(int32_t multiplier) {
    CEncoder e(SseInstructionTable);
    e.Begin(16, 0, 4);
    e.SetProfiling(false);
    // The multiplier goes in beside the plan because one without a plan is still emitted: 100
    // becomes a single IMUL by 0x64.
    EmitMultiplyPlan(e, PlanConstantMultiply(static_cast<uint32_t>(multiplier)), 0, 1, multiplier);
    e.RET_NEAR();
    test::ScopedCodeBlock block;
    EXPECT_EQ(e.Finish(block.get()), kStatusOk);
    const std::string text = test::DecodeText(block.Code());
    // Cuts off the final RET and the two-character separator before it. In "add eax, eax; ret" the
    // RET is at 14, so 12 characters remain. For multiplier 1 the RET stands alone at 0 and the
    // result is empty.
    const size_t ret = text.rfind("ret");
    return text.substr(0, ret >= 2 ? ret - 2 : 0);
}

// Each row fixes whether a plan exists, its cost and its exact instructions. For 11, ecx takes x,
// eax becomes 2x, ecx becomes 9x and the sum is 11x. A closing NEG adds nothing to the cost: 3 and
// -3 both cost 15. A change in the planner's costs or tie-breaking can fail rows here although the
// products stay right.
TEST(MultiplyPlannerTest, PlansOfTheReferenceMultipliers) {
    struct Case {
        int32_t multiplier;
        const char* listing;  // empty: no instructions at all
        int32_t cost;         // -1: no plan
    } cases[] = {
        {0, "imul eax, eax, 0x00", -1},
        {1, "", 0},
        {2, "add eax, eax", 10},
        {3, "lea eax, [rax+rax*2]", 15},
        {4, "shl eax, 0x02", 11},
        {6, "mov ecx, eax; lea ecx, [rcx+rcx*4]; add eax, ecx", 25},
        {7, "mov ecx, eax; shl eax, 0x03; sub eax, ecx", 32},
        {10, "mov ecx, eax; lea ecx, [rcx+rcx*8]; add eax, ecx", 25},
        {11, "mov ecx, eax; add eax, eax; lea ecx, [rcx+rcx*8]; add eax, ecx", 35},
        {12, "shl eax, 0x02; lea eax, [rax+rax*2]", 26},
        {15, "lea eax, [rax+rax*4]; lea eax, [rax+rax*2]", 30},
        {17, "mov ecx, eax; shl eax, 0x04; add eax, ecx", 32},
        {64, "shl eax, 0x06", 11},
        {100, "imul eax, eax, 0x64", -1},
        {143, "imul eax, eax, 0x8F", -1},
        {255, "mov ecx, eax; shl eax, 0x08; sub eax, ecx", 32},
        {-1, "neg eax", 0},
        {-3, "lea eax, [rax+rax*2]; neg eax", 15},
        {INT_MIN, "shl eax, 0x1F; neg eax", 11},
    };
    for (const Case& c : cases) {
        const MultiplyPlan plan = PlanConstantMultiply(static_cast<uint32_t>(c.multiplier));
        EXPECT_EQ(IsPlanPossible(plan), c.cost >= 0) << c.multiplier;
        if (c.cost >= 0) {
            EXPECT_EQ(CostOf(plan), c.cost) << c.multiplier;
        }
        EXPECT_EQ(Listing(c.multiplier), c.listing) << c.multiplier;
    }
    // 45 has two plans of cost 30, x5 then x9 and x9 then x5; the word comparison of the
    // candidates picks the one whose fields are smaller: term B x9, outer factor x5.
    const MultiplyPlan p45 = PlanConstantMultiply(45);
    EXPECT_EQ(CostOf(p45), 30);
    EXPECT_EQ(Listing(45), "lea eax, [rax+rax*8]; lea eax, [rax+rax*4]");
    // The low 32 bits are 0, and 0 has no plan, as in the table.
    EXPECT_EQ(PlanConstantMultiply(0x100000000ull), kNoMultiplyPlan) << "only the low 32 bits count";
}

TEST(MultiplyPlannerTest, PlanFields) {
    const MultiplyPlan p = PlanConstantMultiply(static_cast<uint32_t>(-12));  // SHL 2, LEA x3, NEG
    // Starts at 7 so that the 0 expected from the first call has to be written by it.
    uint8_t out = 7;
    EXPECT_EQ(GetPlanField(2, p, &out), 2);
    EXPECT_EQ(out, 0) << "term B is a shift";
    // The output pointer may be null when only the field's value is wanted.
    EXPECT_EQ(GetPlanField(3, p, nullptr), 3);
    EXPECT_EQ(GetPlanField(4, p, &out), 1);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(GetPlanField(5, p, nullptr), 1);
    // Fields are numbered 1 to 5; a number on either side answers -1.
    EXPECT_EQ(GetPlanField(0, p, nullptr), -1);
    EXPECT_EQ(GetPlanField(6, p, nullptr), -1);
    const MultiplyPlan p6 = PlanConstantMultiply(6);
    EXPECT_EQ(GetPlanField(1, p6, &out), 0);
    EXPECT_EQ(out, 0) << "term A of 6 is x itself";
    // The value is an exponent for both forms of the term. With output 0, as for -12, 2 means x <<
    // 2, or 4x; with output 1 it means x + (x << 2), or 5x.
    EXPECT_EQ(GetPlanField(2, p6, &out), 2);
    EXPECT_EQ(out, 1) << "term B of 6 is the LEA x5";
    // For 6, T builds 5x while G still holds x for the final addition. The plan for -12 works in G
    // alone, as does the IMUL used when there is no plan.
    EXPECT_TRUE(PlanNeedsTemporary(p6));
    EXPECT_FALSE(PlanNeedsTemporary(p));
    EXPECT_FALSE(PlanNeedsTemporary(kNoMultiplyPlan));
}

// Builds one function per batch: out[i] = in[i] * multipliers[i] by each multiplier's plan
// (G = eax, T = r8), and checks every product for a few operands.
TEST(MultiplyPlannerTest, EveryPlanComputesTheProductModulo2To32) {
    // The set drops duplicates, since many of the shifted values added next already lie in this
    // range.
    std::set<int32_t> set;
    for (int32_t m = -20000; m <= 20000; ++m) set.insert(m);
    for (int32_t s = 0; s < 31; ++s)
        for (int32_t k = 1; k <= 64; ++k)
            for (int32_t sign : {1, -1}) set.insert(static_cast<int32_t>(static_cast<uint32_t>(k) << s) * sign);
    for (int32_t m : {INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1, 0x40000000, 0x7FFFFFF7, -0x7FFFFFF7, 0x55555555,
                      0x0FFFFFFF, 0x3FFFFFFF, 0x50000000, 0x48000000, 0x24000000, 0x12345678})
        set.insert(m);
    const std::vector<int32_t> multipliers(set.begin(), set.end());
    const int32_t operands[] = {1, -1, 7, 0x12345678, INT_MIN, INT_MAX, -123456789};
    size_t planned = 0;
    constexpr size_t kBatch = 2048;
    for (size_t first = 0; first < multipliers.size(); first += kBatch) {
        // The last batch may be shorter, so the emitted function and both arrays are sized by n.
        const size_t n = std::min(kBatch, multipliers.size() - first);
        CEncoder e(SseInstructionTable);
        e.Begin(16, 0, 4);
        e.SetProfiling(false);
        for (size_t i = 0; i < n; ++i) {
            const int32_t m = multipliers[first + i];
            const MultiplyPlan plan = PlanConstantMultiply(static_cast<uint32_t>(m));
            // Only counts. Multipliers without a plan are emitted and checked as well, through
            // their IMUL.
            if (IsPlanPossible(plan)) ++planned;
            const int32_t at = static_cast<int32_t>(4 * i);
            // Under ms_abi the first argument arrives in rcx and the second in rdx, so element i
            // is read from rcx + 4i and written to rdx + 4i.
            e.MOV(e.GetRegister32(0), e.MakeBaseMemory(1, at, 32));
            // T is register 8 here, not 1 as in Listing: rcx holds the input pointer, and using it
            // as T would ruin the loads that follow. eax and r8 are volatile under ms_abi, so the
            // function need not save them.
            EmitMultiplyPlan(e, plan, 0, 8, m);
            e.MOV(e.MakeBaseMemory(2, at, 32), e.GetRegister32(0));
        }
        e.RET_NEAR();
        test::ScopedCodeBlock block;
        // Has to stop the test on failure, because the block is executed next.
        ASSERT_EQ(e.Finish(block.get()), kStatusOk);
        using Batch = void(__attribute__((ms_abi)) *)(const int32_t*, int32_t*);
        // The pointer is valid only while block lives, which is until the end of this batch.
        const Batch run = reinterpret_cast<Batch>(block->GetCode());
        std::vector<int32_t> in(n), out(n);
        for (int32_t x : operands) {
            // Adding i gives each multiplier in the batch a different operand. The sum is unsigned
            // because INT_MAX + 1 would overflow as a signed value; here it wraps to INT_MIN.
            for (size_t i = 0; i < n; ++i) in[i] = static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(i));
            run(in.data(), out.data());
            for (size_t i = 0; i < n; ++i) {
                // Unsigned multiplication wraps modulo 2^32 and has the same low 32 bits as the
                // signed product: 0xFFFFFFFD * 7 gives 0xFFFFFFEB, which is -3 * 7 = -21.
                const uint32_t expected = static_cast<uint32_t>(in[i]) * static_cast<uint32_t>(multipliers[first + i]);
                ASSERT_EQ(static_cast<uint32_t>(out[i]), expected) << in[i] << " * " << multipliers[first + i];
            }
        }
    }
    // Without this check a planner that never found a plan would pass, since every product would
    // come from IMUL.
    EXPECT_GT(planned, 1000u) << "the range holds many plannable multipliers";
}

}  // namespace
}  // namespace WGFShaderCompiler
