// The eight-lane SOA code generator: programs compiled by the compiler with width 8 at level 3
// and run natively on an eight-lane type-7 context, every lane against a value the test
// computes; the block driver's entry code decoded.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cmath>
#include <functional>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/jit/builder/OpcodeNumbers.h"
#include "framework/kernforge/jit/codegen/CodeGeneratorSOA8.h"
#include "framework/kernforge/jit/codegen/ContextLayout.h"
#include "framework/kernforge/jit/codegen/tests/CodeGenTestSupport.h"
#include "framework/kernforge/jit/codegen/tests/Soa8TestSupport.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/Compiler.h"
#include "framework/kernforge/jit/core/CompileOptions.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/core/tests/JitTestSupport.h"
#include "framework/kernforge/jit/runtime/RuntimeCallTable.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/encoder/Encoder.h"
#include "framework/kernforge/jit/encoder/InstructionTable.h"
#include "framework/kernforge/jit/encoder/tests/JitTestSupport.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/jit/runtime/ExecutePixels8.h"
#include "framework/kernforge/jit/runtime/tests/RuntimeTestSupport.h"
#include "framework/kernforge/jit/runtime/IShaderContext.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"

namespace {

using namespace WGFShaderCompiler;
using jittest::Decl;
using jittest::Imm;
using jittest::Ins;
using jittest::Reg;
using jittest::Swz;
using namespace soa8test;

// Builds short shader programs as instruction vectors, compiles them into a code container, binds
// input, output and constant storage to a context, executes the code and compares the result lane
// by lane with C++ arithmetic on the same inputs. Inputs and outputs are laid out by register,
// component and lane; integer values pass through these float arrays with memcpy, so their bits
// stay intact. The one-instruction tests go through RunBothWidths, which also demands that
// four-lane code gives the same words. The last tests bypass the compiler: EightLaneBlock drives
// the generator directly, from EmitPrologue through Finish, and the machine code is then decoded
// or run.
constexpr int32_t kOpcodeMad = 50;
constexpr int32_t kOpcodeMul = 56;

// Runs compiled code over the pixels with the constants bound to cb0.
template <int Lanes>
void RunPixels(CCodeContainer* code, PixelsOf<Lanes>& p, const void* constants, uint32_t constantCount) {
    RunWith(code, p, [&](IShaderContext* context) {
        // A program that reads no constants is run with a null pointer and a count of 0, and cb0
        // is then left unbound. The count is in registers of four words, so a float[3][4] array
        // goes in with 3 and a uint32_t[4] array with 1.
        if (constants != nullptr) context->BindConstantBuffer(0, constants, constantCount);
    });
}

// o0 = v0 * cb0[0] * cb0[2] + v1, o1 = (v0 + cb0[1].x) * v1, o2 = 2^v1 through the math
// routine, o3 = sqrt(v0) + cb0[2].wzyx.
std::vector<DovrShaderInstruction> StraightProgram() {
    // r0 and r1 are both written twice, and r0 gets its second value only after o0 has read the
    // first. A compiler that confused the two values of one register would therefore give a wrong
    // o0, o1 or o3. The exponential covers all four components, which is what gives four separate
    // routine calls.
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

// Each input gets a different multiple of 0.25, so a result taken from the wrong register,
// component or lane shows. Those multiples and the constants are short binary fractions, so o0 and
// o1 come out without rounding and can be compared for equality; o3 has only a correctly rounded
// square root and one addition. The exponential alone needs a tolerance.
TEST(Soa8Program, StraightLineRunsOverEightPixelsPerLane) {
    // The compiled code is executed on the processor itself, and without AVX its first 256-bit
    // instruction would raise an illegal-instruction fault. GTEST_SKIP returns from the test
    // before anything is compiled.
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    ContainerHandle code;
    ASSERT_EQ(Compile(code.container, StraightProgram()), 0);
    // Type and width are read back from the container first, so that the values below are known to
    // come from eight-lane SOA code.
    EXPECT_EQ(code.container->GetCodeType(), static_cast<uint32_t>(CODE_TYPE_SOA));
    EXPECT_EQ(code.container->GetVectorWidth(), 8u);
    Pixels p{};
    // The steps keep all 64 values apart: lanes add at most 7, less than the component step of 9,
    // and a whole register spans 0 to 34, less than the register step of 40. v0 runs from 0.25 to
    // 8.75 and v1 from 10.25 to 18.75.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < kLanes; ++l) p.input[r][c][l] = 0.25f * static_cast<float>(1 + r * 40 + c * 9 + l);
    alignas(16) const float constants[3][4] = {{2.0f, -1.0f, 0.5f, 3.0f}, {10.0f, 20.0f, 30.0f, 40.0f},
                                               {-0.5f, 4.0f, 1.5f, 0.125f}};
    RunPixels(code.container, p, constants, 3);
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < kLanes; ++l) {
            SCOPED_TRACE(testing::Message() << "component " << c << " lane " << l);
            const float v0 = p.input[0][c][l], v1 = p.input[1][c][l];
            const float t0 = v0 * constants[0][c];
            // For component 0 of lane 0, v0 is 0.25 and v1 is 10.25: t0 = 0.25 * 2 = 0.5, and 0.5
            // * -0.5 + 10.25 = 10. No step rounds, so it makes no difference whether the multiply
            // and add are fused.
            EXPECT_EQ(p.output[0][c][l], t0 * constants[2][c] + v1);
            EXPECT_EQ(p.output[1][c][l], (v0 + constants[1][0]) * v1);
            // The bound grows with the result. At v1 = 18.75 the value is about 440872, where
            // neighbouring floats are 1/32 apart, so a fixed bound of 2e-6 would demand more than
            // a float can hold.
            EXPECT_NEAR(p.output[2][c][l], std::exp2(static_cast<double>(v1)), 2e-6 * std::exp2(v1));
            // The index 3 - c mirrors the .wzyx swizzle: component 0 adds cb0[2].w, so lane 0
            // gives sqrt(0.25) + 0.125 = 0.625.
            EXPECT_EQ(p.output[3][c][l], std::sqrt(v0) + constants[2][3 - c]);
        }
}

// The math routines' calls get no VZEROUPPER around it (its operands and result travel in YMM
// registers): the function has the two of its entry and exit only.
TEST(Soa8Program, MathCallsKeepTheUpperLanes) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    ContainerHandle code;
    ASSERT_EQ(Compile(code.container, StraightProgram()), 0);
    // VZEROUPPER clears the upper half of every YMM register, which is where lanes 4-7 live. One
    // placed next to a call would lose those lanes of an operand, of the result or of another live
    // value, so the count in the whole function is what matters.
    size_t calls = 0, clears = 0;
    for (const auto& d :
         WGFShaderCompilerEncoder::test::DecodeAll(code.container->GetCode(), code.container->GetCodeSize(), 0)) {
        // Calling rfind with position 0 is a starts-with test, and the bool it yields adds 0 or 1.
        // The call text carries a target address after the mnemonic, so only its start is
        // compared, while vzeroupper has no operands and is compared whole.
        calls += d.text.rfind("call", 0) == 0;
        clears += d.text == "vzeroupper";
    }
    EXPECT_EQ(calls, 4u);  // one per component of o2
    EXPECT_EQ(clears, 2u);
}

// A compiled eight-lane kernel run by the runtime's eight-lane pixel loop over images whose rows
// end at a guard page, with rectangles that end in a partial group of lanes:
// o0 = (v1.x * 2 + 1, v1.y * 2 + 1, 2^(v1.z / 1024), |v1.w - 40|).
TEST(Soa8Program, RunsThroughTheEightLanePixelLoopWithTails) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    // This reads r0.w with the absolute value applied. By then the multiply-add has left v1.w - 40
    // in that component, so the move that uses this operand gives |v1.w - 40|.
    ShaderOperand absolute = Swz(OPERAND_TYPE_TEMP, 0, 3, 3, 3, 3);
    absolute.modifier = MODIFIER_ABS;
    absolute.modifierKind = 1;
    ShaderOperand scale = Swz(OPERAND_TYPE_IMMEDIATE32, 0, 0, 1, 2, 3);
    scale.componentCount = 2;
    // One multiply-add prepares all four components: x and y are scaled by 2 with a bias of 1, z
    // is scaled by 1/1024 with no bias, and w is scaled by 1 with a bias of -40. Dividing z keeps
    // the exponent small, so the exponential stays near 1.
    for (int c = 0; c < 4; ++c) scale.imm32[c] = Bits(c < 2 ? 2.0f : c == 2 ? 1.0f / 1024.0f : 1.0f);
    ShaderOperand bias = scale;
    for (int c = 0; c < 4; ++c) bias.imm32[c] = Bits(c < 2 ? 1.0f : c == 2 ? 0.0f : -40.0f);
    // The exponential and the absolute value write back into r0 with the masks 0x40 (z) and 0x80
    // (w). They must leave the other components alone, because the final move copies all of r0 to
    // o0.
    const std::vector<DovrShaderInstruction> program = {
        Decl(OPCODE_DCL_TEMPS, 1),
        Ins(kOpcodeMad, {TempOut(0), In(1), scale, bias}),
        Ins(OPCODE_EXP, {Reg(OPERAND_TYPE_TEMP, 0, 0x40), Swz(OPERAND_TYPE_TEMP, 0, 2, 2, 2, 2)}),
        Ins(OPCODE_MOV, {Reg(OPERAND_TYPE_TEMP, 0, 0x80), absolute}),
        Ins(OPCODE_MOV, {Out(0), Temp(0)}),
        Ins(OPCODE_RET)};
    ContainerHandle code;
    ASSERT_EQ(Compile(code.container, program), 0) << RefusalReason(program, 8);

    ContextHandle context;
    ASSERT_NE(context.context, nullptr);
    uint32_t status = 0;
    context.context->SetExceptionFlagAddress(&status);
    // A register takes 4 components * 8 lanes * 4 bytes = 128 bytes. The 31 extra bytes leave room
    // to move the start up to a 32-byte boundary, which a vector's own storage does not guarantee.
    std::vector<uint8_t> input(2 * 128 + 31), output(128 + 31);
    // Rounds the start of the storage up to a multiple of 32 and then steps by whole registers.
    // Storage at an address ending in 0x08 gives register 0 at the one ending in 0x20, and
    // register 1 follows 128 bytes later. The vectors must not be resized afterwards, since the
    // context holds these addresses.
    const auto reg = [](std::vector<uint8_t>& storage, int i) {
        return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(storage.data()) + 31) & ~uintptr_t{31}) + 128 * i;
    };
    context.context->BindInput(0, reg(input, 0));
    context.context->BindInput(1, reg(input, 1));
    context.context->BindOutputBuffer(reg(output, 0));
    const PixelLoopRegisters registers = {context.context, input.data(), output.data()};
    constexpr int kWidth = 30, kHeight = 3, kChannels = 4;
    // The widths cover the ways a row can divide into groups of eight: 13 is one full group and 5
    // left over, 5 is a partial group alone, 8 is exactly one group and 16 is two.
    for (const int width : {13, 5, 8, 16}) {
        SCOPED_TRACE(width);
        WGFShaderCompiler::test::GuardedBuffer inMemory(kWidth * kHeight * kChannels * 4),
            outMemory(kWidth * kHeight * kChannels * 4);
        const auto desc = [&](WGFShaderCompiler::test::GuardedBuffer& m) {
            return VdxImageBufferDesc{kWidth, kHeight, kWidth * kChannels * 4, kChannels, kChannels * 4, m.data(),
                                      0.5f, 2.0f, 10.5f, 20.5f};
        };
        float* in = inMemory.as<float>();
        float* out = outMemory.as<float>();
        // A row holds 30 * 4 = 120 values and 120 % 97 is 23, so equal columns of neighbouring
        // rows hold different numbers and reading the wrong row shows. The output starts as -1
        // everywhere, which is how the pixels outside the rectangle are recognised as untouched.
        for (int i = 0; i < kWidth * kHeight * kChannels; ++i) {
            in[i] = static_cast<float>(i % 97) - 3.0f;
            out[i] = -1.0f;
        }
        // The right and bottom edges are exclusive, matching the test for inside below. With width
        // 13 the rectangle covers x from 2 to 14 and y 1 and 2, so 26 pixels change.
        const VdxPixelRect rect = {2, 1, 2 + width, 3};
        ExecutePixels8(registers, rect, desc(outMemory), desc(inMemory), code.container, true);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const float* p = in + (y * kWidth + x) * kChannels;
                const float* o = out + (y * kWidth + x) * kChannels;
                const bool inside = y >= 1 && y < 3 && x >= 2 && x < 2 + width;
                // Pixels outside the rectangle must keep their -1. At width 5 the rectangle ends
                // after x = 6, and a partial group that stored all eight lanes would overwrite x =
                // 7 to 9. The check is fatal because one stray store usually brings many more.
                if (!inside) {
                    for (int c = 0; c < kChannels; ++c) ASSERT_EQ(o[c], -1.0f) << x << "," << y;
                    continue;
                }
                EXPECT_EQ(o[0], p[0] * 2.0f + 1.0f) << x << "," << y;
                EXPECT_EQ(o[1], p[1] * 2.0f + 1.0f) << x << "," << y;
                // The input lies between -3 and 93, so the exponent lies between about -0.003 and
                // 0.091 and the result stays between 0.99 and 1.07. At that size a fixed bound
                // does the work of a relative one.
                EXPECT_NEAR(o[2], std::exp2(p[2] / 1024.0), 3e-6) << x << "," << y;
                EXPECT_EQ(o[3], std::fabs(p[3] - 40.0f)) << x << "," << y;
            }
    }
}

