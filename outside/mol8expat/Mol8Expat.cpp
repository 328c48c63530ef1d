// The XML engine stand-in: Debian's Expat behind the engine's procedure table. Most entries are
// Expat's own functions; the few wrappers below keep the engine from loading anything outside
// the document and fill the entries Expat has no function for.
#include <expat.h>

#include <cstring>
#include <mutex>
#include <string>

#include "outside/mol8expat/Mol8ExpatTypes.h"

namespace {

static_assert(sizeof(XML_Char) == sizeof(char), "the engine is a UTF-8 build");

XML_Parser hardened(XML_Parser parser) {
    if (parser != nullptr) XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    return parser;
}

XML_Parser parserCreate(const XML_Char* encoding) { return hardened(XML_ParserCreate(encoding)); }
XML_Parser parserCreateMM(const XML_Char* encoding, const XML_Memory_Handling_Suite* memory,
                          const XML_Char* separator) {
    return hardened(XML_ParserCreate_MM(encoding, memory, separator));
}
XML_Parser parserCreateNS(const XML_Char* encoding, XML_Char separator) {
    return hardened(XML_ParserCreateNS(encoding, separator));
}
XML_Bool parserReset(XML_Parser parser, const XML_Char* encoding) {
    const XML_Bool done = XML_ParserReset(parser, encoding);
    hardened(parser);
    return done;
}
// No external entity is ever parsed.
XML_Parser externalEntityParserCreate(XML_Parser, const XML_Char*, const XML_Char*) { return nullptr; }
void keepNoExternalEntityRefHandler(XML_Parser, XML_ExternalEntityRefHandler) {}
void keepNoExternalEntityRefHandlerArg(XML_Parser, void*) {}
int setParamEntityParsing(XML_Parser parser, enum XML_ParamEntityParsing parsing) {
    if (parsing != XML_PARAM_ENTITY_PARSING_NEVER) return 0;
    return XML_SetParamEntityParsing(parser, parsing);
}
enum XML_Error useForeignDTD(XML_Parser, XML_Bool useDTD) {
    return useDTD ? XML_ERROR_FEATURE_REQUIRES_XML_DTD : XML_ERROR_NONE;
}

// Entries without an Expat counterpart.
enum XML_Error getExtendedErrorCode(XML_Parser parser) { return XML_GetErrorCode(parser); }
void keepNoHandler(XML_Parser, void*) {}
// A macro in Expat's header.
void* getUserData(XML_Parser parser) { return XML_GetUserData(parser); }
int getLimit(XML_Parser, int) { return 0; }
int setLimit(XML_Parser, int, int) { return 0; }
int isValidXMLName(const char* name) {
    if (name == nullptr || *name == '\0') return 0;
    auto startChar = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
    };
    if (!startChar(static_cast<unsigned char>(name[0]))) return 0;
    for (const char* p = name + 1; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!startChar(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return 0;
    }
    return 1;
}

template <class F>
void* address(F f) {
    return reinterpret_cast<void*>(f);
}

// The table, in the order of Mol8Expat::kShortNames.
void* const* entries() {
    static void* const table[Mol8Expat::kNumberOfEntries] = {
        address(&XML_DefaultCurrent), address(&XML_ErrorString), address(&XML_ExpatVersion),
        address(&XML_ExpatVersionInfo), address(&XML_GetBase), address(&XML_GetBuffer),
        address(&XML_GetCurrentByteCount), address(&XML_GetCurrentByteIndex), address(&XML_GetCurrentColumnNumber),
        address(&XML_GetCurrentLineNumber), address(&XML_GetErrorCode), address(&getExtendedErrorCode),
        address(&XML_GetFeatureList), address(&XML_GetIdAttributeIndex), address(&XML_GetInputContext),
        address(&XML_GetSpecifiedAttributeCount), address(&getUserData), address(&XML_Parse),
        address(&XML_ParseBuffer), address(&parserCreate), address(&parserCreateMM), address(&parserCreateNS),
        address(&externalEntityParserCreate), address(&XML_FreeContentModel), address(&XML_MemMalloc),
        address(&XML_MemRealloc), address(&XML_MemFree), address(&XML_ParserFree), address(&parserReset),
        address(&XML_SetBase), address(&XML_SetUserData), address(&keepNoHandler), address(&useForeignDTD),
        address(&XML_UseParserAsHandlerArg), address(&XML_SetAttlistDeclHandler), address(&XML_SetElementDeclHandler),
        address(&XML_SetEntityDeclHandler), address(&XML_SetXmlDeclHandler), address(&XML_SetCdataSectionHandler),
        address(&XML_SetCharacterDataHandler), address(&XML_SetCommentHandler), address(&XML_SetDefaultHandler),
        address(&XML_SetDefaultHandlerExpand), address(&XML_SetDoctypeDeclHandler), address(&keepNoHandler),
        address(&keepNoHandler), address(&keepNoHandler), address(&XML_SetElementHandler), address(&XML_SetEncoding),
        address(&XML_SetEndCdataSectionHandler), address(&XML_SetEndDoctypeDeclHandler),
        address(&XML_SetEndElementHandler), address(&XML_SetEndNamespaceDeclHandler),
        address(&keepNoExternalEntityRefHandler), address(&keepNoExternalEntityRefHandlerArg),
        address(&keepNoHandler), address(&keepNoHandler), address(&XML_SetNamespaceDeclHandler),
        address(&XML_SetNotationDeclHandler), address(&XML_SetNotStandaloneHandler), address(&setParamEntityParsing),
        address(&XML_SetProcessingInstructionHandler), address(&keepNoHandler), address(&XML_SetReturnNSTriplet),
        address(&XML_SetSkippedEntityHandler), address(&XML_SetStartCdataSectionHandler),
        address(&XML_SetStartDoctypeDeclHandler), address(&XML_SetStartElementHandler),
        address(&XML_SetStartNamespaceDeclHandler), address(&XML_SetUnknownEncodingHandler),
        address(&XML_SetUnparsedEntityDeclHandler), address(&keepNoHandler), address(&getLimit), address(&setLimit),
        address(&keepNoHandler), address(&isValidXMLName)};
    return table;
}

std::mutex gMutex;
int32_t gClients = 0;
Mol8GetAddressProc gGetAddress = nullptr;

template <class Fn>
Fn coreProc(Mol8GetAddressProc getAddress, const char* name) {
    return reinterpret_cast<Fn>(getAddress("Nuk", name, name));
}

using RegisterProc = int32_t (*)(const char*, const char*, const char*, void*);
using UnregisterProc = int32_t (*)(const char*);

}  // namespace

