#include "kitharbor/zrfc/CodePage.h"

#include "kitharbor/zrfc/DorvString.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string_view>

namespace {

std::atomic<bool> gMultiLanguage{false};
std::atomic<uint32_t> gAnsiCodePage{0};  // 0: not set

// iconv's names for the Windows code pages; other numbers are tried as "CP<n>".
const std::map<uint32_t, const char*>& iconvNames() {
    static const std::map<uint32_t, const char*> names = {
        {437, "CP437"},           {850, "CP850"},           {852, "CP852"},
        {855, "CP855"},           {857, "CP857"},           {860, "CP860"},
        {861, "CP861"},           {862, "CP862"},           {863, "CP863"},
        {864, "CP864"},           {865, "CP865"},           {866, "CP866"},
        {869, "CP869"},           {874, "CP874"},           {932, "CP932"},
        {936, "CP936"},           {949, "CP949"},           {950, "CP950"},
        {1200, "UTF-16LE"},       {1201, "UTF-16BE"},       {1250, "CP1250"},
        {1251, "CP1251"},         {1252, "CP1252"},         {1253, "CP1253"},
        {1254, "CP1254"},         {1255, "CP1255"},         {1256, "CP1256"},
        {1257, "CP1257"},         {1258, "CP1258"},         {1361, "JOHAB"},
        {10000, "MACINTOSH"},     {12000, "UTF-32LE"},      {12001, "UTF-32BE"},
        {20127, "ASCII"},         {20866, "KOI8-R"},        {20932, "EUC-JP"},
        {21866, "KOI8-U"},        {28591, "ISO-8859-1"},    {28592, "ISO-8859-2"},
        {28593, "ISO-8859-3"},    {28594, "ISO-8859-4"},    {28595, "ISO-8859-5"},
        {28596, "ISO-8859-6"},    {28597, "ISO-8859-7"},    {28598, "ISO-8859-8"},
        {28599, "ISO-8859-9"},    {28603, "ISO-8859-13"},   {28605, "ISO-8859-15"},
        {50220, "ISO-2022-JP"},   {50221, "ISO-2022-JP"},   {50222, "ISO-2022-JP"},
        {50225, "ISO-2022-KR"},   {51932, "EUC-JP"},        {51936, "EUC-CN"},
        {51949, "EUC-KR"},        {54936, "GB18030"},       {65000, "UTF-7"},
        {65001, "UTF-8"},
    };
    return names;
}

// The converter's family code page: the Windows code page a related encoding falls back to.
uint32_t familyOf(uint32_t cp) {
    switch (cp) {
    case 20932: case 50220: case 50221: case 50222: case 51932: return 932;
    case 20936: case 51936: case 52936: case 54936: return 936;
    case 50225: case 51949: return 949;
    case 20127: case 28591: case 28605: return 1252;
    case 28592: return 1250;
    case 20866: case 21866: case 28595: return 1251;
    case 28597: return 1253;
    case 28599: return 1254;
    case 28598: return 1255;
    case 28596: return 1256;
    case 28594: case 28603: return 1257;
    default: return 0;
    }
}

// Charset names as documents declare them, lower case, with the code page the converter
// reports as their internet encoding.
const std::map<std::string, uint32_t, std::less<>>& charsetNames() {
    static const std::map<std::string, uint32_t, std::less<>> names = {
        {"utf-8", 65001},          {"utf8", 65001},           {"utf-7", 65000},
        {"unicode", 1200},         {"utf-16", 1200},          {"utf-16le", 1200},
        {"unicodefffe", 1201},     {"utf-16be", 1201},        {"utf-32", 12000},
        {"utf-32le", 12000},       {"utf-32be", 12001},       {"us-ascii", 20127},
        {"ascii", 20127},          {"iso-8859-1", 28591},     {"latin1", 28591},
        {"iso-8859-2", 28592},     {"iso-8859-3", 28593},     {"iso-8859-4", 28594},
        {"iso-8859-5", 28595},     {"iso-8859-6", 28596},     {"iso-8859-7", 28597},
        {"iso-8859-8", 28598},     {"iso-8859-9", 28599},     {"iso-8859-13", 28603},
        {"iso-8859-15", 28605},    {"windows-874", 874},      {"windows-1250", 1250},
        {"windows-1251", 1251},    {"windows-1252", 1252},    {"windows-1253", 1253},
        {"windows-1254", 1254},    {"windows-1255", 1255},    {"windows-1256", 1256},
        {"windows-1257", 1257},    {"windows-1258", 1258},    {"shift_jis", 932},
        {"shift-jis", 932},        {"sjis", 932},             {"x-sjis", 932},
        {"ms_kanji", 932},         {"csshiftjis", 932},       {"euc-jp", 51932},
        {"iso-2022-jp", 50220},    {"gb2312", 936},           {"gbk", 936},
        {"euc-cn", 936},           {"gb18030", 54936},        {"big5", 950},
        {"euc-kr", 51949},         {"ks_c_5601-1987", 949},   {"iso-2022-kr", 50225},
        {"koi8-r", 20866},         {"koi8-u", 21866},         {"ibm437", 437},
        {"ibm850", 850},           {"ibm866", 866},           {"cp866", 866},
        {"macintosh", 10000},
    };
    return names;
}

std::string iconvNameOf(uint32_t cp) {
    auto it = iconvNames().find(cp);
    return it != iconvNames().end() ? std::string(it->second) : "CP" + std::to_string(cp);
}

// Whether iconv converts the code page; remembered per code page.
bool canConvert(uint32_t cp) {
    static std::mutex mutex;
    static std::map<uint32_t, bool> known;
    std::lock_guard lock(mutex);
    auto it = known.find(cp);
    if (it != known.end())
        return it->second;
    iconv_t cd = iconv_open("UTF-16LE", iconvNameOf(cp).c_str());
    const bool ok = cd != reinterpret_cast<iconv_t>(-1);
    if (ok)
        iconv_close(cd);
    known[cp] = ok;
    return ok;
}

uint32_t resolve(uint32_t cp) {
    // 0 and 3 are the system's "ANSI" and "thread ANSI" code pages; 65535 is ours.
    return (cp == 0 || cp == 3 || cp == kCodePageAnsi) ? GetAnsiCodePage() : cp;
}

size_t unitSize(uint32_t cp) {
    if (cp == kCodePageUtf16LE || cp == kCodePageUtf16BE)
        return 2;
    if (cp == kCodePageUtf32LE || cp == kCodePageUtf32BE)
        return 4;
    return 1;
}

// Windows gives the five bytes that code page 1252 leaves unassigned the C1 control characters
// of the same value; iconv refuses them. Kept so that such files read and write back unchanged.
bool isCp1252Gap(uint32_t value) {
    return value == 0x81 || value == 0x8D || value == 0x8F || value == 0x90 || value == 0x9D;
}

class Iconv {
public:
    Iconv(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~Iconv() {
        if (ok())
            iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

void appendUnitLE(std::string& out, char16_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
}

// Decodes into UTF-16LE bytes, stopping before `limitUnits` units would be exceeded. Returns
// false when the code page cannot be converted.
bool decode(uint32_t cp, const unsigned char* src, size_t n, size_t limitUnits, std::string& out,
            size_t& incompleteTail) {
    incompleteTail = 0;
    Iconv cd("UTF-16LE", iconvNameOf(cp));
    if (!cd.ok())
        return false;
    const size_t limitBytes = limitUnits > SIZE_MAX / 2 ? SIZE_MAX : limitUnits * 2;
    char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(src));
    size_t inLeft = n;
    char buffer[4096];
    bool full = false;
    auto room = [&] { return limitBytes - out.size(); };
    while (inLeft > 0 && !full) {
        char* o = buffer;
        size_t oLeft = std::min(sizeof buffer, room());
        if (oLeft == 0)
            break;
        const size_t r = iconv(cd.get(), &in, &inLeft, &o, &oLeft);
        out.append(buffer, static_cast<size_t>(o - buffer));
        if (r != static_cast<size_t>(-1))
            continue;
        if (errno == E2BIG) {
            full = o == buffer || room() == 0;
            continue;
        }
        if (errno == EINVAL) {  // the input ends inside a character
            incompleteTail = inLeft;
            break;
        }
        if (errno == ENOMEM)
            throw std::bad_alloc();  // not a fault of the text
        // EILSEQ: one unit of the source that belongs to no character
        const size_t skip = std::min(unitSize(cp), inLeft);
        const auto byte = static_cast<unsigned char>(*in);
        const char16_t replacement = (cp == 1252 && isCp1252Gap(byte)) ? byte : u'\uFFFD';
        if (room() < 2)
            break;
        appendUnitLE(out, replacement);
        in += skip;
        inLeft -= skip;
    }
    char* o = buffer;
    size_t oLeft = std::min(sizeof buffer, room());
    iconv(cd.get(), nullptr, nullptr, &o, &oLeft);  // ends a shift state
    out.append(buffer, static_cast<size_t>(o - buffer));
    return true;
}

std::string replacementBytes(uint32_t cp) {
    switch (cp) {
    case kCodePageUtf8: return "\xEF\xBF\xBD";
    case kCodePageUtf16LE: return std::string("\xFD\xFF", 2);
    case kCodePageUtf16BE: return std::string("\xFF\xFD", 2);
    case kCodePageUtf32LE: return std::string("\xFD\xFF\x00\x00", 4);
    case kCodePageUtf32BE: return std::string("\x00\x00\xFF\xFD", 4);
    default: return "?";
    }
}

// Encodes UTF-16LE bytes into the code page, never beyond `limit` bytes and never part of a
// character. Returns false when the code page cannot be converted.
bool encode(uint32_t cp, const std::string& src, size_t limit, std::string& out) {
    Iconv cd(iconvNameOf(cp), "UTF-16LE");
    if (!cd.ok())
        return false;
    char* in = const_cast<char*>(src.data());
    size_t inLeft = src.size();
    char buffer[4096];
    auto room = [&] { return limit - out.size(); };
    while (inLeft > 0) {
        char* o = buffer;
        size_t oLeft = std::min(sizeof buffer, room());
        if (oLeft == 0)
            break;
        const size_t r = iconv(cd.get(), &in, &inLeft, &o, &oLeft);
        out.append(buffer, static_cast<size_t>(o - buffer));
        if (r != static_cast<size_t>(-1))
            continue;
        if (errno == E2BIG) {
            if (o == buffer || room() == 0)
                break;
            continue;
        }
        if (errno == ENOMEM)
            throw std::bad_alloc();  // not a fault of the text
        // EILSEQ or EINVAL: a lone surrogate or a character the code page lacks
        const auto unit = static_cast<char16_t>(static_cast<unsigned char>(in[0]) |
                                                (static_cast<unsigned char>(in[1]) << 8));
        size_t skip = 2;
        if (unit >= 0xD800 && unit <= 0xDBFF && inLeft >= 4) {
            const auto next = static_cast<char16_t>(static_cast<unsigned char>(in[2]) |
                                                    (static_cast<unsigned char>(in[3]) << 8));
            if (next >= 0xDC00 && next <= 0xDFFF)
                skip = 4;
        }
        const std::string replacement = (cp == 1252 && skip == 2 && isCp1252Gap(unit))
                                            ? std::string(1, static_cast<char>(unit))
                                            : replacementBytes(cp);
        if (room() < replacement.size())
            break;
        out += replacement;
        in += skip;
        inLeft -= skip;
    }
    char* o = buffer;
    size_t oLeft = std::min(sizeof buffer, room());
    iconv(cd.get(), nullptr, nullptr, &o, &oLeft);
    out.append(buffer, static_cast<size_t>(o - buffer));
    return true;
}

// The converter's order of attempts: the code page, its family when the code page itself is
// not convertible or fails, then the plain conversion with the code page as it then stands.
template <class Attempt>
void withFallbacks(uint32_t codePage, Attempt attempt) {
    uint32_t cp = codePage == kCodePageAnsi ? 0 : codePage;
    bool converted = false;
    if (gMultiLanguage.load()) {
        bool familyTried = false;
        if (!canConvert(resolve(cp)) && cp != kCodePageUtf8) {
            const uint32_t family = familyOf(resolve(cp));
            cp = family != 0 && canConvert(family) ? family : 0;
            familyTried = true;
        }
        converted = attempt(resolve(cp));
        if (!converted && cp != kCodePageUtf8) {
            const uint32_t family = familyTried ? 0 : familyOf(resolve(cp));
            if (family != cp && (family == 0 || canConvert(family)))
                converted = attempt(resolve(family));
        }
    }
    if (!converted)
        attempt(resolve(cp));
}

size_t bytesToUnicode(uint32_t codePage, const void* source, size_t sourceBytes,
                      char16_t* destination, size_t capacity, size_t* incompleteTail) {
    const auto* src = static_cast<const unsigned char*>(source);
    std::string utf16;
    size_t tail = 0;
    if (source != nullptr && sourceBytes > 0) {
        const size_t limit = destination != nullptr ? capacity : SIZE_MAX;
        withFallbacks(codePage, [&](uint32_t cp) {
            utf16.clear();
            return decode(cp, src, sourceBytes, limit, utf16, tail);
        });
        if (tail > 0 && incompleteTail == nullptr && utf16.size() / 2 < limit)
            appendUnitLE(utf16, u'\uFFFD');  // a whole conversion: the cut character is lost
    }
    if (incompleteTail != nullptr)
        *incompleteTail = tail;
    const size_t produced = utf16.size() / 2;
    if (destination != nullptr) {
        for (size_t i = 0; i < produced; ++i)
            destination[i] = static_cast<char16_t>(static_cast<unsigned char>(utf16[2 * i]) |
                                                   (static_cast<unsigned char>(utf16[2 * i + 1]) << 8));
        if (produced < capacity)
            destination[produced] = 0;
    }
    return produced;
}

}  // namespace

void InitMultiLanguage() { gMultiLanguage.store(true); }

bool HasMultiLanguage() { return gMultiLanguage.load(); }

uint32_t GetAnsiCodePage() {
    if (uint32_t set = gAnsiCodePage.load())
        return set;
    if (const char* env = std::getenv("TALVO_ANSI_CODEPAGE")) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(env, &end, 10);
        if (end != env && *end == 0 && value > 0 && value < 65535 && value != 3)
            return static_cast<uint32_t>(value);
    }
    return 1252;
}

void SetAnsiCodePage(uint32_t codePage) {
    gAnsiCodePage.store(codePage == kCodePageAnsi || codePage == 3 ? 0 : codePage);
}

bool IsUtf8CodePage(uint32_t codePage) { return codePage == kCodePageUtf8; }

size_t GetConversionBufferSize(uint32_t codePage, size_t count) {
    return IsUtf8CodePage(codePage) ? 4 * count : 2 * count;
}

size_t ConvertBytesToUnicode(uint32_t codePage, const void* source, size_t sourceBytes,
                             char16_t* destination, size_t capacity) {
    return bytesToUnicode(codePage, source, sourceBytes, destination, capacity, nullptr);
}

size_t ConvertBytesToUnicodeChunk(uint32_t codePage, const void* source, size_t sourceBytes,
                                  char16_t* destination, size_t capacity, size_t& incompleteTail) {
    return bytesToUnicode(codePage, source, sourceBytes, destination, capacity, &incompleteTail);
}

size_t ConvertUnicodeToBytes(uint32_t codePage, const char16_t* source, size_t count,
                             void* destination, size_t capacity) {
    auto* dst = static_cast<char*>(destination);
    if (source == nullptr || count == 0) {
        if (dst != nullptr && capacity > 0)
            dst[0] = 0;
        return 0;
    }
    std::string utf16;
    utf16.reserve(2 * count);
    for (size_t i = 0; i < count; ++i)
        appendUnitLE(utf16, source[i]);
    std::string bytes;
    const size_t limit = dst != nullptr ? capacity : SIZE_MAX;
    withFallbacks(codePage, [&](uint32_t cp) {
        bytes.clear();
        return encode(cp, utf16, limit, bytes);
    });
    if (dst != nullptr) {
        std::memcpy(dst, bytes.data(), bytes.size());
        if (bytes.size() < capacity)
            dst[bytes.size()] = 0;
    }
    return bytes.size();
}

size_t ConvertToUnicode(uint32_t codePage, const void* bytes, size_t byteCount, std::u16string& out) {
    out.assign(byteCount + 1, u'\0');
    const size_t produced = ConvertBytesToUnicode(codePage, bytes, byteCount, out.data(), out.size());
    out.resize(produced);
    return produced;
}

bool CharsetToCodePage(const char16_t* text, size_t length, uint32_t& codePage) {
    if (text == nullptr)
        return false;
    std::u16string name = DorvLowerCase(std::u16string(text, length));
    // A copy ends at its first NUL, as the text it was taken from would.
    name.resize(std::char_traits<char16_t>::length(name.c_str()));

    auto dropThrough = [&name](char16_t c) {
        const size_t at = name.find(c);
        if (at != std::u16string::npos)
            name.erase(0, at + 1);
    };
    const size_t charset = name.find(u"charset");
    if (charset != std::u16string::npos) {
        name.erase(0, charset);
        dropThrough(u'=');
        const size_t quote = name.find_first_of(u"\"'");
        if (quote != std::u16string::npos)
            name.erase(quote);
    } else {
        const size_t encoding = name.find(u"encoding");
        if (encoding != std::u16string::npos) {
            name.erase(0, encoding);
            dropThrough(u'=');
            const size_t open = name.find_first_of(u"\"'");
            if (open != std::u16string::npos)
                name.erase(0, open + 1);
            const size_t close = name.find_first_of(u"\"'");
            if (close != std::u16string::npos)
                name.erase(close);
        }
    }
    if (!gMultiLanguage.load())
        return false;

    std::string ascii;
    for (char16_t c : name) {
        if (c > 0x7F)
            return false;  // charset names are ASCII
        ascii.push_back(static_cast<char>(c));
    }
    auto it = charsetNames().find(ascii);
    if (it != charsetNames().end()) {
        codePage = it->second;
        return true;
    }
    if (ascii == "iso-x-sjis") {
        codePage = 932;
        return true;
    }
    return false;
}
