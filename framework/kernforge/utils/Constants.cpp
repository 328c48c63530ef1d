/*
 * Defines the strings behind the entry-point and hidden-parameter names, and tests a name against
 * the entry-point ones. The pointers are set from literals at constant initialization, so static
 * initializers in other sources can already read them. isKernelFunctionName only converts its
 * argument and asks isExternalFunction, so the two tests give one answer.
 */
#include "framework/kernforge/utils/Constants.h"

namespace Qor::Kernforge {

const char* const Constants::evaluatePixelFunctionName_ = "evaluatePixel";
const char* const Constants::evaluateDependentsFunctionName_ = "evaluateDependents";
const char* const Constants::neededFunctionName_ = "needed";
const char* const Constants::changedFunctionName_ = "changed";
const char* const Constants::generatedFunctionName_ = "generated";
const char* const Constants::evaluateFragmentFunctionName_ = "evaluateFragment";
const char* const Constants::evaluateVertexFunctionName_ = "evaluateVertex";
const char* const Constants::evaluateParametersFunctionName_ = "evaluateParameters";

const char* const InternalConstants::returnParameterName_ = "_ReturnValue";
const char* const InternalConstants::neededChangedGeneratedInputDODParameterName_ = "_InputDOD";
const char* const InternalConstants::inputIndexParameterName_ = "_InputIndex";

bool isExternalFunction(const QorString& name) {
    // This list is separate from the definitions above: a new entry-point constant stays
    // unrecognised until it is added here too.
    for (const char* entry : {Constants::evaluatePixelFunctionName_, Constants::evaluateDependentsFunctionName_,
                              Constants::neededFunctionName_, Constants::changedFunctionName_,
                              Constants::generatedFunctionName_, Constants::evaluateFragmentFunctionName_,
                              Constants::evaluateVertexFunctionName_, Constants::evaluateParametersFunctionName_})
        if (name == entry) return true;
    return false;
}

// The size goes along with the pointer, so the length does not depend on finding a terminator.
bool isKernelFunctionName(const std::string& name) { return isExternalFunction(QorString(name.c_str(), name.size())); }

}  // namespace Qor::Kernforge
