// The system's locale catalog: the locales it supports by Windows locale identifier, with their
// ISO 639 language, ISO 3166 region and default ANSI code page. Linux has no such identifiers;
// this built-in catalog stands in for the national-language support the installer queries.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kitharbor::nls {

struct LocaleRecord {
    uint32_t lcid;
    std::string language;   // as the system reports it for the identifier
    std::string region;
    uint32_t ansiCodePage;  // 0: the locale has no ANSI code page
};

// Calls `visit` with each supported locale's identifier as eight hexadecimal digits, in the
// catalog's order, while it returns true.
void EnumSystemLocales(const std::function<bool(const std::u16string& lcidText)>& visit);

// What the system reports for an identifier; nothing for an identifier it does not know.
std::optional<std::string> LocaleIsoLanguage(uint32_t lcid);
std::optional<std::string> LocaleIsoRegion(uint32_t lcid);
// The default ANSI code page as decimal text, as the system gives it.
std::optional<std::string> LocaleDefaultAnsiCodePage(uint32_t lcid);

// Replaces the catalog (tests use it to stand for a system with other locales); an empty
// list restores the built-in one.
void SetLocaleCatalog(std::vector<LocaleRecord> records);

}  // namespace kitharbor::nls
