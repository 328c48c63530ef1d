// The Packed generator on DAGs built by hand, for the node forms the builders do not make from
// instruction text: the index shift by a count in a register, the index add of 0, the builder's
// add and and (kinds 74 and 75) on vectors, a merge of a value with itself, the quad derivatives
// (the Packed builder refuses the derivative opcodes), the sign-bit select of the bitfield
// expansions, a movc whose two values are one node and a first-bit search of a value held in
// XMM0. Each block is generated at levels 1, 2 and 3, run natively on a width-1 type-7 context
// and decoded.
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
    // A read of the whole of temp `reg` as a float value.
    ExpressionQuadPacked* ReadFloats(dagtest::DagBuilder<ExpressionQuadPacked>& b, uint32_t reg) {
        ExpressionQuadPacked* n = b.Load(4 * reg);
        n->SetMask(0xF);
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

// The derivatives of the quad (1, 2, 3, 4): across the rows (kind 57) x0 - x1 and x2 - x3, down
// the columns (kind 58) x0 - x2 and x1 - x3, each in every component; the source read again
// afterwards keeps its value.
template <int Level>
void QuadDerivatives() {
    SCOPED_TRACE(Level);
    for (const int32_t kind : {57, 58}) {
        SCOPED_TRACE(kind);
        PackedShader<Level> s;
        auto b = s.Builder();
        ExpressionQuadPacked* a = s.ReadFloats(b, 0);
        ExpressionQuadPacked* d = b.Op(kind, {a}, 0xF);
        d->operands[1].mask = 0xF;
        s.Write(b, d, 3);
        s.Write(b, a, 4);
        const ShaderEntryPoint entry = s.Compile();
        TempContext c(*s.gen.contextLayout, SHADER_TYPE_CUSTOM, 1);
        c.SetTempFloat(0, 1, 2, 3, 4);
        entry(c.Pointer());
        const float want = kind == 57 ? -1.0f : -2.0f;
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(Float(c.Temp(3)[i]), want) << i;
            EXPECT_EQ(Float(c.Temp(4)[i]), static_cast<float>(i + 1)) << i;
        }
        // Unequal rows and columns: (x0 - x1, x0 - x1, x2 - x3, x2 - x3), (x0 - x2, x1 - x3, ...).
        c.SetTempFloat(0, 10, 1, 100, 1000);
        entry(c.Pointer());
        const float rows[4] = {9, 9, -900, -900}, columns[4] = {-90, -999, -90, -999};
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Float(c.Temp(3)[i]), kind == 57 ? rows[i] : columns[i]) << i;
    }
}

TEST(PackedDag, QuadDerivatives) {
    QuadDerivatives<1>();
    QuadDerivatives<2>();
    if (CpuRuns(3)) QuadDerivatives<3>();
}

// Kind 81 selects by the sign bit of its condition alone: 0x7FFFFFFF and 1 choose the third
// operand although they are not 0; movc (kind 80) on the same words chooses by "not 0".
template <int Level>
void SignBitSelect() {
    SCOPED_TRACE(Level);
    for (const int32_t kind : {81, 80}) {
        SCOPED_TRACE(kind);
        PackedShader<Level> s;
        auto b = s.Builder();
        ExpressionQuadPacked* condition = s.Read(b, 0, 0xF);
        ExpressionQuadPacked* t = s.Read(b, 1, 0xF);
        ExpressionQuadPacked* f = s.Read(b, 2, 0xF);
        ExpressionQuadPacked* n = b.Op(kind, {condition, t, f}, 0xF);
        n->operands[0].value.kind = LITERAL_INTEGER;
        for (int k = 1; k <= 3; ++k) n->operands[k].mask = 0xF;
        s.Write(b, n, 3);
        const ShaderEntryPoint entry = s.Compile();
        TempContext c(*s.gen.contextLayout, SHADER_TYPE_CUSTOM, 1);
        const uint32_t words[4] = {0x80000000, 0x7FFFFFFF, 1, 0xFFFFFFFF};
        c.SetTemp(0, words[0], words[1], words[2], words[3]);
        c.SetTemp(1, 10, 11, 12, 13);
        c.SetTemp(2, 20, 21, 22, 23);
        entry(c.Pointer());
        for (uint32_t i = 0; i < 4; ++i) {
            const bool chosen = kind == 81 ? (words[i] & 0x80000000u) != 0 : words[i] != 0;
            EXPECT_EQ(c.Temp(3)[i], chosen ? 10 + i : 20 + i) << i;
        }
    }
}

TEST(PackedDag, SignBitSelectAgainstMovc) {
    SignBitSelect<1>();
    SignBitSelect<2>();
    if (CpuRuns(3)) SignBitSelect<3>();
}

