/*
 * Exercises the compiler from its option map up to whole compiles of tiny programs, mainly by
 * comparing result codes. A compile test creates a compiler, fills an options object, builds a
 * short instruction array and passes them with a new code container to Compile. Failures inside
 * come back as negative numbers instead of exceptions, and 0 means success. Tests that depend on
 * processor abilities put a feigned processor in place before the compiler is created. Settings
 * and declarations stay readable through the compiler's pipeline after Compile, until the compiler
 * is released.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>
#include <xmmintrin.h>

#include "framework/kernforge/jit/core/Compiler.h"
#include "framework/kernforge/jit/core/tests/JitTestSupport.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"

using namespace WGFShaderCompiler;
using namespace jittest;

TEST(CompileOptions, FreshAndResetHoldOnlyTheFlagWord) {
    auto options = CreateCompileOptions();
    // The map stores signed values, so the flag word appears as -65545. Its bits are all set
    // except 3 and 16.
    const std::map<int32_t, int32_t> onlyFlags{{3, static_cast<int32_t>(0xFFFEFFF7u)}};
    EXPECT_EQ(options->Values(), onlyFlags);
    EXPECT_EQ(options->GetOption(OPTION_COMPILE_FLAGS), -65545);
    options->SetVectorWidth(4);
    options->Reset();
    EXPECT_EQ(options->Values(), onlyFlags);
}

TEST(CompileOptions, SettersUseTheirKeys) {
    CompileOptions options;
    options.SetCodeType(1);
    options.SetCpuLevel(2);
    options.SetVectorWidth(8);
    options.SetVectorWidth(4);  // a setter replaces
    // The literal keys pin the numbering itself: width is 0, level 1, code type 2. Comparing
    // through the OPTION names would not notice a renumbering.
    EXPECT_EQ(options.Values().at(2), 1);
    EXPECT_EQ(options.Values().at(1), 2);
    EXPECT_EQ(options.Values().at(0), 4);
}

// An absent option and one set to 0 are different states. GetOptionOrZero merges them, HasOption
// tells them apart, and GetOption throws for the absent one. Code type 0 is a real choice, so 0
// cannot serve as a mark for "not set".
TEST(CompileOptions, Readers) {
    CompileOptions options;
    EXPECT_EQ(options.GetOptionOrZero(OPTION_VECTOR_WIDTH), 0);
    EXPECT_FALSE(options.HasOption(OPTION_CODE_TYPE));
    try {
        options.GetOption(OPTION_CODE_TYPE);
        FAIL() << "absent key read";
    } catch (const VordaException& e) {
        EXPECT_EQ(e.code(), -1);
    }
    options.SetCodeType(0);
    EXPECT_TRUE(options.HasOption(OPTION_CODE_TYPE));
    EXPECT_EQ(options.GetOption(OPTION_CODE_TYPE), 0);
}

// The kinds do not rise in step with the types: 5 maps to 15 and 6 to 14. Values outside 0 to 7,
// on either side, give 0.
TEST(CompileOptions, CodeKindsOfShaderTypes) {
    struct Case {
        int32_t shaderType;
        int32_t kind;
    };
    const Case cases[] = {{0, 11}, {1, 9}, {2, 10}, {3, 12}, {4, 13},
                          {5, 15}, {6, 14}, {7, 16}, {8, 0}, {-1, 0}};
    for (const Case& c : cases) EXPECT_EQ(CodeKindForShaderType(c.shaderType), c.kind);
}

TEST(VordaException, CopiesKeepTheCodeAndAnEmptyMessage) {
    for (int32_t code : {-1, -3, -4, -5, -6}) {
        const VordaException original(code);
        const VordaException copy(original);
        EXPECT_EQ(copy.code(), code);
        EXPECT_STREQ(copy.what(), "");
        // Handlers for the standard base class must also see an empty message, so what() is read
        // through a base reference too.
        const std::domain_error& base = copy;
        EXPECT_STREQ(base.what(), "");
    }
}

// VordaException derives from std::domain_error, so its own code survives only if it is caught
// ahead of any general handler; otherwise -4 would come out as -3. Running out of memory has two
// results: bad_alloc gives -2, the thrown error value gives -1.
TEST(CompileResult, EveryFailureBecomesItsNumber) {
    struct Case {
        const char* what;
        void (*thrower)();
        int32_t result;
    };
    const Case cases[] = {
        {"nothing", [] {}, 0},
        {"-1", [] { throw VordaException(-1); }, -1},
        {"-3", [] { throw VordaException(-3); }, -3},
        {"-4", [] { throw VordaException(-4); }, -4},
        {"-5", [] { throw VordaException(-5); }, -5},
        {"-6", [] { throw VordaException(-6); }, -6},
        {"bad_alloc", [] { throw std::bad_alloc(); }, -2},
        {"E_OUTOFMEMORY", [] { throw kErrorOutOfMemory; }, -1},
        {"E_FAIL", [] { throw kErrorFail; }, -1},
        {"length_error", [] { throw std::length_error("vector"); }, -3},
        {"runtime_error", [] { throw std::runtime_error("dump file"); }, -3},
        {"other type", [] { throw 2.5; }, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunReportingFailures(c.thrower), c.result);
    }
}

namespace {

// The container is owned by the returned pointer. Where a test passes NewContainer().get()
// straight to Compile, it lives until the end of that full expression, so nothing in it can be
// examined afterwards.
std::unique_ptr<CCodeContainer> NewContainer() { return std::unique_ptr<CCodeContainer>(CreateCodeContainer()); }

// Releases the compiler at the end of the scope, also when a test leaves early. It must not be
// copied, since both copies would release the same object.
struct CompilerHandle {
    ICompiler* compiler = CreateCompiler(nullptr);
    ~CompilerHandle() { compiler->Release(); }
    ICompiler* operator->() { return compiler; }
};

// An options object whose flag word was removed by other means than its interface.
class OptionsWithoutFlags : public CompileOptions {
public:
    OptionsWithoutFlags() { values_.erase(OPTION_COMPILE_FLAGS); }
};

// Builds a small program on r0 and r1. The instructions are the same for both values of doubles;
// the global flags declaration alone makes the compiler treat the program as one that uses
// doubles.
std::vector<DovrShaderInstruction> PixelProgram(bool doubles) {
    std::vector<DovrShaderInstruction> p;
    if (doubles) p.push_back(Decl(OPCODE_DCL_GLOBAL_FLAGS, 0x1000));
    p.push_back(Decl(OPCODE_DCL_TEMPS, 2));
    p.push_back(Ins(OPCODE_ADD, {Reg(0, 0), Reg(0, 1), Reg(0, 1)}));
    p.push_back(Ins(OPCODE_RET));
    return p;
}

}  // namespace

// The codes separate three kinds of refusal: -4 for doubles with a layout that cannot hold them,
// -5 for a level that is not available, -6 for a width the level does not allow. Width 8 at level
// 2 fails even on the AVX processor, so the requested level limits the width as well. A 0 for
// width or level makes no demand.
TEST(CCompiler, CompileReportsEachResultCode) {
    const FeignedCpu sse41 = Sse41Cpu();
    const FeignedCpu avx = AvxCpu();
    struct Case {
        const char* what;
        const FeignedCpu* cpu;
        bool doubles;
        int32_t width;
        int32_t level;
        int32_t forcedType;  // -1: none
        int32_t result;
    };
    const Case cases[] = {
        {"doubles at width 4", &avx, true, 4, 0, -1, -4},
        {"forced Scalar with doubles", &avx, true, 0, 0, 0, -4},
        {"level 3 without AVX", &sse41, false, 0, 3, -1, -5},
        {"level 7", &avx, false, 0, 7, -1, -5},
        {"width 8 without AVX", &sse41, false, 8, 0, -1, -6},
        {"width 8 at level 2 on AVX", &avx, false, 8, 2, -1, -6},
        // Valid requests reach the code-generator lookup: the SOA class of width 4 and the Packed
        // class are built in.
        {"SOA at width 4", &avx, false, 4, 0, -1, 0},
        {"forced Packed with doubles", &avx, true, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the compiler handle, so the feigned processor is still in place when the
        // compiler is released.
        ScopedCpuProbe probe(*c.cpu);
        CompilerHandle compiler;
        auto options = CreateCompileOptions();
        options->SetVectorWidth(c.width);
        options->SetCpuLevel(c.level);
        // With no forced type the key must stay absent, because storing 0 would force Scalar.
        if (c.forcedType >= 0) options->SetCodeType(c.forcedType);
        const auto program = PixelProgram(c.doubles);
        EXPECT_EQ(compiler->Compile(NewContainer().get(), program.data(), static_cast<uint32_t>(program.size()),
                                    SHADER_TYPE_PIXEL, options.get()),
                  c.result);
    }
}

TEST(CCompiler, MissingFlagWordOrOptionsIsMinusOne) {
    CompilerHandle compiler;
    const auto program = PixelProgram(false);
    OptionsWithoutFlags noFlags;
    noFlags.SetCpuLevel(7);  // would fail with -5 if the flag word were read after the layout
    EXPECT_EQ(compiler->Compile(NewContainer().get(), program.data(), static_cast<uint32_t>(program.size()), SHADER_TYPE_PIXEL, &noFlags), -1);
    EXPECT_EQ(compiler->Compile(NewContainer().get(), program.data(), static_cast<uint32_t>(program.size()), SHADER_TYPE_PIXEL, nullptr), -1);
    auto options = CreateCompileOptions();
    // A null container is also answered with a code, not a crash.
    EXPECT_EQ(compiler->Compile(nullptr, program.data(), static_cast<uint32_t>(program.size()), SHADER_TYPE_PIXEL, options.get()), -1);
}

TEST(CCompiler, MalformedHullShaderIsRefusedNotRead) {
    CompilerHandle compiler;
    auto options = CreateCompileOptions();
    // A hull program that starts with an ordinary instruction instead of a hull shader declaration
    // is refused as a whole.
    const DovrShaderInstruction notHull[] = {Ins(OPCODE_MOV, {Reg(0, 0), Reg(0, 1)})};
    EXPECT_EQ(compiler->Compile(NewContainer().get(), notHull, 1, SHADER_TYPE_HULL, options.get()), -1);
    // With a null pointer and count 0 there is no first instruction to look at, so the refusal has
    // to come before any read.
    EXPECT_EQ(compiler->Compile(NewContainer().get(), nullptr, 0, SHADER_TYPE_HULL, options.get()), -1);
}

TEST(CCompiler, CompileRestoresTheSseControlRegister) {
    const unsigned before = _mm_getcsr();
    _mm_setcsr(before | 0x8040);  // flush-to-zero and denormals-are-zero on
    {
        CompilerHandle compiler;
        auto options = CreateCompileOptions();
        // Level 9 makes the compile fail, so this covers restoring the register on the error path.
        options->SetCpuLevel(9);
        const auto program = PixelProgram(false);
        EXPECT_EQ(compiler->Compile(NewContainer().get(), program.data(), static_cast<uint32_t>(program.size()), SHADER_TYPE_PIXEL, options.get()),
                  -5);
    }
    // The comparison covers the whole register, including the sticky exception flags, so even a
    // floating-point status bit left behind would show.
    EXPECT_EQ(_mm_getcsr(), before | 0x8040);
    // Puts the caller's mode back, so that later tests in this process do not run with denormals
    // switched off.
    _mm_setcsr(before);
}

// Checks the defaults, then that a failed compile leaves the switches as they were set. The cast
// to CCompiler is needed to reach the switches and the pipeline, and the pipeline reference is
// valid only until Release.
TEST(CCompiler, SwitchesAreKeptAcrossCompiles) {
    auto* compiler = static_cast<CCompiler*>(CreateCompiler(nullptr));
    CShaderCompiler& pipeline = compiler->Pipeline();
    EXPECT_EQ(pipeline.DumpEnabled(), 0);
    EXPECT_EQ(pipeline.DumpDirectory(), "C:\\temp");
    EXPECT_FALSE(pipeline.ProfilingEnabled());
    EXPECT_FALSE(pipeline.CallDepthGuardEnabled());
    compiler->SetDump(1, "/tmp/dumps");
    compiler->SetProfiling(true);
    compiler->SetCallDepthGuard(true);
    auto options = CreateCompileOptions();
    options->SetCpuLevel(9);
    const auto program = PixelProgram(false);
    EXPECT_EQ(compiler->Compile(NewContainer().get(), program.data(), static_cast<uint32_t>(program.size()), SHADER_TYPE_PIXEL, options.get()), -5);
    EXPECT_EQ(pipeline.DumpEnabled(), 1);
    EXPECT_EQ(pipeline.DumpDirectory(), "/tmp/dumps");
    EXPECT_TRUE(pipeline.ProfilingEnabled());
    EXPECT_TRUE(pipeline.CallDepthGuardEnabled());
    // A null directory is rejected before the stored one is touched, as the next check shows.
    EXPECT_THROW(compiler->SetDump(1, nullptr), std::invalid_argument);
    EXPECT_EQ(pipeline.DumpDirectory(), "/tmp/dumps");
    compiler->Release();
}

TEST(CCompiler, CompileRecordsTheShaderInItsDeclarations) {
    struct Case {
        int32_t shaderType;
        bool declareInstances;
        int32_t instanceCount;
        bool sampler;
    };
    const Case cases[] = {
        {SHADER_TYPE_GEOMETRY, false, 0, false},  // no "dcl_gs_instance_count": 0, not 1
        {SHADER_TYPE_GEOMETRY, true, 3, false},
        {SHADER_TYPE_PIXEL, false, 1, false},
        {SHADER_TYPE_SAMPLER, false, 1, true},
    };
    for (const Case& c : cases) {
        auto* compiler = static_cast<CCompiler*>(CreateCompiler(nullptr));
        auto options = CreateCompileOptions();
        std::vector<DovrShaderInstruction> program;
        if (c.declareInstances) program.push_back(Decl(OPCODE_DCL_GS_INSTANCE_COUNT, 3));
        program.push_back(Decl(OPCODE_DCL_TEMPS, 1));
        // A body without "ret": the compile adds one and completes (four-lane SOA at level 1).
        program.push_back(Ins(OPCODE_MOV, {Reg(0, 0), Reg(0, 0)}));
        // No processor is feigned here, so the request stays at a width and level that x86-64
        // machines support.
        options->SetVectorWidth(4);
        options->SetCpuLevel(CPU_LEVEL_SSE2);
        EXPECT_EQ(compiler->Compile(NewContainer().get(), program.data(), static_cast<uint32_t>(program.size()),
                                    c.shaderType, options.get()),
                  0);
        // The declarations belong to the compiler, so they are read before Release.
        const CDeclarations& d = compiler->Pipeline().Declarations();
        EXPECT_EQ(d.GetShaderType(), c.shaderType);
        EXPECT_EQ(d.GetInstanceCount(), c.instanceCount);
        EXPECT_EQ(d.IsSamplerShader(), c.sampler);
        // One temp is declared, r0, so scratch follows as r1.
        EXPECT_EQ(d.GetScratchTemp(), 1);
        compiler->Release();
    }
}

TEST(CCompiler, ComputeTempsNamedPastTheRegisterFileAreRefused) {
    // A compute thread's record gets room for every temp the program names; a name at the top of
    // the index range cannot have one, whether it is an operand or a relative index's register.
    ShaderOperand relative = Reg(OPERAND_TYPE_TEMP, 0);
    // The operand's own index stays 0, so the register used for relative addressing is the sole
    // reason for refusal in the second case.
    relative.indexRepresentation[0] = INDEX_IMMEDIATE32_PLUS_RELATIVE;
    relative.index[0].relativeType = OPERAND_TYPE_TEMP;
    // Holding register n takes n + 1 places, which for INT32_MAX no longer fits a signed 32-bit
    // count.
    relative.index[0].relativeRegister = INT32_MAX;
    const ShaderOperand cases[] = {Reg(OPERAND_TYPE_TEMP, INT32_MAX), relative};
    for (const ShaderOperand& named : cases) {
        CompilerHandle compiler;
        auto options = CreateCompileOptions();
        options->SetVectorWidth(4);
        options->SetCpuLevel(CPU_LEVEL_SSE2);
        const DovrShaderInstruction program[] = {Decl(OPCODE_DCL_TEMPS, 1),
                                                 Ins(OPCODE_MOV, {Reg(OPERAND_TYPE_TEMP, 0), named}), Ins(OPCODE_RET)};
        EXPECT_EQ(compiler->Compile(NewContainer().get(), program, 3, SHADER_TYPE_COMPUTE, options.get()), -1);
    }
}
