// The IR-to-GLSL converter: the sampling module's program text exactly, compiled and linked by
// Mesa on a headless context; two images; and each refusal.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "framework/kernforge/qorir/IfBlock.h"
#include "framework/kernforge/qorir/LoopBlock.h"
#include "framework/kernforge/qorir/ModuleToGLSLConverter.h"
#include "framework/kernforge/qorir/PhiFunction.h"
#include "framework/kernforge/qorir/SelectionBlock.h"
#include "framework/kernforge/qorir/tests/IRTestSupport.h"
#include "platform/gl/HeadlessContext.h"

namespace Qor::Kernforge::ir {
namespace {

using test::failureOf;

// A module "k" read from IR text; the profile has the reader compute the uses.
std::shared_ptr<Module> kernel(const std::string& globals, const std::string& body) {
    // Both arguments are spliced in with spaces around them, so callers need no outer blanks. The
    // function is a void evaluatePixel without parameters, and only its body varies. The computed
    // uses matter to the converter, which refuses an instruction with none, as a row in Refusals
    // shows.
    std::istringstream is("module_2d_per_pixel k transformations INTOSSA end_transformations globals " + globals +
                          " end_globals functions external_function void evaluatePixel() body " + body +
                          " end_body end_external_function end_functions end_module_2d_per_pixel");
    return Module::deserialize(is);
}

// s-0 is computed in entry but returned from exit, so the converter has to carry an expression
// across the jump.
const char* const kSampling =
    "basic_block entry !! outlets(exit) c-0 = outCoord : float-2 s-0 = sampleNearest src, c-0 : float-4 "
    "jump block(exit) : void end_basic_block "
    "basic_block exit !! inlets(entry) ret s-0 : void end_basic_block";

// Neither c-0 nor s-0 appears as a variable: each is written in place at its use, and ret becomes
// the assignment to gl_FragData[0]. On one axis, a coordinate of 0.5 with extent 100, output
// offset 10, source offset 20 and delta 0.01 samples at (0.5 * 100 + 10 - 20) * 0.01 = 0.4.
const char* const kExpected =
    "// Created by Qor::Kernforge::ir::ModuleToGLSLConverter::convertHeader\n"
    "#define _PROFILE_TILED\n"
    "#define _PROFILE_NORMALIZED\n"
    "uniform vec2 _outOffset;\n"
    "uniform vec2 _outPixelExtent;\n"
    "uniform sampler2D src_sampler;\n"
    "uniform vec2 src_offset;\n"
    "uniform vec2 src_delta;\n"
    "void main()\n"
    "{\n"
    "    gl_FragData[0] = (texture2D(src_sampler, ((gl_TexCoord[0].xy)*_outPixelExtent+_outOffset-src_offset)*src_delta));\n"
    "}\n";

// Makes a new converter for each call, so nothing carries over from one conversion to the next.
std::string convert(const std::shared_ptr<Module>& module) { return ModuleToGLSLConverter::create()->convertToGLSL(module); }

// Compiles the fragment text with a pass-through vertex shader and links both; the info log
// on failure.
std::string compileAndLink(const std::string& fragment) {
    // Returns the shader even when it fails to compile and appends the reason to the log, so one
    // run reports both stages and the link. Needs a current GL context.
    auto compile = [](GLenum kind, const std::string& source, std::string& log) {
        GLuint shader = glCreateShader(kind);
        const char* text = source.c_str();
        // The null length array tells GL that the text ends at its terminating zero.
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            // A longer log is cut to the buffer's size, with the terminating zero kept.
            char buffer[4096] = {};
            glGetShaderInfoLog(shader, sizeof buffer, nullptr, buffer);
            log += buffer;
        }
        return shader;
    };
    std::string log;
    // Fills gl_TexCoord[0], the varying from which the converted fragment text takes its
    // coordinate.
    GLuint vs = compile(GL_VERTEX_SHADER,
                        "void main() { gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = ftransform(); }", log);
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragment, log);
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        char buffer[4096] = {};
        glGetProgramInfoLog(program, sizeof buffer, nullptr, buffer);
        log += buffer;
        // Keeps the result non-empty even if the driver gives no log, since callers take an empty
        // string as success.
        log += "(not linked)";
    }
    // Deleting the program detaches its shaders, so the two calls after it can release them at
    // once.
    glDeleteProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    return log;
}

