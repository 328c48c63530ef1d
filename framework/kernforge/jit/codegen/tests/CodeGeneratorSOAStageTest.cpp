// What compute and geometry shaders do beyond their lanes, in the SOA layouts: programs
// compiled through ICompiler::Compile at four lanes (levels 1-3) and eight lanes (level 3) and
// run natively on a context of that width. "sync" barriers, each lane a thread and every group
// of lanes a thread record: each thread writes thread-group shared memory before a barrier and
// reads what its neighbours wrote after it, and writes its readings to a view; groups of one
// record and of several. Geometry-stream callbacks: an emit whose callback refuses the vertex
// ends the shader, the callbacks of stream 2 are called with the host pointer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/jit/builder/OpcodeNumbers.h"
#include "framework/kernforge/jit/codegen/CodeGenerator.h"
#include "framework/kernforge/jit/codegen/tests/CodeGenTestSupport.h"
#include "framework/kernforge/jit/codegen/tests/Soa8TestSupport.h"
#include "framework/kernforge/jit/codegen/tests/GeometryStreamSupport.h"
#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/Compiler.h"
#include "framework/kernforge/jit/core/CompileOptions.h"
#include "framework/kernforge/jit/core/tests/JitTestSupport.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/jit/runtime/IShaderContext.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"

