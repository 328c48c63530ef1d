// Numbers' hashes, list and map operations, creation from arrays and pairs, copies and byte
// blocks of both kinds.
#include "kitharbor/kelmcore/Memory.h"
#include "kitharbor/kelmcore/Values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using namespace kelmcore;
using namespace kelmcore::data;

// The pool is a member, so it is open before each test body runs and closes after it. The
// factories' results belong to it; a test releases by hand only the extra reference that Copy
// gives.
class KelmcoreCollections : public ::testing::Test {
    base::PoolScope pool_;
};

TEST_F(KelmcoreCollections, NumberHashes) {
    // Worked by hand: 2.5 → fmod(2, 4294967295) = 2, plus trunc(0.5 × 4294967295) = 2147483647.
    struct Case {
        const char* name;
        IKCNumber* number;
        // Integral values of either kind hash as the low 32 bits of their magnitude, so -2^63
        // gives 0. Only fractional values take the fmod route: 4294967296.5 gives fmod(4294967296,
        // 4294967295) = 1 plus 2147483647, while the integral 4294967296.0 gives 0, not 1. For
        // 0.25 the sum is 0 + trunc(1073741823.75) = 1073741823.
        uint32_t hash;
    } cases[] = {
        {"int 3", IntOf(3), 3},
        {"int -7 uses the magnitude", IntOf(-7), 7},
        {"int 2^32 + 5 keeps the low 32 bits", IntOf((int64_t(1) << 32) + 5), 5},
        {"most negative int", IntOf(std::numeric_limits<int64_t>::min()), 0},
        {"double 3.0 as the int 3", DoubleOf(3.0), 3},
        {"double -3.0", DoubleOf(-3.0), 3},
        {"double 2.5", DoubleOf(2.5), 2u + 2147483647u},
        {"double -2.5", DoubleOf(-2.5), 2u + 2147483647u},
        {"double 3e9, integral below 4294967295", DoubleOf(3e9), 3000000000u},
        {"double 0.25", DoubleOf(0.25), uint32_t(std::trunc(0.25 * 4294967295.0))},
        {"double 4294967296.5", DoubleOf(4294967296.5), 1u + 2147483647u},
        {"double 2^32, integral, hashes as the int", DoubleOf(4294967296.0), 0},
        {"NaN", DoubleOf(NAN), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.number->Hash(), c.hash) << c.name;
    // Equal numbers hash alike, across kinds.
    for (int64_t v : {int64_t(9), int64_t(-123456), int64_t(2147483648LL), int64_t(4294967295LL),
                      int64_t(1) << 40, -(int64_t(1) << 40)}) {
        // The values lie around the 32-bit limits, where the two hash rules part: for 2^40 the low
        // 32 bits are 0 but fmod by 4294967295 would give 256. All of them fit a double exactly,
        // so the equality check loses nothing to rounding.
        IKCNumber* i = LongOf(v);
        IKCNumber* d = DoubleOf(double(v));
        EXPECT_TRUE(i->IsEqual(d)) << v;
        EXPECT_EQ(i->Hash(), d->Hash()) << v;
    }
    // Compares pointers: both factories must hand out the very same object for 7.
    EXPECT_EQ(LongOf(7), IntOf(7));  // the shared small integers
    EXPECT_TRUE(LongOf(5000000000LL)->IsLong());
}

// A list of the integers given, pool-owned.
MutableList* Ints(std::initializer_list<int> values) {
    MutableList* list = MutableListOf();
    for (int v : values)
        list->Add(IntOf(v));
    return list;
}

// The cast is unchecked, so the list may hold numbers only; a string element would be undefined
// behaviour.
std::vector<int64_t> Values(const IKCList* list) {
    std::vector<int64_t> out;
    for (int32_t i = 0; i < list->Count(); ++i)
        out.push_back(static_cast<IKCNumber*>(list->ObjectAt(i))->LongValue());
    return out;
}

TEST_F(KelmcoreCollections, ListQueries) {
    // 20 is there twice, so that the start index decides which one a search finds.
    MutableList* list = Ints({10, 20, 30, 20, 40});
    EXPECT_TRUE(list->ObjectAt(4)->IsEqual(IntOf(40)));
    EXPECT_THROW(list->ObjectAt(5), base::KCOutOfRange);
    EXPECT_THROW(list->ObjectAt(-1), base::KCOutOfRange);

    struct Find {
        // The index found counts from the start of the list, not of the searched range: 20 from 2
        // over 3 elements is at 3. With a count of 1 only index 2 (30) is looked at, hence -1.
        // Start 5 with count 0 is still a legal, empty range.
        int value, start, count, index;
    } finds[] = {
        {20, 0, 5, 1}, {20, 2, 3, 3}, {20, 2, 1, -1}, {99, 0, 5, -1}, {10, 5, 0, -1}, {40, 4, 1, 4},
    };
    for (const Find& f : finds)
        EXPECT_EQ(list->IndexOf(IntOf(f.value), f.start, f.count), f.index) << f.value << " " << f.start;
    // 3 + 3 = 6 runs past the five elements. A bad range is an error, not a search that finds
    // nothing.
    EXPECT_THROW(list->IndexOf(IntOf(1), 3, 3), base::KCOutOfRange);
    // Elements are matched by IsEqual, not by pointer or kind: the double 30.0 finds the int 30,
    // while the text "30" does not.
    EXPECT_TRUE(list->Contains(DoubleOf(30.0)));
    EXPECT_FALSE(list->Contains(Literal("30")));

    // Duplicates in the argument are not counted: two 10s are satisfied by the single 10 in the
    // list.
    EXPECT_TRUE(list->ContainsAll(Ints({40, 10, 10})));
    EXPECT_TRUE(list->ContainsAll(Ints({})));
    EXPECT_FALSE(list->ContainsAll(Ints({10, 11})));
    EXPECT_THROW(list->ContainsAll(nullptr), base::KCNullPtr);

    IKCType* out[5] = {};
    // The form without a range writes every element, so the array needs room for Count() pointers.
    list->GetObjects(out);
    EXPECT_TRUE(out[2]->IsEqual(IntOf(30)));
    IKCType* part[2] = {};
    list->GetObjects(part, 3, 2);
    // The array receives the stored pointers themselves, not copies.
    EXPECT_EQ(part[0], list->ObjectAt(3));
    EXPECT_EQ(part[1], list->ObjectAt(4));
    EXPECT_THROW(list->GetObjects(part, 4, 2), base::KCOutOfRange);
    EXPECT_THROW(list->GetObjects(nullptr, 0, 2), base::KCNullPtr);
    // A null array is refused only when there is something to write; an empty range at the very
    // end needs no array.
    EXPECT_NO_THROW(list->GetObjects(nullptr, 5, 0));
}

TEST_F(KelmcoreCollections, MutableListChanges) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer, so a case can work only
        // on the list handed to it.
        void (*change)(MutableList*);
        std::vector<int64_t> after;
    } cases[] = {
        {"AddObjects appends", [](MutableList* l) {
             IKCType* more[] = {IntOf(7), IntOf(8)};
             l->AddObjects(2, more);
         }, {1, 2, 3, 2, 7, 8}},
        {"ReplaceAt", [](MutableList* l) { l->ReplaceAt(3, IntOf(9)); }, {1, 2, 3, 9}},
        {"RemoveRange in the middle", [](MutableList* l) { l->RemoveRange(1, 2); }, {1, 2}},
        {"RemoveRange of nothing at the end", [](MutableList* l) { l->RemoveRange(4, 0); }, {1, 2, 3, 2}},
        {"RemoveObject everywhere", [](MutableList* l) { l->RemoveObject(IntOf(2)); }, {1, 3}},
        {"RemoveObject in a range", [](MutableList* l) { l->RemoveObject(DoubleOf(2.0), 2, 2); }, {1, 2, 3}},
        {"InsertAt the count appends", [](MutableList* l) { l->InsertAt(4, IntOf(5)); }, {1, 2, 3, 2, 5}},
    };
    for (const Case& c : cases) {
        // A fresh list for each case, as the expected results all start from 1, 2, 3, 2. Removing
        // 2.0 from index 2 over 2 elements looks only at 3 and 2, so the 2 at index 1 survives and
        // 1, 2, 3 remains.
        MutableList* list = Ints({1, 2, 3, 2});
        c.change(list);
        EXPECT_EQ(Values(list), c.after) << c.name;
    }

    struct Failure {
        const char* name;
        void (*change)(MutableList*);
    } failures[] = {
        {"AddObjects with a null element", [](MutableList* l) {
             IKCType* more[] = {IntOf(7), nullptr};
             l->AddObjects(2, more);
         }},
        {"AddObjects with a negative count", [](MutableList* l) { l->AddObjects(-1, nullptr); }},
        {"ReplaceAt past the end", [](MutableList* l) { l->ReplaceAt(4, IntOf(1)); }},
        {"ReplaceAt with null", [](MutableList* l) { l->ReplaceAt(0, nullptr); }},
        {"RemoveRange past the end", [](MutableList* l) { l->RemoveRange(3, 2); }},
        {"RemoveObject past the end", [](MutableList* l) { l->RemoveObject(IntOf(1), 2, 3); }},
        {"InsertAt beyond the count", [](MutableList* l) { l->InsertAt(5, IntOf(1)); }},
    };
    for (const Failure& f : failures) {
        MutableList* list = Ints({1, 2, 3, 2});
        EXPECT_ANY_THROW(f.change(list)) << f.name;
        // A failed change must leave no trace. For AddObjects with 7 and null, this means the 7
        // may not stay appended when the null behind it is refused.
        EXPECT_EQ(Values(list), (std::vector<int64_t>{1, 2, 3, 2})) << f.name << " changed the list";
    }
}

