// The manager object: lifetime, start-up scan, path tokens, extension lists, plug-in
// configuration and the install steps of the running operation.
#include "kitharbor/DorvKitharbor.h"

#include "kitharbor/DorvInstallJournal.h"
#include "kitharbor/DorvProductLog.h"
#include "kitharbor/Control/CLIParser.h"
#include "kitharbor/Control/DorvKitharborUI.h"
#include "kitharbor/Control/FrontEndGlobals.h"
#include "kitharbor/Products/DorvCommonProduct.h"
#include "kitharbor/Products/DorvBrisel.h"
#include "kitharbor/Products/DorvQuillmere.h"
#include "kitharbor/Products/DorvStelbrand.h"
#include "kitharbor/database/DBWrapper.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvExtensionInstallStep.h"
#include "kitharbor/extension/DorvExtensionSideFiles.h"
#include "kitharbor/extension/DorvOperationState.h"
#include "kitharbor/extension/DorvPluginConfigFile.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/kelmcore/StartupData.h"
#include "kitharbor/tambra/CorvaneTalk.h"
#include "kitharbor/tambra/CorvaneTalkConnector.h"
#include "kitharbor/tambra/Specifier.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/SafeFolders.h"
#include "kitharbor/zrfc/Unicode.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <cstdio>

namespace {

void addTrailingBackslash(std::u16string& text) {
    if (text.empty() || text.back() != u'\\')
        text += u'\\';
}

// Progress lines go to the debugger channel: in a silent run the standard error stream carries
// only what the console front end reports.
void debugOutput(const char* text) { WriteDebuggerOutput(text); }

// The messaging library's list of installed applications (empty without its connector).
size_t installedAppCount() {
    Tambra::CorvaneTalkConnector* connector = Tambra::getDefaultConnector();
    return connector ? connector->getAppCount() : 0;
}

std::string installedAppSpecifier(size_t index) {
    Tambra::CorvaneTalkConnector* connector = Tambra::getDefaultConnector();
    return connector ? std::string(connector->getAppName(static_cast<int64_t>(index)).view()) : std::string();
}

// Creates the folder with its parents when it is missing.
void ensureFolder(const std::u16string& path) {
    if (!path.empty() && !FileOps::DirectoryExists(path.c_str()))
        FileOps::CreateDirectory(path.c_str(), true);
}

// Shared data (made writable for the owning group) and the user's data + `subPath`.
int32_t prepareSharedAndUserFolder(const char16_t* subPath) {
    CDorvPath shared;
    if (CDorvOS::GetSharedDataFolder(shared) && !shared.empty()) {
        addTrailingBackslash(shared);
        const std::u16string folder = shared + subPath;
        if (!FileOps::DirectoryExists(folder.c_str())) {
            FileOps::CreateDirectory(folder.c_str(), true);
            CDorvOS::MakeFolderWritableForAllUsers(folder);
        }
    }
    CDorvPath user;
    if (CDorvOS::GetAppDataFolder(user) && !user.empty()) {
        addTrailingBackslash(user);
        ensureFolder(user + subPath);
    }
    return 0;
}

}  // namespace

CDorvKitharbor::CDorvKitharbor(CDorvKitharborUI* ui) : m_pUI(ui) {
    m_changes.SetUI(ui);
    ResetResponse();
}

CDorvKitharbor::~CDorvKitharbor() {
    for (auto& [product, list] : m_extensionLists) {
        for (CDorvExtension* extension : *list)
            delete extension;
        delete list;
    }
    m_extensionLists.clear();
    for (CDorvExtensionList* list : m_replacedLists) {
        for (CDorvExtension* extension : *list)
            delete extension;
        delete list;
    }
    m_replacedLists.clear();
    for (CDorvProduct* product : m_products)
        delete product;
    for (CDorvProduct* product : m_productsWithErrors)
        delete product;
    m_products.clear();
    m_productsWithErrors.clear();
    m_unreadableHosts.clear();
    for (CDorvExtensionInstallStep* step : m_installSteps)
        delete step;
    m_installSteps.clear();
    CFileOperationClient::DeleteInstance();
    CDorvOperationState::DestroyInstance();
    CDorvLog::DestroyInstance();
    delete g_messagingEndpoint;
    g_messagingEndpoint = nullptr;
}

