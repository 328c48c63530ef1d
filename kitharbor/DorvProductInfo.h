// A product-information source: what a host product learns from outside its own tables (the
// host's folder and executable, its installed languages, the variables of its product-
// configuration file "KhbxConfig.xml"). CDorwProductInfoFromCorvane is the one source: the
// application list of the messaging library, the installed-products library, and the XML proxy
// of the front end, which parses the file into name and value pairs.
#pragma once

#include "kitharbor/zrfc/DorvXml.h"

#include <string>

class CDorvProductInfo {
public:
    virtual void GetValue(const std::u16string& name, std::u16string& value) = 0;
    virtual void GetInstallFolderName(std::u16string& folder, std::u16string& /*name*/) { GetInstallFolderName(folder); }
    virtual void GetInstallFolderName(std::u16string&) {}
    virtual void GetInstalledLanguages(const std::u16string&, std::u16string&) {}
    virtual void LoadTokens(CDorvStringMap&, bool) {}
    virtual bool ReadConfiguration(const std::u16string&, std::u16string&, bool) { return true; }

protected:
    // Owners delete the concrete class; the interface itself is never deleted.
    ~CDorvProductInfo() = default;
};

class CDorwProductInfoFromCorvane final : public CDorvProductInfo {
public:
    // The product's target name (ASCII, at most 263 characters are kept), the product's map of
    // configuration token names (may be null) and its configuration values; both maps stay the
    // product's.
    CDorwProductInfoFromCorvane(const std::u16string& targetName, CDorvStringMap* tokenNames, CDorvStringMap* tokens);
    ~CDorwProductInfoFromCorvane() = default;

    // The proxy's value of `name`, empty when it has none; unchanged without a proxy.
    void GetValue(const std::u16string& name, std::u16string& value) override;
    // The application path of the target name in the messaging library's application list (cut
    // to 260 characters), split at its last backslash.
    void GetInstallFolderName(std::u16string& folder, std::u16string& name) override;
    void GetInstallFolderName(std::u16string& folder) override;
    // The languages the installed-products library knows for the folder.
    void GetInstalledLanguages(const std::u16string& folder, std::u16string& languages) override;
    // The proxy's pairs into `tokens` (names lower-cased unless `keepCase`), "/" turned into "\".
    void LoadTokens(CDorvStringMap& tokens, bool keepCase) override;
    // Reads folder\Configuration\KhbxConfig.xml (else folder\KhbxConfig.xml), or the mocked data
    // file when "Flag.useMock" lies in the application folder; an empty text empties the maps;
    // false when the proxy cannot parse the file.
    bool ReadConfiguration(const std::u16string& folder, std::u16string& configPath, bool keepCase) override;

    // Accepts a pair whose name holds "/" only when the value ends with the name's sub-path,
    // which both lose; see LoadTokens.
    static bool MatchVariablePath(std::u16string& name, std::u16string& value);
    const std::u16string& GetDataText() const { return m_dataText; }

private:
    void ReadMockedDataFile();
    void ReadConfigurationDataFile(const std::u16string& path);
    bool ReadDataFile(const std::u16string& path);

    std::u16string m_targetName;
    std::u16string m_dataText;
    char m_narrowTargetName[264] = {};
    CDorvStringMap* m_tokens;
    CDorvStringMap* m_tokenNames;
};
