// The installer's path value: a wide string holding a Windows path text (backslash
// separators). No operation normalises a path on its own; each rule is applied only by the
// operation that names it. Translation to a Linux path happens where a file is touched
// (platform::shell::toNativePath).
#pragma once

#include "kitharbor/zrfc/DorvString.h"

#include <string>

class CDorvPath : public CDorvString {
public:
    CDorvPath() = default;
    CDorvPath(const char16_t* text) : CDorvString(text) {}
    CDorvPath(const std::u16string& text) : CDorvString(text) {}
    CDorvPath(const CDorvPath&) = default;
    CDorvPath& operator=(const CDorvPath&) = default;
    CDorvPath& operator=(const std::u16string& text) {
        CDorvString::operator=(text);
        return *this;
    }
    ~CDorvPath() override = default;

    // Up to and including the last backslash, else the last colon, else the whole text.
    std::u16string GetFolderPart() const;
    // After the last backslash; the whole text when there is none.
    std::u16string GetFileName() const;
    // After the last backslash, else after the last slash, else the whole text.
    std::u16string GetFileNameAnySeparator() const;
    // After the last dot of the name part; empty when there is none.
    std::u16string GetExtension() const;

    void SetFolderPart(const char16_t* folder);
    // Replaces the name part; a name without a dot keeps the old extension. Null or empty
    // leaves only the folder part.
    void SetFileName(const char16_t* name);
    // Replaces the extension (given without its dot); null or empty only removes it.
    void SetExtension(const char16_t* extension);
    // Appends a component with one backslash between (only one character on each side is
    // examined); an empty path takes the component unchanged; null changes nothing.
    void Append(const char16_t* component);
    void Append(const std::u16string& component) { Append(component.c_str()); }

    // Drive ("C:"), folder (with its trailing separator), name and extension (without its dot),
    // as the C library's path splitter divides them; each part holds at most 259 characters.
    void SplitPath(std::u16string& drive, std::u16string& folder, std::u16string& name,
                   std::u16string& extension) const;
    void Split(std::u16string& drive, std::u16string& folder, std::u16string& name,
               std::u16string& extension) const {
        SplitPath(drive, folder, name, extension);
    }

    // Every "/", ":" and yen sign (U+00A5) becomes a backslash.
    void NormalizeSeparators();
    // Appends a backslash unless the text already ends with one.
    void AddTrailingBackslash();

    // Syntax check of an absolute drive or UNC path of 3 to 260 characters.
    bool IsValidPath() const;
    bool IsValid() const { return IsValidPath(); }
};
