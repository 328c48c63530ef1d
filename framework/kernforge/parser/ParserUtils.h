// What connects a compile request to the preprocessor and the generated scanners: the
// definitions prologue and the scanners' input routine.
#pragma once

#include <map>
#include <string>

#include "framework/kernforge/parser/ParseHelper.h"
#include "framework/kernforge/parser/ParserMetadataEntry.h"

namespace Qor::Kernforge {

// One "#define " name, two blanks, text line per definition (in the map's order), then
// "#line 0" and a line break, then the kernel text unchanged: kernel lines count from 1.
std::string prependDefinitions(const std::string& source,
                               const std::map<std::string, std::string>& definitions);

// The input routine of the generated scanners: exactly one preprocessed token's text followed
// by one blank; 0 at the end of the input. A token that does not fit the offered room is the
// scanner failure (ScannerFailure) "input buffer overflow, can't enlarge buffer because scanner
// uses REJECT", which the scanner entry reports as the compile's error.
int readScannerInput(char* buffer, int size);

// Turns the name-and-type pairs a front-end compiler receives (its global parameters, then its
// dependents) into the driver's predefined globals, all with the one qualifier it holds.
struct makePredefinedGlobal {
    TypeQualifier qualifier;
    PredefinedGlobal operator()(const ParameterNameType& pair) const;
};

}  // namespace Qor::Kernforge
