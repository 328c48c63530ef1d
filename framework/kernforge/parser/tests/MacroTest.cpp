#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "framework/kernforge/parser/Directives.h"
#include "framework/kernforge/parser/tests/PreprocessCase.h"

namespace Qor::Kernforge::test {
namespace {

class MacroTable : public ::testing::TestWithParam<PreprocessCase> {};

TEST_P(MacroTable, Preprocesses) { runCase(GetParam()); }

const std::string kF = "#define F(x) x\n";

// A wrong count is reported and the call is still expanded: spare arguments are dropped and
// missing ones are empty. G(1) with the body "b a" gives just "1", and G(1,2) then gives "2 1",
// together "1 2 1". When a parameter name is used twice, the last one wins, so G(1,2) with (a,a)
// gives 2. Empty parentheses in a definition make an object-like macro, which leaves the "( )" of
// the call in the text.
INSTANTIATE_TEST_SUITE_P(
    ArgumentCounts, MacroTable,
    ::testing::Values(
        PreprocessCase{"OneArgument", kF + "F(a b)", "a b", {}},
        PreprocessCase{"EmptyParenthesesAreTooFew", kF + "[F()]", "[ ]",
                       {messageAt(2, " Too few args in Macro  F")}},
        PreprocessCase{"TooMany", kF + "F(a,b)", "a", {messageAt(2, " Too many args in Macro  F")}},
        PreprocessCase{"TooManyNested", kF + "F(a,(b,c),d) e", "a e",
                       {messageAt(2, " Too many args in Macro  F")}},
        PreprocessCase{"TooFewOfTwo", "#define G(a,b) b a\nG(1) G(1,2)", "1 2 1",
                       {messageAt(2, " Too few args in Macro  G")}},
        PreprocessCase{"NameAloneStays", kF + "F + F\n(1)", "F + F ( 1 )", {}},
        PreprocessCase{"OpenCallAtEndOfInput", kF + "a F(b (", "a",
                       {messageAt(2, " EOF in Macro  F")}},
        PreprocessCase{"OpenCallAfterAllArguments", kF + "a F(b, c", "a",
                       {messageAt(2, " EOF in Macro  F")}},
        PreprocessCase{"ParenthesesInsideAnArgument", kF + "F((a,b))", "( a , b )", {}},
        PreprocessCase{"ArgumentsSpanLines", kF + "F(a\n)\n__LINE__", "a 4", {}},
        PreprocessCase{"ParametersBoundLastFirst", "#define G(a,a) a\nG(1,2)", "2", {}},
        PreprocessCase{"ManyParametersBoundLastFirst",
                       "#define M(a,b,c,d,e,f,g,h,i,j,a) a j b k\nM(1,2,3,4,5,6,7,8,9,10,11)",
                       "11 10 2 k", {}},
        PreprocessCase{"EmptyParameterList", "#define E() body\nE()", "body ( )", {}}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Definitions, MacroTable,
    ::testing::Values(
        PreprocessCase{"ObjectLike", "#define A 1 + 2\nA", "1 + 2", {}},
        PreprocessCase{"BlankBeforeParenthesisMeansObjectLike", "#define F (x) x\nF", "( x ) x", {}},
        PreprocessCase{"EmptyBody", "#define A\n[A]", "[ ]", {}},
        PreprocessCase{"SameTwiceIsQuiet", "#define A 1\n#define A 1\nA", "1", {}},
        PreprocessCase{"DifferentIsReported", "#define A 1\n#define A 2\nA", "2",
                       {messageAt(2, " Macro Redefined A")}},
        PreprocessCase{"ParameterListsDiffer", "#define A(x) x\n#define A(y) x\nA(1)", "x",
                       {messageAt(2, " Macro Redefined A")}},
        PreprocessCase{"ParenthesisFlagsDiffer", "#define A f(x)\n#define A f (x)\n", "",
                       {messageAt(2, " Macro Redefined A")}},
        PreprocessCase{"IdentifiersCompareByCode", "#define A C\n#define A B\nA", "B", {}},
        PreprocessCase{"AfterUndefNothingIsCompared", "#define A 1\n#undef A\n#define A 2\nA",
                       "2", {}},
        PreprocessCase{"Continuation", "#define A 1 \\\n 2\nA", "1 2", {}},
        PreprocessCase{"ContinuationWithEmptyLine", "#define A 1 \\\n\n2\nA", "1 2", {}},
        PreprocessCase{"BackslashElsewhereIsRecorded", "#define A 1 \\ 2\nA", "1 <undefined> 2", {}},
        PreprocessCase{"BackslashAtEndOfInput", "#define A 1 \\", "", {}},
        PreprocessCase{"BackslashLineBreakAtEndOfInput", "#define A 1 \\\n", "", {}},
        PreprocessCase{"BadName", "#define 3 x\ny", "y", {syntaxErrorAt(1, "#define")}},
        PreprocessCase{"BadParameter", "#define F(x,3) x\ny", "y", {syntaxErrorAt(1, "#define")}},
        PreprocessCase{"BadParameterSeparator", "#define F(x y) x\ny", "y",
                       {syntaxErrorAt(1, "#define")}},
        PreprocessCase{"Undef", "#define A 1\n#undef A\nA", "A", {}},
        PreprocessCase{"UndefOfUnknownName", "#undef Q\nQ", "Q", {}},
        PreprocessCase{"UndefWithoutName", "#undef\nx", "x", {syntaxErrorAt(2, "#undef")}},
        PreprocessCase{"UndefOfNumber", "#undef 3\nx", "x", {syntaxErrorAt(1, "#undef")}},
        PreprocessCase{"UndefWithExtraTokens", "#define A\n#undef A B\nA", "A",
                       {syntaxErrorAt(2, "#undef")}}),
    caseName);

// Names in a body are looked up when the macro is used, so A can refer to a B defined after it. A
// macro is not expanded again while its own body is being replayed: X gives Y, whose body gives X,
// and that X stays. In CallCompletedByTheText, G turns into F and F takes its "(3)" from the text
// after the macro.
INSTANTIATE_TEST_SUITE_P(
    Expansion, MacroTable,
    ::testing::Values(
        PreprocessCase{"SelfReferenceStops", "#define X X\nX", "X", {}},
        PreprocessCase{"MutualReferenceStops", "#define X Y\n#define Y X\nX Y", "X Y", {}},
        PreprocessCase{"FunctionLikeSelfReference", "#define f(x) f(x)\nf(1)", "f ( 1 )", {}},
        PreprocessCase{"Version", "__VERSION__", "100", {}},
        PreprocessCase{"LineOnFifthLine", "\n\n\n\n__LINE__", "5", {}},
        PreprocessCase{"File", "__FILE__", "0", {}},
        PreprocessCase{"BuiltInsCannotBeRedefined", "#define __LINE__ 7\n__LINE__", "2", {}},
        PreprocessCase{"ArgumentWithMacroIsExpandedFirst", kF + "#define G 7\nF(G)", "7", {}},
        PreprocessCase{"NestedCalls", "#define P(x) (x)\nP(P(1))", "( ( 1 ) )", {}},
        PreprocessCase{"ArgumentUsedTwice", "#define D(x) x x\n#define G g\nD(G)", "g g", {}},
        PreprocessCase{"ParametersSwap", "#define S(a,b) b a\nS(1,2)", "2 1", {}},
        PreprocessCase{"BodyReadLazily", "#define A B\n#define B 2\nA", "2", {}},
        PreprocessCase{"CallCompletedByTheText", "#define G F\n" + kF + "G(3)", "3", {}},
        PreprocessCase{"NumbersKeepTheirForm", "#define N 0x1F 010 08 1.5\nN", "0x1F 010 008 1.5",
                       {}},
        PreprocessCase{"StringsKeepTheirQuotes", "#define S \"a b\"\nS", "\"a b\"", {}}),
    caseName);

std::string nestedCalls(int levels) {
    std::string s = kF;
    for (int i = 0; i < levels; ++i) s += "F(";
    s += "1";
    for (int i = 0; i < levels; ++i) s += ")";
    return s;
}

// 200 levels stay under the limit of 256, so each call just passes its argument through and a
// single 1 is left.
TEST(MacroNesting, DeepCallsExpand) {
    PreprocessorSession session(nestedCalls(200));
    EXPECT_EQ(session.readJoined(), "1");
    EXPECT_TRUE(session.diagnostics().empty());
}

TEST(MacroNesting, TooDeepCallsAreReportedNotOverflowed) {
    PreprocessorSession session(nestedCalls(400));
    const std::string out = session.readJoined();
    EXPECT_NE(out.find("F ( F ("), std::string::npos);
    const auto diagnostics = session.diagnostics();
    // 400 levels exceed the limit by 144, yet one message is expected and not one per refused
    // call.
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0], messageAt(2, " Macro calls nested too deeply in Macro  F"));
}

// Calls nested in one argument of the next. Inner arguments are runs of the outer ones (and
// an argument passed through is a run of the inner result), so these expansions share the
// replayed streams instead of copying them; the text must come out as if every level had its
// own copy. `call(level, inner)` writes one level around the inner text, `expand(level,
// inner)` what that level turns into; both are built up from the innermost level outwards.
struct NestingCase {
    // Printed when a check fails, since all cases run within one test.
    std::string name;
    std::string definitions;
    int levels;
    std::function<std::string(int, const std::string&)> call;
    std::function<std::string(int, const std::string&)> expand;
};

// Works from the deepest level outwards, so level 1 ends up outermost. With S and two levels,
// S(2,x) is built first and then S(1,S(2,x)).
std::string nestedText(const NestingCase& c) {
    std::string text = "x";
    for (int level = c.levels; level >= 1; --level) text = c.call(level, text);
    return text;
}

// Uses the same order as nestedText, so the level numbers match: for S with two levels "x" becomes
// "x 2" and then "x 2 1".
std::string expectedExpansion(const NestingCase& c) {
    std::string text = "x";
    for (int level = c.levels; level >= 1; --level) text = c.expand(level, text);
    return text;
}

TEST(MacroNesting, DeepNestingInEveryArgumentPositionExpandsAsCopiesWould) {
    // The lambdas in the cases hold this by reference, so it must be declared before them and live
    // as long as they do.
    const auto n = [](int level) { return std::to_string(level); };
    const std::vector<NestingCase> cases = {
        {"PassedThroughToTheDeepestAllowed", kF, 256,
         [](int, const std::string& in) { return "F(" + in + ")"; },
         [](int, const std::string& in) { return in; }},
        {"Parenthesised", "#define G(x) (x)\n", 250,
         [](int, const std::string& in) { return "G(" + in + ")"; },
         [](int, const std::string& in) { return "( " + in + " )"; }},
        {"SecondOfTwoSwapped", "#define S(a,b) b a\n", 250,
         [&](int level, const std::string& in) { return "S(" + n(level) + "," + in + ")"; },
         [&](int level, const std::string& in) { return in + " " + n(level); }},
        {"MiddleOfThreeWithTextAround", "#define H(a,b,c) c b a\n", 200,
         [&](int level, const std::string& in) {
             return "H(a" + n(level) + ", b " + in + " b, c" + n(level) + ")";
         },
         [&](int level, const std::string& in) {
             // One level gives H(a1, b x b, c1), which becomes "c1 b x b a1": the nested call is
             // only part of its argument, with text on both sides.
             return "c" + n(level) + " b " + in + " b a" + n(level);
         }},
        {"FifthOfTen", "#define M(a,b,c,d,e,f,g,h,i,j) j e a\n", 120,
         [&](int level, const std::string& in) {
             return "M(" + n(level) + ",b,c,d,(" + in + "),f,g,h,i,j" + n(level) + ")";
         },
         [&](int level, const std::string& in) {
             // The body "j e a" uses three of the ten parameters, so one level of M turns into "j1
             // ( x ) 1" and the other arguments vanish.
             return "j" + n(level) + " ( " + in + " ) " + n(level);
         }},
        {"FirstArgumentTwiceOverLines", "#define T(a,b) a b a\n", 6,
         [&](int level, const std::string& in) { return "T(\n" + in + ",\n" + n(level) + ")"; },
         [&](int level, const std::string& in) { return in + " " + n(level) + " " + in; }},
    };
    // Each case gets a new session, so definitions from one case don't reach the next.
    for (const NestingCase& c : cases) {
        const std::string calls = nestedText(c);
        PreprocessorSession session(c.definitions + calls + "\nend __LINE__");
        // One line of definitions, the calls, then "end".
        const int lastLine = 3 + int(std::count(calls.begin(), calls.end(), '\n'));
        EXPECT_EQ(session.readJoined(), expectedExpansion(c) + " end " + std::to_string(lastLine))
            << c.name;
        EXPECT_TRUE(session.diagnostics().empty()) << c.name;
    }
}

// Past the deepest allowed call, the calls inside stay as they were written.
TEST(MacroNesting, CallsBeyondTheDeepestAllowedStayWritten) {
    PreprocessorSession session(nestedCalls(300));
    std::string expected;
    // With 300 levels, 256 expand and 44 remain, written as 44 times "F (", the 1 and 44 times
    // ")". The blanks go after the opening parts and before the closing ones, to match tokens
    // joined by single blanks.
    for (int i = 0; i < 300 - 256; ++i) expected += "F ( ";
    expected += "1";
    for (int i = 0; i < 300 - 256; ++i) expected += " )";
    EXPECT_EQ(session.readJoined(), expected);
    EXPECT_EQ(session.diagnostics(),
              (std::vector<std::string>{messageAt(2, " Macro calls nested too deeply in Macro  F")}));
}

// A call of D nested `levels` deep: doubling at every level.
std::string doublingCall(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "D(";
    text += "1";
    for (int i = 0; i < levels; ++i) text += ")";
    return text;
}

// Doubling at every level would give 2^40 tokens; the expansion budget ends it early.
TEST(ExpansionBudget, ExponentialExpansionIsCutOff) {
    PreprocessorSession session("#define D(x) x x\n" + doublingCall(40) + "\nafter");
    const std::vector<std::string> tokens = session.readAll(64, 100000000);
    ASSERT_FALSE(tokens.empty());
    EXPECT_EQ(tokens.back(), "after");
    // The extra 1 allows for "after", which is ordinary text and not part of the expansion. That
    // it comes out at all shows that reading goes on after the cut-off.
    EXPECT_LE(tokens.size(), kMaxExpandedTokens + 1);
    EXPECT_EQ(session.diagnostics(), (std::vector<std::string>{messageAt(2, "macro expansion too large")}));
}

// Every expansion has a budget of its own: a runaway one is refused each time, in the text and
// on an "#if" line, and the names after it expand again.
TEST(ExpansionBudget, EachRunawayExpansionIsRefusedOnItsOwn) {
    const std::string runaway = doublingCall(30);
    PreprocessorSession session("#define D(x) x x\n#define A 7\n" + runaway + "\nA\n#if " +
                                runaway + "\ntaken\n#else\nwrong\n#endif\n" + runaway +
                                "\nA end");
    // The budget runs out while the innermost arguments are expanded: the refused expansions
    // hand out nothing, and the "#if" without a value takes its group.
    EXPECT_EQ(session.readAll(64, 100000000), (std::vector<std::string>{"7", "taken", "7", "end"}));
    EXPECT_EQ(session.diagnostics(),
              (std::vector<std::string>{messageAt(3, "macro expansion too large"),
                                        messageAt(5, "macro expansion too large"),
                                        syntaxErrorAt(6, "incorrect preprocessor directive"),
                                        messageAt(10, "macro expansion too large")}));
}

// A long ordinary text replays far more tokens than one expansion's budget in all; every line
// of it comes out, and every conditional group after the first 2^20 replayed tokens is chosen
// right.
TEST(ExpansionBudget, LongMacroHeavyTextPreprocessesWhole) {
    constexpr int kBlocks = 30000;
    std::string text =
        "#define PAIR(a, b) ((a) + (b)) * ((a) - (b))\n"
        "#define ONE 1\n"
        "#define TWICE(x) PAIR(x, x) PAIR(x, ONE)\n";
    // Each block numbers its names, so a lost or repeated block shows up as a wrong name.
    for (int i = 0; i < kBlocks; ++i) {
        const std::string n = std::to_string(i);
        // The condition adds i % 3 to ONE. For i = 3 it is 1 + 0 > 1, which is false, so "#elif
        // ONE" is taken and the line starts with w3. For i = 4 it is 1 + 1 > 1, and the v4 line
        // with TWICE is taken. The "wrong" lines must not come out in either case.
        text += "#if ONE + " + std::to_string(i % 3) + " > 1\n"
                "#  ifdef ONE\n"
                "v" + n + " = TWICE(x);\n"
                "#  else\n"
                "wrong" + n + "\n"
                "#  endif\n"
                "#elif ONE\n"
                "w" + n + " = PAIR(x, ONE);\n"
                "#else\n"
                "wrong" + n + "\n"
                "#endif\n";
    }
    // What PAIR(x, x) expands to, 19 tokens; the second list is PAIR(x, ONE), where ONE has become
    // 1. TWICE(x) gives the first and then the second.
    const std::vector<std::string> pairXX = {"(", "(", "x", ")", "+", "(", "x", ")", ")", "*",
                                             "(", "(", "x", ")", "-", "(", "x", ")", ")"};
    const std::vector<std::string> pairX1 = {"(", "(", "x", ")", "+", "(", "1", ")", ")", "*",
                                             "(", "(", "x", ")", "-", "(", "1", ")", ")"};
    PreprocessorSession session(text);
    char buffer[64];
    auto next = [&] {
        const int n = readTokenText(buffer, int(sizeof buffer));
        // A token that fills the buffer isn't copied, so it is turned into "<end>" as well and
        // makes the comparison fail, instead of comparing stale text.
        return n > 0 && n < int(sizeof buffer) ? std::string(buffer, std::size_t(n)) : std::string("<end>");
    };
    for (int i = 0; i < kBlocks; ++i) {
        const std::string n = std::to_string(i);
        std::vector<std::string> expected;
        if (i % 3 != 0) {
            expected = {"v" + n, "="};
            expected.insert(expected.end(), pairXX.begin(), pairXX.end());
        } else {
            expected = {"w" + n, "="};
        }
        // Both branches end with PAIR(x, ONE) and a semicolon, so the shared tail is added once
        // here.
        expected.insert(expected.end(), pairX1.begin(), pairX1.end());
        expected.push_back(";");
        std::vector<std::string> got;
        // Reads exactly as many tokens as the block should have. One token too many or too few
        // would shift all later blocks, which is why the check after the loop stops the test at
        // the first mismatch.
        for (std::size_t k = 0; k < expected.size(); ++k) got.push_back(next());
        ASSERT_EQ(got, expected) << "block " << i;
    }
    // Nothing may be left after the last block; the loop by itself wouldn't notice extra tokens at
    // the end.
    EXPECT_EQ(next(), "<end>");
    EXPECT_TRUE(session.diagnostics().empty());
}

// Sources that end together hand over without growing the call stack.
TEST(MacroNesting, LongChainsOfMacrosEndingTogether) {
    std::string text;
    const int n = 50000;
    // Defines M0 to M49999, each with the next name as its whole body. M50000 has no definition,
    // so it is the name that comes out. By then 50000 bodies are used up but still open, and they
    // all have to end before "end" can be read.
    for (int i = 0; i < n; ++i) text += "#define M" + std::to_string(i) + " M" + std::to_string(i + 1) + "\n";
    text += "M0 end";
    PreprocessorSession session(text);
    EXPECT_EQ(session.readJoined(), "M" + std::to_string(n) + " end");
    EXPECT_TRUE(session.diagnostics().empty());
}

TEST(MacroNesting, ManyEmptyArgumentsInARow) {
    std::string body;
    // F() leaves x empty, so 200000 uses in a row yield nothing before "done". If each empty
    // argument were skipped by a nested call, the call stack could run out here.
    for (int i = 0; i < 200000; ++i) body += " x";
    PreprocessorSession session("#define F(x)" + body + " done\nF()");
    EXPECT_EQ(session.readJoined(), "done");
    // The missing argument is reported once for the call, not once for each use of x.
    EXPECT_EQ(session.diagnostics(), (std::vector<std::string>{messageAt(2, " Too few args in Macro  F")}));
}

}  // namespace
}  // namespace Qor::Kernforge::test
