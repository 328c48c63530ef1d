// The extension's database rows: the basic row built from the model and the model restored from
// it, and the later updates (enabled state, user lists of plug-in extensions, localised texts).
#include "kitharbor/database/DBWrapper.h"
#include "kitharbor/extension/DorvConfigChanges.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/zrfc/DorvString.h"

namespace {

// Moves the records of `from` to the end of `to` (both lists own their children).
void moveChildren(CDorvXmlObject& from, CDorvXmlObject& to) {
    for (CDorvXmlObject* child : from.TakeChildren())
        to.AddChild(child);
}

}  // namespace

bool CDorvExtension::HasStoredConfigChanges() const {
    if (m_configChanges.empty())
        return false;
    if (m_configChanges.size() > 1)
        return true;
    return m_configChanges.front() != nullptr && m_configChanges.front()->GetChildCount() > 0;
}

bool CDorvExtension::SaveToDatabase(int32_t prodId) {
    if (m_extId != -1) {
        UpdateEnabledState();
        if (m_pluginManagerType == 0)
            UpdatePerUserInfo();
        if (m_multilingual) {
            std::u16string texts[7];
            CollectLocalizedTexts(texts);
            return SaveLocalizedTexts(texts);
        }
        return true;
    }
    m_prodId = prodId;
    ExtBasicInfo row;
    if (m_preInstalled) {
        row.ExtID = m_previousExtId;
    } else if (m_reuseIdOnce) {
        row.ExtID = m_previousExtId;
        m_reuseIdOnce = false;
    }
    row.ExtName = m_name;
    row.ExtIDInFile = m_id;
    row.ExtVersion = m_version;
    row.ProdID = m_prodId;
    row.ExtType = m_typeCode;
    row.ExtTypeLabel = m_type;
    row.PkgType = m_pkgType;
    row.Multilingual = m_multilingual;
    row.Locked = m_locked;
    row.ExtDestType = m_destinationType;
    row.ExtInstallPolicy = m_installPolicy;
    row.Enabled = m_enabled;
    row.NeedRestart = m_requiresRestart;
    row.ShowFiles = m_showFiles;
    row.Icon = m_icon;
    row.PluginMgrTypeID = m_pluginManagerType;
    row.ForceQuit = m_forceQuit;
    row.DefaultLang = m_defaultLanguage;
    row.AuthorName = m_author;
    row.DescText = m_description;
    row.DescHref = m_href;
    row.DescSource = m_source;
    row.UpdateURL = m_updateInfo.GetUpdateUrl();
    row.UpdateMethod = m_updateInfo.GetUpdateMethod();
    row.EULA = m_licenseAgreement;
    row.UIAccess = m_uiAccess;
    row.FilePath = m_filePath;
    row.ForceCheck = m_forceCheck;
    row.TimeStamp = m_timeStamp.ToString();
    row.HasConfigChange = HasStoredConfigChanges();
    row.HasHelpChange = !m_helpChanges.empty();
    row.Encoding = int32_t(m_encoding);
    row.UseMacEncoding = m_useMacEncoding;
    row.XmlDecl = m_declaration;
    row.PreInstalled = m_preInstalled;
    row.SignatureTypeID = ComputeSignatureStatus();
    row.PluginExtInstalledUsers = m_usersInstalled;
    row.PluginExtEnabledUsers = m_usersEnabled;
    row.NameResId = m_nameResId;
    row.AuthorResId = m_authorResId;
    row.DescResId = m_descriptionResId;
    row.DescHrefResId = m_hrefResId;
    row.DescSourceResId = m_sourceResId;
    row.EULAResId = m_licenseAgreementResId;
    row.UIAccessResId = m_uiAccessResId;
    if (m_multilingual)
        CollectLocalizedTexts(row.ExtResStrings);

    m_extId = DBWrapper::GetInstance()->SaveExtension(row, m_products, m_files, m_tokens, m_signInfos, m_dependencies);
    if (m_extId != -1)
        m_enabledInDatabase = row.Enabled;
    return m_extId != -1;
}

