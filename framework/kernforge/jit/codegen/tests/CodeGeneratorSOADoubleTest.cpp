// Double-precision instructions of a shader that does not declare doubles, compiled into the
// four-lane SOA layout and run natively on a type-7 context at each CPU level. A double
// component of four lanes is two slots of a register: lanes 0-1 in the first component's, lanes
// 2-3 in the second's. Every lane is compared bit for bit with a value the test computes for it
// (x86 NaN rules written out here), the math routines within their stated error of long-double
// libm. The caller runs with flush-to-zero and denormals-are-zero set; the shader's double nodes
// must not see them, and the caller's MXCSR must be back afterwards.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "framework/kernforge/jit/builder/tests/BuilderTestSupport.h"
#include "framework/kernforge/jit/codegen/tests/CodeGenTestSupport.h"
#include "framework/kernforge/jit/core/Compiler.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/encoder/tests/JitTestSupport.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/jit/runtime/IShaderContext.h"
#include "framework/kernforge/jit/runtime/RuntimeCallTable.h"

namespace {

using namespace WGFShaderCompiler;
using buildertest::Dst;
using buildertest::ImmD;
using buildertest::Ins;
using buildertest::Src;
using buildertest::WithModifier;

enum : int32_t {
    kDadd = 193, kDmax = 194, kDmin = 195, kDmul = 196, kDeq = 197, kDge = 198, kDlt = 199, kDne = 200,
    kDmov = 201, kDmovc = 202, kDtof = 203, kFtod = 204, kDdiv = 219, kDfrc = 221, kDroundNe = 222,
    kDroundNi = 223, kDroundPi = 224, kDroundZ = 225, kDsqrt = 226, kDexp = 228, kDlog = 229, kDlog10 = 230,
    kDsincos = 231, kDpow = 232, kDtan = 233, kDasin = 234, kDacos = 235, kDatan = 236,
};
constexpr int32_t kTemp = OPERAND_TYPE_TEMP;
constexpr int32_t kIn = OPERAND_TYPE_INPUT;
constexpr int32_t kOut = OPERAND_TYPE_OUTPUT;
// The caller's MXCSR: exceptions masked, flush-to-zero and denormals-are-zero set.
constexpr uint32_t kCallerMxcsr = 0x1F80u | 0x8000u | 0x0040u;

constexpr uint64_t kDefaultNaN = 0xFFF8000000000000ull;
constexpr uint64_t kQuietBit = 0x0008000000000000ull;
constexpr uint64_t kSignalling = 0x7FF0000000000123ull;
constexpr uint64_t kSmallestDenormal = 1;

uint64_t Bits(double d) { return std::bit_cast<uint64_t>(d); }
double D(uint64_t b) { return std::bit_cast<double>(b); }
bool IsNaN(uint64_t b) { return std::isnan(D(b)); }
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = D(0x7FF8000000000042ull);  // a quiet NaN with a payload

DovrShaderInstruction Temps(uint32_t n) {
    DovrShaderInstruction d(OPCODE_DCL_TEMPS);
    d.declWord0 = n;
    return d;
}
DovrShaderInstruction Ret() { return Ins(OPCODE_RET, {}); }
// Double component `dc` (0: xy, 1: zw) of a register as destination or source.
ShaderOperand DD(int32_t type, int32_t reg, int dc) { return Dst(type, reg, dc == 0 ? "xy" : "zw"); }
ShaderOperand DS(int32_t type, int32_t reg, int dc) { return Src(type, reg, dc == 0 ? "xyxy" : "zwzw"); }

// Four input and four output registers of four lanes: [register][component][16 bytes].
struct Image {
    alignas(16) uint8_t in[4][4][16];
    alignas(16) uint8_t out[4][4][16];

