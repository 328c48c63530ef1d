// The byte-code writer over kernels compiled from text by the real front end: the records of
// the header and the declarations byte by byte, and the instruction listings of statements,
// expressions, built-ins and constructors, hand-checked against the lowering rules (register
// placement worked out by hand: first fit by register, leftmost run within it). Every listing
// must cover the program's bytes once, in order. The record writers are also driven directly
// for what no kernel text reaches (long comments, foreign metadata values).
#include "framework/kernforge/backend_gw2dbc/GW2DBCBackEndCompiler.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/kernforge/backend_glsl/tests/GlslKernelSupport.h"
#include "framework/kernforge/backend_gw2dbc/GW2DBCDisassembler.h"
#include "framework/kernforge/backend_gw2dbc/GW2DBCPerPixelFunctionsBackEndCompiler.h"
#include "framework/kernforge/backend_utils/tests/FrontEndFixture.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

// Reaches the record writers that no kernel text can drive to their edges.
struct GW2DBCBackEndCompilerTestAccess {
    static void writeComment(GW2DBCBackEndCompiler& c, const std::string& text) { c.writeComment(text); }
    static void writeMetadataList(GW2DBCBackEndCompiler& c, const ParserMetadataEntries& entries) {
        c.writeMetadataList(entries, GW2DBCConstants::kernelMetadataRecord_);
    }
    static void emitInstruction(GW2DBCBackEndCompiler& c, GW2DBCOpcode op, const GW2DBCValue& d, const GW2DBCValue& s) {
        c.emitInstruction(op, d, s);
    }
    static void emitLoadConstant(GW2DBCBackEndCompiler& c, const GW2DBCValue& d, const constUnion& k) {
        c.emitLoadConstant(d, k);
    }
    static GW2DBCRegisterFile& floats(GW2DBCBackEndCompiler& c) { return c.floatFile_; }
    static GW2DBCRegisterFile& ints(GW2DBCBackEndCompiler& c) { return c.intFile_; }
};

namespace test {
namespace {

using Bytes = std::vector<unsigned char>;
using Texts = std::vector<std::string>;
using Access = GW2DBCBackEndCompilerTestAccess;

Bytes text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const Qor::InternalException& e) {
        return e.text();
    }
    return "(accepted)";
}

// The header every kernel of gpuKernelText writes: version, name "K", its three metadata entries.
const Bytes kHeaderK = Bytes{0xA5, 0x01, 0x00, 0x00, 0x00, 0xA4, 0x01, 0x00, 'K'} + Bytes{0xA0, 0x0C} +
                       text("namespace") + text("test") + Bytes{0xA0, 0x0C} + text("vendor") + text("test") +
                       Bytes{0xA0, 0x08} + text("version") + Bytes{0x01, 0x00};

class GW2DBCWriter : public FrontEndFixture {
protected:
    std::shared_ptr<Kernel> kernel(const std::string& body) {
        auto k = imageKernelFromText(gpuKernelText(body));
        EXPECT_TRUE(k && k->isValid()) << (k ? ::testing::PrintToString(printedDiagnostics(k->errorsAndWarnings())) : "");
        return k;
    }
    Bytes program(const std::string& body) {
        auto k = kernel(body);
        if (!k || !k->isValid()) return {};
        return GW2DBCPerPixelFunctionsBackEndCompiler(k).perPixelCompiledFunctions().binaryProgram();
    }
    // A kernel without metadata, straight through the writer (the required-metadata check of
    // the public front end would refuse it).
    Bytes bareProgram(const std::string& kernelText) {
        AnalyzedKernel k = analyzeImageKernel(kernelText);
        EXPECT_TRUE(k.kernelData) << ::testing::PrintToString(k.diagnostics);
        GW2DBCBackEndCompiler compiler;
        compiler.compile(k.perPixelFunctions, k.kernelInterface);
        return compiler.binaryProgram();
    }
    std::string refusalOf(const std::string& body) {
        auto k = kernel(body);
        return refusal([&] { GW2DBCPerPixelFunctionsBackEndCompiler c(k); });
    }
};

// The listing's texts; the commands must cover the bytes once, in order.
Texts listing(const Bytes& program) {
    Texts out;
    int at = 0;
    for (const auto& c : GW2DBCDisassembler(program).disassembledProgram()) {
        EXPECT_EQ(c.startByte, at);
        at = c.endByte;
        out.push_back(c.text);
    }
    EXPECT_EQ(at, int(program.size()));
    return out;
}

// The instructions: the commands after the last declaration record.
Texts instructions(const Bytes& program) {
    Texts out;
    for (const auto& c : GW2DBCDisassembler(program).disassembledProgram()) {
        if (program[std::size_t(c.startByte)] >= 160)
            out.clear();
        else
            out.push_back(c.text);
    }
    return out;
}

