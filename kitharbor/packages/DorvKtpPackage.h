// The legacy extension package ("ktp"): an 8-byte header (version, compression) and file
// records, each file cut into blocks of at most 1024 bytes compressed one by one with zlib.
// Versions 2 to 4 are written, 1 to 4 read; version 4 keeps names in UTF-8.
#pragma once

#include "kitharbor/packages/DorvPackage.h"

class CDorvKtpPackage : public CDorvPackage {
public:
    explicit CDorvKtpPackage(const char16_t* packagePath = nullptr);

    int BeginPackage(const char16_t* packagePath, int version) override;
    int AddEntry(const char16_t* relativePath, const char16_t* sourcePath, int reserved,
                 bool stripExtension) override;
    int AddFile(const char16_t* sourcePath, int reserved, bool stripExtension) override;
    int ListContents(CDorvStringVector& list) override;
    int Extract(const char16_t* destinationFolder) override;
    std::u16string GetUnpackFolder() override { return std::u16string(); }
    int EndPackage() override { return 0; }
};
