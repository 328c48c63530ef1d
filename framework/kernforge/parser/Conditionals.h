// Conditional groups of the preprocessor and the evaluator of "#if" expressions.
#pragma once

#include <cstdint>

#include "framework/kernforge/parser/TokenValue.h"

namespace Qor::Kernforge {

// At most this many conditional levels are open at once.
constexpr int32_t kMaxIfNesting = 64;
// Parentheses, prefix operators and macro names nest an "#if" expression at most this deep;
// deeper expressions are refused as malformed instead of exhausting the stack.
constexpr int32_t kMaxExpressionNesting = 1000;

int32_t directiveIf(TokenValue& value);
// `defined` is 1 for "#ifdef", 0 for "#ifndef".
int32_t directiveIfdef(int32_t defined, TokenValue& value);
// Skips an inactive group; with `matchElse` an "#else" or "#elif" of the group ends the skip.
int32_t skipGroup(int32_t matchElse, TokenValue& value);
// Marks the innermost level as having had its "#else": 1, or 0 when it already had one or the
// level is out of range.
int32_t checkElseNesting();
// Evaluates an expression starting at `token` whose operators bind tighter than
// `minPrecedence`; returns the first token after it.
int32_t evaluateExpression(int32_t token, int32_t minPrecedence, int32_t& result, int32_t& error,
                           TokenValue& value);
// "#else", "#elif" and "#endif" met in active text.
int32_t elseInActiveText(TokenValue& value);
int32_t elifInActiveText(TokenValue& value);
int32_t endifInActiveText(TokenValue& value);

}  // namespace Qor::Kernforge
