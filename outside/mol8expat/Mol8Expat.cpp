// The XML engine stand-in: Debian's Expat behind the engine's procedure table. Each entry is a
// small function of the entry's own type that forwards to Expat; a few keep the engine from
// loading anything outside the document or fill the entries Expat has no function for.
#include <expat.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "outside/mol8expat/Mol8ExpatTypes.h"

namespace {

// Strings pass between Expat and the engine's handlers without conversion, so a build of Expat
// with wide characters has to stop here.
static_assert(sizeof(XML_Char) == sizeof(char), "the engine is a UTF-8 build");

// The records the entries hand across are laid out as Expat's.
static_assert(sizeof(Mol8XmlContent) == sizeof(XML_Content) && offsetof(Mol8XmlContent, name) == offsetof(XML_Content, name) &&
              offsetof(Mol8XmlContent, numberOfChildren) == offsetof(XML_Content, numchildren) &&
              offsetof(Mol8XmlContent, children) == offsetof(XML_Content, children));
// setUnknownEncodingHandler relies on this: the client's handler fills in Expat's own record
// through the engine's type. The part before data is checked only through the offset of data.
static_assert(sizeof(Mol8XmlEncoding) == sizeof(XML_Encoding) && offsetof(Mol8XmlEncoding, data) == offsetof(XML_Encoding, data) &&
              offsetof(Mol8XmlEncoding, convert) == offsetof(XML_Encoding, convert) &&
              offsetof(Mol8XmlEncoding, release) == offsetof(XML_Encoding, release));

// Every entry below is a function of exactly the entry type its clients call it through
// (Mol8ExpatTypes.h): calling a function through a pointer of another type is undefined, even
// where the two types differ only in the name of a pointed-to struct or in an enumeration
// standing for int. The entries translate the parser handle and forward to Expat.
XML_Parser expat(Mol8XmlParser parser) { return reinterpret_cast<XML_Parser>(parser); }
// The handle is Expat's own parser pointer under another type, so there is no wrapper to free and
// null stays null.
Mol8XmlParser mol8(XML_Parser parser) { return reinterpret_cast<Mol8XmlParser>(parser); }

// Each create entry that can yield a parser returns through here, which keeps external parameter
// entities and the external DTD subset unread. A failed creation arrives as null and is passed on
// as null.
Mol8XmlParser hardened(XML_Parser parser) {
    if (parser != nullptr) XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    return mol8(parser);
}

// Meant to be called from inside a handler: Expat then passes the markup of the current event to
// the default handler.
void defaultCurrent(Mol8XmlParser p) { XML_DefaultCurrent(expat(p)); }
// The text is Expat's own constant string and must not be freed. Code 0 and numbers outside
// Expat's error list give null.
const char* errorString(int code) { return XML_ErrorString(static_cast<XML_Error>(code)); }
const char* expatVersion() { return XML_ExpatVersion(); }
Mol8ExpatVersion expatVersionInfo() {
    const XML_Expat_Version v = XML_ExpatVersionInfo();
    return {v.major, v.minor, v.micro};
}
// The string belongs to the parser; callers must not free it.
const char* getBase(Mol8XmlParser p) { return XML_GetBase(expat(p)); }
// First half of a pair with parseBuffer: the caller writes at most length bytes here, then passes
// the number actually written to parseBuffer. Null means that no buffer could be given, and the
// reason is in getErrorCode.
void* getBuffer(Mol8XmlParser p, int length) { return XML_GetBuffer(expat(p), length); }
int getCurrentByteCount(Mol8XmlParser p) { return XML_GetCurrentByteCount(expat(p)); }
// Gives -1 when there is no current event position.
long getCurrentByteIndex(Mol8XmlParser p) { return XML_GetCurrentByteIndex(expat(p)); }
unsigned long getCurrentColumnNumber(Mol8XmlParser p) { return XML_GetCurrentColumnNumber(expat(p)); }
unsigned long getCurrentLineNumber(Mol8XmlParser p) { return XML_GetCurrentLineNumber(expat(p)); }
int getErrorCode(Mol8XmlParser p) { return XML_GetErrorCode(expat(p)); }
// No extended codes: answers GetErrorCode.
int getExtendedErrorCode(Mol8XmlParser p) { return XML_GetErrorCode(expat(p)); }
// Copies Expat's list into the engine's record type once, on the first call; the static keeps the
// array alive, so the pointer stays valid for later callers.
const Mol8Feature* getFeatureList() {
    static const std::vector<Mol8Feature> features = [] {
        std::vector<Mol8Feature> list;
        for (const XML_Feature* f = XML_GetFeatureList(); f != nullptr; ++f) {
            list.push_back({static_cast<int>(f->feature), f->name, f->value});
            // The end marker is copied before the loop stops, because callers walk the array until
            // they meet it and get no count.
            if (f->feature == XML_FEATURE_END) break;
        }
        return list;
    }();
    return features.data();
}
// An index into the name and value array of the start element handler, or -1 without an ID
// attribute. Names and values both count: if the second of two specified attributes is the ID,
// this gives 2 and getSpecifiedAttributeCount gives 4.
int getIdAttributeIndex(Mol8XmlParser p) { return XML_GetIdAttributeIndex(expat(p)); }
// The result points into the parser's own input buffer, so it is for use during the handler call
// only. When it is null, offset and size hold nothing to read.
const char* getInputContext(Mol8XmlParser p, int* offset, int* size) {
    return XML_GetInputContext(expat(p), offset, size);
}
int getSpecifiedAttributeCount(Mol8XmlParser p) { return XML_GetSpecifiedAttributeCount(expat(p)); }
void* getUserData(Mol8XmlParser p) { return XML_GetUserData(expat(p)); }
// A document may come in several pieces; isFinal is non-zero with the last, which may have length
// 0. Returns Expat's status: 0 for an error, 1 for success, 2 for a suspended parser.
int parse(Mol8XmlParser p, const char* text, int length, int isFinal) {
    return XML_Parse(expat(p), text, length, isFinal);
}
int parseBuffer(Mol8XmlParser p, int length, int isFinal) { return XML_ParseBuffer(expat(p), length, isFinal); }
// A null encoding leaves the choice to the document's own declaration or byte order mark.
Mol8XmlParser parserCreate(const char* encoding) { return hardened(XML_ParserCreate(encoding)); }
// A null memory suite selects the standard allocator, and a null separator leaves namespace
// processing off.
Mol8XmlParser parserCreateMM(const char* encoding, const Mol8MemoryHandlingSuite* memory, const char* separator) {
    if (memory == nullptr) return hardened(XML_ParserCreate_MM(encoding, nullptr, separator));
    // Expat copies the three functions out of the suite.
    const XML_Memory_Handling_Suite suite{memory->mallocFunction, memory->reallocFunction, memory->freeFunction};
    return hardened(XML_ParserCreate_MM(encoding, &suite, separator));
}
// Turns on namespace processing: with separator '|', element b in namespace urn:a is reported as
// "urn:a|b".
Mol8XmlParser parserCreateNS(const char* encoding, char separator) {
    return hardened(XML_ParserCreateNS(encoding, separator));
}
// No external entity is ever parsed.
Mol8XmlParser externalEntityParserCreate(Mol8XmlParser, const char*, const char*) { return nullptr; }
void freeContentModel(Mol8XmlParser p, Mol8XmlContent* model) {
    // The model is one Expat handed out through the element declaration handler.
    XML_FreeContentModel(expat(p), reinterpret_cast<XML_Content*>(model));
}
// These three use the allocator the parser was created with, so a block from here must be resized
// and freed through the same parser's entries, not with plain realloc or free.
void* memMalloc(Mol8XmlParser p, size_t size) { return XML_MemMalloc(expat(p), size); }
void* memRealloc(Mol8XmlParser p, void* pointer, size_t size) { return XML_MemRealloc(expat(p), pointer, size); }
void memFree(Mol8XmlParser p, void* pointer) { XML_MemFree(expat(p), pointer); }
void parserFree(Mol8XmlParser p) { XML_ParserFree(expat(p)); }
// A reset parser loses its handlers, except the one for unknown encodings, as well as its user
// data; clients must set them again before the next document.
unsigned char parserReset(Mol8XmlParser p, const char* encoding) {
    const XML_Bool done = XML_ParserReset(expat(p), encoding);
    // Comes after the reset, which initialises this setting again and would overwrite a value set
    // earlier. Only the call's effect is wanted, so its result is dropped.
    hardened(expat(p));
    return done;
}
// Expat keeps its own copy of the string, so the caller may free base afterwards. Returns 0 if
// that copy can't be made.
int setBase(Mol8XmlParser p, const char* base) { return XML_SetBase(expat(p), base); }
void setUserData(Mol8XmlParser p, void* userData) { XML_SetUserData(expat(p), userData); }
// The handler kinds this engine never has anything to report through.
void keepNoHandler(Mol8XmlParser, Mol8UnusedHandler) {}
// A foreign DTD would have to be loaded from outside the document, so asking for one gets the
// error code Expat itself gives when built without DTD support. Turning it off succeeds, as it is
// never on.
int useForeignDTD(Mol8XmlParser, unsigned char useDTD) {
    return useDTD ? XML_ERROR_FEATURE_REQUIRES_XML_DTD : XML_ERROR_NONE;
}
// From here on handlers receive the parser handle as their first argument instead of the user
// data, which getUserData still returns.
void useParserAsHandlerArg(Mol8XmlParser p) { XML_UseParserAsHandlerArg(expat(p)); }
// Handlers of plain C types are Expat's handler types themselves.
void setAttlistDeclHandler(Mol8XmlParser p, Mol8AttlistDeclHandler h) { XML_SetAttlistDeclHandler(expat(p), h); }
// The handler types differ only in the name of the model record, whose layout is asserted at the
// top. The handler takes over the model and must give it back through freeContentModel.
void setElementDeclHandler(Mol8XmlParser p, Mol8ElementDeclHandler h) {
    XML_SetElementDeclHandler(expat(p), reinterpret_cast<XML_ElementDeclHandler>(h));
}
void setEntityDeclHandler(Mol8XmlParser p, Mol8EntityDeclHandler h) { XML_SetEntityDeclHandler(expat(p), h); }
void setXmlDeclHandler(Mol8XmlParser p, Mol8XmlDeclHandler h) { XML_SetXmlDeclHandler(expat(p), h); }
void setCdataSectionHandler(Mol8XmlParser p, Mol8StartCdataSectionHandler start, Mol8EndCdataSectionHandler end) {
    XML_SetCdataSectionHandler(expat(p), start, end);
}
// The text handed to the handler has a length and no terminating zero, and one run of text may
// arrive in several calls.
void setCharacterDataHandler(Mol8XmlParser p, Mol8CharacterDataHandler h) {
    XML_SetCharacterDataHandler(expat(p), h);
}
void setCommentHandler(Mol8XmlParser p, Mol8CommentHandler h) { XML_SetCommentHandler(expat(p), h); }
// Setting this also stops the expansion of internal entities: their references go to the handler
// as written. setDefaultHandlerExpand leaves the expansion on.
void setDefaultHandler(Mol8XmlParser p, Mol8DefaultHandler h) { XML_SetDefaultHandler(expat(p), h); }
void setDefaultHandlerExpand(Mol8XmlParser p, Mol8DefaultHandler h) { XML_SetDefaultHandlerExpand(expat(p), h); }
void setDoctypeDeclHandler(Mol8XmlParser p, Mol8StartDoctypeDeclHandler start, Mol8EndDoctypeDeclHandler end) {
    XML_SetDoctypeDeclHandler(expat(p), start, end);
}
// Replaces both handlers, so a null for one clears it. The separate start and end entries change
// one and leave the other.
void setElementHandler(Mol8XmlParser p, Mol8StartElementHandler start, Mol8EndElementHandler end) {
    XML_SetElementHandler(expat(p), start, end);
}
// Works only before parsing starts; during a parse Expat returns 0 and keeps the encoding it has.
int setEncoding(Mol8XmlParser p, const char* encoding) { return XML_SetEncoding(expat(p), encoding); }
void setEndCdataSectionHandler(Mol8XmlParser p, Mol8EndCdataSectionHandler end) {
    XML_SetEndCdataSectionHandler(expat(p), end);
}
void setEndDoctypeDeclHandler(Mol8XmlParser p, Mol8EndDoctypeDeclHandler end) {
    XML_SetEndDoctypeDeclHandler(expat(p), end);
}
void setEndElementHandler(Mol8XmlParser p, Mol8EndElementHandler end) { XML_SetEndElementHandler(expat(p), end); }
void setEndNamespaceDeclHandler(Mol8XmlParser p, Mol8EndNamespaceDeclHandler end) {
    XML_SetEndNamespaceDeclHandler(expat(p), end);
}
// Nothing outside the document is loaded, so these keep nothing.
void keepNoExternalEntityRefHandler(Mol8XmlParser, Mol8ExternalEntityRefHandler) {}
void keepNoExternalEntityRefHandlerArg(Mol8XmlParser, void*) {}
void setNamespaceDeclHandler(Mol8XmlParser p, Mol8StartNamespaceDeclHandler start, Mol8EndNamespaceDeclHandler end) {
    XML_SetNamespaceDeclHandler(expat(p), start, end);
}
void setNotationDeclHandler(Mol8XmlParser p, Mol8NotationDeclHandler h) { XML_SetNotationDeclHandler(expat(p), h); }
// A handler that returns 0 stops the parse with a "not standalone" error.
void setNotStandaloneHandler(Mol8XmlParser p, Mol8NotStandaloneHandler h) {
    XML_SetNotStandaloneHandler(expat(p), h);
}
// Keeps clients from undoing what hardened set: any other mode is answered with 0, Expat's sign
// that the request had no effect, and the parser is left as it was.
int setParamEntityParsing(Mol8XmlParser p, int parsing) {
    if (parsing != XML_PARAM_ENTITY_PARSING_NEVER) return 0;
    return XML_SetParamEntityParsing(expat(p), XML_PARAM_ENTITY_PARSING_NEVER);
}
void setProcessingInstructionHandler(Mol8XmlParser p, Mol8ProcessingInstructionHandler h) {
    XML_SetProcessingInstructionHandler(expat(p), h);
}
// Matters only for parsers made with a namespace separator, and must be set before parsing. With
// '|', the prefixed name p:b in urn:a becomes "urn:a|b|p".
void setReturnNSTriplet(Mol8XmlParser p, int returnTriplet) { XML_SetReturnNSTriplet(expat(p), returnTriplet); }
void setSkippedEntityHandler(Mol8XmlParser p, Mol8SkippedEntityHandler h) {
    XML_SetSkippedEntityHandler(expat(p), h);
}
void setStartCdataSectionHandler(Mol8XmlParser p, Mol8StartCdataSectionHandler start) {
    XML_SetStartCdataSectionHandler(expat(p), start);
}
void setStartDoctypeDeclHandler(Mol8XmlParser p, Mol8StartDoctypeDeclHandler start) {
    XML_SetStartDoctypeDeclHandler(expat(p), start);
}
void setStartElementHandler(Mol8XmlParser p, Mol8StartElementHandler start) {
    XML_SetStartElementHandler(expat(p), start);
}
void setStartNamespaceDeclHandler(Mol8XmlParser p, Mol8StartNamespaceDeclHandler start) {
    XML_SetStartNamespaceDeclHandler(expat(p), start);
}
// Expat calls the handler for an encoding it doesn't know, with data as the first argument; a
// result of 0 ends the parse with an unknown encoding error.
void setUnknownEncodingHandler(Mol8XmlParser p, Mol8UnknownEncodingHandler h, void* data) {
    XML_SetUnknownEncodingHandler(expat(p), reinterpret_cast<XML_UnknownEncodingHandler>(h), data);
}
void setUnparsedEntityDeclHandler(Mol8XmlParser p, Mol8UnparsedEntityDeclHandler h) {
    XML_SetUnparsedEntityDeclHandler(expat(p), h);
}
// There are no adjustable limits here: getLimit reports 0 for every kind, and setLimit ignores the
// value and returns 0.
int getLimit(Mol8XmlParser, int) { return 0; }
int setLimit(Mol8XmlParser, int, int) { return 0; }
// Works on bytes: "a-1" gives 1, while "1a" gives 0 because a digit can't come first. Null and
// empty names give 0.
int isValidXMLName(const char* name) {
    if (name == nullptr || *name == '\0') return 0;
    auto startChar = [](unsigned char c) {
        // Bytes from 0x80 up are parts of multi-byte UTF-8 characters and are accepted without
        // decoding. The casts to unsigned char matter, since where char is signed such a byte
        // would be negative and fail this test.
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
    };
    if (!startChar(static_cast<unsigned char>(name[0]))) return 0;
    for (const char* p = name + 1; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!startChar(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return 0;
    }
    return 1;
}

// A table slot holding `f`, which must be exactly of the entry's type `Proc`.
template <class Proc, class F>
void* entry(F f) {
    // The conversion to void* drops the function's type, so this is the last place the compiler
    // can compare the two. It can't notice two rows of the same type that have changed places.
    static_assert(std::is_same_v<F, Proc>, "a table entry must be defined with the type it is called through");
    return reinterpret_cast<void*>(f);
}

// The table, in the order of Mol8Expat::kShortNames.
void* const* entries() {
    // Position is the only link between a name and its function, since slot i is registered under
    // short name i. A surplus row fails to compile, but a missing one moves the later rows up and
    // leaves a null at the end.
    static void* const table[Mol8Expat::kNumberOfEntries] = {
        entry<Mol8DefaultCurrentProc>(&defaultCurrent),
        entry<Mol8ErrorStringProc>(&errorString),
        entry<Mol8ExpatVersionProc>(&expatVersion),
        entry<Mol8ExpatVersionInfoProc>(&expatVersionInfo),
        entry<Mol8GetBaseProc>(&getBase),
        entry<Mol8GetBufferProc>(&getBuffer),
        entry<Mol8GetCurrentByteCountProc>(&getCurrentByteCount),
        entry<Mol8GetCurrentByteIndexProc>(&getCurrentByteIndex),
        entry<Mol8GetCurrentColumnNumberProc>(&getCurrentColumnNumber),
        entry<Mol8GetCurrentLineNumberProc>(&getCurrentLineNumber),
        entry<Mol8GetErrorCodeProc>(&getErrorCode),
        entry<Mol8GetExtendedErrorCodeProc>(&getExtendedErrorCode),
        entry<Mol8GetFeatureListProc>(&getFeatureList),
        entry<Mol8GetIdAttributeIndexProc>(&getIdAttributeIndex),
        entry<Mol8GetInputContextProc>(&getInputContext),
        entry<Mol8GetSpecifiedAttributeCountProc>(&getSpecifiedAttributeCount),
        entry<Mol8GetUserDataProc>(&getUserData),
        entry<Mol8ParseProc>(&parse),
        entry<Mol8ParseBufferProc>(&parseBuffer),
        entry<Mol8ParserCreateProc>(&parserCreate),
        entry<Mol8ParserCreateMMProc>(&parserCreateMM),
        entry<Mol8ParserCreateNSProc>(&parserCreateNS),
        entry<Mol8ExternalEntityParserCreateProc>(&externalEntityParserCreate),
        entry<Mol8FreeContentModelProc>(&freeContentModel),
        entry<Mol8ExpatMemMallocProc>(&memMalloc),
        entry<Mol8ExpatMemReallocProc>(&memRealloc),
        entry<Mol8ExpatMemFreeProc>(&memFree),
        entry<Mol8ParserFreeProc>(&parserFree),
        entry<Mol8ParserResetProc>(&parserReset),
        entry<Mol8SetBaseProc>(&setBase),
        entry<Mol8SetUserDataProc>(&setUserData),
        entry<Mol8SetUserHandlerErrorProc>(&keepNoHandler),
        entry<Mol8UseForeignDTDProc>(&useForeignDTD),
        entry<Mol8UseParserAsHandlerArgProc>(&useParserAsHandlerArg),
        entry<Mol8SetAttlistDeclHandlerProc>(&setAttlistDeclHandler),
        entry<Mol8SetElementDeclHandlerProc>(&setElementDeclHandler),
        entry<Mol8SetEntityDeclHandlerProc>(&setEntityDeclHandler),
        entry<Mol8SetXmlDeclHandlerProc>(&setXmlDeclHandler),
        entry<Mol8SetCdataSectionHandlerProc>(&setCdataSectionHandler),
        entry<Mol8SetCharacterDataHandlerProc>(&setCharacterDataHandler),
        entry<Mol8SetCommentHandlerProc>(&setCommentHandler),
        entry<Mol8SetDefaultHandlerProc>(&setDefaultHandler),
        entry<Mol8SetDefaultHandlerExpandProc>(&setDefaultHandlerExpand),
        entry<Mol8SetDoctypeDeclHandlerProc>(&setDoctypeDeclHandler),
        entry<Mol8SetDocTypeNameHandlerProc>(&keepNoHandler),
        entry<Mol8SetDocTypePublicIDHandlerProc>(&keepNoHandler),
        entry<Mol8SetDocTypeSystemIDHandlerProc>(&keepNoHandler),
        entry<Mol8SetElementHandlerProc>(&setElementHandler),
        entry<Mol8SetEncodingProc>(&setEncoding),
        entry<Mol8SetEndCdataSectionHandlerProc>(&setEndCdataSectionHandler),
        entry<Mol8SetEndDoctypeDeclHandlerProc>(&setEndDoctypeDeclHandler),
        entry<Mol8SetEndElementHandlerProc>(&setEndElementHandler),
        entry<Mol8SetEndNamespaceDeclHandlerProc>(&setEndNamespaceDeclHandler),
        entry<Mol8SetExternalEntityRefHandlerProc>(&keepNoExternalEntityRefHandler),
        entry<Mol8SetExternalEntityRefHandlerArgProc>(&keepNoExternalEntityRefHandlerArg),
        entry<Mol8SetExtErrorParmHandlerProc>(&keepNoHandler),
        entry<Mol8SetInternalEntityDeclHandlerProc>(&keepNoHandler),
        entry<Mol8SetNamespaceDeclHandlerProc>(&setNamespaceDeclHandler),
        entry<Mol8SetNotationDeclHandlerProc>(&setNotationDeclHandler),
        entry<Mol8SetNotStandaloneHandlerProc>(&setNotStandaloneHandler),
        entry<Mol8SetParamEntityParsingProc>(&setParamEntityParsing),
        entry<Mol8SetProcessingInstructionHandlerProc>(&setProcessingInstructionHandler),
        entry<Mol8SetPrologTokenRoleHandlerProc>(&keepNoHandler),
        entry<Mol8SetReturnNSTripletProc>(&setReturnNSTriplet),
        entry<Mol8SetSkippedEntityHandlerProc>(&setSkippedEntityHandler),
        entry<Mol8SetStartCdataSectionHandlerProc>(&setStartCdataSectionHandler),
        entry<Mol8SetStartDoctypeDeclHandlerProc>(&setStartDoctypeDeclHandler),
        entry<Mol8SetStartElementHandlerProc>(&setStartElementHandler),
        entry<Mol8SetStartNamespaceDeclHandlerProc>(&setStartNamespaceDeclHandler),
        entry<Mol8SetUnknownEncodingHandlerProc>(&setUnknownEncodingHandler),
        entry<Mol8SetUnparsedEntityDeclHandlerProc>(&setUnparsedEntityDeclHandler),
        entry<Mol8SetNamespaceResolverHandlerProc>(&keepNoHandler),
        entry<Mol8GetLimitProc>(&getLimit),
        entry<Mol8SetLimitProc>(&setLimit),
        entry<Mol8SetLimitHandlerProc>(&keepNoHandler),
        entry<Mol8IsValidXMLNameProc>(&isValidXMLName),
    };
    return table;
}

// Guards the two variables below. It is held while the core's register and unregister procedures
// run, so these must not call back into the functions here that lock it.
std::mutex gMutex;
// Successful initialisations not yet matched by a terminate.
int32_t gClients = 0;
// The lookup function of the last core the table was registered with; null whenever there are no
// clients.
Mol8GetAddressProc gGetAddress = nullptr;

// Asks the core for one of its own procedures. Fn has to be that procedure's real type, as nothing
// here can check it, and callers must test for null.
template <class Fn>
Fn coreProc(Mol8GetAddressProc getAddress, const char* name) {
    return reinterpret_cast<Fn>(getAddress("Nuk", name, name));
}

using RegisterProc = int32_t (*)(const char*, const char*, const char*, void*);
using UnregisterProc = int32_t (*)(const char*);

}  // namespace

// Returns 1 and status 0 on success, otherwise 0 with a status: 1 for a missing lookup or register
// procedure, 2 for another major version, 3 for a refused registration. The status pointer may be
// null.
extern "C" int32_t Mol8SharedExpatInitialize(Mol8GetAddressProc getAddress, uint32_t version, int32_t* status) {
    int32_t ignored = 0;
    int32_t& result = status != nullptr ? *status : ignored;
    std::lock_guard<std::mutex> guard(gMutex);
    // The comma stores the status first and then returns 0; the same form is used for the other
    // failures.
    if (getAddress == nullptr) return result = 1, 0;
    // Only the top byte has to agree: 0x02010000 and 0x02050000 match each other, but 0x03000000
    // matches neither.
    if ((version >> 24) != (Mol8Expat::kInterfaceVersion >> 24)) return result = 2, 0;
    // The table is registered for the first client and again when a different lookup function
    // comes in; otherwise a further client is only counted.
    if (gClients == 0 || getAddress != gGetAddress) {
        auto registerProc = coreProc<RegisterProc>(getAddress, "NukRegisterProcAddress");
        if (registerProc == nullptr) return result = 1, 0;
        for (size_t i = 0; i < Mol8Expat::kNumberOfEntries; ++i) {
            const std::string procedure = std::string("Mol8Expat_") + Mol8Expat::kShortNames[i];
            if (registerProc(Mol8Expat::kInterfaceName, Mol8Expat::kShortNames[i], procedure.c_str(), entries()[i]) !=
                0)
                return result = 3, 0;
        }
        // Stored only once every entry is registered, so after a failure the lookup function and
        // the client count are as before.
        gGetAddress = getAddress;
    }
    ++gClients;
    result = 0;
    return 1;
}

// Undoes one successful initialisation. With two clients the first call only lowers the count to 1
// and the second unregisters the interface; a call without clients does nothing.
extern "C" void Mol8SharedExpatTerminate() {
    std::lock_guard<std::mutex> guard(gMutex);
    if (gClients == 0) return;
    if (--gClients > 0) return;
    auto unregisterProc = coreProc<UnregisterProc>(gGetAddress, "NukUnregisterInterface");
    if (unregisterProc != nullptr) unregisterProc(Mol8Expat::kInterfaceName);
    // Cleared last, because finding the unregister procedure above still needs it.
    gGetAddress = nullptr;
}

namespace Mol8Expat {

// The count at the moment of the call; other threads may change it as soon as the lock is
// released.
int32_t activeClients() {
    std::lock_guard<std::mutex> guard(gMutex);
    return gClients;
}

}  // namespace Mol8Expat
