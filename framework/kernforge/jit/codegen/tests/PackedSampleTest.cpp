// The sample family in the Packed layout, compiled through ICompiler::Compile with a provider of
// the test's own and run natively at levels 1, 2 and 3 on a width-1 type-7 context: the fast
// "sample_l" call through the sampler's table and its fall-back, the general call through the
// descriptor with its arguments recorded, the sample-site records of compile flag 0x200000 (the
// components of one coordinate vector followed through swizzles and merges), and the refusal
// without a provider.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/kernforge/jit/codegen/SamplerRoutineProvider.h"
#include "framework/kernforge/jit/codegen/tests/PackedTestSupport.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"

// The fast routine: it counts its calls and fills the 32 bytes above its return address (the
// home area its caller reserves) with ones, as a routine that saves its argument registers there
// does.
extern "C" uint64_t kf_packed_sample_fast_calls;
extern "C" void kf_packed_sample_fast_routine();
uint64_t kf_packed_sample_fast_calls = 0;
asm(R"(
    .text
    .globl kf_packed_sample_fast_routine
kf_packed_sample_fast_routine:
    incq kf_packed_sample_fast_calls(%rip)
    movq $-1, %rax
    movq %rax, 8(%rsp)
    movq %rax, 16(%rsp)
    movq %rax, 24(%rsp)
    movq %rax, 32(%rsp)
    ret
)");

namespace {

using namespace packedtest;
using jittest::SlotDecl;

enum : int32_t { kSampleL = 72, kSampleD = 73, kGather4 = 111, kGather4C = 128 };

constexpr uint32_t kFlagSampleRecords = 0x200000;
constexpr uint32_t kFastOffset = 64;   // byte offset of the fast routine in the sampler's table
constexpr uint32_t kDataOffset = 48;   // added to the sampler pointer of the general call

struct TestProvider final : ISamplerRoutineProvider {
    uint32_t GetRoutineOffset(int32_t kind, uint32_t, uint32_t lanes, bool zero) override {
        ++asked;
        kindCode = kind;
        laneCount = lanes;
        zeroLod = zero;
        return kFastOffset;
    }
    uint32_t GetSamplerDataOffset() override { return kDataOffset; }
    int asked = 0;
    int32_t kindCode = -1;
    uint32_t laneCount = 0;
    bool zeroLod = false;
};

struct SamplerObject {
    void* table[16] = {};
};

// What the last general call received (the stack arguments read where the convention puts
// them); the routine answers (K, 1, 2, 3) in the result block.
struct CallLog {
    int calls = 0;
    int which = -1;
    uint64_t args[7] = {};
};
CallLog gLog;

template <int K>
__attribute__((ms_abi, noinline)) void Recorder(uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
                                                uint64_t a6, uint64_t a7) {
    ++gLog.calls;
    gLog.which = K;
    const uint64_t a[7] = {a1, a2, a3, a4, a5, a6, a7};
    std::memcpy(gLog.args, a, sizeof a);
    const uint32_t result[4] = {static_cast<uint32_t>(K), 1, 2, 3};
    std::memcpy(reinterpret_cast<void*>(a1), result, sizeof result);
}

ShaderOperand Select(ShaderOperand o, uint8_t c) {
    o = Swz(o.type, o.index[0].immediate, c, c, c, c);
    o.selectionMode = SELECTION_MODE_SELECT_ONE;
    o.selectedComponent = c;
    return o;
}
ShaderOperand Resource(int32_t slot) { return Swz(OPERAND_TYPE_RESOURCE, slot, 0, 1, 2, 3); }
ShaderOperand Sampler(int32_t slot) { return Swz(OPERAND_TYPE_SAMPLER, slot, 0, 0, 0, 0); }
ShaderOperand Cb(int32_t buffer, int32_t element, uint8_t x, uint8_t y, uint8_t z, uint8_t w) {
    ShaderOperand o = Swz(OPERAND_TYPE_CONSTANT_BUFFER, buffer, x, y, z, w);
    o.index[1].immediate = element;
    o.indexDimension = 2;
    return o;
}
DovrShaderInstruction WithOffsets(DovrShaderInstruction ins, int8_t u, int8_t v) {
    ins.texelOffset[0] = u;
    ins.texelOffset[1] = v;
    return ins;
}

uint32_t DefaultFlags() {
    auto values = CreateCompileOptions()->Values();
    return static_cast<uint32_t>(values[OPTION_COMPILE_FLAGS]);
}

uint64_t Address(const void* p) { return reinterpret_cast<uint64_t>(p); }

// A compiled program with its provider, descriptor, sampler object and sampling-state block
// bound: resource t0, sampler s1.
struct SampleRun {
    TestProvider provider;
    alignas(16) VdxResourceDesc desc;
    SamplerObject sampler;
    std::vector<uint64_t> state = std::vector<uint64_t>(1 << 14);
    PackedProgram p;

