// What the parser engine and the scanner entry promise whatever the grammar: the result, the
// refusals before parsing, the trace and internal scanner failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/kernforge/parser/ParseHelper.h"
#include "framework/kernforge/parser/SymbolTable.h"
#include "framework/kernforge/parser_image_kernel/engine/IdentifierLookup.h"
#include "framework/kernforge/parser_image_kernel/tests/ImageKernelTokens.h"
#include "framework/kernforge/parser_image_kernel/ImageKernelScanner.h"
#include "framework/kernforge/parser_image_kernel/engine/ScannerEntry.h"
#include "framework/kernforge/parser_image_kernel/engine/ScannerFailure.h"
#include "framework/kernforge/parser_image_kernel/tests/ImageKernelHarness.h"
#include "framework/kernforge/parser/CPPStruct.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::test {
namespace {

std::vector<std::string> diagnosticsOf(const ParseHelper& context) {
    std::vector<std::string> out;
    for (const ErrorWarningInfo& info : context.diagnostics())
        out.push_back(std::to_string(info.id) + ":" + std::to_string(info.line) + " " + info.text);
    return out;
}

// A parse context and a set-up preprocessor, as the compile driver provides them.
class EntryFixture : public ::testing::Test {
protected:
    // A failed ASSERT leaves SetUp before the scanner reset, and gtest then skips the test body
    // but still calls TearDown.
    void SetUp() override {
        ASSERT_EQ(initializePreprocessor(), 0);
        resetImageKernelScanner();
    }
    // Undoes SetUp in reverse order: the scanner's buffer goes first, then the preprocessor that
    // feeds it.
    void TearDown() override {
        releaseImageKernelScanner();
        finalizePreprocessor();
    }
    // These three stay above context: members are constructed in declaration order, and context's
    // initializer takes table, scratch and none.
    TSymbolTable table;
    std::vector<ErrorWarningInfo> scratch;
    const std::vector<PredefinedVariable> none;
    ParseHelper context{table, nullptr, EShLangImageKernel, scratch, nullptr, none, 0};
};

// With a count of 0 the entry returns 1 and reports nothing, so a failing result does not
// guarantee a diagnostic.
TEST_F(EntryFixture, NoStringsFailsWithoutParsing) {
    EXPECT_EQ(parseImageKernelStrings(nullptr, nullptr, 0, 0, context), 1);
    EXPECT_TRUE(context.diagnostics().empty());
}

TEST_F(EntryFixture, NullStringIsRefused) {
    const char* strings[] = {"kernel K { int a; }", nullptr};
    EXPECT_EQ(parseImageKernelStrings(strings, nullptr, 2, 7, context), 1);
    EXPECT_EQ(diagnosticsOf(context),
              std::vector<std::string>{"7:0 '' : Null shader source string "});
    EXPECT_TRUE(context.errorRecovery);
}

// The text would be a syntax error if it were parsed, so result 0 with no diagnostics shows that a
// negative first length returns before the parser runs.
TEST_F(EntryFixture, NegativeFirstLengthSkipsTheParse) {
    const char* strings[] = {"this is no kernel"};
    const int32_t lengths[] = {-1};
    EXPECT_EQ(parseImageKernelStrings(strings, lengths, 1, 0, context), 0);
    EXPECT_TRUE(context.diagnostics().empty());
}

// The closing brace stands on the third line of string 4, hence "4:3". The missing-version message
// has no place in the text and keeps 0:0 whatever the first string number is.
TEST_F(EntryFixture, LocationsCarryTheFirstStringNumber) {
    const char* strings[] = {"kernel K\n{\n}"};
    EXPECT_EQ(parseImageKernelStrings(strings, nullptr, 1, 4, context), 1);
    EXPECT_EQ(diagnosticsOf(context),
              (std::vector<std::string>{"0:0 '' : no language version found ", "4:3 '}' :  syntax error"}));
}

// The grammar accepts what follows the directive, as "int a;" alone gives 0 elsewhere in these
// tests. The result 1 therefore comes from the preprocessor's compileError_ flag.
TEST_F(EntryFixture, PreprocessorStopFailsAnAcceptedText) {
    const char* strings[] = {"#error stop here\nint a;"};
    EXPECT_EQ(parseImageKernelStrings(strings, nullptr, 1, 0, context), 1);
    EXPECT_EQ(preprocessorState().compileError_, 1);
}

TEST_F(EntryFixture, InternalScannerFailureBecomesACompileError) {
    // Static, so that the lambda can set it without a capture. The assignment below resets it,
    // because the initializer runs only once per process even when the test is repeated.
    static bool released = false;
    released = false;
    // The hooks stand in the order restart, release, parse. The third raises a scanner failure in
    // place of a real parse; the entry has to catch it, still call release, and turn the message
    // into a diagnostic.
    const ScannerEntryHooks hooks{
        restartImageKernelScanner, [] { released = true; },
        [](ParseHelper&) { raiseScannerFailure("fatal flex scanner internal error--no action found"); }};
    const char* strings[] = {"int a;"};
    EXPECT_EQ(runScannerEntry(strings, nullptr, 1, 0, context, hooks), 1);
    EXPECT_TRUE(released);
    EXPECT_EQ(diagnosticsOf(context),
              std::vector<std::string>{
                  "0:1 '' : fatal flex scanner internal error--no action found "});
    EXPECT_TRUE(context.errorRecovery);
}

// A 9000-character name is refused while the next test's 8000 characters pass, so the limit lies
// between them. The failure must arrive as a diagnostic and not as an exception, and the second
// parse shows that it leaves no state behind that breaks the next compile.
TEST(ImageKernelEntry, TokenTooLongForTheScannerEndsTheCompileAndTheNextOneWorks) {
    const std::string longName(9000, 'a');
    ImageKernelRun run;
    ASSERT_NO_THROW(run = parseImageKernelText("int " + longName + ";"));
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.diagnostics, std::vector<std::string>{
                                   "E|1: '' : input buffer overflow, can't enlarge buffer because scanner uses REJECT "});
    EXPECT_EQ(parseImageKernelText("int a;").result, 0);
}

