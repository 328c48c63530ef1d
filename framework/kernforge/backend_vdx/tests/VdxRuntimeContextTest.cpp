// Runtime contexts: register storage and bindings, the pools, and the per-pixel loop running a
// kernel built with the encoder over images that end at a guard page.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "framework/kernforge/backend_vdx/VdxContextPools.h"
#include "framework/kernforge/backend_vdx/VdxRuntimeContext.h"
#include "framework/kernforge/jit/core/VdxConstantContext.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/encoder/Encoder.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/jit/runtime/IShaderContext.h"
#include "framework/kernforge/jit/runtime/StaticContextLayouts.h"
#include "framework/kernforge/jit/runtime/tests/RuntimeTestSupport.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {
namespace {

using namespace WGFShaderCompiler;
using namespace WGFShaderCompilerEncoder;

uint32_t gKernelMxcsr = 0;

// A custom-shader kernel of `width` lanes that writes output register 0 = (input 0 x, input 0
// y, input 1 x, input 1 y), adds one to the exception flag per call and keeps the control
// register it ran with.
class Kernel {
public:
    explicit Kernel(uint32_t width) : container_(CreateCodeContainer()) {
        CEncoder e(SseInstructionTable);
        e.Begin(16, 0, width);
        const UnifiedShaderContextLayout& l = GetStaticLayout(ContextKind::Custom, width);
        auto at = [&](uint8_t base, uint32_t offset, uint32_t bits) {
            return e.MakeBaseMemory(base, static_cast<int32_t>(offset), bits);
        };
        const uint32_t component = 4 * width;  // bytes of one component of all lanes
        e.MOV(e.GetRegister64(0), at(1, 0, 64));
        e.MOV(e.GetRegister64(2), at(0, l.GetLayoutEntry(CustomEntry::kInput).Offset, 64));
        e.MOV(e.GetRegister64(8), at(0, l.GetLayoutEntry(CustomEntry::kInput + 1).Offset, 64));
        e.MOV(e.GetRegister64(9), at(0, l.GetLayoutEntry(CustomEntry::kOutput).Offset, 64));
        const struct {
            uint8_t base;
            uint32_t from, to;
        } copies[] = {{2, 0, 0}, {2, component, component}, {8, 0, 2 * component}, {8, component, 3 * component}};
        for (const auto& c : copies)
            for (uint32_t part = 0; part < component / 16; ++part) {
                e.MOVUPS(e.GetRegisterXmm(0), at(c.base, c.from + 16 * part, 128));
                e.MOVUPS(at(9, c.to + 16 * part, 128), e.GetRegisterXmm(0));
            }
        e.MOV(e.GetRegister64(10), at(0, l.GetLayoutEntry(CustomEntry::kExceptionFlag).Offset, 64));
        e.INC(at(10, 0, 32));
        e.MOV(e.GetRegister64(11), e.MakeImmediate64(reinterpret_cast<int64_t>(&gKernelMxcsr)));
        e.STMXCSR(at(11, 0, 32));
        e.RET_NEAR();
        EXPECT_EQ(e.Finish(container_->GetCodeBlock()), kStatusOk);
        container_->SetEntryPoint();
    }
    ~Kernel() { container_->Release(); }
    ICodeContainer* code() const { return container_; }

private:
    CCodeContainer* container_;
};

// An image of `channels` floats per pixel whose last byte is followed by a guard page; pixel
// (x, y) channel c holds 1000 y + 10 x + c.
struct TestImage {
    TestImage(int width, int height, int channels)
        : memory(size_t(width) * channels * 4 * height),
          desc{width, height, width * channels * 4, channels, channels * 4, memory.data(), 0.5f, 2.0f, 10.5f, 20.5f} {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < channels; ++c) *at(x, y, c) = value(x, y, c);
    }
    static float value(int x, int y, int c) { return 1000.0f * y + 10.0f * x + c; }
    float* at(int x, int y, int c) {
        return reinterpret_cast<float*>(memory.data() + size_t(y) * desc.rowPitch) + x * desc.channels + c;
    }
    test::GuardedBuffer memory;
    VdxImageBufferDesc desc;
};

// Position x of a column as the loop computes it: the group's first lane plus the step per
// group, added group by group.
float positionX(const VdxImageBufferDesc& out, int left, int column, int lanes) {
    const int group = (column - left) / lanes, lane = (column - left) % lanes;
    float x = ((static_cast<float>(left) + static_cast<float>(lane)) + out.originX) * out.pixelWidth;
    for (int g = 0; g < group; ++g) x += static_cast<float>(lanes) * out.pixelWidth;
    return x;
}
float positionY(const VdxImageBufferDesc& out, int row) { return (static_cast<float>(row) + out.originY) * out.pixelHeight; }

