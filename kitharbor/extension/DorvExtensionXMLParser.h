// The installation-file reader: turns a KTI document into a CDorvExtension. The base reader
// rewrites the file line by line through FilterLine and FilterCdataLine and feeds the result to
// Expat; this class takes every start tag, end tag and text chunk, creates the model objects
// and attaches them through the extension's open-object stack. Faults of single attributes go
// to the warning and error lists (in document order); reading goes on.
//
// A document this reader cannot trust is refused as a whole: the parse stops and GetErrorText
// holds the reason (a resource text). That is a document type declaration (entity references
// would otherwise reach the model as raw text), a file read as UTF-8 that is not well-formed
// UTF-8 (ParseFile's kIllFormedText), and a name, value or text longer than the limits below:
// the model's texts go into the database rows, the host's lists and the messages to the hosts,
// none of which is meant for megabytes.
#pragma once

#include "kitharbor/zrfc/DorvString.h"
#include "kitharbor/zrfc/DorvXMLParser.h"
#include "kitharbor/zrfc/DorvXml.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CDorvExtension;
class CDorvExtensionFile;

class CDorvExtensionXMLParser : public CDorvXMLParser {
public:
    // `extension` is filled, not owned; a null extension makes every callback do nothing.
    explicit CDorvExtensionXMLParser(CDorvExtension* extension);
    ~CDorvExtensionXMLParser() override;

    // Rewrites one line outside CDATA: the bare word dynamic becomes dynamic="true", then the
    // extension's EscapeSpecialText; -3 for a line that holds "/ >".
    virtual int FilterLine(std::u16string& line);
    // -3 for a line that holds "/ >".
    virtual int FilterCdataLine(std::u16string& line);
    int PreprocessLine(std::u16string& line) override { return FilterLine(line); }
    int PreprocessCDataLine(std::u16string& line) override { return FilterCdataLine(line); }

    void OnStartElement(const char16_t* name, const char16_t** attributes) override;
    void OnEndElement(const char16_t* name) override;
    void OnCharacterData(const char16_t* text, int length) override;
    void OnStartCData() override { m_inCData = true; }
    void OnEndCData() override { m_inCData = false; }

    void OnDocumentType(const char16_t* name) override;

    // The limits, in UTF-16 units: a path attribute of a file entry ("source", "name",
    // "destination"), as a Windows path; an element or attribute name and a value that names or
    // numbers something ("name", "id", "version", "maxversion", "familyname" of any element);
    // any other attribute value (a command, a script) and the text of one element (description,
    // licence agreement and the like): the most a message to a host carries.
    static constexpr size_t kMaxPathLength = 260;
    static constexpr size_t kMaxNameLength = 1024;
    static constexpr size_t kMaxTextLength = 65536;

    bool IsRootSeen() const { return m_rootSeen != 0; }
    const CDorvStringVector& Warnings() const { return m_warnings; }
    const CDorvStringVector& Errors() const { return m_errors; }

    // The value of a root "name", "author", "extension" or "signature" attribute: "&lt;" "<",
    // "&gt;" ">", "&quot;" and "&apos;" "'", any double quote "'".
    static std::u16string UnescapeName(const std::u16string& value);

private:
    struct Attribute {
        std::u16string name;   // as written
        std::u16string lower;  // compared without letter case
        std::u16string value;  // double quotes already apostrophes
    };
    std::vector<Attribute> ReadAttributes(const char16_t** attributes);
    void ReadRoot(const std::u16string& element, const std::vector<Attribute>& attributes);
    void ReadFile(const std::vector<Attribute>& attributes);
    bool ReadItem(const std::u16string& lower, const char16_t** attributes);
    void ExpandFolderSource(CDorvExtensionFile* entry, const std::u16string& sourceFolder);
    void Warn(const std::u16string& attribute);
    // Stops the parse with `reason`; the document is refused.
    void Refuse(const std::u16string& reason) { StopParse(reason); }
    // False (and the document refused) when a name or value of the start tag is too long.
    bool WithinLimits(const std::u16string& element, const char16_t** attributes);
    // False (and the document refused) when the text that `text` holds now is too long.
    bool TextWithinLimit(const std::u16string& element, const std::u16string& text);
    void Error(const std::u16string& message) { m_errors.Add(message); }
    void ReadBool(bool& field, bool reset, const Attribute& attribute, const std::u16string& element);
    // Attaches `object` to the top when `attach`; pushes it when `open`. An object neither
    // attached nor opened is destroyed; one opened without a parent is kept until the end.
    void Place(CDorvXmlObject* object, bool attach, bool open);

    bool m_inComment = false;
    bool m_inDescription = false;
    bool m_inUiAccess = false;
    bool m_inCData = false;
    bool m_inLicenseAgreement = false;
    bool m_inDefaultLanguage = false;
    CDorvExtension* m_extension;
    int32_t m_rootSeen = 0;
    CDorvStringVector m_warnings;
    CDorvStringVector m_errors;
    std::vector<std::unique_ptr<CDorvXmlObject>> m_unattached;  // opened without a parent
};

// The default locale of the web-page editor: the application's own interface locale, else the
// product's "defaultlocale" key, else the interface language, else a code from the user's
// language id (LANGID: primary language in the low 10 bits, sublanguage above).
std::u16string QuillmereDefaultLocale(const CDorvStringMap* productKeys);
std::u16string DefaultLocaleFromLanguageId(uint16_t languageId);
// The user's default language id, taken from the locale the user's environment names.
uint16_t UserDefaultLanguageId();
