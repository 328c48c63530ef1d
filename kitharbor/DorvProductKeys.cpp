// The readers of a product's configuration keys, suite support and the blocked extensions. A bad
// value never fails the product: it becomes the product's error text and the field keeps its
// default.
#include "kitharbor/DorvProduct.h"

#include "kitharbor/DorvProductLog.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/kelmcore/FileOperationClient.h"

namespace {

const std::u16string kTrueFalse = u"true,false";

}  // namespace

bool CDorvProduct::IsSupportedInSuite() {
    m_supportedInSuite = u"Nv4";
    if (const auto found = m_values.find(u"supportedinsuite"); found != m_values.end())
        m_supportedInSuite = found->second;
    if (m_supportedInSuite != u"Nv6") {
        PRODUCT_DEBUG(u"The product " + m_targetName + u" is not supported by " + u"Nv6");
        return false;
    }
    PRODUCT_DEBUG(u"The product " + m_targetName + u" is supported by " + u"Nv6");
    return true;
}

bool CDorvProduct::IsSupportedByNv55() const {
    if (m_supportedInSuite != u"Nv5.5") {
        PRODUCT_DEBUG(u"The product " + m_targetName + u" is not supported by " + u"Nv5.5");
        return false;
    }
    PRODUCT_DEBUG(u"The product " + m_targetName + u" is supported by " + u"Nv5.5");
    return true;
}

void CDorvProduct::ReadQuitSettings() {
    if (HasConfigurationValue(u"quitscript") && HasConfigurationValue(u"canacceptstandardquitmessage")) {
        m_errorText = FormatResourceText(4212, {u"CanAcceptStandardQuitMessage", u"QuitScript", m_name});
        m_quitArgument.clear();
        return;
    }
    if (ReadCanAcceptStandardQuitMessage()) {
        if (!ReadQuitScript()) {
            m_errorText = FormatResourceText(4211, {u"QuitScript", m_name});
            m_quitArgument.clear();
        }
        return;
    }
    m_errorText = FormatResourceText(4218, {u"CanAcceptStandardQuitMessage", m_name, m_quitArgument, kTrueFalse});
    m_quitArgument.clear();
}

bool CDorvProduct::ReadCanAcceptStandardQuitMessage() {
    const auto found = m_values.find(u"canacceptstandardquitmessage");
    if (found == m_values.end())
        return true;
    m_quitArgument = found->second;
    if (m_quitArgument == u"true") {
        m_quitArgument = u"-quit";
        return true;
    }
    if (m_quitArgument == u"false") {
        m_quitArgument.clear();
        return true;
    }
    return false;
}

bool CDorvProduct::ReadQuitScript() {
    const auto found = m_values.find(u"quitscript");
    if (found == m_values.end())
        return true;
    m_quitArgument = found->second;
    return !m_quitArgument.empty();
}

namespace {

// A flag key: absent changes nothing, "true" sets, "false" leaves it, anything else is 4218.
void readFlag(const CDorvStringMap& values, const char16_t* key, const char16_t* errorName,
              const std::u16string& displayName, bool& flag, std::u16string& errorText) {
    const auto found = values.find(key);
    if (found == values.end())
        return;
    if (found->second == u"true")
        flag = true;
    else if (found->second != u"false")
        errorText = FormatResourceText(4218, {errorName, displayName, found->second, kTrueFalse});
}

// A text key taken as it is; an empty value is 4211.
void readText(const CDorvStringMap& values, const char16_t* key, const char16_t* errorName,
              const std::u16string& displayName, std::u16string& field, std::u16string& errorText) {
    const auto found = values.find(key);
    if (found == values.end())
        return;
    field = found->second;
    if (field.empty())
        errorText = FormatResourceText(4211, {errorName, displayName});
}

}  // namespace

void CDorvProduct::ReadNeedOperationNotification() {
    readFlag(m_values, u"needoperationnotification", u"NeedOperationNotification", m_name,
             m_needOperationNotification, m_errorText);
}

