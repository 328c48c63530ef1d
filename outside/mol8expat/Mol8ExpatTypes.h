// What clients of the XML engine stand-in include: the parser handle, the handler signatures,
// the type of every entry of the engine's procedure table, the names of that table as the
// interface broker hands it out ("ZMol8ExpatInterface"), and the engine's two start-up entries
// (the library's ordinals 1 and 2).
//
// Each table entry is registered under its short name as member and "Mol8Expat_" followed by
// the short name as procedure. The entries behave as the Expat functions of the same names
// (UTF-8 text, XML_Char is char); entries without an Expat counterpart are listed with what
// they do below.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct Mol8XmlParserRecord;
using Mol8XmlParser = Mol8XmlParserRecord*;

// Handler signatures (as Expat's, in plain C types).
using Mol8StartElementHandler = void (*)(void* userData, const char* name, const char** attributes);
using Mol8EndElementHandler = void (*)(void* userData, const char* name);
using Mol8CharacterDataHandler = void (*)(void* userData, const char* text, int length);
using Mol8CommentHandler = void (*)(void* userData, const char* text);
using Mol8ProcessingInstructionHandler = void (*)(void* userData, const char* target, const char* data);
using Mol8StartCdataSectionHandler = void (*)(void* userData);
using Mol8EndCdataSectionHandler = void (*)(void* userData);
using Mol8DefaultHandler = void (*)(void* userData, const char* text, int length);
using Mol8StartDoctypeDeclHandler = void (*)(void* userData, const char* doctypeName, const char* systemId,
                                             const char* publicId, int hasInternalSubset);
using Mol8EndDoctypeDeclHandler = void (*)(void* userData);
using Mol8AttlistDeclHandler = void (*)(void* userData, const char* elementName, const char* attributeName,
                                        const char* attributeType, const char* defaultValue, int isRequired);
using Mol8EntityDeclHandler = void (*)(void* userData, const char* entityName, int isParameterEntity,
                                       const char* value, int valueLength, const char* base,
                                       const char* systemId, const char* publicId, const char* notationName);
using Mol8XmlDeclHandler = void (*)(void* userData, const char* version, const char* encoding, int standalone);
using Mol8UnparsedEntityDeclHandler = void (*)(void* userData, const char* entityName, const char* base,
                                               const char* systemId, const char* publicId,
                                               const char* notationName);
using Mol8NotationDeclHandler = void (*)(void* userData, const char* notationName, const char* base,
                                         const char* systemId, const char* publicId);
using Mol8StartNamespaceDeclHandler = void (*)(void* userData, const char* prefix, const char* uri);
using Mol8EndNamespaceDeclHandler = void (*)(void* userData, const char* prefix);
using Mol8NotStandaloneHandler = int (*)(void* userData);
using Mol8SkippedEntityHandler = void (*)(void* userData, const char* entityName, int isParameterEntity);
using Mol8ExternalEntityRefHandler = int (*)(Mol8XmlParser parser, const char* context, const char* base,
                                             const char* systemId, const char* publicId);
// The handler kinds the engine accepts and never calls (see the short names below).
using Mol8UnusedHandler = void (*)();

// Records the entries hand out or take, laid out as Expat's (enumerations as int).
struct Mol8XmlContent {
    int type;
    int quantifier;
    char* name;
    unsigned int numberOfChildren;
    Mol8XmlContent* children;
};
using Mol8ElementDeclHandler = void (*)(void* userData, const char* name, Mol8XmlContent* model);
struct Mol8XmlEncoding {
    int map[256];
    void* data;
    int (*convert)(void* data, const char* bytes);
    void (*release)(void* data);
};
using Mol8UnknownEncodingHandler = int (*)(void* encodingHandlerData, const char* name, Mol8XmlEncoding* info);
struct Mol8MemoryHandlingSuite {
    void* (*mallocFunction)(size_t size);
    void* (*reallocFunction)(void* pointer, size_t size);
    void (*freeFunction)(void* pointer);
};
struct Mol8ExpatVersion {
    int major;
    int minor;
    int micro;
};
struct Mol8Feature {
    int feature;
    const char* name;
    long value;
};

