// The sample and gather families in the SOA layouts: vertex-shader programs compiled with a
// sampler-routine provider of the test's own at four lanes (levels 1-3) and eight lanes (level
// 3), run on a pixel-family context of that width. The descriptor's routines of the lane count's
// column stand in for a texture: each computes every lane's result from that lane's words in
// the exchange blocks its arguments point at, so a lane whose coordinates, level of detail,
// reference, gradients or offsets were not passed, or whose result was not read back, shows.
// Also the provider's routine of "sample_l" at both widths, values kept across the calls, and
// the two kinds without an eight-lane routine ("sample", "sample_c"), which are refused there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/jit/builder/OpcodeNumbers.h"
#include "framework/kernforge/jit/codegen/CodeGenerator.h"
#include "framework/kernforge/jit/codegen/SamplerRoutineProvider.h"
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

constexpr int kMaxLanes = 8;
constexpr uint32_t kFastOffset = 64;  // the provider's routine in the sampler's table
constexpr uint32_t kDataOffset = 48;  // added to the sampler pointer the descriptor's routines get

struct TestProvider final : ISamplerRoutineProvider {
    uint32_t GetRoutineOffset(int32_t kind, uint32_t, uint32_t lanes, bool) override {
        ++asked;
        kindCode = kind;
        laneCount = lanes;
        return kFastOffset;
    }
    uint32_t GetSamplerDataOffset() override { return kDataOffset; }
    int asked = 0;
    int32_t kindCode = -1;
    uint32_t laneCount = 0;
};

struct SamplerObject {
    void* table[16] = {};
};

// What the routines see: the lane count of the run, the calls and the arguments of the last one.
struct RoutineLog {
    int lanes = 4;
    int calls = 0;
    int fastCalls = 0;
    uint64_t args[7] = {};
};
RoutineLog gLog;

// Word `c` x lanes + `l` of an exchange block.
float Lane(uint64_t block, int c, int l) {
    float v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(block) + 4 * (c * gLog.lanes + l), 4);
    return v;
}
int32_t LaneInt(uint64_t block, int c, int l) {
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(block) + 4 * (c * gLog.lanes + l), 4);
    return v;
}

// The answer of every routine: component c of lane l from the lane's coordinates (u, v), a tag
// of the routine and t, what the routine took from its other arguments for that lane.
float Answer(float u, float v, int c, int tag, float t) {
    return u * 1000.0f + v * 10.0f + static_cast<float>(c) + 100.0f * static_cast<float>(tag) + 10000.0f * t;
}

// How a routine finds its t: the argument list of its kind (argument 1 is the result block,
// argument 2 the coordinates).
enum class Shape {
    Plain,        // "sample": (result, coordinates, offsets, sampler data, resource)
    Third,        // "sample_l", "sample_c", "sample_c_lz": block 2 fourth
    Gradients,    // "sample_d": block 3 (y gradients) fourth, block 2 (x gradients) fifth
    Channel,      // "gather4": the channel fourth
    Reference,    // "gather4_c": block 2 fourth, the channel fifth
    Offsets,      // "gather4_po": block 3 (offsets of each lane) third, the channel fourth
    OffsetsAndReference,  // "gather4_po_c": block 3 third, block 2 fourth, the channel fifth
};

template <Shape S, int Tag>
__attribute__((ms_abi, noinline)) void Routine(uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
                                               uint64_t a6, uint64_t a7) {
    ++gLog.calls;
    const uint64_t a[7] = {a1, a2, a3, a4, a5, a6, a7};
    std::memcpy(gLog.args, a, sizeof a);
    float result[4 * kMaxLanes];
    for (int l = 0; l < gLog.lanes; ++l) {
        float t = 0.0f;
        switch (S) {
            case Shape::Plain: break;
            case Shape::Third: t = Lane(a4, 0, l); break;
            case Shape::Gradients: t = Lane(a5, 0, l) + 2.0f * Lane(a4, 0, l); break;
            case Shape::Channel: t = static_cast<float>(a4); break;
            case Shape::Reference: t = Lane(a4, 0, l) + static_cast<float>(a5); break;
            case Shape::Offsets: t = static_cast<float>(LaneInt(a3, 0, l)) + static_cast<float>(a4); break;
            case Shape::OffsetsAndReference:
                t = static_cast<float>(LaneInt(a3, 0, l)) + Lane(a4, 0, l) + static_cast<float>(a5);
                break;
        }
        for (int c = 0; c < 4; ++c) result[c * gLog.lanes + l] = Answer(Lane(a2, 0, l), Lane(a2, 1, l), c, Tag, t);
    }
    std::memcpy(reinterpret_cast<void*>(a1), result, sizeof(float) * 4 * static_cast<size_t>(gLog.lanes));
}