    SampleRun(int level, const std::vector<DovrShaderInstruction>& program, uint32_t flags = 0)
        : p(level, program, flags, &provider, SHADER_TYPE_VERTEX) {
        if (p.result != 0) return;
        p.BindResource(0, &desc);
        void* s = &sampler;
        std::memcpy(p.SlotAddress(9, 1), &s, 8);
        void* st = state.data();
        std::memcpy(p.SlotAddress(13, 0), &st, 8);
    }
    void Go() {
        for (uint32_t o = 0; o < 8; ++o) p.BindOutput(o);
        gLog = {};
        kf_packed_sample_fast_calls = 0;
        p.Run();
    }
    uint32_t Out(uint32_t reg, int c) const { return p.OutputBits(reg)[c]; }
    size_t CountText(const std::string& part) const {
        size_t n = 0;
        for (const std::string& t : p.Texts()) n += t.find(part) != std::string::npos;
        return n;
    }
};

class PackedSample : public PackedLevels {};

// "sample_l" without texel offsets asks the provider and tests the sampler's routine at run
// time: the fast routine when the table has one, else the descriptor's routine (1808 at one
// lane, five arguments and the level of detail in block 2). Fourteen values live across the
// call come out intact although the fast routine writes its 32 home bytes.
TEST_P(PackedSample, FastCallAndItsFallback) {
    std::vector<DovrShaderInstruction> program;
    for (int i = 1; i <= 14; ++i) program.push_back(Ins(OPCODE_ADD, {R(i), V(1), Lit(float(i), float(i), float(i), float(i))}));
    program.push_back(Ins(kSampleL, {R(0), V(0), Resource(0), Sampler(1), Select(V(2), 0)}));
    program.push_back(Ins(OPCODE_MOV, {O(0), T(0)}));
    for (int k = 1; k <= 7; ++k) program.push_back(Ins(OPCODE_ADD, {O(k), T(2 * k - 1), T(2 * k)}));
    program.push_back(Ins(OPCODE_RET));
    SampleRun r(GetParam(), program);
    ASSERT_EQ(r.p.result, 0);
    EXPECT_EQ(r.provider.asked, 1);
    EXPECT_EQ(r.provider.kindCode, 3);
    EXPECT_EQ(r.provider.laneCount, 1u);
    EXPECT_FALSE(r.provider.zeroLod);
    r.desc.RoutineAt(1808) = reinterpret_cast<void*>(&Recorder<5>);
    r.p.SetInput(0, 0.25f, 0.5f, 0, 0);
    r.p.SetInput(1, 1, 2, 3, 4);
    r.p.SetInput(2, 3.0f, 0, 0, 0);
    const auto checkLiveValues = [&] {
        for (int k = 1; k <= 7; ++k)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(r.p.Output(static_cast<uint32_t>(k), c), 2.0f * float(c + 1) + float(4 * k - 1))
                    << "o" << k << "." << c;
    };

    // The fast routine.
    r.sampler.table[kFastOffset / 8] = reinterpret_cast<void*>(&kf_packed_sample_fast_routine);
    const uint32_t word = 0xC0FFEE;
    std::memcpy(r.p.SlotAddress(8, 0) + 8, &word, 4);
    const uint32_t pattern[4] = {7, 8, 9, 10};
    std::memcpy(r.p.SlotAddress(15, 0), pattern, 16);
    r.Go();
    EXPECT_EQ(kf_packed_sample_fast_calls, 1u);
    EXPECT_EQ(gLog.calls, 0);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(r.Out(0, c), pattern[c]) << "the fast routine's block 0";
    uint32_t copied;
    std::memcpy(&copied, r.p.SlotAddress(15, 3), 4);
    EXPECT_EQ(copied, word) << "the resource word in block 3";
    checkLiveValues();

    // No fast routine in the table, then no sampler at all: the general call.
    for (const bool unbound : {false, true}) {
        SCOPED_TRACE(unbound ? "no sampler" : "no fast routine");
        r.sampler.table[kFastOffset / 8] = nullptr;
        if (unbound) std::memset(r.p.SlotAddress(9, 1), 0, 8);
        r.Go();
        EXPECT_EQ(kf_packed_sample_fast_calls, 0u);
        ASSERT_EQ(gLog.calls, 1);
        EXPECT_EQ(gLog.which, 5);
        EXPECT_EQ(gLog.args[0], Address(r.p.SlotAddress(15, 0)));
        EXPECT_EQ(gLog.args[1], Address(r.p.SlotAddress(15, 1)));
        EXPECT_EQ(*reinterpret_cast<const uint32_t*>(gLog.args[2]), 0u) << "the offsets word";
        EXPECT_EQ(gLog.args[3], Address(r.p.SlotAddress(15, 2)));
        EXPECT_EQ(gLog.args[4], unbound ? uint64_t{kDataOffset} : Address(&r.sampler) + kDataOffset);
        EXPECT_EQ(gLog.args[5], Address(r.p.SlotAddress(8, 0)));
        float lod;
        std::memcpy(&lod, r.p.SlotAddress(15, 2), 4);
        EXPECT_EQ(lod, 3.0f);
        const uint32_t want[4] = {5, 1, 2, 3};
        for (int c = 0; c < 4; ++c) EXPECT_EQ(r.Out(0, c), want[c]) << c;
        checkLiveValues();
    }
}

// Texel offsets other than 0 leave the fast call out: one call, the general one, with the
// offsets word passed by address.
TEST_P(PackedSample, OffsetsTakeOnlyTheGeneralCall) {
    SampleRun r(GetParam(), {WithOffsets(Ins(kSampleL, {O(0), V(0), Resource(0), Sampler(1), Select(V(2), 0)}), 1, -2),
                             Ins(OPCODE_RET)});
    ASSERT_EQ(r.p.result, 0);
    EXPECT_EQ(r.provider.asked, 0);
    EXPECT_EQ(r.CountText("call"), 1u);
    r.desc.RoutineAt(1808) = reinterpret_cast<void*>(&Recorder<6>);
    r.sampler.table[kFastOffset / 8] = reinterpret_cast<void*>(&kf_packed_sample_fast_routine);
    r.Go();
    EXPECT_EQ(kf_packed_sample_fast_calls, 0u);
    ASSERT_EQ(gLog.calls, 1);
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(gLog.args[2]), 0x0000FE01u);
}

