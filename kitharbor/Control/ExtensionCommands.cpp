#include "kitharbor/Control/ExtensionCommands.h"

#include "kitharbor/Control/FrontEndGlobals.h"
#include "kitharbor/Control/MurmelMgr.h"
#include "kitharbor/Control/PymFrontController.h"
#include "kitharbor/Control/RequestIdManager.h"
#include "kitharbor/Control/TextConversions.h"
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/DorvProduct.h"
#include "kitharbor/DorvProductLog.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/packages/DorvPackage.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvVersionNumber.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>

namespace {

CDorvKitharbor* manager() {
    PymStartupParts* parts = PymFrontController::GetStartupParts();
    return parts != nullptr ? parts->Manager() : nullptr;
}

std::string textAt(const talvo::ValueArray& values, size_t i) {
    return i < values.Count() && values.IsText(i) ? values.Text(i) : std::string();
}

// Value i as UTF-16; throws on text that is not UTF-8.
std::u16string wideAt(const talvo::ValueArray& values, size_t i) {
    std::u16string out;
    if (i < values.Count())
        ConvertValueToWideString(values.Values()[i], out);
    return out;
}

// Texts of the model may hold lone surrogates: they travel as U+FFFD.
std::string utf8(const std::u16string& text) { return ProductLogText(text); }

// A base-10 integer as strtol reads it (leading blanks, a sign, digits); 0 without digits.
int32_t decimal(const std::string& text) { return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)); }

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

void reply(const CFyrCommand& command, const std::vector<std::string>& values) {
    talvo::ValueArray out;
    out.AppendText(command.GetRequestId());
    for (const std::string& value : values)
        out.AppendText(value);
    PymFrontController::GetInstance()->CallContent(command.GetCallBackName(), out);
}

// The time-out value: 0 or unreadable gives 30, with the DEBUG line.
int32_t timeoutOf(const std::string& text, const char* logName, bool log) {
    const int32_t value = decimal(text);
    if (value != 0)
        return value;
    if (log)
        DORV_LOG_DEBUG(std::string(logName) + ": receive unknown timeout value. value=" + text + "\n");
    return 30;
}

}  // namespace

CDorvProduct* FindTargetProductByName(CDorvKitharbor* manager, const std::u16string& name) {
    if (manager == nullptr)
        return nullptr;
    std::unique_ptr<CDorvProductIterator> products(manager->NewProductIterator());
    for (products->First(); products->CurrentObject() != nullptr; products->Next()) {
        CDorvProduct* product = products->CurrentObject();
        if (!product->IsInstalled())
            continue;
        const std::u16string lowered = DorvLowerCase(product->GetName());
        if (lowered == u"stelbrand 4" || lowered == u"stelbrand 3")
            continue;
        if (product->GetName() == name)
            return product;
    }
    return nullptr;
}

// ---- package ----

bool CPackageCommand::read(const talvo::ValueArray& values) {
    m_sourcePath.clear();
    m_targetPath.clear();
    m_packageType.clear();
    // The call must carry the request id and three arguments; a shorter one is refused rather
    // than building from empty paths.
    if (values.Count() != 4) {
        DORV_LOG_ERROR("package extension: arguments not correct");
        return false;
    }
    try {
        m_sourcePath = wideAt(values, 1);
        m_targetPath = wideAt(values, 2);
        m_packageType = wideAt(values, 3);
    } catch (const std::bad_alloc&) {
        throw;  // memory ran out: not text that cannot be converted
    } catch (const std::exception& error) {
        DORV_LOG_ERROR(std::string("package extension: an argument is not valid UTF-8: ") + error.what());
        return false;
    }
    return true;
}

bool CPackageCommand::parseArguments() { return read(GetArguments()); }

