// The file map ("FileMap.xml"): four-character creator and type codes per file-name extension,
// read from every element named "mapping" (attributes "ext", "creator", "type").
#pragma once

#include "kitharbor/zrfc/DorvXMLParser.h"
#include "kitharbor/zrfc/DorvXml.h"

#include <array>
#include <cstdint>
#include <string>

using FourCharCode = std::array<uint8_t, 4>;

// The code's characters in the last bytes of the four, zeros in front. A text longer than four
// bytes keeps its first four; characters outside ASCII become "?" (one byte each).
FourCharCode FourCharCodeFromText(const char16_t* text);

class CDorvFileMapEntry : public CDorvXmlObject {
public:
    CDorvFileMapEntry() = default;
    CDorvXmlObject* Clone() const override;
    void GetName(std::u16string&) const override {}
    void Write(int, std::u16string&) const override {}

    void SetExtension(const std::u16string& extension) { m_extension = extension; }
    const std::u16string& GetExtension() const { return m_extension; }
    void SetCreator(const char16_t* text) { m_creator = FourCharCodeFromText(text); }
    void SetType(const char16_t* text) { m_type = FourCharCodeFromText(text); }
    const FourCharCode& GetCreator() const { return m_creator; }
    const FourCharCode& GetType() const { return m_type; }

private:
    std::u16string m_extension;
    FourCharCode m_creator{};
    FourCharCode m_type{};
};

class CDorvFileMap : public CDorvXmlFile {
public:
    CDorvFileMap() = default;
    CDorvXmlObject* Clone() const override;
    void GetName(std::u16string&) const override {}
    void Write(int, std::u16string&) const override {}
    // Adds the mappings of the file (entries already present stay): 0, or the parser's failure.
    int Load(const char16_t* path) override;
    // The first entry whose extension equals `extension` without case.
    bool FindMapping(const std::u16string& extension, uint8_t (&creator)[4], uint8_t (&type)[4]) const;
};

class CDorvFileMapXMLParser : public CDorvXMLParser {
public:
    explicit CDorvFileMapXMLParser(CDorvFileMap* map) : m_map(map) {}
    void OnStartElement(const char16_t* name, const char16_t** attributes) override;

private:
    CDorvFileMap* m_map;
};
