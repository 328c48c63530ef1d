// Classifying, counting, filtering, sorting, re-basing and printing lists of compile
// diagnostics. No state; every function works on the list it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <vector>

#include "framework/kernforge/parser/ErrorWarningInfo.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

using InputStringIdSet = std::set<int32_t, std::less<int32_t>, QorAllocator<int32_t>>;

bool isError(const ErrorWarningInfo& info);
bool isWarning(const ErrorWarningInfo& info);
int32_t nErrors(const std::vector<ErrorWarningInfo>& list);
int32_t nWarnings(const std::vector<ErrorWarningInfo>& list);
// A copy whose line is moved by n - 1 (n = 1 keeps it; the result may be 0 or negative).
ErrorWarningInfo adjustLineNumber(const ErrorWarningInfo& info, int32_t n);
// Every input-string id of the list, once each, ascending.
InputStringIdSet inputStringIds(const std::vector<ErrorWarningInfo>& list);
// The records of one input string, in list order.
std::vector<ErrorWarningInfo> errorsAndWarnings(const std::vector<ErrorWarningInfo>& list, int32_t id);
// Stable sort by line (byLine) or by input-string id; the other key is not consulted.
void sortErrorsAndWarnings(std::vector<ErrorWarningInfo>& list, bool byLine);
// Every diagnostic of the list in order, each followed by "\n".
std::ostream& operator<<(std::ostream& os, const std::vector<ErrorWarningInfo>& list);

}  // namespace Qor::Kernforge
