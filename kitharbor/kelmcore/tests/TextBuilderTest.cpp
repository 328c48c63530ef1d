/*
 * Exercises the UTF-16 and UTF-8 text builders, then the string functions that encode, decode and
 * construct. The builders start in a buffer sized by their template argument, move to larger
 * blocks as text is appended, and the UTF-16 one gives its text away through ToString. Tests that
 * create released strings open a PoolScope first, since auto-released objects belong to the
 * current pool. The last test fills the literal cache past its limit in a child process.
 */
#include "kitharbor/kelmcore/TextBuilder.h"

#include "kitharbor/kelmcore/Strings.h"

#include <gtest/gtest.h>

#include <string>

using namespace kelmcore;
using data::IKCString;
using impl::UTF16BuilderT;
using impl::UTF8BuilderT;

namespace {
// Uses the stored length instead of looking for a NUL, so a NUL inside the text would be compared
// as well.
std::u16string Text(const impl::UTF16Builder& b) { return std::u16string(b.Chars(), size_t(b.Length())); }
}  // namespace

TEST(TextBuilderTest, Utf16GrowthAndHandOver) {
    UTF16BuilderT<255> b;
    EXPECT_EQ(b.Capacity(), 255);
    std::u16string expected;
    for (int i = 0; i < 255; ++i) {
        char16_t c = char16_t(u'a' + i % 26);
        b.AppendChars(&c, 1);
        expected += c;
    }
    EXPECT_EQ(b.Capacity(), 255);
    // Same sum as for the 300 characters below: 256 + 264 = 520, rounded down to 512, less 9 for
    // header and NUL, gives 503.
    b.AppendChars(u"!", 1);  // the 256th character moves the text to a 512-character block
    expected += u'!';
    EXPECT_EQ(b.Capacity(), 503);
    EXPECT_EQ(Text(b), expected);
    std::u16string more(300, u'z');
    b.AppendChars(more.data(), 300);  // (556 + 264) rounded down to 768, less header and NUL
    EXPECT_EQ(b.Capacity(), 759);
    expected += more;

    base::PoolScope pool;
    IKCString* s = AutoReleaseT(b.ToString());
    EXPECT_EQ(s->Utf16(), expected);
    // Handing over the text empties the builder and returns it to its initial capacity, so it can
    // be used again at once.
    EXPECT_EQ(b.Length(), 0);
    EXPECT_EQ(b.Capacity(), 255);
    IKCString* empty = AutoReleaseT(b.ToString());
    EXPECT_EQ(empty->Length(), 0);
}

TEST(TextBuilderTest, Utf16AppendsAndInsert) {
    base::PoolScope pool;
    UTF16BuilderT<4> b;
    // Despite the name, a byte above 0x7F is accepted and widened to the code point of the same
    // value.
    b.AppendASCII("x\xE9", 2);
    EXPECT_EQ(Text(b), u"x\u00E9");
    b.AppendString(data::StringOf(u"hello"), 1, 3);
    EXPECT_EQ(Text(b), u"x\u00E9ell");
    b.InsertChars(0, u"[", 1);
    b.InsertChars(b.Length(), u"]", 1);
    EXPECT_EQ(Text(b), u"[x\u00E9ell]");
    const uint8_t bytes[] = {0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80};
    b.AppendBytes(bytes, 6, util::UTF8());
    EXPECT_EQ(Text(b), u"[x\u00E9ell]\u00E9\xD83D\xDE00");

    // Inserting at Length() is valid, as above; one position further is out of range.
    EXPECT_THROW(b.InsertChars(b.Length() + 1, u"a", 1), base::KCOutOfRange);
    EXPECT_THROW(b.AppendString(data::StringOf(u"ab"), 1, 2), base::KCOutOfRange);
    // The null check applies even when no characters are asked for.
    EXPECT_THROW(b.AppendString(nullptr, 0, 0), base::KCNullPtr);
    EXPECT_THROW(b.AppendBytes(bytes, 2, nullptr), base::KCNullPtr);
    EXPECT_THROW(b.AppendChars(nullptr, 2), base::KCNullPtr);
    EXPECT_THROW(b.AppendCString(nullptr), base::KCNullPtr);
}

TEST(TextBuilderTest, IncompleteBytesFailAndKeepTheText) {
    UTF16BuilderT<255> b;
    b.AppendASCII("ok", 2);
    // 0xC3 opens a two-byte sequence that never ends. The valid 'a' before it must not be kept
    // either: an append goes in whole or not at all.
    const uint8_t bytes[] = {'a', 0xC3};
    try {
        b.AppendBytes(bytes, 2, util::UTF8());
        FAIL();
    } catch (const base::KCIllegalArgument& e) {
        EXPECT_EQ(e.Message(), "decode failed");
    }
    EXPECT_EQ(Text(b), u"ok");
}

