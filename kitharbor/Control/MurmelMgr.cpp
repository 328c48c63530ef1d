#include "kitharbor/Control/MurmelMgr.h"

#include "kitharbor/Control/WynLibrary.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/zrfc/CFile.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/Unicode.h"
#include "outside/trakwell/Trakwell.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <set>

namespace {

struct EventName {
    int32_t number;
    const char* category;
    const char* subCategory;
    const char* event;
};

// The interface events; 70 to 73 are looked up by the admin operation instead.
const EventName kEvents[] = {
    {1, "Exchange", "Toolbar", "AccessExchangeByToolbar"},
    {2, "Exchange", "Menu", "AccessExchangeByMenu"},
    {3, "Exchange", "HotKey", "AccessExchangeByHotKey"},
    {4, "Exchange", "Tab", "AccessExchangeByTab"},
    {30, "Exchange", "Submit", "SubmitExtension"},
    {10, "ExtensionManagement", "Install", "InstallExtensionByToolbar"},
    {11, "ExtensionManagement", "Install", "InstallExtensionByMenu"},
    {12, "ExtensionManagement", "Install", "InstallExtensionByHotKey"},
    {13, "ExtensionManagement", "Install", "InstallExtensionByTab"},
    {14, "ExtensionManagement", "Install", "InstallExtensionByCli"},
    {15, "ExtensionManagement", "Install", "CancelInstallExtensionByEula"},
    {16, "ExtensionManagement", "Install", "PopUpSignatureDialogByInstallExtension"},
    {17, "ExtensionManagement", "Install", "CancelInstallExtensionBySignature"},
    {18, "ExtensionManagement", "Install", "PopUpPerUserAllUserDialogByInstallExtension"},
    {19, "ExtensionManagement", "Install", "CancelInstallExtensionByPerUserAllUser"},
    {20, "ExtensionManagement", "Remove", "RemoveExtensionByButton"},
    {21, "ExtensionManagement", "Remove", "RemoveExtensionByMenu"},
    {22, "ExtensionManagement", "Remove", "RemoveExtensionByHotKey"},
    {23, "ExtensionManagement", "Remove", "RemoveExtensionByPopUpMenu"},
    {24, "ExtensionManagement", "Remove", "RemoveExtensionByCli"},
    {25, "ExtensionManagement", "Remove", "CancelRemoveExtensionByConfirm"},
    {40, "ExtensionManagement", "Package", "PackageKtzExtensionByMenu"},
    {41, "ExtensionManagement", "Package", "PackageKtzExtensionByCli"},
    {42, "ExtensionManagement", "Package", "PackageKtpExtensionByMenu"},
    {43, "ExtensionManagement", "Package", "PackageKtpExtensionByCli"},
    {50, "ExtensionManagement", "Enable", "EnableExtensionByButton"},
    {51, "ExtensionManagement", "Enable", "EnableExtensionByPopUpMenu"},
    {52, "ExtensionManagement", "Enable", "EnableExtensionByCli"},
    {60, "ExtensionManagement", "Disable", "DisableExtensionByButton"},
    {61, "ExtensionManagement", "Disable", "DisableExtensionByPopUpMenu"},
    {62, "ExtensionManagement", "Disable", "DisableExtensionByCli"},
    {80, "SetManagement", "OpenSetDialog", "ExtensionSetByToolbar"},
    {81, "SetManagement", "OpenSetDialog", "ExtensionSetByMenu"},
    {82, "SetManagement", "OpenSetDialog", "ExtensionSetByHotKey"},
    {83, "SetManagement", "OpenSetDialog", "ExtensionSetByTab"},
    {90, "SetManagement", "ActivateSet", "ActivateSetByMainDialog"},
    {91, "SetManagement", "ActivateSet", "ActivateSetByButtonInSetDialog"},
    {92, "SetManagement", "ActivateSet", "ActivateSetByClosingSetDialog"},
    {93, "SetManagement", "ActivateSet", "ActivateSetByCli"},
    {100, "SetManagement", "DuplicateSet", "DuplicateSetByButtonInSetDialog"},
    {110, "SetManagement", "DeleteSet", "DeleteSetByButtonInSetDialog"},
    {120, "SetManagement", "SaveSet", "SaveSetByButtonInSetDialog"},
    {121, "SetManagement", "SaveSet", "SaveSetBySwitchingSet"},
    {122, "SetManagement", "SaveSet", "SaveSetBySwitchingProduct"},
    {123, "SetManagement", "SaveSet", "SaveSetByClosingDialog"},
    {130, "SetManagement", "RenameSet", "RenameSetByButtonInSetDialog"},
    {140, "SetManagement", "ImportSet", "ImportSetByButtonInSetDialog"},
    {141, "SetManagement", "ImportSet", "ImportSetByCli"},
    {150, "SetManagement", "ExportSet", "ExportSetByButtonInSetDialog"},
    {160, "ExtensionManagement", "InstallType", "PerMachineExtensionInstalledPerMachine"},
    {161, "ExtensionManagement", "InstallType", "PerUserExtensionInstalledForAll"},
    {162, "ExtensionManagement", "InstallType", "PerUserExtensionInstalledForOne"},
    {163, "ExtensionManagement", "InstallType", "MixedExtensionInstalledForAll"},
    {164, "ExtensionManagement", "InstallType", "MixedExtensionInstalledForOne"},
};

const char* const kAdminSubCategories[] = {"Install", "Remove", "Enable", "Disable"};
const char* const kAdminPrompts[] = {"PopUpAdminDialogByInstallExtension", "PopUpAdminDialogByRemoveExtension",
                                     "PopUpAdminDialogByEnableExtension", "PopUpAdminDialogByDisableExtension"};
const char* const kAdminCancels[] = {"CancelInstallExtensionByAdmin", "CancelRemoveExtensionByAdmin",
                                     "CancelEnableExtensionByAdmin", "CancelDisableExtensionByAdmin"};

// UTF-8; an unpaired surrogate becomes U+FFFD rather than ending the call.
std::string narrow(const std::u16string& text) {
    std::u16string repaired = text;
    for (size_t i = 0; i < repaired.size(); ++i) {
        const char16_t c = repaired[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < repaired.size() && repaired[i + 1] >= 0xDC00 &&
            repaired[i + 1] <= 0xDFFF)
            ++i;
        else if (c >= 0xD800 && c <= 0xDFFF)
            repaired[i] = 0xFFFD;
    }
    return talvo::utf16_to_utf8(repaired);
}

void debug(const std::string& text) { DORV_LOG_DEBUG(text); }

// Decimal as the content sends it: leading blanks and a sign, digits up to the first other
// character, none read as 0.
int32_t readNumber(const std::string& text) {
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// A display name that can be part of a file name: no separator, no "..", no control character.
bool isPlainFileName(const std::u16string& name) {
    if (name.empty() || name == u"." || name.find(u"..") != std::u16string::npos)
        return false;
    for (char16_t c : name)
        if (c == u'\\' || c == u'/' || c == u':' || c < 0x20)
            return false;
    return true;
}

}  // namespace

MurmelMgr& MurmelMgr::GetInstance() {
    static MurmelMgr instance;
    return instance;
}

MurmelMgr::MurmelMgr() {
    // The administrator prompts of the file-operation client reach the usage log from here on.
    CFileOperationClient::SetUsageEventHook([](int event) { MurmelMgr::GetInstance().LogEvent(event); });
}

MurmelMgr::~MurmelMgr() { ShutDown(); }

std::string MurmelMgr::Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0F];
    }
    return out;
}

