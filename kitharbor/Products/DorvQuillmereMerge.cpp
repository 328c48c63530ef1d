// The web-page editor host's configuration merge: each change container's host file, in every
// configuration folder the product serves, is copied to a temporary folder, loaded, changed
// item by item, saved and put back through install steps that the installer core can roll
// back. Failures become one message for the user.
#include "kitharbor/Control/DorvKitharborUI.h"
#include "kitharbor/DorvProductLog.h"
#include "kitharbor/Products/DorvQuillmere.h"
#include "kitharbor/extension/DorvConfigChangeItems.h"
#include "kitharbor/extension/DorvConfigChanges.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvExtensionInstallStep.h"
#include "kitharbor/extension/DorvOperationState.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/kelmcore/StartupData.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvTimer.h"
#include "platform/shell/ShellFolders.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>

namespace {

// The result holds one part more than there are separators, so empty parts are kept: "en,,fr"
// gives "en", "" and "fr", and an empty text gives one empty part. Code that walks the parts must
// cope with empty ones.
std::vector<std::u16string> Split(const std::u16string& text, char16_t separator) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::u16string::npos; at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// Texts are joined with line breaks, and a text already found anywhere in the message is skipped,
// so ten changes failing for the same reason give one line. An empty text is found at once and
// adds nothing.
void AppendOnce(std::u16string& message, const std::u16string& text) {
    if (message.find(text) != std::u16string::npos)
        return;
    if (!message.empty())
        message += u"\n";
    message += text;
}

// The backup name: the extension's first character followed by "bk" ("xml" -> "xbk").
std::u16string BackupName(const std::u16string& path) {
    CDorvPath backup(path);
    const std::u16string extension = backup.GetExtension();
    // A path without an extension gets plain "bk", since there is no first character to keep.
    const std::u16string replaced = (extension.empty() ? std::u16string() : extension.substr(0, 1)) + u"bk";
    backup.SetExtension(replaced.c_str());
    return backup;
}

// The comparison is exact, including case, so a path must be asked for in the same spelling in
// which it was added to the list.
bool IsBackedUp(const std::u16string& path) {
    const auto& list = BackedUpConfigFiles();
    return std::find(list.begin(), list.end(), path) != list.end();
}

// Whether the file can be opened for writing now (it is closed again at once).
bool CanOpenForWriting(const std::u16string& path) {
    try {
        // access() asks for the write permission and opens nothing. It also fails for a file that
        // does not exist, so a missing file counts as not writable.
        return ::access(platform::shell::toNativePath(path).c_str(), W_OK) == 0;
    } catch (const std::bad_alloc&) {
        throw;  // memory ran out: no path that names nothing
    } catch (const std::exception&) {
        return false;
    }
}

// Waits for `path` while the user chooses to retry; false when the user cancels.
bool WaitForFile(const std::u16string& path, CDorvKitharborUI* ui) {
    // A file that is writable at the start brings no message at all. Otherwise each round asks the
    // user first, and only the answer 4 goes on to the timed wait.
    while (!CanOpenForWriting(path)) {
        if (ui->ShowMessage(FormatResourceText(4046, {path}), 5, true) != 4)
            return false;
        ui->BeginWait();
        CDorvTimer timer(5000);
        timer.Start();
        // Polls until the file becomes writable or the timer of 5000 runs out. The outcome is not
        // kept: the outer loop tests the file again and shows the message once more if it is still
        // not writable.
        while (!CanOpenForWriting(path) && !timer.IsElapsed()) {
        }
        ui->EndWait();
    }
    return true;
}

// Runs a step and leaves it in the list (the list owns it); 0 on success.
int32_t RunListed(CDorvInstallStepList* steps, CDorvExtensionInstallStep* step) {
    // The step enters the list before it runs, so a step that fails halfway is in the list too and
    // can be rolled back with the ones before it.
    steps->push_back(step);
    return step->Do();
}

}  // namespace

