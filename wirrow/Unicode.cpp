/*
 * Converts between UTF-8 and UTF-16 one code point at a time, keeping no state between calls.
 * Broken input stops neither direction; the decoder replaces what it cannot accept and goes on.
 */
#include "wirrow/Unicode.h"

#include "platform/text/Utf8.h"

namespace talvo::wirrow {

std::string toUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        talvo::append_utf8_code_point(c, out);
    }
    return out;
}

std::u16string toUtf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        uint32_t c = 0xFFFD;
        size_t length = 1;
        if (b < 0x80) {
            c = b;
        } else {
            // How many continuation bytes the lead byte calls for; 0 for a stray continuation
            // byte, C0, C1 and F5 to FF, which stay U+FFFD.
            size_t extra = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xC2 && b <= 0xDF ? 1 : 0;
            if (extra && i + extra < text.size()) {
                uint32_t v = b & (0x3F >> extra);
                bool ok = true;
                for (size_t k = 1; ok && k <= extra; ++k) {
                    unsigned char t = static_cast<unsigned char>(text[i + k]);
                    if ((t & 0xC0) != 0x80) ok = false;
                    else v = (v << 6) | (t & 0x3F);
                }
                // The smallest value each length may carry, so overlong forms are refused: E0 80
                // 80 decodes to 0, below 0x800. Length then stays 1 and decoding resumes at the
                // next byte, giving three U+FFFD.
                const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
                if (ok && v >= minimum[extra] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                    c = v;
                    length = extra + 1;
                }
            }
        }
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += length;
    }
    return out;
}

}  // namespace talvo::wirrow
