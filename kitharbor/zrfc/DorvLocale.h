// Locale codes split into language, script and region, and the process-wide table of the
// system's supported locales keyed by match code.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class CDorvLocaleTag {
public:
    CDorvLocaleTag() = default;
    explicit CDorvLocaleTag(const char* code) { Parse(code); }

    void Clear();
    // Splits a code such as "en_US", "zh-Hant-TW" or "sr-Latn-RS". False, with empty fields,
    // for a null code or one that cannot be split; true (and empty fields) for "".
    bool Parse(const char* code);

    bool RequiresScript() const;
    bool ShowsScript() const;
    // Language, the script where it is required (or for zh without a region), the region.
    std::string GetFullCode() const;
    // Language and, where the language shows it, the script.
    std::string GetMatchCode() const;
    bool IsSameFullCode(const CDorvLocaleTag& other) const { return GetFullCode() == other.GetFullCode(); }
    bool IsSameMatchCode(const CDorvLocaleTag& other) const { return GetMatchCode() == other.GetMatchCode(); }

    std::string language;  // ISO 639, lower case
    std::string script;    // ISO 15924, first letter upper case
    std::string region;    // ISO 3166 or UN M.49, upper case
};

struct CDorvLocaleInfo : CDorvLocaleTag {
    bool isDefault = false;     // the locale is its language's default locale
    uint32_t ansiCodePage = 0;  // 0: the locale has no ANSI code page
};

// The system's supported locales by match code. Created empty at start-up, filled on first use.
class CDorvLocaleTable {
public:
    CDorvLocaleTable() = delete;

    static void Create();
    static void Destroy();
    // Empties the table and fills it from the system's locales; returns the number of entries.
    static size_t Build();
    // The entry for the code's full code, else (unless noFallback) for its match code.
    static bool Find(const char* code, CDorvLocaleInfo& info, bool noFallback = false);
    static CDorvLocaleTag TagFromLcid(uint32_t lcid);

    // One locale of the enumeration: its identifier as hexadecimal text. Always continues.
    static bool EnumLocaleProc(const char16_t* lcidText);
    static void AddLocale(uint32_t lcid);

    // The table as it stands (tests look at it); null before Create.
    static const std::map<std::string, CDorvLocaleInfo>* Entries();
};

std::string LanguageFromLcid(uint32_t lcid);
std::string RegionFromLcid(uint32_t lcid);
std::string ScriptFromLcid(uint32_t lcid);
uint32_t AnsiCodePageFromLcid(uint32_t lcid);
bool IsDefaultLocaleOfLanguage(uint32_t lcid);
