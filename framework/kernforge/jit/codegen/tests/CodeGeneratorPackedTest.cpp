// The Packed layout: per-frame instruction lists compiled through ICompiler::Compile with code
// type 1 at each CPU level and run natively on a width-1 type-7 context, and decoded forms of
// its instruction choice, operand access, swizzles and writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/kernforge/jit/codegen/CodeGeneratorPacked.h"
#include "framework/kernforge/jit/codegen/tests/CodeGenTestSupport.h"
#include "framework/kernforge/jit/codegen/tests/PackedTestSupport.h"
#include "framework/kernforge/jit/core/Compiler.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/core/tests/JitTestSupport.h"
#include "framework/kernforge/jit/dag/ExpressionQuadPacked.h"
#include "framework/kernforge/jit/encoder/InstructionTable.h"
#include "framework/kernforge/jit/runtime/RuntimeCallTable.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"

namespace {

using namespace WGFShaderCompiler;
using namespace packedtest;
using codegentest::Bits;
using codegentest::CpuRuns;
using codegentest::Float;
using jittest::Decl;
using jittest::Imm;
using jittest::Ins;
using jittest::Reg;
using jittest::Swz;

constexpr int32_t kMad = 50;
constexpr int32_t kMul = 56;

TEST_P(PackedLevels, StraightLineFloatArithmetic) {
    const std::vector<DovrShaderInstruction> program = {
        Decl(OPCODE_DCL_TEMPS, 2),
        Ins(OPCODE_ADD, {R(0), V(0), V(1)}),
        Ins(OPCODE_MOV, {O(0), T(0)}),
        Ins(kMul, {O(1), V(0), V(1)}),
        Ins(kMad, {O(2), V(0), V(1), T(0)}),
        Ins(OPCODE_MOV, {O(3), V(0)}),
        Ins(OPCODE_RET)};
    // Also with the reads deferred to their consumers (compile flag 0x200).
    const uint32_t deferred = static_cast<uint32_t>(CreateCompileOptions()->GetOption(OPTION_COMPILE_FLAGS)) | 0x200u;
    for (uint32_t flags : {0u, deferred}) {
        SCOPED_TRACE(flags);
        PackedProgram p(GetParam(), program, flags);
        ASSERT_EQ(p.result, 0);
        const float a[4] = {1.5f, -2.0f, 3.25f, 100.0f}, b[4] = {0.5f, 4.0f, -1.0f, 0.125f};
        p.SetInput(0, a[0], a[1], a[2], a[3]);
        p.SetInput(1, b[0], b[1], b[2], b[3]);
        for (uint32_t o = 0; o < 4; ++o) p.BindOutput(o);
        p.Run();
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(p.Output(0, c), a[c] + b[c]) << c;
            EXPECT_EQ(p.Output(1, c), a[c] * b[c]) << c;
            EXPECT_EQ(p.Output(2, c), a[c] * b[c] + (a[c] + b[c])) << c;
            EXPECT_EQ(p.Output(3, c), a[c]) << c;
        }
    }
}

ShaderOperand Cb(int32_t buffer, int32_t element) {
    ShaderOperand o = Swz(OPERAND_TYPE_CONSTANT_BUFFER, buffer, 0, 1, 2, 3);
    o.index[1].immediate = element;
    o.indexDimension = 2;
    return o;
}
constexpr uint32_t kUntouched = 0xCDCDCDCDu;

