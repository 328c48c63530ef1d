// The texture emitters of the generic generator, run natively on pixel-family contexts through
// the test layout with routines that record their arguments: "ld" and "ld2dms" with the width-1
// mip index, the filtered samples, the sample and gather families with a provider of the test's
// own, sample-site records, "bufinfo" and "samplepos"; unbound resources and empty routine slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "framework/kernforge/jit/codegen/SamplerRoutineProvider.h"
#include "framework/kernforge/jit/codegen/tests/CodeGenTestSupport.h"
#include "framework/kernforge/jit/runtime/SamplerRoutines.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"

namespace codegentest {
namespace {

using WGFShaderCompilerEncoder::test::Decoded;

// The fixture holds no state; it only carries the instruction-set level as TypeParam::value. Tests
// that run generated code ask CpuRuns(L) first and skip when the processor lacks the level. Tests
// that only emit code, or query the generator, leave that check out, so they cover all three
// levels on any machine.
template <class T>
class CodeGeneratorResourceTest : public ::testing::Test {};
using Levels = ::testing::Types<std::integral_constant<int, 1>, std::integral_constant<int, 2>,
                                std::integral_constant<int, 3>>;
TYPED_TEST_SUITE(CodeGeneratorResourceTest, Levels);

// What the last routine call received: which routine, its seven first arguments (the stack ones
// read where the convention puts them), and how many calls there were.
struct CallLog {
    // Counts up across calls until the log is reset, so a test must assign gLog = {} before an
    // entry whose calls it wants to count.
    int calls = 0;
    // The template argument K of the Recorder that ran. K starts at 0, so -1 can only mean that no
    // routine was called.
    int which = -1;
    uint64_t args[7] = {};
};
// Global because the generated code calls the routines with its own arguments and has no way to
// pass a log along. It keeps the arguments of the last call only.
CallLog gLog;

// The ms_abi attribute makes a1 to a4 arrive in rcx, rdx, r8 and r9 and a5 to a7 on the stack
// above the home area, which is how the generated code passes them. All seven are read whatever
// the caller passed: for a call with three arguments, args[3] to args[6] hold leftovers and must
// not be compared.
template <int K>
__attribute__((ms_abi, noinline)) void Recorder(uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
                                                uint64_t a6, uint64_t a7) {
    ++gLog.calls;
    gLog.which = K;
    const uint64_t a[7] = {a1, a2, a3, a4, a5, a6, a7};
    std::memcpy(gLog.args, a, sizeof a);
}
// Each K is a function of its own, so the address put in a routine slot decides the number that
// later shows up in gLog.which.
template <int K>
void* RecorderAt() {
    return reinterpret_cast<void*>(&Recorder<K>);
}
// Puts Recorder<K> in the 8-byte slot at first + 8 * K. With first 0x3B0 and fifteen values of K
// the slots run from 0x3B0 to 0x420, and gLog.which then gives the index of the slot that the
// generated code chose.
template <int... K>
void FillRoutines(VdxResourceDesc& desc, uint32_t first, std::integer_sequence<int, K...>) {
    ((desc.RoutineAt(first + 8 * K) = RecorderAt<K>()), ...);
}

uint64_t Address(const void* p) { return reinterpret_cast<uint64_t>(p); }

// A node of `kind` that a store of a load orders after itself, so that it is generated.
template <class Builder>
ExpressionQuad* Effect(Builder& b, int32_t kind) {
    ExpressionQuad* n = b.Op(kind, {});
    // The stored value has nothing to do with the node; only the order link makes the node run
    // before the store. Load and Store offsets count components, four to a temporary, so 4 is the
    // first component of temporary 1 and 8 that of temporary 2.
    b.Store(b.Load(0), 4)->orderPredecessors.Append(n);
    return n;
}

// Replaces only the literal of the entry and leaves its node pointer alone, so it suits entries
// that were built without an input node.
void SetEntry(ExpressionQuad* n, int entry, uint32_t value) { n->operands[entry].value = dagtest::Immediate(value); }

// Block 0 before the run: a pattern that a skipped call replaces with zeros.
void FillResult(TempContext& c, uint32_t lanes) { std::memset(c.Slot(15, 0, 0), 0xA5, 16 * lanes); }
// Checks 16 bytes per lane, four 32-bit components, so four lanes make 64 bytes. It proves
// something only after FillResult with the same lane count, since otherwise a block that was zero
// from the start would pass as well.
bool ResultIsZero(TempContext& c, uint32_t lanes) {
    const uint8_t* p = c.Slot(15, 0, 0);
    for (uint32_t i = 0; i < 16 * lanes; ++i)
        if (p[i] != 0) return false;
    return true;
}
// The descriptor of a 2x2 image of one float channel at `pixels`, with no routines.
VdxResourceDesc TwoByTwoOfOneFloat(const float* pixels) {
    // The descriptor keeps the pointer and not the texels, so the caller's array has to outlive
    // every call made through it.
    VdxResourceDesc desc;
    desc.ImageData = pixels;
    desc.Width = 2;
    desc.Height = 2;
    // Last valid indices, one less than the width and height above; they have to change together
    // with them.
    desc.LastColumn = 1;
    desc.LastRow = 1;
    desc.Channels = 1;
    desc.BytesPerChannel = 4;
    for (int i = 0; i < 4; ++i) {
        // One row is 2 texels of 4 bytes, hence 8. All four elements get the same pitch and texel
        // size.
        desc.RowPitch[i] = 8;
        desc.PixelSize[i] = 4;
    }
    return desc;
}

// Copies the pointer itself, not the descriptor, into the first 8 bytes of the entry. The
// descriptor must therefore stay alive while the entry point runs, and a later change to it, such
// as clearing a routine slot, is seen without binding again. The bytes of the entry from 8 on are
// untouched, so words put there by a test survive a rebind.
void BindDescriptor(TempContext& c, uint32_t index, const VdxResourceDesc* desc) {
    std::memcpy(c.Slot(8, static_cast<int32_t>(index), 0), &desc, 8);
}

// ---- ld ----

TYPED_TEST(CodeGeneratorResourceTest, LoadAtWidthOneChoosesTheMipRoutine) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    // With dimension 3 the routine depends on the mip index; with dimension 1 slot 0 is expected
    // whatever w holds, although the same cases run.
    for (uint32_t dimension : {3u, 1u}) {
        TestShader<L> s(SHADER_TYPE_PIXEL, 16, 0, {}, 1);
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        ExpressionQuad* ld = Effect(b, 20);
        SetEntry(ld, 1, 2);
        SetEntry(ld, 3, dimension);
        SetEntry(ld, 4, 0x00000123);
        auto entry = s.CompileOne(block);
        VdxResourceDesc desc;
        // Fifteen slots, indices 0 to 14. The last one doubles as the target for a mip index that
        // is out of range.
        FillRoutines(desc, 0x3B0, std::make_integer_sequence<int, 15>());
        struct Case {
            int32_t w, limit, index;
        };
        // The expected slot is w when w is at least the limit and lies in 0 to 14, else 14. So 20
        // and -1 give 14, 2 under a limit of 3 gives 14, and 5 at a limit of 5 stays 5. The limit
        // compares as signed: 0 passes a limit of -7, while -3 also passes it but still gives 14
        // because it is negative.
        const Case cases[] = {{3, 0, 3}, {20, 0, 14}, {-1, 0, 14}, {2, 3, 14}, {5, 5, 5}, {0, -7, 0}, {-3, -7, 14}};
        for (const Case& k : cases) {
            TempContext c(*s.gen.contextLayout, SHADER_TYPE_PIXEL, 1);
            BindDescriptor(c, 2, &desc);
            // The limit is the 32-bit word at byte 12 of the resource entry, behind the descriptor
            // pointer.
            std::memcpy(c.Slot(8, 2, 0) + 12, &k.limit, 4);
            // At one lane a block is four consecutive 32-bit components, so byte 12 of the
            // coordinate block is w, the mip index.
            std::memcpy(c.Slot(15, 1, 0) + 12, &k.w, 4);
            gLog = {};
            entry(c.Pointer());
            ASSERT_EQ(gLog.calls, 1);
            EXPECT_EQ(gLog.which, dimension == 1 ? 0 : k.index) << "w " << k.w << " limit " << k.limit;
            EXPECT_EQ(gLog.args[0], Address(&desc));
            EXPECT_EQ(gLog.args[1], Address(c.Slot(15, 1, 0)));
            EXPECT_EQ(gLog.args[2], Address(c.Slot(15, 0, 0)));
            // The fourth argument points at the packed offsets, repeated over four words; the
            // first and last are compared. They are read after the entry point has returned, so
            // the words must still be intact by then.
            const uint32_t* offsets = reinterpret_cast<const uint32_t*>(gLog.args[3]);
            EXPECT_EQ(offsets[0], 0x123u);
            EXPECT_EQ(offsets[3], 0x123u);
        }
    }
}

// At four and eight lanes rcx is the resource entry's address, not the descriptor; an unbound
// resource or an empty routine slot calls nothing and the result reads 0.
TYPED_TEST(CodeGeneratorResourceTest, LoadAtFourAndEightLanesAndUnboundResources) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    for (uint32_t lanes : {1u, 4u, 8u}) {
        // Eight lanes exist only at level 3; the lower levels cover widths 1 and 4.
        if (lanes == 8 && L != 3) continue;
        for (bool sampler : {false, true}) {
            TestShader<L> s(SHADER_TYPE_PIXEL, 16, 0, [&](CDeclarations& d) { d.SetSamplerShader(sampler); }, lanes);
            auto& block = s.NewBlock();
            auto b = s.Builder(block);
            ExpressionQuad* ld = Effect(b, 20);
            SetEntry(ld, 1, 5);
            // Dimension 1 keeps the width-1 case on the first slot of its table, so a single
            // routine is enough there as well.
            SetEntry(ld, 3, 1);
            auto entry = s.CompileOne(block);
            VdxResourceDesc desc;
            // A sampler shader takes its routine from a different slot at each width. At width 1
            // the plain table covers 0x3B0 to 0x420, fifteen slots of 8 bytes, and the sampler
            // slot 0x428 follows directly behind it.
            const uint32_t offset = lanes == 1 ? (sampler ? 0x428 : 0x3B0)
                                    : lanes == 4 ? (sampler ? 0x4A8 : 0x4A0)
                                                 : (sampler ? 0x4B8 : 0x4B0);
            desc.RoutineAt(offset) = RecorderAt<77>();
            TempContext c(*s.gen.contextLayout, SHADER_TYPE_PIXEL, lanes);
            ASSERT_TRUE(c.Valid());
            BindDescriptor(c, 5, &desc);
            gLog = {};
            entry(c.Pointer());
            ASSERT_EQ(gLog.calls, 1) << lanes;
            EXPECT_EQ(gLog.which, 77);
            // Width 1 hands over the descriptor pointer read from the entry; the wider routines
            // get the address of the entry itself.
            EXPECT_EQ(gLog.args[0], lanes == 1 ? Address(&desc) : Address(c.Slot(8, 5, 0)));
            EXPECT_EQ(gLog.args[2], Address(c.Slot(15, 0, 0)));
            // The empty slot, then no descriptor at all.
            desc.RoutineAt(offset) = nullptr;
            // Refilled before each skipped call, so that zeros can only come from the code just
            // run and not from the run before.
            FillResult(c, lanes);
            gLog = {};
            entry(c.Pointer());
            EXPECT_EQ(gLog.calls, 0);
            EXPECT_TRUE(ResultIsZero(c, lanes));
            BindDescriptor(c, 5, nullptr);
            FillResult(c, lanes);
            entry(c.Pointer());
            EXPECT_EQ(gLog.calls, 0);
            EXPECT_TRUE(ResultIsZero(c, lanes));
        }
    }
}