    static uint8_t* At(uint8_t (*r)[4][16], int reg, int dc, int lane) {
        return r[reg][2 * dc + lane / 2] + 8 * (lane % 2);
    }
    void SetD(int reg, int dc, int lane, uint64_t v) { std::memcpy(At(in, reg, dc, lane), &v, 8); }
    uint64_t GetD(int reg, int dc, int lane) {
        uint64_t v;
        std::memcpy(&v, At(out, reg, dc, lane), 8);
        return v;
    }
    void Set32(int reg, int c, int lane, uint32_t v) { std::memcpy(in[reg][c] + 4 * lane, &v, 4); }
    uint32_t Get32(int reg, int c, int lane) {
        uint32_t v;
        std::memcpy(&v, out[reg][c] + 4 * lane, 4);
        return v;
    }
};

struct CompilerHandle {
    ICompiler* compiler = CreateCompiler(nullptr);
    ~CompilerHandle() { compiler->Release(); }
};
struct ContainerHandle {
    CCodeContainer* container = CreateCodeContainer();
    ~ContainerHandle() { container->Release(); }
};
struct ContextHandle {
    IShaderContext* context = CreateShaderContext(SHADER_TYPE_CUSTOM, 4, 1);
    ~ContextHandle() {
        if (context != nullptr) context->Release();
    }
};

class SoaOptions : public CompileOptions {
public:
    SoaOptions(int32_t level, uint32_t flags) {
        values_[OPTION_VECTOR_WIDTH] = 4;
        values_[OPTION_CPU_LEVEL] = level;
        values_[OPTION_CODE_TYPE] = CODE_TYPE_SOA;
        values_[OPTION_COMPILE_FLAGS] = static_cast<int32_t>(flags);
    }
};

int32_t Compile(CCodeContainer* container, const std::vector<DovrShaderInstruction>& program, int32_t level,
                uint32_t flags) {
    CompilerHandle compiler;
    const SoaOptions options(level, flags);
    return compiler.compiler->Compile(container, program.data(), static_cast<uint32_t>(program.size()),
                                      SHADER_TYPE_CUSTOM, &options);
}

// Compiles and runs the program over the image; the outputs start as 0xAB bytes.
void RunImage(const std::vector<DovrShaderInstruction>& program, int32_t level, Image& image, uint32_t flags = 0) {
    ContainerHandle code;
    ASSERT_EQ(Compile(code.container, program, level, flags), 0);
    ASSERT_EQ(code.container->GetCodeType(), static_cast<uint32_t>(CODE_TYPE_SOA));
    std::memset(image.out, 0xAB, sizeof image.out);
    ContextHandle context;
    ASSERT_NE(context.context, nullptr);
    for (int r = 0; r < 4; ++r) context.context->BindInput(r, image.in[r]);
    context.context->BindOutputBuffer(image.out);
    const uint32_t saved = _mm_getcsr();
    _mm_setcsr(kCallerMxcsr);
    code.container->Execute(context.context->GetContextPointer(0));
    const uint32_t after = _mm_getcsr();
    _mm_setcsr(saved);
    // The control bits as the caller set them; the sticky exception flags (bits 0-5) may have
    // been raised by nodes that run under the caller's word (moves, selects, saturation).
    EXPECT_EQ(after & ~0x3Fu, kCallerMxcsr) << "the caller's MXCSR is back";
}

// The decoded instruction texts of a compile.
std::vector<std::string> Listing(const std::vector<DovrShaderInstruction>& program, int32_t level) {
    ContainerHandle code;
    EXPECT_EQ(Compile(code.container, program, level, 0), 0);
    std::vector<std::string> texts;
    for (const auto& d : WGFShaderCompilerEncoder::test::DecodeAll(code.container->GetCode(),
                                                                   code.container->GetCodeSize(), 0))
        texts.push_back(d.text);
    return texts;
}

// ---- references: the x86 results, computed here at run time ----

uint64_t Quiet(uint64_t b) { return b | kQuietBit; }

// A packed arithmetic instruction a op b: a NaN operand comes back quiet (the first one first);
// an invalid operation gives the default NaN.
template <class F>
__attribute__((noinline)) uint64_t Arithmetic(uint64_t a, uint64_t b, F op) {
    if (IsNaN(a)) return Quiet(a);
    if (IsNaN(b)) return Quiet(b);
    volatile double x = D(a), y = D(b);
    const double r = op(x, y);
    return std::isnan(r) ? kDefaultNaN : Bits(r);
}
// MINPD / MAXPD: the second operand unless the first is strictly smaller (larger).
uint64_t MinPd(uint64_t a, uint64_t b) { return D(a) < D(b) ? a : b; }
uint64_t MaxPd(uint64_t a, uint64_t b) { return D(a) > D(b) ? a : b; }
// The rule of "dmin"/"dmax": a NaN second operand is replaced by the first.
uint64_t DMin(uint64_t a, uint64_t b) { return MinPd(a, IsNaN(b) ? a : b); }
uint64_t DMax(uint64_t a, uint64_t b) { return MaxPd(a, IsNaN(b) ? a : b); }

class SoaDouble : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        if (!codegentest::CpuRuns(GetParam())) GTEST_SKIP() << "the processor lacks level " << GetParam();
    }
};

// Runs `program` over `cases` four lanes at a time; `fill` puts case i into lane l, `check`
// compares lane l with case i.
template <class Case, class Fill, class Check>
void ForLanes(const std::vector<DovrShaderInstruction>& program, int32_t level, const std::vector<Case>& cases,
              Fill fill, Check check, uint32_t flags = 0) {
    for (size_t first = 0; first < cases.size(); first += 4) {
        Image image{};
        for (int l = 0; l < 4; ++l) fill(image, l, cases[std::min(first + l, cases.size() - 1)]);
        RunImage(program, level, image, flags);
        if (::testing::Test::HasFatalFailure()) return;
        for (int l = 0; l < 4 && first + l < cases.size(); ++l) {
            SCOPED_TRACE(::testing::Message() << "case " << first + l << " lane " << l);
            check(image, l, cases[first + l]);
        }
    }
}

struct Pair {
    double a, b;
};