TEST(TextBuilderTest, Utf8Builder) {
    base::PoolScope pool;
    UTF8BuilderT<1023> b;
    EXPECT_EQ(b.Capacity(), 1023);
    b.AppendChars(u"\u00E9\xD83D\xDE00", 3);
    b.AppendString(data::StringOf(u"abc"), 1, 2);
    const uint8_t bytes[] = {0xE2, 0x82, 0xAC};
    b.AppendBytes(bytes, 3, util::UTF8());
    b.AppendCString("!");
    // The literal is split because a hex escape takes in every hex digit that follows, so "bc"
    // would become part of \x80.
    EXPECT_STREQ(b.Text(), "\xC3\xA9\xF0\x9F\x98\x80" "bc\xE2\x82\xAC!");
    std::string expected = b.Str();
    std::string big(2000, 'q');
    b.AppendASCII(big.data(), int32_t(big.size()));
    EXPECT_EQ(b.Capacity(), 2047);  // (12 + 2000 + 512) rounded down to 2048, less the NUL
    EXPECT_EQ(b.Str(), expected + big);
    EXPECT_EQ(std::string(b.Text()).size(), expected.size() + big.size());
}

TEST(StringsTest, EncodeIntoAndCString) {
    base::PoolScope pool;
    uint8_t out[4];
    // Four bytes hold three characters and the NUL. Longer text is cut to fit, still terminated,
    // and reported with false.
    EXPECT_FALSE(data::EncodeInto(data::StringOf(u"abcde"), out, 4, util::ASCII()));
    EXPECT_STREQ(reinterpret_cast<char*>(out), "abc");
    EXPECT_TRUE(data::EncodeInto(data::StringOf(u"abc"), out, 4, util::ASCII()));

    IKCString* e = data::StringOf(u"caf\u00E9");
    try {
        data::CString(e, util::ASCII());
        FAIL();
    } catch (const base::KCException& ex) {
        EXPECT_EQ(ex.Message(), "IKCString::CString failed");
    }
    EXPECT_STREQ(data::CString(e, util::UTF8()), "caf\xC3\xA9");
    EXPECT_STREQ(data::CString(data::Literal("version"), util::ASCII()), "version");
    EXPECT_THROW(data::CString(e, nullptr), base::KCNullPtr);

    int32_t written = -1;
    EXPECT_EQ(data::Encode(e, 1, 3, util::UTF8(), 0, nullptr, 0, &written), 3);
    EXPECT_EQ(written, 4);
    EXPECT_THROW(data::Encode(e, 2, 3, util::UTF8(), 0, nullptr, 0, &written), base::KCOutOfRange);
}

TEST(StringsTest, Constructors) {
    base::PoolScope pool;
    EXPECT_EQ(AutoReleaseT(data::StringWithChars(u"abc", 2))->Utf16(), u"ab");
    EXPECT_EQ(AutoReleaseT(data::StringWithText(u"xyz"))->Utf16(), u"xyz");
    EXPECT_THROW(data::StringWithText(nullptr), base::KCNullPtr);
    const uint8_t bytes[] = {'h', 0xC3, 0xA9};
    EXPECT_EQ(AutoReleaseT(data::StringWithBytes(bytes, 3, util::UTF8()))->Utf16(), u"h\u00E9");
    EXPECT_EQ(AutoReleaseT(data::StringWithBytes(bytes, 3, util::ASCII()))->Utf16(), u"h\u00C3\u00A9");
    EXPECT_THROW(data::StringWithBytes(bytes, 2, util::UTF8()), base::KCIllegalArgument);
    EXPECT_EQ(data::Concat(data::StringOf(u"ab"), data::Literal("cd"))->Utf16(), u"abcd");
    EXPECT_THROW(data::Concat(data::StringOf(u"ab"), nullptr), base::KCNullPtr);
}

TEST(LiteralCacheDeathTest, MoreThan384LiteralsEndTheProcess) {
    // The threadsafe style starts the test binary afresh for the child, so the flood of literals
    // stays out of this process's cache.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            static std::string texts[600];
            for (int i = 0; i < 600; ++i) {
                // Each text is distinct and sits in static storage, so every literal has its own
                // content and an address that stays valid.
                texts[i] = "overrun literal " + std::to_string(i);
                data::Literal(texts[i].c_str());
            }
        },
        "Literal Cache overrun!");
}
