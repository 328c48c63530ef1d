// A clip's metadata: named, typed items (integer, text or float) kept in name order, names
// compared without regard to ASCII letter case.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace V3DSDK {

// One item's value. Each kind answers for the other two kinds by a fixed conversion; nothing
// parses a text as a number.
class MetadataValue {
public:
    virtual ~MetadataValue() = default;
    virtual uint32_t Type() const = 0;
    virtual uint32_t AsInt() const { return 0; }
    virtual std::string AsString() const { return {}; }
    virtual float AsFloat() const { return 0.0f; }
};

class MetadataIntValue : public MetadataValue {
public:
    explicit MetadataIntValue(uint32_t v) : value_(v) {}
    uint32_t Type() const override { return 1; }
    uint32_t AsInt() const override { return value_; }
    std::string AsString() const override;
    float AsFloat() const override { return static_cast<float>(value_); }

private:
    uint32_t value_;
};

class MetadataStringValue : public MetadataValue {
public:
    explicit MetadataStringValue(const char* text) : value_(text ? text : "") {}
    uint32_t Type() const override { return 2; }
    // A text item's number is its length in bytes.
    uint32_t AsInt() const override { return static_cast<uint32_t>(value_.size()); }
    std::string AsString() const override { return value_; }
    float AsFloat() const override { return static_cast<float>(value_.size()); }

private:
    std::string value_;
};

class MetadataFloatValue : public MetadataValue {
public:
    explicit MetadataFloatValue(float v) : value_(v) {}
    uint32_t Type() const override { return 3; }
    // Rounded half up through a 64-bit integer; the low 32 bits (negative values wrap).
    uint32_t AsInt() const override;
    // Six significant digits, as a standard stream prints a float.
    std::string AsString() const override;
    float AsFloat() const override { return value_; }

private:
    float value_;
};

class MetadataStore {
public:
    MetadataStore() = default;
    ~MetadataStore();
    MetadataStore(const MetadataStore&) = delete;
    MetadataStore& operator=(const MetadataStore&) = delete;

    // Names are kept by pointer, not copied: every name must outlive the store (the kit passes
    // only constant strings). Each setter replaces an item of the same name, whatever its kind,
    // keeping the first spelling of the name, and then returns true; a new item gives false.
    bool SetInt(const char* name, uint32_t value);
    bool SetString(const char* name, const char* text);
    bool SetFloat(const char* name, float value);

    bool Exists(const char* name) const;
    // 0 when absent, else 1 integer, 2 text, 3 float.
    uint32_t GetType(const char* name) const;
    uint32_t GetInt(const char* name) const;
    std::string GetString(const char* name) const;
    float GetFloat(const char* name) const;

    uint32_t Count() const { return static_cast<uint32_t>(items_.size()); }
    // Item i in name order; "" and 0 values past the end.
    const char* KeyAt(uint32_t i) const;
    uint32_t TypeAt(uint32_t i) const;
    uint32_t IntAt(uint32_t i) const;
    float FloatAt(uint32_t i) const;
    std::string StringAt(uint32_t i) const;

    // Removes every item.
    void Clear();

private:
    struct CaseLess {
        bool operator()(const char* a, const char* b) const;
    };
    using Items = std::map<const char*, std::unique_ptr<MetadataValue>, CaseLess>;

    bool Set(const char* name, std::unique_ptr<MetadataValue> value);
    const MetadataValue* Find(const char* name) const;
    const MetadataValue* At(uint32_t i) const;

    Items items_;
};

}  // namespace V3DSDK