// A computed resource index is scaled by the entries' stride; an index in an argument register
// is copied out of it first.
TYPED_TEST(CodeGeneratorResourceTest, LoadWithAComputedResourceIndex) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    TestShader<L> s(SHADER_TYPE_PIXEL, 16, 0, {}, 4);
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    ExpressionQuad* index = b.Load(8);
    // Inputs given to Op fill the operand entries from 1 on, so the computed index takes the place
    // where the other tests put a literal with SetEntry(ld, 1, ...).
    ExpressionQuad* ld = b.Op(20, {index});
    SetEntry(ld, 3, 1);
    b.Store(b.Load(0), 4)->orderPredecessors.Append(ld);
    auto entry = s.CompileOne(block);
    VdxResourceDesc desc;
    desc.RoutineAt(0x4A0) = RecorderAt<3>();
    TempContext c(*s.gen.contextLayout, SHADER_TYPE_PIXEL, 4);
    BindDescriptor(c, 9, &desc);
    // All four lanes hold 9, so the one call must receive the address of entry 9 whichever lane
    // the index is taken from.
    c.SetTemp(2, 9, 9, 9, 9);
    gLog = {};
    entry(c.Pointer());
    ASSERT_EQ(gLog.calls, 1);
    EXPECT_EQ(gLog.args[0], Address(c.Slot(8, 9, 0)));
}

