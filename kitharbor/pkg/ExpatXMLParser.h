// An XML parser for the properties document over Expat (UTF-8): element and attribute names
// exactly as written, no namespace processing.
#pragma once

#include "kitharbor/pkg/PkgInterfaces.h"

namespace pkg {

class ExpatXMLParser : public IXMLParser {
public:
    void setEventHandler(IXMLParser_EventHandler* handler) override { m_handler = handler; }
    // Feeds the whole input; events stop once the handler answers -1. A document that is not
    // well-formed ends the events as well (the handler sees no more of it).
    void parse(std::istream& input) override;
    void reset() override { m_handler = nullptr; }
    bool lastParseFailed() const { return m_failed; }

private:
    IXMLParser_EventHandler* m_handler = nullptr;
    bool m_failed = false;
};

}  // namespace pkg