void MurmelMgr::Initialize() {
    debug("Initialize: +++");
    if (m_initialized) {
        debug("Initialize: already initialized, just return!");
        return;
    }
    if (m_suppressUI) {
        debug("Initialize: in suppress mode, just return!");
        return;
    }
    m_initialized = true;
    WynLibrary::Initialize(m_suiteCode, m_productName, m_productVersion, nullptr, m_locale.c_str(), 3, m_mainWindow,
                           nullptr, nullptr);
    m_optedIn = WynLibrary::IsOptedIn();
    debug(m_optedIn ? "Initialize: OptIn" : "Initialize: OptOut");
    m_logHandle = WynLibrary::GetLogHandle();
    if (m_logHandle == 0) {
        DORV_LOG_ERROR(std::string("Initialize: TalvoWynGetLogHandle() failed!"));
        return;
    }
    if (m_optedIn) {
        debug("Initialize: log all extensions...");
        LogAllExtensions();
    }
}

void MurmelMgr::ShowOptDialog() {
    WynLibrary::ShowOptInDialog(m_mainWindow);
    m_optedIn = WynLibrary::IsOptedIn();
    if (!m_optedIn || m_logHandle != 0)
        return;
    m_logHandle = WynLibrary::GetLogHandle();
    if (m_logHandle == 0) {
        DORV_LOG_ERROR(std::string("ShowOptDialog: TalvoWynGetLogHandle() failed!"));
        return;
    }
    debug("ShowOptDialog: log all extensions...");
    LogAllExtensions();
}

void MurmelMgr::ShutDown() {
    debug("ShutDown: +++");
    // Records of a load that no session reported end with the program's usage state too.
    m_pendingExtensions.clear();
    if (!m_initialized)
        return;
    if (m_logHandle != 0)
        debug("ShutDown: close session...");
    m_logHandle = 0;
    WynLibrary::Terminate();
    m_initialized = false;
}

void MurmelMgr::HandleFyrMsg(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) {
        char line[96];
        std::snprintf(line, sizeof line, "HandleFyrMsg: invalid params number %d!", int(arguments.size()));
        DORV_LOG_ERROR(std::string(line));
        return;
    }
    switch (readNumber(arguments[1])) {
    case 0:
        Initialize();
        break;
    case 1:
        ShowOptDialog();
        break;
    case 2:
        if (arguments.size() < 3) {
            char line[96];
            std::snprintf(line, sizeof line, "HandleFyrMsg: invalid params number %d for LOG_MURMEL_EVENT!",
                          int(arguments.size()));
            DORV_LOG_ERROR(std::string(line));
            return;
        }
        LogEvent(readNumber(arguments[2]));
        break;
    default:
        break;
    }
}

