#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/jit/runtime/CloakingContextWrapper.h"
#include "framework/kernforge/jit/runtime/ComputeContextWrapper.h"
#include "framework/kernforge/jit/runtime/SLXContextWrapper.h"
#include "framework/kernforge/jit/runtime/StaticContextLayouts.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"
#include "framework/kernforge/jit/runtime/tests/RuntimeTestSupport.h"

namespace WGFShaderCompiler {
namespace {

using test::ReadAt;

struct Releaser {
    void operator()(IShaderContext* c) const { c->Release(); }
};
using ContextPtr = std::unique_ptr<IShaderContext, Releaser>;

ContextPtr Make(uint32_t type, uint32_t width, uint32_t count = 1) {
    return ContextPtr(CreateShaderContext(type, width, count));
}

// The slot of an entry in the context's shared block.
const uint8_t* Slot(IShaderContext* c, ContextKind kind, uint32_t width, uint32_t entry) {
    const uint8_t* shared = reinterpret_cast<const uint8_t*>(ReadAt<uintptr_t>(c->GetContextPointer(0), 0));
    return shared + GetStaticLayout(kind, width).GetLayoutEntry(entry).Offset;
}

template <class T>
T SlotValue(IShaderContext* c, ContextKind kind, uint32_t width, uint32_t entry, size_t at = 0) {
    return ReadAt<T>(Slot(c, kind, width, entry), at);
}

TEST(ShaderContextTest, FactoryMakesTheKindsOfTheSupportedTypesAndWidths) {
    for (uint32_t w : {1u, 4u, 8u}) {
        for (uint32_t type : {0u, 1u, 2u, 3u, 4u, 5u, 7u}) {
            ContextPtr c = Make(type, w, 2);
            ASSERT_NE(c, nullptr) << type << "/" << w;
            EXPECT_EQ(c->GetVectorWidth(), w);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(c->GetContextPointer(0)) % 64, 0u);
        }
        EXPECT_EQ(Make(6, w), nullptr);
        EXPECT_EQ(Make(9, w), nullptr);
    }
    EXPECT_EQ(Make(7, 2), nullptr);
    EXPECT_EQ(Make(7, 0), nullptr);
    EXPECT_EQ(SLXContextWrapper<8>::GetRegisterSize(), 128u);
    EXPECT_EQ(Make(7, 1)->GetContextPointer(1), nullptr);
}

TEST(ShaderContextTest, FreshCustomContextReadsMarkersZerosAndNulls) {
    const struct {
        uint32_t width, sharedAt;
    } widths[] = {{1, 4416}, {4, 4672}, {8, 5056}};
    for (const auto& w : widths) {
        SCOPED_TRACE(w.width);
        ContextPtr c = Make(7, w.width);
        uint8_t* block = static_cast<uint8_t*>(c->GetContextPointer(0));
        EXPECT_EQ(ReadAt<uintptr_t>(block, 0), reinterpret_cast<uintptr_t>(block + w.sharedAt));
        const uint8_t* marker = SlotValue<const uint8_t*>(c.get(), ContextKind::Custom, w.width, 0);
        for (uint32_t comp = 0; comp < 4; ++comp)
            for (uint32_t lane = 0; lane < w.width; ++lane)
                EXPECT_EQ(ReadAt<uint32_t>(marker, 4 * (comp * w.width + lane)), kMarkerWords[comp]);
        for (uint32_t e : {0u, 31u, 160u, 337u})
            EXPECT_EQ(SlotValue<const uint8_t*>(c.get(), ContextKind::Custom, w.width, e), marker) << e;
        const uint8_t* zero = SlotValue<const uint8_t*>(c.get(), ContextKind::Custom, w.width, 161);
        EXPECT_NE(zero, nullptr);
        for (uint32_t i = 0; i < 16 * w.width; ++i) EXPECT_EQ(zero[i], 0);
        for (uint32_t lane = 0; lane < w.width; ++lane)
            EXPECT_EQ(SlotValue<const uint8_t*>(c.get(), ContextKind::Custom, w.width, 161 + lane), zero);
        EXPECT_EQ(SlotValue<uint64_t>(c.get(), ContextKind::Custom, w.width, 161 + w.width), 0u);
        for (uint32_t lane = 0; lane < w.width; ++lane)
            EXPECT_EQ(SlotValue<uint32_t>(c.get(), ContextKind::Custom, w.width, 177, 4 * lane), 0u);
        EXPECT_EQ(SlotValue<uint64_t>(c.get(), ContextKind::Custom, w.width, 32), 0u);
        EXPECT_EQ(SlotValue<uint64_t>(c.get(), ContextKind::Custom, w.width, 339), 0u);  // unbound resource
        EXPECT_EQ(SlotValue<uint64_t>(c.get(), ContextKind::Custom, w.width, 468), 0u);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(SlotValue<int32_t>(c.get(), ContextKind::Custom, w.width, 321, 32 * k + 28), -(k + 1));
    }
}

TEST(ShaderContextTest, ConstantBuffersRepeatTheirSizeInEveryLane) {
    const uint32_t data[4] = {};
    for (uint32_t w : {1u, 4u, 8u}) {
        ContextPtr c = Make(7, w);
        c->BindConstantBuffer(3, data, 100);
        EXPECT_EQ(SlotValue<const void*>(c.get(), ContextKind::Custom, w, 35), data);
        for (uint32_t lane = 0; lane < w; ++lane)
            EXPECT_EQ(SlotValue<uint32_t>(c.get(), ContextKind::Custom, w, 180, 4 * lane), 100u);
        EXPECT_EQ(SlotValue<uint32_t>(c.get(), ContextKind::Custom, w, 181), 0u);  // the next slot untouched
        EXPECT_EQ(c->GetConstantBuffer(3), data);
    }
    // At width 8, slot 2's size lies at table offset 1696 + 2 x 32.
    ContextPtr c = Make(7, 8);
    c->SetConstantBuffer(2, data, 100);
    const uint8_t* shared = reinterpret_cast<const uint8_t*>(ReadAt<uintptr_t>(c->GetContextPointer(0), 0));
    for (int lane = 0; lane < 8; ++lane) EXPECT_EQ(ReadAt<uint32_t>(shared, 1696 + 64 + 4 * lane), 100u);
    // Every kind answers the buffer it was given.
    for (uint32_t type : {0u, 5u, 7u}) {
        ContextPtr k = Make(type, 4);
        k->BindConstantBuffer(5, data, 1);
        EXPECT_EQ(k->GetConstantBuffer(5), data) << type;
    }
}

TEST(ShaderContextTest, UavBindingsStoreRecordLimitsAndData) {
    VdxResourceDesc raw, structured;
    uint32_t storage[16];
    raw.View = {64, 0, storage};
    structured.View = {10, 16, storage};
    const struct {
        const VdxResourceDesc* record;
        int32_t limits[4];
        const void* data;
    } cases[] = {{&raw, {60, 56, 52, 48}, storage}, {&structured, {9, 8, 7, 6}, storage}, {nullptr, {-1, -2, -3, -4}, nullptr}};
    for (const auto& k : cases) {
        ContextPtr c = Make(7, 4);
        c->BindUAV(2, &raw);
        c->BindUAV(2, k.record);
        EXPECT_EQ(SlotValue<const void*>(c.get(), ContextKind::Custom, 4, 307), k.record);
        for (int g = 0; g < 4; ++g)
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(SlotValue<int32_t>(c.get(), ContextKind::Custom, 4, 323, 4 * (8 * g + i)), k.limits[g]);
        EXPECT_EQ(SlotValue<const void*>(c.get(), ContextKind::Custom, 4, 315), k.data);
        EXPECT_EQ(SlotValue<const void*>(c.get(), ContextKind::Custom, 4, 331), k.data);
    }

    // The compute kind keeps the record's extension area beside them.
    ContextPtr compute = Make(5, 4, 1);
    compute->BindUAV(1, &raw);
    EXPECT_EQ(SlotValue<const void*>(compute.get(), ContextKind::Compute, 4, ComputeEntry::kUavExtension + 1),
              reinterpret_cast<const uint8_t*>(&raw) + 936);
    EXPECT_EQ(SlotValue<int32_t>(compute.get(), ContextKind::Compute, 4, ComputeEntry::kUavSize + 1), 60);
    compute->BindUAV(1, nullptr);
    EXPECT_EQ(SlotValue<const void*>(compute.get(), ContextKind::Compute, 4, ComputeEntry::kUavExtension + 1), nullptr);
}

TEST(ShaderContextTest, ExceptionFlagOfEveryKind) {
    uint32_t flag = 0;
    ContextPtr custom = Make(7, 4);
    custom->SetExceptionFlagAddress(&flag);
    EXPECT_EQ(SlotValue<uint32_t*>(custom.get(), ContextKind::Custom, 4, 468), &flag);
    const struct {
        uint32_t type;
        ContextKind kind;
    } others[] = {{0, ContextKind::PixelFamily}, {5, ContextKind::Compute}};
    for (const auto& o : others) {
        ContextPtr c = Make(o.type, 4);
        const uint32_t entry = GetStaticLayoutAreas(o.kind, 4).exceptionFlagEntry;
        EXPECT_EQ(SlotValue<uint32_t*>(c.get(), o.kind, 4, entry), GetExceptionFlagSink());
        c->SetStatusPointer(&flag);
        EXPECT_EQ(SlotValue<uint32_t*>(c.get(), o.kind, 4, entry), &flag);
        c->SetExceptionFlagAddress(nullptr);
        EXPECT_EQ(SlotValue<uint32_t*>(c.get(), o.kind, 4, entry), GetExceptionFlagSink());
    }
}

TEST(ShaderContextTest, InputTableListsTheBoundInputs) {
    ContextPtr c = Make(7, 4);
    uint32_t inputs[32];
    for (uint32_t i = 0; i < 32; i += 2) c->BindInput(i, &inputs[i]);
    const uint8_t* table = static_cast<const uint8_t*>(c->GetInputTable());
    EXPECT_EQ(table, Slot(c.get(), ContextKind::Custom, 4, 0));
    const void* marker = ReadAt<const void*>(table, 8);
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_EQ(ReadAt<const void*>(table, 8 * i), i % 2 ? marker : &inputs[i]) << i;
}

TEST(ShaderContextTest, ResourceZeroReachesTheNestedContextsFirst) {
    ComputeContextWrapper<4> compute(3);
    VdxResourceDesc r;
    uint32_t data[4];
    r.View = {16, 0, data};
    void* extra = &r;
    compute.BindResource(0, &r, &extra);
    for (uint32_t i = 0; i < 3; ++i) {
        IShaderContext* inner = compute.GetInner(i);
        EXPECT_EQ(SlotValue<const void*>(inner, ContextKind::PixelFamily, 4, PixelEntry::kResource), &r);
        EXPECT_EQ(SlotValue<void*>(inner, ContextKind::PixelFamily, 4, PixelEntry::kResource, 8), extra);
        EXPECT_EQ(SlotValue<int32_t>(inner, ContextKind::PixelFamily, 4, PixelEntry::kResourceSize), 12);
        // The nested context's pointer and output area live in the owning instance block.
        const StaticLayoutAreas& a = GetStaticLayoutAreas(ContextKind::Compute, 4);
        uint8_t* block = static_cast<uint8_t*>(compute.GetContextPointer(i));
        EXPECT_EQ(ReadAt<void*>(block, a.innerContext), inner->GetContextPointer(0));
        EXPECT_EQ(SlotValue<uint8_t*>(inner, ContextKind::PixelFamily, 4, PixelEntry::kOutput), block + a.innerOutput);
        EXPECT_EQ(SlotValue<uint8_t*>(inner, ContextKind::PixelFamily, 4, PixelEntry::kInput),
                  block + a.innerOutput + 64);
    }
    EXPECT_EQ(SlotValue<const void*>(&compute, ContextKind::Compute, 4, ComputeEntry::kResource), &r);
    EXPECT_EQ(SlotValue<const void*>(&compute, ContextKind::Compute, 4, ComputeEntry::kResourceMemory), data);

    VdxResourceDesc other;
    compute.BindResource(1, &other, nullptr);
    EXPECT_EQ(SlotValue<const void*>(&compute, ContextKind::Compute, 4, ComputeEntry::kResource + 1), &other);
    EXPECT_EQ(SlotValue<const void*>(&compute, ContextKind::Compute, 4, ComputeEntry::kResource + 1, 8), nullptr);
    EXPECT_EQ(SlotValue<uint64_t>(compute.GetInner(0), ContextKind::PixelFamily, 4, PixelEntry::kResource + 1), 0u);

    // The pixel family binds resource 0 in its own nested context too.
    CloakingContextWrapper<4> pixel(false);
    pixel.BindResource(0, &r, nullptr);
    EXPECT_EQ(SlotValue<const void*>(pixel.GetInner(), ContextKind::PixelFamily, 4, PixelEntry::kResource), &r);
    EXPECT_EQ(pixel.GetInner()->GetInner(), nullptr);
}

TEST(ShaderContextTest, StateRecordsAndPixelFamilyEntries) {
    CloakingContextWrapper<8> pixel(true);
    const auto* records = static_cast<const StateRecord*>(pixel.GetStateRecords());
    EXPECT_EQ(SlotValue<const void*>(&pixel, ContextKind::PixelFamily, 8, PixelEntry::kStateRecords), records);
    for (int i = 0; i < 32; ++i) {
        for (int s = 0; s < 4; ++s) {
            EXPECT_EQ(records[i].sub[s][17], 1u);
            EXPECT_EQ(records[i].sub[s][18], 0u);
        }
        EXPECT_EQ(records[i].tailWords[0], 0u);
        EXPECT_EQ(records[i].tailWords[1], 1u);
        EXPECT_EQ(records[i].tailAddresses[1], 0u);
    }
    void* group[10];
    for (int k = 0; k < 10; ++k) group[k] = &group[k];
    pixel.BindPointerGroup(group);
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(SlotValue<void*>(&pixel, ContextKind::PixelFamily, 8, PixelEntry::kPointerGroup + k), group[k]);
    const uint32_t values[2] = {7, 9};
    pixel.SetReplicatedValues(0, values, 2);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(SlotValue<uint32_t>(&pixel, ContextKind::PixelFamily, 8, PixelEntry::kReplicatedValue + 1, 4 * i), 9u);
    EXPECT_EQ(pixel.GetEntryAddressA(), Slot(&pixel, ContextKind::PixelFamily, 8, PixelEntry::kEntryA));
    EXPECT_EQ(pixel.GetReplicatedArray(), Slot(&pixel, ContextKind::PixelFamily, 8, PixelEntry::kReplicatedArray));
    EXPECT_EQ(pixel.GetInputTable(), Slot(&pixel, ContextKind::PixelFamily, 8, PixelEntry::kInput));
    int out = 0;
    pixel.BindOutput(3, &out);
    EXPECT_EQ(SlotValue<void*>(&pixel, ContextKind::PixelFamily, 8, PixelEntry::kOutput + 3), &out);
}

TEST(ShaderContextTest, IndicesOutsideTheirRangesAreRefused) {
    ContextPtr c = Make(7, 4);
    int x = 0;
    EXPECT_THROW(c->BindInput(32, &x), VordaException);
    EXPECT_THROW(c->BindConstantBuffer(128, &x, 1), VordaException);
    EXPECT_THROW(c->BindResource(128, nullptr, nullptr), VordaException);
    EXPECT_THROW(c->BindUAV(8, nullptr), VordaException);
    EXPECT_THROW(c->GetConstantBuffer(128), VordaException);
    ContextPtr p = Make(0, 4);
    const uint32_t values[257] = {};
    EXPECT_THROW(p->SetReplicatedValues(0, values, 257), VordaException);
    EXPECT_THROW(p->BindPointerSlot(16, &x), VordaException);
    // Nothing was written: the zero buffer after the last input is still bound.
    EXPECT_NE(SlotValue<const void*>(c.get(), ContextKind::Custom, 4, 161), nullptr);
}

TEST(ShaderContextTest, ResourceDescriptorStartsEmpty) {
    VdxResourceDesc d;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&d);
    for (size_t i = 0; i < sizeof d; ++i) ASSERT_EQ(bytes[i], 0) << i;
    d.RoutineAt(ResourceRoutineOffset::kSampleLinear8) = &d;
    EXPECT_EQ(ReadAt<void*>(&d, 1928), &d);
    EXPECT_EQ(ViewOf(nullptr), nullptr);
    EXPECT_EQ(ViewOf(&d), &d.View);
}

