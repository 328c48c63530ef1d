// The values and collections of kelmcore: null, booleans, numbers, UTF-16 strings and
// literals, byte blocks, dates, lists and maps. Creation operations named ...Of / New... that
// return a plain pointer hand the object to the current auto-release pool unless noted.
#pragma once

#include "kitharbor/kelmcore/Base.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmcore::util {

class IKCEncoding;

// An object that can give an immutable copy of itself. Immutable objects answer themselves,
// retained; mutable collections answer a new immutable one. Map keys of this kind are stored
// as their copy, so that changing the source afterwards cannot change a stored key.
class IKCCloning : public IKCType {
public:
    // An owned reference (the caller releases it).
    virtual IKCType* Copy() const = 0;
};

// A point in time: seconds since 1970-01-01 00:00 UTC.
class IKCDate : public IKCType {
public:
    virtual double Seconds() const = 0;
    // Seconds × 1000 rounded half away from zero. NaN gives 0; values beyond the signed
    // 64-bit range give its nearest end.
    virtual int64_t Milliseconds() const;
};

// The date value: equal to any date of the same seconds.
class Date final : public IKCDate {
public:
    explicit Date(double seconds) : seconds_(seconds) {}
    double Seconds() const override { return seconds_; }
    bool IsEqual(const IKCType* other) const override;
    // The low 32 bits of the seconds truncated to an integer.
    uint32_t Hash() const override;
    // The 24 characters ctime gives for the truncated seconds in local time ("Thu Jan  1
    // 00:00:00 1970"), without its line feed; nothing for a time ctime cannot show.
    void Describe(std::string& out) const override;
    const char* ClassName() const override { return "kelmcore::util::Date"; }

private:
    double seconds_;
};
// A new owned date.
IKCDate* NewDate(double seconds);

}  // namespace kelmcore::util

namespace kelmcore::data {

class IKCNull : public IKCType {};
class IKCBool : public IKCType {
public:
    virtual bool BoolValue() const = 0;
};
class IKCNumber : public IKCType {
public:
    virtual bool IsFloating() const = 0;
    // True when the value does not fit a signed 32-bit integer (always for floating numbers).
    virtual bool IsLong() const = 0;
    virtual int32_t IntValue() const = 0;
    virtual int64_t LongValue() const = 0;
    virtual double DoubleValue() const = 0;
};

// The immortal singletons.
IKCNull* NullValue();
IKCBool* BoolOf(bool value);
// The shared integers -1 to 9 are immortal; other values are new pool-owned objects.
IKCNumber* IntOf(int64_t value);
IKCNumber* LongOf(int64_t value);
// A floating zero answers the shared integer 0.
IKCNumber* DoubleOf(double value);
// Owned variants (the caller releases them).
IKCNumber* NewInt(int64_t value);
IKCNumber* NewDouble(double value);

// ---- strings ----

// An immutable string of UTF-16 characters. Equal strings hash alike, whatever their kind.
class IKCString : public util::IKCCloning {
public:
    // True for another string of the same characters.
    bool IsEqual(const IKCType* other) const override;
    uint32_t Hash() const override;
    // Appends the text itself (UTF-8).
    void Describe(std::string& out) const override;
    // The string itself, retained.
    IKCType* Copy() const override;
    // NUL-terminated UTF-8 text in a buffer owned by the current auto-release pool.
    virtual const char* CString() const;
    virtual int32_t Length() const = 0;
    // Copies count characters from start (CheckRange, then CheckBuffer on the destination).
    virtual void GetChars(char16_t* destination, int32_t start, int32_t count) const = 0;
    // CheckIndex against the length.
    virtual char16_t CharAt(int32_t index) const = 0;
    // NUL-terminated UTF-16 text: the string's own storage, or a pool-owned buffer.
    virtual const char16_t* WideCString() const = 0;
    // The string's own UTF-16 storage, or null when it has none.
    virtual const char16_t* UTF16Buffer() const = 0;
    // Converts count characters from start with the encoding, stopping at the first character
    // that does not fit the destination. With a null destination the bytes are only counted and
    // every character counts as converted. Returns the characters converted; *written (when
    // not null) the bytes. A null encoding throws KCNullPtr.
    virtual int32_t Encode(int32_t start, int32_t count, const util::IKCEncoding* encoding, uint8_t replacement,
                           uint8_t* destination, int32_t size, int32_t* written) const;
    // All characters into at most size - 1 bytes followed by a NUL; true when all were
    // converted. A size below 1 throws KCIllegalArgument (there is no room for the NUL).
    virtual bool EncodeInto(uint8_t* destination, int32_t size, const util::IKCEncoding* encoding) const;
    // The NUL-terminated text in the encoding, in a pool-owned buffer. Throws KCException
    // "IKCString::CString failed" when a character cannot be encoded.
    virtual const char* CString(const util::IKCEncoding* encoding) const;