// The type of every table entry, in table order (see Mol8Expat::kShortNames). An entry is
// called through exactly this type and is defined with exactly this type. Enumerations of
// Expat are int here, XML_Bool is unsigned char.
using Mol8DefaultCurrentProc = void (*)(Mol8XmlParser parser);
using Mol8ErrorStringProc = const char* (*)(int code);
using Mol8ExpatVersionProc = const char* (*)();
using Mol8ExpatVersionInfoProc = Mol8ExpatVersion (*)();
using Mol8GetBaseProc = const char* (*)(Mol8XmlParser parser);
using Mol8GetBufferProc = void* (*)(Mol8XmlParser parser, int length);
using Mol8GetCurrentByteCountProc = int (*)(Mol8XmlParser parser);
using Mol8GetCurrentByteIndexProc = long (*)(Mol8XmlParser parser);
using Mol8GetCurrentColumnNumberProc = unsigned long (*)(Mol8XmlParser parser);
using Mol8GetCurrentLineNumberProc = unsigned long (*)(Mol8XmlParser parser);
using Mol8GetErrorCodeProc = int (*)(Mol8XmlParser parser);
using Mol8GetExtendedErrorCodeProc = int (*)(Mol8XmlParser parser);
using Mol8GetFeatureListProc = const Mol8Feature* (*)();
using Mol8GetIdAttributeIndexProc = int (*)(Mol8XmlParser parser);
using Mol8GetInputContextProc = const char* (*)(Mol8XmlParser parser, int* offset, int* size);
using Mol8GetSpecifiedAttributeCountProc = int (*)(Mol8XmlParser parser);
using Mol8GetUserDataProc = void* (*)(Mol8XmlParser parser);
// 1 (success) or 0 (error), as XML_Parse.
using Mol8ParseProc = int (*)(Mol8XmlParser parser, const char* text, int length, int isFinal);
using Mol8ParseBufferProc = int (*)(Mol8XmlParser parser, int length, int isFinal);
using Mol8ParserCreateProc = Mol8XmlParser (*)(const char* encoding);
using Mol8ParserCreateMMProc = Mol8XmlParser (*)(const char* encoding, const Mol8MemoryHandlingSuite* memory,
                                                 const char* namespaceSeparator);
using Mol8ParserCreateNSProc = Mol8XmlParser (*)(const char* encoding, char namespaceSeparator);
using Mol8ExternalEntityParserCreateProc = Mol8XmlParser (*)(Mol8XmlParser parser, const char* context,
                                                             const char* encoding);
using Mol8FreeContentModelProc = void (*)(Mol8XmlParser parser, Mol8XmlContent* model);
using Mol8ExpatMemMallocProc = void* (*)(Mol8XmlParser parser, size_t size);
using Mol8ExpatMemReallocProc = void* (*)(Mol8XmlParser parser, void* pointer, size_t size);
using Mol8ExpatMemFreeProc = void (*)(Mol8XmlParser parser, void* pointer);
using Mol8ParserFreeProc = void (*)(Mol8XmlParser parser);
using Mol8ParserResetProc = unsigned char (*)(Mol8XmlParser parser, const char* encoding);
using Mol8SetBaseProc = int (*)(Mol8XmlParser parser, const char* base);
using Mol8SetUserDataProc = void (*)(Mol8XmlParser parser, void* userData);
using Mol8SetUserHandlerErrorProc = void (*)(Mol8XmlParser parser, Mol8UnusedHandler handler);
using Mol8UseForeignDTDProc = int (*)(Mol8XmlParser parser, unsigned char useDTD);
using Mol8UseParserAsHandlerArgProc = void (*)(Mol8XmlParser parser);
using Mol8SetAttlistDeclHandlerProc = void (*)(Mol8XmlParser parser, Mol8AttlistDeclHandler handler);
using Mol8SetElementDeclHandlerProc = void (*)(Mol8XmlParser parser, Mol8ElementDeclHandler handler);
using Mol8SetEntityDeclHandlerProc = void (*)(Mol8XmlParser parser, Mol8EntityDeclHandler handler);
using Mol8SetXmlDeclHandlerProc = void (*)(Mol8XmlParser parser, Mol8XmlDeclHandler handler);
using Mol8SetCdataSectionHandlerProc = void (*)(Mol8XmlParser parser, Mol8StartCdataSectionHandler start,
                                                Mol8EndCdataSectionHandler end);