VdxRuntimeContext makeContext(int32_t width) { return VdxRuntimeContext(width, VdxContextInfo(2, 1, 0, 16)); }

TEST(VdxRuntimeContextTest, RegistersAreRaisedToTwoInputsAndOneOutput) {
    VdxRuntimeContext narrow(1, VdxContextInfo(1, 0, 0, -1));
    EXPECT_EQ(narrow.width(), 1);
    EXPECT_EQ(narrow.info(), VdxContextInfo(2, 1, 0, 4096));
    EXPECT_EQ(narrow.shaderContext()->GetVectorWidth(), 1u);

    int32_t token = 5;
    auto* out0 = static_cast<uint8_t*>(narrow.mapRegisters(token, OPERAND_TYPE_OUTPUT, 0));
    EXPECT_EQ(token, 1);
    ASSERT_NE(out0, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(out0) % 32, 0u);
    EXPECT_EQ(static_cast<uint8_t*>(narrow.mapRegisters(token, OPERAND_TYPE_OUTPUT, 3)), out0 + 48);
    EXPECT_EQ(narrow.mapRegisters(token, 1, 0), nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(reinterpret_cast<float*>(out0)[i], 0.0f);  // cleared
    narrow.unmapRegisters(token);
    EXPECT_EQ(token, 0);

    // The JIT context reads the storage: input register i at 16 i from the first.
    auto* slots = static_cast<void**>(narrow.shaderContext()->GetInputTable());
    EXPECT_EQ(slots[0], narrow.inputRegister(0));
    EXPECT_EQ(slots[1], narrow.inputRegister(1));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(narrow.inputRegister(1)) - reinterpret_cast<uint8_t*>(narrow.inputRegister(0)), 16);

    VdxRuntimeContext wide(8, VdxContextInfo(3, 2, 0, 10));
    EXPECT_EQ(wide.mapRegisters(token, OPERAND_TYPE_OUTPUT, 0), nullptr);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(wide.inputRegister8(2)) - reinterpret_cast<uint8_t*>(wide.inputRegister8(0)), 256);
    EXPECT_EQ(wide.outputRegister8(1), wide.outputRegister(1));
    EXPECT_EQ(wide.shaderContext()->GetVectorWidth(), 8u);
}

TEST(VdxRuntimeContextTest, ConstantBuffersAreBoundWithTheirRegisterCounts) {
    VdxConstantContext constants(3);
    constants.ReserveRegisters(0, 2);
    constants.ReserveRegisters(2, 5);
    constants.SetFloat4(2, 4, 1.0f, 2.0f, 3.0f, 4.0f);
    VdxRuntimeContext context = makeContext(4);
    context.bindConstantBuffers(&constants);
    EXPECT_EQ(context.shaderContext()->GetConstantBuffer(0), reinterpret_cast<const void*>(constants.AlignedBuffer(0)));
    EXPECT_EQ(context.shaderContext()->GetConstantBuffer(1), nullptr);
    const auto* buffer2 = static_cast<const float*>(context.shaderContext()->GetConstantBuffer(2));
    EXPECT_EQ(buffer2[4 * 4 + 3], 4.0f);
}

TEST(VdxRuntimeContextTest, PoolsHandOutOnlyTheRequestedWidth) {
    drainContextPools();
    const size_t blocks = Memory::liveBlocks(kMemoryTypeObject);
    EXPECT_EQ(takePooledContext(1), nullptr);
    EXPECT_EQ(takePooledContext(4), nullptr);

    auto* four = new (kMemoryTypeObject, __FILE__, __LINE__) VdxRuntimeContext(4, VdxContextInfo());
    auto* eight = new (kMemoryTypeObject, __FILE__, __LINE__) VdxRuntimeContext(8, VdxContextInfo());
    auto* one = new (kMemoryTypeObject, __FILE__, __LINE__) VdxRuntimeContext(1, VdxContextInfo());
    returnPooledContext(eight);
    returnPooledContext(four);
    returnPooledContext(one);
    EXPECT_EQ(pooledContextCount(4), 1);
    EXPECT_EQ(pooledContextCount(8), 1);
    EXPECT_EQ(takePooledContext(4), four);
    EXPECT_EQ(takePooledContext(4), nullptr);  // the width-8 context stays where it is
    EXPECT_EQ(takePooledContext(2), nullptr);
    returnPooledContext(four);

    // A context of a width no pool serves is deleted when given back.
    returnPooledContext(new (kMemoryTypeObject, __FILE__, __LINE__) VdxRuntimeContext(2, VdxContextInfo()));
    drainContextPools();
    for (int32_t w : {1, 4, 8}) EXPECT_EQ(pooledContextCount(w), 0);
    EXPECT_EQ(takePooledContext(8), nullptr);
    EXPECT_EQ(Memory::liveBlocks(kMemoryTypeObject), blocks);
}

