#include "framework/kernforge/parser/Macros.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "framework/kernforge/parser/AtomTable.h"
#include "framework/kernforge/parser/CPPScope.h"
#include "framework/kernforge/parser/CPPStruct.h"
#include "framework/kernforge/parser/Directives.h"
#include "framework/kernforge/parser/PreprocessorReport.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

namespace {

int32_t scan(TokenValue& value) { return preprocessorState().scanToken(value); }

// Reports "<what>" and the macro's name through the message buffer.
void reportAboutMacro(const char* what, int32_t atom) {
    appendToMessage(what);
    appendToMessage(atomTable().atomString(atom));
    reportMessageBuffer();
}

// Two definitions are the same when their parameter lists are equal and their bodies give
// the same token codes with the same values (integer constants by value, "(" by its
// preceded-by-blank flag); identifiers, string and float constants compare by code only.
bool sameDefinition(const MacroDefinition& old, const std::vector<int32_t>& parameters,
                    TokenStream& body) {
    if (old.parameters != parameters) return false;
    TokenStream empty;
    TokenStream& oldBody = old.body ? *old.body : empty;
    RewindTokenStream(oldBody);
    RewindTokenStream(body);
    TokenValue a, b;
    for (;;) {
        const int32_t ta = ReadToken(oldBody, a);
        const int32_t tb = ReadToken(body, b);
        if (ta != tb) return false;
        if (ta <= 0) return true;
        if ((ta == Token::IntConstant || ta == '(') && a.intValue != b.intValue) return false;
    }
}

// Depth of function-like calls whose arguments are being collected or pre-expanded.
int32_t gArgumentNesting = 0;
// Whether the current outermost call already reported calls nested too deeply (once is
// enough: every deeper call in the same argument would report again).
bool gNestingReported = false;

struct NestingGuard {
    NestingGuard() { ++gArgumentNesting; }
    ~NestingGuard() {
        if (--gArgumentNesting == 0) gNestingReported = false;
    }
};

// The tokens replaying the body with these arguments reads at the least (saturating at the
// budget): the body's other tokens and each argument once per use of its parameter. Rescanning
// the replayed tokens can expand further names, so the expansion may read more.
uint64_t replayedTokens(const MacroDefinition& mac,
                        const std::vector<std::shared_ptr<TokenStream>>& arguments) {
    uint64_t total = mac.plainTokens;
    for (std::size_t i = 0; i < mac.parameterUses.size() && i < arguments.size(); ++i) {
        total += std::min<uint64_t>(uint64_t(mac.parameterUses[i]) * arguments[i]->tokens,
                                    kMaxExpandedTokens);
        if (total >= kMaxExpandedTokens) return kMaxExpandedTokens;
    }
    return total;
}

// The argument replayed with its macro names expanded, behind an EOFSrc fence. Where the
// result is a run of one replayed stream (a call that passes its argument through, however
// deeply nested), it shares that stream's bytes instead of copying them.
std::shared_ptr<TokenStream> expandArgument(const std::shared_ptr<TokenStream>& argument,
                                            TokenValue& value) {
    CPPStruct& state = preprocessorState();
    // An expansion that has to be recorded is mostly at least as long as the argument: one
    // allocation up front.
    TokenCollector expanded(NewTokenStream("macro arg"), encodedTokens(*argument).size());
    pushEndOfFileSource();
    ReadFromTokenStream(argument, 0);
    for (;;) {
        const int32_t token = state.scanToken(value);
        if (token <= 0) break;
        // Before expandMacro reads on.
        expanded.noteOrigin(state.replayedBy_);
        if (token == Token::Identifier && expandMacro(value.atom, value, 0) == 1) continue;
        expanded.add(token, value);
    }
    if (state.topIsEndOfFileSource()) state.popInputSource();
    return expanded.stream();
}

}  // namespace

void pushEndOfFileSource() {
    preprocessorState().pushInputSource(makeSharedObject<EOFSrc>(0, 0));
}