// x0[i] at literal indexes (whole eight-lane components) and at an index of each lane (lane by
// lane, lanes 4-7 from the high halves), indexes outside the array storing nothing and reading 0.
TEST(Soa8Program, IndexedTempsAtLiteralAndPerLaneIndexes) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    // Makes an operand for x0[index]: index[0] keeps the array number 0 and index[1] carries the
    // element, hence the two index dimensions. A source needs a swizzle and a destination a write
    // mask, so the two are started by different helpers.
    const auto element = [](int32_t index, bool source) {
        ShaderOperand o = source ? Swz(OPERAND_TYPE_INDEXABLE_TEMP, 0, 0, 1, 2, 3) : Reg(OPERAND_TYPE_INDEXABLE_TEMP, 0);
        o.index[1].immediate = index;
        o.indexDimension = 2;
        return o;
    };
    // Two elements of the three-element array are written and then read back together: o0 = x0[1]
    // + x0[2] = v1 + v0 * v1. Reading x0[1] again for o1 shows that the store to x0[2] did not
    // reach into its neighbour.
    const std::vector<DovrShaderInstruction> program = {
        Decl(OPCODE_DCL_TEMPS, 1), Decl(OPCODE_DCL_INDEXABLE_TEMP, 0, 3),
        Ins(OPCODE_MOV, {element(1, false), In(1)}),
        Ins(kOpcodeMul, {element(2, false), In(0), In(1)}),
        Ins(OPCODE_ADD, {Out(0), element(1, true), element(2, true)}),
        Ins(OPCODE_MOV, {Out(1), element(1, true)}),
        Ins(OPCODE_RET)};
    ContainerHandle code;
    ASSERT_EQ(Compile(code.container, program), 0) << RefusalReason(program, 8);
    Pixels p{};
    // The inputs are small whole numbers, v0 at most 35 and v1 at most 85, so the products and
    // sums are exact in a float and can be compared for equality.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < kLanes; ++l) p.input[r][c][l] = static_cast<float>(1 + r * 50 + c * 9 + l);
    RunPixels(code.container, p, nullptr, 0);
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < kLanes; ++l) {
            const float v0 = p.input[0][c][l], v1 = p.input[1][c][l];
            EXPECT_EQ(p.output[0][c][l], v1 + v0 * v1) << c << " " << l;
            EXPECT_EQ(p.output[1][c][l], v1) << c << " " << l;
        }
    // At an index of each lane (taken from v0.x and v0.y as integers): x0[v0.x] = v1 for every
    // lane whose index is inside the array, then o2 = x0[v0.y] (0 outside the array) and o3 =
    // x0[1] after the store.
    const auto at = [&](int32_t component, bool source) {
        // Starts from literal element 0 and adds a component of r0 as the relative part, so the
        // effective index is that component alone. The program must load r0 before the first
        // operand of this kind is used.
        ShaderOperand o = element(0, source);
        o.indexRepresentation[1] = INDEX_RELATIVE;
        o.index[1].relativeType = OPERAND_TYPE_TEMP;
        o.index[1].relativeRegister = 0;
        o.index[1].relativeComponent = component;
        return o;
    };
    // All three elements are cleared first. Without that, a lane that stores outside the array
    // would later read an element nobody had written, and the test could not say what to expect
    // there.
    const std::vector<DovrShaderInstruction> computed = {
        Decl(OPCODE_DCL_TEMPS, 1), Decl(OPCODE_DCL_INDEXABLE_TEMP, 0, 3),
        Ins(OPCODE_MOV, {TempOut(0), In(0)}),
        Ins(OPCODE_MOV, {element(0, false), jittest::Imm(0)}),
        Ins(OPCODE_MOV, {element(1, false), jittest::Imm(0)}),
        Ins(OPCODE_MOV, {element(2, false), jittest::Imm(0)}),
        Ins(OPCODE_MOV, {at(0, false), In(1)}),
        Ins(OPCODE_MOV, {Out(2), at(1, true)}),
        Ins(OPCODE_MOV, {Out(3), element(1, true)}), Ins(OPCODE_RET)};
    ContainerHandle eight;
    ASSERT_EQ(Compile(eight.container, computed), 0) << RefusalReason(computed, 8);
    // Lanes 3, 4 and 6 lie outside the three elements. Index 3 is the first one past the end,
    // while 0xFFFFFFFF and 0x80000000 are negative as signed numbers, so a bounds test with a
    // signed compare would let them through.
    const uint32_t stores[kLanes] = {0, 1, 2, 3, 0xFFFFFFFFu, 1, 0x80000000u, 2};
    // Lanes 5 and 7 read outside the array. Lane 5 stores to element 1 but reads index 5, so its
    // o2 must be 0 while its o3 shows the stored value.
    const uint32_t reads[kLanes] = {2, 1, 0, 1, 1, 5, 1, 0xFFFFFFFFu};
    Pixels q{};
    for (int l = 0; l < kLanes; ++l) {
        // The indexes are integers placed in float storage, so their bits are copied. An
        // assignment would convert 1 to 1.0f, whose word 0x3F800000 is far outside the array.
        std::memcpy(&q.input[0][0][l], &stores[l], 4);
        std::memcpy(&q.input[0][1][l], &reads[l], 4);
        for (int c = 0; c < 4; ++c) q.input[1][c][l] = static_cast<float>(100 * c + l + 1);
    }
    RunPixels(eight.container, q, nullptr, 0);
    for (int l = 0; l < kLanes; ++l)
        for (int c = 0; c < 4; ++c) {
            // This models the array for one lane and one component: cleared, then changed only if
            // that lane's store index is inside. For x of lane 1 the value 2 is stored at element
            // 1, and since that lane also reads element 1, both o2 and o3 are 2.
            float x0[3] = {0.0f, 0.0f, 0.0f};
            if (stores[l] < 3) x0[stores[l]] = q.input[1][c][l];
            EXPECT_EQ(q.output[2][c][l], reads[l] < 3 ? x0[reads[l]] : 0.0f) << "lane " << l << " component " << c;
            EXPECT_EQ(q.output[3][c][l], x0[1]) << "lane " << l << " component " << c;
        }
}

// More live values than registers: 24 temps stay live until the products at the end, so values
// are spilled to 32-byte stack slots and read back at eight lanes.
TEST(Soa8Program, SpilledValuesKeepAllEightLanes) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    // An AVX processor has 16 YMM registers, so 24 values alive together cannot all stay in
    // registers.
    constexpr int kTemps = 24;
    std::vector<DovrShaderInstruction> program = {Decl(OPCODE_DCL_TEMPS, kTemps)};
    for (int t = 0; t < kTemps; ++t) {
        // The factor of temp t in component c is t + 1 + 0.25 * c, so no two temps or components
        // share a multiplier. A spill slot read back for the wrong value would change the product.
        ShaderOperand factor = Swz(OPERAND_TYPE_IMMEDIATE32, 0, 0, 1, 2, 3);
        factor.componentCount = 2;
        for (int c = 0; c < 4; ++c) factor.imm32[c] = Bits(static_cast<float>(t + 1) + 0.25f * static_cast<float>(c));
        program.push_back(Ins(kOpcodeMad, {TempOut(t), In(0), factor, In(1)}));
    }
    program.push_back(Ins(OPCODE_MOV, {TempOut(kTemps - 1 + 0), Temp(kTemps - 1)}));
    // The products run from the last temp down to r0, so r0, computed first, is used last. That
    // keeps the early values alive while the later ones are still being made, which is what forces
    // the spills.
    for (int t = kTemps - 2; t >= 0; --t) program.push_back(Ins(kOpcodeMul, {TempOut(t), Temp(t), Temp(t + 1)}));
    program.push_back(Ins(OPCODE_MOV, {Out(0), Temp(0)}));
    program.push_back(Ins(OPCODE_RET));
    ContainerHandle code;
    ASSERT_EQ(Compile(code.container, program), 0) << RefusalReason(program, 8);
    // Only stores are counted: the text must begin with a stack address as the destination and
    // name a YMM register. At least one must exist, since otherwise correct results below would
    // say nothing about spilling.
    size_t spills = 0;
    for (const auto& d :
         WGFShaderCompilerEncoder::test::DecodeAll(code.container->GetCode(), code.container->GetCodeSize(), 0))
        spills += d.text.rfind("vmovaps [rsp", 0) == 0 && d.text.find("ymm") != std::string::npos;
    EXPECT_GT(spills, 0u);
    Pixels p{};
    // The inputs stay between -0.375 and 1.25, so no factor exceeds 23 in size. The product of 24
    // such factors stays below about 5e32, inside the range of a float, so an overflow to infinity
    // cannot hide a wrong lane.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < kLanes; ++l) p.input[r][c][l] = 0.125f * static_cast<float>(1 + r * 3 + c + l) - 0.5f;
    RunPixels(code.container, p, nullptr, 0);
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < kLanes; ++l) {
            float t[kTemps];
            // The reference repeats the program's steps in float and in the same order. Float
            // multiplication is not associative, so a product taken from the front could differ in
            // its last bits and fail the exact comparison.
            for (int k = 0; k < kTemps; ++k)
                t[k] = p.input[0][c][l] * (static_cast<float>(k + 1) + 0.25f * static_cast<float>(c)) + p.input[1][c][l];
            for (int k = kTemps - 2; k >= 0; --k) t[k] = t[k] * t[k + 1];
            EXPECT_EQ(p.output[0][c][l], t[0]) << c << " " << l;
        }
}

