/*
 * Converts between plain strings and the stored form of text values, where a non-empty text
 * carries one extra zero byte.
 */
#include "kitharbor/zrfc/ValueArray.h"

namespace talvo {

std::string ValueArray::Text(size_t i) const {
    const std::string& bytes = m_values[i].bytes;
    if (bytes.empty())
        return std::string();
    return bytes.substr(0, bytes.size() - 1);
}

void ValueArray::AppendText(const std::string& text) {
    Value value{kTextTypeName, text};
    // "ab" is stored as three bytes; an empty text stays at zero bytes.
    if (!text.empty())
        value.bytes.push_back('\0');
    m_values.push_back(std::move(value));
}

void ValueArray::AppendText(const char* text) { AppendText(std::string(text != nullptr ? text : "")); }

void ValueArray::AppendValue(const std::string& typeName, const std::string& bytes) {
    m_values.push_back(Value{typeName, bytes});
}

}  // namespace talvo
