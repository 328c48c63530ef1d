// The eight-lane SOA generator's raw and structured view access and shared memory, generated
// from hand-built blocks and run natively on eight-lane contexts whose views end at a guard
// page, every lane and component against a reference computed here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/kernforge/jit/codegen/CodeGeneratorSOA8.h"
#include "framework/kernforge/jit/codegen/tests/CodeGenTestSupport.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"
#include "framework/kernforge/jit/runtime/tests/RuntimeTestSupport.h"

namespace codegentest {
namespace {

using WGFShaderCompiler::test::GuardedBuffer;

constexpr uint32_t kLanes = 8;

// The eight-lane generator as the test shader makes it; with `maskedBlocks` a block is
// generated under the mask the test writes into the per-lane execution mask (the block-entry
// mask code is left out).
class Soa8Generator : public CodeGeneratorSOA8 {
public:
    Soa8Generator(IEncoder* e, uint32_t) : CodeGeneratorSOA8(e, nullptr, nullptr) {}
    bool maskedBlocks = false;
    int32_t GenerateBasicBlock(CBasicBlock* block) override {
        if (!maskedBlocks) return CodeGeneratorSOA8::GenerateBasicBlock(block);
        return CodeGenerator<3>::GenerateBasicBlock(block);
    }
};
using Shader = TestShader<3, Soa8Generator>;

void SetEntry(ExpressionQuad* n, int entry, uint32_t value) { n->operands[entry].value = dagtest::Immediate(value); }
constexpr uint32_t kFirstTemp = 8;
constexpr uint32_t T(uint32_t i) { return kFirstTemp + i; }
constexpr uint32_t Flat(uint32_t i) { return 4 * T(i); }
uint32_t* Words(uint8_t* p) { return reinterpret_cast<uint32_t*>(p); }

bool HasAvx() { return CpuRuns(3); }

struct View {
    bool structured;
    bool load;
    uint32_t mask;
    uint32_t stride;      // structured
    uint32_t offset;      // structured: the literal offset
    bool masked;          // a store in a block under a lane mask (lane 1 and 6 off)
    bool uniformIndex;    // structured loads: one index for every lane
};

// Runs one access of eight lanes on a view of `bytes` bytes ending at a guard page; returns the
// decoded mnemonics of the function.
std::vector<std::string> RunView(const View& v, const int32_t* addresses, const uint32_t* indices) {
    SCOPED_TRACE(::testing::Message() << "structured " << v.structured << " load " << v.load << " mask " << v.mask
                                      << " stride " << v.stride << " offset " << v.offset << " masked "
                                      << v.masked << " uniform " << v.uniformIndex);
    const uint32_t count = 5;
    const uint32_t bytes = v.structured ? count * v.stride : 64;
    Shader s(SHADER_TYPE_CUSTOM, 16, 0,
             [&](CDeclarations& d) { d.DeclareUAV(0, v.structured ? 12 : 11, v.structured ? v.stride : 0); }, kLanes);
    s.gen.maskedBlocks = v.masked;
    auto& block = s.NewBlock();
    block.divergent = v.masked ? 1 : 0;
    auto b = s.Builder(block);
    const int32_t kind = v.structured ? (v.load ? 143 : 144) : (v.load ? 141 : 142);
    ExpressionQuad* n = v.structured ? b.Op(kind, {b.Load(Flat(3), 6), nullptr, nullptr, nullptr, nullptr})
                                     : b.Op(kind, {nullptr, nullptr, nullptr, nullptr, b.Load(Flat(2), 6)});
    if (v.structured) SetEntry(n, 5, v.offset);
    for (int e : {1, 5})
        if (n->operands[e].node != nullptr) n->operands[e].node->varying = v.uniformIndex ? 0 : 1;
    SetEntry(n, 6, 0);
    n->operands[7].value = dagtest::RegisterKey(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 0);
    SetEntry(n, 8, v.mask);
    if (v.load) b.Store(b.Load(Flat(0)), Flat(1))->orderPredecessors.Append(n);
    auto entry = s.CompileOne(block);
    std::vector<std::string> mnemonics;
    for (const auto& d : s.Decoded()) mnemonics.push_back(d.text.substr(0, d.text.find(' ')));

    GuardedBuffer buffer(bytes);
    for (uint32_t i = 0; i < bytes / 4; ++i) buffer.as<uint32_t>()[i] = 0x1000 + i;
    VdxResourceDesc desc;
    desc.View.ElementCount = v.structured ? count : bytes;
    desc.View.Stride = v.structured ? v.stride : 0;
    desc.View.Data = buffer.data();
    TempContext c(*s.gen.contextLayout, SHADER_TYPE_CUSTOM, kLanes);
    EXPECT_TRUE(c.Valid());
    if (!c.Valid()) return mnemonics;
    c.Get()->BindUAV(0, &desc);
    std::vector<int32_t> address(kLanes);
    std::vector<uint32_t> index(kLanes);
    for (uint32_t l = 0; l < kLanes; ++l) {
        address[l] = addresses[l];
        index[l] = v.uniformIndex ? indices[0] : indices[l];
    }
    std::memcpy(c.Temp(T(2)), address.data(), 4 * kLanes);
    std::memcpy(c.Temp(T(3)), index.data(), 4 * kLanes);
    uint32_t laneMask[kLanes];
    for (uint32_t l = 0; l < kLanes; ++l) laneMask[l] = (l == 1 || l == 6) ? 0 : 0xFFFFFFFFu;
    std::memcpy(c.Slot(20, 0, 0), laneMask, sizeof laneMask);
    for (uint32_t i = 0; i < 4 * kLanes; ++i) {
        Words(c.Slot(15, 1, 0))[i] = 0xAB000000 + i;
        Words(c.Slot(15, 0, 0))[i] = 0xEEEEEEEE;
    }
    entry(c.Pointer());

    std::vector<uint32_t> expected(bytes / 4);
    for (uint32_t i = 0; i < bytes / 4; ++i) expected[i] = 0x1000 + i;
    for (uint32_t l = 0; l < kLanes; ++l) {
        for (uint32_t k = 0; k < 4; ++k) {
            if (!(v.mask & (1u << k))) continue;
            int64_t at = -1;
            if (!v.structured) {
                const int64_t o = address[l];
                if (o >= 0 && (o & 3) == 0 && o + 4 * (k + 1) <= int64_t{bytes}) at = o + 4 * k;
            } else if (index[l] < count) {
                at = int64_t{index[l]} * v.stride + v.offset + 4 * k;
            }
            const bool active = !(v.masked && laneMask[l] == 0);
            if (v.load) {
                const uint32_t got = Words(c.Slot(15, 0, 0))[k * kLanes + l];
                EXPECT_EQ(got, at < 0 ? 0u : 0x1000 + static_cast<uint32_t>(at / 4)) << "lane " << l << " component " << k;
            } else if (at >= 0 && active) {
                expected[static_cast<size_t>(at / 4)] = 0xAB000000 + k * kLanes + l;
            }
        }
    }
    if (!v.load) {
        for (uint32_t i = 0; i < bytes / 4; ++i) EXPECT_EQ(buffer.as<uint32_t>()[i], expected[i]) << "word " << i;
    }
    return mnemonics;
}

size_t Count(const std::vector<std::string>& mnemonics, const char* name) {
    size_t n = 0;
    for (const std::string& m : mnemonics) n += m == name;
    return n;
}

// Offsets 6 (misaligned) and -4 read 0 in every component; 56 reaches x and y of a 64-byte view
// but not z and w (limits per component); 0x80000000 is negative; stores of masked-off lanes
// write nothing. No routine is called.
TEST(Soa8Buffers, RawViewsAtTheEdgesOfTheirBuffers) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    const int32_t addresses[kLanes] = {0, 6, 60, -4, 56, 64, static_cast<int32_t>(0x80000000u), 36};
    const uint32_t none[kLanes] = {};
    for (const View& v : {View{false, true, 0xF, 0, 0, false, false}, View{false, true, 0x5, 0, 0, false, false},
                          View{false, false, 0xF, 0, 0, false, false}, View{false, false, 0x9, 0, 0, false, false},
                          View{false, false, 0xF, 0, 0, true, false}}) {
        const auto m = RunView(v, addresses, none);
        EXPECT_EQ(Count(m, "call"), 0u);
        EXPECT_EQ(Count(m, "vextractf128"), 1u);
    }
}

// Strides of 12 (VPMULLD), 16 (a shift by 4), 4 and 8 (the address scale); indices -1 and 5 of
// five structures read 0; a uniform index is read once (VINSERTF128 duplicates it) and gives
// every lane the same words, also for .xz (8 bytes and 4 more) and .w (16 bytes); an invalid
// uniform index gives 0 everywhere.
TEST(Soa8Buffers, StructuredViewsByStride) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    const int32_t none[kLanes] = {};
    const uint32_t indices[kLanes] = {0, 4, 5, 0xFFFFFFFFu, 1, 3, 2, 0x80000000u};
    struct Case {
        View view;
        const char* instruction;  // expected in the code, or ""
    };
    const Case cases[] = {
        {{true, true, 0x7, 12, 0, false, false}, "vpmulld"},  {{true, true, 0xF, 16, 0, false, false}, "vpslld"},
        {{true, true, 0x1, 4, 0, false, false}, ""},          {{true, true, 0x3, 8, 0, false, false}, ""},
        {{true, true, 0x5, 16, 4, false, false}, "vpslld"},   {{true, false, 0xB, 16, 0, false, false}, "vpslld"},
        {{true, false, 0x3, 12, 4, true, false}, "vpmulld"},  {{true, true, 0x5, 16, 0, false, true}, "vinsertps"},
        {{true, true, 0x8, 16, 0, false, true}, "vmovups"},   {{true, true, 0x3, 12, 0, false, true}, "vmovlps"},
    };
    for (const Case& k : cases) {
        const auto m = RunView(k.view, none, indices);
        EXPECT_EQ(Count(m, "call"), 0u);
        if (k.instruction[0] != 0) {
            EXPECT_GE(Count(m, k.instruction), 1u) << k.instruction;
        }
    }
    // An invalid uniform index: every lane reads 0.
    const uint32_t invalid[kLanes] = {7, 7, 7, 7, 7, 7, 7, 7};
    RunView(View{true, true, 0xF, 16, 0, false, true}, none, invalid);
}