// cb0[r0.x] with one index for every lane (from the constant buffer itself): one word read
// and broadcast over the eight lanes.
TEST(Soa8Program, ConstantBufferElementAtOneIndex) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    using namespace WGFShaderCompiler::opcode;
    // Makes cb0[r0.component]: the literal part of the index stays 0 and the relative part comes
    // from r0. Because r0 is itself loaded from cb0, the index is the same in every lane.
    const auto cbAt = [](int32_t component) {
        ShaderOperand o = Cb(0, 0);
        o.indexRepresentation[1] = INDEX_RELATIVE;
        o.index[1].relativeType = OPERAND_TYPE_TEMP;
        o.index[1].relativeRegister = 0;
        o.index[1].relativeComponent = component;
        return o;
    };
    // r0 becomes (2, 3, 0, 0). So o0 reads cb0[2], and o1 reads cb0[3] and adds 1 as an integer:
    // o0.x is 0x220 and o1.x is 0x331.
    const std::vector<DovrShaderInstruction> program = {
        Decl(OPCODE_DCL_TEMPS, 1), Ins(OPCODE_MOV, {TempOut(0), Cb(0, 0)}), Ins(OPCODE_MOV, {Out(0), cbAt(0)}),
        Ins(kIadd, {Out(1), cbAt(1), Imm(1)}), Ins(OPCODE_RET)};
    ContainerHandle code;
    ASSERT_EQ(Compile(code.container, program), 0) << RefusalReason(program, 8);
    alignas(16) const uint32_t constants[4][4] = {
        {2, 3, 0, 0}, {0x110, 0x111, 0x112, 0x113}, {0x220, 0x221, 0x222, 0x223}, {0x330, 0x331, 0x332, 0x333}};
    // The program reads no input register, so the inputs stay zero.
    Pixels p{};
    RunPixels(code.container, p, constants, 4);
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < kLanes; ++l) {
            // The outputs are compared as words. Read as floats, values like 0x220 would be tiny
            // denormal numbers, and a difference between them would be hard to recognise in a
            // failure message.
            uint32_t o0, o1;
            std::memcpy(&o0, &p.output[0][c][l], 4);
            std::memcpy(&o1, &p.output[1][c][l], 4);
            EXPECT_EQ(o0, constants[2][c]) << c << " " << l;
            EXPECT_EQ(o1, constants[3][c] + 1) << c << " " << l;
        }
}

// "resinfo" at a uniform and a literal mip level (inside and outside the level count) and the
// sample count, against a descriptor of the test's own: mip levels of 64 x 32 x 16 halving,
// 3 levels, 4 samples; every lane the same answer.
TEST(Soa8Program, ResourceInfoAndSampleCount) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    using namespace WGFShaderCompiler::opcode;
    VdxResourceDesc record{};
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&record);
    // Writes one 32-bit integer at a byte offset of the descriptor. Going through memcpy keeps
    // this well defined whatever the type of the field at that place.
    const auto put = [&](int32_t offset, int32_t value) { std::memcpy(bytes + offset, &value, 4); };
    const int32_t levels = 3;
    put(0, 6);
    put(4, levels);
    // Each level starts 64 bytes after the one before, with its three sizes from byte 8 on. Level
    // 0 holds 64, 32, 16, level 1 holds 32, 16, 8 and level 2 holds 16, 8, 4.
    for (int32_t level = 0; level < levels; ++level)
        for (int32_t axis = 0; axis < 3; ++axis) put(level * 64 + 8 + 4 * axis, (64 >> axis) >> level);
    // The place just past the last level holds 999 instead of zeros. A query that stepped one
    // level beyond the count, or clamped to it, would then return 999 where 0 is expected.
    for (int32_t axis = 0; axis < 3; ++axis) put(levels * 64 + 8 + 4 * axis, 999);
    put(904, 4);
    const ShaderOperand resource = Swz(OPERAND_TYPE_RESOURCE, 0, 0, 1, 2, 3);
    // The type picks the form of the answer, as the expected values below spell out: 0 gives
    // floats, 1 gives reciprocals of the sizes and 2 gives unsigned integers. It travels in
    // declWord0 of the instruction.
    for (const uint32_t type : {0u, 1u, 2u}) {
        SCOPED_TRACE(type);
        const auto resinfo = [&](ShaderOperand destination, ShaderOperand level) {
            DovrShaderInstruction ins = Ins(kResinfo, {destination, level, resource});
            ins.declWord0 = type;
            return ins;
        };
        DovrShaderInstruction samples = Ins(kSampleinfo, {Out(3), resource});
        // The sample count has no reciprocal form, so this word only tells integer from float, and
        // types 0 and 1 expect the same answer.
        samples.declWord0 = type == 2 ? 1 : 0;
        // The three queries take the level from different sources: cb0[0].x is 2, the last valid
        // level, the literal is 1, and cb0[0].y is 7, which lies outside the count of 3.
        const std::vector<DovrShaderInstruction> program = {
            Decl(OPCODE_DCL_TEMPS, 1), jittest::SlotDecl(OPCODE_DCL_RESOURCE, 0, 3),
            resinfo(Out(0), Cb(0, 0, 0, 0, 0, 0)), resinfo(Out(1), Imm(1)), resinfo(Out(2), Cb(0, 0, 1, 1, 1, 1)),
            samples, Ins(OPCODE_RET)};
        ContainerHandle code;
        ASSERT_EQ(Compile(code.container, program), 0) << RefusalReason(program, 8);
        alignas(16) const uint32_t constants[4] = {2, 7, 0, 0};
        Pixels p{};
        ContextHandle context;
        ASSERT_NE(context.context, nullptr);
        uint32_t status = 0;
        context.context->SetExceptionFlagAddress(&status);
        context.context->BindInput(0, p.input[0]);
        context.context->BindInput(1, p.input[1]);
        context.context->BindOutputBuffer(p.output);
        context.context->BindConstantBuffer(0, constants, 1);
        context.context->BindResource(0, &record, nullptr);
        code.container->Execute(context.context->GetContextPointer(0));
        // x, y: the sizes at the level (0 outside the count), z: 0 for a 2-D texture, w: the count.
        const auto expected = [&](int32_t level, int32_t component) -> uint32_t {
            // At level 2, component 0, the size is 64 >> 2 = 16, which is returned as 16.0f, as
            // 1/16 or as the integer 16, depending on the type. A level outside the count turns x
            // and y into 0 but leaves the level count in w as it is.
            const bool valid = level >= 0 && level < levels;
            int32_t value = component == 3 ? levels : component == 2 ? 0 : valid ? (64 >> component) >> level : 0;
            if (component == 2) return 0;
            if (type == 2) return static_cast<uint32_t>(value);
            float f = static_cast<float>(value);
            // Only the sizes are inverted, not the level count in w. For the level outside the
            // count this divides 1 by 0, so the expected word is that of positive infinity, not 0.
            if (type == 1 && component < 2) f = 1.0f / f;
            return Bits(f);
        };
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < kLanes; ++l) {
                uint32_t o[4];
                for (int r = 0; r < 4; ++r) std::memcpy(&o[r], &p.output[r][c][l], 4);
                EXPECT_EQ(o[0], expected(2, c)) << c << " " << l;
                EXPECT_EQ(o[1], expected(1, c)) << c << " " << l;
                EXPECT_EQ(o[2], expected(7, c)) << c << " " << l;
                // The sample count stands in x alone, and y, z and w must be 0. It is the integer
                // 4 for type 2 and the float 4.0 otherwise.
                const uint32_t count = c == 0 ? (type == 2 ? 4u : Bits(4.0f)) : 0u;
                EXPECT_EQ(o[3], count) << c << " " << l;
            }
    }
}

// ---------------------------------------------------------------- one-instruction programs

using Lanes = std::array<uint32_t, kLanes>;

ShaderOperand InX(int32_t reg) { return Swz(OPERAND_TYPE_INPUT, reg, 0, 0, 0, 0); }
// Mask 0x10 writes x alone; the masks for y, z and w are 0x20, 0x40 and 0x80. One-component
// programs keep the generated code down to the one node under test.
ShaderOperand OutX(int32_t reg) { return Reg(OPERAND_TYPE_OUTPUT, reg, 0x10); }

// Runs `program` at width `Lanes` with v0.x = a and v1.x = b (bit patterns) and gives o0.x and
// o1.x of every lane.
template <int Width>
bool RunWords(CCodeContainer* code, const uint32_t* a, const uint32_t* b, uint32_t* o0, uint32_t* o1) {
    // Lays the words out as x of v0 and v1, runs the code once and copies x of o0 and o1 back. All
    // four arrays must hold at least Width words. If no context can be made, it returns false and
    // leaves o0 and o1 as they were.
    PixelsOf<Width> p{};
    for (int l = 0; l < Width; ++l) {
        std::memcpy(&p.input[0][0][l], &a[l], 4);
        std::memcpy(&p.input[1][0][l], &b[l], 4);
        for (int c = 1; c < 4; ++c) p.input[0][c][l] = p.input[1][c][l] = 0.0f;
    }
    // The outputs start as -7, so a component the program failed to write does not pass for a
    // computed 0. A program that writes only o0 leaves o1.x at -7 at both widths, which keeps the
    // comparison in RunBothWidths valid for it.
    for (auto& r : p.output)
        for (auto& c : r)
            for (float& v : c) v = -7.0f;
    ContextHandle context(Width);
    if (context.context == nullptr) return false;
    uint32_t status = 0;
    context.context->SetExceptionFlagAddress(&status);
    context.context->BindInput(0, p.input[0]);
    context.context->BindInput(1, p.input[1]);
    context.context->BindOutputBuffer(p.output);
    code->Execute(context.context->GetContextPointer(0));
    for (int l = 0; l < Width; ++l) {
        std::memcpy(&o0[l], &p.output[0][0][l], 4);
        std::memcpy(&o1[l], &p.output[1][0][l], 4);
    }
    return true;
}

