/*
 * Pins the behaviour of the talvo conversions between UTF-8, UTF-16 and single code points, in
 * both directions. Small helpers run the iterator-based converters over whole strings and turn a
 * thrown runtime_error into its text. The tests fix the lenient sides of the decoder as well as
 * its errors, then check that encoding followed by decoding gives back the starting value.
 */
#include <gtest/gtest.h>

#include "kitharbor/zrfc/Unicode.h"

#include <iterator>
#include <string>
#include <vector>

namespace {

std::u16string toUtf16(const std::string& bytes) {
    std::u16string out;
    talvo::convert_utf8_to_utf16(bytes.begin(), bytes.end(), std::back_inserter(out));
    return out;
}

std::string toUtf8(const std::u16string& units) {
    std::string out;
    talvo::convert_utf16_to_utf8(units.begin(), units.end(), std::back_inserter(out));
    return out;
}

// Takes a plain function pointer, which lambdas without captures convert to. An exception of
// another type is not caught here and fails the calling test.
std::string errorOf(void (*f)()) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(Unicode, DecodesUtf8SequencesOfEveryLength) {
    struct Case { std::string bytes; uint32_t cp; };
    // For three bytes the lead gives four bits and each follower six: E2 82 AC is 0x2 << 12, 0x02
    // << 6 and 0x2C, together 0x20AC.
    const Case cases[] = {
        {"A", 0x41},
        {"\xC3\xA9", 0xE9},
        {"\xE2\x82\xAC", 0x20AC},
        {"\xF0\x90\x80\x80", 0x10000},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF},
        {"\xF8\x88\x80\x80\x80", 0x200000},
        {"\xFD\xBF\xBF\xBF\xBF\xBF", 0x7FFFFFFF},
        {"\xC0\x80", 0},            // overlong forms are accepted
        {"\xED\xA0\x80", 0xD800},   // surrogates pass like any value
        {"\xC3\x41", 0xC1},  // following bytes are not checked: (0x03 << 6) OR 0x41
    };
    for (const auto& c : cases) {
        // Starts at a value no case expects, so a reader that leaves it untouched is noticed even
        // where the result should be 0.
        uint32_t cp = 0xDEAD;
        const char* begin = c.bytes.data();
        const char* end = begin + c.bytes.size();
        // The returned position must be the end, which shows that the whole sequence was consumed
        // and not just its lead byte.
        EXPECT_EQ(talvo::read_utf8_code_point(begin, end, cp), end) << c.bytes;
        EXPECT_EQ(cp, c.cp) << c.bytes;
        // The string-iterator form behaves the same.
        uint32_t cp2 = 0;
        EXPECT_EQ(talvo::read_utf8_code_point(c.bytes.begin(), c.bytes.end(), cp2), c.bytes.end());
        EXPECT_EQ(cp2, c.cp);
    }
}

TEST(Unicode, ReportsIllFormedInputWithItsFixedTexts) {
    EXPECT_EQ(errorOf([] { toUtf16("\x80"); }), "unicode: ill-defined utf8 (< 192)");
    EXPECT_EQ(errorOf([] { toUtf16("\xFE"); }), "unicode: ill-defined utf8 (>= 254)");
    EXPECT_EQ(errorOf([] { toUtf16("\xFF"); }), "unicode: ill-defined utf8 (>= 254)");
    // The lead byte C3 promises one follower and E2 two, so both inputs end too early.
    EXPECT_EQ(errorOf([] { toUtf16("\xC3"); }), "unicode: utf32 conversion ran out of input");
    EXPECT_EQ(errorOf([] { toUtf16("\xE2\x82"); }), "unicode: utf32 conversion ran out of input");
    EXPECT_EQ(errorOf([] { toUtf8(u"\xDC00"); }),
              "unicode: utf16 low surrogate found without high surrogate");
    EXPECT_EQ(errorOf([] { toUtf8(u"a\xD800"); }),
              "unicode: utf16 high surrogate found without low surrogate");
}

