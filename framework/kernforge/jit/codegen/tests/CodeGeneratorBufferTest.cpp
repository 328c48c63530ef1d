// The memory emitters of the generic generator, run natively through the test layout: raw and
// structured buffer access at one, four and eight lanes on views that end at a guard page
// (through the buffer routines, and open-coded at level 3) against a reference computed here;
// shared memory; typed views through recording routines; every atomic operation on raw,
// structured and typed views and on shared memory, from several threads at once, and the hidden
// counters; bounds-checked element addresses and indexed loads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>

#include "framework/kernforge/jit/codegen/tests/CodeGenTestSupport.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"
#include "framework/kernforge/jit/runtime/tests/RuntimeTestSupport.h"

namespace codegentest {
namespace {

using WGFShaderCompiler::test::GuardedBuffer;
using WGFShaderCompilerEncoder::test::Decoded;

template <class T>
class CodeGeneratorBufferTest : public ::testing::Test {};
using Levels = ::testing::Types<std::integral_constant<int, 1>, std::integral_constant<int, 2>,
                                std::integral_constant<int, 3>>;
TYPED_TEST_SUITE(CodeGeneratorBufferTest, Levels);

void SetEntry(ExpressionQuad* n, int entry, uint32_t value) { n->operands[entry].value = dagtest::Immediate(value); }

// The temps the tests use start at 8: compute shaders keep their system values in the first ones.
constexpr uint32_t kFirstTemp = 8;
constexpr uint32_t T(uint32_t i) { return kFirstTemp + i; }
constexpr uint32_t Flat(uint32_t i) { return 4 * T(i); }
// The four words of a temp of a one-lane context (its four components).
std::vector<uint32_t> Four(TempContext& c, uint32_t reg) {
    const uint32_t* p = c.Temp(reg);
    return std::vector<uint32_t>(p, p + 4);
}
uint32_t* Words(uint8_t* p) { return reinterpret_cast<uint32_t*>(p); }

// ---- raw and structured views ----

struct Access {
    bool structured;
    bool load;
    uint32_t mask;
    bool literalOffset;  // structured: entry 5 the literal `offset`
    uint32_t offset;
};

// What the buffer routines do with one lane and component: the byte position reached, or -1.
int64_t Reached(const Access& a, uint32_t bytes, uint32_t stride, uint32_t count, int32_t address, uint32_t index,
                uint32_t component) {
    if (!a.structured) {
        const int64_t o = address;
        if (o < 0 || (o & 3) != 0 || o + 4 * (component + 1) > int64_t{bytes}) return -1;
        return o + 4 * component;
    }
    const int64_t o = static_cast<int32_t>(a.literalOffset ? a.offset : static_cast<uint32_t>(address));
    if (o < 0 || (o & 3) != 0 || o + 4 * (component + 1) > int64_t{stride} || index >= count) return -1;
    return int64_t{index} * stride + o + 4 * component;
}

template <int L>
void RunViewAccess(uint32_t lanes, const Access& a, bool maskedBlock, bool uniformIndex = false) {
    SCOPED_TRACE(::testing::Message() << "lanes " << lanes << " structured " << a.structured << " load " << a.load
                                      << " mask " << a.mask << " literal offset " << a.literalOffset << " offset "
                                      << a.offset << " masked block " << maskedBlock << " uniform " << uniformIndex);
    const uint32_t stride = 16, count = 4, bytes = 64;
    TestShader<L> s(SHADER_TYPE_CUSTOM, 16, 0,
                    [&](CDeclarations& d) { d.DeclareUAV(0, a.structured ? 12 : 11, a.structured ? stride : 0); },
                    lanes);
    auto& block = s.NewBlock();
    block.divergent = maskedBlock ? 1 : 0;
    auto b = s.Builder(block);
    const int32_t kind = a.structured ? (a.load ? 143 : 144) : (a.load ? 141 : 142);
    ExpressionQuad* n = a.structured ? b.Op(kind, {b.Load(Flat(3), 6), nullptr, nullptr, nullptr, a.literalOffset ? nullptr : b.Load(Flat(2), 6)})
                                     : b.Op(kind, {nullptr, nullptr, nullptr, nullptr, b.Load(Flat(2), 6)});
    if (a.structured && a.literalOffset) SetEntry(n, 5, a.offset);
    // The lanes' indices and addresses differ (the DAG builders mark such values varying).
    for (int e : {1, 5})
        if (n->operands[e].node != nullptr) n->operands[e].node->varying = uniformIndex ? 0 : 1;
    SetEntry(n, 6, 0);
    n->operands[7].value = dagtest::RegisterKey(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 0);
    SetEntry(n, 8, a.mask);
    if (a.load) b.Store(b.Load(Flat(0)), Flat(1))->orderPredecessors.Append(n);
    auto entry = s.CompileOne(block);

    GuardedBuffer buffer(bytes);
    for (uint32_t i = 0; i < bytes / 4; ++i) buffer.as<uint32_t>()[i] = 0x1000 + i;
    VdxResourceDesc desc;
    desc.View.ElementCount = a.structured ? count : bytes;
    desc.View.Stride = a.structured ? stride : 0;
    desc.View.Data = buffer.data();
    TempContext c(*s.gen.contextLayout, SHADER_TYPE_CUSTOM, lanes);
    ASSERT_TRUE(c.Valid());
    c.Get()->BindUAV(0, &desc);
    // Addresses (or offsets) and structure indices with the edges in every group of lanes; no
    // two lanes reach one word (the order of such stores is the routine's).
    const int32_t addresses[8] = {0, 16, 62, -4, 56, 64, static_cast<int32_t>(0x80000000u), 36};
    const uint32_t indices[8] = {0, 3, 4, 0xFFFFFFFF, 1, 5, 2, 4};
    const int32_t offsets[8] = {4, 12, 0, -4, 8, 6, 4, 0};
    std::vector<int32_t> address(lanes);
    std::vector<uint32_t> index(lanes);
    for (uint32_t l = 0; l < lanes; ++l) {
        const uint32_t k = lanes == 1 ? 4 : l;
        address[l] = a.structured ? offsets[k] : addresses[k];
        index[l] = uniformIndex ? 1 : indices[k];
    }
    std::memcpy(c.Temp(T(2)), address.data(), 4 * lanes);
    std::memcpy(c.Temp(T(3)), index.data(), 4 * lanes);
    std::vector<uint32_t> laneMask(lanes, 1);
    if (lanes > 1) laneMask[1] = 0;
    std::memcpy(c.Slot(20, 0, 0), laneMask.data(), 4 * lanes);
    // Block 1 holds store values, block 0 a pattern that loads replace.
    for (uint32_t i = 0; i < 4 * lanes; ++i) {
        Words(c.Slot(15, 1, 0))[i] = 0xAB000000 + i;
        Words(c.Slot(15, 0, 0))[i] = 0xEEEEEEEE;
    }
    entry(c.Pointer());

    std::vector<uint32_t> expected(bytes / 4);
    for (uint32_t i = 0; i < bytes / 4; ++i) expected[i] = 0x1000 + i;
    for (uint32_t l = 0; l < lanes; ++l) {
        for (uint32_t comp = 0; comp < 4; ++comp) {
            if (!(a.mask & (1u << comp))) continue;
            const int64_t at = Reached(a, bytes, stride, count, address[l], index[l], comp);
            const bool active = !(maskedBlock && !a.load && lanes > 1 && laneMask[l] == 0);
            if (a.load) {
                const uint32_t got = Words(c.Slot(15, 0, 0))[comp * lanes + l];
                EXPECT_EQ(got, at < 0 ? 0u : 0x1000 + static_cast<uint32_t>(at / 4)) << "lane " << l << " component " << comp;
            } else if (at >= 0 && active) {
                expected[static_cast<size_t>(at / 4)] = 0xAB000000 + comp * lanes + l;
            }
        }
    }
    if (!a.load) {
        for (uint32_t i = 0; i < bytes / 4; ++i) EXPECT_EQ(buffer.as<uint32_t>()[i], expected[i]) << "word " << i;
    }
}

TYPED_TEST(CodeGeneratorBufferTest, ViewsAtTheEdgesOfTheirBuffers) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    const Access accesses[] = {
        {false, true, 0xF, false, 0},  {false, true, 0x5, false, 0}, {false, false, 0xF, false, 0},
        {false, false, 0x9, false, 0}, {true, true, 0x7, true, 4},   {true, true, 0xF, true, 0},
        {true, true, 0xF, true, 8},    {true, false, 0x3, true, 8},  {true, true, 0x3, false, 0},
        {true, false, 0xF, false, 0},
    };
    for (uint32_t lanes : {1u, 4u, 8u}) {
        if (lanes == 8 && L != 3) continue;
        for (const Access& a : accesses) {
            RunViewAccess<L>(lanes, a, false);
            if (!a.load && lanes > 1) RunViewAccess<L>(lanes, a, true);
            // One structure for every lane: level 3 reads it once and replicates it.
            if (a.structured && a.load && a.literalOffset) RunViewAccess<L>(lanes, a, false, true);
        }
    }
}

// Level 3 open-codes the accesses of one and four lanes with a literal view index; the routines
// serve levels 1 and 2, eight lanes and the cases it leaves (an offset that may leave the
// structure).
TYPED_TEST(CodeGeneratorBufferTest, InlineOrRoutineByLevel) {
    constexpr int L = TypeParam::value;
    const auto calls = [](int32_t kind, uint32_t offset, uint32_t mask) {
        TestShader<L> s(SHADER_TYPE_CUSTOM, 16, 0, [](CDeclarations& d) { d.DeclareUAV(0, 12, 16); });
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        ExpressionQuad* n = b.Op(kind, {b.Load(Flat(3), 6), nullptr, nullptr, nullptr, kind < 143 ? b.Load(Flat(2), 6) : nullptr});
        if (kind >= 143) SetEntry(n, 5, offset);
        SetEntry(n, 6, 0);
        n->operands[7].value = dagtest::RegisterKey(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 0);
        SetEntry(n, 8, mask);
        b.Store(b.Load(Flat(0)), Flat(1))->orderPredecessors.Append(n);
        s.CompileOne(block);
        size_t n_calls = 0;
        for (const Decoded& d : s.Decoded()) n_calls += d.instruction.mnemonic == ZYDIS_MNEMONIC_CALL;
        return n_calls;
    };
    EXPECT_EQ(calls(141, 0, 0xF), L == 3 ? 0u : 1u);
    EXPECT_EQ(calls(143, 12, 0x1), L == 3 ? 0u : 1u);
    EXPECT_EQ(calls(143, 12, 0xF), 1u) << "12 + 3 x 4 passes the structure";
    EXPECT_EQ(calls(143, 2, 0x1), 1u) << "a misaligned offset";
}

// ---- shared memory ----

template <int L>
void RunSharedMemory(uint32_t lanes, bool structured, bool load) {
    SCOPED_TRACE(::testing::Message() << "lanes " << lanes << " structured " << structured << " load " << load);
    TestShader<L> s(SHADER_TYPE_COMPUTE, 16, 0,
                    [&](CDeclarations& d) {
                        const uint32_t group[3] = {1, 1, 1};
                        d.SetThreadGroupSize(group);
                        d.DeclareTGSM(0, 0, 16, 4);
                        if (structured)
                            d.DeclareTGSM(1, 1, 8, 16);
                        else
                            d.DeclareTGSM(1, 0, 128, 1);
                    },
                    lanes);
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    const int32_t kind = structured ? (load ? 143 : 144) : (load ? 141 : 142);
    ExpressionQuad* n = structured ? b.Op(kind, {b.Load(Flat(3), 6), nullptr, nullptr, nullptr, b.Load(Flat(2), 6)})
                                   : b.Op(kind, {nullptr, nullptr, nullptr, nullptr, b.Load(Flat(2), 6)});
    SetEntry(n, 6, 1);
    n->operands[7].value = dagtest::RegisterKey(OPERAND_TYPE_THREAD_GROUP_SHARED_MEMORY, 1);
    SetEntry(n, 8, 0xB);
    for (int e : {1, 5})
        if (n->operands[e].node != nullptr) n->operands[e].node->varying = 1;
    if (load) b.Store(b.Load(Flat(0)), Flat(1))->orderPredecessors.Append(n);
    auto entry = s.CompileOne(block);
    TempContext c(*s.gen.contextLayout, SHADER_TYPE_COMPUTE, lanes, s.container.get());
    ASSERT_TRUE(c.Valid());
    const int32_t base = s.decl->GetTGSMOffset(1);
    uint32_t* shared = Words(c.Slot(28, 0, 0) + base);
    for (uint32_t i = 0; i < 32; ++i) shared[i] = 0x500 + i;
    std::vector<uint32_t> address(lanes), index(lanes);
    for (uint32_t l = 0; l < lanes; ++l) {
        address[l] = structured ? 0 : 16 * (l % 7);  // structures are read whole (shared memory is not tested)
        index[l] = (l * 3) % 8;
    }
    std::memcpy(c.Temp(T(2)), address.data(), 4 * lanes);
    std::memcpy(c.Temp(T(3)), index.data(), 4 * lanes);
    for (uint32_t i = 0; i < 4 * lanes; ++i) Words(c.Slot(15, 1, 0))[i] = 0xCD000000 + i;
    entry(c.Pointer());
    std::vector<uint32_t> expected(32);
    for (uint32_t i = 0; i < 32; ++i) expected[i] = 0x500 + i;
    for (uint32_t l = 0; l < lanes; ++l) {
        const uint32_t byte = structured ? 16 * index[l] + address[l] : address[l];
        for (uint32_t comp : {0u, 1u, 3u}) {
            const uint32_t word = byte / 4 + comp;
            if (load)
                EXPECT_EQ(Words(c.Slot(15, 0, 0))[comp * lanes + l], word < 32 ? 0x500 + word : 0u) << l << "." << comp;
            else if (word < 32)
                expected[word] = 0xCD000000 + comp * lanes + l;
        }
    }
    if (!load) {
        for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(shared[i], expected[i]) << "word " << i;
    }
}

TYPED_TEST(CodeGeneratorBufferTest, SharedMemory) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    for (uint32_t lanes : {1u, 4u})
        for (bool structured : {false, true})
            for (bool load : {true, false}) RunSharedMemory<L>(lanes, structured, load);
}