TEST_F(KelmcoreCollections, ListsRetainWhatTheyHoldAndReleaseWhatTheyDrop) {
    // Numbers this large are not taken from the shared small integers, so their retain counts
    // reflect this test alone.
    IKCNumber* a = IntOf(1000);
    IKCNumber* b = IntOf(2000);
    MutableList* list = MutableListOf();
    list->Add(a);
    // One reference is the pool's, the other the list's.
    EXPECT_EQ(a->RetainCount(), 2);
    list->ReplaceAt(0, b);
    EXPECT_EQ(a->RetainCount(), 1);
    EXPECT_EQ(b->RetainCount(), 2);
    IKCType* both[] = {a, b};
    // The list is now b, a, b and b's count is 3. Removing b drops both occurrences and must give
    // back both references, leaving only the pool's.
    list->AddObjects(2, both);
    list->RemoveObject(b);
    EXPECT_EQ(b->RetainCount(), 1);
    EXPECT_EQ(Values(list), (std::vector<int64_t>{1000}));
    list->RemoveRange(0, 1);
    EXPECT_EQ(a->RetainCount(), 1);
}

TEST_F(KelmcoreCollections, ListCreationAndCopies) {
    IKCType* items[] = {IntOf(1), Literal("two"), IntOf(3000)};
    List* list = ListOf(3, items);
    EXPECT_EQ(list->Count(), 3);
    // Pointer comparison: the list keeps the objects given and makes no copies of them.
    EXPECT_EQ(list->ObjectAt(1), items[1]);
    EXPECT_EQ(items[2]->RetainCount(), 2);
    // The count is judged separately from the array: a negative count is an illegal argument, a
    // missing array a null pointer error, and a null array with count 0 simply an empty list.
    EXPECT_THROW(ListOf(-1, items), base::KCIllegalArgument);
    EXPECT_THROW(ListOf(2, nullptr), base::KCNullPtr);
    IKCType* holes[] = {IntOf(1), nullptr};
    EXPECT_THROW(ListOf(2, holes), base::KCNullPtr);
    EXPECT_EQ(ListOf(0, nullptr)->Count(), 0);

    // An immutable list is its own copy; a mutable one gives a new immutable list sharing the
    // same elements.
    IKCType* same = list->Copy();
    EXPECT_EQ(same, list);
    // Even when Copy answers the object itself, it adds a reference that the caller must release.
    Release(same);
    MutableList* mutableList = Ints({5, 6});
    mutableList->Add(items[2]);
    auto* frozen = static_cast<IKCList*>(mutableList->Copy());
    EXPECT_STREQ(frozen->ClassName(), "kelmcore::data::List");
    EXPECT_EQ(frozen->ObjectAt(2), items[2]);
    // Growing the source must not reach the copy, which stays at three elements; from here on the
    // two are unequal.
    mutableList->Add(IntOf(7));
    EXPECT_EQ(frozen->Count(), 3);
    EXPECT_TRUE(frozen->IsEqual(ListCopy(frozen)));
    EXPECT_FALSE(frozen->IsEqual(mutableList));
    Release(frozen);
    EXPECT_THROW(ListCopy(nullptr), base::KCNullPtr);
    List* copy = ListCopy(mutableList);
    // Equality goes by the elements and holds in both directions between the mutable and the
    // immutable kind.
    EXPECT_TRUE(copy->IsEqual(mutableList));
    EXPECT_TRUE(mutableList->IsEqual(copy));
}