// Arithmetic, square root and compares, with the caller's FTZ/DAZ switched off for them.
TEST_P(SoaDouble, ArithmeticSquareRootAndComparesLaneByLane) {
    const std::vector<DovrShaderInstruction> program = {
        Ins(kDmul, {DD(kOut, 0, 0), DS(kIn, 0, 0), DS(kIn, 1, 0)}),
        Ins(kDdiv, {DD(kOut, 0, 1), DS(kIn, 0, 0), DS(kIn, 1, 0)}),
        Ins(kDadd, {DD(kOut, 1, 0), DS(kIn, 0, 0), DS(kIn, 1, 0)}),
        Ins(kDsqrt, {DD(kOut, 1, 1), DS(kIn, 0, 0)}),
        Ins(kDeq, {Dst(kOut, 2, "x"), DS(kIn, 0, 0), DS(kIn, 1, 0)}),
        Ins(kDne, {Dst(kOut, 2, "y"), DS(kIn, 0, 0), DS(kIn, 1, 0)}),
        Ins(kDlt, {Dst(kOut, 2, "z"), DS(kIn, 0, 0), DS(kIn, 1, 0)}),
        Ins(kDge, {Dst(kOut, 2, "w"), DS(kIn, 0, 0), DS(kIn, 1, 0)}),
        Ins(kDmul, {DD(kOut, 3, 0), DS(kIn, 0, 0), DS(kIn, 0, 0)}),
        Ret()};
    const std::vector<Pair> cases = {
        {1e-200, 1e-120}, {1.0, -0.0}, {0.0, 0.0}, {kInf, kInf}, {-0.0, 0.0}, {0.0, -0.0}, {kNaN, 1.0},
        {1.0, kNaN}, {D(kSignalling), 2.0}, {2.0, 3.0}, {3.0, 2.0}, {-4.0, 2.0}, {1e300, 1e300},
        {D(kSmallestDenormal), 0.5}, {-1.5, -1.5}, {kInf, -kInf}};
    ForLanes(
        program, GetParam(), cases,
        [](Image& im, int l, const Pair& c) {
            im.SetD(0, 0, l, Bits(c.a));
            im.SetD(1, 0, l, Bits(c.b));
        },
        [](Image& im, int l, const Pair& c) {
            const uint64_t a = Bits(c.a), b = Bits(c.b);
            EXPECT_EQ(im.GetD(0, 0, l), Arithmetic(a, b, [](double x, double y) { return x * y; }));
            EXPECT_EQ(im.GetD(0, 1, l), Arithmetic(a, b, [](double x, double y) { return x / y; }));
            EXPECT_EQ(im.GetD(1, 0, l), Arithmetic(a, b, [](double x, double y) { return x + y; }));
            EXPECT_EQ(im.GetD(1, 1, l), Arithmetic(a, a, [](double x, double) { return std::sqrt(x); }));
            EXPECT_EQ(im.Get32(2, 0, l), c.a == c.b ? ~0u : 0u);
            EXPECT_EQ(im.Get32(2, 1, l), !(c.a == c.b) ? ~0u : 0u);
            EXPECT_EQ(im.Get32(2, 2, l), c.a < c.b ? ~0u : 0u);
            EXPECT_EQ(im.Get32(2, 3, l), c.a >= c.b ? ~0u : 0u);
            if (!std::isnan(c.a) && !std::isnan(c.b)) {
                EXPECT_NE(im.Get32(2, 2, l), im.Get32(2, 3, l));
            }
            EXPECT_EQ(im.GetD(3, 0, l), Arithmetic(a, a, [](double x, double y) { return x * y; }));
        });
    // The denormal product itself, not a flushed zero.
    Image image{};
    for (int l = 0; l < 4; ++l) {
        image.SetD(0, 0, l, Bits(1e-200));
        image.SetD(1, 0, l, Bits(1e-120));
    }
    RunImage(program, GetParam(), image);
    EXPECT_NE(image.GetD(0, 0, 2), 0u);
    EXPECT_LT(D(image.GetD(0, 0, 2)), 2.2250738585072014e-308);
}

// "drsq" is a square root and a division of 1.0 by it; x * x of a temp that dies there.
TEST_P(SoaDouble, ReciprocalSquareRootAndASquareInPlace) {
    const std::vector<DovrShaderInstruction> program = {
        Temps(1),
        Ins(227, {DD(kOut, 0, 0), DS(kIn, 0, 0)}),
        Ins(kDadd, {DD(kTemp, 0, 0), DS(kIn, 0, 0), DS(kIn, 0, 0)}),
        Ins(kDmul, {DD(kOut, 0, 1), DS(kTemp, 0, 0), DS(kTemp, 0, 0)}),
        Ret()};
    const std::vector<double> cases = {0.0, 4.0, 0.25, 2.0, -0.0, 1e-310, kInf, 3.0};
    ForLanes(
        program, GetParam(), cases, [](Image& im, int l, double x) { im.SetD(0, 0, l, Bits(x)); },
        [](Image& im, int l, double x) {
            const uint64_t root = Arithmetic(Bits(x), Bits(x), [](double v, double) { return std::sqrt(v); });
            EXPECT_EQ(im.GetD(0, 0, l), Arithmetic(Bits(1.0), root, [](double u, double v) { return u / v; }));
            const uint64_t twice = Arithmetic(Bits(x), Bits(x), [](double u, double v) { return u + v; });
            EXPECT_EQ(im.GetD(0, 1, l), Arithmetic(twice, twice, [](double u, double v) { return u * v; }));
        });
}

