#include "outside/tlvokov/ContentScript.h"

#include "platform/process/Process.h"

#include <cctype>
#include <cstring>

namespace tlvokov {
namespace {

// Statements that open a block, and the number of words (after the op) each needs at least.
const std::map<std::string, size_t> kMinWords = {
    {"set", 1},   {"append", 2}, {"call", 1},   {"invoke", 1}, {"exit", 1}, {"get", 2},
    {"put", 2},   {"members", 2}, {"split", 1}, {"strip", 2},  {"unescape", 1}, {"escape", 1}, {"unquote", 1},  {"xml", 3},  {"list", 1},
    {"if", 3},    {"foreach", 2}, {"trace", 0}, {"throw", 3},  {"stop", 0},
};

bool isName(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
    return true;
}

std::string lineError(int line, const std::string& reason) {
    return "line " + std::to_string(line) + ": " + reason;
}

}  // namespace

bool splitWords(std::string_view line, std::vector<std::string>& words) {
    words.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string word;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char c = line[i++];
                if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
                    word += line[i++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    word += c;
                }
            }
            if (!closed) return false;
            // A quoted word keeps a marker so that "@x" in quotes stays text.
            word.insert(word.begin(), '\x01');
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
        }
        words.push_back(std::move(word));
    }
    return true;
}

bool parseContent(std::string_view text, ContentProgram& out, std::string& error) {
    out = ContentProgram{};
    if (text.size() > kMaxContentBytes) {
        error = "content larger than " + std::to_string(kMaxContentBytes) + " bytes";
        return false;
    }
    // The blocks open at the moment: the handler's body, then nested if/foreach bodies.
    std::vector<std::vector<Statement>*> open;
    std::vector<Statement*> openStatements;
    std::vector<bool> inElse;
    std::string handler;
    int lineNo = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        if (raw.find('\0') != std::string_view::npos) {
            error = lineError(lineNo, "a zero byte");
            return false;
        }
        std::vector<std::string> words;
        if (!splitWords(raw, words)) {
            error = lineError(lineNo, "a double quote is not closed");
            return false;
        }
        if (words.empty() || words[0][0] == '#') {
            if (end == text.size()) break;
            continue;
        }
        const std::string op = words[0];
        words.erase(words.begin());
        if (handler.empty()) {
            if (op == "gateway" && words.size() == 1 && isName(words[0]) && out.gateway.empty()) {
                out.gateway = words[0];
            } else if (op == "on" && words.size() == 1 && isName(words[0])) {
                handler = words[0];
                if (out.handlers.count(handler)) {
                    error = lineError(lineNo, "a second handler \"" + handler + "\"");
                    return false;
                }
                open = {&out.handlers[handler]};
                openStatements.clear();
                inElse.clear();
            } else {
                error = lineError(lineNo, "expected \"gateway <name>\" or \"on <name>\"");
                return false;
            }
        } else if (op == "end") {
            if (openStatements.empty()) {
                handler.clear();
                open.clear();
            } else {
                openStatements.pop_back();
                inElse.pop_back();
                open.pop_back();
            }
        } else if (op == "else") {
            if (openStatements.empty() || openStatements.back()->op != "if" || inElse.back()) {
                error = lineError(lineNo, "\"else\" outside an \"if\"");
                return false;
            }
            inElse.back() = true;
            open.back() = &openStatements.back()->elseBody;
        } else {
            auto rule = kMinWords.find(op);
            if (rule == kMinWords.end()) {
                error = lineError(lineNo, "unknown statement \"" + op + "\"");
                return false;
            }
            if (words.size() < rule->second) {
                error = lineError(lineNo, "\"" + op + "\" needs more words");
                return false;
            }
            if (op == "if" && (words.size() != 3 || (words[1] != "==" && words[1] != "!=" && words[1] != "starts"))) {
                error = lineError(lineNo, "\"if <a> ==|!=|starts <b>\" expected");
                return false;
            }
            if (op == "foreach" && words.size() != 2) {
                error = lineError(lineNo, "\"foreach <var> <list>\" expected");
                return false;
            }
            Statement s;
            s.op = op;
            s.words = std::move(words);
            s.line = lineNo;
            open.back()->push_back(std::move(s));
            if (op == "if" || op == "foreach") {
                if (openStatements.size() >= static_cast<size_t>(kMaxNesting)) {
                    error = lineError(lineNo, "blocks nested too deeply");
                    return false;
                }
                Statement* opened = &open.back()->back();
                openStatements.push_back(opened);
                inElse.push_back(false);
                open.push_back(&opened->body);
            }
        }
        if (end == text.size()) break;
    }
    if (!handler.empty()) {
        error = lineError(lineNo, "handler \"" + handler + "\" has no \"end\"");
        return false;
    }
    return true;
}