void CPackageCommand::execute() {
    g_exitCode = 0;
    if (!read(GetArguments()))
        return;
    const std::u16string source = ::DecodeXmlEntities(m_sourcePath);
    const std::u16string target = ::DecodeXmlEntities(m_targetPath);
    const int kind = CDorvPackage::GetPackageType(m_packageType.c_str());
    if (kind == 0) {
        SendResult(false);
        DORV_LOG_ERROR("package extension,  unknown package type: " + utf8(m_packageType));
        return;
    }
    CDorvKitharbor* core = manager();
    const int32_t result =
        core != nullptr ? core->createPackage(source, target, nullptr, kind, false, true, true, false) : -1;
    SendResult(result == 0);
}

// ---- remove, and the fields enable and disable share ----

bool CRemoveExCommand::read(const talvo::ValueArray& values, const char* logWord, size_t maxCount, bool log) {
    m_productName.clear();
    m_unused.clear();
    m_extensionFileName.clear();
    m_versionText.clear();
    m_callerMode = 0;
    m_isSubSession = false;
    m_isInstallStep = false;
    const size_t count = values.Count();
    if (count < 6 || count > maxCount) {
        if (log)
            DORV_LOG_ERROR(std::string(logWord) + " Extensions: arguments not correct");
        return false;
    }
    try {
        m_productName = wideAt(values, 1);
        m_unused = wideAt(values, 2);
        m_extensionFileName = wideAt(values, 3);
        m_versionText = wideAt(values, 4);
    } catch (const std::bad_alloc&) {
        throw;  // memory ran out: not text that cannot be converted
    } catch (const std::exception& error) {
        if (log)
            DORV_LOG_ERROR(std::string(logWord) + " Extensions: an argument is not valid UTF-8: " + error.what());
        return false;
    }
    m_timeout = timeoutOf(textAt(values, 5), (std::string(logWord) + "Extension").c_str(), log);
    if (count >= 7)
        m_isSubSession = textAt(values, 6) == "true";
    if (count >= 8)
        m_isInstallStep = textAt(values, 7) == "true";
    if (count >= 9)
        m_callerMode = decimal(textAt(values, 8));
    return true;
}

bool CRemoveExCommand::findTarget(CDorvKitharbor* core, const char* logWord, uint32_t closing,
                                  CDorvProduct*& product, CDorvExtension*& extension) {
    product = FindTargetProductByName(core, m_productName);
    extension = nullptr;
    if (product == nullptr) {
        DORV_LOG_ERROR(std::string(logWord) + " Extensions: Can not find the product based on the product name");
        core->ShowProductNotFound(m_productName);
        return false;
    }
    // A change of the extension waits for a later run: nothing may change it until then, and the
    // list leaves it out (it would not be found) or holds what its state was before the change.
    if (core->ShowWaitingChange(product, m_extensionFileName, closing)) {
        DORV_LOG_ERROR(std::string(logWord) + " Extensions: a change of the extension waits for the next run");
        return false;
    }
    extension = core->FindExtension(product, m_extensionFileName, CDorvVersionNumber(m_versionText));
    if (extension == nullptr) {
        core->ShowExtensionNotFound(m_extensionFileName);
        DORV_LOG_ERROR(std::string(logWord) + " Extensions: Can not find the extension");
        return false;
    }
    return true;
}

bool CRemoveExCommand::parseArguments() { return read(GetArguments(), "Remove", 7, true); }

void CRemoveExCommand::SetResponse(bool ok, int32_t extId, int32_t prodId) {
    DORV_LOG_DEBUG("CRemoveExCommand::SetResponse: set extId to " + std::to_string(extId) + ", prodId to " +
                   std::to_string(prodId));
    if (ok)
        NoteLineChangeCarriedOut();
    reply(*this, {ok ? "0" : "1", std::to_string(extId), std::to_string(prodId)});
}

