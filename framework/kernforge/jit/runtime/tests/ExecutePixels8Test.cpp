#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstring>
#include <memory>
#include <vector>

#include "framework/kernforge/jit/encoder/Encoder.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/jit/runtime/ExecutePixels8.h"
#include "framework/kernforge/jit/runtime/IShaderContext.h"
#include "framework/kernforge/jit/runtime/StaticContextLayouts.h"
#include "framework/kernforge/jit/runtime/VdxFloatStateGuard.h"
#include "framework/kernforge/jit/runtime/tests/RuntimeTestSupport.h"

namespace WGFShaderCompiler {
namespace {

using namespace WGFShaderCompilerEncoder;

uint32_t gKernelMxcsr = 0;

// The loop's runtime side: a width-8 custom-shader context with input registers 0 and 1 and
// output register 0 bound, and a kernel that writes output (position x, position y, input x,
// input y), counts its calls in the status word and keeps the control register it ran with.
class PixelLoop {
public:
    PixelLoop() : container_(CreateCodeContainer()), context_(CreateShaderContext(7, 8, 1)) {
        input_.resize(2 * 128 + 31);
        output_.resize(128 + 31);
        registers_ = {context_, input_.data(), output_.data()};
        context_->BindInput(0, Register(input_, 0));
        context_->BindInput(1, Register(input_, 1));
        context_->BindOutputBuffer(Register(output_, 0));
        Build();
    }
    ~PixelLoop() {
        context_->Release();
        container_->Release();
    }

    int32_t Run(const VdxPixelRect& rect, const VdxImageBufferDesc& out, const VdxImageBufferDesc& in, bool hasInput) {
        return ExecutePixels8(registers_, rect, out, in, container_, hasInput);
    }
    float* InputRegister(int i) { return reinterpret_cast<float*>(Register(input_, i)); }

private:
    static uint8_t* Register(std::vector<uint8_t>& storage, int i) {
        return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(storage.data()) + 31) & ~uintptr_t{31}) + 128 * i;
    }

    void Build() {
        CEncoder e(SseInstructionTable);
        e.Begin(16, 0, 8);
        const UnifiedShaderContextLayout& l = GetStaticLayout(ContextKind::Custom, 8);
        auto at = [&](uint8_t base, uint32_t offset, uint32_t bits) {
            return e.MakeBaseMemory(base, static_cast<int32_t>(offset), bits);
        };
        e.MOV(e.GetRegister64(0), at(1, 0, 64));
        e.MOV(e.GetRegister64(2), at(0, l.GetLayoutEntry(CustomEntry::kInput).Offset, 64));
        e.MOV(e.GetRegister64(8), at(0, l.GetLayoutEntry(CustomEntry::kInput + 1).Offset, 64));
        e.MOV(e.GetRegister64(9), at(0, l.GetLayoutEntry(CustomEntry::kOutput).Offset, 64));
        const struct {
            uint8_t base;
            uint32_t from, to;
        } copies[] = {{2, 0, 0}, {2, 32, 32}, {8, 0, 64}, {8, 32, 96}};
        for (const auto& c : copies)
            for (uint32_t half = 0; half < 2; ++half) {
                e.MOVUPS(e.GetRegisterXmm(0), at(c.base, c.from + 16 * half, 128));
                e.MOVUPS(at(9, c.to + 16 * half, 128), e.GetRegisterXmm(0));
            }
        e.MOV(e.GetRegister64(10), at(0, l.GetLayoutEntry(CustomEntry::kExceptionFlag).Offset, 64));
        e.INC(at(10, 0, 32));
        e.MOV(e.GetRegister64(11), e.MakeImmediate64(reinterpret_cast<int64_t>(&gKernelMxcsr)));
        e.STMXCSR(at(11, 0, 32));
        e.RET_NEAR();
        ASSERT_EQ(e.Finish(container_->GetCodeBlock()), kStatusOk);
        container_->SetEntryPoint();
    }

    CCodeContainer* container_;
    IShaderContext* context_;
    std::vector<uint8_t> input_, output_;
    PixelLoopRegisters registers_;
};

// An image of `channels` floats per pixel whose last byte is followed by a guard page; pixel
// (x, y) channel c holds 1000 y + 10 x + c.
struct TestImage {
    TestImage(int width, int height, int channels, int padding = 0)
        : memory(size_t(width * channels * 4 + padding) * (height - 1) + size_t(width) * channels * 4) {
        desc = {width, height, width * channels * 4 + padding, channels, channels * 4, memory.data(), 0.5f, 2.0f, 10.5f, 20.5f};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < channels; ++c) *At(x, y, c) = 1000.0f * y + 10.0f * x + c;
    }
    float* At(int x, int y, int c) {
        return reinterpret_cast<float*>(memory.data() + size_t(y) * desc.rowPitch) + x * desc.channels + c;
    }
    test::GuardedBuffer memory;
    VdxImageBufferDesc desc;
};

// Position x of a column as the loop computes it: the first group's, plus the step per group.
float PositionX(const VdxImageBufferDesc& out, int left, int column) {
    const int group = (column - left) / 8, lane = (column - left) % 8;
    float x = ((static_cast<float>(left) + static_cast<float>(lane)) + out.originX) * out.pixelWidth;
    for (int g = 0; g < group; ++g) x += 8.0f * out.pixelWidth;
    return x;
}