// Turns a merge result code into a user text and adds it once. Codes 14 to 17 and 22 to 26 share
// text 4081, filled with the name of the change element and the attribute concerned.
void CDorvQuillmere::AddMergeMessage(int32_t code, std::u16string& message) {
    std::u16string text;
    switch (code) {
    case 3: text = LoadResourceText(4065) + u" " + LoadResourceText(4066); break;
    case 4: text = LoadResourceText(4067); break;
    case 5: text = LoadResourceText(4080); break;
    case 6: text = LoadResourceText(4142); break;
    case 7: text = LoadResourceText(4143); break;
    case 8: text = LoadResourceText(4144); break;
    case 10: text = LoadResourceText(4029); break;
    case 11: text = LoadResourceText(4079); break;
    case 12: text = LoadResourceText(4078); break;
    case 14: text = FormatResourceText(4081, {u"element-insert", u"name"}); break;
    case 15: text = FormatResourceText(4081, {u"element-remove", u"name"}); break;
    case 16: text = FormatResourceText(4081, {u"attrubute-insert", u"name"}); break;
    case 17: text = FormatResourceText(4081, {u"attribute-remove", u"name"}); break;
    case 19: text = LoadResourceText(4087); break;
    case 21: text = LoadResourceText(4089); break;
    case 22: text = FormatResourceText(4081, {u"ftp-extension-insert", u"extension"}); break;
    case 23: text = FormatResourceText(4081, {u"ftp-extension-remove", u"extension"}); break;
    case 24: text = FormatResourceText(4081, {u"extension-insert", u"extension"}); break;
    case 25: text = FormatResourceText(4081, {u"extension-insert", u"description"}); break;
    case 26: text = FormatResourceText(4081, {u"extension-remove", u"extension"}); break;
    case 27: text = LoadResourceText(4097); break;
    case 28: text = LoadResourceText(4096); break;
    case 29: text = LoadResourceText(4132); break;
    case 30: text = LoadResourceText(4133); break;
    case 31: text = LoadResourceText(4135); break;
    case 32: text = LoadResourceText(4136); break;
    case 33: text = LoadResourceText(4139); break;
    // Codes without a case of their own end here, among them 34, which the merge uses for its
    // general failures.
    default: text = LoadResourceText(4077); break;
    }
    AppendOnce(message, text);
}

// The help merge has its own text for code 5 only; other codes share the general text 4077.
void CDorvQuillmere::AddHelpMergeMessage(int32_t code, std::u16string& message) {
    AppendOnce(message, LoadResourceText(code == 5 ? 4134 : 4077));
}

namespace {

// The message shown after the containers: the collected texts and the operation's outcome.
void TellUser(CDorvKitharborUI* ui, const std::u16string& message, int32_t critical, int32_t notes, bool failed,
              int32_t failedText, int32_t doneText) {
    // With nothing collected no message appears, even after a successful run; the outcome text is
    // shown only together with at least one collected text.
    if (message.empty() || ui == nullptr)
        return;
    const std::u16string operation = failed ? LoadResourceText(failedText)
                                     : doneText != 0 ? LoadResourceText(doneText)
                                                     : std::u16string();
    // The counters choose the layout, not the number of lines in the message. One note in mode 0
    // gives "<note> <text 4076>"; two notes give text 4075, the outcome and then the notes below,
    // even when both notes had the same text and were joined into one line.
    const std::u16string text = critical + notes < 2
                                    ? message + u" " + operation
                                    : LoadResourceText(4075) + u" " + operation + u"\n" + message;
    ui->ShowMessage(text, 0, true);
}

}  // namespace

