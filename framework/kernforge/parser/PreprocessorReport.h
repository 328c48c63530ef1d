// How the preprocessor reports problems: through the current parse context, at the current
// source location. Texts are always taken literally, never as formats.
#pragma once

#include <string>

namespace Qor::Kernforge {

// An error with the reason "syntax error" and an empty token text; marks the parse context as
// having recovered from an error.
void reportSyntaxError(const std::string& text);
// The same with an empty reason.
void reportMessage(const std::string& text);
// A warning with the text unchanged.
void reportWarning(const std::string& text);
// Appends one blank and the word to the parse context's message buffer.
void appendToMessage(const std::string& word);
// Reports the message buffer with reportMessage and empties it.
void reportMessageBuffer();

}  // namespace Qor::Kernforge