// A structured g# load at a literal index and offset, open-coded at level 3 as one 16-byte load:
// the byte offset's low bits are cleared, the address wraps inside 32 KB, the last word of the
// window is read (its 16 bytes stay inside the area), and with four lanes only the components of
// the mask (0b0101) are written, each word in every lane.
TEST(CodeGeneratorBufferLevel3Test, SharedLoadAtALiteralAddress) {
    constexpr int L = 3;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks AVX";
    struct Case {
        uint32_t index, offset, word;  // the word of g0 the load starts at
    };
    for (const Case& k : {Case{1, 6, 5}, Case{2048, 4, 1}, Case{2047, 12, 8191}, Case{0, 0, 0}}) {
        for (const uint32_t lanes : {1u, 4u}) {
            SCOPED_TRACE(::testing::Message() << "index " << k.index << " offset " << k.offset << " lanes " << lanes);
            TestShader<L> s(SHADER_TYPE_COMPUTE, 16, 0,
                            [&](CDeclarations& d) {
                                const uint32_t group[3] = {1, 1, 1};
                                d.SetThreadGroupSize(group);
                                d.DeclareTGSM(0, 1, 2048, 16);
                            },
                            lanes);
            auto& block = s.NewBlock();
            auto b = s.Builder(block);
            ExpressionQuad* n = b.Op(143, {});
            SetEntry(n, 1, k.index);
            SetEntry(n, 5, k.offset);
            SetEntry(n, 6, 0);
            n->operands[7].value = dagtest::RegisterKey(OPERAND_TYPE_THREAD_GROUP_SHARED_MEMORY, 0);
            SetEntry(n, 8, 0x5);
            b.Store(b.Load(Flat(0)), Flat(1))->orderPredecessors.Append(n);
            auto entry = s.CompileOne(block);
            // One load from the window at a displacement alone: no address computed at run time.
            size_t loads = 0, indexed = 0;
            for (const Decoded& d : s.Decoded()) {
                if (d.text.rfind("vmovups xmm", 0) != 0 || d.text.find('[') == std::string::npos) continue;
                ++loads;
                indexed += d.text.find('*') != std::string::npos;
            }
            EXPECT_EQ(loads, 1u);
            EXPECT_EQ(indexed, 0u);
            TempContext c(*s.gen.contextLayout, SHADER_TYPE_COMPUTE, lanes, s.container.get());
            ASSERT_TRUE(c.Valid());
            uint32_t* shared = Words(c.Slot(28, 0, 0) + s.decl->GetTGSMOffset(0));
            for (uint32_t i = 0; i < 8192; ++i) shared[i] = 0x10000 + i;
            for (uint32_t i = 0; i < 4 * lanes; ++i) Words(c.Slot(15, 0, 0))[i] = 0xEEEEEEEE;
            entry(c.Pointer());
            const uint32_t* result = Words(c.Slot(15, 0, 0));
            if (lanes == 1) {
                // One lane: the four words as loaded (past the window's end, the area's padding).
                for (uint32_t comp = 0; comp < 4; ++comp)
                    if (k.word + comp < 8192) {
                        EXPECT_EQ(result[comp], 0x10000 + k.word + comp) << comp;
                    }
                continue;
            }
            for (uint32_t comp = 0; comp < 4; ++comp) {
                for (uint32_t l = 0; l < lanes; ++l) {
                    const uint32_t got = result[comp * lanes + l];
                    if (comp == 1 || comp == 3) {
                        EXPECT_EQ(got, 0xEEEEEEEEu) << comp << "." << l;
                    } else if (k.word + comp < 8192) {
                        EXPECT_EQ(got, 0x10000 + k.word + comp) << comp << "." << l;
                    }
                }
            }
        }
    }
}