// Under flag 0x200000 a level of detail that is the constant 0 passes no block 2: five
// arguments through 1832; "sample_d" passes seven, with 64 bytes reserved.
TEST_P(PackedSample, ArgumentListsOfTheGeneralCall) {
    {
        SCOPED_TRACE("sample_l, level of detail 0");
        SampleRun r(GetParam(),
                    {WithOffsets(Ins(kSampleL, {O(0), V(0), Resource(0), Sampler(1), jittest::Imm(0)}), 1, 0),
                     Ins(OPCODE_RET)},
                    DefaultFlags() | kFlagSampleRecords);
        ASSERT_EQ(r.p.result, 0);
        r.desc.RoutineAt(1832) = reinterpret_cast<void*>(&Recorder<7>);
        r.Go();
        ASSERT_EQ(gLog.calls, 1);
        EXPECT_EQ(gLog.which, 7);
        EXPECT_EQ(gLog.args[3], Address(&r.sampler) + kDataOffset);
        EXPECT_EQ(gLog.args[4], Address(r.p.SlotAddress(8, 0)));
        EXPECT_EQ(r.CountText("sub rsp, 0x30"), 1u);
    }
    {
        SCOPED_TRACE("sample_d");
        SampleRun r(GetParam(), {Ins(kSampleD, {O(0), V(0), Resource(0), Sampler(1), V(1), V(2)}), Ins(OPCODE_RET)});
        ASSERT_EQ(r.p.result, 0);
        EXPECT_EQ(r.CountText("sub rsp, 0x40"), 1u);
        r.desc.RoutineAt(1784) = reinterpret_cast<void*>(&Recorder<8>);
        r.p.SetInput(1, 0.5f, 0.25f, 0, 0);
        r.p.SetInput(2, -1.0f, 2.0f, 0, 0);
        r.Go();
        ASSERT_EQ(gLog.calls, 1);
        EXPECT_EQ(gLog.args[3], Address(r.p.SlotAddress(15, 3)));
        EXPECT_EQ(gLog.args[4], Address(r.p.SlotAddress(15, 2)));
        EXPECT_EQ(gLog.args[5], Address(&r.sampler) + kDataOffset);
        EXPECT_EQ(gLog.args[6], Address(r.p.SlotAddress(8, 0)));
        float dx[2], dy[2];
        std::memcpy(dx, r.p.SlotAddress(15, 2), 8);
        std::memcpy(dy, r.p.SlotAddress(15, 3), 8);
        EXPECT_EQ(dx[0], 0.5f);
        EXPECT_EQ(dx[1], 0.25f);
        EXPECT_EQ(dy[0], -1.0f);
        EXPECT_EQ(dy[1], 2.0f);
    }
}

