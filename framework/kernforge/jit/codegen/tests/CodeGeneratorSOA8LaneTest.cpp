// The eight-lane SOA code generator where each lane names its own element: "resinfo" at a mip
// level of each lane, and reads through an element pointer of each lane (a constant-buffer
// element at an index of each lane). Programs compiled with width 8 at level 3 and run natively
// on an eight-lane type-7 context, every lane against a value computed in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/jit/builder/OpcodeNumbers.h"
#include "framework/kernforge/jit/codegen/tests/CodeGenTestSupport.h"
#include "framework/kernforge/jit/codegen/tests/Soa8TestSupport.h"
#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/Compiler.h"
#include "framework/kernforge/jit/core/CompileOptions.h"
#include "framework/kernforge/jit/core/tests/JitTestSupport.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/jit/runtime/IShaderContext.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"

namespace {

using namespace WGFShaderCompiler;
using jittest::Decl;
using jittest::Ins;
using jittest::Reg;
using jittest::Swz;
using namespace soa8test;

// "resinfo" of a 3-D texture at the mip level of each lane (v0.x as an integer): three levels of
// 64 x 32 x 16 halving; levels below 0 or at or above the count give 0 (+infinity with the
// reciprocal type), the level count is the same in every lane. Lanes 4-7 name other levels than
// lanes 0-3, and a record past the last level holds words that must not be read.
TEST(Soa8Lanes, ResourceInfoAtAMipLevelOfEachLane) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    using namespace WGFShaderCompiler::opcode;
    VdxResourceDesc record{};
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&record);
    const auto put = [&](int32_t offset, int32_t value) { std::memcpy(bytes + offset, &value, 4); };
    constexpr int32_t kLevels = 3;
    put(0, 6);
    put(4, kLevels);
    for (int32_t level = 0; level < kLevels; ++level)
        for (int32_t axis = 0; axis < 3; ++axis) put(level * 64 + 8 + 4 * axis, (64 >> axis) >> level);
    for (int32_t axis = 0; axis < 3; ++axis) put(kLevels * 64 + 8 + 4 * axis, 999);
    const int32_t mips[kLanes] = {0, 1, 2, 3, 2, -1, 1, std::numeric_limits<int32_t>::min()};
    for (const uint32_t type : {0u, 1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "return type " << type);
        DovrShaderInstruction resinfo =
            Ins(kResinfo, {Out(0), InC(0, 0), Swz(OPERAND_TYPE_RESOURCE, 0, 0, 1, 2, 3)});
        resinfo.declWord0 = type;
        const std::vector<DovrShaderInstruction> program = {
            Decl(OPCODE_DCL_TEMPS, 1), jittest::SlotDecl(OPCODE_DCL_RESOURCE, 0, 5), resinfo, Ins(OPCODE_RET)};
        ContainerHandle code;
        ASSERT_EQ(Compile(code.container, program), 0) << RefusalReason(program);
        Pixels p{};
        for (int l = 0; l < kLanes; ++l) std::memcpy(&p.input[0][0][l], &mips[l], 4);
        RunWith(code.container, p, [&](IShaderContext* c) { c->BindResource(0, &record, nullptr); });
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < kLanes; ++l) {
                const bool valid = mips[l] >= 0 && mips[l] < kLevels;
                const int32_t value = c == 3 ? kLevels : valid ? (64 >> c) >> mips[l] : 0;
                uint32_t expected = static_cast<uint32_t>(value);
                if (type != 2) {
                    float f = static_cast<float>(value);
                    if (type == 1 && c < 3) f = 1.0f / f;
                    expected = Bits(f);
                }
                uint32_t got;
                std::memcpy(&got, &p.output[0][c][l], 4);
                EXPECT_EQ(got, expected) << "component " << c << " lane " << l;
            }
    }
}

