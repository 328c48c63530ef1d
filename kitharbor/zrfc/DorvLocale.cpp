#include "kitharbor/zrfc/DorvLocale.h"

#include "kitharbor/zrfc/SystemLocales.h"

#include <algorithm>
#include <memory>

namespace {

std::unique_ptr<std::map<std::string, CDorvLocaleInfo>> gTable;

bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool oneOf(const std::string& value, std::initializer_list<const char*> list) {
    return std::any_of(list.begin(), list.end(), [&](const char* s) { return value == s; });
}

}  // namespace

void CDorvLocaleTag::Clear() {
    language.clear();
    script.clear();
    region.clear();
}

bool CDorvLocaleTag::Parse(const char* code) {
    Clear();
    if (code == nullptr)
        return false;

    int state = 0;
    const char* p = code;
    for (;;) {
        const char* start = p;
        while (isTokenChar(*p))
            ++p;
        const size_t length = static_cast<size_t>(p - start);
        if (length == 0)
            break;
        std::string token(start, length);
        if (state == 0 && (length == 2 || length == 3)) {
            language = token;
            state = 1;
        } else if ((state == 1 || state == 2) && (length == 2 || length == 3)) {
            region = token;
            state = 3;
        } else if (state == 1 && length == 4) {
            script = token;
            state = 2;
        } else {
            Clear();
            return false;
        }
        if (*p != 0)
            ++p;  // one separator, whatever it is
    }

    for (auto& c : language)
        c = lower(c);
    for (size_t i = 0; i < script.size(); ++i)
        script[i] = i == 0 ? upper(script[i]) : lower(script[i]);
    for (auto& c : region)
        c = upper(c);

    if (language == "zh" && oneOf(region, {"CN", "SG"}))
        script = "Hans";
    else if (language == "zh" && oneOf(region, {"TW", "HK", "MO"}))
        script = "Hant";
    else if (language == "mn" && region == "CN")
        script = "Mong";
    else if (language == "mn" && region == "SG")
        script = "Cyrl";
    else if (language == "pa" && region == "PK")
        script = "Arab";
    else if (language == "pa" && region == "IN")
        script = "Guru";
    else if (language == "ha" && oneOf(region, {"GH", "NE"}))
        script = "Latn";
    return true;
}

bool CDorvLocaleTag::RequiresScript() const {
    return oneOf(language, {"az", "bs", "ha", "iu", "sr", "tg", "uz"});
}

bool CDorvLocaleTag::ShowsScript() const { return RequiresScript() || language == "zh"; }

std::string CDorvLocaleTag::GetFullCode() const {
    std::string code = language;
    if (RequiresScript() || (language == "zh" && region.empty()))
        code += "-" + script;
    if (!region.empty())
        code += "-" + region;
    return code;
}

std::string CDorvLocaleTag::GetMatchCode() const {
    std::string code = language;
    if (ShowsScript())
        code += "-" + script;
    return code;
}

void CDorvLocaleTable::Create() {
    if (!gTable)
        gTable = std::make_unique<std::map<std::string, CDorvLocaleInfo>>();
}

void CDorvLocaleTable::Destroy() { gTable.reset(); }

size_t CDorvLocaleTable::Build() {
    Create();
    gTable->clear();
    kitharbor::nls::EnumSystemLocales(
        [](const std::u16string& text) { return EnumLocaleProc(text.c_str()); });
    return gTable->size();
}

bool CDorvLocaleTable::EnumLocaleProc(const char16_t* lcidText) {
    if (lcidText == nullptr)
        return true;
    // The identifier as hexadecimal text (leading blanks and a "0x" are allowed).
    const char16_t* p = lcidText;
    while (*p == u' ' || *p == u'\t')
        ++p;
    if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X'))
        p += 2;
    uint64_t value = 0;
    for (;; ++p) {
        int digit;
        if (*p >= u'0' && *p <= u'9') digit = *p - u'0';
        else if (*p >= u'a' && *p <= u'f') digit = *p - u'a' + 10;
        else if (*p >= u'A' && *p <= u'F') digit = *p - u'A' + 10;
        else break;
        value = std::min<uint64_t>(value * 16 + static_cast<uint64_t>(digit), UINT32_MAX);
    }
    const auto lcid = static_cast<uint32_t>(value);
    if (lcid != 0x0501 && lcid != 0x05FE && lcid != 0x09FF)  // pseudo-locales
        AddLocale(lcid);
    return true;
}

void CDorvLocaleTable::AddLocale(uint32_t lcid) {
    Create();
    CDorvLocaleInfo info;
    static_cast<CDorvLocaleTag&>(info) = TagFromLcid(lcid);
    info.ansiCodePage = AnsiCodePageFromLcid(lcid);
    info.isDefault = IsDefaultLocaleOfLanguage(lcid);
    const std::string key = info.GetMatchCode();
    auto it = gTable->find(key);
    if (it == gTable->end())
        gTable->emplace(key, info);
    else if (info.isDefault)
        it->second.region = info.region;
}

