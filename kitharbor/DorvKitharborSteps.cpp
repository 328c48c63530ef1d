// Install steps on files that a running program may hold: the runner that asks the user and
// tries again, the prompts that close a running host, the check before a framework bundle is
// overwritten, and the folder trees created, deleted or emptied as series of steps.
#include "kitharbor/DorvKitharbor.h"

#include "kitharbor/Control/DorvKitharborUI.h"
#include "kitharbor/DorvProductLog.h"
#include "kitharbor/extension/DorvExtensionInstallStep.h"
#include "kitharbor/extension/DorvOperationState.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/tambra/CorvaneTalk.h"
#include "kitharbor/zrfc/DorvFileFinder.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/SafeFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

// The answers ShowMessage hands back that the code below tells apart. Anything else takes the
// branch that is left: the in-use prompts treat every answer but kAnswerRetry as giving up, so the
// -1 they return without a UI ends the retries too.
constexpr int32_t kAnswerRetry = 4;
constexpr int32_t kAnswerCancel = 2;
constexpr int32_t kAnswerNo = 7;
constexpr int32_t kAnswerYesToAll = 10;
constexpr int32_t kAnswerClosedByUser = 104;
constexpr int32_t kAnswerCloseAndRestart = 201;

// Cuts at the last backslash, so "C:\a\b.kti" gives "C:\a" and a name without a backslash gives an
// empty string. A trailing backslash is not stripped first: "C:\a\" gives "C:\a", the same folder.
std::u16string folderOf(const std::u16string& path) {
    const size_t slash = path.rfind(u'\\');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

bool equalsNoCase(const std::u16string& a, const std::u16string& b) { return DorvLowerCase(a) == DorvLowerCase(b); }

// Why this user may not change `path` (a file, or what goes into its folder), empty when the
// permissions allow it: a folder it cannot write to, or a file there that it cannot write (one
// of another user's, or on a read-only file system). Such a step fails for good: no program
// holds the file, and asking again would not help.
std::string permissionProblem(const std::u16string& path) {
    const std::filesystem::path file = kitharbor::os_detail::Native(path);
    if (file.empty())
        return {};
    // Answers empty both when access is granted and when the check fails for another cause, such
    // as a path that does not exist. Only EACCES, EPERM and EROFS count as a permission problem;
    // the rest is left to wayProblem and the in-use prompts.
    const auto refused = [](const std::filesystem::path& what, int mode) -> std::string {
        if (::faccessat(AT_FDCWD, what.c_str(), mode, AT_EACCESS) == 0 ||
            (errno != EACCES && errno != EPERM && errno != EROFS))
            return {};
        // Saved at once, because the lstat below may overwrite errno before strerror reads it.
        const int error = errno;
        struct stat st {};
        // The owner explains a refusal by permissions but not a read-only file system, so EROFS
        // leaves it out.
        const std::string owner = error != EROFS && ::lstat(what.c_str(), &st) == 0
                                      ? ", it belongs to user " + std::to_string(st.st_uid)
                                      : std::string();
        return "\"" + what.string() + "\" cannot be changed by this user (" + std::strerror(error) + owner + ")";
    };
    // An existing file is checked itself before its folder. lstat does not follow a link, so a
    // link is judged as an entry of this folder and not skipped as a directory when it points to
    // one. A directory, or nothing there yet, goes straight to the check of the parent.
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        if (std::string problem = refused(file, W_OK); !problem.empty())
            return problem;
    // Creating, renaming or deleting an entry takes write and search permission on the folder that
    // holds it, hence both bits.
    return refused(file.parent_path(), W_OK | X_OK);
}

// What stands in the way of `path` now, when that explains a failed step: a folder on its way
// gone, or a file where a folder belongs (another user's doing while the command ran), as
// "\"/x/Ext/a\" cannot be reached (No such file or directory)"; empty when its folder is reached.
std::string wayProblem(const std::u16string& path) {
    const std::filesystem::path native = kitharbor::os_detail::Native(path);
    std::string name;
    // Walks to the parent folder just to see whether it can be reached; the name it splits off is
    // not used. On failure errno holds the cause and has to be read before another call changes
    // it.
    if (native.empty() || kitharbor::safe::OpenParent(native, name))
        return {};
    const int error = errno;
    return "\"" + native.string() + "\" cannot be reached (" + std::strerror(error) + ")";
}

}  // namespace

