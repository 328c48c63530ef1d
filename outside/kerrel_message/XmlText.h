// The small XML reading and writing that the message library's own forms need: attribute
// values with the five predefined entities. Private to the library.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace talvo::kerrel::detail {

// Text with &, <, >, " and ' written as entities.
std::string Escape(std::string_view text);

// A start tag "<name attr="value" ...>" or "<name .../>" at the start of `text` (after blanks).
struct StartTag {
    std::map<std::string, std::string> attributes;  // values decoded
    bool empty = false;                             // ended with "/>"
    size_t end = 0;                                 // offset after the tag
};
std::optional<StartTag> ReadStartTag(std::string_view text, std::string_view name);

bool IsBlank(char c);

}  // namespace talvo::kerrel::detail
