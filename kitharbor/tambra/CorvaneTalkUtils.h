// Utilities of the messaging library: opening a stream with the instance fall-back, reading
// diagnostics rows, token splitting, the clock text, integer headers, and the message log
// (each logged message becomes a "Log" message to the application itself, forwarded on
// request to a debugging tool).
#pragma once

#include <vector>

#include "kitharbor/tambra/CorvaneTalkMessage.h"
#include "kitharbor/tambra/InterAppStream.h"

namespace Tambra::CorvaneTalkUtils {

// A stream for the name; when its mailslot is taken and the name has no instance, the
// instances 1 to 8 in turn. Null when none works.
InterAppStream* openStream(const TbString& name);
// One row "path;kind;label;value;": the position after it, or npos when the row is malformed
// (which ends the reading).
std::size_t parseRow(std::string_view text, std::size_t position, TbString& path, TbString& label, TbString& value,
                     int& kind);
std::size_t splitTokens(std::string_view text, std::vector<TbString>& out);
TbString formatClock(int64_t seconds = -1);
void setIntHeader(CorvaneTalk::Message& message, const TbString& name, int64_t value);
void logText(const char* reason, const CorvaneTalk::Message& message, int mode);
void logLine(const char* text);
bool forwardLog(const CorvaneTalk::Message& message, const char* forwardType, const TbString& root, const char* reason);
// The readable form of diagnostics rows.
TbString readableDiagnostics(std::string_view rows);

}  // namespace Tambra::CorvaneTalkUtils