// Holds x of o0 in first and x of o1 in second. For instructions with two results these are the
// two destinations in operand order.
struct WordResults {
    Lanes first{}, second{};
};

// The program at eight lanes, and at four lanes over lanes 0-3 and then 4-7: both must compile
// and agree lane for lane.
::testing::AssertionResult RunBothWidths(const std::vector<DovrShaderInstruction>& program, const Lanes& a,
                                         const Lanes& b, WordResults& out) {
    // Each width gets its own container. The eight-lane results land in out before the widths are
    // compared, so the caller can hold them against its own reference once this function reports
    // success.
    ContainerHandle eight, four;
    const int32_t r8 = Compile(eight.container, program, 8);
    if (r8 != 0)
        return ::testing::AssertionFailure() << "eight-lane compile gives " << r8 << ": " << RefusalReason(program, 8);
    const int32_t r4 = Compile(four.container, program, 4);
    if (r4 != 0) return ::testing::AssertionFailure() << "four-lane compile gives " << r4;
    if (!RunWords<8>(eight.container, a.data(), b.data(), out.first.data(), out.second.data()))
        return ::testing::AssertionFailure() << "no eight-lane context";
    WordResults four8;
    // The four-lane code runs twice, over words 0-3 and then 4-7, and fills the two halves of the
    // same arrays. Lane 6 of the eight-lane run is thus compared with lane 2 of the second
    // four-lane run.
    for (int h = 0; h < 2; ++h)
        if (!RunWords<4>(four.container, a.data() + 4 * h, b.data() + 4 * h, four8.first.data() + 4 * h,
                         four8.second.data() + 4 * h))
            return ::testing::AssertionFailure() << "no four-lane context";
    // The words are compared as bits. Even where the tests later allow a tolerance against the
    // reference, as for logarithms, the two widths must give identical results, including the
    // payload of a NaN and the sign of a zero.
    for (int l = 0; l < kLanes; ++l)
        if (four8.first[l] != out.first[l] || four8.second[l] != out.second[l])
            return ::testing::AssertionFailure() << "lane " << l << ": eight lanes give " << out.first[l] << "/"
                                                 << out.second[l] << ", four lanes " << four8.first[l] << "/"
                                                 << four8.second[l];
    return ::testing::AssertionSuccess();
}

// Gives the position of the lowest set bit counted from bit 0, so 8 gives 3 and 0x80000000 gives
// 31. Zero has no set bit and gives all ones.
uint32_t FirstBitLow(uint32_t v) {
    for (uint32_t i = 0; i < 32; ++i)
        if ((v >> i) & 1) return i;
    return 0xFFFFFFFFu;
}
// Counts from the top bit down, not from bit 0: 0x80000000 gives 0 and 1 gives 31. Zero gives all
// ones.
uint32_t FirstBitHigh(uint32_t v) {
    for (uint32_t i = 0; i < 32; ++i)
        if ((v << i) & 0x80000000u) return i;
    return 0xFFFFFFFFu;
}
// For a negative value the search is for the highest clear bit, found by inverting first.
// 0xFFFFFFFE becomes 1 and gives 31, while -1 becomes 0 and gives all ones, just as 0 itself does.
uint32_t FirstBitSigned(uint32_t v) { return FirstBitHigh((v & 0x80000000u) != 0 ? ~v : v); }
// Moves bit i to bit 31 - i, so 1 becomes 0x80000000.
uint32_t Reverse(uint32_t v) {
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
    return r;
}

// One row of a table-driven test. The unary flag decides whether the program names v1 as a second
// source; the reference receives both words either way and ignores the second when it has no use
// for it.
struct WordCase {
    const char* name;
    int32_t opcode;
    bool unary;
    std::function<uint32_t(uint32_t, uint32_t)> reference;
};

// Edge values in lanes 0-3 and different ones in lanes 4-7, so a result taken from the low half
// for the high one shows.
const Lanes kA = {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x12345678u, 0xFFFFFFFEu, 5u};
// The pairs separate signed from unsigned instructions. In lane 0 the words are 0 and 0xFFFFFFFF,
// so ult holds and ilt does not. Lanes 1, 2 and 5 hold equal words for the compares that depend on
// equality.
const Lanes kB = {0xFFFFFFFFu, 1u, 0x80000000u, 0u, 0x80000000u, 0x12345678u, 0xFFFFFFFFu, 0x40000000u};

// Every row becomes a program of one instruction on x, and its eight results are checked against
// the reference after both widths have agreed. Agreement alone would not do, since both widths
// could share one mistake.
TEST(Soa8Program, IntegerNodesPerLane) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    using namespace WGFShaderCompiler::opcode;
    const auto s = [](uint32_t v) { return static_cast<int32_t>(v); };
    const auto mask = [](bool v) { return v ? 0xFFFFFFFFu : 0u; };
    const WordCase cases[] = {
        {"ieq", kIeq, false, [&](uint32_t a, uint32_t b) { return mask(a == b); }},
        {"ine", kIne, false, [&](uint32_t a, uint32_t b) { return mask(a != b); }},
        {"ige", kIge, false, [&](uint32_t a, uint32_t b) { return mask(s(a) >= s(b)); }},
        {"ilt", kIlt, false, [&](uint32_t a, uint32_t b) { return mask(s(a) < s(b)); }},
        {"uge", kUge, false, [&](uint32_t a, uint32_t b) { return mask(a >= b); }},
        {"ult", kUlt, false, [&](uint32_t a, uint32_t b) { return mask(a < b); }},
        {"imin", kImin, false, [&](uint32_t a, uint32_t b) { return static_cast<uint32_t>(std::min(s(a), s(b))); }},
        {"imax", kImax, false, [&](uint32_t a, uint32_t b) { return static_cast<uint32_t>(std::max(s(a), s(b))); }},
        {"umin", kUmin, false, [&](uint32_t a, uint32_t b) { return std::min(a, b); }},
        {"umax", kUmax, false, [&](uint32_t a, uint32_t b) { return std::max(a, b); }},
        {"not", kNot, true, [&](uint32_t a, uint32_t) { return ~a; }},
        {"ineg", kIneg, true, [&](uint32_t a, uint32_t) { return 0u - a; }},
        {"firstbit_lo", kFirstbitLo, true, [&](uint32_t a, uint32_t) { return FirstBitLow(a); }},
        {"firstbit_hi", kFirstbitHi, true, [&](uint32_t a, uint32_t) { return FirstBitHigh(a); }},
        {"firstbit_shi", kFirstbitShi, true, [&](uint32_t a, uint32_t) { return FirstBitSigned(a); }},
        {"bfrev", kBfrev, true, [&](uint32_t a, uint32_t) { return Reverse(a); }},
        {"and", kAnd, false, [&](uint32_t a, uint32_t b) { return a & b; }},
        {"or", kOr, false, [&](uint32_t a, uint32_t b) { return a | b; }},
        {"xor", kXor, false, [&](uint32_t a, uint32_t b) { return a ^ b; }},
        {"iadd", kIadd, false, [&](uint32_t a, uint32_t b) { return a + b; }},
    };
    // Lane 0 shows why both signed and unsigned forms are listed: imin of 0 and 0xFFFFFFFF gives
    // 0xFFFFFFFF, umin gives 0. In lane 2, iadd of 0x80000000 with itself wraps to 0, as the
    // unsigned reference does.
    for (const WordCase& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<DovrShaderInstruction> program = {
            k.unary ? Ins(k.opcode, {OutX(0), InX(0)}) : Ins(k.opcode, {OutX(0), InX(0), InX(1)}), Ins(OPCODE_RET)};
        WordResults r;
        ASSERT_TRUE(RunBothWidths(program, kA, kB, r));
        for (int l = 0; l < kLanes; ++l) EXPECT_EQ(r.first[l], k.reference(kA[l], kB[l])) << "lane " << l;
    }
}


// Widens a half to float bits. The exponent is rebiased by 127 - 15 = 112 and the fraction moves
// up 13 bits, so 0x3C00 has exponent 15, becomes 127 and gives 0x3F800000, which is 1.0.
uint32_t HalfToFloatBits(uint32_t h) {
    const uint32_t sign = (h & 0x8000u) << 16, e = (h >> 10) & 0x1F, f = h & 0x3FF;
    // A zero exponent means zero or a subnormal, worth f * 2^-24. Every such value is a normal
    // number in float, so it is computed rather than assembled: 0x0001 gives exactly 2^-24 and
    // 0x8000 keeps its sign as -0.
    if (e == 0) return sign | Bits(static_cast<float>(std::ldexp(static_cast<double>(f), -24)));
    // Exponent 31 is infinity when the fraction is 0 and a NaN otherwise. The payload is kept, so
    // 0x7E01 gives 0x7FC02000.
    if (e == 31) return sign | 0x7F800000u | (f << 13);
    return sign | ((e + 112) << 23) | (f << 13);
}

// Narrows float bits to a half by dropping bits, never by rounding up. The cases run from the
// largest magnitude down, because the final line holds only for values that are normal numbers in
// both formats.
uint32_t FloatToHalfBits(uint32_t bits) {
    const uint32_t sign = (bits >> 16) & 0x8000u, magnitude = bits & 0x7FFFFFFFu;
    // Every NaN maps to the one pattern 0x7FFF with its sign kept, whatever its payload was.
    if (magnitude > 0x7F800000u) return sign | 0x7FFF;
    if (magnitude == 0x7F800000u) return sign | 0x7C00;
    const double a = Float(magnitude);
    // A finite value too large for a half stops at the largest finite one instead of becoming
    // infinity, so 70000 gives 0x7BFF. Infinity itself has already been handled above.
    if (a >= 65504.0) return sign | 0x7BFF;
    // Below 2^-14 the result is subnormal and counts units of 2^-24, with the rest cut off: 3.25 *
    // 2^-24 gives 3. A value such as -1e-10 falls below one unit and leaves only the sign, 0x8000.
    if (a < std::ldexp(1.0, -14)) return sign | static_cast<uint32_t>(std::ldexp(a, 24));
    return sign | ((((magnitude >> 23) - 112) << 10) | ((magnitude >> 13) & 0x3FF));
}

uint32_t FloatToUnsigned(uint32_t bits) {
    const float x = Float(bits);
    // Written as a negated comparison so that a NaN, for which every ordered comparison is false,
    // gives 0 together with zero and the negative values.
    if (!(x > 0.0f)) return 0;
    // Values from 2^32 up give all ones. The check also keeps the cast below within range, where
    // C++ would otherwise leave the result undefined.
    if (x >= 4294967296.0f) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(x);
}