    // Conveniences for code outside the library: the text as UTF-8 (never fails: an unpaired
    // surrogate takes three bytes like any other character) and as a UTF-16 copy.
    std::string Utf8() const;
    std::u16string Utf16() const;
};

// A string whose characters lie in UTF-16 storage of its own, followed by a NUL: every read
// is answered from UTF16Buffer, which the concrete kind gives.
class UTF16Base : public IKCString {
public:
    int32_t Length() const override { return length_; }
    void GetChars(char16_t* destination, int32_t start, int32_t count) const override;
    char16_t CharAt(int32_t index) const override;
    const char16_t* WideCString() const override { return UTF16Buffer(); }

protected:
    explicit UTF16Base(int32_t length) : length_(length) {}
    int32_t length_;
};

// A string that keeps its characters and a NUL in the same allocation as itself. The cached
// hash sits after the NUL, so that the object's header is 8 characters long: a UTF-16 builder's
// heap block, which keeps that much room in front of its text, becomes a string in place.
class UTF16String final : public UTF16Base {
public:
    // Characters of room a block keeps in front of the text for the object itself.
    static constexpr int32_t kHeaderChars = 8;

    // A new owned string copying the characters (CheckBuffer on count and pointer).
    static UTF16String* New(const char16_t* chars, int32_t count);
    // Turns a heap block of at least BlockSize(length) bytes, allocated with the C heap, whose
    // text starts kHeaderChars characters in, into an owned string. The block now belongs to
    // the string.
    static UTF16String* Adopt(void* block, int32_t length);
    // Bytes of the block of a string of the length.
    static size_t BlockSize(int32_t length);

    using IKCString::CString;
    uint32_t Hash() const override;
    const char16_t* UTF16Buffer() const override { return Text(); }
    const char* ClassName() const override { return "kelmcore::data::UTF16String"; }

    static void operator delete(void* block);

private:
    explicit UTF16String(int32_t length) : UTF16Base(length) {}
    const char16_t* Text() const { return reinterpret_cast<const char16_t*>(this + 1); }
    uint32_t* HashSlot() const;
};

// The immortal literal of a constant ASCII text, the same object for the same text every
// time. The text is not copied: it must stay valid for the life of the process.
IKCString* Literal(const char* text);
IKCString* Literal(const char* text, int32_t length);
// Pool-owned strings of characters.
IKCString* StringOf(const std::u16string& chars);
IKCString* NewString(const std::u16string& chars);  // owned
// Pool-owned; an incomplete sequence at the end throws KCIllegalArgument "decode failed",
// other malformed sequences become U+FFFD.
IKCString* StringFromUtf8(std::string_view utf8);

// ---- byte blocks ----

// A block of bytes: equal when the bytes are; hashed over its first 16 bytes.
class IKCData : public util::IKCCloning {
public:
    // The block itself, retained.
    IKCType* Copy() const override;
    // The first byte.
    virtual const uint8_t* Bytes() const = 0;
    virtual int32_t Length() const = 0;

    bool IsEqual(const IKCType* other) const override;
    uint32_t Hash() const override;
    void Describe(std::string& out) const override;
};

// A block whose bytes follow the object in the same allocation.
class Data final : public IKCData {
public:
    // A new owned block copying the bytes (CheckBuffer on length and pointer).
    static Data* New(const void* bytes, int32_t length);
    const uint8_t* Bytes() const override { return reinterpret_cast<const uint8_t*>(this + 1); }
    int32_t Length() const override { return length_; }
    const char* ClassName() const override { return "kelmcore::data::Data"; }

