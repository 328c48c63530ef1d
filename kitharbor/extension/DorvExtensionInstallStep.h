// Install steps: undoable changes to the machine made while an extension is installed, removed,
// enabled or disabled. The installer core appends a step to the running operation's list before
// its Do runs (and may run a failed Do again); when the operation succeeds it calls CleanUp of
// every step from first to last, when it fails Undo then CleanUp from last to first.
//
// Every file change goes through FileOps. A step that replaces or deletes something first keeps
// a backup; Undo puts back only what its own Do changed: after a failed or incomplete backup the
// destination was never touched and stays as it is, and a retried Do keeps the first complete
// backup. While a command's journal is open (CDorvInstallJournal::Active), a step announces to
// it what it is about to write or remove; a file the journal keeps needs no backup of the
// step's own, its Undo puts back the journal's.
#pragma once

#include <cstdint>
#include <string>

class CDorvExtension;
class CDorvExtensionPaths;
class CDorvKitharbor;
class CDorvProduct;

class CDorvExtensionInstallStep {
public:
    virtual ~CDorvExtensionInstallStep() = default;
    // 0 on success, any other value on failure.
    virtual int32_t Do() = 0;
    // 0 on success, -1 on failure.
    virtual int32_t Undo() = 0;
    virtual void CleanUp() {}
};

// A step on one destination file that may enter it in the player's trust files.
class CDorvExtensionInstallFileStep : public CDorvExtensionInstallStep {
public:
    // `destinationKind`: 0 per machine, 1 per user; `installPolicy`: the extension's (2 and 4:
    // its installation file lies in the host's machine store folder).
    CDorvExtensionInstallFileStep(const std::u16string& destination, bool addToTrustFile, int32_t destinationKind,
                                  int32_t installPolicy);
    // Machine-wide files go to the machine trust files, per-user files of a machine-store
    // extension too, the others to the user's trust file.
    virtual bool AddToTrustFile();
    virtual bool RemoveFromTrustFile();

protected:
    std::u16string m_destination;
    bool m_addToTrustFile;
    int32_t m_destinationKind;
    int32_t m_installPolicy;

private:
    bool ChangeTrustFiles(bool add);
};

// Copies a file over a destination, keeping a "cpy" backup of what was there; or, for a file in
// use, leaves a pending "rpl" copy in the roaming application data and registers the companion
// program "replace" under the user's RunOnce key to put it in place at the next logon.
class CInstallCopyFile : public CDorvExtensionInstallFileStep {
public:
    CInstallCopyFile(const std::u16string& source, const std::u16string& destination, bool replaceAtNextLogon,
                     bool deleteSource, bool addToTrustFile, int32_t destinationKind, int32_t installPolicy);
    int32_t Do() override;
    int32_t Undo() override;
    void CleanUp() override;

    const std::u16string& GetBackupPath() const { return m_backupPath; }
    const std::u16string& GetPendingPath() const { return m_pendingPath; }
    // The source is the caller's to give away (a file unpacked for this copy alone): when nothing
    // stands at the destination, Do moves it there instead of copying it.
    void MoveSourceWhenPossible() { m_moveSource = true; }
    // The RunOnce key of the current user.
    static constexpr const char* kRunOnceKey = "software\\microsoft\\windows\\currentversion\\runonce";

private:
    int32_t DoReplaceAtNextLogon();

    std::u16string m_source;
    std::u16string m_backupPath;
    std::u16string m_pendingPath;
    bool m_replaceAtNextLogon;
    bool m_deleteSource;
    bool m_touched = false;     // Do began to write the destination
    bool m_trustAdded = false;  // Do entered the destination in the trust files
    bool m_journalKept = false;  // the command's journal keeps what stood there (no backup of its own)
    bool m_moveSource = false;
};

// Deletes a file (found with its letter case on disk), keeping a "del" backup.
class CInstallDeleteFile : public CDorvExtensionInstallFileStep {
public:
    CInstallDeleteFile(const std::u16string& path, bool addToTrustFile, int32_t destinationKind, int32_t installPolicy);
    int32_t Do() override;
    int32_t Undo() override;
    void CleanUp() override;

    const std::u16string& GetStoredPath() const { return m_storedPath; }

private:
    std::u16string m_storedPath;
    std::u16string m_backupPath;
    bool m_deleted = false;
    bool m_journalKept = false;  // the command's journal keeps the file (no backup of its own)
};

// Copies a file to a backup path; Undo copies it back.
class CInstallBackupFile : public CDorvExtensionInstallStep {
public:
    CInstallBackupFile(const std::u16string& file, const std::u16string& backupPath);
    int32_t Do() override;
    int32_t Undo() override;

private:
    std::u16string m_file;
    std::u16string m_backupPath;
    bool m_done = false;
};