class GLSLConverter : public test::IRTest {};

TEST_F(GLSLConverter, SamplingModuleCompilesOnMesa) {
    // The conversion itself needs no GL, so the text is compared before a context exists.
    const std::string text = convert(kernel("input image image-4 src", kSampling));
    EXPECT_EQ(text, kExpected);
    platform::gl::HeadlessContext context;
    // Has to come before compileAndLink, whose GL calls act on the current context.
    context.makeCurrent();
    EXPECT_EQ(compileAndLink(text), "");
    // Released while the context object still exists; it is destroyed only at the end of the test.
    platform::gl::HeadlessContext::releaseCurrent();
}

TEST_F(GLSLConverter, TwoImagesAndTheEmptyCases) {
    // The second sample takes the first one's result, a-0, as its coordinate, so the expected text
    // nests one texture2D call inside the other.
    const std::string text = convert(kernel(
        "input image image-4 first input image image-3 second",
        "basic_block entry !! outlets(exit) c-0 = outCoord : float-2 a-0 = sampleNearest first, c-0 : float-4 "
        "b-0 = sampleNearest second, a-0 : float-4 jump block(exit) : void end_basic_block "
        "basic_block exit !! inlets(entry) ret b-0 : void end_basic_block"));
    // The output uniforms come once at the top, followed by a sampler, offset and delta for each
    // image in the order of the globals. An image-3 input is declared as a sampler2D too.
    const std::string uniforms =
        "uniform vec2 _outOffset;\nuniform vec2 _outPixelExtent;\n"
        "uniform sampler2D first_sampler;\nuniform vec2 first_offset;\nuniform vec2 first_delta;\n"
        "uniform sampler2D second_sampler;\nuniform vec2 second_offset;\nuniform vec2 second_delta;\n";
    EXPECT_NE(text.find(uniforms), std::string::npos) << text;
    EXPECT_NE(text.find("texture2D(second_sampler, ((texture2D(first_sampler, ((gl_TexCoord[0].xy)*_outPixelExtent+"
                        "_outOffset-first_offset)*first_delta))*_outPixelExtent+_outOffset-second_offset)*second_delta)"),
              std::string::npos)
        << "each sample names its own offset and delta";

    auto empty = Module::create(Module::ImagePerPixel, "k");
    const std::string header = convert(empty);
    // The expected text is cut from kExpected just before its first sampler, so a change to the
    // common header has to be made in one place only.
    EXPECT_EQ(header, std::string(kExpected).substr(0, std::string(kExpected).find("uniform sampler2D")))
        << "no function: header and output uniforms only";

    // exit has no ret, so nothing is written to gl_FragData, and the jump adds no text; main is
    // still emitted with an empty body.
    const std::string noOutput = convert(kernel(
        "input image image-4 src",
        "basic_block entry !! outlets(exit) jump block(exit) : void end_basic_block basic_block exit end_basic_block"));
    EXPECT_EQ(noOutput.find("gl_FragData"), std::string::npos);
    EXPECT_NE(noOutput.find("void main()\n{\n}\n"), std::string::npos) << noOutput;
}

