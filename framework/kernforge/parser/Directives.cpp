/*
 * Feeds the parser one token's text at a time and acts on the directives in between. readTokenText
 * scans in a loop: it keeps line breaks, directives and expanded macro names to itself and copies
 * out the text of other tokens. readDirective picks the handler by comparing atoms, so
 * registerDirectiveAtoms has to run before any text is read; it also creates the macro scope.
 * Handlers may stop in the middle of their line, since readDirective skips what is left of it, and
 * they share the preprocessor state's depth and error flags with the conditional groups.
 */
#include "framework/kernforge/parser/Directives.h"

#include <cstring>
#include <string_view>

#include "framework/kernforge/parser/AtomTable.h"
#include "framework/kernforge/parser/CPPScope.h"
#include "framework/kernforge/parser/CPPStruct.h"
#include "framework/kernforge/parser/Conditionals.h"
#include "framework/kernforge/parser/Macros.h"
#include "framework/kernforge/parser/ParseHelper.h"
#include "framework/kernforge/parser/PreprocessorReport.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

namespace {

DirectiveAtoms gAtoms;
// Owned here: set by registerDirectiveAtoms and emptied by releaseMacroScope, outside of which
// macroScope returns null.
Qor::ScopedPtr<CPPScope> gMacroScope;

int32_t scan(TokenValue& value) { return preprocessorState().scanToken(value); }

// The string of a token code's atom; codes without a slot read as "<undefined>".
std::string_view codeText(int32_t token) {
    const AtomTable& table = atomTable();
    return table.contains(token) ? std::string_view(table.atomString(token))
                                 : std::string_view("<undefined>");
}

// The text of a token as the language scanner and the "error" directive see it; valid until
// the value or the atom table changes.
std::string_view tokenText(int32_t token, const TokenValue& value) {
    switch (token) {
    case Token::Identifier:
    case Token::StringConstant:
        return atomTable().atomString(value.atom);
    case Token::IntConstant:
    case Token::FloatConstant:
        return value.text;
    default:
        return codeText(token);
    }
}

// A decimal conversion of a constant's text that stops at the first non-digit.
int32_t decimalPrefix(const std::string& text) {
    // Unsigned, so that a long number wraps instead of overflowing: "110abc" gives 110, "0x10"
    // gives 0 and "4294967297" gives 1.
    uint32_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        number = number * 10u + uint32_t(c - '0');
    }
    return int32_t(number);
}

int32_t skipToLineEnd(int32_t token, TokenValue& value) {
    while (token != Token::LineBreak && token > 0) token = scan(value);
    return token;
}

// Reports after the line break that ended the directive has been read: the diagnostic names
// the directive's own line.
template <typename Report>
void reportOnDirectiveLine(int32_t token, Report report) {
    // Only a line break moves the line on; at the end of the input, or in mid-line, there is
    // nothing to step back over.
    const bool stepBack = token == Token::LineBreak;
    if (stepBack) decrementLine();
    report();
    if (stepBack) incrementLine();
}

ParseHelper& parseContext() {
    ParseHelper* context = preprocessorState().pParseContext_;
    return context != nullptr ? *context : ParseHelper::instance();
}

}  // namespace

const DirectiveAtoms& directiveAtoms() noexcept { return gAtoms; }

CPPScope* macroScope() noexcept { return gMacroScope.get(); }

int registerDirectiveAtoms() {
    AtomTable& table = atomTable();
    gAtoms.bind = table.addAtom("bind");
    gAtoms.const_ = table.addAtom("const");
    gAtoms.default_ = table.addAtom("default");
    gAtoms.define = table.addAtom("define");
    gAtoms.defined = table.addAtom("defined");
    gAtoms.elif = table.addAtom("elif");
    gAtoms.else_ = table.addAtom("else");
    gAtoms.endif = table.addAtom("endif");
    gAtoms.if_ = table.addAtom("if");
    gAtoms.ifdef = table.addAtom("ifdef");
    gAtoms.ifndef = table.addAtom("ifndef");
    gAtoms.include = table.addAtom("include");
    gAtoms.line = table.addAtom("line");
    gAtoms.pragma = table.addAtom("pragma");
    gAtoms.texunit = table.addAtom("texunit");
    gAtoms.undef = table.addAtom("undef");
    gAtoms.error = table.addAtom("error");
    gAtoms.line__ = table.addAtom("__LINE__");
    gAtoms.file__ = table.addAtom("__FILE__");
    gAtoms.version__ = table.addAtom("__VERSION__");
    gAtoms.version = table.addAtom("version");
    gAtoms.extension = table.addAtom("extension");
    // Starts with a new scope; one left from an earlier call is destroyed.
    gMacroScope.reset(QOR_NEW CPPScope());
    return 1;
}

int releaseMacroScope() {
    gMacroScope.reset();
    return 1;
}

