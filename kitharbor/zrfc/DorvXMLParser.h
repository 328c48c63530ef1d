// The installer's XML reader: an Expat parser whose events reach virtual operations as UTF-16
// text. ParseFile first normalises the document line by line (lines trimmed, blank lines
// dropped, a subclass hook per line, a declaration put in front when there is none, optionally
// one wrapping element) and hands the result to Expat in one piece.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct XML_ParserStruct* XML_Parser;

class CDorvXMLParser {
public:
    CDorvXMLParser();
    CDorvXMLParser(const CDorvXMLParser&) = delete;
    CDorvXMLParser& operator=(const CDorvXMLParser&) = delete;
    virtual ~CDorvXMLParser();

    // Line hooks: a non-zero answer stops the parse with that value.
    virtual int PreprocessLine(std::u16string&) { return 0; }
    virtual int PreprocessCDataLine(std::u16string&) { return 0; }
    // `attributes`: name, value, name, value, ..., null.
    virtual void OnStartElement(const char16_t* name, const char16_t** attributes) = 0;
    virtual void OnEndElement(const char16_t*) {}
    virtual void OnCharacterData(const char16_t*, int) {}
    virtual void OnStartCData() {}
    virtual void OnEndCData() {}
    virtual void OnComment(const char16_t*) {}
    virtual void OnDefault(const char16_t*, int) {}
    // The start of a document type declaration (<!DOCTYPE name ...>); a reader that takes no
    // such declaration stops the parse here (StopParse). Nothing is ever resolved or fetched.
    virtual void OnDocumentType(const char16_t*) {}
    // Moves the attribute cursor one place and answers the string there.
    virtual const char16_t* NextAttributeValue();

    // 0 after the text was handed to Expat, -1 when the file cannot be read or is empty, -2
    // when a handler stopped the parse (StopParse), kIllFormedText when well-formed text is
    // required and the file's UTF-8 is not (GetErrorLine: the line of the first bad byte), or
    // the non-zero answer of a line hook.
    int ParseFile(const char16_t* path, bool wrap);
    static constexpr int kIllFormedText = -4;
    // Makes ParseFile refuse a file read as UTF-8 whose bytes are not well-formed UTF-8, instead
    // of reading each bad byte as U+FFFD.
    void SetRequireWellFormedText(bool on) { m_requireWellFormedText = on; }
    // Expat's status for `count` UTF-16 characters: 1 success, 0 error (see GetErrorText).
    int ParseText(const char16_t* text, size_t count, bool final);

    const char16_t* BeginAttributes(const char16_t** attributes);
    const char16_t* NextAttributeToken();

    const std::u16string& GetDeclaration() const { return m_declaration; }
    uint32_t GetEncoding() const { return m_encoding; }
    void SetAuxText(const std::u16string& text) { m_auxText = text; }
    const std::u16string& GetAuxText() const { return m_auxText; }
    void SetFirstFlag(bool on) { m_firstFlag = on; }
    bool GetSecondFlag() const { return m_secondFlag; }

    // After ParseFile or ParseText: true when Expat reported malformed XML, with its message,
    // line and column in the normalised text (empty when the document was well-formed).
    bool HasError() const { return !m_errorText.empty(); }
    const std::u16string& GetErrorText() const { return m_errorText; }
    // Whether a handler stopped the parse (GetErrorText then holds its reason).
    bool WasStopped() const { return m_stopped; }
    unsigned long GetErrorLine() const { return m_errorLine; }
    unsigned long GetErrorColumn() const { return m_errorColumn; }

    // Expat's callbacks (internal).
    struct Callbacks;

protected:
    // From a handler: ends the parse at once with `reason` as its error (no further events).
    void StopParse(const std::u16string& reason);

private:
    XML_Parser m_parser = nullptr;
    const char16_t** m_cursor = nullptr;
    std::u16string m_declaration;
    std::u16string m_auxText;
    bool m_firstFlag = true;
    bool m_secondFlag = false;
    uint32_t m_encoding;
    std::u16string m_errorText;
    unsigned long m_errorLine = 0;
    unsigned long m_errorColumn = 0;
    bool m_used = false;
    bool m_stopped = false;
    bool m_requireWellFormedText = false;
};
