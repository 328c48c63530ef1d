// The two kinds of string (UTF-16 strings and literals), their equality, hashes and
// encodings, the literal cache, and the hand-over of a UTF-16 builder's block.
#include "kitharbor/kelmcore/Strings.h"
#include "kitharbor/kelmcore/TextBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace kelmcore;
using data::IKCString;

class KelmcoreStrings : public ::testing::Test {
    base::PoolScope pool_;
};

// The hash by hand: h = n; h = h × 257 + c over the taken characters; h + (h << (n & 31)).
uint32_t HandHash(const std::u16string& taken, uint32_t n) {
    uint32_t h = n;
    for (char16_t c : taken)
        h = h * 257u + c;
    return h + (h << (n & 31));
}

TEST_F(KelmcoreStrings, LiteralsAndStringsAreEqualAndHashAlikeBothWays) {
    const char* texts[] = {"", "version", "exactly sixteen!", "abcdefghijklmnopqrst",
                           "a literal that is long enough to need two windows of sixty-four characters each, "
                           "which the comparison reads one after another"};
    for (const char* text : texts) {
        IKCString* literal = data::Literal(text);
        std::u16string chars(text, text + std::strlen(text));
        IKCString* string = data::StringOf(chars);
        EXPECT_EQ(literal, data::Literal(text)) << text;
        EXPECT_TRUE(literal->IsEqual(string)) << text;
        EXPECT_TRUE(string->IsEqual(literal)) << text;
        EXPECT_EQ(literal->Hash(), string->Hash()) << text;
        EXPECT_EQ(literal->Length(), string->Length()) << text;
        // A difference far into the text is seen by both kinds.
        if (!chars.empty()) {
            chars.back() = u'#';
            EXPECT_FALSE(literal->IsEqual(data::StringOf(chars))) << text;
            EXPECT_FALSE(data::StringOf(chars)->IsEqual(literal)) << text;
        }
    }
    // Characters 8 to 11 of a 20-character text do not take part in the hash.
    EXPECT_EQ(data::Literal("abcdefghijklmnopqrst")->Hash(), HandHash(u"abcdefghmnopqrst", 20));
    EXPECT_EQ(data::Literal("abcdefghXXXXmnopqrst")->Hash(), HandHash(u"abcdefghmnopqrst", 20));
    EXPECT_EQ(data::StringOf(u"ab")->Hash(), HandHash(u"ab", 2));
    // The same bytes and length give the same literal, whatever text they were cut from.
    EXPECT_EQ(data::Literal("versionX", 7), data::Literal("version"));
    EXPECT_FALSE(data::Literal("version")->IsEqual(data::Literal("versio")));
    EXPECT_FALSE(data::Literal("1")->IsEqual(data::IntOf(1)));
    EXPECT_THROW(data::Literal(nullptr), base::KCNullPtr);
}

TEST_F(KelmcoreStrings, LiteralsLendTheirTextAndWidenTheirBytes) {
    const char* text = "key";
    IKCString* literal = data::Literal(text);
    EXPECT_STREQ(literal->ClassName(), "kelmcore::impl::KCLiteral");
    EXPECT_TRUE(literal->IsImmortal());
    EXPECT_EQ(literal->CString(), text);
    EXPECT_EQ(literal->CString(util::ASCII()), text);
    EXPECT_EQ(literal->UTF16Buffer(), nullptr);
    const char16_t* wide = literal->WideCString();
    EXPECT_EQ(std::u16string(wide), u"key");
    EXPECT_EQ(literal->Copy(), literal);
    EXPECT_EQ(DescribeToString(literal), "key");

    // The same bytes found through a longer text give the same literal. A literal made from a
    // text and a length is not known to end with a NUL, so its C string is a converted copy.
    EXPECT_EQ(data::Literal("keyword", 3), literal);
    static const char headline[] = "headline";
    IKCString* head = data::Literal(headline, 4);
    EXPECT_STREQ(head->CString(), "head");
    EXPECT_NE(head->CString(), headline);

    // The byte 0xE9 is the character U+00E9 through every way of reading it.
    IKCString* accented = data::Literal("caf\xE9");
    char16_t chars[4] = {};
    accented->GetChars(chars, 0, 4);
    EXPECT_EQ(chars[3], u'\u00E9');
    EXPECT_EQ(accented->CharAt(3), u'\u00E9');
    impl::UTF16BuilderT<255> builder;
    builder.AppendASCII("caf\xE9", 4);
    EXPECT_EQ(builder.Chars()[3], u'\u00E9');
    EXPECT_TRUE(accented->IsEqual(data::StringOf(u"caf\u00E9")));
    EXPECT_STREQ(accented->CString(), "caf\xC3\xA9");  // converted, not the raw byte
    EXPECT_EQ(DescribeToString(accented), "caf\xC3\xA9");
    EXPECT_THROW(accented->CString(util::ASCII()), base::KCException);
    uint8_t out[8] = {};
    int32_t written = 0;
    EXPECT_EQ(accented->Encode(0, 4, util::ASCII(), '?', out, 8, &written), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size_t(written)), "caf?");

    EXPECT_THROW(literal->CharAt(3), base::KCOutOfRange);
    EXPECT_THROW(literal->GetChars(chars, 2, 2), base::KCOutOfRange);
    EXPECT_THROW(literal->GetChars(nullptr, 0, 2), base::KCNullPtr);
}