void CDorvKitharbor::ResetResponse() {
    m_requestSource = CDorvRequestSource();
    m_responseText.clear();
    m_responseCode = u"0";
}

// ---- start-up scan ----

void CDorvKitharbor::generateKhbxConfigPath(std::u16string& path, const char* specifier) const {
    const Tambra::CorvaneTalk::Specifier target(specifier ? specifier : "", false);
    std::u16string appPath;
    try {
        appPath = talvo::utf8_to_utf16(std::string(target.getAppPath().view()));
    } catch (...) {
        appPath.clear();  // an ill-formed path names no file
    }
    // The application path goes through a buffer of 260 characters.
    if (appPath.size() > CDorvOS::kMaxPath - 1)
        appPath.resize(CDorvOS::kMaxPath - 1);
    if (const size_t slash = appPath.rfind(u'\\'); slash != std::u16string::npos)
        appPath.resize(slash);
    const std::u16string underConfiguration = appPath + u"\\Configuration\\KhbxConfig.xml";
    path = FileOps::FileExists(underConfiguration.c_str()) ? underConfiguration : appPath + u"\\KhbxConfig.xml";
}

int32_t CDorvKitharbor::Initialize() {
    debugOutput("Kitharbor begins to initialize...\n");
    PRODUCT_DEBUG(u"Kitharbor starts initializing");
    CDorvOS::Initialize();
    RollBackInterruptedInstalls();
    InitializeTokens();
    m_kitharborProduct.Initialize();
    debugOutput("Kitharbor begins to process products...\n");
    RegisterGlobalTokens(m_tokens);
    CDorvOperationState* state = CDorvOperationState::GetInstance();
    state->SetOperation(u"integrate", true, m_pUI == nullptr);

    // A list of applications that could not be read has no host in it: a command whose host is
    // then not found says so, rather than only that there is none.
    if (Tambra::CorvaneTalkConnector* connector = Tambra::getDefaultConnector(); connector && !connector->loadApps())
        m_unreadableHosts.push_back("the list of applications in the installed-products store could not be read as "
                                    "the installer started");
    for (size_t index = 0; index < installedAppCount(); ++index) {
        const std::string specifier = installedAppSpecifier(index);
        std::u16string path;
        generateKhbxConfigPath(path, specifier.c_str());
        if (path.empty())
            continue;
        if (!FileOps::FileExists(path.c_str())) {
            NoteUnreadableHost(path);
            continue;
        }
        std::u16string name;
        for (unsigned char c : specifier)
            name += static_cast<char16_t>(c);
        name = DorvLowerCase(name);
        if (name.find(u"quillmere") != std::u16string::npos || name.find(u"stelbrand") != std::u16string::npos ||
            name.find(u"brisel") != std::u16string::npos)
            continue;
        const size_t filed = m_products.size() + m_productsWithErrors.size();
        CreateCommonProduct(name);
        if (m_products.size() + m_productsWithErrors.size() == filed)
            NoteUnreadableHost(path);
    }
    CreateBuiltInProducts();
    debugOutput("Product initialization finished\n");

    PrepareKHStoreFolders();
    PrepareKtiFlagFolders();
    // The products' rows are written together, in one transaction: a lock that another process
    // holds is waited for once, and rows that cannot be written end the start (every command
    // would record its extension under a product that has no row).
    DBWrapper* db = DBWrapper::GetInstance();
    const auto cannotRecord = [&]() {
        m_initializeFailure = "the installer's database cannot record the host products (" + db->OperationFailure() + ")";
        PRODUCT_FATAL(kitharbor::os_detail::FromUtf8(m_initializeFailure));
        state->SetOperation(u"integrate", false, m_pUI == nullptr);
        return -1;
    };
    // A transaction that cannot begin (another writer held the lock past the wait) ends the start
    // at once, before each row would wait again.
    if (db->IsInitialized() && !db->BeginOperation(std::string()))
        return cannotRecord();
    for (CDorvProduct* product : m_products) {
        if (!product->IsInstalled())
            continue;
        // While a change for the product waits to be undone or completed, the files of its store
        // and configuration folders stay as that change left them: opened to the group now, their
        // change time would tell its undo that someone else changed them since.
        const bool waiting = CDorvInstallJournal::WaitingFor(product->GetName());
        ensureFolder(product->GetMachineStoreFolder());
        ensureFolder(product->GetUserStoreFolder());
        if (!product->GetMachineStoreFolder().empty() && !waiting)
            CDorvOS::MakeFolderWritableForAllUsers(product->GetMachineStoreFolder());
        ensureFolder(product->GetMachineConfigFolder());
        ensureFolder(product->GetUserConfigFolder());
        if (!product->GetMachineConfigFolder().empty() && !waiting)
            CDorvOS::MakeFolderWritableForAllUsers(product->GetMachineConfigFolder());
        CountPreferredFolderProduct(product);
        if (!product->IsUpToDateInDatabase()) {
            product->SaveProductInfo();
            product->SaveTokens();
        }
    }
    PRODUCT_DEBUG(u"All products hav been processed and saved in DB");
    db->DeleteUninstalledProductInfo();
    if (db->IsInitialized() && !db->CommitOperation())
        return cannotRecord();
    TestKillPoint("scanned");
    state->SetOperation(u"integrate", false, m_pUI == nullptr);
    debugOutput("Kitharbor initialization finished.\n");
    PRODUCT_DEBUG(u"Kitharbor initialization finished.");
    return 0;
}

