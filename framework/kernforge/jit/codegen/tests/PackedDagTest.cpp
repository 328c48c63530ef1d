// The Packed generator on DAGs built by hand, for the node forms the builders do not make from
// instruction text: the index shift by a count in a register, the index add of 0, the builder's
// add and and (kinds 74 and 75) on vectors, and a merge of a value with itself. Each block is
// generated at levels 1, 2 and 3, run natively on a width-1 type-7 context and decoded.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/jit/codegen/CodeGeneratorPacked.h"
#include "framework/kernforge/jit/codegen/tests/CodeGenTestSupport.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/dag/ExpressionQuadPacked.h"
#include "framework/kernforge/jit/dag/tests/DagTestSupport.h"

namespace codegentest {
namespace {

// One shader compiled with the Packed generator of a level: declarations, container, encoder,
// generator and one block.
template <int Level>
struct PackedShader {
    std::unique_ptr<CDeclarations> decl = std::make_unique<CDeclarations>();
    CodeLayout code;
    std::unique_ptr<CCodeContainer, void (*)(CCodeContainer*)> container{CreateCodeContainer(),
                                                                          [](CCodeContainer* c) { c->Release(); }};
    CEncoder encoder{Level == 3 ? WGFShaderCompilerEncoder::AvxInstructionTable
                                : WGFShaderCompilerEncoder::SseInstructionTable};
    CodeGeneratorPacked<Level> gen{&encoder, nullptr, nullptr};
    std::unique_ptr<CBasicBlockPacked> block;