// ---- ld2dms ----

TYPED_TEST(CodeGeneratorResourceTest, MultisampleLoadWithAndWithoutOffsets) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    for (uint32_t lanes : {1u, 4u}) {
        for (uint32_t offsets : {0u, 0x00000001u}) {
            TestShader<L> s(SHADER_TYPE_PIXEL, 16, 0, {}, lanes);
            auto& block = s.NewBlock();
            auto b = s.Builder(block);
            // A sum and not a plain load, so that the index is a computed value which the emitter
            // has to write to block 2 itself. Lane 0 gives 1.5 + 1.5 = 3.0, the number compared at
            // the end.
            ExpressionQuad* sample = b.Op(41, {b.Load(8), b.Load(8)});  // 2 x t2
            // The null input keeps entry 1 free for the literal resource index and moves the
            // sample index to entry 2.
            ExpressionQuad* ld = b.Op(19, {nullptr, sample});
            SetEntry(ld, 1, 1);
            SetEntry(ld, 4, offsets);
            b.Store(b.Load(0), 4)->orderPredecessors.Append(ld);
            auto entry = s.CompileOne(block);
            VdxResourceDesc desc;
            // Zero offsets select a separate set of routines that take no offsets argument. At
            // width 1 each set is a table of fifteen slots: 0x4F0 + 15 * 8 = 0x568 starts the
            // second, and 0x568 + 15 * 8 = 0x5E0 is where the four-lane slots begin.
            const uint32_t base = lanes == 1 ? (offsets ? 0x4F0 : 0x568) : (offsets ? 0x5E0 : 0x5E8);
            if (lanes == 1)
                FillRoutines(desc, base, std::make_integer_sequence<int, 15>());
            else
                desc.RoutineAt(base) = RecorderAt<0>();
            TempContext c(*s.gen.contextLayout, SHADER_TYPE_PIXEL, lanes);
            BindDescriptor(c, 1, &desc);
            c.SetTempFloat(2, 1.5f, 2.5f, 3.5f, 4.5f);
            // At width 1 this is the w component and picks slot 2. At four lanes there is a single
            // slot, so the value has no effect on the choice.
            const int32_t w = 2;
            std::memcpy(c.Slot(15, 1, 0) + 12, &w, 4);
            gLog = {};
            entry(c.Pointer());
            ASSERT_EQ(gLog.calls, 1);
            EXPECT_EQ(gLog.which, lanes == 1 ? 2 : 0);
            EXPECT_EQ(gLog.args[1], Address(c.Slot(15, 1, 0)));
            EXPECT_EQ(gLog.args[2], Address(c.Slot(15, 0, 0)));
            // The offsets pointer is passed only when the offsets are not zero. Without it the
            // sample-index block moves up from the fifth argument to the fourth.
            if (offsets != 0) {
                EXPECT_EQ(*reinterpret_cast<const uint32_t*>(gLog.args[3]), offsets);
                EXPECT_EQ(gLog.args[4], Address(c.Slot(15, 2, 0)));
            } else {
                EXPECT_EQ(gLog.args[3], Address(c.Slot(15, 2, 0)));
            }
            // The sample index went to block 2 before the call.
            EXPECT_EQ(*reinterpret_cast<const float*>(c.Slot(15, 2, 0)), 3.0f);
        }
    }
}

// ---- sample_nearest, sample_linear ----

TYPED_TEST(CodeGeneratorResourceTest, FilteredSamplesThroughTheDescriptor) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    // A 2x2 image of one float channel, sampled at pixel centres and between them.
    const float pixels[4] = {1, 2, 3, 4};
    VdxResourceDesc desc = TwoByTwoOfOneFloat(pixels);
    // Real routines instead of recorders, so this test checks the filtered values and not just the
    // arguments.
    desc.RoutineAt(0x770) = reinterpret_cast<void*>(&SampleNearest4F1);
    desc.RoutineAt(0x778) = reinterpret_cast<void*>(&SampleLinear4F1);
    for (int32_t kind : {31, 32}) {
        TestShader<L> s(SHADER_TYPE_PIXEL);
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        // A value kept in a register across the call (all vector registers are the routine's).
        ExpressionQuad* kept = b.Op(41, {b.Load(12), b.Load(12)});
        ExpressionQuad* sample = b.Op(kind, {});
        SetEntry(sample, 1, 3);
        // Forces the sum to be computed before the sample. Together with its store, which is
        // ordered after the sample, this makes the value live across the call.
        sample->orderPredecessors.Append(kept);
        // Reads component 0 of the result block that the routine filled. It has no operand link to
        // the sample, so the order link below is what keeps it from reading the block too early.
        auto* result = b.Op(22, {});
        SetEntry(result, 2, 0);
        result->orderPredecessors.Append(sample);
        b.Store(result, 4);
        b.Store(kept, 8)->orderPredecessors.Append(sample);
        auto entry = s.CompileOne(block);
        TempContext c(*s.gen.contextLayout, SHADER_TYPE_PIXEL, 4);
        BindDescriptor(c, 3, &desc);
        // Four x values, then four y values. Lane 0 at (0.5, 0.5) is the centre of the first
        // texel, 1, and lane 1 at (1.5, 1.5) that of the last, 4. Lane 2 at (1.0, 0.5) lies on the
        // edge between 1 and 2: nearest takes 2, linear gives 1.5. Lane 3 has x = 5, outside the
        // image, and reads 0.
        const float coordinates[8] = {0.5f, 1.5f, 1.0f, 5.0f, 0.5f, 1.5f, 0.5f, 0.5f};
        std::memcpy(c.Slot(15, 1, 0), coordinates, sizeof coordinates);
        c.SetTempFloat(3, 1, 2, 3, 4);
        PreservedRegisterHarness harness;
        EXPECT_EQ(harness.Run(entry, c.Pointer()), 0u);
        const std::vector<uint32_t> got = c.Get(1);
        if (kind == 31)
            EXPECT_EQ(got, (std::vector<uint32_t>{Bits(1), Bits(4), Bits(2), 0}));
        else
            EXPECT_EQ(got, (std::vector<uint32_t>{Bits(1), Bits(4), Bits(1.5f), 0}));
        // Twice temporary 3, that is 2 * {1, 2, 3, 4}; a value left in a register that the routine
        // overwrote would show up here.
        EXPECT_EQ(c.Get(2), (std::vector<uint32_t>{Bits(2), Bits(4), Bits(6), Bits(8)}));
    }
    // Width 1 has no such routine: the compile refuses the node.
    TestShader<L> s(SHADER_TYPE_PIXEL, 16, 0, {}, 1);
    // The emitter is called directly on a bare node, without a block or a compile around it.
    // ADD_FAILURE is reached only if it returns normally.
    ExpressionQuadScalar node;
    node.kind = 32;
    try {
        s.gen.EmitFilteredSample(&node);
        ADD_FAILURE() << "width 1";
    } catch (const VordaException& x) {
        EXPECT_EQ(x.code(), -1);
    }
}

