// Conversion between UTF-8, UTF-16 and code points, one code point at a time.
//
// The routines are generic over the input position (string iterators or raw pointers) and the
// output (anything that takes units appended at its end, such as a back-inserter). They keep no
// state and write each unit as soon as it is computed. No range check is made: UTF-8 carries
// values up to 0x7FFFFFFF in up to six bytes, and surrogate values pass like any other, because
// the peers that exchange this text expect it back unchanged. Ill-formed input raises
// std::runtime_error with one of the fixed texts below; units appended before the failing code
// point stay appended.
#pragma once

#include "platform/text/Utf8.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>

namespace talvo {

inline constexpr const char* kUtf8BelowLeadRange = "unicode: ill-defined utf8 (< 192)";
inline constexpr const char* kUtf8AboveLeadRange = "unicode: ill-defined utf8 (>= 254)";
inline constexpr const char* kUtf8RanOutOfInput = "unicode: utf32 conversion ran out of input";
inline constexpr const char* kUtf16LoneLow = "unicode: utf16 low surrogate found without high surrogate";
inline constexpr const char* kUtf16LoneHigh = "unicode: utf16 high surrogate found without low surrogate";

// The offset of the first byte of `data` that does not start a well-formed UTF-8 sequence in
// the sense of the Unicode standard (RFC 3629: no overlong forms, no surrogates, nothing above
// U+10FFFF, no cut sequence), or `size` when the whole text is well-formed. Text read from files
// is checked with this before it is trusted as UTF-8; the conversions below stay lenient.
inline size_t find_ill_formed_utf8(const char* data, size_t size) {
    size_t i = 0;
    while (i < size) {
        const uint8_t lead = static_cast<uint8_t>(data[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return i;
        }
        if (size - i < length) return i;
        for (size_t k = 1; k < length; ++k) {
            const uint8_t b = static_cast<uint8_t>(data[i + k]);
            if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return i;
        }
        i += length;
    }
    return size;
}

// Reads one code point from UTF-8 starting at `pos`; returns the position after it. At the end
// the position comes back unchanged and `codePoint` keeps its value. The following bytes are
// not checked for the form 10xxxxxx and overlong forms decode like any other.
template <class InputIt>
InputIt read_utf8_code_point(InputIt pos, InputIt end, uint32_t& codePoint) {
    if (pos == end)
        return pos;
    const uint32_t lead = static_cast<uint8_t>(*pos);
    ++pos;
    if (lead < 0x80) {
        codePoint = lead;
        return pos;
    }
    int following;
    uint32_t value;
    if (lead < 0xC0)
        throw std::runtime_error(kUtf8BelowLeadRange);
    else if (lead < 0xE0) { following = 1; value = lead & 0x3F; }
    else if (lead < 0xF0) { following = 2; value = lead & 0x1F; }
    else if (lead < 0xF8) { following = 3; value = lead & 0x0F; }
    else if (lead < 0xFC) { following = 4; value = lead & 0x07; }
    else if (lead < 0xFE) { following = 5; value = lead & 0x03; }
    else
        throw std::runtime_error(kUtf8AboveLeadRange);
    value <<= 6 * following;
    for (int left = following - 1; left >= 0; --left) {
        if (pos == end)
            throw std::runtime_error(kUtf8RanOutOfInput);
        value |= (static_cast<uint32_t>(static_cast<uint8_t>(*pos)) & 0x7F) << (6 * left);
        ++pos;
    }
    codePoint = value;
    return pos;
}

// Reads one code point from UTF-16: one unit, or a high surrogate and the unit after it (whose
// range is not checked). Returns the position after what it read.
template <class InputIt>
InputIt read_utf16_code_point(InputIt pos, InputIt end, uint32_t& codePoint) {
    if (pos == end)
        return pos;
    const uint32_t unit = static_cast<uint16_t>(*pos);
    ++pos;
    if (unit >= 0xDC00 && unit <= 0xDFFF)
        throw std::runtime_error(kUtf16LoneLow);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        codePoint = 0;
        if (pos == end)
            throw std::runtime_error(kUtf16LoneHigh);
        const uint32_t next = static_cast<uint16_t>(*pos);
        ++pos;
        codePoint = ((unit - 0xD800) << 10) + next + 0x2400;
        return pos;
    }
    codePoint = unit;
    return pos;
}

// Appends `codePoint` as one UTF-16 unit, or as two above 0xFFFF.
template <class OutputIt>
OutputIt append_utf16_code_point(uint32_t codePoint, OutputIt out) {
    if (codePoint > 0xFFFF) {
        *out++ = static_cast<char16_t>(((codePoint >> 10) + 0xD7C0) & 0xFFFF);
        *out++ = static_cast<char16_t>((codePoint & 0x3FF) | 0xDC00);
    } else {
        *out++ = static_cast<char16_t>(codePoint);
    }
    return out;
}

// Appends `codePoint` as one to six UTF-8 bytes to any output. The encoding itself is the one
// of the string form declared in platform/text/Utf8.h; this form only hands the bytes on.
template <class OutputIt>
OutputIt append_utf8_code_point(uint32_t codePoint, OutputIt out) {
    std::string bytes;  // at most six bytes: held in the string's own storage, no allocation
    append_utf8_code_point(codePoint, bytes);
    for (char b : bytes)
        *out++ = b;
    return out;
}

// Converts a whole UTF-8 range to UTF-16 units appended at `out`.
template <class InputIt, class OutputIt>
OutputIt convert_utf8_to_utf16(InputIt first, InputIt last, OutputIt out) {
    while (first != last) {
        uint32_t cp = 0;
        first = read_utf8_code_point(first, last, cp);
        out = append_utf16_code_point(cp, out);
    }
    return out;
}

// The same conversion under the name some callers use.
template <class InputIt, class OutputIt>
OutputIt copy_utf8_to_utf16(InputIt first, InputIt last, OutputIt out) {
    return convert_utf8_to_utf16(first, last, out);
}

// Converts a whole UTF-16 range to UTF-8 bytes appended at `out`.
template <class InputIt, class OutputIt>
OutputIt convert_utf16_to_utf8(InputIt first, InputIt last, OutputIt out) {
    while (first != last) {
        uint32_t cp = 0;
        first = read_utf16_code_point(first, last, cp);
        out = append_utf8_code_point(cp, out);
    }
    return out;
}

// Whole-string helpers for the common case.
inline std::u16string utf8_to_utf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    convert_utf8_to_utf16(text.begin(), text.end(), std::back_inserter(out));
    return out;
}

inline std::string utf16_to_utf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    convert_utf16_to_utf8(text.begin(), text.end(), std::back_inserter(out));
    return out;
}

}  // namespace talvo
