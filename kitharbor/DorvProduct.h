// A host product: one host application in one version, as the installer core and the extension
// model see it. This holds the members the extension model and its install steps use (names,
// version and bitness, the match test, the destination tokens, the store folders, the product
// id); the host lines derive from it.
#pragma once

#include "kitharbor/zrfc/DorvPath.h"
#include "kitharbor/zrfc/DorvVersionNumber.h"
#include "kitharbor/zrfc/DorvXml.h"

#include <cstdint>
#include <string>

class CDorvProduct {
public:
    CDorvProduct() = default;
    virtual ~CDorvProduct() = default;
    CDorvProduct(const CDorvProduct&) = delete;
    CDorvProduct& operator=(const CDorvProduct&) = delete;

    // The product name ("Quillmere", ...), which extensions name in their product entries.
    virtual void GetProductName(std::u16string& out) const = 0;
    // The application folder.
    virtual void GetAppPath(std::u16string& out) const = 0;
    virtual void GetVersion(CDorvVersionNumber& out) const = 0;
    // True when `name` is the product name (without letter case), the version lies within the
    // bounds (an empty bound is not tested) and `bit` is 0, the product's bit is 0, or both are
    // equal (1 for 32-bit, 2 for 64-bit).
    virtual bool MatchesProduct(const std::u16string& name, const std::u16string& minimum,
                                const std::u16string& maximum, int32_t bit) const;
    virtual void GetFamilyName(std::u16string& out) const = 0;
    // Adds the product's destination tokens for a file to `tokens`: lower-case token names
    // without their "$", each mapped to a folder.
    virtual void GetTokens(const std::u16string& filePath, const std::u16string& folder, CDorvStringMap& tokens) = 0;
    // The folder that holds the executable; the base of the destination tokens.
    virtual void GetExecutableFolder(std::u16string& out) const { GetAppPath(out); }

    // The display name ("Quillmere Nv6").
    const std::u16string& GetName() const { return m_name; }
    void SetName(const std::u16string& name) { m_name = name; }
    int32_t GetProductId() const { return m_productId; }
    void SetProductId(int32_t id) { m_productId = id; }
    // 0 not given, 1 32-bit, 2 64-bit.
    int32_t GetBit() const { return m_bit; }
    // The folders that hold the installation files of the product's extensions.
    const CDorvPath& GetMachineStoreFolder() const { return m_machineStoreFolder; }
    const CDorvPath& GetUserStoreFolder() const { return m_userStoreFolder; }

protected:
    std::u16string m_name;
    CDorvPath m_machineStoreFolder;
    CDorvPath m_userStoreFolder;
    int32_t m_bit = 0;
    int32_t m_productId = -1;
};
