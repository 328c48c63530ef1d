// Storage qualifiers of the kernel languages: where a variable's value lives and who may write
// it. Used by the front-end types, the symbols and the IR text forms.
#pragma once

#include <cstdint>
#include <ostream>

namespace Qor::Kernforge {

enum TypeQualifier : int32_t {
    EvqLocal = 0,
    EvqMember = 1,
    EvqConst = 2,
    EvqGlobalParameter = 3,
    EvqGlobalDependent = 4,
    EvqGlobalInternal = 5,
    EvqGlobalInputImage = 6,
    EvqGlobalOutputPixel = 7,
    EvqGlobalOutputFragment = 8,
    EvqGlobalInputVertex = 9,
    EvqGlobalInterpolated = 10,
    EvqGlobalOutputVertex = 11,
    EvqGlobalOutputClipSpacePosition = 12,
    EvqFunctionParameterIn = 13,
    EvqFunctionParameterOut = 14,
    EvqFunctionParameterInOut = 15,
    EvqFunctionParameterConst = 16,
};

// The short display text ("global parameter", "output clipcoord", ...); static storage.
// A value outside 0..16 raises InternalException "false", as do the three functions below.
const char* getQualifierString(TypeQualifier q);
// Writes the enumerator name ("EvqGlobalInterpolated").
std::ostream& operator<<(std::ostream& os, TypeQualifier q);
bool isGlobalQualifierWritable(TypeQualifier q);
bool isArgumentQualifierWritable(TypeQualifier q);

}  // namespace Qor::Kernforge
