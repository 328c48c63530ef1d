#include "kitharbor/extension/DorvGenericXMLParser.h"

#include "kitharbor/extension/DorvGenericXmlFile.h"
#include "kitharbor/zrfc/DorvString.h"

namespace {

bool isBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

std::u16string trim(const std::u16string& text) {
    size_t b = 0, e = text.size();
    while (b < e && isBlank(text[b]))
        ++b;
    while (e > b && isBlank(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

void replaceAll(std::u16string& text, const std::u16string& from, const std::u16string& to) {
    for (size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The declaration that the foundation's file parse puts ahead of a file without one.
constexpr const char16_t* kParserDeclaration = u"<?xml  version='1.0'  encoding='utf-8'  ?>";

}  // namespace

int CDorvGenericXMLParser::PreprocessLine(std::u16string& line) {
    replaceAll(line, u"&", u"&amp;");
    replaceAll(line, u"'", u"&apos;");
    return 0;
}

const char16_t* CDorvGenericXMLParser::NextAttributeValue() {
    const char16_t* value = CDorvXMLParser::NextAttributeValue();
    if (value == nullptr)
        return nullptr;
    m_value = value;
    for (char16_t& c : m_value)
        if (c == u'"')
            c = u'\'';
    return m_value.c_str();
}

void CDorvGenericXMLParser::OnStartElement(const char16_t* name, const char16_t** attributes) {
    if (m_document == nullptr || WasStopped())
        return;
    m_characterDataCount = 0;
    m_pendingBlanks.clear();
    if (m_document->OpenElementCount() > CDorvGenericXmlFile::kMaxDepth) {
        StopParse(u"elements nested too deeply");
        return;
    }
    CDorvXmlObject* open = m_document->TopOpenElement();
    if (DorvLowerCase(name) == u"comment") {
        auto* comment = new CDorvXmlComment;
        open->AddChild(comment);
        m_document->PushOpenElement(comment);
        m_insideCommentElement = true;
        return;
    }
    auto* element = new CDorvXmlObject(name);
    for (const char16_t* attribute = BeginAttributes(attributes); attribute != nullptr;
         attribute = NextAttributeToken()) {
        const std::u16string attributeName = attribute;
        const char16_t* value = NextAttributeValue();
        element->SetAttribute(attributeName, value ? value : u"");
    }
    open->AddChild(element);
    m_document->PushOpenElement(element);
}

void CDorvGenericXMLParser::OnEndElement(const char16_t* name) {
    if (m_document == nullptr || WasStopped())
        return;
    m_pendingBlanks.clear();
    CDorvXmlObject* open = m_document->TopOpenElement();
    if (DorvLowerCase(name) == u"comment") {
        m_insideCommentElement = false;
        m_document->PopOpenElement();
        return;
    }
    if (open == m_document)
        return;
    std::u16string openName;
    open->GetName(openName);
    if (DorvLowerCase(openName) != DorvLowerCase(name))
        return;
    m_document->PopOpenElement();
    if (m_characterDataCount > 0)
        open->SetExplicitEndTag(true);
}

void CDorvGenericXMLParser::OnCharacterData(const char16_t* text, int length) {
    if (m_document == nullptr || WasStopped() || length < 0)
        return;
    ++m_characterDataCount;
    CDorvXmlObject* open = m_document->TopOpenElement();
    std::u16string piece(text, static_cast<size_t>(length));
    if (m_insideCommentElement) {
        if (auto* comment = dynamic_cast<CDorvXmlComment*>(open)) {
            const size_t end = piece.find(u"</");
            if (end != std::u16string::npos)
                piece.erase(end);
            comment->SetText(comment->GetCommentText() + piece);
        }
        return;
    }
    if (open == m_document)
        return;  // text between top-level nodes
    if (m_insideCData) {
        const size_t end = piece.find(u"]]>");
        if (end != std::u16string::npos)
            piece.erase(end);
        if (piece.empty())
            return;
        open->SetText(open->GetText() + m_pendingBlanks + piece);
        m_pendingBlanks.clear();
        open->SetCData(true);
        return;
    }
    // Outside CDATA the text loses the blanks at its two ends; Expat hands a text over in
    // several pieces (at line ends and entity references), so blanks between pieces are held
    // back until more text follows.
    const std::u16string core = trim(piece);
    if (core.empty()) {
        if (!open->GetText().empty())
            m_pendingBlanks += piece;
        return;
    }
    const size_t lead = piece.find(core);
    std::u16string joined = open->GetText();
    if (!joined.empty())
        joined += m_pendingBlanks + piece.substr(0, lead);
    joined += core;
    m_pendingBlanks = piece.substr(lead + core.size());
    open->SetText(joined);
    open->SetCData(false);
}

void CDorvGenericXMLParser::OnComment(const char16_t* text) {
    if (m_document == nullptr || WasStopped())
        return;
    CDorvXmlObject* open = m_document->TopOpenElement();
    auto* comment = new CDorvXmlComment;
    comment->SetText(trim(text ? text : u""));
    (open ? open : m_document)->AddChild(comment);
}

void CDorvGenericXMLParser::OnDefault(const char16_t* text, int length) {
    if (m_document == nullptr || WasStopped() || length < 0)
        return;
    const std::u16string piece = trim(std::u16string(text, static_cast<size_t>(length)));
    if (piece.empty() || piece == kParserDeclaration)
        return;
    m_declaration += piece;
    m_declaration += u' ';
    if (piece.back() != u'>')
        return;
    // The piece's own blank goes: a declaration read from the file is written as it was.
    m_declaration.pop_back();
    if (CDorvXmlObject* open = m_document->TopOpenElement())
        open->AddChild(new CDorvXmlMisc(m_declaration));
    m_declaration.clear();
}