bool CDorvLocaleTable::Find(const char* code, CDorvLocaleInfo& info, bool noFallback) {
    if (!gTable || gTable->empty())
        Build();
    const CDorvLocaleTag tag(code);
    auto it = gTable->find(tag.GetFullCode());
    if (it != gTable->end()) {
        info = it->second;
        return true;
    }
    if (noFallback)
        return false;
    return Find(tag.GetMatchCode().c_str(), info, true);
}

CDorvLocaleTag CDorvLocaleTable::TagFromLcid(uint32_t lcid) {
    CDorvLocaleTag tag;
    tag.language = LanguageFromLcid(lcid);
    tag.region = RegionFromLcid(lcid);
    tag.script = ScriptFromLcid(lcid);
    return tag;
}

const std::map<std::string, CDorvLocaleInfo>* CDorvLocaleTable::Entries() { return gTable.get(); }

std::string LanguageFromLcid(uint32_t lcid) {
    switch (lcid) {
    case 0x0465: return "dv";
    case 0x046B: case 0x086B: case 0x0C6B: return "quz";
    case 0x046C: return "nso";
    case 0x103B: case 0x143B: return "smj";
    case 0x183B: case 0x1C3B: return "sma";
    case 0x203B: return "sms";
    case 0x243B: return "smn";
    default: break;
    }
    auto language = kitharbor::nls::LocaleIsoLanguage(lcid);
    // The system's answer fits a 10-byte buffer with its NUL.
    return language && language->size() <= 9 ? *language : "und";
}

std::string RegionFromLcid(uint32_t lcid) {
    if (lcid == 0x081A || lcid == 0x0C1A)
        return "CS";
    if (lcid == 0x2409)
        return "029";
    auto region = kitharbor::nls::LocaleIsoRegion(lcid);
    return region && region->size() <= 9 ? *region : "ZZ";
}

std::string ScriptFromLcid(uint32_t lcid) {
    switch (lcid) {
    case 0x042B: return "Armn";
    case 0x0437: case 0x10437: return "Geor";
    case 0x0439: case 0x044E: case 0x044F: case 0x0457: case 0x0461: return "Deva";
    case 0x043A: case 0x0481: return "Latn";
    case 0x043F: case 0x201A: return "Cyrl";
    case 0x0445: case 0x044D: case 0x0845: return "Beng";
    case 0x0446: return "Guru";
    case 0x0447: return "Gujr";
    case 0x0448: return "Orya";
    case 0x0449: return "Taml";
    case 0x044A: return "Telu";
    case 0x044B: return "Knda";
    case 0x044C: return "Mlym";
    case 0x0451: return "Tibt";
    case 0x0453: return "Khmr";
    case 0x0454: return "Laoo";
    case 0x045A: return "Syrc";
    case 0x045B: return "Sinh";
    case 0x045D: return "Cans";
    case 0x045E: return "Ethi";
    case 0x0463: return "Arab";
    case 0x0465: return "Thaa";
    case 0x0478: return "Yiii";
    case 0x0850: return "Mong";
    default: break;
    }
    switch (AnsiCodePageFromLcid(lcid)) {
    case 874: return "Thai";
    case 932: return "Jpan";
    case 936: return "Hans";
    case 949: return "Kore";
    case 950: return "Hant";
    case 1250: case 1252: case 1254: case 1257: case 1258: return "Latn";
    case 1251: return "Cyrl";
    case 1253: return "Grek";
    case 1255: return "Hebr";
    case 1256: return "Arab";
    default: return "Zyyy";
    }
}

uint32_t AnsiCodePageFromLcid(uint32_t lcid) {
    if (lcid == 0x043F)
        return 0;
    if (lcid == 0x201A)
        return 1251;
    auto text = kitharbor::nls::LocaleDefaultAnsiCodePage(lcid);
    if (!text || text->empty() || text->size() > 9)
        return 0;
    uint32_t value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value;
}

bool IsDefaultLocaleOfLanguage(uint32_t lcid) {
    static constexpr uint32_t kDefaults[] = {
        0x0404, 0x0420, 0x042C, 0x043B, 0x0443, 0x0450, 0x045D, 0x0804,
        0x0814, 0x081A, 0x082C, 0x082E, 0x083C, 0x0843, 0x0850, 0x085D,
        0x085F, 0x0C1A, 0x103B, 0x141A, 0x183B, 0x201A, 0x203B, 0x243B,
    };
    if (std::find(std::begin(kDefaults), std::end(kDefaults), lcid) != std::end(kDefaults))
        return true;
    return ((lcid & 0xFFFF) >> 10) == 1;
}
