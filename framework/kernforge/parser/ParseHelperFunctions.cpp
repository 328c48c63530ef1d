// The parse context's call resolution and the kernel rules checked at function definitions,
// loops and explicit sample options.
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/parser/Function.h"
#include "framework/kernforge/parser/ParseHelper.h"
#include "framework/kernforge/parser/SymbolTable.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

std::shared_ptr<TFunction> ParseHelper::resolveFunctionCall(TSourceLoc loc, TFunction& call, bool& builtIn) {
    builtIn = false;
    if (inFunctionDefinition && call.getMangledName() == currentFunctionName) {
        error(loc, "recursive call not allowed", call.plainName().c_str(), "%s", "");
        return nullptr;
    }
    std::shared_ptr<TSymbol> found = symbolTable->find(call.getMangledName(), &builtIn);
    if (!found) {
        const std::string before = call.plainName();
        call.setName(libraryQualifiedName(before));
        found = symbolTable->find(call.getMangledName(), &builtIn);
        if (!found) call.setName(before);
    }
    if (!found) {
        builtIn = false;
        error(loc, "no matching overloaded function found", call.plainName().c_str(), "%s", "");
        return nullptr;
    }
    auto function = found->isFunction() ? std::dynamic_pointer_cast<TFunction>(found) : nullptr;
    if (!function) {
        error(loc, "function name expected", call.plainName().c_str(), "%s", "");
        return nullptr;
    }
    return function;
}

bool ParseHelper::checkNoParameters(TSourceLoc loc, const TFunction& function, const char* message) {
    if (function.getParamCount() == 0) return false;
    error(loc, message, "", "%s", "");
    return true;
}

bool ParseHelper::checkEvaluatePixelParameters(TSourceLoc loc, const TFunction& function) {
    return checkNoParameters(loc, function,
                             "evaluatePixel takes no parameters - this might be an old style Glintwork program");
}

bool ParseHelper::checkEvaluateFragmentParameters(TSourceLoc loc, const TFunction& function) {
    return checkNoParameters(loc, function, "evaluateFragment takes no parameters");
}

bool ParseHelper::checkEvaluateVertexParameters(TSourceLoc loc, const TFunction& function) {
    return checkNoParameters(loc, function, "evaluateVertex takes no parameters");
}

bool ParseHelper::checkMaterialEvaluateVertexParameters(TSourceLoc loc, const TFunction& function) {
    return checkNoParameters(loc, function, "evaluateVertex in the material kernel takes no parameters");
}

bool ParseHelper::checkEvaluateDependentsParameters(TSourceLoc loc, const TFunction& function) {
    return checkNoParameters(loc, function, "evaluateDependents takes no parameters");
}

bool ParseHelper::checkGeneratedParameters(TSourceLoc loc, const TFunction& function) {
    return checkNoParameters(loc, function, "generated takes no parameters");
}

bool ParseHelper::checkRegionFunctionSignature(TSourceLoc loc, const std::string& name, const TFunction& function) {
    const std::size_t count = function.getParamCount();
    if (count != 2) {
        error(loc, count == 3 ? "must have 2 parameters (possibly using old-style Glintwork)" : "must have 2 parameters",
              name.c_str(), "%s", "");
        return true;
    }
    auto basicTypeOf = [&](std::size_t i) {
        const auto& type = function.getParam(i).type;
        return type ? type->getBasicType() : EbtVoid;
    };
    bool failed = false;
    if (basicTypeOf(0) != EbtRegion) {
        error(loc, "must be of type region", function.getParam(0).name.c_str(), "%s", "");
        failed = true;
    }
    if (basicTypeOf(1) != EbtImageRef) {
        error(loc, "must be of type imageRef", function.getParam(1).name.c_str(), "%s", "");
        return true;
    }
    return failed;
}

void ParseHelper::checkLoopAllowed(TSourceLoc loc) {
    if (language == EShLangMaterialKernel || language == EShLangVertexKernel)
        error(loc, "", "Error", "Loop not supported in this kernel");
}

void ParseHelper::checkSampleOptions(TSourceLoc loc, const ParseTreeTypedPtr& options) {
    const auto constant = getAsConstantUnion(options);
    QOR_CHECK(constant != nullptr, "pConstant");
    const auto& values = constant->getUnionArrayPointer();
    QOR_CHECK(values && !values->empty() && values->front().getType() == EbtSampleOption,
              "(*pUnionArray)[ 0 ].getType() == EbtSampleOption");
    const uint32_t bits = values->front().getBits();
    if (bits & (1u << 28)) error(loc, "", "Error", "mipmapping not supported");
    if (bits & (1u << 29)) error(loc, "", "Error", "mipmapping not supported");
    if (bits & (1u << 8)) error(loc, "", "Error", "cube sampling not supported");
    if (bits & (1u << 9)) error(loc, "", "Error", "3D sampling not supported");
}

}  // namespace Qor::Kernforge
