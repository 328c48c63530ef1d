// The IR text reader on hand-written texts: tokens and comments, numbers, types, constants, the
// module's sections, blocks, instruction and phi lines, name resolution, and the failures of
// text that is not a module. Round trips of built modules are in RoundTripTest.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/kernforge/qorir/Argument.h"
#include "framework/kernforge/qorir/BasicBlockValue.h"
#include "framework/kernforge/qorir/ConstantAtomicValue.h"
#include "framework/kernforge/qorir/ConstantStringValue.h"
#include "framework/kernforge/qorir/DeadValue.h"
#include "framework/kernforge/qorir/FunctionPointerValue.h"
#include "framework/kernforge/qorir/IRParser.h"
#include "framework/kernforge/qorir/IfBlock.h"
#include "framework/kernforge/qorir/LoopBlock.h"
#include "framework/kernforge/qorir/PhiFunction.h"
#include "framework/kernforge/qorir/TypeValue.h"
#include "framework/kernforge/qorir/UnresolvedValue.h"
#include "framework/kernforge/qorir/VariableValue.h"
#include "framework/kernforge/qorir/tests/IRTestSupport.h"
#include "framework/kernforge/type/MatrixType.h"
#include "framework/kernforge/utils/SerializationContext.h"

namespace Qor::Kernforge::ir {
namespace {

using test::failureOf;
using test::textOf;

// Wraps the text in a fresh stream, so reads share no position. The returned pointer is the test's
// handle on the module, and tests that look at blocks or values afterwards keep it in a local or
// hold the part they need.
std::shared_ptr<Module> readText(const std::string& text) {
    std::istringstream is(text);
    return Module::deserialize(is);
}

// Drops the module and hands back what failureOf reports. Tests compare that string whole, so they
// pin the exact wording: some messages name the expected and found token, others, such as "s !=
// QorString()", are the text of a condition that did not hold.
std::string failureReading(const std::string& text) {
    return failureOf([&] { readText(text); });
}

// A module "m" of kind 9 around one function "f" of the given body and parameters.
std::string moduleWith(const std::string& body, const std::string& parameters = "",
                       const std::string& globals = "") {
    // The pieces are spliced in as raw text with a space around most of them, so an unclosed quote
    // or block comment in a piece swallows the closing tags too. The fixed names matter to
    // callers: globals get the scope "m", and arguments and results the scope "f", as in "f::t".
    return "module_2d_per_pixel m transformations end_transformations globals " + globals +
           " end_globals functions function void f(" + parameters + ") body " + body +
           " end_body end_function end_functions end_module_2d_per_pixel";
}

// A function body of one basic block "entry" holding the lines.
std::string blockWith(const std::string& lines) { return "basic_block entry " + lines + " end_basic_block"; }

// Gives null when the body is not one basic block. Two blocks in a row are read as a MultiBlock,
// so tests with several blocks cast the body themselves instead of calling this.
std::shared_ptr<BasicBlock> entryOf(const std::shared_ptr<Module>& module) {
    return std::dynamic_pointer_cast<BasicBlock>(module->functions().at(0)->body());
}

// Counts operations from zero in the order they were written. It needs a first function whose body
// is a single block, because the result of entryOf is used without a check; an index past the end
// throws from at().
std::shared_ptr<Instruction> lineOf(const std::shared_ptr<Module>& module, std::size_t i) {
    return std::dynamic_pointer_cast<Instruction>(entryOf(module)->operations().at(i));
}

// Adds nothing to the shared fixture; it exists so that the tests here carry their own suite name.
class Reader : public test::IRTest {};

// ---------------------------------------------------------------------------------------------
// Tokens.

std::string tokens(const std::string& text) {
    // Tokenizes without building a module, so the rows below see the token stream before any
    // grammar is applied to it.
    IRParser parser;
    std::istringstream is(text);
    // Starts non-empty on purpose: no expected string contains "<stale>", so tokenizeStream has to
    // clear the vector it is given, even for the empty input in the last row.
    QorVector<QorString> out{"stale"};
    parser.tokenizeStream(is, out);
    std::string joined;
    // The angle brackets make token borders visible. An empty quoted string still counts as a
    // token and shows up as "<>", which a join with spaces would hide.
    for (const auto& token : out) joined += "<" + std::string(token) + ">";
    return joined;
}

// Pins where one token ends and the next begins. A minus between a name and a number stands alone,
// so "x-3" is three tokens, while "::" stays whole and "a:b" splits. A dot and exponent stay
// inside a number, as in "0.5e3", and quotes are stripped from a string whose inner spaces,
// newlines and comment marks are kept.
TEST_F(Reader, Tokens) {
    const struct {
        std::string text, tokens;
    } rows[] = {
        {"x-3 = add x-1,x-2 : float", "<x><-><3><=><add><x><-><1><,><x><-><2><:><float>"},
        {"s::x-2 a:b ::", "<s><::><x><-><2><a><:><b><::>"},
        {"!! uses(2) 0.5e3 %A", "<!!><uses><(><2><)><0.5e3><%A>"},
        {"word", "<word>"},
        {"// comment ( , \"\nnext // and\r// again\nlast", "<next><last>"},
        {"//note b", "<//note><b>"},
        {"a/b /c", "<a/b></c>"},
        {"/* over\n lines ( */ after", "<after>"},
        {"/* \"*/\" still */ after", "<after>"},
        {"/* x abc*/ after", "<after>"},
        {"/* a */ // b\n /* c */ d", "<d>"},
        {"abc*/ e", "<abc><*/><e>"},
        {"\"a ( */\n b\" \"\" x", "<a ( */\n b><><x>"},
        {"\"//\" \"/*\" \"*/\"", "<//></*><*/>"},
        {"a*b:c;d=e[f]{g}", "<a><*><b><:><c><;><d><=><e><[><f><]><{><g><}>"},
        {std::string("a\0b c", 5), "<a>"},
        {"/* never ends", ""},
        {"", ""},
    };
    // The input is streamed after each check because a mismatch in a table would otherwise not say
    // which row caused it.
    for (const auto& row : rows) EXPECT_EQ(tokens(row.text), row.tokens) << row.text;
    EXPECT_EQ(failureOf([] { tokens("a \"no end"); }), "The IR text ends inside a quoted string");
    EXPECT_EQ(failureOf([] { tokens("/* \"no end */"); }), "The IR text ends inside a quoted string");
}

// ---------------------------------------------------------------------------------------------
// Types, read as the type of a global and written back.

std::string typeRead(const std::string& type) {
    // The name "g" after the type matters: it is what tells the reader that a type such as
    // "float-4" has no further dimension. The result is the writer's spelling, which lets loosely
    // written input be compared with its normal form.
    auto module = readText(moduleWith("basic_block b end_basic_block", "", "global parameter " + type + " g"));
    return textOf(*module->globals().at(0)->type());
}

// Since "-" is its own token, "float - 4" equals "float-4". Commas in a structure are optional and
// surplus ones are skipped, so "{, float, , int-2,}" has two members. An array may have length
// zero, and sizes reach 18446744073709551615, the largest unsigned 64-bit value; the rejected rows
// try one more than that.
TEST_F(Reader, Types) {
    const struct {
        std::string text, written;
    } rows[] = {
        {"float-4", "float-4"},
        {"float - 4", "float-4"},
        {"float-4-3", "float-4-3"},
        {"bool", "bool"},
        {"bool-3", "bool-3"},
        {"int-2", "int-2"},
        {"_sample_option", "_sample_option"},
        {"image-4", "image-4"},
        {"imageRef", "imageRef"},
        {"region", "region"},
        {"string", "string"},
        {"[3 x {float, int-2}]", "[3 x {float, int-2}]"},
        {"{float int-2}", "{float, int-2}"},
        {"{, float, , int-2,}", "{float, int-2}"},
        {"[0 x float]", "[0 x float]"},
        {"[18446744073709551615 x bool]", "[18446744073709551615 x bool]"},
    };
    for (const auto& row : rows) EXPECT_EQ(typeRead(row.text), row.written) << row.text;
    auto f = readText(moduleWith("basic_block b end_basic_block", "in float-4-3 m"))->functions().at(0);
    // The first number of a matrix type is the column count: "float-4-3" has 4 columns. The
    // rejected "float-0-3" below agrees, as its zero is reported against columnCount.
    EXPECT_EQ(std::dynamic_pointer_cast<MatrixType>(f->arguments().at(0)->type())->columnDim(), 4u);

    // Rows mix messages of the parser, which quote a token, with checks on the type's dimensions.
    // In "float--4" the second minus is reported together with its digit, as "-4", so a size can
    // never be negative.
    const struct {
        std::string text, failure;
    } bad[] = {
        {"vector", "Unknown type beginning with \"vector\""},
        {"float-0-3", "columnCount > 0"},
        {"float-3-0", "rowCount > 0"},
        {"float-0", "Vector dimension must be > 0"},
        {"{}", "Empty structures not permitted"},
        {"image 4", "Was expecting \"-\". Instead found \"4\""},
        {"[3 float]", "Was expecting \"x\". Instead found \"float\""},
        {"float-x", "Was expecting a size. Instead found \"x\""},
        {"float--4", "Was expecting a size. Instead found \"-4\""},
        {"int-18446744073709551616", "Was expecting a size of 64 bits. Instead found \"18446744073709551616\""},
    };
    // An empty function body is harmless here, because globals come before functions in the text
    // and reading stops at the bad type.
    for (const auto& row : bad) EXPECT_EQ(failureReading(moduleWith("", "", "global parameter " + row.text + " g")), row.failure) << row.text;
    // Cut in the middle of a structure. When a token must follow and none is left, the failure is
    // this condition and not a message with expected and found tokens.
    EXPECT_EQ(failureReading("module_2d_per_pixel m transformations end_transformations globals global parameter {float"),
              "s != QorString()");
}

// Checks both sides of the limit, for types and for blocks, so that moving it by one in either
// direction breaks a test.
TEST_F(Reader, DeepNestingIsRefused) {
    // Wraps "float" in the given number of one-element arrays. The innermost type takes a level as
    // well, so kMaxNesting - 1 arrays around it are accepted and kMaxNesting arrays are refused.
    auto nested = [](int depth) {
        std::string type = "float";
        for (int i = 0; i < depth; ++i) type = "[1 x " + type + "]";
        return type;
    };
    EXPECT_EQ(typeRead(nested(IRParser::kMaxNesting - 1)), nested(IRParser::kMaxNesting - 1));
    EXPECT_EQ(failureReading(moduleWith("", "", "global parameter " + nested(IRParser::kMaxNesting) + " g")),
              "The IR text nests types or blocks too deeply");
    // None of these braces is closed, yet the answer is the depth message. The limit is therefore
    // applied on the way in, before the reader could notice what is missing at the far end.
    EXPECT_EQ(failureReading(moduleWith("", "", "global parameter " + std::string(100000, '{') + " g")),
              "The IR text nests types or blocks too deeply");

    // Nests each block in the "then" part of the next "if". The test blocks are numbered because
    // block names must be distinct within a function; a repeated name would fail for that reason
    // and hide the depth check. As with types, the basic block in the middle uses up one level.
    auto ifs = [](int depth) {
        std::string block = "basic_block b0 end_basic_block";
        for (int i = 1; i <= depth; ++i)
            block = "if condition basic_block t" + std::to_string(i) + " end_basic_block end_condition then " + block +
                    " end_then end_if";
        return block;
    };
    EXPECT_NO_THROW(readText(moduleWith(ifs(IRParser::kMaxNesting - 1))));
    EXPECT_EQ(failureReading(moduleWith(ifs(IRParser::kMaxNesting))), "The IR text nests types or blocks too deeply");
}

// ---------------------------------------------------------------------------------------------
// Constants and numbers, read as module metadata and written back.

std::shared_ptr<ConstantValue> constantRead(const std::string& constant) {
    // Metadata is the shortest route to a constant: it stands right after the module name, so the
    // remaining sections can be empty and the value is the first metadata entry.
    auto module = readText("module_library m metadata v " + constant +
                           " end_metadata transformations end_transformations globals end_globals functions "
                           "end_functions end_module_library");
    return module->metadata().at(0).value();
}

// Compares written forms, so a row shows reading and writing together. Numbers lose a plus sign
// and exponents: "+2.5E1" comes back as 25. The value 1e-7 fits a float but is written as 0, and
// its negative as "-0", so the sign outlives the digits. 1e-60 is too small for a float and is
// accepted as zero, whereas 1e39 is refused in the next test.
TEST_F(Reader, Constants) {
    // A bool other than "true" need not be "false": "yes" reads as false without a failure.
    // Sampler words come in any order and missing ones take the defaults nearest, mipdisable,
    // clamp and 2D; "cube 3D" is written with no dimension word. A string may lack quotes if it is
    // one word, and a backslash is an ordinary character, not an escape.
    const struct {
        std::string text, written;
    } rows[] = {
        {"const(int, -3)", "const(int, -3)"},
        {"const(int,+7)", "const(int, 7)"},
        {"const(bool-2, (true, false))", "const(bool-2, (true, false))"},
        {"const(bool, yes)", "const(bool, false)"},
        {"const(int-3, (1, -2, 2147483647))", "const(int-3, (1, -2, 2147483647))"},
        {"const(float-2-2, ((1, 0.5), (0, 1)))", "const(float-2-2, ((1, 0.5), (0, 1)))"},
        {"const(float-3-1, ((1), (2), (3)))", "const(float-3-1, ((1), (2), (3)))"},
        {"const(float, 0.1)", "const(float, 0.1)"},
        {"const(float, 1e-7)", "const(float, 0)"},
        {"const(float, -0.0000001)", "const(float, -0)"},
        {"const(float, 250)", "const(float, 250)"},
        {"const(float, +2.5E1)", "const(float, 25)"},
        {"const(float, 1e-60)", "const(float, 0)"},
        {"const(float, 340282346638528859811704183484516925440)",
         "const(float, 340282346638528859811704183484516925440)"},
        {"const(_sample_option, nearest mipdisable clamp 2D )", "const(_sample_option, nearest mipdisable clamp 2D )"},
        {"const(_sample_option, linear)", "const(_sample_option, linear mipdisable clamp 2D )"},
        {"const(_sample_option, repeat linear)", "const(_sample_option, linear mipdisable repeat 2D )"},
        {"const(_sample_option, miplinear 3D)", "const(_sample_option, nearest miplinear clamp 3D )"},
        {"const(_sample_option, cube 3D)", "const(_sample_option, nearest mipdisable clamp )"},
        {"const(_sample_option, )", "const(_sample_option, nearest mipdisable clamp 2D )"},
        {"const(string, \"\")", "const(string, \"\")"},
        {"const(string, \"//\")", "const(string, \"//\")"},
        {"const(string, \"/*\")", "const(string, \"/*\")"},
        {"const(string, \") ( */ \\ x\n\")", "const(string, \") ( */ \\ x\n\")"},
        {"const(string, word)", "const(string, \"word\")"},
    };
    for (const auto& row : rows) EXPECT_EQ(textOf(*constantRead(row.text)), row.written) << row.text;

    // The written form could look right with a slightly wrong value, so this compares the stored
    // float exactly. A constant's range is the single point of its value, with both ends 0.1f.
    auto tenth = std::dynamic_pointer_cast<ConstantAtomicValue>(constantRead("const(float, 0.1)"));
    EXPECT_EQ(tenth->value()->getFloat(), 0.1f) << "the float nearest to the text";
    EXPECT_TRUE(tenth->range() == FloatRange(0.1f, 0.1f));
    auto option = std::dynamic_pointer_cast<ConstantAtomicValue>(constantRead("const(_sample_option, linear)"));
    EXPECT_TRUE(option->type()->isAtomic() && !option->type()->isAtomicInt());
    // Sampler options are held as bits of an integer. Of the words, "linear" contributes bit 24,
    // which is 16777216, and the defaults contribute none, so the range is that one number. It is
    // an int range although the type does not count as an atomic int.
    EXPECT_TRUE(option->range() == IntRange(1 << 24, 1 << 24));
    // The C++ literal puts a real tab in the text, and it has to arrive unchanged, not as a space
    // between tokens.
    auto text = std::dynamic_pointer_cast<ConstantStringValue>(constantRead("const(string, \"a\tb\")"));
    EXPECT_EQ(text->value(), "a\tb");
}

// The type fixes the shape of the value: each level has as many parts as its dimension, separated
// by required commas, unlike the optional commas in structures and argument lists. Arrays and
// images have no constants, and the sampler type takes no dimension, so its "-" is met where the
// comma belongs.
TEST_F(Reader, BadConstantsAndNumbers) {
    // Integers stop at 32 bits: 2147483648 is one above the largest. For "1.5" the int reader
    // takes "1" and the ".5" left over is found where the parenthesis should be. Words such as
    // "inf" and "nan" are not floats. A huge dimension like 99999999999 is not refused as such;
    // reading takes the one element given and fails at the missing second.
    const struct {
        std::string text, failure;
    } rows[] = {
        {"const(float-3, (1, 2))", "Was expecting \",\". Instead found \")\""},
        {"const(float-2, (1, 2, 3))", "Was expecting \")\". Instead found \",\""},
        {"const(float-2-2, ((1, 2) (3, 4)))", "Was expecting \",\". Instead found \"(\""},
        {"const(image-4, 1)", "Unexpected constant type"},
        {"const([2 x int], 1)", "Unexpected constant type"},
        {"const(_sample_option-2, 1)", "Was expecting \",\". Instead found \"-\""},
        {"const(int, 4", "Was expecting \")\". Instead found \"\""},
        {"const(float, abc)", "Was expecting a float. Instead found \"abc\""},
        {"const(float, inf)", "Was expecting a float. Instead found \"inf\""},
        {"const(float, -nan)", "Was expecting a float. Instead found \"-nan\""},
        {"const(float, .)", "Was expecting a float. Instead found \".\""},
        {"const(float, 1e)", "Was expecting a float. Instead found \"1e\""},
        {"const(float, 1e39)", "Was expecting a float in range. Instead found \"1e39\""},
        {"const(float, 1e99999)", "Was expecting a float in range. Instead found \"1e99999\""},
        {"const(float, ", "Was expecting a float. Instead found \"\""},
        {"const(int, 2147483648)", "Was expecting an int of 32 bits. Instead found \"2147483648\""},
        {"const(int, -99999999999999999999)", "Was expecting an int of 32 bits. Instead found \"-99999999999999999999\""},
        {"const(int, -)", "Was expecting an int. Instead found \"-\""},
        {"const(int, 1.5)", "Was expecting \")\". Instead found \".5\""},
        {"const(string, \"no end)", "The IR text ends inside a quoted string"},
        {"const(float-99999999999, (1))", "Was expecting \",\". Instead found \")\""},
    };
    // The text ends right after the constant.
    for (const auto& row : rows)
        EXPECT_EQ(failureReading("module_library m metadata v " + row.text), row.failure) << row.text;
}

// ---------------------------------------------------------------------------------------------
// The module's sections.

const char* const kEmpty =
    "module_2d_per_frame k\n\n\n    transformations\n\n    end_transformations\n\n    globals\n    end_globals\n\n"
    "    functions\n    end_functions\n\nend_module_2d_per_frame\n\n";

// The empty module pins the writer's exact layout, blank lines included. A module without a
// transformation list has an empty profile, not a missing one.
TEST_F(Reader, EmptyModuleAndKinds) {
    auto module = readText(kEmpty);
    EXPECT_EQ(module->moduleType(), Module::ImagePerFrame);
    EXPECT_EQ(module->name(), "k");
    EXPECT_EQ(module->transformationProfile(), "");
    EXPECT_TRUE(module->globals().empty() && module->functions().empty() && module->metadata().empty());
    EXPECT_EQ(textOf(*module), kEmpty);

    // The kind is compared as well as the text, because the opening tag is the one place where the
    // text carries it.
    for (auto kind : {Module::VertexProgram, Module::MaterialVertexProgram, Module::FragmentProgram, Module::Library,
                      Module::ImagePerFrame, Module::ImagePerPixel}) {
        const std::string text = textOf(*Module::create(kind, "k"));
        EXPECT_EQ(readText(text)->moduleType(), kind);
        EXPECT_EQ(textOf(*readText(text)), text);
    }
    // Welded kinds can be created and written, but their tag is not one the reader accepts. They
    // fail with the same message as the misspelt tag "module_2d_per_pixels" in the next test.
    for (auto kind : {Module::WeldedVertexProgram, Module::WeldedFragmentProgram})
        EXPECT_EQ(failureReading(textOf(*Module::create(kind, "k"))), "false");
}

// Sections have a fixed order: transformations, globals, optional function declarations,
// functions, and an end tag that matches the opening one. Rows cut or bend the text at each of
// these points.
TEST_F(Reader, ModuleFailures) {
    const std::string end = " end_module_2d_per_pixel";
    // Stops right before the functions section, so a row can go on with whatever it tests. The
    // rows about globals and metadata write out their own start, since their text belongs further
    // up.
    const std::string start = "module_2d_per_pixel m transformations end_transformations globals end_globals ";
    // Lists run to their end tag or to the end of the input, so a text cut inside the profile or
    // the function list is reported by the next thing expected. Without "end_metadata", the word
    // "transformations" is taken as the next metadata label and "end_transformations" is found
    // where its "const" should be. The tag external_function is kept for entry point names, and a
    // function name may have one "::" but not two.
    const struct {
        std::string text, failure;
    } rows[] = {
        {"module_2d_per_pixel", "Utils::isGoodName(scopeName)"},
        {"module_2d_per_pixel m", "Was expecting \"transformations\". Instead found \"\""},
        {"module_2d_per_pixels m", "false"},
        {"", "false"},
        {"module_2d_per_pixel m transformations end_transformations", "Was expecting \"globals\". Instead found \"\""},
        {"module_2d_per_pixel m transformations SCF", "Was expecting \"globals\". Instead found \"\""},
        {start, "Was expecting \"functions\". Instead found \"\""},
        {start + "function_declarations function_declaration void g() end_function_declaration",
         "Was expecting \"functions\". Instead found \"\""},
        {start + "functions", "Was expecting \"end_module_2d_per_pixel\". Instead found \"\""},
        {start + "functions end_functions end_module_library", "Was expecting \"end_module_2d_per_pixel\". Instead found \"end_module_library\""},
        {start + "functions func void g() body basic_block b end_basic_block end_body end_function end_functions" + end,
         "Was expecting \"function\" or \"external_function\". Instead found \"func\""},
        {start + "functions function_declaration void g() end_function_declaration end_functions" + end,
         "Was expecting \"function\" or \"external_function\". Instead found \"function_declaration\""},
        {start + "functions external_function void g() body basic_block b end_basic_block end_body "
                 "end_external_function end_functions" + end,
         "isExternalFunction(functionName)"},
        {start + "functions function void g() body basic_block b end_basic_block end_body end_external_function "
                 "end_functions" + end,
         "Was expecting \"end_function\". Instead found \"end_external_function\""},
        {start + "functions function void g(in float a", "s != QorString()"},
        {start + "functions function void g(in void a) body", "Cannot have a void argument type"},
        {start + "functions function void a::b::c() body", "Was expecting \"(\". Instead found \"::\""},
        {start + "functions function void g() basic_block", "Was expecting \"body\". Instead found \"basic_block\""},
        {"module_2d_per_pixel m transformations end_transformations globals global pixel float g end_globals",
         "no legal qualifier found"},
        {"module_2d_per_pixel m transformations end_transformations globals global parameter float g !! [0 .. 2] "
         "end_globals",
         "no legal qualifier found"},
        {"module_2d_per_pixel m transformations end_transformations globals global parameter float g !! uses 3 "
         "end_globals",
         "Was expecting \"(\". Instead found \"3\""},
        {"module_2d_per_pixel m metadata v const(int, 1) transformations end_transformations",
         "Was expecting \"const\". Instead found \"end_transformations\""},
        {"module_2d_per_pixel m metadata v const(int, 1)", "Was expecting \"const\". Instead found \"\""},
    };
    for (const auto& row : rows) EXPECT_EQ(failureReading(row.text), row.failure) << row.text;
}

// The profile is rebuilt from tokens, so the input's spaces, newlines and comments do not survive.
// Names are separated by one space, while parentheses, braces, "*" and "^" attach to their
// neighbours: "DCE ^ 3 APR" becomes "DCE^3 APR".
TEST_F(Reader, TransformationProfile) {
    // The module is a temporary that goes away when the return statement ends, so the profile is
    // turned into a std::string of its own within that statement.
    auto profileOf = [](const std::string& profile) {
        return std::string(readText("module_library m transformations " + profile +
                                    " end_transformations globals end_globals functions end_functions "
                                    "end_module_library")
                               ->transformationProfile());
    };
    const std::string example = "INTOSSA OPT({APR DCE*} DCE*) PHIREMOVAL";
    EXPECT_EQ(profileOf(example), example);
    EXPECT_EQ(profileOf("INTOSSA OPT ( { APR DCE * } DCE * ) PHIREMOVAL"), example);
    EXPECT_EQ(profileOf("INTOSSA\nOPT(\n{APR\tDCE*}DCE*)PHIREMOVAL"), example);
    EXPECT_EQ(profileOf("SCF OPT(DCE^3)"), "SCF OPT(DCE^3)");
    EXPECT_EQ(profileOf("SCF OPT(DCE ^ 3 APR)"), "SCF OPT(DCE^3 APR)");
    EXPECT_EQ(profileOf("SCF OPT(DCE ^3 APR^ 12)"), "SCF OPT(DCE^3 APR^12)");
    EXPECT_EQ(profileOf(""), "");
    EXPECT_EQ(profileOf("/* a comment */ SCF // another\n"), "SCF");
}

// Globals follow each other with no separator; the next qualifier ends the previous global and its
// decoration. What stands inside "uses(...)" is not checked, so "uses(x)" passes just like
// "uses(3)".
TEST_F(Reader, GlobalsAndTheirMutability) {
    auto module = readText(
        "module_2d_per_pixel m transformations end_transformations globals "
        "output pixel float-4 dst !! uses(3) "
        "global parameter float amount !! metadata minValue const(float, 0) end_metadata "
        "global dependent float d !! uses(x) "
        "interpolated float-2 i-2 "
        "const int c "
        "end_globals functions end_functions end_module_2d_per_pixel");
    const auto& globals = module->globals();
    ASSERT_EQ(globals.size(), 5u);
    // Mutability is not part of the text; the reader derives it from the qualifier. Here
    // parameters and constants become Read and the other three ReadWrite.
    const struct {
        TypeQualifier qualifier;
        VariableValue::VariableMutability mutability;
    } expected[] = {{EvqGlobalOutputPixel, VariableValue::ReadWrite},
                    {EvqGlobalParameter, VariableValue::Read},
                    {EvqGlobalDependent, VariableValue::ReadWrite},
                    {EvqGlobalInterpolated, VariableValue::ReadWrite},
                    {EvqConst, VariableValue::Read}};
    for (std::size_t i = 0; i < globals.size(); ++i) {
        EXPECT_EQ(globals[i]->qualifier(), expected[i].qualifier) << i;
        EXPECT_EQ(globals[i]->mutability(), expected[i].mutability) << i;
        EXPECT_EQ(globals[i]->id().scopeName(), "m");
        EXPECT_EQ(globals[i]->numUses(), 0u) << "the count of the decoration is dropped";
    }
    EXPECT_EQ(globals[1]->metadata().at(0).metadataLabel(), "minValue");
    EXPECT_EQ(globals[3]->id().fullName(), "m::i-2") << "the identifier exactly as read";

    // Written with their uses (flag 8), globals read back; Write comes back ReadWrite.
    auto built = Module::create(Module::ImagePerPixel, "m");
    // Made with Write, which no qualifier in the table above leads to, so it shows what is lost on
    // the way through text.
    built->addGlobal(VariableValue::createGlobal("out", -1, makeFloat4Type(), EvqGlobalOutputPixel, VariableValue::Write,
                                                 built, {}));
    auto context = SerializationContext::create();
    context->setFlag(8, true);
    std::ostringstream os;
    built->serialize(os, context);
    // Makes sure the decoration really is in the text; otherwise reading it back would succeed
    // without having tried it.
    ASSERT_NE(os.str().find("out !! uses(0)"), std::string::npos);
    auto back = readText(os.str());
    EXPECT_EQ(back->globals().at(0)->mutability(), VariableValue::ReadWrite);
    // Equal although the mutabilities differ by now, which confirms that the writer does not put
    // mutability into the text.
    EXPECT_EQ(textOf(*back), textOf(*built));
}

// Reads both function lists. Two functions of the same name are accepted, and each of the three
// bodies may call its block "b", as block names belong to one function.
TEST_F(Reader, FunctionsAndDeclarations) {
    const std::string start = "module_2d_per_pixel m transformations end_transformations globals end_globals ";
    // The smallest body with a line in it, shared by the three functions so that differences can
    // come only from tags and headers.
    const std::string body = " body basic_block b ret : void end_basic_block end_body ";
    auto module = readText(start +
                           "function_declarations function_declaration float blur(in image-4 src, in float-2 at) "
                           "end_function_declaration end_function_declarations "
                           "functions external_function void evaluatePixel()" + body + "end_external_function "
                           "function void evaluatePixel()" + body + "end_function "
                           "function void ns::helper(out int n inout bool-2 mask ,, )" + body + "end_function "
                           "end_functions end_module_2d_per_pixel");
    ASSERT_EQ(module->functionDeclarations().size(), 1u);
    ASSERT_EQ(module->functions().size(), 3u);
    // A declaration has arguments but no body, and the arguments are scoped to its name exactly
    // like those of a defined function.
    auto blur = module->functionDeclarations()[0];
    EXPECT_EQ(blur->body(), nullptr);
    EXPECT_EQ(blur->arguments().at(1)->id().fullName(), "blur::at");
    EXPECT_EQ(textOf(*module->functions()[0]), textOf(*module->functions()[1]))
        << "an entry point reads the same under either tag";
    // The parameter list is read leniently: no comma between "n" and "inout", and two surplus ones
    // before the parenthesis, still give two arguments. The scoped function name becomes the scope
    // of its arguments as a whole.
    auto helper = module->functions()[2];
    EXPECT_EQ(helper->name(), "ns::helper");
    ASSERT_EQ(helper->arguments().size(), 2u);
    EXPECT_EQ(helper->arguments()[0]->qualifier(), EvqFunctionParameterOut);
    EXPECT_EQ(helper->arguments()[1]->qualifier(), EvqFunctionParameterInOut);
    EXPECT_EQ(helper->arguments()[1]->id().fullName(), "ns::helper::mask");
    EXPECT_TRUE(*helper->arguments()[1]->type() == *makeBool2Type());

    // A declarations section that is present but empty is as good as none.
    auto empty = readText(start + "function_declarations end_function_declarations functions end_functions "
                                  "end_module_2d_per_pixel");
    EXPECT_TRUE(empty->functionDeclarations().empty());

    // A function of the function list without a body is written as a declaration there, which
    // does not read back.
    auto built = Module::create(Module::ImagePerPixel, "m");
    // The result is not kept because create has already entered "g" in the module it was given, as
    // the text written from that module shows.
    Function::create("g", makeVoidType(), Function::TypeList{}, Function::NameList{}, Function::QualifierList{}, built,
                     false);
    EXPECT_EQ(failureReading(textOf(*built)),
              "Was expecting \"function\" or \"external_function\". Instead found \"function_declaration\"");
}

// Writes a module with scopes spelled out and reads it again. The reader does not split "m::g"
// into scope and name, but keeps it whole as the name.
TEST_F(Reader, ScopedIdentifiersFoldIntoTheName) {
    auto built = Module::create(Module::ImagePerPixel, "m");
    built->addGlobal(VariableValue::createGlobal("g", -1, makeFloatType(), EvqGlobalParameter, VariableValue::Read,
                                                 built, {}));
    auto f = Function::create("f", makeFloatType(), Function::TypeList{makeFloatType()}, Function::NameList{"a"},
                              Function::QualifierList{EvqFunctionParameterIn}, built, false);
    auto entry = BasicBlock::create("entry", f);
    f->setBody(entry);
    // Takes just the name part of the identifier, so the line is written as "f::x" with no trace
    // of the version 2.
    InstructionBuilder::createBinary(Instruction::Add, makeFloatType(), f->arguments()[0], built->globals()[0],
                                     IRTestAccess::identifier("f", "x", 2).name(), entry);
    auto context = SerializationContext::create();
    // With flag 4 the writer puts the scope in front of identifiers, which the plain text does not
    // do. The assertion below checks that this happened before the text is read back.
    context->setFlag(4, true);
    std::ostringstream os;
    built->serialize(os, context);
    ASSERT_NE(os.str().find("f::x = add f::a, m::g : float"), std::string::npos) << os.str();
    // The global and the argument are named "m::g" and "f::a" now, and the operands name them.
    auto back = readText(os.str());
    EXPECT_EQ(back->globals().at(0)->id().name(), "m::g");
    // The scope is still set from the enclosing module, so "m" is now both the scope and the
    // beginning of the name.
    EXPECT_EQ(back->globals().at(0)->id().scopeName(), "m");
    EXPECT_EQ(back->functions().at(0)->arguments().at(0)->id().name(), "f::a");
    EXPECT_EQ(lineOf(back, 0)->id().name(), "f::x");
    // Compares pointers, not names: the operands must be the very argument and global that were
    // read, found under their longer names.
    EXPECT_EQ(lineOf(back, 0)->operand(0), back->functions().at(0)->arguments().at(0));
    EXPECT_EQ(lineOf(back, 0)->operand(1), back->globals().at(0));
}

// A parser keeps tables and a block under construction while it works. Each failure here leaves
// them in a different state, and the next read must not see any of it.
TEST_F(Reader, TheSameParserReadsOnAfterAFailure) {
    IRParser parser;
    // Fails late, with module, function, block and line already begun. The good text reuses the
    // names "m", "f", "entry" and "x", so anything left over would clash or resolve wrongly.
    std::istringstream bad(moduleWith(blockWith("x = add nothing : float")));
    EXPECT_EQ(failureOf([&] { parser.deserializeModule(bad); }), "Unresolved identifier \"nothing\"");
    std::istringstream good(moduleWith(blockWith("x = add a, a : float ret : void"), "in float a"));
    auto module = parser.deserializeModule(good);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->name(), "m");
    EXPECT_EQ(entryOf(module)->operations().size(), 2u);
    // The parser must let go of the module when it returns it; a reference kept inside would
    // prolong the module's life until the next read.
    EXPECT_EQ(module.use_count(), 1) << "the caller alone holds the module";
    // Stops inside an instruction, so the second failure happens while block "b" is still open,
    // unlike the first, which had a complete text.
    std::istringstream cut("module_2d_per_pixel m transformations end_transformations globals end_globals "
                           "functions function void f() body basic_block b x = neg");
    EXPECT_EQ(failureOf([&] { parser.deserializeModule(cut); }), "s != QorString()");
    std::istringstream again(kEmpty);
    EXPECT_EQ(textOf(*parser.deserializeModule(again)), kEmpty);
}

// ---------------------------------------------------------------------------------------------
// Blocks.

TEST_F(Reader, BlockSequencesAndConstructs) {
    // The module is a temporary here and the returned pointer is what keeps the body alive, so
    // these checks look at the block tree alone and not at the function or module above it.
    auto bodyOf = [](const std::string& body) { return readText(moduleWith(body))->functions().at(0)->body(); };
    // The reader adds a MultiBlock only when it has something to group: one block is the body
    // itself, two or more are wrapped, and none gives null.
    EXPECT_TRUE(std::dynamic_pointer_cast<BasicBlock>(bodyOf("basic_block a end_basic_block")));
    auto two = std::dynamic_pointer_cast<MultiBlock>(bodyOf("basic_block a end_basic_block basic_block b end_basic_block"));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->subordinateBlocks().size(), 2u);
    EXPECT_EQ(bodyOf(""), nullptr) << "an empty body";