// cb0[r<temp>.<component>], all four components.
ShaderOperand CbIndexed(int32_t temp, int32_t component) {
    ShaderOperand o = Swz(OPERAND_TYPE_CONSTANT_BUFFER, 0, 0, 1, 2, 3);
    o.index[1].immediate = 0;
    o.indexDimension = 2;
    o.indexRepresentation[1] = INDEX_RELATIVE;
    o.index[1].relativeType = OPERAND_TYPE_TEMP;
    o.index[1].relativeRegister = temp;
    o.index[1].relativeComponent = component;
    return o;
}

// cb0[r0.x] and cb0[r0.y] with an element index of each lane: each lane reads its own element's
// component; an index at or above the element count, or negative, reads 0. Lanes 4-7 name other
// elements than lanes 0-3.
TEST(Soa8Lanes, ConstantBufferElementOfEachLane) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    using namespace WGFShaderCompiler::opcode;
    const std::vector<DovrShaderInstruction> program = {
        Decl(OPCODE_DCL_TEMPS, 1), Ins(OPCODE_MOV, {TempOut(0), In(0)}),
        Ins(OPCODE_MOV, {Out(0), CbIndexed(0, 0)}),
        Ins(kIadd, {Out(1), CbIndexed(0, 1), Words(1, 1, 1, 1)}), Ins(OPCODE_RET)};
    ContainerHandle code;
    ASSERT_EQ(Compile(code.container, program), 0) << RefusalReason(program);
    constexpr uint32_t kCount = 5;
    alignas(16) uint32_t constants[kCount][4];
    for (uint32_t i = 0; i < kCount; ++i)
        for (uint32_t c = 0; c < 4; ++c) constants[i][c] = 0x100u * i + c;
    const uint32_t cases[][2][kLanes] = {
        {{0, 1, 2, 3, 4, 3, 2, 1}, {4, 3, 2, 1, 0, 1, 2, 3}},
        {{kCount, 0xFFFFFFFFu, 4, 0x80000000u, 2, 0, kCount + 1, 3},
         {1, kCount, 0x7FFFFFFFu, 0xFFFFFFFBu, 4, 0xFFFFFFFFu, 0, 2}},
    };
    for (const auto& k : cases) {
        Pixels p{};
        for (int l = 0; l < kLanes; ++l) {
            std::memcpy(&p.input[0][0][l], &k[0][l], 4);
            std::memcpy(&p.input[0][1][l], &k[1][l], 4);
        }
        RunWith(code.container, p, [&](IShaderContext* c) { c->BindConstantBuffer(0, constants, kCount); });
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < kLanes; ++l) {
                SCOPED_TRACE(testing::Message() << "component " << c << " lane " << l);
                uint32_t o[2];
                for (int r = 0; r < 2; ++r) std::memcpy(&o[r], &p.output[r][c][l], 4);
                EXPECT_EQ(o[0], k[0][l] < kCount ? constants[k[0][l]][c] : 0u);
                EXPECT_EQ(o[1], (k[1][l] < kCount ? constants[k[1][l]][c] : 0u) + 1u);
            }
    }
}

