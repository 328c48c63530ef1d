// The four-lane SOA code generator: programs compiled by the compiler and run on a type-7
// context over four pixels, each output equal to a value the test computes per lane; bit-field
// extraction (the lane select) at four and eight lanes; the factory keys; the refusal of a
// discard without a live-lane word.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/jit/codegen/CodeGeneratorSOA.h"
#include "framework/kernforge/jit/codegen/CodeGeneratorSOA8.h"
#include "framework/kernforge/jit/codegen/tests/CodeGenTestSupport.h"
#include "framework/kernforge/jit/codegen/tests/Soa8TestSupport.h"
#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/Compiler.h"
#include "framework/kernforge/jit/core/tests/JitTestSupport.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/jit/runtime/IShaderContext.h"

namespace {

using namespace WGFShaderCompiler;
using jittest::Decl;
using jittest::Ins;
using jittest::Reg;
using jittest::Swz;

constexpr int32_t kOpcodeMad = 50;
constexpr int32_t kOpcodeMul = 56;

ShaderOperand In(int32_t reg) { return Swz(OPERAND_TYPE_INPUT, reg, 0, 1, 2, 3); }
ShaderOperand Temp(int32_t reg) { return Swz(OPERAND_TYPE_TEMP, reg, 0, 1, 2, 3); }
ShaderOperand TempOut(int32_t reg) { return Reg(OPERAND_TYPE_TEMP, reg); }
ShaderOperand Out(int32_t reg) { return Reg(OPERAND_TYPE_OUTPUT, reg); }
// cb`buffer`[`reg`] with a swizzle.
ShaderOperand Cb(int32_t buffer, int32_t reg, uint8_t x = 0, uint8_t y = 1, uint8_t z = 2, uint8_t w = 3) {
    ShaderOperand o = Swz(OPERAND_TYPE_CONSTANT_BUFFER, buffer, x, y, z, w);
    o.index[1].immediate = reg;
    o.indexDimension = 2;
    return o;
}

struct CompilerHandle {
    ICompiler* compiler = CreateCompiler(nullptr);
    ~CompilerHandle() { compiler->Release(); }
};
struct ContainerHandle {
    CCodeContainer* container = CreateCodeContainer();
    ~ContainerHandle() { container->Release(); }
};
struct ContextHandle {
    IShaderContext* context = CreateShaderContext(SHADER_TYPE_CUSTOM, 4, 1);
    ~ContextHandle() {
        if (context != nullptr) context->Release();
    }
};

// A small image: four pixels of two four-component input registers, component-major as the
// four-lane context holds them (register r, component c, lane l at [r][c][l]).
struct Pixels {
    alignas(16) float input[2][4][4];
    alignas(16) float output[4][4][4];
};

// Runs `code` once on a fresh four-lane context over the two inputs of `p`, writing its outputs,
// with `count` registers of constant buffer 0 from `constants`.
void RunOn(CCodeContainer* code, Pixels& p, const void* constants, uint32_t count) {
    ContextHandle context;
    ASSERT_NE(context.context, nullptr);
    context.context->BindInput(0, p.input[0]);
    context.context->BindInput(1, p.input[1]);
    context.context->BindOutputBuffer(p.output);
    context.context->BindConstantBuffer(0, constants, count);
    code->Execute(context.context->GetContextPointer(0));
}

int32_t CompileWith(ICompiler* compiler, CCodeContainer* container, const std::vector<DovrShaderInstruction>& program,
                    int32_t level) {
    std::unique_ptr<CompileOptions> options = CreateCompileOptions();
    options->SetVectorWidth(4);
    options->SetCpuLevel(level);
    options->SetCodeType(CODE_TYPE_SOA);
    return compiler->Compile(container, program.data(), static_cast<uint32_t>(program.size()), SHADER_TYPE_CUSTOM,
                             options.get());
}

int32_t Compile(CCodeContainer* container, const std::vector<DovrShaderInstruction>& program, int32_t level) {
    CompilerHandle compiler;
    return CompileWith(compiler.compiler, container, program, level);
}

// o0 = v0 * cb0[0] * cb0[2] + v1 (mad over a mul), o1 = (v0 + cb0[1].x) * v1 with a move
// between, o2 = 2^v1 through the vector-math routine, o3 = sqrt(v0) + cb0[2].wzyx.
std::vector<DovrShaderInstruction> StraightProgram() {
    return {Decl(OPCODE_DCL_TEMPS, 2),
            Ins(kOpcodeMul, {TempOut(0), In(0), Cb(0, 0)}),
            Ins(kOpcodeMad, {Out(0), Temp(0), Cb(0, 2), In(1)}),
            Ins(OPCODE_ADD, {TempOut(1), In(0), Cb(0, 1, 0, 0, 0, 0)}),
            Ins(OPCODE_MOV, {TempOut(0), Temp(1)}),
            Ins(kOpcodeMul, {Out(1), Temp(0), In(1)}),
            Ins(OPCODE_EXP, {Reg(OPERAND_TYPE_OUTPUT, 2), In(1)}),
            Ins(OPCODE_SQRT, {TempOut(1), In(0)}),
            Ins(OPCODE_ADD, {Out(3), Temp(1), Cb(0, 2, 3, 2, 1, 0)}),
            Ins(OPCODE_RET)};
}

class SoaStraightLine : public ::testing::TestWithParam<int32_t> {};

TEST_P(SoaStraightLine, RunsOverFourPixelsPerLane) {
    const int32_t level = GetParam();
    if (!codegentest::CpuRuns(level)) GTEST_SKIP() << "the processor lacks level " << level;
    ContainerHandle code;
    ASSERT_EQ(Compile(code.container, StraightProgram(), level), 0);
    EXPECT_EQ(code.container->GetCodeType(), static_cast<uint32_t>(CODE_TYPE_SOA));
    EXPECT_EQ(code.container->GetVectorWidth(), 4u);

    Pixels p{};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < 4; ++l) p.input[r][c][l] = 0.25f * static_cast<float>(1 + r * 16 + c * 4 + l);
    alignas(16) const float constants[3][4] = {{2.0f, -1.0f, 0.5f, 3.0f}, {10.0f, 20.0f, 30.0f, 40.0f},
                                               {-0.5f, 4.0f, 1.5f, 0.125f}};
    ContextHandle context;
    ASSERT_NE(context.context, nullptr);
    uint32_t status = 0;
    context.context->SetExceptionFlagAddress(&status);
    context.context->BindInput(0, p.input[0]);
    context.context->BindInput(1, p.input[1]);
    context.context->BindOutputBuffer(p.output);
    context.context->BindConstantBuffer(0, constants, 3);
    code.container->Execute(context.context->GetContextPointer(0));

    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < 4; ++l) {
            SCOPED_TRACE(testing::Message() << "component " << c << " lane " << l);
            const float v0 = p.input[0][c][l], v1 = p.input[1][c][l];
            const float t0 = v0 * constants[0][c];
            EXPECT_EQ(p.output[0][c][l], t0 * constants[2][c] + v1);
            EXPECT_EQ(p.output[1][c][l], (v0 + constants[1][0]) * v1);
            EXPECT_NEAR(p.output[2][c][l], std::exp2(static_cast<double>(v1)), 2e-6 * std::exp2(v1));
            EXPECT_EQ(p.output[3][c][l], std::sqrt(v0) + constants[2][3 - c]);
        }
}

