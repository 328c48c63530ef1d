// The compile pipeline: working array, pass schedule under flag words, the analysis passes, the
// encoder pair and generator cache, what the container receives, and the caller's SSE control
// register. Compiles run through the recording code generator.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "framework/kernforge/jit/codegen/CodeGeneratorPacked.h"
#include "framework/kernforge/jit/core/Compiler.h"
#include "framework/kernforge/jit/core/tests/JitTestSupport.h"
#include "framework/kernforge/jit/core/tests/RecordingCodeGenerator.h"
#include "framework/kernforge/jit/encoder/Encoder.h"
#include "framework/kernforge/jit/flow/CFlowGraph.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"

using namespace WGFShaderCompiler;
using namespace jittest;

namespace {

using Steps = std::vector<std::string>;

// A pipeline that records each pass it runs, in order, and can be told to fail in a pass or to
// replace the array in one.
class StepRecorder : public CShaderCompiler {
public:
    // The factory keeps a pointer to `made`, so a StepRecorder has to stay where it was built
    // while it compiles. The members exist by the time this body runs, although they are declared
    // below it.
    StepRecorder() : CShaderCompiler(nullptr, nullptr) { SetCodeGeneratorFactory(RecordingFactory(&made)); }

    // Pass names in call order. Nothing clears the list between compiles, so a test that compares
    // it uses a fresh recorder.
    Steps steps;
    std::vector<RecordingCodeGenerator*> made;
    // The working array as LowerInterfaceCalls received it.
    std::vector<DovrShaderInstruction> lowered;
    // The answer ExceedsCallDepth gives below. It matters only when the pipeline asks, which the
    // step table shows happening with the call-depth guard switched on.
    bool exceedsCallDepth = false;
    // A pass that throws VordaException -4.
    std::string failIn;
    // A pass that replaces the array by `replacement` (deleting the one it was given).
    std::string replaceIn;
    // Copied element by element into a new array each time `replaceIn` matches, so the recorder
    // keeps its own copy after the pipeline has consumed that array.
    std::vector<DovrShaderInstruction> replacement;

