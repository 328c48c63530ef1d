/*
 * Lets script in the player use native objects, and native code call the script. KhbDomInit
 * creates a context, which registers a table of callbacks with the player, and links one class
 * object per exposed class to it. When script touches such an object, a callback turns the name
 * into a member name, looks it up along the descriptor chain and runs the function through
 * guarded(), which turns C++ exceptions into script errors. SendRequestToContent goes the other
 * way, and a script exception comes back as a C++ one. Argument arrays keep slot 0 free, and argc
 * does not count it.
 */
#include "kitharbor/dom/KhbDomInit.h"

#include "kitharbor/Application.h"
#include "kitharbor/Control/PymFrontController.h"
#include "kitharbor/Control/PymRequest.h"
#include "kitharbor/WindowMgr.h"
#include "kitharbor/dom/KovWindowClass.h"
#include "kitharbor/dom/KyrMgrObject.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/SafeFolders.h"

#include <cctype>
#include <new>
#include <vector>

namespace MiniDOM {

// ---- objects ----

Object::Object(Context* context, const ClassDescriptor* descriptor)
    : m_context(context), m_descriptor(descriptor) {
    // An int is thrown here, not a std::exception; inside a native call guarded() would report it
    // as "Kov error #4".
    if (!descriptor) throw 4;
}

// The flag is set before the disconnect, so if the player releases the object during it, cbRelease
// does not delete it a second time.
Object::~Object() {
    m_hostOwned = true;
    KovObjectDisconnect(this);
}

ObjectClass::ObjectClass(Context* context, const ClassDescriptor* descriptor) : Object(context, descriptor) {
    m_hostOwned = true;  // the player never deletes a class object
    if (context) context->Link(this);
}

// Searches the class's own members first and then each base, so a derived class can replace a
// member of its base. A null name ends each table. "toString" on the application object, for
// example, is found one step up in kObjectMembers.
NativeFunction ObjectClass::FindMember(const std::string& name) const {
    for (const ClassDescriptor* d = m_descriptor; d; d = d->base)
        for (const Member* m = d->members; m && m->name; ++m)
            if (name == m->name) return m->function;
    return nullptr;
}

// ---- context ----

Context::Context(KovPlayer* player, const std::string& name, bool addDirectly) : m_name(name), m_player(player) {
    // Tries to extend the object model first and adds a plug-in model if that gives a non-zero
    // code; addDirectly skips the first attempt.
    if (addDirectly || KovPlayerExtendObjectModel(player, this, name.c_str(), &Callbacks()) != 0)
        KovPlayerAddPluginObjectModel(player, this, name.c_str(), &Callbacks());
}

// Puts the class at the head of the list, so FindClass meets the one linked last first.
void Context::Link(ObjectClass* cls) {
    cls->m_next = m_classes;
    m_classes = cls;
}

// Script names come without the suffix: "Application" finds the descriptor named
// "ApplicationClass". Null means the context has no such class.
ObjectClass* Context::FindClass(const std::string& name) const {
    const std::string wanted = name + "Class";
    for (ObjectClass* c = m_classes; c; c = c->Next())
        if (wanted == c->Descriptor()->name) return c;
    return nullptr;
}

Atom Context::GetClassObject(const std::string& dottedName) { return KovObjectGetClassObject(FromText(dottedName)); }

// argv[0] is the free slot, so argc is one less than the length of the array. An exception raised
// by the script method leaves here as asexception.
Atom Context::InvokeMethod(Atom object, const std::string& method, int32_t argc, const Atom* argv) {
    const Atom result = KovObjectInvokeMethod(object, FromText(method), argc, argv);
    CheckException();
    return result;
}

bool Context::ToBool(Atom atom) {
    bool value = false;
    // A non-zero code is thrown as an int; a pending script exception is checked separately, since
    // the code alone would not show it. The other conversions do the same.
    if (const int32_t r = KovAtomToBool(atom, &value)) throw r;
    CheckException();
    return value;
}

int32_t Context::ToInt32(Atom atom) {
    int32_t value = 0;
    if (const int32_t r = KovAtomToInt32(atom, &value)) throw r;
    CheckException();
    return value;
}

// Asks for the length with a null buffer, then fetches the bytes into a string of that size. Empty
// text skips the second call, and the last resize follows the length the player reported.
std::string Context::ToText(Atom atom) {
    uint32_t length = 0;
    if (const int32_t r = KovAtomToUTF8(atom, nullptr, &length)) throw r;
    std::string text(length, '\0');
    if (length)
        if (const int32_t r = KovAtomToUTF8(atom, text.data(), &length)) throw r;
    text.resize(length);
    CheckException();
    return text;
}

Atom Context::FromBool(bool value) { return KovAtomFromBool(value); }

// Null becomes empty text, as building a std::string from a null pointer is undefined.
Atom Context::FromText(const char* text) { return FromText(std::string(text ? text : "")); }

Atom Context::FromText(const std::string& text) {
    Atom atom = 0;
    if (const int32_t r = KovAtomFromUTF8(text.data(), static_cast<uint32_t>(text.size()), &atom)) throw r;
    CheckException();
    return atom;
}

Atom Context::Canonical() { return KovAtomGetCanonical(256); }

// Takes the pending exception from the player and throws it as asexception. It reads the text with
// KovAtomToUTF8 because ToText would call back into this method. If the text can't be read, the
// exception is still thrown, with an empty message.
void Context::CheckException() {
    Atom pending = 0;
    if (!KovPlayerRetrieveException(&pending)) return;
    uint32_t length = 0;
    std::string text;
    if (KovAtomToUTF8(pending, nullptr, &length) == 0) {
        text.resize(length);
        if (length) KovAtomToUTF8(pending, text.data(), &length);
        text.resize(length);
    }
    throw asexception(text);
}

// ---- the callbacks ----

namespace {

Object* asObject(void* p) { return static_cast<Object*>(p); }
// Gives null for an Object that is not a class object; the member callbacks then answer with a
// neutral value.
ObjectClass* asClass(void* p) { return dynamic_cast<ObjectClass*>(asObject(p)); }

std::string capitalised(std::string name) {
    // The cast matters: toupper is undefined for negative char values, which the bytes of
    // non-ASCII UTF-8 can be.
    if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

bool isIndex(Atom atom) { return KovAtomGetKind(atom) == kKovKindIndex; }

// Memory that ran out in a callback of the player: noted, and the exception goes on (see guarded).
[[noreturn]] void stopForMemory() {
    // The bare throw below passes on the exception being handled, so this may be called only from
    // inside a catch block.
    kitharbor::safe::NoteAllocationFailure();
    throw;
}

// Runs a native function; a failure becomes an "Error" for the script and the call answers 0.
// Memory that runs out is no failure of the call the script could go on from (it would take the
// call for made, or for refused for another cause): it stops the play, and the command line
// under way fails naming it.
Atom guarded(NativeFunction f, ObjectClass* self, int32_t argc, const Atom* argv) {
    std::string text;
    try {
        // bad_alloc has to be caught before std::exception, its base class, or it would reach the
        // script as an ordinary error.
        return f(self, argc, argv);
    } catch (const std::bad_alloc&) {
        stopForMemory();
    } catch (const std::exception& e) {
        text = e.what();
    } catch (int code) {
        text = "Kov error #" + std::to_string(code);
    } catch (...) {
        text = "Unspecified host exception";
    }
    // An exception with an empty message raises no script error; the caller then sees just the 0.
    if (!text.empty()) {
        Atom atom = 0;
        if (KovAtomFromUTF8(text.data(), static_cast<uint32_t>(text.size()), &atom) == 0)
            KovPlayerSetStandardException(atom, 0, "Error");
    }
    return 0;
}

// Builds texts such as "ApplicationClass.foo is not a method", or with brackets for an index. If
// the name can't be converted, the class name and the reason alone are used.
void referenceError(ObjectClass* self, Atom name, const std::string& reason, int32_t number) {
    std::string text;
    try {
        const std::string key = self->GetContext()->ToText(name);
        text = std::string(self->Descriptor()->name) + (isIndex(name) ? "[" + key + "] is " : "." + key + " is ") + reason;
    } catch (...) {
        text = std::string(self->Descriptor()->name) + " " + reason;
    }
    Atom atom = 0;
    if (KovAtomFromUTF8(text.data(), static_cast<uint32_t>(text.size()), &atom) == 0)
        KovPlayerSetStandardException(atom, number, "ReferenceError");
}

// Calls member `wanted` for the name atom; a missing member raises the reference error.
Atom callMember(ObjectClass* self, Atom name, const std::string& wanted, bool invocation, int32_t argc,
                const Atom* argv) {
    if (NativeFunction f = self->FindMember(wanted)) return guarded(f, self, argc, argv);
    if (invocation) {
        referenceError(self, name, "not a method", 1006);
        return 0;
    }
    // Swaps the first letter to see whether the other accessor exists. For a missing "getWidth",
    // an existing "setWidth" makes the property write-only and none makes it undefined; a missing
    // setter with a getter makes it read-only. "get_index" and "set_index" pair up the same way.
    std::string opposite = wanted;
    if (!opposite.empty() && (opposite[0] == 'g' || opposite[0] == 's')) opposite[0] = opposite[0] == 'g' ? 's' : 'g';
    if (opposite == wanted || !self->FindMember(opposite))
        referenceError(self, name, "not defined", 1065);
    else if (wanted[0] == 'g')
        referenceError(self, name, "write-only", 1077);
    else
        referenceError(self, name, "read-only", 1074);
    return 0;
}

void* cbContextOf(void* object) { return asObject(object)->GetContext(); }

void* cbConstruct(void* context, KovAtom className, int32_t argc, const KovAtom* argv) {
    auto* ctx = static_cast<Context*>(context);
    ObjectClass* cls = nullptr;
    try {
        cls = ctx->FindClass(ctx->ToText(className));
    } catch (const std::bad_alloc&) {
        stopForMemory();
    } catch (...) {
        return nullptr;
    }
    if (!cls) return nullptr;
    Object* made = nullptr;
    try {
        made = cls->Construct(argc, argv);
    } catch (...) {
        // The lambda rethrows the exception this catch block is handling, so guarded() translates
        // it like a failure of a native member. made stays null and the player gets no object.
        guarded([](ObjectClass*, int32_t, const Atom*) -> Atom { throw; }, cls, 0, nullptr);
    }
    return made;
}

KovAtom cbClassName(void* object) {
    const ClassDescriptor* d = asObject(object)->Descriptor();
    const char* name = d ? d->name : "Object";
    Atom atom = 0;
    KovAtomFromUTF8(name, static_cast<uint32_t>(std::char_traits<char>::length(name)), &atom);
    return atom;
}

// Objects made for script through cbConstruct end here, unless marked as host-owned; class objects
// carry that mark from their constructor.
void cbRelease(void* object) {
    Object* o = asObject(object);
    if (!o->IsHostOwned()) delete o;
}

// Adds up what the name offers: 1 readable, 2 writable, 4 callable, and 16 if QueryMember agrees
// for a member that was found. A property "width" with "getWidth" and "setWidth" gives 3, before
// any 16.
int32_t cbMemberFlags(void* object, KovAtom name) {
    ObjectClass* self = asClass(object);
    if (!self) return 0;
    int32_t flags = 0;
    auto add = [&](const std::string& member, int32_t bit) {
        if (self->FindMember(member)) {
            flags |= bit;
            if (self->QueryMember(member.c_str())) flags |= 16;
        }
    };
    if (isIndex(name)) {
        add("get_index", 1);
        add("set_index", 2);
        return flags;
    }
    std::string n;
    try {
        n = self->GetContext()->ToText(name);
    } catch (const std::bad_alloc&) {
        stopForMemory();
    } catch (...) {
        return 0;
    }
    add(n, 4);
    add("get" + capitalised(n), 1);
    add("set" + capitalised(n), 2);
    return flags;
}

KovAtom cbGetProperty(void* object, KovAtom name) {
    ObjectClass* self = asClass(object);
    if (!self) return 0;
    // An index is not turned into a name: "get_index" gets the atom itself as its first argument.
    if (isIndex(name)) {
        const Atom argv[] = {0, name};
        return callMember(self, name, "get_index", false, 1, argv);
    }
    std::string n;
    try {
        n = self->GetContext()->ToText(name);
    } catch (const std::bad_alloc&) {
        stopForMemory();
    } catch (...) {
        return 0;
    }
    const Atom argv[] = {0};
    // Script reads "width", the member is "getWidth"; only the first letter changes.
    return callMember(self, name, "get" + capitalised(n), false, 0, argv);
}

int32_t cbSetProperty(void* object, KovAtom name, KovAtom value) {
    ObjectClass* self = asClass(object);
    if (!self) return 0;
    if (isIndex(name)) {
        const Atom argv[] = {0, name, value};
        return callMember(self, name, "set_index", false, 2, argv) != 0;
    }
    std::string n;
    try {
        n = self->GetContext()->ToText(name);
    } catch (const std::bad_alloc&) {
        stopForMemory();
    } catch (...) {
        return 0;
    }
    const Atom argv[] = {0, value};
    // The setter's result decides: an atom of 0, which is also what guarded() and a missing setter
    // give, tells the player that nothing was set.
    return callMember(self, name, "set" + capitalised(n), false, 1, argv) != 0;
}

KovAtom cbInvoke(void* object, KovAtom name, int32_t argc, const KovAtom* argv) {
    ObjectClass* self = asClass(object);
    if (!self) return 0;
    std::string n;
    try {
        n = self->GetContext()->ToText(name);
    } catch (const std::bad_alloc&) {
        stopForMemory();
    } catch (...) {
        return 0;
    }
    // The player's argv is handed on as it is, so it must already have the free slot 0 that the
    // native members expect.
    return callMember(self, name, n, true, argc, argv);
}

int32_t cbDelete(void* object, KovAtom value) {
    ObjectClass* self = asClass(object);
    // An object that is no class object, or a class without "_delete", answers 1 and nothing is
    // called.
    if (!self || !self->FindMember("_delete")) return 1;
    const Atom argv[] = {0, value};
    const Atom result = callMember(self, value, "_delete", true, 1, argv);
    Atom discarded = 0;
    // Takes away whatever exception the call left, so a failing delete shows as a 0 and not as a
    // script error.
    KovPlayerRetrieveException(&discarded);
    return result == KovAtomFromBool(true);
}

int32_t cbEvent(void* context, KovAtom a, KovAtom b, KovAtom c) {
    auto* ctx = static_cast<Context*>(context);
    // Found under the descriptor name "EventHandlerClass"; without that class or its "tarnEvent"
    // member the event counts as not handled.
    ObjectClass* handler = ctx->FindClass("EventHandler");
    NativeFunction f = handler ? handler->FindMember("tarnEvent") : nullptr;
    if (!f) return 0;
    const Atom argv[] = {0, a, b, c};
    const Atom r = guarded(f, handler, 3, argv);
    bool value = false;
    // A failed call gives atom 0; the answer is 1 only if the result converts without an error and
    // is true.
    return KovAtomToBool(r, &value) == 0 && value;
}

int32_t cbHasClass(void* context, KovAtom name, void** classObject) {
    auto* ctx = static_cast<Context*>(context);
    try {
        ObjectClass* cls = ctx->FindClass(ctx->ToText(name));
        if (!cls) return 0;
        // The pointer crosses as void* and asObject casts it back to Object*, so it has to leave
        // as exactly that type.
        if (classObject) *classObject = static_cast<Object*>(cls);
        return 1;
    } catch (const std::bad_alloc&) {
        stopForMemory();  // not a class that is not there
    } catch (...) {
        return 0;
    }
}

// Only members of the class's own descriptor whose name is "get" and an upper-case letter.
bool enumerable(const Member& m) {
    const std::string n = m.name;
    if (n == "get_index" || n == "_delete") return false;
    // "getWidth" qualifies; "get" alone is too short and "getter" has a lower-case fourth letter.
    return n.size() > 3 && n.compare(0, 3, "get") == 0 && std::isupper(static_cast<unsigned char>(n[3]));
}

// Walks the properties: a negative index or 0 starts at the first member, and -1 says there are no
// more. Members that are not enumerable are skipped but keep their number, so the indexes can have
// gaps.
int32_t cbNextMember(void* object, int32_t index) {
    ObjectClass* self = asClass(object);
    if (!self) return -1;
    const Member* members = self->Descriptor()->members;
    int32_t count = 0;
    while (members && members[count].name) ++count;
    // Indexes count from 1.
    for (int32_t next = index < 0 ? 1 : index + 1; next <= count; ++next)
        if (enumerable(members[next - 1])) return next;
    return -1;
}

KovAtom cbMemberAt(void* object, int32_t index, int32_t valueWanted) {
    ObjectClass* self = asClass(object);
    if (!self) return 0;
    const Member* members = self->Descriptor()->members;
    int32_t count = 0;
    while (members && members[count].name) ++count;
    if (index < 1 || index > count) return 0;
    const Member& m = members[index - 1];
    // The same index serves for value and name: the value comes from running the getter without
    // arguments.
    if (valueWanted) {
        const Atom argv[] = {0};
        return guarded(m.function, self, 0, argv);
    }
    // Undoes the naming of getters for the script: "getWidth" becomes "width". Indexes from
    // cbNextMember lead to names that start with "get".
    std::string name = std::string(m.name).substr(3);
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    Atom atom = 0;
    KovAtomFromUTF8(name.data(), static_cast<uint32_t>(name.size()), &atom);
    return atom;
}

// Filled by position, so the order must match the fields of KovObjectModelCallbacks.
const KovObjectModelCallbacks kCallbacks{2,           cbContextOf,   cbConstruct,   cbClassName, cbRelease,
                                         cbMemberFlags, cbGetProperty, cbSetProperty, cbInvoke,    cbDelete,
                                         cbEvent,     cbHasClass,    cbNextMember,  cbMemberAt};

}  // namespace

const KovObjectModelCallbacks& Callbacks() { return kCallbacks; }

}  // namespace MiniDOM

// ---- the program's classes ----

namespace {

const MiniDOM::Member kObjectMembers[] = {
    {"toString",
     [](MiniDOM::ObjectClass* self, int32_t, const MiniDOM::Atom*) -> MiniDOM::Atom {
         // Uses the descriptor of the actual object, so the application object answers "[DOMObject
         // ApplicationClass]" through this shared member.
         return self->GetContext()->FromText(std::string("[DOMObject ") + self->Descriptor()->name + "]");
     }},
    {nullptr, nullptr}};
const MiniDOM::ClassDescriptor kObjectDescriptor{"Object", nullptr, kObjectMembers};

// Carries the application pointer to the static member functions, which have nothing but self to
// work from. It has no destructor that deletes it.
class ApplicationClass : public MiniDOM::ObjectClass {
public:
    ApplicationClass(MiniDOM::Context* context, IApplication* application);
    IApplication* application;
};

const MiniDOM::Member kApplicationMembers[] = {
    {"fyrCallBackReady",
     [](MiniDOM::ObjectClass* self, int32_t, const MiniDOM::Atom*) -> MiniDOM::Atom {
         // The cast holds because this member table belongs to the descriptor that
         // ApplicationClass passes to its base.
         static_cast<ApplicationClass*>(self)->application->Ready();
         return self->GetContext()->Canonical();
     }},
    {"externalAppExit",
     [](MiniDOM::ObjectClass* self, int32_t argc, const MiniDOM::Atom* argv) -> MiniDOM::Atom {
         // The code is the second argument; a call without it is refused like a bad conversion.
         if (argc < 2) throw static_cast<int>(kKovErrBadArgument);
         // argv[2] is the second argument, as slot 0 is not counted.
         const int32_t code = self->GetContext()->ToInt32(argv[2]);
         static_cast<ApplicationClass*>(self)->application->Exit(code);
         return self->GetContext()->Canonical();
     }},
    {nullptr, nullptr}};
const MiniDOM::ClassDescriptor kApplicationDescriptor{"ApplicationClass", &kObjectDescriptor, kApplicationMembers};

ApplicationClass::ApplicationClass(MiniDOM::Context* context, IApplication* app)
    : ObjectClass(context, &kApplicationDescriptor), application(app) {}

// invoke(call name, request id, values...): a call of the content for the front controller.
const MiniDOM::Member kExtensionMgrMembers[] = {
    {"invoke",
     [](MiniDOM::ObjectClass* self, int32_t argc, const MiniDOM::Atom* argv) -> MiniDOM::Atom {
         MiniDOM::Context* ctx = self->GetContext();
         PymRequest request;
         if (argc >= 1) request.name = ctx->ToText(argv[1]);
         // i runs up to argc inclusive because of the free slot 0: with argc 3 the values are
         // argv[2] and argv[3]. They are passed on as text, whatever their type in the script.
         for (int32_t i = 2; i <= argc; ++i) request.arguments.AppendText(ctx->ToText(argv[i]));
         PymFrontController::GetInstance()->HandleContentCall(request);
         return ctx->Canonical();
     }},
    {nullptr, nullptr}};
const MiniDOM::ClassDescriptor kExtensionMgrDescriptor{"ExtensionMgrClass", &kObjectDescriptor, kExtensionMgrMembers};


struct DomState {
    MiniDOM::Context* context = nullptr;
    ApplicationClass* application = nullptr;
};
// The state is created on first use, so it does not depend on the order in which static objects
// are set up.
DomState& dom() {
    static DomState state;
    return state;
}

}  // namespace

void KhbDomInit(KovPlayer* player, IApplication* application, IWindowMgr* windowManager) {
    // The context must come first: each class object links itself to it while being constructed.
    auto* context = new MiniDOM::Context(player, "com.talvo.khb.controller.gateway");
    dom().context = context;
    dom().application = new ApplicationClass(context, application);
    new KovWindowClass(context, windowManager);
    // The pointer is not kept here; the constructor has linked the object to the context, where
    // FindClass finds it by name.
    new MiniDOM::ObjectClass(context, &kExtensionMgrDescriptor);
    new MiniDOM::ObjectClass(context, &KyrMgrDescriptor());
}

const MiniDOM::ClassDescriptor& KhbObjectDescriptor() { return kObjectDescriptor; }

MiniDOM::Context* KhbDomContext() { return dom().context; }

// Forgets the pointers and deletes nothing. From then on SendRequestToContent returns at once,
// until KhbDomInit runs again.
void KhbDomReset() { dom() = DomState{}; }

void SendRequestToContent(const PymRequest& request) {
    MiniDOM::Context* context = dom().context;
    // Before KhbDomInit or after KhbDomReset the request is dropped without a log line.
    if (!context) return;
    try {
        const MiniDOM::Atom gateway = context->GetClassObject("com.talvo.khb.controller.gateway.Application");
        // Two more than the arguments: slot 0 stays free and slot 1 takes the request name. A
        // request with two arguments gives an array of four and an argc of three.
        std::vector<MiniDOM::Atom> argv(request.arguments.Count() + 2, 0);
        argv[1] = context->FromText(request.name);
        for (size_t i = 0; i < request.arguments.Count(); ++i) argv[i + 2] = context->FromText(request.arguments.Text(i));
        context->InvokeMethod(gateway, "sendRequestToAS", static_cast<int32_t>(request.arguments.Count() + 1), argv.data());
    } catch (const MiniDOM::asexception& e) {
        // A script exception ends here as a log entry, so the caller is not told that the request
        // failed. Error codes thrown as int are not caught and go on to the caller.
        DORV_LOG_FATAL(std::string("Catch a exception from AS:") + e.what());
    }
}