// Without a provider the generator throws the integer 0x80004005, which the compiler reports as
// -1; nothing runs.
// "gather4" passes its channel (the sampler operand's selected component) as the fourth argument
// in r9; "gather4_c" passes the reference block fourth and the channel fifth, on the stack.
TEST_P(PackedSample, GatherChannels) {
    ShaderOperand channel2 = Select(Sampler(1), 2);
    {
        SCOPED_TRACE("gather4");
        SampleRun r(GetParam(), {Ins(kGather4, {O(0), V(0), Resource(0), channel2}), Ins(OPCODE_RET)});
        ASSERT_EQ(r.p.result, 0);
        EXPECT_EQ(r.CountText("mov r9, 0x02"), 1u);
        r.desc.RoutineAt(1672) = reinterpret_cast<void*>(&Recorder<10>);
        r.Go();
        ASSERT_EQ(gLog.calls, 1);
        EXPECT_EQ(gLog.args[3], 2u);
        EXPECT_EQ(gLog.args[4], Address(&r.sampler) + kDataOffset);
        EXPECT_EQ(gLog.args[5], Address(r.p.SlotAddress(8, 0)));
        for (int c = 0; c < 4; ++c) EXPECT_EQ(r.Out(0, c), c == 0 ? 10u : uint32_t(c)) << c;
    }
    {
        SCOPED_TRACE("gather4_c");
        SampleRun r(GetParam(), {Ins(kGather4C, {O(0), V(0), Resource(0), channel2, Select(V(1), 0)}), Ins(OPCODE_RET)});
        ASSERT_EQ(r.p.result, 0);
        r.desc.RoutineAt(1720) = reinterpret_cast<void*>(&Recorder<11>);
        r.p.SetInput(1, 0.75f, 0, 0, 0);
        r.Go();
        ASSERT_EQ(gLog.calls, 1);
        EXPECT_EQ(gLog.args[3], Address(r.p.SlotAddress(15, 2)));
        EXPECT_EQ(gLog.args[4], 2u);
        EXPECT_EQ(gLog.args[5], Address(&r.sampler) + kDataOffset);
        EXPECT_EQ(gLog.args[6], Address(r.p.SlotAddress(8, 0)));
        float reference;
        std::memcpy(&reference, r.p.SlotAddress(15, 2), 4);
        EXPECT_EQ(reference, 0.75f);
    }
}

TEST_P(PackedSample, NoProviderFailsTheCompile) {
    PackedProgram p(GetParam(), {Ins(kSampleL, {O(0), V(0), Resource(0), Sampler(1), Select(V(2), 0)}), Ins(OPCODE_RET)},
                    0, nullptr, SHADER_TYPE_VERTEX);
    EXPECT_EQ(p.result, -1);
}

// A custom shader's context has no sampler area: the compile is refused (-5) instead of reading
// the sampler through an absolute address.
TEST_P(PackedSample, ContextsWithoutSamplersRefuseSamples) {
    TestProvider provider;
    PackedProgram p(GetParam(), {Ins(kSampleL, {O(0), V(0), Resource(0), Sampler(1), Select(V(2), 0)}), Ins(OPCODE_RET)},
                    0, &provider, SHADER_TYPE_CUSTOM);
    EXPECT_EQ(p.result, -5);
}

// ---------------------------------------------------------------- sample-site records

const SamplerParameterRecord* Records(const SampleRun& r, uint32_t& count) {
    return r.p.Container().GetSamplerRecords(&count);
}