// Merges the extension's containers in order and stops at the first one that fails. The message
// and both counters run through all of them, so the user sees one message at the end. Returns 0 or
// -1; a null extension counts as success with nothing to do.
int32_t CDorvQuillmere::ProcessConfigurationChanges(CDorvInstallStepList* steps, CDorvKitharborUI* ui,
                                                    CDorvExtension* extension, const std::u16string& installedLanguages,
                                                    int32_t mode) {
    std::u16string message;
    int32_t critical = 0, notes = 0;
    bool failed = false;
    if (extension != nullptr)
        for (CDorvConfigChanges* container : extension->m_configChanges) {
            if (container == nullptr)
                continue;
            if (MergeConfigurationFile(steps, ui, container, mode, message, critical, notes, extension,
                                       installedLanguages)) {
                failed = true;
                break;
            }
        }
    // Both tables are indexed by mode, and a mode outside 0 to 3 uses the first entry. A 0 in the
    // second table means that success in this mode adds no outcome text: mode 1 shows text 4147 on
    // failure, but only the collected notes on success.
    static const int32_t kFailedTexts[] = {4043, 4147, 4146, 4145};
    static const int32_t kDoneTexts[] = {4076, 0, 4148, 0};
    const size_t m = mode >= 0 && mode <= 3 ? size_t(mode) : 0;
    TellUser(ui, message, critical, notes, failed, kFailedTexts[m], kDoneTexts[m]);
    return failed ? -1 : 0;
}

