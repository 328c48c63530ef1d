// The eight-lane SOA code generator around calls of routines of the calling convention (buffer,
// sampler, callback routines), which keep only the low 128 bits of xmm6-xmm15 and around which
// the generator clears the upper state: values computed before such a call and read after it
// keep all eight lanes. Programs compiled with width 8 at level 3 and run natively on an
// eight-lane type-7 context, every lane against a value computed in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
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
#include "framework/kernforge/jit/runtime/SamplerRoutines.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"
#include "framework/kernforge/jit/runtime/tests/RuntimeTestSupport.h"

namespace {

using namespace WGFShaderCompiler;
using jittest::Decl;
using jittest::Ins;
using jittest::Reg;
using jittest::Swz;
using namespace soa8test;

constexpr int32_t kOpcodeMul = 56;

// A structured buffer of `count` structures of `stride` bytes whose word w holds the float
// 1000 + w, ending at a guard page.
struct StructuredView {
    test::GuardedBuffer buffer;
    VdxResourceDesc desc{};
    StructuredView(uint32_t count, uint32_t stride) : buffer(count * stride) {
        for (uint32_t w = 0; w < count * stride / 4; ++w) buffer.as<float>()[w] = 1000.0f + static_cast<float>(w);
        desc.View.ElementCount = count;
        desc.View.Stride = stride;
        desc.View.Data = buffer.data();
    }
    // Component c of a structured read at (index, offset), 0 where the buffer routine's tests fail.
    float Read(uint32_t index, int32_t offset, uint32_t c) const {
        const int64_t o = offset;
        if (o < 0 || (o & 3) != 0 || o + 4 * int64_t{c + 1} > desc.View.Stride || index >= desc.View.ElementCount)
            return 0.0f;
        return 1000.0f + static_cast<float>((index * desc.View.Stride + static_cast<uint32_t>(o)) / 4 + c);
    }
};

ShaderOperand TempMask(int32_t reg, uint32_t mask) { return Reg(OPERAND_TYPE_TEMP, reg, mask); }

// "ld_structured" at an offset of each lane goes through the eight-lane buffer routine. Eight
// values are computed before the call (r0 = v0 + v1, r1 = v0 + v0, as integers), all of them
// summed into the structure index and read again after the call: lanes 4-7 of each must survive
// it (with more values live than the calling convention's changed registers hold, some stay in
// xmm6-xmm15, whose upper halves the routine and the cleared upper state do not keep), and every
// lane reads its own structure words.
TEST(Soa8Calls, ValuesLiveAcrossABufferRoutineCallKeepEightLanes) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    using namespace WGFShaderCompiler::opcode;
    const ShaderOperand r2x = TempC(2, 0);
    std::vector<DovrShaderInstruction> program = {
        Decl(OPCODE_DCL_TEMPS, 4), jittest::SlotDecl(OPCODE_DCL_RESOURCE_STRUCTURED, 0, 0, 16),
        Ins(kIadd, {TempOut(0), In(0), In(1)}),
        Ins(kIadd, {TempOut(1), In(0), In(0)}),
        Ins(kIadd, {TempMask(2, 0x10), TempC(0, 0), TempC(0, 1)})};
    for (const auto& [reg, c] : {std::pair{0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}})
        program.push_back(Ins(kIadd, {TempMask(2, 0x10), r2x, TempC(reg, static_cast<uint8_t>(c))}));
    program.push_back(Ins(kAnd, {TempMask(2, 0x10), r2x, jittest::Imm(7)}));
    program.push_back(Ins(kIshl, {TempMask(2, 0x20), InC(1, 0), jittest::Imm(2)}));
    program.push_back(
        Ins(kLdStructured, {TempOut(3), TempC(2, 0), TempC(2, 1), Swz(OPERAND_TYPE_RESOURCE, 0, 0, 1, 2, 3)}));
    program.push_back(Ins(kIadd, {Out(0), Temp(0), Temp(3)}));
    program.push_back(Ins(kIadd, {Out(1), Temp(1), Temp(3)}));
    program.push_back(Ins(OPCODE_MOV, {Out(2), Temp(3)}));
    program.push_back(Ins(OPCODE_RET));
    ContainerHandle code;
    ASSERT_EQ(Compile(code.container, program), 0) << RefusalReason(program);
    StructuredView view(5, 16);
    Pixels p{};
    uint32_t a[4][kLanes], b[4][kLanes];
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < kLanes; ++l) {
            a[c][l] = static_cast<uint32_t>((3 * c + l) % 4);
            b[c][l] = static_cast<uint32_t>((c + 2 * l) % 5);
            std::memcpy(&p.input[0][c][l], &a[c][l], 4);
            std::memcpy(&p.input[1][c][l], &b[c][l], 4);
        }
    RunWith(code.container, p, [&](IShaderContext* c) { c->BindResource(0, &view.desc, nullptr); });
    for (int l = 0; l < kLanes; ++l) {
        uint32_t index = 0;
        for (int c = 0; c < 4; ++c) index += (a[c][l] + b[c][l]) + 2 * a[c][l];
        index &= 7;
        const int32_t offset = static_cast<int32_t>(b[0][l] << 2);
        for (int c = 0; c < 4; ++c) {
            SCOPED_TRACE(testing::Message() << "component " << c << " lane " << l << " index " << index << " offset "
                                            << offset);
            const uint32_t loaded = Bits(view.Read(index, offset, static_cast<uint32_t>(c)));
            uint32_t o[3];
            for (int r = 0; r < 3; ++r) std::memcpy(&o[r], &p.output[r][c][l], 4);
            EXPECT_EQ(o[2], loaded);
            EXPECT_EQ(o[0], a[c][l] + b[c][l] + loaded);
            EXPECT_EQ(o[1], 2 * a[c][l] + loaded);
        }
    }
}

