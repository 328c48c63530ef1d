/*
 * Checks the two ends of the scanner's input path: the definitions put in front of a kernel's
 * source, and the refill call that passes preprocessed tokens to the scanner. A
 * PreprocessorSession supplies the live preprocessor state that the refill reads from.
 */
#include "framework/kernforge/parser/ParserUtils.h"

#include <gtest/gtest.h>

#include "framework/kernforge/parser/tests/PreprocessorHarness.h"
#include "framework/kernforge/parser_image_kernel/engine/ScannerFailure.h"

namespace Qor::Kernforge {
namespace {

using test::PreprocessorSession;

TEST(DefinitionsPrologue, Forms) {
    EXPECT_EQ(prependDefinitions("kernel", {}), "#line 0\nkernel");
    // Definitions come out ordered by name, not in the order given.
    EXPECT_EQ(prependDefinitions("k", {{"B", "2"}, {"A", "1"}}), "#define A  1\n#define B  2\n#line 0\nk");
    EXPECT_EQ(prependDefinitions("", {{"E", ""}}), "#define E  \n#line 0\n");
}

TEST(DefinitionsPrologue, KernelLinesCountFromOne) {
    const std::string text = prependDefinitions("A __LINE__\nB __LINE__", {{"A", "1"}, {"B", "two"}});
    PreprocessorSession session(text);
    EXPECT_EQ(session.readJoined(), "1 1 two 2");
    EXPECT_TRUE(session.diagnostics().empty());
}

TEST(ScannerInput, OneTokenPerRefillEachFollowedByABlank) {
    PreprocessorSession session("kernel Foo\n<");
    char buffer[8192];
    std::string received;
    for (int n; (n = readScannerInput(buffer, sizeof buffer)) != 0;) {
        received += std::string(buffer, std::size_t(n));
        received += '|';
    }
    EXPECT_EQ(received, "kernel |Foo |< |");
    // Reading past the end keeps returning 0.
    EXPECT_EQ(readScannerInput(buffer, sizeof buffer), 0);
}

// A scanner failure, which the scanner entry turns into the compile's error (the front ends'
// tests see it as the kernel's diagnostic).
TEST(ScannerInput, ATokenThatDoesNotFitIsAScannerFailure) {
    // With its quotes the string is 9002 characters, more than the 8192 available.
    PreprocessorSession session("\"" + std::string(9000, 's') + "\" x");
    char buffer[8192];
    try {
        readScannerInput(buffer, sizeof buffer);
        ADD_FAILURE();
    } catch (const ScannerFailure& e) {
        EXPECT_STREQ(e.what(), "input buffer overflow, can't enlarge buffer because scanner uses REJECT");
    }
}

TEST(ScannerInput, TokenOfExactlyTheRoomMinusOneFits) {
    PreprocessorSession session(std::string(15, 'a'));
    char buffer[16];
    // The 15 characters and the added blank fill all 16 bytes; no terminating zero is counted.
    EXPECT_EQ(readScannerInput(buffer, 16), 16);
    EXPECT_EQ(std::string(buffer, 16), std::string(15, 'a') + " ");
}

}  // namespace
}  // namespace Qor::Kernforge
