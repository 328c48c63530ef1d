// The integer nodes of the four-lane SOA layout: programs compiled by the compiler into the SOA
// layout at each level and run on a four-lane type-7 context, every output lane compared with a
// value the test computes for that lane (bitwise logic and adds, shifts, bit counts, products
// with their low and high halves, division with quotient and remainder, "resinfo" and the
// sample count against a descriptor of the test's own).
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/jit/builder/OpcodeNumbers.h"
#include "framework/kernforge/jit/codegen/CodeGeneratorSOA.h"
#include "framework/kernforge/jit/codegen/tests/CodeGenTestSupport.h"
#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/Compiler.h"
#include "framework/kernforge/jit/core/tests/JitTestSupport.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/jit/runtime/IShaderContext.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"

namespace {

using namespace WGFShaderCompiler;
namespace op = WGFShaderCompiler::opcode;
using jittest::Decl;
using jittest::Imm;
using jittest::Ins;
using jittest::Reg;
using jittest::Sel;
using jittest::SlotDecl;
using jittest::Swz;

ShaderOperand In(int32_t reg) { return Swz(OPERAND_TYPE_INPUT, reg, 0, 1, 2, 3); }
ShaderOperand Out(int32_t reg) { return Reg(OPERAND_TYPE_OUTPUT, reg); }
ShaderOperand OutX(int32_t reg) { return Reg(OPERAND_TYPE_OUTPUT, reg, 0x10); }
ShaderOperand Null() { return Reg(OPERAND_TYPE_NULL, 0); }
// cb0[`reg`] with a swizzle (one value for every lane).
ShaderOperand Cb(int32_t reg, uint8_t x = 0, uint8_t y = 1, uint8_t z = 2, uint8_t w = 3) {
    ShaderOperand o = Swz(OPERAND_TYPE_CONSTANT_BUFFER, 0, x, y, z, w);
    o.index[1].immediate = reg;
    o.indexDimension = 2;
    return o;
}
ShaderOperand CbX(int32_t reg) { return Cb(reg, 0, 0, 0, 0); }
ShaderOperand Resource(int32_t slot) { return Swz(OPERAND_TYPE_RESOURCE, slot, 0, 1, 2, 3); }

using Program = std::vector<DovrShaderInstruction>;

// Four pixels: three input registers and four output registers, register r, component c,
// lane l at [r][c][l].
struct Image {
    alignas(16) uint32_t input[3][4][4] = {};
    alignas(16) uint32_t output[4][4][4] = {};
};

struct Bindings {
    std::vector<std::array<uint32_t, 4>> constants;
    const VdxResourceDesc* resource = nullptr;
    // Filled with the decoded instructions of the compiled function when set.
    std::vector<std::string>* listing = nullptr;
};

std::unique_ptr<CompileOptions> SoaOptions(int32_t level) {
    std::unique_ptr<CompileOptions> options = CreateCompileOptions();
    options->SetVectorWidth(4);
    options->SetCpuLevel(level);
    options->SetCodeType(CODE_TYPE_SOA);
    return options;
}

// Compiles through ICompiler::Compile and runs once over the image; a refusal reports the
// compiler's reason.
::testing::AssertionResult CompileAndRun(int32_t level, const Program& program, Image& image,
                                         const Bindings& bindings = {}) {
    CCodeContainer* container = CreateCodeContainer();
    std::unique_ptr<CCodeContainer, void (*)(CCodeContainer*)> hold(container, [](CCodeContainer* c) { c->Release(); });
    ICompiler* compiler = CreateCompiler(nullptr);
    const int32_t result = compiler->Compile(container, program.data(), static_cast<uint32_t>(program.size()),
                                             SHADER_TYPE_CUSTOM, SoaOptions(level).get());
    compiler->Release();
    if (result != 0) {
        std::string why;
        try {
            CShaderCompiler explain(nullptr, nullptr);
            CCodeContainer* other = CreateCodeContainer();
            std::unique_ptr<CCodeContainer, void (*)(CCodeContainer*)> hold2(other, [](CCodeContainer* c) { c->Release(); });
            explain.Compile(other, program.data(), static_cast<uint32_t>(program.size()), SHADER_TYPE_CUSTOM,
                            SoaOptions(level).get());
        } catch (const VordaException& e) {
            why = e.what();
        } catch (...) {
        }
        return ::testing::AssertionFailure() << "compile result " << result << ": " << why;
    }
    if (bindings.listing != nullptr) {
        bindings.listing->clear();
        for (const auto& d : WGFShaderCompilerEncoder::test::DecodeAll(container->GetCode(), container->GetCodeSize(), 0))
            bindings.listing->push_back(d.text);
    }
    IShaderContext* context = CreateShaderContext(SHADER_TYPE_CUSTOM, 4, 1);
    if (context == nullptr) return ::testing::AssertionFailure() << "no context";
    uint32_t status = 0;
    context->SetExceptionFlagAddress(&status);
    for (uint32_t r = 0; r < 3; ++r) context->BindInput(r, image.input[r]);
    context->BindOutputBuffer(image.output);
    if (!bindings.constants.empty())
        context->BindConstantBuffer(0, bindings.constants.data(), static_cast<uint32_t>(bindings.constants.size()));
    if (bindings.resource != nullptr) context->BindResource(0, bindings.resource, nullptr);
    container->Execute(context->GetContextPointer(0));
    context->Release();
    return ::testing::AssertionSuccess();
}

// Values whose lanes and components differ: the edges of both integer readings among them.
constexpr uint32_t kEdges[] = {0u,          1u,          2u,          3u,          0xFFFFFFFFu, 0x80000000u,
                               0x7FFFFFFFu, 0x80000001u, 0xFFFFFFFEu, 7u,          100u,        0x12345678u,
                               0xDEADBEEFu, 0x0000FFFFu, 0xFFFF0000u, 33u};

// Instructions of a listing whose text starts with `mnemonic` and contains `part`.
int Count(const std::vector<std::string>& listing, const std::string& mnemonic, const std::string& part = "") {
    int n = 0;
    for (const std::string& line : listing)
        if (line.rfind(mnemonic + " ", 0) == 0 && line.find(part) != std::string::npos) ++n;
    return n;
}

std::string Joined(const std::vector<std::string>& listing) {
    std::string out;
    for (const std::string& line : listing) out += line + "\n";
    return out;
}

void FillInputs(Image& image, uint32_t seed) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < 4; ++l) image.input[r][c][l] = kEdges[(seed + 5 * r + 7 * c + 3 * l + r * l) % 16];
}

