// The values and collections of kelmcore: null, booleans, numbers, UTF-16 strings and
// literals, byte blocks, dates, lists and maps. Creation operations named ...Of / New... that
// return a plain pointer hand the object to the current auto-release pool unless noted.
#pragma once

#include "kitharbor/kelmcore/Base.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
// A floating zero answers the shared integer 0.
IKCNumber* DoubleOf(double value);
// Owned variants (the caller releases them).
IKCNumber* NewInt(int64_t value);
IKCNumber* NewDouble(double value);

// An immutable string of UTF-16 characters.
class IKCString : public IKCType {
public:
    virtual const std::u16string& Chars() const = 0;
    int32_t Length() const { return int32_t(Chars().size()); }
    char16_t CharAt(int32_t index) const;
    // UTF-8; a character that cannot be encoded (an unpaired surrogate is encoded as three
    // bytes like any other character below 0x10000) never fails.
    std::string Utf8() const;
};

class UTF16String final : public IKCString {
public:
    explicit UTF16String(std::u16string chars) : chars_(std::move(chars)) {}
    const std::u16string& Chars() const override { return chars_; }
    bool IsEqual(const IKCType* other) const override;
    uint32_t Hash() const override;
    void Describe(std::string& out) const override { out += Utf8(); }
    const char* ClassName() const override { return "kelmcore::data::UTF16String"; }

protected:
    friend IKCString* Literal(std::string_view);
    void SetImmortal() { MakeImmortal(); }

private:
    std::u16string chars_;
    mutable std::atomic<uint32_t> hash_{0};
};

// The string hash shared by every kind of string.
uint32_t StringHash(const std::u16string& chars);
// The immortal literal of an ASCII text, the same object for the same text every time.
IKCString* Literal(std::string_view ascii);
IKCString* StringOf(std::u16string chars);  // pool-owned
IKCString* StringFromUtf8(std::string_view utf8);  // pool-owned; "decode failed" on bad UTF-8
IKCString* NewString(std::u16string chars);  // owned