extern "C" int32_t Mol8SharedExpatInitialize(Mol8GetAddressProc getAddress, uint32_t version, int32_t* status) {
    int32_t ignored = 0;
    int32_t& result = status != nullptr ? *status : ignored;
    std::lock_guard<std::mutex> guard(gMutex);
    if (getAddress == nullptr) return result = 1, 0;
    if ((version >> 24) != (Mol8Expat::kInterfaceVersion >> 24)) return result = 2, 0;
    if (gClients == 0 || getAddress != gGetAddress) {
        auto registerProc = coreProc<RegisterProc>(getAddress, "NukRegisterProcAddress");
        if (registerProc == nullptr) return result = 1, 0;
        for (size_t i = 0; i < Mol8Expat::kNumberOfEntries; ++i) {
            const std::string procedure = std::string("Mol8Expat_") + Mol8Expat::kShortNames[i];
            if (registerProc(Mol8Expat::kInterfaceName, Mol8Expat::kShortNames[i], procedure.c_str(), entries()[i]) !=
                0)
                return result = 3, 0;
        }
        gGetAddress = getAddress;
    }
    ++gClients;
    result = 0;
    return 1;
}

extern "C" void Mol8SharedExpatTerminate() {
    std::lock_guard<std::mutex> guard(gMutex);
    if (gClients == 0) return;
    if (--gClients > 0) return;
    auto unregisterProc = coreProc<UnregisterProc>(gGetAddress, "NukUnregisterInterface");
    if (unregisterProc != nullptr) unregisterProc(Mol8Expat::kInterfaceName);
    gGetAddress = nullptr;
}

namespace Mol8Expat {

int32_t activeClients() {
    std::lock_guard<std::mutex> guard(gMutex);
    return gClients;
}

}  // namespace Mol8Expat