// A branch on a constant-buffer value is the same in every lane: it needs no mask and jumps on
// lane 0. o0 = cb0[0].x != 0 ? v0 * 2 : v1.
TEST_P(SoaStraightLine, UniformBranchTakesOneSideForAllLanes) {
    const int32_t level = GetParam();
    if (!codegentest::CpuRuns(level)) GTEST_SKIP() << "the processor lacks level " << level;
    DovrShaderInstruction branch = Ins(OPCODE_IF, {Cb(0, 0, 0, 0, 0, 0)});
    branch.declWord0 = 1;  // taken when not zero
    const std::vector<DovrShaderInstruction> program = {
        Decl(OPCODE_DCL_TEMPS, 1), branch, Ins(OPCODE_ADD, {Out(0), In(0), In(0)}), Ins(OPCODE_ELSE),
        Ins(OPCODE_MOV, {Out(0), In(1)}), Ins(OPCODE_ENDIF), Ins(OPCODE_RET)};
    ContainerHandle code;
    ASSERT_EQ(Compile(code.container, program, level), 0);
    for (const uint32_t flag : {0u, 1u}) {
        SCOPED_TRACE(flag);
        Pixels p{};
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 4; ++c)
                for (int l = 0; l < 4; ++l) p.input[r][c][l] = static_cast<float>(100 * r + 10 * c + l);
        alignas(16) const uint32_t constants[4] = {flag, 0, 0, 0};
        RunOn(code.container, p, constants, 1);
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < 4; ++l)
                EXPECT_EQ(p.output[0][c][l], flag != 0 ? 2 * p.input[0][c][l] : p.input[1][c][l]) << c << " " << l;
    }
}

