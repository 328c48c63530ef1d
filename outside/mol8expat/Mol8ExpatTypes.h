// What clients of the XML engine stand-in include: the parser handle, the handler and
// procedure signatures of the calls clients make, the names of the engine's procedure table as
// the interface broker hands it out ("ZMol8ExpatInterface"), and the engine's two start-up
// entries (the library's ordinals 1 and 2).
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

// Handler signatures (as Expat's).
using Mol8StartElementHandler = void (*)(void* userData, const char* name, const char** attributes);
using Mol8EndElementHandler = void (*)(void* userData, const char* name);
using Mol8CharacterDataHandler = void (*)(void* userData, const char* text, int length);
using Mol8CommentHandler = void (*)(void* userData, const char* text);
using Mol8ProcessingInstructionHandler = void (*)(void* userData, const char* target, const char* data);

// The entries clients call.
using Mol8ParserCreateNSProc = Mol8XmlParser (*)(const char* encoding, char namespaceSeparator);
using Mol8ParserFreeProc = void (*)(Mol8XmlParser parser);
using Mol8SetUserDataProc = void (*)(Mol8XmlParser parser, void* userData);
using Mol8SetBaseProc = int (*)(Mol8XmlParser parser, const char* base);
using Mol8SetElementHandlerProc = void (*)(Mol8XmlParser parser, Mol8StartElementHandler start,
                                           Mol8EndElementHandler end);
using Mol8SetCharacterDataHandlerProc = void (*)(Mol8XmlParser parser, Mol8CharacterDataHandler handler);
using Mol8SetCommentHandlerProc = void (*)(Mol8XmlParser parser, Mol8CommentHandler handler);
using Mol8SetProcessingInstructionHandlerProc = void (*)(Mol8XmlParser parser,
                                                         Mol8ProcessingInstructionHandler handler);
// 1 (success) or 0 (error), as XML_Parse.
using Mol8ParseProc = int (*)(Mol8XmlParser parser, const char* text, int length, int isFinal);
using Mol8GetErrorCodeProc = int (*)(Mol8XmlParser parser);
using Mol8ErrorStringProc = const char* (*)(int code);
using Mol8GetCurrentLineNumberProc = unsigned long (*)(Mol8XmlParser parser);
using Mol8GetCurrentByteIndexProc = long (*)(Mol8XmlParser parser);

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