// The routine calls' argument lists: four arguments in registers for a raw load (32 bytes
// reserved), five for a structured load (48 bytes, the descriptor at [rsp + 32]), six for a
// structured store of four lanes under a partial mask (the lane mask at [rsp + 32], the
// descriptor at [rsp + 40]). Levels 1 and 2 (level 3 open-codes literal slots); the code is
// decoded, not run.
template <class T>
class CodeGeneratorBufferRoutineTest : public ::testing::Test {};
using RoutineLevels = ::testing::Types<std::integral_constant<int, 1>, std::integral_constant<int, 2>>;
TYPED_TEST_SUITE(CodeGeneratorBufferRoutineTest, RoutineLevels);

TYPED_TEST(CodeGeneratorBufferRoutineTest, RoutineArgumentLists) {
    constexpr int L = TypeParam::value;
    struct Case {
        int32_t kind;
        uint32_t lanes;
        bool masked;
        const char* reserve;
        std::vector<int32_t> stackSlots;
    };
    const Case cases[] = {{141, 1, false, "sub rsp, 0x20", {}},
                          {143, 1, false, "sub rsp, 0x30", {0x20}},
                          {144, 4, true, "sub rsp, 0x30", {0x20, 0x28}},
                          {144, 4, false, "sub rsp, 0x30", {0x20}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << k.kind << " lanes " << k.lanes << " masked " << k.masked);
        const bool structured = k.kind == 143 || k.kind == 144;
        TestShader<L> s(SHADER_TYPE_CUSTOM, 16, 0, [&](CDeclarations& d) { d.DeclareUAV(0, structured ? 12 : 11, 16); },
                        k.lanes);
        auto& block = s.NewBlock();
        block.divergent = k.masked ? 1 : 0;
        auto b = s.Builder(block);
        ExpressionQuad* n = structured ? b.Op(k.kind, {b.Load(Flat(3), 6), nullptr, nullptr, nullptr, b.Load(Flat(2), 6)})
                                       : b.Op(k.kind, {nullptr, nullptr, nullptr, nullptr, b.Load(Flat(2), 6)});
        SetEntry(n, 6, 0);
        n->operands[7].value = dagtest::RegisterKey(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 0);
        SetEntry(n, 8, 0xF);
        b.Store(b.Load(Flat(0)), Flat(1))->orderPredecessors.Append(n);
        s.CompileOne(block);
        bool reserved = false;
        std::vector<int32_t> slots;
        for (const Decoded& d : s.Decoded()) {
            reserved |= d.text == k.reserve;
            for (int32_t at : {0x20, 0x28, 0x30})
                if (d.text.rfind("mov [rsp+0x" + std::to_string(at / 16) + std::to_string(at % 16) + "], r", 0) == 0)
                    slots.push_back(at);
        }
        EXPECT_TRUE(reserved) << k.reserve;
        EXPECT_EQ(slots, k.stackSlots);
    }
}

