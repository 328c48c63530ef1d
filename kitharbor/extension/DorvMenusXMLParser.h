// The reader of the web-page editor host's menus file: builds the menu model (menu bars,
// menus, tools, items, separators, formats) and the shortcut lists of a CDorvMenusXmlFile.
// The host writes that file loosely (raw "&", "<%", bare "dynamic", a few broken lines); the
// line rewriting makes it readable and keeps the raw characters in the values, which the
// elements write back unescaped.
#pragma once

#include "kitharbor/zrfc/DorvXMLParser.h"

#include <string>

class CDorvMenusXmlFile;

class CDorvMenusXMLParser : public CDorvXMLParser {
public:
    explicit CDorvMenusXMLParser(CDorvMenusXmlFile* document) : m_document(document) {}

    int PreprocessLine(std::u16string& line) override;
    void OnStartElement(const char16_t* name, const char16_t** attributes) override;
    void OnEndElement(const char16_t* name) override;
    void OnComment(const char16_t* text) override;
    void OnDefault(const char16_t* text, int length) override;
    // The value with every double quote made an apostrophe.
    const char16_t* NextAttributeValue() override;

    // The menus parser's boolean: true when the value begins with one of "1YyTt".
    static bool IsTrue(const std::u16string& value);

private:
    CDorvMenusXmlFile* m_document;
    std::u16string m_declaration;
    std::u16string m_value;
};
