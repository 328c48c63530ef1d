/*
 * Decides which parts of a source reach the parser and computes the values that decide it. A
 * conditional directive met in active text moves two counters in the preprocessor state, ifDepth_
 * and elseTracker_, and then either goes on with active text or calls skipGroup, which drops lines
 * up to the matching end. skipGroup and directiveIf call each other, since an "#elif" after an
 * untaken group is evaluated as a fresh "#if" of the same level.
 */
#include "framework/kernforge/parser/Conditionals.h"

#include <climits>

#include "framework/kernforge/parser/CPPScope.h"
#include "framework/kernforge/parser/CPPStruct.h"
#include "framework/kernforge/parser/Directives.h"
#include "framework/kernforge/parser/Macros.h"
#include "framework/kernforge/parser/PreprocessorReport.h"

namespace Qor::Kernforge {

namespace {

int32_t scan(TokenValue& value) { return preprocessorState().scanToken(value); }

int32_t skipToLineEnd(int32_t token, TokenValue& value) {
    while (token != Token::LineBreak && token > 0) token = scan(value);
    return token;
}

bool levelInRange(int32_t level) { return level >= 0 && level < kMaxIfNesting; }

// Closes the innermost level's "#else" bookkeeping.
void leaveElseLevel(CPPStruct& state) {
    // The mark is wiped on leaving, or the next conditional at this depth would have its first
    // "#else" refused as a second one.
    if (levelInRange(state.elseTracker_)) state.elseSeen_[std::size_t(state.elseTracker_)] = 0;
    --state.elseTracker_;
}

// A found entry is not enough: findMacro can return one whose undefined flag is set, which counts
// as not defined.
bool isDefinedMacro(int32_t atom) {
    auto symbol = findMacro(atom);
    return symbol && !symbol->mac.undefined;
}

// The operators between two operands, with their precedence. Arithmetic wraps in 32 bits and
// never traps: division and remainder by 0 give 0 (the caller reports it), and the most
// negative value divided by -1 gives itself with remainder 0.
struct InfixOperator {
    int32_t token;
    int32_t precedence;
};
constexpr InfixOperator kInfixOperators[] = {
    {Token::OrOr, 2},         {Token::AndAnd, 3},     {'|', 4},
    {'^', 5},                 {'&', 6},               {Token::Equal, 7},
    {Token::NotEqual, 7},     {'>', 8},               {Token::GreaterEqual, 8},
    {'<', 8},                 {Token::LessEqual, 8},  {Token::ShiftLeft, 9},
    {Token::ShiftRight, 9},   {'+', 10},              {'-', 10},
    {'*', 11},                {'/', 11},              {'%', 11},
};
constexpr int32_t kPrefixPrecedence = 12;

const InfixOperator* findInfix(int32_t token) {
    for (std::size_t i = std::size(kInfixOperators); i-- > 0;)
        if (kInfixOperators[i].token == token) return &kInfixOperators[i];
    return nullptr;
}

// Both operands arrive as finished values, so || and && do not short-circuit. Sums, differences
// and products go through uint32_t because signed overflow is undefined in C++: 2147483647 + 1
// gives -2147483648.
int32_t applyInfix(int32_t token, int32_t l, int32_t r) {
    const uint32_t ul = uint32_t(l), ur = uint32_t(r);
    switch (token) {
    case Token::OrOr: return (l != 0 || r != 0) ? 1 : 0;
    case Token::AndAnd: return (l != 0 && r != 0) ? 1 : 0;
    case '|': return int32_t(ul | ur);
    case '^': return int32_t(ul ^ ur);
    case '&': return int32_t(ul & ur);
    case Token::Equal: return l == r ? 1 : 0;
    case Token::NotEqual: return l != r ? 1 : 0;
    case '>': return l > r ? 1 : 0;
    case Token::GreaterEqual: return l >= r ? 1 : 0;
    case '<': return l < r ? 1 : 0;
    case Token::LessEqual: return l <= r ? 1 : 0;
    // Only the low five bits of the count are used, as a shift by 32 or more is undefined: 1 << 33
    // gives 2.
    case Token::ShiftLeft: return int32_t(ul << (ur & 31u));
    case Token::ShiftRight: return l >> (ur & 31u);
    case '+': return int32_t(ul + ur);
    case '-': return int32_t(ul - ur);
    case '*': return int32_t(ul * ur);
    case '/':
    case '%':
        if (r == 0) {
            reportSyntaxError("attempted division by zero");
            return 0;
        }
        // The true quotient, 2147483648, does not fit int32_t, and C++ leaves both / and %
        // undefined for this pair.
        if (l == INT32_MIN && r == -1) return token == '/' ? INT32_MIN : 0;
        return token == '/' ? l / r : l % r;
    default: return 0;
    }
}

// Counts the open evaluateExpression calls. The guard lowers it on every return path, so a refused
// expression leaves nothing behind for the next "#if".
int32_t gExpressionNesting = 0;

struct ExpressionNestingGuard {
    ExpressionNestingGuard() { ++gExpressionNesting; }
    ~ExpressionNestingGuard() { --gExpressionNesting; }
};

// Shared exit for malformed expressions. The callers stop as soon as error is set, so one bad
// expression is reported once, however deep it failed.
int32_t failExpression(int32_t token, int32_t& result, int32_t& error) {
    reportSyntaxError("incorrect preprocessor directive");
    error = 1;
    result = 0;
    return token;
}

}  // namespace

// Reaching "#else" in active text means the group before it was taken, so the rest up to "#endif"
// is skipped with no further match.
int32_t elseInActiveText(TokenValue& value) {
    CPPStruct& state = preprocessorState();
    const int32_t level = state.elseTracker_;
    if (!levelInRange(level) || state.elseSeen_[std::size_t(level)] != 0) {
        reportSyntaxError("#else after a #else");
        state.ifDepth_ = 0;
        state.statementSeen_ = 1;
        return 0;
    }
    state.elseSeen_[std::size_t(level)] = 1;
    if (state.ifDepth_ == 0) {
        reportSyntaxError("#else mismatch");
        state.compileError_ = 1;
    }
    int32_t token = scan(value);
    if (token != Token::LineBreak) {
        reportWarning("unexpected tokens following #else preprocessor directive - expected a newline");
        skipToLineEnd(token, value);
    }
    return skipGroup(0, value);
}

int32_t elifInActiveText(TokenValue& value) {
    CPPStruct& state = preprocessorState();
    if (state.ifDepth_ == 0) {
        reportSyntaxError("#elif mismatch");
        state.compileError_ = 1;
    }
    // The condition is dropped unevaluated: an earlier group was taken, so neither its value nor
    // an error in it matters.
    skipToLineEnd(scan(value), value);
    return skipGroup(0, value);
}

int32_t endifInActiveText(TokenValue& value) {
    CPPStruct& state = preprocessorState();
    leaveElseLevel(state);
    if (state.ifDepth_ > 0) {
        --state.ifDepth_;
    } else {
        reportSyntaxError("#endif mismatch");
        state.compileError_ = 1;
    }
    (void)value;
    // The "endif" identifier: the dispatcher skips the rest of the line.
    return Token::Identifier;
}

int32_t skipGroup(int32_t matchElse, TokenValue& value) {
    CPPStruct& state = preprocessorState();
    const DirectiveAtoms& a = directiveAtoms();
    int32_t nesting = 0;
    int32_t token = scan(value);
    while (token > 0) {
        // Here token is the first of its line, so a "#" further along a line is passed over with
        // the rest of it.
        if (token != '#') {
            token = skipToLineEnd(token, value);
            if (token <= 0) break;
            token = scan(value);
            continue;
        }
        token = scan(value);
        // "#" followed by anything but a name: that token is examined again as an ordinary one.
        if (token != Token::Identifier) continue;
        const int32_t name = value.atom;
        if (name == a.if_ || name == a.ifdef || name == a.ifndef) {
            // Nested conditions are only counted, not evaluated. In "#if 0", "#if 1", "#endif",
            // "#endif", nesting runs 0, 1, 0, and the second "#endif" ends the skip.
            ++nesting;
            ++state.ifDepth_;
            ++state.elseTracker_;
        } else if (name == a.endif) {
            if (nesting == 0) {
                leaveElseLevel(state);
                if (state.ifDepth_ > 0) --state.ifDepth_;
                return token;
            }
            --nesting;
            leaveElseLevel(state);
            --state.ifDepth_;
        } else if (matchElse != 0 && nesting == 0 && name == a.else_) {
            token = scan(value);
            if (token == Token::LineBreak) return token;
            reportWarning("unexpected tokens following #else preprocessor directive - expected a newline");
            return skipToLineEnd(token, value);
        } else if (matchElse != 0 && nesting == 0 && name == a.elif) {
            // directiveIf raises both counters again, so they step back first: ifDepth_ goes 3, 2,
            // 3, and the single "#endif" of the chain closes one level.
            if (state.ifDepth_ > 0) {
                --state.ifDepth_;
                --state.elseTracker_;
            }
            return directiveIf(value);
        } else if (name == a.else_) {
            if (checkElseNesting() == 0) {
                reportSyntaxError("#else after a #else");
                state.compileError_ = 1;
            }
        }
        // The rest of the line is skipped as an ordinary line (the name is the current token).
    }
    return token;
}

int32_t checkElseNesting() {
    CPPStruct& state = preprocessorState();
    const int32_t level = state.elseTracker_;
    if (!levelInRange(level) || state.elseSeen_[std::size_t(level)] != 0) return 0;
    state.elseSeen_[std::size_t(level)] = 1;
    return 1;
}

int32_t directiveIf(TokenValue& value) {
    CPPStruct& state = preprocessorState();
    int32_t token = scan(value);
    ++state.elseTracker_;
    ++state.ifDepth_;
    // 64 open levels pass and the 65th is refused. The 0 returned is an end token, which
    // skipToLineEnd passes on unchanged.
    if (state.ifDepth_ > kMaxIfNesting) {
        reportSyntaxError("max #if nesting depth exceeded");
        return 0;
    }
    int32_t result = 0, error = 0;
    token = evaluateExpression(token, 0, result, error, value);
    if (token != Token::LineBreak) {
        reportWarning("unexpected tokens following the preprocessor directive - expected a newline");
        token = skipToLineEnd(token, value);
    }
    // A malformed expression also yields 0, but its group is kept as active text; only a
    // well-formed 0 starts a skip, which may stop at "#else" or "#elif".
    if (result == 0 && error == 0) return skipGroup(1, value);
    return token;
}

int32_t directiveIfdef(int32_t defined, TokenValue& value) {
    CPPStruct& state = preprocessorState();
    int32_t token = scan(value);
    ++state.ifDepth_;
    if (state.ifDepth_ > kMaxIfNesting) {
        reportSyntaxError("max #if nesting depth exceeded");
        return 0;
    }
    ++state.elseTracker_;
    if (token != Token::Identifier) {
        reportSyntaxError(defined != 0 ? "ifdef" : "ifndef");
        return token;
    }
    const bool isDefined = isDefinedMacro(value.atom);
    token = scan(value);
    if (token != Token::LineBreak) {
        reportWarning("unexpected tokens following #ifdef preprocessor directive - expected a newline");
        token = skipToLineEnd(token, value);
    }
    if (isDefined != (defined != 0)) return skipGroup(1, value);
    return token;
}

// Precedence climbing: reads one operand, then folds in each operator that binds tighter than
// minPrecedence, recursing for the right side. For 1 + 2 * 3 the call for the right side of + has
// minimum 10, takes * with 11 and returns 6, and the outer call gives 7.
int32_t evaluateExpression(int32_t token, int32_t minPrecedence, int32_t& result, int32_t& error,
                           TokenValue& value) {
    if (gExpressionNesting >= kMaxExpressionNesting) return failExpression(token, result, error);
    ExpressionNestingGuard guard;

    // Primary.
    if (token == Token::Identifier) {
        if (value.atom == directiveAtoms().defined) {
            token = scan(value);
            const bool parenthesized = token == '(';
            if (parenthesized) token = scan(value);
            if (token != Token::Identifier) return failExpression(token, result, error);
            result = isDefinedMacro(value.atom) ? 1 : 0;
            token = scan(value);
            if (parenthesized) {
                if (token != ')') return failExpression(token, result, error);
                token = scan(value);
            }
        } else {
            // The expansion is read in place of the name; a name that is no macro has become
            // the constant 0.
            if (expandMacro(value.atom, value, 1) == 0) return failExpression(token, result, error);
            // The minimum is passed on because the macro's tokens take the name's place: with X
            // standing for 1 + 2, X * 3 reads as 1 + 2 * 3 and gives 7.
            return evaluateExpression(scan(value), minPrecedence, result, error, value);
        }
    } else if (token == Token::IntConstant) {
        result = value.intValue;
        token = scan(value);
    } else if (token == '(') {
        token = evaluateExpression(scan(value), 0, result, error, value);
        if (error != 0) return token;
        if (token != ')') return failExpression(token, result, error);
        token = scan(value);
    } else if (token == '+' || token == '-' || token == '~' || token == '!') {
        const int32_t op = token;
        // The prefix minimum of 12 lies above each infix precedence, so the operand ends before
        // any infix operator: -2 + 3 is (-2) + 3, giving 1.
        token = evaluateExpression(scan(value), kPrefixPrecedence, result, error, value);
        if (error == 0) {
            switch (op) {
            case '-': result = int32_t(0u - uint32_t(result)); break;
            case '~': result = ~result; break;
            case '!': result = result == 0 ? 1 : 0; break;
            default: break;
            }
        }
    } else {
        return failExpression(token, result, error);
    }

    // Operators binding tighter than the minimum; equal precedence groups to the left.
    while (error == 0 && token != ')' && token != Token::LineBreak) {
        const InfixOperator* op = findInfix(token);
        if (op == nullptr || op->precedence <= minPrecedence) break;
        // The recursion writes into the same result, so the left operand is saved first. Equal
        // precedence stops the inner call: in 8 - 2 - 1 it reads just 2, leaving 6, then 5.
        const int32_t left = result;
        token = evaluateExpression(scan(value), op->precedence, result, error, value);
        if (error != 0) break;
        result = applyInfix(op->token, left, result);
    }
    return token;
}

}  // namespace Qor::Kernforge