// icb[r0.x] and icb[r0.y] with an element index of each lane: the immediate constant buffer is
// kept in the eight-lane layout; each lane reads its own element's component, an index at or
// above the element count or negative reads 0.
TEST(Soa8Lanes, ImmediateConstantBufferElementOfEachLane) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    using namespace WGFShaderCompiler::opcode;
    constexpr uint32_t kElements = 5;
    uint32_t icb[kElements][4];
    for (uint32_t i = 0; i < kElements; ++i)
        for (uint32_t c = 0; c < 4; ++c) icb[i][c] = 0xD000u + 0x10u * i + c;
    DovrShaderInstruction declaration(OPCODE_CUSTOMDATA);
    declaration.declWord1 = sizeof(icb);
    declaration.SetCustomData(icb);
    const auto element = [](int32_t component) {
        ShaderOperand o = Swz(OPERAND_TYPE_IMMEDIATE_CONSTANT_BUFFER, 0, 0, 1, 2, 3);
        o.indexRepresentation[0] = INDEX_RELATIVE;
        o.index[0].relativeType = OPERAND_TYPE_TEMP;
        o.index[0].relativeRegister = 0;
        o.index[0].relativeComponent = component;
        return o;
    };
    const std::vector<DovrShaderInstruction> program = {
        declaration, Decl(OPCODE_DCL_TEMPS, 1), Ins(OPCODE_MOV, {TempOut(0), In(0)}),
        Ins(OPCODE_MOV, {Out(0), element(0)}), Ins(kIadd, {Out(1), element(1), Words(1, 1, 1, 1)}),
        Ins(OPCODE_RET)};
    ContainerHandle code;
    ASSERT_EQ(Compile(code.container, program), 0) << RefusalReason(program);
    const uint32_t cases[][2][kLanes] = {
        {{0, 1, 2, 3, 4, 3, 2, 1}, {4, 3, 2, 1, 0, 2, 4, 1}},
        {{kElements, 0xFFFFFFFFu, 4, 0x80000000u, 1, 0, 0x04000000u, 2},
         {1, kElements, 0x7FFFFFFFu, 0x04000000u, 3, 0xFFFFFFFBu, 0, 4}},
    };
    for (const auto& k : cases) {
        Pixels p{};
        for (int l = 0; l < kLanes; ++l) {
            std::memcpy(&p.input[0][0][l], &k[0][l], 4);
            std::memcpy(&p.input[0][1][l], &k[1][l], 4);
        }
        RunWith(code.container, p, [&](IShaderContext* c) {
            ASSERT_NE(code.container->GetImmediateConstantBuffer(), nullptr);
            c->BindImmediateConstantBuffer(code.container->GetImmediateConstantBuffer());
        });
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < kLanes; ++l) {
                SCOPED_TRACE(testing::Message() << "component " << c << " lane " << l);
                uint32_t o[2];
                for (int r = 0; r < 2; ++r) std::memcpy(&o[r], &p.output[r][c][l], 4);
                EXPECT_EQ(o[0], k[0][l] < kElements ? icb[k[0][l]][c] : 0u);
                EXPECT_EQ(o[1], (k[1][l] < kElements ? icb[k[1][l]][c] : 0u) + 1u);
            }
    }
}

// v[r0.x][n]: input-table entry r0.x (each input register's block bound on its own), then
// register n of that block, with an entry index of each lane: every lane reads through its own
// entry (the blocks lie side by side, so register 1 of block e is input e + 1).
TEST(Soa8Lanes, InputThroughTheTableEntryOfEachLane) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    using namespace WGFShaderCompiler::opcode;
    const auto inputOfTable = [](int32_t component, int32_t n) {
        ShaderOperand o = In(0);
        o.indexDimension = 2;
        o.indexRepresentation[0] = INDEX_RELATIVE;
        o.index[0].relativeType = OPERAND_TYPE_TEMP;
        o.index[0].relativeRegister = 0;
        o.index[0].relativeComponent = component;
        o.index[1].immediate = n;
        return o;
    };
    const std::vector<DovrShaderInstruction> program = {
        Decl(OPCODE_DCL_TEMPS, 1), Ins(OPCODE_MOV, {TempOut(0), In(3)}),
        Ins(OPCODE_MOV, {Out(0), inputOfTable(0, 0)}),
        Ins(kIadd, {Out(1), inputOfTable(1, 1), Words(1, 1, 1, 1)}), Ins(OPCODE_RET)};
    ContainerHandle code;
    ASSERT_EQ(Compile(code.container, program), 0) << RefusalReason(program);
    const uint32_t cases[][2][kLanes] = {
        {{0, 1, 0, 1, 2, 2, 1, 0}, {0, 0, 0, 0, 1, 2, 0, 1}},
        {{2, 2, 1, 0, 0, 1, 2, 1}, {1, 0, 1, 0, 2, 2, 1, 0}},
    };
    for (const auto& k : cases) {
        alignas(32) uint32_t input[4][4][kLanes] = {};
        alignas(32) uint32_t output[4][4][kLanes] = {};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                for (int l = 0; l < kLanes; ++l) input[r][c][l] = 0xC0000000u + 0x1000u * r + 0x100u * c + l;
        for (int l = 0; l < kLanes; ++l) {
            input[3][0][l] = k[0][l];
            input[3][1][l] = k[1][l];
        }
        ContextHandle context;
        ASSERT_NE(context.context, nullptr);
        uint32_t status = 0;
        context.context->SetExceptionFlagAddress(&status);
        for (uint32_t r = 0; r < 4; ++r) context.context->BindInput(r, input[r]);
        context.context->BindOutputBuffer(output);
        code.container->Execute(context.context->GetContextPointer(0));
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < kLanes; ++l) {
                SCOPED_TRACE(testing::Message() << "component " << c << " lane " << l);
                EXPECT_EQ(output[0][c][l], input[k[0][l]][c][l]);
                EXPECT_EQ(output[1][c][l], input[k[1][l] + 1][c][l] + 1u);
            }
    }
}

