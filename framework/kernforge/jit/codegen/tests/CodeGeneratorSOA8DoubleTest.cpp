// Double-precision instructions (of a shader that does not declare doubles) compiled into the
// eight-lane SOA layout and run natively on an eight-lane type-7 context. A double component of
// eight lanes is two slots of a register: lanes 0-3 in the first component's 32 bytes, lanes 4-7
// in the second's. Every lane is compared with a value computed in the test (ordinary operands,
// so C++ arithmetic gives the x86 result; the math routines within one unit in the last place of
// long-double libm) and bit for bit with the four-lane code run over lanes 0-3 and 4-7.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "framework/kernforge/jit/builder/tests/BuilderTestSupport.h"
#include "framework/kernforge/jit/codegen/tests/CodeGenTestSupport.h"
#include "framework/kernforge/jit/core/Compiler.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/jit/runtime/ExecutePixels8.h"
#include "framework/kernforge/jit/runtime/IShaderContext.h"
#include "framework/kernforge/jit/runtime/tests/RuntimeTestSupport.h"

namespace {

using namespace WGFShaderCompiler;
using buildertest::Dst;
using buildertest::Ins;
using buildertest::Sel;
using buildertest::Src;

// Values are written out because the numbering has gaps, for example between kFtod = 204 and kDdiv
// = 219, so a new entry needs its own explicit value.
enum : int32_t {
    kDadd = 193, kDmax = 194, kDmin = 195, kDmul = 196, kDeq = 197, kDge = 198, kDlt = 199, kDne = 200, kDmov = 201, kDmovc = 202, kDtof = 203,
    kFtod = 204, kDdiv = 219, kDdp2 = 220, kDfrc = 221, kDroundNi = 223, kDroundPi = 224, kDroundZ = 225, kDsqrt = 226, kDexp = 228, kDpow = 232,
};
constexpr int32_t kIn = OPERAND_TYPE_INPUT;
constexpr int32_t kOut = OPERAND_TYPE_OUTPUT;
constexpr int kLanes = 8;

// Results are compared as bit patterns: EXPECT_EQ on doubles would take -0.0 for 0.0, and this way
// a lost sign of zero shows.
uint64_t Bits(double d) { return std::bit_cast<uint64_t>(d); }
double D(uint64_t b) { return std::bit_cast<double>(b); }
uint32_t Bits32(float f) { return std::bit_cast<uint32_t>(f); }

// Double component dc of a register as a destination: dc 0 is the pair xy, dc 1 the pair zw.
ShaderOperand DD(int32_t type, int32_t reg, int dc) { return Dst(type, reg, dc == 0 ? "xy" : "zw"); }
// The source swizzle repeats its pair, so the same double is read whichever pair the destination
// writes: DD(kOut, 0, 1) with DS(kIn, 0, 0) puts the double of v0.xy into o0.zw.
ShaderOperand DS(int32_t type, int32_t reg, int dc) { return Src(type, reg, dc == 0 ? "xyxy" : "zwzw"); }

// Four input and four output registers of `W` lanes: [register][component][4 W bytes].
template <int W>
struct Image {
    // A register takes 16 W bytes, 128 at eight lanes with 32 for a component, so 32-byte
    // alignment of the array keeps each component of an eight-lane register aligned too.
    alignas(32) uint8_t in[4][4][4 * W];
    alignas(32) uint8_t out[4][4][4 * W];
    // A component's 4 W bytes hold W / 2 doubles, so a double component spreads over two
    // neighbouring components. At W = 8, dc 1, lane 6 lies in component 2 + 6 / 4 = 3 at byte 8 *
    // (6 % 4) = 16; at W = 4, dc 0, lane 3 lies in component 1 at byte 8.
    static uint8_t* At(uint8_t (*r)[4][4 * W], int reg, int dc, int lane) {
        return r[reg][2 * dc + lane / (W / 2)] + 8 * (lane % (W / 2));
    }
    // Writes go to the inputs and GetD reads the outputs, so a value set here cannot be read back
    // without running a program. memcpy moves the bits unchanged through the byte array.
    void SetD(int reg, int dc, int lane, double v) {
        const uint64_t b = Bits(v);
        std::memcpy(At(in, reg, dc, lane), &b, 8);
    }
    uint64_t GetD(int reg, int dc, int lane) {
        uint64_t v;
        std::memcpy(&v, At(out, reg, dc, lane), 8);
        return v;
    }
    // Words lie lane after lane inside their own component, unlike doubles. A register filled here
    // must not be read through At, which would join the words of two lanes into one value.
    void Set32(int reg, int c, int lane, uint32_t v) { std::memcpy(in[reg][c] + 4 * lane, &v, 4); }
    uint32_t Get32(int reg, int c, int lane) {
        uint32_t v;
        std::memcpy(&v, out[reg][c] + 4 * lane, 4);
        return v;
    }
};

// Holds the compiler for one scope and releases it at the end, also when a failed ASSERT or an
// early return leaves the function.
struct CompilerHandle {
    ICompiler* compiler = CreateCompiler(nullptr);
    ~CompilerHandle() { compiler->Release(); }
};
struct ContainerHandle {
    CCodeContainer* container = CreateCodeContainer();
    ~ContainerHandle() { container->Release(); }
};

// Sets just the width, the processor level and the SOA code type; the other options keep what
// CompileOptions gives them.
class SoaOptions : public CompileOptions {
public:
    SoaOptions(int32_t width, int32_t level) {
        values_[OPTION_VECTOR_WIDTH] = width;
        values_[OPTION_CPU_LEVEL] = level;
        values_[OPTION_CODE_TYPE] = CODE_TYPE_SOA;
    }
};

// Compiles the program at width W and runs it over the image (outputs start as 0xAB bytes).
template <int W>
::testing::AssertionResult RunImage(const std::vector<DovrShaderInstruction>& program, Image<W>& image,
                               const uint32_t* constants = nullptr, uint32_t constantCount = 0, int32_t level = 3) {
    // Each call compiles anew, so running the same program at another width or level shares no
    // code with an earlier run.
    ContainerHandle code;
    CompilerHandle compiler;
    const SoaOptions options(W, level);
    const int32_t status = compiler.compiler->Compile(code.container, program.data(),
                                                      static_cast<uint32_t>(program.size()), SHADER_TYPE_CUSTOM, &options);
    if (status != 0) return ::testing::AssertionFailure() << "width " << W << " compile gives " << status;
    // The image is laid out for W lanes. Code of another width would find its registers at other
    // offsets and run past the arrays, so the width is checked before anything runs.
    if (code.container->GetVectorWidth() != static_cast<uint32_t>(W))
        return ::testing::AssertionFailure() << "width " << code.container->GetVectorWidth();
    // The fill makes bytes the program leaves alone recognisable, and equal in the eight-lane and
    // four-lane runs, so RunBoth can compare whole registers, including components no instruction
    // writes.
    std::memset(image.out, 0xAB, sizeof image.out);
    IShaderContext* context = CreateShaderContext(SHADER_TYPE_CUSTOM, W, 1);
    if (context == nullptr) return ::testing::AssertionFailure() << "no context";
    // Inputs are bound register by register, while the outputs go in as one block, so o1 to o3
    // must follow o0 directly as they do in Image::out.
    for (int r = 0; r < 4; ++r) context->BindInput(static_cast<uint32_t>(r), image.in[r]);
    context->BindOutputBuffer(image.out);
    // The count is in elements of four words, not in words or bytes: the tests pass 2 for a
    // uint32_t[2][4]. Programs without constants leave the slot unbound.
    if (constants != nullptr) context->BindConstantBuffer(0, constants, constantCount);
    code.container->Execute(context->GetContextPointer(0));
    context->Release();
    return ::testing::AssertionSuccess();
}

// The program at eight lanes, and at four lanes over lanes 0-3 and 4-7: every output of lane l
// agrees, a double of the registers in `doubleOutputs` (bit r for o_r) through its slot, a word
// of the others through its component. Inputs 0 and 1 hold doubles, 2 and 3 words.
::testing::AssertionResult RunBoth(const std::vector<DovrShaderInstruction>& program, Image<8>& eight,
                                   uint32_t doubleOutputs, const uint32_t* constants = nullptr,
                                   uint32_t constantCount = 0) {
    // The eight-lane run comes first and its outputs stay in the caller's image, so after a
    // success the caller can check them against its own values.
    if (auto r = RunImage(program, eight, constants, constantCount); !r) return r;
    // h picks the half: lane l of the four-lane image stands for lane 4 h + l of the eight-lane
    // one.
    for (int h = 0; h < 2; ++h) {
        Image<4> four{};
        for (int reg = 0; reg < 4; ++reg)
            for (int l = 0; l < 4; ++l) {
                // Doubles have to be moved through At because their places differ between the
                // widths. Lane 5 of dc 0 is in component 1 at byte 8 of the eight-lane image, but
                // as lane 1 of the second half it is in component 0 at byte 8.
                if (reg < 2) {
                    for (int dc = 0; dc < 2; ++dc)
                        std::memcpy(Image<4>::At(four.in, reg, dc, l), Image<8>::At(eight.in, reg, dc, 4 * h + l), 8);
                } else {
                    for (int c = 0; c < 4; ++c)
                        std::memcpy(four.in[reg][c] + 4 * l, eight.in[reg][c] + 4 * (4 * h + l), 4);
                }
            }
        if (auto r = RunImage(program, four, constants, constantCount); !r) return r;
        for (int reg = 0; reg < 4; ++reg)
            for (int l = 0; l < 4; ++l) {
                const int lane = 4 * h + l;
                // The mask must match what the program writes. If a register of words were marked
                // as doubles, lane 2 would compare the y words of lanes 0 and 1 in the four-lane
                // image with the x words of lanes 2 and 3 in the eight-lane one.
                if ((doubleOutputs >> reg) & 1) {
                    for (int dc = 0; dc < 2; ++dc)
                        if (std::memcmp(Image<4>::At(four.out, reg, dc, l), Image<8>::At(eight.out, reg, dc, lane), 8) != 0)
                            return ::testing::AssertionFailure() << "o" << reg << " double " << dc << " lane " << lane
                                                                 << ": eight lanes differ from four";
                } else {
                    for (int c = 0; c < 4; ++c)
                        if (std::memcmp(four.out[reg][c] + 4 * l, eight.out[reg][c] + 4 * lane, 4) != 0)
                            return ::testing::AssertionFailure() << "o" << reg << " component " << c << " lane " << lane
                                                                 << ": eight lanes differ from four";
                }
            }
    }
    return ::testing::AssertionSuccess();
}

// Lane 1 holds equal values, so "deq" and "dge" meet equality. x is below y in lanes 0, 3, 5 and
// 6, so both halves mix true and false compares. kY is positive throughout, which "dsqrt" and the
// base of "dpow" rely on.
const double kX[kLanes] = {0.3, 0.7, 2.5, -1.25, 7.75, -3.5, 0.125, 100.5};
const double kY[kLanes] = {1.5, 0.7, 0.25, 3.0, 2.0, 5.5, 8.0, 0.5};

// Fills just v0.xy and v1.xy. The other doubles and the words of v2 and v3 are zero until a test
// sets them.
Image<8> Inputs() {
    Image<8> image{};
    for (int l = 0; l < kLanes; ++l) {
        image.SetD(0, 0, l, kX[l]);
        image.SetD(1, 0, l, kY[l]);
    }
    return image;
}

// Error in units of the spacing of doubles just above the rounded exact value. The difference is
// taken in long double, so a fraction of a unit is still visible; a correctly rounded result gives
// at most 0.5.
double UlpError(uint64_t result, long double exact) {
    const double rounded = static_cast<double>(exact);
    const double ulp = std::nextafter(std::fabs(rounded), std::numeric_limits<double>::infinity()) - std::fabs(rounded);
    return static_cast<double>(std::fabs(static_cast<long double>(D(result)) - exact) / ulp);
}

TEST(Soa8Double, ArithmeticComparesAndConversionPerLane) {
    if (!codegentest::CpuRuns(3)) GTEST_SKIP() << "the processor lacks AVX";
    // o0 to o2 take doubles in both pairs, o3 takes 32-bit words: two compare masks and a float.
    // Keeping the kinds in separate registers is what lets RunBoth describe them with one bit
    // each.
    const std::vector<DovrShaderInstruction> program = {
        Ins(kDadd, {DD(kOut, 0, 0), DS(kIn, 0, 0), DS(kIn, 1, 0)}),
        Ins(kDmul, {DD(kOut, 0, 1), DS(kIn, 0, 0), DS(kIn, 1, 0)}),
        Ins(kDdiv, {DD(kOut, 1, 0), DS(kIn, 0, 0), DS(kIn, 1, 0)}),
        Ins(kDsqrt, {DD(kOut, 1, 1), DS(kIn, 1, 0)}),
        Ins(kDmin, {DD(kOut, 2, 0), DS(kIn, 0, 0), DS(kIn, 1, 0)}),
        Ins(kDmax, {DD(kOut, 2, 1), DS(kIn, 0, 0), DS(kIn, 1, 0)}),
        Ins(kDeq, {Dst(kOut, 3, "x"), DS(kIn, 0, 0), DS(kIn, 1, 0)}),
        Ins(kDlt, {Dst(kOut, 3, "y"), DS(kIn, 0, 0), DS(kIn, 1, 0)}),
        Ins(kDtof, {Dst(kOut, 3, "z"), DS(kIn, 0, 0)}),
        Ins(OPCODE_RET, {})};
    Image<8> image = Inputs();
    // 0x7 marks o0, o1 and o2 as doubles; o3 is compared word by word, its unwritten w included.
    ASSERT_TRUE(RunBoth(program, image, 0x7));
    for (int l = 0; l < kLanes; ++l) {
        SCOPED_TRACE(::testing::Message() << "lane " << l);
        const double x = kX[l], y = kY[l];
        EXPECT_EQ(image.GetD(0, 0, l), Bits(x + y));
        EXPECT_EQ(image.GetD(0, 1, l), Bits(x * y));
        EXPECT_EQ(image.GetD(1, 0, l), Bits(x / y));
        EXPECT_EQ(image.GetD(1, 1, l), Bits(std::sqrt(y)));
        EXPECT_EQ(image.GetD(2, 0, l), Bits(std::fmin(x, y)));
        EXPECT_EQ(image.GetD(2, 1, l), Bits(std::fmax(x, y)));
        // A compare of 64-bit values must give one 32-bit mask per lane, all ones or zero. Lane 1
        // is the only lane where this one is true.
        EXPECT_EQ(image.Get32(3, 0, l), x == y ? 0xFFFFFFFFu : 0u);
        EXPECT_EQ(image.Get32(3, 1, l), x < y ? 0xFFFFFFFFu : 0u);
        // 0.3 and 0.7 in lanes 0 and 1 have no exact float and check the rounding; the values of
        // the other lanes convert exactly.
        EXPECT_EQ(image.Get32(3, 2, l), Bits32(static_cast<float>(x)));
    }
}

// "ddp2" reaches the layout as two products and their sum: o0.xy = v0.xy * v1.xy + v0.zw * v1.zw
// in every lane, at eight lanes and at four.
TEST(Soa8Double, DoubleDotProductPerLane) {
    if (!codegentest::CpuRuns(3)) GTEST_SKIP() << "the processor lacks AVX";
    const std::vector<DovrShaderInstruction> program = {
        Ins(kDdp2, {DD(kOut, 0, 0), Src(kIn, 0, "xyzw"), Src(kIn, 1, "xyzw")}), Ins(OPCODE_RET, {})};
    Image<8> image = Inputs();
    for (int l = 0; l < kLanes; ++l) {
        // Reversing kY and rotating kX gives the second product different factors from the first,
        // so a mixed-up lane or pair shows. Lane 0 gets v0.zw = kY[7] = 0.5 and v1.zw = -kX[3] =
        // 1.25, and the sum is 0.3 * 1.5 + 0.625, about 1.075.
        image.SetD(0, 1, l, kY[kLanes - 1 - l]);
        image.SetD(1, 1, l, -kX[(l + 3) % kLanes]);
    }
    ASSERT_TRUE(RunBoth(program, image, 0x1));
    for (int l = 0; l < kLanes; ++l) {
        // The expected value rounds each product before the sum. Generated code that fused a
        // product with the addition would round once less and could miss these bits.
        const double first = kX[l] * kY[l], second = kY[kLanes - 1 - l] * -kX[(l + 3) % kLanes];
        EXPECT_EQ(image.GetD(0, 0, l), Bits(first + second)) << "lane " << l;
    }
}

// "ftod", "dmovc" on a condition of each lane, "dfrc", a rounding, the math routines (called per
// half of the eight lanes), and a double store under a condition of each lane (lanes whose
// condition is 0 keep the output's bytes).
TEST(Soa8Double, SelectsRoundingsRoutinesAndMaskedStoresPerLane) {
    if (!codegentest::CpuRuns(3)) GTEST_SKIP() << "the processor lacks AVX";
    DovrShaderInstruction ifNonZero = Ins(OPCODE_IF, {Sel(kIn, 2, 'y')});
    // With this word at 1 the block runs in lanes whose condition is not zero; the checks of o3
    // below depend on that sense.
    ifNonZero.declWord0 = 1;
    const std::vector<DovrShaderInstruction> program = {
        Ins(kFtod, {DD(kOut, 0, 0), Src(kIn, 2, "xxxx")}),
        Ins(kDmovc, {DD(kOut, 0, 1), Src(kIn, 2, "yyyy"), DS(kIn, 0, 0), DS(kIn, 1, 0)}),
        Ins(kDfrc, {DD(kOut, 1, 0), DS(kIn, 0, 0)}),
        Ins(kDroundNi, {DD(kOut, 1, 1), DS(kIn, 0, 0)}),
        Ins(kDexp, {DD(kOut, 2, 0), DS(kIn, 0, 0)}),
        Ins(kDpow, {DD(kOut, 2, 1), DS(kIn, 1, 0), DS(kIn, 0, 0)}),
        ifNonZero,
        Ins(kDadd, {DD(kOut, 3, 0), DS(kIn, 0, 0), DS(kIn, 1, 0)}),
        Ins(OPCODE_ENDIF, {}),
        Ins(OPCODE_RET, {})};
    // Each float has an exact double, so the widened bits are known. -0.0f must keep its sign, and
    // 1e30f and 1e-30f need exponents far from 1.
    const float f[kLanes] = {1.5f, -2.25f, 1e30f, 0.1f, -0.0f, 3.0f, 1e-30f, -7.5f};
    // 0x80000000 is the bit pattern of -0.0f: a condition tested as a float would count lane 2 as
    // zero, tested as an integer it is not. Both halves hold lanes that are on and lanes that are
    // off.
    const uint32_t condition[kLanes] = {1, 0, 0x80000000u, 0, 0, 7, 0xFFFFFFFFu, 0};
    Image<8> image = Inputs();
    for (int l = 0; l < kLanes; ++l) {
        image.Set32(2, 0, l, Bits32(f[l]));
        image.Set32(2, 1, l, condition[l]);
    }
    // o3 counts as doubles too. Its zw is never written and keeps the fill in both runs.
    ASSERT_TRUE(RunBoth(program, image, 0xF));
    for (int l = 0; l < kLanes; ++l) {
        SCOPED_TRACE(::testing::Message() << "lane " << l);
        const double x = kX[l], y = kY[l];
        EXPECT_EQ(image.GetD(0, 0, l), Bits(static_cast<double>(f[l])));
        EXPECT_EQ(image.GetD(0, 1, l), Bits(condition[l] != 0 ? x : y));
        // The fraction is measured from the floor, so it is not negative: lane 3 gives -1.25 -
        // (-2) = 0.75.
        EXPECT_EQ(image.GetD(1, 0, l), Bits(x - std::floor(x)));
        EXPECT_EQ(image.GetD(1, 1, l), Bits(std::floor(x)));
        EXPECT_LE(UlpError(image.GetD(2, 0, l), ::exp2l(x)), 1.0);
        // The base is the first source, v1.xy, hence y to the power x: lane 4 computes 2 to the
        // power 7.75.
        EXPECT_LE(UlpError(image.GetD(2, 1, l), ::powl(y, x)), 1.0);
        // The fill bytes read as a double's bits show that a lane outside the condition was not
        // stored at all, not even with zero.
        EXPECT_EQ(image.GetD(3, 0, l), condition[l] != 0 ? Bits(x + y) : 0xABABABABABABABABull);
    }
}

// "dge" and "dne" masks, the source modifiers (negate, absolute, both), the other roundings and
// a double of a constant-buffer element at a literal index, the same in every lane.
TEST(Soa8Double, ModifiersRoundingsAndConstantBufferDoublesPerLane) {
    if (!codegentest::CpuRuns(3)) GTEST_SKIP() << "the processor lacks AVX";
    // Reads cb0[1].zw: the second index picks the element, and the repeated swizzle gives its
    // upper pair to either half of a destination.
    ShaderOperand constant = Src(OPERAND_TYPE_CONSTANT_BUFFER, 0, "zwzw");
    constant.index[1].immediate = 1;
    constant.indexDimension = 2;
    // Modifier values 1, 2 and 3 must give -x, |x| and -|x| in o0.xy, o0.zw and o1.xy. Negation is
    // applied after the absolute value when both are set.
    const std::vector<DovrShaderInstruction> program = {
        Ins(kDge, {Dst(kOut, 3, "x"), DS(kIn, 0, 0), DS(kIn, 1, 0)}),
        Ins(kDne, {Dst(kOut, 3, "y"), DS(kIn, 0, 0), DS(kIn, 1, 0)}),
        Ins(kDmov, {DD(kOut, 0, 0), buildertest::WithModifier(DS(kIn, 0, 0), 1)}),
        Ins(kDmov, {DD(kOut, 0, 1), buildertest::WithModifier(DS(kIn, 0, 0), 2)}),
        Ins(kDmov, {DD(kOut, 1, 0), buildertest::WithModifier(DS(kIn, 0, 0), 3)}),
        Ins(kDroundPi, {DD(kOut, 1, 1), DS(kIn, 0, 0)}),
        Ins(kDroundZ, {DD(kOut, 2, 0), DS(kIn, 0, 0)}),
        Ins(kDadd, {DD(kOut, 2, 1), DS(kIn, 1, 0), constant}),
        Ins(OPCODE_RET, {})};
    const double c = -0.0625;
    // Words around the double hold small integers, so a read from a wrong element or pair gives a
    // plainly different sum.
    alignas(16) uint32_t constants[2][4] = {{1, 2, 3, 4}, {5, 6, 0, 0}};
    // The double fills words 2 and 3 of element 1, bytes 24 to 31 of the buffer, which is the pair
    // zw of cb0[1].
    std::memcpy(&constants[1][2], &c, 8);
    Image<8> image = Inputs();
    ASSERT_TRUE(RunBoth(program, image, 0x7, &constants[0][0], 2));
    for (int l = 0; l < kLanes; ++l) {
        SCOPED_TRACE(::testing::Message() << "lane " << l);
        const double x = kX[l], y = kY[l];
        EXPECT_EQ(image.Get32(3, 0, l), x >= y ? 0xFFFFFFFFu : 0u);
        EXPECT_EQ(image.Get32(3, 1, l), x != y ? 0xFFFFFFFFu : 0u);
        EXPECT_EQ(image.GetD(0, 0, l), Bits(-x));
        EXPECT_EQ(image.GetD(0, 1, l), Bits(std::fabs(x)));
        EXPECT_EQ(image.GetD(1, 0, l), Bits(-std::fabs(x)));
        // Lanes 3 and 5 tell the roundings apart from a floor: -1.25 goes up to -1 and -3.5 to -3.
        // Lane 0 separates the two roundings here, 0.3 giving 1 upwards and 0 towards zero.
        EXPECT_EQ(image.GetD(1, 1, l), Bits(std::ceil(x)));
        EXPECT_EQ(image.GetD(2, 0, l), Bits(std::trunc(x)));
        EXPECT_EQ(image.GetD(2, 1, l), Bits(y + c));
    }
}

// A double of a constant-buffer element at a literal index is one value for every lane at every
// level of the four-lane layout too (it was read as lanes side by side, from the wrong words).
TEST(Soa8Double, ConstantBufferDoubleIsTheSameInEveryFourLaneDouble) {
    ShaderOperand constant = Src(OPERAND_TYPE_CONSTANT_BUFFER, 0, "zwzw");
    constant.index[1].immediate = 1;
    constant.indexDimension = 2;
    // The destination is the pair zw while v1 is read from xy, so the constant is also checked
    // when it lands in the upper double component.
    const std::vector<DovrShaderInstruction> program = {Ins(kDadd, {DD(kOut, 0, 1), DS(kIn, 1, 0), constant}),
                                                        Ins(OPCODE_RET, {})};
    const double c = 1024.25;
    alignas(16) uint32_t constants[2][4] = {{1, 2, 3, 4}, {5, 6, 0, 0}};
    std::memcpy(&constants[1][2], &c, 8);
    for (int32_t level = 1; level <= 3; ++level) {
        // Levels the processor cannot run are passed over one at a time, so the lower ones are
        // still checked on a machine without AVX.
        if (!codegentest::CpuRuns(level)) continue;
        SCOPED_TRACE(::testing::Message() << "level " << level);
        Image<4> image{};
        for (int l = 0; l < 4; ++l) image.SetD(1, 0, l, kY[l]);
        ASSERT_TRUE(RunImage(program, image, &constants[0][0], 2, level));
        // 1024.25 is exact and far larger than the inputs, so a lane that missed the constant is
        // far off: lane 0 expects 1.5 + 1024.25 = 1025.75.
        for (int l = 0; l < 4; ++l) EXPECT_EQ(image.GetD(0, 1, l), Bits(kY[l] + c)) << "lane " << l;
    }
}

// Packing the compare masks of eight lanes passes through register 15, which the calling
// convention keeps: the frame saves and restores it (and every other kept register).
TEST(Soa8Double, CompareMasksKeepTheRegistersOfTheCaller) {
    if (!codegentest::CpuRuns(3)) GTEST_SKIP() << "the processor lacks AVX";
    const std::vector<DovrShaderInstruction> program = {
        Ins(kDlt, {Dst(kOut, 3, "y"), DS(kIn, 0, 0), DS(kIn, 1, 0)}), Ins(OPCODE_RET, {})};
    // The steps of RunImage are repeated here because the harness calls the entry point itself
    // instead of going through Execute.
    ContainerHandle code;
    CompilerHandle compiler;
    const SoaOptions options(8, 3);
    ASSERT_EQ(compiler.compiler->Compile(code.container, program.data(), static_cast<uint32_t>(program.size()),
                                         SHADER_TYPE_CUSTOM, &options),
              0);
    Image<8> image = Inputs();
    IShaderContext* context = CreateShaderContext(SHADER_TYPE_CUSTOM, 8, 1);
    ASSERT_NE(context, nullptr);
    for (int r = 0; r < 4; ++r) context->BindInput(static_cast<uint32_t>(r), image.in[r]);
    context->BindOutputBuffer(image.out);
    codegentest::PreservedRegisterHarness harness;
    // The harness answers with a bit set for each kept register that changed, so zero means the
    // caller's registers came back whole.
    EXPECT_EQ(harness.Run(code.container->GetEntryPoint(), context->GetContextPointer(0)), 0u)
        << "bits of the kept registers the code changed";
    // The outputs are in the image, not in the context, so they can still be read after the
    // release.
    context->Release();
    for (int l = 0; l < kLanes; ++l) EXPECT_EQ(image.Get32(3, 1, l), kX[l] < kY[l] ? 0xFFFFFFFFu : 0u) << "lane " << l;
}

// A kernel with double math run by the runtime's eight-lane pixel loop over images whose rows end
// at a guard page, rectangles ending in a partial group of lanes: o0 = (2^x, (2^x)^0.5 through
// "dpow", y, z) for the pixel (x, y, z, w), computed in doubles and narrowed.
TEST(Soa8Double, MathRoutinesThroughTheEightLanePixelLoop) {
    if (!codegentest::CpuRuns(3)) GTEST_SKIP() << "the processor lacks AVX";
    constexpr int32_t kTemp = OPERAND_TYPE_TEMP;
    DovrShaderInstruction temps(OPCODE_DCL_TEMPS);
    temps.declWord0 = 2;
    // The pixel arrives in v1. r0.xy is x as a double, r0.zw is 2^x and r1.xy its square root. The
    // mask zw of the last move picks the third and fourth letters of "xxyz", so o0.z gets y and
    // o0.w gets z.
    const std::vector<DovrShaderInstruction> program = {
        temps,
        Ins(kFtod, {DD(kTemp, 0, 0), Src(kIn, 1, "xxxx")}),
        Ins(kDexp, {DD(kTemp, 0, 1), DS(kTemp, 0, 0)}),
        Ins(kDpow, {DD(kTemp, 1, 0), DS(kTemp, 0, 1), buildertest::ImmD(0.5, 0.5)}),
        Ins(kDtof, {Dst(kOut, 0, "x"), DS(kTemp, 0, 1)}),
        Ins(kDtof, {Dst(kOut, 0, "y"), DS(kTemp, 1, 0)}),
        Ins(OPCODE_MOV, {Dst(kOut, 0, "zw"), Src(kIn, 1, "xxyz")}),
        Ins(OPCODE_RET, {})};
    ContainerHandle code;
    CompilerHandle compiler;
    const SoaOptions options(8, 3);
    ASSERT_EQ(compiler.compiler->Compile(code.container, program.data(), static_cast<uint32_t>(program.size()),
                                         SHADER_TYPE_CUSTOM, &options),
              0);
    IShaderContext* context = CreateShaderContext(SHADER_TYPE_CUSTOM, 8, 1);
    ASSERT_NE(context, nullptr);
    // An eight-lane register is 4 * 32 = 128 bytes: two inputs and one output, each buffer with 31
    // spare bytes because a vector of bytes need not start on a 32-byte boundary.
    std::vector<uint8_t> input(2 * 128 + 31), output(128 + 31);
    // Rounds the start up to the next multiple of 32 and steps by whole registers. The shift is at
    // most 31 bytes, so the last register still ends inside the storage.
    const auto reg = [](std::vector<uint8_t>& storage, int i) {
        return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(storage.data()) + 31) & ~uintptr_t{31}) + 128 * i;
    };
    context->BindInput(0, reg(input, 0));
    context->BindInput(1, reg(input, 1));
    context->BindOutputBuffer(reg(output, 0));
    const PixelLoopRegisters registers = {context, input.data(), output.data()};
    constexpr int kWidth = 30, kHeight = 3, kChannels = 4;
    // Counted in groups of eight, 13 is one full group and five pixels, 5 never fills a group, and
    // 16 is two full groups with nothing left over.
    for (const int width : {13, 5, 16}) {
        SCOPED_TRACE(width);
        // New images for each width keep pixels written in one round from hiding a missing or
        // stray store in the next.
        WGFShaderCompiler::test::GuardedBuffer inMemory(kWidth * kHeight * kChannels * 4),
            outMemory(kWidth * kHeight * kChannels * 4);
        const auto desc = [&](WGFShaderCompiler::test::GuardedBuffer& m) {
            return VdxImageBufferDesc{kWidth, kHeight, kWidth * kChannels * 4, kChannels, kChannels * 4, m.data(),
                                      0.5f, 2.0f, 10.5f, 20.5f};
        };
        float* in = inMemory.as<float>();
        float* out = outMemory.as<float>();
        for (int i = 0; i < kWidth * kHeight * kChannels; ++i) {
            // Values run from -3 to 21, so 2^x stays between 0.125 and 2097152, well inside the
            // range of a float.
            in[i] = 0.25f * static_cast<float>(i % 97) - 3.0f;
            // 2^x is positive, so a pixel written by mistake outside the rectangle cannot keep -1
            // in its first channel.
            out[i] = -1.0f;
        }
        // Left, top, right and bottom, with right and bottom excluded: rows 1 and 2, columns 2 to
        // 1 + width. Pixels remain on both sides to show a store that goes too far.
        const VdxPixelRect rect = {2, 1, 2 + width, 3};
        ExecutePixels8(registers, rect, desc(outMemory), desc(inMemory), code.container, true);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const float* p = in + (y * kWidth + x) * kChannels;
                const float* o = out + (y * kWidth + x) * kChannels;
                if (!(y >= 1 && y < 3 && x >= 2 && x < 2 + width)) {
                    for (int c = 0; c < kChannels; ++c) ASSERT_EQ(o[c], -1.0f) << x << "," << y;
                    continue;
                }
                const double e = std::exp2(static_cast<double>(p[0]));
                // Narrowing to float costs up to about 6e-8 of the value, so the bound is relative
                // and leaves a small margin. y and z below are moved without arithmetic and must
                // match exactly.
                EXPECT_NEAR(o[0], e, 1e-6 * e) << x << "," << y;
                EXPECT_NEAR(o[1], std::sqrt(e), 1e-6 * std::sqrt(e)) << x << "," << y;
                EXPECT_EQ(o[2], p[1]) << x << "," << y;
                EXPECT_EQ(o[3], p[2]) << x << "," << y;
            }
    }
    context->Release();
}