// Two samples of one image in a function: its routine is looked up once, on entry, and both
// calls go through it; an empty routine slot, and no descriptor at all, read 0 in both, as a
// checked call does.
TYPED_TEST(CodeGeneratorResourceTest, RepeatedFilteredSamplesLookTheirRoutineUpOnEntry) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    const float pixels[4] = {1, 2, 3, 4};
    VdxResourceDesc desc = TwoByTwoOfOneFloat(pixels);
    // Both a pixel and a custom shader are compiled, and the same results are expected of them.
    for (const int32_t type : {SHADER_TYPE_PIXEL, SHADER_TYPE_CUSTOM}) {
        TestShader<L> s(type);
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        ExpressionQuad* first = b.Op(31, {});
        SetEntry(first, 1, 3);
        auto* firstResult = b.Op(22, {});
        SetEntry(firstResult, 2, 0);
        // Both samples write their result to block 0. The chain first, firstResult, second,
        // secondResult makes the code read the first result before the second call overwrites it.
        firstResult->orderPredecessors.Append(first);
        b.Store(firstResult, 4);
        ExpressionQuad* second = b.Op(31, {});
        SetEntry(second, 1, 3);
        second->orderPredecessors.Append(firstResult);
        auto* secondResult = b.Op(22, {});
        SetEntry(secondResult, 2, 0);
        secondResult->orderPredecessors.Append(second);
        b.Store(secondResult, 8);
        auto entry = s.CompileOne(block);
        // One compiled entry point serves all three bindings, so the choice between calling and
        // reading 0 has to be made at run time.
        for (const int binding : {0, 1, 2}) {  // the routine, an empty slot, no descriptor
            SCOPED_TRACE(testing::Message() << "type " << type << " binding " << binding);
            // A fresh copy for each binding, so that clearing the routine slot does not carry over
            // into the next round.
            VdxResourceDesc bound = desc;
            bound.RoutineAt(0x770) = binding == 0 ? reinterpret_cast<void*>(&SampleNearest4F1) : nullptr;
            TempContext c(*s.gen.contextLayout, type, 4);
            if (binding != 2) BindDescriptor(c, 3, &bound);
            const float coordinates[8] = {0.5f, 1.5f, 1.0f, 5.0f, 0.5f, 1.5f, 0.5f, 0.5f};
            std::memcpy(c.Slot(15, 1, 0), coordinates, sizeof coordinates);
            // Sixteen floats are the four components of four lanes. The 7.0 would be visible in
            // the stored results if a skipped call left the block as it was.
            for (int k = 0; k < 16; ++k) reinterpret_cast<float*>(c.Slot(15, 0, 0))[k] = 7.0f;
            PreservedRegisterHarness harness;
            EXPECT_EQ(harness.Run(entry, c.Pointer()), 0u);
            const std::vector<uint32_t> expected =
                binding == 0 ? std::vector<uint32_t>{Bits(1), Bits(4), Bits(2), 0} : std::vector<uint32_t>{0, 0, 0, 0};
            EXPECT_EQ(c.Get(1), expected);
            EXPECT_EQ(c.Get(2), expected);
        }
    }
}

// The call of "sample_linear" at four lanes: rcx block 1, rdx the descriptor, r8 block 0,
// through [descriptor + 0x778], a value of vector register 12 moved or stored before it.
TYPED_TEST(CodeGeneratorResourceTest, FilteredSampleArguments) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    TestShader<L> s(SHADER_TYPE_PIXEL);
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    ExpressionQuad* sample = Effect(b, 32);
    SetEntry(sample, 1, 4);
    auto entry = s.CompileOne(block);
    VdxResourceDesc desc;
    desc.RoutineAt(0x778) = RecorderAt<5>();
    TempContext c(*s.gen.contextLayout, SHADER_TYPE_PIXEL, 4);
    BindDescriptor(c, 4, &desc);
    gLog = {};
    entry(c.Pointer());
    ASSERT_EQ(gLog.calls, 1);
    EXPECT_EQ(gLog.args[0], Address(c.Slot(15, 1, 0)));
    // Unlike "ld" at four lanes, which receives the address of the resource entry, the filtered
    // sample receives the descriptor pointer itself.
    EXPECT_EQ(gLog.args[1], Address(&desc));
    EXPECT_EQ(gLog.args[2], Address(c.Slot(15, 0, 0)));
}

// ---- routine offsets ----

TYPED_TEST(CodeGeneratorResourceTest, SampleRoutineOffsets) {
    constexpr int L = TypeParam::value;
    // No processor check is needed: the offsets are only looked up and no generated code is run.
    TestShader<L> s;
    struct Row {
        int32_t kind;
        bool record, zero;
        uint32_t one, four, eight;
    };
    // Offsets are decimal here and hexadecimal in the tests that run the calls: kind 25 at four
    // lanes is 1768 = 0x6E8. Only kind 26 has several rows: a recorded site gives 1864 = 0x748, a
    // zero level 1840 = 0x730, and otherwise 1816 = 0x718. An entry of 0 means there is no routine
    // at that width.
    const Row rows[] = {{24, false, false, 1784, 1792, 1800}, {25, false, false, 0, 1768, 0},
                        {26, true, false, 1856, 1864, 1872},  {26, false, true, 1832, 1840, 1848},
                        {26, false, false, 1808, 1816, 1824}, {27, false, false, 1880, 1888, 1896},
                        {28, false, false, 0, 1776, 0},       {31, false, false, 0, 1904, 1920},
                        {32, false, false, 0, 1912, 1928},    {136, false, false, 1648, 1656, 1664},
                        {137, false, false, 1672, 1680, 1688}, {138, false, false, 1720, 1728, 1736},
                        {139, false, false, 1696, 1704, 1712}, {140, false, false, 1744, 1752, 1760},
                        {20, false, false, 0, 0, 0}};
    // Two lanes has no column in the table, so 0 is expected there for each kind.
    for (uint32_t lanes : {1u, 2u, 4u, 8u}) {
        TestLayout<L> g(&s.encoder, lanes);
        for (const Row& r : rows) {
            const uint32_t want = lanes == 1 ? r.one : lanes == 4 ? r.four : lanes == 8 ? r.eight : 0;
            EXPECT_EQ(g.GetSampleRoutineOffset(r.kind, r.record, r.zero), want) << r.kind << " at " << lanes;
        }
    }
}