class SoaInteger : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        if (!codegentest::CpuRuns(GetParam())) GTEST_SKIP() << "the processor lacks level " << GetParam();
    }
};

// and, or, xor, iadd per lane, and with a uniform operand read from a constant buffer (a word in
// a general register, spread over the lanes).
TEST_P(SoaInteger, LogicAndAddPerLane) {
    const Program program = {Decl(OPCODE_DCL_TEMPS, 1),
                             Ins(op::kAnd, {Out(0), In(0), In(1)}),
                             Ins(op::kOr, {Out(1), In(0), In(1)}),
                             Ins(op::kXor, {Out(2), In(1), In(0)}),
                             Ins(op::kIadd, {Out(3), In(0), In(1)}),
                             Ins(OPCODE_RET)};
    for (uint32_t seed = 0; seed < 16; seed += 3) {
        Image image;
        FillInputs(image, seed);
        ASSERT_TRUE(CompileAndRun(GetParam(), program, image));
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < 4; ++l) {
                const uint32_t a = image.input[0][c][l], b = image.input[1][c][l];
                SCOPED_TRACE(testing::Message() << "seed " << seed << " component " << c << " lane " << l);
                EXPECT_EQ(image.output[0][c][l], a & b);
                EXPECT_EQ(image.output[1][c][l], a | b);
                EXPECT_EQ(image.output[2][c][l], a ^ b);
                EXPECT_EQ(image.output[3][c][l], a + b);
            }
    }
}

TEST_P(SoaInteger, UniformOperandsReachEveryLane) {
    const Program program = {Decl(OPCODE_DCL_TEMPS, 1),
                             Ins(op::kIadd, {Out(0), In(0), CbX(0)}),
                             Ins(op::kXor, {Out(1), Cb(0), Cb(1)}),
                             Ins(op::kAnd, {Out(2), CbX(1), In(1)}),
                             Ins(OPCODE_RET)};
    Image image;
    FillInputs(image, 4);
    Bindings bindings;
    bindings.constants = {{0x10u, 0xFFFFFFFFu, 0x80000000u, 5u}, {0xF0F0F0F0u, 1u, 0x80000000u, 6u}};
    ASSERT_TRUE(CompileAndRun(GetParam(), program, image, bindings));
    const auto& k = bindings.constants;
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < 4; ++l) {
            SCOPED_TRACE(testing::Message() << "component " << c << " lane " << l);
            EXPECT_EQ(image.output[0][c][l], image.input[0][c][l] + k[0][0]);
            EXPECT_EQ(image.output[1][c][l], k[0][c] ^ k[1][c]);
            EXPECT_EQ(image.output[2][c][l], k[1][0] & image.input[1][c][l]);
        }
}

// The three shifts by a literal, by one count of a constant buffer and by a count of each lane:
// every count is taken modulo 32 (33 shifts by 1).
TEST_P(SoaInteger, ShiftsByLiteralUniformAndPerLaneCounts) {
    struct Case {
        int32_t opcode;
        uint32_t (*reference)(uint32_t value, uint32_t count);
    };
    const Case cases[] = {
        {op::kIshl, [](uint32_t v, uint32_t n) { return v << (n & 31); }},
        {op::kIshr, [](uint32_t v, uint32_t n) { return static_cast<uint32_t>(static_cast<int32_t>(v) >> (n & 31)); }},
        {op::kUshr, [](uint32_t v, uint32_t n) { return v >> (n & 31); }},
    };
    for (const Case& s : cases) {
        SCOPED_TRACE(testing::Message() << "opcode " << s.opcode);
        const Program program = {Decl(OPCODE_DCL_TEMPS, 1),
                                 Ins(s.opcode, {Out(0), In(0), Imm(33)}),
                                 Ins(s.opcode, {Out(1), In(0), CbX(0)}),
                                 Ins(s.opcode, {Out(2), In(0), In(1)}),
                                 Ins(s.opcode, {Out(3), In(0), Imm(4)}),
                                 Ins(OPCODE_RET)};
        Image image;
        FillInputs(image, 9);
        const uint32_t counts[4] = {0, 31, 32, 33};
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < 4; ++l) image.input[1][c][l] = counts[(c + l) % 4] + 64 * (l & 1);
        Bindings bindings;
        bindings.constants = {{33u, 0u, 0u, 0u}};
        ASSERT_TRUE(CompileAndRun(GetParam(), program, image, bindings));
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < 4; ++l) {
                SCOPED_TRACE(testing::Message() << "component " << c << " lane " << l);
                const uint32_t v = image.input[0][c][l];
                EXPECT_EQ(image.output[0][c][l], s.reference(v, 1));
                EXPECT_EQ(image.output[1][c][l], s.reference(v, 1));
                EXPECT_EQ(image.output[2][c][l], s.reference(v, image.input[1][c][l]));
                EXPECT_EQ(image.output[3][c][l], s.reference(v, 4));
            }
    }
}