// "dmin"/"dmax": a NaN operand gives the other one; saturation; a literal NaN operand; flag 8.
TEST_P(SoaDouble, MinimumAndMaximumWithTheNaNRule) {
    DovrShaderInstruction saturated = Ins(kDmov, {DD(kOut, 1, 0), DS(kIn, 0, 0)});
    saturated.saturate = 1;
    const std::vector<DovrShaderInstruction> program = {
        Ins(kDmin, {DD(kOut, 0, 0), DS(kIn, 0, 0), DS(kIn, 1, 0)}),
        Ins(kDmax, {DD(kOut, 0, 1), DS(kIn, 0, 0), DS(kIn, 1, 0)}),
        saturated,
        Ins(kDmin, {DD(kOut, 1, 1), DS(kIn, 0, 0), ImmD(kNaN, kNaN)}),
        Ins(kDmax, {DD(kOut, 2, 0), DS(kIn, 0, 0), ImmD(2.0, 2.0)}),
        Ret()};
    const std::vector<Pair> cases = {
        {kNaN, 2.0}, {2.0, kNaN}, {kNaN, D(0xFFF8000000000777ull)}, {-0.0, 0.0}, {0.0, -0.0}, {-kInf, 1.0},
        {1.0, kInf}, {2.5, -3.0}, {-3.0, 2.5}, {D(kSmallestDenormal), D(2)}, {-D(2), -D(kSmallestDenormal)},
        {1.0, 1.0}};
    for (uint32_t flags : {0u, 8u}) {
        SCOPED_TRACE(::testing::Message() << "flags " << flags);
        ForLanes(
            program, GetParam(), cases,
            [](Image& im, int l, const Pair& c) {
                im.SetD(0, 0, l, Bits(c.a));
                im.SetD(1, 0, l, Bits(c.b));
            },
            [flags](Image& im, int l, const Pair& c) {
                const uint64_t a = Bits(c.a), b = Bits(c.b), nan = Bits(kNaN);
                const bool plain = flags != 0;
                EXPECT_EQ(im.GetD(0, 0, l), plain ? MinPd(a, b) : DMin(a, b));
                EXPECT_EQ(im.GetD(0, 1, l), plain ? MaxPd(a, b) : DMax(a, b));
                // Saturate: the maximum with 0.0, then the minimum of 1.0 and that.
                const uint64_t low = MaxPd(a, Bits(0.0));
                EXPECT_EQ(im.GetD(1, 0, l), plain ? MinPd(Bits(1.0), low) : DMin(Bits(1.0), low));
                EXPECT_EQ(im.GetD(1, 1, l), plain ? MinPd(a, nan) : a);
                EXPECT_EQ(im.GetD(2, 0, l), MaxPd(a, Bits(2.0)));
            },
            flags);
    }
}

// The saturate expansion of NaN, -0.0, 2.5 and -3.0.
TEST_P(SoaDouble, SaturateOfADouble) {
    DovrShaderInstruction saturated = Ins(kDmov, {DD(kOut, 0, 0), DS(kIn, 0, 0)});
    saturated.saturate = 1;
    Image image{};
    const double values[4] = {kNaN, -0.0, 2.5, -3.0};
    const double expected[4] = {0.0, 0.0, 1.0, 0.0};
    for (int l = 0; l < 4; ++l) image.SetD(0, 0, l, Bits(values[l]));
    RunImage({saturated, Ret()}, GetParam(), image);
    for (int l = 0; l < 4; ++l) EXPECT_EQ(image.GetD(0, 0, l), Bits(expected[l])) << l;
}

// The sign modifiers are bit operations (a signalling NaN keeps its payload); the roundings.
TEST_P(SoaDouble, SignModifiersAndRoundings) {
    const std::vector<DovrShaderInstruction> program = {
        Ins(kDmov, {DD(kOut, 0, 0), WithModifier(DS(kIn, 0, 0), 1)}),
        Ins(kDmov, {DD(kOut, 0, 1), WithModifier(DS(kIn, 0, 0), 2)}),
        Ins(kDmov, {DD(kOut, 1, 0), WithModifier(DS(kIn, 0, 0), 3)}),
        Ins(kDroundNe, {DD(kOut, 1, 1), DS(kIn, 0, 0)}),
        Ins(kDroundNi, {DD(kOut, 2, 0), DS(kIn, 0, 0)}),
        Ins(kDroundPi, {DD(kOut, 2, 1), DS(kIn, 0, 0)}),
        Ins(kDroundZ, {DD(kOut, 3, 0), DS(kIn, 0, 0)}),
        Ret()};
    const std::vector<uint64_t> cases = {
        Bits(-0.5), Bits(2.5), Bits(3.5), Bits(-2.5), Bits(0.0), Bits(-0.0), Bits(4503599627370497.0),
        Bits(-9007199254740993.0 * 4), Bits(1e300), Bits(kInf), Bits(-kInf), Bits(kNaN), kSignalling,
        kSignalling | (1ull << 63), kSmallestDenormal, kSmallestDenormal | (1ull << 63), Bits(3.0), Bits(-1.75),
        Bits(4503599627370495.5), Bits(-0.49999999999999994)};
    ForLanes(
        program, GetParam(), cases, [](Image& im, int l, uint64_t x) { im.SetD(0, 0, l, x); },
        [](Image& im, int l, uint64_t x) {
            constexpr uint64_t sign = 1ull << 63;
            EXPECT_EQ(im.GetD(0, 0, l), x ^ sign);
            EXPECT_EQ(im.GetD(0, 1, l), x & ~sign);
            EXPECT_EQ(im.GetD(1, 0, l), x | sign);
            const auto round = [x](double (*f)(double)) { return IsNaN(x) ? Quiet(x) : Bits(f(D(x))); };
            EXPECT_EQ(im.GetD(1, 1, l), round(std::nearbyint));
            EXPECT_EQ(im.GetD(2, 0, l), round(std::floor));
            EXPECT_EQ(im.GetD(2, 1, l), round(std::ceil));
            EXPECT_EQ(im.GetD(3, 0, l), round(std::trunc));
        });
}