Texts declarations(const Bytes& program) {
    Texts all = listing(program), out;
    const Texts body = instructions(program);
    return Texts(all.begin(), all.end() - std::ptrdiff_t(body.size()));
}

TEST_F(GW2DBCWriter, OutCoordAndOutputRecords) {
    const Bytes p = bareProgram(
        "<languageVersion : 1.0;>\nkernel k\n{\noutput pixel4 dst;\n"
        "void evaluatePixel() { float2 c = outCoord(); dst = float4(c.x, c.y, 0.0, 1.0); }\n}\n");
    const Bytes start = Bytes{0xA5, 0x01, 0x00, 0x00, 0x00, 0xA4, 0x01, 0x00, 0x6B} +
                        Bytes{0xA1, 0x01, 0x02, 0x00, 0x00, 0x0C} + text("_OutCoord") +
                        Bytes{0xA1, 0x02, 0x04, 0x01, 0x00, 0x0F} + text("dst");
    ASSERT_GE(p.size(), start.size());
    EXPECT_EQ(Bytes(p.begin(), p.begin() + std::ptrdiff_t(start.size())), start);
    // c lands beside the output coordinate; the constructor's register is f2, its constants
    // pass through f3.x.
    EXPECT_EQ(instructions(p), (Texts{"f0.zw = f0.xy{_OutCoord}", "f2.x = f0.z", "f2.y = f0.w", "f3.x = 0.0",
                                      "f2.z = f3.x", "f3.x = 1.00000", "f2.w = f3.x", "f1.xyzw{dst} = f2.xyzw"}));
}

TEST_F(GW2DBCWriter, DeclarationsInSymbolOrder) {
    // b is sampled first but declared after a: the textures are numbered by symbol id. The
    // parameter used twice gets one record and one register, the unused one none; a float3x3
    // parameter carries its size in the mask byte; parameter metadata follows its parameter.
    const Bytes p = program(
        "input image4 a;\ninput image4 b;\noutput pixel4 dst;\nparameter float3x3 m;\n"
        "parameter float2 radius <defaultValue: float2(1.0, 2.0);>;\nparameter float unused;\n"
        "void evaluatePixel() { float4 s = sampleNearest(b, radius) + sampleNearest(a, radius);\n"
        "  dst = float4(m[0].x, m[1].y, m[2].z, s.x); }");
    ASSERT_GE(p.size(), kHeaderK.size());
    EXPECT_EQ(Bytes(p.begin(), p.begin() + std::ptrdiff_t(kHeaderK.size())), kHeaderK);
    const Bytes declared = Bytes{0xA3, 0x00, 0x04} + text("a") + Bytes{0xA3, 0x01, 0x04} + text("b") +
                           Bytes{0xA1, 0x02, 0x04, 0x00, 0x00, 0x0F} + text("dst") +
                           Bytes{0xA1, 0x01, 0x06, 0x01, 0x00, 0x03} + text("m") +
                           Bytes{0xA1, 0x01, 0x02, 0x04, 0x00, 0x0C} + text("radius") + Bytes{0xA2, 0x02} +
                           text("defaultValue") + Bytes{0x3F, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(p.begin() + std::ptrdiff_t(kHeaderK.size()),
                    p.begin() + std::ptrdiff_t(kHeaderK.size() + declared.size())),
              declared);
    EXPECT_EQ(declarations(p),
              (Texts{"version 1", "Comment length = 1  K", "string namespace : test ", "string vendor : test ",
                     "int version : 1 ", "a image4 0", "b image4 1", "dst float4 out f0.xyzw",
                     "m float3x3 in f1[3x3]", "radius float2 in f4.xy", "float2 defaultValue : 1.00000 2.00000 "}));
    EXPECT_EQ(instructions(p),
              (Texts{"f5.xyzw = sampleNearest( b, f4.xy{radius} )", "f6.xyzw = sampleNearest( a, f4.xy{radius} )",
                     "f7.xyzw = f5.xyzw", "f7.xyzw += f6.xyzw", "f5.xyzw = f7.xyzw", "f6.x = f1.x", "f6.y = f2.y",
                     "f6.z = f3.z", "f6.w = f5.x", "f0.xyzw{dst} = f6.xyzw"}));
}

