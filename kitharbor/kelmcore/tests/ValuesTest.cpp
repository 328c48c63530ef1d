#include "kitharbor/kelmcore/Values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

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
    EXPECT_THROW(list->ObjectAt(2), base::KCOutOfRange);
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

// The default description of an object: its class and address in angle brackets.
std::string Prefix(const IKCType* object) {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(object));
    return std::string("<") + object->ClassName() + " " + address + ">";
}

IKCData* Bytes(int count) {
    std::vector<uint8_t> bytes(size_t(count), 0);
    for (int i = 0; i < count; ++i)
        bytes[size_t(i)] = uint8_t(i);
    return DataOf(bytes);
}

TEST_F(KelmcoreValues, DescriptionsOfDataShowEveryByteBelow24AndHeadAndTailFrom24) {
    IKCData* small = Bytes(23);
    EXPECT_EQ(DescribeToString(small),
              Prefix(small) + " { length = 23, bytes = 0x000102030405060708090a0b0c0d0e0f10111213141516}");
    IKCData* edge = Bytes(24);
    EXPECT_EQ(DescribeToString(edge),
              Prefix(edge) + " { length = 24, bytes = 0x000102030405060708090a0b0c0d0e0f ... 1011121314151617}");
    IKCData* large = Bytes(30);
    EXPECT_EQ(DescribeToString(large),
              Prefix(large) + " { length = 30, bytes = 0x000102030405060708090a0b0c0d0e0f ... 161718191a1b1c1d}");
}

TEST_F(KelmcoreValues, DescriptionsOfScalarsListsAndMaps) {
    EXPECT_EQ(DescribeToString(NullValue()), "null");
    EXPECT_EQ(DescribeToString(BoolOf(true)), "true");
    EXPECT_EQ(DescribeToString(IntOf(-5000000000LL)), "-5000000000");
    EXPECT_EQ(DescribeToString(DoubleOf(2.5)), "2.500000");
    MutableList* list = MutableListOf();
    list->Add(IntOf(7));
    list->Add(Literal("x"));
    EXPECT_EQ(DescribeToString(list),
              Prefix(list) + " { count = 2, values = (\r\n\t0 : 7\r\n\t1 : x\r\n) }");
    MutableMap* map = MutableMapOf();
    map->Set(Literal("k"), BoolOf(false));
    EXPECT_EQ(DescribeToString(map), Prefix(map) + " { count = 1, pairs = (\r\n\tk = false\r\n) }");
    MutableMap* empty = MutableMapOf();
    EXPECT_EQ(DescribeToString(empty), Prefix(empty) + " { count = 0, pairs = (\r\n) }");
}

TEST_F(KelmcoreValues, MutableListCapacityStartsAtEightAndDoubles) {
    EXPECT_THROW(NewMutableList(-1), base::KCIllegalArgument);
    MutableList* list = MutableListOf(100);  // the hint does not reserve anything
    EXPECT_EQ(list->Capacity(), 0);
    int expected[] = {8, 8, 8, 8, 8, 8, 8, 8, 16, 16};
    for (int i = 0; i < 10; ++i) {
        list->Add(IntOf(i));
        EXPECT_EQ(list->Capacity(), expected[i]) << i;
    }
    for (int i = 10; i < 17; ++i)
        list->InsertAt(0, IntOf(i));
    EXPECT_EQ(list->Capacity(), 32);
    EXPECT_EQ(list->Count(), 17);
    EXPECT_EQ(list->ObjectAt(0)->IsEqual(IntOf(16)), true);
    EXPECT_EQ(list->ObjectAt(16)->IsEqual(IntOf(9)), true);
}

TEST_F(KelmcoreValues, MapTableStartsWithEightBucketsAndDoublesAtTheSeventhPair) {
    EXPECT_THROW(NewMutableMap(-1), base::KCIllegalArgument);
    struct Case {
        int32_t hint, buckets;
    } sizes[] = {{0, 8}, {6, 8}, {7, 16}, {12, 16}, {13, 32}};
    for (const Case& c : sizes)
        EXPECT_EQ(MutableMapOf(c.hint)->BucketCount(), c.buckets) << c.hint;
    MutableMap* map = MutableMapOf(0);
    for (int i = 0; i < 6; ++i)
        map->Set(IntOf(100 + i), IntOf(i));
    EXPECT_EQ(map->BucketCount(), 8);
    map->Set(IntOf(106), IntOf(6));
    EXPECT_EQ(map->BucketCount(), 16);
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(map->Get(IntOf(100 + i))->IsEqual(IntOf(i))) << i;
    map->RemoveAll();
    EXPECT_EQ(map->Count(), 0);
    EXPECT_EQ(map->BucketCount(), 16);
    EXPECT_EQ(map->Get(IntOf(100)), nullptr);
}