void MurmelMgr::LogEvent(int32_t number) {
    const char* category = nullptr;
    const char* subCategory = nullptr;
    const char* event = nullptr;
    if (number >= 70 && number <= 73) {
        if (m_adminOperation >= 1 && m_adminOperation <= 4) {
            category = "ExtensionManagement";
            subCategory = kAdminSubCategories[m_adminOperation - 1];
            event = (number % 2 == 0 ? kAdminPrompts : kAdminCancels)[m_adminOperation - 1];
        }
    } else {
        for (const EventName& entry : kEvents)
            if (entry.number == number) {
                category = entry.category;
                subCategory = entry.subCategory;
                event = entry.event;
            }
    }
    if (!category || !event)
        return;
    debug(std::string("LogEvent: cat is ") + category + ", subCat is " + subCategory + ", eventName is " + event);
    UTLogEvent(m_logHandle, category, subCategory, event, 0, 0);
}

void MurmelMgr::LogExtensionOperation(int32_t operation, const std::u16string& name, const std::u16string& product,
                                      const std::u16string& version, const std::u16string& author, bool enabled,
                                      bool tmvr, bool multiProduct) {
    static const char* const kOperations[] = {"initExtension", "installExtension", "removeExtension",
                                              "enableExtension", "disableExtension"};
    // Called once the operation is carried out: a record that cannot be made for want of memory
    // goes unmade, and the operation stays carried out.
    try {
        const std::string n = narrow(name), p = narrow(product), v = narrow(version), a = narrow(author);
        UTNewDataGroup(m_logHandle, "ExtensionManagement", "ExtensionInfo", "ExtensionInfoTbl");
        UTAddToGroup(m_logHandle, "extensionId", Md5Hex(n + ":" + v + ":" + a).c_str());
        UTAddToGroup(m_logHandle, "operation", operation >= 0 && operation <= 4 ? kOperations[operation] : "");
        UTAddToGroup(m_logHandle, "name", Md5Hex(n).c_str());
        UTAddToGroup(m_logHandle, "product", p.c_str());
        UTAddToGroup(m_logHandle, "version", v.c_str());
        UTAddToGroup(m_logHandle, "author", Md5Hex(a).c_str());
        UTAddToGroup(m_logHandle, "status", enabled ? "enabled" : "disabled");
        if (tmvr)
            UTAddToGroup(m_logHandle, "tmvr", "true");
        if (multiProduct)
            UTAddToGroup(m_logHandle, "multi-pp", "true");
    } catch (const std::bad_alloc&) {
    }
}

void MurmelMgr::AddExtensionRecord(const std::u16string& name, const std::u16string& product,
                                   const std::u16string& version, const std::u16string& author, bool enabled) {
    m_pendingExtensions.push_back({narrow(name), narrow(product), narrow(version), narrow(author), enabled});
}

void MurmelMgr::LogAllExtensions() {
    std::set<std::string> firstLaunch, launched;
    for (const ExtensionRecord& record : m_pendingExtensions) {
        if (!firstLaunch.count(record.product) && !launched.count(record.product)) {
            if (IsFirstLaunch(talvo::utf8_to_utf16(record.product)))
                firstLaunch.insert(record.product);
            else
                launched.insert(record.product);
        }
        if (firstLaunch.count(record.product))
            LogExtensionOperation(0, talvo::utf8_to_utf16(record.name), talvo::utf8_to_utf16(record.product),
                                  talvo::utf8_to_utf16(record.version), talvo::utf8_to_utf16(record.author),
                                  record.enabled, false, false);
    }
    for (const std::string& product : firstLaunch)
        MarkLaunchedFlag(talvo::utf8_to_utf16(product));
    m_pendingExtensions.clear();
}

bool MurmelMgr::MarkerPath(const std::u16string& product, std::u16string& path) const {
    CDorvPath folder;
    if (!CDorvOS::GetAppDataFolder(folder))
        return false;
    folder.AddTrailingBackslash();
    const std::u16string markerFolder = folder + u"Talvo" + u"\\" + u"Kitharbor Nv6";
    if (!CDorvOS::IsFolder(markerFolder) || !CDorvOS::PathExists(markerFolder))
        return false;
    // The display name becomes part of a file name: one that could name another folder gives
    // no marker at all.
    if (!isPlainFileName(product))
        return false;
    path = markerFolder + u"\\Launched_" + product + u".YES";
    return true;
}

bool MurmelMgr::IsFirstLaunch(const std::u16string& product) {
    std::u16string path;
    if (!MarkerPath(product, path))
        return true;
    return !CDorvOS::PathExists(path);
}

void MurmelMgr::MarkLaunchedFlag(const std::u16string& product) {
    std::u16string path;
    if (!MarkerPath(product, path) || CDorvOS::PathExists(path))
        return;
    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) {
        DORV_LOG_AT("FATAL", IsFatalEnabled, Write,
                    std::string("MarkLaunchedFlag: failed to create file ") + narrow(path) + "!");
        return;
    }
    file.Close();
}