TEST_F(GW2DBCWriter, StatementsAndOperators) {
    // b, c: f1.x, f1.y; i, j: i1.x, i1.y (int register 0 is the comparison register); w: f1.zw.
    const Bytes p = program(
        "output pixel4 dst;\nparameter float b;\nparameter float c;\nparameter int i;\nparameter int j;\n"
        "parameter float2 w;\n"
        "void evaluatePixel() {\n"
        "  float a = b + c;\n"     // copy into a temporary, add, copy into a (f2.y)
        "  a += c;\n"              // one add into a
        "  float q = b / c;\n"     // reciprocal of c, times b
        "  int k = i / j;\n"       // copy, idiv
        "  bool t = b > c;\n"      // lt with c in the destination fields, then i0.x into a fresh int
        "  float2 v;\n"
        "  v.yx = w;\n"            // one copy: v.x gets w's second component, v.y its first
        "  if (b < c) { a = 1.0; } else { a = 2.0; }\n"
        "  dst = float4(a, q, float(k), 1.0);\n"
        "}");
    EXPECT_EQ(declarations(p).back(), "w float2 in f1.zw");
    EXPECT_EQ(instructions(p),
              (Texts{"f2.x = f1.x{b}",
                     "f2.x += f1.y{c}",
                     "f2.y = f2.x",
                     "f2.y += f1.y{c}",
                     "f2.x = 1.0 / f1.y{c}",
                     "f2.x *= f1.x{b}",
                     "f2.z = f2.x",
                     "i1.z = i1.x{i}",
                     "i1.z /= i1.y{j}",
                     "i1.w = i1.z",
                     "i0.x = ( f1.y{c} < f1.x{b} ) ? 1 : 0",
                     "i1.z = i0.x",
                     "i2.x = i1.z",
                     "f3.xy = f1.wz{w}",
                     "i0.x = ( f1.x{b} < f1.y{c} ) ? 1 : 0",
                     "i1.z = i0.x",
                     "if i1.z",
                     "f2.y = 1.00000",
                     "else",
                     "f2.y = 2.00000",
                     "endif",
                     "f4.x = f2.y",
                     "f4.y = f2.z",
                     "f2.x = float( i1.w )",
                     "f4.z = f2.x",
                     "f2.x = 1.00000",
                     "f4.w = f2.x",
                     "f0.xyzw{dst} = f4.xyzw"}));
    // The blocks nest: the assignments inside the if are one level deeper.
    std::vector<int> depths;
    for (const auto& c : GW2DBCDisassembler(p).disassembledProgram()) {
        if (c.text == "if i1.z" || c.text == "else" || c.text == "endif" || c.text == "f2.y = 1.00000" ||
            c.text == "f2.y = 2.00000")
            depths.push_back(c.nestingDepth);
    }
    EXPECT_EQ(depths, (std::vector<int>{0, 1, 0, 1, 0}));
    // The bytes of the swizzled copy (destination f3 mask xy, source f1 read w, z) and of the
    // idiv (int register words 01 80).
    for (const Bytes& record : {Bytes{0x1D, 0x03, 0x00, 0xC1, 0x01, 0x00, 0xE0, 0x00},
                                Bytes{0x05, 0x01, 0x80, 0x20, 0x01, 0x80, 0x40, 0x00}})
        EXPECT_NE(std::search(p.begin(), p.end(), record.begin(), record.end()), p.end());
}

