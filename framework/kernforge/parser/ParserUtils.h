// What connects a compile request to the preprocessor and the generated scanners: the
// definitions prologue and the scanners' input routine.
#pragma once

#include <map>
#include <string>

namespace Qor::Kernforge {

// One "#define " name, two blanks, text line per definition (in the map's order), then
// "#line 0" and a line break, then the kernel text unchanged: kernel lines count from 1.
std::string prependDefinitions(const std::string& source,
                               const std::map<std::string, std::string>& definitions);

// The input routine of the generated scanners: exactly one preprocessed token's text followed
// by one blank; 0 at the end of the input. A token that does not fit the offered room is the
// internal error "input buffer overflow, can't enlarge buffer because scanner uses REJECT".
int readScannerInput(char* buffer, int size);

}  // namespace Qor::Kernforge