    PackedShader() {
        decl->SetShaderType(SHADER_TYPE_CUSTOM);
        decl->SetTempCount(8);
        decl->AssignRegisterLayout();
        code.codeType = CODE_TYPE_PACKED;
        code.vectorWidth = 1;
        code.cpuLevel = Level;
        decl->SetCodeLayout(&code);
        encoder.Begin(static_cast<uint32_t>(CodeKindForShaderType(SHADER_TYPE_CUSTOM)), 0, 1);
        encoder.SetProfiling(false);
        encoder.SetBranchOptions(true, true);
        container->SetCodeType(CODE_TYPE_PACKED);
        container->SetVectorWidth(1);
        gen.Begin(decl.get(), container.get());
        block = std::make_unique<CBasicBlockPacked>(decl.get(), 0, decl->GetRegisterCount());
    }
    dagtest::DagBuilder<ExpressionQuadPacked> Builder() { return dagtest::DagBuilder<ExpressionQuadPacked>(*block->container); }
    // A read of temp `reg` under `mask` (one component: an integer read of that component).
    ExpressionQuadPacked* Read(dagtest::DagBuilder<ExpressionQuadPacked>& b, uint32_t reg, uint8_t mask) {
        ExpressionQuadPacked* n = b.Load(4 * reg);
        n->operands[0].value.kind = LITERAL_INTEGER;
        n->SetMask(mask);
        return n;
    }
    // A write of the whole value to temp `reg`, live after the block.
    void Write(dagtest::DagBuilder<ExpressionQuadPacked>& b, ExpressionQuad* value, uint32_t reg) {
        b.Store(value, 4 * reg)->SetMask(0xF);
    }
    ShaderEntryPoint Compile() {
        if (!block->liveOut.IsAllocated()) block->liveOut.Allocate(4 * 8);
        block->liveOut.Fill();
        gen.EmitPrologue();
        gen.GenerateBasicBlock(block.get());
        gen.EmitEpilogue();
        gen.FinishFrame(true);
        return gen.Finish();
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& d : WGFShaderCompilerEncoder::test::DecodeAll(container->GetCode(), container->GetCodeSize(),
                                                                      reinterpret_cast<uint64_t>(container->GetCode())))
            out.push_back(d.text);
        return out;
    }
};

// Whether an instruction starts with `start`, the frame's adjustments of rsp left out.
bool Has(const std::vector<std::string>& texts, const std::string& start) {
    for (const auto& t : texts)
        if (t.rfind(start, 0) == 0 && t.find("rsp") == std::string::npos) return true;
    return false;
}

// Reads `first` (one component), combines it with `second` (a node or a literal) by `kind`
// into a value with `mask`, writes the value to t3.
template <int Level>
struct IndexRun {
    PackedShader<Level> s;
    ShaderEntryPoint entry = nullptr;
    IndexRun(int32_t kind, bool countInRegister, uint32_t literal) {
        auto b = s.Builder();
        ExpressionQuadPacked* a = s.Read(b, 0, 2);  // t0.y
        ExpressionQuadPacked* c = countInRegister ? s.Read(b, 1, 4) : nullptr;  // t1.z
        ExpressionQuadPacked* n = b.Op(kind, {a, c}, 1);
        n->operands[0].value.kind = LITERAL_INTEGER;
        n->operands[1].mask = 2;
        if (countInRegister)
            n->operands[2].mask = 4;
        else
            n->operands[2].value = dagtest::Immediate(literal);
        s.Write(b, n, 3);
        entry = s.Compile();
    }
    uint32_t Run(uint32_t value, uint32_t count) {
        TempContext c(*s.gen.contextLayout, SHADER_TYPE_CUSTOM, 1);
        c.SetTemp(0, 0, value, 0, 0);
        c.SetTemp(1, 0, 0, count, 0);
        entry(c.Pointer());
        return c.Temp(3)[0];
    }
};

template <int Level>
void IndexShiftAndAdd() {
    SCOPED_TRACE(Level);
    // Shift left by a count in a register: through CL, the count moved into ECX first.
    IndexRun<Level> shift(73, true, 0);
    EXPECT_EQ(shift.Run(0x12345678, 4), 0x23456780u);
    EXPECT_EQ(shift.Run(3, 33), 6u);  // the count modulo 32
    const auto t = shift.s.Texts();
    EXPECT_TRUE(Has(t, "mov ecx, "));
    EXPECT_TRUE(Has(t, "shl ") && [&] {
        for (const auto& x : t)
            if (x.rfind("shl ", 0) == 0) return x.find(", cl") != std::string::npos;
        return false;
    }());
    // By a literal: one SHL by the immediate.
    IndexRun<Level> literal(73, false, 5);
    EXPECT_EQ(literal.Run(3, 0), 96u);
    // Adding 0 emits nothing: the result is operand 1's register.
    IndexRun<Level> add0(71, false, 0);
    EXPECT_EQ(add0.Run(77, 0), 77u);
    EXPECT_FALSE(Has(add0.s.Texts(), "add "));
    IndexRun<Level> add5(71, false, 5);
    EXPECT_EQ(add5.Run(77, 0), 82u);
    EXPECT_TRUE(Has(add5.s.Texts(), "add "));
    IndexRun<Level> and6(72, false, 6);
    EXPECT_EQ(and6.Run(13, 0), 4u);
}

TEST(PackedDag, IndexShiftAndAdd) {
    IndexShiftAndAdd<1>();
    IndexShiftAndAdd<2>();
    if (CpuRuns(3)) IndexShiftAndAdd<3>();
}

// Kinds 74 and 75 on a vector with a literal: the add and the and they stand for.
template <int Level>
void BuilderAddAndAnd() {
    SCOPED_TRACE(Level);
    for (const int32_t kind : {74, 75}) {
        PackedShader<Level> s;
        auto b = s.Builder();
        ExpressionQuadPacked* a = s.Read(b, 0, 0xF);
        ExpressionQuadPacked* n = b.Op(kind, {a, nullptr}, 0xF);
        n->operands[0].value.kind = LITERAL_INTEGER;
        n->operands[2].value = dagtest::Immediate(6);
        s.Write(b, n, 3);
        const ShaderEntryPoint entry = s.Compile();
        TempContext c(*s.gen.contextLayout, SHADER_TYPE_CUSTOM, 1);
        const uint32_t v[4] = {1, 0xFFFFFFFF, 12, 0x80000007};
        c.SetTemp(0, v[0], v[1], v[2], v[3]);
        entry(c.Pointer());
        for (int i = 0; i < 4; ++i) EXPECT_EQ(c.Temp(3)[i], kind == 74 ? v[i] + 6 : v[i] & 6) << kind << " " << i;
    }
}

TEST(PackedDag, BuilderAddAndAndOnVectors) {
    BuilderAddAndAnd<1>();
    BuilderAddAndAnd<2>();
    if (CpuRuns(3)) BuilderAddAndAnd<3>();
}

// A merge of one value with itself at level 1 is a copy: one MOVAPS, no masking.
TEST(PackedDag, MergeOfAValueWithItself) {
    PackedShader<1> s;
    auto b = s.Builder();
    ExpressionQuadPacked* a = s.Read(b, 0, 0xF);
    ExpressionQuadPacked* m = b.Op(3, {a, a}, 0xF);
    m->operands[3].value = dagtest::Immediate(0x5);
    s.Write(b, m, 3);
    const ShaderEntryPoint entry = s.Compile();
    TempContext c(*s.gen.contextLayout, SHADER_TYPE_CUSTOM, 1);
    c.SetTemp(0, 1, 2, 3, 4);
    entry(c.Pointer());
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(c.Temp(3)[i], i + 1) << i;
    const auto t = s.Texts();
    EXPECT_FALSE(Has(t, "andps") || Has(t, "andnps") || Has(t, "orps") || Has(t, "shufpd"));
}

}  // namespace
}  // namespace codegentest
