// Host configuration files in plain text (source formats, FTP extension map, extensions list):
// the whole file as one text, read and written in the document's code page, unchanged.
#pragma once

#include "kitharbor/zrfc/DorvXml.h"

#include <string>

// Base of the host's text configuration files.
class CDorvConfigFile : public CDorvXmlFile {
public:
    using CDorvXmlFile::CDorvXmlFile;
};

class CDorvTextConfigFile : public CDorvConfigFile {
public:
    CDorvTextConfigFile() = default;
    CDorvTextConfigFile(const CDorvTextConfigFile& other);

    CDorvXmlObject* Clone() const override { return new CDorvTextConfigFile(*this); }

    // 0, or -1 when the file cannot be opened.
    int Load(const char16_t* path) override;
    // The byte-order mark of the code page (when it has one) and the text in that code page;
    // -1 when the file cannot be opened for writing (a read-only file is not made writable).
    int Save(const char16_t* path) override;

    const std::u16string& GetText() const { return m_text; }
    void SetText(const std::u16string& text) { m_text = text; }
    const std::u16string& GetPath() const { return m_path; }

private:
    std::u16string m_text;
    std::u16string m_path;
};