// x1 (3 elements) filled with 1 + i + dc / 4; under "if_nz v3.x" of each lane x1[v2.x].xy = v1.xy
// (an index of each lane) and x1[cb0[0].x].zw = v0.zw (one index); then o0.xy = x1[v2.y].xy (an
// index of each lane), o0.zw = x1[cb0[0].y].zw and o1-o3 = x1[0-2]. Inactive lanes keep their
// doubles, indexes past the array store nothing and read 0.
TEST(Soa8Double, DoublesAtAComputedIndexPerLane) {
    if (!codegentest::CpuRuns(3)) GTEST_SKIP() << "the processor lacks AVX";
    constexpr int32_t kTemp = OPERAND_TYPE_TEMP;
    constexpr int kSize = 3;
    // Builds x1[index] with a literal element: the first index names the array and the second the
    // element. A source needs a swizzle and a destination a mask, hence the choice between DS and
    // DD.
    const auto element = [](int32_t index, int dc, bool source) {
        ShaderOperand o = source ? DS(OPERAND_TYPE_INDEXABLE_TEMP, 1, dc) : DD(OPERAND_TYPE_INDEXABLE_TEMP, 1, dc);
        o.index[1].immediate = index;
        o.indexDimension = 2;
        return o;
    };
    // Starts from element 0 and adds a temp's component as a relative index. The relative register
    // is of the temp kind, which is why v2 and cb0[0] are first copied to r0 and r2.
    const auto indexed = [&](int32_t temp, int32_t component, int dc, bool source) {
        ShaderOperand o = element(0, dc, source);
        o.indexRepresentation[1] = INDEX_RELATIVE;
        o.index[1].relativeType = kTemp;
        o.index[1].relativeRegister = temp;
        o.index[1].relativeComponent = component;
        return o;
    };
    DovrShaderInstruction temps(OPCODE_DCL_TEMPS);
    temps.declWord0 = 4;
    DovrShaderInstruction array(OPCODE_DCL_INDEXABLE_TEMP);
    array.declWord0 = 1;
    array.declWord1 = kSize;
    std::vector<DovrShaderInstruction> program = {temps, array};
    // Each of the six doubles starts with its own value, for example x1[2].zw = 1 + 2 + 0.25 =
    // 3.25, so a wrong result tells which element or pair was read.
    for (int32_t i = 0; i < kSize; ++i)
        for (int dc = 0; dc < 2; ++dc)
            program.push_back(Ins(kDmov, {element(i, dc, false), buildertest::ImmD(1.0 + i + 0.25 * dc, 1.0 + i + 0.25 * dc)}));
    ShaderOperand constant = Src(OPERAND_TYPE_CONSTANT_BUFFER, 0, "xyzw");
    constant.index[1].immediate = 0;
    constant.indexDimension = 2;
    DovrShaderInstruction ifNonZero = Ins(OPCODE_IF, {Sel(kIn, 3, 'x')});
    ifNonZero.declWord0 = 1;
    program.push_back(Ins(OPCODE_MOV, {Dst(kTemp, 0, "xyzw"), Src(kIn, 2, "xyzw")}));
    program.push_back(Ins(OPCODE_MOV, {Dst(kTemp, 2, "xyzw"), constant}));
    program.push_back(ifNonZero);
    // Two stores under the same condition: the first goes through r0.x, which differs between
    // lanes, the second through r2.x, equal in all of them. They write different pairs, so neither
    // hides the other.
    program.push_back(Ins(kDmov, {indexed(0, 0, 0, false), DS(kIn, 1, 0)}));
    program.push_back(Ins(kDmov, {indexed(2, 0, 1, false), DS(kIn, 0, 1)}));
    program.push_back(Ins(OPCODE_ENDIF, {}));
    // The reads come after the ENDIF, so lanes that skipped the stores read as well and must find
    // the initial doubles.
    program.push_back(Ins(kDmov, {DD(kOut, 0, 0), indexed(0, 1, 0, true)}));
    program.push_back(Ins(kDmov, {DD(kOut, 0, 1), indexed(2, 1, 1, true)}));
    // Copying the whole array out through literal indexes shows stores that hit a wrong element,
    // which the two computed reads alone would miss.
    for (int32_t i = 0; i < kSize; ++i)
        for (int dc = 0; dc < 2; ++dc) program.push_back(Ins(kDmov, {DD(kOut, 1 + i, dc), element(i, dc, true)}));
    program.push_back(Ins(OPCODE_RET, {}));
    // Index 3 is the first past the array. Lane 4 has a huge index but is inactive. No lane reads
    // the element it stores to, so o0.xy shows an initial value or zero, and the stores are seen
    // in o1 to o3.
    const uint32_t store[kLanes] = {0, 1, 2, 3, 0xFFFFFFFFu, 1, 2, 0};
    // Lane 6 reads at 0x80000000, negative as a signed number, so the bounds check has to be
    // unsigned to turn it away; lane 3 is past the end with a plain 5.
    const uint32_t read[kLanes] = {2, 0, 1, 5, 0, 2, 0x80000000u, 1};
    const uint32_t active[kLanes] = {1, 0, 1, 1, 0, 1, 1, 1};
    // 1 is inside the three elements and 7 past them, so the store through the common index is
    // seen both to land and to be dropped.
    for (const uint32_t uniform : {1u, 7u}) {
        SCOPED_TRACE(::testing::Message() << "one store index " << uniform);
        alignas(16) uint32_t constants[1][4] = {{uniform, 2, 0, 0}};
        Image<8> image = Inputs();
        for (int l = 0; l < kLanes; ++l) {
            image.SetD(0, 1, l, -0.5 * kX[l]);
            image.Set32(2, 0, l, store[l]);
            image.Set32(2, 1, l, read[l]);
            image.Set32(3, 0, l, active[l]);
        }
        ASSERT_TRUE(RunBoth(program, image, 0xF, &constants[0][0], 1));
        for (int l = 0; l < kLanes; ++l) {
            SCOPED_TRACE(::testing::Message() << "lane " << l);
            // Replays the program for one lane. In lane 3 with uniform 1, the store at index 3 is
            // dropped, x1[1].zw becomes -0.5 * -1.25 = 0.625, and the read at index 5 gives zero.
            double x1[kSize][2];
            for (int i = 0; i < kSize; ++i)
                for (int dc = 0; dc < 2; ++dc) x1[i][dc] = 1.0 + i + 0.25 * dc;
            if (active[l] != 0) {
                if (store[l] < kSize) x1[store[l]][0] = kY[l];
                if (uniform < kSize) x1[uniform][1] = -0.5 * kX[l];
            }
            EXPECT_EQ(image.GetD(0, 0, l), read[l] < kSize ? Bits(x1[read[l]][0]) : 0u);
            // The common read index is 2 and the common store goes to 1 or nowhere, so this is
            // 3.25 in each lane of both rounds.
            EXPECT_EQ(image.GetD(0, 1, l), Bits(x1[2][1]));
            for (int i = 0; i < kSize; ++i)
                for (int dc = 0; dc < 2; ++dc) EXPECT_EQ(image.GetD(1 + i, dc, l), Bits(x1[i][dc])) << i << " " << dc;
        }
    }
}

}  // namespace