TEST_F(KelmcoreValues, MapIteratesByBucketIndex) {
    // Worked by hand: the integer 0 lands in bucket 0 of 8 and the integer 1 in bucket 7, so 0
    // comes first whatever the order of insertion.
    MutableMap* map = MutableMapOf();
    map->Set(IntOf(1), Literal("one"));
    map->Set(IntOf(0), Literal("zero"));
    EXPECT_EQ(map->KeyAt(0), IntOf(0));
    EXPECT_EQ(map->KeyAt(1), IntOf(1));
    EXPECT_EQ(map->ValueAt(1), Literal("one"));
    EXPECT_EQ(map->ValueAt(0), Literal("zero"));
    EXPECT_THROW(map->KeyAt(2), base::KCOutOfRange);
}

TEST_F(KelmcoreValues, MapReplaceRemoveAndContainsValue) {
    MutableMap* map = MutableMapOf();
    map->Replace(Literal("absent"), IntOf(1));  // nothing happens
    EXPECT_EQ(map->Count(), 0);
    map->Set(Literal("a"), IntOf(1));
    map->Replace(Literal("a"), IntOf(2));
    EXPECT_EQ(map->Get(Literal("a")), IntOf(2));
    EXPECT_TRUE(map->ContainsValue(DoubleOf(2.0)));
    EXPECT_FALSE(map->ContainsValue(IntOf(1)));
    map->Remove(Literal("a"));
    map->Remove(Literal("a"));
    EXPECT_EQ(map->Count(), 0);
    EXPECT_FALSE(map->EntryIterator()->HasNext());
    auto* copy = static_cast<IKCMap*>(map->Copy());
    EXPECT_TRUE(copy->IsEqual(map));
    Release(copy);
}

TEST_F(KelmcoreValues, IteratorsWalkOnceAndReportTheirEnd) {
    MutableList* list = MutableListOf();
    list->Add(IntOf(1));
    list->Add(IntOf(2));
    IKCIterator* it = list->Iterator();
    list->Add(IntOf(3));  // the iterator walks the count it was made with
    std::vector<IKCType*> seen;
    while (it->HasNext())
        seen.push_back(it->Next());
    EXPECT_EQ(seen, (std::vector<IKCType*>{IntOf(1), IntOf(2)}));
    try {
        it->Next();
        FAIL();
    } catch (const base::KCIllegalState& e) {
        EXPECT_EQ(e.Message(), "current_ == limit_");
    }

    MutableMap* map = MutableMapOf();
    map->Set(Literal("a"), IntOf(1));
    map->Set(Literal("b"), IntOf(2));
    IKCMap::Iterator* entries = map->EntryIterator();
    int pairs = 0;
    while (entries->HasNext()) {
        auto [key, value] = entries->Next();
        EXPECT_EQ(map->Get(key), value);
        ++pairs;
    }
    EXPECT_EQ(pairs, 2);
    try {
        entries->Next();
        FAIL();
    } catch (const base::KCIllegalState& e) {
        EXPECT_EQ(e.Message(), "Iterator at end");
    }
    EXPECT_FALSE(MutableMapOf()->EntryIterator()->HasNext());
}

TEST_F(KelmcoreValues, Utf8DecodingRejectsATruncatedTail) {
    EXPECT_EQ(StringFromUtf8("\xC3\xA9t\xC3\xA9")->Utf16(), u"\u00E9t\u00E9");
    EXPECT_EQ(StringFromUtf8("\xF0\x9F\x98\x80")->Utf16(), u"\U0001F600");
    EXPECT_THROW(StringFromUtf8("ab\xC3"), base::KCIllegalArgument);
}

}  // namespace
