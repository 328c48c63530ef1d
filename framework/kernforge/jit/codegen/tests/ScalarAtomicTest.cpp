// Atomic instructions on a raw view, compiled through ICompiler::Compile into the Scalar layout
// (the layout of one-lane code with atomics) as compute shaders and run natively at levels 1, 2
// and 3: the old values the immediate forms return, unsigned against signed maximum, addresses
// out of range or misaligned that change nothing, and several system threads adding to one word
// through their own contexts, which must end with the exact total.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "framework/kernforge/jit/codegen/tests/PackedTestSupport.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"

namespace {

using namespace packedtest;
using jittest::Decl;
using jittest::SlotDecl;

enum : int32_t {
    kAtomicIadd = 175,
    kImmAtomicIadd = 182,
    kImmAtomicImax = 188,
    kImmAtomicUmax = 190,
    kStoreRaw = 168,
};

ShaderOperand View(uint32_t mask = 0xF) { return Reg(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 0, mask << 4); }
ShaderOperand X(int32_t reg) { return jittest::Sel(OPERAND_TYPE_TEMP, reg, 0); }
ShaderOperand Word(uint32_t v) { return jittest::Imm(v); }

std::vector<DovrShaderInstruction> WithDeclarations(std::vector<DovrShaderInstruction> body) {
    DovrShaderInstruction view = SlotDecl(OPCODE_DCL_UAV_RAW, 0, 11);
    view.operands[0] = Reg(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 0);
    std::vector<DovrShaderInstruction> program = {Decl(OPCODE_DCL_TEMPS, 4), Decl(OPCODE_DCL_THREAD_GROUP, 1, 1, 1),
                                                  view};
    program.insert(program.end(), body.begin(), body.end());
    program.push_back(Ins(OPCODE_RET));
    return program;
}

struct View64 {
    std::vector<uint32_t> words = std::vector<uint32_t>(16);
    alignas(16) VdxResourceDesc desc;
    View64() {
        desc.View.ElementCount = 64;
        desc.View.Data = words.data();
    }
};

class ScalarAtomic : public PackedLevels {};

TEST_P(ScalarAtomic, ResultsBoundsAndSignedness) {
    const auto program = WithDeclarations({
        Ins(kAtomicIadd, {View(1), Word(4), Word(5)}),
        Ins(kImmAtomicIadd, {R(0, 0x10), View(1), Word(8), Word(3)}),
        Ins(kImmAtomicUmax, {R(1, 0x10), View(1), Word(12), Word(1)}),
        Ins(kImmAtomicImax, {R(2, 0x10), View(1), Word(16), Word(1)}),
        // Skipped: a negative address, one past the last word, one not a multiple of 4.
        Ins(kAtomicIadd, {View(1), Word(0xFFFFFFFCu), Word(100)}),
        Ins(kAtomicIadd, {View(1), Word(64), Word(100)}),
        Ins(kAtomicIadd, {View(1), Word(2), Word(100)}),
        Ins(kStoreRaw, {View(1), Word(32), X(0)}),
        Ins(kStoreRaw, {View(1), Word(36), X(1)}),
        Ins(kStoreRaw, {View(1), Word(40), X(2)}),
    });
    PackedProgram p(GetParam(), program, 0, nullptr, SHADER_TYPE_COMPUTE, CODE_TYPE_SCALAR);
    ASSERT_EQ(p.result, 0);
    View64 v;
    for (uint32_t i = 0; i < 16; ++i) v.words[i] = 0x100 + i;
    v.words[3] = v.words[4] = 0xFFFFFFFFu;
    ASSERT_EQ(p.Context()->BindUAV(0, &v.desc), 0);
    const uint32_t group[3] = {0, 0, 0};
    p.Context()->SetThreadGroupId(group, 0);
    p.Run();
    std::vector<uint32_t> want(16);
    for (uint32_t i = 0; i < 16; ++i) want[i] = 0x100 + i;
    want[1] += 5;
    want[2] += 3;
    want[3] = 0xFFFFFFFFu;  // unsigned: 0xFFFFFFFF is above 1
    want[4] = 1;            // signed: -1 is below 1
    want[8] = 0x102;        // the old values
    want[9] = 0xFFFFFFFFu;
    want[10] = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(v.words[i], want[i]) << "word " << i;
}

// Four system threads, each with its own context over the one view, run the shader 2000 times;
// every "atomic_iadd" lands.
TEST_P(ScalarAtomic, SeveralThreadsAddToOneWord) {
    PackedProgram p(GetParam(), WithDeclarations({Ins(kAtomicIadd, {View(1), Word(8), Word(3)})}), 0, nullptr,
                    SHADER_TYPE_COMPUTE, CODE_TYPE_SCALAR);
    ASSERT_EQ(p.result, 0);
    View64 v;
    constexpr int kThreads = 4, kRuns = 2000;
    std::vector<IShaderContext*> contexts;
    for (int t = 0; t < kThreads; ++t) {
        IShaderContext* c = CreateShaderContext(SHADER_TYPE_COMPUTE, 1, 1);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->BindCodeLayout(const_cast<CCodeContainer*>(&p.Container())), 0);
        ASSERT_EQ(c->BindUAV(0, &v.desc), 0);
        const uint32_t group[3] = {0, 0, 0};
        c->SetThreadGroupId(group, 0);
        contexts.push_back(c);
    }
    const ShaderEntryPoint entry = p.Entry();
    std::vector<std::thread> threads;
    for (IShaderContext* c : contexts)
        threads.emplace_back([entry, c] {
            for (int i = 0; i < kRuns; ++i) entry(c->GetContextPointer(0));
        });
    for (std::thread& t : threads) t.join();
    for (IShaderContext* c : contexts) c->Release();
    EXPECT_EQ(v.words[2], uint32_t{3 * kThreads * kRuns});
}

INSTANTIATE_TEST_SUITE_P(Levels, ScalarAtomic, ::testing::Values(1, 2, 3));

}  // namespace