// ---- typed views ----

struct TypedLog {
    int calls = 0;
    int which = -1;
    uint64_t args[4] = {};
} gTyped;

template <int K>
__attribute__((ms_abi)) void TypedRoutine(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
    ++gTyped.calls;
    gTyped.which = K;
    gTyped.args[0] = a;
    gTyped.args[1] = b;
    gTyped.args[2] = c;
    gTyped.args[3] = d;
    if (K < 10) std::memset(reinterpret_cast<void*>(c), 0x11, 16);  // a load writes its values
}

TYPED_TEST(CodeGeneratorBufferTest, TypedViewsThroughTheirRoutines) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    struct Case {
        uint32_t lanes;
        bool load, maskedBlock;
        uint32_t offset;
    };
    const Case cases[] = {{1, true, false, 1064},  {4, true, false, 1192},  {8, true, false, 1208},
                          {1, false, true, 1216},  {4, false, false, 1224}, {8, false, false, 1232},
                          {4, false, true, 1240},  {8, false, true, 1248}};
    for (const Case& k : cases) {
        if (k.lanes == 8 && L != 3) continue;
        TestShader<L> s(SHADER_TYPE_CUSTOM, 16, 0, {}, k.lanes);
        auto& block = s.NewBlock();
        block.divergent = k.maskedBlock ? 1 : 0;
        auto b = s.Builder(block);
        ExpressionQuad* n = b.Op(k.load ? 145 : 146, {});
        SetEntry(n, 6, 2);
        if (k.load) b.Store(b.Load(Flat(0)), Flat(1))->orderPredecessors.Append(n);
        auto entry = s.CompileOne(block);
        VdxResourceDesc desc;
        desc.RoutineAt(k.offset) = reinterpret_cast<void*>(k.load ? &TypedRoutine<1> : &TypedRoutine<11>);
        TempContext c(*s.gen.contextLayout, SHADER_TYPE_CUSTOM, k.lanes);
        c.Get()->BindUAV(2, &desc);
        gTyped = {};
        entry(c.Pointer());
        ASSERT_EQ(gTyped.calls, 1) << k.offset;
        EXPECT_EQ(gTyped.args[0], reinterpret_cast<uint64_t>(&desc));
        EXPECT_EQ(gTyped.args[1], reinterpret_cast<uint64_t>(c.Slot(15, 1, 0)));
        EXPECT_EQ(gTyped.args[2], reinterpret_cast<uint64_t>(c.Slot(15, k.load ? 0 : 2, 0)));
        if (k.offset == 1240 || k.offset == 1248) {
            EXPECT_EQ(gTyped.args[3], reinterpret_cast<uint64_t>(c.Slot(20, 0, 0)));
        }
        // An empty routine slot and an unbound view: no call; a load reads 0.
        for (bool unbound : {false, true}) {
            desc.RoutineAt(k.offset) = nullptr;
            if (unbound) c.Get()->BindUAV(2, nullptr);
            std::memset(c.Slot(15, 0, 0), 0x77, 16 * k.lanes);
            gTyped = {};
            entry(c.Pointer());
            EXPECT_EQ(gTyped.calls, 0);
            if (k.load) {
                for (uint32_t i = 0; i < 4 * k.lanes; ++i) EXPECT_EQ(Words(c.Slot(15, 0, 0))[i], 0u);
            }
        }
    }
}

