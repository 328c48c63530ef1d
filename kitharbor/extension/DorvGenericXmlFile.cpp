#include "kitharbor/extension/DorvGenericXmlFile.h"

#include "kitharbor/extension/DorvGenericXMLParser.h"
#include "kitharbor/zrfc/DorvFile.h"
#include "kitharbor/zrfc/DorvOS.h"

namespace {

// "&amp;" becomes "&" and "&apos;" "'", in one pass: what a replacement leaves is not looked at
// again, so an entity the file itself held ("&amp;apos;" once written) comes back as it was.
std::u16string undoWriterEntities(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 5, u"&amp;") == 0) {
            out += u'&';
            i += 5;
        } else if (text.compare(i, 6, u"&apos;") == 0) {
            out += u'\'';
            i += 6;
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace

CDorvGenericXmlFile::CDorvGenericXmlFile() { PushOpenElement(this); }

CDorvGenericXmlFile::CDorvGenericXmlFile(const CDorvGenericXmlFile& other)
    : CDorvXmlFile(other), m_path(other.m_path) {
    m_declaration = other.m_declaration;
    m_encoding = other.m_encoding;
    PushOpenElement(this);
}

int CDorvGenericXmlFile::Load(const char16_t* path) {
    m_path = path ? path : u"";
    CDorvGenericXMLParser parser(this);
    const int result = parser.ParseFile(path, false);
    m_open.resize(1);  // what the file left open belongs to the finished parse
    // The file is saved in the code page it was read in (its byte-order mark, else its
    // declaration, else the ANSI code page), so no character of it is lost on the way back.
    if (result == 0) {
        uint32_t marked = 0;
        CDorvFile file(GetEncoding());
        if (file.Open(path, CFile::modeRead) && CDorvFile::ReadByteOrderMark(file, marked))
            SetEncoding(marked);
        else
            SetEncoding(parser.GetEncoding());
    }
    return result;
}

int CDorvGenericXmlFile::Save(const char16_t* path) {
    if (path == nullptr)
        return -1;
    if (CDorvOS::PathExists(path) && CDorvOS::IsReadOnly(path))
        CDorvOS::MakeFileWritable(path);
    CDorvFile file(GetEncoding());
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite))
        return -1;
    try {
        file.WriteByteOrderMark();
        for (const CDorvXmlObject* child : m_children) {
            if (child == nullptr)
                continue;
            std::u16string written;
            child->Write(0, written);
            const std::u16string text = undoWriterEntities(written);
            file.WriteText(text.data(), text.size(), true);
        }
        file.Close();
    } catch (const CFileException&) {
        return -1;  // a short write is reported, not taken for a saved document
    }
    return 0;
}
