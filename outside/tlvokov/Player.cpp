// The player: atoms, object models, exceptions, the stage window class and the content runner.
#include "outside/tlvokov/ContentScript.h"
#include "outside/tlvokov/Kov.h"

#include "platform/shell/ShellFolders.h"

#include <expat.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <vector>

namespace pw = platform::window;

namespace {

struct AtomValue {  // kind, number, text, object
    int32_t kind = kKovKindUndefined;
    int32_t number = 0;
    std::string text;
    void* object = nullptr;
};

struct Model {
    void* context;
    std::string name;
    KovObjectModelCallbacks callbacks;
};

struct PendingException {
    bool set = false;
    std::string type, text;
    int32_t number = 0;
};

}  // namespace

struct KovPlayer : tlvokov::ContentHost {
    pw::HWND stage = nullptr;
    std::vector<Model> models;
    tlvokov::ContentProgram program;
    std::unique_ptr<tlvokov::ContentRunner> runner;
    std::string lastError;
    std::vector<std::string> traceLines;
    bool loaded = false;
    int hostCalls = 0;  // > 0 while the content calls the host

    Outcome callHost(const std::string& cls, const std::string& member, const std::vector<std::string>& args) override;
    Outcome getHost(const std::string& cls, const std::string& prop, bool index) override;
    Outcome putHost(const std::string& cls, const std::string& prop, bool index, const std::string& value) override;
    std::vector<std::string> membersOf(const std::string& cls) override;
    void trace(const std::string& line) override { traceLines.push_back(line); }
    void raiseForHost(const std::string& type, int32_t number, const std::string& text) override;
    bool readXmlPairs(const std::string& file, const std::string& key, std::vector<std::string>& pairs) override;

    // The host class object of that name and the model it lives in.
    bool findClass(const std::string& cls, void*& object, const Model*& model);
    Outcome finish(KovAtom result);
};