// ---- atomics ----

enum Op : uint32_t { kAnd = 1, kAdd, kSMax, kSMin, kOr, kUMax, kUMin, kXor, kExchange, kCompare };

uint32_t Apply(uint32_t op, uint32_t old, uint32_t value, uint32_t second) {
    switch (op) {
        case kAnd: return old & value;
        case kAdd: return old + value;
        case kSMax: return static_cast<uint32_t>(std::max(static_cast<int32_t>(old), static_cast<int32_t>(value)));
        case kSMin: return static_cast<uint32_t>(std::min(static_cast<int32_t>(old), static_cast<int32_t>(value)));
        case kOr: return old | value;
        case kUMax: return std::max(old, value);
        case kUMin: return std::min(old, value);
        case kXor: return old ^ value;
        case kExchange: return value;
        default: return old == value ? second : old;
    }
}

// Element routine of the test's typed view: the address of word x of the view's buffer.
__attribute__((ms_abi)) void* TypedElement(const VdxResourceDesc* desc, const uint32_t* coordinates) {
    return static_cast<uint32_t*>(desc->View.Data) + coordinates[0];
}

enum Target { kRaw, kStructured, kTyped, kShared };

// One atomic node on lane 0: the result (for the immediate kinds) stored into t1.
template <int L>
struct AtomicShader {
    TestShader<L> s;
    ShaderEntryPoint entry = nullptr;
    AtomicShader(Target target, uint32_t op, bool withResult)
        : s(target == kShared ? SHADER_TYPE_COMPUTE : SHADER_TYPE_CUSTOM, 16, 0,
            [&](CDeclarations& d) {
                const uint32_t group[3] = {1, 1, 1};
                d.SetThreadGroupSize(group);
                d.DeclareUAV(0, target == kStructured ? 12 : target == kTyped ? 1 : 11, target == kStructured ? 16 : 0);
                d.DeclareTGSM(0, 0, 8, 4);
                d.DeclareTGSM(1, 1, 4, 16);
            },
            1) {
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        const bool compare = op == kCompare;
        int32_t kind;
        if (target == kTyped)
            kind = withResult ? (compare ? 155 : 153) : (compare ? 151 : 149);
        else
            kind = withResult ? (compare ? 154 : 152) : (compare ? 150 : 148);
        ExpressionQuad* n = b.Op(kind, {b.Load(Flat(2), 6), b.Load(Flat(3), 6)});
        SetEntry(n, 6, target == kShared ? 1 : 0);
        n->operands[7].value = dagtest::RegisterKey(
            target == kShared ? OPERAND_TYPE_THREAD_GROUP_SHARED_MEMORY : OPERAND_TYPE_UNORDERED_ACCESS_VIEW,
            target == kShared ? 1 : 0);
        SetEntry(n, 9, target == kStructured || target == kShared ? 12 : 11);
        n->operands[10].node = b.Load(Flat(4), 6);
        n->operands[10].node->users.Append(n);
        if (compare) {
            n->operands[11].node = b.Load(Flat(5), 6);
            n->operands[11].node->users.Append(n);
        }
        SetEntry(n, 12, op);
        if (withResult) b.Store(n, Flat(1));
        entry = s.CompileOne(block);
    }
};

// A view (u#) whose slot is computed at run time is refused when compiling (-5) by every
// emitter that addresses views: raw and structured access, typed access, atomics and counters.
TYPED_TEST(CodeGeneratorBufferTest, ViewsAtAComputedSlotAreRefused) {
    constexpr int L = TypeParam::value;
    for (const int32_t kind : {141, 144, 145, 146, 148, 152, 153, 156}) {
        SCOPED_TRACE(kind);
        TestShader<L> s(SHADER_TYPE_CUSTOM, 16, 0, [](CDeclarations& d) { d.DeclareUAV(0, 11, 0); }, 1);
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        ExpressionQuad* n = b.Op(kind, {b.Load(Flat(3), 6), nullptr, nullptr, nullptr, b.Load(Flat(2), 6)});
        n->operands[6].node = b.Load(Flat(4), 6);
        n->operands[6].node->users.Append(n);
        n->operands[7].value = dagtest::RegisterKey(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 0);
        SetEntry(n, 9, 11);
        n->operands[10].node = b.Load(Flat(5), 6);
        n->operands[10].node->users.Append(n);
        SetEntry(n, 12, 2);
        b.Store(b.Load(Flat(0)), Flat(1))->orderPredecessors.Append(n);
        try {
            s.CompileOne(block);
            ADD_FAILURE() << "compiled";
        } catch (const VordaException& e) {
            EXPECT_EQ(e.code(), -5);
        }
    }
}

// A view of eight words (two structures of 16 bytes) at the end of a guard page.
struct AtomicTarget {
    GuardedBuffer buffer{32};
    VdxResourceDesc desc;
    explicit AtomicTarget(Target target) {
        desc.View.ElementCount = target == kStructured ? 2 : target == kTyped ? 8 : 32;
        desc.View.Stride = target == kStructured ? 16 : 0;
        desc.View.Data = buffer.data();
        desc.RoutineAt(kTypedElementOffset) = reinterpret_cast<void*>(&TypedElement);
    }
    static constexpr uint32_t kTypedElementOffset = 1256;
    uint32_t* words() { return buffer.as<uint32_t>(); }
};