// The provider's routine: it only counts its calls (the result block keeps what the test put
// there).
__attribute__((ms_abi, noinline)) void FastRoutine() { ++gLog.fastCalls; }

ShaderOperand In(int32_t reg) { return Swz(OPERAND_TYPE_INPUT, reg, 0, 1, 2, 3); }
ShaderOperand InX(int32_t reg) {
    ShaderOperand o = Swz(OPERAND_TYPE_INPUT, reg, 0, 0, 0, 0);
    o.selectionMode = SELECTION_MODE_SELECT_ONE;
    o.selectedComponent = 0;
    return o;
}
ShaderOperand Out(int32_t reg) { return Reg(OPERAND_TYPE_OUTPUT, reg); }
ShaderOperand Resource() { return Swz(OPERAND_TYPE_RESOURCE, 0, 0, 1, 2, 3); }
// Sampler s1; a gather's channel is its selected component (2).
ShaderOperand Sampler(bool channel = false) {
    ShaderOperand o = Swz(OPERAND_TYPE_SAMPLER, 1, 0, 0, 0, 0);
    if (channel) {
        o = Swz(OPERAND_TYPE_SAMPLER, 1, 2, 2, 2, 2);
        o.selectionMode = SELECTION_MODE_SELECT_ONE;
        o.selectedComponent = 2;
    }
    return o;
}
DovrShaderInstruction WithOffsets(DovrShaderInstruction ins) {
    ins.texelOffset[0] = 1;
    ins.texelOffset[1] = -2;
    return ins;
}

using soa8test::Width;

// One vertex-shader program compiled at a width and level, run on a context of that width: v0
// the coordinates, v1 the level of detail or reference, v2 the y gradients or the offsets; o0
// the sample, o1 a value computed before the call and read after it.
struct SampleProgram {
    TestProvider provider;
    VdxResourceDesc desc{};
    SamplerObject sampler;
    CCompiler* compiler;
    std::unique_ptr<CCodeContainer> container{CreateCodeContainer()};
    IShaderContext* context = nullptr;
    int32_t result = -100;
    int lanes;
    // The context's input and output blocks: register r, component c, lane l at word
    // (4 r + c) x lanes + l.
    alignas(32) float input[3 * 4 * kMaxLanes] = {};
    alignas(32) float output[2 * 4 * kMaxLanes] = {};

    SampleProgram(const Width& w, const DovrShaderInstruction& sample)
        : compiler(static_cast<CCompiler*>(CreateCompiler(&provider))), lanes(w.lanes) {
        using namespace WGFShaderCompiler::opcode;
        const std::vector<DovrShaderInstruction> program = {
            Decl(OPCODE_DCL_TEMPS, 1), jittest::SlotDecl(OPCODE_DCL_RESOURCE, 0, 3),
            Ins(kMul, {Reg(OPERAND_TYPE_TEMP, 0), In(1), In(1)}), sample,
            Ins(kAdd, {Out(1), Swz(OPERAND_TYPE_TEMP, 0, 0, 1, 2, 3), In(0)}), Ins(kRet)};
        const std::unique_ptr<CompileOptions> options = soa8test::Options(w.lanes, w.level);
        result = compiler->Compile(container.get(), program.data(), static_cast<uint32_t>(program.size()),
                                   SHADER_TYPE_VERTEX, options.get());
        if (result != 0) return;
        context = CreateShaderContext(SHADER_TYPE_VERTEX, static_cast<uint32_t>(w.lanes), 1);
        context->BindResource(0, &desc, nullptr);
        void* s = &sampler;
        std::memcpy(SlotAddress(9, 1), &s, 8);
    }
    ~SampleProgram() {
        if (context != nullptr) context->Release();
        compiler->Release();
    }
    uint8_t* SlotAddress(int32_t slot, int32_t element) {
        ICodeGenerator* g = compiler->Pipeline().GetCodeGenerator(compiler->Pipeline().Layout(), nullptr);
        const ContextLayout& layout = g->GetCpuLevel() == 1   ? *static_cast<CodeGenerator<1>*>(g)->contextLayout
                                      : g->GetCpuLevel() == 2 ? *static_cast<CodeGenerator<2>*>(g)->contextLayout
                                                              : *static_cast<CodeGenerator<3>*>(g)->contextLayout;
        return static_cast<uint8_t*>(context->GetContextPointer(0)) + layout.GetOffset(slot, element, 0);
    }
    float& Input(int r, int c, int l) { return input[(4 * r + c) * lanes + l]; }
    float Output(int r, int c, int l) const { return output[(4 * r + c) * lanes + l]; }
    void Run() {
        context->BindInput(0, input);
        context->BindOutputBuffer(output);
        gLog.lanes = lanes;
        gLog.calls = gLog.fastCalls = 0;
        container->Execute(context->GetContextPointer(0));
    }
};