namespace {

struct Global {
    std::recursive_mutex lock;
    std::vector<AtomValue> atoms;  // index = atom - kFirstAtom
    bool initialized = false;
    std::map<pw::HWND, std::unique_ptr<KovPlayer>> players;
    KovPlayer* current = nullptr;  // the player whose content or host code runs
    PendingException forContent, forHost;
    pw::UINT startMessage = 0;
};

constexpr KovAtom kFirstAtom = 1024;
constexpr const char* kStageClass = "com.talvo.kov.stage";

Global& g() {
    static Global* global = new Global;
    return *global;
}

KovAtom newAtom(AtomValue v) {
    Global& s = g();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.atoms.push_back(std::move(v));
    return kFirstAtom + static_cast<KovAtom>(s.atoms.size() - 1);
}

bool lookup(KovAtom atom, AtomValue& out) {
    switch (atom) {
    case kKovAtomUndefined: out = AtomValue{kKovKindUndefined, 0, {}, nullptr}; return true;
    case kKovAtomNull: out = AtomValue{kKovKindNull, 0, {}, nullptr}; return true;
    case kKovAtomTrue: out = AtomValue{kKovKindBool, 1, {}, nullptr}; return true;
    case kKovAtomFalse: out = AtomValue{kKovKindBool, 0, {}, nullptr}; return true;
    default: break;
    }
    Global& s = g();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (atom < kFirstAtom || atom - kFirstAtom >= s.atoms.size()) return false;
    out = s.atoms[atom - kFirstAtom];
    return true;
}

KovAtom textAtom(const std::string& text) { return newAtom(AtomValue{kKovKindText, 0, text, nullptr}); }

std::string textOf(KovAtom atom) {
    AtomValue v;
    if (!lookup(atom, v)) return std::string();
    switch (v.kind) {
    case kKovKindText: return v.text;
    case kKovKindInteger:
    case kKovKindIndex: return std::to_string(v.number);
    case kKovKindBool: return v.number ? "true" : "false";
    case kKovKindNull: return "null";
    case kKovKindUndefined: return "undefined";
    default: return "[object]";
    }
}

bool validUtf8(const char* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > n) return false;
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < len; ++k) {
            const unsigned char d = static_cast<unsigned char>(p[i + k]);
            if ((d >> 6) != 2) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::string utf16To8(const char16_t* w) {
    std::string out;
    for (size_t i = 0; w && w[i]; ++i) {
        uint32_t cp = w[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Makes `player` the current one while it lives.
struct CurrentPlayer {
    KovPlayer* saved;
    explicit CurrentPlayer(KovPlayer* p) {
        std::lock_guard<std::recursive_mutex> guard(g().lock);
        saved = g().current;
        g().current = p;
    }
    ~CurrentPlayer() {
        std::lock_guard<std::recursive_mutex> guard(g().lock);
        g().current = saved;
    }
};

pw::LRESULT stageProc(pw::HWND hwnd, pw::UINT message, pw::WPARAM wParam, pw::LPARAM lParam) {
    Global& s = g();
    if (message == pw::WM_CREATE) {
        auto* cs = reinterpret_cast<const pw::CREATESTRUCT*>(lParam);
        auto* record = static_cast<const KovStageCreateRecord*>(cs ? cs->createParams : nullptr);
        if (!record || record->kind != 1) return -1;
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        auto player = std::make_unique<KovPlayer>();
        player->stage = hwnd;
        s.players[hwnd] = std::move(player);
        return 0;
    }
    if (message == s.startMessage && s.startMessage != 0) {
        KovPlayer* p = KovPlayerFromStageHWND(hwnd);
        if (p && p->runner) {
            CurrentPlayer current(p);
            p->runner->run("start", {});
        }
        return 0;
    }
    if (message == pw::WM_NCDESTROY) {
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        auto it = s.players.find(hwnd);
        if (it != s.players.end()) it->second->stage = nullptr;  // kept until KovTerminate
        return 0;
    }
    return pw::defWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

// ---- the content's calls into the host ----

bool KovPlayer::findClass(const std::string& cls, void*& object, const Model*& model) {
    const KovAtom name = textAtom(cls);
    for (const Model& m : models) {
        void* found = nullptr;
        if (m.callbacks.hasClass && m.callbacks.hasClass(m.context, name, &found) && found) {
            object = found;
            model = &m;
            return true;
        }
    }
    return false;
}

KovPlayer::Outcome KovPlayer::finish(KovAtom result) {
    Outcome o;
    o.result = textOf(result);
    Global& s = g();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (s.forContent.set) {
        o.raised = true;
        o.error = s.forContent.text;
        o.errorType = s.forContent.type;
        o.errorNumber = s.forContent.number;
        s.forContent = PendingException{};
    }
    return o;
}

namespace {

KovPlayer::Outcome notFound(const std::string& cls) {
    KovPlayer::Outcome o;
    o.raised = true;
    o.errorType = "ReferenceError";
    o.errorNumber = 1065;
    o.error = cls + " is not defined";
    return o;
}

struct HostCall {
    KovPlayer* p;
    explicit HostCall(KovPlayer* player) : p(player) { ++p->hostCalls; }
    ~HostCall() { --p->hostCalls; }
};

}  // namespace

KovPlayer::Outcome KovPlayer::callHost(const std::string& cls, const std::string& member,
                                       const std::vector<std::string>& args) {
    void* object = nullptr;
    const Model* model = nullptr;
    if (!findClass(cls, object, model)) return notFound(cls);
    std::vector<KovAtom> argv(args.size() + 1, kKovAtomUndefined);
    for (size_t i = 0; i < args.size(); ++i) argv[i + 1] = textAtom(args[i]);
    HostCall scope(this);
    const KovAtom r = model->callbacks.invoke(object, textAtom(member), static_cast<int32_t>(args.size()), argv.data());
    return finish(r);
}

KovPlayer::Outcome KovPlayer::getHost(const std::string& cls, const std::string& prop, bool index) {
    void* object = nullptr;
    const Model* model = nullptr;
    if (!findClass(cls, object, model)) return notFound(cls);
    KovAtom key = textAtom(prop);
    if (index) {
        try {
            key = KovAtomFromIndex(static_cast<int32_t>(std::stol(prop)));
        } catch (const std::exception&) {
            return notFound(cls + "[" + prop + "]");
        }
    }
    HostCall scope(this);
    return finish(model->callbacks.getProperty(object, key));
}

KovPlayer::Outcome KovPlayer::putHost(const std::string& cls, const std::string& prop, bool index,
                                      const std::string& value) {
    void* object = nullptr;
    const Model* model = nullptr;
    if (!findClass(cls, object, model)) return notFound(cls);
    KovAtom key = textAtom(prop);
    if (index) {
        try {
            key = KovAtomFromIndex(static_cast<int32_t>(std::stol(prop)));
        } catch (const std::exception&) {
            return notFound(cls + "[" + prop + "]");
        }
    }
    HostCall scope(this);
    const int32_t ok = model->callbacks.setProperty(object, key, textAtom(value));
    return finish(ok ? kKovAtomTrue : kKovAtomFalse);
}

std::vector<std::string> KovPlayer::membersOf(const std::string& cls) {
    std::vector<std::string> names;
    void* object = nullptr;
    const Model* model = nullptr;
    if (!findClass(cls, object, model)) return names;
    HostCall scope(this);
    for (int32_t i = model->callbacks.nextMember(object, -1), guard = 0; i >= 0 && guard < 10000;
         i = model->callbacks.nextMember(object, i), ++guard)
        names.push_back(textOf(model->callbacks.memberAt(object, i, 0)));
    finish(kKovAtomUndefined);
    return names;
}

void KovPlayer::raiseForHost(const std::string& type, int32_t number, const std::string& text) {
    Global& s = g();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.forHost = PendingException{true, type, text, number};
}

namespace {

// Collects the children of the element at a dotted key path.
struct XmlPairs {
    std::vector<std::string> path;  // wanted element names from the root
    std::vector<std::string> stack;
    bool inTarget = false;
    int childDepth = 0;
    std::string key, value, text;
    bool haveValueAttr = false;
    std::vector<std::string>* pairs = nullptr;
    bool found = false;

    bool atTarget() const { return stack == path; }
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attrs) {
    auto* x = static_cast<XmlPairs*>(data);
    x->stack.push_back(name);
    if (x->stack.size() == x->path.size() + 1 &&
        std::equal(x->path.begin(), x->path.end(), x->stack.begin())) {
        x->key = name;
        x->value.clear();
        x->text.clear();
        x->haveValueAttr = false;
        for (int i = 0; attrs[i]; i += 2) {
            if (std::string(attrs[i]) == "key") x->key = attrs[i + 1];
            if (std::string(attrs[i]) == "value") {
                x->value = attrs[i + 1];
                x->haveValueAttr = true;
            }
        }
    }
    if (x->atTarget()) x->found = true;
}

void XMLCALL onEnd(void* data, const XML_Char*) {
    auto* x = static_cast<XmlPairs*>(data);
    if (x->stack.size() == x->path.size() + 1 &&
        std::equal(x->path.begin(), x->path.end(), x->stack.begin())) {
        x->pairs->push_back(x->key);
        x->pairs->push_back(x->haveValueAttr ? x->value : x->text);
    }
    x->stack.pop_back();
}

void XMLCALL onText(void* data, const XML_Char* s, int len) {
    auto* x = static_cast<XmlPairs*>(data);
    if (x->stack.size() == x->path.size() + 1 &&
        std::equal(x->path.begin(), x->path.end(), x->stack.begin()))
        x->text.append(s, static_cast<size_t>(len));
}

}  // namespace

bool KovPlayer::readXmlPairs(const std::string& file, const std::string& key, std::vector<std::string>& pairs) {
    std::ifstream in;
    try {
        in.open(platform::shell::toNativePath(std::string_view(file)), std::ios::binary);
    } catch (const std::bad_alloc&) {
        throw;  // memory ran out: no path that names nothing
    } catch (const std::exception&) {
        return false;
    }
    if (!in) return false;
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string doc = buffer.str();
    if (doc.size() > tlvokov::kMaxContentBytes * 8) return false;
    XmlPairs x;
    std::string part;
    for (char c : key + ".") {
        if (c == '.') {
            if (!part.empty()) x.path.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (x.path.empty()) return false;
    x.pairs = &pairs;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser) return false;
    XML_SetUserData(parser, &x);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    const bool ok = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!ok || !x.found) pairs.clear();
    return ok && x.found;
}

// ---- the C interface ----

extern "C" {

int32_t KovInitialize(const KovInitRecord* record) {
    if (!record || record->version != 3 || record->reserved1 != 0 || record->reserved2 != 0)
        return kKovErrBadArgument;
    Global& s = g();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (s.initialized) return kKovOk;
    pw::WindowClass cls;
    cls.name = kStageClass;
    cls.procedure = stageProc;
    if (!pw::registerClass(cls)) return kKovErrBadArgument;
    pw::registerWindowMessage("com.talvo.kov.player.get-property");
    pw::registerWindowMessage("com.talvo.kov.player.request-start-resize");
    s.startMessage = pw::registerWindowMessage("com.talvo.kov.player.start-content");
    s.initialized = true;
    return kKovOk;
}

void KovTerminate(void) {
    Global& s = g();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.players.clear();
    s.current = nullptr;
    s.forContent = s.forHost = PendingException{};
    pw::unregisterClass(kStageClass);
    s.initialized = false;
}

KovPlayer* KovPlayerFromStageHWND(pw::HWND stage) {
    Global& s = g();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    auto it = s.players.find(stage);
    return it == s.players.end() || !it->second->stage ? nullptr : it->second.get();
}

int32_t KovPlayerLoadComponent(KovPlayer* player, const char16_t* folder) {
    if (!player || !folder) return kKovErrBadArgument;
    std::string text;
    try {
        std::string path = utf16To8(folder);
        if (!path.empty() && path.back() != '\\') path += '\\';
        std::ifstream in(platform::shell::toNativePath(std::string_view(path + "Kitharbor.kvc")), std::ios::binary);
        if (!in) {
            player->lastError = "no content file \"Kitharbor.kvc\" in " + utf16To8(folder);
            return kKovErrNoContent;
        }
        // Read whole by its size: a stream copy that runs out of memory stops without a word,
        // and a content cut short would be taken for the whole of it.
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        in.seekg(0, std::ios::beg);
        if (size < 0) {
            player->lastError = "the content file \"Kitharbor.kvc\" in " + utf16To8(folder) + " cannot be read";
            return kKovErrNoContent;
        }
        text.resize(static_cast<size_t>(size));
        if (!in.read(text.data(), size) || in.gcount() != size) {
            player->lastError = "the content file \"Kitharbor.kvc\" in " + utf16To8(folder) + " cannot be read";
            return kKovErrNoContent;
        }
    } catch (const std::exception& e) {
        player->lastError = e.what();
        return kKovErrNoContent;
    }
    std::string error;
    if (!tlvokov::parseContent(text, player->program, error)) {
        player->lastError = error;
        return kKovErrBadContent;
    }
    player->runner = std::make_unique<tlvokov::ContentRunner>(player->program, *player);
    player->loaded = true;
    {
        CurrentPlayer current(player);
        player->runner->run("load", {});
    }
    if (player->stage) pw::postMessage(player->stage, g().startMessage, 0, 0);
    return kKovOk;
}

const char* KovPlayerLastError(KovPlayer* player) { return player ? player->lastError.c_str() : ""; }

int32_t KovPlayerExtendObjectModel(KovPlayer* player, void* context, const char* name,
                                   const KovObjectModelCallbacks* callbacks) {
    if (!player || !name || !callbacks || callbacks->version != 2) return kKovErrBadArgument;
    for (const Model& m : player->models)
        if (m.name == name) return kKovErrBadArgument;
    player->models.push_back(Model{context, name, *callbacks});
    return kKovOk;
}

int32_t KovPlayerAddPluginObjectModel(KovPlayer* player, void* context, const char* name,
                                      const KovObjectModelCallbacks* callbacks) {
    if (!player || !name || !callbacks || callbacks->version != 2) return kKovErrBadArgument;
    player->models.push_back(Model{context, name, *callbacks});
    return kKovOk;
}

KovAtom KovObjectGetClassObject(KovAtom name) {
    const std::string wanted = textOf(name);
    Global& s = g();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    for (auto& [hwnd, p] : s.players)
        if (p->loaded && !p->program.gateway.empty() && p->program.gateway == wanted)
            return newAtom(AtomValue{kKovKindContentObject, 0, wanted, p.get()});
    s.forHost = PendingException{true, "ReferenceError", wanted + " is not defined", 1065};
    return 0;
}

KovAtom KovObjectInvokeMethod(KovAtom object, KovAtom method, int32_t argc, const KovAtom* argv) {
    AtomValue target;
    if (!lookup(object, target) || target.kind != kKovKindContentObject || argc < 0 || (argc > 0 && !argv)) {
        KovPlayerSetStandardException(textAtom("not a content object"), 1006, "TypeError");
        return kKovAtomUndefined;
    }
    auto* player = static_cast<KovPlayer*>(target.object);
    const std::string name = textOf(method);
    if (name != "sendRequestToAS" || argc < 1) {
        std::lock_guard<std::recursive_mutex> guard(g().lock);
        g().forHost = PendingException{true, "ReferenceError", target.text + "." + name + " is not a method", 1006};
        return kKovAtomUndefined;
    }
    std::vector<std::string> values;
    for (int32_t i = 2; i <= argc; ++i) values.push_back(textOf(argv[i]));
    const std::string handler = textOf(argv[1]);
    CurrentPlayer current(player);
    if (!player->runner->run(handler, values)) player->trace("no handler for \"" + handler + "\"");
    return kKovAtomUndefined;
}

void KovObjectDisconnect(void* object) {
    Global& s = g();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    for (AtomValue& v : s.atoms)
        if (v.kind == kKovKindHostObject && v.object == object) v = AtomValue{kKovKindUndefined, 0, {}, nullptr};
}

int32_t KovAtomToBool(KovAtom atom, bool* out) {
    AtomValue v;
    if (!out || !lookup(atom, v)) return kKovErrBadArgument;
    switch (v.kind) {
    case kKovKindBool:
    case kKovKindInteger:
    case kKovKindIndex: *out = v.number != 0; return kKovOk;
    case kKovKindText: *out = !v.text.empty() && v.text != "false" && v.text != "0"; return kKovOk;
    case kKovKindUndefined:
    case kKovKindNull: *out = false; return kKovOk;
    default: *out = true; return kKovOk;
    }
}

int32_t KovAtomToInt32(KovAtom atom, int32_t* out) {
    AtomValue v;
    if (!out || !lookup(atom, v)) return kKovErrBadArgument;
    if (v.kind == kKovKindBool || v.kind == kKovKindInteger || v.kind == kKovKindIndex) {
        *out = v.number;
        return kKovOk;
    }
    if (v.kind != kKovKindText || v.text.empty() || v.text.size() > 11) return kKovErrWrongKind;
    size_t used = 0;
    long long n = 0;
    try {
        n = std::stoll(v.text, &used, 10);
    } catch (const std::exception&) {
        return kKovErrWrongKind;
    }
    if (used != v.text.size() || n < INT32_MIN || n > INT32_MAX) return kKovErrWrongKind;
    *out = static_cast<int32_t>(n);
    return kKovOk;
}

int32_t KovAtomToUTF8(KovAtom atom, char* buffer, uint32_t* length) {
    AtomValue v;
    if (!length || !lookup(atom, v)) return kKovErrBadArgument;
    const std::string text = textOf(atom);
    if (!buffer) {
        *length = static_cast<uint32_t>(text.size());
        return kKovOk;
    }
    const uint32_t n = std::min<uint32_t>(*length, static_cast<uint32_t>(text.size()));
    std::copy(text.begin(), text.begin() + n, buffer);
    *length = n;
    return kKovOk;
}

KovAtom KovAtomFromBool(bool value) { return value ? kKovAtomTrue : kKovAtomFalse; }

int32_t KovAtomFromUTF8(const char* text, uint32_t length, KovAtom* out) {
    if (!out || (!text && length)) return kKovErrBadArgument;
    if (length && !validUtf8(text, length)) return kKovErrBadText;
    *out = textAtom(length ? std::string(text, length) : std::string());
    return kKovOk;
}

KovAtom KovAtomFromInt32(int32_t value) { return newAtom(AtomValue{kKovKindInteger, value, {}, nullptr}); }
KovAtom KovAtomFromIndex(int32_t index) { return newAtom(AtomValue{kKovKindIndex, index, {}, nullptr}); }
KovAtom KovAtomFromHostObject(void* object) { return newAtom(AtomValue{kKovKindHostObject, 0, {}, object}); }

KovAtom KovAtomGetCanonical(int32_t which) {
    switch (which) {
    case 257: return kKovAtomNull;
    case 258: return kKovAtomTrue;
    case 259: return kKovAtomFalse;
    default: return kKovAtomUndefined;
    }
}

int32_t KovAtomGetKind(KovAtom atom) {
    AtomValue v;
    return lookup(atom, v) ? v.kind : 0;
}

void KovPlayerSetStandardException(KovAtom text, int32_t number, const char* typeName) {
    Global& s = g();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    PendingException e{true, typeName ? typeName : "Error", textOf(text), number};
    // While the content calls the host, the exception is the content's; else the host's.
    if (s.current && s.current->hostCalls > 0)
        s.forContent = e;
    else
        s.forHost = e;
}

int32_t KovPlayerRetrieveException(KovAtom* out) {
    Global& s = g();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!s.forHost.set) return 0;
    const PendingException e = s.forHost;
    s.forHost = PendingException{};
    if (out) *out = textAtom(e.type + " #" + std::to_string(e.number) + ": " + e.text);
    return 1;
}

const char* KovPlayerTraceLine(KovPlayer* player, int32_t index) {
    if (!player || index < 0 || static_cast<size_t>(index) >= player->traceLines.size()) return nullptr;
    return player->traceLines[static_cast<size_t>(index)].c_str();
}

}  // extern "C"
