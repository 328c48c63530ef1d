/*
 * Reads a stream in 4096-byte blocks, pushes them through a fresh Expat parser and hands its
 * callbacks on to the event handler. A Context on parse's stack links the two, and its stopped
 * flag separates a handler's wish to end from a malformed document.
 */
#include "kitharbor/pkg/ExpatXMLParser.h"

#include <expat.h>

#include <memory>

namespace pkg {

namespace {

struct Context {
    IXMLParser_EventHandler* handler;
    XML_Parser parser;
    bool stopped = false;
};

void stopOn(Context& c, int result) {
    // Expat makes XML_Parse report an error after a stop, so the flag set here is what lets parse
    // tell it from a real one.
    if (result == -1 && !c.stopped) {
        c.stopped = true;
        XML_StopParser(c.parser, XML_FALSE);
    }
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& c = *static_cast<Context*>(data);
    IXMLParser_EventHandler::Attributes list;
    for (int i = 0; attributes[i]; i += 2)
        list.emplace_back(attributes[i], attributes[i + 1]);
    stopOn(c, c.handler->startElement(name, list));
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
    auto& c = *static_cast<Context*>(data);
    stopOn(c, c.handler->endElement(name));
}

void XMLCALL onText(void* data, const XML_Char* text, int length) {
    auto& c = *static_cast<Context*>(data);
    // The text is not null-terminated, and one run may arrive in several calls.
    stopOn(c, c.handler->characterData(text, length));
}

}  // namespace

void ExpatXMLParser::parse(std::istream& input) {
    m_failed = false;
    if (!m_handler)
        return;
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate("UTF-8"),
                                                                   XML_ParserFree);
    Context context{m_handler, parser.get()};
    XML_SetUserData(parser.get(), &context);
    XML_SetElementHandler(parser.get(), onStart, onEnd);
    XML_SetCharacterDataHandler(parser.get(), onText);
    char buffer[4096];
    for (;;) {
        input.read(buffer, sizeof buffer);
        const std::streamsize got = input.gcount();
        // A short read ends the input; for exactly 4096 bytes a second pass sends zero bytes
        // marked last, so Expat can still finish.
        const bool last = got < std::streamsize(sizeof buffer);
        if (XML_Parse(parser.get(), buffer, int(got), last) == XML_STATUS_ERROR) {
            m_failed = !context.stopped;
            if (m_failed)
                m_handler->parseError(XML_ErrorString(XML_GetErrorCode(parser.get())));
            return;
        }
        if (last || context.stopped)
            return;
    }
}

}  // namespace pkg