TEST(ShaderContextTest, ComputeContextTakesTheKernelsThreadLayout) {
    ComputeContextWrapper<4> compute(2);
    CCodeContainer* container = CreateCodeContainer();
    ASSERT_NE(container, nullptr);
    UnifiedShaderContextLayout& kernel = container->GetContextLayout();
    kernel = ComputeContextWrapper<4>::GetStaticLayout();
    const uint32_t size[3] = {4, 2, 1};
    kernel.SetThreadGroupSize(size);
    kernel.AllocateInThreadRegion(64 * 10, 32);
    EXPECT_EQ(compute.BindCodeLayout(container), 0);
    EXPECT_EQ(compute.GetContext().GetLayout().GetLayoutTableValue(2), 192u + 640u);
    const uint32_t g[3] = {1, 0, 0};
    EXPECT_EQ(compute.SetThreadGroupId(g, 1), 832u);
    const uint8_t* data = compute.GetContext().GetThreadData(1);
    EXPECT_EQ(ReadAt<uint32_t>(data + 832, 64 + 4 * 3), 7u);  // thread 7 (3, 1): dispatch x = 3 + 4
    EXPECT_EQ(compute.BindCodeLayout(nullptr), -1);
    container->Release();
}

}  // namespace
}  // namespace WGFShaderCompiler