TEST_F(GW2DBCWriter, BuiltInFunctions) {
    // _OutCoord f0.xy, x f0.z, dst f1, p f2.xyz, q f3.xyz, u f4.xy, w f4.zw.
    const Bytes p = program(
        "input image4 a;\ninput image4 b;\noutput pixel4 dst;\nparameter float x <minValue: 0.0; maxValue: 2.0;>;\n"
        "parameter float3 p;\nparameter float3 q;\nparameter float2 u;\nparameter float2 w;\n"
        "void evaluatePixel() {\n"
        "  float4 t = sampleLinear(b, outCoord());\n"
        "  float4 s = sampleNearest(a, outCoord());\n"
        "  float c = clamp(x, 0.0, 1.0);\n"
        "  float4 m = mix(t, s, 0.5);\n"
        "  float e = smoothStep(0.0, 1.0, x);\n"
        "  float d = dot(p, q);\n"
        "  bool2 eq = equal(u, w);\n"
        "  float r = x > 0.5 ? x : c;\n"
        "  dst = m;\n"
        "}");
    EXPECT_EQ(declarations(p),
              (Texts{"version 1", "Comment length = 1  K", "string namespace : test ", "string vendor : test ",
                     "int version : 1 ", "_OutCoord float2 in f0.xy", "a image4 0", "b image4 1",
                     "dst float4 out f1.xyzw", "x float in f0.z", "float minValue : 0.0 ",
                     "float maxValue : 2.00000 ", "p float3 in f2.xyz", "q float3 in f3.xyz", "u float2 in f4.xy",
                     "w float2 in f4.zw"}));
    EXPECT_EQ(instructions(p),
              (Texts{// sampling; texture index 1 for b
                     "f5.xyzw = sampleLinear( b, f0.xy{_OutCoord} )", "f6.xyzw = f5.xyzw",
                     "f5.xyzw = sampleNearest( a, f0.xy{_OutCoord} )", "f7.xyzw = f5.xyzw",
                     // clamp: x' = x, the bounds, max into a temporary, min into a second one
                     "f0.w = f0.z{x}", "f2.w = 0.0", "f3.w = 1.00000", "f5.x = f0.w",
                     "f5.x = max( f5.x, f2.w )", "f5.y = f5.x", "f5.y = min( f5.y, f3.w )", "f0.w = f5.y",
                     // mix: 0.5 spread over four components, then (1 - a) x + a y
                     "f2.w = 0.500000", "f5.x = f2.w", "f5.y = f2.w", "f5.z = f2.w", "f5.w = f2.w",
                     "f8.xyzw = 1.00000", "f8.xyzw -= f5.xyzw", "f9.xyzw = f6.xyzw", "f9.xyzw *= f8.xyzw",
                     "f10.xyzw = f7.xyzw", "f10.xyzw *= f5.xyzw", "f9.xyzw += f10.xyzw", "f5.xyzw = f9.xyzw",
                     // smoothStep: the two edges, then seventeen records
                     "f2.w = 0.0", "f3.w = 1.00000", "f8.x = 0.0", "f8.y = 1.00000", "f8.z = f0.z{x}",
                     "f8.z -= f2.w", "f8.w = f3.w", "f8.w -= f2.w", "f9.x = 1.0 / f8.w", "f8.z *= f9.x",
                     "f8.z = max( f8.z, f8.x )", "f8.z = min( f8.z, f8.y )", "f8.w = 2.00000", "f8.w *= f8.z",
                     "f9.x = 3.00000", "f9.x -= f8.w", "f8.w = f8.z", "f8.w *= f8.z", "f8.w *= f9.x",
                     "f2.w = f8.w",
                     // dot: a copy and the dot; the value is the temporary's first component
                     "f8.xyz = f2.xyz{p}", "f8.x = dot( f8.xyz, f3.xyz{q} )", "f3.w = f8.x",
                     // equal: record 59, then i0.x and i0.y into a fresh int2
                     "i0.xy = equal( f4.xy{u}, f4.zw{w} )", "i1.xy = i0.xy", "i1.zw = i1.xy",
                     // selection: condition, alternatives, one 16-byte record
                     "f8.x = 0.500000", "i0.x = ( f8.x < f0.z{x} ) ? 1 : 0", "i1.x = i0.x",
                     "f8.x = i1.x ? f0.z{x} : f0.w", "f8.y = f8.x",
                     "f1.xyzw{dst} = f5.xyzw"}));
    // The selection record: destination f8.x, condition i1.x, alternatives f0.z and f0.w.
    const Bytes select = {0x33, 0x08, 0x00, 0x80, 0x01, 0x80, 0x00, 0x00,
                          0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0xC0, 0x00};
    EXPECT_NE(std::search(p.begin(), p.end(), select.begin(), select.end()), p.end());
    // The second image in symbol order is texture 1: byte 7 of the sampleLinear record.
    const auto commands = GW2DBCDisassembler(p).disassembledProgram();
    for (const auto& c : commands) {
        if (c.text.rfind("f5.xyzw = sampleLinear", 0) == 0) {
            EXPECT_EQ(p[std::size_t(c.startByte) + 7], 1);
        }
    }
}

