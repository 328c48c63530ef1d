// The parsers' trace log (one line per reduced grammar rule, into the file that
// "KF_PARSER_LOG" names) and the text wrapper of the byte-code listings.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace Qor::Kernforge {

// Whether logging is on; decided once, at the first call of any log operation.
bool isParserLogEnabled();
// The log's stream (unopened while logging is off).
std::ostream& parserLogStream();
// "file, " the line right-aligned in 6, two blanks, ten blanks, two blanks, the text, newline.
void writeParserLogLine(const char* sourceFile, int line, const char* text);

// Appends the text cut into lines of at most 60 characters including an indent of two blanks
// per level, cut at the last blank that fits.
void wrapTextToLines(std::string text, int level, std::vector<std::string>& lines);

}  // namespace Qor::Kernforge
