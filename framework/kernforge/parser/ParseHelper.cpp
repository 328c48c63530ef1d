#include "framework/kernforge/parser/ParseHelper.h"

#include <cstdarg>
#include <cstdio>

#include "framework/kernforge/parser/PreprocessorReport.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

ParseHelper* ParseHelper::pInstance_ = nullptr;

ParseHelper::ParseHelper() {
    QOR_CHECK(pInstance_ == nullptr, "! pInstance_");
    pInstance_ = this;
}

ParseHelper::~ParseHelper() {
    if (pInstance_ == this) pInstance_ = nullptr;
}

ParseHelper& ParseHelper::instance() {
    QOR_CHECK(pInstance_ != nullptr, "pInstance_");
    return *pInstance_;
}

void ParseHelper::initializeExtensions() {
    extensionBehaviors["GL_ARB_texture_rectangle"] = EBhRequire;
    extensionBehaviors["GL_3DL_array_objects"] = EBhEnable;
}

void ParseHelper::error(TSourceLoc loc, const char* reason, const char* token,
                        const char* extraFormat, ...) {
    char extra[400];
    va_list args;
    va_start(args, extraFormat);
    std::vsnprintf(extra, sizeof extra, extraFormat, args);
    va_end(args);
    std::string text = "'";
    text += token;
    text += "' : ";
    text += reason;
    text += ' ';
    text += extra;
    globalDiagnostics.emplace_back(loc.id, loc.line, std::move(text), kInfoError);
    ++errorCount;
}

void ParseHelper::warning(TSourceLoc loc, const std::string& text) {
    globalDiagnostics.emplace_back(loc.id, loc.line, text, kInfoWarning);
}

int32_t parseExtensionBehavior(const std::string& behavior) {
    if (behavior == "require") return EBhRequire;
    if (behavior == "enable") return EBhEnable;
    if (behavior == "warn") return EBhWarn;
    if (behavior == "disable") return EBhDisable;
    reportMessage("behavior '" + behavior + "' is not supported");
    return EBhDisable;
}

}  // namespace Qor::Kernforge
