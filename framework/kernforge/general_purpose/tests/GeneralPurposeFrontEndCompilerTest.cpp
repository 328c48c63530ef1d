// General-purpose code compiled with declared parameters and dependents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/kernforge/api/Diagnostics.h"
#include "framework/kernforge/general_purpose/GeneralPurposeFrontEndCompiler.h"
#include "framework/kernforge/tests/FrontEndTestSupport.h"

namespace Qor::Kernforge::fetest {
namespace {

using GeneralPurposeFrontEndCompilerTest = InitializedLibraryTest;

// Every compile in these tests declares the same names, so the sources can use gain, count and
// result without declaring them.
const std::vector<ParameterNameType> kParameters{{"gain", GlintworkType::Float}, {"count", GlintworkType::Int}};
const std::vector<ParameterNameType> kDependents{{"result", GlintworkType::Float}};

std::shared_ptr<GeneralPurposeParseTree> compileCode(const std::string& text,
                                                     const std::map<std::string, std::string>& definitions = {}) {
    // The compiler is a temporary that ends with this statement; the returned shared pointer keeps
    // the result alive.
    return GeneralPurposeFrontEndCompiler(text, kParameters, kDependents, definitions).pParseTree();
}

TEST_F(GeneralPurposeFrontEndCompilerTest, CodeSeesParametersAndDependents) {
    const auto tree = compileCode("void evaluateParameters() { result = gain * float(count); }");
    ASSERT_TRUE(tree);
    EXPECT_EQ(printed(tree->errorsAndWarnings()), std::vector<std::string>());
    ASSERT_TRUE(tree->pParseTree());
    ASSERT_TRUE(tree->pKernelData());
    EXPECT_EQ(tree->pKernelData()->codeSource(), KernelData::CodeSourceGeneralPurpose);
    // The analysis works on the very same tree object, not on a copy.
    EXPECT_EQ(tree->pKernelData()->pRoot(), tree->pParseTree());
    EXPECT_TRUE(tree->pKernelData()->findGlobal("gain"));
    EXPECT_TRUE(tree->pKernelData()->findDependent("result"));
    EXPECT_NE(tree->parseTreeAsString().find("evaluateParameters"), std::string::npos);
}

TEST_F(GeneralPurposeFrontEndCompilerTest, UndeclaredNamesAndSyntaxErrors) {
    const auto unknown = compileCode("void evaluateParameters() { result = other; }");
    EXPECT_GT(nErrors(unknown->errorsAndWarnings()), 0);

    const auto broken = compileCode("void evaluateParameters() {\n  result = ;\n}");
    EXPECT_GT(nErrors(broken->errorsAndWarnings()), 0);
    EXPECT_EQ(broken->errorsAndWarnings()[0].line, 2);
    EXPECT_FALSE(broken->pParseTree());
    EXPECT_FALSE(broken->pKernelData());
    EXPECT_EQ(broken->parseTreeAsString(), "");
}

TEST_F(GeneralPurposeFrontEndCompilerTest, AnalysisFindingsFollowTheCompilesDiagnostics) {
    // A dependent read before it is written: the analysis warns.
    const auto tree = compileCode("void evaluateParameters() { float x = result; result = x + gain; }");
    ASSERT_TRUE(tree->pKernelData());
    EXPECT_EQ(nErrors(tree->errorsAndWarnings()), 0);
    // The compile itself reports nothing here, so the combined list must equal the analysis's own
    // list. The next line makes sure that both are not simply empty.
    EXPECT_EQ(printed(tree->errorsAndWarnings()), printed(tree->pKernelData()->errorsAndWarnings()));
    EXPECT_FALSE(tree->errorsAndWarnings().empty());
}

TEST_F(GeneralPurposeFrontEndCompilerTest, CallerDefinitionsReplaceStandardOnes) {
    // The stray words are compiled unless the macro equals 1. Without a caller definition they
    // reach the parser and give errors; with "1" the preprocessor drops them and the same text
    // compiles without errors.
    const std::string text = "#if QOR_BRISEL_TARGET != 1\n  broken here\n#endif\n"
                             "void evaluateParameters() { result = gain; }";
    EXPECT_GT(nErrors(compileCode(text)->errorsAndWarnings()), 0);
    EXPECT_EQ(nErrors(compileCode(text, {{"QOR_BRISEL_TARGET", "1"}})->errorsAndWarnings()), 0);
}

}  // namespace
}  // namespace Qor::Kernforge::fetest