namespace {

// What the next run says of a command that was cut off and undone.
uint32_t cutOffText(CDorvInstallJournal::Command command) {
    switch (command) {
    case CDorvInstallJournal::Command::install: return 4307;
    case CDorvInstallJournal::Command::remove: return 4347;
    case CDorvInstallJournal::Command::replace: return 4348;
    case CDorvInstallJournal::Command::disable: return 4349;
    case CDorvInstallJournal::Command::enable: return 4350;
    }
    return 4307;
}

}  // namespace

void CDorvKitharbor::RollBackInterruptedInstalls() {
    // An installation is complete once its database row names its stored installation file.
    const auto recorded = [](const std::u16string& installationFile) {
        int32_t id = -1;
        return DBWrapper::GetInstance()->GetExtIdByFilePath(installationFile, id);
    };
    std::vector<std::u16string> ignored;
    std::vector<std::u16string> texts;
    const std::vector<CDorvInstallJournal::Interrupted> cuts =
        CDorvInstallJournal::RollBackInterrupted(recorded, DBWrapper::OperationCommitted, &ignored);
    DBWrapper::GetInstance()->RemoveLeftSuperJournals();
    for (const CDorvInstallJournal::Interrupted& cut : cuts)
        texts.push_back(cut.finished ? FormatResourceText(4362, {cut.extension, cut.product})
                        : cut.notUndone.empty()
                            ? FormatResourceText(cutOffText(cut.command), {cut.extension, cut.product})
                            : FormatResourceText(4351, {cut.extension, cut.product,
                                                        kitharbor::os_detail::FromUtf8(cut.notUndone)}));
    // Journals or their folders that another user owns or can change: named, not acted on; a few
    // of them, in the order of their names, and how many more, so that another user cannot fill
    // every run's output.
    constexpr size_t kNamedAtMost = 5;
    std::sort(ignored.begin(), ignored.end());
    for (size_t i = 0; i < ignored.size() && i < kNamedAtMost; ++i)
        texts.push_back(FormatResourceText(4343, {ignored[i]}));
    if (ignored.size() > kNamedAtMost)
        texts.push_back(
            FormatResourceText(4352, {kitharbor::os_detail::FromUtf8(std::to_string(ignored.size() - kNamedAtMost))}));
    for (const std::u16string& text : texts) {
        PRODUCT_INFO(text);
        if (m_pUI)
            m_pUI->ShowMessage(text, 0, true);
    }
    if (m_pUI && std::any_of(cuts.begin(), cuts.end(), [](const auto& cut) { return !cut.notUndone.empty(); }))
        m_changes.SaidWaiting();
}

// ---- the command's changes ----

namespace {

// Why an undo could not finish, when it could not tell.
const char* const kUnwritten = "a file cannot be written";

}  // namespace

std::u16string JournalFailureText(const CDorvInstallJournal& journal) {
    const std::string& refusal = journal.Refusal();
    const std::string& room = kitharbor::safe::ResourceFailure();
    const std::string& sync = journal.SyncFailure();
    return !refusal.empty() ? FormatResourceText(4346, {kitharbor::os_detail::FromUtf8(refusal)})
           : !room.empty()  ? FormatResourceText(4360, {kitharbor::os_detail::FromUtf8(room)})
           : !sync.empty()  ? FormatResourceText(4360, {kitharbor::os_detail::FromUtf8(sync)})
                            : FormatResourceText(4306, {CDorvInstallJournal::Folder()});
}

