// Constant buffers filled from data-flow parameters (the register layout per value type),
// registers turned back into parameters, the UAV table and the runtime base's pooled context.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "framework/kernforge/backend_vdx/VdxContextPools.h"
#include "framework/kernforge/backend_vdx/VdxRuntimeBase.h"
#include "framework/kernforge/backend_vdx/VdxRuntimeConstantsBase.h"
#include "framework/kernforge/backend_vdx/VdxRuntimeContext.h"
#include "framework/kernforge/jit/core/VdxConstantContext.h"
#include "framework/kernforge/tests/FrontEndTestSupport.h"
#include "framework/tidewire/Parameter.h"

namespace Qor::Kernforge {

struct VdxRuntimeConstantsTestAccess {
    static void reserve(VdxRuntimeConstantsBase& c, int32_t index, int32_t n) { c.InitializeConstantBuffer(index, n); }
    static void set(VdxRuntimeConstantsBase& c, int32_t index, std::shared_ptr<const Tidewire::ParameterBase> p,
                    int32_t index2D) {
        c.SetConstantBuffer(index, p, index2D);
    }
};

namespace {

using Access = VdxRuntimeConstantsTestAccess;
using Tidewire::Parameter;

class VdxRuntimeConstantsTest : public fetest::InitializedLibraryTest {};

// The 32-bit words of register r of buffer b.
std::vector<uint32_t> words(const VdxRuntimeConstantsBase& c, int32_t b, int32_t r) {
    const auto* p = reinterpret_cast<const uint32_t*>(c.constantContext()->AlignedBuffer(b)) + 4 * r;
    return {p[0], p[1], p[2], p[3]};
}
uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
// Every register of buffer b set to 0xAAAAAAAA, so untouched words show.
void scribble(VdxRuntimeConstantsBase& c, int32_t b) {
    auto* store = const_cast<WGFShaderCompiler::VdxConstantContext*>(c.constantContext());
    for (uint64_t r = 0; r < store->Capacity(b); ++r) store->SetInt4(b, int32_t(r), -1431655766, -1431655766, -1431655766, -1431655766);
}
constexpr uint32_t kScribble = 0xAAAAAAAAu;

TEST_F(VdxRuntimeConstantsTest, ValuesTakeTheirRegistersAndWords) {
    VdxRuntimeConstantsBase c(3);

    // A float at index2D 3 goes to register 3 and does not resize the buffer.
    Access::reserve(c, 0, 5);
    scribble(c, 0);
    Access::set(c, 0, Parameter<float>::create(2.5f, QorString("f")), 3);
    EXPECT_EQ(c.constantContext()->Capacity(0), 5u);
    EXPECT_EQ(words(c, 0, 3), (std::vector<uint32_t>{bits(2.5f), 0, 0, 0}));
    EXPECT_EQ(words(c, 0, 2), (std::vector<uint32_t>{kScribble, kScribble, kScribble, kScribble}));
    EXPECT_EQ(words(c, 0, 4), (std::vector<uint32_t>{kScribble, kScribble, kScribble, kScribble}));

    // A float array of five: five registers, one element each in x.
    Access::set(c, 1, Parameter<Tidewire::FloatSequence>::create({1.0f, 2.0f, 3.0f, 4.0f, 5.0f}, QorString("a")), 0);
    EXPECT_EQ(c.constantContext()->Capacity(1), 5u);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(words(c, 1, k), (std::vector<uint32_t>{bits(float(k + 1)), 0, 0, 0})) << k;

    // A float4x4: column k in register k.
    float4x4 m;
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) m(r, k) = float(10 * r + k);
    Access::set(c, 2, Parameter<float4x4>::create(m, QorString("m")), 0);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(words(c, 2, k), (std::vector<uint32_t>{bits(float(k)), bits(float(10 + k)), bits(float(20 + k)),
                                                         bits(float(30 + k))}))
            << "column " << k;