TEST_P(PackedLevels, SwizzledAndNegatedSources) {
    const std::vector<DovrShaderInstruction> program = {
        Ins(OPCODE_ADD, {O(0), V(0, 3, 2, 1, 0), Neg(V(1, 1, 1, 0, 0))}),
        Ins(OPCODE_MOV, {O(1), Neg(V(0, 2, 3, 0, 1))}),
        Ins(OPCODE_RET)};
    PackedProgram p(GetParam(), program);
    ASSERT_EQ(p.result, 0);
    const float a[4] = {1.5f, -2.0f, 3.25f, 100.0f}, b[4] = {0.5f, 4.0f, -1.0f, 0.125f};
    p.SetInput(0, a[0], a[1], a[2], a[3]);
    p.SetInput(1, b[0], b[1], b[2], b[3]);
    p.BindOutput(0);
    p.BindOutput(1);
    p.Run();
    const int sa[4] = {3, 2, 1, 0}, sb[4] = {1, 1, 0, 0}, sc[4] = {2, 3, 0, 1};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(p.Output(0, c), a[sa[c]] - b[sb[c]]) << c;
        EXPECT_EQ(p.Output(1, c), -a[sc[c]]) << c;
    }
}

// Partial writes of outputs: the components outside the mask keep their bytes.
TEST_P(PackedLevels, PartialOutputWritesKeepTheOtherComponents) {
    struct Case {
        uint32_t mask;
        uint8_t swizzle[4];
    };
    const Case cases[] = {{0x5, {0, 1, 2, 3}}, {0xA, {3, 2, 1, 0}}, {0x3, {2, 3, 0, 1}}, {0x3, {3, 0, 1, 2}},
                          {0x8, {0, 0, 0, 0}}, {0x6, {1, 1, 2, 2}}, {0xE, {0, 1, 2, 3}}, {0x7, {1, 2, 3, 0}},
                          {0xD, {3, 3, 1, 0}}, {0xC, {0, 1, 0, 1}}, {0x9, {2, 1, 0, 3}}, {0xF, {1, 0, 3, 2}}};
    const float a[4] = {1.5f, -2.0f, 3.25f, 100.0f};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mask);
        SCOPED_TRACE(k.swizzle[0] * 64 + k.swizzle[1] * 16 + k.swizzle[2] * 4 + k.swizzle[3]);
        const std::vector<DovrShaderInstruction> program = {
            Ins(OPCODE_MOV, {O(0, k.mask), V(0, k.swizzle[0], k.swizzle[1], k.swizzle[2], k.swizzle[3])}),
            // The source lives on for a second write: it is not destroyed by the first.
            Ins(OPCODE_MOV, {O(1, k.mask), V(0, k.swizzle[0], k.swizzle[1], k.swizzle[2], k.swizzle[3])}),
            Ins(OPCODE_ADD, {O(2), V(0), V(0)}),
            Ins(OPCODE_RET)};
        PackedProgram p(GetParam(), program);
        ASSERT_EQ(p.result, 0);
        p.SetInput(0, a[0], a[1], a[2], a[3]);
        for (uint32_t o = 0; o < 3; ++o) p.BindOutput(o);
        p.Run();
        for (uint32_t o = 0; o < 2; ++o)
            for (int c = 0; c < 4; ++c) {
                if ((k.mask >> c) & 1)
                    EXPECT_EQ(p.Output(o, c), a[k.swizzle[c]]) << o << " " << c;
                else
                    EXPECT_EQ(p.OutputBits(o)[c], kUntouched) << o << " " << c;
            }
        for (int c = 0; c < 4; ++c) EXPECT_EQ(p.Output(2, c), a[c] + a[c]) << c;
    }
}

TEST_P(PackedLevels, ConstantBufferRead) {
    const std::vector<DovrShaderInstruction> program = {
        Ins(OPCODE_ADD, {O(0), V(0), Cb(0, 1)}),
        Ins(OPCODE_RET)};
    PackedProgram p(GetParam(), program);
    ASSERT_EQ(p.result, 0);
    alignas(16) static const float buffer[8] = {9, 9, 9, 9, 10.0f, 20.0f, 30.0f, 40.0f};
    p.BindConstantBuffer(0, buffer, sizeof buffer);
    p.SetInput(0, 1, 2, 3, 4);
    p.BindOutput(0);
    p.Run();
    for (int c = 0; c < 4; ++c) EXPECT_EQ(p.Output(0, c), buffer[4 + c] + float(c + 1)) << c;
}