TEST_P(SoaInteger, CountBitsPerLane) {
    const Program program = {Decl(OPCODE_DCL_TEMPS, 1), Ins(op::kCountbits, {Out(0), In(0)}),
                             Ins(op::kCountbits, {Out(1), In(1)}), Ins(OPCODE_RET)};
    for (uint32_t seed : {0u, 5u, 11u}) {
        Image image;
        FillInputs(image, seed);
        image.input[0][0][0] = 0;
        image.input[0][0][1] = 0xFFFFFFFFu;
        ASSERT_TRUE(CompileAndRun(GetParam(), program, image));
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 4; ++c)
                for (int l = 0; l < 4; ++l)
                    EXPECT_EQ(image.output[r][c][l], static_cast<uint32_t>(std::popcount(image.input[r][c][l])))
                        << r << " " << c << " " << l;
        EXPECT_EQ(image.output[0][0][0], 0u);
        EXPECT_EQ(image.output[0][0][1], 32u);
    }
}

uint64_t SignedProduct(uint32_t a, uint32_t b) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(a)) * static_cast<int32_t>(b));
}
uint64_t UnsignedProduct(uint32_t a, uint32_t b) { return static_cast<uint64_t>(a) * b; }

// "imul" and "umul" with both halves, with the high half alone, with the low half alone, and
// "imad"/"umad" (the low half added).
TEST_P(SoaInteger, ProductsGiveLowAndHighHalves) {
    for (const bool isSigned : {true, false}) {
        SCOPED_TRACE(isSigned ? "signed" : "unsigned");
        const int32_t mul = isSigned ? op::kImul : op::kUmul;
        const int32_t mad = isSigned ? op::kImad : op::kUmad;
        const Program program = {Decl(OPCODE_DCL_TEMPS, 1),
                                 Ins(mul, {Out(0), Out(1), In(0), In(1)}),
                                 Ins(mul, {Out(2), Null(), In(1), In(2)}),
                                 Ins(mul, {Null(), Out(3), In(2), In(0)}),
                                 Ins(OPCODE_RET)};
        const Program madProgram = {Decl(OPCODE_DCL_TEMPS, 1), Ins(mad, {Out(0), In(0), In(1), In(2)}),
                                    Ins(mul, {Out(1), Out(2), In(0), In(0)}), Ins(OPCODE_RET)};
        for (uint32_t seed : {0u, 6u, 13u}) {
            Image image;
            FillInputs(image, seed);
            ASSERT_TRUE(CompileAndRun(GetParam(), program, image));
            Image madImage;
            FillInputs(madImage, seed + 1);
            ASSERT_TRUE(CompileAndRun(GetParam(), madProgram, madImage));
            const auto product = isSigned ? SignedProduct : UnsignedProduct;
            for (int c = 0; c < 4; ++c)
                for (int l = 0; l < 4; ++l) {
                    SCOPED_TRACE(testing::Message() << "seed " << seed << " component " << c << " lane " << l);
                    const uint32_t* in[3] = {&image.input[0][c][l], &image.input[1][c][l], &image.input[2][c][l]};
                    const uint64_t p01 = product(*in[0], *in[1]);
                    EXPECT_EQ(image.output[0][c][l], static_cast<uint32_t>(p01 >> 32));
                    EXPECT_EQ(image.output[1][c][l], static_cast<uint32_t>(p01));
                    EXPECT_EQ(image.output[2][c][l], static_cast<uint32_t>(product(*in[1], *in[2]) >> 32));
                    EXPECT_EQ(image.output[3][c][l], static_cast<uint32_t>(product(*in[2], *in[0])));
                    const uint32_t a = madImage.input[0][c][l], b = madImage.input[1][c][l],
                                   d = madImage.input[2][c][l];
                    EXPECT_EQ(madImage.output[0][c][l], a * b + d);
                    EXPECT_EQ(madImage.output[1][c][l], static_cast<uint32_t>(product(a, a) >> 32));
                    EXPECT_EQ(madImage.output[2][c][l], a * a);
                }
        }
    }
}

// Low halves of products by literals: the plans of shifts, adds and LEA (x1, x-1, x0x7FFFFFFF,
// x-2147483648 among them), a literal without a plan, and a uniform source computed once.
TEST_P(SoaInteger, ProductsByLiterals) {
    const uint32_t literals[] = {1u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0u, 2u, 3u, 6u, 7u, 12u, 17u, 100u,
                                 0xFFFFFFFDu, 45u, 0xFFFFFFF4u, 0x10001u};
    for (const uint32_t k : literals) {
        for (const bool isSigned : {true, false}) {
            SCOPED_TRACE(testing::Message() << "literal " << k << (isSigned ? " signed" : " unsigned"));
            const int32_t mul = isSigned ? op::kImul : op::kUmul;
            const Program program = {Decl(OPCODE_DCL_TEMPS, 1), Ins(mul, {Null(), Out(0), In(0), Imm(k)}),
                                     Ins(mul, {Null(), Out(1), CbX(0), Imm(k)}), Ins(OPCODE_RET)};
            Image image;
            FillInputs(image, k % 16);
            Bindings bindings;
            bindings.constants = {{0x9ABCDEF1u, 0u, 0u, 0u}};
            ASSERT_TRUE(CompileAndRun(GetParam(), program, image, bindings));
            for (int c = 0; c < 4; ++c)
                for (int l = 0; l < 4; ++l) {
                    EXPECT_EQ(image.output[0][c][l], image.input[0][c][l] * k) << c << " " << l;
                    EXPECT_EQ(image.output[1][c][l], 0x9ABCDEF1u * k) << c << " " << l;
                }
        }
    }
}

struct DivisionCase {
    uint32_t dividend, divisor;
};

// The quotient and remainder of a lane: all ones for a zero divisor; the signed -2147483648 / -1
// is 0x80000000 remainder 0.
void ReferenceDivide(bool isSigned, uint32_t a, uint32_t b, uint32_t& q, uint32_t& r) {
    if (b == 0) {
        q = r = 0xFFFFFFFFu;
    } else if (!isSigned) {
        q = a / b;
        r = a % b;
    } else if (a == 0x80000000u && b == 0xFFFFFFFFu) {
        q = 0x80000000u;
        r = 0;
    } else {
        q = static_cast<uint32_t>(static_cast<int32_t>(a) / static_cast<int32_t>(b));
        r = static_cast<uint32_t>(static_cast<int32_t>(a) % static_cast<int32_t>(b));
    }
}

