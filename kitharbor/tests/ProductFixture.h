// A host product of the tests' own over the real base class: its configuration values, token
// names and configuration file are set by the test; the pure operations answer from fields.
#pragma once

#include "kitharbor/DorvProduct.h"

#include <string>

namespace product_test {

// The setters write straight into the base class's protected members, so a test can begin at any
// stage of a product's set-up without running the stages before it.
class ConfiguredProduct : public CDorvProduct {
public:
    explicit ConfiguredProduct(std::u16string productName = u"Tool", std::u16string version = u"12.0",
                               std::u16string target = u"tool-12.0")
        : m_productName(std::move(productName)), m_version(std::move(version)) {
        m_targetName = std::move(target);
        // Uses the member because the parameter has been moved from. The full name, "Tool Nv6",
        // differs from what GetProductName answers, "Tool".
        SetName(m_productName + u" Nv6");
    }
    void GetProductName(std::u16string& out) const override { out = m_productName; }
    bool IsInstalled() const override { return installed; }
    void GetAppPath(std::u16string& out) const override { out = appFolder; }
    bool IsProductPath(const std::u16string&) const override { return false; }
    bool CanRemoveFolder(const std::u16string&) const override { return true; }
    void ReloadExtensions() override {}
    bool RequiresRestartForFile(const std::u16string&, bool) const override { return false; }
    bool RequiresRestart(const CDorvExtension*, bool) const override { return false; }
    void GetProductKey(std::u16string& out) const override { out = DorvLowerCase(m_productName); }
    bool IsManageable() const override { return true; }
    void GetVersion(CDorvVersionNumber& out) const override { out.Parse(m_version.c_str()); }
    void GetFamilyName(std::u16string& out) const override { out = u"Family"; }
    // Both ends are the product's own version, so the range holds just that one version.
    void GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const override {
        minimum.Parse(m_version.c_str());
        maximum.Parse(m_version.c_str());
    }
    void GetExecutableName(std::u16string& out) const override { out = executableName; }
    // Ignores both strings and hands out whatever the test put into Resolved().
    void GetTokens(const std::u16string&, const std::u16string&, CDorvStringMap& tokens) override {
        CopyResolvedTokens(tokens);
    }

    // A configuration value; `fileVariable` also makes it one of the file's variables.
    void Set(const std::u16string& name, const std::u16string& value, bool fileVariable = true) {
        m_values[name] = value;
        // Passing false gives a value that is not listed among the file's variables.
        if (fileVariable)
            m_configTokenNames[name] = u"";
    }
    // Removes the value only; a name that Set listed as a file variable stays in
    // m_configTokenNames.
    void Unset(const std::u16string& name) { m_values.erase(name); }
    void SetConfigFile(const std::u16string& path) { m_configFilePath = path; }
    void SetBit(int32_t bit) { m_bit = bit; }
    // Sets the folders directly, in place of deriving them with SetUpStorePaths.
    void SetStoreFolders(const std::u16string& machine, const std::u16string& user) {
        m_machineStoreFolder = machine;
        m_userStoreFolder = user;
    }
    void SetFlagFolders(const std::u16string& machine, const std::u16string& user) {
        m_machineFlagFolder = machine;
        m_userFlagFolder = user;
    }
    // A reference to the live map, so tests can add tokens through it.
    CDorvStringMap& Resolved() { return m_resolvedTokens; }

    bool installed = true;
    // Ends with a backslash; with executableName it makes C:\apps\Tool\Tool.exe.
    std::u16string appFolder = u"C:\\apps\\Tool\\";
    std::u16string executableName = u"Tool.exe";

private:
    std::u16string m_productName, m_version;
};

}  // namespace product_test