class SoaSample : public soa8test::WidthTest {};

// Every kind through its routine of the lane count's column: every lane's result as the routine
// computes it from that lane's arguments, the sampler data passed where its list puts it, and
// o1 (a product computed before the call, read after it) intact in every lane.
TEST_P(SoaSample, EachKindThroughTheRoutineOfItsLaneCount) {
    using namespace WGFShaderCompiler::opcode;
    struct Case {
        const char* name;
        DovrShaderInstruction sample;
        uint32_t offsets[3];  // of the routine at 1, 4 and 8 lanes; 0 where the column has none
        Shape shape;
        int tag;
        void* routine;
        int samplerArgument;  // 1-based position of the sampler data
        int channel;          // the channel the routine receives, -1 none
    };
    const ShaderOperand v0 = In(0), v1x = InX(1), v2 = In(2);
    const Case cases[] = {
        {"sample_l", WithOffsets(Ins(kSampleL, {Out(0), v0, Resource(), Sampler(), v1x})), {1808, 1816, 1824},
         Shape::Third, 1, reinterpret_cast<void*>(&Routine<Shape::Third, 1>), 5, -1},
        {"sample_c_lz", Ins(kSampleCLz, {Out(0), v0, Resource(), Sampler(), v1x}), {1880, 1888, 1896}, Shape::Third, 2,
         reinterpret_cast<void*>(&Routine<Shape::Third, 2>), 5, -1},
        {"sample_d", Ins(kSampleD, {Out(0), v0, Resource(), Sampler(), In(1), v2}), {1784, 1792, 1800},
         Shape::Gradients, 3, reinterpret_cast<void*>(&Routine<Shape::Gradients, 3>), 6, -1},
        {"gather4", Ins(kGather4, {Out(0), v0, Resource(), Sampler(true)}), {1672, 1680, 1688}, Shape::Channel, 4,
         reinterpret_cast<void*>(&Routine<Shape::Channel, 4>), 5, 2},
        {"gather4_c", Ins(kGather4C, {Out(0), v0, Resource(), Sampler(true), v1x}), {1720, 1728, 1736},
         Shape::Reference, 5, reinterpret_cast<void*>(&Routine<Shape::Reference, 5>), 6, 2},
        {"gather4_po", Ins(kGather4Po, {Out(0), v0, v2, Resource(), Sampler(true)}), {1696, 1704, 1712},
         Shape::Offsets, 6, reinterpret_cast<void*>(&Routine<Shape::Offsets, 6>), 5, 2},
        {"gather4_po_c", Ins(kGather4PoC, {Out(0), v0, v2, Resource(), Sampler(true), v1x}), {1744, 1752, 1760},
         Shape::OffsetsAndReference, 7, reinterpret_cast<void*>(&Routine<Shape::OffsetsAndReference, 7>), 6, 2},
        {"sample", Ins(kSample, {Out(0), v0, Resource(), Sampler()}), {0, 1768, 0}, Shape::Plain, 8,
         reinterpret_cast<void*>(&Routine<Shape::Plain, 8>), 4, -1},
        {"sample_c", Ins(kSampleC, {Out(0), v0, Resource(), Sampler(), v1x}), {0, 1776, 0}, Shape::Third, 9,
         reinterpret_cast<void*>(&Routine<Shape::Third, 9>), 5, -1},
    };
    const Width w = GetParam();
    const int column = w.lanes == 4 ? 1 : 2;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SampleProgram p(w, k.sample);
        if (k.offsets[column] == 0) {
            // No routine of this lane count: refused when compiled, nothing called.
            EXPECT_EQ(p.result, -1);
            continue;
        }
        ASSERT_EQ(p.result, 0);
        p.desc.RoutineAt(k.offsets[column]) = k.routine;
        for (int l = 0; l < w.lanes; ++l)
            for (int c = 0; c < 4; ++c) {
                p.Input(0, c, l) = static_cast<float>(1 + l + c);
                p.Input(1, c, l) = 0.5f * static_cast<float>(1 + (3 * l + c) % 7);
                const int32_t offset = (l % 3) - 1 + 4 * c;  // programmable offsets are integers
                if (k.shape == Shape::Offsets || k.shape == Shape::OffsetsAndReference)
                    std::memcpy(&p.Input(2, c, l), &offset, 4);
                else
                    p.Input(2, c, l) = 0.25f * static_cast<float>(l + 2 * c);
            }
        p.Run();
        ASSERT_EQ(gLog.calls, 1);
        EXPECT_EQ(gLog.args[k.samplerArgument - 1], reinterpret_cast<uint64_t>(&p.sampler) + kDataOffset);
        if (k.channel >= 0) {
            EXPECT_EQ(gLog.args[k.shape == Shape::Channel || k.shape == Shape::Offsets ? 3 : 4], 2u);
        }
        for (int l = 0; l < w.lanes; ++l) {
            float t = 0.0f;
            int32_t offset;
            std::memcpy(&offset, &p.Input(2, 0, l), 4);
            switch (k.shape) {
                case Shape::Plain: break;
                case Shape::Third: t = p.Input(1, 0, l); break;
                case Shape::Gradients: t = p.Input(1, 0, l) + 2.0f * p.Input(2, 0, l); break;
                case Shape::Channel: t = 2.0f; break;
                case Shape::Reference: t = p.Input(1, 0, l) + 2.0f; break;
                case Shape::Offsets: t = static_cast<float>(offset) + 2.0f; break;
                case Shape::OffsetsAndReference: t = static_cast<float>(offset) + p.Input(1, 0, l) + 2.0f; break;
            }
            for (int c = 0; c < 4; ++c) {
                SCOPED_TRACE(testing::Message() << "component " << c << " lane " << l);
                EXPECT_EQ(p.Output(0, c, l), Answer(p.Input(0, 0, l), p.Input(0, 1, l), c, k.tag, t));
                EXPECT_EQ(p.Output(1, c, l), p.Input(1, c, l) * p.Input(1, c, l) + p.Input(0, c, l));
            }
        }
    }
}

