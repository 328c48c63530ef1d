// Product information from the application list, the installed-products library and the
// product-configuration file parsed by the XML proxy.
#include "kitharbor/DorvProductInfo.h"

#include "kitharbor/Control/GetXMLProxy.h"
#include "kitharbor/DorvProductInfoFromStroqueLib.h"
#include "kitharbor/DorvProductLog.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/tambra/Specifier.h"
#include "kitharbor/zrfc/CodePage.h"
#include "kitharbor/zrfc/DorvFile.h"
#include "kitharbor/zrfc/DorvOS.h"

#include <new>

CDorwProductInfoFromCorvane::CDorwProductInfoFromCorvane(const std::u16string& targetName, CDorvStringMap* tokenNames,
                                                         CDorvStringMap* tokens)
    : m_targetName(targetName), m_tokens(tokens), m_tokenNames(tokenNames) {
    const size_t n = std::min<size_t>(targetName.size(), sizeof m_narrowTargetName - 1);
    for (size_t i = 0; i < n; ++i)
        m_narrowTargetName[i] = static_cast<char>(targetName[i] & 0xFF);
    m_narrowTargetName[n] = '\0';
}

void CDorwProductInfoFromCorvane::GetValue(const std::u16string& name, std::u16string& value) {
    CDorvGetXMLProxy* proxy = CDorvGetXMLProxy::GetInstance();
    if (!proxy)
        return;
    const auto found = proxy->GetResultMap().find(name);
    value = found == proxy->GetResultMap().end() ? std::u16string() : found->second;
}

void CDorwProductInfoFromCorvane::GetInstallFolderName(std::u16string& folder, std::u16string& name) {
    const Tambra::CorvaneTalk::Specifier specifier(m_narrowTargetName, false);
    const Tambra::TbString path = specifier.getAppPath();
    std::u16string wide = ProductWideText(std::string(path.c_str()));
    if (wide.size() > CDorvOS::kMaxPath)
        wide.resize(CDorvOS::kMaxPath);
    const size_t p = wide.rfind(u'\\');
    if (p == std::u16string::npos) {
        folder = wide;
        name.clear();
        return;
    }
    folder = wide.substr(0, p);
    name = wide.substr(p + 1);
}

void CDorwProductInfoFromCorvane::GetInstallFolderName(std::u16string& folder) {
    std::u16string ignored;
    GetInstallFolderName(folder, ignored);
}

void CDorwProductInfoFromCorvane::GetInstalledLanguages(const std::u16string& folder, std::u16string& languages) {
    languages.clear();
    CDorvProductInfoFromStroqueLib::GetInstance()->GetInstalledLanguages(folder, languages);
}

bool CDorwProductInfoFromCorvane::MatchVariablePath(std::u16string& name, std::u16string& value) {
    const size_t slash = name.find(u'/');
    if (slash == std::u16string::npos)
        return true;
    std::u16string suffix = name.substr(slash);
    for (char16_t& c : suffix)
        if (c == u'/')
            c = u'\\';
    if (value.size() < suffix.size() ||
        DorvLowerCase(value.substr(value.size() - suffix.size())) != DorvLowerCase(suffix))
        return false;
    for (char16_t& c : name)
        if (c == u'/')
            c = u'\\';
    value.resize(value.size() - suffix.size());
    return true;
}

void CDorwProductInfoFromCorvane::LoadTokens(CDorvStringMap& tokens, bool keepCase) {
    CDorvGetXMLProxy* proxy = CDorvGetXMLProxy::GetInstance();
    if (!proxy)
        return;
    for (const auto& [rawName, rawValue] : proxy->GetResultMap()) {
        std::u16string name = rawName, value = rawValue;
        for (char16_t& c : value)
            if (c == u'/')
                c = u'\\';
        if (!MatchVariablePath(name, value))
            continue;
        if (!keepCase)
            name = DorvLowerCase(name);
        tokens[name] = value;
        if (m_tokenNames)
            (*m_tokenNames)[name] = u"";
    }
}

bool CDorwProductInfoFromCorvane::ReadDataFile(const std::u16string& path) {
    CDorvFile file(kCodePageUtf8);
    if (!file.Open(path, CFile::modeRead)) {
        PRODUCT_DEBUG(std::u16string(u"File open error"));
        return false;
    }
    std::u16string text;
    try {
        file.ReadAll(text);
        file.Close();
    } catch (const std::bad_alloc&) {
        throw;  // memory ran out: not a file that cannot be read
    } catch (const std::exception&) {
        PRODUCT_DEBUG(std::u16string(u"File open error"));
        return false;
    }
    m_dataText = text;
    return true;
}

void CDorwProductInfoFromCorvane::ReadMockedDataFile() {
    const std::u16string path = ApplicationFolder() + u"\\" + m_targetName;
    PRODUCT_DEBUG(std::u16string(u"---Begin to read mocked data file---"));
    PRODUCT_DEBUG(std::u16string(u"The present mocked data file is:"));
    PRODUCT_DEBUG(path);
    ReadDataFile(path);
    PRODUCT_DEBUG(std::u16string(u"---End to read mocked data file---"));
}

void CDorwProductInfoFromCorvane::ReadConfigurationDataFile(const std::u16string& path) {
    PRODUCT_DEBUG(std::u16string(u"---Begin to read khbx configuration data file---"));
    PRODUCT_DEBUG(std::u16string(u"The present khbx data file is:"));
    PRODUCT_DEBUG(path);
    ReadDataFile(path);
    PRODUCT_DEBUG(std::u16string(u"---End to read  khbx configuration data file---"));
}

bool CDorwProductInfoFromCorvane::ReadConfiguration(const std::u16string& folder, std::u16string& configPath,
                                                    bool keepCase) {
    const std::u16string flag = ApplicationFolder() + u"\\" + u"Flag.useMock";
    std::u16string path = folder + u"Configuration" + u"\\" + u"KhbxConfig.xml";
    if (FileOps::FileExists(flag.c_str())) {
        ReadMockedDataFile();
    } else {
        if (!FileOps::FileExists(path.c_str()))
            path = folder + u"KhbxConfig.xml";
        configPath = path;
        ReadConfigurationDataFile(path);
    }
    if (m_dataText.empty()) {
        if (m_tokens)
            m_tokens->clear();
        if (m_tokenNames)
            m_tokenNames->clear();
        return true;
    }
    if (CDorvGetXMLProxy* proxy = CDorvGetXMLProxy::GetInstance()) {
        if (!proxy->ParseXML(path, u"Configuration.VariableForKhb.Data"))
            return false;
    }
    if (m_tokens)
        LoadTokens(*m_tokens, keepCase);
    return true;
}