ShaderOperand DoubleOf(ShaderOperand o, int32_t dc) {
    const uint8_t a = static_cast<uint8_t>(2 * dc);
    o.swizzle[0] = a, o.swizzle[1] = a + 1, o.swizzle[2] = a, o.swizzle[3] = a + 1;
    return o;
}
ShaderOperand DoubleOut(int32_t reg, int32_t dc) {
    ShaderOperand o = Out(reg);
    o.mask = dc == 0 ? 0x30u : 0xC0u;
    return o;
}

// Doubles through the element and the table entry of each lane: o0.xy = cb0[r0.x].xy, o0.zw =
// cb0[r0.y].zw (0 out of range), o1.xy = v[r0.z][0].xy (lane l's double 8 l bytes into its input
// block's two component slots). Lanes 0-3 land in the first slot, 4-7 in the second.
TEST(Soa8Lanes, DoublesThroughTheElementOfEachLane) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    constexpr int32_t kDmov = 201;
    ShaderOperand table = In(0);
    table.indexDimension = 2;
    table.indexRepresentation[0] = INDEX_RELATIVE;
    table.index[0].relativeType = OPERAND_TYPE_TEMP;
    table.index[0].relativeRegister = 0;
    table.index[0].relativeComponent = 2;
    table.index[1].immediate = 0;
    const std::vector<DovrShaderInstruction> program = {
        Decl(OPCODE_DCL_TEMPS, 1), Ins(OPCODE_MOV, {TempOut(0), In(3)}),
        Ins(kDmov, {DoubleOut(0, 0), DoubleOf(CbIndexed(0, 0), 0)}),
        Ins(kDmov, {DoubleOut(0, 1), DoubleOf(CbIndexed(0, 1), 1)}),
        Ins(kDmov, {DoubleOut(1, 0), DoubleOf(table, 0)}), Ins(OPCODE_RET)};
    ContainerHandle code;
    ASSERT_EQ(Compile(code.container, program), 0) << RefusalReason(program);
    constexpr uint32_t kCount = 5;
    alignas(16) uint32_t constants[kCount][4];
    for (uint32_t i = 0; i < kCount; ++i) {
        constants[i][0] = 0x900u + 0x10u * i, constants[i][1] = 0x40000000u + i;
        constants[i][2] = 0x902u + 0x10u * i, constants[i][3] = 0x40100000u + i;
    }
    const uint32_t first[kLanes] = {0, kCount, 4, 0xFFFFFFFFu, 2, 1, 3, 0x80000000u};
    const uint32_t second[kLanes] = {4, 3, kCount + 2, 1, 0, 2, 0xFFFFFFFBu, 4};
    const uint32_t entry[kLanes] = {1, 0, 2, 2, 0, 1, 1, 2};
    alignas(32) uint32_t input[4][4][kLanes] = {};
    alignas(32) uint32_t output[4][4][kLanes] = {};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < kLanes; ++l) input[r][c][l] = 0xC0000000u + 0x1000u * r + 0x100u * c + l;
    for (int l = 0; l < kLanes; ++l) {
        input[3][0][l] = first[l];
        input[3][1][l] = second[l];
        input[3][2][l] = entry[l];
    }
    ContextHandle context;
    ASSERT_NE(context.context, nullptr);
    uint32_t status = 0;
    context.context->SetExceptionFlagAddress(&status);
    for (uint32_t r = 0; r < 4; ++r) context.context->BindInput(r, input[r]);
    context.context->BindOutputBuffer(output);
    context.context->BindConstantBuffer(0, constants, kCount);
    code.container->Execute(context.context->GetContextPointer(0));
    // Double dc of lane l: words 2 (l % 4) and 2 (l % 4) + 1 of component slot 2 dc + l / 4.
    const auto at = [](uint32_t (*r)[4][kLanes], int reg, int dc, int l, int w) {
        return r[reg][2 * dc + l / 4][2 * (l % 4) + w];
    };
    for (int l = 0; l < kLanes; ++l)
        for (int w = 0; w < 2; ++w) {
            SCOPED_TRACE(testing::Message() << "lane " << l << " word " << w);
            EXPECT_EQ(at(output, 0, 0, l, w), first[l] < kCount ? constants[first[l]][w] : 0u);
            EXPECT_EQ(at(output, 0, 1, l, w), second[l] < kCount ? constants[second[l]][2 + w] : 0u);
            EXPECT_EQ(at(output, 1, 0, l, w), at(input, static_cast<int>(entry[l]), 0, l, w));
        }
}

