/*
 * Compares the encoder's output with known bytes at the edges of each length, from one byte to
 * six.
 */
#include <gtest/gtest.h>

#include "platform/text/Utf8.h"

TEST(Utf8, EncodesEveryLengthAtItsBoundaries) {
    struct Case { uint32_t cp; std::string bytes; };
    // The zero case gives its length, since a plain literal would stop at the NUL.
    const Case cases[] = {
        {0x00, std::string("\x00", 1)},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD800, "\xED\xA0\x80"},  // surrogates are not refused
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
        {0x200000, "\xF8\x88\x80\x80\x80"},
        {0x3FFFFFF, "\xFB\xBF\xBF\xBF\xBF"},
        {0x4000000, "\xFC\x84\x80\x80\x80\x80"},
        {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
    };
    for (const auto& c : cases) {
        // Starting with text shows that the encoder appends and does not overwrite.
        std::string out = "x";
        talvo::append_utf8_code_point(c.cp, out);
        EXPECT_EQ(out, "x" + c.bytes) << std::hex << c.cp;
    }
}