// A 4 x 3 image of four float channels, pixel (x, y) channel c holding 16 y + 4 x + c + 1, with
// the eight-lane point and bilinear routines in the descriptor's eight-lane slots.
struct FloatImage {
    static constexpr int kWidth = 4, kHeight = 3;
    float pixels[kHeight][kWidth][4];
    VdxResourceDesc desc{};
    FloatImage() {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 4; ++c) pixels[y][x][c] = static_cast<float>(16 * y + 4 * x + c + 1);
        desc.ImageData = pixels;
        desc.Width = kWidth;
        desc.Height = kHeight;
        desc.LastColumn = kWidth - 1;
        desc.LastRow = kHeight - 1;
        desc.Channels = 4;
        desc.BytesPerChannel = 4;
        for (int i = 0; i < 4; ++i) {
            desc.RowPitch[i] = kWidth * 16;
            desc.PixelSize[i] = 16;
        }
        desc.RoutineAt(1920) = reinterpret_cast<void*>(&SampleNearest8F4);
        desc.RoutineAt(1928) = reinterpret_cast<void*>(&SampleLinear8F4);
    }
    float Texel(int64_t x, int64_t y, int c) const {
        if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return 0.0f;
        return pixels[y][x][c];
    }
    float Nearest(float x, float y, int c) const {
        return Texel(static_cast<int64_t>(std::floor(x)), static_cast<int64_t>(std::floor(y)), c);
    }
    // Texel centres at i + 0.5, a zero border.
    float Linear(float x, float y, int c) const {
        const double u = x - 0.5, v = y - 0.5;
        const double i = std::floor(u), j = std::floor(v);
        const double fu = u - i, fv = v - j;
        const auto t = [&](double a, double b) { return static_cast<double>(Texel(static_cast<int64_t>(a), static_cast<int64_t>(b), c)); };
        return static_cast<float>((1 - fu) * (1 - fv) * t(i, j) + fu * (1 - fv) * t(i + 1, j) + (1 - fu) * fv * t(i, j + 1) +
                                  fu * fv * t(i + 1, j + 1));
    }
};