// Temps written in one block and read in the next come from their homes: a read the block does
// not write again is taken as a memory source where the operation allows one, a read of a temp
// the block then writes is read before the write. In the block after the branch:
// r2 = r1 + r0; r0 = r1; o0 = r2 * r0 = (v1 + v0) * v1; o1 = r0 + r1 = v1 + v1; after it
// o2 = r0 = v1.
TEST_P(SoaStraightLine, TempsOfAnEarlierBlockAreReadBeforeTheBlockWritesThem) {
    const int32_t level = GetParam();
    if (!codegentest::CpuRuns(level)) GTEST_SKIP() << "the processor lacks level " << level;
    DovrShaderInstruction branch = Ins(OPCODE_IF, {Cb(0, 0, 0, 0, 0, 0)});
    branch.declWord0 = 1;  // taken when not zero
    const std::vector<DovrShaderInstruction> program = {
        Decl(OPCODE_DCL_TEMPS, 3), Ins(OPCODE_MOV, {TempOut(0), In(0)}), Ins(OPCODE_MOV, {TempOut(1), In(1)}), branch,
        Ins(OPCODE_ADD, {TempOut(2), Temp(1), Temp(0)}), Ins(OPCODE_MOV, {TempOut(0), Temp(1)}),
        Ins(kOpcodeMul, {Out(0), Temp(2), Temp(0)}), Ins(OPCODE_ADD, {Out(1), Temp(0), Temp(1)}), Ins(OPCODE_ENDIF),
        Ins(OPCODE_MOV, {Out(2), Temp(0)}), Ins(OPCODE_RET)};
    ContainerHandle code;
    ASSERT_EQ(Compile(code.container, program, level), 0);
    Pixels p{};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < 4; ++l) p.input[r][c][l] = static_cast<float>(100 * r + 10 * c + l) + 0.5f;
    alignas(16) const uint32_t constants[4] = {1, 0, 0, 0};
    RunOn(code.container, p, constants, 1);
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < 4; ++l) {
            const float v0 = p.input[0][c][l], v1 = p.input[1][c][l];
            EXPECT_EQ(p.output[0][c][l], (v1 + v0) * v1) << c << " " << l;
            EXPECT_EQ(p.output[1][c][l], v1 + v1) << c << " " << l;
            EXPECT_EQ(p.output[2][c][l], v1) << c << " " << l;
        }
}

// A per-lane choice without a branch: a compare's lane mask kept in an integer temp selects per
// lane. o0 = v0 < v1 ? v0 : v1 + cb0[0].y.
TEST_P(SoaStraightLine, CompareMaskSelectsPerLane) {
    const int32_t level = GetParam();
    if (!codegentest::CpuRuns(level)) GTEST_SKIP() << "the processor lacks level " << level;
    constexpr int32_t kOpcodeLt = 49;
    const std::vector<DovrShaderInstruction> program = {
        Decl(OPCODE_DCL_TEMPS, 2), Ins(kOpcodeLt, {TempOut(0), In(0), In(1)}),
        Ins(OPCODE_ADD, {TempOut(1), In(1), Cb(0, 0, 1, 1, 1, 1)}),
        Ins(OPCODE_MOVC, {Out(0), Temp(0), In(0), Temp(1)}), Ins(OPCODE_RET)};
    ContainerHandle code;
    ASSERT_EQ(Compile(code.container, program, level), 0);
    Pixels p{};
    const float a[4] = {1.0f, -2.0f, 5.0f, 0.0f}, b[4] = {3.0f, -4.0f, 5.0f, 0.5f};
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < 4; ++l) {
            p.input[0][c][l] = a[l] + static_cast<float>(c);
            p.input[1][c][l] = b[(l + c) % 4] + static_cast<float>(c);
        }
    alignas(16) const float constants[4] = {0.0f, 0.25f, 0.0f, 0.0f};
    RunOn(code.container, p, constants, 1);
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < 4; ++l) {
            const float v0 = p.input[0][c][l], v1 = p.input[1][c][l];
            EXPECT_EQ(p.output[0][c][l], v0 < v1 ? v0 : v1 + 0.25f) << c << " " << l;
        }
}