// ---- running ----

bool ContentRunner::run(const std::string& name, const std::vector<std::string>& values) {
    auto it = program_.handlers.find(name);
    if (it == program_.handlers.end()) return false;
    if (depth_ >= kMaxNesting) {
        host_.trace("handler \"" + name + "\" not run: calls nested too deeply");
        return true;
    }
    ++depth_;
    Frame frame{values};
    block(it->second, frame);
    --depth_;
    return true;
}

ContentRunner::Flow ContentRunner::block(const std::vector<Statement>& statements, Frame& frame) {
    for (const Statement& s : statements)
        if (statement(s, frame) == Flow::Stop) return Flow::Stop;
    return Flow::Next;
}

std::string ContentRunner::substitute(const std::string& word, Frame& frame) {
    std::string out;
    size_t i = (!word.empty() && word[0] == '\x01') ? 1 : 0;
    while (i < word.size()) {
        const char c = word[i];
        if (c != '$' || i + 1 >= word.size()) {
            out += c;
            ++i;
            continue;
        }
        std::string name;
        size_t j = i + 1;
        if (word[j] == '{') {
            const size_t close = word.find('}', j);
            if (close == std::string::npos) {
                out += word.substr(i);
                break;
            }
            name = word.substr(j + 1, close - j - 1);
            j = close + 1;
        } else if (word[j] == '#' || word[j] == '*') {
            name = word[j];
            ++j;
        } else {
            while (j < word.size() && (std::isalnum(static_cast<unsigned char>(word[j])) || word[j] == '_' || word[j] == '.'))
                name += word[j++];
            while (!name.empty() && name.back() == '.') {
                name.pop_back();
                --j;
            }
        }
        if (name.empty()) {
            out += '$';
            ++i;
            continue;
        }
        if (name == "#") {
            out += std::to_string(frame.values.size());
        } else if (name == "*") {
            for (size_t k = 0; k < frame.values.size(); ++k) out += (k ? " " : "") + frame.values[k];
        } else if (std::isdigit(static_cast<unsigned char>(name[0]))) {
            size_t n = 0;
            bool digits = name.size() <= 4;
            for (char d : name) digits = digits && std::isdigit(static_cast<unsigned char>(d));
            if (digits) n = std::stoul(name);
            if (digits && n >= 1 && n <= frame.values.size()) out += frame.values[n - 1];
        } else {
            auto it = vars_.find(name);
            if (it != vars_.end()) out += it->second;
        }
        i = j;
    }
    return out;
}

std::vector<std::string> ContentRunner::expand(const std::vector<std::string>& words, size_t from, Frame& frame) {
    std::vector<std::string> out;
    for (size_t i = from; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.size() > 1 && w[0] == '@') {
            for (auto& item : list(substitute(w.substr(1), frame))) out.push_back(item);
        } else {
            out.push_back(substitute(w, frame));
        }
    }
    return out;
}

void ContentRunner::storeList(const std::string& name, const std::vector<std::string>& items) {
    const auto old = list(name);
    for (size_t k = 1; k <= old.size(); ++k) vars_.erase(name + "." + std::to_string(k));
    vars_[name + ".count"] = std::to_string(items.size());
    for (size_t k = 0; k < items.size(); ++k) vars_[name + "." + std::to_string(k + 1)] = items[k];
}

std::vector<std::string> ContentRunner::list(const std::string& name) {
    std::vector<std::string> items;
    auto it = vars_.find(name + ".count");
    if (it == vars_.end()) return items;
    size_t n = 0;
    try {
        n = std::stoul(it->second);
    } catch (const std::exception&) {
        return items;
    }
    for (size_t k = 1; k <= n; ++k) items.push_back(vars_[name + "." + std::to_string(k)]);
    return items;
}

void ContentRunner::storeOutcome(const ContentHost::Outcome& o) {
    vars_["result"] = o.result;
    vars_["error"] = o.raised ? o.error : "";
    vars_["errortype"] = o.raised ? o.errorType : "";
    vars_["errornumber"] = o.raised ? std::to_string(o.errorNumber) : "";
}

namespace {

// The installer's escaping of the texts it exchanges with the content: '#', '&', apostrophe,
// double quote, '<' and '>' travel as "#A" to "#F"; '#' before any other character stands for
// that character.
const char kEscaped[] = "#&'\"<>";

std::string unescapeText(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '#' || i + 1 >= text.size()) {
            if (text[i] != '#') out += text[i];
            continue;
        }
        const char next = text[++i];
        out += (next >= 'A' && next <= 'F') ? kEscaped[next - 'A'] : next;
    }
    return out;
}