TEST(VdxRuntimeContextTest, OnlyTheRectangleChanges) {
    Kernel kernel(4);
    VdxRuntimeContext context = makeContext(4);
    for (int channels = 1; channels <= 4; ++channels)
        for (int width = 1; width <= 9; ++width)
            for (int margin : {0, 3})  // 0: the rectangle ends at the row's (and buffer's) last pixel
                for (bool pointwise : {false, true}) {
                    SCOPED_TRACE(testing::Message() << channels << " channels, " << width << " wide, margin " << margin
                                                    << (pointwise ? ", pointwise" : ""));
                    const int left = 2, imageWidth = left + width + margin;
                    TestImage out(imageWidth, 3, channels), in(imageWidth, 3, channels);
                    const VdxPixelRect rect = {left, 1, left + width, 3};
                    const int32_t status = context.executePerPixel(rect, out.desc, in.desc, kernel.code(), pointwise, false);
                    EXPECT_EQ(status, 2 * ((width + 3) / 4));  // one call per group of four, per row
                    for (int y = 0; y < 3; ++y)
                        for (int x = 0; x < imageWidth; ++x) {
                            const bool inside = y >= 1 && x >= left && x < left + width;
                            const float expected[4] = {positionX(out.desc, left, x, 4), positionY(out.desc, y),
                                                       TestImage::value(x, y, 0),
                                                       channels >= 2 ? TestImage::value(x, y, 1) : 0.0f};
                            for (int c = 0; c < channels; ++c) {
                                if (!inside) {
                                    ASSERT_EQ(*out.at(x, y, c), TestImage::value(x, y, c)) << x << "," << y;
                                } else if (c < 2 || pointwise) {
                                    ASSERT_EQ(*out.at(x, y, c), expected[c]) << x << "," << y << " c" << c;
                                }
                            }
                        }
                }
}

TEST(VdxRuntimeContextTest, PointwiseChannelCountsMayDiffer) {
    Kernel kernel(4);
    VdxRuntimeContext context = makeContext(4);
    // Four input channels, one output channel: only channel x is stored.
    TestImage in(7, 2, 4), narrow(7, 2, 1);
    EXPECT_EQ(context.executePerPixel({0, 0, 7, 2}, narrow.desc, in.desc, kernel.code(), true, false), 4);
    for (int x = 0; x < 7; ++x) EXPECT_EQ(*narrow.at(x, 1, 0), positionX(narrow.desc, 0, x, 4));
    // One input channel into four output channels ending at the buffer: z from the input, w 0.
    TestImage one(5, 2, 1), four(5, 2, 4);
    EXPECT_EQ(context.executePerPixel({1, 1, 5, 2}, four.desc, one.desc, kernel.code(), true, false), 1);
    EXPECT_EQ(*four.at(4, 1, 2), TestImage::value(4, 1, 0));
    EXPECT_EQ(*four.at(4, 1, 3), 0.0f);
    EXPECT_EQ(*four.at(0, 1, 2), TestImage::value(0, 1, 2));  // left of the rectangle
    // Without input pixels input register 1 keeps what it held.
    TestImage nothing(5, 2, 1);
    nothing.desc.pixels = nullptr;
    context.inputRegister(1)[0] = 77.0f;
    EXPECT_EQ(context.executePerPixel({0, 0, 1, 1}, four.desc, nothing.desc, kernel.code(), true, false), 1);
    EXPECT_EQ(*four.at(0, 0, 2), 77.0f);
    // Output channel counts without a path compute nothing.
    TestImage five(4, 1, 4);
    five.desc.channels = 5;
    EXPECT_EQ(context.executePerPixel({0, 0, 4, 1}, five.desc, five.desc, kernel.code(), false, false), 0);
    EXPECT_EQ(five.memory.as<float>()[4], TestImage::value(1, 0, 0));
}