    // The same grouping applies to the parts of a construct, so the two blocks under "then" become
    // one MultiBlock. A missing "else" stays null and is not written back as an empty part.
    auto ifWithoutElse = std::dynamic_pointer_cast<IfBlock>(bodyOf(
        "if condition basic_block t end_basic_block end_condition then basic_block a end_basic_block "
        "basic_block b end_basic_block end_then end_if"));
    ASSERT_TRUE(ifWithoutElse);
    EXPECT_EQ(ifWithoutElse->falseBlock(), nullptr);
    EXPECT_TRUE(std::dynamic_pointer_cast<MultiBlock>(ifWithoutElse->trueBlock()));
    EXPECT_EQ(ifWithoutElse->trueBlock()->parentBlock(), ifWithoutElse) << "parent links are set";
    EXPECT_EQ(textOf(*ifWithoutElse).find("else"), std::string::npos);

    // A loop needs just its condition; body and iteration are optional and stay null when absent.
    auto bare = std::dynamic_pointer_cast<LoopBlock>(
        bodyOf("while condition basic_block t end_basic_block end_condition end_while"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->bodyBlock(), nullptr);
    EXPECT_EQ(bare->iterationBlock(), nullptr);
    // Laid out exactly as the writer indents it, so one string serves as input and as expected
    // output. It has an iteration but no body, a pairing that "while" does not allow.
    const std::string forText =
        "for\n    condition\n        basic_block t\n        end_basic_block\n    end_condition\n    iteration\n"
        "        basic_block i\n        end_basic_block\n    end_iteration\nend_for\n";
    auto forLoop = std::dynamic_pointer_cast<LoopBlock>(bodyOf(forText));
    ASSERT_TRUE(forLoop && forLoop->iterationBlock() && !forLoop->bodyBlock());
    EXPECT_EQ(textOf(*forLoop), forText);
    // In a do loop the test sits between "while" and "end_while", after the optional body, and
    // there is no "condition" tag.
    auto doLoop = std::dynamic_pointer_cast<LoopBlock>(
        bodyOf("do while basic_block t end_basic_block end_while end_do"));
    ASSERT_TRUE(doLoop);
    EXPECT_EQ(doLoop->loopOrganization(), LoopBlock::DoWhile);
}

// Inlets and outlets are taken from the text as a statement about the blocks, not computed from
// the jumps: A lists B as an outlet though it jumps only to C. Names may refer to blocks further
// down, so they are bound when the blocks are known, and commas are optional here as well.
TEST_F(Reader, LinksBetweenBlocks) {
    auto module = readText(moduleWith(
        "basic_block A !! outlets(C B) jump block(C) : void end_basic_block "
        "basic_block B !! inlets(A) outlets(C) jump block(C) : void end_basic_block "
        "basic_block C !! inlets(A, B, A) ret : void end_basic_block "
        "basic_block D !! ret : void end_basic_block"));
    auto body = std::dynamic_pointer_cast<MultiBlock>(module->functions().at(0)->body());
    ASSERT_TRUE(body);
    auto block = [&](std::size_t i) { return std::dynamic_pointer_cast<BasicBlock>(body->subordinateBlocks().at(i)); };
    // Links are weak pointers, so they can be locked only while the blocks exist; the local
    // "module" sees to that. The order is kept in the result because the test is also about order.
    auto names = [](const BasicBlock::Links& links) {
        std::string out;
        for (const auto& link : links) out += std::string(link.lock()->name()) + " ";
        return out;
    };
    EXPECT_EQ(names(block(0)->outlets()), "C B ");
    EXPECT_EQ(names(block(2)->inlets()), "A B A ") << "as written, duplicates included";
    // The bare "!!" is followed directly by "ret", which must be read as the block's first line
    // and not as a link list.
    EXPECT_EQ(block(3)->numInlets() + block(3)->numOutlets(), 0u) << "\"!!\" alone";
    auto jump = std::dynamic_pointer_cast<Instruction>(block(0)->operations().at(0));
    auto target = std::dynamic_pointer_cast<BasicBlockValue>(jump->operand(0));
    ASSERT_TRUE(target && target->isValueBoundToBlock());
    EXPECT_EQ(target->targetBlock(), block(2)) << "a reference forward in the text";

    // A name no block has fails differently by place: as a jump target it is a dangling reference,
    // in a link list it fails the lookup. Inlets must come before outlets; the other way round,
    // "inlets" is taken for the result name of a line and "=" is missed. An unclosed "else" goes
    // on looking for blocks and trips over "end_if". An iteration belongs to "for" alone.
    const struct {
        bool cut;  // the input ends right after the body text
        std::string body, failure;
    } rows[] = {
        {false, "basic_block A jump block(Z) : void end_basic_block", "Dangling block reference"},
        {false, "basic_block A !! inlets(Z) end_basic_block", "j != currentFunctionBasicBlocks_.end()"},
        {false, "basic_block A !! outlets(B) end_basic_block", "j != currentFunctionBasicBlocks_.end()"},
        {true, "basic_block A !! inlets(B", "Was expecting \")\". Instead found \"\""},
        {false, "basic_block A !! outlets(B) inlets(C) end_basic_block", "Was expecting \"=\". Instead found \"(\""},
        {false, "basic_block A end_basic_block basic_block A end_basic_block",
         "currentFunctionBasicBlocks_.find(pBasicBlockInConstruction_->name()) == currentFunctionBasicBlocks_.end()"},
        {true, "basic_block A", "!name.empty()"},
        {true, "basic_block A end_basic_block while", "Was expecting \"condition\". Instead found \"\""},
        {false, "basic_block \"\" end_basic_block", "Block name is not well formed"},
        {false, "end_if", "Unexpected block opening token \"end_if\""},
        {false, "basic_block A end_basic_block end", "Unexpected block opening token \"end\""},
        {true, "basic_block A end_basic_block", "Unexpected block opening token \"\""},
        {false, "if condition end_condition then basic_block a end_basic_block end_then end_if", "pTestBlock && pTrueBlock"},
        {false, "if condition basic_block t end_basic_block end_condition then end_then end_if", "pTestBlock && pTrueBlock"},
        {false, "if condition basic_block t end_basic_block end_condition then basic_block a end_basic_block end_then "
                "else basic_block b end_basic_block end_if",
         "Unexpected block opening token \"end_if\""},
        {false, "while condition basic_block t end_basic_block end_condition iteration basic_block i end_basic_block "
                "end_iteration end_while",
         "s == loopEndTag"},
        {false, "for condition basic_block t end_basic_block end_condition end_while", "s == loopEndTag"},
        {false, "while condition end_condition end_while",
         "LoopBlocks must have a test block, even if it is only a constant scalar true"},
        {false, "do body basic_block b end_basic_block end_body end_do", "Was expecting \"while\". Instead found \"end_do\""},
        {false, "selection condition basic_block t end_basic_block end_condition select_on_true basic_block a "
                "end_basic_block end_select_on_true select_on_false basic_block b end_basic_block end_select_on_false "
                "selection_complete if condition basic_block u end_basic_block end_condition then basic_block v "
                "end_basic_block end_then end_if end_selection_complete end_selection",
         "Was expecting \"basic_block\". Instead found \"if\""},
    };
    for (const auto& row : rows) {
        // Failures at the end of the input need a text that really ends there. With the usual
        // closing tags added, the reader would find "end_body" where the row wants nothing to be
        // found.
        const std::string text =
            row.cut ? "module_2d_per_pixel m transformations end_transformations globals end_globals functions "
                      "function void f() body " + row.body
                    : moduleWith(row.body);
        EXPECT_EQ(failureReading(text), row.failure) << row.body;
    }
    // The same block name in two functions.
    EXPECT_NO_THROW(readText("module_library m transformations end_transformations globals end_globals functions "
                             "function void f() body basic_block A end_basic_block end_body end_function "
                             "function void g() body basic_block A end_basic_block end_body end_function "
                             "end_functions end_module_library"));
}

// ---------------------------------------------------------------------------------------------
// Instruction and phi lines.

TEST_F(Reader, InstructionLines) {
    const std::string globals = "global parameter float x global parameter float g";
    const std::string params = "in float a, in float b, in float c";
    const std::string declaration = "function_declarations function_declaration float h() end_function_declaration "
                                    "end_function_declarations ";
    // There is no parameter for declarations in moduleWith, so they are inserted, with nothing
    // removed, just before "functions function", the start of the function list. If that text ever
    // changes, find returns npos and replace throws.
    auto read = [&](const std::string& lines) {
        std::string text = moduleWith(blockWith(lines), params, globals);
        text.replace(text.find("functions function"), 0, declaration);
        return readText(text);
    };
    {
        // Lines without "=" are for mnemonics such as "ret" and "call" with a void result; they
        // get a placeholder name but keep the type written after the colon. The function may call
        // itself.
        auto m = read("ret : void ret x-2 : float call function(f), a : void r = call function(f) : float "
                      "s = call function(h) : float x-3 = add a b : float y = mul a, a : float");
        auto entry = entryOf(m);
        ASSERT_EQ(entry->operations().size(), 7u);
        EXPECT_EQ(lineOf(m, 0)->arity(), 0u);
        EXPECT_EQ(lineOf(m, 1)->id().name(), "_anonThrowaway");
        EXPECT_TRUE(*lineOf(m, 1)->type() == *makeFloatType()) << "a void mnemonic makes a void line";
        EXPECT_EQ(lineOf(m, 1)->operand(0), m->globals()[0]) << "x-2: no line, no argument: the global";
        EXPECT_EQ(lineOf(m, 2)->opcode(), Instruction::Call);
        EXPECT_EQ(lineOf(m, 3)->id().fullName(), "f::r");
        auto declared = std::dynamic_pointer_cast<FunctionPointerValue>(lineOf(m, 4)->operand(0));
        ASSERT_TRUE(declared);
        EXPECT_EQ(declared->targetFunction(), m->functionDeclarations().at(0)) << "a declaration is a target";
        EXPECT_EQ(lineOf(m, 5)->arity(), 2u) << "commas are optional";
        const auto& args = m->functions()[0]->arguments();
        EXPECT_EQ(lineOf(m, 6)->operands(), (ValueVector{args[0], args[0]})) << "arguments bind directly";
    }
    {
        // Unversioned names defined by an earlier line become placeholders, one per operand.
        auto m = read("t = mul a, b : float y = add t, t : float t = sub t, c : float");
        auto first = std::dynamic_pointer_cast<UnresolvedValue>(lineOf(m, 1)->operand(0));
        auto second = std::dynamic_pointer_cast<UnresolvedValue>(lineOf(m, 1)->operand(1));
        ASSERT_TRUE(first && second);
        EXPECT_NE(first, second);
        EXPECT_EQ(first->id().fullName(), "f::t");
        EXPECT_TRUE(*first->type() == *makeFloatType());
        EXPECT_EQ(first->containingFunction(), m->functions()[0]);
    }
    {
        // Versioned names bind to the first line that defined them.
        auto m = read("x-1 = add a, b : float x-1 = add c, c : float y-0 = mul x-1, x-1 : float !! uses(7) "
                      "z-0 = neg y-0 : float !! uses(q) w-0 = neg z-0 : float !! ret : void");
        EXPECT_EQ(lineOf(m, 2)->operand(0), lineOf(m, 0));
        EXPECT_EQ(lineOf(m, 3)->operand(0), lineOf(m, 2));
        EXPECT_EQ(entryOf(m)->operations().size(), 6u);
        EXPECT_EQ(lineOf(m, 2)->numUses(), 0u) << "the counts are dropped and nothing recomputes them";
    }
    {
        // Five operand forms in one line, none of which "assign" would need. The reader builds
        // operands without asking the mnemonic, so checking them is left to others.
        auto m = read("v = assign type(float-4), const(float, 1), block(entry), function(h), edge(a, entry) : float");
        const auto& ops = lineOf(m, 0)->operands();
        ASSERT_EQ(ops.size(), 5u);
        EXPECT_TRUE(std::dynamic_pointer_cast<TypeValue>(ops[0]));
        EXPECT_TRUE(std::dynamic_pointer_cast<ConstantAtomicValue>(ops[1]));
        EXPECT_TRUE(std::dynamic_pointer_cast<BasicBlockValue>(ops[2]));
        EXPECT_TRUE(std::dynamic_pointer_cast<FunctionPointerValue>(ops[3]));
        EXPECT_TRUE(std::dynamic_pointer_cast<PhiEdge>(ops[4])) << "any operand list for any mnemonic";
    }

    // An operand with a version must be defined above its use, so w-4 is refused although it
    // follows; just phi edges may look ahead. Unknown names without a version get a message of
    // their own. All lines defining one unversioned name must agree in type, here float against
    // float-2. A phi takes nothing but edges, and a global is no valid source for one.
    const struct {
        std::string lines, failure;
    } rows[] = {
        {"add a, b : float", "Was expecting \"=\". Instead found \"a\""},
        {"w-3 = add a, w-4 : float w-4 = neg a : float", "false"},
        {"y-0 = add q-1 : float", "false"},
        {"y = add q : float", "Unresolved identifier \"q\""},
        {"t = mul a, b : float t = add t, c : float-2", "*pInstructionType == *(i->second)"},
        {"x = frobnicate a : float", "Mnemonic does not correspond to known opcode"},
        {"x = phi a : float", "pEdge"},
        {"x = phi : void", "Type of a phi function must be defined and must be non-NULL"},
        {"x-2 = phi edge(g, entry) : float", "wasFound"},
        {"x-2 = phi edge(nope, entry) : float", "wasFound"},
        {"x-2 = phi edge(_deadValue::_deadValue, entry) : float", "Was expecting \",\". Instead found \"::\""},
        {"x-2 = phi edge(a entry) : float", "Was expecting \",\". Instead found \"entry\""},
        {"n = neg unresolved(a) : float", "Unresolved identifier \"unresolved\""},
        {"x = add a : float !! usedBy(y)", "Was expecting \"=\". Instead found \"(\""},
        {"r = call function(nobody) : float", "false"},
        {"x = add a : float : float", "Was expecting \"=\". Instead found \"float\""},
    };
    for (const auto& row : rows) EXPECT_EQ(failureOf([&] { read(row.lines); }), row.failure) << row.lines;

    // Leaves the block open, so each text below ends exactly where it is cut: within operands,
    // before the next line or the block's end tag, in an edge, and in a use count.
    const std::string open = "module_2d_per_pixel m transformations end_transformations globals end_globals "
                             "functions function void f(in float a) body basic_block entry ";
    EXPECT_EQ(failureReading(open + "x = add a,"), "s != QorString()");
    EXPECT_EQ(failureReading(open + "ret : void"), "!name.empty()");
    EXPECT_EQ(failureReading(open + "x = phi edge(a, "), "Was expecting \")\". Instead found \"\"");
    EXPECT_EQ(failureReading(open + "x = add a : float !! uses(1"), "Was expecting \")\". Instead found \"\"");
}

// A call of a function written further down binds to it once the functions are read, and the
// module writes the same text again; a name no function carries is still refused.
TEST_F(Reader, CallsOfFunctionsWrittenFurtherDown) {
    // When the body of f is read, g has not been met, so the operand can only note the name. The
    // target is looked up after the whole function list.
    const std::string text =
        "module_2d_per_pixel m transformations end_transformations globals end_globals functions "
        "function float f(in float a) body basic_block entry r = call function(g), a : float ret r : void "
        "end_basic_block end_body end_function "
        "function float g(in float b) body basic_block entry ret b : void end_basic_block end_body end_function "
        "end_functions end_module_2d_per_pixel";
    auto m = readText(text);
    ASSERT_EQ(m->functions().size(), 2u);
    auto caller = std::dynamic_pointer_cast<BasicBlock>(m->functions()[0]->body());
    ASSERT_TRUE(caller);
    auto call = std::dynamic_pointer_cast<Instruction>(caller->operations().at(0));
    auto pointer = std::dynamic_pointer_cast<FunctionPointerValue>(call->operand(0));
    ASSERT_TRUE(pointer);
    // The operand must point to the function object of the module itself, not to a copy or a
    // declaration made up for the call.
    EXPECT_EQ(pointer->targetFunction(), m->functions()[1]);
    EXPECT_EQ(textOf(*readText(textOf(*m))), textOf(*m));
    std::string unknown = text;
    // The length 11 is that of "function(g)". The call is the first match because a definition has
    // its return type between "function" and the name, so only the call changes and g itself
    // stays.
    unknown.replace(unknown.find("function(g)"), 11, "function(k)");
    EXPECT_EQ(failureReading(unknown), "false");
}

// One phi with the four kinds of source: a value from another block, a value defined later in the
// same block, an argument and the dead value. Unlike ordinary operands, a versioned source may
// stand below the phi, which is what a loop needs: x-1 uses x-2, and x-2 is computed from x-1.
TEST_F(Reader, PhiLinesAndTheirEdges) {
    auto m = readText(moduleWith(
        "basic_block entry x-0 = add a, a : float end_basic_block "
        "basic_block loop "
        "x-1 = phi edge(x-0, entry), edge(x-2, loop), edge(a, entry), edge(_deadValue, nowhere)      : float "
        "e-0 = phi       : float "
        "x-2 = add x-1, a : float y = add g, g : float end_basic_block",
        "in float a", "global parameter float g"));
    auto body = std::dynamic_pointer_cast<MultiBlock>(m->functions()[0]->body());
    ASSERT_TRUE(body);
    auto entry = std::dynamic_pointer_cast<BasicBlock>(body->subordinateBlocks()[0]);
    auto loop = std::dynamic_pointer_cast<BasicBlock>(body->subordinateBlocks()[1]);
    auto phi = std::dynamic_pointer_cast<PhiFunction>(loop->operations()[0]);
    ASSERT_TRUE(phi);
    const auto& edges = phi->edges();
    ASSERT_EQ(edges.size(), 4u);
    EXPECT_EQ(edges[0]->sourceValue(), entry->operations()[0]);
    EXPECT_EQ(edges[0]->sourcePath(), entry);
    EXPECT_EQ(edges[1]->sourceValue(), loop->operations()[2]) << "a forward edge is bound at the end";
    EXPECT_EQ(edges[1]->sourcePath(), loop);
    EXPECT_EQ(edges[2]->sourceValue(), m->functions()[0]->arguments()[0]);
    // The dead value is void although the phi is a float, so code comparing edge types with the
    // phi's type has to allow for it.
    auto dead = std::dynamic_pointer_cast<DeadValue>(edges[3]->sourceValue());
    ASSERT_TRUE(dead);
    EXPECT_TRUE(dead->type()->isVoid());
    EXPECT_EQ(edges[3]->sourcePath(), nullptr) << "a block name no block has is kept, not refused";
    EXPECT_EQ(edges[3]->sourcePathReference(), "nowhere");
    // A phi without edges is accepted and still counts as a phi; its list is empty, not null.
    EXPECT_TRUE(std::dynamic_pointer_cast<PhiFunction>(loop->operations()[1])->edges().empty());
    // The global g works as an ordinary operand and binds directly, although the same global in a
    // phi edge is refused in the instruction rows above.
    auto y = std::dynamic_pointer_cast<Instruction>(loop->operations()[3]);
    EXPECT_EQ(y->operands(), (ValueVector{m->globals()[0], m->globals()[0]}));
    // The six spaces before the colon are the writer's own, so the line read above comes back
    // unchanged, including the edge whose block name was never bound.
    EXPECT_EQ(textOf(*phi), "x-1 = phi edge(x-0, entry), edge(x-2, loop), edge(a, entry), edge(_deadValue, nowhere)"
                            "      : float\n");
}

}  // namespace
}  // namespace Qor::Kernforge::ir