std::string escapeText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const char* at = c != '\0' ? std::strchr(kEscaped, c) : nullptr;
        if (at != nullptr) {
            out += '#';
            out += static_cast<char>('A' + (at - kEscaped));
        } else {
            out += c;
        }
    }
    return out;
}

// "Class.member" or "Class[n]": the class, the member or index, and whether it is an index.
bool target(const std::string& text, std::string& cls, std::string& member, bool& index) {
    const size_t bracket = text.find('[');
    if (bracket != std::string::npos && text.back() == ']') {
        cls = text.substr(0, bracket);
        member = text.substr(bracket + 1, text.size() - bracket - 2);
        index = true;
        return !cls.empty() && !member.empty();
    }
    const size_t dot = text.find('.');
    if (dot == std::string::npos) return false;
    cls = text.substr(0, dot);
    member = text.substr(dot + 1);
    index = false;
    return !cls.empty() && !member.empty();
}

}  // namespace

ContentRunner::Flow ContentRunner::statement(const Statement& s, Frame& frame) {
    const std::string& op = s.op;
    auto word = [&](size_t i) { return i < s.words.size() ? substitute(s.words[i], frame) : std::string(); };
    if (op == "set") {
        vars_[word(0)] = word(1);
    } else if (op == "append") {
        vars_[word(0)] += word(1);
    } else if (op == "call" || op == "invoke" || op == "exit") {
        std::string cls, member;
        bool index = false;
        std::vector<std::string> args;
        if (op == "call") {
            if (!target(word(0), cls, member, index) || index) {
                host_.trace("line " + std::to_string(s.line) + ": not a method: " + word(0));
                return Flow::Next;
            }
            args = expand(s.words, 1, frame);
        } else if (op == "invoke") {
            cls = "ExtensionMgr";
            member = "invoke";
            args = expand(s.words, 0, frame);
        } else {
            cls = "Application";
            member = "externalAppExit";
            args = {"0", word(0)};
        }
        storeOutcome(host_.callHost(cls, member, args));
    } else if (op == "get" || op == "put") {
        std::string cls, member;
        bool index = false;
        const std::string t = op == "get" ? word(1) : word(0);
        if (!target(t, cls, member, index)) {
            host_.trace("line " + std::to_string(s.line) + ": not a property: " + t);
            return Flow::Next;
        }
        if (op == "get") {
            auto o = host_.getHost(cls, member, index);
            storeOutcome(o);
            vars_[word(0)] = o.result;
        } else {
            storeOutcome(host_.putHost(cls, member, index, word(1)));
        }
    } else if (op == "members") {
        storeList(word(0), host_.membersOf(word(1)));
    } else if (op == "split") {
        storeList(word(0), platform::process::splitCommandLine(word(1)));
    } else if (op == "strip") {
        const std::string prefix = word(1), text = word(2);
        vars_[word(0)] = text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : "";
    } else if (op == "unquote") {
        std::string text = word(1);
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
        vars_[word(0)] = text;
    } else if (op == "unescape" || op == "escape") {
        vars_[word(0)] = op == "unescape" ? unescapeText(word(1)) : escapeText(word(1));
    } else if (op == "xml") {
        std::vector<std::string> pairs;
        if (!host_.readXmlPairs(word(1), word(2), pairs)) pairs.clear();
        storeList(word(0), pairs);
    } else if (op == "list") {
        auto items = list(word(0));
        for (auto& w : expand(s.words, 1, frame)) items.push_back(w);
        storeList(word(0), items);
    } else if (op == "if") {
        const std::string a = word(0), b = word(2);
        const std::string& how = s.words[1];
        const bool yes = how == "==" ? a == b : how == "!=" ? a != b : a.compare(0, b.size(), b) == 0;
        return block(yes ? s.body : s.elseBody, frame);
    } else if (op == "foreach") {
        const std::string var = word(0);
        for (const std::string& item : list(word(1))) {
            vars_[var] = item;
            if (block(s.body, frame) == Flow::Stop) return Flow::Stop;
        }
    } else if (op == "trace") {
        std::string line;
        for (auto& w : expand(s.words, 0, frame)) line += (line.empty() ? "" : " ") + w;
        host_.trace(line);
    } else if (op == "throw") {
        int32_t number = 0;
        try {
            number = static_cast<int32_t>(std::stol(word(1)));
        } catch (const std::exception&) {
        }
        host_.raiseForHost(word(0), number, word(2));
        return Flow::Stop;
    } else if (op == "stop") {
        return Flow::Stop;
    }
    return Flow::Next;
}

}  // namespace tlvokov