// Each conversion has an input table of its own, chosen for the limits of its source format. The
// same table is passed for both operands, although the programs read only v0.
TEST(Soa8Program, ConversionsPerLane) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    using namespace WGFShaderCompiler::opcode;
    struct Case {
        const char* name;
        int32_t opcode;
        Lanes input;
        std::function<uint32_t(uint32_t)> reference;
    };
    // The values 2^31 and 3e9 fit an unsigned integer but not a signed one, so a plain signed
    // conversion would be caught in lanes 3 and 4. 1.9 and -1.5 tell rounding toward zero from
    // rounding down: trunc gives 1 and -1, floor 1 and -2.
    const Lanes floats = {0x7FC00001u,        Bits(-1.5f),        Bits(0.0f),   Bits(2147483648.0f),
                          Bits(3.0e9f),       Bits(4294967296.0f), Bits(1.9f), Bits(65535.5f)};
    // This set mixes subnormals, a negative zero, a NaN and an infinity with ordinary halves. The
    // next set holds only halves whose exponent field lies between 1 and 30.
    const Lanes halves = {0x0001u, 0x8000u, 0x7E01u, 0x03FFu, 0x3C00u, 0xC000u, 0x7C00u, 0xFBFFu};
    const Lanes normalHalves = {0x3C00u, 0x4000u, 0x0400u, 0xBC01u, 0x7BFFu, 0x3555u, 0xC400u, 0x1234u};
    const Lanes toHalf = {Bits(1.0f),        Bits(-2.5f),   Bits(70000.0f),      0xFF800000u,
                          0x7FC00001u,       Bits(static_cast<float>(std::ldexp(3.25, -24))), Bits(-1e-10f),
                          Bits(65504.0f)};
    // 16777217 is 2^24 + 1, which a float cannot hold, so it must round to 16777216. 0xFFFFFFFF
    // tells the two conversions apart: itof gives -1 and utof gives 4294967296.
    const Lanes integers = {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu, 16777217u, 0xFFFFFF00u, 12345u};
    const Case cases[] = {
        {"ftou", kFtou, floats, FloatToUnsigned},
        {"f16tof32", kF16tof32, halves, HalfToFloatBits},
        {"f16tof32 normal", kF16tof32, normalHalves, HalfToFloatBits},
        {"f32tof16", kF32tof16, toHalf, FloatToHalfBits},
        {"itof", kItof, integers, [](uint32_t v) { return Bits(static_cast<float>(static_cast<int32_t>(v))); }},
        {"utof", kUtof, integers, [](uint32_t v) { return Bits(static_cast<float>(v)); }},
        {"round_ni", kRoundNi, floats, [](uint32_t v) { return Bits(std::floor(Float(v))); }},
        {"round_z", kRoundZ, floats, [](uint32_t v) { return Bits(std::trunc(Float(v))); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<DovrShaderInstruction> program = {Ins(k.opcode, {OutX(0), InX(0)}), Ins(OPCODE_RET)};
        WordResults r;
        ASSERT_TRUE(RunBothWidths(program, k.input, k.input, r));
        for (int l = 0; l < kLanes; ++l) {
            const uint32_t expected = k.reference(k.input[l]);
            // Where the expected word is a NaN pattern, only the exponent and the quiet bit are
            // compared, since sign and payload depend on how the operation passes a NaN on. The
            // half conversions define their NaN words exactly and are therefore compared in full.
            if ((expected & 0x7F800000u) == 0x7F800000u && (expected & 0x7FFFFFu) != 0 && k.opcode != kF32tof16 &&
                k.opcode != kF16tof32)
                EXPECT_EQ(r.first[l] & 0x7FC00000u, 0x7FC00000u) << "lane " << l;  // a NaN
            else
                EXPECT_EQ(r.first[l], expected) << "lane " << l << " input " << std::hex << k.input[l];
        }
    }
}

// Literal operands, three-operand movc, shifts by a literal count (modulo 32) and the node
// whose two value operands are one register.
TEST(Soa8Program, LiteralOperandsMovcAndShifts) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    using namespace WGFShaderCompiler::opcode;
    const auto s = [](uint32_t v) { return static_cast<int32_t>(v); };
    struct Case {
        const char* name;
        DovrShaderInstruction instruction;
        std::function<uint32_t(uint32_t, uint32_t)> reference;
    };
    // Each row holds a complete instruction, because the position of the literal differs. The
    // shift by 33 counts as 33 & 31 = 1. The compares with 0x80000000 and -1 sit at the sign
    // boundary, where signed and unsigned order disagree: for a = 5 the unsigned one is false and
    // the signed one true.
    const Case cases[] = {
        {"movc", Ins(kMovc, {OutX(0), InX(0), InX(1), Imm(0xABCD0123u)}),
         [](uint32_t a, uint32_t b) { return a != 0 ? b : 0xABCD0123u; }},
        {"movc literal first", Ins(kMovc, {OutX(0), InX(0), Imm(0x11u), InX(1)}),
         [](uint32_t a, uint32_t b) { return a != 0 ? 0x11u : b; }},
        {"ishl 33", Ins(kIshl, {OutX(0), InX(0), Imm(33)}), [](uint32_t a, uint32_t) { return a << 1; }},
        {"ushr 31", Ins(kUshr, {OutX(0), InX(0), Imm(31)}), [](uint32_t a, uint32_t) { return a >> 31; }},
        {"ishr 31", Ins(kIshr, {OutX(0), InX(0), Imm(31)}),
         [&](uint32_t a, uint32_t) { return static_cast<uint32_t>(s(a) >> 31); }},
        {"ult 5", Ins(kUlt, {OutX(0), InX(0), Imm(5)}), [](uint32_t a, uint32_t) { return a < 5 ? ~0u : 0u; }},
        {"uge 0x80000000", Ins(kUge, {OutX(0), InX(0), Imm(0x80000000u)}),
         [](uint32_t a, uint32_t) { return a >= 0x80000000u ? ~0u : 0u; }},
        {"ige -1", Ins(kIge, {OutX(0), InX(0), Imm(0xFFFFFFFFu)}),
         [&](uint32_t a, uint32_t) { return s(a) >= -1 ? ~0u : 0u; }},
        {"iadd 7", Ins(kIadd, {OutX(0), InX(0), Imm(7)}), [](uint32_t a, uint32_t) { return a + 7; }},
        {"and", Ins(kAnd, {OutX(0), InX(0), Imm(0xFF00FF00u)}), [](uint32_t a, uint32_t) { return a & 0xFF00FF00u; }},
        {"movc one value", Ins(kMovc, {OutX(0), InX(0), InX(1), InX(1)}), [](uint32_t, uint32_t b) { return b; }},
        {"umin one value", Ins(kUmin, {OutX(0), InX(1), InX(1)}), [](uint32_t, uint32_t b) { return b; }},
        {"ineg ineg", Ins(kIneg, {OutX(0), InX(0)}), [](uint32_t a, uint32_t) { return 0u - a; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<DovrShaderInstruction> program = {k.instruction, Ins(OPCODE_RET)};
        WordResults r;
        ASSERT_TRUE(RunBothWidths(program, kA, kB, r));
        for (int l = 0; l < kLanes; ++l) EXPECT_EQ(r.first[l], k.reference(kA[l], kB[l])) << "lane " << l;
    }
}

// Equal operands of movc and min/max emit no blend and no min; movc decides on any set bit
// (0x80000000 in lane 2 of kA selects operand 2 like 1 does), not the sign alone.
TEST(Soa8Program, EqualOperandsEmitNothing) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    using namespace WGFShaderCompiler::opcode;
    // Compiles a program and gives its decoded instructions as text. The result is checked with
    // EXPECT because the ASSERT macros return without a value, which a lambda that returns a
    // vector does not allow.
    const auto listing = [](const std::vector<DovrShaderInstruction>& program) {
        ContainerHandle code;
        EXPECT_EQ(Compile(code.container, program), 0);
        std::vector<std::string> texts;
        for (const auto& d :
             WGFShaderCompilerEncoder::test::DecodeAll(code.container->GetCode(), code.container->GetCodeSize(), 0))
            texts.push_back(d.text);
        return texts;
    };
    const auto count = [](const std::vector<std::string>& texts, const char* prefix) {
        size_t n = 0;
        for (const std::string& t : texts) n += t.rfind(prefix, 0) == 0;
        return n;
    };
    EXPECT_EQ(count(listing({Ins(kMovc, {OutX(0), InX(0), InX(1), InX(1)}), Ins(OPCODE_RET)}), "vblendvps"), 0u);
    // The last operand equals the condition here, not the other value, so the two choices still
    // differ and one blend remains. This is the counterpart that shows the zero above is due to
    // equal values.
    EXPECT_EQ(count(listing({Ins(kMovc, {OutX(0), InX(0), InX(1), InX(0)}), Ins(OPCODE_RET)}), "vblendvps"), 1u);
    EXPECT_EQ(count(listing({Ins(kImin, {OutX(0), InX(1), InX(1)}), Ins(OPCODE_RET)}), "vpminsd"), 0u);
    // Two are expected for one min: AVX has no 256-bit integer minimum, so one instruction handles
    // lanes 0-3 and another lanes 4-7.
    EXPECT_EQ(count(listing({Ins(kImin, {OutX(0), InX(0), InX(1)}), Ins(OPCODE_RET)}), "vpminsd"), 2u);
}

// Runs arithmetic with exact references first, then approximated functions with a bound, then
// truncation, source modifiers and compares. The operand tables a and b contain no NaN, so fmin,
// fmax and the C++ comparisons are plain references for the nodes.
TEST(Soa8Program, FloatNodesPerLane) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    using namespace WGFShaderCompiler::opcode;
    const Lanes a = {Bits(1.5f), Bits(-2.5f), Bits(0.0f), Bits(-0.0f), Bits(1e20f), Bits(-3.75f), Bits(0.5f), Bits(7.0f)};
    const Lanes b = {Bits(2.0f), Bits(-2.5f), Bits(-1.0f), Bits(0.25f), Bits(-1e20f), Bits(4.0f), Bits(2.5f), Bits(-7.5f)};
    struct Case {
        const char* name;
        int32_t opcode;
        bool unary;
        std::function<float(float, float)> reference;
    };
    // The rounding reference relies on the default mode of nearbyint, nearest with ties to even:
    // 0.5 gives 0 and -2.5 gives -2.
    const Case cases[] = {
        {"add", OPCODE_ADD, false, [](float x, float y) { return x + y; }},
        {"mul", kMul, false, [](float x, float y) { return x * y; }},
        {"div", kDiv, false, [](float x, float y) { return x / y; }},
        {"min", kMin, false, [](float x, float y) { return std::fmin(x, y); }},
        {"max", kMax, false, [](float x, float y) { return std::fmax(x, y); }},
        {"frc", kFrc, true, [](float x, float) { return x - std::floor(x); }},
        {"round_ne", kRoundNe, true, [](float x, float) { return std::nearbyint(x); }},
        {"round_pi", kRoundPi, true, [](float x, float) { return std::ceil(x); }},
        {"sqrt", kSqrt, true, [](float x, float) { return std::sqrt(x); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<DovrShaderInstruction> program = {
            k.unary ? Ins(k.opcode, {OutX(0), InX(0)}) : Ins(k.opcode, {OutX(0), InX(0), InX(1)}), Ins(OPCODE_RET)};
        WordResults r;
        ASSERT_TRUE(RunBothWidths(program, a, b, r));
        for (int l = 0; l < kLanes; ++l) {
            const float expected = k.reference(Float(a[l]), Float(b[l]));
            // The square root of a negative input is a NaN, which is unequal to everything
            // including itself, so equality cannot be used for those lanes.
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(Float(r.first[l]))) << "lane " << l;
            else
                EXPECT_EQ(Float(r.first[l]), expected) << "lane " << l;
        }
    }
    // Routines and approximations: within a relative bound of the reference, lanes 4-7 too.
    const Lanes positive = {Bits(1.5f), Bits(2.5f), Bits(0.125f), Bits(3.0f), Bits(10.0f), Bits(0.75f), Bits(5.5f),
                            Bits(7.0f)};
    // Only pow reads these as its second operand. Lane 0 is 1.5 to the power 2 = 2.25, lane 6 has
    // exponent 0 and must give 1, and the negative exponents give results below 1.
    const Lanes exponents = {Bits(2.0f), Bits(-1.0f), Bits(0.5f), Bits(3.0f), Bits(-2.0f), Bits(1.25f), Bits(0.0f),
                             Bits(1.5f)};
    struct Approximate {
        const char* name;
        int32_t opcode;
        bool unary;
        std::function<double(double, double)> reference;
        double bound;
    };
    const Approximate approximations[] = {
        {"log", kLog, true, [](double x, double) { return std::log2(x); }, 3e-6},
        {"exp", kExp, true, [](double x, double) { return std::exp2(x); }, 3e-6},
        {"pow", kPow, false, [](double x, double y) { return std::pow(x, y); }, 3e-6},
        {"rsq", kRsq, true, [](double x, double) { return 1.0 / std::sqrt(x); }, 1e-3},
    };
    for (const Approximate& k : approximations) {
        SCOPED_TRACE(k.name);
        const std::vector<DovrShaderInstruction> program = {
            k.unary ? Ins(k.opcode, {OutX(0), InX(0)}) : Ins(k.opcode, {OutX(0), InX(0), InX(1)}), Ins(OPCODE_RET)};
        WordResults r;
        ASSERT_TRUE(RunBothWidths(program, positive, exponents, r));
        for (int l = 0; l < kLanes; ++l) {
            const double expected = k.reference(Float(positive[l]), Float(exponents[l]));
            // The bound is relative for results above 1 and absolute below, so a result near 0
            // does not demand impossible precision. For 2^10 = 1024 with 3e-6 the allowed error is
            // about 0.003.
            EXPECT_NEAR(Float(r.first[l]), expected, k.bound * std::max(1.0, std::fabs(expected))) << "lane " << l;
        }
    }
    // ftoi truncates; |x| and -x as source modifiers.
    {
        WordResults r;
        ASSERT_TRUE(RunBothWidths({Ins(kFtoi, {OutX(0), InX(0)}), Ins(OPCODE_RET)}, a, b, r));
        for (int l = 0; l < 4; ++l)
            EXPECT_EQ(static_cast<int32_t>(r.first[l]), static_cast<int32_t>(Float(a[l]))) << "lane " << l;
        // Lane 4 is passed over because it holds 1e20, which does not fit an int32_t; the cast in
        // the reference would be undefined in C++. RunBothWidths has still compared that lane
        // between the widths.
        for (int l = 5; l < kLanes; ++l)
            EXPECT_EQ(static_cast<int32_t>(r.first[l]), static_cast<int32_t>(Float(a[l]))) << "lane " << l;
        ShaderOperand absolute = InX(0), negated = InX(1);
        absolute.modifier = MODIFIER_ABS;
        absolute.modifierKind = 1;
        negated.modifier = MODIFIER_NEG;
        negated.modifierKind = 1;
        // The sum of |v0.x| and -v1.x checks both source modifiers in one instruction. In lane 1
        // both inputs are -2.5, so the result is 2.5 + 2.5 = 5; dropping either modifier would
        // give 0 or -5.
        ASSERT_TRUE(RunBothWidths({Ins(OPCODE_ADD, {OutX(0), absolute, negated}), Ins(OPCODE_RET)}, a, b, r));
        for (int l = 0; l < kLanes; ++l)
            EXPECT_EQ(Float(r.first[l]), std::fabs(Float(a[l])) - Float(b[l])) << "lane " << l;
    }
    // Compares give lane masks.
    for (const int32_t opcode : {static_cast<int32_t>(kLt), static_cast<int32_t>(kGe), static_cast<int32_t>(kEq),
                                 static_cast<int32_t>(kNe)}) {
        SCOPED_TRACE(opcode);
        WordResults r;
        ASSERT_TRUE(RunBothWidths({Ins(opcode, {OutX(0), InX(0), InX(1)}), Ins(OPCODE_RET)}, a, b, r));
        for (int l = 0; l < kLanes; ++l) {
            const float x = Float(a[l]), y = Float(b[l]);
            // Lane 1 has equal operands, so there ge and eq hold while lt and ne do not. A true
            // compare must set all 32 bits of its lane, because the result is used as a mask.
            const bool holds = opcode == kLt ? x < y : opcode == kGe ? x >= y : opcode == kEq ? x == y : x != y;
            EXPECT_EQ(r.first[l], holds ? 0xFFFFFFFFu : 0u) << "lane " << l;
        }
    }
}

// Two-result nodes (quotient and remainder, high and low product), bit counts and shifts by a
// count of each lane. Division never faults: a zero divisor gives all ones in both results,
// -2147483648 / -1 and -2147483648 / 0 give 0x80000000 and 0 and all ones.
TEST(Soa8Program, ProductsDivisionsBitCountsAndLaneShifts) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    using namespace WGFShaderCompiler::opcode;
    // The lanes pair up with those of b: a zero divisor in lane 0, -2147483648 by -1 in lane 1 and
    // by 0 in lane 2. Lane 4 is -7 by 2, which gives -3 with remainder -1 when signed and
    // 0x7FFFFFFC with remainder 1 when unsigned.
    const Lanes a = {7u, 0x80000000u, 0x80000000u, 0xFFFFFFFFu, static_cast<uint32_t>(-7), 100u, 0x12345678u, 5u};
    const Lanes b = {0u, 0xFFFFFFFFu, 0u, 16u, 2u, 100u, 0x9ABCDEF0u, 33u};
    // Sign-extends to 64 bits, so that the product of two 32-bit values fits and the references
    // never overflow a signed type.
    const auto s = [](uint32_t v) { return static_cast<int64_t>(static_cast<int32_t>(v)); };
    struct Case {
        const char* name;
        int32_t opcode;
        std::function<std::pair<uint32_t, uint32_t>(uint32_t, uint32_t)> reference;
    };
    const Case cases[] = {
        {"udiv", kUdiv,
         [](uint32_t x, uint32_t y) {
             return y == 0 ? std::make_pair(~0u, ~0u) : std::make_pair(x / y, x % y);
         }},
        {"idiv", kIdiv,
         [&](uint32_t x, uint32_t y) {
             if (y == 0) return std::make_pair(~0u, ~0u);
             if (x == 0x80000000u && y == 0xFFFFFFFFu) return std::make_pair(0x80000000u, 0u);
             return std::make_pair(static_cast<uint32_t>(s(x) / s(y)), static_cast<uint32_t>(s(x) % s(y)));
         }},
        {"imul", kImul,
         [&](uint32_t x, uint32_t y) {
             // The first result is the high word and the second the low one. In lane 3, -1 * 16 =
             // -16 gives 0xFFFFFFFF and 0xFFFFFFF0, while the unsigned product of the same words
             // has a high word of 0xF.
             const int64_t p = s(x) * s(y);
             return std::make_pair(static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32), static_cast<uint32_t>(p));
         }},
        {"umul", kUmul,
         [](uint32_t x, uint32_t y) {
             const uint64_t p = static_cast<uint64_t>(x) * y;
             return std::make_pair(static_cast<uint32_t>(p >> 32), static_cast<uint32_t>(p));
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        WordResults r;
        ASSERT_TRUE(RunBothWidths({Ins(k.opcode, {OutX(0), OutX(1), InX(0), InX(1)}), Ins(OPCODE_RET)}, a, b, r));
        for (int l = 0; l < kLanes; ++l) {
            const auto expected = k.reference(a[l], b[l]);
            EXPECT_EQ(r.first[l], expected.first) << "lane " << l;
            EXPECT_EQ(r.second[l], expected.second) << "lane " << l;
        }
    }
    // One result read: the low product alone, the remainder alone.
    {
        WordResults r;
        // A null first destination leaves only the second result wanted, so nothing here may
        // depend on the high product being computed. The low word is the same for signed and
        // unsigned factors, which is why the unsigned product serves as the reference.
        ASSERT_TRUE(RunBothWidths({Ins(kImul, {Reg(OPERAND_TYPE_NULL, 0, 0), OutX(1), InX(0), InX(1)}), Ins(OPCODE_RET)},
                                  a, b, r));
        for (int l = 0; l < kLanes; ++l) EXPECT_EQ(r.second[l], a[l] * b[l]) << "lane " << l;
        ASSERT_TRUE(RunBothWidths({Ins(kUdiv, {Reg(OPERAND_TYPE_NULL, 0, 0), OutX(1), InX(0), InX(1)}), Ins(OPCODE_RET)},
                                  a, b, r));
        for (int l = 0; l < kLanes; ++l) EXPECT_EQ(r.second[l], b[l] == 0 ? ~0u : a[l] % b[l]) << "lane " << l;
    }
    struct Unary {
        const char* name;
        DovrShaderInstruction instruction;
        std::function<uint32_t(uint32_t, uint32_t)> reference;
    };
    // The shift count of a lane is taken modulo 32. In lane 7 the count 33 acts as 1, so 5 becomes
    // 10. In lane 1 the count 0xFFFFFFFF acts as 31, and 0x80000000 shifted right gives 1 unsigned
    // and all ones signed.
    const Unary others[] = {
        {"countbits", Ins(kCountbits, {OutX(0), InX(0)}),
         [](uint32_t x, uint32_t) { return static_cast<uint32_t>(__builtin_popcount(x)); }},
        {"ishl by lane", Ins(kIshl, {OutX(0), InX(0), InX(1)}), [](uint32_t x, uint32_t y) { return x << (y & 31); }},
        {"ushr by lane", Ins(kUshr, {OutX(0), InX(0), InX(1)}), [](uint32_t x, uint32_t y) { return x >> (y & 31); }},
        {"ishr by lane", Ins(kIshr, {OutX(0), InX(0), InX(1)}),
         [&](uint32_t x, uint32_t y) { return static_cast<uint32_t>(static_cast<int32_t>(x) >> (y & 31)); }},
    };
    for (const Unary& k : others) {
        SCOPED_TRACE(k.name);
        WordResults r;
        ASSERT_TRUE(RunBothWidths({k.instruction, Ins(OPCODE_RET)}, a, b, r));
        for (int l = 0; l < kLanes; ++l) EXPECT_EQ(r.first[l], k.reference(a[l], b[l])) << "lane " << l;
    }
}

// Operands the same in every lane (constant-buffer words): the uniform forms compute lanes 0-3
// (or lane 0) and copy them into lanes 4-7, which must equal them; a shift of each lane's value
// by one count for every lane.
TEST(Soa8Program, UniformOperandsFillAllEightLanes) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    using namespace WGFShaderCompiler::opcode;
    // One set of words serves all cases: x is the most negative integer, y is -3 when signed, z
    // serves as divisor and shift count, where 36 acts as 4, and w has eight set bits. For
    // example, ult of z and y holds only when y is read as unsigned.
    const uint32_t x = 0x80000000u, y = 0xFFFFFFFDu, z = 36, w = 0x00F0F000u;
    alignas(16) const uint32_t constants[4] = {x, y, z, w};
    // Repeats one component of cb0[0] in all four places, so the operand is a single word shared
    // by all lanes and components.
    const auto cb = [](uint8_t c) { return Cb(0, 0, c, c, c, c); };
    struct Case {
        const char* name;
        DovrShaderInstruction instruction;
        std::function<uint32_t(uint32_t)> reference;  // of lane's v0.x (for the shift)
    };
    const Case cases[] = {
        {"ineg", Ins(kIneg, {OutX(0), cb(0)}), [&](uint32_t) { return 0u - x; }},
        {"not", Ins(kNot, {OutX(0), cb(3)}), [&](uint32_t) { return ~w; }},
        {"udiv", Ins(kUdiv, {OutX(0), Reg(OPERAND_TYPE_NULL, 0, 0), cb(1), cb(2)}), [&](uint32_t) { return y / z; }},
        {"idiv by -1", Ins(kIdiv, {OutX(0), Reg(OPERAND_TYPE_NULL, 0, 0), cb(0), Imm(0xFFFFFFFFu)}),
         [&](uint32_t) { return 0x80000000u; }},
        {"countbits", Ins(kCountbits, {OutX(0), cb(3)}),
         [&](uint32_t) { return static_cast<uint32_t>(__builtin_popcount(w)); }},
        {"firstbit_hi", Ins(kFirstbitHi, {OutX(0), cb(3)}), [&](uint32_t) { return FirstBitHigh(w); }},
        {"ult", Ins(kUlt, {OutX(0), cb(2), cb(1)}), [&](uint32_t) { return z < y ? ~0u : 0u; }},
        {"umax", Ins(kUmax, {OutX(0), cb(2), cb(3)}), [&](uint32_t) { return std::max(z, w); }},
        {"imul", Ins(kImul, {OutX(0), Reg(OPERAND_TYPE_NULL, 0, 0), cb(1), cb(2)}),
         [&](uint32_t) { return static_cast<uint32_t>((static_cast<int64_t>(static_cast<int32_t>(y)) * z) >> 32); }},
        {"ishl by one count", Ins(kIshl, {OutX(0), InX(0), cb(2)}), [&](uint32_t a) { return a << (z & 31); }},
        {"ushr by one count", Ins(kUshr, {OutX(0), InX(0), cb(2)}), [&](uint32_t a) { return a >> (z & 31); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<DovrShaderInstruction> program = {k.instruction, Ins(OPCODE_RET)};
        ContainerHandle code;
        ASSERT_EQ(Compile(code.container, program), 0) << RefusalReason(program, 8);
        Pixels p{};
        // Only the two shifts read v0.x; it is filled for every case so that they all share one
        // loop. In the other cases the reference ignores its argument, and all eight lanes must
        // show the same word.
        for (int l = 0; l < kLanes; ++l) std::memcpy(&p.input[0][0][l], &kA[l], 4);
        RunPixels(code.container, p, constants, 1);
        for (int l = 0; l < kLanes; ++l) {
            uint32_t got;
            std::memcpy(&got, &p.output[0][0][l], 4);
            EXPECT_EQ(got, k.reference(kA[l])) << "lane " << l;
        }
    }
}

// "ld_raw" of a u# compiled and run: offsets 6 and -4 read 0, 56 reaches x and y of a 64-byte view but
// not z and w; every other lane reads its words.
TEST(Soa8Program, RawLoadThroughTheCompiler) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    using namespace WGFShaderCompiler::opcode;
    const std::vector<DovrShaderInstruction> program = {
        jittest::SlotDecl(OPCODE_DCL_UAV_RAW, 0),
        Ins(kLdRaw, {Out(0), InX(0), Swz(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 0, 0, 1, 2, 3)}), Ins(OPCODE_RET)};
    ContainerHandle code;
    ASSERT_EQ(Compile(code.container, program), 0) << RefusalReason(program, 8);
    constexpr uint32_t kBytes = 64;
    WGFShaderCompiler::test::GuardedBuffer buffer(kBytes);
    // Each word holds 0x1000 plus its own index, so a wrong address shows which word was read, and
    // no valid word can be confused with the 0 expected outside the view.
    for (uint32_t i = 0; i < kBytes / 4; ++i) buffer.as<uint32_t>()[i] = 0x1000 + i;
    VdxResourceDesc desc;
    // With a stride of 0 the element count is used here as the size in bytes, which is what sets
    // the limit at 64.
    desc.View.ElementCount = kBytes;
    desc.View.Stride = 0;
    desc.View.Data = buffer.data();
    // Offset 48 is the last one at which all four words fit, and 64 is the first byte past the
    // end. Offset 6 lies inside the view but is not a multiple of 4, and -4 would be a huge offset
    // if it were read as unsigned.
    const int32_t offsets[kLanes] = {0, 6, 48, -4, 56, 64, 8, 4};
    Pixels p{};
    for (int l = 0; l < kLanes; ++l) std::memcpy(&p.input[0][0][l], &offsets[l], 4);
    ContextHandle context;
    ASSERT_NE(context.context, nullptr);
    uint32_t status = 0;
    context.context->SetExceptionFlagAddress(&status);
    context.context->BindInput(0, p.input[0]);
    context.context->BindInput(1, p.input[1]);
    context.context->BindOutputBuffer(p.output);
    context.context->BindUAV(0, &desc);
    code.container->Execute(context.context->GetContextPointer(0));
    for (int l = 0; l < kLanes; ++l)
        for (int c = 0; c < 4; ++c) {
            // Each component is checked for itself. At offset 56, x ends at 60 and y at 64, both
            // inside, while z would start at 64 and must be 0. The sum is held in 64 bits so that
            // the comparison with the unsigned size stays signed.
            const int64_t at = offsets[l] + 4 * c;
            const bool inside = offsets[l] >= 0 && offsets[l] % 4 == 0 && at + 4 <= kBytes;
            uint32_t got;
            std::memcpy(&got, &p.output[0][c][l], 4);
            EXPECT_EQ(got, inside ? 0x1000 + static_cast<uint32_t>(at / 4) : 0u) << "lane " << l << " component " << c;
        }
}

// "ld_raw_transposed" and "dld_raw_transposed" o0, r0.x, u1.<c> of a buffer in the eight-lane
// layout: component c of the element at word index I starts 4 I + 32 c bytes in; lane l reads
// its word at 4 l or its double at 8 l from there (lanes 0-3 in o0.x, 4-7 in o0.y for doubles).
// The index is each lane's own (v0.x) or one for every lane (cb0[0].x), and words not on a
// 32-byte boundary are read as well.
TEST(Soa8Program, TransposedBufferLoads) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    using namespace WGFShaderCompiler::opcode;
    constexpr uint32_t kWords = 512;
    alignas(32) static uint32_t buffer[kWords];
    // A word's value is 0xB0000000 plus its position, so a mismatch tells directly which word was
    // loaded. The highest position read is 131, far below the 512 words.
    for (uint32_t w = 0; w < kWords; ++w) buffer[w] = 0xB0000000u + w;
    VdxResourceDesc view;
    view.View.Data = buffer;
    // With one index for all lanes only the first entry of a row counts, giving 0, 20 and 96.
    // Index 20 is byte 80, which is not a multiple of 32, so that form meets an unaligned address
    // too.
    const uint32_t indexes[][kLanes] = {{0, 32, 64, 96, 8, 40, 72, 100}, {20, 20, 20, 20, 20, 20, 20, 20},
                                        {96, 0, 36, 4, 60, 12, 88, 44}};
    // Both element sizes run with both kinds of index. For doubles the component stops at 2,
    // because the source operand names c and c + 1 and there is no component 4.
    for (const bool pair : {false, true})
        for (const bool perLane : {true, false})
            for (int32_t c = 0; c < (pair ? 3 : 4); ++c) {
                SCOPED_TRACE(testing::Message() << (pair ? "doubles" : "words") << (perLane ? ", index of each lane" : ", one index")
                                                << ", component " << c);
                const uint8_t cc = static_cast<uint8_t>(c);
                const ShaderOperand source = Swz(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 1, cc, static_cast<uint8_t>(cc + 1), cc,
                                                 static_cast<uint8_t>(cc + 1));
                ShaderOperand target = Out(0);
                // Four doubles fill one 32-byte component, so eight lanes of doubles need both x
                // and y of o0, while eight words need x alone.
                target.mask = pair ? 0x30u : 0x10u;
                const std::vector<DovrShaderInstruction> program = {
                    Decl(OPCODE_DCL_TEMPS, 1), Ins(OPCODE_MOV, {TempOut(0), perLane ? In(0) : Cb(0, 0)}),
                    Ins(pair ? kDldRawTransposed : kLdRawTransposed, {target, jittest::Sel(OPERAND_TYPE_TEMP, 0, 0), source}),
                    Ins(OPCODE_RET)};
                ContainerHandle code;
                ASSERT_EQ(Compile(code.container, program), 0) << RefusalReason(program);
                for (const auto& k : indexes) {
                    uint32_t index[kLanes];
                    for (int l = 0; l < kLanes; ++l) index[l] = perLane ? k[l] : k[0];
                    alignas(16) const uint32_t constants[4] = {k[0], 0, 0, 0};
                    Pixels p{};
                    for (int l = 0; l < kLanes; ++l) std::memcpy(&p.input[0][0][l], &index[l], 4);
                    RunWith(code.container, p, [&](IShaderContext* context) {
                        context->BindConstantBuffer(0, constants, 1);
                        context->BindUAV(1, &view);
                    });
                    for (int l = 0; l < kLanes; ++l) {
                        SCOPED_TRACE(testing::Message() << "lane " << l << " index " << index[l]);
                        // 32 bytes per component are 8 words. With index 20 and component 2 the
                        // data starts at word 36: lane 3 reads word 39, or words 42 and 43 as a
                        // double.
                        const uint32_t at = index[l] + 8u * static_cast<uint32_t>(c);
                        uint32_t got[2];
                        if (!pair) {
                            std::memcpy(got, &p.output[0][0][l], 4);
                            EXPECT_EQ(got[0], buffer[at + l]);
                            continue;
                        }
                        // Lanes 0-3 in the x slot, 4-7 in the y slot of o0.
                        std::memcpy(got, &p.output[0][l / 4][2 * (l % 4)], 8);
                        EXPECT_EQ(got[0], buffer[at + 2 * l]);
                        EXPECT_EQ(got[1], buffer[at + 2 * l + 1]);
                    }
                }
            }
}

