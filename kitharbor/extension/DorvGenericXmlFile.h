// A host configuration file in plain XML (toolbars, document types, tag libraries, insert bar,
// help books, tool panels), loaded into a generic element tree and saved back in the host's own
// form.
//
// Host files are not strictly well-formed: raw ampersands and apostrophes are common. The
// parser (CDorvGenericXMLParser) keeps the file's raw characters in every value and text; the
// save undoes the writer's "&amp;" and "&apos;" so a file loaded and saved unchanged keeps its
// form.
#pragma once

#include "kitharbor/zrfc/DorvXml.h"

#include <string>
#include <vector>

class CDorvGenericXmlFile : public CDorvXmlFile {
public:
    // Nesting deeper than this stops a load with an error (the tree, its writer and its
    // destructor walk recursively).
    static constexpr size_t kMaxDepth = 256;

    CDorvGenericXmlFile();
    CDorvGenericXmlFile(const CDorvGenericXmlFile& other);

    CDorvXmlObject* Clone() const override { return new CDorvGenericXmlFile(*this); }
    void GetName(std::u16string& out) const override { out.clear(); }
    void Write(int, std::u16string&) const override {}

    // 0 on success (a malformed file is kept as far as it was read), -1 when the file cannot be
    // read, -2 when it nests deeper than kMaxDepth.
    int Load(const char16_t* path) override;
    // 0, or -1 when the file cannot be opened for writing (a read-only file is made writable).
    int Save(const char16_t* path) override;

    const std::u16string& GetPath() const { return m_path; }

    // The parser's stack of open elements; the document itself stays at its bottom.
    void PushOpenElement(CDorvXmlObject* element) { m_open.push_back(element); }
    CDorvXmlObject* TopOpenElement() const { return m_open.empty() ? nullptr : m_open.back(); }
    void PopOpenElement() {
        if (m_open.size() > 1)
            m_open.pop_back();
    }
    size_t OpenElementCount() const { return m_open.size(); }

private:
    std::u16string m_path;
    std::vector<CDorvXmlObject*> m_open;
};