// ---- shared memory ----

struct Shared {
    bool structured;
    bool load;
    uint32_t stride;
    bool literalOffset;
    uint32_t offset;
    bool uniform;
    bool masked;
};

void RunShared(const Shared& a, const uint32_t* offsets, const uint32_t* indices, bool checkMulld) {
    SCOPED_TRACE(::testing::Message() << "structured " << a.structured << " load " << a.load << " stride " << a.stride
                                      << " literal " << a.literalOffset << " uniform " << a.uniform << " masked "
                                      << a.masked);
    Shader s(SHADER_TYPE_COMPUTE, 16, 0,
             [&](CDeclarations& d) {
                 const uint32_t group[3] = {1, 1, 1};
                 d.SetThreadGroupSize(group);
                 d.DeclareTGSM(0, a.structured ? 1 : 0, a.structured ? 8 : 32, a.structured ? a.stride : 1);
             },
             kLanes);
    s.gen.maskedBlocks = a.masked;
    auto& block = s.NewBlock();
    block.divergent = a.masked ? 1 : 0;
    auto b = s.Builder(block);
    const int32_t kind = a.structured ? (a.load ? 143 : 144) : (a.load ? 141 : 142);
    ExpressionQuad* n =
        a.structured ? b.Op(kind, {b.Load(Flat(3), 6), nullptr, nullptr, nullptr, a.literalOffset ? nullptr : b.Load(Flat(2), 6)})
                     : b.Op(kind, {nullptr, nullptr, nullptr, nullptr, b.Load(Flat(2), 6)});
    if (a.structured && a.literalOffset) SetEntry(n, 5, a.offset);
    SetEntry(n, 6, 0);
    n->operands[7].value = dagtest::RegisterKey(OPERAND_TYPE_THREAD_GROUP_SHARED_MEMORY, 0);
    const uint32_t mask = 0xB;
    SetEntry(n, 8, mask);
    for (int e : {1, 5})
        if (n->operands[e].node != nullptr) n->operands[e].node->varying = a.uniform ? 0 : 1;
    if (a.load) b.Store(b.Load(Flat(0)), Flat(1))->orderPredecessors.Append(n);
    auto entry = s.CompileOne(block);
    size_t mulld = 0;
    for (const auto& d : s.Decoded()) mulld += d.text.rfind("vpmulld", 0) == 0;
    if (checkMulld) {
        EXPECT_GE(mulld, 1u);
    }
    TempContext c(*s.gen.contextLayout, SHADER_TYPE_COMPUTE, kLanes, s.container.get());
    ASSERT_TRUE(c.Valid());
    const uint32_t base = static_cast<uint32_t>(s.decl->GetTGSMOffset(0));
    uint32_t* shared = Words(c.Slot(28, 0, 0));
    // The 32 KB window and the 16 bytes of room after it.
    constexpr uint32_t kWords = 0x8000 / 4 + 4;
    for (uint32_t i = 0; i < kWords; ++i) shared[i] = 0x50000 + i;
    std::vector<uint32_t> offset(kLanes), index(kLanes);
    for (uint32_t l = 0; l < kLanes; ++l) {
        offset[l] = a.uniform ? offsets[0] : offsets[l];
        index[l] = a.uniform ? indices[0] : indices[l];
    }
    std::memcpy(c.Temp(T(2)), offset.data(), 4 * kLanes);
    std::memcpy(c.Temp(T(3)), index.data(), 4 * kLanes);
    uint32_t laneMask[kLanes];
    for (uint32_t l = 0; l < kLanes; ++l) laneMask[l] = (l == 2 || l == 5) ? 0 : 0xFFFFFFFFu;
    std::memcpy(c.Slot(20, 0, 0), laneMask, sizeof laneMask);
    for (uint32_t i = 0; i < 4 * kLanes; ++i) {
        Words(c.Slot(15, 1, 0))[i] = 0xCD000000 + i;
        Words(c.Slot(15, 0, 0))[i] = 0xEEEEEEEE;
    }
    entry(c.Pointer());
    std::vector<uint32_t> expected(kWords);
    for (uint32_t i = 0; i < kWords; ++i) expected[i] = 0x50000 + i;
    for (uint32_t l = 0; l < kLanes; ++l) {
        const uint32_t o = a.structured && a.literalOffset ? a.offset : offset[l];
        const uint32_t address =
            ((a.structured ? index[l] * a.stride : 0u) + (o & ~3u) + base) & 0x7FFFu;
        for (uint32_t k : {0u, 1u, 3u}) {
            const uint32_t word = (address + 4 * k) / 4;  // the window wraps the element's address only
            if (a.load)
                EXPECT_EQ(Words(c.Slot(15, 0, 0))[k * kLanes + l], 0x50000 + word) << "lane " << l << " component " << k;
            else if (!(a.masked && laneMask[l] == 0))
                expected[word] = 0xCD000000 + k * kLanes + l;
        }
    }
    if (!a.load) {
        for (uint32_t i = 0; i < kWords; ++i) ASSERT_EQ(shared[i], expected[i]) << "word " << i;
    }
}