std::u16string CDorvCommandChanges::WaitingText(const CDorvInstallJournal::Interrupted& waiting) const {
    // Said once: by the start, unless this is a line another start handed over (its caller
    // hears only what is said while its line is carried out); one that an earlier command of
    // this run left, by every command it stops.
    if (waiting.thisRun)
        return FormatResourceText(4366, {waiting.extension, waiting.product,
                                         kitharbor::os_detail::FromUtf8(waiting.notUndone)});
    if (!m_waitingSaid || CLIParser::LineCaller() != 0)
        return FormatResourceText(4351, {waiting.extension, waiting.product,
                                         kitharbor::os_detail::FromUtf8(waiting.notUndone)});
    return {};
}

bool CDorvCommandChanges::Begin(const std::u16string& extension, const std::u16string& product,
                                const std::u16string& file, CDorvInstallJournal::Command command) {
    if (m_begun)
        return true;
    m_failure.clear();
    kitharbor::safe::ClearResourceFailure();
    m_command = command;
    if (const CDorvInstallJournal::Interrupted* waiting = CDorvInstallJournal::Waiting(extension, product)) {
        m_failure = WaitingText(*waiting);
        return false;
    }
    if (!m_journal.Begin(extension, product, command, file)) {
        const std::string& refusal = m_journal.Refusal();
        m_failure = !refusal.empty() ? FormatResourceText(4345, {CDorvInstallJournal::Folder(),
                                                                 kitharbor::os_detail::FromUtf8(refusal)})
                                     : JournalFailureText(m_journal);
        return false;
    }
    // Without a database (nothing could be opened) there are no rows to keep with the files.
    DBWrapper* db = DBWrapper::GetInstance();
    if (db->IsInitialized() && !db->BeginOperation(m_journal.MarkerPath())) {
        m_failure = FormatResourceText(4344, {kitharbor::os_detail::FromUtf8(db->OperationFailure())});
        m_journal.End();
        return false;
    }
    m_begun = true;
    m_extension = extension;
    m_product = product;
    m_file = file;
    return true;
}

std::u16string CDorvCommandChanges::FailureText(uint32_t closing) const {
    if (m_leftForNextRun)
        return m_failure;
    return m_failure.empty() ? LoadResourceText(closing) : m_failure + u" " + LoadResourceText(closing);
}

void CDorvCommandChanges::KeepForNextRun(const std::string& why) noexcept {
    m_journal.Detach();
    m_begun = false;
    try {
        CDorvInstallJournal::Interrupted waiting;
        waiting.extension = m_extension;
        waiting.product = m_product;
        waiting.file = m_file;
        waiting.command = m_command;
        waiting.notUndone = why.empty() ? kUnwritten : why;
        CDorvInstallJournal::KeepWaiting(waiting);
    } catch (const std::bad_alloc&) {
        // Kept all the same: only this run's later commands are not stopped.
    }
}

bool CDorvCommandChanges::Commit() {
    if (m_depth != 1 || !m_begun)
        return true;
    DBWrapper* db = DBWrapper::GetInstance();
    // What the command did is on disk before its rows are (a crash before the commit is undone).
    if (!m_journal.SyncMoved() || !m_journal.Flush()) {
        m_failure = JournalFailureText(m_journal);
        PRODUCT_ERROR(m_failure);
        return false;
    }
    TestKillPoint("rows");
    if (db->InOperation() && !db->CommitOperation()) {
        if (db->OperationUndecided()) {
            // The rows may stand: the files stay as they are with the journal, and the next run,
            // which reads the marker, keeps them or undoes them with the rows. Nothing of the
            // change is undone here, by the journal or by the steps: left so before anything
            // that memory running out could stop.
            m_leftForNextRun = true;
            m_journal.Detach();
            m_begun = false;
            m_failure.clear();
            try {
                const std::string& cause = db->OperationFailure();
                KeepForNextRun("whether the installer's database recorded it cannot be told (" + cause + ")");
                m_failure = FormatResourceText(4365, {kitharbor::os_detail::FromUtf8(cause)});
                PRODUCT_ERROR(m_failure);
            } catch (const std::bad_alloc&) {
                // Left for the next run all the same, which says what became of it.
            }
            return false;
        }
        const std::u16string cause = kitharbor::os_detail::FromUtf8(db->OperationFailure());
        m_failure = FormatResourceText(4344, {cause});
        PRODUCT_ERROR(m_failure);
        return false;
    }
    // Recorded: from here on nothing undoes the change, whatever fails (the journal's end does
    // not throw; a text that cannot be shown for want of memory goes unsaid).
    m_begun = false;
    if (!db->OperationFailure().empty()) {
        // Recorded, with an error after its commit point: the change is complete, and the error said.
        try {
            const std::u16string text =
                FormatResourceText(4364, {kitharbor::os_detail::FromUtf8(db->OperationFailure())});
            PRODUCT_ERROR(text);
            if (m_ui != nullptr)
                m_ui->ShowMessage(text, 0, true);
        } catch (const std::bad_alloc&) {
        }
    }
    TestKillPoint("committed");
    m_journal.End();
    return true;
}

