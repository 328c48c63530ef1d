#include <gtest/gtest.h>

#include <cstring>

#include "framework/kernforge/parser/Directives.h"
#include "framework/kernforge/parser/tests/PreprocessCase.h"

namespace Qor::Kernforge::test {
namespace {

// One fixture serves the four suites below. A row's name must be unique within its suite, because
// googletest builds the test name from it.
class DirectiveTable : public ::testing::TestWithParam<PreprocessCase> {};

TEST_P(DirectiveTable, Preprocesses) { runCase(GetParam()); }

// Used for a '#' that follows something on its own line: a token, or a macro that expanded to
// nothing.
const char* const kNotFirst =
    "preprocessor command must not be preceded by any other statement in that line";

INSTANTIATE_TEST_SUITE_P(
    MainLoop, DirectiveTable,
    ::testing::Values(
        PreprocessCase{"HashAfterTokensEndsTheInput", "a #define X\nb", "a",
                       {syntaxErrorAt(1, kNotFirst)}},
        PreprocessCase{"HashAfterExpandedMacro", "#define M\nM #x\nb", "",
                       {syntaxErrorAt(2, kNotFirst)}},
        PreprocessCase{"HashAfterDirectiveLine", "#define A 1\n#define B 2\nA B", "1 2", {}},
        PreprocessCase{"NullDirective", "#\nx", "x", {}},
        PreprocessCase{"DirectiveWithNumber", "# 3 4\nx", "x", {}},
        PreprocessCase{"DollarReachesTheScannerAsUndefined", "$", "<undefined>", {}},
        PreprocessCase{"ControlCharacter", "a\x01", "a <undefined>", {}},
        PreprocessCase{"UnclosedString", "\"ab\nc", "<undefined> c",
                       {syntaxErrorAt(2, "ERROR___CPP_EOL_IN_STRING")}},
        PreprocessCase{"InvalidDirective", "#include \"x\"\ny", "y",
                       {messageAt(1, " Invalid Directive include")}},
        PreprocessCase{"UnknownDirectiveWord", "#foo bar\ny", "y",
                       {messageAt(1, " Invalid Directive foo")}}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    LineControl, DirectiveTable,
    ::testing::Values(
        PreprocessCase{"LineSetsTheNextLine", "#line 10\n__LINE__", "11", {}},
        PreprocessCase{"LineSetsTheTextNumber", "#line 10 3\n__FILE__ __LINE__", "3 11", {}},
        PreprocessCase{"LineZeroMakesTheNextLineOne", "#line 0\n__LINE__ x", "1 x", {}},
        PreprocessCase{"DiagnosticsFollowLineControl", "#line 41\n#undef 3\n", "",
                       {syntaxErrorAt(42, "#undef")}},
        PreprocessCase{"LineWithoutNumber", "#line\nx", "x", {syntaxErrorAt(1, "#line")}},
        PreprocessCase{"LineWithName", "#line x\ny", "y", {syntaxErrorAt(1, "#line")}},
        PreprocessCase{"LineWithThreeNumbers", "#line 1 2 3\n__LINE__", "2",
                       {syntaxErrorAt(1, "#line")}},
        PreprocessCase{"HexLineCountsAsZero", "#line 0x10\n__LINE__", "1", {}},
        PreprocessCase{"ErrorDirective", "#error this is 1 \"bad\" + x\ny", "y",
                       {messageAt(1, " this is 1 \"bad\" + x")}, 1},
        PreprocessCase{"EmptyErrorDirective", "\n#error\n", "", {messageAt(2, "")}, 1},
        PreprocessCase{"ErrorDirectiveAtEndOfInput", "#error stop", "", {messageAt(1, " stop")}, 1}),
    caseName);

// A directive that puts out no token, such as "#define A", still makes a later "#version" too
// late, while a second "#version" is quiet. A name in place of the number brings two messages in
// this order; a missing number brings just the syntax error.
INSTANTIATE_TEST_SUITE_P(
    Version, DirectiveTable,
    ::testing::Values(
        PreprocessCase{"Supported", "#version 110\nx", "x", {}},
        PreprocessCase{"Unsupported", "#version 100\nx", "x",
                       {messageAt(1, "Version number not supported by GL2")}},
        PreprocessCase{"AfterAToken", "a\n#version 110\n", "a",
                       {messageAt(2, "#version must occur before any other statement in the program")}},
        PreprocessCase{"AfterADirective", "#define A\n#version 110\n", "",
                       {messageAt(2, "#version must occur before any other statement in the program")}},
        PreprocessCase{"TwiceIsQuiet", "#version 110\n#version 110\n", "", {}},
        PreprocessCase{"WithoutNumber", "#version\n", "", {syntaxErrorAt(1, "#version")}},
        PreprocessCase{"WithName", "#version x\n", "",
                       {syntaxErrorAt(1, "#version"),
                        messageAt(1, "Version number not supported by GL2")}},
        PreprocessCase{"WithExtraTokens", "#version 110 x\n", "", {syntaxErrorAt(1, "#version")}}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    ExtensionAndPragma, DirectiveTable,
    ::testing::Values(
        PreprocessCase{"UnknownExtensionEnabled", "#extension foo : enable\n", "",
                       {warningAt(1, "extension 'foo' is not supported")}},
        PreprocessCase{"UnknownExtensionRequired", "#extension foo : require\n", "",
                       {messageAt(1, "extension 'foo' is not supported")}},
        PreprocessCase{"AllCannotBeEnabled", "#extension all : enable\n", "",
                       {messageAt(1, "extension 'all' cannot have 'require' or 'enable' behavior")}},
        PreprocessCase{"UnknownBehavior", "#extension GL_3DL_array_objects : maybe\n", "",
                       {messageAt(1, "behavior 'maybe' is not supported")}},
        PreprocessCase{"NoName", "#extension\n", "", {messageAt(1, "extension name not specified")}},
        PreprocessCase{"StringAsName", "#extension \"s\" : warn\n", "",
                       {syntaxErrorAt(1, "#extension"),
                        warningAt(1, "extension '\"s\"' is not supported")}},
        PreprocessCase{"NoColon", "#extension foo enable\n", "",
                       {messageAt(1, "':' missing after extension name")}},
        PreprocessCase{"NoBehavior", "#extension foo :\n", "",
                       {messageAt(2, "behavior for extension not specified")}},
        PreprocessCase{"ExtraTokens", "#extension all : warn x\n", "",
                       {syntaxErrorAt(1, "#extension")}},
        PreprocessCase{"PragmaWithoutWords", "#pragma\nx", "x", {syntaxErrorAt(1, "#pragma")}},
        PreprocessCase{"PragmaAtEndOfInput", "#pragma", "", {syntaxErrorAt(1, "#pragma")}},
        PreprocessCase{"OtherPragmaIsIgnored", "#pragma STDGL invariant(all)\nx", "x", {}},
        PreprocessCase{"PragmaWordsAtEndOfInput", "#pragma optimize(on)", "", {}},
        PreprocessCase{"OptimizeWrongLength", "#pragma optimize(on\n", "",
                       {messageAt(1, "optimize pragma syntax is incorrect")}},
        PreprocessCase{"OptimizeNoParenthesis", "#pragma optimize[on]\n", "",
                       {messageAt(1, "\"(\" expected after 'optimize' keyword")}},
        PreprocessCase{"OptimizeNeitherOnNorOff", "#pragma optimize(maybe)\n", "",
                       {messageAt(1, "\"on\" or \"off\" expected after '(' for 'optimize' pragma")}},
        PreprocessCase{"DebugUnclosed", "#pragma debug(on]\n", "",
                       {messageAt(1, "\")\" expected to end 'debug' pragma")}},
        PreprocessCase{"DebugWrongLength", "#pragma debug\n", "",
                       {messageAt(1, "debug pragma syntax is incorrect")}},
        // The line break that ends the pragma comes from a comment spanning lines: the text
        // after it is still read, on the right line.
        PreprocessCase{"PragmaEndedByBlockComment", "#pragma x /* a\n b */ y\n__LINE__", "y 3", {}}),
    caseName);

TEST(Extension, AllWithWarnSetsEveryKnownExtension) {
    PreprocessorSession session("#extension all : warn\n");
    session.readAll();
    for (const auto& entry : session.context().extensionBehaviors) EXPECT_EQ(entry.second, EBhWarn);
    // Two entries means that "all" was applied to the known names and not stored as a name itself.
    EXPECT_EQ(session.context().extensionBehaviors.size(), 2u);
}

TEST(Extension, KnownExtensionTakesItsBehaviour) {
    PreprocessorSession session(
        "#extension GL_ARB_texture_rectangle : disable\n#extension GL_3DL_array_objects : bogus\n"
        "#extension nothere : warn\n");
    session.readAll();
    const auto& table = session.context().extensionBehaviors;
    EXPECT_EQ(table.at("GL_ARB_texture_rectangle"), EBhDisable);
    // After the unknown word "bogus" the entry must still exist, or at() would throw, and must
    // read EBhDisable.
    EXPECT_EQ(table.at("GL_3DL_array_objects"), EBhDisable);
    EXPECT_EQ(table.count("nothere"), 0u);
}

TEST(Pragma, OptimizeAndDebugFlags) {
    PreprocessorSession session(
        "#pragma optimize(off)\n#pragma debug(on)\n#pragma optimize(on]\n#pragma debug(x)\n");
    // The starting values are checked first because optimize ends up true again, so the end state
    // alone wouldn't show a change.
    EXPECT_TRUE(session.context().optimizePragma);
    EXPECT_FALSE(session.context().debugPragma);
    session.readAll();
    // The third pragma sets the flag before it finds the missing ")".
    EXPECT_TRUE(session.context().optimizePragma);
    EXPECT_TRUE(session.context().debugPragma);
    EXPECT_EQ(session.diagnostics().size(), 2u);
}

TEST(Pragma, OptimizeOffAlone) {
    PreprocessorSession session("#pragma optimize ( off )\n");
    session.readAll();
    EXPECT_FALSE(session.context().optimizePragma);
    EXPECT_TRUE(session.diagnostics().empty());
}

TEST(Pragma, NeverWritesIntoTheText) {
    const std::string source = "#pragma a /*\n*/ b\n#pragma c /* x\n y */";
    PreprocessorSession session(source);
    EXPECT_EQ(session.readJoined(), "b");
    // Compared with a second literal, since comparing source with itself would hide a write into
    // it.
    EXPECT_EQ(source, "#pragma a /*\n*/ b\n#pragma c /* x\n y */");
}

TEST(TokenText, TextAsLongAsTheBufferIsNotCopied) {
    PreprocessorSession session("abcd abc");
    char buffer[4] = {'x', 'x', 'x', 'x'};
    // "abcd" needs five bytes with its terminator, so nothing is written, but the length is
    // returned and the token is used up: the next call gives "abc". A caller must treat a result
    // not below the buffer size as "no text".
    EXPECT_EQ(readTokenText(buffer, 4), 4);
    EXPECT_EQ(std::memcmp(buffer, "xxxx", 4), 0);
    EXPECT_EQ(readTokenText(buffer, 4), 3);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(readTokenText(buffer, 4), 0);
    // Reading past the end is allowed and gives 0 again.
    EXPECT_EQ(readTokenText(buffer, 4), 0);
}

TEST(TokenText, FlagsFollowTheTokensHandedOut) {
    PreprocessorSession session("#define A\nA\n");
    CPPStruct& state = preprocessorState();
    char buffer[16];
    EXPECT_EQ(readTokenText(buffer, 16), 0);
    // A expands to nothing, so no token was handed out, yet the directive and the name count as a
    // statement seen.
    EXPECT_FALSE(state.tokenHandedOut_);
    EXPECT_EQ(state.statementSeen_, 1);
}

}  // namespace
}  // namespace Qor::Kernforge::test
