#include "kitharbor/kelmcore/Values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace kelmcore::data {

using base::Format;

namespace {

class NullImpl final : public IKCNull {
public:
    NullImpl() { MakeImmortal(); }
    void Describe(std::string& out) const override { out += "null"; }
    const char* ClassName() const override { return "kelmcore::data::Nil"; }
};

class BoolImpl final : public IKCBool {
public:
    explicit BoolImpl(bool value) : value_(value) { MakeImmortal(); }
    bool BoolValue() const override { return value_; }
    void Describe(std::string& out) const override { out += value_ ? "true" : "false"; }
    const char* ClassName() const override { return "kelmcore::data::Bool"; }

private:
    bool value_;
};

// Numbers compare by value across kinds: an integer 3 equals a floating 3.0 and hashes alike.
bool NumbersEqual(const IKCNumber* a, const IKCNumber* b) {
    if (!a->IsFloating() && !b->IsFloating())
        return a->LongValue() == b->LongValue();
    double x = a->DoubleValue(), y = b->DoubleValue();
    if (std::isnan(x) && std::isnan(y))
        return true;
    return x == y;
}

class IntImpl final : public IKCNumber {
public:
    explicit IntImpl(int64_t value, bool immortal = false) : value_(value) {
        if (immortal)
            MakeImmortal();
    }
    bool IsFloating() const override { return false; }
    bool IsLong() const override { return value_ < INT32_MIN || value_ > INT32_MAX; }
    int32_t IntValue() const override { return int32_t(value_); }
    int64_t LongValue() const override { return value_; }
    double DoubleValue() const override { return double(value_); }
    bool IsEqual(const IKCType* other) const override {
        auto* n = dynamic_cast<const IKCNumber*>(other);
        return n != nullptr && NumbersEqual(this, n);
    }
    uint32_t Hash() const override { return uint32_t(uint64_t(value_)); }
    void Describe(std::string& out) const override { out += std::to_string(value_); }
    const char* ClassName() const override { return "kelmcore::data::Int"; }

private:
    int64_t value_;
};

class DoubleImpl final : public IKCNumber {
public:
    explicit DoubleImpl(double value) : value_(value) {}
    bool IsFloating() const override { return true; }
    bool IsLong() const override { return true; }
    int32_t IntValue() const override { return int32_t(int64_t(value_)); }
    int64_t LongValue() const override { return int64_t(value_); }
    double DoubleValue() const override { return value_; }
    bool IsEqual(const IKCType* other) const override {
        auto* n = dynamic_cast<const IKCNumber*>(other);
        return n != nullptr && NumbersEqual(this, n);
    }
    uint32_t Hash() const override {
        if (std::isfinite(value_) && value_ == std::trunc(value_) && std::fabs(value_) < 9.2e18)
            return uint32_t(uint64_t(int64_t(value_)));
        uint64_t bits;
        std::memcpy(&bits, &value_, 8);
        return uint32_t(bits ^ (bits >> 32));
    }
    void Describe(std::string& out) const override { out += Format("%f", value_); }
    const char* ClassName() const override { return "kelmcore::data::Double"; }

private:
    double value_;
};

class DateImpl final : public IKCDate {
public:
    explicit DateImpl(double seconds) : seconds_(seconds) {}
    double Seconds() const override { return seconds_; }
    bool IsEqual(const IKCType* other) const override {
        auto* d = dynamic_cast<const IKCDate*>(other);
        return d != nullptr && d->Seconds() == seconds_;
    }
    uint32_t Hash() const override { return uint32_t(int64_t(seconds_)); }
    void Describe(std::string& out) const override {
        std::time_t t = std::time_t(seconds_);
        char buffer[32] = {};
        std::tm local{};
        if (localtime_r(&t, &local) != nullptr && asctime_r(&local, buffer) != nullptr) {
            std::string text(buffer);
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            out += text;
        }
    }
    const char* ClassName() const override { return "kelmcore::util::Date"; }

private:
    double seconds_;
};

IntImpl* SmallInts() {
    static IntImpl* ints = [] {
        // Built in place, never destroyed: immortal objects outlive every user.
        auto* block = static_cast<IntImpl*>(::operator new(sizeof(IntImpl) * 11));
        for (int i = 0; i < 11; ++i)
            new (block + i) IntImpl(i - 1, true);
        return block;
    }();
    return ints;
}

void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

}  // namespace

IKCNull* NullValue() {
    static NullImpl* value = new NullImpl;
    return value;
}

IKCBool* BoolOf(bool value) {
    static BoolImpl* yes = new BoolImpl(true);
    static BoolImpl* no = new BoolImpl(false);
    return value ? yes : no;
}

