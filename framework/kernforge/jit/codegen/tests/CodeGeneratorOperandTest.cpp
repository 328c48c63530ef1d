// The generator's operand access at each CPU level, through the test layout (which takes its
// sources from the generator's own PrepareSourceRegister and PrepareSourceOperand): literals as
// registers or constant-pool operands, sources in registers, spill slots, context memory and
// folded indexed reads, with the instructions each emits; the register of a node; the
// thread-loop words; and small DAGs whose sources are folded reads, run natively.
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "framework/kernforge/jit/codegen/tests/CodeGenTestSupport.h"

namespace codegentest {
namespace {

template <class T>
class CodeGeneratorOperandTest : public ::testing::Test {};
using Levels = ::testing::Types<std::integral_constant<int, 1>, std::integral_constant<int, 2>,
                                std::integral_constant<int, 3>>;
TYPED_TEST_SUITE(CodeGeneratorOperandTest, Levels);

// The names of the instructions the encoder received after `from`, labels left out.
std::vector<std::string> Emitted(CEncoder& e, CInstructionNode* from) {
    std::vector<std::string> out;
    for (CInstructionNode* n = from != nullptr ? from->next : e.GetFirstNode(); n != nullptr; n = n->next)
        if (!n->isLabel) out.push_back(WGFShaderCompilerEncoder::InstructionName(n->id));
    return out;
}

using Names = std::vector<std::string>;

// The instructions after `from` that read a spill slot ([rsp + offset] as source).
int SpillReads(CInstructionNode* from) {
    int n = 0;
    for (CInstructionNode* i = from->next; i != nullptr; i = i->next) {
        const COperand* source = i->operand1;
        n += !i->isLabel && source != nullptr && source->IsMemory() && source->GetBaseRegister() == 4;
    }
    return n;
}

// The four 32-bit words of a constant-pool operand.
std::vector<uint32_t> PoolWords(const COperand* op) {
    uint32_t w[4];
    std::memcpy(w, op->GetConstantBytes(), sizeof w);
    return std::vector<uint32_t>(w, w + 4);
}

// ---- literals ----

// A zero literal is XORPS of a register, which the next zero reuses; lanes a register holds
// need no instruction; other literals are constant-pool operands of the operation's width.
TYPED_TEST(CodeGeneratorOperandTest, LiteralsTakeARegisterThatHoldsThemOrThePool) {
    constexpr int L = TypeParam::value;
    TestShader<L> s;
    TestLayout<L>& g = s.gen;
    g.EmitPrologue();
    LiteralValue one = dagtest::Immediate(Bits(1.0f));
    LiteralValue distinct = FloatLanes(Bits(1.0f), Bits(2.0f), Bits(3.0f), Bits(4.0f));
    LiteralValue dbl = distinct;
    dbl.kind = LITERAL_DOUBLE;
    dbl.distinct = 0;  // a double's four words are its two values, distinct or not
    const uint32_t held[4] = {7, 8, 9, 10};
    g.vectorFile.SetVectorConstant(11, held);

    enum Form { kXorZero, kSameZero, kHeldRegister, kPool };
    struct Case {
        const char* name;
        LiteralValue literal;
        bool registerForm;
        Form form;
        std::vector<uint32_t> pool;  // the pool's words (kPool)
    };
    const Case cases[] = {
        {"zero", dagtest::Immediate(0), true, kXorZero, {}},
        {"zero again", dagtest::Immediate(0), false, kSameZero, {}},
        {"zero float lanes", FloatLanes(0, 0, 0, 0), true, kSameZero, {}},
        {"lanes a register holds", FloatLanes(7, 8, 9, 10), false, kHeldRegister, {}},
        {"splat 1.0", one, true, kPool, {Bits(1.0f), Bits(1.0f), Bits(1.0f), Bits(1.0f)}},
        {"splat 1.0 as operand", one, false, kPool, {Bits(1.0f), Bits(1.0f), Bits(1.0f), Bits(1.0f)}},
        {"four lanes", distinct, true, kPool, {Bits(1.0f), Bits(2.0f), Bits(3.0f), Bits(4.0f)}},
        {"double", dbl, false, kPool, {Bits(1.0f), Bits(2.0f), Bits(3.0f), Bits(4.0f)}},
    };
    uint8_t zero = 255;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpressionQuadScalar n;
        n.kind = 41;
        n.operands[2].value = c.literal;
        CInstructionNode* mark = s.encoder.GetLastNode();
        COperand* op = c.registerForm ? g.PrepareSourceRegister(&n, 2) : g.PrepareSourceOperand(&n, 2);
        ASSERT_NE(op, nullptr);
        switch (c.form) {
            case kXorZero:
                ASSERT_TRUE(op->IsRegister());
                zero = op->GetRegisterNumber();
                EXPECT_EQ(Emitted(s.encoder, mark), Names{"XORPS"});
                EXPECT_TRUE(g.vectorFile.holdsConstant[zero]);
                break;
            case kSameZero:
                ASSERT_TRUE(op->IsRegister());
                EXPECT_EQ(op->GetRegisterNumber(), zero);
                EXPECT_EQ(Emitted(s.encoder, mark), Names{});
                break;
            case kHeldRegister:
                ASSERT_TRUE(op->IsRegister());
                EXPECT_EQ(op->GetRegisterNumber(), 11);
                EXPECT_EQ(Emitted(s.encoder, mark), Names{});
                EXPECT_FALSE(g.vectorFile.unlocked[11]) << "locked for the node";
                break;
            case kPool:
                ASSERT_TRUE(op->IsConstantPoolMemory());
                EXPECT_EQ(op->GetWidth(), 128u);
                EXPECT_EQ(PoolWords(op), c.pool);
                EXPECT_EQ(Emitted(s.encoder, mark), Names{});
                break;
        }
        if (op->IsRegister()) {
            EXPECT_EQ(op->GetRegisterClass(), static_cast<uint32_t>(WGFShaderCompilerEncoder::RegisterClass::Xmm));
        }
    }