// "sample_nearest" and "sample_linear" at eight lanes call the image's eight-lane routines: every
// lane gets the texels of its own coordinates (lanes 4-7 differ from lanes 0-3, some outside the
// image), and a value computed before the calls keeps its eight lanes.
TEST(Soa8Calls, FilteredSamplesThroughTheEightLaneRoutines) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    using namespace WGFShaderCompiler::opcode;
    const ShaderOperand resource = Swz(OPERAND_TYPE_RESOURCE, 0, 0, 1, 2, 3);
    const ShaderOperand sampler = Reg(OPERAND_TYPE_SAMPLER, 0);
    const std::vector<DovrShaderInstruction> program = {
        Decl(OPCODE_DCL_TEMPS, 1), jittest::SlotDecl(OPCODE_DCL_RESOURCE, 0, 3),
        Ins(kOpcodeMul, {TempOut(0), In(1), In(1)}),
        Ins(kSampleNearest, {Out(0), In(0), resource, sampler}),
        Ins(kSampleLinear, {Out(1), In(0), resource, sampler}),
        Ins(OPCODE_ADD, {Out(2), Temp(0), In(1)}),
        Ins(OPCODE_RET)};
    ContainerHandle code;
    ASSERT_EQ(Compile(code.container, program), 0) << RefusalReason(program);
    FloatImage image;
    const float xs[kLanes] = {0.5f, 1.5f, 2.25f, 3.75f, 1.0f, 4.5f, -0.5f, 2.5f};
    const float ys[kLanes] = {0.5f, 0.5f, 1.75f, 2.5f, 1.0f, 0.5f, 1.5f, 3.25f};
    Pixels p{};
    for (int l = 0; l < kLanes; ++l) {
        p.input[0][0][l] = xs[l];
        p.input[0][1][l] = ys[l];
        for (int c = 0; c < 4; ++c) p.input[1][c][l] = 0.5f * static_cast<float>(1 + 5 * c + l);
    }
    RunWith(code.container, p, [&](IShaderContext* c) { c->BindResource(0, &image.desc, nullptr); });
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < kLanes; ++l) {
            SCOPED_TRACE(testing::Message() << "component " << c << " lane " << l);
            EXPECT_EQ(p.output[0][c][l], image.Nearest(xs[l], ys[l], c));
            EXPECT_EQ(p.output[1][c][l], image.Linear(xs[l], ys[l], c));
            const float v1 = p.input[1][c][l];
            EXPECT_EQ(p.output[2][c][l], v1 * v1 + v1);
        }
}

// Routines of the test standing in for a resource's "ld" routine and a view's typed routines at
// eight lanes: blocks of component c of lane l at word 8c + l. The load routines answer from the
// coordinates; the store routine keeps what it is given.
uint32_t Answer(uint32_t x, uint32_t y, int c) { return 1000u * x + 10u * y + static_cast<uint32_t>(c); }
__attribute__((ms_abi)) void LoadRoutine8(const void*, const uint32_t* coordinates, uint32_t* values, const void*) {
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < kLanes; ++l) values[8 * c + l] = Answer(coordinates[l], coordinates[8 + l], c);
}
__attribute__((ms_abi)) void MultisampleLoadRoutine8(const void*, const uint32_t* coordinates, uint32_t* values,
                                                     const uint32_t* samples) {
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < kLanes; ++l)
            values[8 * c + l] = Answer(coordinates[l], coordinates[8 + l], c) + 100000u * samples[l];
}
__attribute__((ms_abi)) void TypedLoadRoutine8(const VdxResourceDesc*, const uint32_t* coordinates, uint32_t* values) {
    LoadRoutine8(nullptr, coordinates, values, nullptr);
}
uint32_t gStoredCoordinates[2][kLanes];
uint32_t gStoredValues[4][kLanes];
int gStoreCalls = 0;
__attribute__((ms_abi)) void TypedStoreRoutine8(const VdxResourceDesc*, const uint32_t* coordinates,
                                                const uint32_t* values) {
    ++gStoreCalls;
    for (int l = 0; l < kLanes; ++l) {
        gStoredCoordinates[0][l] = coordinates[l];
        gStoredCoordinates[1][l] = coordinates[8 + l];
        for (int c = 0; c < 4; ++c) gStoredValues[c][l] = values[8 * c + l];
    }
}