    static void operator delete(void* block);

private:
    explicit Data(int32_t length) : length_(length) {}
    int32_t length_;
};
IKCData* DataOf(const void* bytes, int32_t length);  // pool-owned
IKCData* DataOf(const std::vector<uint8_t>& bytes);  // pool-owned

// Dates live in util; the value code knows them by the same names.
using util::IKCDate;
using util::NewDate;
IKCDate* DateOf(double seconds);  // pool-owned

// ---- lists ----

// Walks a collection once. Next after the end throws KCIllegalState.
class IKCIterator : public IKCType {
public:
    virtual bool HasNext() = 0;
    virtual IKCType* Next() = 0;
};

// A collection of elements that can be walked.
class IKCCollection : public util::IKCCloning {
public:
    virtual int32_t Count() const = 0;
    // A new pool-owned iterator over the elements, valid while the collection lives and is not
    // changed.
    virtual IKCIterator* Iterator() const = 0;
};

// An ordered list; the elements are retained. Every operation is answered from the element
// array the concrete list gives.
class IKCList : public IKCCollection {
public:
    int32_t Count() const override { return count_; }
    // It walks the count the list had when it was made.
    IKCIterator* Iterator() const override;
    // Index checked against the count (KCOutOfRange).
    IKCType* ObjectAt(int32_t index) const;
    // Copies every element pointer (no retain) to the destination.
    void GetObjects(IKCType** destination) const;
    // CheckRange against the count, then CheckBuffer on count and destination.
    void GetObjects(IKCType** destination, int32_t start, int32_t count) const;
    bool Contains(const IKCType* object) const;
    // The first index of the range whose element is equal to the object (asked as
    // element.IsEqual(object)), or -1. CheckRange against the count.
    int32_t IndexOf(const IKCType* object, int32_t start, int32_t count) const;
    // Whether every element of the collection is contained; true for an empty one. Null
    // throws KCNullPtr.
    bool ContainsAll(const IKCCollection* collection) const;

    bool IsEqual(const IKCType* other) const override;
    uint32_t Hash() const override { return uint32_t(count_); }
    void Describe(std::string& out) const override;

protected:
    IKCList() = default;
    virtual IKCType* const* Elements() const = 0;
    int32_t count_ = 0;
};

class ListIter final : public IKCIterator {
public:
    explicit ListIter(const IKCList* list) : list_(list), current_(0), limit_(list->Count()) {}
    bool HasNext() override { return current_ != limit_; }
    IKCType* Next() override;
    const char* ClassName() const override { return "kelmcore::data::ListIter"; }

private:
    const IKCList* list_;  // not retained
    int32_t current_;
    int32_t limit_;
};

// An immutable list holding its element pointers in the same allocation as itself.
class List final : public IKCList {
public:
    // A new owned list of the elements (retained). CheckBuffer on count and array; a null
    // element throws KCNullPtr.
    static List* New(int32_t count, IKCType* const* objects);
    ~List() override;
    // The list itself, retained.
    IKCType* Copy() const override;
    const char* ClassName() const override { return "kelmcore::data::List"; }

    static void operator delete(void* block);

protected:
    IKCType* const* Elements() const override { return reinterpret_cast<IKCType* const*>(this + 1); }

private:
    List() = default;
};

// The changing operations of a list.
class IKCMutableList : public IKCList {
public:
    // CheckBuffer; a null element throws KCNullPtr before anything changes; appends.
    virtual void AddObjects(int32_t count, IKCType* const* objects) = 0;
    // position may equal the count (append); beyond it throws KCOutOfRange.
    virtual void InsertAt(int32_t position, IKCType* object) = 0;
    // CheckIndex; null throws KCNullPtr.
    virtual void ReplaceAt(int32_t index, IKCType* object) = 0;
    // CheckRange; releases the removed elements.
    virtual void RemoveRange(int32_t start, int32_t count) = 0;
    // Removes every element of the range equal to the object (asked as element.IsEqual),
    // walking from the range's end to its start. CheckRange.
    virtual void RemoveObject(const IKCType* object, int32_t start, int32_t count) = 0;
    void RemoveObject(const IKCType* object) { RemoveObject(object, 0, Count()); }
    // Appends; a null element throws KCNullPtr.
    void Add(IKCType* object) { InsertAt(Count(), object); }
    void RemoveAt(int32_t index) { RemoveRange(index, 1); }
};

class MutableList final : public IKCMutableList {
public:
    ~MutableList() override;
    // A new owned immutable List of the same elements.
    IKCType* Copy() const override;
    // Room for elements before the storage grows: 0 until the first element, then the
    // smallest power of two, at least 8, that holds them.
    int32_t Capacity() const { return capacity_; }
    void AddObjects(int32_t count, IKCType* const* objects) override;
    void InsertAt(int32_t position, IKCType* object) override;
    void ReplaceAt(int32_t index, IKCType* object) override;
    void RemoveRange(int32_t start, int32_t count) override;
    using IKCMutableList::RemoveObject;
    void RemoveObject(const IKCType* object, int32_t start, int32_t count) override;
    const char* ClassName() const override { return "kelmcore::data::MutableList"; }

protected:
    IKCType* const* Elements() const override { return items_; }

private:
    friend MutableList* NewMutableList();
    friend MutableList* NewMutableList(int32_t);
    MutableList() = default;
    // Inserts the (already checked) elements at the position, retaining them.
    void InsertObjects(int32_t position, int32_t count, IKCType* const* objects);
    IKCType** items_ = nullptr;
    int32_t capacity_ = 0;
};

// New lists of the elements (retained): owned and pool-owned.
List* NewList(int32_t count, IKCType* const* objects);
List* ListOf(int32_t count, IKCType* const* objects);
// A pool-owned immutable list of the list's elements; null throws KCNullPtr.
List* ListCopy(const IKCList* list);
MutableList* NewMutableList();   // owned
MutableList* MutableListOf();    // pool-owned
// Storage is made on the first insertion, so only the sign of the hint matters: a negative
// hint throws KCIllegalArgument "size < 0".
MutableList* NewMutableList(int32_t capacityHint);  // owned
MutableList* MutableListOf(int32_t capacityHint);   // pool-owned

// ---- maps ----

// A map of keys to values; cloning keys are stored as their immutable copies.
class IKCMap : public util::IKCCloning {
public:
    virtual int32_t Count() const = 0;
    // The value of the key, or null.
    virtual IKCType* Get(const IKCType* key) const = 0;
    // Whether a stored value is equal to the probe (asked as probe.IsEqual(value)).
    virtual bool ContainsValue(const IKCType* value) const = 0;
    virtual IKCType* KeyAt(int32_t index) const = 0;
    virtual IKCType* ValueAt(int32_t index) const = 0;