TEST_F(GW2DBCWriter, MatricesSwizzlesIncrementsAndConstructors) {
    // dst f0, m f1-f3 (x, y, z), p f4, t f1.w, q i1.x.
    const Bytes p = program(
        "output pixel4 dst;\nparameter float3x3 m;\nparameter float4 p;\nparameter float t;\nparameter int q;\n"
        "void evaluatePixel() {\n"
        "  float4 v = p; float s = t; int i = q;\n"
        "  float3x3 n = m * s;\n"   // copy of m, s into every column of a second matrix, componentwise mul
        "  n *= s;\n"               // one mul per column, s repeated
        "  float3 c = m[1];\n"      // the column is f2.xyz: no record of its own
        "  float4 w = v.wzyx;\n"
        "  v = v;\n"                // nothing
        "  w = v.wzyx;\n"           // one copy
        "  int j = i++;\n"          // load 1, copy the old value, add
        "  float x = -s;\n"         // load 0.0, sub
        "  float3x3 k = float3x3(s);\n"  // s on the diagonal, 0.0 loaded into the six others
        "  float4 y = float4(s++);\n"    // s++ once, then four copies of its old value
        "  float z = pixelAspectRatio(dst);\n"
        "  float2 pe = pixelSize(dst);\n"
        "  float4 mn = min(v, s);\n"     // per component: copy, min, copy into the result
        "  dst = w;\n"
        "}");
    EXPECT_EQ(declarations(p).back(), "q int in i1.x");
    EXPECT_EQ(instructions(p),
              (Texts{"f5.xyzw = f4.xyzw{p}", "f2.w = f1.w{t}", "i1.y = i1.x{q}",
                     "f6[3x3] = f1[3x3]{m}", "f9.xyz = f2.www", "f10.xyz = f2.www", "f11.xyz = f2.www",
                     "f6[3x3] componentwise *= f9[3x3]", "f9[3x3] = f6[3x3]",
                     "f9.xyz *= f2.www", "f10.xyz *= f2.www", "f11.xyz *= f2.www",
                     "f6.xyz = f2.xyz",
                     "f7.xyzw = f5.wzyx",
                     "f7.xyzw = f5.wzyx",
                     "i1.z = 1", "i1.w = i1.y", "i1.y += i1.z", "i1.z = i1.w",
                     "f3.w = 0.0", "f3.w -= f2.w", "f6.w = f3.w",
                     "f12.x = f2.w", "f12.y = 0.0", "f12.z = 0.0", "f13.x = 0.0", "f13.y = f2.w",
                     "f13.z = 0.0", "f14.x = 0.0", "f14.y = 0.0", "f14.z = f2.w", "f15[3x3] = f12[3x3]",
                     "f3.w = 1.00000", "f9.w = f2.w", "f2.w += f3.w", "f8.x = f9.w", "f8.y = f9.w",
                     "f8.z = f9.w", "f8.w = f9.w", "f12.xyzw = f8.xyzw",
                     "f3.w = 1.00000", "f8.x = f3.w",
                     "f8.y = 1.00000", "f8.z = 1.00000", "f13.xy = f8.yz",
                     "f3.w = f5.x", "f3.w = min( f3.w, f2.w )", "f14.x = f3.w",
                     "f3.w = f5.y", "f3.w = min( f3.w, f2.w )", "f14.y = f3.w",
                     "f3.w = f5.z", "f3.w = min( f3.w, f2.w )", "f14.z = f3.w",
                     "f3.w = f5.w", "f3.w = min( f3.w, f2.w )", "f14.w = f3.w",
                     "f18.xyzw = f14.xyzw",
                     "f0.xyzw{dst} = f7.xyzw"}));
}