INSTANTIATE_TEST_SUITE_P(Levels, SoaStraightLine, ::testing::Values(1, 2, 3));

// Bit-field extraction ("ubfe", "ibfe"): the builder expands it into shifts by counts of each
// lane and the lane select (kind 81) of the field shifted up and down or the value shifted by the
// offset, whichever the sign bit of "offset < 32 - width" picks; a width of 0 gives 0. Run at
// four lanes at each level and at eight lanes, every lane against the instruction's definition
// computed here: widths and offsets of each lane (their low five bits count), including width 0,
// width 32 (which counts as 0), fields that end below, at and past bit 31, and the last bit.
class SoaBitFieldExtract : public soa8test::WidthTest {};

uint32_t ExtractUnsigned(uint32_t width, uint32_t offset, uint32_t value) {
    width &= 31, offset &= 31;
    if (width == 0) return 0;
    if (width + offset < 32) return (value << (32 - width - offset)) >> (32 - width);
    return value >> offset;
}
uint32_t ExtractSigned(uint32_t width, uint32_t offset, uint32_t value) {
    width &= 31, offset &= 31;
    if (width == 0) return 0;
    if (width + offset < 32) return static_cast<uint32_t>(static_cast<int32_t>(value << (32 - width - offset)) >> (32 - width));
    return static_cast<uint32_t>(static_cast<int32_t>(value) >> offset);
}

TEST_P(SoaBitFieldExtract, EveryLaneAsTheInstructionDefinesIt) {
    const soa8test::Width param = GetParam();
    constexpr int32_t kOpcodeUbfe = 140, kOpcodeIbfe = 141;
    constexpr int kMaxLanes = 8;
    // o0 = ubfe(v0, v1, cb0[0]) and o1 = ibfe(v0, v1, cb0[0]): width and offset of each lane, one
    // value; o2 = ubfe(5, 3, v0) and o3 = ibfe(12, 20, v1): literal width and offset, a value of
    // each lane.
    const std::vector<DovrShaderInstruction> program = {
        Decl(OPCODE_DCL_TEMPS, 1),
        Ins(kOpcodeUbfe, {Out(0), In(0), In(1), Cb(0, 0)}),
        Ins(kOpcodeIbfe, {Out(1), In(0), In(1), Cb(0, 0)}),
        Ins(kOpcodeUbfe, {Out(2), jittest::Imm(5), jittest::Imm(3), In(0)}),
        Ins(kOpcodeIbfe, {Out(3), jittest::Imm(12), jittest::Imm(20), In(1)}),
        Ins(OPCODE_RET)};
    const std::unique_ptr<CompileOptions> options = soa8test::Options(param.lanes, param.level);
    CompilerHandle compiler;
    ContainerHandle code;
    ASSERT_EQ(compiler.compiler->Compile(code.container, program.data(), static_cast<uint32_t>(program.size()),
                                         SHADER_TYPE_CUSTOM, options.get()),
              0);
    ASSERT_EQ(code.container->GetVectorWidth(), static_cast<uint32_t>(param.lanes));

    // Width and offset of each lane, per component (lanes past 4 only at eight lanes).
    const uint32_t widths[4][kMaxLanes] = {{0, 1, 8, 31, 32, 16, 4, 33},
                                           {3, 31, 1, 12, 7, 0, 24, 5},
                                           {24, 8, 16, 2, 63, 9, 31, 20},
                                           {1, 30, 12, 1, 17, 32, 6, 15}};
    const uint32_t offsets[4][kMaxLanes] = {{0, 31, 24, 1, 4, 16, 30, 34},
                                            {29, 0, 31, 20, 25, 5, 8, 40},
                                            {8, 24, 16, 30, 0, 23, 1, 12},
                                            {31, 2, 20, 0, 15, 7, 26, 17}};
    alignas(16) const uint32_t constants[4] = {0x89ABCDEFu, 0x7F00FF01u, 0xF0E1D2C3u, 0x80000001u};
    // Register r, component c, lane l at word (4 r + c) x lanes + l, as the context holds them.
    alignas(32) uint32_t input[2 * 4 * kMaxLanes] = {};
    alignas(32) uint32_t output[4 * 4 * kMaxLanes] = {};
    const auto at = [&](int r, int c, int l) { return static_cast<size_t>((4 * r + c) * param.lanes + l); };
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < param.lanes; ++l) {
            input[at(0, c, l)] = widths[c][l];
            input[at(1, c, l)] = offsets[c][l];
        }
    IShaderContext* context = CreateShaderContext(SHADER_TYPE_CUSTOM, static_cast<uint32_t>(param.lanes), 1);
    ASSERT_NE(context, nullptr);
    uint32_t status = 0;
    context->SetExceptionFlagAddress(&status);
    context->BindInput(0, &input[at(0, 0, 0)]);
    context->BindInput(1, &input[at(1, 0, 0)]);
    context->BindOutputBuffer(output);
    context->BindConstantBuffer(0, constants, 1);
    code.container->Execute(context->GetContextPointer(0));
    context->Release();
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < param.lanes; ++l) {
            SCOPED_TRACE(testing::Message() << "component " << c << " lane " << l);
            const auto out = [&](int r) { return output[at(r, c, l)]; };
            EXPECT_EQ(out(0), ExtractUnsigned(widths[c][l], offsets[c][l], constants[c]));
            EXPECT_EQ(out(1), ExtractSigned(widths[c][l], offsets[c][l], constants[c]));
            EXPECT_EQ(out(2), ExtractUnsigned(5, 3, widths[c][l]));
            EXPECT_EQ(out(3), ExtractSigned(12, 20, offsets[c][l]));
        }
}