    // Walks the pairs of a map once; Next after the end throws KCIllegalState.
    class Iterator : public IKCType {
    public:
        virtual bool HasNext() = 0;
        virtual std::pair<IKCType*, IKCType*> Next() = 0;
    };
    // A new pool-owned iterator over the pairs, valid while the map lives and is not changed.
    Iterator* EntryIterator() const;
};

// The changing operations of a map. Keys are found by their Hash and then by asking the
// searched key IsEqual(stored key); null keys and values throw KCNullPtr.
class IKCMutableMap : public IKCMap {
public:
    // Adds the pair only when the key is absent; answers whether it was added.
    virtual bool Add(const IKCType* key, IKCType* value) = 0;
    // Changes the value of a present key; nothing when the key is absent.
    virtual void Replace(const IKCType* key, IKCType* value) = 0;
    // Replaces or adds.
    virtual void Set(const IKCType* key, IKCType* value) = 0;
    // Drops the pair of the key (nothing when it is absent), releasing its key and value.
    virtual void Remove(const IKCType* key) = 0;
    // Releases every pair; the table keeps its size.
    virtual void RemoveAll() = 0;
};

}  // namespace kelmcore::data

namespace kelmcore::impl {

// The chained hash table of Map and MutableMap. Iteration walks the buckets by ascending index
// and each chain from its most recent entry. The table starts with 8 buckets (or more for a
// larger hint) and doubles when an insertion finds it three quarters full. Keys are stored as
// their copy when they are cloning, else retained; values are retained.
class HashMap {
public:
    struct Entry {
        Entry* next;
        IKCType* key;
        IKCType* value;
    };

    // Sized for the hint; a negative hint throws KCIllegalArgument "size < 0".
    explicit HashMap(int32_t capacityHint);
    // Releases every key and value.
    ~HashMap();
    HashMap(const HashMap&) = delete;
    HashMap& operator=(const HashMap&) = delete;

    int32_t Count() const { return count_; }
    int32_t BucketCount() const { return int32_t(buckets_.size()); }
    Entry* Find(const IKCType* key) const;
    // The first entry in iteration order after the given one (null: the first of all).
    const Entry* NextEntry(const Entry* entry) const;
    // The entry at the position in iteration order (CheckIndex); reading the positions one
    // after another costs a step each.
    const Entry* EntryAt(int32_t index) const;
    // Whether a stored value is equal to the probe (asked as probe.IsEqual(value)).
    bool ContainsValue(const IKCType* value) const;
    // Whether the other map has the same count and, for each pair here, an equal value
    // (asked as value.IsEqual(other value)) under the key.
    bool SamePairs(const data::IKCMap* other) const;
    // " { count = %u, pairs = (\n", "\t%@ = %@\n" per pair, ") }".
    void DescribePairs(std::string& out) const;

