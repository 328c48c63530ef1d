// The zip-based extension package ("ktz"). Files are staged in a private work folder under the
// user's temporary folder and packed by CDorvOS::ZipFolder; a package is unpacked by
// CDorvOS::UnzipToFolder into the unpack folder, listed from there and copied out by Extract.
#pragma once

#include "kitharbor/packages/DorvPackage.h"

class CDorvKtzPackage : public CDorvPackage {
public:
    explicit CDorvKtzPackage(const char16_t* packagePath = nullptr);
    ~CDorvKtzPackage() override;

    int BeginPackage(const char16_t* packagePath, int version) override;
    int AddEntry(const char16_t* relativePath, const char16_t* sourcePath, int reserved,
                 bool stripExtension) override;
    int AddFile(const char16_t* sourcePath, int reserved, bool stripExtension) override;
    int ListContents(CDorvStringVector& list) override;
    int Extract(const char16_t* destinationFolder) override;
    std::u16string GetUnpackFolder() override { return m_rawZipPath + u"_UNPACK"; }
    int EndPackage() override;

    const std::u16string& WorkFolder() const { return m_workFolder; }
    std::u16string StagingRoot() const { return m_rawZipPath + u"_PACKAGE"; }

private:
    int Unpack();
    void ListFolder(const std::u16string& folder, const std::u16string& relative,
                    CDorvStringVector& list);

    std::u16string m_rawZipPath;
    // The unpacked tree was moved out by Extract: a later Extract unpacks again.
    bool m_unpackMoved = false;
    std::u16string m_workFolder;
};