TEST_F(GLSLConverter, Refusals) {
    // Closes the rows whose deviation lies wholly in the entry block, so that they still end in a
    // normal return of s-0.
    const std::string sampleTail =
        " jump block(exit) : void end_basic_block basic_block exit !! inlets(entry) ret s-0 : void end_basic_block";
    // Most rows change one thing in a sampling kernel, such as an extra float global, a second use
    // of c-0 or a d-0 that nothing uses. The row with a single block named only fails on pFinal
    // because such a body has no final block. The if and while rows share their text with other
    // rows, whereas a selection is refused as an unknown block type.
    const struct {
        std::string globals, body, failure;
    } rows[] = {
        {"input image image-4 src global parameter float amount", kSampling, "Unexpected type for GLSL conversion"},
        {"input image image-4 src",
         "basic_block entry !! outlets(exit) c-0 = outCoord : float-2 s-0 = sampleNearest src, c-0 : float-4 "
         "t-0 = sampleNearest src, c-0 : float-4" + sampleTail,
         "Unexpected type for GLSL conversion"},
        {"input image image-4 src",
         "basic_block entry !! outlets(exit) c-0 = outCoord : float-2 d-0 = outCoord : float-2 "
         "s-0 = sampleNearest src, c-0 : float-4" + sampleTail,
         "pInst->numUses() > 0"},
        {"input image image-4 src",
         "basic_block entry !! outlets(exit) c-0 = outCoord : float-2 s-0 = sampleNearest src, c-0 : float-4 "
         "n-0 = neg s-0 : float-4 jump block(exit) : void end_basic_block basic_block exit ret n-0 : void end_basic_block",
         "Not implemented."},
        {"input image image-4 src",
         "basic_block entry !! outlets(exit) jump block(exit) : void end_basic_block "
         "basic_block exit jump block(entry) : void end_basic_block",
         "pInst->opcode() == Instruction::Return"},
        {"input image image-4 src",
         "basic_block entry !! outlets(exit) ret : void jump block(exit) : void end_basic_block "
         "basic_block exit end_basic_block",
         "Not implemented."},
        {"input image image-4 src",
         "basic_block entry !! outlets(exit) c-0 = outCoord : float-2 s-0 = sampleNearest src, c-0 : float-4 "
         "p-0 = phi edge(s-0, entry) : float-4 jump block(exit) : void end_basic_block "
         "basic_block exit ret p-0 : void end_basic_block",
         "Suspect a phi function remains in instruction stream.  Use PhiRemover prior to GLSL conversion"},
        {"input image image-4 src", "basic_block only ret const(float, 1) : void end_basic_block", "pBody && pFinal"},
        {"input image image-4 src",
         "basic_block entry end_basic_block basic_block exit ret const(float-4, (1, 1, 1, 1)) : void end_basic_block",
         "An operand has no GLSL text"},
        {"input image image-4 src",
         "if condition basic_block t end_basic_block end_condition then basic_block a end_basic_block end_then end_if "
         "basic_block exit end_basic_block",
         "Not implemented."},
        {"input image image-4 src",
         "while condition basic_block t end_basic_block end_condition end_while basic_block exit end_basic_block",
         "Not implemented."},
        {"input image image-4 src",
         "selection condition basic_block t end_basic_block end_condition select_on_true basic_block a end_basic_block "
         "end_select_on_true select_on_false basic_block b end_basic_block end_select_on_false selection_complete "
         "basic_block f end_basic_block end_selection_complete end_selection basic_block exit end_basic_block",
         "Unknown block type in conversion"},
    };
    // Reading and converting both happen inside the lambda, so a text refused by the reader would
    // also show up here, as a different failure text. The body is printed to tell the rows apart.
    for (const auto& row : rows)
        EXPECT_EQ(failureOf([&] { convert(kernel(row.globals, row.body)); }), row.failure) << row.body;

    // SamplingModuleCompilesOnMesa converts this same kernel, so the refusal below can come only
    // from the added function, even though helper has no body and is not called.
    auto withHelper = kernel("input image image-4 src", kSampling);
    Function::create("helper", makeVoidType(), Function::TypeList{}, Function::NameList{}, Function::QualifierList{},
                     withHelper, false);
    EXPECT_EQ(failureOf([&] { convert(withHelper); }), "Not implemented.");
    // A null module is refused by a check and not dereferenced.
    EXPECT_EQ(failureOf([&] { convert(nullptr); }), "pModule");
}

}  // namespace
}  // namespace Qor::Kernforge::ir
