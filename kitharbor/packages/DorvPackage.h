// The installer's abstract extension package: build a package from files, list what a package
// holds and extract it into a folder. CDorvKtzPackage (zip based, "ktz") and CDorvKtpPackage
// (legacy, "ktp") implement it; CreatePackage makes one by kind (1 KTZ, 2 KTP).
#pragma once

#include "kitharbor/pkg/PackageException.h"
#include "kitharbor/zrfc/DorvString.h"

#include <cstdint>
#include <string>

class CDorvPackage {
public:
    static constexpr size_t kMaxPath = 260;

    CDorvPackage() = default;
    CDorvPackage(const CDorvPackage&) = delete;
    CDorvPackage& operator=(const CDorvPackage&) = delete;
    virtual ~CDorvPackage() = default;

    virtual int BeginPackage(const char16_t* packagePath, int version) = 0;
    virtual int AddEntry(const char16_t* relativePath, const char16_t* sourcePath, int reserved,
                         bool stripExtension) = 0;
    virtual int AddFile(const char16_t* sourcePath, int reserved, bool stripExtension) = 0;
    virtual int ListContents(CDorvStringVector& list) = 0;
    virtual int Extract(const char16_t* destinationFolder) = 0;
    virtual std::u16string GetUnpackFolder() = 0;
    virtual void SetPackagePath(const char16_t* path) { SetLimited(m_packagePath, path); }
    // Copies the path with its terminator into a buffer of at least 261 characters.
    virtual void GetPackagePath(char16_t* buffer) const;
    virtual void SetSourceRoot(const char16_t* folder) { SetLimited(m_sourceRoot, folder); }
    virtual void SetVersion(int version) { m_version = version; }
    virtual int GetVersion() const { return m_version; }
    virtual void SetCompression(int compression) { m_compression = compression; }
    virtual void SetCodePage(int codePage) { m_codePage = codePage; }
    virtual int GetCodePage() const { return m_codePage; }
    virtual int EndPackage() { return 0; }
    virtual void Reserved(int) {}

    // 1 for "ktz", 2 for "ktp" (without case), 0 otherwise and for null.
    static int GetPackageType(const char16_t* kind);
    // "ktz" for 1, "ktp" for 2, "unk" otherwise.
    static const char16_t* GetPackageTypeName(int kind);
    // A new CDorvKtzPackage for kind 1, a CDorvKtpPackage for any other; the caller deletes it.
    static CDorvPackage* CreatePackage(int kind, const char16_t* packagePath);

    const std::u16string& PackagePath() const { return m_packagePath; }
    int Compression() const { return m_compression; }
    // Why the last ListContents or Extract failed, when the package knows (kind none otherwise).
    const pkg::PackageFault& GetFault() const { return m_fault; }

protected:
    // Empties the field; stores a non-null text of at most 260 characters.
    static void SetLimited(std::u16string& field, const char16_t* text);

    std::u16string m_packagePath;
    std::u16string m_sourceRoot;
    int32_t m_codePage = 0;
    int32_t m_version = 3;
    int32_t m_compression = 1;
    pkg::PackageFault m_fault;
};
