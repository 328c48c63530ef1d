// lexmover: migrates user dictionaries from the old format (up to Nv 5.5) to the new one (Nv6
// on), one file or every dictionary of the default location, through the linguistic library.
//   lexmover [source destination [language]] | lexmover --help | lexmover --list
// Always ends with exit code 0.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace lexmover {

// The 34 supported language codes, sorted by byte value.
std::vector<std::string> SupportedLanguages();

void PrintUsage(std::ostream& out);
void PrintLanguageList(std::ostream& out);

// The program over its arguments (after the program name) as wide text; after a migration it
// waits for one character from `in`. Answers the exit code.
int Main(const std::vector<std::u16string>& arguments, std::ostream& out, std::istream& in);

// An argument as wide text: UTF-8 decoded; a byte that forms no UTF-8 character stands for
// itself as the lone surrogate 0xDC00 + byte, so it is not silently replaced.
std::u16string WidenArgument(const std::string& argument);

}  // namespace lexmover
