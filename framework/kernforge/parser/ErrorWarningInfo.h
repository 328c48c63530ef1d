// One compile diagnostic: the record the parse context collects and the compilers hand out.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace Qor::Kernforge {

enum InfoType : int32_t { kInfoError = 0, kInfoWarning = 1 };

struct ErrorWarningInfo {
    // Note the order: the id comes first here although the line is the first field.
    ErrorWarningInfo(int32_t inputStringId, int32_t line_, std::string text_, InfoType kind_)
        : line(line_), id(inputStringId), text(std::move(text_)), kind(kind_) {}

    int32_t line;
    int32_t id;
    std::string text;
    InfoType kind;
};

// "(" id ":" line ") " then "ERROR: " or "WARNING: " and the text.
inline std::ostream& operator<<(std::ostream& os, const ErrorWarningInfo& info) {
    return os << '(' << info.id << ':' << info.line << ") "
              << (info.kind == kInfoError ? "ERROR: " : "WARNING: ") << info.text;
}

}  // namespace Qor::Kernforge