// ---- sample and gather ----

// The test's provider: routine offset 64 in the sampler object's table (routine kind code and
// literal noted), data offset 48.
struct TestProvider final : ISamplerRoutineProvider {
    // Stays -1 until the generator asks for a routine, which shows whether the provider was
    // consulted while compiling.
    int32_t kindCode = -1;
    uint32_t literal = 0;
    uint32_t GetRoutineOffset(int32_t routineKind, uint32_t value, uint32_t, bool) override {
        kindCode = routineKind;
        literal = value;
        // A byte offset into the sampler object: 64 / 8 makes it table[8] of SamplerObject.
        return 64;
    }
    uint32_t GetSamplerDataOffset() override { return 48; }
};

// A shader with a provider, one sample node of `kind` (resource 1, sampler 2; entry 3 a value or
// the constant 0; offsets), run on a pixel-family context.
template <int L>
struct SampleShader {
    // Declared before the shader, because the generator keeps a pointer to it: members are
    // destroyed in reverse order, so the provider outlives the shader. For the same reason the
    // object must not be copied or moved, as the pointer would go on naming the old provider.
    TestProvider provider;
    TestShader<L> s;
    ExpressionQuad* node = nullptr;
    ShaderEntryPoint entry = nullptr;
    SampleShader(int32_t kind, uint32_t offsets, bool zeroLod, uint32_t lanes = 4, uint32_t flags = 0,
                 uint32_t component = 0)
        : s(SHADER_TYPE_PIXEL, 16, 0,
            [&](CDeclarations& d) {
                d.SetCompileFlags(flags);
                d.DeclareResource(1, 3, 0);
            },
            lanes) {
        // Has to be set before CompileOne below, since the sample emitter throws when there is no
        // provider.
        s.gen.samplerRoutineProvider = &provider;
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        // Either the constant 0 or twice temporary 2. The sum forces a real block for the third
        // operand, while the constant lets the generator pick a routine that takes none.
        ExpressionQuad* third = zeroLod ? b.Op(4, {}) : b.Op(41, {b.Load(8), b.Load(8)});
        if (zeroLod) third->operands[1].value = dagtest::Immediate(0, LITERAL_FLOAT);
        node = b.Op(kind, {nullptr, nullptr, third});
        SetEntry(node, 1, 1);
        SetEntry(node, 2, 2);
        SetEntry(node, 4, offsets);
        // The 9 is arbitrary but recognisable: it is the literal that the provider receives.
        SetEntry(node, 5, 9);
        SetEntry(node, 6, component);
        b.Store(b.Load(0), 4)->orderPredecessors.Append(node);
        // Compiling inside the constructor means that a refused node throws out of the
        // constructor, which the refusal test relies on.
        entry = s.CompileOne(block);
    }
};

// Sixteen pointers, 128 bytes, so that both byte 48, where the sampler data starts, and the
// routine slot at byte 64 lie inside it. All are null at first, so the sampler offers no routine
// and the call goes through the descriptor.
struct SamplerObject {
    void* table[16] = {};
};

TYPED_TEST(CodeGeneratorResourceTest, SampleArgumentsAndStackSizes) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    SamplerObject samplerObject;
    struct Case {
        int32_t kind;
        uint32_t offsets;
        bool zeroLod;
        uint32_t routine;
        // 32 bytes of home area plus 8 for each argument after the fourth, rounded up to a
        // multiple of 16 to keep rsp aligned. Five arguments need 40 and six need 48, so both take
        // 48; seven need 56 and take 64.
        int32_t stack;  // the SUB rsp before the call
    };
    const Case cases[] = {
        {25, 0x11, false, 0x6E8, 48}, {26, 0x22, true, 0x730, 48},  {26, 0x22, false, 0x718, 48},
        {138, 0, false, 0x6C0, 64},   {24, 0x33, false, 0x700, 64}, {137, 0, false, 0x690, 48},
    };
    for (const Case& k : cases) {
        // The case with a constant zero level also sets compile flag 0x200000. The component 2 is
        // compared only for kinds 137 and 138, which pass it on.
        SampleShader<L> sh(k.kind, k.offsets, k.zeroLod, 4, k.zeroLod ? 0x200000 : 0, 2);
        bool sawStack = false;
        for (const Decoded& d : sh.s.Decoded())
            sawStack |= d.text == "sub rsp, " + (k.stack == 48 ? std::string("0x30") : std::string("0x40"));
        EXPECT_TRUE(sawStack) << "kind " << k.kind;
        VdxResourceDesc desc;
        desc.RoutineAt(k.routine) = RecorderAt<1>();
        TempContext c(*sh.s.gen.contextLayout, SHADER_TYPE_PIXEL, 4);
        BindDescriptor(c, 1, &desc);
        void* samplerPointer = &samplerObject;
        std::memcpy(c.Slot(9, 2, 0), &samplerPointer, 8);
        // The third operand is twice this value, so block 2 must hold 0.5 when the routine is
        // called.
        c.SetTempFloat(2, 0.25f, 0.25f, 0.25f, 0.25f);
        gLog = {};
        sh.entry(c.Pointer());
        ASSERT_EQ(gLog.calls, 1) << "kind " << k.kind;
        // These calls pass the address of the resource entry, not the descriptor stored in it.
        const uint64_t entryAddress = Address(c.Slot(8, 1, 0));
        const uint64_t samplerData = Address(&samplerObject) + 48;
        EXPECT_EQ(gLog.args[0], Address(c.Slot(15, 0, 0)));
        EXPECT_EQ(gLog.args[1], Address(c.Slot(15, 1, 0)));
        switch (k.kind) {
            case 25:  // result, coordinates, offsets, sampler data, resource entry
                EXPECT_EQ(*reinterpret_cast<const uint32_t*>(gLog.args[2]), k.offsets);
                EXPECT_EQ(gLog.args[3], samplerData);
                EXPECT_EQ(gLog.args[4], entryAddress);
                break;
            case 26:
                // A constant zero level is not passed at all, so the sampler data and the resource
                // entry each move up by one argument.
                if (k.zeroLod) {  // no third-operand block
                    EXPECT_EQ(gLog.args[3], samplerData);
                    EXPECT_EQ(gLog.args[4], entryAddress);
                } else {
                    EXPECT_EQ(gLog.args[3], Address(c.Slot(15, 2, 0)));
                    EXPECT_EQ(gLog.args[4], samplerData);
                    EXPECT_EQ(gLog.args[5], entryAddress);
                    EXPECT_EQ(*reinterpret_cast<const float*>(c.Slot(15, 2, 0)), 0.5f);
                }
                break;
            case 138:  // result, coordinates, offsets, reference block, component, sampler, entry
                EXPECT_EQ(gLog.args[3], Address(c.Slot(15, 2, 0)));
                // As the fifth argument the component sits in an 8-byte stack slot of which only
                // the low 32 bits count, hence the cast. For kind 137 it is the fourth argument,
                // in r9, where a 32-bit write clears the upper half, and the whole register is
                // compared.
                EXPECT_EQ(static_cast<uint32_t>(gLog.args[4]), 2u);
                EXPECT_EQ(gLog.args[5], samplerData);
                EXPECT_EQ(gLog.args[6], entryAddress);
                break;
            case 137:
                EXPECT_EQ(gLog.args[3], 2u);
                EXPECT_EQ(gLog.args[4], samplerData);
                EXPECT_EQ(gLog.args[5], entryAddress);
                break;
            case 24:  // result, coordinates, offsets, block 3, block 2, sampler, entry
                EXPECT_EQ(gLog.args[3], Address(c.Slot(15, 3, 0)));
                EXPECT_EQ(gLog.args[4], Address(c.Slot(15, 2, 0)));
                EXPECT_EQ(gLog.args[5], samplerData);
                EXPECT_EQ(gLog.args[6], entryAddress);
                break;
        }
        // No routine in the descriptor: nothing is called and the result reads 0.
        desc.RoutineAt(k.routine) = nullptr;
        FillResult(c, 4);
        gLog = {};
        sh.entry(c.Pointer());
        EXPECT_EQ(gLog.calls, 0);
        EXPECT_TRUE(ResultIsZero(c, 4));
    }
}