struct Conversion {
    uint64_t d;
    uint32_t f;
};

__attribute__((noinline)) uint32_t ToFloat(uint64_t d) {
    volatile double v = D(d);
    const float f = static_cast<float>(v);
    return std::bit_cast<uint32_t>(f);
}
__attribute__((noinline)) uint64_t ToDouble(uint32_t f) {
    volatile float v = std::bit_cast<float>(f);
    return Bits(static_cast<double>(v));
}

// "dtof" rounds to nearest even without flushing; "ftod" is exact for every float class.
TEST_P(SoaDouble, ConversionsBetweenDoubleAndFloat) {
    const std::vector<DovrShaderInstruction> program = {
        Ins(kDtof, {Dst(kOut, 0, "x"), DS(kIn, 0, 0)}),
        Ins(kFtod, {DD(kOut, 1, 0), Src(kIn, 2, "xxxx")}),
        Ins(kDadd, {DD(kOut, 2, 0), DS(kIn, 0, 0), DS(kIn, 0, 0)}),  // the shader computes in double
        Ret()};
    const std::vector<Conversion> cases = {
        {Bits(1.0000000596046448), 0x00000001u},      // halfway; the smallest float denormal
        {Bits(1e300), 0x80000001u},                   // beyond the float range; a negative denormal
        {Bits(-1e300), 0x007FFFFFu},                  // the largest float denormal
        {Bits(1e-40), 0x80000000u},                   // a float denormal; -0.0f
        {Bits(-1e-45), 0x00000000u},                  //
        {Bits(7e-46), 0x7F800000u},                   // at most half the smallest denormal: a zero
        {Bits(-7e-46), 0xFF800000u},                  //
        {Bits(-0.0), 0x7FC01234u},                    // quiet NaN
        {Bits(kInf), 0xFFA00001u},                    // signalling NaN with the sign
        {Bits(-kInf), 0x3F800001u},                   //
        {Bits(kNaN), 0x7F7FFFFFu},                    //
        {kSignalling | (1ull << 63), 0xC0490FDBu},    //
        {Bits(3.4028235677973366e38), 0x00400000u},   // rounds up to infinity
        {Bits(1.401298464324817e-45 * 0.75), 0u}};   // rounds up to the smallest denormal
    ForLanes(
        program, GetParam(), cases,
        [](Image& im, int l, const Conversion& c) {
            im.SetD(0, 0, l, c.d);
            im.Set32(2, 0, l, c.f);
        },
        [](Image& im, int l, const Conversion& c) {
            EXPECT_EQ(im.Get32(0, 0, l), ToFloat(c.d));
            EXPECT_EQ(im.GetD(1, 0, l), ToDouble(c.f));
        });
}

struct Select {
    uint32_t condition;
    uint64_t a, b;
};

// "dmovc": any non-zero condition word picks source 2, only zero source 3; bits move as they
// are; one value for both sources gives that value.
TEST_P(SoaDouble, ConditionalSelectMovesBits) {
    const std::vector<DovrShaderInstruction> program = {
        Ins(kDmovc, {DD(kOut, 0, 0), Src(kIn, 2, "xxxx"), DS(kIn, 0, 0), DS(kIn, 1, 0)}),
        Ins(kDmovc, {DD(kOut, 0, 1), Src(kIn, 2, "xxxx"), DS(kIn, 0, 0), DS(kIn, 0, 0)}),
        Ins(kDadd, {DD(kOut, 1, 0), DS(kIn, 1, 0), DS(kIn, 1, 0)}),  // source 3 read again later
        Ret()};
    const std::vector<Select> cases = {
        {0x80000000u, kSignalling, Bits(1.0)}, {0u, Bits(1.0), kSignalling},
        {0x7FC00000u, Bits(-0.0), Bits(2.0)},  {0xFFFFFFFFu, kSmallestDenormal, Bits(3.0)},
        {1u, Bits(kNaN), Bits(4.0)},           {0u, Bits(5.0), Bits(-0.0)},
        {0x7F800001u, Bits(6.0), Bits(7.0)},   {0u, Bits(8.0), kSmallestDenormal | (1ull << 63)}};
    ForLanes(
        program, GetParam(), cases,
        [](Image& im, int l, const Select& c) {
            im.Set32(2, 0, l, c.condition);
            im.SetD(0, 0, l, c.a);
            im.SetD(1, 0, l, c.b);
        },
        [](Image& im, int l, const Select& c) {
            EXPECT_EQ(im.GetD(0, 0, l), c.condition != 0 ? c.a : c.b);
            EXPECT_EQ(im.GetD(0, 1, l), c.a);
            EXPECT_EQ(im.GetD(1, 0, l), Arithmetic(c.b, c.b, [](double x, double y) { return x + y; }));
        });
}