class CInstallCreateFolder : public CDorvExtensionInstallStep {
public:
    explicit CInstallCreateFolder(const std::u16string& folder);
    int32_t Do() override;
    int32_t Undo() override;

private:
    std::u16string m_folder;
    bool m_created = false;
};

// Removes an empty folder; Undo creates it again.
class CInstallDeleteFolder : public CDorvExtensionInstallStep {
public:
    explicit CInstallDeleteFolder(const std::u16string& folder);
    int32_t Do() override;
    int32_t Undo() override;

private:
    std::u16string m_folder;
    bool m_removed = false;
};

// Takes an installed extension out of a product through the installer core; Undo hands the copy
// made at construction back to the product's list of installed extensions and writes its database
// rows again when the removal deleted them.
class CInstallRemoveExtension : public CDorvExtensionInstallStep {
public:
    enum State : int32_t { kNew = 0, kRemoved = 1, kRemovalFailed = 2, kHandedBack = 3 };
    CInstallRemoveExtension(CDorvKitharbor* core, CDorvProduct* product, CDorvExtension* extension, int32_t timeout,
                            bool option);
    ~CInstallRemoveExtension() override;
    int32_t Do() override;
    int32_t Undo() override;
    void CleanUp() override;
    int32_t GetState() const { return m_state; }

private:
    CDorvKitharbor* m_core;
    CDorvProduct* m_product;
    CDorvExtension* m_extension;
    CDorvExtension* m_copy;  // owned until handed back
    int32_t m_state = kNew;
    bool m_option;
    int32_t m_timeout;
};

// Disables an extension through the installer core; Undo enables it again.
class CInstallDisableExtension : public CDorvExtensionInstallStep {
public:
    CInstallDisableExtension(CDorvKitharbor* core, CDorvProduct* product, CDorvExtension* extension, int32_t timeout);
    int32_t Do() override;
    int32_t Undo() override;

private:
    CDorvKitharbor* m_core;
    CDorvProduct* m_product;
    CDorvExtension* m_extension;
    int32_t m_timeout;
    bool m_disabled = false;
};

// Copies a font file into place (a font already there is left alone, also by Undo).
class CInstallAddFontResource : public CDorvExtensionInstallStep {
public:
    CInstallAddFontResource(const std::u16string& source, const std::u16string& target);
    int32_t Do() override;
    int32_t Undo() override;

private:
    std::u16string m_source;
    std::u16string m_target;
    bool m_installed = false;
};

// Copies a folder over a destination (folder or file), keeping a backup of what was there (the
// running command's journal keeps it, when there is one).
class CInstallCopyDirectory : public CDorvExtensionInstallStep {
public:
    CInstallCopyDirectory(const std::u16string& source, const std::u16string& destination, bool deleteSource,
                          bool keepFolderName);
    int32_t Do() override;
    int32_t Undo() override;
    void CleanUp() override;

private:
    std::u16string m_source;
    std::u16string m_destination;
    std::u16string m_backupPath;
    bool m_deleteSource;
    bool m_backupIsFolder = true;
    bool m_keepFolderName;
    bool m_touched = false;
    // The running command's journal keeps what stood there and undoes the copy (it takes away
    // only what the copy wrote): no backup of the step's own.
    bool m_journaled = false;
};

// Deletes a folder or a file, keeping a backup.
class CInstallDeleteDirectory : public CDorvExtensionInstallStep {
public:
    explicit CInstallDeleteDirectory(const std::u16string& path);
    int32_t Do() override;
    int32_t Undo() override;
    void CleanUp() override;

private:
    std::u16string m_path;
    std::u16string m_backupPath;
    bool m_backupIsFolder = true;
    bool m_deleted = false;
};

// Replaces a folder by a file, keeping a backup of the folder.
class CInstallCopyFileAndOverwriteFolder : public CDorvExtensionInstallStep {
public:
    CInstallCopyFileAndOverwriteFolder(const std::u16string& source, const std::u16string& destination,
                                       bool deleteSource);
    int32_t Do() override;
    int32_t Undo() override;
    void CleanUp() override;

private:
    std::u16string m_source;
    std::u16string m_destination;
    std::u16string m_backupPath;
    bool m_deleteSource;
    bool m_touched = false;
};

// Writes an extension path file (whatever stood at its path goes first).
class CInstallCreateExtensionPathFile : public CDorvExtensionInstallStep {
public:
    CInstallCreateExtensionPathFile(CDorvExtensionPaths* paths, const std::u16string& path);
    int32_t Do() override;
    int32_t Undo() override;

private:
    CDorvExtensionPaths* m_paths;  // not owned
    std::u16string m_path;
};
