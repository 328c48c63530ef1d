// Compute shaders compiled through ICompiler::Compile into the Packed layout and run natively on
// a one-lane compute context. "sync" barriers at levels 1, 2 and 3: every thread of the group
// runs a segment before any thread runs the next one, shown through thread-group shared memory
// that each thread writes before a barrier and reads after it, and through a view the threads
// write their readings to. At level 3, structured shared-memory loads at constant addresses: the
// word that holds the byte offset, the 32 KB window, the components they write.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/kernforge/jit/codegen/tests/PackedTestSupport.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"

namespace {

using namespace packedtest;
using jittest::Decl;
using jittest::SlotDecl;

enum : int32_t {
    kIadd = 30, kIshl = 41, kLdUavTyped = 165, kStoreUavTyped = 166, kLdRaw = 167, kStoreRaw = 168,
    kLdStructured = 169, kSync = 192
};

ShaderOperand Flat() { return jittest::Sel(OPERAND_TYPE_INPUT_THREAD_ID_IN_GROUP_FLATTENED, 0, 0); }
ShaderOperand X(int32_t reg) { return jittest::Sel(OPERAND_TYPE_TEMP, reg, 0); }
ShaderOperand Shared(uint32_t mask) { return Reg(OPERAND_TYPE_THREAD_GROUP_SHARED_MEMORY, 0, mask << 4); }
ShaderOperand SharedRead() { return Swz(OPERAND_TYPE_THREAD_GROUP_SHARED_MEMORY, 0, 0, 1, 2, 3); }
ShaderOperand View(uint32_t mask) { return Reg(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 0, mask << 4); }

ShaderOperand Words(uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    ShaderOperand o = LitInt(x);
    o.imm32[1] = y, o.imm32[2] = z, o.imm32[3] = w;
    return o;
}

class PackedCompute : public PackedLevels {};

// Segment 1: g0[t] = t + 1. Segment 2: r2 = g0[0..2], then g0[4 + t] = t + 10. Segment 3: r4 =
// g0[4..6]; u0 gets r2 at byte 32 t and r4 at 32 t + 16. Each thread must read what every
// thread wrote before the barrier.
TEST_P(PackedCompute, EverySegmentRunsForEveryThreadBeforeTheNext) {
    for (const uint32_t threads : {1u, 3u}) {
        SCOPED_TRACE(::testing::Message() << threads << " thread(s)");
        DovrShaderInstruction group = Decl(OPCODE_DCL_THREAD_GROUP, threads, 1, 1);
        DovrShaderInstruction shared = SlotDecl(OPCODE_DCL_TGSM_RAW, 0, 0, 64);
        shared.operands[0] = Reg(OPERAND_TYPE_THREAD_GROUP_SHARED_MEMORY, 0);
        DovrShaderInstruction view = SlotDecl(OPCODE_DCL_UAV_RAW, 0, 11);
        view.operands[0] = Reg(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 0);
        const std::vector<DovrShaderInstruction> program = {
            Decl(OPCODE_DCL_TEMPS, 6),
            group,
            shared,
            view,
            Ins(kIshl, {R(0, 0x10), Flat(), LitInt(2)}),
            Ins(kIadd, {R(1, 0x10), Flat(), LitInt(1)}),
            Ins(kStoreRaw, {Shared(1), X(0), X(1)}),
            Ins(kSync),
            Ins(kLdRaw, {R(2, 0x70), LitInt(0), SharedRead()}),
            Ins(kIadd, {R(3, 0x10), Flat(), LitInt(10)}),
            Ins(kIadd, {R(0, 0x10), X(0), LitInt(16)}),
            Ins(kStoreRaw, {Shared(1), X(0), X(3)}),
            Ins(kSync),
            Ins(kLdRaw, {R(4, 0x70), LitInt(16), SharedRead()}),
            Ins(kIshl, {R(5, 0x10), Flat(), LitInt(5)}),
            Ins(kStoreRaw, {View(7), X(5), T(2)}),
            Ins(kIadd, {R(5, 0x10), X(5), LitInt(16)}),
            Ins(kStoreRaw, {View(7), X(5), T(4)}),
            Ins(OPCODE_RET)};
        PackedProgram p(GetParam(), program, 0, nullptr, SHADER_TYPE_COMPUTE);
        ASSERT_EQ(p.result, 0);
        std::vector<uint32_t> words(8 * threads, 0xEEEEEEEEu);
        alignas(16) VdxResourceDesc desc;
        desc.View.ElementCount = 4 * static_cast<uint32_t>(words.size());
        desc.View.Stride = 0;
        desc.View.Data = words.data();
        ASSERT_EQ(p.Context()->BindUAV(0, &desc), 0);
        const uint32_t groupId[3] = {0, 0, 0};
        p.Context()->SetThreadGroupId(groupId, 0);
        p.Run();
        // The record the buffer routines read over g0 (raw): its byte size, stride 0, address.
        // (Level 3 open-codes shared memory and fills none.)
        if (GetParam() < 3) {
            const uint8_t* record = p.SlotAddress(45, 0);
            uint32_t size, stride;
            uint64_t data;
            std::memcpy(&size, record + 912, 4);
            std::memcpy(&stride, record + 916, 4);
            std::memcpy(&data, record + 920, 8);
            EXPECT_EQ(size, 64u);
            EXPECT_EQ(stride, 0u);
            EXPECT_EQ(data, reinterpret_cast<uint64_t>(p.SlotAddress(28, 0)));
        }
        for (uint32_t t = 0; t < threads; ++t) {
            for (uint32_t i = 0; i < threads; ++i) {
                EXPECT_EQ(words[8 * t + i], i + 1) << "thread " << t << " reads g0[" << i << "] after barrier 1";
                EXPECT_EQ(words[8 * t + 4 + i], i + 10) << "thread " << t << " reads g0[" << i << "] after barrier 2";
            }
        }
    }
}

// A program that declares no temps (or fewer than it names) still gets a thread record with room
// for every temp it names: each of 3 threads sets r0-r3 before a barrier and writes them to u0
// after it (thread t at bytes 16 t to 16 t + 15); no thread's temps overwrite another's.
TEST_P(PackedCompute, TempsBeyondTheDeclaredOnesKeepTheirThread) {
    constexpr uint32_t kThreads = 3;
    for (const int32_t declared : {-1, 0, 2}) {
        SCOPED_TRACE(::testing::Message() << "dcl_temps " << declared);
        DovrShaderInstruction group = Decl(OPCODE_DCL_THREAD_GROUP, kThreads, 1, 1);
        DovrShaderInstruction view = SlotDecl(OPCODE_DCL_UAV_RAW, 0, 11);
        view.operands[0] = Reg(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 0);
        std::vector<DovrShaderInstruction> program;
        if (declared >= 0) program.push_back(Decl(OPCODE_DCL_TEMPS, static_cast<uint32_t>(declared)));
        program.push_back(group);
        program.push_back(view);
        for (int32_t k = 0; k < 4; ++k)
            program.push_back(Ins(kIadd, {R(k, 0x10), Flat(), LitInt(static_cast<uint32_t>(100 * (k + 1)))}));
        program.push_back(Ins(kSync));
        for (int32_t k = 0; k < 4; ++k) {
            program.push_back(Ins(kIshl, {R(4, 0x10), Flat(), LitInt(4)}));
            program.push_back(Ins(kIadd, {R(4, 0x10), X(4), LitInt(static_cast<uint32_t>(4 * k))}));
            program.push_back(Ins(kStoreRaw, {View(1), X(4), X(k)}));
        }
        program.push_back(Ins(OPCODE_RET));
        PackedProgram p(GetParam(), program, 0, nullptr, SHADER_TYPE_COMPUTE);
        ASSERT_EQ(p.result, 0);
        std::vector<uint32_t> words(4 * kThreads, 0xEEEEEEEEu);
        alignas(16) VdxResourceDesc desc;
        desc.View.ElementCount = 4 * static_cast<uint32_t>(words.size());
        desc.View.Stride = 0;
        desc.View.Data = words.data();
        ASSERT_EQ(p.Context()->BindUAV(0, &desc), 0);
        const uint32_t groupId[3] = {0, 0, 0};
        p.Context()->SetThreadGroupId(groupId, 0);
        p.Run();
        for (uint32_t t = 0; t < kThreads; ++t)
            for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(words[4 * t + k], t + 100 * (k + 1)) << "thread " << t << " r" << k;
    }
}

// Structure 1 at byte offset 6 reads from the word at byte 20 (the offset's low bits cleared);
// structure 2048 at offset 4 lies 32 KB + 4 into g0 and wraps to byte 4; a load into r0.xz
// leaves r0.y and r0.w as they were. (The Packed layout's literals are constant reads, so these
// loads take the open-coded shared-memory body; its literal-address body is run in
// CodeGeneratorBufferTest.)
TEST(PackedComputeLevel3, SharedLoadAtALiteralAddress) {
    if (!CpuRuns(3)) GTEST_SKIP() << "the processor lacks AVX";
    DovrShaderInstruction shared = SlotDecl(OPCODE_DCL_TGSM_STRUCTURED, 0, 0, 16, 2048);
    shared.operands[0] = Reg(OPERAND_TYPE_THREAD_GROUP_SHARED_MEMORY, 0);
    DovrShaderInstruction view = SlotDecl(OPCODE_DCL_UAV_RAW, 0, 11);
    view.operands[0] = Reg(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 0);
    const std::vector<DovrShaderInstruction> program = {
        Decl(OPCODE_DCL_TEMPS, 2),
        Decl(OPCODE_DCL_THREAD_GROUP, 1, 1, 1),
        shared,
        view,
        Ins(OPCODE_MOV, {R(0), Words(70, 71, 72, 73)}),
        Ins(kLdStructured, {R(0, 0x50), LitInt(1), LitInt(6), SharedRead()}),
        Ins(kLdStructured, {R(1, 0x10), LitInt(2048), LitInt(4), SharedRead()}),
        Ins(kStoreRaw, {View(0xF), LitInt(0), T(0)}),
        Ins(kStoreRaw, {View(1), LitInt(16), X(1)}),
        Ins(OPCODE_RET)};
    PackedProgram p(3, program, 0, nullptr, SHADER_TYPE_COMPUTE);
    ASSERT_EQ(p.result, 0);
    std::vector<uint32_t> words(8, 0xEEEEEEEEu);
    alignas(16) VdxResourceDesc desc;
    desc.View.ElementCount = 32;
    desc.View.Data = words.data();
    ASSERT_EQ(p.Context()->BindUAV(0, &desc), 0);
    const uint32_t groupId[3] = {0, 0, 0};
    p.Context()->SetThreadGroupId(groupId, 0);
    uint32_t* memory = reinterpret_cast<uint32_t*>(p.SlotAddress(28, 0));
    for (uint32_t i = 0; i < 64; ++i) memory[i] = 0x100 + i;
    p.Run();
    EXPECT_EQ(words[0], 0x105u);
    EXPECT_EQ(words[1], 71u);
    EXPECT_EQ(words[2], 0x107u);
    EXPECT_EQ(words[3], 73u);
    EXPECT_EQ(words[4], 0x101u);
}

struct TypedLog {
    int loads = 0, stores = 0;
    uint64_t loadArgs[3] = {}, storeArgs[3] = {};
    uint32_t coordinates[2] = {};
    uint32_t values[4] = {};
} gTyped;

__attribute__((ms_abi)) void TypedLoad(uint64_t descriptor, uint64_t coordinates, uint64_t results) {
    ++gTyped.loads;
    gTyped.loadArgs[0] = descriptor, gTyped.loadArgs[1] = coordinates, gTyped.loadArgs[2] = results;
    gTyped.coordinates[0] = *reinterpret_cast<const uint32_t*>(coordinates);
    const uint32_t answer[4] = {11, 22, 33, 44};
    std::memcpy(reinterpret_cast<void*>(results), answer, 16);
}
__attribute__((ms_abi)) void TypedStore(uint64_t descriptor, uint64_t coordinates, uint64_t values) {
    ++gTyped.stores;
    gTyped.storeArgs[0] = descriptor, gTyped.storeArgs[1] = coordinates, gTyped.storeArgs[2] = values;
    gTyped.coordinates[1] = *reinterpret_cast<const uint32_t*>(coordinates);
    std::memcpy(gTyped.values, reinterpret_cast<const void*>(values), 16);
}

// A typed load and store of one lane call the descriptor's routines at 1064 and 1216 with
// (descriptor, coordinates block, results or values block); the loaded values are what the
// store passes on. A view without a descriptor calls nothing.
TEST_P(PackedCompute, TypedViewThroughItsRoutines) {
    DovrShaderInstruction view = SlotDecl(OPCODE_DCL_UAV_TYPED, 0, 1);
    view.operands[0] = Reg(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 0);
    ShaderOperand uav = Swz(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 0, 0, 1, 2, 3);
    const std::vector<DovrShaderInstruction> program = {
        Decl(OPCODE_DCL_TEMPS, 1),
        Decl(OPCODE_DCL_THREAD_GROUP, 1, 1, 1),
        view,
        Ins(kLdUavTyped, {R(0), Words(3, 0, 0, 0), uav}),
        Ins(kStoreUavTyped, {View(0xF), Words(4, 0, 0, 0), T(0)}),
        Ins(OPCODE_RET)};
    PackedProgram p(GetParam(), program, 0, nullptr, SHADER_TYPE_COMPUTE);
    ASSERT_EQ(p.result, 0);
    alignas(16) VdxResourceDesc desc;
    desc.RoutineAt(1064) = reinterpret_cast<void*>(&TypedLoad);
    desc.RoutineAt(1216) = reinterpret_cast<void*>(&TypedStore);
    ASSERT_EQ(p.Context()->BindUAV(0, &desc), 0);
    const uint32_t groupId[3] = {0, 0, 0};
    p.Context()->SetThreadGroupId(groupId, 0);
    gTyped = {};
    p.Run();
    ASSERT_EQ(gTyped.loads, 1);
    ASSERT_EQ(gTyped.stores, 1);
    const uint64_t block1 = reinterpret_cast<uint64_t>(p.SlotAddress(15, 1));
    EXPECT_EQ(gTyped.loadArgs[0], reinterpret_cast<uint64_t>(&desc));
    EXPECT_EQ(gTyped.loadArgs[1], block1);
    EXPECT_EQ(gTyped.loadArgs[2], reinterpret_cast<uint64_t>(p.SlotAddress(15, 0)));
    EXPECT_EQ(gTyped.storeArgs[0], reinterpret_cast<uint64_t>(&desc));
    EXPECT_EQ(gTyped.storeArgs[1], block1);
    EXPECT_EQ(gTyped.storeArgs[2], reinterpret_cast<uint64_t>(p.SlotAddress(15, 2)));
    EXPECT_EQ(gTyped.coordinates[0], 3u);
    EXPECT_EQ(gTyped.coordinates[1], 4u);
    const uint32_t want[4] = {11, 22, 33, 44};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(gTyped.values[c], want[c]) << c;
    ASSERT_EQ(p.Context()->BindUAV(0, nullptr), 0);
    gTyped = {};
    p.Run();
    EXPECT_EQ(gTyped.loads + gTyped.stores, 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, PackedCompute, ::testing::Values(1, 2, 3));

}  // namespace
