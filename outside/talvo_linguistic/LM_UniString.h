// The linguistic library's text: UTF-16, written to 8-bit streams as UTF-8.
#pragma once

#include <ostream>
#include <string>

namespace sorrel {

class LM_UniString {
public:
    LM_UniString() = default;
    explicit LM_UniString(std::u16string text) : text_(std::move(text)) {}
    const std::u16string& Text() const { return text_; }

private:
    std::u16string text_;
};

// Writes the text as UTF-8; a unit that forms no character is written as U+FFFD.
std::ostream& operator<<(std::ostream& out, const LM_UniString& text);

}  // namespace sorrel
