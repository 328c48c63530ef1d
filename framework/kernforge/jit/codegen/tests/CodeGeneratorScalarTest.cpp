// The Scalar layout: instruction lists compiled through ICompiler::Compile with code type 0 and
// width 1 at each CPU level and run natively on a width-1 type-7 context (float, double and
// integer writes, indexed writes, a runtime call, compares and selects, the integer emitters,
// the resource queries, the transposed loads and rsq), each result against a value computed
// here; the decoded forms of its instruction choice, source reads and writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/jit/builder/OpcodeNumbers.h"
#include "framework/kernforge/jit/codegen/CodeGeneratorScalar.h"
#include "framework/kernforge/jit/codegen/InstructionIds.h"
#include "framework/kernforge/jit/codegen/tests/CodeGenTestSupport.h"
#include "framework/kernforge/jit/codegen/tests/PackedTestSupport.h"
#include "framework/kernforge/jit/core/Compiler.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/core/tests/JitTestSupport.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/ExpressionQuadScalar.h"
#include "framework/kernforge/jit/encoder/Status.h"
#include "framework/kernforge/jit/encoder/InstructionTable.h"
#include "framework/kernforge/jit/encoder/Operand.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"

namespace {

using namespace WGFShaderCompiler;
using namespace WGFShaderCompiler::opcode;
using codegentest::Bits;
using codegentest::CpuRuns;
using codegentest::Float;
using jittest::Decl;
using jittest::Imm;
using jittest::Ins;
using jittest::Reg;
using jittest::SlotDecl;
using jittest::Swz;
using packedtest::LitInt;
using packedtest::O;
using packedtest::R;
using packedtest::T;
using packedtest::V;

// Compile-flag bit under which a read with a single consumer is left in memory as that consumer's
// operand. Tests that depend on it state it both ways, adding it or clearing it, so their result
// does not hang on whether the default flags contain it.
constexpr uint32_t kDefer = 0x200;
// Compile-flag bit that drops the handling of special inputs from rsq; 0 and infinity then run
// through the plain estimate and refinement.
constexpr uint32_t kNoSpecialCases = 8;

uint32_t DefaultFlags() { return static_cast<uint32_t>(CreateCompileOptions()->GetOption(OPTION_COMPILE_FLAGS)); }

// Code type 0, width 1, the level; the default compile flags with `extra` added and `cleared`
// taken away.
class ScalarOptions : public CompileOptions {
public:
    // The default values are copied before anything else, because the copy replaces the whole
    // value set and would undo settings made earlier. In the flags, `cleared` is applied last and
    // wins over `extra` for a bit named in both: extra 0x200 with cleared 0 turns the bit on,
    // extra 0 with cleared 0x200 turns it off.
    ScalarOptions(int level, uint32_t extra, uint32_t cleared) {
        values_ = CreateCompileOptions()->Values();
        values_[OPTION_COMPILE_FLAGS] = static_cast<int32_t>((DefaultFlags() | extra) & ~cleared);
        SetCodeType(CODE_TYPE_SCALAR);
        SetVectorWidth(1);
        SetCpuLevel(level);
    }
};

// One compile and its width-1 type-7 context; inputs and outputs as 32-bit words.
class ScalarProgram {
public:
    // Compiles at once and leaves the outcome in `result`. When that is not 0 the constructor
    // returns early, with no generator and no context, so a test must check `result` before it
    // calls Run, Temp, SetTemp, Layout or BindResource, which all go through those pointers.
    ScalarProgram(int level, const std::vector<DovrShaderInstruction>& program, uint32_t extraFlags = 0,
                  uint32_t clearedFlags = 0)
        : compiler_(static_cast<CCompiler*>(CreateCompiler(nullptr))), container_(CreateCodeContainer()) {
        const ScalarOptions options(level, extraFlags, clearedFlags);
        result = compiler_->Compile(container_.get(), program.data(), static_cast<uint32_t>(program.size()),
                                    SHADER_TYPE_CUSTOM, &options);
        if (result != 0) return;
        // Asked for after the compile, because the layout key is read back from the pipeline. The
        // factory test shows that one key gives one cached generator, so this is the instance
        // whose context layout belongs to the compiled code.
        generator = compiler_->Pipeline().GetCodeGenerator(compiler_->Pipeline().Layout(), nullptr);
        context_ = CreateShaderContext(SHADER_TYPE_CUSTOM, 1, 1);
        // A pattern that is neither 0 nor all ones, so a component the program fails to write is
        // not taken for a zero result or a false compare. It is filled in once only: after a
        // second Run, an unwritten component still holds what the first Run left.
        for (uint32_t o = 0; o < 8; ++o) std::memset(outputs_[o], 0xCD, 16);
        // The context is given the addresses of the member arrays once, and In and Out work on
        // those arrays directly, so new inputs need no new binding. This relies on the object
        // staying where it is; the unique_ptr member and the declared destructor leave it neither
        // copyable nor movable.
        context_->BindInput(0, inputs_);
        context_->BindOutputBuffer(outputs_);
    }
    // The context is null after a refused compile, while the compiler exists either way. The code
    // container goes last, as a member, after this body has run.
    ~ScalarProgram() {
        if (context_ != nullptr) context_->Release();
        compiler_->Release();
    }
    // `contextLayout` is a member of the level's own template instance, so the interface pointer
    // has to be cast to exactly the level the generator reports. Level 3 takes the default branch.
    const ContextLayout& Layout() const {
        switch (generator->GetCpuLevel()) {
            case 1: return *static_cast<CodeGenerator<1>*>(generator)->contextLayout;
            case 2: return *static_cast<CodeGenerator<2>*>(generator)->contextLayout;
            default: return *static_cast<CodeGenerator<3>*>(generator)->contextLayout;
        }
    }
    uint8_t* Context() const { return static_cast<uint8_t*>(context_->GetContextPointer(0)); }
    // Address of the register's x word inside the context: the layout gives a byte offset, which
    // is added to the context base before the cast to words.
    uint32_t* Temp(uint32_t reg) const {
        return reinterpret_cast<uint32_t*>(Context() + Layout().GetOffset(0, static_cast<int32_t>(reg), 0));
    }
    // Seeds an r register directly in the context, for programs that read a temp they never write.
    // All 16 bytes are replaced, so components left out become 0.
    void SetTemp(uint32_t reg, uint32_t x, uint32_t y = 0, uint32_t z = 0, uint32_t w = 0) const {
        const uint32_t v[4] = {x, y, z, w};
        std::memcpy(Temp(reg), v, 16);
    }
    // Replaces the whole register; components left out become 0, not what an earlier run had.
    // `reg` must be below 8, the size of the array, and is not checked.
    void In(uint32_t reg, uint32_t x, uint32_t y = 0, uint32_t z = 0, uint32_t w = 0) {
        const uint32_t v[4] = {x, y, z, w};
        std::memcpy(inputs_[reg], v, 16);
    }
    void InFloat(uint32_t reg, float x, float y = 0, float z = 0, float w = 0) { In(reg, Bits(x), Bits(y), Bits(z), Bits(w)); }
    // `x` fills components x and y, `y` fills z and w, with the low word of each double first, as
    // it lies in memory.
    void InDoubles(uint32_t reg, double x, double y) {
        std::memcpy(inputs_[reg], &x, 8);
        std::memcpy(reinterpret_cast<uint8_t*>(inputs_[reg]) + 8, &y, 8);
    }
    void BindResource(uint32_t slot, const VdxResourceDesc* descriptor) { context_->BindResource(slot, descriptor, nullptr); }
    uint32_t Out(uint32_t reg, int c) const { return outputs_[reg][c]; }
    float OutFloat(uint32_t reg, int c) const { return Float(outputs_[reg][c]); }
    // `half` 0 reads the double in components x and y, 1 the one in z and w. The copy avoids
    // reading a uint32_t array through a double pointer.
    double OutDouble(uint32_t reg, int half) const {
        double d;
        std::memcpy(&d, reinterpret_cast<const uint8_t*>(outputs_[reg]) + 8 * half, 8);
        return d;
    }
    // May be called again after new inputs: the code, context and bindings stay in place, and
    // several tests loop over values with a single compile.
    void Run() const { container_->GetEntryPoint()(context_->GetContextPointer(0)); }
    // Decodes the container's code where it lies and passes that same address as the decoding
    // address. The instruction-choice checks below match substrings of these lines, so they depend
    // on the decoder's spelling of operands.
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& d : WGFShaderCompilerEncoder::test::DecodeAll(
                 container_->GetCode(), container_->GetCodeSize(), reinterpret_cast<uint64_t>(container_->GetCode())))
            out.push_back(d.text);
        return out;
    }
    // Cuts each text at its first space. For an instruction without operands find returns npos,
    // and substr then keeps the whole text.
    std::vector<std::string> Mnemonics() const {
        std::vector<std::string> out;
        for (const std::string& t : Texts()) out.push_back(t.substr(0, t.find(' ')));
        return out;
    }
    std::string Listing() const {
        std::string all;
        for (const std::string& t : Texts()) all += t + "\n";
        return all;
    }

    // Starts at a value that is neither success (0) nor the refusal code the tests expect (-5).
    int32_t result = -100;
    // Set only by a successful compile and reached through the compiler's pipeline; it is not
    // released here.
    ICodeGenerator* generator = nullptr;

