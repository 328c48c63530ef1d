// The value array of the interface link: an ordered list of dynamically typed script values, as
// the calls between the program and the interface content carry them.
//
// Each element has a type name and its bytes. The program itself only makes and reads text
// values (type name kTextTypeName): their bytes are the UTF-8 text followed by one zero byte,
// and an empty text holds no bytes at all. Values of other types can be put in by the script
// object model; readers skip them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace talvo {

class ValueArray {
public:
    static constexpr const char* kTextTypeName = "string_t:version_1:talvo";

    struct Value {
        std::string typeName;
        std::string bytes;
    };

    size_t Count() const { return m_values.size(); }
    bool Empty() const { return m_values.empty(); }
    bool IsText(size_t i) const { return m_values[i].typeName == kTextTypeName; }
    const std::string& TypeName(size_t i) const { return m_values[i].typeName; }
    // The bytes of element i, for a text with its terminating zero.
    const std::string& Bytes(size_t i) const { return m_values[i].bytes; }
    // The text of element i without the terminating zero (the caller stays below Count and
    // asks only text values).
    std::string Text(size_t i) const;

    // Appends a text value made from an 8-bit string (which may hold zero bytes of its own).
    void AppendText(const std::string& text);
    // Appends a text value made from a C string; null appends the empty text.
    void AppendText(const char* text);
    // Appends a value of another type as it is.
    void AppendValue(const std::string& typeName, const std::string& bytes);

    void Clear() { m_values.clear(); }
    const std::vector<Value>& Values() const { return m_values; }

private:
    std::vector<Value> m_values;
};

}  // namespace talvo
