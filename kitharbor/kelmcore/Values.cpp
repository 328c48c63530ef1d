/*
 * Builds the boxed values (null, booleans, numbers, dates, byte blocks), the fixed and growable
 * lists, and the chained hash table behind both map classes. New functions give the caller a
 * reference, and their Of counterparts pass the same result through AutoReleaseT. Containers
 * retain what they store and release it on removal, while the array readers hand out borrowed
 * pointers. Hash picks a bucket and IsEqual decides within it, so the two must change together in
 * a value class. Fixed objects answer Copy with another reference to themselves; mutable ones
 * answer with a fixed snapshot that shares the elements.
 */
#include "kitharbor/kelmcore/Values.h"

#include "kitharbor/kelmcore/Format.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

namespace kelmcore {
namespace {
// The double as a signed 64-bit integer truncated toward zero; NaN gives 0 and values beyond
// the range its nearest end, where a plain conversion would be undefined.
int64_t SaturatedInt64(double value) {
    // NaN has to be caught first: it fails both range comparisons below and would reach the cast.
    if (std::isnan(value))
        return 0;
    // The bound is 2^63, which a double holds exactly, while INT64_MAX has no exact double. The
    // lower end differs: -2^63 is itself a valid int64_t, so only values strictly below it are
    // clamped.
    if (value >= 9223372036854775808.0)
        return INT64_MAX;
    if (value < -9223372036854775808.0)
        return INT64_MIN;
    return int64_t(value);
}
}  // namespace
}  // namespace kelmcore

// The concrete value classes carry the names the "%&" conversion reports, so they live in the
// library's namespaces rather than in an anonymous one.
namespace kelmcore::data {

using util::FormatUTF8;

class Nil final : public IKCNull {
public:
    Nil() { MakeImmortal(); }
    void Describe(std::string& out) const override { out += "null"; }
    const char* ClassName() const override { return "kelmcore::data::Nil"; }
};

// Only BoolOf creates these, one object for each truth value, so equal booleans are the same
// object.
class Bool final : public IKCBool {
public:
    explicit Bool(bool value) : value_(value) { MakeImmortal(); }
    bool BoolValue() const override { return value_; }
    void Describe(std::string& out) const override { out += value_ ? "true" : "false"; }
    const char* ClassName() const override { return "kelmcore::data::Bool"; }

private:
    bool value_;
};

namespace {
// Numbers compare by value across kinds: an integer 3 equals a floating 3.0 and hashes alike.
bool NumbersEqual(const IKCNumber* a, const IKCType* other) {
    // The cast gives null both for a null argument and for an object that is not a number, so
    // either one is simply unequal.
    auto* b = dynamic_cast<const IKCNumber*>(other);
    if (b == nullptr)
        return false;
    // Two integers are compared as 64-bit values because a double would merge neighbours above
    // 2^53: 9007199254740993 and 9007199254740992 would come out equal.
    if (!a->IsFloating() && !b->IsFloating())
        return a->LongValue() == b->LongValue();
    double x = a->DoubleValue(), y = b->DoubleValue();
    // Unlike the built-in ==, two NaNs count as equal here. This lets a NaN key be found again in
    // a map, and Double::Hash gives every NaN the same code to match.
    if (std::isnan(x) && std::isnan(y))
        return true;
    return x == y;
}

// The low 32 bits of the magnitude (the most negative value included).
uint32_t MagnitudeHash(int64_t value) {
    // The negation is done in unsigned arithmetic because -INT64_MIN overflows. Both 3 and -3 give
    // 3, a collision that IsEqual sorts out.
    uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    return uint32_t(magnitude);
}
}  // namespace

class Int final : public IKCNumber {
public:
    explicit Int(int64_t value, bool immortal = false) : value_(value) {
        if (immortal)
            MakeImmortal();
    }
    bool IsFloating() const override { return false; }
    // Decided by the value, not by the function that made the number: LongOf(5) is not long, while
    // IntOf(2147483648) is.
    bool IsLong() const override { return value_ < INT32_MIN || value_ > INT32_MAX; }
    int32_t IntValue() const override { return int32_t(value_); }
    int64_t LongValue() const override { return value_; }
    double DoubleValue() const override { return double(value_); }
    bool IsEqual(const IKCType* other) const override { return NumbersEqual(this, other); }
    uint32_t Hash() const override { return MagnitudeHash(value_); }
    void Describe(std::string& out) const override { out += FormatUTF8("%lld", (long long)value_); }
    const char* ClassName() const override { return "kelmcore::data::Int"; }

private:
    int64_t value_;
};

class Double final : public IKCNumber {
public:
    explicit Double(double value) : value_(value) {}
    bool IsFloating() const override { return true; }
    bool IsLong() const override { return true; }
    // Truncated toward zero; values beyond the 64-bit range (and NaN) saturate instead of
    // leaving the conversion undefined.
    int32_t IntValue() const override { return int32_t(LongValue()); }
    int64_t LongValue() const override { return SaturatedInt64(value_); }
    double DoubleValue() const override { return value_; }
    bool IsEqual(const IKCType* other) const override { return NumbersEqual(this, other); }
    // With a = |value| and f = floor(a): the low 32 bits of trunc(fmod(f, 4294967295)) +
    // trunc((a - f) × 4294967295). Below 4294967295 an integral value thus hashes like the
    // integer; above it the formula would part equal numbers, so an integral value hashes like
    // the integer outright. NaN and the infinities, which the formula cannot take, hash as 0.
    uint32_t Hash() const override {
        double a = std::fabs(value_);
        if (!std::isfinite(a))
            return 0;
        double f = std::floor(a);
        if (f == a && a < 9223372036854775808.0)
            return MagnitudeHash(int64_t(a));
        // Worked example for 2.5: f is 2, so whole is 2; fraction is trunc(0.5 × 4294967295) =
        // 2147483647; the hash is 2147483649. The sum is formed in 64 bits and then cut to its low
        // 32.
        uint64_t whole = uint64_t(std::trunc(std::fmod(f, 4294967295.0)));
        uint64_t fraction = uint64_t(std::trunc((a - f) * 4294967295.0));
        return uint32_t(whole + fraction);
    }
    void Describe(std::string& out) const override { out += FormatUTF8("%f", value_); }
    const char* ClassName() const override { return "kelmcore::data::Double"; }

private:
    double value_;
};

}  // namespace kelmcore::data