using Mol8SetCharacterDataHandlerProc = void (*)(Mol8XmlParser parser, Mol8CharacterDataHandler handler);
using Mol8SetCommentHandlerProc = void (*)(Mol8XmlParser parser, Mol8CommentHandler handler);
using Mol8SetDefaultHandlerProc = void (*)(Mol8XmlParser parser, Mol8DefaultHandler handler);
using Mol8SetDefaultHandlerExpandProc = void (*)(Mol8XmlParser parser, Mol8DefaultHandler handler);
using Mol8SetDoctypeDeclHandlerProc = void (*)(Mol8XmlParser parser, Mol8StartDoctypeDeclHandler start,
                                               Mol8EndDoctypeDeclHandler end);
using Mol8SetDocTypeNameHandlerProc = void (*)(Mol8XmlParser parser, Mol8UnusedHandler handler);
using Mol8SetDocTypePublicIDHandlerProc = void (*)(Mol8XmlParser parser, Mol8UnusedHandler handler);
using Mol8SetDocTypeSystemIDHandlerProc = void (*)(Mol8XmlParser parser, Mol8UnusedHandler handler);
using Mol8SetElementHandlerProc = void (*)(Mol8XmlParser parser, Mol8StartElementHandler start,
                                           Mol8EndElementHandler end);
using Mol8SetEncodingProc = int (*)(Mol8XmlParser parser, const char* encoding);
using Mol8SetEndCdataSectionHandlerProc = void (*)(Mol8XmlParser parser, Mol8EndCdataSectionHandler end);
using Mol8SetEndDoctypeDeclHandlerProc = void (*)(Mol8XmlParser parser, Mol8EndDoctypeDeclHandler end);
using Mol8SetEndElementHandlerProc = void (*)(Mol8XmlParser parser, Mol8EndElementHandler end);
using Mol8SetEndNamespaceDeclHandlerProc = void (*)(Mol8XmlParser parser, Mol8EndNamespaceDeclHandler end);
using Mol8SetExternalEntityRefHandlerProc = void (*)(Mol8XmlParser parser, Mol8ExternalEntityRefHandler handler);
using Mol8SetExternalEntityRefHandlerArgProc = void (*)(Mol8XmlParser parser, void* argument);
using Mol8SetExtErrorParmHandlerProc = void (*)(Mol8XmlParser parser, Mol8UnusedHandler handler);
using Mol8SetInternalEntityDeclHandlerProc = void (*)(Mol8XmlParser parser, Mol8UnusedHandler handler);
using Mol8SetNamespaceDeclHandlerProc = void (*)(Mol8XmlParser parser, Mol8StartNamespaceDeclHandler start,
                                                 Mol8EndNamespaceDeclHandler end);
using Mol8SetNotationDeclHandlerProc = void (*)(Mol8XmlParser parser, Mol8NotationDeclHandler handler);
using Mol8SetNotStandaloneHandlerProc = void (*)(Mol8XmlParser parser, Mol8NotStandaloneHandler handler);
using Mol8SetParamEntityParsingProc = int (*)(Mol8XmlParser parser, int parsing);
using Mol8SetProcessingInstructionHandlerProc = void (*)(Mol8XmlParser parser,
                                                         Mol8ProcessingInstructionHandler handler);
