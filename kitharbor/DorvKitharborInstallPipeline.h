// One call of CDorvKitharbor::InstallExtension: its arguments, the values its stages hand on to
// each other, and the stages themselves. Only the manager's install sources include this.
#pragma once

#include "kitharbor/DorvInstallJournal.h"
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/extension/DorvExtensionSideFiles.h"
#include "kitharbor/zrfc/DorvDateTime.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>


class CDorvInstallPipeline {
public:
    struct Arguments {
        CDorvProduct** product = nullptr;
        std::u16string packagePath;
        CDorvExtension** replacedExtension = nullptr;
        bool quiet = false;
        bool isNewInstall = true;
        bool askTokens = false;
        int32_t* restartFlags = nullptr;
        bool reportMissingProduct = false;
        bool stopIfAlreadyEnabled = false;
        bool showProgress = false;
        bool* showLicense = nullptr;
        int32_t timeout = 30;
        bool askInstallScope = false;
        bool installForAllUsers = false;
        CDorvExtension* existingExtension = nullptr;
        CDorvExtension** loadedExtension = nullptr;
        CDorvExtensionProduct* sourceProduct = nullptr;
        CDorvExtensionProduct* targetProductEntry = nullptr;
        bool* succeeded = nullptr;
        std::u16string* targetProductName = nullptr;
        const std::u16string* sourceProductName = nullptr;
        bool* userContinues = nullptr;
        bool continuingBatch = false;
        int32_t silentMode = 0;
        bool allowDisabledNeeds = false;
    };

    CDorvInstallPipeline(CDorvKitharbor& manager, const Arguments& arguments);
    CDorvExtension* Run();

private:
    // Stages; false ends the call through the common ending.
    bool OpenAndLoad();                // opening the package and loading the installation file
    bool ConvertCheck();               // the conversion check of a call with a source entry
    bool ChooseProduct();              // the host product, its checks and the licence
    bool ChecksAndPolicy();            // conflicts, validation, needed extensions, policy, root
    bool ReplaceInstalled();           // installed versions, stray copies, token folders
    bool CopyFiles();                  // the file stage and the configuration changes
    bool WriteCopiesAndRegister();     // installation-file copies, store copies, registering, commit
    void Record();                     // after the ending: notification, rows, usage record
    CDorvExtension* Ending();          // the common ending

    // Helpers.
    void Fail() {
        if (a.succeeded)
            *a.succeeded = false;
    }
    void Show(const std::u16string& text, int type = 0);
    // The stage's text, a blank and text 4043 (new install) or the given closing text.
    void ShowFailure(const std::u16string& text, uint32_t closing = 4043);
    void Progress();
    // Journals the write of `target`, then runs the step; false (after the journal's message
    // when the journal failed) ends the call.
    bool RunStep(CDorvExtensionInstallStep* step, const std::u16string& target, bool genericPrompt);
    // Journals and makes the folders of `folder` through steps.
    bool MakeFolders(const std::u16string& folder);
    // The journal could not take an entry (or refused a path): said, and the call ends.
    bool JournalFailed();
    // Begins the command's journal and database transaction before its first change; false
    // (said) when they cannot begin, or when another installer installed the extension while
    // this one waited for the database (InstalledMeanwhile).
    bool BeginChanges(CDorvInstallJournal::Command command = CDorvInstallJournal::Command::install);
    // Whether the product's store holds the extension with a row that another installer
    // (another user's, which takes the database in turn) added after this one had opened the
    // databases, and that this call does not replace. Asked once the command's transaction
    // holds the database, so no other installer adds a row until it ends.
    bool InstalledMeanwhile();
    // The rows of a new installation, within the command's transaction; false when the
    // extension's row could not be written.
    bool RecordRows();
    // Takes the models registered for the products out of their lists again (the rows failed).
    void UnregisterModels();
    bool CopyAsStep(const std::u16string& source, const std::u16string& target);
    void ResolveTargets(const CDorvExtensionFile* file, const std::u16string& rootFolder,
                        CDorvStringVector& targets, std::u16string& source, int32_t& result);
    // The locale filter, then (with `version`) the product-version bounds and (with `platform`)
    // the platform.
    bool FilePassesFilters(const CDorvExtensionFile* file, bool version, bool platform) const;
    bool FilePassesFilters(const CDorvExtensionFile* file, bool versionAndPlatform) const {
        return FilePassesFilters(file, versionAndPlatform, versionAndPlatform);
    }
    // A framework bundle of the file stage: its id and version, the folder it is read from and
    // where it goes.
    struct Bundle {
        std::u16string id, version, folder;
        CDorvKitharbor::BundleCopy copy;
    };
    // Finds the bundle of a bundle file (the first file of a bundle reads its folder and
    // manifest) and gives the file the bundle's id and version; false ends the call.
    bool FindBundle(CDorvExtensionFile* file, std::map<std::u16string, Bundle>& bundles, int32_t bundleFileCount);

    CDorvKitharbor& m;
    Arguments a;
    CDorvKitharborUI* ui = nullptr;
    bool messagesAllowed = true;

    CDorvExtension* model = nullptr;
    CDorvExtension* result = nullptr;
    // The installed extension this call replaces or disables (ReplaceInstalled), if any.
    CDorvExtension* replacing = nullptr;
    bool committed = false;
    int32_t kind = 0;
    std::u16string ktiPath;
    std::u16string unpackFolder;
    CDorvStringVector entryNames;
    int32_t formatVersion = 0;
    int32_t codePage = 0;
    int32_t manifestOnly = 0;
    std::u16string manifestFolder;
    std::u16string workFolder;  // the temporary folder of a bare installation file
    int32_t progressCounter = 0;
    CDorvDateTime packageTime;
    bool pathFileRequired = false;
    bool perUserRow = false;
    CDorvPath rootFolder;
    int32_t notifyOperation = 3;
    bool hostClosed = false;
    CDorvExtensionPaths pluginPaths;  // the first list: type-4 targets and resource places
    CDorvExtensionPaths pathRecord;   // the second list: every installed target
    std::u16string primaryName, primaryVersion, primaryMaxVersion;
    int32_t primaryPlatform = 0, primaryBit = 0;
    bool hasPrimary = false;
    CDorvVersionNumber productVersion;
    bool productVersionKnown = false;
    // The command's journal (the manager's): begun before the first change, ended with the
    // commit of the rows or the undo.
    CDorvInstallJournal& journal;
    int32_t journaledWrites = 0;
    // The folders MakeFolders made or found in this installation: the files of one folder do
    // not look for it again (every write below it walks from the folders kept open).
    std::set<std::u16string> foldersMade;
    // The copies of the model registered for other products (and the installer's own list).
    std::vector<std::pair<CDorvProduct*, CDorvExtension*>> registered;
};