// Records under 100, a number that no Recorder in these tests uses, and takes the single argument
// that the sampler's own routine gets. The other entries of gLog.args stay as they were.
__attribute__((ms_abi)) void ProviderRoutine(uint64_t rcx) {
    ++gLog.calls;
    gLog.which = 100;
    gLog.args[0] = rcx;
}

// "sample_l" with a level of detail in a register and no offsets: the sampler's own routine when
// its table has one, else the descriptor's routine at 0x718; an unbound sampler falls back too.
TYPED_TEST(CodeGeneratorResourceTest, ProviderRoutineAndItsFallback) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    SampleShader<L> sh(26, 0, false);
    // The provider was asked during the compile in the constructor, so its notes can be checked
    // before anything has run. The 9 is the literal in entry 5 of the node.
    EXPECT_EQ(sh.provider.kindCode, 3);
    EXPECT_EQ(sh.provider.literal, 9u);
    VdxResourceDesc desc;
    desc.RoutineAt(0x718) = RecorderAt<2>();
    SamplerObject samplerObject;
    TempContext c(*sh.s.gen.contextLayout, SHADER_TYPE_PIXEL, 4);
    BindDescriptor(c, 1, &desc);
    const uint32_t word = 0xC0FFEE;
    // A recognisable word at byte 8 of the resource entry, next to the descriptor pointer; it has
    // to turn up in block 3 below.
    std::memcpy(c.Slot(8, 1, 0) + 8, &word, 4);
    void* samplerPointer = &samplerObject;
    std::memcpy(c.Slot(9, 2, 0), &samplerPointer, 8);
    // The provider's block, large enough for the descriptor copy at slot 8's offset.
    std::vector<uint64_t> providerBlock(1 << 14);
    uint64_t* providerData = providerBlock.data();
    void* providerPointer = providerData;
    // Slot 13 holds a pointer to the provider's block, and that pointer is the argument the
    // sampler's routine receives.
    std::memcpy(c.Slot(13, 0, 0), &providerPointer, 8);
    // The sampler's table has the routine at byte 64.
    samplerObject.table[8] = reinterpret_cast<void*>(&ProviderRoutine);
    gLog = {};
    sh.entry(c.Pointer());
    ASSERT_EQ(gLog.calls, 1);
    EXPECT_EQ(gLog.which, 100);
    EXPECT_EQ(gLog.args[0], Address(providerData));
    // The resource word in every lane of block 3, the descriptor copied for the provider.
    for (int l = 0; l < 4; ++l) EXPECT_EQ(reinterpret_cast<const uint32_t*>(c.Slot(15, 3, 0))[l], word);
    // The generated code copies the descriptor pointer into the provider's block at the offset
    // that the layout gives for resource slots, so the test asks the layout for it instead of
    // fixing a number.
    const int32_t copied = sh.s.gen.contextLayout->GetSecondaryOffset(8, 0, 0);
    EXPECT_EQ(*reinterpret_cast<const uint64_t*>(reinterpret_cast<const uint8_t*>(providerData) + copied), Address(&desc));
    // No routine in the sampler's table, then no sampler: the descriptor's routine.
    samplerObject.table[8] = nullptr;
    gLog = {};
    sh.entry(c.Pointer());
    EXPECT_EQ(gLog.which, 2);
    samplerPointer = nullptr;
    // The context holds its own copy of the sampler pointer, so clearing the local variable is not
    // enough and it must be written again. Clearing table[8] above needed no such step, since the
    // object is reached through the pointer.
    std::memcpy(c.Slot(9, 2, 0), &samplerPointer, 8);
    gLog = {};
    sh.entry(c.Pointer());
    EXPECT_EQ(gLog.which, 2);
}