// The fraction x - floor(x) in [0, 1): level 1 has no rounding instruction, also not for
// 2^31 <= |x| < 2^53.
TEST_P(SoaDouble, FractionStaysBelowOne) {
    const int32_t level = GetParam();
    const std::vector<DovrShaderInstruction> program = {
        Ins(kDfrc, {DD(kOut, 0, 0), DS(kIn, 0, 0)}),
        Ins(kDadd, {DD(kOut, 1, 0), DS(kIn, 0, 0), ImmD(0.0, 0.0)}),  // the source read again
        Ret()};
    const std::vector<uint64_t> cases = {
        Bits(1.75), Bits(-1.25), Bits(3.0), Bits(-0.0), Bits(-1e-300), Bits(9007199254740992.0),
        Bits(-9007199254740994.0), Bits(kInf), Bits(-kInf), Bits(kNaN), kSmallestDenormal,
        kSmallestDenormal | (1ull << 63), Bits(2147483648.5), Bits(-2147483648.5), Bits(3e9 + 0.25),
        Bits(-3e9 - 0.25), Bits(4503599627370495.5), Bits(-4503599627370495.5), Bits(123456789012.375),
        Bits(-987654321098.0625), Bits(4503599627370497.0), Bits(0.0)};
    ForLanes(
        program, level, cases, [](Image& im, int l, uint64_t x) { im.SetD(0, 0, l, x); },
        [level](Image& im, int l, uint64_t x) {
            uint64_t expected;
            if (std::isinf(D(x)) || IsNaN(x)) {
                expected = level == 1 ? ~0ull : IsNaN(x) ? Quiet(x) : kDefaultNaN;
            } else {
                const long double exact = static_cast<long double>(D(x)) - std::floor(static_cast<long double>(D(x)));
                const double f = static_cast<double>(exact);
                expected = f >= 1.0 ? 0x3FEFFFFFFFFFFFFFull : Bits(f == 0.0 ? 0.0 : f);
            }
            EXPECT_EQ(im.GetD(0, 0, l), expected) << std::hex << x;
            EXPECT_EQ(im.GetD(1, 0, l), Arithmetic(x, Bits(0.0), [](double u, double v) { return u + v; }));
        });
}

// Nine products each read by two sums, more pairs than the registers hold at once: values are
// kept, evicted and read again (inputs from context memory) between their readers.
TEST_P(SoaDouble, PairsReadByTwoNodesUnderRegisterPressure) {
    std::vector<DovrShaderInstruction> program = {Temps(9)};
    for (int i = 0; i < 9; ++i)
        program.push_back(Ins(kDmul, {DD(kTemp, i, 0), DS(kIn, i % 3, 0), ImmD(i + 1.5, i + 1.5)}));
    const int pairs[8][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 0}, {1, 5}, {2, 7}, {3, 8}};
    for (int k = 0; k < 8; ++k)
        program.push_back(Ins(kDadd, {DD(kOut, k / 2, k % 2), DS(kTemp, pairs[k][0], 0), DS(kTemp, pairs[k][1], 0)}));
    program.push_back(Ret());
    Image image{};
    double v[3][4];
    for (int r = 0; r < 3; ++r)
        for (int l = 0; l < 4; ++l) {
            v[r][l] = 0.1 * (r + 1) + 1.7 * l - 2.3;
            image.SetD(r, 0, l, Bits(v[r][l]));
        }
    RunImage(program, GetParam(), image);
    for (int k = 0; k < 8; ++k)
        for (int l = 0; l < 4; ++l) {
            const auto t = [&](int i) {
                return Arithmetic(Bits(v[i % 3][l]), Bits(i + 1.5), [](double a, double b) { return a * b; });
            };
            EXPECT_EQ(image.GetD(k / 2, k % 2, l),
                      Arithmetic(t(pairs[k][0]), t(pairs[k][1]), [](double a, double b) { return a + b; }))
                << "output " << k << " lane " << l;
        }
}

// ---- math routines ----

// Distance in units of the last place of the correctly rounded result.
double UlpError(uint64_t result, long double exact) {
    const double rounded = static_cast<double>(exact);
    if (std::isnan(rounded)) return IsNaN(result) ? 0.0 : 1e9;
    if (std::isinf(rounded)) return D(result) == rounded ? 0.0 : 1e9;
    const double ulp = std::nextafter(std::fabs(rounded), kInf) - std::fabs(rounded);
    return static_cast<double>(std::fabs(static_cast<long double>(D(result)) - exact) / ulp);
}