// Merges one container into its host file in each configuration folder. Returns true on failure,
// the reverse of the 0-for-success results of the steps it runs. Host files are touched only after
// the changed document has been saved in a temporary folder.
bool CDorvQuillmere::MergeConfigurationFile(CDorvInstallStepList* steps, CDorvKitharborUI* ui,
                                            CDorvConfigChanges* container, int32_t mode, std::u16string& message,
                                            int32_t& critical, int32_t& notes, CDorvExtension* extension,
                                            const std::u16string& installedLanguages) {
    if (steps == nullptr || ui == nullptr || container == nullptr || extension == nullptr) {
        AddMergeMessage(34, message);
        return true;
    }
    // A container without items is a success, and no folder is checked or written for it.
    if (container->GetChildCount() == 0)
        return false;
    std::u16string relative, configurationName;
    container->GetConfigPath(relative);
    GetConfigurationFolderName(configurationName);
    // Modes 0 and 2 put the changes in; other modes take them out again.
    const bool applying = mode == 0 || mode == 2;

    // The folder roots: the user folder, or its copy in every user profile of the machine
    // when the extension is installed for all of them.
    std::vector<std::u16string> roots{m_userFolder};
    CDorvPath profile;
    // The user folder can be copied to other profiles only if it begins with the current profile's
    // folder; otherwise there is nothing to replace and it stays the single root.
    if (CDorvOS::GetUserProfileFolder(profile) && !profile.empty() &&
        m_userFolder.compare(0, profile.size(), profile) == 0) {
        const int32_t policy = extension->GetInstallPolicy(this);
        // Policies 0 and 4 reach out to the profiles in every mode, policy 2 only in modes 0 and
        // 1.
        if (policy == 0 || policy == 4 || (policy == 2 && (mode == 0 || mode == 1))) {
            CDorvStringVector profiles;
            CDorvOS::GetUserProfileFolders(profiles);
            roots.clear();
            for (const std::u16string& other : profiles) {
                std::u16string root = m_userFolder;
                // A root may hold several folders separated by tabs, so each occurrence of the
                // profile is replaced. The search goes on behind the inserted text: replacing
                // "C:\Users\a" by "C:\Users\ab" at 0 continues at 11, and so does not find the old
                // profile inside the new one and loop forever.
                for (size_t at = root.find(profile); at != std::u16string::npos;
                     at = root.find(profile, at + other.size()))
                    root.replace(at, profile.size(), other);
                roots.push_back(root);
            }
        }
    }

    // All folders are checked before the first one is changed, so missing rights end the merge
    // with no host file touched. CanProceed() is asked only for a folder that cannot be written.
    for (const std::u16string& root : roots)
        for (const std::u16string& entry : Split(root, u'\t'))
            if (!FileOps::CanWriteToDirectory(entry.c_str()) && !CDorvOperationState::GetInstance()->CanProceed()) {
                PRODUCT_ERROR(u"You do not have enough privilege to make the configuration changes");
                AddMergeMessage(33, message);
                return true;
            }

    bool failedAny = false;
    // Logs, counts and collects a failure and marks the whole call as failed; it does not leave
    // the loop, so each caller does that itself. An empty text writes nothing to the log.
    auto fail = [&](const std::u16string& text, int32_t code = 34) {
        if (!text.empty())
            PRODUCT_ERROR(text);
        ++critical;
        AddMergeMessage(code, message);
        failedAny = true;
    };
    const std::vector<std::u16string> languages = Split(installedLanguages, u',');

    // A break in the inner loop skips the remaining folders of this root only. The next root is
    // still merged, so one user's broken file does not keep the changes from the other profiles,
    // and failedAny carries the failure to the end.
    for (const std::u16string& root : roots) {
        for (const std::u16string& entry : Split(root, u'\t')) {
            CDorvPath folder(entry);
            // The trailing backslash lets the language search below match the last folder as well:
            // a folder ending in "\en" becomes "\en\" and is found for the code "en".
            folder.AddTrailingBackslash();
            std::u16string folderLanguage;
            // The first installed language that appears as a folder name in the path wins. If none
            // does, the folder belongs to no single language and folderLanguage stays empty.
            for (const std::u16string& code : languages)
                if (!code.empty() && folder.find(u"\\" + code + u"\\") != std::u16string::npos) {
                    folderLanguage = code;
                    break;
                }
            CDorvPath hostFile(folder);
            hostFile.Append(configurationName);
            hostFile.Append(relative);
            // Decides only where the starting content comes from; whether the host file is
            // replaced or created is tested again after the merge.
            const bool hostExisted = FileOps::FileExists(hostFile.c_str());

            // A fresh folder of its own (made at once, so no other process can take its name).
            const CDorvPath tempFolder = CDorvOS::MakeTempFolderPath(u"config_");
            if (tempFolder.empty()) {
                fail(u"Can't delete directory " + tempFolder);
                break;
            }
            CDorvPath tempFile(tempFolder);
            tempFile.Append(relative);
            if (CDorvOS::PathExists(tempFile) && !CDorvOS::DeleteFile(tempFile)) {
                fail(u"Can't delete file " + tempFile);
                break;
            }
            // Ends the work in this root after a failure, leaving no temporary folder behind.
            auto abandon = [&](const std::u16string& text, int32_t code = 34) {
                fail(text, code);
                FileOps::DeleteDirectoryWithoutRollback(tempFolder.c_str(), true);
            };
            // An existing host file is the starting point, so earlier content is kept. A folder
            // that has none yet starts from the file of the same relative path in the machine's
            // configuration folder.
            CDorvPath seed(hostExisted ? std::u16string(hostFile) : std::u16string(m_machineConfigFolder));
            if (!hostExisted)
                seed.Append(relative);
            // This copy runs outside the step list because it only fills the temporary folder,
            // which is deleted here in any case and needs no rollback.
            if (CInstallCopyFile(seed, tempFile, false, false, false, 9, 9).Do() != 0) {
                abandon(u"Failed to coyy file " + seed);
                break;
            }
            if (!CDorvOS::FileExists(tempFile)) {
                abandon(u"Temp config file doesn't exist " + tempFile);
                break;
            }
            std::unique_ptr<CDorvXmlFile> document(container->CreateConfigFile(true));
            if (document == nullptr) {
                abandon(u"pConfig is NULL!");
                break;
            }
            if (document->Load(tempFile.c_str()) != 0) {
                abandon(u"Failed to load temp config file " + tempFile);
                break;
            }

            // The items: in document order when applying, last to first when reverting.
            std::vector<CDorvXmlObject*> items = container->Children();
            // The items are a copy of the container's list, so reversing them leaves the container
            // as it was. Changes applied as A, B, C are reverted as C, B, A, so each one meets the
            // document as it was just after it had been applied.
            if (!applying)
                std::reverse(items.begin(), items.end());
            bool walkFailed = false;
            for (CDorvXmlObject* node : items) {
                if (dynamic_cast<CDorvXmlComment*>(node) != nullptr)
                    continue;  // a note of the installation file, not a change
                auto* change = dynamic_cast<CDorvConfigChange*>(node);
                if (change == nullptr) {
                    fail(u"pChange is NULL!");
                    walkFailed = true;
                    break;
                }
                // In a multilingual extension, a change with a language is left out of folders it
                // does not belong to. In a folder of language "fr" a change for "FR" runs and one
                // for "de" is skipped; in a folder without a language the change runs if its code
                // appears in the installed languages. Changes without a language run everywhere.
                if (extension->IsMultilingual() && !change->GetLanguage().empty()) {
                    if (folderLanguage.empty() ? installedLanguages.find(change->GetLanguage()) == std::u16string::npos
                                               : !kti::EqualNoCase(change->GetLanguage(), folderLanguage))
                        continue;
                }
                int32_t code = 0;
                if (applying) {
                    code = change->Apply(container, document.get(), 0);
                    // FinishApply sees results up to 9, including the success value 0, and its
                    // answer replaces the code. Higher results are judged just as Apply returned
                    // them.
                    if (code <= 9)
                        code = change->FinishApply(code, this, steps);
                } else {
                    code = change->Revert(container, document.get(), 0);
                }
                // A critical result ends the walk before anything is saved, so the changes already
                // made in the document are dropped. A note is only counted and collected, and the
                // walk goes on.
                if (IsCriticalMergeResult(code)) {
                    fail(u"Critical error", code);
                    walkFailed = true;
                    break;
                }
                if (IsNoteMergeResult(code)) {
                    ++notes;
                    AddMergeMessage(code, message);
                }
            }
            // The failure was already counted by fail(), so the folder is deleted directly;
            // abandon() would count it a second time.
            if (walkFailed) {
                PRODUCT_ERROR(u"Hit critical error");
                FileOps::DeleteDirectoryWithoutRollback(tempFolder.c_str(), true);
                break;
            }
            if (!WaitForFile(tempFile, ui)) {
                // The user's cancel gets its own message, code 12, and no line in the log.
                abandon(u"", 12);
                break;
            }
            if (document->Save(tempFile.c_str()) != 0) {
                abandon(u"Failed to save temp config file " + tempFile);
                break;
            }
            // The document is destroyed before its file is copied and the temporary folder
            // deleted.
            document.reset();

            // From here on the steps go into the list, in the order backup, delete, copy, so that
            // the installer core can undo them if this merge or a later part of the installation
            // fails.
            if (FileOps::FileExists(hostFile.c_str())) {
                FileOps::MakeFileWritable(hostFile.c_str());
                // Each host file is backed up once. When a second container changes the same file,
                // a new backup would replace the original content with the result of the first
                // merge.
                if (!IsBackedUp(hostFile)) {
                    if (RunListed(steps, new CInstallBackupFile(hostFile, BackupName(hostFile))) != 0) {
                        abandon(u"Failed to do backup for file " + hostFile);
                        break;
                    }
                    // The path is added only after the backup has worked, so a failed one is tried
                    // again the next time.
                    BackedUpConfigFiles().push_back(hostFile);
                }
                if (RunListed(steps, new CInstallDeleteFile(hostFile, false, 9, 9)) != 0) {
                    abandon(u"Failed to delete old config file " + hostFile);
                    break;
                }
                if (RunListed(steps, new CInstallCopyFile(tempFile, hostFile, false, false, false, 9, 9)) != 0) {
                    abandon(u"Failed to copy temp config file to new config file " + hostFile);
                    break;
                }
            } else if (applying && !container->IsCustomFile()) {
                if (!SupportsMultiUser() || !CDorvOS::IsWindowsNT()) {
                    abandon(u"We are not on a multi-user system", 12);
                    break;
                }
                if (RunListed(steps, new CInstallCopyFile(tempFile, hostFile, false, false, false, 9, 9)) != 0) {
                    abandon(u"Failed to copy temp config file to real config file " + hostFile);
                    break;
                }
                // The success of the copy step is checked on disk, as the file must exist before
                // it can be made writable.
                if (!FileOps::FileExists(hostFile.c_str())) {
                    abandon(u"Config file doesn't exist " + hostFile, 12);
                    break;
                }
                FileOps::MakeFileWritable(hostFile.c_str());
            }
            FileOps::DeleteDirectoryWithoutRollback(tempFolder.c_str(), true);
        }
    }
    return failedAny;
}

