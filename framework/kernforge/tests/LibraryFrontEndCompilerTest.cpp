// Function libraries compiled after the libraries they import; cycles and missing imports as
// one ordering diagnostic; look-ups by name.
#include <gtest/gtest.h>

#include <algorithm>

#include <sstream>
#include <string>
#include <vector>

#include "framework/kernforge/FunctionLibrary.h"
#include "framework/kernforge/LibraryFrontEndCompiler.h"
#include "framework/kernforge/api/Diagnostics.h"
#include "framework/kernforge/parser/ParseTreeDump.h"
#include "framework/kernforge/tests/FrontEndTestSupport.h"

namespace Qor::Kernforge::fetest {
namespace {

using LibraryFrontEndCompilerTest = InitializedLibraryTest;

// A library `name` importing `imports`, with one function `name_f` that calls the first
// import's function (so a wrong order would not compile).
std::string library(const std::string& name, const std::vector<std::string>& imports = {}) {
    std::string text = "<languageVersion : 1.0;>\nlibrary " + name + " {\n";
    for (const auto& i : imports) text += "import " + i + ";\n";
    const std::string call = imports.empty() ? "x" : imports[0] + "::" + imports[0] + "_f(x)";
    return text + "float " + name + "_f(float x) { return " + call + "; }\n}\n";
}

// Recovers the order from text positions: the offset of each name's first `A::A_f(` style match is
// paired with the name, and sorting the pairs puts the smallest offset first. This works only for
// functions named the way library() names them.
std::vector<std::string> compileOrder(const FunctionLibrary& functions, const std::vector<std::string>& names) {
    // The parse-tree text holds each library's dump in the order they were added.
    const std::string text = functions.parseTreeAsString();
    std::vector<std::pair<std::size_t, std::string>> found;
    for (const auto& n : names) {
        const auto at = text.find(n + "::" + n + "_f(");
        // A name absent from the dump is left out, so a caller may ask for more names than were
        // compiled.
        if (at != std::string::npos) found.emplace_back(at, n);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> order;
    for (const auto& [at, n] : found) order.push_back(n);
    return order;
}

TEST_F(LibraryFrontEndCompilerTest, EmptyListGivesAnEmptyLibrary) {
    LibraryFrontEndCompiler compiler({}, {});
    EXPECT_EQ(compiler.functionLibrary()->nLibraries(), 0);
    EXPECT_TRUE(compiler.functionLibrary()->errorsAndWarnings().empty());
    EXPECT_EQ(compiler.functionLibrary()->parseTreeAsString(), "");
}

TEST_F(LibraryFrontEndCompilerTest, CompilesLibrariesAfterTheirImports) {
    // A library whose import is not ready is passed over while later ones go ahead. For inputs A
    // (needs D), B, C, D the expected order is B, C, D, A; pulling D forward on demand would give
    // D, A, B, C and fail.
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::vector<std::string> order;
    } cases[] = {
        {"B, A, C", {library("A", {"B"}), library("B"), library("C", {"A"})}, {"B", "A", "C"}},
        {"B, C, D, A", {library("A", {"D"}), library("B"), library("C"), library("D")}, {"B", "C", "D", "A"}},
    };
    for (const auto& c : cases) {
        LibraryFrontEndCompiler compiler(c.texts, {});
        const auto functions = compiler.functionLibrary();
        EXPECT_EQ(printed(functions->errorsAndWarnings()), std::vector<std::string>()) << c.name;
        EXPECT_EQ(functions->nLibraries(), int(c.texts.size())) << c.name;
        // The first case has no D, which compileOrder drops, so one list of names serves both
        // cases.
        EXPECT_EQ(compileOrder(*functions, {"A", "B", "C", "D"}), c.order) << c.name;
    }
}

TEST_F(LibraryFrontEndCompilerTest, CyclesAndMissingImportsAreOneDiagnostic) {
    const std::string recursion = " could not import everything it needs (possible illegal library recursion)";
    {
        // Each library needs the other, so neither can go first; the ordering error names A, the
        // first input.
        LibraryFrontEndCompiler compiler({library("A", {"B"}), library("B", {"A"})}, {});
        const auto diagnostics = printed(compiler.functionLibrary()->errorsAndWarnings());
        ASSERT_GE(diagnostics.size(), 1u);
        EXPECT_EQ(diagnostics[0], "E|0:0: A" + recursion);
        // Both are still compiled, A first: its import of B is missing then.
        EXPECT_EQ(diagnostics[1], "E|0:3: 'B' : Could not import library ");
    }
    {
        // B imports nothing and must survive A's failure. In the second error, 1 is A's position
        // in the input list and 3 is the line of its import statement; the ordering error carries
        // 0:0 instead.
        LibraryFrontEndCompiler compiler({library("B"), library("A", {"Missing"})}, {});
        const auto functions = compiler.functionLibrary();
        const auto diagnostics = printed(functions->errorsAndWarnings());
        ASSERT_GE(diagnostics.size(), 2u);
        EXPECT_EQ(diagnostics[0], "E|0:0: A" + recursion);
        EXPECT_EQ(diagnostics[1], "E|1:3: 'Missing' : Could not import library ");
        EXPECT_TRUE(functions->hasLibrary("B"));
        EXPECT_FALSE(functions->hasLibrary("A"));  // a text that did not compile adds no library
    }
    {
        // The diagnostic names the library where the ordering stopped, not the importer.
        LibraryFrontEndCompiler compiler({library("C", {"A"}), library("A", {"Missing"})}, {});
        // A holds the unresolvable import, yet the error names C, the first input, which is itself
        // stuck waiting for A.
        const auto diagnostics = printed(compiler.functionLibrary()->errorsAndWarnings());
        ASSERT_GE(diagnostics.size(), 1u);
        EXPECT_EQ(diagnostics[0], "E|0:0: C" + recursion);
    }
}

TEST_F(LibraryFrontEndCompilerTest, LookUpsByName) {
    // Same library name as input 0 but a different function, so the checks below can tell which A
    // a look-up returns.
    const std::string secondA = "<languageVersion : 1.0;>\nlibrary A {\nfloat other(float x) { return x; }\n}\n";
    LibraryFrontEndCompiler compiler({library("A"), library("B", {"A"}), secondA}, {});
    const auto functions = compiler.functionLibrary();
    // Duplicate names are neither merged nor rejected: both A texts count.
    EXPECT_EQ(functions->nLibraries(), 3);
    EXPECT_TRUE(functions->hasLibrary("A"));
    EXPECT_FALSE(functions->hasLibrary("Z"));
    EXPECT_FALSE(functions->hasLibrary("a"));
    const auto& b = functions->libraryData("B");
    EXPECT_EQ(b.name, "B");
    EXPECT_EQ(b.imports, std::vector<std::string>{"A"});
    EXPECT_TRUE(b.parseTree);
    EXPECT_TRUE(b.kernelData);
    EXPECT_FALSE(b.symbols.empty());
    // Both A are kept; the one compiled first (input 0) is the one found.
    std::ostringstream firstA;
    Diagnostics scratch;
    // Dumps only the tree that the look-up returns. Finding A_f but not `other` identifies the
    // first A, while the full dump checked afterwards still contains the second.
    outputTree(functions->libraryData("A").parseTree, firstA, scratch);
    EXPECT_NE(firstA.str().find("A::A_f("), std::string::npos);
    EXPECT_EQ(firstA.str().find("other"), std::string::npos);
    EXPECT_NE(functions->parseTreeAsString().find("A::other("), std::string::npos);
    // An unknown name throws instead of returning an empty entry. The expected text is the failed
    // condition itself, so rewording that condition in the look-up breaks this check.
    EXPECT_EQ(thrownText([&] { functions->libraryData("Z"); }), "i != libraries_.end()");
}

TEST_F(LibraryFrontEndCompilerTest, UsesOnlyTheCallersDefinitions) {
    // Both conditional blocks hold text that cannot compile, so a run without diagnostics proves
    // both were skipped: QOR_GLINTWORK_VERSION is undefined here, and MINE is defined by the
    // caller.
    const std::string text = "<languageVersion : 1.0;>\nlibrary L {\n#ifdef QOR_GLINTWORK_VERSION\n broken here\n#endif\n"
                             "#ifndef MINE\n broken too\n#endif\nfloat f(float x) { return x; }\n}\n";
    LibraryFrontEndCompiler compiler({text}, {{"MINE", "1"}});
    EXPECT_EQ(printed(compiler.functionLibrary()->errorsAndWarnings()), std::vector<std::string>());
    EXPECT_EQ(compiler.functionLibrary()->nLibraries(), 1);
}

}  // namespace
}  // namespace Qor::Kernforge::fetest