// Offset 6 reads the word at 4; 0x8004 wraps to byte 4; structures of 12 bytes (VPMULLD) and 16;
// per-lane and literal offsets; a uniform structured load gives every lane lane 0's words; a
// masked store leaves the shared memory of masked-off lanes unchanged.
TEST(Soa8Buffers, SharedMemoryWrapsInItsWindow) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    const uint32_t offsets[kLanes] = {6, 0x8004, 0, 12, 0x7FFC, 40, 0xFFFFFFFFu, 20};
    const uint32_t indices[kLanes] = {0, 1, 7, 3, 0x1000, 5, 2, 6};
    RunShared({false, true, 0, false, 0, false, false}, offsets, indices, false);
    RunShared({false, false, 0, false, 0, false, false}, offsets, indices, false);
    RunShared({false, false, 0, false, 0, false, true}, offsets, indices, false);
    RunShared({true, true, 12, true, 4, false, false}, offsets, indices, true);
    RunShared({true, true, 16, false, 0, false, false}, offsets, indices, false);
    RunShared({true, false, 12, false, 0, false, true}, offsets, indices, true);
    RunShared({true, true, 16, false, 0, true, false}, offsets, indices, false);
    RunShared({true, true, 12, true, 8, true, false}, offsets, indices, true);
}