    bool IsPassThrough(const DovrShaderInstruction* a, uint32_t n) override {
        steps.emplace_back("IsPassThrough");
        return CShaderCompiler::IsPassThrough(a, n);
    }
    void DetectFloatingPointUse(const DovrShaderInstruction* a, uint32_t n) override {
        steps.emplace_back("DetectFloatingPointUse");
        CShaderCompiler::DetectFloatingPointUse(a, n);
    }
    // Unlike the other overrides this one does not call the base class. The test programs contain
    // no calls, so a fixed answer is what lets a small program reach GuardCallDepth.
    bool ExceedsCallDepth(const DovrShaderInstruction*, uint32_t) override {
        steps.emplace_back("ExceedsCallDepth");
        return exceedsCallDepth;
    }

// Step runs as the argument of the base pass, so recording, failing or replacing happens before
// the real pass sees the array. Both share `n` by reference, so the base pass works with the new
// length when Step swaps the array.
#define KF_RECORDED_PASS(NAME)                                                          \
    DovrShaderInstruction* NAME(DovrShaderInstruction* a, uint32_t& n) override {       \
        return CShaderCompiler::NAME(Step(#NAME, a, n), n);                             \
    }
    // The order of this list has no effect on the tests: `steps` follows the order in which the
    // pipeline calls the overrides. A pass that is not listed here runs without being recorded.
    KF_RECORDED_PASS(PrepareGeometryShader)
    KF_RECORDED_PASS(LowerInterfaceCalls)
    KF_RECORDED_PASS(GuardCallDepth)
    KF_RECORDED_PASS(RemoveEmptyConstructs)
    KF_RECORDED_PASS(SplitConditionalCalls)
    KF_RECORDED_PASS(InlineLeafSubroutines)
    KF_RECORDED_PASS(ConvertIfToMovc)
    KF_RECORDED_PASS(FuseConditionalBranches)
    KF_RECORDED_PASS(UnrollCountedLoops)
    KF_RECORDED_PASS(UnrollComparedLoops)
    KF_RECORDED_PASS(RotateLoops)
    KF_RECORDED_PASS(ExpandConditionalBreaks)
    KF_RECORDED_PASS(MoveCodeIntoBranches)
#undef KF_RECORDED_PASS

private:
    // The name is recorded first, so a failing pass still shows up in `steps`. The throw comes
    // before the array is touched, which leaves ownership of `a` with the caller; on a normal
    // return the caller owns the returned pointer instead.
    DovrShaderInstruction* Step(const char* name, DovrShaderInstruction* a, uint32_t& n) {
        steps.emplace_back(name);
        // Taken before the base pass runs, so this is the pipeline's prepared array and not the
        // result of the lowering.
        if (steps.back() == "LowerInterfaceCalls") lowered.assign(a, a + n);
        if (steps.back() == failIn) throw VordaException(-4);
        if (steps.back() == replaceIn) {
            // The new array is held by an owner while it is filled and is released only after the
            // old one is deleted. Each array therefore has one owner throughout, and the pipeline
            // receives it in the same form as a pass result.
            InstructionArray fresh = NewInstructionArray(replacement.size());
            for (size_t i = 0; i < replacement.size(); ++i) fresh[i] = replacement[i];
            delete[] a;
            n = static_cast<uint32_t>(replacement.size());
            a = fresh.release();
        }
        return a;
    }
};

std::unique_ptr<CCodeContainer> NewContainer() { return std::unique_ptr<CCodeContainer>(CreateCodeContainer()); }

// Options for an SOA compile of width 4 at CPU level 1 (or, with `scalar`, a forced Scalar
// compile of width 1) under a flag word.
class FlagWordOptions : public CompileOptions {
public:
    // The flag word goes straight into its option slot, and the cast keeps the bit pattern. The
    // code type is set only for `scalar`; otherwise the pipeline chooses the layout itself, and
    // for width 4 the tests below expect SOA.
    FlagWordOptions(uint32_t flags, bool scalar = false) {
        values_[OPTION_COMPILE_FLAGS] = static_cast<int32_t>(flags);
        SetVectorWidth(scalar ? 1 : 4);
        SetCpuLevel(CPU_LEVEL_SSE2);
        if (scalar) SetCodeType(CODE_TYPE_SCALAR);
    }
};

ShaderOperand Out(int32_t reg, uint32_t mask = kMaskAll) { return Reg(OPERAND_TYPE_OUTPUT, reg, mask); }
// The identity swizzle: slots 0 to 3 read components 0 to 3. The pass-through tests rely on it,
// since a move from In(0) to Out(0) then leaves each component in its place.
ShaderOperand In(int32_t reg) { return Swz(OPERAND_TYPE_INPUT, reg, 0, 1, 2, 3); }
ShaderOperand Temp(int32_t reg) { return Swz(OPERAND_TYPE_TEMP, reg, 0, 1, 2, 3); }

// One declaration followed by the body, so the add sits at index 1 here but at index 0 of the
// working array, where the declaration has been dropped.
std::vector<DovrShaderInstruction> SmallProgram(bool withRet = true) {
    std::vector<DovrShaderInstruction> p = {Decl(OPCODE_DCL_TEMPS, 2),
                                            Ins(OPCODE_ADD, {Reg(OPERAND_TYPE_TEMP, 0), Temp(1), Temp(1)}),
                                            Ins(OPCODE_MOV, {Out(0), Temp(0)})};
    if (withRet) p.push_back(Ins(OPCODE_RET));
    return p;
}

// Turns a compile into a number the tests can compare: 0 when it succeeds, and the code of the
// VordaException when a pass or a generator throws one, such as -4 from StepRecorder. An empty
// program is passed with length 0.
int32_t CompileWith(CShaderCompiler& compiler, CCodeContainer* container, const std::vector<DovrShaderInstruction>& p,
            int32_t shaderType, const CompileOptions& options) {
    return RunReportingFailures([&] {
        compiler.Compile(container, p.data(), static_cast<uint32_t>(p.size()), shaderType, &options);
    });
}

// The steps left under flag word 0 with the guard off and a pixel shader. The other rows add to
// this list, and none of them drops one of its entries.
const Steps kAlways = {"LowerInterfaceCalls", "DetectFloatingPointUse", "RemoveEmptyConstructs"};

// The rows with a single bit show which passes that bit brings in, and the default rows show how
// they interleave. For example 0x1000 alone fuses branches before unrolling and 0x800 alone fuses
// them once, which accounts for FuseConditionalBranches appearing twice under the default word:
// before the unrolling and again at the very end.
TEST(CompilePipeline, StepsUnderFlagWords) {
    struct StepCase {
        const char* what;
        uint32_t flags;
        bool scalar;
        int32_t shaderType;
        bool callDepth;
        Steps steps;
    };
    // Each row lists the full sequence, so an extra pass fails the comparison just as a missing or
    // misplaced one does. A new pass in the pipeline needs its name in StepRecorder and in the
    // rows it affects.
    const StepCase cases[] = {
        {"default word, SOA", kDefaultCompileFlags, false, SHADER_TYPE_PIXEL, false,
         {"LowerInterfaceCalls", "IsPassThrough", "DetectFloatingPointUse", "RemoveEmptyConstructs",
          "SplitConditionalCalls", "InlineLeafSubroutines", "ConvertIfToMovc", "FuseConditionalBranches",
          "UnrollCountedLoops", "UnrollComparedLoops", "RotateLoops", "FuseConditionalBranches"}},
        {"default word, Scalar: break expansion and code motion after the layout", kDefaultCompileFlags,
         true, SHADER_TYPE_PIXEL, false,
         {"LowerInterfaceCalls", "IsPassThrough", "DetectFloatingPointUse", "RemoveEmptyConstructs",
          "SplitConditionalCalls", "InlineLeafSubroutines", "ConvertIfToMovc", "FuseConditionalBranches",
          "UnrollCountedLoops", "UnrollComparedLoops", "RotateLoops", "ExpandConditionalBreaks",
          "MoveCodeIntoBranches", "FuseConditionalBranches"}},
        {"word 0", 0, false, SHADER_TYPE_PIXEL, false, kAlways},
        {"word 0, Scalar", 0, true, SHADER_TYPE_PIXEL, false, kAlways},
        {"word 0, call-depth guard on", 0, false, SHADER_TYPE_PIXEL, true,
         {"ExceedsCallDepth", "LowerInterfaceCalls", "DetectFloatingPointUse", "GuardCallDepth",
          "RemoveEmptyConstructs"}},
        {"word 0, geometry shader", 0, false, SHADER_TYPE_GEOMETRY, false,
         {"PrepareGeometryShader", "LowerInterfaceCalls", "DetectFloatingPointUse", "RemoveEmptyConstructs"}},
        {"0x100000 alone", 0x100000, false, SHADER_TYPE_PIXEL, false,
         {"LowerInterfaceCalls", "IsPassThrough", "DetectFloatingPointUse", "RemoveEmptyConstructs"}},
        {"0x100 alone", 0x100, false, SHADER_TYPE_PIXEL, false,
         {"LowerInterfaceCalls", "DetectFloatingPointUse", "RemoveEmptyConstructs", "SplitConditionalCalls"}},
        {"0x2 alone", 0x2, false, SHADER_TYPE_PIXEL, false,
         {"LowerInterfaceCalls", "DetectFloatingPointUse", "RemoveEmptyConstructs", "InlineLeafSubroutines"}},
        {"0x2000 alone", 0x2000, false, SHADER_TYPE_PIXEL, false,
         {"LowerInterfaceCalls", "DetectFloatingPointUse", "RemoveEmptyConstructs", "ConvertIfToMovc"}},
        {"0x1000 alone", 0x1000, false, SHADER_TYPE_PIXEL, false,
         {"LowerInterfaceCalls", "DetectFloatingPointUse", "RemoveEmptyConstructs", "FuseConditionalBranches",
          "UnrollCountedLoops", "UnrollComparedLoops"}},
        {"0x10 alone", 0x10, false, SHADER_TYPE_PIXEL, false,
         {"LowerInterfaceCalls", "DetectFloatingPointUse", "RemoveEmptyConstructs", "RotateLoops"}},
        {"0x800 alone", 0x800, false, SHADER_TYPE_PIXEL, false,
         {"LowerInterfaceCalls", "DetectFloatingPointUse", "RemoveEmptyConstructs", "FuseConditionalBranches"}},
        {"0x80 and 0x40, SOA: skipped", 0xC0, false, SHADER_TYPE_PIXEL, false, kAlways},
        {"0x80 and 0x40, Scalar", 0xC0, true, SHADER_TYPE_PIXEL, false,
         {"LowerInterfaceCalls", "DetectFloatingPointUse", "RemoveEmptyConstructs", "ExpandConditionalBreaks",
          "MoveCodeIntoBranches"}},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.what);
        StepRecorder compiler;
        compiler.SetCallDepthGuard(c.callDepth);
        // Set for every row, including those with the guard off. Whether ExceedsCallDepth and
        // GuardCallDepth appear thus depends on the guard switch alone.
        compiler.exceedsCallDepth = true;
        auto container = NewContainer();
        const FlagWordOptions options(c.flags, c.scalar);
        EXPECT_EQ(CompileWith(compiler, container.get(), SmallProgram(), c.shaderType, options), 0);
        EXPECT_EQ(compiler.steps, c.steps);
        // Each row uses a new compiler, so its cache starts empty and one compile asks the factory
        // exactly once.
        ASSERT_EQ(compiler.made.size(), 1u);
        EXPECT_EQ(compiler.Declarations().GetCompileFlags(), c.flags);
    }

    // Hull shaders never get the code motion.
    StepRecorder hull;
    auto container = NewContainer();
    const std::vector<DovrShaderInstruction> hullProgram = {
        Decl(OPCODE_HS_DECLS), Decl(OPCODE_HS_FORK_PHASE), Decl(OPCODE_DCL_TEMPS, 1),
        Ins(OPCODE_MOV, {Reg(OPERAND_TYPE_TEMP, 0), Temp(0)}), Ins(OPCODE_RET)};
    // The same word and layout as the last row of the table, where a pixel shader also gets
    // MoveCodeIntoBranches. Only the steps are compared here; the result of the compile is not
    // checked.
    CompileWith(hull, container.get(), hullProgram, SHADER_TYPE_HULL, FlagWordOptions(0xC0, true));
    EXPECT_EQ(hull.steps, (Steps{"LowerInterfaceCalls", "DetectFloatingPointUse", "RemoveEmptyConstructs",
                                 "ExpandConditionalBreaks"}));
}

// Looks at the array as the first recorded pass receives it: declarations are gone, and a ret is
// added unless the last instruction already is one. For instance dcl_temps, ret, mov becomes ret,
// mov, ret, because the early ret does not close the program.
TEST(CompilePipeline, WorkingArrayEndsInOneRet) {
    struct ArrayCase {
        const char* what;
        std::vector<DovrShaderInstruction> program;
        int32_t shaderType;
        std::vector<int32_t> opcodes;
    };
    const ArrayCase cases[] = {
        {"declarations only", {Decl(OPCODE_DCL_TEMPS, 2)}, SHADER_TYPE_PIXEL, {OPCODE_RET}},
        {"nothing at all", {}, SHADER_TYPE_PIXEL, {OPCODE_RET}},
        {"a body ending in ret keeps its length", SmallProgram(true), SHADER_TYPE_PIXEL,
         {OPCODE_ADD, OPCODE_MOV, OPCODE_RET}},
        {"a body without ret gets one", SmallProgram(false), SHADER_TYPE_PIXEL,
         {OPCODE_ADD, OPCODE_MOV, OPCODE_RET}},
        {"a ret inside the body is not the final one",
         {Decl(OPCODE_DCL_TEMPS, 1), Ins(OPCODE_RET), Ins(OPCODE_MOV, {Out(0), Temp(0)})}, SHADER_TYPE_PIXEL,
         {OPCODE_RET, OPCODE_MOV, OPCODE_RET}},
    };
    for (const ArrayCase& c : cases) {
        SCOPED_TRACE(c.what);
        StepRecorder compiler;
        auto container = NewContainer();
        EXPECT_EQ(CompileWith(compiler, container.get(), c.program, c.shaderType, FlagWordOptions(0)), 0);
        std::vector<int32_t> opcodes;
        for (const DovrShaderInstruction& ins : compiler.lowered) opcodes.push_back(ins.opcode);
        EXPECT_EQ(opcodes, c.opcodes);
        // Holds for both kinds of final ret, the one kept from the program and the one added by
        // the pipeline.
        EXPECT_EQ(compiler.lowered.back().operandCount, 0u);
    }

    // A domain shader's input control points are plain inputs for every later step; the caller's
    // array is not written.
    StepRecorder compiler;
    auto container = NewContainer();
    const std::vector<DovrShaderInstruction> domain = {
        Decl(OPCODE_DCL_TEMPS, 1), Ins(OPCODE_MOV, {Reg(OPERAND_TYPE_TEMP, 0), Reg(OPERAND_TYPE_INPUT_CONTROL_POINT, 2)}),
        Ins(OPCODE_RET)};
    CompileWith(compiler, container.get(), domain, SHADER_TYPE_DOMAIN, FlagWordOptions(0));
    // The declaration is dropped, leaving mov and ret. The mov is therefore at index 0 here and at
    // index 1 in `domain`, and operand 1 is its source in both.
    ASSERT_EQ(compiler.lowered.size(), 2u);
    EXPECT_EQ(compiler.lowered[0].operands[1].type, OPERAND_TYPE_INPUT);
    EXPECT_EQ(domain[1].operands[1].type, OPERAND_TYPE_INPUT_CONTROL_POINT);
}

TEST(CompilePipeline, PassesHandTheirArrayOn) {
    // A pass that builds a new array: the flow graph cuts the new one into blocks.
    StepRecorder compiler;
    // Step swaps the array before the base RemoveEmptyConstructs runs, so the replacement passes
    // through that pass as well. Under flag word 0 no later rewriting pass follows it, and the
    // flow graph gets what this pass returns.
    compiler.replaceIn = "RemoveEmptyConstructs";
    compiler.replacement = {Ins(OPCODE_MOV, {Reg(OPERAND_TYPE_TEMP, 0), Temp(1)}),
                            Ins(31, {Sel(OPERAND_TYPE_TEMP, 0, 0)}),
                            Ins(OPCODE_MOV, {Reg(OPERAND_TYPE_TEMP, 1), Temp(0)}), Ins(21), Ins(OPCODE_RET)};
    auto container = NewContainer();
    EXPECT_EQ(CompileWith(compiler, container.get(), SmallProgram(), SHADER_TYPE_PIXEL, FlagWordOptions(0)), 0);
    ASSERT_EQ(compiler.made.size(), 1u);
    const std::vector<std::string>& events = compiler.made[0]->events;
    // rfind with position 0 can match only at the start of the text, so this counts the events
    // that begin with "block", one per generated basic block. The five replacement instructions
    // must be cut into four.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("block", 0) == 0; }),
              4);
    // The blocks are gone once the compile is over.
    EXPECT_EQ(compiler.FlowGraph().firstBlock, nullptr);
}

TEST(CompilePipeline, WhatTheContainerAndGeneratorReceive) {
    StepRecorder compiler;
    auto container = NewContainer();
    // Leaves a use behind in slot 3, so that the -1 read after the compile can only come from a
    // reset.
    container->NoteConstantBufferUse(3, 7);
    container->SetDumpFileName("old");
    // A pass-through program: input 0 into output 0, as is.
    const std::vector<DovrShaderInstruction> copy = {Ins(OPCODE_MOV, {Out(0), In(0)}), Ins(OPCODE_RET)};
    EXPECT_EQ(CompileWith(compiler, container.get(), copy, SHADER_TYPE_PIXEL, FlagWordOptions(kDefaultCompileFlags)), 0);
    EXPECT_EQ(container->GetConstantBufferUse(3), -1);  // reset for the compile
    // The answer of IsPassThrough, which the default word asks for through bit 0x100000.
    EXPECT_EQ(container->IsCopyOnly(), 1);
    EXPECT_EQ(container->GetCodeType(), 2u);
    EXPECT_EQ(container->GetVectorWidth(), 4u);
    ASSERT_EQ(compiler.made.size(), 1u);
    RecordingCodeGenerator& g = *compiler.made[0];
    EXPECT_TRUE(g.pixel);
    EXPECT_FALSE(g.geometry);
    // Begin clears the event list before recording itself, so a reused generator shows the events
    // of its latest compile only.
    EXPECT_EQ(g.events.front(), "begin");
    EXPECT_EQ(g.events.back(), "finish");
    // The recorder starts this flag at -1, so 0 means the pipeline did call the setter, with
    // false.
    EXPECT_EQ(g.layoutFlag1, 0);
    EXPECT_EQ(compiler.Declarations().GetCodeType(), CODE_TYPE_SOA);
    EXPECT_EQ(compiler.Layout().vectorWidth, 4);

    // The flag word without the pass-through bit stores 0; a Scalar compile gets Scalar code.
    EXPECT_EQ(CompileWith(compiler, container.get(), copy, SHADER_TYPE_GEOMETRY, FlagWordOptions(0, true)), 0);
    // The program is the same copy as before, but word 0 never runs IsPassThrough, so the
    // container must not keep the 1 from the previous compile.
    EXPECT_EQ(container->IsCopyOnly(), 0);
    EXPECT_EQ(container->GetCodeType(), 0u);
    EXPECT_EQ(container->GetVectorWidth(), 1u);
    // A Scalar layout of width 1 is a different cache key from SOA of width 4, so the same
    // compiler asks the factory again.
    ASSERT_EQ(compiler.made.size(), 2u);
    EXPECT_TRUE(compiler.made[1]->geometry);
    EXPECT_FALSE(compiler.made[1]->pixel);
    EXPECT_EQ(compiler.made[1]->events.back(), "finish");

    // A forced Packed layout with doubles compiles as Packed.
    std::vector<DovrShaderInstruction> doubles = SmallProgram();
    doubles.insert(doubles.begin(), Decl(OPCODE_DCL_GLOBAL_FLAGS, 0x1000));
    FlagWordOptions packed(kDefaultCompileFlags);
    packed.SetCodeType(CODE_TYPE_PACKED);
    // Replaces the width of 4 that the FlagWordOptions constructor has set.
    packed.SetVectorWidth(0);
    EXPECT_EQ(CompileWith(compiler, container.get(), doubles, SHADER_TYPE_PIXEL, packed), 0);
    EXPECT_EQ(compiler.Layout().codeType, CODE_TYPE_PACKED);
    EXPECT_EQ(container->GetCodeType(), 1u);
    ASSERT_EQ(compiler.made.size(), 3u);
    EXPECT_EQ(compiler.made[2]->events.back(), "finish");
}

TEST(CompilePipeline, CallersSseControlRegister) {
    // Kept for the last line of the test, because the control register belongs to the thread and
    // would otherwise carry over into later tests.
    const unsigned before = _mm_getcsr();
    const unsigned callers = before | 0x8040;  // flush-to-zero and denormals-are-zero on
    auto container = NewContainer();

    _mm_setcsr(callers);
    StepRecorder ok;
    EXPECT_EQ(CompileWith(ok, container.get(), SmallProgram(), SHADER_TYPE_PIXEL, FlagWordOptions(0)), 0);
    EXPECT_EQ(_mm_getcsr(), callers);
    ASSERT_EQ(ok.made.size(), 1u);
    EXPECT_EQ(ok.made[0]->mxcsrAtPrologue & 0x8040, 0u);  // cleared while compiling
    // Putting the two bits back must give the caller's value exactly, so no other bit may differ
    // during the compile. With the usual start value 0x1F80 the caller has 0x9FC0, the prologue
    // sees 0x1F80, and 0x1F80 | 0x8040 is 0x9FC0 again.
    EXPECT_EQ(ok.made[0]->mxcsrAtPrologue | 0x8040, callers);

    // A failing pass and a failing generator both leave it as the caller had it.
    StepRecorder failingPass;
    // This pass runs only under bit 0x2000, which is why the compile below uses that flag word;
    // under word 0 the failure would never be triggered.
    failingPass.failIn = "ConvertIfToMovc";
    const std::vector<DovrShaderInstruction> program = SmallProgram();
    EXPECT_EQ(CompileWith(failingPass, container.get(), program, SHADER_TYPE_PIXEL, FlagWordOptions(0x2000)), -4);
    EXPECT_EQ(_mm_getcsr(), callers);
    // The caller's program is untouched after the failure, since the passes work on the pipeline's
    // own array.
    EXPECT_EQ(program[1].opcode, OPCODE_ADD);

    StepRecorder failingGenerator;
    // Takes the place of the factory the constructor installed, so this generator is not listed in
    // `made`. Its failure comes from GenerateBasicBlock, when the flow graph already holds blocks,
    // and those must be gone afterwards as after a successful compile.
    failingGenerator.SetCodeGeneratorFactory([](const CodeLayout& key, WGFShaderCompilerEncoder::IEncoder*, void*,
                                                void*) -> std::unique_ptr<ICodeGenerator> {
        auto g = std::make_unique<RecordingCodeGenerator>(key.codeType, key.vectorWidth, key.cpuLevel);
        g->failInBlock = -3;
        return g;
    });
    EXPECT_EQ(CompileWith(failingGenerator, container.get(), program, SHADER_TYPE_PIXEL, FlagWordOptions(0)), -3);
    EXPECT_EQ(_mm_getcsr(), callers);
    EXPECT_EQ(failingGenerator.FlowGraph().firstBlock, nullptr);
    // The container already has the new layout but must not be run.
    EXPECT_EQ(container->GetCodeType(), 2u);
    _mm_setcsr(before);
}

TEST(CompilePipeline, EncodersAndGeneratorCache) {
    CShaderCompiler compiler(nullptr, nullptr);
    WGFShaderCompilerEncoder::CEncoder* sse = compiler.GetEncoder(CPU_LEVEL_SSE2);
    EXPECT_NE(sse, nullptr);
    // The two SSE levels share one encoder and AVX has its own, which makes a pair. The pointer
    // stays the same between calls.
    EXPECT_EQ(compiler.GetEncoder(CPU_LEVEL_SSE41), sse);
    WGFShaderCompilerEncoder::CEncoder* avx = compiler.GetEncoder(CPU_LEVEL_AVX);
    EXPECT_NE(avx, nullptr);
    EXPECT_NE(avx, sse);
    EXPECT_EQ(compiler.GetEncoder(CPU_LEVEL_AVX), avx);
    // The values just outside the valid levels 1 to 3, and a negative one. A level that does not
    // throw is reported, and the loop goes on with the next.
    for (int32_t level : {0, 4, -1}) {
        try {
            compiler.GetEncoder(level);
            ADD_FAILURE() << level;
        } catch (const VordaException& e) {
            EXPECT_EQ(e.code(), -5);
        }
    }

    // The Packed class is built in at every level whatever the width asked, one generator per
    // key (the Scalar and SOA rows have their own tests beside their generators); the keys of
    // the layouts not built in yet, and those outside the table, are refused.
    const CodeLayout refused[] = {{0, 4, 1}, {2, 1, 3}, {3, 4, 1}, {1, 1, 4}, {1, 1, 0}};
    // Keys read as code type, width, CPU level. A refused key throws -1, whereas a bad encoder
    // level throws -5, so the two failures can be told apart.
    for (const CodeLayout& k : refused) {
        try {
            compiler.GetCodeGenerator(k, sse);
            ADD_FAILURE() << k.codeType << " " << k.vectorWidth << " " << k.cpuLevel;
        } catch (const VordaException& e) {
            EXPECT_EQ(e.code(), -1);
        }
    }
    // A refused key must not leave an empty entry behind.
    EXPECT_EQ(compiler.CachedGeneratorCount(), 0u);
    ICodeGenerator* packedLevel1 = compiler.GetCodeGenerator({1, 1, 1}, sse);
    ICodeGenerator* packedLevel2 = compiler.GetCodeGenerator({1, 1, 2}, sse);
    ICodeGenerator* packedLevel3 = compiler.GetCodeGenerator({1, 1, 3}, avx);
    // The dynamic casts check which template instance was built, one for each CPU level, beyond
    // what the getters report.
    EXPECT_NE(dynamic_cast<CodeGeneratorPacked<1>*>(packedLevel1), nullptr);
    EXPECT_NE(dynamic_cast<CodeGeneratorPacked<2>*>(packedLevel2), nullptr);
    EXPECT_NE(dynamic_cast<CodeGeneratorPacked<3>*>(packedLevel3), nullptr);
    for (ICodeGenerator* g : {packedLevel1, packedLevel2, packedLevel3}) {
        EXPECT_EQ(g->GetCodeType(), 1);
        EXPECT_EQ(g->GetVectorWidth(), 1);
    }
    EXPECT_EQ(packedLevel3->GetCpuLevel(), 3);
    EXPECT_EQ(compiler.GetCodeGenerator({1, 1, 3}, avx), packedLevel3);
    // The cache goes by the key as asked, not by what the generator reports. Width 4 thus gets an
    // object of its own although it reports width 1, which brings the count to 4: three levels
    // plus this one.
    ICodeGenerator* packedWidth4 = compiler.GetCodeGenerator({1, 4, 2}, sse);
    EXPECT_NE(packedWidth4, packedLevel2);
    EXPECT_EQ(packedWidth4->GetVectorWidth(), 1);
    EXPECT_EQ(compiler.CachedGeneratorCount(), 4u);

    // Through the factory seam: one generator per key, kept; keys already cached are not asked.
    std::vector<RecordingCodeGenerator*> made;
    // Installing a factory does not empty the cache; the four Packed generators stay and are still
    // found below.
    compiler.SetCodeGeneratorFactory(RecordingFactory(&made));
    ICodeGenerator* scalar4 = compiler.GetCodeGenerator({0, 4, 2}, sse);
    ICodeGenerator* scalar1 = compiler.GetCodeGenerator({0, 1, 2}, sse);
    EXPECT_NE(scalar4, scalar1);
    EXPECT_EQ(compiler.GetCodeGenerator({0, 4, 2}, sse), scalar4);
    // Found in the cache, so the factory is not asked. `made` holds just the two Scalar
    // generators, and the cache counts 4 + 2 = 6.
    EXPECT_EQ(compiler.GetCodeGenerator({1, 1, 2}, sse), packedLevel2);
    EXPECT_EQ(made.size(), 2u);
    EXPECT_EQ(compiler.CachedGeneratorCount(), 6u);

    // A factory that fails leaves the cache as it was; one that declines leaves the key to the
    // built-in classes.
    compiler.SetCodeGeneratorFactory([](const CodeLayout&, WGFShaderCompilerEncoder::IEncoder*, void*,
                                        void*) -> std::unique_ptr<ICodeGenerator> { throw std::bad_alloc(); });
    // The factory's own exception comes through unchanged. The key differs from the cached {0, 1,
    // 2} by its level, so the cache cannot answer it.
    EXPECT_THROW(compiler.GetCodeGenerator({0, 1, 1}, sse), std::bad_alloc);
    EXPECT_EQ(compiler.GetCodeGenerator({0, 1, 2}, sse), scalar1);
    compiler.SetCodeGeneratorFactory([](const CodeLayout&, WGFShaderCompilerEncoder::IEncoder*, void*,
                                        void*) -> std::unique_ptr<ICodeGenerator> { return nullptr; });
    // With no generator from the factory the built-in classes are tried, and they have none for
    // this key. The count of 6 below covers both failed requests.
    EXPECT_THROW(compiler.GetCodeGenerator({0, 4, 1}, sse), VordaException);
    EXPECT_EQ(compiler.CachedGeneratorCount(), 6u);
}

TEST(CompilePipeline, SecondCompileOfALayoutMakesNothingNew) {
    StepRecorder compiler;
    auto container = NewContainer();
    EXPECT_EQ(CompileWith(compiler, container.get(), SmallProgram(), SHADER_TYPE_PIXEL, FlagWordOptions(0)), 0);
    // A different program with the same layout. The generator is chosen by layout alone, so the
    // first one is used again.
    EXPECT_EQ(CompileWith(compiler, container.get(), SmallProgram(false), SHADER_TYPE_PIXEL, FlagWordOptions(0)), 0);
    EXPECT_EQ(compiler.made.size(), 1u);
    EXPECT_EQ(compiler.CachedGeneratorCount(), 1u);
    EXPECT_EQ(CompileWith(compiler, container.get(), SmallProgram(), SHADER_TYPE_PIXEL, FlagWordOptions(0, true)), 0);
    EXPECT_EQ(compiler.made.size(), 2u);

    // Through the compiler object, as a caller drives it.
    auto* object = static_cast<CCompiler*>(CreateCompiler(nullptr));
    // Without a vector the factory records nothing, and only the result of the compile is checked.
    object->Pipeline().SetCodeGeneratorFactory(RecordingFactory());
    const auto program = SmallProgram();
    const FlagWordOptions options(kDefaultCompileFlags);
    EXPECT_EQ(object->Compile(container.get(), program.data(), static_cast<uint32_t>(program.size()),
                              SHADER_TYPE_CUSTOM, &options),
              0);
    // The object is given up through Release, not delete, so it must not be used after this line.
    object->Release();
}

TEST(AnalysisPasses, PassThrough) {
    ShaderOperand selectY = Reg(OPERAND_TYPE_INPUT, 0);
    selectY.selectionMode = SELECTION_MODE_SELECT_ONE;
    // Select-one reads a single component; all four slots are set to 1, which is y.
    for (auto& s : selectY.swizzle) s = 1;
    ShaderOperand negated = In(0);
    negated.modifier = MODIFIER_NEG;
    ShaderOperand relative = In(0);
    relative.indexRepresentation[0] = INDEX_RELATIVE;
    DovrShaderInstruction saturated = Ins(OPCODE_MOV, {Out(0), In(0)});
    saturated.saturate = 1;
    struct PassCase {
        const char* what;
        std::vector<DovrShaderInstruction> program;
        bool passThrough;
    };
    // The mask bits are 0x10 for x, 0x20 for y, 0x40 for z and 0x80 for w, and only written
    // components are compared. Swizzle yxzw holds 1, 0, 2, 3: mask 0x30 reads 1 and 0 where 0 and
    // 1 are needed and fails, while mask 0xC0 reads 2 and 3 and passes. An empty mask compares
    // nothing.
    const PassCase cases[] = {
        {"nothing", {}, true},
        {"one ret", {Ins(OPCODE_RET)}, true},
        {"input 0 into output 0, xy, identity swizzle", {Ins(OPCODE_MOV, {Out(0, 0x30), In(0)}), Ins(OPCODE_RET)}, true},
        {"the same with swizzle yxzw",
         {Ins(OPCODE_MOV, {Out(0, 0x30), Swz(OPERAND_TYPE_INPUT, 0, 1, 0, 2, 3)}), Ins(OPCODE_RET)}, false},
        {"yxzw into z and w only", {Ins(OPCODE_MOV, {Out(0, 0xC0), Swz(OPERAND_TYPE_INPUT, 0, 1, 0, 2, 3)})}, true},
        {"input 1 into output 0", {Ins(OPCODE_MOV, {Out(0), In(1)}), Ins(OPCODE_RET)}, false},
        {"a move between temps is not inspected", {Ins(OPCODE_MOV, {Reg(0, 1), Temp(0)}), Ins(OPCODE_RET)}, true},
        {"a temp into an output", {Ins(OPCODE_MOV, {Out(0), Temp(0)}), Ins(OPCODE_RET)}, false},
        {"any other opcode", {Ins(OPCODE_ADD, {Reg(0, 1), Temp(0), Temp(0)}), Ins(OPCODE_RET)}, false},
        {"select-one y into y", {Ins(OPCODE_MOV, {Out(0, 0x20), selectY})}, true},
        {"select-one y into x", {Ins(OPCODE_MOV, {Out(0, 0x10), selectY})}, false},
        {"select-one y into xy", {Ins(OPCODE_MOV, {Out(0, 0x30), selectY})}, false},
        {"a negated input", {Ins(OPCODE_MOV, {Out(0), negated})}, false},
        {"a relatively indexed input", {Ins(OPCODE_MOV, {Out(0), relative})}, false},
        {"saturation is not looked at", {saturated, Ins(OPCODE_RET)}, true},
        {"an empty mask", {Ins(OPCODE_MOV, {Out(0, 0), Swz(OPERAND_TYPE_INPUT, 0, 3, 3, 3, 3)})}, true},
    };
    // The analysis is called directly, without the pipeline, so the programs need neither
    // declarations nor a closing ret.
    CShaderCompiler compiler(nullptr, nullptr);
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(compiler.IsPassThrough(c.program.data(), static_cast<uint32_t>(c.program.size())),
                  c.passThrough);
    }
}