// A table entry of each lane read before and after a math routine call, which changes every
// vector register: the entries are kept (stored and read back) across the call.
// o0 = 2^v[r0.x][0] + v[r0.x][1] as floats.
TEST(Soa8Lanes, TableEntriesOfEachLaneAcrossARoutineCall) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    using namespace WGFShaderCompiler::opcode;
    const auto inputOfTable = [](int32_t n) {
        ShaderOperand o = In(0);
        o.indexDimension = 2;
        o.indexRepresentation[0] = INDEX_RELATIVE;
        o.index[0].relativeType = OPERAND_TYPE_TEMP;
        o.index[0].relativeRegister = 0;
        o.index[0].relativeComponent = 0;
        o.index[1].immediate = n;
        return o;
    };
    const std::vector<DovrShaderInstruction> program = {
        Decl(OPCODE_DCL_TEMPS, 2), Ins(OPCODE_MOV, {TempOut(0), In(3)}),
        Ins(OPCODE_MOV, {TempOut(1), inputOfTable(0)}),
        Ins(OPCODE_EXP, {TempOut(1), Swz(OPERAND_TYPE_TEMP, 1, 0, 1, 2, 3)}),
        Ins(OPCODE_ADD, {Out(0), Swz(OPERAND_TYPE_TEMP, 1, 0, 1, 2, 3), inputOfTable(1)}), Ins(OPCODE_RET)};
    ContainerHandle code;
    ASSERT_EQ(Compile(code.container, program), 0) << RefusalReason(program);
    const uint32_t entry[kLanes] = {1, 0, 2, 1, 0, 2, 2, 1};
    // Register 3 holds the entries in component 0 and zeros beside them (entry 2 reads it as its
    // second table register).
    alignas(32) float input[4][4][kLanes] = {};
    alignas(32) float output[4][4][kLanes] = {};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < kLanes; ++l) input[r][c][l] = static_cast<float>(r) + 0.125f * static_cast<float>(c + l);
    for (int l = 0; l < kLanes; ++l) std::memcpy(&input[3][0][l], &entry[l], 4);
    ContextHandle context;
    ASSERT_NE(context.context, nullptr);
    uint32_t status = 0;
    context.context->SetExceptionFlagAddress(&status);
    for (uint32_t r = 0; r < 4; ++r) context.context->BindInput(r, input[r]);
    context.context->BindOutputBuffer(output);
    code.container->Execute(context.context->GetContextPointer(0));
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < kLanes; ++l) {
            const double expected = std::exp2(static_cast<double>(input[entry[l]][c][l])) + input[entry[l] + 1][c][l];
            EXPECT_NEAR(output[0][c][l], expected, 4e-6 * expected) << "component " << c << " lane " << l;
        }
}

}  // namespace
