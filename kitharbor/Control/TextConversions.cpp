#include "kitharbor/Control/TextConversions.h"

#include "kitharbor/zrfc/Unicode.h"

#include <iterator>

namespace {

// The bytes of a text value without the terminating zero (an empty value holds none).
std::string valueText(const talvo::ValueArray::Value& value) {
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
    std::u16string converted;
    talvo::convert_utf8_to_utf16(utf8.begin(), utf8.end(), std::back_inserter(converted));
    out = std::move(converted);
}

void ConvertValueToWideString(const talvo::ValueArray::Value& value, std::u16string& out) {
    ConvertToWideString(valueText(value), out);
}

void AppendWideFromUtf8(const std::string& utf8, std::u16string& appender) {
    talvo::convert_utf8_to_utf16(utf8.begin(), utf8.end(), std::back_inserter(appender));
}

void AppendWideFromValue(const talvo::ValueArray::Value& value, std::u16string& appender) {
    AppendWideFromUtf8(valueText(value), appender);
}
