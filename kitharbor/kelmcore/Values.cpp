#include "kitharbor/kelmcore/Values.h"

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
    void Describe(std::string& out) const override { out += "<null>"; }
    const char* ClassName() const override { return "kelmcore::data::Null"; }
};

class BoolImpl final : public IKCBool {
public:
    explicit BoolImpl(bool value) : value_(value) { MakeImmortal(); }
    bool BoolValue() const override { return value_; }
    void Describe(std::string& out) const override { out += value_ ? "true" : "false"; }
    const char* ClassName() const override { return "kelmcore::data::Boolean"; }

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
    const char* ClassName() const override { return "kelmcore::data::Integer"; }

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
    void Describe(std::string& out) const override { out += Format("%g", value_); }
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
    std::lock_guard<std::mutex> guard(lock);
    auto it = cache->find(std::string(ascii));
    if (it != cache->end())
        return it->second;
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
    // At most 16 bytes from the front and 8 from the end.
    auto hex = [&out](const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            out += Format("%02x", p[i]);
    };
    out += "<";
    if (bytes_.size() <= 24) {
        hex(bytes_.data(), bytes_.size());
    } else {
        hex(bytes_.data(), 16);
        out += " ... ";
        hex(bytes_.data() + bytes_.size() - 8, 8);
    }
    out += ">";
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

void List::Describe(std::string& out) const {
    out += "(";
    for (size_t i = 0; i < items_.size(); ++i) {
        if (i > 0)
            out += ", ";
        items_[i]->Describe(out);
    }
    out += ")";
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

// ---- maps ----

Map::~Map() {
    for (auto& [key, value] : pairs_) {
        Release(key);
        Release(value);
    }
}

int32_t Map::Find(const IKCType* key) const {
    if (key == nullptr)
        return -1;
    auto [first, last] = index_.equal_range(key->Hash());
    int32_t found = -1;
    for (auto it = first; it != last; ++it)
        if (pairs_[it->second].first->IsEqual(key) && (found < 0 || int32_t(it->second) < found))
            found = int32_t(it->second);
    return found;
}

void Map::Append(IKCType* key, IKCType* value) {
    index_.emplace(key->Hash(), pairs_.size());
    pairs_.emplace_back(key, value);
}

IKCType* Map::Get(const IKCType* key) const {
    int32_t i = Find(key);
    return i < 0 ? nullptr : pairs_[size_t(i)].second;
}

IKCType* Map::KeyAt(int32_t index) const {
    base::CheckIndex(index, Count());
    return pairs_[size_t(index)].first;
}

IKCType* Map::ValueAt(int32_t index) const {
    base::CheckIndex(index, Count());
    return pairs_[size_t(index)].second;
}

bool Map::IsEqual(const IKCType* other) const {
    if (other == this)
        return true;
    auto* m = dynamic_cast<const IKCMap*>(other);
    if (m == nullptr || m->Count() != Count())
        return false;
    for (auto& [key, value] : pairs_) {
        IKCType* v = m->Get(key);
        if (v == nullptr || !value->IsEqual(v))
            return false;
    }
    return true;
}

void Map::Describe(std::string& out) const {
    out += "{";
    for (size_t i = 0; i < pairs_.size(); ++i) {
        out += i > 0 ? ", " : "";
        pairs_[i].first->Describe(out);
        out += " = ";
        pairs_[i].second->Describe(out);
    }
    out += "}";
}

IKCType* Map::Copy() const {
    auto* copy = new Map;
    for (auto& [key, value] : pairs_)
        copy->Append(Retain(key), value->Copy());
    return copy;
}

bool MutableMap::Add(IKCType* key, IKCType* value) {
    if (key == nullptr || value == nullptr)
        base::ThrowNullPtr();
    if (Find(key) >= 0)
        return false;
    Append(key->Copy(), Retain(value));
    return true;
}

void MutableMap::Set(IKCType* key, IKCType* value) {
    if (key == nullptr || value == nullptr)
        base::ThrowNullPtr();
    int32_t i = Find(key);
    if (i < 0) {
        Append(key->Copy(), Retain(value));
        return;
    }
    IKCType* old = pairs_[size_t(i)].second;
    pairs_[size_t(i)].second = Retain(value);
    Release(old);
}

void MutableMap::Remove(const IKCType* key) {
    int32_t i = Find(key);
    if (i < 0)
        return;
    auto [k, v] = pairs_[size_t(i)];
    pairs_.erase(pairs_.begin() + i);
    index_.clear();
    for (size_t n = 0; n < pairs_.size(); ++n)
        index_.emplace(pairs_[n].first->Hash(), n);
    Release(k);
    Release(v);
}

MutableMap* NewMutableMap() { return new MutableMap; }
MutableMap* MutableMapOf() { return AutoReleaseT(NewMutableMap()); }

}  // namespace kelmcore::data