int32_t directiveDefine(TokenValue& value) {
    int32_t token = scan(value);
    if (token != Token::Identifier) {
        reportSyntaxError("#define");
        return token;
    }
    const int32_t name = value.atom;
    std::vector<int32_t> parameters;
    token = scan(value);
    if (token == '(' && value.intValue == 0) {
        token = scan(value);
        if (token != ')') {
            for (;;) {
                if (token != Token::Identifier) {
                    reportSyntaxError("#define");
                    return token;
                }
                parameters.push_back(value.atom);
                token = scan(value);
                if (token == ',') {
                    token = scan(value);
                    continue;
                }
                if (token == ')') break;
                reportSyntaxError("#define");
                return token;
            }
        }
        token = scan(value);
    }

    // The body runs to the line break. A "\" followed by a line break joins the next line; a
    // "\" before anything else is recorded. The token after a joined line is recorded even when
    // it is a line break (an empty continuation line). The end of the input ends the body.
    std::shared_ptr<TokenStream> body = NewTokenStream(atomTable().atomString(name));
    // How the body replays: its tokens that are no parameter, and the uses of each parameter
    // (of parameters with the same name the last one binds).
    uint32_t plainTokens = 0;
    std::vector<uint32_t> parameterUses(parameters.size(), 0);
    std::unordered_map<int32_t, std::size_t> parameterIndex;
    for (std::size_t i = 0; i < parameters.size(); ++i) parameterIndex[parameters[i]] = i;
    auto countUse = [&](int32_t recorded) {
        if (recorded == Token::Identifier) {
            auto it = parameterIndex.find(value.atom);
            if (it != parameterIndex.end()) {
                ++parameterUses[it->second];
                return;
            }
        }
        ++plainTokens;
    };
    while (token > 0 && token != Token::LineBreak) {
        if (token == '\\') {
            while (token == '\\') {
                const int32_t next = scan(value);
                if (next == Token::LineBreak) {
                    token = scan(value);
                } else {
                    RecordToken(*body, '\\', value);
                    ++plainTokens;
                    token = next;
                }
            }
            if (token <= 0) break;
        }
        RecordToken(*body, token, value);
        countUse(token);
        token = scan(value);
    }

    CPPScope* scope = macroScope();
    std::shared_ptr<Symbol> symbol = scope ? scope->find(name) : nullptr;
    if (!symbol) {
        symbol = addSymbolToScope(0, scope, name);
    } else if (!symbol->mac.undefined && !sameDefinition(symbol->mac, parameters, *body)) {
        // The line break that ended the directive has been read: report on the directive's
        // own line.
        const bool stepBack = token == Token::LineBreak;
        if (stepBack) decrementLine();
        reportAboutMacro("Macro Redefined", name);
        if (stepBack) incrementLine();
    }
    symbol->mac.parameters = std::move(parameters);
    symbol->mac.body = std::move(body);
    symbol->mac.plainTokens = plainTokens;
    symbol->mac.parameterUses = std::move(parameterUses);
    symbol->mac.busy = false;
    symbol->mac.undefined = false;
    return Token::LineBreak;
}

int32_t directiveUndef(TokenValue& value) {
    int32_t token = scan(value);
    if (token != Token::Identifier) {
        reportSyntaxError("#undef");
        return token;
    }
    if (auto symbol = findMacro(value.atom)) symbol->mac.undefined = true;
    token = scan(value);
    if (token != Token::LineBreak) reportSyntaxError("#undef");
    return token;
}

int expandMacro(int32_t atom, TokenValue& value, int expandUndefined) {
    CPPStruct& state = preprocessorState();
    const DirectiveAtoms& atoms = directiveAtoms();
    auto pushConstant = [&](int32_t number) {
        value.intValue = number;
        value.text = std::to_string(number);
        UngetToken(Token::IntConstant, value);
        return 1;
    };
    if (atom == atoms.line__) return pushConstant(currentLocation.line);
    if (atom == atoms.file__) return pushConstant(currentLocation.id);
    if (atom == atoms.version__) return pushConstant(100);

    const Symbol* found = lookUpMacro(atom);
    if (found == nullptr) return expandUndefined ? pushConstant(0) : 0;
    if (found->mac.busy || found->mac.undefined) return 0;
    state.beginExpansion();
    if (state.expansionBudgetSpent()) return 0;
    std::shared_ptr<Symbol> symbol = findMacro(atom);

    auto source =
        makeSharedObject<MacroInputSrc>(state.topTextNumber(), state.topLine(), symbol);
    const std::size_t parameterCount = symbol->mac.parameters.size();
    if (parameterCount > 0) {
        int32_t token = scan(value);
        if (token != '(') {
            UngetToken(token, value);
            value.atom = atom;
            return 0;
        }
        if (gArgumentNesting >= kMaxMacroArgumentNesting) {
            if (!gNestingReported) reportAboutMacro("Macro calls nested too deeply in Macro ", atom);
            gNestingReported = true;
            UngetToken(token, value);
            value.atom = atom;
            return 0;
        }
        NestingGuard guard;
        auto& arguments = source->arguments();
        // An argument read from a replayed stream (a call inside another call's argument)
        // shares that stream's bytes.
        std::vector<TokenCollector> collectors;
        collectors.reserve(parameterCount);
        for (std::size_t i = 0; i < parameterCount; ++i) {
            arguments.push_back(NewTokenStream("macro arg"));
            collectors.emplace_back(arguments.back());
        }
        // Whether each argument names a macro somewhere: only those are pre-expanded.
        std::vector<bool> holdsMacro(parameterCount, false);

        std::size_t index = 0;
        bool tokensSeen = false;
        bool allFilled = false;
        for (;;) {
            token = scan(value);
            if (token <= 0) {
                reportAboutMacro("EOF in Macro ", atom);
                return 1;
            }
            int32_t depth = 0;
            // Arguments: at depth 0 a "," ends one and a ")" ends the list.
            for (;;) {
                if (token <= 0) {
                    reportAboutMacro("EOF in Macro ", atom);
                    return 1;
                }
                if (depth == 0 && (token == ',' || token == ')')) break;
                if (token == '(') ++depth;
                else if (token == ')') --depth;
                collectors[index].noteOrigin(state.replayedBy_);
                collectors[index].add(token, value);
                if (token == Token::Identifier && lookUpMacro(value.atom) != nullptr)
                    holdsMacro[index] = true;
                tokensSeen = true;
                token = scan(value);
            }
            if (token == ')') break;
            // A "," at depth 0.
            if (index + 1 == parameterCount) {
                allFilled = true;
                break;
            }
            ++index;
        }

        if (allFilled) {
            // Skip the rest up to the ")" that closes the list.
            int32_t depth = 0;
            for (;;) {
                token = scan(value);
                if (token <= 0) {
                    reportAboutMacro("EOF in Macro ", atom);
                    return 1;
                }
                if (token == '(') ++depth;
                else if (token == ')') {
                    if (depth == 0) break;
                    --depth;
                }
            }
            reportAboutMacro("Too many args in Macro ", atom);
        } else {
            std::size_t given = index + 1;
            if (parameterCount == 1 && !tokensSeen) given = 0;
            if (given < parameterCount) reportAboutMacro("Too few args in Macro ", atom);
        }
        for (std::size_t i = 0; i < parameterCount; ++i)
            if (holdsMacro[i]) arguments[i] = expandArgument(arguments[i], value);
    }

    // An expansion whose replay alone would spend the rest of the budget is refused before it
    // replays anything: a runaway is found as soon as its size is known, at a fraction of the
    // work of replaying it up to the budget.
    const uint64_t replay = replayedTokens(symbol->mac, source->arguments());
    if (state.expandedTokens_ + replay >= kMaxExpandedTokens) {
        state.spendExpansionBudget();
        return 1;
    }

    symbol->mac.busy = true;
    state.pushInputSource(std::move(source));
    return 1;
}

