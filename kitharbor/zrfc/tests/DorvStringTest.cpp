#include <gtest/gtest.h>

#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvString.h"
#include "kitharbor/zrfc/DorvVersionNumber.h"
#include "kitharbor/zrfc/Unicode.h"

#include <string>
#include <vector>

namespace {

std::string narrow(const std::u16string& s) { return talvo::utf16_to_utf8(s); }

TEST(DorvString, FindsWithoutCase) {
    struct Case { const char16_t* text; const char16_t* find; int start; int expected; };
    const Case cases[] = {
        {u"abcb", u"B", 2, 3},
        {u"abcb", u"B", 0, 1},
        {u"ABCB", u"cb", 0, 2},
        {u"abc", u"x", 0, -1},
        {u"abc", u"a", 4, -1},    // start beyond the end
        {u"abc", u"a", -1, -1},
        {u"abc", nullptr, 0, -1},
        {u"C:\\PROGRAM FILES\\x", u"\\program files\\", 0, 2},
        {u"\u00C9T\u00C9", u"\u00e9t\u00e9", 0, 0},  // letters beyond ASCII too
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDorvString(c.text).FindNoCase(c.find, c.start), c.expected)
            << narrow(c.text) << " / " << (c.find ? narrow(c.find) : "null") << " @" << c.start;
}

TEST(DorvString, ReplacesWithoutCaseAndNeverRescans) {
    struct Case {
        const char16_t* text; const char16_t* from; const char16_t* to;
        const char16_t* expected; int count;
    };
    const Case cases[] = {
        {u"xabcx", u"abc", u"ABC", u"xABCx", 1},
        {u"aaa", u"a", u"aa", u"aaaaaa", 3},
        {u"C:\\Users\\Ana\\AppData\\x\\ana\\", u"\\ana\\", u"\\bob\\", u"C:\\Users\\bob\\AppData\\x\\bob\\", 2},
        {u"abc", u"abc", u"abc", u"abc", 0},  // equal texts change nothing
        {u"abc", u"ABC", u"abc", u"abc", 1},  // differing only in case they do
        {u"abc", u"", u"x", u"abc", 0},
        {u"abc", nullptr, u"x", u"abc", 0},
        {u"abc", u"b", nullptr, u"abc", 0},
        {u"", u"a", u"b", u"", 0},
        {u"abab", u"B", u"", u"aa", 2},
    };
    for (const auto& c : cases) {
        CDorvString s(c.text);
        EXPECT_EQ(s.ReplaceNoCase(c.from, c.to), c.count) << narrow(c.text);
        EXPECT_EQ(s, std::u16string(c.expected)) << narrow(c.text);
    }
}

TEST(DorvString, TellsPlainAscii) {
    EXPECT_TRUE(CDorvString(u"").IsPlainAscii());
    EXPECT_TRUE(CDorvString(u"a\r\n\tb\x7F").IsPlainAscii());
    EXPECT_FALSE(CDorvString(u"a\x0C").IsPlainAscii());
    EXPECT_FALSE(CDorvString(u"a\x80").IsPlainAscii());
    EXPECT_FALSE(CDorvString(std::u16string(1, u'\0')).IsPlainAscii());
    EXPECT_TRUE(CDorvString(u"x").IsPlainText());
}

TEST(DorvOS, SplitsAtSeparators) {
    struct Case { std::u16string source; const char16_t* sep; std::vector<std::u16string> pieces; };
    const Case cases[] = {
        {u"a,,b,", u",", {u"a", u"", u"b"}},
        {u",a", u",", {u"", u"a"}},
        {u"abc", u",", {u"abc"}},
        {u"", u",", {}},
        {u"a::b::", u"::", {u"a", u"b"}},
        {u"abc", u"", {u"abc"}},  // an empty separator gives the source whole
        {u"", nullptr, {}},
    };
    for (const auto& c : cases) {
        CDorvStringVector pieces;
        pieces.Add(u"kept");  // the list is appended to, never cleared
        CDorvOS::SplitString(c.source, c.sep, pieces);
        ASSERT_EQ(pieces.size(), c.pieces.size() + 1) << narrow(c.source);
        for (size_t i = 0; i < c.pieces.size(); ++i)
            EXPECT_EQ(pieces[i + 1], c.pieces[i]) << narrow(c.source) << " piece " << i;
    }
}

TEST(DorvOS, WidensAnsiCharacters) {
    std::u16string s = u"v";
    CDorvOS::AppendAnsiChars("6.0.412", s);
    CDorvOS::AppendAnsiChars("\xE9", s);
    CDorvOS::AppendAnsiChars(nullptr, s);
    EXPECT_EQ(s, u"v6.0.412\u00E9");
}

struct VersionCase {
    const char16_t* text;
    int16_t major, minor, build;
    const char16_t* suffix;
};

TEST(DorvVersionNumber, ParsesTexts) {
    const VersionCase cases[] = {
        {u"6.0.412", 6, 0, 412, u""},
        {u"12", 12, 0, 0, u""},
        {u"1.2.3.4.5", 1, 2, 3, u"4.5"},
        {u"1.2.3 beta", 1, 2, 3, u""},
        {u"v1.2", 0, 2, 0, u""},
        {u"1.2.", 1, 2, 0, u""},
        {u"", 0, 0, 0, u""},
        {u"0.0.0.a", 0, 0, 0, u"a"},
        {u"  -3.+4.\t5", -3, 4, 5, u""},
        {u"65537.70000.-1", 1, 4464, -1, u""},  // only the low 16 bits remain
        {u"40000", -25536, 0, 0, u""},
        {u"1.2.3.", 1, 2, 3, u""},
    };
    for (const auto& c : cases) {
        CDorvVersionNumber v(c.text);
        EXPECT_EQ(v.major, c.major) << narrow(c.text);
        EXPECT_EQ(v.minor, c.minor) << narrow(c.text);
        EXPECT_EQ(v.build, c.build) << narrow(c.text);
        EXPECT_EQ(v.suffix, std::u16string(c.suffix)) << narrow(c.text);
        // The text form parses back to the same four values.
        CDorvVersionNumber back(v.ToString());
        EXPECT_EQ(back.Compare(v), 0) << narrow(v.ToString());
    }
    CDorvVersionNumber fromNull(static_cast<const char16_t*>(nullptr));
    EXPECT_TRUE(fromNull.IsEmpty());
    EXPECT_TRUE(CDorvVersionNumber(u"").IsEmpty());
    EXPECT_FALSE(CDorvVersionNumber(u"0.0.0.a").IsEmpty());
}

TEST(DorvVersionNumber, PrintsAndSets) {
    CDorvVersionNumber v;
    v.Set(-1, 0, 0, nullptr);
    EXPECT_EQ(v.ToString(), u"-1.0.0");
    v.Set(1, 2, 3, u"rc.1");
    EXPECT_EQ(v.ToString(), u"1.2.3.rc.1");
    EXPECT_EQ(v.GetMajor(), 1);
    v.Set(-2, 0, 0, u"");
    EXPECT_EQ(v.GetMajor(), 0xFFFE);
    EXPECT_TRUE(CDorvVersionNumber(u"5.0").IsMajorAtLeast(5));
    EXPECT_FALSE(CDorvVersionNumber(u"4.9").IsMajorAtLeast(5));
}

TEST(DorvVersionNumber, OrdersByNumbersThenSuffixText) {
    struct Case { const char16_t* a; const char16_t* b; int sign; };
    const Case cases[] = {
        {u"2.0", u"1.99.99", 1},
        {u"1.2.3", u"1.2.3.0", -1},    // no suffix sorts first
        {u"1.2.3.10", u"1.2.3.9", -1},  // suffixes compare as text
        {u"1.2.3.b", u"1.2.3.B", 1},    // with case
        {u"1.2.3", u"1.2.3", 0},
        {u"1.10", u"1.9", 1},
        {u"-1.0", u"0.0", -1},
        {u"1.0.0", u"1.0.1", -1},
    };
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const auto& c : cases) {
        CDorvVersionNumber a(c.a), b(c.b);
        EXPECT_EQ(sign(a.Compare(b)), c.sign) << narrow(c.a) << " vs " << narrow(c.b);
        EXPECT_EQ(sign(b.Compare(a)), -c.sign);
        EXPECT_EQ(a < b, c.sign < 0);
        EXPECT_EQ(a > b, c.sign > 0);
        EXPECT_EQ(a >= b, c.sign >= 0);
        EXPECT_EQ(a <= b, c.sign <= 0);
        EXPECT_EQ(a > c.b, c.sign > 0);
        EXPECT_EQ(a <= c.b, c.sign <= 0);
        EXPECT_EQ(a >= c.b, c.sign >= 0);
    }
    EXPECT_TRUE(CDorvVersionNumber(u"12.0.0") <= u"12.0");
    EXPECT_TRUE(CDorvVersionNumber(u"11.5.0") <= u"12.0");
    EXPECT_FALSE(CDorvVersionNumber(u"12.0.1") <= u"12.0");
}

}  // namespace