private:
    CCompiler* compiler_;
    std::unique_ptr<CCodeContainer> container_;
    IShaderContext* context_ = nullptr;
    // The inputs start at zero. The 16-byte alignment holds for every register row, since a row is
    // exactly 16 bytes long.
    alignas(16) uint32_t inputs_[8][4] = {};
    alignas(16) uint32_t outputs_[8][4] = {};
};

class ScalarLevels : public ::testing::TestWithParam<int> {
protected:
    // The tests of this fixture execute the generated code on the host, so a level the processor
    // lacks is skipped, not failed. GTEST_SKIP in SetUp keeps the test body from running.
    void SetUp() override {
        if (!CpuRuns(GetParam())) GTEST_SKIP() << "the processor does not run level " << GetParam();
    }
};

// Mnemonics named `name`, with or without the VEX "v".
size_t Count(const std::vector<std::string>& m, const std::string& name) {
    // Whole-name comparison: "movd" does not count movdqa, while "mulss" counts both mulss and
    // vmulss, so one expectation serves the SSE and AVX levels.
    size_t n = 0;
    for (const std::string& s : m) n += s == name || s == "v" + name;
    return n;
}
// Decoded instructions whose text contains every part.
size_t CountText(const std::vector<std::string>& texts, std::initializer_list<const char*> parts) {
    // The parts may stand anywhere in the text and in any order. A plain substring search also
    // makes "movss xmm" match vmovss, which lets the same parts serve level 3.
    size_t n = 0;
    for (const std::string& t : texts) {
        bool all = true;
        for (const char* p : parts) all = all && t.find(p) != std::string::npos;
        n += all;
    }
    return n;
}

// Narrows an operand to one component, repeated in all four swizzle positions: Select(V(1), 2) is
// v1.z. The operand is rebuilt from its type and first index alone, so a second index or a
// relative index is lost; indexed temps therefore get their operands built by hand in the tests
// below.
ShaderOperand Select(ShaderOperand o, uint8_t c) {
    o = Swz(o.type, o.index[0].immediate, c, c, c, c);
    o.selectionMode = SELECTION_MODE_SELECT_ONE;
    o.selectedComponent = c;
    return o;
}
ShaderOperand Words(uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    ShaderOperand o = LitInt(x);
    o.imm32[1] = y, o.imm32[2] = z, o.imm32[3] = w;
    return o;
}
// Splits each double into two literal words, low word first. 0.25 is 0x3FD0000000000000, so it
// becomes 0 followed by 0x3FD00000; a register-write test below looks for that second word as a
// store.
ShaderOperand Doubles(double a, double b) {
    uint32_t w[4];
    std::memcpy(w, &a, 8);
    std::memcpy(w + 2, &b, 8);
    return Words(w[0], w[1], w[2], w[3]);
}

// ---------------------------------------------------------------- factory

TEST(ScalarFactory, CodeTypeZeroMakesOneCachedScalarGeneratorPerLevel) {
    for (int level = 1; level <= 3; ++level) {
        SCOPED_TRACE(level);
        CCompiler* compiler = static_cast<CCompiler*>(CreateCompiler(nullptr));
        // The key is code type, width and level. Both requests below use the same three values and
        // must give the same pointer, not just an equal generator.
        CodeLayout key{CODE_TYPE_SCALAR, 1, level};
        ICodeGenerator* a = compiler->Pipeline().GetCodeGenerator(key, compiler->Pipeline().GetEncoder(level));
        ICodeGenerator* b = compiler->Pipeline().GetCodeGenerator(key, compiler->Pipeline().GetEncoder(level));
        EXPECT_EQ(a, b);
        EXPECT_EQ(a->GetCodeType(), 0);
        EXPECT_EQ(a->GetVectorWidth(), 1);
        EXPECT_EQ(a->GetCpuLevel(), level);
        // The level is a template argument and has to be a constant, so the loop variable cannot
        // be used in the cast and each level gets its own check of the concrete class.
        if (level == 1) {
            EXPECT_NE(dynamic_cast<CodeGeneratorScalar<1>*>(a), nullptr);
        }
        if (level == 2) {
            EXPECT_NE(dynamic_cast<CodeGeneratorScalar<2>*>(a), nullptr);
        }
        if (level == 3) {
            EXPECT_NE(dynamic_cast<CodeGeneratorScalar<3>*>(a), nullptr);
        }
        // Four lanes are not a Scalar key.
        CodeLayout wide{CODE_TYPE_SCALAR, 4, level};
        EXPECT_THROW(compiler->Pipeline().GetCodeGenerator(wide, compiler->Pipeline().GetEncoder(level)), VordaException);
        compiler->Release();
    }
}

// ---------------------------------------------------------------- instruction selection

template <int Level>
struct LoneGenerator {
    // The instruction table must suit the level: AVX encodings for level 3, SSE for 1 and 2. The
    // encoder is declared before the generator that keeps a pointer to it, so it is built first
    // and destroyed last.
    WGFShaderCompilerEncoder::CEncoder encoder{Level == 3 ? WGFShaderCompilerEncoder::AvxInstructionTable
                                                          : WGFShaderCompilerEncoder::SseInstructionTable};
    std::unique_ptr<CodeGeneratorScalar<Level>> g;
    LoneGenerator() {
        // The encoder is started before the generator is made on it. No program is compiled and
        // nothing is executed here; the tests only look at the instruction nodes the calls append.
        encoder.Begin(16, 0, 1);
        encoder.SetProfiling(false);
        g = std::make_unique<CodeGeneratorScalar<Level>>(&encoder, nullptr, nullptr);
    }
    // Name of the newest node, or an empty string when there is none, which fails a comparison
    // instead of following a null pointer. It cannot tell whether the last call appended anything:
    // where successive calls expect the same name, as with the NOPs below, the instruction count
    // has to be compared as well.
    std::string Last() {
        WGFShaderCompilerEncoder::CInstructionNode* n = encoder.GetLastNode();
        return n == nullptr ? std::string() : WGFShaderCompilerEncoder::InstructionName(n->id);
    }
    WGFShaderCompilerEncoder::COperand* X(uint8_t r) { return encoder.GetRegisterXmm(r); }
    WGFShaderCompilerEncoder::COperand* G(uint8_t r) { return encoder.GetRegister32(r); }
    // A memory operand of the given size in bits. Its address does not matter, because the emitted
    // code is never run.
    WGFShaderCompilerEncoder::COperand* M(uint32_t bits) { return encoder.MakeBaseMemory(3, 64, bits); }
};

