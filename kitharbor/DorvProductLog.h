// Log lines of the product code with wide texts: the macros expand where they are used, so each
// line names the file that wrote it. Configuration values come from outside and may hold lone
// surrogates: they are logged as U+FFFD instead of failing the conversion.
#pragma once

#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/Unicode.h"

#include <iterator>
#include <string>

inline std::string ProductLogText(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        talvo::append_utf8_code_point(c, std::back_inserter(out));
    }
    return out;
}

#define PRODUCT_LOG(LEVELWORD, ENABLED, TEXT16) DORV_LOG_AT(LEVELWORD, ENABLED, Write, ProductLogText(TEXT16))
#define PRODUCT_DEBUG(TEXT16) PRODUCT_LOG("DEBUG", IsDebugEnabled, TEXT16)
#define PRODUCT_INFO(TEXT16) PRODUCT_LOG("INFO", IsInfoEnabled, TEXT16)
#define PRODUCT_ERROR(TEXT16) PRODUCT_LOG("ERROR", IsErrorEnabled, TEXT16)
#define PRODUCT_FATAL(TEXT16) PRODUCT_LOG("FATAL", IsFatalEnabled, TEXT16)

// UTF-8 from outside (library values, application paths) to UTF-16; a text that is not valid
// UTF-8 keeps its ASCII and gets U+FFFD for every other byte, instead of failing.
inline std::u16string ProductWideText(const std::string& text) {
    try {
        return talvo::utf8_to_utf16(text);
    } catch (const std::exception&) {
        std::u16string out;
        for (unsigned char c : text)
            out.push_back(c < 0x80 ? char16_t(c) : u'\uFFFD');
        return out;
    }
}
