#include "kitharbor/kelmcore/Format.h"

#include "kitharbor/kelmcore/Strings.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kelmcore;
using data::IKCString;
using util::FormatUTF8;

TEST(FormatTest, PlainTextLineFeedsAndPercent) {
    EXPECT_EQ(FormatUTF8("a\nb"), "a\r\nb");
    EXPECT_EQ(FormatUTF8("100%% sure"), "100% sure");
    EXPECT_EQ(FormatUTF8(""), "");
}

TEST(FormatTest, TextConversionsWidthAndPrecision) {
    EXPECT_EQ(FormatUTF8("[%5s]", "ab"), "[   ab]");
    EXPECT_EQ(FormatUTF8("[%-5s]", "ab"), "[ab   ]");
    EXPECT_EQ(FormatUTF8("[%.2s]", "abcdef"), "[ab]");
    EXPECT_EQ(FormatUTF8("[%s]", static_cast<const char*>(nullptr)), "[(null)]");
    EXPECT_EQ(FormatUTF8("[%4S]", u"\u00E9"), "[   \xC3\xA9]");
    EXPECT_EQ(FormatUTF8("[%-3.1S]", u"xyz"), "[x  ]");
    EXPECT_EQ(FormatUTF8("%c%C", 'A' + 0x100, 0x1000E9), "A\xC3\xA9");
}

TEST(FormatTest, NumbersGoThroughTheCLibrary) {
    EXPECT_EQ(FormatUTF8("%d|%5i|%-4u|%x|%X|%o", -3, 42, 7u, 255, 255, 8), "-3|   42|7   |ff|FF|10");
    EXPECT_EQ(FormatUTF8("%lld %ld %hd", 1234567890123LL, -5L, 7), "1234567890123 -5 7");
    EXPECT_EQ(FormatUTF8("%.2f %e %g", 1.5, 1000.0, 0.25), "1.50 1.000000e+03 0.25");
    EXPECT_EQ(FormatUTF8("%p", static_cast<void*>(nullptr)), "(null)");
    EXPECT_EQ(FormatUTF8("%#p", reinterpret_cast<void*>(0x1234)), "0x1234");
    // Output longer than the number buffer is cut at 255 characters.
    EXPECT_EQ(FormatUTF8("%300d", 1).size(), 255u);
}

TEST(FormatTest, ObjectDescriptionAndClassName) {
    base::PoolScope pool;
    EXPECT_EQ(FormatUTF8("%@", static_cast<IKCType*>(nullptr)), "(null)");
    EXPECT_EQ(FormatUTF8("<%@>", data::StringOf(u"caf\u00E9")), "<caf\xC3\xA9>");
    data::List* list = data::ListOf(0, nullptr);
    EXPECT_EQ(FormatUTF8("%&", list), "kelmcore::data::List");
    data::MutableMap* map = data::MutableMapOf();
    EXPECT_EQ(FormatUTF8("%&", map), "kelmcore::data::MutableMap");
    // Through a pointer to a base the most derived class is named.
    const IKCType* base = map;
    EXPECT_EQ(FormatUTF8("%&", base), "kelmcore::data::MutableMap");
    std::runtime_error error("x");
    EXPECT_EQ(FormatUTF8("%&", &error), "std::runtime_error");
    EXPECT_EQ(FormatUTF8("%&", static_cast<void*>(nullptr)), "(null)");
}

TEST(FormatTest, BadSpecsThrow) {
    struct Case {
        const char* format;
        const char* message;
    } cases[] = {
        {"%*d", "'*' not supported as field width"},
        {"%.*d", "'*' not supported as field precision"},
        {"%q", "Invalid format spec"},
        {"abc%", "Invalid format spec"},
        {"%5", "Invalid format spec"},
        {"%-000000000010d", "Invalid format spec"},  // 15 characters
        {"%Lf", "Invalid format spec"},
    };
    for (const auto& c : cases) {
        try {
            FormatUTF8(c.format, 1);
            ADD_FAILURE() << c.format;
        } catch (const base::KCIllegalArgument& e) {
            EXPECT_EQ(e.Message(), c.message) << c.format;
        }
    }
    // Fourteen characters are still fine.
    EXPECT_EQ(FormatUTF8("%-00000000010d", 1), "1         ");
    EXPECT_THROW(FormatUTF8(nullptr), base::KCNullPtr);
}

TEST(FormatTest, IntoAUtf16Builder) {
    impl::UTF16BuilderT<255> builder;
    util::AppendFormat(builder, "%s=%d\n", "k\xE9", 5);
    // 8-bit text is widened byte by byte.
    EXPECT_EQ(std::u16string(builder.Chars(), size_t(builder.Length())), u"k\u00E9=5\r\n");
    base::PoolScope pool;
    IKCString* s = AutoReleaseT(data::StringWithFormat("%S-%d", u"id", 42));
    EXPECT_EQ(s->Utf16(), u"id-42");
}
