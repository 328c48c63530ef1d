// The generated function around the emitters, at each CPU level: prologue and epilogue, the
// floating-point mode switch, the saves and stack adjustments of the main and subroutine frames
// (decoded; no instruction of a frame touches memory below rsp), the walk over a block, the
// dispatch of every node kind, and whole functions run natively: the registers the calling
// convention keeps survive, and a compute kernel passes its barriers thread by thread.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <map>
#include <set>
#include <type_traits>

#include "framework/kernforge/jit/codegen/tests/CodeGenTestSupport.h"
#include "framework/kernforge/jit/runtime/ComputeContextWrapper.h"
#include "framework/kernforge/tests/SmallStack.h"

namespace codegentest {
namespace {

using WGFShaderCompilerEncoder::test::Decoded;

template <class T>
class CodeGeneratorFrameTest : public ::testing::Test {};
using Levels = ::testing::Types<std::integral_constant<int, 1>, std::integral_constant<int, 2>,
                                std::integral_constant<int, 3>>;
TYPED_TEST_SUITE(CodeGeneratorFrameTest, Levels);

std::vector<std::string> Texts(const std::vector<Decoded>& code) {
    std::vector<std::string> out;
    for (const Decoded& d : code) out.push_back(d.text);
    return out;
}

// Walks the decoded function in order, following rsp from its entry value, and reports every
// memory access below the rsp of that moment. rax is followed when it holds the entry rsp.
// Instructions after the final RET are not frame code.
std::vector<std::string> AccessesBelowRsp(const std::vector<Decoded>& code) {
    std::vector<std::string> faults;
    int64_t rsp = 0;        // relative to the entry rsp; the lowest it may be after an AND
    bool raxIsEntry = false;
    for (const Decoded& d : code) {
        const ZydisDecodedInstruction& in = d.instruction;
        const ZydisDecodedOperand* op = d.operands;
        const bool toRsp = in.operand_count_visible >= 1 && op[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
                           op[0].reg.value == ZYDIS_REGISTER_RSP;
        for (int i = 0; i < in.operand_count_visible; ++i) {
            if (op[i].type != ZYDIS_OPERAND_TYPE_MEMORY) continue;
            const ZydisRegister base = op[i].mem.base;
            const int64_t disp = op[i].mem.disp.value;
            if (base == ZYDIS_REGISTER_RSP && disp < 0) faults.push_back(d.text);
            if (base == ZYDIS_REGISTER_RAX && raxIsEntry && disp < rsp) faults.push_back(d.text);
        }
        if (toRsp && in.mnemonic == ZYDIS_MNEMONIC_SUB) rsp -= op[1].imm.value.s;
        if (toRsp && in.mnemonic == ZYDIS_MNEMONIC_ADD) rsp += op[1].imm.value.s;
        if (toRsp && in.mnemonic == ZYDIS_MNEMONIC_AND) rsp -= 31;
        if (toRsp && in.mnemonic == ZYDIS_MNEMONIC_MOV && op[1].type == ZYDIS_OPERAND_TYPE_REGISTER &&
            op[1].reg.value == ZYDIS_REGISTER_RAX && raxIsEntry)
            rsp = 0;
        if (in.mnemonic == ZYDIS_MNEMONIC_MOV && op[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
            op[0].reg.value == ZYDIS_REGISTER_RAX)
            raxIsEntry = op[1].type == ZYDIS_OPERAND_TYPE_MEMORY && op[1].mem.base == ZYDIS_REGISTER_RBX;
        if (in.mnemonic == ZYDIS_MNEMONIC_RET) break;
    }
    return faults;
}

// The loads and stores of context memory and the arithmetic of a compiled block, in order.
std::vector<std::string> Operations(const std::vector<Decoded>& code) {
    std::vector<std::string> out;
    for (const Decoded& d : code) {
        const ZydisMnemonic m = d.instruction.mnemonic;
        const ZydisDecodedOperand* op = d.operands;
        const auto inContext = [&](int i) {
            return op[i].type == ZYDIS_OPERAND_TYPE_MEMORY && op[i].mem.base == ZYDIS_REGISTER_RBX;
        };
        if (m == ZYDIS_MNEMONIC_MOVAPS || m == ZYDIS_MNEMONIC_VMOVAPS) {
            if (inContext(0)) out.push_back("store");
            if (inContext(1)) out.push_back("load");
        }
        if (m == ZYDIS_MNEMONIC_ADDPS || m == ZYDIS_MNEMONIC_VADDPS) out.push_back("add");
        if (m == ZYDIS_MNEMONIC_MULPS || m == ZYDIS_MNEMONIC_VMULPS) out.push_back("mul");
        if (m == ZYDIS_MNEMONIC_DIVPS || m == ZYDIS_MNEMONIC_VDIVPS) out.push_back("div");
    }
    return out;
}

// Counts an SSE mnemonic and its VEX form.
size_t CountMnemonic(const std::vector<Decoded>& code, ZydisMnemonic m, ZydisMnemonic vex) {
    size_t n = 0;
    for (const Decoded& d : code) n += d.instruction.mnemonic == m || d.instruction.mnemonic == vex;
    return n;
}

// ---- prologue and epilogue ----

TYPED_TEST(CodeGeneratorFrameTest, EmptyPixelShaderBeforeAndAfterTheFrame) {
    constexpr int L = TypeParam::value;
    TestShader<L> s(SHADER_TYPE_PIXEL);
    EXPECT_EQ(s.gen.GetCpuLevel(), L);
    s.gen.EmitPrologue();
    s.gen.EmitEpilogue();
    const std::vector<std::string> expected =
        L == 3 ? std::vector<std::string>{"NOP", "VZEROUPPER", "MOV", "label", "VZEROUPPER", "RET_NEAR"}
               : std::vector<std::string>{"NOP", "MOV", "label", "RET_NEAR"};
    EXPECT_EQ(s.List(), expected);
    s.gen.FinishFrame(true);
    ASSERT_NE(s.gen.Finish(), nullptr);
    // rbx (context pointer 0) is saved; with no spill area the frame is 8 bytes, which keeps rsp
    // 16-byte aligned.
    std::vector<std::string> code = {"sub rsp, 0x08", "mov [rsp], rbx", "mov rbx, rcx", "mov rbx, [rsp]",
                                     "add rsp, 0x08", "ret"};
    if (L == 3) {
        code.insert(code.begin(), "vzeroupper");
        code.insert(code.end() - 1, "vzeroupper");
    }
    EXPECT_EQ(Texts(s.Decoded()), code);
}

TYPED_TEST(CodeGeneratorFrameTest, FloatingPointModeByUsage) {
    constexpr int L = TypeParam::value;
    for (int usage : {0, 1, 2}) {
        TestShader<L> s(SHADER_TYPE_CUSTOM, 16, usage);
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        // A double-precision load and store, and a float load and store.
        b.Store(b.Load(4, 5), 8, 10);
        b.Store(b.Load(12), 16);
        s.CompileOne(block);
        const auto code = s.Decoded();
        const int32_t lane0 = s.gen.contextLayout->GetOffset(47, 0, 0);
        std::vector<int> loads;  // +1 lane 1 (the copy for doubles), -1 lane 0 (the caller's)
        for (const Decoded& d : code) {
            if (d.instruction.mnemonic == ZYDIS_MNEMONIC_LDMXCSR || d.instruction.mnemonic == ZYDIS_MNEMONIC_VLDMXCSR)
                loads.push_back(d.operands[0].mem.disp.value == lane0 ? -1 : +1);
        }
        switch (usage) {
            case 0:
                EXPECT_EQ(CountMnemonic(code, ZYDIS_MNEMONIC_STMXCSR, ZYDIS_MNEMONIC_VSTMXCSR), 0u);
                EXPECT_TRUE(loads.empty());
                break;
            case 1:  // the copy from the prologue to the epilogue, nothing around nodes
                EXPECT_EQ(CountMnemonic(code, ZYDIS_MNEMONIC_STMXCSR, ZYDIS_MNEMONIC_VSTMXCSR), 2u);
                EXPECT_EQ(loads, (std::vector<int>{+1, -1}));
                break;
            case 2:  // around each of the two double nodes only
                EXPECT_EQ(CountMnemonic(code, ZYDIS_MNEMONIC_STMXCSR, ZYDIS_MNEMONIC_VSTMXCSR), 2u);
                EXPECT_EQ(loads, (std::vector<int>{+1, -1, +1, -1}));
                break;
        }
        if (usage != 0) {
            // STMXCSR lane 0, STMXCSR lane 1, AND lane 1 with 0x7FBF (DAZ and FTZ cleared).
            bool sawMask = false;
            for (const Decoded& d : code)
                sawMask |= d.instruction.mnemonic == ZYDIS_MNEMONIC_AND && d.operands[1].imm.value.u == 0x7FBF &&
                           d.operands[0].mem.disp.value == lane0 + 4;
            EXPECT_TRUE(sawMask) << usage;
        }
        if (usage == 2) {
            // The pair encloses the double node's own instruction.
            for (size_t i = 0; i < code.size(); ++i) {
                const ZydisMnemonic m = code[i].instruction.mnemonic;
                if (m != ZYDIS_MNEMONIC_MOVAPD && m != ZYDIS_MNEMONIC_VMOVAPD) continue;
                EXPECT_NE(code[i - 1].text.find("ldmxcsr"), std::string::npos) << code[i].text;
                EXPECT_NE(code[i + 1].text.find("ldmxcsr"), std::string::npos) << code[i].text;
            }
        }
    }
}

// Doubles only: the function runs with the copy that keeps denormals, and the caller gets its
// own mode back.
TYPED_TEST(CodeGeneratorFrameTest, DoublesOnlyFunctionKeepsDenormalsAndRestoresTheCallersMode) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    for (int usage : {0, 1}) {
        TestShader<L> s(SHADER_TYPE_CUSTOM, 16, usage);
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        auto* product = b.Op(40, {b.Load(0), b.Load(4)});
        b.Store(product, 8);
        auto entry = s.CompileOne(block);
        TempContext c(*s.gen.contextLayout);
        ASSERT_TRUE(c.Valid());
        const float tiny = 1e-39f;  // a denormal
        c.SetTempFloat(0, tiny, tiny, 1.0f, -tiny);
        c.SetTempFloat(1, 1.0f, 2.0f, 3.0f, 1.0f);
        const unsigned saved = _mm_getcsr();
        const unsigned callers = (saved | 0x8040u);  // flush to zero, denormals are zero
        _mm_setcsr(callers);
        entry(c.Pointer());
        const unsigned after = _mm_getcsr();
        _mm_setcsr(saved);
        EXPECT_EQ(after, callers) << "usage " << usage;
        const std::vector<uint32_t> out = c.Get(2);
        if (usage == 1) {
            EXPECT_EQ(out, (std::vector<uint32_t>{Bits(tiny), Bits(2 * tiny), Bits(3.0f), Bits(-tiny)}));
        } else {
            EXPECT_EQ(out[0], 0u);
            EXPECT_EQ(out[2], Bits(3.0f));
        }
    }
}

// ---- the main frame ----

struct FrameCase {
    const char* name;
    std::vector<uint8_t> general;  // used general registers
    std::vector<uint8_t> vector;   // used vector registers
    int32_t spillUnits;            // spill high-water mark, 4-byte units
    std::vector<std::string> prologue;
    std::vector<std::string> epilogue;
};

TYPED_TEST(CodeGeneratorFrameTest, SaveOffsetsBelowTheEntryRsp) {
    constexpr int L = TypeParam::value;
    const std::string v = L == 3 ? "vmovaps" : "movaps";
    const std::vector<FrameCase> cases = {
        {"only rbx", {}, {}, 0, {"sub rsp, 0x08", "mov [rsp], rbx"}, {"mov rbx, [rsp]", "add rsp, 0x08"}},
        // one general save: no padding, the first vector save at entry rsp - 24
        {"rbx and xmm6", {}, {6}, 0,
         {"sub rsp, 0x18", "mov [rsp+0x10], rbx", v + " [rsp], xmm6"},
         {"mov rbx, [rsp+0x10]", v + " xmm6, [rsp]", "add rsp, 0x18"}},
        // two general saves: padding 8, the first vector save at entry rsp - 40
        {"rbx, r12, xmm6, xmm15", {12}, {6, 15}, 0,
         {"sub rsp, 0x38", "mov [rsp+0x30], rbx", "mov [rsp+0x28], r12", v + " [rsp+0x10], xmm6", v + " [rsp], xmm15"},
         {"mov rbx, [rsp+0x30]", "mov r12, [rsp+0x28]", v + " xmm6, [rsp+0x10]", v + " xmm15, [rsp]",
          "add rsp, 0x38"}},
        // the order rsi, rdi, rbx, rbp, r12-r15; a spill area of 20 bytes rounds to 32
        {"every general register and spills", {15, 5, 6, 7, 13, 14, 12}, {}, 5,
         {"sub rsp, 0x68", "mov [rsp+0x60], rsi", "mov [rsp+0x58], rdi", "mov [rsp+0x50], rbx", "mov [rsp+0x48], rbp",
          "mov [rsp+0x40], r12", "mov [rsp+0x38], r13", "mov [rsp+0x30], r14", "mov [rsp+0x28], r15"},
         {"mov rsi, [rsp+0x60]", "mov rdi, [rsp+0x58]", "mov rbx, [rsp+0x50]", "mov rbp, [rsp+0x48]",
          "mov r12, [rsp+0x40]", "mov r13, [rsp+0x38]", "mov r14, [rsp+0x30]", "mov r15, [rsp+0x28]",
          "add rsp, 0x68"}},
    };
    for (const FrameCase& fc : cases) {
        TestShader<L> s;
        s.gen.EmitPrologue();
        for (uint8_t r : fc.general) s.gen.generalFile.used[r] = 1;
        for (uint8_t r : fc.vector) s.gen.vectorFile.used[r] = 1;
        s.gen.spillSlots->highWaterMark = fc.spillUnits;
        s.gen.EmitEpilogue();
        s.gen.FinishFrame(true);
        s.gen.Finish();
        const auto code = s.Decoded();
        std::vector<std::string> text = Texts(code);
        if (L == 3) {
            text.erase(text.begin());
            text.erase(text.end() - 2);
        }
        const size_t n = fc.prologue.size();
        ASSERT_EQ(text.size(), n + 1 + fc.epilogue.size() + 1) << fc.name;
        EXPECT_EQ(std::vector<std::string>(text.begin(), text.begin() + n), fc.prologue) << fc.name;
        EXPECT_EQ(text[n], "mov rbx, rcx") << fc.name;
        EXPECT_EQ(std::vector<std::string>(text.begin() + n + 1, text.end() - 1), fc.epilogue) << fc.name;
        EXPECT_TRUE(AccessesBelowRsp(code).empty()) << fc.name;
    }
}

// A geometry shader keeps its entry rsp in slot 18 and leaves through it; at level 3 with ymm
// registers and a spill area the frame is aligned to 32 bytes and restored the same way. In
// both, nothing is read below rsp: the saves are found from the kept entry rsp.
TYPED_TEST(CodeGeneratorFrameTest, FramesThatRestoreRspFromTheContext) {
    constexpr int L = TypeParam::value;
    struct Case {
        int32_t shaderType;
        bool ymm;
    };
    std::vector<Case> cases = {{SHADER_TYPE_GEOMETRY, false}};
    if (L == 3) cases.push_back({SHADER_TYPE_CUSTOM, true});
    for (const Case& k : cases) {
        TestShader<L> s(k.shaderType);
        s.gen.SetGeometryShader(k.shaderType == SHADER_TYPE_GEOMETRY);
        if (k.ymm) s.encoder.Begin(16, 1, 8);
        s.gen.EmitPrologue();
        s.gen.generalFile.used[12] = 1;
        s.gen.vectorFile.used[7] = 1;
        s.gen.spillSlots->highWaterMark = 8;
        s.gen.EmitEpilogue();
        s.gen.FinishFrame(true);
        s.gen.Finish();
        const auto code = s.Decoded();
        const int32_t a = s.gen.contextLayout->GetOffset(18, 0, 0);
        char stored[64], reload[64];
        std::snprintf(stored, sizeof stored, "mov [rcx+0x%02X], rsp", a);
        std::snprintf(reload, sizeof reload, "mov rax, [rbx+0x%02X]", a);
        const std::vector<std::string> text = Texts(code);
        const auto at = [&](const std::string& t) { return std::find(text.begin(), text.end(), t) - text.begin(); };
        ASSERT_LT(at(reload) + 4, static_cast<long>(text.size())) << "no reload of the entry rsp";
        const std::string vectorMove = k.ymm ? "vmovups" : (L == 3 ? "vmovaps" : "movaps");
        const std::string reg = k.ymm ? "ymm7" : "xmm7";
        // rbx at -8, r12 at -16, padding 8, the vector register below; 32 bytes of spills.
        const int32_t width = k.ymm ? 32 : 16;
        const int32_t total = 32 + 16 + 8 + width;
        char sub[32];
        std::snprintf(sub, sizeof sub, "sub rsp, 0x%02X", total);
        EXPECT_LT(at(stored), at(sub)) << "the entry rsp is kept before rsp moves";
        if (k.ymm) {
            EXPECT_EQ(at("and rsp, 0xFFFFFFFFFFFFFFE0"), at(sub) + 4);
        }
        EXPECT_EQ(text[at(reload) + 1], "mov rbx, [rax-0x08]");
        EXPECT_EQ(text[at(reload) + 2], "mov r12, [rax-0x10]");
        EXPECT_EQ(text[at(reload) + 3], vectorMove + " " + reg + ", [rax-0x" + (k.ymm ? "38]" : "28]"));
        EXPECT_EQ(text[at(reload) + 4], "mov rsp, rax");
        EXPECT_TRUE(AccessesBelowRsp(code).empty());
    }
}

TYPED_TEST(CodeGeneratorFrameTest, SubroutineFramesAreFilledInAtTheirEnd) {
    constexpr int L = TypeParam::value;
    TestShader<L> s;
    s.gen.EmitPrologue();
    s.gen.spillSlots->highWaterMark = 9;  // the main function's own spills
    s.gen.EmitEpilogue();
    // A release before any subroutine belongs to no frame and stays ADD rsp, 0.
    s.gen.EmitSubroutineFrameRelease();
    s.gen.EndSubroutineFrame(true);
    // A subroutine that spills nothing: SUB rsp, 8 and ADD rsp, 8 at each return.
    s.gen.BindLabel(s.gen.NewLabel());
    s.gen.BeginSubroutineFrame();
    s.gen.EmitSubroutineFrameRelease();
    s.gen.encoder->RET_NEAR();
    s.gen.EmitSubroutineFrameRelease();
    s.gen.encoder->RET_NEAR();
    s.gen.EndSubroutineFrame(true);
    // One that spills 20 bytes: R = 32, so SUB and ADD 40.
    s.gen.BindLabel(s.gen.NewLabel());
    s.gen.BeginSubroutineFrame();
    s.gen.spillSlots->highWaterMark = 5;
    s.gen.EmitSubroutineFrameRelease();
    s.gen.encoder->RET_NEAR();
    s.gen.EndSubroutineFrame(true);
    s.gen.FinishFrame(true);
    s.gen.Finish();
    std::vector<std::string> adjustments;
    for (const std::string& t : Texts(s.Decoded()))
        if (t.rfind("sub rsp", 0) == 0 || t.rfind("add rsp", 0) == 0) adjustments.push_back(t);
    // The main frame: spill area 36 bytes -> 48, plus rbx: 56.
    EXPECT_EQ(adjustments,
              (std::vector<std::string>{"sub rsp, 0x38", "add rsp, 0x38", "add rsp, 0x00", "sub rsp, 0x08",
                                        "add rsp, 0x08", "add rsp, 0x08", "sub rsp, 0x28", "add rsp, 0x28"}));
}

// A generator kept for the next shader starts it with empty register files, no spill slots, no
// used registers and a fresh context layout: its code equals that of a new generator.
TYPED_TEST(CodeGeneratorFrameTest, ASecondShaderOnTheSameGeneratorStartsClean) {
    constexpr int L = TypeParam::value;
    const auto build = [](TestShader<L>& s, CBasicBlockScalar& block) {
        auto b = s.Builder(block);
        b.Store(b.Op(42, {b.Load(0), b.Load(4)}), 8);
    };
    TestShader<L> kept(SHADER_TYPE_COMPUTE, 16, 2);
    {
        auto& block = kept.NewBlock();
        auto b = kept.Builder(block);
        ExpressionQuadScalar clobber;
        clobber.kind = 23;
        b.Store(b.Load(0, 5), 4, 10)->orderPredecessors.Append(b.Add(clobber));
        kept.gen.spillSlots->highWaterMark = 40;
        kept.CompileOne(block);
    }
    TestShader<L> fresh;
    auto& freshBlock = fresh.NewBlock();
    build(fresh, freshBlock);
    fresh.CompileOne(freshBlock);

    // The kept generator takes the second shader's declarations, container and encoder state.
    TestShader<L> second;
    kept.encoder.Begin(16, 0, 4);
    kept.encoder.SetProfiling(false);
    kept.encoder.SetBranchOptions(true, true);
    kept.gen.Begin(second.decl.get(), second.container.get());
    auto& block = second.NewBlock();
    build(second, block);
    kept.gen.EmitPrologue();
    kept.gen.GenerateBasicBlock(&block);
    kept.gen.EmitEpilogue();
    kept.gen.FinishFrame(true);
    kept.gen.Finish();
    EXPECT_EQ(second.Code(), fresh.Code());
}

// ---- the walk over a block ----

TYPED_TEST(CodeGeneratorFrameTest, WhatABlockEmits) {
    constexpr int L = TypeParam::value;
    TestShader<L> s;
    auto& block = s.NewBlock();
    block.liveOut.Clear();
    block.liveOut.Set(4 * 4);  // r4.x is live after the block, r5.x is not
    auto b = s.Builder(block);
    auto* shared = b.Load(0);
    auto* sum = b.Op(41, {shared, b.Load(4)});
    b.Store(sum, 4 * 4);                 // live: emitted
    b.Store(b.Op(40, {shared, shared}), 4 * 5);  // dead: nothing, not even its value
    b.Op(42, {b.Load(8), b.Load(12)});   // reached by no root
    s.CompileOne(block);
    const auto ops = Operations(s.Decoded());
    // two loads, the add and its store; the product, the quotient and their loads never appear
    EXPECT_EQ(ops, (std::vector<std::string>{"load", "load", "add", "store"}));
    EXPECT_EQ(shared->done, 1);
}

// A follower (the store of a value) comes right after the value, before the next root.
TYPED_TEST(CodeGeneratorFrameTest, ReadyFollowersComeRightAfterTheirValue) {
    constexpr int L = TypeParam::value;
    TestShader<L> s;
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    auto* x = b.Load(0);
    auto* product = b.Op(40, {x, x});
    auto* sum = b.Op(41, {product, x});
    auto* storeSum = b.Store(sum, 8);
    b.Store(product, 4);  // a follower of the product, a later root than storeSum
    (void)storeSum;
    s.CompileOne(block);
    // load, product, its store, then the sum and its store
    EXPECT_EQ(Operations(s.Decoded()), (std::vector<std::string>{"load", "mul", "store", "add", "store"}));
}

// One chain tens of thousands of nodes long is generated on a thread with a small stack, and the
// code computes it.
TYPED_TEST(CodeGeneratorFrameTest, DeepChainOnASmallStack) {
    constexpr int L = TypeParam::value;
    constexpr uint32_t kChain = 20000;
    TestShader<L> s;
    auto& block = s.NewBlock();
    ShaderEntryPoint entry = nullptr;
    std::string failure;
    std::function<void()> body = [&] {
        try {
            auto b = s.Builder(block);
            ExpressionQuad* last = b.Load(0);
            for (uint32_t i = 0; i < kChain; ++i) {
                last = b.Op(41, {last});
                last->operands[2].value = dagtest::Immediate(Bits(1.0f), LITERAL_FLOAT);
            }
            b.Store(last, 4);
            entry = s.CompileOne(block);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    };
    Qor::Kernforge::fetest::onSmallStack(128 * 1024, body);
    ASSERT_EQ(failure, "");
    ASSERT_NE(entry, nullptr);
    if (!CpuRuns(L)) return;
    TempContext c(*s.gen.contextLayout);
    c.SetTempFloat(0, 0.0f, 1.0f, -20000.0f, 0.5f);
    entry(c.Pointer());
    EXPECT_EQ(c.Get(1), (std::vector<uint32_t>{Bits(20000.0f), Bits(20001.0f), Bits(0.0f), Bits(20000.5f)}));
}

// ---- dispatch ----

// Records which emitter each kind reaches.
template <int Level>
class DispatchRecorder : public TestLayout<Level> {
public:
    using TestLayout<Level>::TestLayout;
    std::string last;
#define KF_RECORD(Name)                              \
    int32_t Name(ExpressionQuad*) override {         \
        last = #Name;                                \
        return 1;                                    \
    }
    KF_RECORD(EmitLoad)
    KF_RECORD(EmitRegisterLoad)
    KF_RECORD(EmitBufferElementAddress)
    KF_RECORD(EmitAddress)
    KF_RECORD(EmitMultisampleLoad)
    KF_RECORD(EmitResourceLoad)
    KF_RECORD(EmitSamplerArgumentStore)
    KF_RECORD(EmitSamplerResultLoad)
    KF_RECORD(EmitSample)
    KF_RECORD(EmitKind29)
    KF_RECORD(EmitBufferInfo)
    KF_RECORD(EmitFilteredSample)
    KF_RECORD(EmitRaiseException)
    KF_RECORD(EmitGeometryEmit)
    KF_RECORD(EmitGeometryCut)
    KF_RECORD(EmitBinary)
    KF_RECORD(EmitUnary)
    KF_RECORD(EmitRound)
    KF_RECORD(EmitRoundNearestEven)
    KF_RECORD(EmitMathCall)
    KF_RECORD(EmitReciprocalSquareRoot)
    KF_RECORD(EmitMinMax)
    KF_RECORD(EmitFraction)
    KF_RECORD(EmitDerivative)
    KF_RECORD(EmitIntegerBitwise)
    KF_RECORD(EmitBitCount)
    KF_RECORD(EmitFirstBit)
    KF_RECORD(EmitBitReverse)
    KF_RECORD(EmitShift)
    KF_RECORD(EmitConditionalMove)
    KF_RECORD(EmitSelect)
    KF_RECORD(BindPairLow)
    KF_RECORD(BindPairHigh)
    KF_RECORD(EmitIntegerMinMax)
    KF_RECORD(EmitSignMask)
    KF_RECORD(EmitFloatToInt)
    KF_RECORD(EmitIntToFloat)
    KF_RECORD(EmitFloatToUint)
    KF_RECORD(EmitUintToFloat)
    KF_RECORD(EmitHalfToFloat)
    KF_RECORD(EmitFloatToHalf)
    KF_RECORD(EmitBinarySwapped)
    KF_RECORD(EmitIntegerCompare)
    KF_RECORD(EmitControlNode)
    KF_RECORD(EmitCountedBranch)
    KF_RECORD(EmitBinaryMathCall)
    KF_RECORD(EmitKind135)
    KF_RECORD(EmitSamplePosition)
    KF_RECORD(EmitRawAccess)
    KF_RECORD(EmitStructuredAccess)
    KF_RECORD(EmitTypedUAVAccess)
    KF_RECORD(EmitBarrier)
    KF_RECORD(EmitAtomic)
    KF_RECORD(EmitAtomicCounter)
    KF_RECORD(EmitDoubleBinary)
    KF_RECORD(EmitDoubleGreaterEqual)
    KF_RECORD(EmitDoubleMinMax)
    KF_RECORD(EmitDoubleSourceModifier)
    KF_RECORD(EmitDoubleToFloat)
    KF_RECORD(EmitFloatToDouble)
    KF_RECORD(EmitDoubleConditionalMove)
    KF_RECORD(EmitDoubleSquareRoot)
    KF_RECORD(EmitDoubleRound)
    KF_RECORD(EmitDoubleFraction)
    KF_RECORD(EmitIntegerMultiply)
    KF_RECORD(EmitIntegerDivide)
    KF_RECORD(EmitDefaultNode)
#undef KF_RECORD
};

// The emitter of each kind in the generic dispatch; every kind not listed takes the default.
std::map<int32_t, std::string> ExpectedDispatch(int level) {
    std::map<int32_t, std::string> m;
    const auto set = [&](std::initializer_list<int32_t> kinds, const char* name) {
        for (int32_t k : kinds) m[k] = name;
    };
    const auto range = [&](int32_t first, int32_t last, const char* name) {
        for (int32_t k = first; k <= last; ++k) m[k] = name;
    };
    set({4, 5, 6, 12, 13, 14}, "EmitLoad");
    set({7}, "EmitRegisterLoad");
    set({8}, "EmitBufferElementAddress");
    set({15}, "EmitAddress");
    set({19}, "EmitMultisampleLoad");
    set({20}, "EmitResourceLoad");
    set({21}, "EmitSamplerArgumentStore");
    set({22}, "EmitSamplerResultLoad");
    set({24, 25, 26, 27, 28, 137, 138, 139, 140}, "EmitSample");
    set({29}, "EmitKind29");
    set({30}, "EmitBufferInfo");
    set({31, 32}, "EmitFilteredSample");
    set({33}, "EmitRaiseException");
    set({34}, "EmitGeometryEmit");
    set({35}, "EmitGeometryCut");
    set({40, 41, 42, 109, 110, 112}, "EmitBinary");
    set({43}, "EmitUnary");
    set({44, 45, 46}, "EmitRound");
    set({47}, "EmitRoundNearestEven");
    set({48, 49, 50, 52, 53, 129, 130, 131, 132, 179, 180, 181, 182, 183, 185, 186, 187, 188}, "EmitMathCall");
    set({51}, "EmitReciprocalSquareRoot");
    set({54, 55}, "EmitMinMax");
    set({56}, "EmitFraction");
    set({57, 58}, "EmitDerivative");
    set({59, 69, 70, 71, 72, 74, 75, 82}, "EmitIntegerBitwise");
    set({60}, "EmitBitCount");
    range(61, 63, "EmitFirstBit");
    set({64}, "EmitBitReverse");
    set({65, 66, 67, 73}, "EmitShift");
    set({80}, "EmitConditionalMove");
    set({81}, "EmitSelect");
    set({84, 87, 90, 93}, "BindPairLow");
    set({85, 88, 91, 94}, "BindPairHigh");
    set({92}, "result 0");
    range(95, 98, "EmitIntegerMinMax");
    set({100, 101, 102, 190, 191, 192}, "EmitSignMask");
    set({103}, "EmitFloatToInt");
    set({104}, "EmitIntToFloat");
    set({105}, "EmitFloatToUint");
    set({106}, "EmitUintToFloat");
    set({107}, "EmitHalfToFloat");
    set({108}, "EmitFloatToHalf");
    set({111}, "EmitBinarySwapped");
    range(113, 118, "EmitIntegerCompare");
    range(119, 125, "EmitControlNode");
    set({126, 127}, "EmitCountedBranch");
    set({128, 133, 184}, "EmitBinaryMathCall");
    set({134, 189}, "throws -5");
    set({135}, "EmitKind135");
    set({136}, "EmitSamplePosition");
    set({141, 142}, "EmitRawAccess");
    set({143, 144}, "EmitStructuredAccess");
    set({145, 146}, "EmitTypedUAVAccess");
    set({147}, "EmitBarrier");
    range(148, 155, "EmitAtomic");
    set({156}, "EmitAtomicCounter");
    range(157, 162, "EmitDoubleBinary");
    set({163}, "EmitDoubleGreaterEqual");
    set({164, 165}, "EmitDoubleMinMax");
    range(167, 169, "EmitDoubleSourceModifier");
    set({170}, "EmitDoubleToFloat");
    set({171}, "EmitFloatToDouble");
    set({172}, "EmitDoubleConditionalMove");
    set({173}, "EmitDoubleSquareRoot");
    range(174, 177, level == 1 ? "EmitMathCall" : "EmitDoubleRound");
    set({178}, "EmitDoubleFraction");
    return m;
}

TYPED_TEST(CodeGeneratorFrameTest, EveryKindReachesItsEmitter) {
    constexpr int L = TypeParam::value;
    CEncoder e(L == 3 ? WGFShaderCompilerEncoder::AvxInstructionTable : WGFShaderCompilerEncoder::SseInstructionTable);
    DispatchRecorder<L> gen(&e);
    const auto expected = ExpectedDispatch(L);
    for (int32_t kind = 0; kind <= 200; ++kind) {
        ExpressionQuadScalar node;
        node.kind = kind;
        gen.last = "";
        std::string reached;
        try {
            const int32_t result = gen.CodeGenerator<L>::GenerateNode(&node, 0);
            reached = result == 0 ? "result 0" : gen.last;
        } catch (const VordaException& x) {
            reached = x.code() == -5 ? "throws -5" : "throws";
        }
        const auto it = expected.find(kind);
        EXPECT_EQ(reached, it != expected.end() ? it->second : "EmitDefaultNode") << "kind " << kind;
    }
}

// The node kinds that no generic emitter handles end the compile with -5.
TYPED_TEST(CodeGeneratorFrameTest, KindsWithoutEmitterEndTheCompile) {
    constexpr int L = TypeParam::value;
    TestShader<L> s;
    for (int32_t kind : {134, 189}) {
        ExpressionQuadScalar node;
        node.kind = kind;
        try {
            s.gen.GenerateNode(&node, 0);
            ADD_FAILURE() << kind;
        } catch (const VordaException& x) {
            EXPECT_EQ(x.code(), -5) << kind;
        }
    }
}

// ---- whole functions ----

// A block that writes every allocatable register and spills: the harness finds the registers the
// convention keeps unchanged after the call.
TYPED_TEST(CodeGeneratorFrameTest, TheCallersPreservedRegistersSurvive) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    TestShader<L> s;
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    ExpressionQuadScalar clobber;
    clobber.kind = 23;
    auto* clobberNode = b.Add(clobber);
    auto* store = b.Store(b.Op(41, {b.Load(0), b.Load(4)}), 8);
    store->orderPredecessors.Append(clobberNode);
    s.gen.spillSlots->highWaterMark = 12;
    auto entry = s.CompileOne(block);
    TempContext c(*s.gen.contextLayout);
    c.SetTempFloat(0, 1, 2, 3, 4);
    c.SetTempFloat(1, 10, 20, 30, 40);
    PreservedRegisterHarness harness;
    EXPECT_EQ(harness.Run(entry, c.Pointer()), 0u);
    EXPECT_EQ(c.Get(2), (std::vector<uint32_t>{Bits(11), Bits(22), Bits(33), Bits(44)}));
}

// Each thread of the group (one record of four lanes each) runs to the first barrier, then each
// to the second, then each to the end; a log written by the test's code shows the order.
TYPED_TEST(CodeGeneratorFrameTest, ComputeThreadsPassTwoBarriersInTurn) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    TestShader<L> s(SHADER_TYPE_COMPUTE);  // 12 threads: three records of four lanes
    static uint64_t log[16];
    static uint64_t count;
    count = 0;
    IEncoder& e = s.encoder;
    // log[count++] = rsi (the record being run)
    const auto record = [&] {
        e.MOV(e.GetRegister64(0), e.MakeImmediate64(static_cast<int64_t>(reinterpret_cast<uintptr_t>(&count))));
        e.MOV(e.GetRegister64(1), e.MakeBaseMemory(0, 0, 64));
        e.ADD(e.MakeBaseMemory(0, 0, 64), e.MakeImmediate(1));
        e.MOV(e.GetRegister64(0), e.MakeImmediate64(static_cast<int64_t>(reinterpret_cast<uintptr_t>(log))));
        e.MOV(e.MakeMemory(3, 1, 0, 0, 64), e.GetRegister64(6));
    };
    s.gen.EmitPrologue();
    record();
    s.gen.EmitBarrier(nullptr);
    record();
    s.gen.EmitBarrier(nullptr);
    record();
    s.gen.EmitEpilogue();
    s.gen.FinishFrame(true);
    auto entry = s.gen.Finish();
    ASSERT_NE(entry, nullptr);

    IShaderContext* context = CreateShaderContext(SHADER_TYPE_COMPUTE, 4, 1);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(context->BindCodeLayout(s.container.get()), 0);
    const uint32_t group[3] = {0, 0, 0};
    context->SetThreadGroupId(group, 0);
    const uint64_t* header = static_cast<const uint64_t*>(context->GetContextPointer(0));
    const uint64_t first = header[1], end = header[3];
    const uint64_t size = s.container->GetContextLayout().GetLayoutTableValue(ThreadRegion);
    ASSERT_EQ((end - first) / size, 3u);
    entry(context->GetContextPointer(0));
    context->Release();
    ASSERT_EQ(count, 9u);
    for (uint64_t i = 0; i < 9; ++i) EXPECT_EQ(log[i], first + (i % 3) * size) << i;
}

// The body runs once for each thread context of the group: t9 = t9 + 1 counts the runs and
// t10 takes the thread's id, in contexts of one lane (groups of one and three threads, one
// record each) and of four lanes (three threads in one record).
TYPED_TEST(CodeGeneratorFrameTest, ComputeBodyRunsOncePerThreadContext) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    struct Case {
        uint32_t threads, lanes, records;
    };
    for (const Case& c : {Case{1, 1, 1}, Case{3, 1, 3}, Case{3, 4, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.threads << " threads, " << c.lanes << " lanes");
        TestShader<L> s(SHADER_TYPE_COMPUTE, 16, 0,
                        [&](CDeclarations& d) {
                            const uint32_t group[3] = {c.threads, 1, 1};
                            d.SetThreadGroupSize(group);
                        },
                        c.lanes);
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        auto* count = b.Op(41, {b.Load(4 * 9)});
        count->operands[2].value = dagtest::Immediate(Bits(1.0f));
        b.Store(count, 4 * 9);
        b.Store(b.Load(0, 6), 4 * 10, 11);  // register 0 of a compute shader: the thread id
        auto entry = s.CompileOne(block);

        TempContext context(*s.gen.contextLayout, SHADER_TYPE_COMPUTE, c.lanes, s.container.get());
        ASSERT_TRUE(context.Valid());
        const uint64_t* header = static_cast<const uint64_t*>(context.Pointer());
        const uint64_t first = header[1], end = header[3];
        const uint64_t size = s.container->GetContextLayout().GetLayoutTableValue(ThreadRegion);
        ASSERT_EQ((end - first) / size, c.records);
        const ContextLayout& layout = *s.gen.contextLayout;
        const auto word = [&](uint32_t record, int32_t reg, uint32_t lane) {
            return reinterpret_cast<uint32_t*>(first + record * size + layout.GetOffset(0, reg, 0)) + lane;
        };
        for (uint32_t r = 0; r < c.records; ++r)
            for (uint32_t lane = 0; lane < c.lanes; ++lane) *word(r, 9, lane) = Bits(0.0f);
        entry(context.Pointer());
        for (uint32_t t = 0; t < c.threads; ++t) {
            EXPECT_EQ(Float(*word(t / c.lanes, 9, t % c.lanes)), 1.0f) << "thread " << t;
            EXPECT_EQ(*word(t / c.lanes, 10, t % c.lanes), t) << "thread " << t;
        }
    }
}

}  // namespace
}  // namespace codegentest
