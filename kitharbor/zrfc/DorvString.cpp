#include "kitharbor/zrfc/DorvString.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace {

// The one-to-one case mapping of a UTF-8 C locale; where none exists only A-Z are mapped.
locale_t caseLocale() {
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

char16_t lowerUnit(char16_t c) {
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    if (c >= 0xD800 && c <= 0xDFFF)
        return c;
    locale_t loc = caseLocale();
    if (loc == static_cast<locale_t>(0))
        return c;
    wint_t lowered = towlower_l(static_cast<wint_t>(c), loc);
    // A mapping that leaves the 16-bit range would change the length; keep the unit then.
    return lowered <= 0xFFFF && !(lowered >= 0xD800 && lowered <= 0xDFFF)
               ? static_cast<char16_t>(lowered)
               : c;
}

}  // namespace

std::u16string DorvLowerCase(std::u16string text) {
    for (auto& c : text)
        c = lowerUnit(c);
    return text;
}

int CDorvString::FindNoCase(const char16_t* text, int start) const {
    if (text == nullptr || start < 0 || static_cast<size_t>(start) > size())
        return -1;
    const std::u16string haystack = DorvLowerCase(*this);
    const std::u16string needle = DorvLowerCase(text);
    const size_t at = haystack.find(needle, static_cast<size_t>(start));
    return at == npos ? -1 : static_cast<int>(at);
}

int CDorvString::ReplaceNoCase(const char16_t* oldText, const char16_t* newText) {
    if (oldText == nullptr || *oldText == 0 || newText == nullptr || empty())
        return 0;
    const std::u16string oldString(oldText);
    const std::u16string newString(newText);
    if (oldString == newString)
        return 0;

    std::u16string result;
    CDorvString remaining(*this);
    int count = 0;
    for (;;) {
        const int at = remaining.FindNoCase(oldString, 0);
        if (at < 0)
            break;
        ++count;
        result.append(remaining, 0, static_cast<size_t>(at));
        result += newString;
        remaining.erase(0, static_cast<size_t>(at) + oldString.size());
    }
    result += remaining;
    assign(result);
    return count;
}

bool CDorvString::IsPlainAscii() const {
    for (char16_t c : *this) {
        if (c > 0x7F)
            return false;
        if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D)
            return false;
    }
    return true;
}
