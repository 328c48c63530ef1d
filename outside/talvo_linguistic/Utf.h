// Strict UTF-8 and UTF-16 handling of the linguistic library. Private to it.
#pragma once

#include <optional>
#include <string>

namespace sorrel::detail {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF).
bool IsUtf8(const std::string& bytes);
// UTF-8 of well-formed UTF-16; nothing when a surrogate stands alone. With `replace`, lone
// surrogates become U+FFFD instead.
std::optional<std::string> ToUtf8(const std::u16string& text, bool replace = false);

}  // namespace sorrel::detail
