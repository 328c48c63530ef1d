/*
 * Feeds small sources to the preprocessor and checks which text survives the conditional
 * directives and which diagnostics come out on which line. Two tables drive one parameterised
 * test: ifCase builds the sources for single expressions, while the second table spells out whole
 * sources. The nesting tests use a PreprocessorSession directly on text generated by nested, and
 * read the output before they look at the diagnostics. Lines are counted from 1.
 */
#include <gtest/gtest.h>

#include "framework/kernforge/parser/tests/PreprocessCase.h"

namespace Qor::Kernforge::test {
namespace {

class ConditionalTable : public ::testing::TestWithParam<PreprocessCase> {};

TEST_P(ConditionalTable, Preprocesses) { runCase(GetParam()); }

const char* const kIncorrect = "incorrect preprocessor directive";
const char* const kDivision = "attempted division by zero";
const char* const kTrailing =
    "unexpected tokens following the preprocessor directive - expected a newline";

// "#if <expression>" taking "yes" or "no".
PreprocessCase ifCase(const std::string& name, const std::string& expression, bool taken,
                      std::vector<std::string> diagnostics = {}) {
    return PreprocessCase{name, "#if " + expression + "\nyes\n#else\nno\n#endif\n",
                          taken ? "yes" : "no", std::move(diagnostics)};
}

INSTANTIATE_TEST_SUITE_P(
    Expressions, ConditionalTable,
    ::testing::Values(
        ifCase("Precedence", "1 + 2 * 3 == 7", true),
        ifCase("LeftGrouping", "8 - 4 - 2 == 2", true),
        ifCase("Parentheses", "(1 + 2) * 3 == 9", true),
        ifCase("Prefix", "-1 + 2 == 1 && ~0 == -1 && !0 && !!5 && +3 == 3", true),
        ifCase("Comparisons", "(2 > 1) + (1 >= 1) + (0 < 1) + (1 <= 0) == 3", true),
        ifCase("Bitwise", "(6 & 3) == 2 && (6 | 1) == 7 && (6 ^ 3) == 5", true),
        ifCase("ShiftsUseLowFiveBits", "(1 << 33) == 2 && (-8 >> 1) == -4", true),
        ifCase("AdditionWraps", "2147483647 + 1 == -2147483647 - 1", true),
        ifCase("MostNegativeDividedByMinusOne", "(-2147483647 - 1) / -1 == -2147483647 - 1", true),
        ifCase("MostNegativeRemainderByMinusOne", "(-2147483647 - 1) % -1 == 0", true),
        ifCase("DivisionTruncates", "-7 / 2 == -3 && -7 % 2 == -1", true),
        // The right operand is known once the line break after it has been read.
        ifCase("DivisionByZero", "5 / 0", false, {syntaxErrorAt(2, kDivision)}),
        ifCase("RemainderByZero", "5 % 0 == 0", true, {syntaxErrorAt(1, kDivision)}),
        ifCase("LogicalOperatorsEvaluateBothSides", "1 || 1 / 0", true, {syntaxErrorAt(2, kDivision)}),
        ifCase("UnknownNameIsZero", "NOPE", false),
        ifCase("UnknownNameInComparison", "A == 0 && A + 1 == 1", true),
        ifCase("DefinedWithoutParentheses", "defined X", false),
        ifCase("FloatFails", "2.0", true, {syntaxErrorAt(1, kIncorrect), warningAt(1, kTrailing)}),
        ifCase("StringFails", "\"s\"", true, {syntaxErrorAt(1, kIncorrect), warningAt(1, kTrailing)}),
        ifCase("UnclosedParenthesisFails", "(1", true, {syntaxErrorAt(2, kIncorrect)}),
        ifCase("DefinedNeedsName", "defined(3)", true, {syntaxErrorAt(1, kIncorrect), warningAt(1, kTrailing)}),
        ifCase("DefinedNeedsClosingParenthesis", "defined(X", true, {syntaxErrorAt(2, kIncorrect)}),
        ifCase("TrailingTokens", "1 junk", true,
               {warningAt(1, kTrailing)}),
        ifCase("NestingLimit", std::string(2000, '(') + "1" + std::string(2000, ')'), true,
               {syntaxErrorAt(1, kIncorrect), warningAt(1, kTrailing)})),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Groups, ConditionalTable,
    ::testing::Values(
        PreprocessCase{"DefinedForms",
                       "#define A\n#if defined A && defined(A)\nx\n#endif\n#ifdef A\ny\n#endif\n"
                       "#ifndef A\nz\n#endif",
                       "x y", {}},
        PreprocessCase{"MacroInCondition", "#define N 2 + 1\n#if N == 3\nx\n#endif", "x", {}},
        PreprocessCase{"FunctionLikeMacroInCondition", "#define F(a) a * 2\n#if F(3) == 6\nx\n#endif",
                       "x", {}},
        PreprocessCase{"UndefinedName",
                       "#define A\n#undef A\n#ifdef A\nx\n#endif\n#if defined(A)\ny\n#endif\n"
                       "#if A\nz\n#endif",
                       "z", {syntaxErrorAt(9, kIncorrect), warningAt(9, kTrailing)}},
        PreprocessCase{"ElifTaken", "#if 0\na\n#elif 1\nb\n#else\nc\n#endif\nd", "b d", {}},
        PreprocessCase{"ElifNotTaken", "#if 0\na\n#elif 0\nb\n#else\nc\n#endif\nd", "c d", {}},
        PreprocessCase{"ElifAfterTakenGroupSkipped", "#if 1\na\n#elif 1/0\nb\n#endif\nd", "a d", {}},
        PreprocessCase{"NestedSkippedGroups",
                       "#if 0\n#if 1\nx\n#else\ny\n#endif\nz\n#endif\nw", "w", {}},
        PreprocessCase{"NestedActiveGroups",
                       "#if 1\n#ifdef Q\nx\n#else\ny\n#endif\nz\n#endif\nw", "y z w", {}},
        PreprocessCase{"SecondElseAfterTrueIf", "#if 1\na\n#else\nb\n#else\nc\n#endif\nd", "a d",
                       {syntaxErrorAt(5, "#else after a #else")}, 1},
        PreprocessCase{"SecondElseAfterFalseIf", "#if 0\na\n#else\nb\n#else\nc\n#endif\nd", "b d",
                       {}},
        PreprocessCase{"ElseWithoutIf", "#else\nx\n#endif\ny", "y",
                       {syntaxErrorAt(1, "#else mismatch")}, 1},
        PreprocessCase{"ElifWithoutIf", "#elif 1\nx\n#endif\ny", "y",
                       {syntaxErrorAt(1, "#elif mismatch")}, 1},
        PreprocessCase{"EndifWithoutIf", "#endif\ny", "y", {syntaxErrorAt(1, "#endif mismatch")}, 1},
        PreprocessCase{"MissingEndif", "#if 1\nx\n", "x",
                       {syntaxErrorAt(3, "#endif missing!! Compilation stopped")}, 1},
        PreprocessCase{"MissingEndifInSkippedGroup", "#if 0\nx\n", "",
                       {syntaxErrorAt(3, "#endif missing!! Compilation stopped")}, 1},
        PreprocessCase{"IfdefWithoutName", "#ifdef\nx\n#endif", "x", {syntaxErrorAt(2, "ifdef")}},
        PreprocessCase{"IfndefWithNumber", "#ifndef 3\nx\n#endif", "x", {syntaxErrorAt(1, "ifndef")}},
        PreprocessCase{"IfdefTrailingTokens", "#ifdef A B\nx\n#endif\ny", "y",
                       {warningAt(1, "unexpected tokens following #ifdef preprocessor directive - expected a newline")}},
        PreprocessCase{"ElseTrailingTokens", "#if 0\nx\n#else junk\ny\n#endif", "y",
                       {warningAt(3, "unexpected tokens following #else preprocessor directive - expected a newline")}},
        PreprocessCase{"HashInSkippedGroup", "#if 0\n# 1\n#\n#bogus\n#endif\ny", "y", {}},
        PreprocessCase{"DirectivesInSkippedGroupsDoNothing",
                       "#if 0\n#define A 1\n#error no\n#endif\nA", "A", {}}),
    caseName);

// The nth #if sits on line n, so a test can name the line where the limit is hit. For 2 levels the
// lines are two #if 1, x, two #endif and y; y shows that plain text resumes after the groups
// close.
std::string nested(int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "#if 1\n";
    s += "x\n";
    for (int i = 0; i < levels; ++i) s += "#endif\n";
    return s + "y";
}

TEST(Conditionals, SixtyFourLevelsNest) {
    PreprocessorSession session(nested(64));
    EXPECT_EQ(session.readJoined(), "x y");
    EXPECT_TRUE(session.diagnostics().empty());
}

TEST(Conditionals, TheSixtyFifthLevelIsRefused) {
    PreprocessorSession session(nested(65));
    (void)session.readJoined();
    // Has to be an ASSERT: it ends the test before an empty list is indexed.
    ASSERT_FALSE(session.diagnostics().empty());
    EXPECT_EQ(session.diagnostics()[0], syntaxErrorAt(65, "max #if nesting depth exceeded"));
}

}  // namespace
}  // namespace Qor::Kernforge::test