TEST_P(PackedLevels, LogCall) {
    const std::vector<DovrShaderInstruction> program = {Ins(OPCODE_LOG, {O(0), V(0)}), Ins(OPCODE_RET)};
    PackedProgram p(GetParam(), program);
    ASSERT_EQ(p.result, 0);
    const float a[4] = {8.0f, 0.25f, 1.0f, 3.0f};
    p.SetInput(0, a[0], a[1], a[2], a[3]);
    p.BindOutput(0);
    p.Run();
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(p.Output(0, c), std::log2(a[c]), 1e-6) << c;
}

// A literal kept in a temp across a branch taken or not ("if_z": the body runs when v1.x is 0),
// four values or one value in every component.
TEST_P(PackedLevels, ConstantInATempAcrossABranch) {
  for (const bool replicated : {false, true}) {
    SCOPED_TRACE(replicated);
    const float k[4] = {1.0f, replicated ? 1.0f : 2.0f, replicated ? 1.0f : 3.0f, replicated ? 1.0f : 4.0f};
    const std::vector<DovrShaderInstruction> program = {
        Decl(OPCODE_DCL_TEMPS, 1),
        Ins(OPCODE_MOV, {R(0), Lit(k[0], k[1], k[2], k[3])}),
        Ins(OPCODE_IF, {Swz(OPERAND_TYPE_INPUT, 1, 0, 0, 0, 0)}),
        Ins(OPCODE_ADD, {R(0), T(0), V(0)}),
        Ins(OPCODE_ENDIF),
        Ins(OPCODE_MOV, {O(0), T(0)}),
        Ins(OPCODE_RET)};
    for (uint32_t condition : {0u, 1u}) {
        const bool taken = condition == 0;
        SCOPED_TRACE(condition);
        PackedProgram p(GetParam(), program);
        ASSERT_EQ(p.result, 0);
        p.SetInput(0, 10, 20, 30, 40);
        p.SetInput(1, Float(condition), 0, 0, 0);
        p.BindOutput(0);
        p.Run();
        for (int c = 0; c < 4; ++c) EXPECT_EQ(p.Output(0, c), k[c] + (taken ? 10.0f * float(c + 1) : 0)) << c;
    }
  }
}

// x0[r0.x] = v0 with the index from an input's bits: inside the array one element changes,
// at -1 or past the array nothing does.
TEST_P(PackedLevels, IndexedWriteStoresOnlyInsideTheArray) {
    ShaderOperand x = Reg(OPERAND_TYPE_INDEXABLE_TEMP, 0);
    x.indexDimension = 2;
    x.indexRepresentation[1] = INDEX_RELATIVE;
    x.index[1].relativeType = OPERAND_TYPE_TEMP;
    x.index[1].relativeRegister = 0;
    x.index[1].relativeComponent = 0;
    const auto element = [](int32_t i) {
        ShaderOperand o = Swz(OPERAND_TYPE_INDEXABLE_TEMP, 0, 0, 1, 2, 3);
        o.index[1].immediate = i;
        o.indexDimension = 2;
        return o;
    };
    const auto slot = [](int32_t i) {
        ShaderOperand o = Reg(OPERAND_TYPE_INDEXABLE_TEMP, 0);
        o.index[1].immediate = i;
        o.indexDimension = 2;
        return o;
    };
    std::vector<DovrShaderInstruction> program = {Decl(OPCODE_DCL_TEMPS, 1), Decl(OPCODE_DCL_INDEXABLE_TEMP, 0, 3)};
    for (int32_t i = 0; i < 3; ++i) program.push_back(Ins(OPCODE_MOV, {slot(i), Lit(float(i), float(i), float(i), float(i))}));
    program.push_back(Ins(OPCODE_MOV, {R(0), V(1)}));
    program.push_back(Ins(OPCODE_MOV, {x, V(0)}));
    for (int32_t i = 0; i < 3; ++i) program.push_back(Ins(OPCODE_MOV, {O(i), element(i)}));
    program.push_back(Ins(OPCODE_RET));
    for (int32_t index : {0, 1, 2, -1, 3, 1000000}) {
        SCOPED_TRACE(index);
        PackedProgram p(GetParam(), program);
        ASSERT_EQ(p.result, 0);
        p.SetInput(0, 10, 20, 30, 40);
        p.SetInput(1, Float(static_cast<uint32_t>(index)), 0, 0, 0);
        for (uint32_t o = 0; o < 3; ++o) p.BindOutput(o);
        p.Run();
        for (int32_t i = 0; i < 3; ++i)
            for (int c = 0; c < 4; ++c) EXPECT_EQ(p.Output(i, c), i == index ? 10.0f * (c + 1) : float(i)) << i << c;
    }
}

