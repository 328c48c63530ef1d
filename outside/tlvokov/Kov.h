// The embedded player `Kov` (stand-in): plays an interface content in a stage window of the
// message-queue layer (platform/window) and lets the program that hosts it add script objects
// through a table of 13 callbacks.
//
// Atoms are 32-bit handles of script values, valid for the life of the process. Kinds:
// 1 undefined, 2 null, 3 bool, 4 integer, 5 text, 6 integer index (a property key that is a
// number), 7 host object, 8 content object. The canonical atom 256 is "no value" (undefined).
//
// The content is a script in the folder given to KovPlayerLoadComponent (file "Kitharbor.kvc"),
// written in the small line-based language described in ContentScript.h.
#pragma once

#include "platform/window/Window.h"

#include <cstdint>

extern "C" {

typedef uint32_t KovAtom;
typedef struct KovPlayer KovPlayer;

enum {
    kKovAtomUndefined = 256,
    kKovAtomNull = 257,
    kKovAtomTrue = 258,
    kKovAtomFalse = 259,
};
enum {
    kKovKindUndefined = 1,
    kKovKindNull = 2,
    kKovKindBool = 3,
    kKovKindInteger = 4,
    kKovKindText = 5,
    kKovKindIndex = 6,
    kKovKindHostObject = 7,
    kKovKindContentObject = 8,
};
// Results of the functions that answer a code.
enum {
    kKovOk = 0,
    kKovErrNotInitialized = 1,
    kKovErrNoContent = 2,
    kKovErrBadContent = 3,
    kKovErrWrongKind = 4,
    kKovErrBadText = 5,
    kKovErrBadArgument = 6,
};

// The initialisation record: {3, 0, 0}.
struct KovInitRecord {
    int32_t version;
    int32_t reserved1;
    int32_t reserved2;
};
// The creation record of a stage window: kind 1, then zeros.
struct KovStageCreateRecord {
    int32_t kind;
    int32_t reserved;
    uint8_t flags[2];
};

// The table of callbacks through which the player reaches a host's objects (version 2).
struct KovObjectModelCallbacks {
    int32_t version;
    void* (*contextOf)(void* object);
    void* (*construct)(void* context, KovAtom className, int32_t argc, const KovAtom* argv);
    KovAtom (*className)(void* object);
    void (*release)(void* object);
    int32_t (*memberFlags)(void* object, KovAtom name);
    KovAtom (*getProperty)(void* object, KovAtom name);
    int32_t (*setProperty)(void* object, KovAtom name, KovAtom value);
    KovAtom (*invoke)(void* object, KovAtom name, int32_t argc, const KovAtom* argv);
    int32_t (*deleteProperty)(void* object, KovAtom value);
    int32_t (*event)(void* context, KovAtom a, KovAtom b, KovAtom c);
    int32_t (*hasClass)(void* context, KovAtom name, void** classObject);
    int32_t (*nextMember)(void* object, int32_t index);
    KovAtom (*memberAt)(void* object, int32_t index, int32_t valueWanted);
};

// Registers the stage window class "com.talvo.kov.stage" and the player's messages. 0 on
// success; a record other than {3, 0, 0} is refused.
int32_t KovInitialize(const KovInitRecord* record);
// Forgets every player, object model and the stage class.
void KovTerminate(void);

KovPlayer* KovPlayerFromStageHWND(platform::window::HWND stage);
// Loads "Kitharbor.kvc" from `folder` (a Windows path text, UTF-16; translated by the shell
// layer), runs its "load" handler and posts itself the start of the content ("start" handler).
// 0 on success, kKovErrNoContent when the file is missing or unreadable, kKovErrBadContent
// when it is not a well-formed content (the reason is kept, KovPlayerLastError).
int32_t KovPlayerLoadComponent(KovPlayer* player, const char16_t* folder);
const char* KovPlayerLastError(KovPlayer* player);

// Adds a host object model under `name`. Extend answers nonzero when a model of that name is
// already there; Add always adds.
int32_t KovPlayerExtendObjectModel(KovPlayer* player, void* context, const char* name,
                                   const KovObjectModelCallbacks* callbacks);
int32_t KovPlayerAddPluginObjectModel(KovPlayer* player, void* context, const char* name,
                                      const KovObjectModelCallbacks* callbacks);

// The content object of a dotted name ("gateway" of the content), or 0 with a pending
// ReferenceError.
KovAtom KovObjectGetClassObject(KovAtom name);
// Calls a method of a content object with argv[1..argc]; the result, or undefined with a
// pending exception.
KovAtom KovObjectInvokeMethod(KovAtom object, KovAtom method, int32_t argc, const KovAtom* argv);
// The host drops an object: the player forgets every atom that refers to it.
void KovObjectDisconnect(void* object);

int32_t KovAtomToBool(KovAtom atom, bool* out);
int32_t KovAtomToInt32(KovAtom atom, int32_t* out);
// With `buffer` null stores the byte length of the text form in *length; else copies at most
// *length bytes (no terminating zero) and stores the number copied.
int32_t KovAtomToUTF8(KovAtom atom, char* buffer, uint32_t* length);
KovAtom KovAtomFromBool(bool value);
int32_t KovAtomFromUTF8(const char* text, uint32_t length, KovAtom* out);
KovAtom KovAtomFromInt32(int32_t value);
KovAtom KovAtomFromIndex(int32_t index);
KovAtom KovAtomFromHostObject(void* object);
KovAtom KovAtomGetCanonical(int32_t which);
int32_t KovAtomGetKind(KovAtom atom);

// Raises a script exception (for the content when a host call runs, else for the host).
void KovPlayerSetStandardException(KovAtom text, int32_t number, const char* typeName);
// Takes a pending exception meant for the host: 1 and its text atom ("<type> #<number>:
// <text>"), or 0.
int32_t KovPlayerRetrieveException(KovAtom* out);

// Tests: the lines the content wrote with "trace", oldest first; null past the end.
const char* KovPlayerTraceLine(KovPlayer* player, int32_t index);

}  // extern "C"