void CRemoveExCommand::execute() {
    g_exitCode = 0;
    if (!read(GetArguments(), "Remove", 7, false))
        return;
    m_callerMode = 0;  // the remove command has no caller mode
    m_isInstallStep = false;
    AdminOperationScope operation(2);
    CDorvKitharbor* core = manager();
    CDorvProduct* product = nullptr;
    CDorvExtension* extension = nullptr;
    if (core == nullptr || !findTarget(core, "Remove", 4147, product, extension)) {
        SetResponse(false, -1, -1);
        return;
    }
    const int32_t extId = extension->GetExtId();
    const int32_t prodId = extension->GetProdId();
    bool proceed = true;
    int32_t restartNeeded = 0;
    const int32_t result =
        core->UninstallExtension(product, extension, true, false, true, true, true, &restartNeeded, true, m_timeout,
                                 true, m_isSubSession, m_callerMode, true, &proceed);
    if (result == 0) {
        DORV_LOG_DEBUG("Remove extension successful");
        SetResponse(true, extId, prodId);
    } else {
        DORV_LOG_DEBUG("Remove extension failed");
        reply(*this, {"2"});
    }
}

// ---- enable ----

bool CEnableExCommand::parseArguments() { return read(GetArguments(), "Enable", 9, true); }

void CEnableExCommand::SetResponse(bool ok, int32_t extId, int32_t prodId) {
    DORV_LOG_DEBUG("CEnableExCommand::SetResponse: set extId to " + std::to_string(extId) + ", prodId to " +
                   std::to_string(prodId));
    if (ok)
        NoteLineChangeCarriedOut();
    reply(*this, {ok ? "0" : "1", std::to_string(extId), std::to_string(prodId)});
}

void CEnableExCommand::execute() {
    g_exitCode = 0;
    if (!read(GetArguments(), "Enable", 9, false))
        return;
    CDorvKitharbor* core = manager();
    CDorvProduct* product = nullptr;
    CDorvExtension* extension = nullptr;
    if (core == nullptr || !findTarget(core, "Enable", 4146, product, extension)) {
        SetResponse(false, -1, -1);
        return;
    }
    bool succeeded = true;
    const int32_t result = core->EnableExtension(product, extension, m_timeout, m_isSubSession, m_isInstallStep,
                                                 m_callerMode, &succeeded);
    if (result == 0) {
        SetResponse(true, extension->GetExtId(), extension->GetProdId());
        return;
    }
    DORV_LOG_ERROR("Enable extension failed");
    reply(*this, {"2", succeeded ? "1" : "0"});
}

// ---- disable ----

bool CDisableExCommand::parseArguments() { return read(GetArguments(), "Disable", 9, true); }

void CDisableExCommand::SetResponse(bool ok, int32_t extId, int32_t prodId, bool proceed) {
    DORV_LOG_DEBUG("CDisableExCommand::SetResponse: set extId to " + std::to_string(extId) + ", prodId to " +
                   std::to_string(prodId));
    if (ok)
        NoteLineChangeCarriedOut();
    reply(*this, {ok ? "0" : "1", std::to_string(extId), std::to_string(prodId), proceed ? "1" : "0"});
}

void CDisableExCommand::execute() {
    g_exitCode = 0;
    if (!read(GetArguments(), "Disable", 9, false))
        return;
    CDorvKitharbor* core = manager();
    CDorvProduct* product = nullptr;
    CDorvExtension* extension = nullptr;
    if (core == nullptr || !findTarget(core, "Disable", 4145, product, extension)) {
        SetResponse(false, -1, -1, true);
        return;
    }
    if (!extension->IsEnabled()) {
        SetResponse(true, -1, -1, true);
        return;
    }
    bool proceed = true;
    const int32_t result = core->DisableExtension(product, extension, true, m_timeout, true, m_isSubSession,
                                                  m_isInstallStep, m_callerMode, &proceed);
    if (result == 0) {
        SetResponse(true, extension->GetExtId(), extension->GetProdId(), true);
        return;
    }
    DORV_LOG_ERROR("Disable extension failed");
    if (proceed)
        reply(*this, {"2"});
    else
        SetResponse(false, -1, -1, false);
}

// ---- install ----

std::u16string CInstallExCommand::DecodeXmlEntities(const std::u16string& text) { return ::DecodeXmlEntities(text); }

