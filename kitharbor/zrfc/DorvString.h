// The installer's wide string: UTF-16 text with a few case-insensitive operations.
#pragma once

#include <string>
#include <vector>

// A wide string whose text is the string object itself; base of CDorvPath.
class CDorvString : public std::u16string {
public:
    CDorvString() = default;
    CDorvString(const char16_t* text) : std::u16string(text ? text : u"") {}
    CDorvString(const std::u16string& text) : std::u16string(text) {}
    CDorvString(std::u16string&& text) : std::u16string(std::move(text)) {}
    CDorvString(const CDorvString&) = default;
    CDorvString(CDorvString&&) = default;
    CDorvString& operator=(const CDorvString&) = default;
    CDorvString& operator=(CDorvString&&) = default;
    CDorvString& operator=(const std::u16string& text) {
        std::u16string::operator=(text);
        return *this;
    }
    virtual ~CDorvString() = default;

    // Position of the first case-insensitive occurrence of `text` at or after `start`; -1 when
    // absent, when `text` is null or when `start` lies outside the string.
    int FindNoCase(const char16_t* text, int start = 0) const;
    int FindNoCase(const std::u16string& text, int start = 0) const {
        return FindNoCase(text.c_str(), start);
    }

    // Replaces every case-insensitive occurrence of `oldText` by `newText`; inserted text is
    // never searched again. Returns the number of replacements.
    int ReplaceNoCase(const char16_t* oldText, const char16_t* newText);

    // True when the text holds only characters 0x20 to 0x7F, tab, line feed and carriage return.
    bool IsPlainAscii() const;
    bool IsPlainText() const { return IsPlainAscii(); }

    // Copies the text to `out`; always true.
    bool CopyTo(std::u16string& out) const {
        out = *this;
        return true;
    }
};

// An ordered list of wide strings.
class CDorvStringVector : public std::vector<CDorvString> {
public:
    void Add(const CDorvString& text) { push_back(text); }
};

// Lower-cases every UTF-16 unit as the wide character it is (simple one-to-one case mapping;
// surrogates are left alone), so lengths and positions stay the same.
std::u16string DorvLowerCase(std::u16string text);