TEST_F(KelmcoreCollections, MapCreationAndCopies) {
    // Arguments alternate key and value, up to the first null. A null in a value's place ends the
    // list too, and its key is dropped, so "a", 1, "b", null makes one entry.
    Map* map = MapOf(Literal("a"), IntOf(1), Literal("b"), IntOf(2), Literal("a"), IntOf(3), nullptr);
    EXPECT_EQ(map->Count(), 2);
    EXPECT_TRUE(map->Get(Literal("a"))->IsEqual(IntOf(1)));  // add-if-absent keeps the first
    EXPECT_EQ(MapOf(nullptr)->Count(), 0);
    EXPECT_EQ(MapOf(Literal("a"), nullptr)->Count(), 0);
    EXPECT_EQ(MapOf(Literal("a"), IntOf(1), Literal("b"), nullptr)->Count(), 1);

    IKCType* same = map->Copy();
    EXPECT_EQ(same, map);
    Release(same);

    MutableMap* source = MutableMapOf();
    IKCNumber* shared = IntOf(123456);
    source->Set(Literal("k"), shared);
    source->Set(IntOf(4), Literal("four"));
    auto* frozen = static_cast<IKCMap*>(source->Copy());
    EXPECT_STREQ(frozen->ClassName(), "kelmcore::data::Map");
    EXPECT_EQ(frozen->Get(Literal("k")), shared);  // shared, not copied
    // The copy has its own table: removing from the source leaves both of its entries in place.
    source->Remove(Literal("k"));
    EXPECT_EQ(frozen->Count(), 2);
    Release(frozen);

    Map* copy = MapCopy(map);
    // Unlike Copy, MapCopy makes a new object even from an immutable map.
    EXPECT_NE(copy, map);
    EXPECT_TRUE(copy->IsEqual(map));
    EXPECT_THROW(MapCopy(nullptr), base::KCNullPtr);
}

