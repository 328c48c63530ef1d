#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

#include "framework/kernforge/jit/encoder/CodeListing.h"

namespace WGFShaderCompiler {
namespace {

std::string Hex(const void* p, bool is64Bit) {
    char text[32];
    if (is64Bit)
        std::snprintf(text, sizeof text, "0x%016" PRIx64, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)));
    else
        std::snprintf(text, sizeof text, "0x%08" PRIx32, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

TEST(CodeListingTest, EmptyRangeListsNothing) {
    const uint8_t code[1] = {0xC3};
    EXPECT_EQ(ListCodeInstructions(code, 0, true),
              "x86 decode starting at " + Hex(code, true) + ":\nXED2: 0 instructions decoded\n");
}

TEST(CodeListingTest, StopsAfterTheReturn) {
    // mov eax, 42; add rax, rcx; ret; then filler that must not be listed.
    const uint8_t code[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0x48, 0x01, 0xC8, 0xC3, 0xCC, 0xCC, 0x90};
    const std::string expected = "x86 decode starting at " + Hex(code, true) + ":\n" +
                                 Hex(code, true) + ":\tmov eax, 0x2A\n" +
                                 Hex(code + 5, true) + ":\tadd rax, rcx\n" +
                                 Hex(code + 8, true) + ":\tret\n" +
                                 "XED2: 3 instructions decoded\n";
    EXPECT_EQ(ListCodeInstructions(code, sizeof code, true), expected);
}

TEST(CodeListingTest, UndecodableStartListsNothingAndReportsNoError) {
    const uint8_t code[] = {0x06, 0xC3};  // push es does not exist in 64-bit mode
    EXPECT_EQ(ListCodeInstructions(code, sizeof code, true),
              "x86 decode starting at " + Hex(code, true) + ":\nXED2: 0 instructions decoded\n");
}

TEST(CodeListingTest, TruncatedInstructionAtTheEndEndsTheListing) {
    const uint8_t code[] = {0x90, 0xB8, 0x2A, 0x00};  // nop, then four of mov eax's five bytes
    EXPECT_EQ(ListCodeInstructions(code, sizeof code, true),
              "x86 decode starting at " + Hex(code, true) + ":\n" + Hex(code, true) +
                  ":\tnop\nXED2: 1 instructions decoded\n");
}

TEST(CodeListingTest, ThirtyTwoBitModeUsesEightDigitsAndItsOwnDecoding) {
    const uint8_t code[] = {0x40, 0xC3};  // inc eax in 32-bit mode (a REX prefix in 64-bit mode)
    const std::string listing = ListCodeInstructions(code, sizeof code, false);
    EXPECT_EQ(listing, "x86 decode starting at " + Hex(code, false) + ":\n" + Hex(code, false) + ":\tinc eax\n" +
                           Hex(code + 1, false) + ":\tret\nXED2: 2 instructions decoded\n");
}

}  // namespace
}  // namespace WGFShaderCompiler
