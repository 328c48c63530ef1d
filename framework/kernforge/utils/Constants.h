// Names of the kernel entry-point functions, and the test that tells them apart from the other
// functions of a kernel; the names of the hidden parameters of the analysed functions.
#pragma once

#include <string>

#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

struct Constants {
    static const char* const evaluatePixelFunctionName_;       // "evaluatePixel"
    static const char* const evaluateDependentsFunctionName_;  // "evaluateDependents"
    static const char* const neededFunctionName_;              // "needed"
    static const char* const changedFunctionName_;             // "changed"
    static const char* const generatedFunctionName_;           // "generated"
    static const char* const evaluateFragmentFunctionName_;    // "evaluateFragment"
    static const char* const evaluateVertexFunctionName_;      // "evaluateVertex"
    static const char* const evaluateParametersFunctionName_;  // "evaluateParameters"
};

// Names of the hidden parameters that the function analysis gives a function: the out parameter
// through which an entry function hands back a vector, matrix or region, the input region of the
// region functions that ask for dod(), and the input index of needed and changed.
struct InternalConstants {
    static const char* const returnParameterName_;                          // "_ReturnValue"
    static const char* const neededChangedGeneratedInputDODParameterName_;  // "_InputDOD"
    static const char* const inputIndexParameterName_;                      // "_InputIndex"
};

// True when the name is one of the eight entry-point names (whole-string comparison).
bool isExternalFunction(const QorString& name);
// The same test under the name the public API gives it.
bool isKernelFunctionName(const std::string& name);

}  // namespace Qor::Kernforge