// "sample_l" without texel offsets asks the provider for its routine at the lane count and tests
// the sampler's table at run time: the provider's routine when the table has one, else the
// descriptor's routine of the lane count's column, every lane's level of detail passed. The
// provider's routine finds the resource's word in every lane of block 3.
TEST_P(SoaSample, ProviderRoutineOfSampleLAndItsFallback) {
    using namespace WGFShaderCompiler::opcode;
    const Width w = GetParam();
    SampleProgram p(w, Ins(kSampleL, {Out(0), In(0), Resource(), Sampler(), InX(1)}));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.provider.asked, 1);
    EXPECT_EQ(p.provider.kindCode, 3);
    EXPECT_EQ(p.provider.laneCount, static_cast<uint32_t>(w.lanes));
    p.desc.RoutineAt(w.lanes == 4 ? 1816 : 1824) = reinterpret_cast<void*>(&Routine<Shape::Third, 1>);
    for (int l = 0; l < w.lanes; ++l)
        for (int c = 0; c < 4; ++c) {
            p.Input(0, c, l) = static_cast<float>(2 + 2 * l + c);
            p.Input(1, c, l) = 0.5f * static_cast<float>(l + c);
        }
    // The resource entry's word at byte 8 goes to every lane of block 3 for the provider's
    // routine.
    const uint32_t word = 0xC0FFEEu;
    std::memcpy(p.SlotAddress(8, 0) + 8, &word, 4);
    p.sampler.table[kFastOffset / 8] = reinterpret_cast<void*>(&FastRoutine);
    p.Run();
    EXPECT_EQ(gLog.fastCalls, 1);
    EXPECT_EQ(gLog.calls, 0);
    for (int l = 0; l < w.lanes; ++l) {
        uint32_t got;
        std::memcpy(&got, p.SlotAddress(15, 3) + 4 * l, 4);
        EXPECT_EQ(got, word) << "lane " << l;
    }
    p.sampler.table[kFastOffset / 8] = nullptr;
    p.Run();
    EXPECT_EQ(gLog.fastCalls, 0);
    ASSERT_EQ(gLog.calls, 1);
    for (int l = 0; l < w.lanes; ++l)
        for (int c = 0; c < 4; ++c) {
            SCOPED_TRACE(testing::Message() << "component " << c << " lane " << l);
            EXPECT_EQ(p.Output(0, c, l), Answer(p.Input(0, 0, l), p.Input(0, 1, l), c, 1, p.Input(1, 0, l)));
            EXPECT_EQ(p.Output(1, c, l), p.Input(1, c, l) * p.Input(1, c, l) + p.Input(0, c, l));
        }
}

INSTANTIATE_TEST_SUITE_P(Widths, SoaSample, soa8test::EveryWidth(), soa8test::WidthName);

}  // namespace
