/*
 * Parses an eleven-character start timecode into fields and works out the text of a later frame by
 * adding an offset to them. Set checks the rate, lets Classify judge the text, stores the fields
 * and finishes with Format(0), so the text always matches the new start.
 */
#include "reelgate/v3dsdk/metadata/Timecode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace V3DSDK {

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

uint32_t Timecode::Classify(const char* t, uint32_t rate, bool strict) {
    if (!t || std::strlen(t) != 11) return 0;
    for (int i : {0, 1, 3, 4, 6, 7, 9, 10})
        if (!IsDigit(t[i])) return 0;
    if (strict && !(t[8] == t[5] && t[5] == t[2])) return 0;
    const char c = t[8];
    if (c == ':') return rate <= 30 ? 1 : 3;
    if (rate > 30) return c == '.' ? 2 : 0;
    return strict && c == ';' ? 1 : 0;
}

bool Timecode::Set(const char* t, uint32_t newRate, bool strict) {
    // Rate 0 must be stopped here because the frame digits are later reduced modulo the rate; an
    // odd rate above 30 has no whole number of pairs.
    if (newRate == 0 || newRate > 98 || (newRate > 30 && newRate % 2 == 1)) return false;
    rate = newRate;
    pairOffset = 0;
    const uint32_t kind = Classify(t, newRate, strict);
    if (kind == 0) {
        hours = 1;
        minutes = seconds = frames = 0;
        Format(0);
        return false;
    }
    if (!strict && kind == 3) pairOffset = 1;
    char copy[12];
    std::memcpy(copy, t, 12);
    // Ending each pair of digits with a terminator lets strtoul read the four fields separately.
    copy[2] = copy[5] = copy[8] = '\0';
    hours = static_cast<uint32_t>(std::strtoul(copy, nullptr, 10)) % 24;
    minutes = static_cast<uint32_t>(std::strtoul(copy + 3, nullptr, 10)) % 60;
    seconds = static_cast<uint32_t>(std::strtoul(copy + 6, nullptr, 10)) % 60;
    frames = static_cast<uint32_t>(std::strtoul(copy + 9, nullptr, 10)) % rate;
    Format(0);
    return true;
}

const char* Timecode::Format(uint32_t offset) {
    const uint32_t t = offset + pairOffset;
    const bool pairs = rate > 30;
    // At rate 60 with a start of 01:00:00:00, pairOffset is 1: offset 0 gives t = 1, pair 0 and
    // colons; offset 1 gives t = 2, pair 1 and 01.00.00.01.
    uint32_t u = pairs ? t / 2 : t;
    const uint32_t r = pairs ? rate / 2 : rate;
    if (r == 0) {  // only a record filled by hand can get here
        std::snprintf(text, sizeof text, "%02u:%02u:%02u:%02u", hours % 100, minutes % 100,
                      seconds % 100, frames % 100);
        return text;
    }
    const uint32_t dh = u / (r * 3600);
    u -= dh * r * 3600;
    const uint32_t dm = u / (r * 60);
    u -= dm * r * 60;
    const uint32_t ds = u / r;
    const uint32_t df = u - ds * r;
    uint32_t f = frames + df, s = seconds + ds, m = minutes + dm, h = hours + dh;
    if (f >= r) {
        f -= r;
        s += 1;
    }
    if (s >= 60) {
        s -= 60;
        m += 1;
    }
    if (m >= 60) {
        m -= 60;
        h += 1;
    }
    // The clock wraps at midnight: one frame after 23:59:59:23 at rate 24 is 00:00:00:00.
    if (h >= 24) h %= 24;
    const bool stops = pairs && t % 2 == 0;
    // The fields are kept below 100 so the text always fits its eleven characters.
    std::snprintf(text, sizeof text, stops ? "%02u.%02u.%02u.%02u" : "%02u:%02u:%02u:%02u",
                  h % 100, m % 100, s % 100, f % 100);
    return text;
}

}  // namespace V3DSDK