    // In a register: a pool value is loaded and not recorded as held; zero stays the register.
    CInstructionNode* mark = s.encoder.GetLastNode();
    const uint8_t r = g.GetLiteralRegister(one);
    EXPECT_EQ(Emitted(s.encoder, mark), Names{"MOVAPS"});
    EXPECT_FALSE(g.vectorFile.holdsConstant[r]);
    EXPECT_TRUE(s.encoder.GetLastNode()->operand1->IsConstantPoolMemory());
    ExpressionQuadScalar n;
    n.operands[1].value = dagtest::Immediate(0);
    mark = s.encoder.GetLastNode();
    EXPECT_EQ(g.MaterializeConstant(&n, 1), zero);
    EXPECT_EQ(s.encoder.GetLastNode(), mark);
}

// A layout without whole vector registers: the same literal is a 64-bit pool operand as a source
// operand and a 32-bit one as a register source, and is loaded with MOVSS.
TYPED_TEST(CodeGeneratorOperandTest, ScalarWidthsOfLiterals) {
    constexpr int L = TypeParam::value;
    TestShader<L> s;
    TestLayout<L>& g = s.gen;
    g.scalarWidths = true;
    g.EmitPrologue();
    ExpressionQuadScalar n;
    n.kind = 41;
    n.operands[2].value = dagtest::Immediate(Bits(2.5f));
    CInstructionNode* mark = s.encoder.GetLastNode();
    COperand* wide = g.PrepareSourceOperand(&n, 2);
    COperand* narrow = g.PrepareSourceRegister(&n, 2);
    ASSERT_TRUE(wide->IsConstantPoolMemory());
    ASSERT_TRUE(narrow->IsConstantPoolMemory());
    EXPECT_EQ(wide->GetWidth(), 64u);
    EXPECT_EQ(narrow->GetWidth(), 32u);
    EXPECT_EQ(g.GetLiteralOperand(n.operands[2].value)->GetWidth(), 64u);
    EXPECT_EQ(g.GetLiteralOperandNarrow(n.operands[2].value)->GetWidth(), 32u);
    EXPECT_EQ(Emitted(s.encoder, mark), Names{});
    g.GetLiteralRegister(n.operands[2].value);
    EXPECT_EQ(Emitted(s.encoder, mark), Names{"MOVSS"});
}

// ---- sources ----

// Where a source is found and what taking it emits, for each place a value can be, in both
// forms. `consumers` nodes read the source.
TYPED_TEST(CodeGeneratorOperandTest, WhereASourceIsTaken) {
    constexpr int L = TypeParam::value;
    enum Setup { kInVector, kSpilled, kGeneralOnly, kGeneralValue, kTempHome, kReadWithZero, kIndexedTemp, kBufferAt48 };
    enum Form { kSourceRegister, kNewRegister, kSpillSlot, kContext, kZeroRegister };
    struct Case {
        const char* name;
        Setup setup;
        int consumers;
        bool registerForm;
        uint32_t lanes;
        Form form;
        Names emitted;
    };
    const Case cases[] = {
        {"in a vector register", kInVector, 1, true, 4, kSourceRegister, {}},
        {"in a vector register, as operand", kInVector, 2, false, 4, kSourceRegister, {}},
        {"spilled, one consumer", kSpilled, 1, true, 4, kSpillSlot, {}},
        {"spilled, one consumer, as operand", kSpilled, 1, false, 4, kSpillSlot, {}},
        {"spilled, two consumers: reloaded", kSpilled, 2, true, 4, kNewRegister, {"MOVAPS"}},
        {"spilled, three consumers: reloaded", kSpilled, 3, true, 4, kNewRegister, {"MOVAPS"}},
        {"spilled, two consumers, as operand", kSpilled, 2, false, 4, kSpillSlot, {}},
        {"in a general register, one lane", kGeneralOnly, 1, true, 1, kNewRegister, {"MOVD"}},
        {"in a general register, one lane, as operand", kGeneralOnly, 1, false, 1, kNewRegister, {"MOVD"}},
        // Four lanes: a general register holds no whole value. A read of a temp takes its home;
        // any other value is brought over by the layout.
        {"a read in a general register, four lanes", kGeneralOnly, 1, true, 4, kContext, {}},
        {"a value in a general register, four lanes", kGeneralValue, 1, true, 4, kNewRegister, {"MOVD"}},
        {"a temp not read yet", kTempHome, 1, true, 4, kContext, {}},
        {"a temp not read yet, two consumers", kTempHome, 2, false, 4, kContext, {}},
        {"a read carrying the literal 0", kReadWithZero, 1, true, 4, kZeroRegister, {"XORPS"}},
        {"an indexed temp at a literal index", kIndexedTemp, 1, true, 4, kContext, {}},
        {"an indexed temp at a literal index, one lane", kIndexedTemp, 1, false, 1, kContext, {}},
        {"constant buffer 2 at byte 48", kBufferAt48, 1, true, 4, kContext, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestShader<L> s(SHADER_TYPE_PIXEL, 8, 0, [](CDeclarations& d) { d.DeclareIndexableTemp(0, 8); }, c.lanes);
        TestLayout<L>& g = s.gen;
        const ContextLayout& layout = *g.contextLayout;
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        g.EmitPrologue();
        ExpressionQuad* source = nullptr;
        uint8_t sourceRegister = 255;
        uint8_t base = 0;
        int32_t displacement = 0;
        switch (c.setup) {
            case kInVector:
            case kSpilled: source = b.Op(41, {b.Load(0), b.Load(4)}); break;
            case kGeneralOnly:
                source = b.Load(4 * 2, 6);
                base = layout.GetBaseRegister(0);
                displacement = layout.GetOffset(0, 2, 0);
                break;
            case kGeneralValue:
                source = b.Op(82, {});
                g.generalFile.AllocateRegister(source, 0, 255, 0, kNoExclude, 255, 255);
                source->done = 1;
                break;
            case kTempHome:
                source = b.Load(4 * 3 + 1);
                base = layout.GetBaseRegister(0);
                displacement = layout.GetOffset(0, 3, 1);
                break;
            case kReadWithZero:
                source = b.Load(4 * 3);
                source->operands[1].value = dagtest::Immediate(0);
                break;
            case kIndexedTemp:
                source = b.Op(12, {});
                source->arrayIndex = 0;
                source->operands[2].value = dagtest::Immediate(16 * 2);
                displacement = g.GetArrayBase(0, base) + static_cast<int32_t>(c.lanes) * 16 * 2;
                break;
            case kBufferAt48: {
                auto* address = b.Address(OPERAND_TYPE_CONSTANT_BUFFER, 2);
                g.EmitNode(address, 0);
                base = address->GetLocationRegister(address->FindGeneralLocation(0));
                source = b.Op(12, {address});
                source->operands[2].value = dagtest::Immediate(48);
                displacement = 48;
                break;
            }
        }
        std::vector<ExpressionQuad*> readers;
        for (int i = 0; i < c.consumers; ++i) readers.push_back(b.Op(41, {nullptr, source}));
        if (c.setup == kInVector || c.setup == kSpilled) {
            g.EmitNode(source->operands[1].node, 0);
            g.EmitNode(source->operands[2].node, 0);
            g.EmitNode(source, 0);
            sourceRegister = source->GetLocationRegister(source->FindVectorLocation(kAnyLocation));
            if (c.setup == kSpilled) {
                g.vectorFile.SpillRegister(source, 0, nullptr);
                ASSERT_TRUE(source->HasSpillSlot(0));
                ASSERT_EQ(source->FindVectorLocation(kAnyLocation), -1);
            }
        }
        if (c.setup == kGeneralOnly) {
            g.GetSourceGeneralRegister(readers[0], 2, 255, -1);
            ASSERT_NE(source->FindGeneralLocation(0), -1);
            ASSERT_EQ(source->FindVectorLocation(kAnyLocation), -1);
        }
        g.generalFile.UnlockAll();
        g.vectorFile.UnlockAll();

        CInstructionNode* mark = s.encoder.GetLastNode();
        COperand* op = c.registerForm ? g.PrepareSourceRegister(readers[0], 2) : g.PrepareSourceOperand(readers[0], 2);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(Emitted(s.encoder, mark), c.emitted);
        const uint32_t width = s.encoder.GetVectorWidth();
        switch (c.form) {
            case kSourceRegister:
                ASSERT_TRUE(op->IsRegister());
                EXPECT_EQ(op->GetRegisterNumber(), sourceRegister);
                EXPECT_FALSE(g.vectorFile.unlocked[sourceRegister]) << "locked for the node";
                EXPECT_TRUE(g.vectorFile.used[sourceRegister]);
                break;
            case kNewRegister:
                ASSERT_TRUE(op->IsRegister());
                EXPECT_EQ(source->GetLocationRegister(source->FindVectorLocation(kAnyLocation)), op->GetRegisterNumber())
                    << "the source is held there for its other readers";
                if (c.setup == kSpilled) {
                    const COperand* read = s.encoder.GetLastNode()->operand1;
                    EXPECT_EQ(read->GetBaseRegister(), 4);
                    EXPECT_EQ(read->GetDisplacement(), source->GetSpillSlot(0));
                }
                break;
            case kSpillSlot:
                ASSERT_TRUE(op->IsMemory());
                EXPECT_EQ(op->GetBaseRegister(), 4);
                EXPECT_EQ(op->GetDisplacement(), source->GetSpillSlot(0));
                EXPECT_EQ(op->GetWidth(), width);
                break;
            case kContext:
                ASSERT_TRUE(op->IsMemory());
                EXPECT_FALSE(op->HasIndexRegister());
                EXPECT_EQ(op->GetBaseRegister(), base);
                EXPECT_EQ(op->GetDisplacement(), displacement);
                EXPECT_EQ(op->GetWidth(), width);
                break;
            case kZeroRegister:
                ASSERT_TRUE(op->IsRegister());
                EXPECT_TRUE(g.vectorFile.holdsConstant[op->GetRegisterNumber()]);
                break;
        }
        if (c.setup == kBufferAt48) {
            EXPECT_EQ(s.container->GetConstantBufferUse(2), 3) << "element 3 recorded";
        }
    }
}

// An entry without node and without literal has no operand.
TYPED_TEST(CodeGeneratorOperandTest, AnEntryWithoutValueHasNoOperand) {
    constexpr int L = TypeParam::value;
    TestShader<L> s;
    ExpressionQuadScalar n;
    n.kind = 41;
    CInstructionNode* mark = s.encoder.GetLastNode();
    EXPECT_EQ(s.gen.PrepareSourceRegister(&n, 2), nullptr);
    EXPECT_EQ(s.gen.PrepareSourceOperand(&n, 2), nullptr);
    EXPECT_EQ(s.encoder.GetLastNode(), mark);
}

// The register of a node by class: its first vector location, or its general location; locked.
TYPED_TEST(CodeGeneratorOperandTest, TheRegisterOfANode) {
    constexpr int L = TypeParam::value;
    TestShader<L> s;
    TestLayout<L>& g = s.gen;
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    g.EmitPrologue();
    auto* v = b.Load(0, 6);
    EXPECT_EQ(g.RefreshRegister(v, REGISTER_CLASS_VECTOR, 0), 255);
    EXPECT_EQ(g.RefreshRegister(v, REGISTER_CLASS_GENERAL, 0), 255);
    g.EmitNode(v, 0);
    const uint8_t vr = v->GetLocationRegister(v->FindVectorLocation(kAnyLocation));
    const uint8_t gr = g.GetSourceGeneralRegister(b.Op(1, {v}), 1, 255, -1);
    g.generalFile.UnlockAll();
    g.vectorFile.UnlockAll();
    CInstructionNode* mark = s.encoder.GetLastNode();
    EXPECT_EQ(g.RefreshRegister(v, REGISTER_CLASS_VECTOR, 0), vr);
    EXPECT_EQ(g.RefreshRegister(v, REGISTER_CLASS_GENERAL, 0), gr);
    EXPECT_EQ(g.RefreshRegister(v, 3, 0), 255);
    EXPECT_EQ(s.encoder.GetLastNode(), mark);
    EXPECT_FALSE(g.vectorFile.unlocked[vr]);
    EXPECT_FALSE(g.generalFile.unlocked[gr]);
}

// ---- context operands ----

// The thread-loop words are slots 41-44; any other number reads slot 41.
TYPED_TEST(CodeGeneratorOperandTest, ThreadLoopWords) {
    constexpr int L = TypeParam::value;
    TestShader<L> s(SHADER_TYPE_COMPUTE);
    const ContextLayout& layout = *s.gen.contextLayout;
    const struct {
        int32_t number;
        int32_t slot;
    } cases[] = {{0, 41}, {1, 42}, {2, 43}, {3, 44}, {4, 41}, {-1, 41}, {1000, 41}};
    for (const auto& c : cases) {
        const COperand* op = s.gen.GetThreadLoopOperand(c.number);
        EXPECT_EQ(op->GetBaseRegister(), layout.GetBaseRegister(c.slot)) << c.number;
        EXPECT_EQ(op->GetDisplacement(), layout.GetOffset(c.slot, 0, 0)) << c.number;
        EXPECT_EQ(op->GetWidth(), 64u) << c.number;
    }
}

// ---- run natively ----

constexpr uint32_t kFirstTemp = 8;
constexpr uint32_t T(uint32_t i) { return kFirstTemp + i; }

// t1 = t0 + the array element that an indexed read left to its user addresses. At a literal
// index the read is folded into the add's memory operand (four lanes: the index scaled by 4);
// at a computed index it keeps its bounds test, so an index outside the array reads 0.
TYPED_TEST(CodeGeneratorOperandTest, IndexedReadsLeftToTheirUser) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    struct Case {
        const char* name;
        uint32_t lanes;
        bool computed;
    };
    for (const Case& c : {Case{"literal index, four lanes", 4, false}, Case{"literal index, one lane", 1, false},
                          Case{"computed index, one lane", 1, true}}) {
        SCOPED_TRACE(c.name);
        TestShader<L> s(SHADER_TYPE_CUSTOM, 32, 0,
                        [](CDeclarations& d) {
                            d.SetCompileFlags(0x200);
                            d.DeclareIndexableTemp(0, 4);
                        },
                        c.lanes);
        s.gen.deferIndexedLoads = true;
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        auto* read = c.computed ? b.Op(12, {nullptr, b.Load(4 * T(2), 6)}) : b.Op(12, {});
        read->arrayIndex = 0;
        if (!c.computed) read->operands[2].value = dagtest::Immediate(16 * 2);
        b.Store(b.Op(41, {b.Load(4 * T(0)), read}), 4 * T(1));
        auto entry = s.CompileOne(block);
        size_t tests = 0;
        for (const auto& d : s.Decoded()) tests += d.instruction.mnemonic == ZYDIS_MNEMONIC_CMOVNB;
        EXPECT_EQ(tests, c.computed ? 1u : 0u) << "the bounds test";

        TempContext context(*s.gen.contextLayout, SHADER_TYPE_CUSTOM, c.lanes);
        ASSERT_TRUE(context.Valid());
        // Element k of the array holds 100 k + lane (+ 0.5 as floats).
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t flat = s.decl->GetFlatComponentIndex(0, k, 0);
            std::vector<uint32_t> values;
            for (uint32_t lane = 0; lane < c.lanes; ++lane) values.push_back(Bits(100.0f * k + lane + 0.5f));
            context.SetTempLanes(static_cast<uint32_t>(flat >> 2), values);
        }
        std::vector<uint32_t> addend;
        for (uint32_t lane = 0; lane < c.lanes; ++lane) addend.push_back(Bits(1000.0f * (lane + 1)));
        context.SetTempLanes(T(0), addend);
        const auto expect = [&](float element0) {
            std::vector<uint32_t> out;
            for (uint32_t lane = 0; lane < c.lanes; ++lane)
                out.push_back(Bits(1000.0f * (lane + 1) + (element0 < 0 ? 0.0f : element0 + lane)));
            return out;
        };
        if (!c.computed) {
            entry(context.Pointer());
            EXPECT_EQ(context.Get(T(1)), expect(200.5f));
            continue;
        }
        for (uint32_t k = 0; k < 4; ++k) {
            context.SetTemp(T(2), 16 * k, 0, 0, 0);
            entry(context.Pointer());
            EXPECT_EQ(context.Get(T(1)), expect(100.0f * k + 0.5f)) << k;
        }
        for (uint32_t outside : {64u, 0xFFFFFFF0u, 0x80000000u}) {
            context.SetTemp(T(2), outside, 0, 0, 0);
            entry(context.Pointer());
            EXPECT_EQ(context.Get(T(1)), expect(-1.0f)) << std::hex << outside;
        }
    }
}