TYPED_TEST(CodeGeneratorBufferTest, AtomicOperationsOnEveryTarget) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    const uint32_t values[][2] = {{0x80000001, 5}, {7, 0xFFFFFFF0}, {0x12345678, 0x12345678}};
    for (Target target : {kRaw, kStructured, kTyped, kShared}) {
        for (uint32_t op = kAnd; op <= kCompare; ++op) {
            for (bool withResult : {false, true}) {
                if (op == kExchange && !withResult) continue;  // exchange exists as an immediate form only
                AtomicShader<L> a(target, op, withResult);
                for (const auto& v : values) {
                    SCOPED_TRACE(::testing::Message() << "target " << target << " op " << op << " result " << withResult
                                                      << std::hex << " old " << v[0] << " value " << v[1]);
                    AtomicTarget view(target);
                    TempContext c(*a.s.gen.contextLayout, target == kShared ? SHADER_TYPE_COMPUTE : SHADER_TYPE_CUSTOM, 1,
                                  a.s.container.get());
                    ASSERT_TRUE(c.Valid());
                    // Word 5 of the view (or of g1): byte 20, or structure 1 at byte 4, or element 5.
                    uint32_t* words = target == kShared ? Words(c.Slot(28, 0, 0) + a.s.decl->GetTGSMOffset(1))
                                                        : view.words();
                    const uint32_t word = 5;
                    const bool twoPart = target == kStructured || target == kShared;
                    for (uint32_t i = 0; i < 8; ++i) words[i] = 0x100 + i;
                    words[word] = v[0];
                    if (target != kShared) c.Get()->BindUAV(0, &view.desc);
                    Words(c.Slot(15, 1, 0))[0] = word;  // the typed view's coordinates
                    c.SetTemp(T(2), twoPart ? 1 : 20, 0, 0, 0);
                    c.SetTemp(T(3), twoPart ? 4 : 0, 0, 0, 0);
                    c.SetTemp(T(4), v[1], 0, 0, 0);
                    c.SetTemp(T(5), 0xAAAA5555, 0, 0, 0);
                    a.entry(c.Pointer());
                    for (uint32_t i = 0; i < 8; ++i)
                        EXPECT_EQ(words[i], i == word ? Apply(op, v[0], v[1], 0xAAAA5555) : 0x100 + i) << "word " << i;
                    if (withResult) {
                        EXPECT_EQ(c.Get(T(1))[0], v[0]) << "the old value";
                    }
                }
            }
        }
    }
}

// A raw address of 6 or -4, and a structured offset of stride - 3, skip the operation (and give
// 0); the last dword of the buffer and offset stride - 4 are reached.
TYPED_TEST(CodeGeneratorBufferTest, AtomicsOutOfRangeChangeNothing) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    struct Case {
        Target target;
        uint32_t first, second;  // entry 1 (address or structure index) and entry 2 (byte offset)
        int32_t word;            // -1: skipped
    };
    const Case cases[] = {{kRaw, 6, 0, -1},         {kRaw, static_cast<uint32_t>(-4), 0, -1}, {kRaw, 28, 0, 7},
                          {kRaw, 32, 0, -1},        {kStructured, 1, 12, 7},                  {kStructured, 1, 13, -1},
                          {kStructured, 2, 0, -1},  {kStructured, 0xFFFFFFFF, 0, -1}};
    for (const Case& k : cases) {
        AtomicShader<L> a(k.target, kAdd, true);
        AtomicTarget view(k.target);
        TempContext c(*a.s.gen.contextLayout, SHADER_TYPE_CUSTOM, 1);
        c.Get()->BindUAV(0, &view.desc);
        for (uint32_t i = 0; i < 8; ++i) view.words()[i] = 0x100 + i;
        c.SetTemp(T(2), k.first, 0, 0, 0);
        c.SetTemp(T(3), k.second, 0, 0, 0);
        c.SetTemp(T(4), 1, 0, 0, 0);
        a.entry(c.Pointer());
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ(view.words()[i], 0x100 + i + (static_cast<int32_t>(i) == k.word ? 1u : 0u)) << k.first << " word " << i;
        EXPECT_EQ(c.Get(T(1))[0], k.word < 0 ? 0u : 0x100u + static_cast<uint32_t>(k.word));
    }
    // A typed view without a descriptor, or without an element routine, changes nothing and gives 0.
    for (bool unbound : {true, false}) {
        AtomicShader<L> a(kTyped, kAdd, true);
        AtomicTarget view(kTyped);
        view.desc.RoutineAt(AtomicTarget::kTypedElementOffset) = nullptr;
        TempContext c(*a.s.gen.contextLayout, SHADER_TYPE_CUSTOM, 1);
        if (!unbound) c.Get()->BindUAV(0, &view.desc);
        for (uint32_t i = 0; i < 8; ++i) view.words()[i] = 0x100 + i;
        c.SetTemp(T(4), 1, 0, 0, 0);
        a.entry(c.Pointer());
        for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(view.words()[i], 0x100 + i);
        EXPECT_EQ(c.Get(T(1))[0], 0u);
    }
}

