// A host product of the tests' own: name, family, version and bit as given, destination tokens
// from a table, store folders as given.
#pragma once

#include "kitharbor/DorvProduct.h"

#include <string>

namespace extension_test {

// Stands in for a host product with answers fixed by its constructor arguments, so a test needs no
// real host. The path, key and version range are worked out from the name and version. A test
// fills `table` and the store folders before the code under test asks for them, and reads `asked`
// afterwards to see which token requests came in.
class TestProduct : public CDorvProduct {
public:
    TestProduct(std::u16string name, std::u16string version, std::u16string family = u"", int32_t bit = 0)
        : m_productName(std::move(name)), m_version(std::move(version)), m_family(std::move(family)) {
        m_bit = bit;
        // Uses the member because `name` has already been moved from. "Quill" becomes "Quill Nv6".
        SetName(m_productName + u" Nv6");
    }
    void GetProductName(std::u16string& out) const override { out = m_productName; }
    void GetAppPath(std::u16string& out) const override { out = u"C:\\Program Files\\" + m_productName + u"\\"; }
    void GetVersion(CDorvVersionNumber& out) const override { out.Parse(m_version.c_str()); }
    void GetFamilyName(std::u16string& out) const override { out = m_family; }
    bool IsInstalled() const override { return true; }
    bool IsProductPath(const std::u16string&) const override { return false; }
    bool CanRemoveFolder(const std::u16string&) const override { return true; }
    void ReloadExtensions() override {}
    bool RequiresRestartForFile(const std::u16string&, bool) const override { return false; }
    bool RequiresRestart(const CDorvExtension*, bool) const override { return false; }
    void GetProductKey(std::u16string& out) const override { out = DorvLowerCase(m_productName); }
    bool IsManageable() const override { return true; }
    // Both ends are the product's own version, so the range holds just that one.
    void GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const override {
        minimum.Parse(m_version.c_str());
        maximum.Parse(m_version.c_str());
    }
    // Adds the table to what the caller's map already holds, without clearing it.
    void GetTokens(const std::u16string& filePath, const std::u16string& folder, CDorvStringMap& tokens) override {
        asked.push_back(filePath + u"|" + folder);
        for (const auto& [name, value] : table)
            tokens.SetAt(name, value);
    }
    void SetStoreFolders(const std::u16string& machine, const std::u16string& user) {
        m_machineStoreFolder = machine;
        m_userStoreFolder = user;
    }

    CDorvStringMap table;  // lower-case token names without "$"
    // One "filePath|folder" entry per GetTokens call, in call order.
    std::vector<std::u16string> asked;

private:
    std::u16string m_productName, m_version, m_family;
};

}  // namespace extension_test
