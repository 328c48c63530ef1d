/*
 * Turns texts between UTF-8 and UTF-16 and replaces XML character references. The value functions
 * first drop the terminating zero, then share the plain string path, where converted code units go
 * through a back inserter.
 */
#include "kitharbor/Control/TextConversions.h"

#include "kitharbor/zrfc/Unicode.h"

#include <iterator>
#include <utility>

namespace {

// The bytes of a text value without the terminating zero (an empty value holds none).
std::string valueText(const talvo::ValueArray::Value& value) {
    // An empty value has no zero to drop, and size() - 1 would wrap round.
    if (value.bytes.empty())
        return std::string();
    return value.bytes.substr(0, value.bytes.size() - 1);
}

}  // namespace

void ConvertToNarrowString(const std::u16string& text, std::string& out) {
    const std::u16string copy(text);
    talvo::convert_utf16_to_utf8(copy.begin(), copy.end(), std::back_inserter(out));
}

void ConvertToWideString(const std::string& utf8, std::u16string& out) {
    // Converted into a local first, so a throw halfway leaves `out` untouched.
    std::u16string converted;
    talvo::convert_utf8_to_utf16(utf8.begin(), utf8.end(), std::back_inserter(converted));
    out = std::move(converted);
}

void ConvertValueToWideString(const talvo::ValueArray::Value& value, std::u16string& out) {
    ConvertToWideString(valueText(value), out);
}

// Writes straight into `appender`, so after an error it may already hold the part converted so
// far.
void AppendWideFromUtf8(const std::string& utf8, std::u16string& appender) {
    talvo::convert_utf8_to_utf16(utf8.begin(), utf8.end(), std::back_inserter(appender));
}

void AppendWideFromValue(const talvo::ValueArray::Value& value, std::u16string& appender) {
    AppendWideFromUtf8(valueText(value), appender);
}

std::u16string DecodeXmlEntities(const std::u16string& text) {
    static const std::pair<const char16_t*, const char16_t*> kReferences[] = {
        {u"&amp;", u"&"}, {u"&lt;", u"<"}, {u"&gt;", u">"}, {u"&quot;", u"\""}, {u"&apos;", u"'"}};
    std::u16string result = text;
    for (const auto& [reference, character] : kReferences) {
        const std::u16string from(reference), to(character);
        std::u16string next;
        size_t at = 0;
        // The search goes on behind the reference just replaced, so one pass never rescans its own
        // output: "&amp;amp;" becomes "&amp;" and stays so.
        for (size_t found; (found = result.find(from, at)) != std::u16string::npos; at = found + from.size())
            next.append(result, at, found - at).append(to);
        next.append(result, at, std::u16string::npos);
        result = std::move(next);
    }
    return result;
}