void CDorvCommandChanges::Leave() {
    if (--m_depth > 0)
        return;
    m_leftForNextRun = false;
    if (!m_begun)
        return;
    // Why the command failed, when it was for want of room, descriptors or memory (the undo
    // clears it).
    const bool forRoom = !kitharbor::safe::ResourceFailure().empty();
    m_begun = false;
    // Called as a scope ends (an exception may be on its way): the undo itself must not throw.
    // One that runs out of memory keeps the journal for the next run, as one that cannot finish.
    std::string failure;
    try {
        DBWrapper::GetInstance()->RollBackOperation();
        if (m_journal.RollBack()) {
            m_journal.End();
            if (forRoom && m_ui != nullptr)
                m_ui->ShowMessage(LoadResourceText(4363), 0, true);
            return;
        }
        failure = m_journal.UndoFailure();
    } catch (const std::bad_alloc&) {
        failure = "the installer has run out of memory";
    }
    // Kept as it is: the next run tries again, and says so.
    KeepForNextRun(failure);
    try {
        const std::u16string text =
            FormatResourceText(4361, {kitharbor::os_detail::FromUtf8(failure.empty() ? kUnwritten : failure)});
        PRODUCT_ERROR(text);
        if (m_ui != nullptr)
            m_ui->ShowMessage(text, 0, true);
    } catch (const std::bad_alloc&) {
        // Nothing more can be said; the next run says it.
    }
}

void CDorvKitharbor::FileProduct(CDorvProduct* product) {
    std::u16string error;
    if (product->GetConfigurationError(error))
        m_productsWithErrors.push_back(product);
    else
        m_products.push_back(product);
}

void CDorvKitharbor::NoteUnreadableHost(const std::u16string& configPath) {
    const std::filesystem::path file = kitharbor::os_detail::Native(configPath);
    std::filesystem::path folder = file.parent_path();
    if (folder.filename() == "Configuration")
        folder = folder.parent_path();
    struct stat st {};
    if (folder.empty())
        return;
    if (::lstat(folder.c_str(), &st) != 0) {
        const int error = errno;
        m_unreadableHosts.push_back("the host folder \"" + folder.string() + "\" that the application list names cannot be reached (" +
                                    std::strerror(error) + ")");
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        m_unreadableHosts.push_back("the host folder \"" + folder.string() +
                                    "\" that the application list names is not a folder");
        return;
    }
    // A folder without a configuration file is no host; one whose file is there now was moved
    // or changed while the scan read it (or the file does not describe a host of this suite).
    if (::lstat(file.c_str(), &st) != 0)
        return;
    m_unreadableHosts.push_back("the host folder \"" + folder.string() +
                                "\" or its configuration file changed while the installer read it, or the file describes no "
                                "host it can serve");
}

void CDorvKitharbor::CreateCommonProduct(const std::u16string& specifier) {
    auto* product = new CDorvCommonProduct(specifier, u"");
    product->Initialize();
    if (product->IsAvailable() && (product->IsSupportedByNv6() || product->IsSupportedByNv55()))
        FileProduct(product);
    else
        delete product;
}

void CDorvKitharbor::CreateBuiltInProducts() {
    CreateQuillmereProducts();
    CreateStelbrandProducts();
    CreateBriselProducts();
}

// Each version of a line is created in turn and kept only when its host is there.
void CDorvKitharbor::keepAvailable(CDorvProduct* product) {
    product->Initialize();
    if (product->IsAvailable())
        FileProduct(product);
    else
        delete product;
}