template <int Level>
void CheckSelection() {
    SCOPED_TRACE(Level);
    LoneGenerator<Level> t;
    auto& g = *t.g;
    EXPECT_EQ(g.GetCodeType(), 0);
    EXPECT_EQ(g.GetVectorWidth(), 1);
    EXPECT_EQ(g.GetLaneCount(), 1u);
    EXPECT_FALSE(g.IsVectorLayout());
    // One expected choice. `kind` holds an expression kind in the tables for EmitKindOp and its
    // immediate and three-operand forms, but an InstructionId value in the `singles` and `doubles`
    // tables.
    struct Row {
        int32_t kind;
        const char* name;
    };
    // Kind 12 is MOVAPS between registers and MOVSS with memory on either side.
    g.EmitKindOp(12, t.X(1), t.X(2));
    EXPECT_EQ(t.Last(), "MOVAPS");
    g.EmitKindOp(12, t.X(1), t.M(32));
    EXPECT_EQ(t.Last(), "MOVSS");
    g.EmitKindOp(12, t.M(32), t.X(1));
    EXPECT_EQ(t.Last(), "MOVSS");
    // These names carry no V prefix and are checked at level 3 too: the two-operand entry point
    // chooses the same instruction at each level, and the V forms appear only through the
    // three-operand calls at the end.
    const Row vector[] = {{13, "MOVSD_XMM"}, {40, "MULSS"}, {41, "ADDSS"}, {42, "DIVSS"}, {43, "SQRTSS"},
                          {51, "RSQRTSS"},   {54, "MINSS"}, {55, "MAXSS"}, {100, "ANDPS"}, {101, "XORPS"},
                          {102, "ORPS"},     {109, "CMPSS_EQ"}, {110, "CMPSS_NEQ"}, {111, "CMPSS_LE"},
                          {112, "CMPSS_LT"}, {157, "MULSD"}, {158, "DIVSD"}, {159, "ADDSD"},
                          {160, "CMPSD_XMM_EQ"}, {162, "CMPSD_XMM_LT"}, {163, "CMPSD_XMM_LE"}, {173, "SQRTSD"}};
    for (const Row& r : vector) {
        g.EmitKindOp(r.kind, t.X(1), t.X(2));
        EXPECT_EQ(t.Last(), r.name) << r.kind;
    }
    // Several kinds share one instruction, such as 95 and 116, which both give CMOVL, or 97 and
    // 118, which both give CMOVB. Kinds 71 and 2 have none and must still append a NOP.
    const Row general[] = {{14, "MOV"},   {59, "AND"},     {60, "POPCNT"}, {69, "OR"},      {70, "XOR"},
                           {82, "ADD"},   {83, "IMUL"},    {95, "CMOVL"},  {116, "CMOVL"},  {96, "CMOVNLE"},
                           {97, "CMOVB"}, {118, "CMOVB"},  {98, "CMOVNBE"}, {113, "CMOVZ"}, {114, "CMOVNZ"},
                           {115, "CMOVNL"}, {117, "CMOVNB"}, {68, "NOT"},  {99, "NEG"},     {86, "MUL"},
                           {89, "DIV"},   {92, "IDIV"},    {71, "NOP"},    {2, "NOP"}};
    for (const Row& r : general) {
        g.EmitKindOp(r.kind, t.G(1), t.G(2));
        EXPECT_EQ(t.Last(), r.name) << r.kind;
    }
    // A null source: SHL, SAR and SHR by CL.
    for (const Row& r : {Row{65, "SHL"}, Row{66, "SAR"}, Row{67, "SHR"}}) {
        g.EmitKindOp(r.kind, t.G(1), nullptr);
        EXPECT_EQ(t.Last(), r.name) << r.kind;
        // The count must not be an immediate, otherwise the shift would ignore CL.
        EXPECT_FALSE(WGFShaderCompilerEncoder::OperandIsImmediate(t.encoder.GetLastNode()->operand2)) << r.kind;
    }
    // Immediates of both widths; SAR and SHR for the signed and unsigned right shifts.
    const Row immediates[] = {{59, "AND"}, {65, "SHL"}, {66, "SAR"}, {67, "SHR"}, {69, "OR"},
                              {70, "XOR"}, {82, "ADD"}, {120, "CMP"}, {40, "NOP"}};
    for (const Row& r : immediates)
        for (bool wide : {false, true}) {
            g.EmitKindImmediate(r.kind, t.G(1), wide ? t.encoder.MakeImmediate32(500) : t.encoder.MakeImmediate8(5));
            EXPECT_EQ(t.Last(), r.name) << r.kind << " " << wide;
        }
    // A register handed to the immediate emitter gives a NOP, even for kind 82, which has an ADD
    // form for real immediates.
    g.EmitKindImmediate(82, t.G(1), t.G(2));
    EXPECT_EQ(t.Last(), "NOP");
    // The runtime kinds call the routine named in the destination position.
    g.EmitKindOp(49, t.G(1), nullptr);
    EXPECT_EQ(t.Last(), "CALL_NEAR");

    namespace Id = InstructionId;
    // MULSS is a real instruction but gives NOP here: this entry point accepts only certain ids,
    // and the multiply is reached through kind 40 of EmitKindOp. MULSD in the next table is in the
    // same position and is reached through kind 157.
    const Row singles[] = {{Id::ADDSS, "ADDSS"}, {Id::SUBSS, "SUBSS"}, {Id::CVTSI2SS, "CVTSI2SS"},
                           {Id::MOVSS, "MOVAPS"}, {Id::CMPSS_NLE, "CMPSS_NLE"}, {Id::MULSS, "NOP"}};
    for (const Row& r : singles) {
        g.EmitSingleOp(r.kind, t.X(1), t.X(2));
        EXPECT_EQ(t.Last(), r.name) << r.name;
    }
    g.EmitSingleOp(Id::MOVSS, t.X(1), t.M(32));
    EXPECT_EQ(t.Last(), "MOVSS");
    const Row doubles[] = {{Id::ADDSD, "ADDSD"}, {Id::MOVSD_XMM, "MOVSD_XMM"}, {Id::CVTSS2SD, "CVTSS2SD"},
                           {Id::CMPSD_XMM_ORD, "CMPSD_XMM_ORD"}, {Id::MULSD, "NOP"}};
    for (const Row& r : doubles) {
        g.EmitDoubleOp(r.kind, t.X(1), t.X(2));
        EXPECT_EQ(t.Last(), r.name) << r.name;
    }

    // Three-operand forms: one NOP per call at levels 1 and 2.
    if constexpr (Level != 3) {
        for (int32_t kind : {12, 40, 41, 59, 65, 83, 109, 159, 164, 49}) {
            // The name alone would prove nothing after the first pass, since the previous node is
            // a NOP already; the count shows that each call appended exactly one node.
            const int32_t before = t.encoder.GetInstructionCount();
            g.EmitKindOp3(kind, t.X(1), t.X(1), t.X(2));
            EXPECT_EQ(t.encoder.GetInstructionCount(), before + 1) << kind;
            EXPECT_EQ(t.Last(), "NOP") << kind;
        }
        for (int32_t id : {Id::ADDSS, Id::CMPSS_LT}) {
            g.EmitSingleOp3(id, t.X(1), t.X(1), t.X(2));
            EXPECT_EQ(t.Last(), "NOP");
            // Pairs each single id with its double counterpart: ADDSS with ADDSD, CMPSS_LT with
            // CMPSD_XMM_LT.
            g.EmitDoubleOp3(id == Id::ADDSS ? Id::ADDSD : Id::CMPSD_XMM_LT, t.X(1), t.X(1), t.X(2));
            EXPECT_EQ(t.Last(), "NOP");
        }
    } else {
        const Row three[] = {{40, "VMULSS"}, {41, "VADDSS"}, {159, "VADDSD"}, {109, "VCMPSS_EQ"}, {164, "VMINSD"}};
        for (const Row& r : three) {
            g.EmitKindOp3(r.kind, t.X(1), t.X(2), t.X(3));
            EXPECT_EQ(t.Last(), r.name) << r.kind;
        }
        // Kind 12 is MOVSS here even between registers; SHL by CL through the null source.
        g.EmitKindOp3(12, t.X(1), t.X(1), t.X(2));
        EXPECT_EQ(t.Last(), "MOVSS");
        g.EmitKindOp3(65, t.G(1), t.G(1), nullptr);
        EXPECT_EQ(t.Last(), "SHL");
        // Kind 60 is POPCNT in the two-operand form but has no three-operand choice, so even level
        // 3 answers with a NOP. MOVSD_XMM below behaves the same way in EmitDoubleOp3.
        g.EmitKindOp3(60, t.G(1), t.G(1), t.G(2));
        EXPECT_EQ(t.Last(), "NOP");
        g.EmitKindOp3(49, t.G(1), t.G(2), nullptr);
        EXPECT_EQ(t.Last(), "CALL_NEAR");
        g.EmitSingleOp3(Id::SUBSS, t.X(1), t.X(2), t.X(3));
        EXPECT_EQ(t.Last(), "VSUBSS");
        g.EmitDoubleOp3(Id::MOVSD_XMM, t.X(1), t.X(2), t.X(3));
        EXPECT_EQ(t.Last(), "NOP");
    }
}

TEST(ScalarSelection, TablesAtEachLevel) {
    // No check of the processor is needed for these levels, because the instructions are only
    // built, not executed.
    CheckSelection<1>();
    CheckSelection<2>();
    CheckSelection<3>();
}

// A source that has no register, no spill slot and no read to take it from refuses the compile
// instead of computing with whatever a register holds; so does an operand with neither producer
// nor literal.
TEST(ScalarOperands, ASourceWithoutValueIsRefused) {
    LoneGenerator<2> t;
    // The producer is marked done but was given neither a register nor a spill slot, so a fetch of
    // operand 1 finds no place to take the value from. Operand 2 of the user is left as
    // constructed, with no node and no literal.
    ExpressionQuadScalar producer, user;
    producer.kind = 82;
    producer.operands[0].value.kind = LITERAL_INTEGER;
    producer.done = 1;
    user.kind = 82;
    user.operands[0].value.kind = LITERAL_INTEGER;
    user.operands[1].node = &producer;
    // Passes only when the fetch throws a VordaException with the fail status. A normal return is
    // reported as a failure, and an exception of another type leaves the lambda and fails the
    // test.
    const auto refused = [](auto&& fetch) {
        try {
            fetch();
            ADD_FAILURE() << "no refusal";
        } catch (const VordaException& e) {
            EXPECT_EQ(e.code(), WGFShaderCompilerEncoder::kStatusFail);
        }
    };
    refused([&] { t.g->GetSourceAddressOperand(&user, 1); });
    refused([&] { t.g->GetSourceGeneralRegister(&user, 1); });
    refused([&] { t.g->GetSourceVectorRegister(&user, 1); });
    refused([&] { t.g->GetSourceRegisterAnyKind(&user, 1); });
    refused([&] { t.g->GetSourceAddressOperand(&user, 2); });
}