TYPED_TEST(CodeGeneratorResourceTest, SamplesWithoutProviderOrRoutineAreRefused) {
    constexpr int L = TypeParam::value;
    {
        TestShader<L> s(SHADER_TYPE_PIXEL);
        ExpressionQuadScalar node;
        node.kind = 25;
        // Remembers the end of the instruction list, so that the comparison after the throw shows
        // the refusal came before any emission.
        CInstructionNode* mark = s.encoder.GetLastNode();
        try {
            s.gen.EmitSample(&node);
            ADD_FAILURE() << "no provider";
        } catch (int32_t status) {
            EXPECT_EQ(static_cast<uint32_t>(status), 0x80004005u);
        }
        EXPECT_EQ(s.encoder.GetLastNode(), mark) << "nothing is emitted";
    }
    // "sample" has no routine at one lane.
    EXPECT_THROW(SampleShader<L>(25, 0, false, 1), VordaException);
}

// A resource index that arrives in rcx (an argument register the call needs) is multiplied by
// the slot stride into a fresh register outside the argument registers, never in place; one in
// another register is multiplied in its own register (a writable copy).
TYPED_TEST(CodeGeneratorResourceTest, ResourceIndexInAnArgumentRegisterIsScaledIntoAnother) {
    constexpr int L = TypeParam::value;
    // Register numbers as the processor encodes them: 1 is rcx, which the call needs for its first
    // argument, and 12 is r12, which carries none.
    for (const uint8_t arrives : {uint8_t{1}, uint8_t{12}}) {
        SCOPED_TRACE(static_cast<int>(arrives));
        TestShader<L> s(SHADER_TYPE_PIXEL);
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        s.gen.EmitPrologue();
        ExpressionQuad* index = b.Load(8);
        ExpressionQuad* node = b.Op(26, {index});
        // The load is not emitted: the index is given the chosen register by hand and marked done,
        // as if it had been generated earlier. That fixes where it arrives without depending on
        // the allocator's own choice.
        s.gen.generalFile.AllocateRegister(index, 0, arrives, 1, kNoExclude, 255, 255);
        index->SetDone(true);
        s.gen.ScaledIndex(node, 1, 8);
        // ScaledIndex must leave the multiplication as the last instruction, for the checks below
        // look only at that one.
        CInstructionNode* last = s.encoder.GetLastNode();
        ASSERT_EQ(std::string(WGFShaderCompilerEncoder::InstructionName(last->id)), "IMUL");
        ASSERT_TRUE(last->operand0->IsRegister());
        const uint8_t product = last->operand0->GetRegisterNumber();
        EXPECT_EQ(last->operand1->GetRegisterNumber(), arrives);
        if (arrives == 1) {
            EXPECT_NE(product, 1);
            // rcx, rdx, r8 and r9, the four argument registers. A product in one of them would be
            // lost when the call's arguments are loaded.
            for (const uint8_t argument : {1, 2, 8, 9}) EXPECT_NE(product, argument);
        } else {
            EXPECT_EQ(product, arrives);
        }
        EXPECT_EQ(last->operand2->GetValue(), static_cast<uint32_t>(s.gen.contextLayout->GetElementStride(8)));
    }
}

// ---- sample-site records ----

TYPED_TEST(CodeGeneratorResourceTest, SampleSiteRecords) {
    constexpr int L = TypeParam::value;
    TestProvider provider;
    TestShader<L> s(SHADER_TYPE_PIXEL, 16, 0, [](CDeclarations& d) { d.SetCompileFlags(0x200000); });
    s.gen.samplerRoutineProvider = &provider;
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    // Constant buffer 0 at byte 0x24: element 2, component 1.
    ExpressionQuad* cb = b.Address(OPERAND_TYPE_CONSTANT_BUFFER, 0);
    // Builds a "sample_l" site that can be recorded, with two things to vary: the literal level of
    // detail and whether the resource index is a literal. A level other than 0 or a computed
    // resource index makes the recording fail, as the two calls further down show.
    const auto site = [&](uint32_t lod, bool literalResource) {
        ExpressionQuad* zero = b.Op(4, {});
        zero->operands[1].value = dagtest::Immediate(lod, LITERAL_FLOAT);
        ExpressionQuad* constant = b.Op(4, {});
        constant->operands[1].value = dagtest::Immediate(7);
        ExpressionQuad* read = b.Op(12, {cb});
        read->operands[2].value = dagtest::Immediate(0x20);
        // The byte offset in the record is the sum of both parts: 0x20 + 4 = 0x24, the value
        // compared in w[9].
        static_cast<ExpressionQuadScalar*>(read)->componentOffset = 4;
        ExpressionQuad* n = b.Op(26, {literalResource ? nullptr : b.Load(8), nullptr, zero});
        if (literalResource) SetEntry(n, 1, 2);
        SetEntry(n, 2, 1);
        SetEntry(n, 4, 0x55);
        ExpressionQuad* p7 = b.Op(1, {constant});
        ExpressionQuad* p8 = b.Op(1, {read});
        // Entries 7 and 8 carry further parameters, each wrapped in a node of kind 1. One is the
        // constant 7, which lands in w[3]; the other is the constant-buffer read, recorded by its
        // position and not by a value.
        n->operands[7].node = p7;
        n->operands[8].node = p8;
        return n;
    };
    ExpressionQuad* first = site(0, true);
    EXPECT_TRUE(s.gen.RecordSampleSite(first));
    uint32_t count = 0;
    const SamplerParameterRecord* records = s.container->GetSamplerRecords(&count);
    const uint32_t* w = records[0].Words;
    EXPECT_EQ(w[0], 2u);
    EXPECT_EQ(w[1], 1u);
    EXPECT_EQ(w[2], 0u);
    EXPECT_EQ(w[3], 7u);
    EXPECT_EQ(w[6], 1u);
    EXPECT_EQ(w[8] & 0xFF, 0u);
    EXPECT_EQ(w[9], 0x24u);
    EXPECT_EQ(w[10], 3u);
    EXPECT_EQ(w[14], 3u);
    EXPECT_EQ(w[18], 0x55u);
    EXPECT_FALSE(s.gen.RecordSampleSite(site(Bits(0.5f), true)));
    EXPECT_FALSE(s.gen.RecordSampleSite(site(0, false)));
    // The counter moves only with a recorded call: 32 sites fill the table, the 33rd is refused.
    s.gen.sampleSiteCount = 32;
    // The same node was accepted above, so the full table is the only reason left for the refusal.
    EXPECT_FALSE(s.gen.RecordSampleSite(first));
}