// ---- the lane discard ----

// One discard on the lanes of t0 in a block of the lane-mask scheme on a pixel-family context,
// then (in the next block) a store of t1 to t2 that shows whether the code went on. The
// live-lane word and the block's lane-bit mask are set by the test.
struct DiscardRun {
    int32_t kind;
    bool masked;
    uint32_t live;
    uint32_t laneBits;
    uint32_t conditions[kLanes];
    uint32_t expectedLive;
    bool wentOn;
};

void RunDiscard(const DiscardRun& run) {
    Shader s(SHADER_TYPE_PIXEL, 16, 0, {}, kLanes);
    s.gen.maskedBlocks = true;
    auto& first = s.NewBlock();
    auto& after = s.NewBlock();
    first.varyingBranch = 1;
    first.divergent = run.masked ? 1 : 0;
    {
        auto b = s.Builder(first);
        ExpressionQuad* condition = b.Load(Flat(0));
        condition->varying = 1;
        ExpressionQuad* discard = b.Op(run.kind, {condition});
        discard->operands[0].value.lanes[0] = 0xFFFFFFFFu;  // leaves through the exit
    }
    {
        auto b = s.Builder(after);
        b.Store(b.Load(Flat(1)), Flat(2));
    }
    s.gen.EmitPrologue();
    s.gen.GenerateBasicBlock(&first);
    s.gen.GenerateBasicBlock(&after);
    s.gen.EmitEpilogue();
    s.gen.FinishFrame(true);
    auto entry = s.gen.Finish();
    TempContext c(*s.gen.contextLayout, SHADER_TYPE_PIXEL, kLanes);
    ASSERT_TRUE(c.Valid());
    std::memcpy(c.Temp(T(0)), run.conditions, sizeof run.conditions);
    const uint32_t ones[kLanes] = {11, 11, 11, 11, 11, 11, 11, 11};
    const uint32_t zeros[kLanes] = {};
    std::memcpy(c.Temp(T(1)), ones, sizeof ones);
    std::memcpy(c.Temp(T(2)), zeros, sizeof zeros);
    std::memcpy(c.Slot(21), &run.laneBits, 4);
    std::memcpy(c.Slot(22), &run.live, 4);
    entry(c.Pointer());
    uint32_t live = 0;
    std::memcpy(&live, c.Slot(22), 4);
    EXPECT_EQ(live, run.expectedLive);
    EXPECT_EQ(c.Temp(T(2))[0] == 11, run.wentOn);
}