// Shared-memory addresses wrap inside 32 KB: a g0 address of 32768 (and 32770) reaches byte 0.
TYPED_TEST(CodeGeneratorBufferTest, SharedMemoryAtomicsWrap) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    for (uint32_t address : {32768u, 32770u}) {
        TestShader<L> s(SHADER_TYPE_COMPUTE, 16, 0,
                        [](CDeclarations& d) {
                            const uint32_t group[3] = {1, 1, 1};
                            d.SetThreadGroupSize(group);
                            d.DeclareTGSM(0, 0, 64, 1);
                        },
                        1);
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        ExpressionQuad* n = b.Op(148, {b.Load(Flat(2), 6)});
        n->operands[7].value = dagtest::RegisterKey(OPERAND_TYPE_THREAD_GROUP_SHARED_MEMORY, 0);
        SetEntry(n, 9, 11);
        n->operands[10].node = b.Load(Flat(4), 6);
        n->operands[10].node->users.Append(n);
        SetEntry(n, 12, kAdd);
        auto entry = s.CompileOne(block);
        TempContext c(*s.gen.contextLayout, SHADER_TYPE_COMPUTE, 1, s.container.get());
        uint32_t* shared = Words(c.Slot(28, 0, 0) + s.decl->GetTGSMOffset(0));
        shared[0] = 10;
        c.SetTemp(T(2), address, 0, 0, 0);
        c.SetTemp(T(4), 5, 0, 0, 0);
        entry(c.Pointer());
        EXPECT_EQ(shared[0], 15u) << address;
    }
}

// Several threads, each with its own context on one view, end with exact totals.
TYPED_TEST(CodeGeneratorBufferTest, AtomicsFromSeveralThreads) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    for (uint32_t op : {uint32_t{kAdd}, uint32_t{kUMax}}) {
        AtomicShader<L> a(kRaw, op, true);
        AtomicTarget view(kRaw);
        view.words()[0] = 0;
        constexpr int kThreads = 4, kRuns = 2000;
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                TempContext c(*a.s.gen.contextLayout, SHADER_TYPE_CUSTOM, 1);
                if (!c.Valid()) {
                    ++failures;
                    return;
                }
                c.Get()->BindUAV(0, &view.desc);
                c.SetTemp(T(2), 0, 0, 0, 0);
                for (int i = 0; i < kRuns; ++i) {
                    c.SetTemp(T(4), op == kAdd ? 1u : static_cast<uint32_t>(t * kRuns + i), 0, 0, 0);
                    a.entry(c.Pointer());
                }
            });
        }
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(view.words()[0], op == kAdd ? uint32_t{kThreads * kRuns} : uint32_t{kThreads * kRuns - 1});
    }
}

TYPED_TEST(CodeGeneratorBufferTest, HiddenCounters) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    for (uint32_t op : {11u, 12u}) {
        TestShader<L> s(SHADER_TYPE_COMPUTE, 16, 0,
                        [](CDeclarations& d) {
                            const uint32_t group[3] = {1, 1, 1};
                            d.SetThreadGroupSize(group);
                        },
                        1);
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        ExpressionQuad* n = b.Op(156, {});
        SetEntry(n, 6, 3);
        SetEntry(n, 12, op);
        b.Store(n, Flat(1));
        auto entry = s.CompileOne(block);
        TempContext c(*s.gen.contextLayout, SHADER_TYPE_COMPUTE, 1, s.container.get());
        uint32_t counter = 5;
        uint32_t* pointer = &counter;
        std::memcpy(c.Slot(32, 3, 0), &pointer, 8);
        entry(c.Pointer());
        EXPECT_EQ(counter, op == 11 ? 6u : 4u);
        EXPECT_EQ(c.Get(T(1))[0], op == 11 ? 5u : 4u);
        // A counter that is not bound gives 0.
        pointer = nullptr;
        std::memcpy(c.Slot(32, 3, 0), &pointer, 8);
        entry(c.Pointer());
        EXPECT_EQ(c.Get(T(1))[0], 0u);
    }
}

// "atomic_iadd" is one LOCK ADD; "atomic_umin" and "imm_atomic_umax" use the CMPXCHG loop.
TYPED_TEST(CodeGeneratorBufferTest, AtomicForms) {
    constexpr int L = TypeParam::value;
    const auto names = [](uint32_t op, bool withResult) {
        AtomicShader<L> a(kRaw, op, withResult);
        std::vector<std::string> out;
        for (const Decoded& d : a.s.Decoded()) out.push_back(d.text);
        return out;
    };
    const auto has = [](const std::vector<std::string>& v, const std::string& prefix) {
        for (const std::string& t : v)
            if (t.rfind(prefix, 0) == 0) return true;
        return false;
    };
    const auto add = names(kAdd, false);
    EXPECT_TRUE(has(add, "lock add"));
    EXPECT_FALSE(has(add, "lock cmpxchg"));
    EXPECT_TRUE(has(names(kUMin, false), "lock cmpxchg"));
    const auto umax = names(kUMax, true);
    EXPECT_TRUE(has(umax, "lock cmpxchg"));
    EXPECT_TRUE(has(umax, "jnbe"));
}

// ---- element addresses and indexed loads ----

// t1 = [element](component 0) where the element is addressed by kind 8 (key, index, slot) and
// read by kind 12.
template <int L>
std::vector<uint32_t> ReadElement(uint32_t type, bool computedIndex, uint32_t index, bool computedSlot, uint32_t slot,
                                  const std::function<void(TempContext&)>& bind,
                                  const std::function<void(CDeclarations&)>& configure = {}) {
    TestShader<L> s(SHADER_TYPE_CUSTOM, 16, 0, configure, 1);
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    ExpressionQuad* address = b.Op(8, {nullptr, computedIndex ? b.Load(Flat(2), 6) : nullptr, computedSlot ? b.Load(Flat(3), 6) : nullptr});
    address->operands[0].value.kind = LITERAL_ADDRESS;
    address->operands[1].value = dagtest::RegisterKey(type, 0);
    if (!computedIndex) SetEntry(address, 2, index);
    if (!computedSlot) SetEntry(address, 3, slot);
    ExpressionQuad* read = b.Op(12, {address});
    SetEntry(read, 2, 0);
    b.Store(read, Flat(1));
    auto entry = s.CompileOne(block);
    TempContext c(*s.gen.contextLayout, SHADER_TYPE_CUSTOM, 1);
    bind(c);
    c.SetTemp(T(2), index, 0, 0, 0);
    c.SetTemp(T(3), slot, 0, 0, 0);
    entry(c.Pointer());
    return c.Get(T(1));
}