// Every double math kind per lane within the routines' 1-ulp error; a source that other nodes
// read after the call keeps its value.
TEST_P(SoaDouble, MathRoutinesPerLane) {
    const std::vector<DovrShaderInstruction> first = {
        Ins(kDexp, {DD(kOut, 0, 0), DS(kIn, 0, 0)}),
        Ins(kDlog, {DD(kOut, 0, 1), DS(kIn, 1, 0)}),
        Ins(kDlog10, {DD(kOut, 1, 0), DS(kIn, 1, 0)}),
        Ins(kDatan, {DD(kOut, 1, 1), DS(kIn, 0, 0)}),
        Ins(kDsincos, {DD(kOut, 2, 0), DD(kOut, 2, 1), DS(kIn, 0, 0)}),
        Ins(kDtan, {DD(kOut, 3, 0), DS(kIn, 0, 0)}),
        Ins(kDpow, {DD(kOut, 3, 1), DS(kIn, 1, 0), DS(kIn, 0, 0)}),
        Ret()};
    const std::vector<DovrShaderInstruction> second = {
        Temps(1),
        Ins(kDacos, {DD(kOut, 0, 0), DS(kIn, 2, 0)}),
        Ins(kDasin, {DD(kOut, 0, 1), DS(kIn, 2, 0)}),
        Ins(kDadd, {DD(kTemp, 0, 0), DS(kIn, 0, 0), DS(kIn, 1, 0)}),
        Ins(kDexp, {DD(kOut, 1, 0), DS(kTemp, 0, 0)}),
        Ins(kDmul, {DD(kOut, 1, 1), DS(kTemp, 0, 0), DS(kIn, 0, 0)}),
        Ins(kDpow, {DD(kOut, 2, 0), DS(kTemp, 0, 0), DS(kIn, 0, 0)}),
        Ins(kDadd, {DD(kOut, 2, 1), DS(kTemp, 0, 0), DS(kTemp, 0, 0)}),
        Ins(kDlog, {DD(kOut, 3, 0), DS(kIn, 1, 0)}),  // an input read again after the call
        Ins(kDmov, {DD(kOut, 3, 1), DS(kIn, 1, 0)}),
        Ret()};
    const double x[4] = {0.3, -0.7, 2.5, -1.25};
    const double y[4] = {0.3, 7.5, 1e10, 1e-5};
    const double z[4] = {0.3, -0.7, 0.999, -0.2};
    Image image{};
    for (int l = 0; l < 4; ++l) {
        image.SetD(0, 0, l, Bits(x[l]));
        image.SetD(1, 0, l, Bits(y[l]));
        image.SetD(2, 0, l, Bits(z[l]));
    }
    RunImage(first, GetParam(), image);
    for (int l = 0; l < 4; ++l) {
        SCOPED_TRACE(::testing::Message() << "lane " << l);
        const long double a = x[l], b = y[l];
        EXPECT_LE(UlpError(image.GetD(0, 0, l), ::exp2l(a)), 1.0);
        EXPECT_LE(UlpError(image.GetD(0, 1, l), ::log2l(b)), 1.0);
        EXPECT_LE(UlpError(image.GetD(1, 0, l), ::log10l(b)), 1.0);
        EXPECT_LE(UlpError(image.GetD(1, 1, l), ::atanl(a)), 1.0);
        EXPECT_LE(UlpError(image.GetD(2, 0, l), ::sinl(a)), 1.0);
        EXPECT_LE(UlpError(image.GetD(2, 1, l), ::cosl(a)), 1.0);
        EXPECT_LE(UlpError(image.GetD(3, 0, l), ::tanl(a)), 1.0);
        EXPECT_LE(UlpError(image.GetD(3, 1, l), ::powl(b, a)), 1.0);
    }
    RunImage(second, GetParam(), image);
    for (int l = 0; l < 4; ++l) {
        SCOPED_TRACE(::testing::Message() << "lane " << l);
        const uint64_t t = Arithmetic(Bits(x[l]), Bits(y[l]), [](double u, double v) { return u + v; });
        EXPECT_LE(UlpError(image.GetD(0, 0, l), ::acosl(z[l])), 1.0);
        EXPECT_LE(UlpError(image.GetD(0, 1, l), ::asinl(z[l])), 1.0);
        EXPECT_LE(UlpError(image.GetD(1, 0, l), ::exp2l(D(t))), 1.0);
        EXPECT_EQ(image.GetD(1, 1, l), Arithmetic(t, Bits(x[l]), [](double u, double v) { return u * v; }));
        EXPECT_LE(UlpError(image.GetD(2, 0, l), ::powl(D(t), x[l])), 1.0);
        EXPECT_EQ(image.GetD(2, 1, l), Arithmetic(t, t, [](double u, double v) { return u + v; }));
        EXPECT_LE(UlpError(image.GetD(3, 0, l), ::log2l(y[l])), 1.0);
        EXPECT_EQ(image.GetD(3, 1, l), Bits(y[l]));
    }
}