// The user's standing answer for what cannot be written: text 4237 when skipped, 4139 when
// cancelled; nothing otherwise.
static void showStandingAnswer(CDorvKitharborUI* ui) {
    CDorvOperationState* state = CDorvOperationState::GetInstance();
    if (!ui)
        return;
    if (state->IsDeclined())
        ui->ShowMessage(LoadResourceText(4237), 0, true);
    else if (state->IsCancelled())
        ui->ShowMessage(LoadResourceText(4139), 0, true);
}

// Runs the step once and, if it fails, goes through the causes that a retry cannot cure before it
// asks the user about a program in use. True means that the step was done in the end. The step is
// not deleted here on any way out: the caller, or the step list it was put in, still owns it.
bool CDorvKitharbor::handleFileOperationWithCheckingFileOccupied(CDorvExtensionInstallStep* step,
                                                                 const CDorvPath& path, bool genericPrompt) {
    if (step == nullptr || m_pUI == nullptr) {
        PRODUCT_ERROR(std::u16string(u"handleFileOperationWithCheckingFileOccupied: the step or m_pUI is null"));
        return false;
    }
    // Leftovers of an earlier operation have to go before the step runs, or ShowKnownFailure would
    // blame this step for them. A refusal held by the active journal is not cleared by this.
    kitharbor::safe::ClearRefusal();
    kitharbor::safe::ClearResourceFailure();
    if (step->Do() == 0)
        return true;
    PRODUCT_ERROR(std::u16string(u"handleFileOperationWithCheckingFileOccupied: pStep->Do() failed"));
    if (ShowKnownFailure(path))
        return false;
    // From here the order of the checks decides which message the user gets: a locked folder
    // first, then a folder that cannot be written, then a target that is missing, and the in-use
    // prompt last.
    const std::u16string folder = path.GetFolderPart();
    if (CDorvOS::IsLocked(folder)) {
        m_pUI->ShowMessage(FormatResourceText(4241, {folder}), 0, true);
        return false;
    }
    // CanProceed is asked only when the folder cannot be written. When it agrees, the code goes on
    // to the checks below and does not give up here.
    if (!FileOps::CanWriteToDirectory(folder.c_str()) && !CDorvOperationState::GetInstance()->CanProceed()) {
        showStandingAnswer(m_pUI);
        return false;
    }
    // Looked up once and kept for all retries, so the user sees the same kind of prompt each time.
    const bool isFolder = FileOps::IsFolder(path.c_str());
    if (!isFolder && !FileOps::FileExists(path.c_str())) {
        PRODUCT_DEBUG(u"Unknown error. File not exist. File: " + path);
        // Nothing there to be in use: what stands in its way, or the file that could not be
        // written.
        std::string way = wayProblem(path);
        if (way.empty())
            way = "\"" + kitharbor::os_detail::Native(path).string() + "\" cannot be written";
        m_pUI->ShowMessage(FormatResourceText(4360, {kitharbor::os_detail::FromUtf8(way)}), 0, true);
        return false;
    }
    // The step has already failed once, so the question comes before the next try. The pause that
    // gives a program time to let go is inside the prompts, not here. Retries have no upper limit:
    // the loop ends when the step succeeds or the answer is something other than Retry.
    do {
        const int32_t answer = isFolder ? PromptFolderInUse(path) : PromptFileInUse(path, genericPrompt);
        if (answer != kAnswerRetry)
            return false;
    } while (step->Do() != 0);
    return true;
}