    // The changing operations of IKCMutableMap.
    bool Add(const IKCType* key, IKCType* value);
    void Replace(const IKCType* key, IKCType* value);
    void Set(const IKCType* key, IKCType* value);
    void Remove(const IKCType* key);
    void RemoveAll();

private:
    uint32_t BucketOf(const IKCType* key) const;
    // Links a new entry that owns the references given; the key must be absent.
    void Insert(IKCType* key, IKCType* value);
    void Unlink(Entry* entry);
    void ForgetCursor() const { cursorIndex_ = -1; }

    std::vector<Entry*> buckets_;
    int32_t count_ = 0;
    uint32_t mask_ = 0;
    int32_t threshold_ = 0;
    mutable int32_t cursorIndex_ = -1;
    mutable const Entry* cursor_ = nullptr;
};

// The read operations of a map answered from its hash table; Map and MutableMap build on it.
template <class Interface>
class TableMap : public Interface {
public:
    int32_t Count() const override { return table_.Count(); }
    IKCType* Get(const IKCType* key) const override {
        HashMap::Entry* entry = table_.Find(key);
        return entry == nullptr ? nullptr : entry->value;
    }
    IKCType* KeyAt(int32_t index) const override { return table_.EntryAt(index)->key; }
    IKCType* ValueAt(int32_t index) const override { return table_.EntryAt(index)->value; }
    bool ContainsValue(const IKCType* value) const override { return table_.ContainsValue(value); }
    bool IsEqual(const IKCType* other) const override {
        return other == this || table_.SamePairs(dynamic_cast<const data::IKCMap*>(other));
    }
    uint32_t Hash() const override { return uint32_t(table_.Count()); }
    void Describe(std::string& out) const override {
        IKCType::Describe(out);
        table_.DescribePairs(out);
    }
    int32_t BucketCount() const { return table_.BucketCount(); }
    const HashMap& Table() const { return table_; }

protected:
    explicit TableMap(int32_t capacityHint) : table_(capacityHint) {}
    HashMap table_;
};

}  // namespace kelmcore::impl

namespace kelmcore::data {

// An immutable map, filled once when it is made.
class Map final : public impl::TableMap<IKCMap> {
public:
    // The map itself, retained.
    IKCType* Copy() const override;
    const char* ClassName() const override { return "kelmcore::data::Map"; }

private:
    friend class MutableMap;
    friend Map* NewMapOfPairs(const IKCType* const*, int32_t);
    friend Map* MapCopy(const IKCMap*);
    explicit Map(int32_t capacityHint) : TableMap(capacityHint) {}
    // Adds the map's pairs that are absent here, in the map's iteration order.
    void AddPairsOf(const IKCMap* map);
};

// A map with the changing operations.
class MutableMap final : public impl::TableMap<IKCMutableMap> {
public:
    // Sized for the hint; a negative hint throws KCIllegalArgument "size < 0".
    explicit MutableMap(int32_t capacityHint = 0) : TableMap(capacityHint) {}
    // A new owned immutable Map of the same pairs.
    IKCType* Copy() const override;
    bool Add(const IKCType* key, IKCType* value) override { return table_.Add(key, value); }
    void Replace(const IKCType* key, IKCType* value) override { table_.Replace(key, value); }
    void Set(const IKCType* key, IKCType* value) override { table_.Set(key, value); }
    void Remove(const IKCType* key) override { table_.Remove(key); }
    // The bucket array stays as it is.
    void RemoveAll() override { table_.RemoveAll(); }
    const char* ClassName() const override { return "kelmcore::data::MutableMap"; }
};
MutableMap* NewMutableMap();  // owned
MutableMap* MutableMapOf();   // pool-owned
// Sized for the hint; a negative hint throws KCIllegalArgument "size < 0".
MutableMap* NewMutableMap(int32_t capacityHint);  // owned
MutableMap* MutableMapOf(int32_t capacityHint);   // pool-owned
// A pool-owned immutable map of the map's pairs, added in its iteration order; null throws
// KCNullPtr.
Map* MapCopy(const IKCMap* map);
// An owned immutable map of the pairs key, value, ... up to the first null key or value,
// added if absent (a repeated key keeps its first value).
Map* NewMapOfPairs(const IKCType* const* items, int32_t count);
// The same from an argument list ending with a null key: MapOf(k1, v1, k2, v2, nullptr).
template <class... T>
Map* NewMap(T... items) {
    const IKCType* array[] = {static_cast<const IKCType*>(items)...};
    return NewMapOfPairs(array, int32_t(sizeof...(T)));
}
template <class... T>
Map* MapOf(T... items) {
    return AutoReleaseT(NewMap(items...));
}

}  // namespace kelmcore::data