// Returns the length of the text, 0 at the end of the input or after a misplaced "#", and size
// when the text and its NUL do not fit. With size 4, "abc" is copied and gives 3, while "abcd"
// gives 4 and leaves the buffer untouched.
int readTokenText(char* buffer, int size) {
    CPPStruct& state = preprocessorState();
    TokenValue value;
    for (;;) {
        int32_t token = scan(value);
        if (token == '#') {
            // A "#" may open a directive only as the first token of a line; 0 stands for the start
            // of the text, before any token.
            if (state.previousToken_ != Token::LineBreak && state.previousToken_ != 0) {
                reportSyntaxError(
                    "preprocessor command must not be preceded by any other statement in that line");
                return 0;
            }
            token = readDirective(value);
            // A finished directive leaves previousToken_ as it was, a line break or 0, so the next
            // line may hold another directive. Only the end of the input goes on to the check for
            // open conditionals.
            if (token != Token::EndOfInput) continue;
        }
        if (token <= 0) {
            if (state.ifDepth_ > 0) {
                reportSyntaxError("#endif missing!! Compilation stopped");
                state.compileError_ = 1;
            }
            return 0;
        }
        // Stored before line breaks are dropped, since the "#" test above depends on seeing them.
        state.previousToken_ = token;
        if (token == Token::LineBreak) continue;
        // A result of 1 means the name was replaced, and the next scans read the expansion; with
        // another result the name is handed out as it stands.
        if (token == Token::Identifier && expandMacro(value.atom, value, 0) == 1) {
            state.statementSeen_ = 1;
            continue;
        }
        state.statementSeen_ = 1;
        const std::string_view text = tokenText(token, value);
        // Handing out an empty text would return 0, which means the end of the input.
        if (text.empty()) continue;
        state.tokenHandedOut_ = true;
        if (size <= 0 || text.size() >= std::size_t(size)) return size;
        std::memcpy(buffer, text.data(), text.size());
        buffer[text.size()] = '\0';
        return int(text.size());
    }
}

int32_t readDirective(TokenValue& value) {
    CPPStruct& state = preprocessorState();
    const DirectiveAtoms& a = gAtoms;
    int32_t token = scan(value);
    bool wasVersion = false;
    if (token == Token::Identifier) {
        const int32_t name = value.atom;
        if (name == a.if_) token = directiveIf(value);
        else if (name == a.ifdef) token = directiveIfdef(1, value);
        else if (name == a.ifndef) token = directiveIfdef(0, value);
        else if (name == a.else_) token = elseInActiveText(value);
        else if (name == a.elif) token = elifInActiveText(value);
        else if (name == a.endif) token = endifInActiveText(value);
        else if (name == a.define) token = directiveDefine(value);
        else if (name == a.undef) token = directiveUndef(value);
        else if (name == a.line) token = directiveLine(value);
        else if (name == a.pragma) token = directivePragma(value);
        else if (name == a.error) token = directiveError(value);
        else if (name == a.version) {
            token = directiveVersion(value);
            wasVersion = true;
        } else if (name == a.extension) token = directiveExtension(value);
        else {
            appendToMessage("Invalid Directive");
            appendToMessage(atomTable().atomString(name));
            reportMessageBuffer();
        }
    }
    // Brings each handler to the same end. A handler that already read its line break passes
    // through without a scan, so the following line is kept.
    token = skipToLineEnd(token, value);
    // Any directive but "#version" counts as a statement, so a "#define" ahead of "#version"
    // brings the complaint in directiveVersion.
    state.statementSeen_ = wasVersion ? 0 : 1;
    return token;
}

int32_t directiveLine(TokenValue& value) {
    int32_t token = scan(value);
    if (token == Token::LineBreak) {
        reportOnDirectiveLine(token, [] { reportSyntaxError("#line"); });
        return token;
    }
    if (token == Token::IntConstant) {
        currentLocation.line = decimalPrefix(value.text);
        token = scan(value);
        if (token == Token::LineBreak) return token;
        if (token == Token::IntConstant) {
            currentLocation.id = decimalPrefix(value.text);
            token = scan(value);
            if (token == Token::LineBreak) return token;
        }
    }
    reportSyntaxError("#line");
    return token;
}

// Gathers the line's tokens into one message without expanding macros, so a macro's name appears
// as written. compileError_ is set even when no text follows the directive.
int32_t directiveError(TokenValue& value) {
    int32_t token = scan(value);
    while (token != Token::LineBreak && token > 0) {
        appendToMessage(std::string(tokenText(token, value)));
        token = scan(value);
    }
    reportOnDirectiveLine(token, [] { reportMessageBuffer(); });
    preprocessorState().compileError_ = 1;
    return Token::LineBreak;
}

