/*
 * Answers locale questions from a table compiled into the program, or from a list that takes its
 * place at run time. The lookups of language, region and code page share one linear search, which
 * copies the matching record out while the mutex is held. The enumeration likewise takes a
 * snapshot of the identifiers before it reports them. Each call therefore works on one consistent
 * catalog, and a replacement made by another thread shows only in calls that lock after it. No
 * set-up call is needed, since the built-in table answers until a replacement is stored.
 */
#include "kitharbor/zrfc/SystemLocales.h"

#include <cstdio>
#include <mutex>

namespace kitharbor::nls {
namespace {

// The supported locales in ascending identifier order, as the system enumerates them.
const std::vector<LocaleRecord>& builtInCatalog() {
    // Built on the first call and kept for the rest of the program; the language guarantees a
    // single construction even when several threads arrive together. A row's key is its
    // identifier, not its language and region: 0x040A and 0x0C0A are both es/ES, while 0x042C and
    // 0x082C are both az/AZ but have code pages 1254 and 1251. Code lengths vary too, so callers
    // can't count on two letters: 0x042E has language "hsb" and 0x2409 has region "029".
    static const std::vector<LocaleRecord> catalog = {
        {0x0401, "ar", "SA", 1256}, {0x0402, "bg", "BG", 1251}, {0x0403, "ca", "ES", 1252},
        {0x0404, "zh", "TW", 950},  {0x0405, "cs", "CZ", 1250}, {0x0406, "da", "DK", 1252},
        {0x0407, "de", "DE", 1252}, {0x0408, "el", "GR", 1253}, {0x0409, "en", "US", 1252},
        {0x040A, "es", "ES", 1252}, {0x040B, "fi", "FI", 1252}, {0x040C, "fr", "FR", 1252},
        {0x040D, "he", "IL", 1255}, {0x040E, "hu", "HU", 1250}, {0x040F, "is", "IS", 1252},
        {0x0410, "it", "IT", 1252}, {0x0411, "ja", "JP", 932},  {0x0412, "ko", "KR", 949},
        {0x0413, "nl", "NL", 1252}, {0x0414, "nb", "NO", 1252}, {0x0415, "pl", "PL", 1250},
        {0x0416, "pt", "BR", 1252}, {0x0417, "rm", "CH", 1252}, {0x0418, "ro", "RO", 1250},
        {0x0419, "ru", "RU", 1251}, {0x041A, "hr", "HR", 1250}, {0x041B, "sk", "SK", 1250},
        {0x041C, "sq", "AL", 1250}, {0x041D, "sv", "SE", 1252}, {0x041E, "th", "TH", 874},
        {0x041F, "tr", "TR", 1254}, {0x0420, "ur", "PK", 1256}, {0x0421, "id", "ID", 1252},
        {0x0422, "uk", "UA", 1251}, {0x0423, "be", "BY", 1251}, {0x0424, "sl", "SI", 1250},
        {0x0425, "et", "EE", 1257}, {0x0426, "lv", "LV", 1257}, {0x0427, "lt", "LT", 1257},
        {0x0428, "tg", "TJ", 1251}, {0x0429, "fa", "IR", 1256}, {0x042A, "vi", "VN", 1258},
        {0x042B, "hy", "AM", 0},    {0x042C, "az", "AZ", 1254}, {0x042D, "eu", "ES", 1252},
        {0x042E, "hsb", "DE", 1252}, {0x042F, "mk", "MK", 1251}, {0x0432, "tn", "ZA", 1252},
        {0x0434, "xh", "ZA", 1252}, {0x0435, "zu", "ZA", 1252}, {0x0436, "af", "ZA", 1252},
        {0x0437, "ka", "GE", 0},    {0x0438, "fo", "FO", 1252}, {0x0439, "hi", "IN", 0},
        {0x043A, "mt", "MT", 0},    {0x043B, "se", "NO", 1252}, {0x043E, "ms", "MY", 1252},
        {0x043F, "kk", "KZ", 1251}, {0x0440, "ky", "KG", 1251}, {0x0441, "sw", "KE", 1252},
        {0x0442, "tk", "TM", 1250}, {0x0443, "uz", "UZ", 1254}, {0x0444, "tt", "RU", 1251},
        {0x0445, "bn", "IN", 0},    {0x0446, "pa", "IN", 0},    {0x0447, "gu", "IN", 0},
        {0x0448, "or", "IN", 0},    {0x0449, "ta", "IN", 0},    {0x044A, "te", "IN", 0},
        {0x044B, "kn", "IN", 0},    {0x044C, "ml", "IN", 0},    {0x044D, "as", "IN", 0},
        {0x044E, "mr", "IN", 0},    {0x044F, "sa", "IN", 0},    {0x0450, "mn", "MN", 1251},
        {0x0451, "bo", "CN", 0},    {0x0452, "cy", "GB", 1252}, {0x0453, "km", "KH", 0},
        {0x0454, "lo", "LA", 0},    {0x0456, "gl", "ES", 1252}, {0x0457, "kok", "IN", 0},
        {0x045A, "syr", "SY", 0},   {0x045B, "si", "LK", 0},    {0x045D, "iu", "CA", 0},
        {0x045E, "am", "ET", 0},    {0x0461, "ne", "NP", 0},    {0x0462, "fy", "NL", 1252},
        {0x0463, "ps", "AF", 0},    {0x0464, "fil", "PH", 1252}, {0x0465, "dv", "MV", 0},
        {0x0468, "ha", "NG", 1252}, {0x046A, "yo", "NG", 1252}, {0x046B, "quz", "BO", 1252},
        {0x046C, "nso", "ZA", 1252}, {0x046D, "ba", "RU", 1251}, {0x046E, "lb", "LU", 1252},
        {0x046F, "kl", "GL", 1252}, {0x0470, "ig", "NG", 1252}, {0x0478, "ii", "CN", 0},
        {0x047A, "arn", "CL", 1252}, {0x047C, "moh", "CA", 1252}, {0x047E, "br", "FR", 1252},
        {0x0480, "ug", "CN", 1256}, {0x0481, "mi", "NZ", 0},    {0x0482, "oc", "FR", 1252},
        {0x0483, "co", "FR", 1252}, {0x0484, "gsw", "FR", 1252}, {0x0485, "sah", "RU", 1251},
        {0x0486, "qut", "GT", 1252}, {0x0487, "rw", "RW", 1252}, {0x0488, "wo", "SN", 1252},
        {0x048C, "prs", "AF", 1256}, {0x0491, "gd", "GB", 1252}, {0x0501, "qps", "XA", 1252},
        {0x05FE, "qps", "XC", 932}, {0x0801, "ar", "IQ", 1256}, {0x0804, "zh", "CN", 936},
        {0x0807, "de", "CH", 1252}, {0x0809, "en", "GB", 1252}, {0x080A, "es", "MX", 1252},
        {0x080C, "fr", "BE", 1252}, {0x0810, "it", "CH", 1252}, {0x0813, "nl", "BE", 1252},
        {0x0814, "nn", "NO", 1252}, {0x0816, "pt", "PT", 1252}, {0x081A, "sr", "CS", 1250},
        {0x081D, "sv", "FI", 1252}, {0x082C, "az", "AZ", 1251}, {0x082E, "dsb", "DE", 1252},
        {0x083B, "se", "SE", 1252}, {0x083C, "ga", "IE", 1252}, {0x083E, "ms", "BN", 1252},
        {0x0843, "uz", "UZ", 1251}, {0x0845, "bn", "BD", 0},    {0x0850, "mn", "CN", 0},
        {0x085D, "iu", "CA", 1252}, {0x085F, "tzm", "DZ", 1252}, {0x086B, "quz", "EC", 1252},
        {0x09FF, "qps", "XB", 1256}, {0x0C01, "ar", "EG", 1256}, {0x0C04, "zh", "HK", 950},
        {0x0C07, "de", "AT", 1252}, {0x0C09, "en", "AU", 1252}, {0x0C0A, "es", "ES", 1252},
        {0x0C0C, "fr", "CA", 1252}, {0x0C1A, "sr", "CS", 1251}, {0x0C3B, "se", "FI", 1252},
        {0x0C6B, "quz", "PE", 1252}, {0x1001, "ar", "LY", 1256}, {0x1004, "zh", "SG", 936},
        {0x1007, "de", "LU", 1252}, {0x1009, "en", "CA", 1252}, {0x100A, "es", "GT", 1252},
        {0x100C, "fr", "CH", 1252}, {0x101A, "hr", "BA", 1250}, {0x103B, "smj", "NO", 1252},
        {0x1401, "ar", "DZ", 1256}, {0x1404, "zh", "MO", 950},  {0x1407, "de", "LI", 1252},
        {0x1409, "en", "NZ", 1252}, {0x140A, "es", "CR", 1252}, {0x140C, "fr", "LU", 1252},
        {0x141A, "bs", "BA", 1250}, {0x143B, "smj", "SE", 1252}, {0x1801, "ar", "MA", 1256},
        {0x1809, "en", "IE", 1252}, {0x180A, "es", "PA", 1252}, {0x180C, "fr", "MC", 1252},
        {0x181A, "sr", "BA", 1250}, {0x183B, "sma", "NO", 1252}, {0x1C01, "ar", "TN", 1256},
        {0x1C09, "en", "ZA", 1252}, {0x1C0A, "es", "DO", 1252}, {0x1C1A, "sr", "BA", 1251},
        {0x1C3B, "sma", "SE", 1252}, {0x2001, "ar", "OM", 1256}, {0x2009, "en", "JM", 1252},
        {0x200A, "es", "VE", 1252}, {0x201A, "bs", "BA", 1251}, {0x203B, "sms", "FI", 1252},
        {0x2401, "ar", "YE", 1256}, {0x2409, "en", "029", 1252}, {0x240A, "es", "CO", 1252},
        {0x241A, "sr", "RS", 1250}, {0x243B, "smn", "FI", 1252}, {0x2801, "ar", "SY", 1256},
        {0x2809, "en", "BZ", 1252}, {0x280A, "es", "PE", 1252}, {0x281A, "sr", "RS", 1251},
        {0x2C01, "ar", "JO", 1256}, {0x2C09, "en", "TT", 1252}, {0x2C0A, "es", "AR", 1252},
        {0x2C1A, "sr", "ME", 1250}, {0x3001, "ar", "LB", 1256}, {0x3009, "en", "ZW", 1252},
        {0x300A, "es", "EC", 1252}, {0x301A, "sr", "ME", 1251}, {0x3401, "ar", "KW", 1256},
        {0x3409, "en", "PH", 1252}, {0x340A, "es", "CL", 1252}, {0x3801, "ar", "AE", 1256},
        {0x380A, "es", "UY", 1252}, {0x3C01, "ar", "BH", 1256}, {0x3C0A, "es", "PY", 1252},
        {0x4001, "ar", "QA", 1256}, {0x4009, "en", "IN", 1252}, {0x400A, "es", "BO", 1252},
        {0x4409, "en", "MY", 1252}, {0x440A, "es", "SV", 1252}, {0x4809, "en", "SG", 1252},
        {0x480A, "es", "HN", 1252}, {0x4C0A, "es", "NI", 1252}, {0x500A, "es", "PR", 1252},
        {0x540A, "es", "US", 1252},
    };
    return catalog;
}

// Guards gReplacement. A std::mutex is not recursive, so code that holds it must not call a
// function here that locks it again.
std::mutex gMutex;
// Empty means that no replacement is in force, so a catalog without any locales can't be
// expressed.
std::vector<LocaleRecord> gReplacement;

// The caller must hold gMutex for the call and for as long as it uses the returned reference,
// because SetLocaleCatalog may destroy the records it refers to.
const std::vector<LocaleRecord>& catalogLocked() {
    return gReplacement.empty() ? builtInCatalog() : gReplacement;
}

// Compares every identifier in turn, so a replacement list needn't be sorted; if it holds an
// identifier twice, the first record wins. The result is a copy, which stays valid after the lock
// is released.
std::optional<LocaleRecord> find(uint32_t lcid) {
    std::lock_guard lock(gMutex);
    for (const auto& r : catalogLocked())
        if (r.lcid == lcid)
            return r;
    return std::nullopt;
}

}  // namespace

void EnumSystemLocales(const std::function<bool(const std::u16string&)>& visit) {
    // The identifiers are copied so that `visit` runs without the lock. It may then call the
    // lookups below, which lock the same mutex, or even SetLocaleCatalog; the loop still finishes
    // over the identifiers taken at the start.
    std::vector<uint32_t> ids;
    {
        std::lock_guard lock(gMutex);
        for (const auto& r : catalogLocked())
            ids.push_back(r.lcid);
    }
    for (uint32_t id : ids) {
        char text[16];
        // Pads with zeros and uses capital letters: 0x040A becomes "0000040A". A 32-bit value
        // never needs more than eight digits, so the text and its terminator fit the buffer.
        std::snprintf(text, sizeof text, "%08X", id);
        // Exactly the eight digits are widened, without the terminator; being ASCII, each char has
        // the same value as a UTF-16 unit.
        if (!visit(std::u16string(text, text + 8)))
            break;
    }
}

std::optional<std::string> LocaleIsoLanguage(uint32_t lcid) {
    auto r = find(lcid);
    // A record with an empty language gives the same answer as an unknown identifier, so callers
    // can't tell the two apart.
    if (!r || r->language.empty())
        return std::nullopt;
    return r->language;
}

std::optional<std::string> LocaleIsoRegion(uint32_t lcid) {
    auto r = find(lcid);
    // As with the language, an empty region counts as no answer, even though the identifier itself
    // is in the catalog.
    if (!r || r->region.empty())
        return std::nullopt;
    return r->region;
}

std::optional<std::string> LocaleDefaultAnsiCodePage(uint32_t lcid) {
    auto r = find(lcid);
    if (!r)
        return std::nullopt;
    // Zero is passed on as text and is not treated as missing: 0x0439 gives "0", while an
    // identifier outside the catalog gives no value. Callers must check for both.
    return std::to_string(r->ansiCodePage);
}

void SetLocaleCatalog(std::vector<LocaleRecord> records) {
    std::lock_guard lock(gMutex);
    // The whole list is swapped under the lock, so a concurrent search sees either the old records
    // or the new ones, never a mixture. Nothing is merged with the built-in table: identifiers
    // absent from a non-empty list become unknown.
    gReplacement = std::move(records);
}

}  // namespace kitharbor::nls