// movc whose two values are one node emits no select at all; the value is the result.
template <int Level>
void MovcOfOneValue() {
    SCOPED_TRACE(Level);
    PackedShader<Level> s;
    auto b = s.Builder();
    ExpressionQuadPacked* condition = s.Read(b, 0, 0xF);
    ExpressionQuadPacked* v = s.Read(b, 1, 0xF);
    ExpressionQuadPacked* n = b.Op(80, {condition, v, v}, 0xF);
    n->operands[0].value.kind = LITERAL_INTEGER;
    for (int k = 1; k <= 3; ++k) n->operands[k].mask = 0xF;
    s.Write(b, n, 3);
    const ShaderEntryPoint entry = s.Compile();
    TempContext c(*s.gen.contextLayout, SHADER_TYPE_CUSTOM, 1);
    c.SetTemp(0, 0, 0x80000000, 1, 0);
    c.SetTemp(1, 5, 6, 7, 8);
    entry(c.Pointer());
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(c.Temp(3)[i], 5 + i) << i;
    const auto t = s.Texts();
    for (const char* select : {"blendvps", "vblendvps", "pcmpeqd", "vpcmpeqd", "pand", "pandn", "por", "andps", "andnps"})
        EXPECT_FALSE(Has(t, std::string(select) + " ")) << select;
}

TEST(PackedDag, MovcOfOneValueEmitsNothing) {
    MovcOfOneValue<1>();
    MovcOfOneValue<2>();
    if (CpuRuns(3)) MovcOfOneValue<3>();
}

// The first value read lands in XMM0; a first-bit search at levels 1 and 2 claims XMM0 for its
// blend mask, so the value is moved out first and still goes whole to t4 afterwards.
template <int Level>
void FirstBitOfAValueInXmm0() {
    SCOPED_TRACE(Level);
    for (const int32_t kind : {61, 62, 63}) {
        SCOPED_TRACE(kind);
        PackedShader<Level> s;
        auto b = s.Builder();
        ExpressionQuadPacked* a = s.Read(b, 0, 0xF);
        ExpressionQuadPacked* n = b.Op(kind, {a}, 0xF);
        n->operands[0].value.kind = LITERAL_INTEGER;
        n->operands[1].mask = 0xF;
        s.Write(b, n, 3);
        s.Write(b, a, 4);
        const ShaderEntryPoint entry = s.Compile();
        const auto t = s.Texts();
        // Levels 1 and 2: loaded into XMM0, then copied out of it before the search writes XMM0.
        bool loaded = false, movedOut = false;
        for (const auto& x : t) {
            if (x.rfind("movaps xmm0, [", 0) == 0) loaded = true;
            if (loaded && x.rfind("movaps xmm", 0) == 0 && x.find(", xmm0") != std::string::npos &&
                x.rfind("movaps xmm0", 0) != 0)
                movedOut = true;
        }
        if (Level < 3) {
            EXPECT_TRUE(loaded && movedOut);
        }
        TempContext c(*s.gen.contextLayout, SHADER_TYPE_CUSTOM, 1);
        const uint32_t words[4] = {8, 0x80000000, 0, 0xFFFFFFFE};
        c.SetTemp(0, words[0], words[1], words[2], words[3]);
        entry(c.Pointer());
        const uint32_t lo[4] = {3, 31, 0xFFFFFFFF, 1}, hi[4] = {28, 0, 0xFFFFFFFF, 0}, shi[4] = {28, 1, 0xFFFFFFFF, 31};
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(c.Temp(3)[i], kind == 61 ? lo[i] : kind == 62 ? hi[i] : shi[i]) << i;
            EXPECT_EQ(c.Temp(4)[i], words[i]) << i;
        }
    }
}

TEST(PackedDag, FirstBitOfAValueInXmm0) {
    FirstBitOfAValueInXmm0<1>();
    FirstBitOfAValueInXmm0<2>();
    if (CpuRuns(3)) FirstBitOfAValueInXmm0<3>();
}

// sample_nearest and sample_linear (kinds 31, 32) have descriptor routines for four and eight
// lanes only; the Packed builder makes no node for them, and a node that reaches the one-lane
// generator anyway is refused (code -1) instead of calling through offset 0 of the descriptor.
TEST(PackedDag, FilteredSamplesHaveNoOneLaneRoutine) {
    for (const int32_t kind : {31, 32}) {
        SCOPED_TRACE(kind);
        PackedShader<2> s;
        auto b = s.Builder();
        ExpressionQuadPacked* n = b.Op(kind, {}, 0xF);
        n->operands[1].value = dagtest::Immediate(0);
        s.Write(b, n, 3);
        try {
            s.Compile();
            ADD_FAILURE() << "compiled";
        } catch (const VordaException& e) {
            EXPECT_EQ(e.code(), -1);
        }
    }
}

}  // namespace
}  // namespace codegentest