bool CInstallExCommand::read(const talvo::ValueArray& values, bool log) {
    if (values.Count() != 7) {
        if (log)
            DORV_LOG_ERROR("Install Extensions: arguments not correct");
        return false;
    }
    try {
        m_productName = wideAt(values, 1);
        m_packagePath = wideAt(values, 2);
    } catch (const std::bad_alloc&) {
        throw;  // memory ran out: not text that cannot be converted
    } catch (const std::exception& error) {
        if (log)
            DORV_LOG_ERROR(std::string("Install Extensions: an argument is not valid UTF-8: ") + error.what());
        return false;
    }
    m_timeout = timeoutOf(textAt(values, 3), "InstallExtension", log);
    m_installForAllUsers = lower(textAt(values, 4)) == "true";
    m_askInstallScope = lower(textAt(values, 5)) == "true";
    m_allowDisabledNeeds = lower(textAt(values, 6)) == "true";
    return true;
}

bool CInstallExCommand::parseArguments() { return read(GetArguments(), true); }

namespace {

void reportEntry(std::vector<std::string>& report, const std::u16string& name, const std::u16string& version,
                 const std::u16string& maxVersion, int32_t platform, int32_t bit) {
    report.push_back(utf8(name));
    report.push_back(utf8(version));
    report.push_back(utf8(maxVersion));
    report.push_back(std::to_string(platform));
    report.push_back(std::to_string(bit));
}

bool sameEntry(const CDorvExtensionProduct& a, const CDorvExtensionProduct& b) {
    return a.GetProductName() == b.GetProductName() && a.GetVersion() == b.GetVersion() &&
           a.GetMaxVersion() == b.GetMaxVersion() && a.GetFamilyName() == b.GetFamilyName() &&
           a.GetPlatform() == b.GetPlatform();
}

}  // namespace

