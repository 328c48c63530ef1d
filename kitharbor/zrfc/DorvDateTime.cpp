#include "kitharbor/zrfc/DorvDateTime.h"

#include <cstdio>
#include <stdexcept>

std::u16string CDorvDateTime::ToString() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d-%d-%d-%d-%d-%d", year, month, day, hour, minute, second);
    std::u16string out;
    for (const char* p = buf; *p; ++p)
        out.push_back(static_cast<char16_t>(*p));
    return out;
}

namespace {

// The leading decimal number of `part` as the run-time library reads it: white space, a sign,
// then digits; nothing readable gives 0.
uint16_t leadingNumber(const std::u16string& part) {
    size_t i = 0;
    while (i < part.size() && (part[i] == u' ' || (part[i] >= u'\t' && part[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < part.size() && (part[i] == u'+' || part[i] == u'-')) {
        negative = part[i] == u'-';
        ++i;
    }
    uint32_t value = 0;
    for (; i < part.size() && part[i] >= u'0' && part[i] <= u'9'; ++i)
        value = value * 10 + (part[i] - u'0');  // wraps like the low bits of a long
    return static_cast<uint16_t>(negative ? 0u - value : value);
}

}  // namespace

void CDorvDateTime::FromString(const std::u16string& text) {
    year = month = day = hour = minute = second = 0;
    std::u16string rest = text;
    uint16_t* fields[] = {&year, &month, &day, &hour, &minute, &second};
    for (uint16_t* field : fields) {
        if (rest.empty())
            return;
        const size_t dash = rest.find(u'-');
        if (dash == std::u16string::npos) {
            *field = leadingNumber(rest);
            return;
        }
        *field = leadingNumber(rest.substr(0, dash));
        rest.erase(0, dash + 1);
    }
}

void CDorvDateTime::SetToNow() { SetFromTime(std::time(nullptr)); }

void CDorvDateTime::SetFromTime(std::time_t time) {
    std::tm local{};
    if (::localtime_r(&time, &local) == nullptr) {
        year = month = day = 0;
        hour = minute = second = 65535;
        return;
    }
    year = static_cast<uint16_t>(local.tm_year + 1900);
    month = static_cast<uint16_t>(local.tm_mon + 1);
    day = static_cast<uint16_t>(local.tm_mday);
    hour = static_cast<uint16_t>(local.tm_hour);
    minute = static_cast<uint16_t>(local.tm_min);
    second = static_cast<uint16_t>(local.tm_sec);
}

std::time_t CDorvDateTime::ToTime() const {
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
        minute > 59 || second > 59)
        throw std::out_of_range("CDorvDateTime::ToTime: field out of range");
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;  // the system decides daylight saving
    const std::time_t t = std::mktime(&local);
    if (t == static_cast<std::time_t>(-1))
        throw std::out_of_range("CDorvDateTime::ToTime: date not representable");
    return t < 0 ? std::time(nullptr) : t;
}

bool CDorvDateTime::IsLaterThan(const CDorvDateTime& other) const {
    const uint16_t a[] = {year, month, day, hour, minute, second};
    const uint16_t b[] = {other.year, other.month, other.day, other.hour, other.minute, other.second};
    for (int i = 0; i < 6; ++i)
        if (a[i] != b[i])
            return a[i] > b[i];
    return false;
}

bool CDorvDateTime::operator==(const CDorvDateTime& other) const {
    return year == other.year && month == other.month && day == other.day && hour == other.hour &&
           minute == other.minute && second == other.second;
}