void CDorvKitharbor::CreateQuillmereProducts() {
    keepAvailable(new CDorvQuillmere11_5(u""));
    keepAvailable(new CDorvQuillmere12(u""));
}

void CDorvKitharbor::CreateStelbrandProducts() {
    keepAvailable(new CDorvStelbrand11_5(u""));
    keepAvailable(new CDorvStelbrand12(u""));
}

void CDorvKitharbor::CreateBriselProducts() {
    keepAvailable(new CDorvBrisel11_5(u""));
    keepAvailable(new CDorvBrisel12(u""));
}

int32_t CDorvKitharbor::PrepareKHStoreFolders() { return prepareSharedAndUserFolder(u"Talvo\\Kitharbor Nv6\\KH Store\\"); }

int32_t CDorvKitharbor::PrepareKtiFlagFolders() { return prepareSharedAndUserFolder(u"Talvo\\Kitharbor Nv6\\Kti Flag\\"); }

// ---- path tokens ----

void CDorvKitharbor::SetToken(const std::u16string& name, const std::u16string& folder) {
    std::u16string value = folder;
    addTrailingBackslash(value);
    m_tokens[name] = value;
}

void CDorvKitharbor::InitializeTokens() {
    m_tokens[u"suiteversion"] = u"Nv6";
    char16_t buffer[CDorvOS::kMaxPath] = {};
    if (CDorvOS::GetSystemX86Folder(buffer))
        SetToken(u"system", buffer);
    std::fill(std::begin(buffer), std::end(buffer), u'\0');
    if (CDorvOS::GetSystemFolder(buffer))
        SetToken(u"system64", buffer);
    std::fill(std::begin(buffer), std::end(buffer), u'\0');
    if (CDorvOS::GetFontsFolder(buffer, CDorvOS::kMaxPath))
        SetToken(u"fonts", buffer);
    CDorvPath common;
    if (CDorvOS::GetCommonFilesFolder(common) && !common.empty()) {
        addTrailingBackslash(common);
        const std::u16string talvo = common + u"Talvo\\";
        m_tokens[u"talvocommon"] = talvo;
        SetToken(u"startupscripts", talvo + u"Startup Scripts Nv6");
        CDorvPath serviceManager(talvo.substr(0, talvo.size() - 1));
        serviceManager.Append(u"Nv6ServiceManager\\extensions");
        m_serviceManagerExtensionsFolder = serviceManager;
    }
    AddFlumenPluginsToken();
    AddApplicationSupportToken();
    AddApplicationSupport64Token();
    CDorvPath folder;
    if (CDorvOS::GetAppDataFolder(folder) && !folder.empty())
        SetToken(u"userlibraryfolder", folder);
    folder.clear();
    if (CDorvOS::GetUserProfileFolder(folder) && !folder.empty())
        SetToken(u"userhomefolder", folder);
    folder.clear();
    if (CDorvOS::IsWindowsNT() && CDorvOS::GetRoamingAppDataFolder(folder) && !folder.empty())
        SetToken(u"userroamingfolder", folder);
    folder.clear();
    if (CDorvOS::GetCommonAppDataFolder(folder) && !folder.empty()) {
        folder.Append(u"Talvo\\Kitharbor Nv6");
        SetToken(u"resourceroot", folder);
    }
}

void CDorvKitharbor::AddFlumenPluginsToken() {
    CDorvPath programFiles;
    if (!CDorvOS::GetProgramFilesFolder(programFiles) || programFiles.empty()) {
        PRODUCT_ERROR(u"GetProgramFilePath failed.");
        return;
    }
    std::u16string folder = programFiles;
    // A folder given with its backslash still loses the suffix in front of it.
    if (folder.size() > 1 && folder.back() == u'\\')
        folder.pop_back();
    static constexpr std::u16string_view kSuffix = u" (x86)";
    if (folder.size() >= kSuffix.size() && DorvLowerCase(folder.substr(folder.size() - kSuffix.size())) == kSuffix)
        folder.resize(folder.size() - kSuffix.size());
    addTrailingBackslash(folder);
    m_tokens[u"flumenplug-ins"] = folder + u"Talvo\\Common\\Plug-ins\\Nv6\\Flumen\\";
}

