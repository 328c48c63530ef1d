/*
 * Converts item values to text or integers and keeps the items in a map ordered by name, blind to
 * ASCII case. The typed setters wrap their argument in the matching value class and hand it to
 * Set, which replaces or inserts. Reads by name go through Find and reads by position walk the map
 * from its start. A missing item answers with zero or empty text instead of failing.
 */
#include "reelgate/v3dsdk/metadata/MetadataStore.h"

#include <cmath>
#include <sstream>

namespace V3DSDK {

std::string MetadataIntValue::AsString() const { return std::to_string(value_); }

uint32_t MetadataFloatValue::AsInt() const {
    const double r = static_cast<double>(value_) + 0.5;
    // Values a 64-bit integer cannot hold (and NaN) have no rounding; they answer 0.
    if (!(r > -9.2e18 && r < 9.2e18)) return 0;
    // The step through int64_t matters because converting a negative double straight to an
    // unsigned type is undefined. 2.5 becomes 3.0 and gives 3; 4294967296 keeps only its low 32
    // bits and gives 0.
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(r)));
}

std::string MetadataFloatValue::AsString() const {
    std::ostringstream out;
    out << value_;
    return out.str();
}

// Bytes compare as unsigned, so those above 0x7F sort after ASCII whatever the signedness of char.
// A name that is a prefix of another sorts first, because its terminator is the smaller byte.
// Equal names return false, as std::map requires.
bool MetadataStore::CaseLess::operator()(const char* a, const char* b) const {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a);
        unsigned char y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return x < y;
        if (x == 0) return false;
    }
}

MetadataStore::~MetadataStore() { Clear(); }

void MetadataStore::Clear() {
    // One item at a time from the first.
    while (!items_.empty()) items_.erase(items_.begin());
}

bool MetadataStore::Set(const char* name, std::unique_ptr<MetadataValue> value) {
    if (!name) return false;
    auto it = items_.find(name);
    if (it != items_.end()) {
        // The previous value is destroyed here, so a pointer that Find or At gave for this item is
        // dead afterwards.
        it->second = std::move(value);
        return true;
    }
    items_.emplace(name, std::move(value));
    return false;
}

bool MetadataStore::SetInt(const char* name, uint32_t value) {
    return Set(name, std::make_unique<MetadataIntValue>(value));
}
bool MetadataStore::SetString(const char* name, const char* text) {
    return Set(name, std::make_unique<MetadataStringValue>(text));
}
bool MetadataStore::SetFloat(const char* name, float value) {
    return Set(name, std::make_unique<MetadataFloatValue>(value));
}

const MetadataValue* MetadataStore::Find(const char* name) const {
    if (!name) return nullptr;
    auto it = items_.lower_bound(name);
    // lower_bound yields the first key not less than the name, which may be a later name; the
    // second comparison rejects that case.
    if (it == items_.end() || CaseLess{}(name, it->first)) return nullptr;
    return it->second.get();
}

const MetadataValue* MetadataStore::At(uint32_t i) const {
    auto it = items_.begin();
    // The walk stops at the end, so a large index is harmless but visiting all items by index
    // takes quadratic time.
    for (uint32_t k = 0; k < i && it != items_.end(); ++k) ++it;
    return it == items_.end() ? nullptr : it->second.get();
}

bool MetadataStore::Exists(const char* name) const { return Find(name) != nullptr; }

uint32_t MetadataStore::GetType(const char* name) const {
    const MetadataValue* v = Find(name);
    return v ? v->Type() : 0;
}
uint32_t MetadataStore::GetInt(const char* name) const {
    const MetadataValue* v = Find(name);
    return v ? v->AsInt() : 0;
}
std::string MetadataStore::GetString(const char* name) const {
    const MetadataValue* v = Find(name);
    return v ? v->AsString() : std::string();
}
float MetadataStore::GetFloat(const char* name) const {
    const MetadataValue* v = Find(name);
    return v ? v->AsFloat() : 0.0f;
}

const char* MetadataStore::KeyAt(uint32_t i) const {
    auto it = items_.begin();
    for (uint32_t k = 0; k < i && it != items_.end(); ++k) ++it;
    return it == items_.end() ? "" : it->first;
}
uint32_t MetadataStore::TypeAt(uint32_t i) const {
    const MetadataValue* v = At(i);
    return v ? v->Type() : 0;
}
uint32_t MetadataStore::IntAt(uint32_t i) const {
    const MetadataValue* v = At(i);
    return v ? v->AsInt() : 0;
}
float MetadataStore::FloatAt(uint32_t i) const {
    const MetadataValue* v = At(i);
    return v ? v->AsFloat() : 0.0f;
}
std::string MetadataStore::StringAt(uint32_t i) const {
    const MetadataValue* v = At(i);
    return v ? v->AsString() : std::string();
}

}  // namespace V3DSDK
