// The conversions between the installer's UTF-16 texts and the content's UTF-8 values.
#include "kitharbor/Control/TextConversions.h"
#include "kitharbor/zrfc/Unicode.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

talvo::ValueArray::Value textValue(const std::string& text) {
    talvo::ValueArray array;
    array.AppendText(text);
    return array.Values()[0];
}

// Each pair is the same text in both forms; the bytes were worked out by hand from the code
// points (U+00E9 is 110 00011, 10 101001; U+1F600 is D83D DE00 and F0 9F 98 80).
struct Pair {
    std::u16string wide;
    std::string narrow;
};

TEST(TextConversions, BothWaysOverEveryForm) {
    const Pair cases[] = {
        {u"", ""},
        {u"abc", "abc"},
        {u"\u00E9", "\xC3\xA9"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"C:\\Temp\\caf\u00E9 \u65E5\u672C.ktz", "C:\\Temp\\caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.ktz"},
    };
    for (const Pair& c : cases) {
        std::string narrow;
        ConvertToNarrowString(c.wide, narrow);
        EXPECT_EQ(narrow, c.narrow);
        std::u16string wide = u"old";
        ConvertToWideString(c.narrow, wide);
        EXPECT_EQ(wide, c.wide);
        ConvertValueToWideString(textValue(c.narrow), wide);
        EXPECT_EQ(wide, c.wide);
        std::u16string appended = u"<";
        AppendWideFromUtf8(c.narrow, appended);
        EXPECT_EQ(appended, u"<" + c.wide);
        appended.assign(1, u'>');
        AppendWideFromValue(textValue(c.narrow), appended);
        EXPECT_EQ(appended, u">" + c.wide);
    }
    std::u16string pair;
    ConvertToWideString("\xF0\x9F\x98\x80", pair);
    EXPECT_EQ(pair.size(), 2u) << "one character outside the basic plane is one surrogate pair";
}

TEST(TextConversions, ValueBytesEndBeforeTheTerminatingZero) {
    const talvo::ValueArray::Value abc = textValue("abc");
    ASSERT_EQ(abc.bytes, std::string("abc\0", 4));
    std::u16string wide;
    ConvertValueToWideString(abc, wide);
    EXPECT_EQ(wide, u"abc");
    EXPECT_EQ(wide.size(), 3u);
    EXPECT_TRUE(textValue("").bytes.empty()) << "an empty value holds no bytes";
    ConvertValueToWideString(textValue(""), wide);
    EXPECT_TRUE(wide.empty());
}

TEST(TextConversions, NarrowIsAppended) {
    std::string out = "x=";
    ConvertToNarrowString(u"\u00E9", out);
    EXPECT_EQ(out, "x=\xC3\xA9");
}

// Ill-formed input raises the foundation's error; the conversions add nothing of their own.
TEST(TextConversions, IllFormedInputRaisesTheFoundationsError) {
    std::string narrow;
    try {
        ConvertToNarrowString(std::u16string(1, char16_t(0xD800)), narrow);
        ADD_FAILURE() << "a lone high surrogate converted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), talvo::kUtf16LoneHigh);
    }
    std::u16string wide = u"kept";
    try {
        ConvertToWideString("ok\x80", wide);
        ADD_FAILURE() << "a continuation byte as lead converted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), talvo::kUtf8BelowLeadRange);
    }
    EXPECT_EQ(wide, u"kept") << "the output is assigned only after a whole conversion";
    EXPECT_THROW(ConvertValueToWideString(textValue("\xC3"), wide), std::runtime_error);
}

}  // namespace
