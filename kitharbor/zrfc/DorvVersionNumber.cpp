#include "kitharbor/zrfc/DorvVersionNumber.h"

#include <climits>
#include <cstdio>

namespace {

bool isWideSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// The C library's decimal conversion of the text at `p`: leading white space, an optional sign,
// digits up to the first non-digit (none gives 0). Values beyond the 32-bit range saturate as
// the C library's conversion does; callers keep the low 16 bits.
int32_t decimalAt(const char16_t* p) {
    while (isWideSpace(*p))
        ++p;
    bool negative = false;
    if (*p == u'+' || *p == u'-') {
        negative = *p == u'-';
        ++p;
    }
    int64_t value = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        value = value * 10 + (*p - u'0');
        if (value > static_cast<int64_t>(INT32_MAX) + 1)
            value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        value = INT32_MAX;
    return static_cast<int32_t>(value);
}

int16_t low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

const char16_t* nextDot(const char16_t* p) {
    for (; *p != 0; ++p)
        if (*p == u'.')
            return p;
    return nullptr;
}

}  // namespace

CDorvVersionNumber& CDorvVersionNumber::Parse(const char16_t* text) {
    major = minor = build = 0;
    suffix.clear();
    if (text == nullptr)
        return *this;
    major = low16(decimalAt(text));
    const char16_t* dot = nextDot(text);
    if (dot == nullptr)
        return *this;
    minor = low16(decimalAt(dot + 1));
    dot = nextDot(dot + 1);
    if (dot == nullptr)
        return *this;
    build = low16(decimalAt(dot + 1));
    dot = nextDot(dot + 1);
    if (dot == nullptr)
        return *this;
    suffix = dot + 1;
    return *this;
}

void CDorvVersionNumber::Set(int16_t majorPart, int16_t minorPart, int16_t buildPart,
                             const char16_t* suffixText) {
    major = majorPart;
    minor = minorPart;
    build = buildPart;
    suffix = suffixText ? suffixText : u"";
}

std::u16string CDorvVersionNumber::ToString() const {
    char digits[40];
    std::snprintf(digits, sizeof digits, "%d.%d.%d", major, minor, build);
    std::u16string out(digits, digits + std::char_traits<char>::length(digits));
    if (!suffix.empty()) {
        out += u'.';
        out += suffix;
    }
    return out;
}

int CDorvVersionNumber::Compare(const CDorvVersionNumber& other) const {
    if (major != other.major)
        return static_cast<int>(major) - other.major;
    if (minor != other.minor)
        return static_cast<int>(minor) - other.minor;
    if (build != other.build)
        return static_cast<int>(build) - other.build;
    return suffix.compare(other.suffix);
}