TEST_F(KelmcoreCollections, CloningKeysAreStoredAsCopiesOthersAsThemselves) {
    MutableMap* map = MutableMapOf();
    MutableList* listKey = Ints({1, 2});
    map->Set(listKey, Literal("list"));
    IKCType* stored = map->KeyAt(0);
    // The map keeps an immutable copy of a mutable key. Were the caller's own list stored,
    // changing it later would change its hash and the entry could no longer be found.
    EXPECT_NE(stored, listKey);
    EXPECT_STREQ(stored->ClassName(), "kelmcore::data::List");
    listKey->Add(IntOf(3));
    // The caller's list is now 1, 2, 3 and matches nothing, while a new list 1, 2 still finds the
    // entry.
    EXPECT_EQ(map->Get(listKey), nullptr);
    EXPECT_NE(map->Get(Ints({1, 2})), nullptr);

    MutableMap* numbers = MutableMapOf();
    IKCNumber* key = IntOf(77777);
    numbers->Set(key, Literal("n"));
    EXPECT_EQ(numbers->KeyAt(0), key);  // not cloning: the same object, retained
    EXPECT_EQ(key->RetainCount(), 2);
    IKCString* text = StringOf(u"text");
    numbers->Set(text, Literal("s"));
    EXPECT_EQ(text->RetainCount(), 2);  // an immutable string is its own copy
}

