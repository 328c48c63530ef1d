#include "kitharbor/extension/DorvTextConfigFile.h"

#include "kitharbor/zrfc/DorvFile.h"

CDorvTextConfigFile::CDorvTextConfigFile(const CDorvTextConfigFile& other)
    : CDorvConfigFile(other), m_text(other.m_text), m_path(other.m_path) {
    m_declaration = other.m_declaration;
    m_encoding = other.m_encoding;
}

int CDorvTextConfigFile::Load(const char16_t* path) {
    m_text.clear();
    m_path.clear();
    if (path == nullptr)
        return -1;
    CDorvFile file(GetEncoding());
    if (!file.Open(path, CFile::modeRead))
        return -1;
    file.ReadAll(m_text);
    file.Close();
    m_path = path;
    return 0;
}

int CDorvTextConfigFile::Save(const char16_t* path) {
    if (path == nullptr)
        return -1;
    CDorvFile file(GetEncoding());
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite))
        return -1;
    try {
        file.WriteByteOrderMark();
        file.WriteString(m_text);
        file.Close();
    } catch (const CFileException&) {
        return -1;
    }
    return 0;
}