size_t Count(const std::vector<std::string>& list, const std::string& name) {
    size_t n = 0;
    for (const auto& s : list) n += s == name || s == "v" + name;
    return n;
}

// The index is one component of a value that also goes whole to an output: it is extracted
// from the value's vector register (MOVD, EXTRACTPS from level 2, a temporary at level 1), and
// the value itself stays whole.
TEST_P(PackedLevels, IndexExtractedFromAVectorValue) {
    for (uint32_t component = 0; component < 4; ++component) {
        SCOPED_TRACE(component);
        ShaderOperand x = Reg(OPERAND_TYPE_INDEXABLE_TEMP, 0);
        x.indexDimension = 2;
        x.indexRepresentation[1] = INDEX_RELATIVE;
        x.index[1].relativeType = OPERAND_TYPE_TEMP;
        x.index[1].relativeRegister = 0;
        x.index[1].relativeComponent = static_cast<int32_t>(component);
        ShaderOperand first = Swz(OPERAND_TYPE_INDEXABLE_TEMP, 0, 0, 1, 2, 3);
        first.indexDimension = 2;
        ShaderOperand second = first;
        second.index[1].immediate = 1;
        ShaderOperand slot0 = Reg(OPERAND_TYPE_INDEXABLE_TEMP, 0);
        slot0.indexDimension = 2;
        ShaderOperand slot1 = slot0;
        slot1.index[1].immediate = 1;
        const std::vector<DovrShaderInstruction> program = {
            Decl(OPCODE_DCL_TEMPS, 1), Decl(OPCODE_DCL_INDEXABLE_TEMP, 0, 2),
            Ins(OPCODE_MOV, {slot0, Lit(0, 0, 0, 0)}), Ins(OPCODE_MOV, {slot1, Lit(0, 0, 0, 0)}),
            Ins(OPCODE_MOV, {R(0), V(1)}), Ins(OPCODE_MOV, {O(2), T(0)}), Ins(OPCODE_MOV, {x, V(0)}),
            Ins(OPCODE_MOV, {O(0), first}), Ins(OPCODE_MOV, {O(1), second}), Ins(OPCODE_RET)};
        PackedProgram p(GetParam(), program);
        ASSERT_EQ(p.result, 0);
        p.SetInput(0, 10, 20, 30, 40);
        float in[4] = {Float(7), Float(7), Float(7), Float(7)};
        in[component] = Float(1);  // element 1
        p.SetInput(1, in[0], in[1], in[2], in[3]);
        for (uint32_t o = 0; o < 3; ++o) p.BindOutput(o);
        p.Run();
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(p.Output(0, c), 0.0f) << c;
            EXPECT_EQ(p.Output(1, c), 10.0f * (c + 1)) << c;
            EXPECT_EQ(p.OutputBits(2)[c], Bits(in[c])) << c;
        }
    }
}