// A square matrix of one scalar is the scalar times the identity at every size: element i is
// column i / s, row i mod s; a 2x2 matrix is one register, columns xy and zw. (dst f0, t f1.x.)
TEST_F(GW2DBCWriter, AMatrixOfOneScalarIsItsDiagonal) {
    struct Row {
        const char* type;
        Texts records;
    };
    const Row rows[] = {
        {"float2x2", {"f2.x = f1.x{t}", "f2.y = 0.0", "f2.z = 0.0", "f2.w = f1.x{t}", "f3[2x2] = f2[2x2]"}},
        {"float3x3",
         {"f2.x = f1.x{t}", "f2.y = 0.0", "f2.z = 0.0", "f3.x = 0.0", "f3.y = f1.x{t}", "f3.z = 0.0", "f4.x = 0.0",
          "f4.y = 0.0", "f4.z = f1.x{t}", "f5[3x3] = f2[3x3]"}},
        {"float4x4",
         {"f2.x = f1.x{t}", "f2.y = 0.0", "f2.z = 0.0", "f2.w = 0.0", "f3.x = 0.0", "f3.y = f1.x{t}", "f3.z = 0.0",
          "f3.w = 0.0", "f4.x = 0.0", "f4.y = 0.0", "f4.z = f1.x{t}", "f4.w = 0.0", "f5.x = 0.0", "f5.y = 0.0",
          "f5.z = 0.0", "f5.w = f1.x{t}", "f6[4x4] = f2[4x4]"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        const std::string type = row.type;
        const Texts body = instructions(program("output pixel4 dst;\nparameter float t;\nvoid evaluatePixel() { " + type +
                                                " k = " + type + "(t);\n  dst = float4(k[1][0]); }"));
        ASSERT_GE(body.size(), row.records.size());
        EXPECT_EQ(Texts(body.begin(), body.begin() + std::ptrdiff_t(row.records.size())), row.records);
    }
}

TEST_F(GW2DBCWriter, TheLoadOfOneIntoAFloat2) {
    // dst f0, p f1.xy, v f1.zw: the increment's constant lands in f2.xy.
    const Bytes p = program(
        "output pixel4 dst;\nparameter float2 p;\n"
        "void evaluatePixel() { float2 v = p; v++; dst = float4(v.x, v.y, 0.0, 0.0); }");
    const Bytes load = {0x32, 0x02, 0x00, 0xC0, 0x3F, 0x80, 0x00, 0x00};
    EXPECT_NE(std::search(p.begin(), p.end(), load.begin(), load.end()), p.end());
    const Texts body = instructions(p);
    ASSERT_GE(body.size(), 4u);
    EXPECT_EQ(Texts(body.begin(), body.begin() + 4),
              (Texts{"f1.zw = f1.xy{p}", "f2.xy = 1.00000", "f2.zw = f1.zw", "f1.zw += f2.xy"}));
}

TEST_F(GW2DBCWriter, TheWorkedExample) {
    // The vector times the scalar: a copy into a temporary and a mul reading amount four times.
    const Bytes p = program(
        "input image4 src;\noutput pixel4 dst;\nparameter float amount;\n"
        "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * amount; }");
    EXPECT_EQ(listing(p), (Texts{"version 1", "Comment length = 1  K", "string namespace : test ",
                                 "string vendor : test ", "int version : 1 ", "_OutCoord float2 in f0.xy",
                                 "src image4 0", "dst float4 out f1.xyzw", "amount float in f0.z",
                                 "f2.xyzw = sampleNearest( src, f0.xy{_OutCoord} )", "f3.xyzw = f2.xyzw",
                                 "f3.xyzw *= f0.zzzz{amount}", "f1.xyzw{dst} = f3.xyzw"}));
}

TEST_F(GW2DBCWriter, MoreOperatorsAndBuiltIns) {
    // dst f0, m f1-f3 (x, y, z), p f4.xyz, u f5.xy, w f5.zw.
    const Bytes p = program(
        "output pixel4 dst;\nparameter float3x3 m;\nparameter float3 p;\nparameter float2 u;\nparameter float2 w;\n"
        "void evaluatePixel() {\n"
        "  float2 v = u;\n"                       // f6.xy
        "  v.yx += w;\n"                          // v.y gets w's first component added
        "  float3 k = float3(1.0, 2.0, 3.0);\n"   // folded: three loads straight into k (f7.xyz)
        "  float3 e = p + float3(1.0, 2.0, 3.0);\n"
        "  bool2 g = greaterThan(u, w);\n"        // lt with w in the destination fields
        "  bool b = any(g);\n"
        "  float l = length(p);\n"
        "  float3 n = normalize(p);\n"
        "  float3 mv = m * p;\n"
        "  float3 vm = p * m;\n"
        "  dst = float4(l, float(b), v.x, e.x);\n"
        "}");
    EXPECT_EQ(instructions(p),
              (Texts{"f6.xy = f5.xy{u}",
                     "f6.xy += f5.wz{w}",  // the final move of the compound assignment writes nothing
                     "f7.x = 1.00000", "f7.y = 2.00000", "f7.z = 3.00000",
                     // the same constant inside an expression: loaded into a fresh register first
                     "f8.x = 1.00000", "f8.y = 2.00000", "f8.z = 3.00000", "f9.xyz = f4.xyz{p}",
                     "f9.xyz += f8.xyz", "f8.xyz = f9.xyz",
                     "i0.xy = lessThan( f5.zw{w}, f5.xy{u} )", "i1.xy = i0.xy", "i1.zw = i1.xy",
                     "i1.x = any( i1.zw )", "i1.y = i1.x",
                     "f1.w = length( f4.xyz{p} )", "f2.w = f1.w",
                     "f9.xyz = normalize( f4.xyz{p} )", "f10.xyz = f9.xyz",
                     "f9.xyz = f4.xyz{p}", "f9.xyz = f1[3x3]{m} * f9.xyz", "f11.xyz = f9.xyz",
                     "f9.xyz = f4.xyz{p}", "f9.xyz *= f1[3x3]{m}", "f12.xyz = f9.xyz",
                     "f9.x = f2.w", "f1.w = float( i1.y )", "f9.y = f1.w", "f9.z = f6.x", "f9.w = f8.x",
                     "f0.xyzw{dst} = f9.xyzw"}));
}

TEST_F(GW2DBCWriter, IntConstantsKeepTheirLow16Bits) {
    // q i1.x, i i1.y; the decrement loads -1 (FF FF).
    const Bytes p = program(
        "output pixel4 dst;\nparameter int q;\n"
        "void evaluatePixel() { int i = q; i--; dst = float4(float(i)); }");
    const Texts body = instructions(p);
    ASSERT_GE(body.size(), 4u);
    EXPECT_EQ(Texts(body.begin(), body.begin() + 4), (Texts{"i1.y = i1.x{q}", "i1.z = 65535", "i1.w = i1.y", "i1.y += i1.z"}));
    const Bytes minusOne = {0x32, 0x01, 0x80, 0x20, 0xFF, 0xFF, 0x00, 0x00};
    EXPECT_NE(std::search(p.begin(), p.end(), minusOne.begin(), minusOne.end()), p.end());
    // The front end refuses constants beyond its range; the writer keeps the low 16 bits of
    // whatever reaches it (70,000 becomes 4,464), a bool as 0 or 1.
    GW2DBCBackEndCompiler c;
    const GW2DBCValue r = Access::ints(c).reserveScalar();
    constUnion big, yes;
    big.setIConst(70000);
    yes.setBConst(true);
    Access::emitLoadConstant(c, r, big);
    Access::emitLoadConstant(c, r, yes);
    EXPECT_EQ(listing(c.binaryProgram()), (Texts{"i1.x = 4464", "i1.x = 1"}));
    constUnion region;
    region.setBits(0, EbtRegion);
    EXPECT_EQ(refusal([&] { Access::emitLoadConstant(c, r, region); }), "false");
}

TEST_F(GW2DBCWriter, Refusals) {
    const char* const head = "input image4 src;\noutput pixel4 dst;\nparameter float a;\n";
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"void evaluatePixel() { float s = 0.0; for (int i = 0; i < 2; i++) { s += a; } dst = float4(s); }", "false"},
        {"void evaluatePixel() { dst = float4(a); return; }", "false"},
    };
    for (const auto& [body, expected] : rows) EXPECT_EQ(refusalOf(std::string(head) + body), expected) << body;
    // A kernel without per-pixel functions.
    const auto none = makeShared<Kernel>(KernelInterface(), nullptr, nullptr, nullptr, std::vector<ErrorWarningInfo>(),
                                         nullptr);
    EXPECT_EQ(refusal([&] { GW2DBCPerPixelFunctionsBackEndCompiler c(none); }), "pRoot");
}