TEST(Unicode, KeepsUnitsWrittenBeforeAnError) {
    // Output goes straight through the back inserter while decoding runs, so a and b stay in the
    // string when 0x80 throws, and z is never reached.
    std::u16string out;
    const std::string bytes = "ab\x80z";
    EXPECT_THROW(talvo::convert_utf8_to_utf16(bytes.begin(), bytes.end(), std::back_inserter(out)),
                 std::runtime_error);
    EXPECT_EQ(out, u"ab");
}

TEST(Unicode, Utf16DecodingOfPairsAndOddPairs) {
    struct Case { std::u16string units; uint32_t cp; };
    // The odd pair shows the arithmetic: 0x10000 + (0xD800 - 0xD800) * 0x400 + (0x0041 - 0xDC00)
    // gives 0x2441.
    const Case cases[] = {
        {u"\xD800\xDC00", 0x10000},
        {u"\xDBFF\xDFFF", 0x10FFFF},
        {u"\xD800\x0041", 0x2441},  // the second unit's range is not checked
        {u"\xFFFF", 0xFFFF},
    };
    for (const auto& c : cases) {
        uint32_t cp = 0;
        EXPECT_EQ(talvo::read_utf16_code_point(c.units.begin(), c.units.end(), cp), c.units.end());
        EXPECT_EQ(cp, c.cp);
    }
    // At the end the position and the out value stay as they were.
    std::u16string empty;
    uint32_t cp = 7;
    EXPECT_EQ(talvo::read_utf16_code_point(empty.begin(), empty.end(), cp), empty.end());
    EXPECT_EQ(cp, 7u);
}

TEST(Unicode, EncodesAndRoundTrips) {
    std::u16string units;
    // Pairs hold the value less 0x10000: here 0 gives D800 DC00, and 0xFFFFF on the next line sets
    // all ten bits in both halves, giving DBFF DFFF.
    talvo::append_utf16_code_point(0x10000, std::back_inserter(units));
    talvo::append_utf16_code_point(0x10FFFF, std::back_inserter(units));
    talvo::append_utf16_code_point(0x20AC, std::back_inserter(units));
    EXPECT_EQ(units, (std::u16string{0xD800, 0xDC00, 0xDBFF, 0xDFFF, 0x20AC}));

    std::vector<unsigned char> bytes;
    // The six-byte form has one bit in the lead and six in each of five followers, 31 in all, so
    // this is the largest value it can hold.
    talvo::append_utf8_code_point(0x7FFFFFFF, std::back_inserter(bytes));
    EXPECT_EQ(bytes, (std::vector<unsigned char>{0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}));

    EXPECT_EQ(toUtf8(u"\u00E9"), "\xC3\xA9");
    EXPECT_EQ(toUtf16(""), u"");
    EXPECT_EQ(toUtf8(u""), "");
    // Every code point up to 0x10FFFF other than surrogates survives both directions; the
    // surrogates survive UTF-8 on their own.
    for (uint32_t cp = 0; cp <= 0x10FFFF; cp += (cp < 0x10000 ? 1 : 97)) {
        // Values below 0x10000 are tried one by one; from there on the loop steps by 97, so the
        // higher planes are sampled.
        std::string utf8;
        talvo::append_utf8_code_point(cp, utf8);
        uint32_t back = 0;
        talvo::read_utf8_code_point(utf8.begin(), utf8.end(), back);
        ASSERT_EQ(back, cp);
        // A lone surrogate cannot be read back from UTF-16, where it counts as half a pair, so
        // only its UTF-8 trip is checked.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        std::u16string u16;
        talvo::append_utf16_code_point(cp, std::back_inserter(u16));
        back = 0;
        talvo::read_utf16_code_point(u16.begin(), u16.end(), back);
        ASSERT_EQ(back, cp);
    }
    // The letter e is written as \x65 because a plain e after \x9F would be read as one more hex
    // digit of that escape. The sample has sequences of one to four bytes.
    const std::string sample = "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC \xF0\x9F\x98\x80";
    EXPECT_EQ(toUtf8(toUtf16(sample)), sample);
    EXPECT_EQ(talvo::utf16_to_utf8(talvo::utf8_to_utf16(sample)), sample);
}

}  // namespace