void CDorvKitharbor::AddApplicationSupportToken() {
    CDorvPath folder;
    if (CDorvOS::GetProgramFilesFolder(folder) && !folder.empty())
        SetToken(u"applicationsupport", folder);
}

void CDorvKitharbor::AddApplicationSupport64Token() {
    CDorvPath folder;
    if (CDorvOS::GetNativeProgramFilesFolder(folder) && !folder.empty())
        SetToken(u"applicationsupport64", folder);
}

// ---- extension lists ----

CDorvExtensionList* CDorvKitharbor::GetExtensionList(CDorvProduct* product) const {
    const auto found = m_extensionLists.find(product);
    return found == m_extensionLists.end() ? nullptr : found->second;
}

void CDorvKitharbor::AddExtension(CDorvProduct* product, CDorvExtension* extension) {
    CDorvExtensionList*& list = m_extensionLists[product];
    if (!list)
        list = new CDorvExtensionList;
    if (product && product->GetProductId() != -1)
        extension->m_prodId = product->GetProductId();
    list->push_back(extension);
}

CDorvExtension* CDorvKitharbor::FindExtension(CDorvProduct* product, const std::u16string& fileName,
                                              const CDorvVersionNumber& version) const {
    if (!product)
        return nullptr;
    CDorvExtensionList* list = GetExtensionList(product);
    if (!list)
        return nullptr;
    const std::u16string wanted = DorvLowerCase(fileName);
    for (CDorvExtension* extension : *list) {
        if (!extension)
            continue;
        if (DorvLowerCase(CDorvPath(extension->GetFilePath()).GetFileName()) != wanted)
            continue;
        if (extension->m_versionNumber.Compare(version) == 0)
            return extension;
    }
    return nullptr;
}

int32_t CDorvKitharbor::CountProductsWithEnabledExtension(CDorvExtension* extension) {
    if (!extension)
        return 0;
    const std::u16string fileName = CDorvPath(extension->GetFilePath()).GetFileName();
    const CDorvVersionNumber version = extension->m_versionNumber;
    int32_t count = 0;
    for (CDorvProduct* product : m_products) {
        if (!product->IsInstalled() || !extension->FindProductEntry(product))
            continue;
        CDorvExtension* found = FindExtension(product, fileName, version);
        if (found && found->IsEnabled())
            ++count;
    }
    return count;
}

int32_t CDorvKitharbor::RemoveExtensionFromProducts(CDorvExtension* extension, bool deleteRows, bool keepUserRecord) {
    if (!extension)
        return 0;
    const std::u16string fileName = CDorvPath(extension->GetFilePath()).GetFileName();
    const CDorvVersionNumber version = extension->m_versionNumber;
    // The extension passed in may be one of those the loop deletes: the hosts it names are
    // taken first.
    std::vector<CDorvProduct*> hosts;
    for (CDorvProduct* product : m_products)
        if (product->IsInstalled() && extension->FindProductEntry(product))
            hosts.push_back(product);
    int32_t count = 0;
    for (CDorvProduct* product : hosts) {
        CDorvExtension* found = FindExtension(product, fileName, version);
        if (!found)
            continue;
        if (deleteRows) {
            if (keepUserRecord) {
                CDorvRemovedPerUserEntry entry;
                entry.name = found->GetExtensionName();
                found->GetDisplayName(entry.displayName);
                entry.extensionId = found->GetExtId();
                entry.productId = found->m_prodId;
                product->AddRemovedPerUserEntry(entry);
                DBWrapper::GetInstance()->DeleteExtension(found->GetExtId(), true, false);
            } else {
                DBWrapper::GetInstance()->DeleteExtension(found->GetExtId(), false, true);
            }
        }
        RemoveExtension(product, found);
        ++count;
    }
    if (CDorvExtension* own = FindExtension(&m_kitharborProduct, fileName, version))
        RemoveExtension(&m_kitharborProduct, own);
    return count;
}

namespace {

std::u16string listMissingText(CDorvProduct* product, CDorvExtension* extension) {
    std::u16string display;
    if (extension)
        extension->GetDisplayName(display);
    return u"Product: " + (product ? product->GetName() : std::u16string()) + u", extension:" + display +
           u", can not find CDorvExtensionList";
}

}  // namespace

