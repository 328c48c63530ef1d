#include "kitharbor/kelmcore/Values.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace kelmcore;
using namespace kelmcore::data;

class KelmcoreValues : public ::testing::Test {
    base::PoolScope pool_;
};

TEST_F(KelmcoreValues, SmallIntegersAreSharedOthersAreEqualCopies) {
    EXPECT_EQ(IntOf(5), IntOf(5));
    EXPECT_NE(IntOf(10), IntOf(10));
    EXPECT_TRUE(IntOf(10)->IsEqual(IntOf(10)));
    EXPECT_TRUE(IntOf(3)->IsEqual(DoubleOf(3.0)));
    EXPECT_EQ(IntOf(3)->Hash(), DoubleOf(3.0)->Hash());
    EXPECT_TRUE(DoubleOf(NAN)->IsEqual(DoubleOf(NAN)));
    EXPECT_FALSE(IntOf(2147483647)->IsLong());
    EXPECT_TRUE(IntOf(2147483648LL)->IsLong());
    EXPECT_TRUE(DoubleOf(1.5)->IsLong());
    EXPECT_EQ(DoubleOf(0.0), IntOf(0));
}

TEST_F(KelmcoreValues, LiteralsAreInternedAndEqualToStrings) {
    IKCString* literal = Literal("version");
    EXPECT_EQ(literal, Literal("version"));
    IKCString* string = StringOf(u"version");
    EXPECT_TRUE(literal->IsEqual(string));
    EXPECT_TRUE(string->IsEqual(literal));
    EXPECT_EQ(literal->Hash(), string->Hash());
}

TEST_F(KelmcoreValues, HashOfLongStringsUsesFirstAndLastEight) {
    // Hash by hand: h = n; h = h*257 + c for the taken characters; h + (h << (n & 31)).
    std::u16string text = u"abcdefghijklmnopqrst";  // 20 characters
    uint32_t h = 20;
    for (char16_t c : std::u16string(u"abcdefgh") + u"mnopqrst")
        h = h * 257u + c;
    h = h + (h << 20);
    EXPECT_EQ(StringOf(text)->Hash(), h);
    std::u16string changed = text;
    changed[10] = u'Z';  // characters 8 to 11 do not take part
    EXPECT_EQ(StringOf(changed)->Hash(), h);
}

TEST_F(KelmcoreValues, ListInsertBounds) {
    MutableList* list = MutableListOf();
    list->Add(IntOf(1));
    list->InsertAt(1, IntOf(2));
    EXPECT_EQ(list->Count(), 2);
    EXPECT_THROW(list->InsertAt(3, IntOf(3)), base::KCOutOfRange);
    EXPECT_THROW(list->At(2), base::KCOutOfRange);
    EXPECT_THROW(list->Add(nullptr), base::KCNullPtr);
}

TEST_F(KelmcoreValues, MapAddKeepsSetReplacesAndKeysAreCopies) {
    MutableMap* map = MutableMapOf();
    EXPECT_TRUE(map->Add(Literal("a"), IntOf(1)));
    EXPECT_FALSE(map->Add(StringOf(u"a"), IntOf(2)));
    EXPECT_TRUE(map->Get(Literal("a"))->IsEqual(IntOf(1)));
    map->Set(Literal("a"), IntOf(3));
    EXPECT_TRUE(map->Get(Literal("a"))->IsEqual(IntOf(3)));
    EXPECT_EQ(map->Count(), 1);

    MutableMap* key = MutableMapOf();
    key->Set(Literal("k"), IntOf(1));
    map->Set(key, Literal("value"));
    key->Set(Literal("k2"), IntOf(2));  // changing the key afterwards leaves the stored copy alone
    EXPECT_EQ(map->Get(key), nullptr);
    MutableMap* original = MutableMapOf();
    original->Set(Literal("k"), IntOf(1));
    EXPECT_NE(map->Get(original), nullptr);
}

TEST_F(KelmcoreValues, DataDescriptionShowsHeadAndTail) {
    std::vector<uint8_t> bytes(30);
    for (int i = 0; i < 30; ++i)
        bytes[size_t(i)] = uint8_t(i);
    EXPECT_EQ(DescribeToString(DataOf(bytes)), "<000102030405060708090a0b0c0d0e0f ... 161718191a1b1c1d>");
}

TEST_F(KelmcoreValues, Utf8DecodingRejectsATruncatedTail) {
    EXPECT_EQ(StringFromUtf8("\xC3\xA9t\xC3\xA9")->Chars(), u"\u00E9t\u00E9");
    EXPECT_EQ(StringFromUtf8("\xF0\x9F\x98\x80")->Chars(), u"\U0001F600");
    EXPECT_THROW(StringFromUtf8("ab\xC3"), base::KCIllegalArgument);
}

}  // namespace
