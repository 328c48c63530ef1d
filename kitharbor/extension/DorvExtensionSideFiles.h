// Two small XML documents the installer keeps beside an extension: the enable-for-all file of a
// product (the installation files of its extensions enabled for all users) and the extension
// path file (the installed file paths and Tmvr identifiers of one extension). Both are written
// in UTF-8 with a byte-order mark; their entries are escaped ("&", "<", ">"), so that an XML
// reader finds the paths as they are.
#pragma once

#include "kitharbor/zrfc/DorvXml.h"

#include <string>

class CDorvEnableExtensionFile : public CDorvXmlFile {
public:
    CDorvEnableExtensionFile() = default;
    CDorvEnableExtensionFile(const CDorvEnableExtensionFile& other);
    CDorvXmlObject* Clone() const override { return new CDorvEnableExtensionFile(*this); }
    void GetName(std::u16string& out) const override { out = u"EnabledExtensionForEnableForALL"; }
    void Write(int level, std::u16string& out) const override;
    // To `path`, else to the file path; -1 when both are empty or the file cannot be written.
    int Save(const char16_t* path) override;
    int Load(const char16_t*) override { return 0; }

    const std::u16string& GetFilePath() const { return m_filePath; }
    void SetFilePath(const std::u16string& path) { m_filePath = path; }
    // Installation-file names, each set with the value "1" (ordered, no duplicates).
    CDorvStringMap& Names() { return m_names; }

private:
    std::u16string m_filePath;
    CDorvStringMap m_names;
};

class CDorvExtensionPaths : public CDorvXmlFile {
public:
    CDorvExtensionPaths() = default;
    // Copies the file path and the written sets; the plug-in set starts empty.
    CDorvExtensionPaths(const CDorvExtensionPaths& other);
    CDorvXmlObject* Clone() const override { return new CDorvExtensionPaths(*this); }
    void GetName(std::u16string& out) const override { out = u"Paths"; }
    void Write(int level, std::u16string& out) const override;
    // To `path`; without one to the file path, and when that cannot be written directly,
    // through the user's temporary folder and a move (which may ask the elevated daemon).
    int Save(const char16_t* path) override;
    int Load(const char16_t*) override { return 0; }

    const std::u16string& GetFilePath() const { return m_filePath; }
    void SetFilePath(const std::u16string& path) { m_filePath = path; }
    CDorvStringMap& InstalledFiles() { return m_files; }
    CDorvStringMap& TmvrIds() { return m_tmvrIds; }
    // Plug-in files, held for the installer core and never written.
    CDorvStringMap& PluginFiles() { return m_pluginFiles; }

private:
    std::u16string m_filePath;
    CDorvStringMap m_files;
    CDorvStringMap m_tmvrIds;
    CDorvStringMap m_pluginFiles;
};