// Works like the configuration merge, but uses the same two outcome texts for every mode and does
// not use the installed languages. MergeHelpFile adds a text only when it fails, so a run without
// failures shows nothing.
int32_t CDorvQuillmere::ProcessHelpChanges(CDorvInstallStepList* steps, CDorvKitharborUI* ui,
                                           CDorvExtension* extension, const std::u16string&, int32_t mode) {
    std::u16string message;
    int32_t critical = 0, notes = 0;
    bool failed = false;
    if (extension != nullptr)
        for (CDorvHelpChanges* container : extension->m_helpChanges) {
            if (container == nullptr)
                continue;
            if (MergeHelpFile(steps, ui, container, mode, message, critical, notes, extension)) {
                failed = true;
                break;
            }
        }
    TellUser(ui, message, critical, notes, failed, 4043, 4076);
    return failed ? -1 : 0;
}

// Changes the one help file in place, without a temporary copy. The document is written back only
// at the end, so a failure before that leaves the content of the help file as it was.
bool CDorvQuillmere::MergeHelpFile(CDorvInstallStepList* steps, CDorvKitharborUI* ui, CDorvHelpChanges* container,
                                   int32_t mode, std::u16string& message, int32_t& critical, int32_t&,
                                   CDorvExtension* extension) {
    if (steps == nullptr || ui == nullptr || container == nullptr || extension == nullptr) {
        AddHelpMergeMessage(6, message);
        return true;
    }
    if (container->GetChildCount() == 0)
        return false;
    std::u16string relative;
    container->GetConfigPath(relative);
    // The two parts are joined without a separator, so the backslash has to come from one of them.
    CDorvPath helpFile(m_helpFolder + relative);
    FileOps::MakeFileWritable(helpFile.c_str());
    // Returns true, the failure result, so that a caller can report and leave in one statement.
    // helpText picks which of the two code tables supplies the text.
    auto fail = [&](int32_t code, bool helpText) {
        ++critical;
        if (helpText)
            AddHelpMergeMessage(code, message);
        else
            AddMergeMessage(code, message);
        return true;
    };
    if (CDorvOS::IsWindowsNT() && !CanOpenForWriting(helpFile))
        return fail(33, false);
    // Shares the list of backed-up files with the configuration merge, so a file is backed up once
    // whichever of the two reaches it first.
    if (!IsBackedUp(helpFile)) {
        if (RunListed(steps, new CInstallBackupFile(helpFile, BackupName(helpFile))) != 0)
            return fail(6, true);
        BackedUpConfigFiles().push_back(helpFile);
    }
    std::unique_ptr<CDorvXmlFile> document(container->CreateConfigFile(true));
    if (document == nullptr || document->Load(helpFile.c_str()) != 0)
        return fail(6, true);
    const bool applying = mode == 0 || mode == 2;
    for (CDorvXmlObject* node : container->Children()) {
        if (dynamic_cast<CDorvXmlComment*>(node) != nullptr)
            continue;
        auto* change = dynamic_cast<CDorvHelpChange*>(node);
        if (change == nullptr)
            return fail(6, true);
        // In a multilingual extension only the changes without a language reach the help file.
        if (extension->IsMultilingual() && !change->GetLanguage().empty())
            continue;
        const int32_t code = applying ? change->Apply(container, document.get(), 0)
                                      : change->Revert(container, document.get(), 0);
        // Results that are not critical are neither counted nor reported here.
        if (IsCriticalHelpResult(code))
            return fail(code, true);
    }
    if (!WaitForFile(helpFile, ui))
        return fail(4, true);
    document->Save(helpFile.c_str());
    return false;
}