// A block of bytes.
class IKCData : public IKCType {
public:
    virtual const std::vector<uint8_t>& Bytes() const = 0;
};
class Data final : public IKCData {
public:
    explicit Data(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    const std::vector<uint8_t>& Bytes() const override { return bytes_; }
    bool IsEqual(const IKCType* other) const override;
    uint32_t Hash() const override { return uint32_t(bytes_.size()); }
    void Describe(std::string& out) const override;
    const char* ClassName() const override { return "kelmcore::data::Data"; }

private:
    std::vector<uint8_t> bytes_;
};
IKCData* DataOf(std::vector<uint8_t> bytes);  // pool-owned

// Seconds since 1970-01-01 00:00 UTC.
class IKCDate : public IKCType {
public:
    virtual double Seconds() const = 0;
    // Seconds × 1000 rounded half away from zero.
    int64_t Milliseconds() const;
};
IKCDate* DateOf(double seconds);  // pool-owned
IKCDate* NewDate(double seconds);  // owned

// Walks a collection once. Next after the end throws KCIllegalState.
class IKCIterator : public IKCType {
public:
    virtual bool HasNext() = 0;
    virtual IKCType* Next() = 0;
};

// An ordered list; the elements are retained.
class IKCList : public IKCType {
public:
    virtual int32_t Count() const = 0;
    // Index checked against the count (KCOutOfRange).
    virtual IKCType* At(int32_t index) const = 0;
    // A new pool-owned iterator over the elements, valid while the list lives and is not
    // changed; it walks the count the list had when it was made.
    IKCIterator* Iterator() const;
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
class List : public IKCList {
public:
    List() = default;
    ~List() override;
    int32_t Count() const override { return int32_t(items_.size()); }
    IKCType* At(int32_t index) const override;
    bool IsEqual(const IKCType* other) const override;
    uint32_t Hash() const override { return uint32_t(items_.size()); }
    void Describe(std::string& out) const override;
    IKCType* Copy() const override;
    const char* ClassName() const override { return "kelmcore::data::List"; }

protected:
    std::vector<IKCType*> items_;
};
class MutableList final : public List {
public:
    // Room for elements before the storage grows: 0 until the first element, then the
    // smallest power of two, at least 8, that holds them.
    int32_t Capacity() const { return capacity_; }
    // Appends; a null element throws KCNullPtr.
    void Add(IKCType* object);
    // position may equal the count (append); beyond it throws KCOutOfRange.
    void InsertAt(int32_t position, IKCType* object);
    void RemoveAt(int32_t index);
    const char* ClassName() const override { return "kelmcore::data::MutableList"; }

private:
    int32_t capacity_ = 0;
};
MutableList* NewMutableList();   // owned
MutableList* MutableListOf();    // pool-owned
// Storage is made on the first insertion, so only the sign of the hint matters: a negative
// hint throws KCIllegalArgument "size < 0".
MutableList* NewMutableList(int32_t capacityHint);  // owned
MutableList* MutableListOf(int32_t capacityHint);   // pool-owned

// A map of keys to values in insertion order; keys are stored as immutable copies.
class IKCMap : public IKCType {
public:
    virtual int32_t Count() const = 0;
    // The value of the key, or null.
    virtual IKCType* Get(const IKCType* key) const = 0;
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
// A map kept in a chained hash table. Iteration walks the buckets by ascending index and each
// chain from its most recent entry. The table starts with 8 buckets (or more for a larger
// hint) and doubles when an insertion finds it three quarters full.
class Map : public IKCMap {
public:
    explicit Map(int32_t capacityHint = 0);
    ~Map() override;
    int32_t Count() const override { return count_; }
    IKCType* Get(const IKCType* key) const override;
    // Walks the iteration order; reading the positions one after another costs a step each.
    IKCType* KeyAt(int32_t index) const override;
    IKCType* ValueAt(int32_t index) const override;
    // Whether a stored value is equal to the probe.
    bool ContainsValue(const IKCType* value) const;
    bool IsEqual(const IKCType* other) const override;
    uint32_t Hash() const override { return uint32_t(count_); }
    void Describe(std::string& out) const override;
    IKCType* Copy() const override;
    const char* ClassName() const override { return "kelmcore::data::Map"; }
    int32_t BucketCount() const { return int32_t(buckets_.size()); }

    struct Entry {
        Entry* next;
        IKCType* key;
        IKCType* value;
    };
    // The first entry in iteration order after the given one (null: the first of all).
    const Entry* NextEntry(const Entry* entry) const;

protected:
    uint32_t BucketOf(const IKCType* key) const;
    Entry* Find(const IKCType* key) const;
    // Links a new entry that owns the references given; the key must be absent.
    void Insert(IKCType* key, IKCType* value);
    void Unlink(Entry* entry);
    void ForgetCursor() const { cursorIndex_ = -1; }

    std::vector<Entry*> buckets_;
    int32_t count_ = 0;
    uint32_t mask_ = 0;
    int32_t threshold_ = 0;

private:
    const Entry* EntryAt(int32_t index) const;
    mutable int32_t cursorIndex_ = -1;
    mutable const Entry* cursor_ = nullptr;
};
class MutableMap final : public Map {
public:
    explicit MutableMap(int32_t capacityHint = 0) : Map(capacityHint) {}
    // Adds the pair unless the key is present; answers whether it was added.
    bool Add(IKCType* key, IKCType* value);
    // Changes the value of a present key; nothing when the key is absent.
    void Replace(const IKCType* key, IKCType* value);
    // Adds or replaces.
    void Set(IKCType* key, IKCType* value);
    void Remove(const IKCType* key);
    // Releases every pair; the bucket array stays as it is.
    void RemoveAll();
    const char* ClassName() const override { return "kelmcore::data::MutableMap"; }
};
MutableMap* NewMutableMap();  // owned
MutableMap* MutableMapOf();   // pool-owned
// Sized for the hint; a negative hint throws KCIllegalArgument "size < 0".
MutableMap* NewMutableMap(int32_t capacityHint);  // owned
MutableMap* MutableMapOf(int32_t capacityHint);   // pool-owned

}  // namespace kelmcore::data