void CDorvKitharbor::RemoveNecessaryExtension(CDorvProduct* product, CDorvExtension* extension) {
    if (!extension) {
        PRODUCT_ERROR(u"RemoveNecessaryExtension: null pExtension!");
        return;
    }
    CDorvExtensionList* list = GetExtensionList(product);
    if (!list) {
        PRODUCT_ERROR(listMissingText(product, extension));
        return;
    }
    for (CDorvExtension* entry : *list) {
        if (!entry) {
            PRODUCT_ERROR(u"RemoveNecessaaryExtension: null extension!");
            continue;
        }
        entry->RemoveNecessaryExtension(extension);
    }
}

void CDorvKitharbor::RemoveDependentExtension(CDorvProduct* product, CDorvExtension* extension) {
    if (!extension) {
        PRODUCT_ERROR(u"RemoveDependentExtension: null pExtension!");
        return;
    }
    CDorvExtensionList* list = GetExtensionList(product);
    if (!list) {
        PRODUCT_ERROR(listMissingText(product, extension));
        return;
    }
    for (CDorvExtension* entry : *list) {
        if (!entry) {
            PRODUCT_ERROR(u"RemoveDependentExtension: null extension!");
            continue;
        }
        entry->RemoveDependentExtension(extension);
    }
}

void CDorvKitharbor::RemoveExtension(CDorvProduct* product, CDorvExtension* extension) {
    if (GetExtensionList(product) == nullptr) {
        RemoveNecessaryExtension(product, extension);
        RemoveDependentExtension(product, extension);
        PRODUCT_ERROR(listMissingText(product, extension));
        return;
    }
    DetachExtension(product, extension);
    delete extension;
}

void CDorvKitharbor::DetachExtension(CDorvProduct* product, CDorvExtension* extension) {
    RemoveNecessaryExtension(product, extension);
    RemoveDependentExtension(product, extension);
    if (CDorvExtensionList* list = GetExtensionList(product))
        list->erase(std::remove(list->begin(), list->end(), extension), list->end());
}

// ---- plug-in configuration ----

bool CDorvKitharbor::UpdatePluginConfig(CDorvExtension* extension, CDorvProduct* product,
                                        const CDorvExtensionPaths& paths, bool enable) {
    if (!product || !extension)
        return false;
    const std::u16string configFile = product->GetPluginConfigFile();
    if (configFile.empty())
        return true;
    if (extension->GetPluginManagerType() == 2)
        return true;
    CDorvExtensionPaths copy(paths);
    copy.PluginFiles() = const_cast<CDorvExtensionPaths&>(paths).PluginFiles();
    CDorvPath home;
    CDorvOS::GetUserProfileFolder(home);
    CDorvPluginConfigFile file;
    file.Read(configFile);
    std::u16string base;
    product->GetAppPath(base);
    addTrailingBackslash(base);
    const std::u16string required = DorvLowerCase(base + u"Required");
    const std::u16string plugIns = DorvLowerCase(base + u"Plug-Ins");
    bool failed = false;
    for (const auto& [path, unused] : copy.PluginFiles()) {
        CDorvPath profile;
        if (CDorvOS::FindUserProfileFolder(path, profile) && profile.FindNoCase(home) < 0)
            continue;  // another user's file
        bool done;
        if (enable) {
            const std::u16string lower = DorvLowerCase(path);
            if (lower.starts_with(required) || lower.starts_with(plugIns))
                done = file.RemoveFromExclude(path);
            else
                done = file.Include(path);
        } else {
            done = file.Exclude(path);
        }
        if (!done) {
            failed = true;
            break;
        }
    }
    return !failed && file.Save();
}

// ---- install steps ----

int32_t CDorvKitharbor::RunInstallStep(CDorvExtensionInstallStep* step) {
    m_installSteps.push_back(step);
    return step->Do();
}

void CDorvKitharbor::FinishInstallSteps(bool success) {
    // A command whose commit cannot be told is left whole for the next run: its steps' undo
    // would put back some files (those without a record of the journal's) under rows that may
    // stand. They only let go of what they kept of their own.
    if (success || m_changes.LeftForNextRun()) {
        for (CDorvExtensionInstallStep* step : m_installSteps)
            step->CleanUp();
    } else {
        TestKillPoint("undo");
        for (auto it = m_installSteps.rbegin(); it != m_installSteps.rend(); ++it) {
            (*it)->Undo();
            (*it)->CleanUp();
        }
    }
    for (CDorvExtensionInstallStep* step : m_installSteps)
        delete step;
    m_installSteps.clear();
}