TEST_F(KelmcoreStrings, Utf16StringsKeepTheirTextInTheirOwnBlock) {
    IKCString* s = data::StringOf(u"h\u00E9llo \U0001F600");
    const char16_t* own = s->UTF16Buffer();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own, reinterpret_cast<const char16_t*>(s) + data::UTF16String::kHeaderChars);
    EXPECT_EQ(s->WideCString(), own);
    EXPECT_EQ(own[s->Length()], 0);
    EXPECT_EQ(s->Length(), 8);  // the emoji is a surrogate pair
    EXPECT_STREQ(s->CString(), "h\xC3\xA9llo \xF0\x9F\x98\x80");
    EXPECT_EQ(s->Copy(), s);
    Release(s);
    EXPECT_EQ(s->Hash(), s->Hash());  // cached after the first call
    EXPECT_EQ(data::StringOf(u"")->Length(), 0);
    EXPECT_EQ(data::StringOf(u"")->WideCString()[0], 0);
}

TEST_F(KelmcoreStrings, EncodingStopsAtWhatDoesNotFit) {
    static const std::string accents(100, '\xE9');  // a literal's text lives as long as the process
    struct Case {
        const char* name;
        IKCString* string;
        const util::IKCEncoding* encoding;
        uint8_t replacement;
        int32_t size, converted, written;
    } cases[] = {
        {"ascii literal, room for 3", data::Literal("abcde"), util::ASCII(), 0, 3, 3, 3},
        {"ascii string, room for 3", data::StringOf(u"abcde"), util::ASCII(), 0, 3, 3, 3},
        {"ascii stops before U+00E9", data::StringOf(u"ab\u00E9d"), util::ASCII(), 0, 8, 2, 2},
        {"ascii replaces U+00E9", data::StringOf(u"ab\u00E9d"), util::ASCII(), '?', 8, 4, 4},
        {"utf-8 never splits a pair", data::StringOf(u"a\U0001F600"), util::UTF8(), 0, 4, 1, 1},
        // 100 bytes 0xE9 take two bytes each in UTF-8: the first window of 64 characters fits
        // 128 bytes, the second only 11 of its characters into the 22 bytes left.
        {"literal in windows", data::Literal(accents.c_str()), util::UTF8(), 0, 150, 75, 150},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(size_t(c.size));
        int32_t written = -1;
        EXPECT_EQ(c.string->Encode(0, c.string->Length(), c.encoding, c.replacement, out.data(), c.size, &written),
                  c.converted)
            << c.name;
        EXPECT_EQ(written, c.written) << c.name;
        // Counting alone converts everything.
        int32_t counted = -1;
        EXPECT_EQ(c.string->Encode(0, c.string->Length(), c.encoding, c.replacement, nullptr, 0, &counted),
                  c.string->Length())
            << c.name;
    }
    EXPECT_THROW(data::Literal("x")->Encode(0, 1, nullptr, 0, nullptr, 0, nullptr), base::KCNullPtr);
    EXPECT_THROW(data::Literal("x")->Encode(1, 1, util::UTF8(), 0, nullptr, 0, nullptr), base::KCOutOfRange);

    uint8_t four[4];
    for (IKCString* s : {data::Literal("abcde"), data::StringOf(u"abcde")}) {
        EXPECT_FALSE(s->EncodeInto(four, 4, util::ASCII()));
        EXPECT_STREQ(reinterpret_cast<char*>(four), "abc");
    }
    EXPECT_TRUE(data::Literal("abc")->EncodeInto(four, 4, util::UTF8()));
    EXPECT_THROW(data::Literal("abc")->EncodeInto(four, 0, util::UTF8()), base::KCIllegalArgument);
}

TEST_F(KelmcoreStrings, BuilderHandsItsHeapBlockOverToTheString) {
    impl::UTF16BuilderT<255> builder;
    std::u16string text(300, u'x');
    builder.AppendChars(text.data(), 300);
    const char16_t* before = builder.Chars();
    IKCString* s = AutoReleaseT(builder.ToString());
    EXPECT_EQ(s->Utf16(), text);
    EXPECT_EQ(s->UTF16Buffer()[300], 0);
    // Shrinking a block leaves it where it was: the text was not copied. (A sanitizer's heap
    // moves every reallocated block, so there the place cannot show it.)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_EQ(s->UTF16Buffer(), before);
#else
    (void)before;
#endif
    EXPECT_EQ(builder.Length(), 0);
    EXPECT_EQ(builder.Capacity(), 255);

    // A builder filled to its capacity hands over too (the block grows by the hash's room).
    builder.AppendChars(text.data(), 256);
    builder.AppendChars(text.data(), 503 - 256);
    ASSERT_EQ(builder.Capacity(), 503);
    ASSERT_EQ(builder.Length(), 503);
    IKCString* full = AutoReleaseT(builder.ToString());
    EXPECT_EQ(full->Length(), 503);
    EXPECT_EQ(full->Hash(), data::StringOf(std::u16string(503, u'x'))->Hash());

    IKCString* empty = AutoReleaseT(builder.ToString());
    EXPECT_EQ(empty->Length(), 0);
    EXPECT_TRUE(empty->IsEqual(data::Literal("")));
}

TEST(KelmcoreLiteralCacheDeathTest, The385thDistinctLiteralEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static std::string texts[impl::KCLiteralCache::kMaxLiterals + 1];
    EXPECT_DEATH(
        {
            impl::KCLiteralCache& cache = impl::KCLiteralCache::Instance();
            int made = 0;
            while (cache.Count() < impl::KCLiteralCache::kMaxLiterals) {
                texts[made] = "overrun literal " + std::to_string(made);
                data::Literal(texts[made].c_str());
                ++made;
            }
            // All 384 are there and found again; only a new text overruns.
            data::Literal(texts[0].c_str());
            std::fprintf(stderr, "full at %d\n", cache.Count());
            texts[made] = "one too many";
            data::Literal(texts[made].c_str());
            std::fprintf(stderr, "still alive\n");
        },
        "full at 384\n.*Fatal error in kelmcore::impl::KCLiteralCache::Add.. - Literal Cache overrun!");
}

}  // namespace