// "ld" and "ld2dms" of a t#, "ld_uav_typed" and "store_uav_typed" of a u# at eight lanes call the eight-lane
// slots of their descriptors with the coordinates of all eight lanes and take back eight lanes;
// a value computed before the calls keeps its eight lanes.
TEST(Soa8Calls, ResourceLoadAndTypedViewsCallTheEightLaneSlots) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    using namespace WGFShaderCompiler::opcode;
    const std::vector<DovrShaderInstruction> program = {
        Decl(OPCODE_DCL_TEMPS, 1), jittest::SlotDecl(OPCODE_DCL_RESOURCE, 0, 3),
        jittest::SlotDecl(OPCODE_DCL_UAV_TYPED, 1, 3), jittest::SlotDecl(OPCODE_DCL_RESOURCE, 2, 4),
        Ins(kOpcodeMul, {TempOut(0), In(1), In(1)}),
        Ins(kLd, {Out(0), In(0), Swz(OPERAND_TYPE_RESOURCE, 0, 0, 1, 2, 3)}),
        Ins(kLd2dms, {Out(3), In(0), Swz(OPERAND_TYPE_RESOURCE, 2, 0, 1, 2, 3), InC(0, 2)}),
        Ins(kLdUavTyped, {Out(1), In(0), Swz(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 1, 0, 1, 2, 3)}),
        Ins(kStoreUavTyped, {Reg(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 1), In(0), In(1)}),
        Ins(OPCODE_ADD, {Out(2), Temp(0), In(1)}),
        Ins(OPCODE_RET)};
    ContainerHandle code;
    ASSERT_EQ(Compile(code.container, program), 0) << RefusalReason(program);
    VdxResourceDesc texture{}, view{}, multisampled{};
    texture.RoutineAt(0x4B0) = reinterpret_cast<void*>(&LoadRoutine8);
    multisampled.RoutineAt(0x5F8) = reinterpret_cast<void*>(&MultisampleLoadRoutine8);
    view.RoutineAt(1208) = reinterpret_cast<void*>(&TypedLoadRoutine8);
    view.RoutineAt(1232) = reinterpret_cast<void*>(&TypedStoreRoutine8);
    Pixels p{};
    uint32_t x[kLanes], y[kLanes], sample[kLanes];
    for (int l = 0; l < kLanes; ++l) {
        x[l] = static_cast<uint32_t>(3 * l + 1);
        y[l] = static_cast<uint32_t>(7 - l);
        sample[l] = static_cast<uint32_t>((3 * l) % 5);
        std::memcpy(&p.input[0][0][l], &x[l], 4);
        std::memcpy(&p.input[0][1][l], &y[l], 4);
        std::memcpy(&p.input[0][2][l], &sample[l], 4);
        for (int c = 0; c < 4; ++c) p.input[1][c][l] = 0.25f * static_cast<float>(2 + 3 * c + l);
    }
    gStoreCalls = 0;
    RunWith(code.container, p, [&](IShaderContext* c) {
        c->BindResource(0, &texture, nullptr);
        c->BindResource(2, &multisampled, nullptr);
        c->BindUAV(1, &view);
    });
    EXPECT_EQ(gStoreCalls, 1);
    for (int l = 0; l < kLanes; ++l) {
        EXPECT_EQ(gStoredCoordinates[0][l], x[l]) << "lane " << l;
        EXPECT_EQ(gStoredCoordinates[1][l], y[l]) << "lane " << l;
        for (int c = 0; c < 4; ++c) {
            SCOPED_TRACE(testing::Message() << "component " << c << " lane " << l);
            uint32_t o[4];
            for (int r = 0; r < 4; ++r) std::memcpy(&o[r], &p.output[r][c][l], 4);
            EXPECT_EQ(o[0], Answer(x[l], y[l], c));
            EXPECT_EQ(o[1], Answer(x[l], y[l], c));
            EXPECT_EQ(o[3], Answer(x[l], y[l], c) + 100000u * sample[l]);
            EXPECT_EQ(gStoredValues[c][l], Bits(p.input[1][c][l]));
            const float v1 = p.input[1][c][l];
            EXPECT_EQ(p.output[2][c][l], v1 * v1 + v1);
        }
    }
}