// A coordinate swizzled (y, x, x, x) from element 5 of constant buffer 2: each component is
// described as the buffer's word it reads.
TEST_P(PackedSample, RecordFollowsASwizzledConstantBufferRead) {
    SampleRun r(GetParam(),
                {Ins(kSampleL, {O(0), Cb(2, 5, 1, 0, 0, 0), Resource(0), Sampler(1), jittest::Imm(0)}), Ins(OPCODE_RET)},
                DefaultFlags() | kFlagSampleRecords);
    ASSERT_EQ(r.p.result, 0);
    uint32_t count = 0;
    const SamplerParameterRecord* records = Records(r, count);
    ASSERT_EQ(count, 1u);
    const uint32_t* w = records[0].Words;
    EXPECT_EQ(w[0], 0u);
    EXPECT_EQ(w[1], 1u);
    const uint32_t offsets[4] = {84, 80, 80, 80};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(w[2 + 4 * i], 1u);
        EXPECT_EQ(w[4 + 4 * i] & 0xFF, 2u);
        EXPECT_EQ(w[5 + 4 * i], offsets[i]);
    }
    EXPECT_EQ(w[18], 0u);
    // The call hands over the record: three arguments through 1856.
    std::vector<float> cb(4 * 8, 0.5f);
    r.p.BindConstantBuffer(2, cb.data(), static_cast<uint32_t>(4 * cb.size()));
    r.desc.RoutineAt(1856) = reinterpret_cast<void*>(&Recorder<9>);
    std::vector<uint8_t> area(32 * 352);
    void* a = area.data();
    std::memcpy(r.p.SlotAddress(19, 0), &a, 8);
    r.Go();
    ASSERT_EQ(gLog.calls, 1);
    EXPECT_EQ(gLog.which, 9);
    EXPECT_EQ(gLog.args[2], Address(area.data()));
}

// (0.5, 0.5) merged into x and y of an input: x and y are the literal's words, z and w not
// described.
TEST_P(PackedSample, RecordOfAMergedLiteral) {
    SampleRun r(GetParam(),
                {Ins(OPCODE_MOV, {R(0), V(0)}), Ins(OPCODE_MOV, {R(0, 0x30), Lit(0.5f, 0.5f, 0, 0)}),
                 Ins(kSampleL, {O(0), T(0), Resource(0), Sampler(1), jittest::Imm(0)}), Ins(OPCODE_RET)},
                DefaultFlags() | kFlagSampleRecords);
    ASSERT_EQ(r.p.result, 0);
    uint32_t count = 0;
    const SamplerParameterRecord* records = Records(r, count);
    ASSERT_EQ(count, 1u);
    const uint32_t* w = records[0].Words;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(w[2 + 4 * i], 0u) << i;
        EXPECT_EQ(w[3 + 4 * i], Bits(0.5f)) << i;
    }
    EXPECT_EQ(w[10], 3u);
    EXPECT_EQ(w[14], 3u);
}

// 33 candidates in one shader: 32 records, the 33rd takes the general call of a constant-0
// level of detail. A level of detail other than 0 and pixel code take no record.
TEST_P(PackedSample, RecordsAreLimitedToThirtyTwo) {
    // Every result is added into r0, so no sample is left out as unused.
    std::vector<DovrShaderInstruction> program = {Ins(OPCODE_MOV, {R(0), Lit(0, 0, 0, 0)})};
    const auto sampleInto = [&](ShaderOperand lod, int32_t element) {
        program.push_back(Ins(kSampleL, {R(1), Cb(0, element, 0, 1, 2, 3), Resource(0), Sampler(1), lod}));
        program.push_back(Ins(OPCODE_ADD, {R(0), T(0), T(1)}));
    };
    for (int i = 0; i < 33; ++i) sampleInto(jittest::Imm(0), i);
    sampleInto(jittest::Imm(Bits(1.0f)), 0);
    program.push_back(Ins(OPCODE_MOV, {O(0), T(0)}));
    program.push_back(Ins(OPCODE_RET));
    SampleRun r(GetParam(), program, DefaultFlags() | kFlagSampleRecords);
    ASSERT_EQ(r.p.result, 0);
    uint32_t count = 0;
    const SamplerParameterRecord* records = Records(r, count);
    ASSERT_EQ(count, 32u);
    EXPECT_EQ(records[31].Words[5], 31u * 16);
    std::vector<float> cb(4 * 40, 0.5f);
    r.p.BindConstantBuffer(0, cb.data(), static_cast<uint32_t>(4 * cb.size()));
    r.desc.RoutineAt(1856) = reinterpret_cast<void*>(&Recorder<1>);
    r.desc.RoutineAt(1832) = reinterpret_cast<void*>(&Recorder<2>);
    r.desc.RoutineAt(1808) = reinterpret_cast<void*>(&Recorder<3>);
    std::vector<uint8_t> area(32 * 352);
    void* a = area.data();
    std::memcpy(r.p.SlotAddress(19, 0), &a, 8);
    r.Go();
    EXPECT_EQ(gLog.which, 3) << "the last call passes its level of detail";
    EXPECT_EQ(gLog.calls, 34);
}

INSTANTIATE_TEST_SUITE_P(Levels, PackedSample, ::testing::Values(1, 2, 3));

}  // namespace