TEST(ImageKernelEntry, LongTokensWithinTheRequestAreScanned) {
    const std::string name(8000, 'b');
    EXPECT_EQ(parseImageKernelText("int " + name + ";").result, 0);
}

TEST(ImageKernelEntry, ManyTokensRefillTheBufferAcrossItsSize) {
    std::string text = "void f() {\n";
    text += "  float x = 0.0;\n";
    for (int i = 0; i < 5000; ++i) text += "  x = x + 1.0;\n";
    text += "  x = %;\n}\n";
    const ImageKernelRun run = parseImageKernelText(text);
    EXPECT_EQ(run.diagnostics, std::vector<std::string>{"E|5003: '%' :  syntax error"});
}

// The text has one closing brace too many, so silence is checked on more than a plain accepted
// parse.
TEST(ParserTrace, OffWritesNothing) {
    ::testing::internal::CaptureStderr();
    parseImageKernelText("kernel K { int a; } }");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(ParserTrace, OnNamesStatesRulesAndLocations) {
    std::string trace;
    // The first check wants the trace to begin with these lines; the others accept a match
    // anywhere. Rule 123 is the rule's number in the grammar, so adding or removing a rule before
    // it changes this text, while the open "(line " leaves the grammar's line numbers free to
    // move.
    traceImageKernelText("int a;", trace);
    EXPECT_EQ(trace.rfind("Starting parse\nEntering state 0\n", 0), 0u) << trace;
    EXPECT_NE(trace.find("Next token is token INT_TYPE (1.1: )"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Shifting token INT_TYPE (1.1: )"), std::string::npos);
    EXPECT_NE(trace.find("Reducing stack by rule 123 (line "), std::string::npos);
    EXPECT_NE(trace.find("   $1 = token INT_TYPE (1.1: )"), std::string::npos);
    EXPECT_NE(trace.find("-> $$ = nterm type_specifier_nonarray (1.1: )"), std::string::npos);
    EXPECT_NE(trace.find("Stack now 0"), std::string::npos);
}

}  // namespace
}  // namespace Qor::Kernforge::test

namespace Qor::Kernforge::test {
namespace {

// A variable flagged as naming a user-defined type scans as a type name, except right after a
// type (a declaration of a variable that reuses the name).
TEST(IdentifierLookup, UserTypeNamesScanAsTypeNamesOnlyWhereNoTypeCameJustBefore) {
    TSymbolTable table;
    table.push();
    table.push();
    table.push();
    std::vector<ErrorWarningInfo> scratch;
    const std::vector<PredefinedVariable> none;
    ParseHelper context(table, nullptr, EShLangImageKernel, scratch, nullptr, none, 0);
    // The last argument flags the variable as a type name; "p" below is created without it and
    // stays an ordinary variable.
    const auto typeName = TVariable::create("Pixel", TType(EbtStruct), TSourceLoc{0, 1}, true);
    table.insert(typeName);
    table.insert(TVariable::create("p", TType(EbtFloat), TSourceLoc{0, 1}));

    // One value serves all the lookups, so the last check also shows that an unknown name clears
    // the symbol an earlier lookup stored.
    semantic_type value;
    EXPECT_EQ(lookupIdentifierToken(context, TSourceLoc{0, 4}, "Pixel", ik::TYPE_NAME, ik::IDENTIFIER, value),
              ik::TYPE_NAME);
    // Returning TYPE_NAME sets this flag, and the flag alone makes the same lookup below return
    // IDENTIFIER. In "Pixel Pixel;" the first word is thus the type and the second the new
    // variable's name.
    EXPECT_TRUE(context.afterTypeName);
    EXPECT_EQ(value.lex.text, "Pixel");
    EXPECT_EQ(value.lex.line.line, 4);
    EXPECT_EQ(value.lex.symbol, typeName);
    EXPECT_EQ(lookupIdentifierToken(context, TSourceLoc{0, 4}, "Pixel", ik::TYPE_NAME, ik::IDENTIFIER, value),
              ik::IDENTIFIER);

    // Cleared by hand, so that "p" scans as an identifier because of what it is and not because a
    // type came before it.
    context.afterTypeName = false;
    EXPECT_EQ(lookupIdentifierToken(context, TSourceLoc{0, 5}, "p", ik::TYPE_NAME, ik::IDENTIFIER, value),
              ik::IDENTIFIER);
    EXPECT_FALSE(context.afterTypeName);
    EXPECT_EQ(lookupIdentifierToken(context, TSourceLoc{0, 5}, "q", ik::TYPE_NAME, ik::IDENTIFIER, value),
              ik::IDENTIFIER);
    EXPECT_FALSE(value.lex.symbol);
}

}  // namespace
}  // namespace Qor::Kernforge::test