// ---------------------------------------------------------------- end to end

// Float, integer and double results written to outputs, a runtime call, compares and a select.
TEST_P(ScalarLevels, OneLaneShaderEndToEnd) {
    // The write masks come in two forms: R takes them one hex digit up (0x10 is x, 0x30 is x and
    // y), O takes them in the low digit (0x1 is x, 0x8 is w). A double needs two components, hence
    // 0x3 and 0x30.
    const std::vector<DovrShaderInstruction> program = {
        Decl(OPCODE_DCL_TEMPS, 2),
        Ins(kAdd, {R(0, 0x10), Select(V(0), 0), Select(V(0), 1)}),
        Ins(kMul, {O(0, 0x1), T(0), Select(V(0), 2)}),
        Ins(kLog, {O(0, 0x2), Select(V(0), 3)}),
        Ins(kIadd, {O(1, 0x1), Select(V(1), 0), Select(V(1), 1)}),
        Ins(kIshl, {O(1, 0x2), Select(V(1), 0), Select(V(1), 2)}),
        Ins(kIlt, {O(1, 0x4), Select(V(1), 0), Select(V(1), 1)}),
        Ins(kLt, {O(0, 0x4), Select(V(0), 0), Select(V(0), 1)}),
        Ins(kMovc, {O(0, 0x8), Select(V(1), 3), Select(V(0), 0), Select(V(0), 1)}),
        Ins(kUlt, {O(1, 0x8), Select(V(1), 0), Select(V(1), 1)}),
        Ins(kDadd, {O(2, 0x3), V(2), V(3)}),
        Ins(OPCODE_RET)};
    for (uint32_t flags : {0u, kDefer}) {
        SCOPED_TRACE(flags);
        // With `flags` 0 the third argument adds nothing and the last one clears 0x200; with 0x200
        // it is added and nothing is cleared. The results must be the same in both modes.
        ScalarProgram p(GetParam(), program, flags, kDefer & ~flags);
        ASSERT_EQ(p.result, 0);
        // movc tests for nonzero, not for a particular mask: 7 must pick the first source just as
        // all ones would, and 0 the second.
        for (uint32_t select : {0u, 7u}) {
            SCOPED_TRACE(select);
            p.InFloat(0, 1.5f, -2.25f, 3.0f, 8.0f);
            p.In(1, 0xFFFFFFF0u, 5, 3, select);
            p.InDoubles(2, 1.0 / 3.0, 0);
            p.InDoubles(3, 1e10, 0);
            p.Run();
            // Exact comparison is right for add, multiply and the double sum, which round the same
            // way here and in the program. The logarithm is a computed approximation and gets a
            // tolerance of a few units in the last place.
            EXPECT_EQ(p.OutFloat(0, 0), (1.5f + -2.25f) * 3.0f);
            EXPECT_FLOAT_EQ(p.OutFloat(0, 1), 3.0f);  // log2(8)
            EXPECT_EQ(p.Out(0, 2), 0u);               // 1.5 < -2.25
            EXPECT_EQ(p.OutFloat(0, 3), select != 0 ? 1.5f : -2.25f);
            EXPECT_EQ(p.Out(1, 0), 0xFFFFFFF5u);
            // 0xFFFFFFF0 shifted left by 3 is 0xFFFFFF80, the bits above 31 being dropped. The
            // same word is -16 to the signed compare below and a large number to the unsigned one,
            // so the two must disagree.
            EXPECT_EQ(p.Out(1, 1), 0xFFFFFF80u);
            EXPECT_EQ(p.Out(1, 2), 0xFFFFFFFFu);  // -16 < 5
            EXPECT_EQ(p.Out(1, 3), 0u);           // 0xFFFFFFF0 < 5 unsigned: no
            EXPECT_EQ(p.OutDouble(2, 0), 1.0 / 3.0 + 1e10);
        }
    }
}

// round_ne goes with the other roundings to the open-coded rounding at levels 2 and 3 (the
// generic round-to-nearest-even at level 1); dround_ne is a runtime call at level 1 only.
TEST_P(ScalarLevels, RoundingsAtEachLevel) {
    ScalarProgram p(GetParam(), {Ins(kRoundNe, {O(0, 0x1), Select(V(0), 0)}), Ins(kRoundNe, {O(0, 0x2), Select(V(0), 1)}),
                                 Ins(kRoundNi, {O(0, 0x4), Select(V(0), 2)}), Ins(kDroundNe, {O(1, 0x3), V(1)}),
                                 Ins(OPCODE_RET)});
    ASSERT_EQ(p.result, 0);
    // 2.5 and 3.5 are ties: rounding to even gives 2 and 4, while rounding halves up would give 3
    // and 4. For -1.5 the round toward minus infinity gives -2, where truncation would give -1.
    p.InFloat(0, 2.5f, 3.5f, -1.5f);
    p.InDoubles(1, 2.5, 0);
    p.Run();
    EXPECT_EQ(p.OutFloat(0, 0), 2.0f);
    EXPECT_EQ(p.OutFloat(0, 1), 4.0f);
    EXPECT_EQ(p.OutFloat(0, 2), -2.0f);
    EXPECT_EQ(p.OutDouble(1, 0), 2.0);
    // Level 1 shows exactly one call, the double rounding. The three float roundings must
    // therefore be inline at each level.
    EXPECT_EQ(Count(p.Mnemonics(), "call"), GetParam() == 1 ? 1u : 0u) << p.Listing();
}

// Twenty-four integer and twenty-four float values, each read by two or three chains: the
// registers run out, values are spilled and read back for their later consumers.
TEST_P(ScalarLevels, ManyLiveValuesSpillAndReload) {
    // More values than the sixteen general or sixteen vector registers of x86-64, so neither set
    // can stay in registers as a whole.
    constexpr int kValues = 24;
    std::vector<DovrShaderInstruction> program = {Decl(OPCODE_DCL_TEMPS, 2 * kValues + 5)};
    const auto temp = [](int r) { return Select(T(r), 0); };
    for (int i = 0; i < kValues; ++i) {
        // Value i comes from component i % 4 of input i / 4; i = 7 is v1.w. The same word is read
        // once as an integer and once as a float.
        const ShaderOperand v = Select(V(i / 4), static_cast<uint8_t>(i % 4));
        program.push_back(Ins(kIadd, {R(i, 0x10), v, LitInt(static_cast<uint32_t>(i + 1))}));
        program.push_back(Ins(kMul, {R(kValues + i, 0x10), v, LitInt(Bits(0.5f))}));
    }
    const int sum = 2 * kValues, mix = sum + 1, fsum = sum + 2, fmix = sum + 3;
    program.push_back(Ins(kMov, {R(sum, 0x10), temp(0)}));
    program.push_back(Ins(kMov, {R(fsum, 0x10), temp(kValues)}));
    for (int i = 1; i < kValues; ++i) {
        program.push_back(Ins(kIadd, {R(sum, 0x10), temp(sum), temp(i)}));
        program.push_back(Ins(kAdd, {R(fsum, 0x10), temp(fsum), temp(kValues + i)}));
    }
    program.push_back(Ins(kMov, {R(mix, 0x10), temp(kValues - 1)}));
    program.push_back(Ins(kMov, {R(fmix, 0x10), temp(2 * kValues - 1)}));
    // This chain walks the values from last to first, the opposite of the sums above. Value 0 is
    // thus used early by the sum and late here, which keeps it live across both chains and forces
    // it out of its register.
    for (int i = kValues - 2; i >= 0; --i) {
        program.push_back(Ins(kXor, {R(mix, 0x10), temp(mix), temp(i)}));
        program.push_back(Ins(kMul, {R(fmix, 0x10), temp(fmix), temp(kValues + i)}));
    }
    // A third chain takes them into registers (the multiplier of IMUL).
    const int prod = sum + 4;
    program.push_back(Ins(kMov, {R(prod, 0x10), LitInt(1)}));
    // The null first destination discards the high half of the product, so only the low 32 bits
    // are carried on, matching the wrapping uint32_t product computed below.
    for (int i = 0; i < kValues; ++i)
        program.push_back(Ins(kImul, {Reg(OPERAND_TYPE_NULL, 0, 0), R(prod, 0x10), temp(prod), temp(i)}));
    program.push_back(Ins(kMov, {O(1, 0x1), temp(prod)}));
    program.push_back(Ins(kMov, {O(0, 0x1), temp(sum)}));
    program.push_back(Ins(kMov, {O(0, 0x2), temp(mix)}));
    program.push_back(Ins(kMov, {O(0, 0x4), temp(fsum)}));
    program.push_back(Ins(kMov, {O(0, 0x8), temp(fmix)}));
    program.push_back(Ins(OPCODE_RET));
    ScalarProgram p(GetParam(), program);
    ASSERT_EQ(p.result, 0);
    uint32_t in[kValues];
    for (int i = 0; i < kValues; ++i) in[i] = Bits(1.0f + 0.125f * static_cast<float>(i));
    for (int r = 0; r < kValues / 4; ++r) p.In(r, in[4 * r], in[4 * r + 1], in[4 * r + 2], in[4 * r + 3]);
    p.Run();
    uint32_t s = 0, x = 0;
    float fs = 0, fm = 0;
    for (int i = 0; i < kValues; ++i) {
        s += in[i] + static_cast<uint32_t>(i + 1);
        // The expected float values are built in the order in which the program combines them, so
        // that each rounding step agrees and the comparison can be exact. Here that is first to
        // last; the product below runs last to first.
        fs = i == 0 ? Float(in[i]) * 0.5f : fs + Float(in[i]) * 0.5f;
    }
    for (int i = kValues - 1; i >= 0; --i) {
        x ^= in[i] + static_cast<uint32_t>(i + 1);
        fm = i == kValues - 1 ? Float(in[i]) * 0.5f : fm * (Float(in[i]) * 0.5f);
    }
    uint32_t product = 1;
    for (int i = 0; i < kValues; ++i) product *= in[i] + static_cast<uint32_t>(i + 1);
    EXPECT_EQ(p.Out(1, 0), product);
    EXPECT_EQ(p.Out(0, 0), s);
    EXPECT_EQ(p.Out(0, 1), x);
    EXPECT_EQ(p.OutFloat(0, 2), fs);
    EXPECT_EQ(p.OutFloat(0, 3), fm);
    // Spilled values are read back from their slots by the second chains.
    EXPECT_GE(CountText(p.Texts(), {"xor", "[rsp"}), 1u) << p.Listing();
    EXPECT_GE(CountText(p.Texts(), {"mulss", "[rsp"}), 1u) << p.Listing();
}