int32_t directivePragma(TokenValue& value) {
    int32_t token = scan(value);
    if (token == Token::LineBreak || token <= 0) {
        // Nothing after "#pragma" (a line break or the end of the input).
        reportOnDirectiveLine(token, [] { reportSyntaxError("#pragma"); });
        return token;
    }
    std::vector<std::string> words;
    while (token != Token::LineBreak && token > 0) {
        switch (token) {
        case Token::IntConstant:
        case Token::FloatConstant:
            words.push_back(value.text);
            break;
        case Token::Identifier:
            words.push_back(atomTable().atomString(value.atom));
            break;
        default:
            // Other tokens become their low byte, which turns '(' into the one-letter word "("
            // that applyPragma compares: "optimize(on)" gives the four words optimize, (, on and
            // ).
            words.emplace_back(1, char(token & 0xff));
            break;
        }
        token = scan(value);
    }
    // The words are applied on the directive's own line. The token that ended them is the
    // directive's end: pushing its character back and scanning again would give the same
    // token from the kernel text, but would lose a token, or raise an internal error, where
    // the line came from a replayed macro body or argument.
    reportOnDirectiveLine(token, [&] { applyPragma(words); });
    return token;
}

void applyPragma(const std::vector<std::string>& words) {
    if (words.empty()) return;
    const std::string& keyword = words[0];
    bool* flag = nullptr;
    ParseHelper& context = parseContext();
    if (keyword == "optimize") flag = &context.optimizePragma;
    else if (keyword == "debug") flag = &context.debugPragma;
    else return;
    if (words.size() != 4) {
        reportMessage(keyword + " pragma syntax is incorrect");
        return;
    }
    if (words[1] != "(") {
        reportMessage("\"(\" expected after '" + keyword + "' keyword");
        return;
    }
    if (words[2] == "on") *flag = true;
    else if (words[2] == "off") *flag = false;
    else {
        reportMessage("\"on\" or \"off\" expected after '(' for '" + keyword + "' pragma");
        return;
    }
    if (words[3] != ")") reportMessage("\")\" expected to end '" + keyword + "' pragma");
}

int32_t directiveVersion(TokenValue& value) {
    int32_t token = scan(value);
    if (preprocessorState().statementSeen_ == 1)
        reportMessage("#version must occur before any other statement in the program");
    if (token == Token::LineBreak) {
        reportOnDirectiveLine(token, [] { reportSyntaxError("#version"); });
        return Token::LineBreak;
    }
    if (token != Token::IntConstant) reportSyntaxError("#version");
    // "110" gives 110; a constant such as 1.10 gives 1, as the conversion stops at the point, and
    // is reported as not supported.
    const int32_t version =
        token == Token::IntConstant || token == Token::FloatConstant ? decimalPrefix(value.text) : 0;
    if (version != 110) reportMessage("Version number not supported by GL2");
    token = scan(value);
    if (token == Token::LineBreak) return token;
    reportSyntaxError("#version");
    return token;
}

// Reads "name : behavior". Each early return leaves the table unchanged, while extra words after
// the behavior are reported once it has been applied.
int32_t directiveExtension(TokenValue& value) {
    int32_t token = scan(value);
    if (token == Token::LineBreak) {
        reportOnDirectiveLine(token, [] { reportMessage("extension name not specified"); });
        return token;
    }
    if (token != Token::Identifier) reportSyntaxError("#extension");
    // Without an identifier the value's current atom names the extension: the directive's own
    // word, or the string constant just read.
    const std::string name = atomTable().contains(value.atom) ? atomTable().atomString(value.atom)
                                                              : std::string("<undefined>");
    token = scan(value);
    if (token != ':') {
        reportMessage("':' missing after extension name");
        return token;
    }
    token = scan(value);
    if (token != Token::Identifier) {
        reportMessage("behavior for extension not specified");
        return token;
    }
    setExtensionBehavior(name, atomTable().atomString(value.atom));
    token = scan(value);
    if (token != Token::LineBreak) reportSyntaxError("#extension");
    return token;
}

// Only names already in the table can be set; no entry is added here. An unknown name is an error
// just for "require" and a warning otherwise.
void setExtensionBehavior(const std::string& name, const std::string& behaviorText) {
    const int32_t behavior = parseExtensionBehavior(behaviorText);
    auto& table = parseContext().extensionBehaviors;
    if (name != "all") {
        auto it = table.find(name);
        if (it != table.end()) {
            it->second = behavior;
        } else {
            const std::string text = "extension '" + name + "' is not supported";
            if (behavior == EBhRequire) reportMessage(text);
            else reportWarning(text);
        }
        return;
    }
    // "all" rewrites the behavior of each listed extension, and only warn and disable may do so.
    if (behavior == EBhWarn || behavior == EBhDisable) {
        for (auto& entry : table) entry.second = behavior;
    } else {
        reportMessage("extension 'all' cannot have 'require' or 'enable' behavior");
    }
}

}  // namespace Qor::Kernforge
