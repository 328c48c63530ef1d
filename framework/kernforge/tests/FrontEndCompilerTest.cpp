// The compile every front end runs: definitions in front of the text, one record per kernel,
// the variable map and the functions a kernel uses without defining them.
#include <gtest/gtest.h>

#include <memory>

#include "framework/kernforge/FrontEndCompiler.h"
#include "framework/kernforge/FunctionLibrary.h"
#include "framework/kernforge/LibraryFrontEndCompiler.h"
#include "framework/kernforge/api/Diagnostics.h"
#include "framework/kernforge/parser/ParserUtils.h"
#include "framework/kernforge/tests/FrontEndTestSupport.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge::fetest {
namespace {

using FrontEndCompilerTest = InitializedLibraryTest;

// Runs one compile and hands back its records. The library default is evaluated on each call, so a
// compile without a library of its own gets a fresh empty one; a null pointer would be refused by
// the constructor.
std::vector<FrontEndData> compileText(EShLanguage language, const std::string& text, const Definitions& definitions,
                                      std::shared_ptr<const FunctionLibrary> library = makeShared<FunctionLibrary>()) {
    FrontEndCompiler frontEnd(language, text, 0, std::move(library), definitions, {}, {}, 0);
    return frontEnd.frontEndDatas();
}

// A body that is an error unless the condition holds for the preprocessor.
std::string kernelUnless(const std::string& condition) {
    // The inner parentheses make the negation cover the whole condition: without them, A && B
    // would become !A && B. With MINE defined as 3, the condition "MINE == 3" gives #if !(3 == 3),
    // the broken line is skipped and the kernel compiles.
    return imageKernelText("K", "#if !(" + condition + ")\n  broken here\n#endif\n"
                                "output pixel4 dst;\nvoid evaluatePixel() { dst = pixel4(0.0); }");
}

TEST(FrontEndDefinitions, StandardMapsAndCombine) {
    EXPECT_EQ(standardDefinitions(), (Definitions{{"QOR_BRISEL_TARGET", "0"}, {"QOR_GLINTWORK_VERSION", "10"}}));
    EXPECT_EQ(standardMaterialKernelDefinitions(), (Definitions{{"QOR_GLINTWORK_VERSION", "10"}}));
    const Definitions caller{{"QOR_GLINTWORK_VERSION", "11"}, {"MINE", "x"}};
    // On a name that both maps hold, the second argument wins: version 10 gives way to the
    // caller's 11, while MINE is added and the target stays 0.
    EXPECT_EQ(combine(standardDefinitions(), caller),
              (Definitions{{"MINE", "x"}, {"QOR_BRISEL_TARGET", "0"}, {"QOR_GLINTWORK_VERSION", "11"}}));
    EXPECT_EQ(combine(standardMaterialKernelDefinitions(), {}), standardMaterialKernelDefinitions());
    // The compile text of an image kernel with no caller definitions: name order, then "#line 0".
    EXPECT_EQ(prependDefinitions("K", combine(standardDefinitions(), {})),
              "#define QOR_BRISEL_TARGET  0\n#define QOR_GLINTWORK_VERSION  10\n#line 0\nK");
    EXPECT_EQ(prependDefinitions("K", combine(standardMaterialKernelDefinitions(), {})),
              "#define QOR_GLINTWORK_VERSION  10\n#line 0\nK");
}

TEST_F(FrontEndCompilerTest, DefinitionsReachThePreprocessor) {
    struct Case {
        const char* condition;
        Definitions definitions;
        // False where the caller's 11 has replaced the standard 10, which leaves the broken line
        // live. That row also shows that the others pass because the preprocessor removed the
        // line.
        bool compiles;
    } cases[] = {
        {"QOR_GLINTWORK_VERSION == 10 && QOR_BRISEL_TARGET == 0", standardDefinitions(), true},
        {"QOR_GLINTWORK_VERSION == 11", combine(standardDefinitions(), {{"QOR_GLINTWORK_VERSION", "11"}}), true},
        {"QOR_GLINTWORK_VERSION == 10", combine(standardDefinitions(), {{"QOR_GLINTWORK_VERSION", "11"}}), false},
        {"MINE == 3 && QOR_BRISEL_TARGET == 0", combine(standardDefinitions(), {{"MINE", "3"}}), true},
    };
    for (const auto& c : cases) {
        const auto records = compileText(EShLangImageKernel, kernelUnless(c.condition), c.definitions);
        // A failed compile still yields its one record, and the index below needs it.
        ASSERT_EQ(records.size(), 1u) << c.condition;
        EXPECT_EQ(nErrors(records[0].diagnostics()) == 0, c.compiles) << c.condition;
    }
}

TEST_F(FrontEndCompilerTest, DiagnosticsKeepTheSourcesLineNumbers) {
    const auto records = compileText(EShLangImageKernel, imageKernelText("K", "output pixel4 dst;\n  broken here"),
                                     combine(standardDefinitions(), {{"A", "1"}, {"B", "2"}}));
    ASSERT_EQ(records.size(), 1u);
    ASSERT_GE(records[0].diagnostics().size(), 1u);
    EXPECT_EQ(records[0].diagnostics()[0].line, 6);
    EXPECT_EQ(records[0].diagnostics()[0].id, 0);
}

TEST_F(FrontEndCompilerTest, MaterialKernelsSeeNoTarget) {
    const std::string text =
        "<languageVersion : 1.0;>\nmaterial kernel M\n<namespace : \"t\"; vendor : \"t\"; version : 1;>\n{\n"
        "#ifdef QOR_BRISEL_TARGET\n  broken here\n#endif\n"
        "  output float4 color;\n  void evaluateFragment() { color = float4(0.0); }\n}\n";
    auto records = compileText(EShLangMaterialKernel, text, combine(standardMaterialKernelDefinitions(), {}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(printed(records[0].diagnostics()), std::vector<std::string>());
    // #ifdef asks only whether the name exists, so a caller's definition of "0" is enough to bring
    // the broken line in. The first compile passed because the standard material definitions leave
    // the name out.
    records = compileText(EShLangMaterialKernel, text,
                          combine(standardMaterialKernelDefinitions(), {{"QOR_BRISEL_TARGET", "0"}}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_GT(nErrors(records[0].diagnostics()), 0);
}

TEST_F(FrontEndCompilerTest, VariableMapHoldsOnlyKernelLevelVariables) {
    const auto records = compileText(
        EShLangImageKernel,
        imageKernelText("K", "input image4 src;\noutput pixel4 dst;\nparameter float gain;\n"
                             "dependent float scale;\nconst float k = 2.0;\n"
                             "void evaluateDependents() { scale = gain * k; }\n"
                             "void evaluatePixel() { float local = 1.0; dst = sampleNearest(src, outCoord()) * scale * local; }"),
        standardDefinitions());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(printed(records[0].diagnostics()), std::vector<std::string>());
    std::vector<std::string> names;
    for (const auto& [name, variable] : records[0].variableMap()) names.push_back(name);
    // In name order, not in the order of declaration. The constant k and the variable local to
    // evaluatePixel are left out, though the kernel's code uses both.
    EXPECT_EQ(names, (std::vector<std::string>{"dst", "gain", "scale", "src"}));
    EXPECT_EQ(records[0].kernelName(), "K");
    // The namespace, vendor and version that imageKernelText writes into the header.
    EXPECT_EQ(records[0].kernelMetadata().size(), 3u);
    // sampleNearest and outCoord are called but not defined in the text; as built-ins they do not
    // count as declared symbols.
    EXPECT_TRUE(records[0].declaredSymbols().empty());
}

TEST_F(FrontEndCompilerTest, MetadataHeaderKeepsMetadataAndNoVariables) {
    // The body declares a parameter and an output, yet this language hands back only the name and
    // the metadata, here the two entries vendor and version.
    const auto records = compileText(EShLangKernelMetadata,
                                     "<languageVersion : 1.0;>\nkernel K < vendor : \"v\"; version : 2; >\n"
                                     "{ parameter float gain; output pixel4 dst; }\n",
                                     standardDefinitions());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kernelName(), "K");
    EXPECT_EQ(records[0].kernelMetadata().size(), 2u);
    EXPECT_TRUE(records[0].variableMap().empty());
}

// A function the kernel declares but never defines is a declared symbol. An imported library's
// functions are not: the driver joins the library's tree into the kernel's before the records
// are made, so they are defined there.
TEST_F(FrontEndCompilerTest, FunctionsUsedButNotDefinedAreDeclaredSymbols) {
    LibraryFrontEndCompiler libraries({"<languageVersion : 1.0;>\nlibrary Lib { float twice(float x) { return 2.0 * x; } }"},
                                      {});
    ASSERT_EQ(printed(libraries.functionLibrary()->errorsAndWarnings()), std::vector<std::string>());
    const auto records = compileText(
        EShLangMaterialKernel,
        "<languageVersion : 1.0;>\nmaterial kernel M\n<namespace : \"t\"; vendor : \"t\"; version : 1;>\n{\n"
        "  import Lib;\n  output float4 color;\n  float4 shade(float4 c);\n  float own(float x) { return x; }\n"
        "  void evaluateFragment() { color = shade(float4(Lib::twice(own(1.0)))); }\n}\n",
        standardMaterialKernelDefinitions(), libraries.functionLibrary());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(printed(records[0].diagnostics()), std::vector<std::string>());
    std::vector<std::string> declared;
    for (const auto& f : records[0].declaredSymbols()) declared.push_back(f->getName());
    // The names carry their parameter types: a parenthesis, then one code ended by a semicolon for
    // each parameter, so shade(float4) reads "shade(vf4;". own is defined in the kernel and
    // Lib::twice in the joined library, so neither is listed.
    EXPECT_EQ(declared, std::vector<std::string>{"shade(vf4;"});
}

TEST_F(FrontEndCompilerTest, RefusesANullLibraryAndUnknownLanguages) {
    EXPECT_EQ(thrownText([] { FrontEndCompiler(EShLangImageKernel, "", 0, nullptr, {}, {}, {}, 0); }),
              "pFunctionLibrary");
    // A real library is passed so that the null check tested above cannot be what throws.
    EXPECT_EQ(thrownText([] {
                  FrontEndCompiler(EShLangCount, "", 0, makeShared<FunctionLibrary>(), {}, {}, {}, 0);
              }),
              "Not implemented: Language not supported for compilation\n");
}

TEST_F(FrontEndCompilerTest, EmptyTextIsADiagnosticNotAnException) {
    const auto records = compileText(EShLangImageKernel, "", standardDefinitions());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].parseTree());
    EXPECT_EQ(printed(records[0].diagnostics()),
              std::vector<std::string>{"E|0:0: No kernel found (possibly empty file)"});
}

}  // namespace
}  // namespace Qor::Kernforge::fetest
