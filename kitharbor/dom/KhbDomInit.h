// The script object model of the interface content: native class objects with method tables
// mapped onto the player's host object models (13 callbacks), conversions between atoms and
// native values, native failures turned into script exceptions and script exceptions into
// native ones, and the program's calls into the content ("sendRequestToAS").
#pragma once

#include "outside/tlvokov/Kov.h"

#include <cstdint>
#include <exception>
#include <string>

class IApplication;
class IWindowMgr;
struct PymRequest;

namespace MiniDOM {

using Atom = KovAtom;
class ObjectClass;
class Context;

// A native method: (class object, argument count, vector whose element i is argument i).
using NativeFunction = Atom (*)(ObjectClass* self, int32_t argc, const Atom* argv);

struct Member {
    const char* name;
    NativeFunction function;
};

struct ClassDescriptor {
    const char* name;
    const ClassDescriptor* base;
    const Member* members;  // ended by a null name
};

// A script exception carried into native code.
class asexception : public std::exception {
public:
    explicit asexception(std::string text) : m_text(std::move(text)) {}
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    std::string m_text;
};

class Object {
public:
    Object(Context* context, const ClassDescriptor* descriptor);
    virtual ~Object();
    // Whether a member name is special to the object (never, in this program).
    virtual bool QueryMember(const char*) { return false; }

    Context* GetContext() const { return m_context; }
    const ClassDescriptor* Descriptor() const { return m_descriptor; }
    bool IsHostOwned() const { return m_hostOwned; }

protected:
    Context* m_context;
    const ClassDescriptor* m_descriptor;
    bool m_hostOwned = false;
};

class ObjectClass : public Object {
public:
    ObjectClass(Context* context, const ClassDescriptor* descriptor);
    // No class of this program makes instances.
    virtual Object* Construct(int32_t, const Atom*) { return nullptr; }
    // The member of that exact name in the descriptor or its bases, else null.
    NativeFunction FindMember(const std::string& name) const;
    ObjectClass* Next() const { return m_next; }

private:
    friend class Context;
    ObjectClass* m_next = nullptr;
};

class Context {
public:
    // Registers the object model with the player: KovPlayerExtendObjectModel, and when that
    // answers nonzero (or `addDirectly`), KovPlayerAddPluginObjectModel.
    Context(KovPlayer* player, const std::string& name, bool addDirectly = false);

    ObjectClass* FindClass(const std::string& name) const;
    Atom GetClassObject(const std::string& dottedName);
    // Invokes a content method; a pending script exception is thrown as asexception.
    Atom InvokeMethod(Atom object, const std::string& method, int32_t argc, const Atom* argv);

    bool ToBool(Atom atom);
    int32_t ToInt32(Atom atom);
    std::string ToText(Atom atom);
    Atom FromBool(bool value);
    Atom FromText(const char* text);
    Atom FromText(const std::string& text);
    Atom Canonical();
    // Throws asexception with the text of a pending script exception.
    void CheckException();

    void Link(ObjectClass* cls);
    KovPlayer* Player() const { return m_player; }
    const std::string& Name() const { return m_name; }

private:
    std::string m_name;
    ObjectClass* m_classes = nullptr;  // newest first
    KovPlayer* m_player;
};

// The callback table handed to the player.
const KovObjectModelCallbacks& Callbacks();

}  // namespace MiniDOM

// The base class "Object" of the program's classes (its method "toString").
const MiniDOM::ClassDescriptor& KhbObjectDescriptor();

// Creates the context "com.talvo.khb.controller.gateway" and the classes Application,
// KovWindow, ExtensionMgr and KyrMgr (in this order). Once, during start-up.
void KhbDomInit(KovPlayer* player, IApplication* application, IWindowMgr* windowManager);
// The process's context (null before KhbDomInit).
MiniDOM::Context* KhbDomContext();
// Calls the content: "sendRequestToAS" of "com.talvo.khb.controller.gateway.Application" with
// the call name and the texts; a script exception is logged (FATAL) and dropped.
void SendRequestToContent(const PymRequest& request);
// Forgets the context and classes (tests: a new player each test).
void KhbDomReset();