using Mol8SetPrologTokenRoleHandlerProc = void (*)(Mol8XmlParser parser, Mol8UnusedHandler handler);
using Mol8SetReturnNSTripletProc = void (*)(Mol8XmlParser parser, int returnTriplet);
using Mol8SetSkippedEntityHandlerProc = void (*)(Mol8XmlParser parser, Mol8SkippedEntityHandler handler);
using Mol8SetStartCdataSectionHandlerProc = void (*)(Mol8XmlParser parser, Mol8StartCdataSectionHandler start);
using Mol8SetStartDoctypeDeclHandlerProc = void (*)(Mol8XmlParser parser, Mol8StartDoctypeDeclHandler start);
using Mol8SetStartElementHandlerProc = void (*)(Mol8XmlParser parser, Mol8StartElementHandler start);
using Mol8SetStartNamespaceDeclHandlerProc = void (*)(Mol8XmlParser parser, Mol8StartNamespaceDeclHandler start);
using Mol8SetUnknownEncodingHandlerProc = void (*)(Mol8XmlParser parser, Mol8UnknownEncodingHandler handler,
                                                   void* encodingHandlerData);
using Mol8SetUnparsedEntityDeclHandlerProc = void (*)(Mol8XmlParser parser, Mol8UnparsedEntityDeclHandler handler);
using Mol8SetNamespaceResolverHandlerProc = void (*)(Mol8XmlParser parser, Mol8UnusedHandler handler);
using Mol8GetLimitProc = int (*)(Mol8XmlParser parser, int kind);
using Mol8SetLimitProc = int (*)(Mol8XmlParser parser, int kind, int value);
using Mol8SetLimitHandlerProc = void (*)(Mol8XmlParser parser, Mol8UnusedHandler handler);
using Mol8IsValidXMLNameProc = int (*)(const char* name);

// The broker's get-address procedure, handed to the initialise entry.
using Mol8GetAddressProc = void* (*)(const char* interfaceName, const char* memberName, const char* procedureName);

// Ordinal 1: starts the engine for one client and registers its procedure table with the
// broker reached through `getAddress` (looked up there as "Nuk" / "NukRegisterProcAddress").
// `version` is the interface version the client was written for; this engine serves 3.x
// (0x03050065 is 3.5.101) and refuses other major versions. Nonzero on success. `*status`
// receives 0 on success, 1 without a broker, 2 for a refused version, 3 when the broker
// refused a registration.
int32_t Mol8SharedExpatInitialize(Mol8GetAddressProc getAddress, uint32_t version, int32_t* status);
// Ordinal 2: ends one client's use; the last one unregisters the table from the broker.
void Mol8SharedExpatTerminate();

}  // extern "C"