void CInstallExCommand::execute() {
    g_exitCode = 0;
    if (!read(GetArguments(), false))
        return;
    AdminOperationScope operation(1);
    CDorvKitharbor* core = manager();
    CDorvProduct* product = FindTargetProductByName(core, m_productName);
    const std::u16string packagePath = DecodeXmlEntities(m_packagePath);

    CDorvExtension* replaced = nullptr;
    int32_t restartFlags = 0;
    CDorvExtension* loaded = nullptr;
    CDorvExtensionProduct targetEntry;
    bool succeeded = true;
    std::u16string targetProductName;
    std::u16string sourceProductName;
    bool userContinues = true;
    const bool isNewInstall = true;
    bool showLicense = true;
    // One install of the package; the first attempt also takes the model copy and the
    // user's answer to go on.
    auto install = [&](CDorvExtensionProduct* sourceEntry, bool first) -> CDorvExtension* {
        if (core == nullptr)
            return nullptr;
        return core->InstallExtension(&product, packagePath, &replaced, false, &isNewInstall, true, &restartFlags,
                                      false, false, true, &showLicense, m_timeout, m_askInstallScope,
                                      m_installForAllUsers, nullptr, first ? &loaded : nullptr, sourceEntry,
                                      &targetEntry, &succeeded, &targetProductName, &sourceProductName,
                                      first ? &userContinues : nullptr, false, 0, m_allowDisabledNeeds);
    };
    // What the installation says of its failure, if anything (a package it cannot open, say).
    const std::u16string saidBefore = core != nullptr ? core->GetResponseText() : std::u16string();
    CDorvExtension* installed = install(nullptr, true);
    std::unique_ptr<CDorvExtension> model(loaded);
    std::vector<std::string> report;

    // Nothing installed for the named entry: try the extension's other primary product entries.
    if (installed == nullptr && succeeded && userContinues && model && model->GetProductList().GetChildCount() > 0) {
        const CDorvExtensionProduct first = targetEntry;
        bool tryOthers = !(first.GetProductName().empty() && first.GetFamilyName().empty());
        if (tryOthers && !first.GetProductName().empty())
            reportEntry(report, first.GetProductName(), first.GetVersion(), first.GetMaxVersion(),
                        first.GetPlatform(), first.GetBit());
        std::vector<CDorvProduct*> all;
        if (core != nullptr)
            core->GetProducts(all);
        for (CDorvXmlObject* item : tryOthers ? model->GetProductList().Children() : std::vector<CDorvXmlObject*>()) {
            auto* entry = dynamic_cast<CDorvExtensionProduct*>(item);
            if (entry == nullptr)
                break;
            bool stop = false;
            if (entry->GetProductName().empty() && entry->IsPrimary()) {
                for (CDorvProduct* other : all) {
                    std::u16string ktiName, family;
                    other->GetProductName(ktiName);
                    other->GetFamilyName(family);
                    CDorvVersionNumber version;
                    other->GetVersion(version);
                    if (other->GetName() == targetProductName) {
                        reportEntry(report, ktiName, version.ToString(), entry->GetMaxVersion(), entry->GetPlatform(),
                                    entry->GetBit());
                        continue;
                    }
                    if (ktiName.empty() && family.empty())
                        continue;
                    sourceProductName = other->GetName();
                    installed = install(entry, false);
                    if (installed != nullptr || !succeeded) {
                        stop = true;
                        break;
                    }
                    targetProductName = other->GetName();
                    reportEntry(report, ktiName, version.ToString(), entry->GetMaxVersion(), entry->GetPlatform(),
                                entry->GetBit());
                }
                targetProductName.clear();
            } else if (entry->IsPrimary() && !entry->GetProductName().empty() && !sameEntry(*entry, first)) {
                sourceProductName.clear();
                installed = install(entry, false);
                if (installed == nullptr)
                    reportEntry(report, entry->GetProductName(), entry->GetVersion(), entry->GetMaxVersion(),
                                entry->GetPlatform(), entry->GetBit());
            }
            if (stop || !succeeded || installed != nullptr)
                break;
        }
    }

    std::vector<std::string> values;
    if (installed != nullptr) {
        NoteLineChangeCarriedOut();
        values.push_back("0");
        values.push_back(product != nullptr ? utf8(product->GetName()) : std::string());
        values.push_back(utf8(installed->GetFilePath()));
        values.insert(values.end(), report.begin(), report.end());
    } else {
        DORV_LOG_DEBUG("InstallExtension returns null.");
        // No host named, none found, and nothing said: the store of the installed products may
        // not be readable, or a host's folder could not be read.
        if (product == nullptr && core != nullptr && core->GetResponseText() == saidBefore)
            core->ShowProductNotFound(m_productName);
        values.push_back("2");
    }
    reply(*this, values);
}

// ---- load ----

void LoadExtensionCommand::execute() {
    if (CDorvKitharbor* core = manager()) {
        kitharbor::safe::ClearResourceFailure();
        core->Load();
        // The load leaves out what it cannot read; for want of memory that is an installed
        // extension left out, and an action on the list would not find it ("cannot be found")
        // or record it a second time. The load fails instead, naming the cause.
        if (kitharbor::safe::AllocationFailed())
            throw std::bad_alloc();
    }
    SendLoadResult(true);
}

void LoadExtensionCommand::SendLoadResult(bool ok) {
    DORV_LOG_INFO("Load extension finished");
    WriteDebuggerOutput("Extension loading finished at the C++ side.\n");
    reply(*this, {ok ? "0" : "1"});
}

// ---- convert ----

bool CConvertCommand::read(const talvo::ValueArray& values) {
    // Both paths are needed: a shorter call is refused (no reply) rather than converting from
    // or to an empty path.
    if (values.Count() < 3) {
        DORV_LOG_ERROR("convert extension: arguments not correct");
        return false;
    }
    try {
        m_sourcePath = wideAt(values, 1);
        m_targetPath = wideAt(values, 2);
    } catch (const std::bad_alloc&) {
        throw;  // memory ran out: not text that cannot be converted
    } catch (const std::exception& error) {
        DORV_LOG_ERROR(std::string("convert extension: an argument is not valid UTF-8: ") + error.what());
        return false;
    }
    return true;
}