// x0[i] = v0.x at a literal index and at a computed one: inside the array one element changes,
// at -1 or past it nothing does.
TEST_P(ScalarLevels, IndexedWritesStoreOnlyInsideTheArray) {
    // The operand x0[r0.x]: the first index names the array, and the second is relative and takes
    // its value from component x of temp 0 when the code runs.
    ShaderOperand computed = Reg(OPERAND_TYPE_INDEXABLE_TEMP, 0, 0x10);
    computed.indexDimension = 2;
    computed.indexRepresentation[1] = INDEX_RELATIVE;
    computed.index[1].relativeType = OPERAND_TYPE_TEMP;
    computed.index[1].relativeRegister = 0;
    computed.index[1].relativeComponent = 0;
    const auto slot = [](int32_t i) {
        ShaderOperand o = Reg(OPERAND_TYPE_INDEXABLE_TEMP, 0, 0x10);
        o.index[1].immediate = i;
        o.indexDimension = 2;
        return o;
    };
    // A single-component read of x0[i]. It is put together here because Select keeps only the
    // first index and would lose the element number.
    const auto element = [](int32_t i) {
        ShaderOperand o = Swz(OPERAND_TYPE_INDEXABLE_TEMP, 0, 0, 0, 0, 0);
        o.selectionMode = SELECTION_MODE_SELECT_ONE;
        o.selectedComponent = 0;
        o.index[1].immediate = i;
        o.indexDimension = 2;
        return o;
    };
    std::vector<DovrShaderInstruction> program = {Decl(OPCODE_DCL_TEMPS, 1), Decl(OPCODE_DCL_INDEXABLE_TEMP, 0, 3)};
    // The program itself sets the elements to 0, 1 and 2 on each run, so one index value cannot
    // leave traces for the next.
    for (int32_t i = 0; i < 3; ++i) program.push_back(Ins(kMov, {slot(i), LitInt(Bits(float(i)))}));
    program.push_back(Ins(kMov, {slot(1), Select(V(0), 1)}));  // a literal index
    program.push_back(Ins(kMov, {R(0, 0x10), Select(V(1), 0)}));
    program.push_back(Ins(kMov, {computed, Select(V(0), 0)}));
    for (int32_t i = 0; i < 3; ++i) program.push_back(Ins(kMov, {O(i, 0x1), element(i)}));
    program.push_back(Ins(OPCODE_RET));
    ScalarProgram p(GetParam(), program);
    ASSERT_EQ(p.result, 0);
    // The first and last element, one below the array, one just past it and one far past it. Index
    // 2 must give 0, 20, 10; index 3 must give 0, 20, 2, the contents before the indexed write.
    // Element 1 is 20 from the literal-index write.
    for (int32_t index : {0, 2, -1, 3, 1000000}) {
        SCOPED_TRACE(index);
        p.InFloat(0, 10.0f, 20.0f);
        p.In(1, static_cast<uint32_t>(index));
        p.Run();
        for (int32_t i = 0; i < 3; ++i) {
            const float before = i == 1 ? 20.0f : float(i);
            EXPECT_EQ(p.OutFloat(i, 0), i == index ? 10.0f : before) << i;
        }
    }
}

// ---------------------------------------------------------------- source reads

TEST_P(ScalarLevels, SourceReadsLandWhereTheirConsumersWantThem) {
    // r0.x is read as a float (mov) and consumed by an integer add and an output write: one
    // MOV into a general register, no MOVSS and no MOVD; the float write of o1.x whose value
    // sits in a general register is a MOV too.
    {
        ScalarProgram p(GetParam(), {Decl(OPCODE_DCL_TEMPS, 3), Ins(kMov, {R(1, 0x10), Select(T(0), 0)}),
                                     Ins(kIadd, {O(0, 0x1), Select(T(1), 0), LitInt(100)}),
                                     Ins(kMov, {O(1, 0x1), Select(T(1), 0)}), Ins(OPCODE_RET)});
        ASSERT_EQ(p.result, 0);
        // r0 is not written by the program, so the value has to be put into the context by hand.
        // The checks below expect these very bits in both outputs, which a numeric conversion
        // along the way would change.
        p.SetTemp(0, 0x12345);
        p.Run();
        EXPECT_EQ(p.Out(0, 0), 0x12345u + 100) << p.Listing();
        EXPECT_EQ(p.Out(1, 0), 0x12345u);
        const auto m = p.Mnemonics();
        EXPECT_EQ(Count(m, "movss") + Count(m, "movd"), 0u) << p.Listing();
    }
    // An integer read consumed by itof lands in a vector register (MOVSS from its home).
    {
        ScalarProgram p(GetParam(), {Decl(OPCODE_DCL_TEMPS, 1), Ins(kItof, {O(0, 0x1), Select(T(0), 0)}),
                                     Ins(OPCODE_RET)});
        ASSERT_EQ(p.result, 0);
        p.SetTemp(0, static_cast<uint32_t>(-7));
        p.Run();
        EXPECT_EQ(p.OutFloat(0, 0), -7.0f);
        // The temps' homes are addressed from rbx, so this text is a load from the context
        // straight into a vector register.
        EXPECT_GE(CountText(p.Texts(), {"movss xmm", "[rbx"}), 1u) << p.Listing();
    }
    // A read that only an indexed read uses is read once, by that read, as its index.
    {
        ShaderOperand element = Swz(OPERAND_TYPE_INDEXABLE_TEMP, 0, 0, 0, 0, 0);
        element.selectionMode = SELECTION_MODE_SELECT_ONE;
        element.indexDimension = 2;
        element.indexRepresentation[1] = INDEX_RELATIVE;
        element.index[1].relativeType = OPERAND_TYPE_TEMP;
        element.index[1].relativeRegister = 0;
        ShaderOperand x1 = Reg(OPERAND_TYPE_INDEXABLE_TEMP, 0, 0x10);
        x1.indexDimension = 2;
        x1.index[1].immediate = 1;
        ScalarProgram p(GetParam(), {Decl(OPCODE_DCL_TEMPS, 1), Decl(OPCODE_DCL_INDEXABLE_TEMP, 0, 2),
                                     Ins(kMov, {x1, LitInt(0x4242)}), Ins(kMov, {O(0, 0x1), element}),
                                     Ins(OPCODE_RET)});
        ASSERT_EQ(p.result, 0);
        // Index 1 selects the element the program has just set to 0x4242, so the result depends on
        // r0.x being read correctly as the index.
        p.SetTemp(0, 1);
        p.Run();
        EXPECT_EQ(p.Out(0, 0), 0x4242u);
    }
}