void CDorvExtension::FillFromRow(const ExtBasicInfo& row) {
    m_extId = row.ExtID;
    m_name = row.ExtName;
    m_id = row.ExtIDInFile;
    m_version = row.ExtVersion;
    m_versionNumber.Parse(m_version.c_str());
    m_prodId = row.ProdID;
    m_typeCode = row.ExtType;
    m_type = row.ExtTypeLabel;
    m_pkgType = row.PkgType;
    m_multilingual = row.Multilingual;
    m_locked = row.Locked;
    m_destinationType = row.ExtDestType;
    m_installPolicy = row.ExtInstallPolicy;
    m_enabled = row.Enabled;
    m_enabledInDatabase = row.Enabled;
    m_requiresRestart = row.NeedRestart;
    m_showFiles = row.ShowFiles;
    m_icon = row.Icon;
    m_pluginManagerType = row.PluginMgrTypeID;
    m_forceQuit = row.ForceQuit;
    m_defaultLanguage = row.DefaultLang;
    m_author = row.AuthorName;
    m_description = row.DescText;
    m_href = row.DescHref;
    m_source = row.DescSource;
    m_updateInfo.SetUpdateUrl(row.UpdateURL);
    m_updateInfo.SetUpdateMethod(row.UpdateMethod);
    m_licenseAgreement = row.EULA;
    m_uiAccess = row.UIAccess;
    m_filePath = row.FilePath;
    m_forceCheck = row.ForceCheck;
    m_timeStamp.FromString(row.TimeStamp);
    m_hasConfigChanges = row.HasConfigChange;
    m_hasHelpChanges = row.HasHelpChange;
    m_encoding = uint32_t(row.Encoding);
    m_useMacEncoding = row.UseMacEncoding;
    m_declaration = row.XmlDecl;
    m_preInstalled = row.PreInstalled;
    m_signatureStatus = row.SignatureTypeID;
    m_usersInstalled = m_storedUsersInstalled = row.PluginExtInstalledUsers;
    m_usersEnabled = m_storedUsersEnabled = row.PluginExtEnabledUsers;
    m_nameResId = row.NameResId;
    m_authorResId = row.AuthorResId;
    m_descriptionResId = row.DescResId;
    m_hrefResId = row.DescHrefResId;
    m_sourceResId = row.DescSourceResId;
    m_licenseAgreementResId = row.EULAResId;
    m_uiAccessResId = row.UIAccessResId;
}

int32_t CDorvExtension::Load(const char16_t* path, CDorvStringVector* warnings) {
    const std::u16string filePath = path != nullptr ? path : u"";
    ExtBasicInfo row;
    CDorvExtensionProducts products;
    CDorvExtensionFiles files;
    CDorvExtensionTokens tokens;
    CDorvExtensionSignInfos signatures;
    CDorvExtensionDeps dependencies;
    // Read into lists of its own: the model takes nothing from a restore that did not complete.
    if (DBWrapper::GetInstance()->LoadExtension(filePath, row, products, files, tokens, signatures, dependencies)) {
        if (row.HasConfigChange || row.HasHelpChange) {
            m_extId = row.ExtID;
            m_prodId = row.ProdID;
            m_hasConfigChanges = row.HasConfigChange;
            m_hasHelpChanges = row.HasHelpChange;
            m_preInstalled = row.PreInstalled;
            m_signatureStatus = row.SignatureTypeID;
            m_destinationType = row.ExtDestType;
            m_installPolicy = row.ExtInstallPolicy;
            m_enabled = m_enabledInDatabase = row.Enabled;
            m_usersInstalled = m_storedUsersInstalled = row.PluginExtInstalledUsers;
            m_usersEnabled = m_storedUsersEnabled = row.PluginExtEnabledUsers;
        } else {
            FillFromRow(row);
            moveChildren(products, m_products);
            moveChildren(files, m_files);
            moveChildren(tokens, m_tokens);
            moveChildren(signatures, m_signInfos);
            moveChildren(dependencies, m_dependencies);
        }
    }
    return LoadFromFile(filePath.c_str(), true, nullptr, warnings);
}

bool CDorvExtension::FindExtIdByPath(int32_t& id) const {
    return DBWrapper::GetInstance()->GetExtIdByFilePath(m_filePath, id);
}

bool CDorvExtension::UpdateEnabledState() {
    if (m_extId == -1)
        return false;
    DBWrapper* db = DBWrapper::GetInstance();
    if (db->IsExtensionEnabled(m_extId) == m_enabled)
        return true;
    const bool written = db->SetExtensionEnabledState(m_extId, m_enabled, HasDependencies(), m_destinationType != 0);
    if (written)
        m_enabledInDatabase = m_enabled;
    return written;
}

bool CDorvExtension::UpdatePerUserInfo() {
    if (m_extId == -1) {
        int32_t id = -1;
        if (FindExtIdByPath(id))
            m_extId = id;
    }
    if (m_extId == -1 || m_pluginManagerType != 0)
        return false;
    if (DorvLowerCase(m_usersInstalled) == DorvLowerCase(m_storedUsersInstalled) &&
        DorvLowerCase(m_usersEnabled) == DorvLowerCase(m_storedUsersEnabled))
        return false;
    UpdateEnabledState();
    return DBWrapper::GetInstance()->UpdatePluginExtUsers(m_extId, m_usersInstalled, m_usersEnabled);
}

bool CDorvExtension::SaveLocalizedTexts(const std::u16string (&texts)[7]) {
    return DBWrapper::GetInstance()->UpdateExtResStrings(m_extId, texts);
}