namespace kelmcore::util {

// Rounds to the nearest millisecond before converting, so 1.2346 seconds gives 1235 and not 1234.
int64_t IKCDate::Milliseconds() const { return SaturatedInt64(std::round(Seconds() * 1000.0)); }

bool Date::IsEqual(const IKCType* other) const {
    auto* d = dynamic_cast<const IKCDate*>(other);
    return d != nullptr && d->Seconds() == seconds_;
}

// Uses whole seconds only, so 10.2 and 10.9 share the code 10 and IsEqual tells them apart. Going
// through uint64_t keeps the low 32 bits of negative times: -1 gives 4294967295.
uint32_t Date::Hash() const { return uint32_t(uint64_t(SaturatedInt64(seconds_))); }

void Date::Describe(std::string& out) const {
    // time_t is 64-bit here; a double beyond its range, or NaN, has no text.
    if (!(seconds_ > -9.2e18 && seconds_ < 9.2e18))
        return;
    // The fraction of a second is dropped, and the text is in the local time zone of the process,
    // so the same date can read differently on another machine.
    std::time_t t = std::time_t(seconds_);
    char buffer[32] = {};
    std::tm local{};
    // asctime_r fails instead of overflowing for years of more than four digits.
    if (localtime_r(&t, &local) != nullptr && asctime_r(&local, buffer) != nullptr) {
        std::string text(buffer);
        // asctime_r ends its text with a newline, which would break the line the date is embedded
        // in.
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        out += text;
    }
}

IKCDate* NewDate(double seconds) { return new Date(seconds); }

}  // namespace kelmcore::util