    // bool3 (true, false, true): the words 1, 0, 1, 0.
    Access::set(c, 0, Parameter<bool3>::create(bool3(true, false, true), QorString("b")), 1);
    EXPECT_EQ(words(c, 0, 1), (std::vector<uint32_t>{1, 0, 1, 0}));
    // int3 and float2: the components, then zeros.
    Access::set(c, 0, Parameter<int3>::create(int3(-1, 7, 9), QorString("i")), 2);
    EXPECT_EQ(words(c, 0, 2), (std::vector<uint32_t>{0xFFFFFFFFu, 7, 9, 0}));
    Access::set(c, 0, Parameter<float2>::create(float2(0.5f, -2.0f), QorString("v")), 4);
    EXPECT_EQ(words(c, 0, 4), (std::vector<uint32_t>{bits(0.5f), bits(-2.0f), 0, 0}));
}

TEST_F(VdxRuntimeConstantsTest, ArraysThatCannotBeStoredAreRefused) {
    VdxRuntimeConstantsBase c(2);
    EXPECT_EQ(fetest::thrownText([&] {
                  Access::set(c, 0, Parameter<Tidewire::FloatSequence>::create({}, QorString("empty")), 0);
              }),
              "numRegs");
    // An empty float4 array writes nothing.
    Access::reserve(c, 1, 2);
    scribble(c, 1);
    Access::set(c, 1, Parameter<Tidewire::Float4Sequence>::create({}, QorString("empty4")), 0);
    EXPECT_EQ(words(c, 1, 0), (std::vector<uint32_t>{kScribble, kScribble, kScribble, kScribble}));
    // A float array at a row other than 0.
    EXPECT_EQ(fetest::thrownText([&] {
                  Access::set(c, 1, Parameter<Tidewire::FloatSequence>::create({1.0f}, QorString("a")), 1);
              }),
              "!(isArray && index2D)");
    // Arrays of other types have no type code: refused as an unknown type.
    EXPECT_EQ(fetest::thrownText([&] {
                  Access::set(c, 1, Parameter<Tidewire::Float2Sequence>::create({float2()}, QorString("a2")), 0);
              }),
              "false");
    // A value past the registers the buffer holds is refused instead of written.
    EXPECT_EQ(fetest::thrownText([&] { Access::set(c, 1, Parameter<float>::create(1.0f, QorString("f")), 2); }),
              "row + numRegs <= buffer size");
}

TEST_F(VdxRuntimeConstantsTest, RegistersBecomeParametersByTheSameLayout) {
    const uint32_t regs[16] = {bits(1.0f), bits(2.0f), bits(3.0f), bits(4.0f), bits(5.0f), bits(6.0f), bits(7.0f),
                               bits(8.0f), bits(9.0f), 0, 0, 0, 0, 0, 0, 0};
    auto m = makeParameterFromRegisterData("m", GlintworkType(GlintworkType::Float3x3), regs, true);
    const float3x3& v = m->typedValue<float3x3>();
    EXPECT_EQ(v(0, 0), 1.0f);
    EXPECT_EQ(v(1, 0), 2.0f);  // column 0 is register 0
    EXPECT_EQ(v(0, 1), 5.0f);
    EXPECT_EQ(m->name(), QorString("m"));
    const uint32_t boolRegs[4] = {0, 5, 1, 0};
    auto b = makeParameterFromRegisterData("b", GlintworkType(GlintworkType::Bool3), boolRegs, true);
    EXPECT_EQ(b->typedValue<bool3>(), bool3(false, true, true));
    auto a = makeParameterFromRegisterData("a", GlintworkType(GlintworkType::Float, 2), regs, true);
    EXPECT_EQ(a->typedValue<Tidewire::FloatSequence>(), (Tidewire::FloatSequence{1.0f, 5.0f}));
    auto z = makeParameterFromRegisterData("z", GlintworkType(GlintworkType::Float4), regs, false);
    EXPECT_EQ(z->typedValue<float4>(), float4());
    EXPECT_EQ(fetest::thrownText([&] {
                  makeParameterFromRegisterData("i", GlintworkType(GlintworkType::Int, 2), regs, true);
              }).rfind("!type.isArray()", 0),
              0u);

    // A constant-buffer register: named like it, reserving its buffer.
    VdxRuntimeConstantsBase c(2);
    RegisterMap map;
    map["_vdx_offset_src"] = RegInfo(WGFShaderCompiler::OPERAND_TYPE_CONSTANT_BUFFER, 1, 3, TType(EbtFloat, EvqLocal, 2), 0, false);
    map["t"] = RegInfo(0, 1, 1, TType(EbtFloat, EvqLocal, 2), 0, false);
    auto p = c.ConstructConstantParameterFromReg(map.find("_vdx_offset_src"), false);
    EXPECT_EQ(p->typedValue<float2>(), float2());
    EXPECT_EQ(c.constantContext()->Capacity(1), 3u);
    EXPECT_EQ(fetest::thrownText([&] { c.ConstructConstantParameterFromReg(map.find("t"), false); }),
              "regI->second.mRegType == WGFShaderCompiler::OPERAND_TYPE_CONSTANT_BUFFER");
}

// ---- the runtime base ------------------------------------------------------------------------

struct TestRuntime : VdxRuntimeBase {
    using VdxRuntimeBase::ConstructInOutParameterFromReg;
    using VdxRuntimeBase::ConstructParameterFromReg;
    using VdxRuntimeBase::GetUAV;
    using VdxRuntimeBase::m_UAVs;
    TestRuntime(int32_t width, const VdxContextInfo& info) : VdxRuntimeBase(width, info) {}
};

TEST_F(VdxRuntimeConstantsTest, UavTableAndInOutParameters) {
    TestRuntime runtime(1, VdxContextInfo());
    float memory[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    runtime.m_UAVs[0].View.Data = memory;
    runtime.m_UAVs[5].View.Data = memory;
    EXPECT_EQ(runtime.GetUAV(0), memory);
    EXPECT_EQ(runtime.GetUAV(1), nullptr);
    EXPECT_EQ(fetest::thrownText([&] { runtime.GetUAV(2); }), "uavIndex < m_UAVs.size()");

    RegisterMap map;
    map["u"] = RegInfo(WGFShaderCompiler::OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 0, 1, TType(EbtFloat, EvqLocal, 4), 0, false);
    map["missing"] = RegInfo(WGFShaderCompiler::OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 1, 1, TType(EbtFloat, EvqLocal, 4), 0, false);
    map["c"] = RegInfo(WGFShaderCompiler::OPERAND_TYPE_CONSTANT_BUFFER, 0, 1, TType(EbtFloat, EvqLocal, 4), 0, false);
    EXPECT_EQ(runtime.ConstructInOutParameterFromReg(map.find("u"))->typedValue<float4>(), float4(1.0f, 2.0f, 3.0f, 4.0f));
    // A UAV register without a record has no memory: refused rather than read.
    EXPECT_EQ(fetest::thrownText([&] { runtime.ConstructInOutParameterFromReg(map.find("missing")); }), "UAV memory");
    EXPECT_EQ(fetest::thrownText([&] { runtime.ConstructInOutParameterFromReg(map.find("c")); }),
              "regI->second.mRegType == WGFShaderCompiler::OPERAND_TYPE_UNORDERED_ACCESS_VIEW");
    EXPECT_EQ(fetest::thrownText([&] { runtime.ConstructParameterFromReg(map.find("c"), true); }),
              "(regI->second.mRegType != WGFShaderCompiler::OPERAND_TYPE_INDEXABLE_TEMP) && (regI->second.mRegType != "
              "WGFShaderCompiler::OPERAND_TYPE_CONSTANT_BUFFER)");
}

TEST_F(VdxRuntimeConstantsTest, OutputRegistersBecomeParameters) {
    TestRuntime runtime(1, VdxContextInfo(2, 3, 0, 8));
    auto* context = dynamic_cast<VdxRuntimeContext*>(runtime.runtimeContext());
    ASSERT_NE(context, nullptr);
    float* out = context->outputRegister(1);
    out[0] = 0.25f;
    out[1] = -8.0f;
    RegisterMap map;
    map["o"] = RegInfo(OPERAND_TYPE_OUTPUT, 1, 1, TType(EbtFloat, EvqLocal, 2), 0, false);
    auto p = runtime.ConstructParameterFromReg(map.find("o"), true);
    EXPECT_EQ(p->typedValue<float2>(), float2(0.25f, -8.0f));
    EXPECT_EQ(p->name(), QorString("o"));
}

TEST_F(VdxRuntimeConstantsTest, PooledContextsAreReusedOrGrown) {
    drainContextPools();
    {
        // An empty VdxContextInfo takes no context and gives none back.
        TestRuntime none(4, VdxContextInfo());
        EXPECT_EQ(none.runtimeContext(), nullptr);
    }
    EXPECT_EQ(pooledContextCount(4), 0);

    VdxRuntimeContextBase* first = nullptr;
    {
        TestRuntime small(4, VdxContextInfo(3, 6, 1, 100));
        first = small.runtimeContext();
        ASSERT_NE(first, nullptr);
    }
    EXPECT_EQ(pooledContextCount(4), 1);
    {
        // Covered: the same context again.
        TestRuntime again(4, VdxContextInfo(2, 6, 1, 50));
        EXPECT_EQ(again.runtimeContext(), first);
    }
    {
        // More inputs than it has: replaced by one with the larger counts of both.
        TestRuntime larger(4, VdxContextInfo(10, 2, 1, 50));
        auto* context = dynamic_cast<VdxRuntimeContext*>(larger.runtimeContext());
        ASSERT_NE(context, nullptr);
        EXPECT_GE(context->info().numInputs, 10);
        EXPECT_GE(context->info().numOutputs, 6);
        EXPECT_EQ(pooledContextCount(4), 0);
    }
    EXPECT_EQ(pooledContextCount(4), 1);
    drainContextPools();
}

}  // namespace
}  // namespace Qor::Kernforge