// "udiv" and "idiv" lane by lane, zero lanes and the lanes that would overflow IDIV among them
// (none may raise a signal), a value divided by itself, literal divisors (0 divides nothing),
// a uniform divide, and the quotient or the remainder alone.
TEST_P(SoaInteger, DivisionTables) {
    const DivisionCase lanes[] = {{100, 7},          {0xFFFFFFFFu, 2},  {7, 0},           {0x80000000u, 0xFFFFFFFFu},
                                  {0x80000000u, 0}, {0xFFFFFFF9u, 2},  {5, 0xFFFFFFFDu}, {0, 0},
                                  {0x7FFFFFFFu, 0xFFFFFFFFu}, {9, 9}, {0x80000000u, 1}, {123456789u, 1000u},
                                  {1, 0x80000000u}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {0, 5}, {0x80000000u, 0x80000000u}};
    for (const bool isSigned : {false, true}) {
        SCOPED_TRACE(isSigned ? "idiv" : "udiv");
        const int32_t div = isSigned ? op::kIdiv : op::kUdiv;
        const Program program = {Decl(OPCODE_DCL_TEMPS, 1),
                                 Ins(div, {Out(0), Out(1), In(0), In(1)}),
                                 Ins(div, {Out(2), Null(), In(0), In(0)}),
                                 Ins(div, {Null(), Out(3), In(1), In(1)}),
                                 Ins(OPCODE_RET)};
        Image image;
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < 4; ++l) {
                image.input[0][c][l] = lanes[4 * c + l].dividend;
                image.input[1][c][l] = lanes[4 * c + l].divisor;
            }
        ASSERT_TRUE(CompileAndRun(GetParam(), program, image));
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < 4; ++l) {
                const uint32_t a = image.input[0][c][l], b = image.input[1][c][l];
                SCOPED_TRACE(testing::Message() << a << " / " << b);
                uint32_t q, r;
                ReferenceDivide(isSigned, a, b, q, r);
                EXPECT_EQ(image.output[0][c][l], q);
                EXPECT_EQ(image.output[1][c][l], r);
                ReferenceDivide(isSigned, a, a, q, r);
                EXPECT_EQ(image.output[2][c][l], q);
                ReferenceDivide(isSigned, b, b, q, r);
                EXPECT_EQ(image.output[3][c][l], r);
            }

        for (const uint32_t k : {0u, 1u, 7u, 0xFFFFFFFFu, 0x80000000u}) {
            SCOPED_TRACE(testing::Message() << "literal divisor " << k);
            const Program literal = {Decl(OPCODE_DCL_TEMPS, 1), Ins(div, {Out(0), Out(1), In(0), Imm(k)}),
                                     Ins(div, {Out(2), Out(3), CbX(0), Cb(0, 1, 1, 1, 1)}), Ins(OPCODE_RET)};
            Image out = image;
            Bindings bindings;
            bindings.constants = {{0x80000000u, k, 0u, 0u}};
            ASSERT_TRUE(CompileAndRun(GetParam(), literal, out, bindings));
            for (int c = 0; c < 4; ++c)
                for (int l = 0; l < 4; ++l) {
                    uint32_t q, r;
                    ReferenceDivide(isSigned, out.input[0][c][l], k, q, r);
                    EXPECT_EQ(out.output[0][c][l], q) << c << " " << l;
                    EXPECT_EQ(out.output[1][c][l], r) << c << " " << l;
                    ReferenceDivide(isSigned, 0x80000000u, k, q, r);
                    EXPECT_EQ(out.output[2][c][l], q) << c << " " << l;
                    EXPECT_EQ(out.output[3][c][l], r) << c << " " << l;
                }
        }
    }
}