// Tells whether the failure has a cause that asking again cannot change, and shows it. The return
// value does not depend on the UI: with m_pUI null the cause is still reported to the caller as
// known, just without a message. The order matters when several causes hold, as the first one
// found is the one shown.
bool CDorvKitharbor::ShowKnownFailure(const std::u16string& path) {
    // A path refused (a link on its way, a pipe where a file belongs, a folder moved by another
    // user) is no file in use: said.
    CDorvInstallJournal* journal = CDorvInstallJournal::Active();
    // The journal's own refusal goes before the last one noted by the folder functions.
    const std::string refusal = journal != nullptr && !journal->Refusal().empty() ? journal->Refusal()
                                                                                 : kitharbor::safe::LastRefusal();
    if (!refusal.empty()) {
        if (m_pUI != nullptr)
            m_pUI->ShowMessage(FormatResourceText(4346, {kitharbor::os_detail::FromUtf8(refusal)}), 0, true);
        return true;
    }
    // A folder without room, or a process without a descriptor or memory to spare: asking again
    // would not make any.
    if (const std::string& room = kitharbor::safe::ResourceFailure(); !room.empty()) {
        if (m_pUI != nullptr)
            m_pUI->ShowMessage(FormatResourceText(4360, {kitharbor::os_detail::FromUtf8(room)}), 0, true);
        return true;
    }
    // Nor is a journal that could not be written to its disk: it takes no further change.
    if (journal != nullptr && !journal->SyncFailure().empty()) {
        if (m_pUI != nullptr)
            m_pUI->ShowMessage(FormatResourceText(4360, {kitharbor::os_detail::FromUtf8(journal->SyncFailure())}), 0,
                               true);
        return true;
    }
    // Permissions that refuse the change are no file in use either.
    return ShowPermissionProblem(path);
}

// Also usable on its own, when just the permissions are in question. False means that nothing was
// shown and the caller has to look for another cause.
bool CDorvKitharbor::ShowPermissionProblem(const std::u16string& path) {
    const std::string problem = permissionProblem(path);
    if (problem.empty())
        return false;
    if (m_pUI != nullptr)
        m_pUI->ShowMessage(FormatResourceText(4360, {kitharbor::os_detail::FromUtf8(problem)}), 0, true);
    return true;
}

// Asks once and returns the raw answer; looping is up to the caller. With genericPrompt, or when
// no running product holds the path, the text names the file alone, otherwise it names the product
// too.
int32_t CDorvKitharbor::PromptFileInUse(const std::u16string& path, bool genericPrompt) {
    if (m_pUI == nullptr)
        return -1;
    std::u16string product;
    if (!genericPrompt)
        FindRunningProductHolding(path, product);
    const std::u16string text = (genericPrompt || product.empty()) ? FormatResourceText(4046, {path})
                                                                   : FormatResourceText(4023, {path, product, product});
    const int32_t answer = m_pUI->ShowMessage(text, 5, true);
    // The wait runs after the answer and before the caller's next try, so a program that was just
    // told to close has five seconds to release the file.
    if (answer == kAnswerRetry) {
        m_pUI->BeginWait();
        Wait(5000);
        m_pUI->EndWait();
    }
    return answer;
}

// The folder's counterpart of PromptFileInUse, with its own texts and no generic variant. It
// returns -1 without a UI, which callers take as "do not retry".
int32_t CDorvKitharbor::PromptFolderInUse(const std::u16string& path) {
    if (m_pUI == nullptr)
        return -1;
    std::u16string product;
    FindRunningProductHolding(path, product);
    const std::u16string text =
        product.empty() ? FormatResourceText(4189, {path}) : FormatResourceText(4221, {path, product, product});
    const int32_t answer = m_pUI->ShowMessage(text, 5, true);
    if (answer == kAnswerRetry)
        Wait(5000);
    return answer;
}