// A value that two nodes read, spilled between them, is reloaded once and both results are
// right: t2 = s * t0 and t3 = s + t0 with s = t0 + t1 spilled before the readers run.
TYPED_TEST(CodeGeneratorOperandTest, ASpilledValueWithTwoReadersRunsRight) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    TestShader<L> s;
    TestLayout<L>& g = s.gen;
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    auto* x = b.Load(0);
    auto* y = b.Load(4);
    auto* sum = b.Op(41, {x, y});
    auto* x2 = b.Load(0);
    auto* product = b.Op(40, {x2, sum});
    auto* total = b.Op(41, {x2, sum});
    auto* storeProduct = b.Store(product, 8);
    auto* storeTotal = b.Store(total, 12);
    g.EmitPrologue();
    for (ExpressionQuad* n : {static_cast<ExpressionQuad*>(x), static_cast<ExpressionQuad*>(y),
                              static_cast<ExpressionQuad*>(sum), static_cast<ExpressionQuad*>(x2)})
        g.EmitNode(n, 0);
    g.vectorFile.SpillRegister(sum, 0, nullptr);
    ASSERT_TRUE(sum->HasSpillSlot(0));
    CInstructionNode* mark = s.encoder.GetLastNode();
    g.EmitNode(product, 0);
    EXPECT_EQ(SpillReads(mark), 1) << "reloaded for its two readers";
    mark = s.encoder.GetLastNode();
    g.EmitNode(total, 0);
    EXPECT_EQ(SpillReads(mark), 0) << "the second reader finds the register";
    g.EmitNode(storeProduct, 0);
    g.EmitNode(storeTotal, 0);
    g.EmitEpilogue();
    g.FinishFrame(true);
    auto entry = g.Finish();
    TempContext c(*g.contextLayout);
    c.SetTempFloat(0, 1, 2, 3, 4);
    c.SetTempFloat(1, 10, 20, 30, 40);
    entry(c.Pointer());
    EXPECT_EQ(c.Get(2), (std::vector<uint32_t>{Bits(11), Bits(44), Bits(99), Bits(176)}));
    EXPECT_EQ(c.Get(3), (std::vector<uint32_t>{Bits(12), Bits(24), Bits(36), Bits(48)}));
}

}  // namespace
}  // namespace codegentest