namespace Mol8Expat {

inline constexpr const char* kInterfaceName = "ZMol8ExpatInterface";
inline constexpr uint32_t kInterfaceVersion = 0x03050065;
inline constexpr size_t kNumberOfEntries = 76;

// Short names in table order. Entries without an Expat function of the same name:
// "ParserCreate_MM" is the memory-suite variant of ParserCreate; "ExpatMemMalloc",
// "ExpatMemRealloc", "ExpatMemFree" are Expat's XML_MemMalloc/Realloc/Free;
// "GetExtendedErrorCode" answers GetErrorCode; "SetUserHandlerError", "SetExtErrorParmHandler",
// "SetPrologTokenRoleHandler", "SetNamespaceResolverHandler", "SetDocTypeNameHandler",
// "SetDocTypePublicIDHandler", "SetDocTypeSystemIDHandler", "SetLimitHandler" and
// "SetInternalEntityDeclHandler" (which current Expat replaced by SetEntityDeclHandler) take a parser
// and a handler and keep nothing (this engine never has anything to report through them);
// "GetLimit" (parser, kind) answers 0 and "SetLimit" (parser, kind, value) answers 0 (refused);
// "IsValidXMLName" (text) answers 1 for a name of the XML Name production (ASCII letters, '_'
// and ':' or any non-ASCII byte first; then also digits, '-' and '.').
//
// Safety: documents are outside input. The engine loads nothing from outside a document:
// "SetExternalEntityRefHandler" and "SetExternalEntityRefHandlerArg" keep nothing,
// "ExternalEntityParserCreate" answers null, "UseForeignDTD" with a true flag answers the
// "requested feature requires XML_DTD support" error, "SetParamEntityParsing" accepts only
// "never" (answers 0 otherwise); external entity references are skipped. Expat's own limits on
// entity expansion stay on.
inline constexpr const char* kShortNames[kNumberOfEntries] = {
    "DefaultCurrent", "ErrorString", "ExpatVersion", "ExpatVersionInfo", "GetBase", "GetBuffer",
    "GetCurrentByteCount", "GetCurrentByteIndex", "GetCurrentColumnNumber", "GetCurrentLineNumber",
    "GetErrorCode", "GetExtendedErrorCode", "GetFeatureList", "GetIdAttributeIndex", "GetInputContext",
    "GetSpecifiedAttributeCount", "GetUserData", "Parse", "ParseBuffer", "ParserCreate", "ParserCreate_MM",
    "ParserCreateNS", "ExternalEntityParserCreate", "FreeContentModel", "ExpatMemMalloc", "ExpatMemRealloc",
    "ExpatMemFree", "ParserFree", "ParserReset", "SetBase", "SetUserData", "SetUserHandlerError", "UseForeignDTD",
    "UseParserAsHandlerArg", "SetAttlistDeclHandler", "SetElementDeclHandler", "SetEntityDeclHandler",
    "SetXmlDeclHandler", "SetCdataSectionHandler", "SetCharacterDataHandler", "SetCommentHandler",
    "SetDefaultHandler", "SetDefaultHandlerExpand", "SetDoctypeDeclHandler", "SetDocTypeNameHandler",
    "SetDocTypePublicIDHandler", "SetDocTypeSystemIDHandler", "SetElementHandler", "SetEncoding",
    "SetEndCdataSectionHandler", "SetEndDoctypeDeclHandler", "SetEndElementHandler", "SetEndNamespaceDeclHandler",
    "SetExternalEntityRefHandler", "SetExternalEntityRefHandlerArg", "SetExtErrorParmHandler",
    "SetInternalEntityDeclHandler", "SetNamespaceDeclHandler", "SetNotationDeclHandler", "SetNotStandaloneHandler",
    "SetParamEntityParsing", "SetProcessingInstructionHandler", "SetPrologTokenRoleHandler", "SetReturnNSTriplet",
    "SetSkippedEntityHandler", "SetStartCdataSectionHandler", "SetStartDoctypeDeclHandler", "SetStartElementHandler",
    "SetStartNamespaceDeclHandler", "SetUnknownEncodingHandler", "SetUnparsedEntityDeclHandler",
    "SetNamespaceResolverHandler", "GetLimit", "SetLimit", "SetLimitHandler", "IsValidXMLName"};

// Table slots of the entries clients call.
enum Entry : size_t {
    ErrorStringEntry = 1,
    GetCurrentByteIndexEntry = 7,
    GetCurrentLineNumberEntry = 9,
    GetErrorCodeEntry = 10,
    ParseEntry = 17,
    ParserCreateNSEntry = 21,
    ParserFreeEntry = 27,
    SetBaseEntry = 29,
    SetUserDataEntry = 30,
    SetCharacterDataHandlerEntry = 39,
    SetCommentHandlerEntry = 40,
    SetElementHandlerEntry = 47,
    SetProcessingInstructionHandlerEntry = 61,
};

// Clients still holding the engine started (for tests).
int32_t activeClients();

}  // namespace Mol8Expat