// Under flag 0x200 a read with one consumer is left to it: the add takes r1.x from context
// memory; without the flag it is read into a register first.
TEST_P(ScalarLevels, SingleConsumerReadsAreDeferredUnderFlag0x200) {
    const std::vector<DovrShaderInstruction> program = {
        Decl(OPCODE_DCL_TEMPS, 2), Ins(kIadd, {O(0, 0x1), Select(T(0), 0), Select(T(1), 0)}), Ins(OPCODE_RET)};
    for (uint32_t flags : {0u, kDefer}) {
        SCOPED_TRACE(flags);
        ScalarProgram p(GetParam(), program, flags, kDefer & ~flags);
        ASSERT_EQ(p.result, 0);
        p.SetTemp(0, 40);
        p.SetTemp(1, 2);
        p.Run();
        EXPECT_EQ(p.Out(0, 0), 42u);
        // "add e" restricts the match to an ADD with a 32-bit register as destination, and "[rbx"
        // to a context operand as its source. There is one such instruction with the flag and none
        // without it, while the sum is 42 either way.
        EXPECT_EQ(CountText(p.Texts(), {"add e", "[rbx"}), flags != 0 ? 1u : 0u) << p.Listing();
    }
}

// A double literal that dmin and dmax fetch into a register is loaded from the constant pool
// once; the second fetch finds the register.
TEST_P(ScalarLevels, DoubleLiteralLoadedOnce) {
    // The inputs are chosen so that the literal wins both times: min(3.0, 0.5) and max(-5.0, 0.5)
    // are both 0.5. A wrong register in the second use would show in the result as well as in the
    // load count.
    ScalarProgram p(GetParam(), {Ins(kDmin, {O(0, 0x3), V(0), Doubles(0.5, 0.5)}),
                                 Ins(kDmax, {O(1, 0x3), V(1), Doubles(0.5, 0.5)}), Ins(OPCODE_RET)});
    ASSERT_EQ(p.result, 0);
    p.InDoubles(0, 3.0, 0);
    p.InDoubles(1, -5.0, 0);
    p.Run();
    EXPECT_EQ(p.OutDouble(0, 0), 0.5);
    EXPECT_EQ(p.OutDouble(1, 0), 0.5);
    EXPECT_EQ(CountText(p.Texts(), {"movsd xmm", "qword ptr [0x"}), 1u) << p.Listing();
}

// ---------------------------------------------------------------- register writes

// Writes store the value from where it is: a float computed in a general register with MOV (no
// MOVD), an integer mask held only in a vector register with MOVSS, a double literal as two
// 32-bit immediate stores.
TEST_P(ScalarLevels, RegisterWritesStoreFromWhereTheValueIs) {
    const std::vector<DovrShaderInstruction> program = {
        Decl(OPCODE_DCL_TEMPS, 4),
        Ins(kIadd, {R(1, 0x10), Select(V(1), 0), Select(V(1), 1)}),
        Ins(kMov, {R(0, 0x10), Select(T(1), 0)}),
        Ins(kLt, {R(2, 0x10), Select(V(0), 0), Select(V(0), 1)}),
        Ins(kDmov, {R(3, 0x30), Doubles(-2.5, -2.5)}),
        Ins(kMov, {O(0, 0x1), Select(T(0), 0)}),
        Ins(kMov, {O(0, 0x2), Select(T(1), 0)}),
        Ins(kMov, {O(0, 0x4), Select(T(2), 0)}),
        Ins(kDmov, {O(1, 0x3), T(3)}),
        Ins(OPCODE_RET)};
    ScalarProgram p(GetParam(), program);
    ASSERT_EQ(p.result, 0);
    p.InFloat(0, 1.0f, 2.0f);
    p.In(1, 40, 2);
    p.Run();
    EXPECT_EQ(p.Out(0, 0), 42u);
    EXPECT_EQ(p.Out(0, 1), 42u);
    EXPECT_EQ(p.Out(0, 2), 0xFFFFFFFFu);
    EXPECT_EQ(p.OutDouble(1, 0), -2.5);
    const auto texts = p.Texts();
    // The counts cover the output writes alone: one vector store for the mask in o0.z, two
    // immediate stores for the halves of -2.5, and two general-register stores for o0.x and o0.y.
    // A store of r0 to r3 into their homes would raise them, so these temps must pass straight on
    // to the outputs.
    EXPECT_EQ(CountText(texts, {"movss [r", "], xmm"}), 1u) << p.Listing();
    EXPECT_EQ(CountText(texts, {"mov dword ptr [r", ", 0x"}), 2u) << p.Listing();
    EXPECT_EQ(CountText(texts, {"mov [r", "], e"}), 2u) << p.Listing();
    EXPECT_EQ(Count(p.Mnemonics(), "movd"), 0u) << p.Listing();
}

// Temps a loop carries end its body in register writes (kinds 9-11): integer, float and double
// values stored into their homes and read again by the next pass and after the loop.
TEST_P(ScalarLevels, RegisterWritesOfLoopCarriedTemps) {
    // The compare stands at the top and breakc leaves the loop when r1.x is 0. With 0 passes the
    // adds are never reached, and the values written before the loop must arrive at the outputs
    // unchanged.
    const std::vector<DovrShaderInstruction> program = {
        Decl(OPCODE_DCL_TEMPS, 4),
        Ins(kMov, {R(0, 0x10), LitInt(0)}),
        Ins(kMov, {R(2, 0x10), LitInt(Bits(0.5f))}),
        Ins(kDmov, {R(3, 0x30), Doubles(0.25, 0.25)}),
        Ins(OPCODE_LOOP),
        Ins(kUlt, {R(1, 0x10), Select(T(0), 0), Select(V(0), 0)}),
        Ins(OPCODE_BREAKC, {Select(T(1), 0)}),
        Ins(kIadd, {R(0, 0x10), Select(T(0), 0), LitInt(1)}),
        Ins(kAdd, {R(2, 0x10), Select(T(2), 0), Select(V(0), 1)}),
        Ins(kDadd, {R(3, 0x30), T(3), V(1)}),
        Ins(OPCODE_ENDLOOP),
        Ins(kMov, {O(0, 0x1), Select(T(0), 0)}),
        Ins(kMov, {O(0, 0x2), Select(T(2), 0)}),
        Ins(kDmov, {O(1, 0x3), T(3)}),
        Ins(OPCODE_RET)};
    ScalarProgram p(GetParam(), program);
    ASSERT_EQ(p.result, 0);
    for (uint32_t passes : {0u, 1u, 5u}) {
        SCOPED_TRACE(passes);
        p.In(0, passes, Bits(1.5f));
        p.InDoubles(1, 2.0, 0);
        p.Run();
        EXPECT_EQ(p.Out(0, 0), passes);
        // For 5 passes the float is 0.5 + 7.5 = 8 and the double 0.25 + 10 = 10.25. These sums are
        // exact in binary, so repeated addition in the loop equals the single multiplication here.
        EXPECT_EQ(p.OutFloat(0, 1), 0.5f + 1.5f * static_cast<float>(passes));
        EXPECT_EQ(p.OutDouble(1, 0), 0.25 + 2.0 * passes);
    }
    // The double literal 0.25 written before the loop: two 32-bit immediates, the high word at
    // the next element; the loop's double sum with one MOVSD.
    const auto texts = p.Texts();
    EXPECT_EQ(CountText(texts, {"mov dword ptr [rbx", ", 0x3FD00000"}), 1u) << p.Listing();
    EXPECT_GE(CountText(texts, {"movsd [rbx", "], xmm"}), 1u) << p.Listing();
    EXPECT_GE(CountText(texts, {"movss [rbx", "], xmm"}), 1u) << p.Listing();
}

// ---------------------------------------------------------------- integer emitters

struct IntegerCase {
    const char* name;
    int32_t opcode;
    uint32_t a, b;
    // The results in the instruction's destination order: quotient and remainder, high and low
    // product (one-result opcodes: `first`).
    uint32_t first, second;
};