// The instruction choices the products and divides promise, read from the compiled code.
TEST_P(SoaInteger, ProductAndDivideInstructionChoice) {
    const int32_t level = GetParam();
    std::vector<std::string> listing;
    Bindings bindings;
    bindings.listing = &listing;
    bindings.constants = {{12u, 5u, 0u, 0u}};
    const auto compile = [&](const Program& body) {
        Program program = {Decl(OPCODE_DCL_TEMPS, 1)};
        program.insert(program.end(), body.begin(), body.end());
        program.push_back(Ins(OPCODE_RET));
        Image image;
        FillInputs(image, 2);
        return CompileAndRun(level, program, image, bindings);
    };
    const std::string v = level == 3 ? "v" : "";
    // Each node is one component: the programs write x alone.

    // Low half only: one PMULLD from level 2 and no widening.
    ASSERT_TRUE(compile({Ins(op::kImul, {Null(), OutX(0), In(0), In(1)})}));
    if (level >= 2) {
        EXPECT_EQ(Count(listing, v + "pmulld"), 1) << Joined(listing);
        EXPECT_EQ(Count(listing, v + "pmuldq") + Count(listing, v + "pmuludq"), 0) << Joined(listing);
    } else {
        EXPECT_EQ(Count(listing, "imul"), 4) << Joined(listing);  // lane by lane
    }
    // High half only: signed PMULDQ (level 1: IMUL per lane), unsigned PMULUDQ; no 0x88 shuffle.
    for (const bool isSigned : {true, false}) {
        ASSERT_TRUE(compile({Ins(isSigned ? op::kImul : op::kUmul, {OutX(0), Null(), In(0), In(1)})}));
        EXPECT_EQ(Count(listing, v + "shufps", "0x88"), 0) << Joined(listing);
        if (!isSigned || level >= 2) {
            EXPECT_EQ(Count(listing, v + (isSigned ? "pmuldq" : "pmuludq")), 2) << Joined(listing);
            EXPECT_EQ(Count(listing, v + "shufps", "0xDD"), 1) << Joined(listing);
        }
    }

    // Level 1 plans: x1 nothing, x-1 NEG per lane, x0x7FFFFFFF (x << 31) - x on vectors,
    // x-2147483648 -(x << 31) per lane; a uniform source computes one lane.
    if (level == 1) {
        ASSERT_TRUE(compile({Ins(op::kImul, {Null(), OutX(0), In(0), Imm(1)})}));
        EXPECT_EQ(Count(listing, "pslld") + Count(listing, "paddd") + Count(listing, "imul") + Count(listing, "neg") +
                      Count(listing, "movd"),
                  0)
            << Joined(listing);
        ASSERT_TRUE(compile({Ins(op::kImul, {Null(), OutX(0), In(0), Imm(0xFFFFFFFFu)})}));
        EXPECT_EQ(Count(listing, "neg"), 4) << Joined(listing);
        EXPECT_EQ(Count(listing, "imul") + Count(listing, "shl") + Count(listing, "lea"), 0) << Joined(listing);
        ASSERT_TRUE(compile({Ins(op::kUmul, {Null(), OutX(0), In(0), Imm(0x7FFFFFFFu)})}));
        EXPECT_EQ(Count(listing, "pslld", "0x1F"), 1) << Joined(listing);
        EXPECT_EQ(Count(listing, "psubd"), 1) << Joined(listing);
        EXPECT_EQ(Count(listing, "movd"), 0) << Joined(listing);
        ASSERT_TRUE(compile({Ins(op::kImul, {Null(), OutX(0), In(0), Imm(0x80000000u)})}));
        EXPECT_EQ(Count(listing, "shl", "0x1F"), 4) << Joined(listing);
        EXPECT_EQ(Count(listing, "neg"), 4) << Joined(listing);
        ASSERT_TRUE(compile({Ins(op::kImul, {Null(), OutX(0), CbX(0), Imm(0xFFFFFFFDu)})}));
        EXPECT_EQ(Count(listing, "neg"), 1) << Joined(listing);
        EXPECT_EQ(Count(listing, "lea"), 1) << Joined(listing);
    }

    // Divides: a literal 0 divides nothing; a uniform divide divides once; the quotient alone
    // takes nothing from EDX.
    ASSERT_TRUE(compile({Ins(op::kUdiv, {OutX(0), OutX(1), In(0), Imm(0)}), Ins(op::kIdiv, {OutX(2), OutX(3), In(0), Imm(0)})}));
    EXPECT_EQ(Count(listing, "div") + Count(listing, "idiv"), 0) << Joined(listing);
    ASSERT_TRUE(compile({Ins(op::kUdiv, {OutX(0), OutX(1), CbX(0), Cb(0, 1, 1, 1, 1)})}));
    EXPECT_EQ(Count(listing, "div"), 1) << Joined(listing);
    ASSERT_TRUE(compile({Ins(op::kIdiv, {OutX(0), Null(), In(0), In(1)})}));
    EXPECT_EQ(Count(listing, "idiv"), 4) << Joined(listing);
    EXPECT_EQ(Count(listing, v + "movd", "edx"), 0) << Joined(listing);
}

// A resource descriptor of the test: `levels` mip levels of width, height and depth halving
// from 64 x 32 x 16, the array size, the sample count.
struct Descriptor {
    std::unique_ptr<VdxResourceDesc> record = std::make_unique<VdxResourceDesc>();
    int32_t levels = 3, arraySize = 6, samples = 4;
    int32_t Size(int32_t level, int32_t axis) const { return (64 >> axis) >> level; }
    Descriptor() {
        uint8_t* bytes = reinterpret_cast<uint8_t*>(record.get());
        const auto put = [&](int32_t offset, int32_t value) { std::memcpy(bytes + offset, &value, 4); };
        put(0, arraySize);
        put(4, levels);
        for (int32_t level = 0; level < levels; ++level)
            for (int32_t axis = 0; axis < 3; ++axis) put(level * 64 + 8 + 4 * axis, Size(level, axis));
        // A level past the count holds sizes that must never be read as valid.
        for (int32_t axis = 0; axis < 3; ++axis) put(levels * 64 + 8 + 4 * axis, 999);
        put(904, samples);
    }
};

// The answer of one "resinfo" component, from the component table.
uint32_t ResinfoReference(const Descriptor& d, uint32_t dimension, uint32_t component, int32_t level, uint32_t type) {
    const bool validLevel = level >= 0 && level < d.levels;
    const auto sized = [&](int32_t axis) { return validLevel ? d.Size(level, axis) : 0; };
    bool zero = false;
    int32_t value = 0;
    switch (component) {
        case 0: value = sized(0); break;
        case 1:
            if (dimension == 2) zero = true;
            else if (dimension == 7) value = d.arraySize;
            else value = sized(1);
            break;
        case 2:
            if (dimension == 5) value = sized(2);
            else if (dimension >= 8) value = d.arraySize;
            else zero = true;
            break;
        default: value = d.levels; break;
    }
    if (zero) return 0;
    if (type == 2) return static_cast<uint32_t>(value);
    const uint32_t spatial = dimension == 2 || dimension == 7 ? 1 : dimension == 5 ? 3 : 2;
    float f = static_cast<float>(value);
    if (type == 1 && component < spatial) f = 1.0f / f;
    return codegentest::Bits(f);
}

