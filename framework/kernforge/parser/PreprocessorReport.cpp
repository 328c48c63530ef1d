/*
 * Each report looks up its parse context afresh, the one held by the preprocessor state or else
 * the current instance, and hands it the text with currentLocation. Errors also mark the context
 * as recovered, which warnings do not. A message can be gathered word by word in the context's
 * directiveText before it is reported.
 */
#include "framework/kernforge/parser/PreprocessorReport.h"

#include "framework/kernforge/parser/CPPStruct.h"
#include "framework/kernforge/parser/ParseHelper.h"

namespace Qor::Kernforge {

namespace {

// The parse context the language scanner gave the preprocessor, else the current one.
ParseHelper& parseContext() {
    if (preprocessorStateExists()) {
        ParseHelper* context = preprocessorState().pParseContext_;
        if (context != nullptr) return *context;
    }
    return ParseHelper::instance();
}

}  // namespace

void reportSyntaxError(const std::string& text) {
    ParseHelper& context = parseContext();
    context.error(currentLocation, "syntax error", "", "%s", text.c_str());
    context.markRecovered();
}

void reportMessage(const std::string& text) {
    ParseHelper& context = parseContext();
    context.error(currentLocation, "", "", "%s", text.c_str());
    context.markRecovered();
}

void reportWarning(const std::string& text) { parseContext().warning(currentLocation, text); }

void appendToMessage(const std::string& word) {
    std::string& buffer = parseContext().directiveText;
    buffer += ' ';
    buffer += word;
}

void reportMessageBuffer() {
    ParseHelper& context = parseContext();
    std::string text;
    // Swapping empties the shared buffer before the report, so the next message starts from
    // nothing.
    text.swap(context.directiveText);
    reportMessage(text);
}

}  // namespace Qor::Kernforge