TEST(AnalysisPasses, FloatingPointUse) {
    ShaderOperand negated = Temp(0);
    negated.modifier = MODIFIER_NEG;
    DovrShaderInstruction saturatedMov = Ins(OPCODE_MOV, {Reg(0, 1), Temp(0)});
    saturatedMov.saturate = 1;
    const DovrShaderInstruction dadd = Ins(OPCODE_DADD, {Reg(0, 1), Temp(0), Temp(0)});
    const DovrShaderInstruction mul = Ins(56, {Reg(0, 1), Temp(0), Temp(0)});
    struct UseCase {
        const char* what;
        std::vector<DovrShaderInstruction> program;
        // The expected result: 0 without double instructions, 1 with doubles only, 2 when doubles
        // and single-precision work are mixed.
        int32_t usage;
    };
    // A mov counts as single-precision work only if it saturates or has a modified source, since a
    // plain one just copies bits. A negated source on iadd is integer work and leaves the result
    // at 1.
    const UseCase cases[] = {
        {"single precision only", {mul, Ins(OPCODE_RET)}, 0},
        {"dadd alone", {dadd, Ins(OPCODE_RET)}, 1},
        {"dadd and mul", {dadd, mul}, 2},
        {"dadd and a saturating mov", {dadd, saturatedMov}, 2},
        {"dadd and a mov of a negated source", {dadd, Ins(OPCODE_MOV, {Reg(0, 1), negated})}, 2},
        {"dadd and an iadd of a negated source", {dadd, Ins(OPCODE_IADD, {Reg(0, 1), negated, Temp(0)})}, 1},
        {"dadd and a plain mov", {dadd, Ins(OPCODE_MOV, {Reg(0, 1), Temp(0)})}, 1},
        {"a double compare and a single compare", {Ins(200), Ins(24)}, 2},
        {"ddiv", {Ins(219)}, 1},
    };
    // One compiler serves all rows, so each call has to work out the result afresh: rows expecting
    // 1 follow rows that gave 2.
    CShaderCompiler compiler(nullptr, nullptr);
    for (const UseCase& c : cases) {
        SCOPED_TRACE(c.what);
        compiler.DetectFloatingPointUse(c.program.data(), static_cast<uint32_t>(c.program.size()));
        EXPECT_EQ(compiler.Declarations().GetFloatingPointUsage(), c.usage);
    }
}

}  // namespace
