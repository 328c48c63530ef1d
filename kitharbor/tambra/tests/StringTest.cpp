// The library's string: its capacity rule and the UTF-8 / UTF-16 conversions, including texts
// that end inside a sequence.
#include <gtest/gtest.h>

#include "kitharbor/tambra/TbLock.h"
#include "kitharbor/tambra/TbString.h"

using Tambra::TbString;

// The capacity is length plus 128, rounded down to a multiple of 128: 127 gives 255 and so 128,
// 128 gives 256, and 328 gives 456 and so 384. It is thus always above the length, leaving room
// for the terminating zero.
TEST(TbString, CapacityGrowsToTheMultipleOf128BelowLengthPlus128) {
    TbString s;
    EXPECT_EQ(s.capacity(), 128u);
    s.assign(std::string(127, 'a').c_str());
    EXPECT_EQ(s.capacity(), 128u);
    s.assign(std::string(128, 'a').c_str());
    EXPECT_EQ(s.capacity(), 256u);
    s.append(std::string(200, 'b'));
    EXPECT_EQ(s.length(), 328u);
    EXPECT_EQ(s.capacity(), 384u);
    // Reads across the seam at 128, to show that growing kept the old text and put the new right
    // behind it.
    EXPECT_EQ(s.view().substr(126, 4), "aabb");
}

TEST(TbString, AssignAppendNumbersAndCompare) {
    TbString s(nullptr);
    EXPECT_TRUE(s.empty());
    s.assign("hello world", 5);
    EXPECT_EQ(s, "hello");
    s.append(' ');
    // 0x100000005 is 2 to the 32nd plus 5, so 5 is written.
    s.appendNumber(static_cast<uint64_t>(0x100000005ull));  // low 32 bits
    s.append('/');
    s.appendNumber(2.5);
    EXPECT_EQ(s, "hello 5/2");
    s.truncate(3);
    EXPECT_EQ(s, "hel");
    // A negative length, or one beyond the text, changes nothing.
    s.truncate(-1);
    s.truncate(10);
    EXPECT_EQ(s, "hel");
    EXPECT_LT(s.compare("help"), 0);
    // Null compares as an empty string.
    EXPECT_EQ(TbString("").compare(nullptr), 0);
    EXPECT_EQ(TbString("MiXeD").toLower(), "mixed");
    TbString self("abc");
    // Source and destination are the same buffer here, so appending must not read what it has just
    // written.
    self.append(self);
    EXPECT_EQ(self, "abcabc");
}

TEST(TbString, Utf16ToUtf8) {
    // The pair stands for U+1F600, four bytes in UTF-8. A length of -1 means up to the terminating
    // zero.
    const char16_t pair[] = {0xD83D, 0xDE00, 0};
    EXPECT_EQ(TbString(pair, -1), "\xF0\x9F\x98\x80");
    // The lone 0xD800 becomes the three bytes ED A0 80. The expected literal is split before "B",
    // which would otherwise be read as another hex digit of the escape.
    const char16_t mixed[] = {u'A', 0x00E9, 0x20AC, 0xD800, u'B', 0};
    // An unpaired surrogate is written as it stands.
    EXPECT_EQ(TbString(mixed, -1), "A\xC3\xA9\xE2\x82\xAC\xED\xA0\x80" "B");
    // The length counts UTF-16 units, not bytes: two units give three bytes.
    EXPECT_EQ(TbString(mixed, 2), "A\xC3\xA9");
}

TEST(TbString, Utf8ToUtf16) {
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string units;  // with the terminating zero when it fitted
    };
    // The two bytes left of a cut sequence give one replacement character, not two. The text with
    // the zero inside needs its length of 3 stated, or the literal would end at "a".
    const Case cases[] = {
        {"two bytes", "\xC3\xA9", std::u16string(u"\u00E9") + u'\0'},
        {"four bytes become a pair", "\xF0\x9F\x98\x80", std::u16string(u"\U0001F600") + u'\0'},
        {"a zero code point ends the text", std::string("a\0b", 3), std::u16string(u"a") + u'\0'},
        {"a continuation byte starts nothing", "\x80z", std::u16string(u"\uFFFDz") + u'\0'},
        {"a sequence cut by the end", "ok\xE2\x82", std::u16string(u"ok\uFFFD") + u'\0'},
        {"a four-byte start alone", "\xF0", std::u16string(u"\uFFFD") + u'\0'},
        {"beyond U+10FFFF", "\xF7\xBF\xBF\xBF", std::u16string(u"\uFFFD") + u'\0'},
    };
    for (const auto& c : cases) {
        // Sixteen units are more than any case needs, so the terminating zero fits and is counted
        // in n.
        char16_t buffer[16];
        const std::size_t n = Tambra::utf8ToUtf16(c.bytes, buffer, 16);
        EXPECT_EQ(std::u16string(buffer, n), c.units) << c.what;
    }
    // A buffer that is full first gets no terminating zero; a pair that does not fit is left out.
    char16_t small[2];
    EXPECT_EQ(Tambra::utf8ToUtf16("abc", small, 2), 2u);
    // After "a" one unit is left and the pair needs two, so the count is 1.
    EXPECT_EQ(Tambra::utf8ToUtf16("a\xF0\x9F\x98\x80", small, 2), 1u);
}

TEST(TbVector, GrowsBy32AndRemovesInOrder) {
    Tambra::TbVector<int> v;
    EXPECT_EQ(v.capacity(), 32u);
    int items[40];
    // The vector stores pointers to the items. The 33rd of the 40 makes it grow from 32 to 64.
    for (int& i : items) v.append(&i);
    EXPECT_EQ(v.capacity(), 64u);
    EXPECT_TRUE(v.remove(&items[3]));
    // Removal closes the gap: the item behind moves down one place.
    EXPECT_EQ(v.at(3), &items[4]);
    // An index past the end answers null and removes nothing, so 40 less two removals leaves 38.
    EXPECT_EQ(v.removeAt(100), nullptr);
    EXPECT_EQ(v.removeAt(0), &items[0]);
    EXPECT_EQ(v.count(), 38u);
}