IKCNumber* NewInt(int64_t value) {
    if (value >= -1 && value <= 9)
        return SmallInts() + (value + 1);
    return new IntImpl(value);
}
IKCNumber* IntOf(int64_t value) { return AutoReleaseT(NewInt(value)); }
IKCNumber* NewDouble(double value) {
    if (value == 0.0)
        return NewInt(0);
    return new DoubleImpl(value);
}
IKCNumber* DoubleOf(double value) { return AutoReleaseT(NewDouble(value)); }

// ---- strings ----

uint32_t StringHash(const std::u16string& chars) {
    uint32_t n = uint32_t(chars.size());
    uint32_t h = n;
    auto mix = [&h](char16_t c) { h = h * 257u + c; };
    if (n <= 16) {
        for (char16_t c : chars)
            mix(c);
    } else {
        for (uint32_t i = 0; i < 8; ++i)
            mix(chars[i]);
        for (uint32_t i = n - 8; i < n; ++i)
            mix(chars[i]);
    }
    return h + (h << (n & 31));
}

char16_t IKCString::CharAt(int32_t index) const {
    base::CheckIndex(index, Length());
    return Chars()[size_t(index)];
}

std::string IKCString::Utf8() const {
    const std::u16string& s = Chars();
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        AppendUtf8(out, c);
    }
    return out;
}

bool UTF16String::IsEqual(const IKCType* other) const {
    if (other == this)
        return true;
    auto* s = dynamic_cast<const IKCString*>(other);
    return s != nullptr && s->Chars() == chars_;
}

uint32_t UTF16String::Hash() const {
    uint32_t h = hash_.load(std::memory_order_relaxed);
    if (h == 0) {
        h = StringHash(chars_);
        hash_.store(h, std::memory_order_relaxed);
    }
    return h;
}

IKCString* Literal(std::string_view ascii) {
    // Each distinct text costs one immortal string for the life of the process.
    static std::mutex lock;
    static auto* cache = new std::unordered_map<std::string, UTF16String*>;
    std::unique_lock<std::mutex> guard(lock);
    auto it = cache->find(std::string(ascii));
    if (it != cache->end())
        return it->second;
    // The cache holds at most 384 literals; running past them is a programming error that
    // would otherwise grow without bound.
    if (cache->size() >= 384) {
        guard.unlock();
        base::FatalError("kelmcore::impl::KCLiteralCache::Add", "Literal Cache overrun!");
    }
    std::u16string chars;
    for (char c : ascii)
        chars += char16_t(static_cast<unsigned char>(c));
    auto* literal = new UTF16String(std::move(chars));
    literal->SetImmortal();
    cache->emplace(std::string(ascii), literal);
    return literal;
}

IKCString* NewString(std::u16string chars) { return new UTF16String(std::move(chars)); }
IKCString* StringOf(std::u16string chars) { return AutoReleaseT(NewString(std::move(chars))); }

