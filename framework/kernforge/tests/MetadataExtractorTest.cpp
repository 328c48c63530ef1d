// Kernel names and metadata read from a metadata header, and the definition-map writers.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/kernforge/KernelFrontEndMetadataExtractor.h"
#include "framework/kernforge/tests/FrontEndTestSupport.h"

namespace Qor::Kernforge::fetest {
namespace {

using MetadataExtractorTest = InitializedLibraryTest;

// Flattens each kernel into one string, its name, a colon and a newline followed by the printed
// metadata, so tests can search a kernel's entries separately.
std::vector<std::string> extracted(const std::string& text, const std::map<std::string, std::string>& definitions = {}) {
    std::vector<std::string> out;
    const KernelFrontEndMetadataExtractor extractor(text, definitions);
    for (const auto& k : extractor.kernels()) {
        std::ostringstream entries;
        printParameterVector(entries, k.metadata());
        out.push_back(k.name() + ":\n" + entries.str());
    }
    return out;
}

// A plain TEST, so the initializing fixture is not involved; the library must still be
// uninitialized when this runs. Empty text is not the cause of the exception, since
// ErrorsAreNotReported accepts it after initialization.
TEST(MetadataExtractorBeforeInitialize, Throws) {
    EXPECT_EQ(thrownText([] { KernelFrontEndMetadataExtractor("", {}); }),
              "Kernforge library must be initialized before use");
}

TEST_F(MetadataExtractorTest, KernelsInDeclarationOrder) {
    // Second is declared before First, so sorting by name would fail the checks. Each kernel also
    // has keys the other lacks, which shows that metadata does not leak between them.
    const auto kernels = extracted(
        "<languageVersion : 1.0;>\n"
        "kernel Second < vendor : \"v\"; version : 2; > { input image4 src; output pixel4 dst; }\n"
        "kernel First < namespace : \"n\"; > { output float o; }\n");
    ASSERT_EQ(kernels.size(), 2u);
    EXPECT_EQ(kernels[0].substr(0, 8), "Second:\n");
    EXPECT_NE(kernels[0].find("vendor"), std::string::npos);
    EXPECT_NE(kernels[0].find("version"), std::string::npos);
    EXPECT_EQ(kernels[0].find("namespace"), std::string::npos);
    EXPECT_EQ(kernels[1].substr(0, 7), "First:\n");
    EXPECT_NE(kernels[1].find("namespace"), std::string::npos);
    EXPECT_EQ(kernels[1].find("vendor"), std::string::npos);
}

// Without caller definitions the macro already has a value containing 10. The caller's 11 must
// take its place, hence the check that 10 is gone.
TEST_F(MetadataExtractorTest, CallerDefinitionsReplaceStandardOnes) {
    const std::string text = "<languageVersion : 1.0;>\nkernel K < version : QOR_GLINTWORK_VERSION; > { x; }\n";
    const auto standard = extracted(text);
    const auto replaced = extracted(text, {{"QOR_GLINTWORK_VERSION", "11"}});
    ASSERT_EQ(standard.size(), 1u);
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_NE(standard[0].find("10"), std::string::npos) << standard[0];
    EXPECT_NE(replaced[0].find("11"), std::string::npos) << replaced[0];
    EXPECT_EQ(replaced[0].find("10"), std::string::npos) << replaced[0];
}

// The results are discarded: only the absence of an exception is fixed here, not which kernels
// come back.
TEST_F(MetadataExtractorTest, ErrorsAreNotReported) {
    // Whatever the driver returns for a broken header; never an exception.
    EXPECT_NO_THROW(extracted("<languageVersion : 1.0;>\nkernel K < v : 1.5; > { x; }"));
    EXPECT_NO_THROW(extracted(""));
}

TEST(DefinitionWriters, MapsAndListsOfMaps) {
    std::ostringstream empty;
    empty << std::map<std::string, std::string>();
    EXPECT_EQ(empty.str(), "");
    std::ostringstream one;
    // Inserted as b, a but printed as a, b, because std::map iterates in key order.
    one << std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}};
    EXPECT_EQ(one.str(), "  a --> 1\n  b --> 2\n");
    std::ostringstream three;
    // The printed index is the position in the list. The empty map at position 1 gets no heading,
    // so the numbering goes from 0 to 2.
    three << std::vector<std::map<std::string, std::string>>{{{"a", "1"}}, {}, {{"c", "3"}}};
    EXPECT_EQ(three.str(), "kernel index: 0\n  a --> 1\nkernel index: 2\n  c --> 3\n");
}

}  // namespace
}  // namespace Qor::Kernforge::fetest