INSTANTIATE_TEST_SUITE_P(WidthsAndLevels, SoaBitFieldExtract, soa8test::EveryWidth(), soa8test::WidthName);

// A discard in a context that keeps no live-lane word (type 7) has no lanes to clear: the compile
// ends with -5 at every level, whatever the processor (nothing runs), and the compiler keeps its
// generator for the next program.
TEST(SoaRefusals, ADiscardWithoutALiveLaneWord) {
    DovrShaderInstruction discard = Ins(OPCODE_DISCARD, {Swz(OPERAND_TYPE_INPUT, 0, 0, 0, 0, 0)});
    discard.declWord0 = 1;
    const std::vector<DovrShaderInstruction> program = {Decl(OPCODE_DCL_TEMPS, 1), discard,
                                                        Ins(OPCODE_MOV, {Out(0), In(1)}), Ins(OPCODE_RET)};
    for (int32_t level : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        ContainerHandle code;
        EXPECT_EQ(Compile(code.container, program, level), -5);
    }
    CompilerHandle compiler;
    ContainerHandle code;
    EXPECT_EQ(CompileWith(compiler.compiler, code.container, program, 1), -5);
    EXPECT_EQ(CompileWith(compiler.compiler, code.container, StraightProgram(), 1), 0);
}

// The factory's SOA rows: one generator per key, made once; levels 1 and 2 run eight lanes four
// at a time; level 3 has the four-lane class for width 4 and the eight-lane class for width 8.
TEST(SoaFactory, KeysAndCache) {
    CShaderCompiler compiler(nullptr, nullptr);
    struct Case {
        int32_t width;
        int32_t level;
        int32_t madeWidth;  // 0: refused with -1
    };
    const Case cases[] = {{4, 1, 4}, {8, 1, 4}, {4, 2, 4}, {8, 2, 4}, {4, 3, 4}, {8, 3, 8}, {1, 3, 0}, {2, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " level " << c.level);
        const CodeLayout key{CODE_TYPE_SOA, c.width, c.level};
        auto* encoder = compiler.GetEncoder(c.level);
        if (c.madeWidth == 0) {
            try {
                compiler.GetCodeGenerator(key, encoder);
                ADD_FAILURE() << "made";
            } catch (const VordaException& e) {
                EXPECT_EQ(e.code(), -1);
            }
            continue;
        }
        ICodeGenerator* made = compiler.GetCodeGenerator(key, encoder);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetCodeType(), CODE_TYPE_SOA);
        EXPECT_EQ(made->GetVectorWidth(), c.madeWidth);
        EXPECT_EQ(made->GetCpuLevel(), c.level);
        auto* eight = dynamic_cast<CodeGeneratorSOA8*>(made);
        EXPECT_EQ(eight != nullptr, c.madeWidth == 8);
        if (eight != nullptr) {
            EXPECT_EQ(eight->GetLaneCount(), 8u);
        }
        EXPECT_EQ(compiler.GetCodeGenerator(key, encoder), made);
    }
}

}  // namespace