TEST_P(ScalarLevels, IntegerTable) {
    // The edge rows matter most. x86 DIV and IDIV fault on a zero divisor, and IDIV also on
    // 0x80000000 / -1, so the code must get round them: all ones for both results in the first
    // case, 0x80000000 and remainder 0 in the second. Signed division truncates: -7 / 2 is -3,
    // remainder -1. Shift counts use their low five bits: 33 acts as 1, and 3 << 1 is 6. The
    // square of 0x7FFFFFFF is 0x3FFFFFFF00000001, giving both product halves.
    const IntegerCase cases[] = {
        {"udiv by 0", kUdiv, 7, 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"idiv by 0", kIdiv, 0x80000000u, 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"idiv min/-1", kIdiv, 0x80000000u, 0xFFFFFFFFu, 0x80000000u, 0},
        {"idiv 7/-1", kIdiv, 7, 0xFFFFFFFFu, 0xFFFFFFF9u, 0},
        {"idiv -7/2", kIdiv, static_cast<uint32_t>(-7), 2, static_cast<uint32_t>(-3), static_cast<uint32_t>(-1)},
        {"udiv", kUdiv, 0xFFFFFFFFu, 16, 0x0FFFFFFFu, 15},
        {"imul", kImul, 0x80000000u, 0xFFFFFFFFu, 0, 0x80000000u},
        {"imul high", kImul, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x3FFFFFFFu, 1},
        {"umul", kUmul, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu, 1},
        {"ieq equal", kIeq, 5, 5, 0xFFFFFFFFu, 0},
        {"ieq", kIeq, 5, 6, 0, 0},
        {"ine", kIne, 5, 6, 0xFFFFFFFFu, 0},
        {"ige", kIge, 0xFFFFFFFFu, 0, 0, 0},
        {"uge", kUge, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0},
        {"umin", kUmin, 1, 0xFFFFFFFFu, 1, 0},
        {"imin", kImin, 1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0},
        {"umax", kUmax, 1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0},
        {"imax", kImax, 0x80000000u, 0x7FFFFFFFu, 0x7FFFFFFFu, 0},
        {"ishl 33", kIshl, 3, 33, 6, 0},
        {"ishr", kIshr, 0x80000000u, 31, 0xFFFFFFFFu, 0},
        {"ushr", kUshr, 0x80000000u, 31, 1, 0},
        {"and", kAnd, 0xF0F0u, 0xFF00u, 0xF000u, 0},
        {"xor", kXor, 0xF0F0u, 0xFF00u, 0x0FF0u, 0},
        {"not", kNot, 0xF0F0u, 0, 0xFFFF0F0Fu, 0},
        {"ineg", kIneg, 0x80000000u, 0, 0x80000000u, 0},
        {"ineg 5", kIneg, 5, 0, static_cast<uint32_t>(-5), 0},
    };
    for (const IntegerCase& k : cases) {
        SCOPED_TRACE(k.name);
        // These opcodes have two destinations, written to o0.x and o0.y. In the other rows
        // `second` is a filler that is not compared.
        const bool pair = k.opcode == kUdiv || k.opcode == kIdiv || k.opcode == kImul || k.opcode == kUmul;
        const ShaderOperand a = Select(V(0), 0), b = Select(V(0), 1);
        // The operands from a register, and the second also as a literal.
        const bool unary = k.opcode == kNot || k.opcode == kIneg;
        // The literal form makes the second operand known at compile time, so divisors such as 0
        // and -1 and the shift counts are tried both as run-time values and as constants. The
        // unary opcodes ignore `second`, so their two passes compile the same program.
        for (bool literal : {false, true}) {
            SCOPED_TRACE(literal);
            const ShaderOperand second = literal ? LitInt(k.b) : b;
            DovrShaderInstruction ins = pair    ? Ins(k.opcode, {O(0, 0x1), O(0, 0x2), a, second})
                                        : unary ? Ins(k.opcode, {O(0, 0x1), a})
                                                : Ins(k.opcode, {O(0, 0x1), a, second});
            ScalarProgram p(GetParam(), {ins, Ins(OPCODE_RET)});
            ASSERT_EQ(p.result, 0);
            p.In(0, k.a, k.b);
            p.Run();
            EXPECT_EQ(p.Out(0, 0), k.first) << p.Listing();
            if (pair) {
                EXPECT_EQ(p.Out(0, 1), k.second) << p.Listing();
            }
        }
    }
}

TEST_P(ScalarLevels, ProductChoices) {
    // The low half alone by the literal 10: MOV, LEA (x 9), ADD, no IMUL.
    {
        // The null destination leaves the high half unused, which permits the cheaper sequence:
        // LEA forms x + x * 8 = 9x, and adding x once more gives 10x.
        ScalarProgram p(GetParam(), {Ins(kImul, {Reg(OPERAND_TYPE_NULL, 0, 0), O(0, 0x1), Select(V(0), 0), LitInt(10)}),
                                     Ins(OPCODE_RET)});
        ASSERT_EQ(p.result, 0);
        p.In(0, 123456789);
        p.Run();
        EXPECT_EQ(p.Out(0, 0), 123456789u * 10u);
        const auto m = p.Mnemonics();
        EXPECT_EQ(Count(m, "imul"), 0u) << p.Listing();
        EXPECT_EQ(CountText(p.Texts(), {"lea", "*8"}), 1u) << p.Listing();
    }
    // A consumed high half: the one-operand IMUL through EDX:EAX.
    {
        ScalarProgram p(GetParam(), {Ins(kImul, {O(0, 0x2), Reg(OPERAND_TYPE_NULL, 0, 0), Select(V(0), 0), Select(V(0), 1)}),
                                     Ins(OPCODE_RET)});
        ASSERT_EQ(p.result, 0);
        p.In(0, static_cast<uint32_t>(-3), 0x40000000u);
        p.Run();
        // The 64-bit product is 0xFFFFFFFF40000000, so the high word is all ones. An unsigned
        // multiply would give 0x3FFFFFFF there, which tells the two apart.
        EXPECT_EQ(p.Out(0, 1), static_cast<uint32_t>((int64_t{-3} * 0x40000000) >> 32));
        size_t oneOperand = 0;
        // The one-operand form is recognised as a text that begins with "imul" and has no comma;
        // the two- and three-operand forms contain one.
        for (const std::string& t : p.Texts()) oneOperand += t.rfind("imul", 0) == 0 && t.find(',') == std::string::npos;
        EXPECT_EQ(oneOperand, 1u) << p.Listing();
    }
}

TEST_P(ScalarLevels, BitCountsAndReversal) {
    for (uint32_t v : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x12345678u}) {
        SCOPED_TRACE(v);
        ScalarProgram p(GetParam(), {Ins(kCountbits, {O(0, 0x1), Select(V(0), 0)}),
                                     Ins(kBfrev, {O(0, 0x2), Select(V(0), 0)}), Ins(OPCODE_RET)});
        ASSERT_EQ(p.result, 0);
        p.In(0, v);
        p.Run();
        uint32_t bits = 0, reversed = 0;
        for (int i = 0; i < 32; ++i) {
            bits += (v >> i) & 1;
            // Bit i moves to bit 31 - i, so 1 becomes 0x80000000 and 0x12345678 becomes
            // 0x1E6A2C48.
            reversed |= ((v >> i) & 1u) << (31 - i);
        }
        EXPECT_EQ(p.Out(0, 0), bits);
        EXPECT_EQ(p.Out(0, 1), reversed);
        // Only level 3 may use the POPCNT instruction; the other two levels must reach the same
        // count without it.
        EXPECT_EQ(Count(p.Mnemonics(), "popcnt"), GetParam() == 3 ? 1u : 0u);
    }
}

// ---------------------------------------------------------------- resource queries

struct Descriptor {
    alignas(16) VdxResourceDesc desc;
    // Fills the descriptor by byte offset. Mip m starts at 64 * m with the array size, then width,
    // height and depth from +8. The mip count sits at +4 inside the first block, which is why the
    // array size is copied as 4 bytes and the rest separately, leaving +4 alone. `mips` must stay
    // below 15: mip 14 would start at 896 and put its width on the sample count at 904.
    explicit Descriptor(int32_t mips) {
        uint8_t* b = reinterpret_cast<uint8_t*>(&desc);
        std::memset(b, 0, sizeof desc);
        std::memcpy(b + 4, &mips, 4);
        const int32_t samples = 4;
        std::memcpy(b + 904, &samples, 4);
        for (int32_t m = 0; m < mips; ++m) {
            const int32_t f[4] = {6 + m, 64 >> m, 32 >> m, 16 >> m};  // array, width, height, depth
            std::memcpy(b + 64 * m, &f[0], 4);
            std::memcpy(b + 64 * m + 8, &f[1], 12);
        }
    }
    // Reads a word back by the same offsets, so expectations come from the bytes the generated
    // code reads: At(64 * 3 + 8) is the width of mip 3, 64 >> 3 = 8.
    uint32_t At(int32_t offset) const {
        uint32_t v;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(&desc) + offset, 4);
        return v;
    }
};

ShaderOperand Resource(int32_t slot) { return Swz(OPERAND_TYPE_RESOURCE, slot, 0, 1, 2, 3); }

