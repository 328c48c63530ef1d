// Version numbers of products, extensions and the installer: major.minor.build[.suffix].
#pragma once

#include <cstdint>
#include <string>

class CDorvVersionNumber {
public:
    CDorvVersionNumber() = default;
    CDorvVersionNumber(const char16_t* text) { Parse(text); }
    CDorvVersionNumber(const std::u16string& text) { Parse(text.c_str()); }
    CDorvVersionNumber(const CDorvVersionNumber&) = default;
    CDorvVersionNumber& operator=(const CDorvVersionNumber&) = default;
    virtual ~CDorvVersionNumber() = default;

    // Resets to 0.0.0 without suffix, then reads up to three decimal numbers and the free text
    // after the third dot. Never fails: what cannot be read stays 0 or empty.
    CDorvVersionNumber& Parse(const char16_t* text);
    void Set(int16_t majorPart, int16_t minorPart, int16_t buildPart, const char16_t* suffixText);

    // "%d.%d.%d", then "." and the suffix when there is one.
    std::u16string ToString() const;
    bool IsEmpty() const { return major == 0 && minor == 0 && build == 0 && suffix.empty(); }

    // Below 0, 0 or above 0: major, minor and build as numbers, then the suffixes as text
    // (case-sensitive, code unit by code unit). Only the sign is meaningful.
    int Compare(const CDorvVersionNumber& other) const;

    bool operator<(const CDorvVersionNumber& other) const { return Compare(other) < 0; }
    bool operator>(const CDorvVersionNumber& other) const { return Compare(other) > 0; }
    bool operator<=(const CDorvVersionNumber& other) const { return Compare(other) <= 0; }
    bool operator>=(const CDorvVersionNumber& other) const { return Compare(other) >= 0; }
    bool operator>(const char16_t* text) const { return Compare(CDorvVersionNumber(text)) > 0; }
    bool operator<=(const char16_t* text) const { return Compare(CDorvVersionNumber(text)) <= 0; }
    bool operator>=(const char16_t* text) const { return Compare(CDorvVersionNumber(text)) >= 0; }

    bool IsMajorAtLeast(int16_t value) const { return major >= value; }

    // The three numbers as the unsigned 16-bit values some callers read.
    uint16_t GetMajor() const { return static_cast<uint16_t>(major); }
    uint16_t GetMinor() const { return static_cast<uint16_t>(minor); }
    uint16_t GetBuild() const { return static_cast<uint16_t>(build); }
    const std::u16string& GetSuffix() const { return suffix; }

    int16_t major = 0;
    int16_t minor = 0;
    int16_t build = 0;
    std::u16string suffix;
};
