/*
 * Encodes one number by picking a length from its size, then writing a marked lead byte and six
 * bits in each byte after it.
 */
#include "platform/text/Utf8.h"

namespace talvo {

void append_utf8_code_point(uint32_t cp, std::string& out) {
    if (cp <= 0x7F) {
        out.push_back(static_cast<char>(cp));
        return;
    }
    // Number of continuation bytes and the lead byte's marker for each length.
    int continuation;
    uint32_t lead;
    if (cp <= 0x7FF) { continuation = 1; lead = 0xC0; }
    else if (cp <= 0xFFFF) { continuation = 2; lead = 0xE0; }
    else if (cp <= 0x1FFFFF) { continuation = 3; lead = 0xF0; }
    else if (cp <= 0x3FFFFFF) { continuation = 4; lead = 0xF8; }
    else { continuation = 5; lead = 0xFC; }
    // For 0x20AC, `continuation` is 2: the lead byte is 0xE0 | 0x2 = 0xE2, and the loop adds 0x82
    // and 0xAC.
    out.push_back(static_cast<char>(lead | (cp >> (6 * continuation))));
    for (int i = continuation - 1; i >= 0; --i)
        out.push_back(static_cast<char>(0x80 | ((cp >> (6 * i)) & 0x3F)));
}

}  // namespace talvo