namespace kelmcore::data {

namespace {

// One block holds the shared integers -1 to 9: slot i holds i - 1, so slot 0 is -1 and slot 10 is
// 9. The static initialiser runs once, even when several threads make the first call together.
Int* SmallInts() {
    static Int* ints = [] {
        // Built in place, never destroyed: immortal objects outlive every user.
        auto* block = static_cast<Int*>(::operator new(sizeof(Int) * 11));
        for (int i = 0; i < 11; ++i)
            new (block + i) Int(i - 1, true);
        return block;
    }();
    return ints;
}

}  // namespace

IKCNull* NullValue() {
    static Nil* value = new Nil;
    return value;
}

IKCBool* BoolOf(bool value) {
    static Bool* yes = new Bool(true);
    static Bool* no = new Bool(false);
    return value ? yes : no;
}

// Small values come from the shared block (7 is slot 8), others are allocated. Callers such as
// IntOf treat both results alike and auto-release them, which is why the shared ones must be
// immortal. Widening the range means changing the block size, the loop and the offset together.
IKCNumber* NewInt(int64_t value) {
    if (value >= -1 && value <= 9)
        return SmallInts() + (value + 1);
    return new Int(value);
}
IKCNumber* IntOf(int64_t value) { return AutoReleaseT(NewInt(value)); }
IKCNumber* LongOf(int64_t value) { return AutoReleaseT(NewInt(value)); }
// Zero, negative zero included, becomes the shared integer 0. The result therefore reports
// IsFloating() as false and prints as "0", not "0.000000".
IKCNumber* NewDouble(double value) {
    if (value == 0.0)
        return NewInt(0);
    return new Double(value);
}
IKCNumber* DoubleOf(double value) { return AutoReleaseT(NewDouble(value)); }

// ---- strings with UTF-16 storage ----

void UTF16Base::GetChars(char16_t* destination, int32_t start, int32_t count) const {
    // Start and count are in UTF-16 units, not characters, so a range may cut a surrogate pair in
    // two.
    base::CheckRange(start, count, length_);
    base::CheckBuffer(count, destination);
    if (count > 0)
        std::memcpy(destination, UTF16Buffer() + start, size_t(count) * sizeof(char16_t));
}

char16_t UTF16Base::CharAt(int32_t index) const {
    base::CheckIndex(index, length_);
    return UTF16Buffer()[index];
}

// ---- byte blocks ----

IKCType* IKCData::Copy() const { return Retain(const_cast<IKCData*>(this)); }

// Compares content across all IKCData classes. The length test comes before memcmp, which may then
// read Length() bytes from both sides, and two empty blocks are equal without their pointers being
// used.
bool IKCData::IsEqual(const IKCType* other) const {
    if (other == this)
        return true;
    auto* d = dynamic_cast<const IKCData*>(other);
    return d != nullptr && d->Length() == Length() &&
           (Length() == 0 || std::memcmp(d->Bytes(), Bytes(), size_t(Length())) == 0);
}

// The ELF hash of the first 16 bytes at most.
uint32_t IKCData::Hash() const {
    uint32_t h = 0;
    const uint8_t* bytes = Bytes();
    for (int32_t i = 0, n = std::min<int32_t>(Length(), 16); i < n; ++i) {
        h = (h << 4) + bytes[i];
        // Folds the top four bits into bits 4 to 7 and then clears them, so h stays below 2^28 and
        // the next shift by four pushes no set bit out. The bytes 01 02 give 1 × 16 + 2 = 18.
        uint32_t g = h & 0xF0000000u;
        if (g != 0)
            h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

void IKCData::Describe(std::string& out) const {
    // Blocks of 24 bytes and more show 16 bytes from the front and 8 from the end.
    static const char kEight[] = "%02x%02x%02x%02x%02x%02x%02x%02x";
    auto eight = [&out](const uint8_t* p) {
        out += FormatUTF8(kEight, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
    };
    const uint8_t* bytes = Bytes();
    int32_t length = Length();
    IKCType::Describe(out);
    out += FormatUTF8(" { length = %u, bytes = 0x", unsigned(length));
    // 24 is 16 + 8, the shortest length at which the front and end parts do not overlap. At
    // exactly 24 bytes everything is shown, with the dots between bytes 15 and 16.
    if (length < 24) {
        for (int32_t i = 0; i < length; ++i)
            out += FormatUTF8("%02x", bytes[i]);
    } else {
        eight(bytes);
        eight(bytes + 8);
        out += " ... ";
        eight(bytes + length - 8);
    }
    out += "}";
}

// The object and its bytes share one malloc block, the bytes starting right behind the object, so
// one free gives back both. The bytes are copied, and the caller's buffer need not outlive the
// call.
Data* Data::New(const void* bytes, int32_t length) {
    base::CheckBuffer(length, bytes);
    void* block = std::malloc(sizeof(Data) + size_t(length));
    if (block == nullptr)
        base::ThrowOutOfMemory();
    auto* data = new (block) Data(length);
    if (length > 0)
        std::memcpy(static_cast<char*>(block) + sizeof(Data), bytes, size_t(length));
    return data;
}

// Must stay paired with the malloc in New: deleting a Data runs its destructor and then comes
// here, and the global operator delete may not take a malloc block.
void Data::operator delete(void* block) { std::free(block); }

IKCData* DataOf(const void* bytes, int32_t length) { return AutoReleaseT(Data::New(bytes, length)); }
IKCData* DataOf(const std::vector<uint8_t>& bytes) {
    // Checked before the narrowing cast, since 2147483648 bytes would turn into a negative length.
    if (bytes.size() > size_t(INT32_MAX))
        throw base::KCIllegalArgument("length too large");
    return DataOf(bytes.data(), int32_t(bytes.size()));
}

// ---- dates ----

IKCDate* DateOf(double seconds) { return AutoReleaseT(NewDate(seconds)); }

// ---- lists ----

namespace {
// Runs over the whole array before anything is stored, so a null in the middle leaves the target
// list untouched.
void CheckElements(int32_t count, IKCType* const* objects) {
    base::CheckBuffer(count, objects);
    for (int32_t i = 0; i < count; ++i)
        if (objects[i] == nullptr)
            base::ThrowNullPtr();
}
}  // namespace

IKCIterator* IKCList::Iterator() const { return AutoReleaseT<IKCIterator>(new ListIter(this)); }

IKCType* IKCList::ObjectAt(int32_t index) const {
    base::CheckIndex(index, count_);
    return Elements()[index];
}

void IKCList::GetObjects(IKCType** destination) const { GetObjects(destination, 0, count_); }

void IKCList::GetObjects(IKCType** destination, int32_t start, int32_t count) const {
    base::CheckRange(start, count, count_);
    base::CheckBuffer(count, destination);
    // Copies bare pointers without retaining them. They stay valid only as long as the list, or
    // someone else, holds the elements.
    if (count > 0)
        std::memcpy(destination, Elements() + start, size_t(count) * sizeof(IKCType*));
}

bool IKCList::Contains(const IKCType* object) const { return IndexOf(object, 0, count_) != -1; }

// The result counts from the start of the list, not of the range: a match at position 4 in a
// search from 2 returns 4. An empty range gives -1.
int32_t IKCList::IndexOf(const IKCType* object, int32_t start, int32_t count) const {
    base::CheckRange(start, count, count_);
    IKCType* const* items = Elements();
    for (int32_t i = start; i < start + count; ++i)
        if (items[i]->IsEqual(object))
            return i;
    return -1;
}

bool IKCList::ContainsAll(const IKCCollection* collection) const {
    if (collection == nullptr)
        base::ThrowNullPtr();
    // Lists are read directly from their array, which spares an auto-released iterator. Each
    // element is looked up on its own, so duplicates need no matching number here: [a, a] is
    // contained in [a].
    if (auto* list = dynamic_cast<const IKCList*>(collection)) {
        IKCType* const* items = list->Elements();
        for (int32_t i = 0; i < list->count_; ++i)
            if (!Contains(items[i]))
                return false;
        return true;
    }
    for (IKCIterator* it = collection->Iterator(); it->HasNext();)
        if (!Contains(it->Next()))
            return false;
    return true;
}

// Fixed and mutable lists are equal when they hold equal elements in the same order.
bool IKCList::IsEqual(const IKCType* other) const {
    if (other == this)
        return true;
    auto* l = dynamic_cast<const IKCList*>(other);
    if (l == nullptr || l->Count() != Count())
        return false;
    IKCType* const* mine = Elements();
    IKCType* const* theirs = l->Elements();
    for (int32_t i = 0; i < count_; ++i)
        if (!mine[i]->IsEqual(theirs[i]))
            return false;
    return true;
}

void IKCList::Describe(std::string& out) const {
    IKCType::Describe(out);
    out += FormatUTF8(" { count = %u, values = (\n", unsigned(count_));
    IKCType* const* items = Elements();
    for (int32_t i = 0; i < count_; ++i)
        out += FormatUTF8("\t%u : %@\n", unsigned(i), items[i]);
    out += ") }";
}

IKCType* ListIter::Next() {
    if (current_ == limit_)
        throw base::KCIllegalState("current_ == limit_");
    // ObjectAt checks the index against the list's present count, so a list that has shrunk during
    // the walk is not read past its end.
    return list_->ObjectAt(current_++);
}

// Allocates the header and the element array as one block, with the array directly behind the
// header (list + 1). The size is therefore fixed for life, and the block has to be freed with
// free, as operator delete below does.
List* List::New(int32_t count, IKCType* const* objects) {
    CheckElements(count, objects);
    void* block = std::malloc(sizeof(List) + size_t(count) * sizeof(IKCType*));
    if (block == nullptr)
        base::ThrowOutOfMemory();
    auto* list = new (block) List;
    auto** items = reinterpret_cast<IKCType**>(list + 1);
    for (int32_t i = 0; i < count; ++i)
        items[i] = Retain(objects[i]);
    list->count_ = count;
    return list;
}

List::~List() {
    IKCType* const* items = Elements();
    for (int32_t i = 0; i < count_; ++i)
        Release(items[i]);
}

void List::operator delete(void* block) { std::free(block); }

IKCType* List::Copy() const { return Retain(const_cast<List*>(this)); }

MutableList::~MutableList() {
    for (int32_t i = 0; i < count_; ++i)
        Release(items_[i]);
    std::free(items_);
}

// Returns a fixed List owned by the caller. Later changes to this list do not show in it, but the
// elements themselves are shared.
IKCType* MutableList::Copy() const { return List::New(count_, items_); }

// Expects a position from 0 to count_ and non-null elements; AddObjects and InsertAt check this
// before calling.
void MutableList::InsertObjects(int32_t position, int32_t count, IKCType* const* objects) {
    if (count == 0)
        return;
    // The free room is computed in 64 bits, as is the wanted size below. With 8 elements in 8
    // slots, adding one gives wanted = 9 and a capacity of 16. The largest capacity that passes
    // the limit is 2^30.
    if (int64_t(capacity_) - count_ < count) {
        // Grow to the smallest power of two, at least 8, that holds the new elements.
        int64_t wanted = std::max<int64_t>(int64_t(count_) + count, 8), capacity = 8;
        while (capacity < wanted)
            capacity *= 2;
        if (capacity > INT32_MAX)
            base::ThrowOutOfMemory();
        auto** grown = static_cast<IKCType**>(std::calloc(size_t(capacity), sizeof(IKCType*)));
        if (grown == nullptr)
            base::ThrowOutOfMemory();
        if (count_ > 0) {
            // Copies the old elements in two parts and leaves a gap of count slots: inserting two
            // at position 1 turns A B C into A _ _ B C. The old array is freed only afterwards, so
            // a failed allocation leaves the list as it was.
            std::memcpy(grown, items_, size_t(position) * sizeof(IKCType*));
            std::memcpy(grown + position + count, items_ + position, size_t(count_ - position) * sizeof(IKCType*));
        }
        std::free(items_);
        items_ = grown;
        capacity_ = int32_t(capacity);
    } else {
        // Source and destination overlap when elements shift within the same array, so this has to
        // be memmove.
        std::memmove(items_ + position + count, items_ + position, size_t(count_ - position) * sizeof(IKCType*));
    }
    for (int32_t i = 0; i < count; ++i)
        items_[position + i] = Retain(objects[i]);
    count_ += count;
}

void MutableList::AddObjects(int32_t count, IKCType* const* objects) {
    CheckElements(count, objects);
    InsertObjects(count_, count, objects);
}

void MutableList::InsertAt(int32_t position, IKCType* object) {
    if (object == nullptr)
        base::ThrowNullPtr();
    // The position may equal count_, which appends; hence the limit of count_ + 1, formed in 64
    // bits so that it cannot overflow.
    base::CheckIndex(position, int64_t(count_) + 1);
    InsertObjects(position, 1, &object);
}

void MutableList::ReplaceAt(int32_t index, IKCType* object) {
    base::CheckIndex(index, count_);
    if (object == nullptr)
        base::ThrowNullPtr();
    IKCType* old = items_[index];
    // The new element is retained before the old one is released, so replacing an element with
    // itself cannot drop its last reference. The slot is already updated if that release runs a
    // destructor.
    items_[index] = Retain(object);
    Release(old);
}

void MutableList::RemoveRange(int32_t start, int32_t count) {
    base::CheckRange(start, count, count_);
    if (count == 0)
        return;
    // The list is whole again before any element is released, so that a destructor that runs
    // meanwhile sees a consistent list.
    std::vector<IKCType*> removed(items_ + start, items_ + start + count);
    // Closes the gap: removing two elements at position 1 from A B C D moves one pointer and
    // leaves A D.
    std::memmove(items_ + start, items_ + start + count, size_t(count_ - start - count) * sizeof(IKCType*));
    count_ -= count;
    std::memset(items_ + count_, 0, size_t(count) * sizeof(IKCType*));
    for (IKCType* item : removed)
        Release(item);
}

void MutableList::RemoveObject(const IKCType* object, int32_t start, int32_t count) {
    base::CheckRange(start, count, count_);
    // Goes backwards because a removal shifts only the elements behind it, so the indices still to
    // be visited stay right. Every match in the range is removed, not just the first.
    for (int32_t i = start + count - 1; i >= start; --i)
        if (items_[i]->IsEqual(object))
            RemoveRange(i, 1);
}

List* NewList(int32_t count, IKCType* const* objects) { return List::New(count, objects); }
List* ListOf(int32_t count, IKCType* const* objects) { return AutoReleaseT(List::New(count, objects)); }

List* ListCopy(const IKCList* list) {
    if (list == nullptr)
        base::ThrowNullPtr();
    // The vector holds borrowed pointers for the length of this call; ListOf retains them for the
    // new list. A new list is made even when the source is already a fixed one.
    std::vector<IKCType*> items(size_t(list->Count()));
    list->GetObjects(items.data());
    return ListOf(int32_t(items.size()), items.data());
}

MutableList* NewMutableList() { return new MutableList; }
MutableList* MutableListOf() { return AutoReleaseT(NewMutableList()); }
MutableList* NewMutableList(int32_t capacityHint) {
    // The hint is only checked for its sign. The array is allocated when the first element is
    // inserted.
    if (capacityHint < 0)
        throw base::KCIllegalArgument("size < 0");
    return new MutableList;
}
MutableList* MutableListOf(int32_t capacityHint) { return AutoReleaseT(NewMutableList(capacityHint)); }

// ---- maps ----

}  // namespace kelmcore::data

namespace kelmcore::impl {

using data::IKCMap;

HashMap::HashMap(int32_t capacityHint) {
    if (capacityHint < 0)
        throw base::KCIllegalArgument("size < 0");
    size_t buckets = 8;
    // The bucket count must be a power of two, because BucketOf selects by mask. A hint of 100
    // asks for 133 buckets and gets 256, with growth at 192 entries; a hint of 6 gets 8 buckets
    // and holds 6 entries without growing.
    while (int64_t(buckets) < int64_t(capacityHint / 0.75))
        buckets *= 2;
    buckets_.assign(buckets, nullptr);
    mask_ = uint32_t(buckets - 1);
    threshold_ = int32_t(double(buckets) * 0.75);
}

HashMap::~HashMap() {
    for (Entry*& head : buckets_) {
        while (head != nullptr) {
            Entry* entry = head;
            head = entry->next;
            Release(entry->key);
            Release(entry->value);
            delete entry;
        }
    }
}

// The mask keeps only the low bits, so the shifts first mix higher bits down. Hash 0 becomes
// FFFFFFFF, FFFC0000, FFBC0000 and finally FF83EF00, which is bucket 0 of 8. Since the bucket is
// recomputed whenever it is needed, a key's hash must not change while the key is stored.
uint32_t HashMap::BucketOf(const IKCType* key) const {
    uint32_t h = key->Hash();
    h = ~(h * 511u);
    h = h ^ (h >> 14);
    h = h * 17u;
    h = h ^ (h >> 10);
    return h & mask_;
}

HashMap::Entry* HashMap::Find(const IKCType* key) const {
    if (key == nullptr)
        return nullptr;
    for (Entry* entry = buckets_[BucketOf(key)]; entry != nullptr; entry = entry->next)
        if (key->IsEqual(entry->key))
            return entry;
    return nullptr;
}

// Takes over the caller's references to key and value, but only if it returns normally. The key
// must not be in the table yet; Add makes sure of that.
void HashMap::Insert(IKCType* key, IKCType* value) {
    ForgetCursor();
    if (count_ >= threshold_) {
        // Twice the buckets; every entry goes to the head of its new chain.
        std::vector<Entry*> old(buckets_.size() * 2, nullptr);
        // After the swap, old holds the previous chains and buckets_ the empty new ones. The
        // vector was allocated before anything changed, so a failure there leaves the table
        // intact. mask_ has to be updated before the loop, as BucketOf uses it.
        old.swap(buckets_);
        mask_ = uint32_t(buckets_.size() - 1);
        threshold_ = int32_t(double(buckets_.size()) * 0.75);
        for (Entry* head : old) {
            while (head != nullptr) {
                Entry* entry = head;
                head = entry->next;
                Entry*& chain = buckets_[BucketOf(entry->key)];
                entry->next = chain;
                chain = entry;
            }
        }
    }
    Entry*& chain = buckets_[BucketOf(key)];
    chain = new Entry{chain, key, value};
    ++count_;
}

namespace {
// Cloning keys are stored as their immutable copy, others retained.
IKCType* StoredKey(const IKCType* key) {
    // A mutable list used as a key is thus frozen: changing the original later cannot alter the
    // stored key's hash. Either branch yields a reference that the table must release.
    if (auto* cloning = dynamic_cast<const util::IKCCloning*>(key))
        return cloning->Copy();
    return Retain(const_cast<IKCType*>(key));
}
}  // namespace

// A key that is already present keeps its old value, and the result is false.
bool HashMap::Add(const IKCType* key, IKCType* value) {
    if (key == nullptr || value == nullptr)
        base::ThrowNullPtr();
    if (Find(key) != nullptr)
        return false;
    IKCType* stored = StoredKey(key);
    try {
        Insert(stored, Retain(value));
    } catch (...) {
        // Insert can throw only before the entry is linked, so both references still belong to
        // this function.
        Release(value);
        Release(stored);
        throw;
    }
    return true;
}

void HashMap::Unlink(Entry* entry) {
    ForgetCursor();
    // Walks the links rather than the entries, so the chain's head and an inner entry are removed
    // the same way. The entry must be in the table and its key still alive; freeing both is left
    // to the caller.
    Entry** link = &buckets_[BucketOf(entry->key)];
    while (*link != entry)
        link = &(*link)->next;
    *link = entry->next;
    --count_;
}

// Null starts the walk, and a null result ends it. The order is by bucket, then along the chain.
// The bucket is worked out from the entry's key, so the entry passed in must still be in the
// table.
const HashMap::Entry* HashMap::NextEntry(const Entry* entry) const {
    size_t bucket = 0;
    if (entry != nullptr) {
        if (entry->next != nullptr)
            return entry->next;
        bucket = BucketOf(entry->key) + 1;
    }
    for (; bucket < buckets_.size(); ++bucket)
        if (buckets_[bucket] != nullptr)
            return buckets_[bucket];
    return nullptr;
}

const HashMap::Entry* HashMap::EntryAt(int32_t index) const {
    base::CheckIndex(index, count_);
    // The cursor remembers the last position, so reading indices in rising order takes one step
    // each; a smaller index starts over from the first entry. This const method writes the cursor,
    // so threads sharing a map need a lock even for reading by index.
    if (cursorIndex_ < 0 || cursorIndex_ > index) {
        cursorIndex_ = 0;
        cursor_ = NextEntry(nullptr);
    }
    while (cursorIndex_ < index) {
        cursor_ = NextEntry(cursor_);
        ++cursorIndex_;
    }
    return cursor_;
}

bool HashMap::ContainsValue(const IKCType* value) const {
    if (value == nullptr)
        return false;
    for (const Entry* entry = NextEntry(nullptr); entry != nullptr; entry = NextEntry(entry))
        if (value->IsEqual(entry->value))
            return true;
    return false;
}

bool HashMap::SamePairs(const IKCMap* other) const {
    // With equal counts and unique keys, finding each of our pairs in the other map is enough; the
    // reverse check is not needed.
    if (other == nullptr || other->Count() != count_)
        return false;
    for (const Entry* entry = NextEntry(nullptr); entry != nullptr; entry = NextEntry(entry)) {
        IKCType* v = other->Get(entry->key);
        if (v == nullptr || !entry->value->IsEqual(v))
            return false;
    }
    return true;
}

void HashMap::DescribePairs(std::string& out) const {
    out += util::FormatUTF8(" { count = %u, pairs = (\n", unsigned(count_));
    for (const Entry* entry = NextEntry(nullptr); entry != nullptr; entry = NextEntry(entry))
        out += util::FormatUTF8("\t%@ = %@\n", entry->key, entry->value);
    out += ") }";
}

void HashMap::Replace(const IKCType* key, IKCType* value) {
    if (key == nullptr || value == nullptr)
        base::ThrowNullPtr();
    // An absent key is silently ignored. The entry stays in its place with its stored key, so the
    // cursor remains valid.
    if (Entry* entry = Find(key)) {
        IKCType* old = entry->value;
        entry->value = Retain(value);
        Release(old);
    }
}

void HashMap::Set(const IKCType* key, IKCType* value) {
    if (key == nullptr || value == nullptr)
        base::ThrowNullPtr();
    if (Find(key) != nullptr)
        Replace(key, value);
    else
        Add(key, value);
}

void HashMap::Remove(const IKCType* key) {
    Entry* entry = Find(key);
    if (entry == nullptr)
        return;
    // Unlinking comes first because it needs the key's hash, and because a destructor run by the
    // releases must no longer find the entry.
    Unlink(entry);
    Release(entry->value);
    Release(entry->key);
    delete entry;
}

// The bucket array keeps its size, so refilling the map to its former count needs no growth.
void HashMap::RemoveAll() {
    ForgetCursor();
    for (Entry*& head : buckets_) {
        while (head != nullptr) {
            Entry* entry = head;
            head = entry->next;
            Release(entry->value);
            Release(entry->key);
            delete entry;
        }
    }
    count_ = 0;
}

}  // namespace kelmcore::impl

namespace kelmcore::data {

namespace {
// The hash table of a map of our own making, or null for another kind of map.
const impl::HashMap* TableOf(const IKCMap* map) {
    if (auto* fixed = dynamic_cast<const Map*>(map))
        return &fixed->Table();
    if (auto* mutableMap = dynamic_cast<const MutableMap*>(map))
        return &mutableMap->Table();
    return nullptr;
}

// Walks a map's pairs in its iteration order; the map is not retained.
class EntryIter final : public IKCMap::Iterator {
public:
    explicit EntryIter(const IKCMap* map) : map_(map), table_(TableOf(map)) {
        if (table_ != nullptr)
            current_ = table_->NextEntry(nullptr);
    }
    bool HasNext() override { return table_ != nullptr ? current_ != nullptr : index_ < map_->Count(); }
    std::pair<IKCType*, IKCType*> Next() override {
        if (!HasNext())
            throw base::KCIllegalState("Iterator at end");
        if (table_ == nullptr) {
            int32_t i = index_++;
            return {map_->KeyAt(i), map_->ValueAt(i)};
        }
        const impl::HashMap::Entry* entry = current_;
        // Moves on before returning, so current_ already points at the following entry. Removing
        // that entry from the map during the walk would leave the pointer dangling.
        current_ = table_->NextEntry(entry);
        return {entry->key, entry->value};
    }
    const char* ClassName() const override { return "kelmcore::impl::HashMap::EntryIter"; }

private:
    const IKCMap* map_;
    const impl::HashMap* table_;
    const impl::HashMap::Entry* current_ = nullptr;
    int32_t index_ = 0;
};

}  // namespace

IKCMap::Iterator* IKCMap::EntryIterator() const { return AutoReleaseT<IKCMap::Iterator>(new EntryIter(this)); }

IKCType* Map::Copy() const { return Retain(const_cast<Map*>(this)); }

// Pairs go through Add, so a key already in this map keeps its value.
void Map::AddPairsOf(const IKCMap* map) {
    if (const impl::HashMap* table = TableOf(map)) {
        for (const impl::HashMap::Entry* e = table->NextEntry(nullptr); e != nullptr; e = table->NextEntry(e))
            table_.Add(e->key, e->value);
    } else {
        for (int32_t i = 0; i < map->Count(); ++i)
            table_.Add(map->KeyAt(i), map->ValueAt(i));
    }
}

IKCType* MutableMap::Copy() const {
    // The pairs are shared (retained), not copied.
    auto* copy = new Map(table_.Count());
    try {
        copy->AddPairsOf(this);
    } catch (...) {
        Release(copy);
        throw;
    }
    return copy;
}

MutableMap* NewMutableMap() { return new MutableMap; }
MutableMap* MutableMapOf() { return AutoReleaseT(NewMutableMap()); }
MutableMap* NewMutableMap(int32_t capacityHint) { return new MutableMap(capacityHint); }
MutableMap* MutableMapOf(int32_t capacityHint) { return AutoReleaseT(NewMutableMap(capacityHint)); }

Map* MapCopy(const IKCMap* map) {
    if (map == nullptr)
        base::ThrowNullPtr();
    auto* copy = new Map(map->Count());
    try {
        copy->AddPairsOf(map);
    } catch (...) {
        Release(copy);
        throw;
    }
    return AutoReleaseT(copy);
}

Map* NewMapOfPairs(const IKCType* const* items, int32_t count) {
    base::CheckBuffer(count, items);
    auto* map = new Map(0);
    try {
        // Items alternate between key and value. The walk stops at the first null and ignores an
        // unpaired last item, so a count of 5 gives at most two pairs. Of equal keys, the first
        // one wins.
        for (int32_t i = 0; i + 1 < count && items[i] != nullptr && items[i + 1] != nullptr; i += 2)
            map->table_.Add(items[i], const_cast<IKCType*>(items[i + 1]));
    } catch (...) {
        Release(map);
        throw;
    }
    return map;
}

}  // namespace kelmcore::data