// "resinfo" of 1-D, 2-D, 3-D, cube and array textures with float, reciprocal and integer
// results: per-lane mip levels (one out of range each way), a uniform one, a literal one.
TEST_P(SoaInteger, ResourceInfoComponents) {
    Descriptor descriptor;
    const int32_t mips[4] = {0, 2, 3, -1};
    for (const uint32_t dimension : {2u, 3u, 5u, 6u, 7u, 8u, 10u}) {
        for (const uint32_t type : {0u, 1u, 2u}) {
            SCOPED_TRACE(testing::Message() << "dimension " << dimension << " return type " << type);
            const auto resinfo = [&](ShaderOperand destination, ShaderOperand level) {
                DovrShaderInstruction ins = Ins(op::kResinfo, {destination, level, Resource(0)});
                ins.declWord0 = type;
                return ins;
            };
            const Program program = {Decl(OPCODE_DCL_TEMPS, 1), SlotDecl(OPCODE_DCL_RESOURCE, 0, dimension),
                                     resinfo(Out(0), Sel(OPERAND_TYPE_INPUT, 0, 0)), resinfo(Out(1), CbX(0)),
                                     resinfo(Out(2), Imm(1)), resinfo(Out(3), CbX(1)), Ins(OPCODE_RET)};
            Image image;
            for (int l = 0; l < 4; ++l) image.input[0][0][l] = static_cast<uint32_t>(mips[l]);
            std::vector<std::string> listing;
            Bindings bindings;
            bindings.constants = {{2u, 0u, 0u, 0u}, {7u, 0u, 0u, 0u}};
            bindings.resource = descriptor.record.get();
            bindings.listing = &listing;
            ASSERT_TRUE(CompileAndRun(GetParam(), program, image, bindings));
            for (uint32_t c = 0; c < 4; ++c)
                for (int l = 0; l < 4; ++l) {
                    SCOPED_TRACE(testing::Message() << "component " << c << " lane " << l);
                    EXPECT_EQ(image.output[0][c][l], ResinfoReference(descriptor, dimension, c, mips[l], type));
                    EXPECT_EQ(image.output[1][c][l], ResinfoReference(descriptor, dimension, c, 2, type));
                    EXPECT_EQ(image.output[2][c][l], ResinfoReference(descriptor, dimension, c, 1, type));
                    EXPECT_EQ(image.output[3][c][l], ResinfoReference(descriptor, dimension, c, 7, type));
                }
        }
    }
}

// A uniform mip level costs two compares and one load.
TEST_P(SoaInteger, UniformMipLevelComparesTwice) {
    Descriptor descriptor;
    DovrShaderInstruction ins = Ins(op::kResinfo, {OutX(0), CbX(0), Resource(0)});
    ins.declWord0 = 2;
    const Program program = {Decl(OPCODE_DCL_TEMPS, 1), SlotDecl(OPCODE_DCL_RESOURCE, 0, 3), ins, Ins(OPCODE_RET)};
    Image image;
    std::vector<std::string> listing;
    Bindings bindings;
    bindings.constants = {{1u, 0u, 0u, 0u}};
    bindings.resource = descriptor.record.get();
    bindings.listing = &listing;
    ASSERT_TRUE(CompileAndRun(GetParam(), program, image, bindings));
    EXPECT_EQ(Count(listing, "cmp"), 2) << Joined(listing);
    for (int l = 0; l < 4; ++l) EXPECT_EQ(image.output[0][0][l], 32u);
}