// Blocks the calling thread unless m_wait is set, in which case that function decides how the time
// passes. Loops that poll a host go through here, so a replaced wait changes their pace as well.
void CDorvKitharbor::Wait(int32_t milliseconds) {
    if (m_wait) {
        m_wait(milliseconds);
        return;
    }
    // The executor thread has no window messages of its own to pump here.
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The first match in the order of m_products wins. When none matches, productName is left as it
// was, so callers pass an empty string and test it for empty afterwards.
void CDorvKitharbor::FindRunningProductHolding(const std::u16string& path, std::u16string& productName) {
    for (CDorvProduct* product : m_products) {
        if (product->IsAvailable() && product->IsInstalled() && product->ContainsPath(path) && product->IsRunning()) {
            productName = product->GetName();
            return;
        }
    }
}

// Zero means that the host does not run, or no longer runs, and the work may go on; 1 means stop.
// With noPrompt a running host is an immediate stop. A host with a quit request is asked to quit
// by message, one without is left for the user to close. hostClosed is only ever raised here, not
// cleared, so one flag can serve several hosts.
int32_t CDorvKitharbor::CloseRunningProduct(CDorvProduct* product, bool& hostClosed,
                                            const std::u16string& extensionName, int32_t waitSeconds, bool noPrompt) {
    if (product == nullptr)
        return 1;
    if (!product->IsRunning())
        return 0;
    if (noPrompt)
        return 1;
    std::u16string quit;
    product->GetQuitRequest(quit);
    return quit.empty() ? PromptCloseProduct(product, hostClosed, extensionName)
                        : QuitProductAndWait(product, hostClosed, extensionName, waitSeconds);
}

int32_t CDorvKitharbor::PromptCloseProduct(CDorvProduct* product, bool& hostClosed,
                                           const std::u16string& extensionName) {
    if (m_pUI == nullptr)
        return 1;
    const std::u16string& name = product->GetName();
    // The user closes the host; the question comes back while it still runs.
    // The question takes the host, the extension and the host again: 4213 the first two, 4215 the last.
    for (;;) {
        const std::u16string text =
            FormatResourceText(4213, {name, extensionName}) + u" " + FormatResourceText(4215, {name});
        const int32_t answer = m_pUI->ShowMessage(text, 257, true);
        // Cancel is looked at before the host's state, so it stops the work even if the host has
        // closed in the meantime.
        if (answer == kAnswerCancel)
            return 1;
        if (product->IsRunning())
            continue;
        // The flag makes the caller start the host again later, so it needs both the answer that
        // the user closed it and a product with a target name.
        if (answer == kAnswerClosedByUser && !product->GetTargetName().empty())
            hostClosed = true;
        return 0;
    }
}

// First the question, then the quit message, then polling once a second. If the host outlasts the
// wait, or cannot be sent a message, PromptCloseProduct takes over and its answer is the result.
int32_t CDorvKitharbor::QuitProductAndWait(CDorvProduct* product, bool& hostClosed,
                                           const std::u16string& extensionName, int32_t waitSeconds) {
    if (m_pUI == nullptr)
        return 1;
    const std::u16string& name = product->GetName();
    const std::u16string text =
        FormatResourceText(4213, {name, extensionName}) + u" " + FormatResourceText(4214, {name});
    const int32_t answer = m_pUI->ShowMessage(text, 258, true);
    if (answer == kAnswerCancel)
        return 1;
    // The host may have been closed while the question was on screen; then no quit message is
    // sent.
    if (!product->IsRunning()) {
        if (answer == kAnswerCloseAndRestart)
            hostClosed = true;
        return 0;
    }
    if (Tambra::CorvaneTalk::mainEndpoint() != nullptr && !product->GetTargetName().empty()) {
        std::u16string quit;
        product->GetQuitRequest(quit);
        SendMessage(product->GetTargetName(), quit);
        m_pUI->BeginWait();
        // The bound is inclusive and each round waits before it looks: a waitSeconds of 10 gives
        // up to 11 waits of one second, and 0 still gives one. A negative value skips the polling.
        for (int32_t second = 0; second <= waitSeconds; ++second) {
            Wait(1000);
            if (!product->IsRunning()) {
                m_pUI->EndWait();
                if (answer == kAnswerCloseAndRestart)
                    hostClosed = true;
                return 0;
            }
        }
        m_pUI->EndWait();
    }
    return PromptCloseProduct(product, hostClosed, extensionName);
}

// The first installed product that holds the folder decides alone, even if a later one holds it
// too. The folder is what is matched, since the path itself may not exist yet. A path outside all
// installed products counts as free.
bool CDorvKitharbor::IsPathFreeInProducts(const std::u16string& path) {
    const std::u16string folder = folderOf(path);
    for (CDorvProduct* product : m_products)
        if (product->IsInstalled() && product->ContainsPath(folder))
            return product->IsPathFree(path);
    return true;
}

// True lets the caller go on, false ends the operation. Declining one bundle is not a failure: it
// returns true with bundle.copy set to false. yesToAll goes in and out, so that one "yes to all"
// silences the question for the bundles that follow. The question comes before the checks for use,
// so a bundle the user skips is not tested at all.
bool CDorvKitharbor::CheckTargetBeforeOverwrite(bool& yesToAll, BundleCopy& bundle, int32_t mode,
                                                const std::u16string& expectedId, int32_t number) {
    CDorvOperationState* state = CDorvOperationState::GetInstance();
    const std::u16string& target = bundle.target;
    const bool isFolder = FileOps::IsFolder(target.c_str());
    const bool isFile = !isFolder && FileOps::FileExists(target.c_str());
    if (!isFolder && !isFile) {
        // With no target there is nothing to overwrite or ask about. In mode 1 the folder that
        // will receive the bundle is still checked; in other modes it is not.
        if (mode == 1 && !FileOps::CanWriteToDirectory(folderOf(target).c_str()) && !state->CanProceed()) {
            showStandingAnswer(m_pUI);
            return false;
        }
        return true;
    }
    if (!yesToAll && m_pUI) {
        std::u16string question;
        if (FormatSignatureMessage(question, target, isFolder, expectedId, number)) {
            const int32_t answer = m_pUI->ShowMessage(question, mode == 1 ? 1 : 8, true);
            if (answer == kAnswerNo) {
                bundle.copy = false;
                return true;
            }
            if (answer == kAnswerYesToAll)
                yesToAll = true;
            else if (answer == kAnswerCancel)
                return false;
        }
    }
    if (isFolder) {
        // Checked again after each Retry, the lock included, because the state may have changed
        // while the prompt was open.
        while (!FileOps::CanUpdateDirectory(target.c_str())) {
            if (CDorvOS::IsLocked(target) || CDorvOS::IsLocked(folderOf(target))) {
                if (m_pUI)
                    m_pUI->ShowMessage(FormatResourceText(4241, {target}), 0, true);
                return false;
            }
            if (!state->CanProceed()) {
                showStandingAnswer(m_pUI);
                return false;
            }
            if (PromptFolderInUse(target) != kAnswerRetry)
                return false;
        }
        return true;
    }
    while (!FileOps::CanUpdateFile(target.c_str())) {
        if (CDorvOS::IsLocked(folderOf(target))) {
            if (m_pUI)
                m_pUI->ShowMessage(FormatResourceText(4241, {folderOf(target)}), 0, true);
            return false;
        }
        if (!state->CanProceed()) {
            showStandingAnswer(m_pUI);
            return false;
        }
        // Tried before the prompt, so that after Retry the check at the head of the loop sees its
        // effect.
        FileOps::MakeFileWritable(target.c_str());
        if (PromptFileInUse(target, false) != kAnswerRetry)
            return false;
    }
    return true;
}

// Makes sure that the folder exists, parents first, with one install step for each missing level.
// For "C:\a\b\c" where "C:\a" exists, the recursion climbs to "C:\a", then creates "b" and after
// it "c". True means that the folder is there; levels made before a failure stay in the step list
// to be undone with the rest.
bool CDorvKitharbor::CreateFolderTreeThroughSteps(const std::u16string& path) {
    bool fileDenied = false, folderDenied = false;
    const bool isFile = FileOps::FileExists(path.c_str(), fileDenied);
    const bool isFolder = FileOps::IsFolder(path.c_str(), folderDenied);
    // A plain file with the folder's name blocks the way. If one of the look-ups was denied, "it
    // is a file" cannot be relied on, so that text is not shown; the user then gets the skipped
    // text, and only after having declined.
    if (isFile && !isFolder) {
        if (m_pUI == nullptr)
            return false;
        if (fileDenied || folderDenied) {
            if (CDorvOperationState::GetInstance()->IsDeclined()) {
                const std::u16string text = LoadResourceText(4237);
                PRODUCT_ERROR(text);
                m_pUI->ShowMessage(text, 0, true);
            }
        } else {
            const std::u16string text = FormatResourceText(4027, {path});
            PRODUCT_ERROR(text);
            m_pUI->ShowMessage(text, 0, true);
        }
        return false;
    }
    if (isFolder)
        return true;
    const size_t slash = path.rfind(u'\\');
    // The recursion has run out of parents without meeting an existing folder, so there is nothing
    // to build on.
    if (slash == std::u16string::npos)
        return false;
    const std::u16string parent = path.substr(0, slash);
    if (!CreateFolderTreeThroughSteps(parent))
        return false;
    if (!FileOps::CanWriteToDirectory(parent.c_str()) && !CDorvOperationState::GetInstance()->CanProceed()) {
        showStandingAnswer(m_pUI);
        return false;
    }
    // Cleared after the recursion, since the steps for the parents may have left notes of their
    // own.
    kitharbor::safe::ClearRefusal();
    kitharbor::safe::ClearResourceFailure();
    if (RunInstallStep(new CInstallCreateFolder(path)) != 0) {
        // A way refused is left to the caller to say (it says it once, with the command's end).
        CDorvInstallJournal* journal = CDorvInstallJournal::Active();
        const bool refused = kitharbor::safe::WasRefused() || (journal != nullptr && !journal->Refusal().empty());
        if (!refused && !ShowKnownFailure(path) && m_pUI) {
            const std::string way = wayProblem(path);
            m_pUI->ShowMessage(way.empty() ? FormatResourceText(4027, {path})
                                           : FormatResourceText(4360, {kitharbor::os_detail::FromUtf8(way)}),
                               0, true);
        }
        return false;
    }
    return true;
}

// Removes the folder with one step for each file and subfolder, contents before container, because
// a folder can go only after what is in it. Undone in reverse, the folder is back before its files
// are.
void CDorvKitharbor::DeleteFolderTreeThroughSteps(const std::u16string& folder) {
    if (!FileOps::DirectoryExists(folder.c_str()))
        return;
    CDorvFileFinder finder;
    // The listing is finished before the first deletion, so the finder does not walk a folder that
    // is changing under it.
    bool more = finder.FindFirst(folder + u"\\*");
    std::vector<std::pair<std::u16string, bool>> entries;
    while (more) {
        const std::u16string& name = finder.GetFileName();
        if (name != u"." && name != u".." && name != u".DS_Store")
            entries.emplace_back(folder + u"\\" + name, finder.IsDirectory());
        more = finder.FindNext();
    }
    for (const auto& [path, isFolder] : entries) {
        if (isFolder)
            DeleteFolderTreeThroughSteps(path);
        else
            RunInstallStep(new CInstallDeleteFile(path, false, 9, 9));
    }
    RunInstallStep(new CInstallDeleteFolder(folder));
}

// Deletes what may go and tells whether the folder ended up empty; the folder itself is left to
// the caller. An empty removableTypes allows every type. The types must be written as GetExtension
// returns them, though letter case does not matter. The first entry that has to stay, or whose
// step fails, ends the walk, and the entries after it are not touched.
bool CDorvKitharbor::EmptyFolderThroughSteps(const std::u16string& folder, const CDorvStringVector& removableTypes,
                                             const CDorvStringVector& protectedFiles) {
    CDorvFileFinder finder;
    bool more = finder.FindFirst(folder + u"\\*.*");
    std::vector<std::pair<std::u16string, bool>> entries;
    while (more) {
        const std::u16string& name = finder.GetFileName();
        if (name != u"." && name != u"..")
            entries.emplace_back(folder + u"\\" + name, finder.IsDirectory());
        more = finder.FindNext();
    }
    for (const auto& [path, isFolder] : entries) {
        CDorvExtensionInstallStep* step = nullptr;
        if (isFolder) {
            // A subfolder goes only if the recursion emptied it. Otherwise step stays null, which
            // below means "something is kept".
            if (EmptyFolderThroughSteps(path, removableTypes, protectedFiles))
                step = new CInstallDeleteFolder(path);
        } else {
            bool removable = removableTypes.empty();
            const std::u16string extension = DorvLowerCase(CDorvPath(path).GetExtension());
            for (const CDorvString& type : removableTypes)
                removable = removable || DorvLowerCase(type) == extension;
            // Protection beats type. The comparison is with the full path built above, so
            // protectedFiles must hold full paths, not bare names.
            for (const CDorvString& kept : protectedFiles)
                removable = removable && !equalsNoCase(kept, path);
            if (removable)
                step = new CInstallDeleteFile(path, false, 9, 9);
        }
        if (step == nullptr || RunInstallStep(step) != 0)
            return false;
    }
    // Looked up afresh and not inferred from the loop, so something that turned up after the
    // listing still counts.
    return CDorvOS::IsFolderEmpty(folder);
}
