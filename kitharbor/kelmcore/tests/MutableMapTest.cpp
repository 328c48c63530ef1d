#include "kitharbor/kelmcore/Values.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace kelmcore;
using namespace kelmcore::data;

class KelmcoreMutableMap : public ::testing::Test {
    base::PoolScope pool_;
};

// An integer beyond the shared ones, so that its retain count tells who holds it.
IKCNumber* Counted(int64_t value) { return IntOf(1000 + value); }

TEST_F(KelmcoreMutableMap, ChangesThroughTheInterfaceFollowAddReplaceSetRules) {
    IKCMutableMap* map = MutableMapOf();
    IKCNumber* first = Counted(1);
    IKCNumber* second = Counted(2);
    EXPECT_TRUE(map->Add(Literal("k"), first));
    EXPECT_FALSE(map->Add(Literal("k"), second));  // the first value stays
    EXPECT_EQ(map->Get(Literal("k")), first);
    map->Replace(Literal("missing"), second);       // nothing happens
    EXPECT_EQ(map->Count(), 1);
    EXPECT_EQ(map->Get(Literal("missing")), nullptr);
    map->Set(Literal("k"), second);
    EXPECT_EQ(map->Get(Literal("k")), second);
    EXPECT_EQ(first->RetainCount(), 1);   // only the pool holds the replaced value
    EXPECT_EQ(second->RetainCount(), 2);  // the pool and the map
    map->Set(Literal("other"), first);
    map->Replace(Literal("other"), second);
    EXPECT_EQ(map->Get(Literal("other")), second);
    EXPECT_EQ(second->RetainCount(), 3);
    EXPECT_EQ(map->Count(), 2);
}

TEST_F(KelmcoreMutableMap, RemoveAndRemoveAllReleaseKeysAndValuesAndKeepTheTable) {
    MutableMap* table = MutableMapOf();
    IKCMutableMap* map = table;
    IKCNumber* key = Counted(7);
    IKCNumber* value = Counted(8);
    map->Set(key, value);
    EXPECT_EQ(key->RetainCount(), 2);
    map->Remove(Counted(7));  // an equal key finds the entry
    EXPECT_EQ(key->RetainCount(), 1);
    EXPECT_EQ(value->RetainCount(), 1);
    map->Remove(key);  // absent: nothing

    for (int i = 0; i < 20; ++i)
        map->Add(IntOf(i), value);
    EXPECT_EQ(table->BucketCount(), 32);
    EXPECT_EQ(value->RetainCount(), 21);
    map->RemoveAll();
    EXPECT_EQ(map->Count(), 0);
    EXPECT_EQ(value->RetainCount(), 1);
    EXPECT_EQ(table->BucketCount(), 32);
    EXPECT_FALSE(map->EntryIterator()->HasNext());
    EXPECT_TRUE(map->Add(IntOf(3), value));  // still usable
    EXPECT_EQ(map->Get(DoubleOf(3.0)), value);
}

TEST_F(KelmcoreMutableMap, NullKeysAndValuesAreRefusedBeforeAnythingChanges) {
    IKCMutableMap* map = MutableMapOf();
    map->Set(Literal("a"), IntOf(1));
    EXPECT_THROW(map->Add(nullptr, IntOf(1)), base::KCNullPtr);
    EXPECT_THROW(map->Add(Literal("b"), nullptr), base::KCNullPtr);
    EXPECT_THROW(map->Set(nullptr, IntOf(1)), base::KCNullPtr);
    EXPECT_THROW(map->Set(Literal("a"), nullptr), base::KCNullPtr);
    EXPECT_THROW(map->Replace(Literal("a"), nullptr), base::KCNullPtr);
    EXPECT_EQ(map->Count(), 1);
    EXPECT_EQ(map->Get(Literal("a")), IntOf(1));
}

TEST_F(KelmcoreMutableMap, OnlyTheMutableKindIsAMutableMapAndItsCopyIsImmutable) {
    MutableMap* map = MutableMapOf();
    map->Set(Literal("a"), IntOf(1));
    IKCType* copy = AutoRelease(map->Copy());
    EXPECT_STREQ(copy->ClassName(), "kelmcore::data::Map");
    EXPECT_EQ(dynamic_cast<IKCMutableMap*>(copy), nullptr);
    EXPECT_NE(dynamic_cast<IKCMap*>(copy), nullptr);
    EXPECT_TRUE(copy->IsEqual(map));
    EXPECT_TRUE(map->IsEqual(copy));
    // Changing the source afterwards leaves the copy alone.
    map->Set(Literal("b"), IntOf(2));
    EXPECT_EQ(static_cast<IKCMap*>(dynamic_cast<IKCMap*>(copy))->Count(), 1);
    EXPECT_FALSE(copy->IsEqual(map));
    // A copy of the copy of an immutable map is the map itself.
    IKCType* again = AutoRelease(static_cast<Map*>(copy)->Copy());
    EXPECT_EQ(again, copy);
}

// The object is one block: the address a description shows is the one callers hold.
TEST_F(KelmcoreMutableMap, DescriptionsShowTheAddressCallersHold) {
    MutableMap* map = MutableMapOf();
    IKCMutableMap* asInterface = map;
    IKCType* asObject = map;
    EXPECT_EQ(static_cast<void*>(asInterface), static_cast<void*>(map));
    EXPECT_EQ(static_cast<void*>(asObject), static_cast<void*>(map));
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "<kelmcore::data::MutableMap %#llx>",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(map)));
    EXPECT_EQ(DescribeToString(asInterface), std::string(prefix) + " { count = 0, pairs = (\r\n) }");
}

}  // namespace