__attribute__((ms_abi)) void SamplePositionRoutine8(uint32_t* positions, const uint32_t* samples) {
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < kLanes; ++l) positions[8 * c + l] = samples[l] * 16u + static_cast<uint32_t>(c);
}

// "samplepos" calls the descriptor's eight-lane slot with the sample index of every lane, and
// "bufinfo" spreads the view's element count over the eight lanes.
TEST(Soa8Calls, SamplePositionAndBufferInfoAtEightLanes) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    using namespace WGFShaderCompiler::opcode;
    const std::vector<DovrShaderInstruction> program = {
        Decl(OPCODE_DCL_TEMPS, 1), jittest::SlotDecl(OPCODE_DCL_RESOURCE, 0, 4),
        jittest::SlotDecl(OPCODE_DCL_RESOURCE_RAW, 1),
        Ins(kOpcodeMul, {TempOut(0), In(1), In(1)}),
        Ins(kSamplepos, {Out(0), Swz(OPERAND_TYPE_RESOURCE, 0, 0, 1, 2, 3), InC(0, 0)}),
        Ins(kBufinfo, {Reg(OPERAND_TYPE_OUTPUT, 1, 0x10), Swz(OPERAND_TYPE_RESOURCE, 1, 0, 1, 2, 3)}),
        Ins(OPCODE_ADD, {Out(2), Temp(0), In(1)}),
        Ins(OPCODE_RET)};
    ContainerHandle code;
    ASSERT_EQ(Compile(code.container, program), 0) << RefusalReason(program);
    VdxResourceDesc texture{}, buffer{};
    texture.RoutineAt(1664) = reinterpret_cast<void*>(&SamplePositionRoutine8);
    buffer.View.ElementCount = 4242;
    Pixels p{};
    uint32_t samples[kLanes];
    for (int l = 0; l < kLanes; ++l) {
        samples[l] = static_cast<uint32_t>(7 - l);
        std::memcpy(&p.input[0][0][l], &samples[l], 4);
        for (int c = 0; c < 4; ++c) p.input[1][c][l] = 0.5f * static_cast<float>(1 + 3 * c + l);
    }
    RunWith(code.container, p, [&](IShaderContext* c) {
        c->BindResource(0, &texture, nullptr);
        c->BindResource(1, &buffer, nullptr);
    });
    for (int l = 0; l < kLanes; ++l) {
        uint32_t count;
        std::memcpy(&count, &p.output[1][0][l], 4);
        EXPECT_EQ(count, 4242u) << "lane " << l;
        for (int c = 0; c < 4; ++c) {
            SCOPED_TRACE(testing::Message() << "component " << c << " lane " << l);
            uint32_t position;
            std::memcpy(&position, &p.output[0][c][l], 4);
            EXPECT_EQ(position, samples[l] * 16u + static_cast<uint32_t>(c));
            const float v1 = p.input[1][c][l];
            EXPECT_EQ(p.output[2][c][l], v1 * v1 + v1);
        }
    }
}

}  // namespace