// The eight-lane generator of a type-7 shader, generated by hand: one block, decoded.
struct EightLaneBlock {
    // The declarations keep a pointer to the layout, and the generator one to the encoder, so the
    // object has to stay where it was constructed. The generator is declared last and is therefore
    // destroyed first, while everything it was given still exists.
    std::unique_ptr<CDeclarations> decl = std::make_unique<CDeclarations>();
    CodeLayout code{CODE_TYPE_SOA, 8, 3};
    // The container is given back through Release rather than delete, hence the deleter of its
    // own.
    std::unique_ptr<CCodeContainer, void (*)(CCodeContainer*)> container{CreateCodeContainer(),
                                                                          [](CCodeContainer* c) { c->Release(); }};
    WGFShaderCompilerEncoder::CEncoder encoder{WGFShaderCompilerEncoder::AvxInstructionTable};
    std::unique_ptr<ICodeGenerator> gen;

    // Fills in the declarations, sets the encoder and the container to eight lanes, and only then
    // begins the generator, which takes all of them. A test can go straight on to EmitPrologue; it
    // still has to call FinishFrame and Finish before it decodes or runs the code.
    EightLaneBlock() {
        decl->SetShaderType(SHADER_TYPE_CUSTOM);
        decl->SetTempCount(4);
        decl->AssignRegisterLayout();
        decl->SetCodeLayout(&code);
        encoder.Begin(static_cast<uint32_t>(CodeKindForShaderType(SHADER_TYPE_CUSTOM)), 1, 8);
        encoder.SetProfiling(false);
        encoder.SetBranchOptions(true, true);
        container->SetCodeType(CODE_TYPE_SOA);
        container->SetVectorWidth(8);
        gen = CreateSOACodeGenerator(code, &encoder, nullptr, nullptr);
        gen->Begin(decl.get(), container.get());
    }