TEST(VdxRuntimeContextTest, AdjacentSlicesRunOnTwoThreadsAtOnce) {
    Kernel kernel(4);
    TestImage out(13, 40, 1), in(13, 40, 1);
    for (int round = 0; round < 20; ++round) {
        auto run = [&](VdxPixelRect rect) {
            VdxRuntimeContext context = makeContext(4);
            for (int y = rect.y0; y < rect.y1; ++y)
                context.executePerPixel({rect.x0, y, rect.x1, y + 1}, out.desc, in.desc, kernel.code(), true, false);
        };
        std::thread left(run, VdxPixelRect{0, 0, 6, 40}), right(run, VdxPixelRect{6, 0, 13, 40});
        left.join();
        right.join();
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 13; ++x)
                ASSERT_EQ(*out.at(x, y, 0), positionX(out.desc, x < 6 ? 0 : 6, x, 4)) << x << "," << y;
    }
}

TEST(VdxRuntimeContextTest, RowsPastTwoGibibytesAreAddressedWithoutWrapping) {
    // Rows 2 and 3 of an image whose rows are 1 GiB apart lie 2 and 3 GiB after its start; only
    // the pages holding their first pixels are accessible.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t gib = size_t{1} << 30;
    auto* base = static_cast<uint8_t*>(
        mmap(nullptr, 3 * gib + page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    ASSERT_EQ(mprotect(base + 2 * gib, page, PROT_READ | PROT_WRITE), 0);
    ASSERT_EQ(mprotect(base + 3 * gib, page, PROT_READ | PROT_WRITE), 0);
    VdxImageBufferDesc image = {5, 4, static_cast<int32_t>(gib), 4, 16, base, 1.0f, 1.0f, 0.5f, 0.5f};
    Kernel kernel4(4);
    VdxRuntimeContext context = makeContext(4);
    EXPECT_EQ(context.executePerPixel({0, 2, 5, 4}, image, image, kernel4.code(), true, false), 4);
    EXPECT_EQ(reinterpret_cast<float*>(base + 3 * gib)[4 * 4 + 1], 3.5f);  // pixel 4 of row 3: y
    if (__builtin_cpu_supports("avx")) {
        Kernel kernel8(8);
        VdxRuntimeContext context8 = makeContext(8);
        EXPECT_EQ(context8.executePerPixel({0, 2, 5, 4}, image, image, kernel8.code(), false, true), 2);
        EXPECT_EQ(reinterpret_cast<float*>(base + 2 * gib)[4 * 3], 3.5f);  // pixel 3 of row 2: x
    }
    munmap(base, 3 * gib + page);
}

TEST(VdxRuntimeContextTest, WidthEightRunsTheEightLaneLoop) {
    if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "no AVX";
    Kernel kernel(8);
    VdxRuntimeContext context = makeContext(8);
    TestImage out(11, 2, 4), in(11, 2, 4);
    EXPECT_EQ(context.executePerPixel({1, 0, 11, 2}, out.desc, in.desc, kernel.code(), true, true), 4);
    EXPECT_EQ(*out.at(10, 1, 0), positionX(out.desc, 1, 10, 8));
    EXPECT_EQ(*out.at(10, 1, 3), TestImage::value(10, 1, 1));
    EXPECT_EQ(*out.at(0, 1, 0), TestImage::value(0, 1, 0));

    VdxRuntimeContext narrow = makeContext(1);
    EXPECT_THROW(narrow.executePerPixel({0, 0, 1, 1}, out.desc, in.desc, kernel.code(), false, false),
                 InternalException);
}

TEST(VdxRuntimeContextTest, ControlRegisterDuringAndAfterTheLoop) {
    Kernel kernel(4);
    VdxRuntimeContext context = makeContext(4);
    TestImage out(4, 1, 4), in(4, 1, 4);
    const uint32_t saved = _mm_getcsr();
    const struct {
        uint32_t before, during;
    } cases[] = {{0x1F80, 0x1F80}, {0x9F80, 0x9F80}, {0x1F84, 0x9FC0}, {0x1D80, 0x9FC0}, {0x9FC0, 0x9FC0}};
    for (const auto& c : cases) {
        _mm_setcsr(c.before);
        context.executePerPixel({0, 0, 4, 1}, out.desc, in.desc, kernel.code(), true, false);
        const uint32_t after = _mm_getcsr();
        _mm_setcsr(saved);
        EXPECT_EQ(gKernelMxcsr, c.during) << std::hex << c.before;
        EXPECT_EQ(after, c.before) << std::hex << c.before;
    }
    // Code that throws: the register is restored as the exception passes.
    CCodeContainer* empty = CreateCodeContainer();
    _mm_setcsr(0x1F84);
    EXPECT_THROW(context.executePerPixel({0, 0, 4, 1}, out.desc, in.desc, empty, false, false), VordaException);
    const uint32_t after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(after, 0x1F84u);
    empty->Release();
}

}  // namespace
}  // namespace Qor::Kernforge