// The sample count: x from the descriptor as float or integer, y, z and w 0; a resource that is
// not bound answers 0 for "resinfo" and the sample count instead of reading through a null
// descriptor.
TEST_P(SoaInteger, SampleCountAndUnboundResources) {
    Descriptor descriptor;
    for (const uint32_t type : {0u, 1u}) {
        DovrShaderInstruction samples = Ins(op::kSampleinfo, {Out(0), Resource(0)});
        samples.declWord0 = type;
        DovrShaderInstruction sizes = Ins(op::kResinfo, {Out(1), Imm(0), Resource(0)});
        sizes.declWord0 = 2;
        const Program program = {Decl(OPCODE_DCL_TEMPS, 1), SlotDecl(OPCODE_DCL_RESOURCE, 0, 4), samples, sizes,
                                 Ins(OPCODE_RET)};
        for (const bool bound : {true, false}) {
            SCOPED_TRACE(testing::Message() << "type " << type << (bound ? " bound" : " not bound"));
            Image image;
            std::memset(image.output, 0xCD, sizeof image.output);
            Bindings bindings;
            if (bound) bindings.resource = descriptor.record.get();
            ASSERT_TRUE(CompileAndRun(GetParam(), program, image, bindings));
            const uint32_t count = bound ? 4u : 0u;
            for (int l = 0; l < 4; ++l) {
                EXPECT_EQ(image.output[0][0][l], type == 0 ? codegentest::Bits(static_cast<float>(count)) : count);
                for (int c = 1; c < 4; ++c) EXPECT_EQ(image.output[0][c][l], 0u);
                EXPECT_EQ(image.output[1][0][l], bound ? 64u : 0u);
                EXPECT_EQ(image.output[1][3][l], bound ? 3u : 0u);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, SoaInteger, ::testing::Values(1, 2, 3));

}  // namespace

// ---- nodes the compiler cannot reach in this layout yet, on hand-built blocks ----
//
// The index arithmetic (kinds 71-75) feeds indexed accesses at computed indexes, and the
// lane discard runs in blocks of the lane-mask scheme; both are run here on blocks built the way
// the DAG builders link them, generated by the SOA generator itself. The generator's block
// driver refuses blocks of the mask scheme until it emits their lane masks, so the test
// generator drives the generic block emission for them; the lane-bit mask (slot 21) and the
// live-lane word (slot 22) are set in the context by the test.
namespace {

template <int Level>
class DiscardTestGenerator : public CodeGeneratorSOA<Level> {
public:
    using CodeGeneratorSOA<Level>::CodeGeneratorSOA;
    int32_t GenerateBasicBlock(CBasicBlock* block) override { return CodeGenerator<Level>::GenerateBasicBlock(block); }
};

template <int Level>
struct SoaBlockShader {
    std::unique_ptr<CDeclarations> decl = std::make_unique<CDeclarations>();
    CodeLayout code;
    std::unique_ptr<CCodeContainer, void (*)(CCodeContainer*)> container{CreateCodeContainer(),
                                                                          [](CCodeContainer* c) { c->Release(); }};
    WGFShaderCompilerEncoder::CEncoder encoder{Level == 3 ? WGFShaderCompilerEncoder::AvxInstructionTable
                                                          : WGFShaderCompilerEncoder::SseInstructionTable};
    DiscardTestGenerator<Level> gen{&encoder, nullptr, nullptr};
    std::vector<std::unique_ptr<CBasicBlockScalar>> blocks;
    int32_t type;

    explicit SoaBlockShader(int32_t type = SHADER_TYPE_CUSTOM) : type(type) {
        decl->SetShaderType(type);
        decl->SetTempCount(16);
        decl->AssignRegisterLayout();
        code.codeType = CODE_TYPE_SOA;
        code.vectorWidth = 4;
        code.cpuLevel = Level;
        decl->SetCodeLayout(&code);
        encoder.Begin(static_cast<uint32_t>(CodeKindForShaderType(type)), 0, 4);
        encoder.SetProfiling(false);
        encoder.SetBranchOptions(true, true);
        container->SetCodeType(CODE_TYPE_SOA);
        container->SetVectorWidth(4);
        gen.Begin(decl.get(), container.get());
    }
    CBasicBlockScalar& NewBlock() {
        blocks.push_back(std::make_unique<CBasicBlockScalar>(decl.get(), static_cast<uint32_t>(blocks.size()),
                                                             decl->GetRegisterCount()));
        return *blocks.back();
    }
    dagtest::DagBuilder<ExpressionQuadScalar> Builder(CBasicBlockScalar& block) {
        return dagtest::DagBuilder<ExpressionQuadScalar>(*block.container);
    }
    // The function around the blocks, each after its label (0: none).
    ShaderEntryPoint Compile(const std::vector<std::pair<CBasicBlockScalar*, uint32_t>>& order) {
        gen.EmitPrologue();
        for (const auto& [block, label] : order) {
            if (label != 0) gen.BindLabel(label);
            gen.GenerateBasicBlock(block);
        }
        gen.EmitEpilogue();
        gen.FinishFrame(true);
        return gen.Finish();
    }
    std::vector<std::string> Listing() const {
        std::vector<std::string> out;
        for (const auto& d : WGFShaderCompilerEncoder::test::DecodeAll(container->GetCode(), container->GetCodeSize(), 0))
            out.push_back(d.text);
        return out;
    }
};

class SoaBlocks : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        if (!codegentest::CpuRuns(GetParam())) GTEST_SKIP() << "the processor lacks level " << GetParam();
    }
};

template <int Level>
void RunIndexArithmetic() {
    struct Case {
        int32_t kind;
        uint32_t literal;
        bool uniform;
        uint32_t (*reference)(uint32_t x);
    };
    // Four lanes: a step of one register is 16 x 4 bytes, the mask keeps the two lane bits; a
    // uniform node computes in a general register with the literal as it is.
    const Case cases[] = {
        {73, 3, false, [](uint32_t x) { return x << 5; }},
        {72, 2, false, [](uint32_t x) { return x & 11u; }},
        {72, 5, false, [](uint32_t x) { return x & 23u; }},
        {71, 2, false, [](uint32_t x) { return x + 8u; }},
        {74, 2, false, [](uint32_t x) { return x + 2u; }},
        {75, 6, false, [](uint32_t x) { return x & 6u; }},
        {73, 3, true, [](uint32_t x) { return x << 5; }},
        {72, 2, true, [](uint32_t x) { return x & 2u; }},
        {71, 2, true, [](uint32_t x) { return x + 2u; }},
        {74, 0, true, [](uint32_t x) { return x; }},
        {71, 0, true, [](uint32_t x) { return x; }},
        {75, 0, true, [](uint32_t) { return 0u; }},
        {72, 0, true, [](uint32_t) { return 0u; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << k.kind << " literal " << k.literal << (k.uniform ? " uniform" : ""));
        SoaBlockShader<Level> s;
        auto& block = s.NewBlock();
        auto b = s.Builder(block);
        ExpressionQuad* x = b.Load(0);
        ExpressionQuad* n = b.Op(k.kind, {x, nullptr});
        n->operands[2].value = dagtest::Immediate(k.literal);
        n->varying = k.uniform ? 0 : 1;
        x->varying = n->varying;
        b.Store(n, 4);
        auto entry = s.Compile({{&block, 0}});
        codegentest::TempContext c(*s.gen.contextLayout);
        ASSERT_TRUE(c.Valid());
        const std::vector<uint32_t> in = k.uniform ? std::vector<uint32_t>{0x1235u, 0x1235u, 0x1235u, 0x1235u}
                                                   : std::vector<uint32_t>{0x1235u, 7u, 0xFFFFFFFFu, 0x40u};
        c.SetTempLanes(0, in);
        entry(c.Pointer());
        const std::vector<uint32_t> out = c.Get(1);
        for (int l = 0; l < 4; ++l) EXPECT_EQ(out[l], k.reference(in[l])) << "lane " << l;
        if (k.uniform && (k.kind == 71 || k.kind == 74) && k.literal == 0) {
            EXPECT_EQ(Count(s.Listing(), "add") - Count(s.Listing(), "add", "rsp"), 0) << Joined(s.Listing());
        }
        if (k.uniform && (k.kind == 72 || k.kind == 75) && k.literal == 0) {
            EXPECT_EQ(Count(s.Listing(), "and"), 1) << Joined(s.Listing());
        }
    }
}

TEST_P(SoaBlocks, IndexArithmeticScaledToTheLanes) {
    switch (GetParam()) {
        case 1: RunIndexArithmetic<1>(); break;
        case 2: RunIndexArithmetic<2>(); break;
        default: RunIndexArithmetic<3>(); break;
    }
}

// One discard on the lanes of t0 under the block flags, then a store of t1 to t2 that shows
// whether the code went on. Returns the live-lane word after the run and whether t2 was written.
struct DiscardRun {
    int32_t kind = 126;
    bool masked = false;
    bool toExit = true;          // no target: leave through the exit
    uint32_t live = 15;          // the live-lane word before
    uint32_t laneBits = 15;      // the block's lane-bit mask
    uint32_t conditions[4] = {};
};

template <int Level>
std::pair<uint32_t, bool> RunDiscard(const DiscardRun& run) {
    // The live-lane word is a word of the pixel family's contexts.
    SoaBlockShader<Level> s(SHADER_TYPE_PIXEL);
    auto& first = s.NewBlock();
    auto& after = s.NewBlock();
    first.varyingBranch = 1;
    first.divergent = run.masked ? 1 : 0;
    const uint32_t label = run.toExit ? 0 : s.gen.NewLabel();
    {
        auto b = s.Builder(first);
        ExpressionQuad* condition = b.Load(0);
        condition->varying = 1;
        ExpressionQuad* discard = b.Op(run.kind, {condition});
        discard->operands[0].value.lanes[0] = run.toExit ? 0xFFFFFFFFu : label;
        // The main program's form: an end of program behind the branch.
        if (!run.toExit) b.Op(125, {});
    }
    {
        auto b = s.Builder(after);
        b.Store(b.Load(4), 8);
    }
    auto entry = s.Compile({{&first, 0}, {&after, label}});
    codegentest::TempContext c(*s.gen.contextLayout, SHADER_TYPE_PIXEL);
    if (!c.Valid()) throw VordaException(-1, "test: no context");
    c.SetTempLanes(0, std::vector<uint32_t>(run.conditions, run.conditions + 4));
    c.SetTemp(1, 11, 12, 13, 14);
    c.SetTemp(2, 0, 0, 0, 0);
    std::memcpy(c.Slot(21), &run.laneBits, 4);
    std::memcpy(c.Slot(22), &run.live, 4);
    entry(c.Pointer());
    uint32_t live = 0;
    std::memcpy(&live, c.Slot(22), 4);
    return {live, c.Get(2)[0] == 11};
}

template <int Level>
void RunDiscardTable() {
    struct Case {
        const char* what;
        DiscardRun run;
        uint32_t live;
        bool wentOn;
    };
    constexpr uint32_t kNegativeZero = 0x80000000u;
    const Case cases[] = {
        {"126, all conditions 0: the word stays", {126, false, true, 15, 15, {0, 0, 0, 0}}, 15, true},
        {"126, all non-zero: cleared, leaves", {126, false, true, 15, 15, {1, kNegativeZero, 0xFFFFFFFFu, 2}}, 0, false},
        {"126, -0.0 counts as non-zero", {126, false, true, 15, 15, {kNegativeZero, 0, 0, 0}}, 14, true},
        {"127 discards the zero lanes", {127, false, true, 15, 15, {0, 5, 0, 7}}, 10, true},
        {"a lane discarded before stays discarded", {126, false, true, 0b0110, 15, {0, 0, 0, 0}}, 0b0110, true},
        {"leaves only when the word becomes 0", {126, false, true, 0b0011, 15, {1, 0, 0, 0}}, 0b0010, true},
        {"the last lanes go: leaves", {126, false, true, 0b0011, 15, {1, 1, 0, 0}}, 0, false},
        {"masked: inactive lanes are never discarded", {126, true, true, 15, 0b0101, {1, 1, 1, 1}}, 0b1010, true},
        {"masked 127", {127, true, true, 15, 0b0011, {0, 0, 0, 0}}, 0b1100, true},
        {"masked: all active lanes go, inactive live ones stay", {126, true, true, 0b0011, 0b0011, {1, 1, 1, 1}}, 0, false},
        // The main program's form (the builder's 127 for "discard_nz", a branch to the code
        // after it, an end of program behind): the non-zero lanes go; on while a lane is left.
        {"main form: non-zero lanes go", {127, false, false, 15, 15, {0, 3, 0, 0}}, 0b1101, true},
        {"main form: none left ends the program", {127, false, false, 15, 15, {3, 3, 3, 3}}, 0, false},
        {"main form of discard_z", {126, false, false, 15, 15, {0, 3, 0, 0}}, 0b0010, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const auto [live, wentOn] = RunDiscard<Level>(k.run);
        EXPECT_EQ(live, k.live);
        EXPECT_EQ(wentOn, k.wentOn);
    }
}

// A context family without a live-lane word (type 7) refuses a lane discard instead of writing
// through an address it does not have.
template <int Level>
int32_t CompileDiscardWithoutLiveWord() {
    SoaBlockShader<Level> s;
    auto& block = s.NewBlock();
    block.varyingBranch = 1;
    auto b = s.Builder(block);
    ExpressionQuad* discard = b.Op(126, {b.Load(0)});
    discard->operands[0].value.lanes[0] = 0xFFFFFFFFu;
    try {
        s.Compile({{&block, 0}});
    } catch (const VordaException& e) {
        return e.code();
    }
    return 0;
}

TEST_P(SoaBlocks, DiscardClearsLiveLanes) {
    switch (GetParam()) {
        case 1: RunDiscardTable<1>(); break;
        case 2: RunDiscardTable<2>(); break;
        default: RunDiscardTable<3>(); break;
    }
    const int32_t refused = GetParam() == 1   ? CompileDiscardWithoutLiveWord<1>()
                            : GetParam() == 2 ? CompileDiscardWithoutLiveWord<2>()
                                              : CompileDiscardWithoutLiveWord<3>();
    EXPECT_EQ(refused, -5);
}

INSTANTIATE_TEST_SUITE_P(Levels, SoaBlocks, ::testing::Values(1, 2, 3));

}  // namespace