// All eight lanes of the condition count (-0.0 is not zero); inactive lanes of a masked block
// are never discarded; a lane discarded before stays discarded; the code leaves only when the
// eight-bit live-lane word becomes 0.
TEST(Soa8Discard, ClearsLiveLanesOfAllEight) {
    if (!HasAvx()) GTEST_SKIP() << "the processor lacks AVX";
    constexpr uint32_t kNegativeZero = 0x80000000u;
    const DiscardRun runs[] = {
        {126, false, 0xFF, 0xFF, {0, 0, 0, 0, 0, 0, 0, 0}, 0xFF, true},
        {126, false, 0xFF, 0xFF, {1, 1, 1, 1, 1, kNegativeZero, 1, 1}, 0, false},
        {126, false, 0xFF, 0xFF, {0, 0, 0, 0, kNegativeZero, 0, 0, 2}, 0x6F, true},
        {127, false, 0xFF, 0xFF, {0, 5, 0, 7, 0, 0, 9, 0}, 0x4A, true},
        {126, false, 0xF0, 0xFF, {0, 0, 0, 0, 0, 0, 0, 0}, 0xF0, true},
        {126, false, 0x80, 0xFF, {0, 0, 0, 0, 0, 0, 0, 1}, 0, false},
        {126, false, 0x81, 0xFF, {0, 0, 0, 0, 0, 0, 0, 1}, 0x01, true},
        {126, true, 0xFF, 0x0F, {1, 1, 1, 1, 1, 1, 1, 1}, 0xF0, true},
        {126, true, 0xF0, 0xF0, {1, 1, 1, 1, 1, 1, 1, 1}, 0, false},
        {127, true, 0xFF, 0x3C, {0, 0, 0, 0, 0, 0, 0, 0}, 0xC3, true},
    };
    for (const DiscardRun& r : runs) {
        SCOPED_TRACE(::testing::Message() << r.kind << " masked " << r.masked << " live " << r.live << " bits "
                                          << r.laneBits);
        RunDiscard(r);
    }
}

}  // namespace
}  // namespace codegentest
