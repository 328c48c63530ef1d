// The installer's static operating-system services. This header holds the string services;
// the file, folder and system services join the same class beside them.
#pragma once

#include "kitharbor/zrfc/DorvString.h"

#include <string>

class CDorvOS {
public:
    CDorvOS() = delete;

    // Appends to `pieces` the parts of `source` between occurrences of `separator`: empty parts
    // between two separators are kept, an empty last part is not; an empty source adds nothing.
    // An empty or null separator adds the whole (non-empty) source as one piece.
    static void SplitString(const std::u16string& source, const char16_t* separator,
                            CDorvStringVector& pieces);

    // Appends each byte of the NUL-terminated `text` as the wide character of the same value.
    static void AppendAnsiChars(const char* text, std::u16string& out);
};