std::shared_ptr<TokenStream> prescanMacroArgument(const std::shared_ptr<TokenStream>& argument,
                                                  TokenValue& value) {
    RewindTokenStream(*argument);
    bool holdsMacro = false;
    {
        TokenValue probe;
        for (int32_t token; (token = ReadToken(*argument, probe)) > 0;) {
            if (token == Token::Identifier && lookUpMacro(probe.atom) != nullptr) {
                holdsMacro = true;
                break;
            }
        }
    }
    return holdsMacro ? expandArgument(argument, value) : argument;
}

MacroInputSrc::MacroInputSrc(int32_t textNumber, int32_t line, std::shared_ptr<Symbol> macro)
    : InputSrcBase(textNumber, line), macro_(std::move(macro)) {
    parameters_ = macro_->mac.parameters;
    body_ = macro_->mac.body ? macro_->mac.body : NewTokenStream("");
    if (parameters_.size() > kLinearParameterSearch) {
        // Sorted by atom; of parameters with the same name the last one binds.
        for (std::size_t i = 0; i < parameters_.size(); ++i)
            parameterIndex_.emplace_back(parameters_[i], uint32_t(i));
        std::stable_sort(parameterIndex_.begin(), parameterIndex_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
}

int32_t MacroInputSrc::parameterOf(int32_t atom) const noexcept {
    if (parameterIndex_.empty()) {
        for (std::size_t i = parameters_.size(); i-- > 0;)
            if (parameters_[i] == atom) return int32_t(i);
        return -1;
    }
    auto it = std::upper_bound(parameterIndex_.begin(), parameterIndex_.end(), atom,
                               [](int32_t a, const auto& entry) { return a < entry.first; });
    if (it == parameterIndex_.begin() || (it - 1)->first != atom) return -1;
    return int32_t((it - 1)->second);
}

int32_t MacroInputSrc::scanToken(TokenValue& value) {
    CPPStruct& state = preprocessorState();
    for (;;) {
        if (state.expansionBudgetSpent()) break;
        body_->readPosition = position_;
        const int32_t token = ReadToken(*body_, value);
        position_ = body_->readPosition;
        if (token == Token::Identifier) {
            const int32_t parameter = parameterOf(value.atom);
            if (parameter >= 0 && std::size_t(parameter) < arguments_.size()) {
                const auto& argument = arguments_[std::size_t(parameter)];
                // An empty argument would pop itself at once: read on in the body.
                if (encodedTokens(*argument).empty()) continue;
                ReadFromTokenStream(argument, value.atom);
                return kReadFromNewTop;
            }
            state.countExpandedToken();
            return token;
        }
        if (token > 0) {
            state.countExpandedToken();
            return token;
        }
        break;
    }
    macro_->mac.busy = false;
    state.popInputSource();
    return kReadFromNewTop;
}

int32_t MacroInputSrc::getChar() { QOR_THROW("false"); }

void MacroInputSrc::ungetChar(int32_t) { QOR_THROW("false"); }

}  // namespace Qor::Kernforge
