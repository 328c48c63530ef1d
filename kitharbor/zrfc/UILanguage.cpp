/*
 * Narrows and reorders a caller's array of locale codes in place, moving only the pointers and
 * never the strings. Filtering closes the gaps and fills the tail with nulls, so the later steps,
 * which find the length by the first null, see just the kept entries. Ordering builds a preference
 * list from the stored setting or, failing that, the environment, and then moves matches forward
 * one by one behind a growing block of placed entries.
 */
#include "kitharbor/zrfc/UILanguage.h"

#include "kitharbor/packages/LocaleCodeList.h"

#include "kitharbor/zrfc/CodePage.h"
#include "kitharbor/zrfc/DorvLocale.h"
#include "platform/registry/Registry.h"

#include <cstdlib>

namespace {

size_t arrayLength(const char** locales) {
    size_t n = 0;
    while (locales && locales[n])
        ++n;
    return n;
}

// The user's default interface language: the locale of the messages ("fr_FR.UTF-8@euro" gives
// fr_FR); "C" and "POSIX" stand for English.
std::string defaultUILanguage() {
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == 0)
            continue;
        std::string code(value);
        // The suffix must go before the comparison below, so that "C.UTF-8" is also recognised as
        // "C" and becomes en_US.
        code = code.substr(0, code.find_first_of(".@"));
        if (code == "C" || code == "POSIX")
            code = "en_US";
        return code;
    }
    return "en_US";
}

}  // namespace

unsigned GetSystemAnsiCodePage() { return GetAnsiCodePage(); }

unsigned GetLocaleAnsiCodePage(const std::string& code) {
    CDorvLocaleInfo info;
    if (!CDorvLocaleTable::Find(code.c_str(), info))
        return 0;
    return info.ansiCodePage;
}

std::string GetDefaultLocaleForLanguage(const std::string& code) {
    CDorvLocaleInfo info;
    if (CDorvLocaleTable::Find(code.c_str(), info) && info.isDefault)
        return info.GetFullCode();
    return {};
}

void FilterLocalesByCodePage(const char** locales) {
    if (locales == nullptr)
        return;
    const size_t n = arrayLength(locales);
    const unsigned system = GetSystemAnsiCodePage();
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        const CDorvLocaleTag tag(locales[i]);
        // English stays whatever the system code page is. For other codes, one the table doesn't
        // know has page 0 and is dropped unless the system page is 0 too. Since `kept` never
        // exceeds `i`, the write can't overwrite an entry still to be read.
        if (tag.language == "en" || GetLocaleAnsiCodePage(locales[i]) == system)
            locales[kept++] = locales[i];
    }
    for (size_t i = kept; i < n; ++i)
        locales[i] = nullptr;
}

bool MoveMatchingLocaleToFront(const char** locales, int position, const std::string& wanted,
                               bool exact) {
    const size_t n = arrayLength(locales);
    // The sign is tested before the cast, which would turn a negative position into a huge one. A
    // position equal to the length also fails, and this ends the loop in SortLocalesByPreference
    // once everything is placed.
    if (position < 0 || static_cast<size_t>(position) >= n)
        return false;
    const CDorvLocaleTag want(wanted.c_str());
    for (size_t i = static_cast<size_t>(position); i < n; ++i) {
        const CDorvLocaleTag tag(locales[i]);
        if (exact ? tag.IsSameFullCode(want) : tag.IsSameMatchCode(want)) {
            const char* found = locales[i];
            // Shifts the entries between by one instead of swapping, which keeps their relative
            // order: with position 1, {a, b, c, d} and a match at d become {a, d, b, c}.
            for (size_t j = i; j > static_cast<size_t>(position); --j)
                locales[j] = locales[j - 1];
            locales[position] = found;
            return true;
        }
    }
    return false;
}

int SortLocalesByPreference(const char** locales, const std::vector<std::string>& preferences) {
    int placed = 0;
    for (const std::string& preference : preferences) {
        const CDorvLocaleTag tag(preference.c_str());
        // Each preference tries the closest match first: its full code, the bare match code, the
        // language's default locale, then all others with that match code. Searches start at
        // `placed`, so a later or repeated preference can't disturb entries already placed.
        if (MoveMatchingLocaleToFront(locales, placed, tag.GetFullCode(), true))
            ++placed;
        const std::string match = tag.GetMatchCode();
        if (MoveMatchingLocaleToFront(locales, placed, match, true))
            ++placed;
        const std::string defaultLocale = GetDefaultLocaleForLanguage(match);
        if (!defaultLocale.empty() && MoveMatchingLocaleToFront(locales, placed, defaultLocale, true))
            ++placed;
        while (MoveMatchingLocaleToFront(locales, placed, match, false))
            ++placed;
    }
    return placed;
}

std::string ReadLanguagePreference() {
    const auto key = platform::registry::Key::open(platform::registry::Hive::CurrentUser,
                                                   "Software\\Talvo\\TLCID");
    if (!key)
        return {};
    const auto value = key->query("Nv5LangPref");
    if (!value)
        return {};
    const std::string& data = value->data;
    // Cuts at the first null character, if there is one, so a terminator stored with the data
    // doesn't become part of the text.
    return data.substr(0, data.find('\0'));
}

bool AppendPreferredUILanguages(std::string& text) {
    const char* list = std::getenv("LANGUAGE");
    if (list == nullptr || *list == 0)
        return false;
    std::string item;
    const std::string all(list);
    // Empty items are skipped: "de::fr" added to "en_US" gives "en_US;de;fr". After the last item
    // `start` is one past the size, which ends the loop.
    for (size_t start = 0; start <= all.size();) {
        size_t end = all.find(':', start);
        if (end == std::string::npos)
            end = all.size();
        item = all.substr(start, end - start);
        if (!item.empty()) {
            if (!text.empty())
                text += ";";
            text += item;
        }
        start = end + 1;
    }
    return true;
}

std::string GetPreferredLanguageList() {
    std::string text = ReadLanguagePreference();
    // A stored preference replaces the environment's languages entirely; the two are never
    // combined.
    if (!text.empty())
        return text;
    text = CDorvLocaleTag(defaultUILanguage().c_str()).GetFullCode();
    AppendPreferredUILanguages(text);
    return text;
}

int ApplyUserLocalePreference(const char** locales) {
    return SortLocalesByPreference(locales,
                                   LocaleCodeList(GetPreferredLanguageList().c_str()).Words());
}