TEST(ExecutePixels8Test, RectanglesWithAndWithoutTails) {
    if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "no AVX";
    PixelLoop loop;
    for (int width : {16, 19, 5, 1, 8}) {
        SCOPED_TRACE(width);
        TestImage out(30, 4, 4), in(30, 4, 4);
        const TestImage untouched(30, 4, 4);
        const VdxPixelRect rect = {3, 1, 3 + width, 3};
        const int32_t status = loop.Run(rect, out.desc, in.desc, true);
        EXPECT_EQ(status, 2 * ((width + 7) / 8));  // one call per group of eight, per row
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 30; ++x) {
                const bool inside = y >= 1 && y < 3 && x >= 3 && x < 3 + width;
                if (!inside) {
                    for (int c = 0; c < 4; ++c) ASSERT_EQ(*out.At(x, y, c), *const_cast<TestImage&>(untouched).At(x, y, c));
                    continue;
                }
                EXPECT_EQ(*out.At(x, y, 0), PositionX(out.desc, 3, x)) << x;
                EXPECT_EQ(*out.At(x, y, 1), (static_cast<float>(y) + 20.5f) * 2.0f);
                EXPECT_EQ(*out.At(x, y, 2), *in.At(x, y, 0));
                EXPECT_EQ(*out.At(x, y, 3), *in.At(x, y, 1));
            }
    }
    // The lanes of a tail past the rectangle continue the row's positions.
    TestImage out(30, 1, 1), in(30, 1, 1);
    loop.Run({0, 0, 5, 1}, out.desc, in.desc, false);
    for (int lane = 0; lane < 8; ++lane) EXPECT_EQ(loop.InputRegister(0)[lane], PositionX(out.desc, 0, lane));
    EXPECT_EQ(loop.InputRegister(0)[16], 0.0f);  // z
    EXPECT_EQ(*out.At(5, 0, 0), 50.0f);
}

TEST(ExecutePixels8Test, EmptyRectanglesAndUnhandledChannelCountsRunNothing) {
    if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "no AVX";
    PixelLoop loop;
    TestImage out(16, 2, 4), in(16, 2, 4);
    const VdxPixelRect empty[] = {{4, 0, 4, 2}, {4, 1, 12, 1}, {4, 2, 12, 1}, {12, 0, 4, 2}};
    for (const VdxPixelRect& r : empty) EXPECT_EQ(loop.Run(r, out.desc, in.desc, true), 0);
    EXPECT_EQ(*out.At(4, 0, 0), 40.0f);
    for (int channels : {0, 5}) {
        TestImage odd(16, 2, 5);
        odd.desc.channels = channels;
        EXPECT_EQ(loop.Run({0, 0, 16, 2}, odd.desc, in.desc, false), 0);
        EXPECT_EQ(odd.memory.as<float>()[5], 10.0f);  // pixel 1 untouched
    }
}

TEST(ExecutePixels8Test, ChannelCountsMayDifferAndRowsEndAtTheBuffer) {
    if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "no AVX";
    PixelLoop loop;
    // Four input channels, one output channel: each pixel receives component x.
    TestImage in(12, 2, 4), narrow(12, 2, 1);
    EXPECT_EQ(loop.Run({0, 0, 12, 2}, narrow.desc, in.desc, true), 4);
    for (int x = 0; x < 12; ++x) EXPECT_EQ(*narrow.At(x, 1, 0), PositionX(narrow.desc, 0, x));
    // A two-channel output whose rectangle ends at the buffer's last pixel, from a one-channel
    // input: the input lands in component z.
    TestImage two(11, 3, 2), one(11, 3, 1);
    EXPECT_EQ(loop.Run({1, 2, 11, 3}, two.desc, one.desc, true), 2);
    EXPECT_EQ(*two.At(10, 2, 0), PositionX(two.desc, 1, 10));
    EXPECT_EQ(*two.At(10, 2, 1), (2.0f + 20.5f) * 2.0f);
    // Padded rows, equal channel counts of three.
    TestImage three(9, 2, 3, 20), source(9, 2, 3, 4);
    EXPECT_EQ(loop.Run({0, 0, 9, 2}, three.desc, source.desc, true), 4);
    EXPECT_EQ(*three.At(8, 1, 2), *source.At(8, 1, 0));
    // A pointwise kernel without input pixels runs on what input register 1 held.
    TestImage nothing(9, 1, 4);
    nothing.desc.pixels = nullptr;
    EXPECT_EQ(loop.Run({0, 0, 9, 2}, three.desc, nothing.desc, true), 4);
}

TEST(ExecutePixels8Test, ControlRegisterDuringAndAfterTheLoop) {
    if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "no AVX";
    PixelLoop loop;
    TestImage out(8, 1, 4), in(8, 1, 4);
    const uint32_t saved = _mm_getcsr();
    const struct {
        uint32_t before, during;
    } cases[] = {{0x1F80, 0x1F80}, {0x1F84, 0x9FC0}, {0x1D80, 0x9FC0}, {0x9FC0, 0x9FC0}};
    for (const auto& c : cases) {
        _mm_setcsr(c.before);
        loop.Run({0, 0, 8, 1}, out.desc, in.desc, true);
        const uint32_t after = _mm_getcsr();
        _mm_setcsr(saved);
        EXPECT_EQ(gKernelMxcsr, c.during) << std::hex << c.before;
        EXPECT_EQ(after, c.before);
    }
    // The guard on its own restores the register when an exception leaves its scope.
    _mm_setcsr(0x1F84);
    try {
        VdxFloatStateGuard guard;
        EXPECT_EQ(_mm_getcsr(), 0x9FC0u);
        EXPECT_TRUE(guard.Changed());
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(_mm_getcsr(), 0x1F84u);
    _mm_setcsr(saved);
}

}  // namespace
}  // namespace WGFShaderCompiler