TYPED_TEST(CodeGeneratorBufferTest, BufferElementAddresses) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    uint32_t data[3][8 * 4];
    for (uint32_t b = 0; b < 3; ++b)
        for (uint32_t i = 0; i < 32; ++i) data[b][i] = 1000 * b + i;
    const auto bind = [&](TempContext& c) {
        for (uint32_t b = 0; b < 3; ++b) c.Get()->BindConstantBuffer(b, data[b], 6);  // six elements
        c.Get()->BindConstantBuffer(127, data[1], 6);                                   // the last slot
    };
    const auto x = [](const std::vector<uint32_t>& v) { return v[0]; };
    const uint32_t cb = OPERAND_TYPE_CONSTANT_BUFFER;
    // Literal slot 2, literal element 5: the slot's base + 80.
    EXPECT_EQ(x(ReadElement<L>(cb, false, 5, false, 2, bind)), 2020u);
    EXPECT_EQ(x(ReadElement<L>(cb, false, 6, false, 2, bind)), 0u) << "the limit";
    EXPECT_EQ(x(ReadElement<L>(cb, true, 5, false, 1, bind)), 1020u);
    EXPECT_EQ(x(ReadElement<L>(cb, true, 6, false, 1, bind)), 0u);
    EXPECT_EQ(x(ReadElement<L>(cb, true, 0xFFFFFFFF, false, 1, bind)), 0u);
    EXPECT_EQ(x(ReadElement<L>(cb, true, 3, true, 2, bind)), 2012u);
    EXPECT_EQ(x(ReadElement<L>(cb, true, 3, true, 127, bind)), 1012u) << "slot 127";
    EXPECT_EQ(x(ReadElement<L>(cb, true, 3, true, 128, bind)), 0u) << "slot 128";
    EXPECT_EQ(x(ReadElement<L>(cb, false, 1, true, 0xFFFFFFFF, bind)), 0u) << "a negative slot";
    // The immediate constant buffer: 64 bytes, four elements.
    static const uint32_t icb[16] = {50, 0, 0, 0, 51, 0, 0, 0, 52, 0, 0, 0, 53, 0, 0, 0};
    const auto icbDeclared = [](CDeclarations& d) { d.SetImmediateConstantBuffer(icb, 64); };
    const auto icbBound = [](TempContext& c) { c.Get()->BindImmediateConstantBuffer(icb); };
    const uint32_t imm = OPERAND_TYPE_IMMEDIATE_CONSTANT_BUFFER;
    EXPECT_EQ(x(ReadElement<L>(imm, true, 3, false, 0, icbBound, icbDeclared)), 53u);
    EXPECT_EQ(x(ReadElement<L>(imm, true, 4, false, 0, icbBound, icbDeclared)), 0u);
    EXPECT_EQ(x(ReadElement<L>(imm, true, 0xFFFFFFFF, false, 0, icbBound, icbDeclared)), 0u);
    EXPECT_EQ(x(ReadElement<L>(imm, false, 2, false, 0, icbBound, icbDeclared)), 52u);
    EXPECT_EQ(x(ReadElement<L>(imm, false, 4, false, 0, icbBound, icbDeclared)), 0u) << "checked when compiled";
}

// With compile flag 0x200 a load that its user may take over is left to it unless forced.
TYPED_TEST(CodeGeneratorBufferTest, DeferredIndexedLoads) {
    constexpr int L = TypeParam::value;
    TestShader<L> s(SHADER_TYPE_CUSTOM, 16, 0,
                    [](CDeclarations& d) {
                        d.SetCompileFlags(0x200);
                        d.DeclareIndexableTemp(0, 4);
                    },
                    1);
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    ExpressionQuad* read = b.Op(12, {});
    read->arrayIndex = 0;
    SetEntry(read, 2, 16);
    s.gen.EmitPrologue();
    CInstructionNode* mark = s.encoder.GetLastNode();
    EXPECT_EQ(s.gen.EmitIndexedLoad(read, 0), 0);
    EXPECT_EQ(s.encoder.GetLastNode(), mark);
    EXPECT_EQ(s.gen.EmitIndexedLoad(read, 1), 1);
    EXPECT_EQ(std::string(WGFShaderCompilerEncoder::InstructionName(s.encoder.GetLastNode()->id)), "MOVAPS");
}

// x# reads with a computed index: in the array the register, outside it (-1 register, the size,
// 2^31) the zero buffer.
TYPED_TEST(CodeGeneratorBufferTest, IndexedArrayReadsStayInTheirArray) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    TestShader<L> s(SHADER_TYPE_CUSTOM, 16, 0, [](CDeclarations& d) { d.DeclareIndexableTemp(0, 4); }, 1);
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    ExpressionQuad* read = b.Op(12, {nullptr, b.Load(Flat(2), 6)});
    read->arrayIndex = 0;
    b.Store(read, Flat(1));
    auto entry = s.CompileOne(block);
    TempContext c(*s.gen.contextLayout, SHADER_TYPE_CUSTOM, 1);
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t flat = s.decl->GetFlatComponentIndex(0, k, 0);
        c.SetTemp(static_cast<uint32_t>(flat >> 2), 700 + k, 800 + k, 900 + k, 1000 + k);
    }
    for (int32_t k = 0; k < 4; ++k) {
        c.SetTemp(T(2), static_cast<uint32_t>(16 * k), 0, 0, 0);
        entry(c.Pointer());
        EXPECT_EQ(Four(c, T(1)), (std::vector<uint32_t>{700u + k, 800u + k, 900u + k, 1000u + k})) << k;
    }
    for (uint32_t outside : {0xFFFFFFF0u, 64u, 0x80000000u}) {
        c.SetTemp(T(2), outside, 0, 0, 0);
        entry(c.Pointer());
        EXPECT_EQ(Four(c, T(1)), (std::vector<uint32_t>{0, 0, 0, 0})) << std::hex << outside;
    }
}

}  // namespace
}  // namespace codegentest