TEST_F(GW2DBCWriter, CompiledFunctionsAreCopies) {
    auto k = kernel("output pixel4 dst;\nvoid evaluatePixel() { dst = float4(1.0); }");
    ASSERT_TRUE(k);
    const GW2DBCPerPixelFunctionsBackEndCompiler compiler(k);
    const Bytes one = compiler.perPixelCompiledFunctions().binaryProgram();
    const Bytes two = compiler.perPixelCompiledFunctions().binaryProgram();
    EXPECT_EQ(one, two);
    EXPECT_NE(one.data(), two.data());
    // The folded constant goes straight into the output, component by component.
    EXPECT_EQ(instructions(one), (Texts{"f0.x = 1.00000", "f0.y = 1.00000", "f0.z = 1.00000", "f0.w = 1.00000"}));
}

// Trees the front end never makes: a body without statements (the front end refuses an empty
// function) and operators outside the back end's tables.
TEST_F(GW2DBCWriter, BuilderTrees) {
    AnalyzedKernel k = analyzeImageKernel(
        "<languageVersion : 1.0;>\nkernel k\n{\noutput pixel4 dst;\n"
        "void evaluatePixel() { dst = float4(0.0); }\n}\n");
    ASSERT_TRUE(k.kernelData);
    const auto makeTree = [](ParseTreeNodePtr statement) {
        auto body = ParseTreeAggregate::create(EOpSequence);
        if (statement) body->getSequence().push_back(statement);
        auto function = ParseTreeAggregate::create(EOpKernelFunction);
        function->getSequence().push_back(ParseTreeAggregate::create(EOpParameters));
        function->getSequence().push_back(body);
        auto root = ParseTreeAggregate::create(EOpSequence);
        root->getSequence().push_back(function);
        return root;
    };
    const auto compile = [&](ParseTreeNodePtr statement) {
        return refusal([&] { GW2DBCBackEndCompiler().compile(makeTree(statement), k.kernelInterface); });
    };
    // Kernel "k" without metadata and a body without statements: version and name only.
    GW2DBCBackEndCompiler empty;
    empty.compile(makeTree(nullptr), k.kernelInterface);
    EXPECT_EQ(empty.binaryProgram(), (Bytes{0xA5, 0x01, 0x00, 0x00, 0x00, 0xA4, 0x01, 0x00, 0x6B}));
    // No interface name, no comment record.
    GW2DBCBackEndCompiler nameless;
    nameless.compile(makeTree(nullptr), KernelInterface());
    EXPECT_EQ(nameless.binaryProgram(), (Bytes{0xA5, 0x01, 0x00, 0x00, 0x00}));
    const auto sample = ParseTreeAggregate::create(EOpSample);
    sample->setType(TType(EbtFloat, EvqLocal, 4));
    EXPECT_EQ(compile(sample), "false");
    EXPECT_EQ(compile(ParseTreeBranch::create(EOpBreak, nullptr)), "false");
    EXPECT_EQ(compile(ParseTreeLoop::create(nullptr, nullptr, nullptr, true)), "false");
    const auto transform = ParseTreeAggregate::create(EOpTransform);
    EXPECT_EQ(compile(transform), "false");
    EXPECT_EQ(refusal([&] { GW2DBCBackEndCompiler().compile(nullptr, k.kernelInterface); }), "pRoot");
}