// The mip level comes from v0.x at run time. `returnType` travels in the first declaration word:
// in the tests below 2 asks for unsigned integers and 1 for reciprocals.
DovrShaderInstruction Resinfo(uint32_t returnType, uint32_t mask) {
    DovrShaderInstruction ins = Ins(kResinfo, {O(0, mask), Select(V(0), 0), Resource(0)});
    ins.declWord0 = returnType;
    return ins;
}

TEST_P(ScalarLevels, ResinfoComponents) {
    Descriptor d(4);
    // A texture1d height is 0 without a read of the descriptor.
    {
        ScalarProgram p(GetParam(), {SlotDecl(OPCODE_DCL_RESOURCE, 0, 2), Resinfo(2, 0x2), Ins(OPCODE_RET)});
        ASSERT_EQ(p.result, 0);
        // The height of mip 0 lies at +0xc of the descriptor, so no instruction may mention that
        // displacement. This looks at the code only and needs no run.
        EXPECT_EQ(CountText(p.Texts(), {"+0xc]"}), 0u) << p.Listing();
        p.In(0, 0);
        p.BindResource(0, &d.desc);
        p.Run();
        EXPECT_EQ(p.Out(0, 1), 0u);
    }
    // Unsigned: width and height at mip levels inside and outside the range, the count in w.
    ScalarProgram p(GetParam(), {SlotDecl(OPCODE_DCL_RESOURCE, 0, 3), Resinfo(2, 0xF), Ins(OPCODE_RET)});
    ASSERT_EQ(p.result, 0);
    p.BindResource(0, &d.desc);
    for (const int32_t level : {0, 3, 4, -1}) {
        SCOPED_TRACE(level);
        p.In(0, static_cast<uint32_t>(level));
        p.Run();
        const bool inside = level >= 0 && level < 4;
        EXPECT_EQ(p.Out(0, 0), inside ? d.At(64 * level + 8) : 0u);
        EXPECT_EQ(p.Out(0, 1), inside ? d.At(64 * level + 12) : 0u);
        // z stays 0 for this two-dimensional resource although the descriptor holds a depth. The
        // count in w does not depend on the level and must be 4 even for levels 4 and -1.
        EXPECT_EQ(p.Out(0, 2), 0u);
        EXPECT_EQ(p.Out(0, 3), 4u);
    }
    // The reciprocal type: 1/width, and the plain float count in w.
    ScalarProgram r(GetParam(), {SlotDecl(OPCODE_DCL_RESOURCE, 0, 3), Resinfo(1, 0xF), Ins(OPCODE_RET)});
    ASSERT_EQ(r.result, 0);
    r.BindResource(0, &d.desc);
    r.In(0, 1);
    r.Run();
    // Mip 1 is 32 by 16, so x and y are 1/32 and 1/16. Both are powers of two, which makes the
    // exact comparison valid.
    EXPECT_EQ(r.OutFloat(0, 0), 1.0f / 32);
    EXPECT_EQ(r.OutFloat(0, 1), 1.0f / 16);
    EXPECT_EQ(r.OutFloat(0, 3), 4.0f);
    // No descriptor bound: zeros instead of a read at address 0.
    ScalarProgram none(GetParam(), {SlotDecl(OPCODE_DCL_RESOURCE, 0, 3), Resinfo(2, 0xF), Ins(OPCODE_RET)});
    ASSERT_EQ(none.result, 0);
    none.In(0, 0);
    none.Run();
    // The output buffer was filled with 0xCD, so these zeros must really have been written by the
    // program.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(none.Out(0, c), 0u) << c;
}

TEST_P(ScalarLevels, SampleinfoByComponent) {
    Descriptor d(1);
    for (uint32_t returnType : {0u, 1u}) {
        SCOPED_TRACE(returnType);
        DovrShaderInstruction ins = Ins(kSampleinfo, {O(0, 0x3), Resource(0)});
        // The numbering differs from resinfo: here 0 asks for a float and 1 for an unsigned
        // integer. The sample count 4 is thus expected as the bits of 4.0f in the first pass and
        // as plain 4 in the second.
        ins.declWord0 = returnType;
        ScalarProgram p(GetParam(), {SlotDecl(OPCODE_DCL_RESOURCE, 0, 4), ins, Ins(OPCODE_RET)});
        ASSERT_EQ(p.result, 0);
        p.BindResource(0, &d.desc);
        p.Run();
        EXPECT_EQ(p.Out(0, 0), returnType == 0 ? Bits(4.0f) : 4u);
        EXPECT_EQ(p.Out(0, 1), 0u);
    }
}

// ld_raw_transposed and dld_raw_transposed: a word (MOVSS) or a double (MOVSD) at the byte
// offset plus 4 x the component, from the buffer's base pointer in context slot 35; refused
// with -5 at level 1.
TEST_P(ScalarLevels, TransposedRawLoads) {
    alignas(16) uint32_t buffer[16];
    // Distinct words, so that a wrong offset shows: byte offset 8 is word 2 and must give 0x102,
    // and the double form also brings word 3, 0x103.
    for (uint32_t i = 0; i < 16; ++i) buffer[i] = 0x100 + i;
    const ShaderOperand view = Swz(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 1, 0, 1, 2, 3);
    for (bool dbl : {false, true}) {
        SCOPED_TRACE(dbl);
        const std::vector<DovrShaderInstruction> program = {
            Ins(dbl ? kDldRawTransposed : kLdRawTransposed, {O(0, dbl ? 0x3 : 0x1), Select(V(0), 0), view}),
            Ins(OPCODE_RET)};
        ScalarProgram p(GetParam(), program);
        // After the refusal there is no context, so the loop has to move on before anything below
        // touches it.
        if (GetParam() == 1) {
            EXPECT_EQ(p.result, -5);
            continue;
        }
        ASSERT_EQ(p.result, 0);
        // A pointer variable of its own is needed, because the copy below must write the eight
        // bytes of the address into the context and not the first bytes of the buffer. The 1 in
        // GetOffset matches the slot number of `view`.
        const uint32_t* base = buffer;
        std::memcpy(p.Context() + p.Layout().GetOffset(35, 1, 0), &base, 8);
        p.In(0, 8);
        p.Run();
        EXPECT_EQ(p.Out(0, 0), buffer[2]);
        if (dbl) {
            EXPECT_EQ(p.Out(0, 1), buffer[3]);
        }
        EXPECT_EQ(CountText(p.Texts(), {dbl ? "movsd xmm" : "movss xmm", "+"}), 1u) << p.Listing();
    }
}

// ---------------------------------------------------------------- rsq

TEST_P(ScalarLevels, ReciprocalSquareRootSpecialValues) {
    const float inf = std::numeric_limits<float>::infinity();
    for (uint32_t flags : {0u, kNoSpecialCases}) {
        SCOPED_TRACE(flags);
        ScalarProgram p(GetParam(), {Ins(kRsq, {O(0, 0x1), Select(V(0), 0)}), Ins(OPCODE_RET)}, flags);
        ASSERT_EQ(p.result, 0);
        // Reuses the one compiled program for every input; only v0.x changes between runs.
        const auto rsq = [&](float x) {
            p.InFloat(0, x);
            p.Run();
            return p.OutFloat(0, 0);
        };
        // The ordinary values are compared with a tolerance, since the result is an estimate
        // refined by a step. A negative input and a NaN must give NaN with and without the special
        // cases.
        EXPECT_NEAR(rsq(4.0f), 0.5f, 1e-6f);
        EXPECT_NEAR(rsq(2.0f), 1.0f / std::sqrt(2.0f), 1e-6f);
        EXPECT_TRUE(std::isnan(rsq(-4.0f)));
        EXPECT_TRUE(std::isnan(rsq(std::numeric_limits<float>::quiet_NaN())));
        if (flags == 0) {
            // With the checks in place, 1 comes out exactly and the sign of zero carries over to
            // the infinity. The result for infinity is compared by its bits, which accepts +0 and
            // rejects -0.
            EXPECT_EQ(rsq(1.0f), 1.0f);
            EXPECT_EQ(rsq(0.0f), inf);
            EXPECT_EQ(rsq(-0.0f), -inf);
            EXPECT_EQ(Bits(rsq(inf)), 0u);
        } else if (GetParam() != 2) {
            // Without the checks the step multiplies 0 by infinity.
            EXPECT_NEAR(rsq(1.0f), 1.0f, 1e-6f);
            EXPECT_TRUE(std::isnan(rsq(0.0f)));
            EXPECT_TRUE(std::isnan(rsq(-0.0f)));
            EXPECT_TRUE(std::isnan(rsq(inf)));
        }
    }
}

// Runs each TEST_P of the fixture once per level. The factory and selection tests are plain TESTs
// outside it and go through the three levels themselves.
INSTANTIATE_TEST_SUITE_P(Levels, ScalarLevels, ::testing::Values(1, 2, 3));

}  // namespace