namespace {

using namespace WGFShaderCompiler;
using namespace WGFShaderCompiler::opcode;
using jittest::Decl;
using jittest::Ins;
using jittest::Reg;
using jittest::SlotDecl;
using streamtest::CutCallback;
using streamtest::EmitCallback;
using streamtest::gStream;
using streamtest::WrongStream;

using soa8test::Width;

ShaderOperand Flat() { return jittest::Sel(OPERAND_TYPE_INPUT_THREAD_ID_IN_GROUP_FLATTENED, 0, 0); }
ShaderOperand X(int32_t reg) { return jittest::Sel(OPERAND_TYPE_TEMP, reg, 0); }
ShaderOperand R(int32_t reg, uint32_t mask) { return Reg(OPERAND_TYPE_TEMP, reg, mask); }
ShaderOperand Shared(uint32_t mask) { return Reg(OPERAND_TYPE_THREAD_GROUP_SHARED_MEMORY, 0, mask << 4); }
ShaderOperand SharedRead() { return jittest::Swz(OPERAND_TYPE_THREAD_GROUP_SHARED_MEMORY, 0, 0, 1, 2, 3); }
ShaderOperand View(uint32_t mask) { return Reg(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 0, mask << 4); }
ShaderOperand Int(uint32_t v) {
    ShaderOperand o = jittest::Imm(v);
    return o;
}

class SoaStages : public soa8test::WidthTest {};

// Segment 1: g0[t] = t + 1. Segment 2: r2.x = g0[(t + 1) mod n], then g0[n + t] = 10 t.
// Segment 3: r2.y = g0[n + (t + 3) mod n]; u0 gets r2.xy at byte 8 t. Every thread must read
// what another thread wrote before the barrier, in its record or in another.
TEST_P(SoaStages, EverySegmentRunsForEveryThreadBeforeTheNext) {
    const Width w = GetParam();
    for (const uint32_t threads : {static_cast<uint32_t>(w.lanes), 4u * static_cast<uint32_t>(w.lanes)}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        DovrShaderInstruction group = Decl(OPCODE_DCL_THREAD_GROUP, threads, 1, 1);
        DovrShaderInstruction shared = SlotDecl(OPCODE_DCL_TGSM_RAW, 0, 0, 8 * threads);
        shared.operands[0] = Reg(OPERAND_TYPE_THREAD_GROUP_SHARED_MEMORY, 0);
        DovrShaderInstruction view = SlotDecl(OPCODE_DCL_UAV_RAW, 0, 11);
        view.operands[0] = Reg(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 0);
        // (t + k) mod n as (t + k) and (n - 1): n is a power of two.
        const auto neighbour = [&](int32_t into, uint32_t k, uint32_t base) {
            return std::vector<DovrShaderInstruction>{Ins(kIadd, {R(into, 0x10), Flat(), Int(k)}),
                                                      Ins(kAnd, {R(into, 0x10), X(into), Int(threads - 1)}),
                                                      Ins(kIadd, {R(into, 0x10), X(into), Int(base)}),
                                                      Ins(kIshl, {R(into, 0x10), X(into), Int(2)})};
        };
        std::vector<DovrShaderInstruction> program = {
            Decl(OPCODE_DCL_TEMPS, 4), group, shared, view, Ins(kIshl, {R(0, 0x10), Flat(), Int(2)}),
            Ins(kIadd, {R(1, 0x10), Flat(), Int(1)}), Ins(kStoreRaw, {Shared(1), X(0), X(1)}), Ins(kSync)};
        for (const auto& i : neighbour(3, 1, 0)) program.push_back(i);
        program.push_back(Ins(kLdRaw, {R(2, 0x10), X(3), SharedRead()}));
        program.push_back(Ins(kImul, {Reg(OPERAND_TYPE_NULL, 0), R(1, 0x10), Flat(), Int(10)}));
        program.push_back(Ins(kIadd, {R(0, 0x10), X(0), Int(4 * threads)}));
        program.push_back(Ins(kStoreRaw, {Shared(1), X(0), X(1)}));
        program.push_back(Ins(kSync));
        for (const auto& i : neighbour(3, 3, threads)) program.push_back(i);
        ShaderOperand y = jittest::Swz(OPERAND_TYPE_THREAD_GROUP_SHARED_MEMORY, 0, 0, 0, 0, 0);
        program.push_back(Ins(kLdRaw, {R(2, 0x20), X(3), y}));
        program.push_back(Ins(kIshl, {R(3, 0x10), Flat(), Int(3)}));
        program.push_back(Ins(kStoreRaw, {View(3), X(3), jittest::Swz(OPERAND_TYPE_TEMP, 2, 0, 1, 2, 3)}));
        program.push_back(Ins(OPCODE_RET));

        const std::unique_ptr<CompileOptions> options = soa8test::Options(w.lanes, w.level);
        ICompiler* compiler = CreateCompiler(nullptr);
        std::unique_ptr<CCodeContainer, void (*)(CCodeContainer*)> code(CreateCodeContainer(),
                                                                         [](CCodeContainer* c) { c->Release(); });
        const int32_t result = compiler->Compile(code.get(), program.data(), static_cast<uint32_t>(program.size()),
                                                 SHADER_TYPE_COMPUTE, options.get());
        compiler->Release();
        ASSERT_EQ(result, 0);
        ASSERT_EQ(code->GetVectorWidth(), static_cast<uint32_t>(w.lanes));
        IShaderContext* context = CreateShaderContext(SHADER_TYPE_COMPUTE, static_cast<uint32_t>(w.lanes), 1);
        ASSERT_NE(context, nullptr);
        ASSERT_EQ(context->BindCodeLayout(code.get()), 0);
        std::vector<uint32_t> words(2 * threads, 0xEEEEEEEEu);
        alignas(16) VdxResourceDesc desc;
        desc.View.ElementCount = 4 * static_cast<uint32_t>(words.size());
        desc.View.Stride = 0;
        desc.View.Data = words.data();
        ASSERT_EQ(context->BindUAV(0, &desc), 0);
        const uint32_t groupId[3] = {0, 0, 0};
        context->SetThreadGroupId(groupId, 0);
        code->Execute(context->GetContextPointer(0));
        context->Release();
        for (uint32_t t = 0; t < threads; ++t) {
            EXPECT_EQ(words[2 * t], (t + 1) % threads + 1) << "thread " << t << " after barrier 1";
            EXPECT_EQ(words[2 * t + 1], 10 * ((t + 3) % threads)) << "thread " << t << " after barrier 2";
        }
    }
}

// cut, emit, cut on stream 2 (o0 = v0 + v0 after them): the second cut and the output run only
// when the emit callback answered 1.
TEST_P(SoaStages, GeometryStreamCallbacks) {
    const Width w = GetParam();
    const std::vector<DovrShaderInstruction> program = {
        Ins(OPCODE_CUT_STREAM, {Reg(OPERAND_TYPE_STREAM, 2)}), Ins(OPCODE_EMIT_STREAM, {Reg(OPERAND_TYPE_STREAM, 2)}),
        Ins(OPCODE_CUT_STREAM, {Reg(OPERAND_TYPE_STREAM, 2)}),
        Ins(OPCODE_ADD, {Reg(OPERAND_TYPE_OUTPUT, 0), jittest::Swz(OPERAND_TYPE_INPUT, 0, 0, 1, 2, 3),
                         jittest::Swz(OPERAND_TYPE_INPUT, 0, 0, 1, 2, 3)}),
        Ins(OPCODE_RET)};
    const std::unique_ptr<CompileOptions> options = soa8test::Options(w.lanes, w.level);
    auto* compiler = static_cast<CCompiler*>(CreateCompiler(nullptr));
    std::unique_ptr<CCodeContainer, void (*)(CCodeContainer*)> code(CreateCodeContainer(),
                                                                     [](CCodeContainer* c) { c->Release(); });
    ASSERT_EQ(compiler->Compile(code.get(), program.data(), static_cast<uint32_t>(program.size()), SHADER_TYPE_GEOMETRY,
                                options.get()),
              0);
    ICodeGenerator* g = compiler->Pipeline().GetCodeGenerator(compiler->Pipeline().Layout(), nullptr);
    const ContextLayout& layout = w.level == 1   ? *static_cast<CodeGenerator<1>*>(g)->contextLayout
                                  : w.level == 2 ? *static_cast<CodeGenerator<2>*>(g)->contextLayout
                                                 : *static_cast<CodeGenerator<3>*>(g)->contextLayout;
    IShaderContext* context = CreateShaderContext(SHADER_TYPE_GEOMETRY, static_cast<uint32_t>(w.lanes), 1);
    ASSERT_NE(context, nullptr);
    uint8_t* base = static_cast<uint8_t*>(context->GetContextPointer(0));
    const auto put = [&](int32_t slot, int32_t element, const void* value) {
        std::memcpy(base + layout.GetOffset(slot, element, 0), &value, 8);
    };
    int host = 0;
    put(10, 0, &host);
    for (int32_t stream = 0; stream < 4; ++stream) {
        put(11, stream, stream == 2 ? reinterpret_cast<const void*>(&EmitCallback) : reinterpret_cast<const void*>(&WrongStream));
        put(12, stream, stream == 2 ? reinterpret_cast<const void*>(&CutCallback) : reinterpret_cast<const void*>(&WrongStream));
    }
    alignas(32) float input[4 * 8], output[4 * 8];
    for (int i = 0; i < 4 * w.lanes; ++i) input[i] = 0.5f * static_cast<float>(i + 1);
    context->BindInput(0, input);
    context->BindOutputBuffer(output);
    for (const uint32_t answer : {1u, 0u, 2u}) {
        SCOPED_TRACE(answer);
        gStream = streamtest::StreamLog{};
        gStream.answer = answer;
        for (float& o : output) o = -1.0f;
        code->Execute(context->GetContextPointer(0));
        EXPECT_EQ(gStream.emits, 1);
        EXPECT_EQ(gStream.cuts, answer == 1 ? 2 : 1);
        EXPECT_EQ(gStream.emitHost, reinterpret_cast<uint64_t>(&host));
        EXPECT_EQ(gStream.cutHost, reinterpret_cast<uint64_t>(&host));
        for (int i = 0; i < 4 * w.lanes; ++i) EXPECT_EQ(output[i], answer == 1 ? 2.0f * input[i] : -1.0f) << "word " << i;
    }
    context->Release();
    compiler->Release();
}

INSTANTIATE_TEST_SUITE_P(Widths, SoaStages, soa8test::EveryWidth(), soa8test::WidthName);

}  // namespace