    // Gives the container's code as one text per instruction. The tests call it after Finish, when
    // the container holds the finished code.
    std::vector<std::string> Decode() {
        std::vector<std::string> all;
        for (const auto& d :
             WGFShaderCompilerEncoder::test::DecodeAll(container->GetCode(), container->GetCodeSize(), 0))
            all.push_back(d.text);
        return all;
    }
};

bool Mentions(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The first block of a shader (no block before it) under the two layout flags: with both, one
// all-ones 256-bit constant loaded and stored into element 0 of the mask stack; without the
// return flag, or without the lane flag, no store; a block after another never stores it.
TEST(Soa8BlockDriver, FirstBlockStoresAllLanesUnderBothFlags) {
    // A row with first set to false generates the same block behind another one, so it shows that
    // both flags together are still not enough.
    struct Case {
        bool laneFlag, returnFlag, first;
        bool store;
    };
    const Case cases[] = {{true, true, true, true},
                          {true, false, true, false},
                          {false, true, true, false},
                          {false, false, true, false},
                          {true, true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.laneFlag << c.returnFlag << c.first);
        EightLaneBlock b;
        ASSERT_NE(b.gen, nullptr);
        EXPECT_NE(dynamic_cast<CodeGeneratorSOA8*>(b.gen.get()), nullptr);
        b.gen->SetLayoutFlag1(c.laneFlag);
        b.gen->SetLayoutFlag2(c.returnFlag);
        // This block is never generated; it only serves as a non-null previous pointer. It is
        // declared outside the condition so that it is still alive when the second block is
        // generated.
        CBasicBlockScalar before(b.decl.get(), 0, b.decl->GetRegisterCount());
        CBasicBlockScalar block(b.decl.get(), 0, b.decl->GetRegisterCount());
        if (!c.first) block.previous = &before;
        b.gen->EmitPrologue();
        b.gen->GenerateBasicBlock(&block);
        b.gen->EmitEpilogue();
        b.gen->FinishFrame(true);
        b.gen->Finish();
        const std::vector<std::string> code = b.Decode();
        auto* eight = dynamic_cast<CodeGeneratorSOA8*>(b.gen.get());
        char slot23[32];
        // Builds the operand text as the decoder prints it, with the offset taken from the
        // generator's own layout. The test thus follows the layout if slots move, but it depends
        // on the printed form with rbx as the base and upper-case digits.
        std::snprintf(slot23, sizeof slot23, "[rbx+0x%02X]", eight->contextLayout->GetOffset(23, 0, 0));
        std::vector<std::string> stores;
        for (const std::string& t : code)
            if (t.rfind("vmovaps ", 0) == 0 && Mentions(t, slot23)) stores.push_back(t);
        if (!c.store) {
            EXPECT_TRUE(stores.empty());
            continue;
        }
        ASSERT_EQ(stores.size(), 1u);
        // The register stored holds the all-ones constant loaded before it.
        const std::string reg = stores[0].substr(stores[0].rfind(", ") + 2);
        EXPECT_EQ(reg.rfind("ymm", 0), 0u) << stores[0];
        bool loaded = false;
        // The search stops at the store, so a load after it does not count. Only a load from a
        // fixed address into the same register is accepted; the value it brings in is checked by
        // the test that runs the code.
        for (const std::string& t : code) {
            if (t == stores[0]) break;
            loaded = loaded || (t.rfind("vmovaps " + reg + ", [0x", 0) == 0);
        }
        EXPECT_TRUE(loaded) << stores[0];
    }
}

// The all-ones store run natively: element 0 of the mask stack holds eight all-ones lanes after
// the first block, and what lies after it is untouched.
TEST(Soa8BlockDriver, MaskStackElementHoldsEightActiveLanes) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    EightLaneBlock b;
    b.gen->SetLayoutFlag1(true);
    b.gen->SetLayoutFlag2(true);
    CBasicBlockScalar block(b.decl.get(), 0, b.decl->GetRegisterCount());
    b.gen->EmitPrologue();
    b.gen->GenerateBasicBlock(&block);
    b.gen->EmitEpilogue();
    b.gen->FinishFrame(true);
    b.gen->Finish();
    ContextHandle context;
    ASSERT_NE(context.context, nullptr);
    auto* base = static_cast<uint8_t*>(context.context->GetContextPointer(0));
    std::vector<std::string> code = b.Decode();
    int32_t offset = -1;
    // The offset is read from the decoded store itself. If no such store exists it stays at -1,
    // and the check below ends the test before anything is written to memory.
    for (const std::string& t : code)
        if (t.rfind("vmovaps [rbx+0x", 0) == 0 && Mentions(t, "ymm")) offset = std::stoi(t.substr(t.find("0x")), nullptr, 16);
    ASSERT_GE(offset, 0);
    // Fills the 32-byte element and the 32 bytes after it with a pattern. After the run the first
    // half must be all ones and the second half unchanged, so a store that is too narrow, too wide
    // or missing shows.
    std::memset(base + offset, 0x5A, 64);
    b.container->Execute(base);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(base[offset + i], 0xFF) << i;
    for (int i = 32; i < 64; ++i) EXPECT_EQ(base[offset + i], 0x5A) << i;
}