// Level 1 rounds by calls of the four-double rounding routines, levels 2 and 3 by ROUNDPD; the
// one-source calls reserve 32 bytes below their return address, "dpow" does not.
TEST_P(SoaDouble, CallsAndRoundingForms) {
    const int32_t level = GetParam();
    const auto count = [](const std::vector<std::string>& texts, const std::string& part) {
        int n = 0;
        for (const std::string& t : texts) n += t.find(part) != std::string::npos;
        return n;
    };
    const auto around = [](const std::vector<std::string>& texts, const std::string& sub, const std::string& add) {
        int calls = 0;
        for (size_t i = 0; i < texts.size(); ++i) {
            if (texts[i].rfind("call", 0) != 0) continue;
            ++calls;
            EXPECT_TRUE(i > 0 && texts[i - 1] == sub) << (i > 0 ? texts[i - 1] : "");
            EXPECT_TRUE(i + 1 < texts.size() && texts[i + 1] == add) << (i + 1 < texts.size() ? texts[i + 1] : "");
        }
        return calls;
    };
    const auto exp = Listing({Ins(kDexp, {DD(kOut, 0, 0), DS(kIn, 0, 0)}), Ret()}, level);
    EXPECT_EQ(around(exp, "sub rsp, 0x20", "add rsp, 0x20"), 1);
    const auto pow = Listing({Ins(kDpow, {DD(kOut, 0, 0), DS(kIn, 0, 0), DS(kIn, 1, 0)}), Ret()}, level);
    int powCalls = 0;
    for (size_t i = 0; i < pow.size(); ++i) {
        if (pow[i].rfind("call", 0) != 0) continue;
        ++powCalls;
        EXPECT_NE(pow[i - 1], "sub rsp, 0x20");
        EXPECT_NE(pow[i + 1], "add rsp, 0x20");
    }
    EXPECT_EQ(powCalls, 1);
    const auto round = Listing({Ins(kDroundPi, {DD(kOut, 0, 0), DS(kIn, 0, 0)}), Ret()}, level);
    EXPECT_EQ(count(round, "roundpd"), level == 1 ? 0 : 2);
    EXPECT_EQ(count(round, "call"), level == 1 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, SoaDouble, ::testing::Values(1, 2, 3));

// ---- the "dpow" routine and the area above its return address ----

// Calls `routine` with xmm0-xmm3 from io[0..7] and marker words in the 32 bytes above the return
// address; writes xmm0:xmm1 back to io[0..3]; returns a bit per marker word that changed.
extern "C" uint32_t KfTestCallWithMarkers(const void* routine, double* io);
asm(R"(
    .text
    .p2align 4
    .globl KfTestCallWithMarkers
    .type KfTestCallWithMarkers, @function
KfTestCallWithMarkers:
    pushq %rbp
    movq %rsp, %rbp
    pushq %rbx
    pushq %r12
    subq $48, %rsp
    andq $-16, %rsp
    movq %rsi, %r12
    movabsq $0x5A5A5A5A12345678, %rax
    movq %rax, 0(%rsp)
    movq %rax, 8(%rsp)
    movq %rax, 16(%rsp)
    movq %rax, 24(%rsp)
    movupd 0(%rsi), %xmm0
    movupd 16(%rsi), %xmm1
    movupd 32(%rsi), %xmm2
    movupd 48(%rsi), %xmm3
    callq *%rdi
    movupd %xmm0, 0(%r12)
    movupd %xmm1, 16(%r12)
    movabsq $0x5A5A5A5A12345678, %rcx
    xorl %eax, %eax
    cmpq %rcx, 0(%rsp)
    setne %dl
    orb %dl, %al
    cmpq %rcx, 8(%rsp)
    setne %dl
    shlb $1, %dl
    orb %dl, %al
    cmpq %rcx, 16(%rsp)
    setne %dl
    shlb $2, %dl
    orb %dl, %al
    cmpq %rcx, 24(%rsp)
    setne %dl
    shlb $3, %dl
    orb %dl, %al
    leaq -16(%rbp), %rsp
    popq %r12
    popq %rbx
    popq %rbp
    retq
    .size KfTestCallWithMarkers, .-KfTestCallWithMarkers
)");

TEST(SoaDoublePowRoutine, LeavesTheAreaAboveItsReturnAddressAlone) {
    for (int32_t level : {1, 2}) {
        if (!codegentest::CpuRuns(level)) continue;
        const RuntimeCallInfo* info = LookupRuntimeCall(RUNTIME_CALL_SOA, level, 184);
        ASSERT_NE(info, nullptr);
        double io[8] = {2.0, 3.0, 0.5, 10.0, 10.0, -1.0, 2.0, 0.5};
        EXPECT_EQ(KfTestCallWithMarkers(info->RoutineAddress, io), 0u) << "level " << level;
        EXPECT_NEAR(io[0], 1024.0, 1e-12);
        EXPECT_NEAR(io[1], 1.0 / 3.0, 1e-16);
        EXPECT_NEAR(io[2], 0.25, 1e-16);
        EXPECT_NEAR(io[3], std::sqrt(10.0), 1e-15);
    }
}

}  // namespace