// The ELF hash by hand: h = (h << 4) + byte, the top nibble folded in.
TEST_F(KelmcoreCollections, ByteBlocksOfBothKindsCompareAndHashByTheirBytes) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    IKCData* data = DataOf(abc, 3);
    // 'a' = 97; 97 × 16 + 98 = 1650; 1650 × 16 + 99 = 26499.
    EXPECT_EQ(data->Hash(), 26499u);
    EXPECT_EQ(data->Length(), 3);
    EXPECT_EQ(std::memcmp(data->Bytes(), abc, 3), 0);
    EXPECT_EQ(data->Copy(), data);
    // Gives back the reference that Copy added. The pool still holds the block, which is used
    // further down.
    Release(data);

    void* memory = base::Malloc::Instance()->Allocate(3);
    std::memcpy(memory, abc, 3);
    // The allocator is handed over together with the block, and the test does not free the memory
    // itself.
    DataWrapper* wrapper = DataWrapperOf(memory, 3, base::Malloc::Instance());
    IKCData* asData = wrapper;
    EXPECT_TRUE(asData->IsEqual(data));
    EXPECT_TRUE(data->IsEqual(wrapper));
    EXPECT_EQ(wrapper->Hash(), data->Hash());
    EXPECT_FALSE(data->IsEqual(DataOf(abc, 2)));
    EXPECT_FALSE(data->IsEqual(Literal("abc")));

    // Only the first 16 bytes take part in the hash.
    std::vector<uint8_t> x(20, 0x5A), y(20, 0x5A);
    // Index 17 lies behind the hashed bytes, so the blocks differ and yet hash alike. Index 15,
    // changed below, is the last one that counts.
    y[17] = 0;
    EXPECT_EQ(DataOf(x)->Hash(), DataOf(y)->Hash());
    EXPECT_FALSE(DataOf(x)->IsEqual(DataOf(y)));
    y[15] = 0;
    EXPECT_NE(DataOf(x)->Hash(), DataOf(y)->Hash());

    // A null pointer is accepted only with length 0; the empty block hashes to 0, the value the
    // hash starts from.
    EXPECT_EQ(DataOf(nullptr, 0)->Length(), 0);
    EXPECT_EQ(DataOf(nullptr, 0)->Hash(), 0u);
    EXPECT_THROW(DataOf(nullptr, 2), base::KCNullPtr);
    EXPECT_THROW(DataOf(abc, -1), base::KCIllegalArgument);

    char address[32];
    // The description contains the object's own address, so the expected text has to be built at
    // run time, with the same %p form.
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(wrapper));
    EXPECT_EQ(DescribeToString(wrapper),
              std::string("<kelmcore::data::DataWrapper ") + address + "> { length = 3, bytes = 0x616263}");
}

}  // namespace