IKCString* StringFromUtf8(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    size_t i = 0;
    const size_t n = utf8.size();
    while (i < n) {
        uint8_t b = uint8_t(utf8[i]);
        int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0) {  // a stray continuation or invalid lead byte
            out += u'\uFFFD';
            ++i;
            continue;
        }
        if (extra > 0 && i + size_t(extra) >= n) {
            // Too few bytes left: an incomplete sequence at the end cannot be decoded.
            // Check whether the tail is an incomplete sequence of valid continuation bytes.
            bool allCont = true;
            for (size_t k = i + 1; k < n; ++k)
                allCont = allCont && (uint8_t(utf8[k]) & 0xC0) == 0x80;
            if (allCont)
                throw base::KCIllegalArgument("decode failed");
        }
        uint32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            if (i + size_t(k) >= n || (uint8_t(utf8[i + k]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (uint8_t(utf8[i + k]) & 0x3F);
        }
        if (!ok) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        i += size_t(extra) + 1;
        if (c > 0x10FFFF) {
            out += u'\uFFFD';
        } else if (c >= 0x10000) {
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return StringOf(std::move(out));
}

// ---- data ----

bool Data::IsEqual(const IKCType* other) const {
    if (other == this)
        return true;
    auto* d = dynamic_cast<const IKCData*>(other);
    return d != nullptr && d->Bytes() == bytes_;
}

void Data::Describe(std::string& out) const {
    // Blocks of 24 bytes and more show 16 bytes from the front and 8 from the end.
    auto hex = [&out](const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            out += Format("%02x", p[i]);
    };
    IKCType::Describe(out);
    out += Format(" { length = %u, bytes = 0x", unsigned(bytes_.size()));
    if (bytes_.size() < 24) {
        hex(bytes_.data(), bytes_.size());
    } else {
        hex(bytes_.data(), 16);
        out += " ... ";
        hex(bytes_.data() + bytes_.size() - 8, 8);
    }
    out += "}";
}

IKCData* DataOf(std::vector<uint8_t> bytes) { return AutoReleaseT<IKCData>(new Data(std::move(bytes))); }

// ---- dates ----

int64_t IKCDate::Milliseconds() const { return int64_t(std::round(Seconds() * 1000.0)); }
IKCDate* NewDate(double seconds) { return new DateImpl(seconds); }
IKCDate* DateOf(double seconds) { return AutoReleaseT(NewDate(seconds)); }

// ---- lists ----

List::~List() {
    for (IKCType* item : items_)
        Release(item);
}

IKCType* List::At(int32_t index) const {
    base::CheckIndex(index, Count());
    return items_[size_t(index)];
}

bool List::IsEqual(const IKCType* other) const {
    if (other == this)
        return true;
    auto* l = dynamic_cast<const IKCList*>(other);
    if (l == nullptr || l->Count() != Count())
        return false;
    for (int32_t i = 0; i < Count(); ++i)
        if (!items_[size_t(i)]->IsEqual(l->At(i)))
            return false;
    return true;
}

// Descriptions of collections use the log's line ends (carriage return, line feed).
void List::Describe(std::string& out) const {
    IKCType::Describe(out);
    out += Format(" { count = %u, values = (\r\n", unsigned(items_.size()));
    for (size_t i = 0; i < items_.size(); ++i) {
        out += Format("\t%u : ", unsigned(i));
        items_[i]->Describe(out);
        out += "\r\n";
    }
    out += ") }";
}

IKCIterator* IKCList::Iterator() const { return AutoReleaseT<IKCIterator>(new ListIter(this)); }

IKCType* ListIter::Next() {
    if (current_ == limit_)
        throw base::KCIllegalState("current_ == limit_");
    return list_->At(current_++);
}

IKCType* List::Copy() const {
    auto* copy = new List;
    for (IKCType* item : items_)
        copy->items_.push_back(item->Copy());
    return copy;
}

void MutableList::Add(IKCType* object) { InsertAt(Count(), object); }

void MutableList::InsertAt(int32_t position, IKCType* object) {
    if (object == nullptr)
        base::ThrowNullPtr();
    base::CheckIndex(position, int64_t(Count()) + 1);
    if (capacity_ - Count() < 1) {
        // Grow to the smallest power of two, at least 8, that holds the new element.
        int64_t wanted = std::max<int64_t>(int64_t(Count()) + 1, 8), capacity = 8;
        while (capacity < wanted)
            capacity *= 2;
        if (capacity > INT32_MAX)
            base::ThrowOutOfMemory();
        items_.reserve(size_t(capacity));
        capacity_ = int32_t(capacity);
    }
    items_.insert(items_.begin() + position, Retain(object));
}

void MutableList::RemoveAt(int32_t index) {
    base::CheckIndex(index, Count());
    IKCType* item = items_[size_t(index)];
    items_.erase(items_.begin() + index);
    Release(item);
}

MutableList* NewMutableList() { return new MutableList; }
MutableList* MutableListOf() { return AutoReleaseT(NewMutableList()); }
MutableList* NewMutableList(int32_t capacityHint) {
    if (capacityHint < 0)
        throw base::KCIllegalArgument("size < 0");
    return new MutableList;
}
MutableList* MutableListOf(int32_t capacityHint) {
    return AutoReleaseT(NewMutableList(capacityHint));
}

// ---- maps ----

Map::Map(int32_t capacityHint) {
    if (capacityHint < 0)
        throw base::KCIllegalArgument("size < 0");
    size_t buckets = 8;
    while (int64_t(buckets) < int64_t(capacityHint / 0.75))
        buckets *= 2;
    buckets_.assign(buckets, nullptr);
    mask_ = uint32_t(buckets - 1);
    threshold_ = int32_t(double(buckets) * 0.75);
}

Map::~Map() {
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

uint32_t Map::BucketOf(const IKCType* key) const {
    uint32_t h = key->Hash();
    h = ~(h * 511u);
    h = h ^ (h >> 14);
    h = h * 17u;
    h = h ^ (h >> 10);
    return h & mask_;
}

Map::Entry* Map::Find(const IKCType* key) const {
    if (key == nullptr)
        return nullptr;
    for (Entry* entry = buckets_[BucketOf(key)]; entry != nullptr; entry = entry->next)
        if (key->IsEqual(entry->key))
            return entry;
    return nullptr;
}

void Map::Insert(IKCType* key, IKCType* value) {
    ForgetCursor();
    if (count_ >= threshold_) {
        // Twice the buckets; every entry goes to the head of its new chain.
        std::vector<Entry*> old(buckets_.size() * 2, nullptr);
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

void Map::Unlink(Entry* entry) {
    ForgetCursor();
    Entry** link = &buckets_[BucketOf(entry->key)];
    while (*link != entry)
        link = &(*link)->next;
    *link = entry->next;
    --count_;
}

const Map::Entry* Map::NextEntry(const Entry* entry) const {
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

const Map::Entry* Map::EntryAt(int32_t index) const {
    base::CheckIndex(index, count_);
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

IKCType* Map::Get(const IKCType* key) const {
    Entry* entry = Find(key);
    return entry == nullptr ? nullptr : entry->value;
}

IKCType* Map::KeyAt(int32_t index) const { return EntryAt(index)->key; }
IKCType* Map::ValueAt(int32_t index) const { return EntryAt(index)->value; }

bool Map::ContainsValue(const IKCType* value) const {
    if (value == nullptr)
        return false;
    for (const Entry* entry = NextEntry(nullptr); entry != nullptr; entry = NextEntry(entry))
        if (value->IsEqual(entry->value))
            return true;
    return false;
}

bool Map::IsEqual(const IKCType* other) const {
    if (other == this)
        return true;
    auto* m = dynamic_cast<const IKCMap*>(other);
    if (m == nullptr || m->Count() != Count())
        return false;
    for (const Entry* entry = NextEntry(nullptr); entry != nullptr; entry = NextEntry(entry)) {
        IKCType* v = m->Get(entry->key);
        if (v == nullptr || !entry->value->IsEqual(v))
            return false;
    }
    return true;
}

void Map::Describe(std::string& out) const {
    IKCType::Describe(out);
    out += Format(" { count = %u, pairs = (\r\n", unsigned(count_));
    for (const Entry* entry = NextEntry(nullptr); entry != nullptr; entry = NextEntry(entry)) {
        out += "\t";
        entry->key->Describe(out);
        out += " = ";
        entry->value->Describe(out);
        out += "\r\n";
    }
    out += ") }";
}

IKCType* Map::Copy() const {
    auto* copy = new Map(count_);
    for (const Entry* entry = NextEntry(nullptr); entry != nullptr; entry = NextEntry(entry))
        copy->Insert(Retain(entry->key), entry->value->Copy());
    return copy;
}

namespace {
// Walks a map's pairs in its iteration order; the map is not retained.
class MapEntryIter final : public IKCMap::Iterator {
public:
    explicit MapEntryIter(const IKCMap* map) : map_(map), table_(dynamic_cast<const Map*>(map)) {
        if (table_ != nullptr)
            current_ = table_->NextEntry(nullptr);
    }
    bool HasNext() override {
        return table_ != nullptr ? current_ != nullptr : index_ < map_->Count();
    }
    std::pair<IKCType*, IKCType*> Next() override {
        if (!HasNext())
            throw base::KCIllegalState("Iterator at end");
        if (table_ == nullptr) {
            int32_t i = index_++;
            return {map_->KeyAt(i), map_->ValueAt(i)};
        }
        const Map::Entry* entry = current_;
        current_ = table_->NextEntry(entry);
        return {entry->key, entry->value};
    }
    const char* ClassName() const override { return "kelmcore::impl::HashMap::EntryIter"; }

private:
    const IKCMap* map_;
    const Map* table_;
    const Map::Entry* current_ = nullptr;
    int32_t index_ = 0;
};
}  // namespace

IKCMap::Iterator* IKCMap::EntryIterator() const {
    return AutoReleaseT<IKCMap::Iterator>(new MapEntryIter(this));
}

bool MutableMap::Add(IKCType* key, IKCType* value) {
    if (key == nullptr || value == nullptr)
        base::ThrowNullPtr();
    if (Find(key) != nullptr)
        return false;
    IKCType* stored = key->Copy();  // a mutable key is frozen
    Insert(stored, Retain(value));
    return true;
}

void MutableMap::Replace(const IKCType* key, IKCType* value) {
    if (key == nullptr || value == nullptr)
        base::ThrowNullPtr();
    if (Entry* entry = Find(key)) {
        IKCType* old = entry->value;
        entry->value = Retain(value);
        Release(old);
    }
}

void MutableMap::Set(IKCType* key, IKCType* value) {
    if (key == nullptr || value == nullptr)
        base::ThrowNullPtr();
    if (Find(key) != nullptr)
        Replace(key, value);
    else
        Insert(key->Copy(), Retain(value));
}

void MutableMap::Remove(const IKCType* key) {
    Entry* entry = Find(key);
    if (entry == nullptr)
        return;
    Unlink(entry);
    Release(entry->value);
    Release(entry->key);
    delete entry;
}

void MutableMap::RemoveAll() {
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

MutableMap* NewMutableMap() { return new MutableMap; }
MutableMap* MutableMapOf() { return AutoReleaseT(NewMutableMap()); }
MutableMap* NewMutableMap(int32_t capacityHint) { return new MutableMap(capacityHint); }
MutableMap* MutableMapOf(int32_t capacityHint) { return AutoReleaseT(NewMutableMap(capacityHint)); }

}  // namespace kelmcore::data