TEST(GW2DBCRecordWriters, Comments) {
    GW2DBCBackEndCompiler empty;
    Access::writeComment(empty, "");
    EXPECT_TRUE(empty.binaryProgram().empty());
    GW2DBCBackEndCompiler long70000;
    Access::writeComment(long70000, std::string(70000, 'c'));
    const Bytes p = long70000.binaryProgram();
    ASSERT_EQ(p.size(), 70000u + 6u);
    EXPECT_EQ((Bytes{p[0], p[1], p[2]}), (Bytes{0xA4, 0xFF, 0xFF}));
    EXPECT_EQ((Bytes{p[65538], p[65539], p[65540]}), (Bytes{0xA4, 0x71, 0x11}));  // 4,465
    EXPECT_EQ(listing(p).size(), 2u);
}

TEST(GW2DBCRecordWriters, MetadataOfAnotherTypeIsRefusedBeforeItsRecord) {
    GW2DBCBackEndCompiler c;
    const ParserMetadataEntries entries = {
        ParserMetadataEntry(Tidewire::Parameter<int2>::create(int2(-1, 7), "pair")),
        ParserMetadataEntry(Tidewire::Parameter<bool3>::create(bool3(true, false, true), "flags")),
        ParserMetadataEntry(Tidewire::Parameter<float2x2>::create(float2x2(), "m")),
    };
    Access::writeMetadataList(c, entries);
    const Bytes written = c.binaryProgram();
    EXPECT_EQ(listing(written),
              (Texts{"int2 pair : 65535 7 ", "bool3 flags : 1 0 1 ", "float2x2 m : 0.0 0.0 0.0 0.0 "}));
    EXPECT_EQ(refusal([&] {
                  Access::writeMetadataList(
                      c, {ParserMetadataEntry(Tidewire::Parameter<double>::create(1.0, "d"))});
              }),
              "false");
    EXPECT_EQ(c.binaryProgram(), written);
}

TEST(GW2DBCRecordWriters, InstructionOperandChecksAndPairing) {
    GW2DBCBackEndCompiler c;
    auto& f = Access::floats(c);
    auto& i = Access::ints(c);
    const GW2DBCValue v4 = f.reserveVector(4), s = f.reserveScalar(), m3 = f.reserveMatrix(3), n = i.reserveVector(2),
                      f2 = f.reserveVector(2);
    const std::vector<std::tuple<GW2DBCOpcode, GW2DBCValue, GW2DBCValue, std::string>> rows = {
        {GW2DBC_ADD, v4, s, "typesEqual( dest, src )"},
        {GW2DBC_ADD, v4, m3, "typesEqual( dest, src )"},
        {GW2DBC_FLOAT_TO_INT, n, v4, "allButRegisterTypeEqual( dest, src )"},
        {GW2DBC_VECTOR_MATRIX_MULTIPLY, v4, m3, "vectorMatrixMatch( dest, src )"},
        {GW2DBC_LENGTH, v4, v4, "dest.nComponents() == 1"},
        {GW2DBC_LENGTH, s, m3, "! src.isMatrix()"},
        {GW2DBC_ANY, s, n, "dest.type() == Qor::Kernforge::REGISTER_INT"},
        {GW2DBC_ANY, n[0], v4, "src.type() == Qor::Kernforge::REGISTER_INT"},
        {GW2DBCOpcode(63), s, s, "false"},
    };
    for (const auto& [op, d, src, text] : rows)
        EXPECT_EQ(refusal([&] { Access::emitInstruction(c, op, d, src); }), text) << int(op);
    EXPECT_TRUE(c.binaryProgram().empty());
    // The destination v.wx (its own order w, x) takes the source's first component into w:
    // in x, w order the source reads z (its second), then y (its first).
    ASSERT_EQ(std::make_pair(f2.registerIndex(), f2.mask()), std::make_pair(1, 6u));
    Access::emitInstruction(c, GW2DBC_COPY, v4.applySwizzle({3, 0}), f2);
    EXPECT_EQ(listing(c.binaryProgram()), Texts{"f0.xw = f1.zy"});
}

}  // namespace
}  // namespace test
}  // namespace Qor::Kernforge