// A recorded site calls the record routine with (result, coordinates, record) and counts the
// records in the container; pixel code and code without the flag use none.
TYPED_TEST(CodeGeneratorResourceTest, RecordedSiteCall) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    for (bool pixel : {false, true}) {
        TestProvider provider;
        TestShader<L> s(SHADER_TYPE_PIXEL, 16, 0, [](CDeclarations& d) { d.SetCompileFlags(0x200000); });
        s.gen.samplerRoutineProvider = &provider;
        // Set after construction, so both rounds share the pixel-family layout and context and
        // differ only in this switch.
        s.gen.SetPixelShader(pixel);
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        ExpressionQuad* zero = b.Op(4, {});
        zero->operands[1].value = dagtest::Immediate(0, LITERAL_FLOAT);
        ExpressionQuad* constant = b.Op(4, {});
        constant->operands[1].value = dagtest::Immediate(7);
        ExpressionQuad* previous = nullptr;
        for (int i = 0; i < 2; ++i) {
            ExpressionQuad* n = b.Op(26, {nullptr, nullptr, zero});
            SetEntry(n, 1, 1);
            SetEntry(n, 2, 2);
            SetEntry(n, 4, 3);
            n->operands[7].node = b.Op(1, {constant});
            // Fixes the order of the two sites, so that the second node gets the second record and
            // its call is the last one logged.
            if (previous != nullptr) n->orderPredecessors.Append(previous);
            b.Store(b.Load(0), 4 + 4 * static_cast<uint32_t>(i))->orderPredecessors.Append(n);
            previous = n;
        }
        auto entry = s.CompileOne(block);
        uint32_t count = 0;
        s.container->GetSamplerRecords(&count);
        EXPECT_EQ(count, pixel ? 0u : 2u);
        VdxResourceDesc desc;
        // The two four-lane offsets of kind 26: 0x748 for a recorded site and 0x730 for a constant
        // zero level. Only the expected slot is filled, so choosing the other one would show as
        // missing calls.
        desc.RoutineAt(pixel ? 0x730 : 0x748) = RecorderAt<4>();
        TempContext c(*s.gen.contextLayout, SHADER_TYPE_PIXEL, 4);
        BindDescriptor(c, 1, &desc);
        // One record of 352 bytes for each of the two sites. The context holds a pointer to the
        // first, and site i is expected to get the address records + 352 * i.
        uint8_t records[2 * 352] = {};
        void* recordPointer = records;
        std::memcpy(c.Slot(19, 0, 0), &recordPointer, 8);
        gLog = {};
        entry(c.Pointer());
        ASSERT_EQ(gLog.calls, 2);
        if (!pixel) {
            EXPECT_EQ(gLog.args[2], Address(records + 352)) << "the second site's record";
        }
    }
}

// ---- bufinfo, samplepos ----

TYPED_TEST(CodeGeneratorResourceTest, BufferInfo) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    for (uint32_t type : {uint32_t{OPERAND_TYPE_UNORDERED_ACCESS_VIEW}, uint32_t{OPERAND_TYPE_RESOURCE}}) {
        const int32_t shaderType = type == OPERAND_TYPE_RESOURCE ? SHADER_TYPE_PIXEL : SHADER_TYPE_CUSTOM;
        TestShader<L> s(shaderType);
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        ExpressionQuad* info = b.Op(30, {});
        info->operands[1].value = dagtest::RegisterKey(type, 3);
        SetEntry(info, 2, 3);
        b.Store(info, 4);
        auto entry = s.CompileOne(block);
        TempContext c(*s.gen.contextLayout, shaderType, 4);
        VdxResourceDesc desc;
        // The result is the element count in each lane; the stride differs from it, so a mix-up of
        // the two fields would be noticed.
        desc.View.ElementCount = 100;
        desc.View.Stride = 16;
        const VdxResourceDesc* bound = &desc;
        // Resources are bound in slots of type 8 and unordered access views in type 29, with index
        // 3 in both cases.
        std::memcpy(c.Slot(type == OPERAND_TYPE_RESOURCE ? 8 : 29, 3, 0), &bound, 8);
        entry(c.Pointer());
        EXPECT_EQ(c.Get(1), (std::vector<uint32_t>{100, 100, 100, 100}));
        bound = nullptr;
        std::memcpy(c.Slot(type == OPERAND_TYPE_RESOURCE ? 8 : 29, 3, 0), &bound, 8);
        // The block needs no refill: temporary 1 still holds 100 from the first run, so zeros
        // prove that the unbound case writes its result.
        entry(c.Pointer());
        EXPECT_EQ(c.Get(1), (std::vector<uint32_t>{0, 0, 0, 0}));
    }
}

TYPED_TEST(CodeGeneratorResourceTest, SamplePosition) {
    constexpr int L = TypeParam::value;
    if (!CpuRuns(L)) GTEST_SKIP() << "the processor lacks level " << L;
    TestShader<L> s(SHADER_TYPE_PIXEL);
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    // The sample index comes from temporary 2, one per lane, while entry 2 holds the literal index
    // of the resource.
    ExpressionQuad* position = b.Op(136, {b.Load(8)});
    SetEntry(position, 2, 6);
    b.Store(b.Load(0), 4)->orderPredecessors.Append(position);
    auto entry = s.CompileOne(block);
    // The routine's home area: rsp lowered by 32.
    bool sawHomeArea = false;
    for (const Decoded& d : s.Decoded()) sawHomeArea |= d.text == "sub rsp, 0x20";
    EXPECT_TRUE(sawHomeArea);
    VdxResourceDesc desc;
    desc.RoutineAt(0x678) = RecorderAt<6>();
    TempContext c(*s.gen.contextLayout, SHADER_TYPE_PIXEL, 4);
    BindDescriptor(c, 6, &desc);
    c.SetTemp(2, 0, 1, 2, 3);
    gLog = {};
    entry(c.Pointer());
    ASSERT_EQ(gLog.calls, 1);
    EXPECT_EQ(gLog.args[0], Address(c.Slot(15, 0, 0)));
    EXPECT_EQ(gLog.args[1], Address(c.Slot(15, 1, 0)));
    // The indices are written to block 1 before the call and passed by address, so lane 3 must
    // hold the 3 set above.
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(c.Slot(15, 1, 0))[3], 3u);
    BindDescriptor(c, 6, nullptr);
    FillResult(c, 4);
    gLog = {};
    entry(c.Pointer());
    EXPECT_EQ(gLog.calls, 0);
    EXPECT_TRUE(ResultIsZero(c, 4));
}

}  // namespace
}  // namespace codegentest
