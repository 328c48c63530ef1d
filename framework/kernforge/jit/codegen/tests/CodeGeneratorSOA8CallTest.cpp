// The eight-lane SOA code generator around calls of routines of the calling convention (buffer,
// sampler, callback routines), which keep only the low 128 bits of xmm6-xmm15 and around which
// the generator clears the upper state: values computed before such a call and read after it
// keep all eight lanes. Programs compiled with width 8 at level 3 and run natively on an
// eight-lane type-7 context, every lane against a value computed in the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/jit/builder/OpcodeNumbers.h"
#include "framework/kernforge/jit/codegen/tests/CodeGenTestSupport.h"
#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/Compiler.h"
#include "framework/kernforge/jit/core/CompileOptions.h"
#include "framework/kernforge/jit/core/tests/JitTestSupport.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/jit/runtime/IShaderContext.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"
#include "framework/kernforge/jit/runtime/tests/RuntimeTestSupport.h"

namespace {

using namespace WGFShaderCompiler;
using jittest::Decl;
using jittest::Ins;
using jittest::Reg;
using jittest::Swz;

constexpr int kLanes = 8;
constexpr int32_t kOpcodeMul = 56;

bool HasAvx() { return codegentest::CpuRuns(3); }

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
float Float(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

ShaderOperand In(int32_t reg) { return Swz(OPERAND_TYPE_INPUT, reg, 0, 1, 2, 3); }
ShaderOperand InC(int32_t reg, uint8_t c) { return Swz(OPERAND_TYPE_INPUT, reg, c, c, c, c); }
ShaderOperand Temp(int32_t reg) { return Swz(OPERAND_TYPE_TEMP, reg, 0, 1, 2, 3); }
ShaderOperand TempC(int32_t reg, uint8_t c) { return Swz(OPERAND_TYPE_TEMP, reg, c, c, c, c); }
ShaderOperand TempOut(int32_t reg) { return Reg(OPERAND_TYPE_TEMP, reg); }
ShaderOperand Out(int32_t reg) { return Reg(OPERAND_TYPE_OUTPUT, reg); }

struct CompilerHandle {
    ICompiler* compiler = CreateCompiler(nullptr);
    ~CompilerHandle() { compiler->Release(); }
};
struct ContainerHandle {
    CCodeContainer* container = CreateCodeContainer();
    ~ContainerHandle() { container->Release(); }
};
struct ContextHandle {
    IShaderContext* context = CreateShaderContext(SHADER_TYPE_CUSTOM, kLanes, 1);
    ~ContextHandle() {
        if (context != nullptr) context->Release();
    }
};

struct Pixels {
    alignas(32) float input[2][4][kLanes];
    alignas(32) float output[4][4][kLanes];
};

int32_t Compile(CCodeContainer* container, const std::vector<DovrShaderInstruction>& program) {
    std::unique_ptr<CompileOptions> options = CreateCompileOptions();
    options->SetVectorWidth(kLanes);
    options->SetCpuLevel(3);
    options->SetCodeType(CODE_TYPE_SOA);
    CompilerHandle compiler;
    return compiler.compiler->Compile(container, program.data(), static_cast<uint32_t>(program.size()),
                                      SHADER_TYPE_CUSTOM, options.get());
}

std::string RefusalReason(const std::vector<DovrShaderInstruction>& program) {
    std::unique_ptr<CompileOptions> options = CreateCompileOptions();
    options->SetVectorWidth(kLanes);
    options->SetCpuLevel(3);
    options->SetCodeType(CODE_TYPE_SOA);
    try {
        CShaderCompiler explain(nullptr, nullptr);
        ContainerHandle other;
        explain.Compile(other.container, program.data(), static_cast<uint32_t>(program.size()), SHADER_TYPE_CUSTOM,
                        options.get());
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "";
}

// A context over the pixels; `bind` binds the views before the run.
template <class Bind>
void RunWith(CCodeContainer* code, Pixels& p, Bind bind) {
    ContextHandle context;
    ASSERT_NE(context.context, nullptr);
    uint32_t status = 0;
    context.context->SetExceptionFlagAddress(&status);
    context.context->BindInput(0, p.input[0]);
    context.context->BindInput(1, p.input[1]);
    context.context->BindOutputBuffer(p.output);
    bind(context.context);
    code->Execute(context.context->GetContextPointer(0));
}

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

}  // namespace