void CDorvProduct::ReadShowInstalledFiles() {
    readFlag(m_values, u"showinstalledfiles", u"ShowInstalledFiles", m_name, m_showInstalledFiles, m_errorText);
}

void CDorvProduct::ReadNeedLockableExtension() {
    readFlag(m_values, u"needlockableextension", u"NeedLockableExtension", m_name, m_needLockableExtension,
             m_errorText);
}

void CDorvProduct::ReadHostNameForTmvr() {
    readText(m_values, u"hostnamefortmvr", u"HostNameForTmvr", m_name, m_hostNameForTmvr, m_errorText);
}

void CDorvProduct::ReadGlobalProductName() {
    readText(m_values, u"globalproductname", u"GlobalProductName", m_name, m_globalProductName, m_errorText);
}

void CDorvProduct::ReadBit() {
    const auto found = m_values.find(u"bit");
    if (found == m_values.end())
        return;
    const std::u16string value = DorvLowerCase(found->second);
    if (value == u"32")
        m_bit = 1;
    else if (value == u"64")
        m_bit = 2;
    else
        m_errorText = FormatResourceText(4218, {u"Bit", m_name, found->second, u"32,64"});
}

void CDorvProduct::ReadPluginConfigFile() {
    const auto found = m_values.find(u"pluginconfigfile");
    if (found == m_values.end())
        return;
    std::u16string path = found->second;
    const bool resolved = ResolveTokenValue(u"pluginconfigfile", path);
    m_pluginConfigFile = path;
    std::u16string folder = m_pluginConfigFile.GetFolderPart();
    ValidateFolderList({folder, m_name, u"pluginconfigfile", found->second});
    if (folder.empty())
        return;
    if (resolved) {
        // The checked folder is made when missing (a failure is not reported); a "$locale" list
        // of several paths names no single folder, and nothing is made for it.
        if (folder.find(u'\t') == std::u16string::npos && !FileOps::DirectoryExists(folder.c_str()))
            FileOps::CreateDirectory(folder.c_str(), true);
        return;
    }
    PRODUCT_DEBUG(u"Token pluginconfigfile has unresolved value, contains $,the invalid value is " + path);
    m_errorText = FormatResourceText(4185, {m_name, u"pluginconfigfile", path});
}

void CDorvProduct::processBlockExtensionList(const std::u16string& folder) {
    m_blockedExtensions.clear();
    const std::u16string path = folder + u"Configuration" + u"\\" + u"BlockExtensions.xml";
    if (!FileOps::FileExists(path.c_str()))
        return;
    if (CGetBlockExtensions_Impl* query = CGetBlockExtensions_Impl::GetInstance())
        query->Query(path, u"extension.blockextensions", m_blockedExtensions);
}

bool CDorvProduct::IsBlockedBy(const std::vector<CDorvBlockedExtension>& entries, const std::u16string& name,
                               const CDorvVersionNumber& version, const std::u16string& author) {
    const std::u16string lowerName = DorvLowerCase(name);
    for (const CDorvBlockedExtension& entry : entries) {
        if (entry.name.empty() || DorvLowerCase(entry.name) != lowerName)
            continue;
        if (entry.version.empty() && entry.author.empty())
            return true;
        if (entry.version.empty() || !(version > CDorvVersionNumber(entry.version))) {
            if (!entry.author.empty() && entry.author != author)
                continue;
            return true;
        }
    }
    return false;
}

bool CDorvProduct::IsBlockedExtension(const CDorvExtension* extension, std::u16string& message) const {
    // An extension made only of framework files (the union of its file kinds is exactly 2).
    if (!extension || extension->m_fileKinds == 2)
        return false;
    std::u16string author;
    extension->GetDisplayAuthor(author);
    if (!IsBlockedBy(m_blockedExtensions, extension->GetExtensionName(), extension->m_versionNumber, author))
        return false;
    message = FormatResourceText(4178, {extension->GetExtensionName(), m_name});
    return true;
}
