#include "framework/kernforge/api/Diagnostics.h"

#include <algorithm>

namespace Qor::Kernforge {

bool isError(const ErrorWarningInfo& info) { return info.kind == kInfoError; }
bool isWarning(const ErrorWarningInfo& info) { return info.kind == kInfoWarning; }

int32_t nErrors(const std::vector<ErrorWarningInfo>& list) {
    return static_cast<int32_t>(std::count_if(list.begin(), list.end(), isError));
}

int32_t nWarnings(const std::vector<ErrorWarningInfo>& list) {
    return static_cast<int32_t>(std::count_if(list.begin(), list.end(), isWarning));
}

ErrorWarningInfo adjustLineNumber(const ErrorWarningInfo& info, int32_t n) {
    ErrorWarningInfo adjusted = info;
    adjusted.line = info.line + n - 1;
    return adjusted;
}

InputStringIdSet inputStringIds(const std::vector<ErrorWarningInfo>& list) {
    InputStringIdSet ids;
    for (const ErrorWarningInfo& info : list) ids.insert(info.id);
    return ids;
}

std::vector<ErrorWarningInfo> errorsAndWarnings(const std::vector<ErrorWarningInfo>& list, int32_t id) {
    std::vector<ErrorWarningInfo> selected;
    for (const ErrorWarningInfo& info : list)
        if (info.id == id) selected.push_back(info);
    return selected;
}

void sortErrorsAndWarnings(std::vector<ErrorWarningInfo>& list, bool byLine) {
    if (byLine)
        std::stable_sort(list.begin(), list.end(),
                         [](const ErrorWarningInfo& a, const ErrorWarningInfo& b) { return a.line < b.line; });
    else
        std::stable_sort(list.begin(), list.end(),
                         [](const ErrorWarningInfo& a, const ErrorWarningInfo& b) { return a.id < b.id; });
}

std::ostream& operator<<(std::ostream& os, const std::vector<ErrorWarningInfo>& list) {
    for (const ErrorWarningInfo& info : list) os << info << "\n";
    return os;
}

}  // namespace Qor::Kernforge