// Swizzles that only partial output writes read are absorbed by the writes or forced by them.
// The read of v0 has one user and is folded: the shift of the write reads memory.
TEST_P(PackedLevels, SwizzlesBeforeOutputWritesDecoded) {
    struct Case {
        const char* what;
        uint32_t mask;
        uint8_t swizzle[4];
        uint32_t shuffle;      // the one PSHUFD's immediate, in the bits of `shuffleBits`
        uint32_t shuffleBits;
        const char* store;
        int32_t offset;
    };
    const Case cases[] = {
        // (z, w, x, y) into x, y: the high half brought down (a shift by 8), one MOVSD; the
        // swizzle's own pattern 0x4E is never emitted.
        {"absorbed 0x3", 0x3, {2, 3, 0, 1}, 0x0E, 0xFF, "movsd", 0},
        // (w, x, ...) into x, y: y is not the component after x's, the swizzle is made first
        // (its components the write leaves out are the builder's choice).
        {"forced 0x3", 0x3, {3, 0, 1, 2}, 0x3, 0xF, "movsd", 0},
        // y from w: the shift by 12 and one MOVSS at +4.
        {"absorbed 0x2", 0x2, {0, 3, 2, 1}, 0x03, 0xFF, "movss", 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::vector<DovrShaderInstruction> program = {
            Ins(OPCODE_MOV, {O(0, k.mask), V(0, k.swizzle[0], k.swizzle[1], k.swizzle[2], k.swizzle[3])}),
            Ins(OPCODE_RET)};
        PackedProgram p(GetParam(), program);
        ASSERT_EQ(p.result, 0);
        const auto m = p.Mnemonics();
        const auto t = p.Texts();
        std::string all;
        for (const auto& x : t) all += x + "; ";
        SCOPED_TRACE(all);
        ASSERT_EQ(Count(m, "pshufd"), 1u);
        EXPECT_EQ(Count(m, k.store), 1u);
        EXPECT_EQ(Count(m, "movaps") + Count(m, "movhlps") + Count(m, "psrldq"), 0u);
        for (size_t i = 0; i < m.size(); ++i) {
            if (m[i] == "pshufd" || m[i] == "vpshufd") {
                const uint32_t imm = static_cast<uint32_t>(std::stoul(t[i].substr(t[i].rfind(' ') + 1), nullptr, 16));
                EXPECT_EQ(imm & k.shuffleBits, k.shuffle);
                ASSERT_LT(i + 1, m.size());
                EXPECT_TRUE(m[i + 1] == k.store || m[i + 1] == std::string("v") + k.store);
                const bool atOffset = k.offset == 0 ? t[i + 1].find("+0x") == std::string::npos
                                                    : t[i + 1].find("+0x04]") != std::string::npos;
                EXPECT_TRUE(atOffset);
            }
        }
    }
    // A full write: the swizzle is made, then one MOVAPS store.
    PackedProgram full(GetParam(), {Ins(OPCODE_MOV, {O(0), V(0, 1, 0, 3, 2)}), Ins(OPCODE_RET)});
    ASSERT_EQ(full.result, 0);
    EXPECT_EQ(Count(full.Mnemonics(), "pshufd"), 1u);
    EXPECT_EQ(Count(full.Mnemonics(), "movaps"), 1u);
    // Mask 0 is no write at all: nothing but the frame.
    PackedProgram none(GetParam(), {Ins(OPCODE_MOV, {O(0, 0), V(0, 1, 0, 3, 2)}), Ins(OPCODE_RET)});
    ASSERT_EQ(none.result, 0);
    EXPECT_EQ(Count(none.Mnemonics(), "pshufd") + Count(none.Mnemonics(), "movaps"), 0u);
}

// A Packed generator on its own encoder, and the name of the last instruction it appended.
template <int Level>
struct LoneGenerator {
    WGFShaderCompilerEncoder::CEncoder encoder{Level == 3 ? WGFShaderCompilerEncoder::AvxInstructionTable
                                                          : WGFShaderCompilerEncoder::SseInstructionTable};
    std::unique_ptr<CodeGeneratorPacked<Level>> g;
    LoneGenerator() {
        encoder.Begin(16, 0, 1);
        encoder.SetProfiling(false);
        g = std::make_unique<CodeGeneratorPacked<Level>>(&encoder, nullptr, nullptr);
    }
    std::string Last() {
        WGFShaderCompilerEncoder::CInstructionNode* n = encoder.GetLastNode();
        return n == nullptr ? std::string() : WGFShaderCompilerEncoder::InstructionName(n->id);
    }
    WGFShaderCompilerEncoder::COperand* X(uint8_t r) { return encoder.GetRegisterXmm(r); }
    WGFShaderCompilerEncoder::COperand* G(uint8_t r) { return encoder.GetRegister32(r); }
};

template <int Level>
void CheckSelection() {
    SCOPED_TRACE(Level);
    LoneGenerator<Level> t;
    auto& g = *t.g;
    EXPECT_EQ(g.GetCodeType(), 1);
    EXPECT_EQ(g.GetVectorWidth(), 1);
    EXPECT_EQ(g.GetCpuLevel(), Level);
    EXPECT_EQ(g.GetLaneCount(), 1u);
    EXPECT_TRUE(g.IsVectorLayout());
    struct Row {
        int32_t kind;
        const char* name;
    };
    // Two-operand forms on vector registers; 36 (dot product) and 80 (movc) have no row.
    const Row vector[] = {{40, "MULPS"},  {41, "ADDPS"},   {42, "DIVPS"},  {43, "SQRTPS"}, {51, "RSQRTPS"},
                          {54, "MINPS"},  {55, "MAXPS"},   {59, "ANDPS"},  {100, "ANDPS"}, {190, "ANDPS"},
                          {101, "XORPS"}, {191, "XORPS"},  {102, "ORPS"},  {192, "ORPS"},  {65, "PSLLD"},
                          {66, "PSRAD"},  {67, "PSRLD"},   {69, "POR"},    {70, "PXOR"},   {82, "PADDD"},
                          {113, "PCMPEQD"}, {114, "PCMPEQD"}, {115, "PCMPGTD"}, {118, "PCMPGTD"},
                          {157, "MULPD"}, {158, "DIVPD"},  {159, "ADDPD"}, {164, "MINPD"}, {165, "MAXPD"},
                          {167, "ANDPD"}, {168, "XORPD"},  {169, "ORPD"},  {173, "SQRTPD"}, {12, "MOVAPS"},
                          {21, "MOVAPS"}, {22, "MOVAPS"},  {13, "MOVAPD"}, {36, "NOP"},    {80, "NOP"}};
    for (const Row& r : vector) {
        g.EmitKindOp(r.kind, t.X(1), t.X(2));
        EXPECT_EQ(t.Last(), r.name) << r.kind;
    }
    // The compares keep their predicate; ge (111, 163) is an LE compare, the caller swaps.
    const Row compares[] = {{109, "CMPPS_EQ"}, {110, "CMPPS_NEQ"}, {111, "CMPPS_LE"}, {112, "CMPPS_LT"},
                            {160, "CMPPD_EQ"}, {161, "CMPPD_NEQ"}, {162, "CMPPD_LT"}, {163, "CMPPD_LE"}};
    for (const Row& r : compares) {
        g.EmitKindOp(r.kind, t.X(1), t.X(2));
        EXPECT_EQ(t.Last(), r.name) << r.kind;
    }
    // General-register forms; the one-operand rows.
    const Row general[] = {{14, "MOV"},  {83, "IMUL"}, {95, "CMOVL"}, {96, "CMOVNLE"}, {97, "CMOVB"},
                           {98, "CMOVNBE"}, {86, "MUL"}, {89, "DIV"}, {92, "IDIV"}, {99, "NEG"}};
    for (const Row& r : general) {
        g.EmitKindOp(r.kind, t.G(1), t.G(2));
        EXPECT_EQ(t.Last(), r.name) << r.kind;
    }
    g.EmitKindOp(2, t.X(1), t.X(2), 0x1B);
    EXPECT_EQ(t.Last(), "PSHUFD");
    g.EmitKindOp(49, t.G(1), nullptr);
    EXPECT_EQ(t.Last(), "CALL_NEAR");

    // Immediates: shifts take an imm8 only, the signed multiply an imm32 only.
    struct ImmRow {
        int32_t kind;
        bool wide;
        const char* name;
    };
    const ImmRow immediates[] = {{65, false, "PSLLD"}, {65, true, "NOP"},  {66, false, "PSRAD"}, {67, true, "NOP"},
                                 {71, false, "ADD"},   {71, true, "ADD"},  {72, true, "AND"},    {73, false, "SHL"},
                                 {83, false, "NOP"},   {83, true, "IMUL"}, {120, true, "CMP"},   {40, false, "NOP"}};
    for (const ImmRow& r : immediates) {
        const bool vector = IsKindIn(r.kind, 65, 67);
        g.EmitKindImmediate(r.kind, vector ? t.X(1) : t.G(1),
                            r.wide ? t.encoder.MakeImmediate32(5) : t.encoder.MakeImmediate8(5));
        EXPECT_EQ(t.Last(), r.name) << r.kind << " " << r.wide;
    }

    // Scalar ids become their packed twins; unlisted ids a NOP.
    namespace Id = InstructionId;
    const Row singles[] = {{Id::ADDSS, "ADDPS"}, {Id::SUBSS, "SUBPS"}, {Id::MOVSS, "MOVAPS"},
                           {Id::CVTSI2SS, "CVTDQ2PS"}, {Id::CVTTSS2SI, "CVTTPS2DQ"}, {Id::CMPSS_LT, "CMPPS_LT"},
                           {Id::MULSS, "NOP"}};
    for (const Row& r : singles) {
        g.EmitSingleOp(r.kind, t.X(1), t.X(2));
        EXPECT_EQ(t.Last(), r.name) << r.name;
    }
    const Row doubles[] = {{Id::ADDSD, "ADDPD"}, {Id::SUBSD, "SUBPD"}, {Id::MOVSD_XMM, "MOVAPD"},
                           {Id::CVTSD2SS, "CVTPD2PS"}, {Id::CVTSS2SD, "CVTPS2PD"}, {Id::CMPSD_XMM_EQ, "CMPPD_EQ"},
                           {Id::MULSD, "NOP"}};
    for (const Row& r : doubles) {
        g.EmitDoubleOp(r.kind, t.X(1), t.X(2));
        EXPECT_EQ(t.Last(), r.name) << r.name;
    }

    // Three-operand forms: VEX at level 3, a NOP below.
    g.EmitKindOp3(41, t.X(1), t.X(2), t.X(3));
    EXPECT_EQ(t.Last(), Level == 3 ? "VADDPS" : "NOP");
    g.EmitKindOp3(163, t.X(1), t.X(2), t.X(3));
    EXPECT_EQ(t.Last(), Level == 3 ? "VCMPPD_LE" : "NOP");
    g.EmitKindOp3(43, t.X(1), t.X(2), t.X(3));
    EXPECT_EQ(t.Last(), Level == 3 ? "SQRTPS" : "NOP");
    g.EmitKindOp3(174, t.X(1), t.X(2), t.X(3));
    EXPECT_EQ(t.Last(), "NOP");
    g.EmitSingleOp3(Id::SUBSS, t.X(1), t.X(2), t.X(3));
    EXPECT_EQ(t.Last(), Level == 3 ? "VSUBPS" : "NOP");
    g.EmitSingleOp3(Id::MOVSS, t.X(1), t.X(2), t.X(3));
    EXPECT_EQ(t.Last(), "NOP");
    g.EmitDoubleOp3(Id::ADDSD, t.X(1), t.X(2), t.X(3));
    EXPECT_EQ(t.Last(), Level == 3 ? "VADDPD" : "NOP");

    // The runtime-call column: the Packed table of the level.
    for (int32_t kind : {48, 49, 52, 128, 179})
        EXPECT_EQ(g.GetRuntimeCall(kind), LookupRuntimeCall(RUNTIME_CALL_PACKED, Level, kind)) << kind;
}

TEST(PackedSelection, TableAtEachLevel) {
    CheckSelection<1>();
    CheckSelection<2>();
    CheckSelection<3>();
}

// Operand facts that need no block.
TEST(PackedOperands, ComponentsMasksAndRefusals) {
    LoneGenerator<2> t;
    auto& g = *t.g;
    ExpressionQuadPacked n;
    for (auto [mask, component] : std::vector<std::pair<uint8_t, uint32_t>>{{1, 0}, {2, 1}, {4, 2}, {8, 3}, {3, 0}, {0, 0}}) {
        n.operands[1].mask = mask;
        EXPECT_EQ(g.GetSourceComponent(&n, 1), component) << int(mask);
    }
    n.mask = 4;
    EXPECT_EQ(g.GetSpillOffset(&n), 8);
    // A mask that must be one component and is not.
    for (uint8_t mask : {0, 3, 0xF}) {
        n.mask = mask;
        try {
            g.GetSpillOffset(&n);
            ADD_FAILURE() << int(mask);
        } catch (const VordaException& e) {
            EXPECT_EQ(e.code(), -3);
        }
    }
    // Kind 13 (a double indexed read) is refused; nothing is allocated.
    n.kind = 13;
    uint8_t reg = 77;
    int32_t offset = 77;
    EXPECT_EQ(g.CanFoldLoad(&n, reg, offset), 0);
    EXPECT_EQ(reg, 77);
    EXPECT_EQ(offset, 77);
    // Only source reads can be kept from being deferred.
    n.kind = 41;
    EXPECT_TRUE(g.NeedsLoadInRegister(&n, false));
    n.kind = 4;
    EXPECT_FALSE(g.NeedsLoadInRegister(&n, false));  // no consumer of either kind
}

// Consumers counted for a general or a vector read.
TEST(PackedOperands, ConsumerCounts) {
    LoneGenerator<1> t;
    auto& g = *t.g;
    ExpressionQuadPacked read, index, test, floatUse, intUse, write, indexedWrite, address;
    read.kind = 4;
    index.kind = 71;
    test.kind = 119;
    floatUse.kind = 41;
    floatUse.operands[0].value.kind = LITERAL_FLOAT;
    intUse.kind = 82;
    intUse.operands[0].value.kind = LITERAL_INTEGER;
    write.kind = 9;
    write.operands[0].value.kind = LITERAL_FLOAT;
    indexedWrite.kind = 16;
    indexedWrite.operands[2].node = &index;
    indexedWrite.operands[0].value.kind = LITERAL_FLOAT;
    address.kind = 15;
    address.operands[0].value.kind = LITERAL_ADDRESS;
    for (ExpressionQuad* u : {static_cast<ExpressionQuad*>(&index), static_cast<ExpressionQuad*>(&test)})
        read.users.Append(u);
    EXPECT_EQ(g.CountAddressUsers(&read), 2u);
    EXPECT_EQ(g.CountValueUsers(&read), 0u);
    EXPECT_FALSE(g.NeedsLoadInRegister(&read, false));  // two general consumers, no data consumer
    read.users.Append(&floatUse);
    EXPECT_TRUE(g.NeedsLoadInRegister(&read, false));  // one data consumer
    read.users.Append(&intUse);
    read.users.Append(&write);         // a plain write: a data consumer, never a general one
    read.users.Append(&indexedWrite);  // a float write at an index: a data consumer
    read.users.Append(&address);       // a 64-bit address: a general consumer
    EXPECT_EQ(g.CountAddressUsers(&read), 3u);
    EXPECT_EQ(g.CountValueUsers(&read), 4u);
    read.ReleaseLists();
}

INSTANTIATE_TEST_SUITE_P(Levels, PackedLevels, ::testing::Values(1, 2, 3));

}  // namespace