// A node kind without an eight-lane routine answers the eight-lane base-2 logarithm.
TEST(Soa8BlockDriver, KindWithoutEightLaneRoutineGetsTheLogarithm) {
    EightLaneBlock b;
    auto* gen = dynamic_cast<CodeGeneratorSOA8*>(b.gen.get());
    ASSERT_NE(gen, nullptr);
    // The comparisons are between addresses of table entries. The fallback is an ordinary entry
    // and not null, so a caller cannot tell from the answer that a kind has no routine and has to
    // know that before it asks.
    const RuntimeCallInfo* log2Entry = &RuntimeCallTable[4];
    EXPECT_EQ(gen->GetRuntimeCall(41), log2Entry);  // "add" has no routine
    EXPECT_EQ(gen->GetRuntimeCall(0), log2Entry);
    EXPECT_EQ(gen->GetRuntimeCall(174), log2Entry);  // the rounding has no eight-lane routine
    EXPECT_NE(gen->GetRuntimeCall(50), log2Entry);
    EXPECT_NE(gen->GetRuntimeCall(180), log2Entry);
}

// A 256-bit integer instruction that works lane by lane is split into its two 128-bit halves
// before the frame is finished; one that moves values between lanes (an unpack) cannot be split
// and is refused (-5), so no eight-lane program faults on a processor with AVX alone.
TEST(Soa8BlockDriver, IntegerInstructionsSplitIntoHalvesOrRefused) {
    {
        EightLaneBlock b;
        b.gen->EmitPrologue();
        auto& e = b.encoder;
        // A 256-bit integer add needs AVX2, so it must be split. The float add next to it is plain
        // AVX and can stay whole.
        e.VPADDD(e.GetRegisterYmm(1), e.GetRegisterYmm(2), e.GetRegisterYmm(3));
        e.VADDPS(e.GetRegisterYmm(1), e.GetRegisterYmm(2), e.GetRegisterYmm(3));
        b.gen->EmitEpilogue();
        b.gen->FinishFrame(true);
        ASSERT_NO_THROW(b.gen->Finish());
        std::vector<std::string> adds;
        for (const std::string& t : b.Decode())
            if (t.rfind("vpaddd", 0) == 0 || t.rfind("vextractf128", 0) == 0 || t.rfind("vinsertf128", 0) == 0)
                adds.push_back(t);
        // The order protects the operands. The upper halves are taken out and added in xmm15 and
        // xmm14 first, because writing xmm1 clears the upper half of ymm1. Only after the lower
        // add is the upper sum put back into ymm1.
        const std::vector<std::string> expected = {"vextractf128 xmm15, ymm2, 0x01", "vextractf128 xmm14, ymm3, 0x01",
                                                   "vpaddd xmm15, xmm15, xmm14", "vpaddd xmm1, xmm2, xmm3",
                                                   "vinsertf128 ymm1, ymm1, xmm15, 0x01"};
        EXPECT_EQ(adds, expected);
    }
    EightLaneBlock b;
    b.gen->EmitPrologue();
    auto& e = b.encoder;
    e.VPUNPCKLDQ(e.GetRegisterYmm(1), e.GetRegisterYmm(2), e.GetRegisterYmm(3));
    b.gen->EmitEpilogue();
    b.gen->FinishFrame(true);
    // The exception is caught by hand so that its code can be checked. Coming back from Finish
    // normally means the instruction was accepted, which is a failure here.
    try {
        b.gen->Finish();
        ADD_FAILURE() << "a 256-bit VPUNPCKLDQ was encoded";
    } catch (const VordaException& ex) {
        EXPECT_EQ(ex.code(), -5);
    }
}

}  // namespace