bool CConvertCommand::parseArguments() { return read(GetArguments()); }

void CConvertCommand::execute() {
    g_exitCode = 0;
    if (!read(GetArguments()))
        return;
    CDorvKitharbor* core = manager();
    const bool failed = core == nullptr ||
                        core->ConvertPackage(::DecodeXmlEntities(m_sourcePath), ::DecodeXmlEntities(m_targetPath));
    SendResult(!failed);
}

// ---- exit code ----

bool QueryCommandResultCommand::parseArguments() {
    DORV_LOG_DEBUG("QueryCommandResultCommand, parseArguments");
    const talvo::ValueArray values = GetArguments();
    if (values.Count() < 2) {
        DORV_LOG_DEBUG("QueryCommandResultCommand, no arguments received");
        return true;
    }
    try {
        m_resultText = wideAt(values, 1);
    } catch (const std::bad_alloc&) {
        throw;  // memory ran out: not text that cannot be converted
    } catch (const std::exception& error) {
        DORV_LOG_ERROR(std::string("QueryCommandResultCommand, the code is not valid UTF-8: ") + error.what());
        return false;
    }
    return true;
}

void QueryCommandResultCommand::execute() {
    DORV_LOG_DEBUG("QueryCommandResultCommand, execute");
    DORV_LOG_DEBUG("QueryCommandResultCommand, g_exitCode: " + std::to_string(g_exitCode.load()));
    // This call's own code, when it brought one (the field may hold a later call's).
    const talvo::ValueArray values = GetArguments();
    if (values.Count() >= 2) {
        try {
            m_resultText = wideAt(values, 1);
        } catch (const std::bad_alloc&) {
            throw;  // memory ran out: not text that cannot be converted
        } catch (const std::exception&) {
            return;  // refused by parseArguments; never queued
        }
    }
    if (!m_resultText.empty() && m_resultText != u"0") {
        g_exitCode = decimal(utf8(m_resultText));
        DORV_LOG_DEBUG("QueryCommandResultCommand, g_exitCode is set to be : " + std::to_string(g_exitCode.load()));
    }
    SetResponse(true);
}

void QueryCommandResultCommand::SetResponse(bool ok) {
    DORV_LOG_DEBUG("QueryCommandResultCommand, SetResponse");
    reply(*this, {ok ? "0" : "2", std::to_string(g_exitCode.load())});
}

// ---- block list ----

void CGetBlockExtensionsCommand::Query(const std::u16string& path, const std::u16string& queryName,
                                       std::vector<CDorvBlockedExtension>& entries) {
    std::string id;
    RequestIdManager::GetInstance()->NewRequestId(id);
    SetRequestId(id);
    talvo::ValueArray values;
    values.AppendText(id);
    values.AppendText(utf8(path));
    values.AppendText(utf8(queryName));
    RequestIdManager::GetInstance()->CallAndWait(this, values);
    DecodeAnswer(GetArguments(), entries);
}

void CGetBlockExtensionsCommand::DecodeAnswer(const talvo::ValueArray& answer,
                                              std::vector<CDorvBlockedExtension>& entries) {
    if (answer.Count() < 2)
        return;
    const std::string code = textAt(answer, 1);
    if (code == "1" || code == "2")
        return;
    for (size_t i = 2; i + 3 <= answer.Count(); i += 3) {
        CDorvBlockedExtension entry;
        try {
            entry.name = wideAt(answer, i);
            entry.version = wideAt(answer, i + 1);
            entry.author = wideAt(answer, i + 2);
        } catch (const std::bad_alloc&) {
            throw;  // memory ran out: not text that cannot be converted
        } catch (const std::exception&) {
            DORV_LOG_ERROR("block list: an entry is not valid UTF-8; skipped");
            continue;
        }
        entries.push_back(entry);
    }
}
