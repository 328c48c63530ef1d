/*
 * Copies the text byte by byte, writing one line feed for a carriage return and any line feed
 * directly after it.
 */
#include "framework/kernforge/utils/LineEndingConvert.h"

namespace Qor::Kernforge::LineEndingConvert {

std::string convertToPlatformLineEndings(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += '\n';
            // Without this skip, CR LF would give two line ends.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace Qor::Kernforge::LineEndingConvert
