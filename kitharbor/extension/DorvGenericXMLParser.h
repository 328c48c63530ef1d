// The reader of plain host XML files: builds a generic element tree (CDorvXmlObject nodes,
// comments, declaration and document-type nodes) in a CDorvGenericXmlFile.
#pragma once

#include "kitharbor/zrfc/DorvXMLParser.h"

#include <string>

class CDorvGenericXmlFile;

class CDorvGenericXMLParser : public CDorvXMLParser {
public:
    explicit CDorvGenericXMLParser(CDorvGenericXmlFile* document) : m_document(document) {}

    // Every "&" becomes "&amp;" and every "'" "&apos;": values and texts keep the file's raw
    // characters after Expat has read them.
    int PreprocessLine(std::u16string& line) override;
    void OnStartElement(const char16_t* name, const char16_t** attributes) override;
    void OnEndElement(const char16_t* name) override;
    void OnCharacterData(const char16_t* text, int length) override;
    void OnStartCData() override { m_insideCData = true; }
    void OnEndCData() override { m_insideCData = false; }
    void OnComment(const char16_t* text) override;
    void OnDefault(const char16_t* text, int length) override;
    // The value with every double quote made an apostrophe (values are written between double
    // quotes).
    const char16_t* NextAttributeValue() override;

private:
    bool m_insideCommentElement = false;
    bool m_insideCData = false;
    int m_characterDataCount = 0;
    CDorvGenericXmlFile* m_document;
    // Blanks between two pieces of an element's text, kept only when more text follows, so the
    // text loses its outer blanks but not those inside it.
    std::u16string m_pendingBlanks;
    // Pieces of a declaration or document-type node until one ends with ">".
    std::u16string m_declaration;
    std::u16string m_value;
};
