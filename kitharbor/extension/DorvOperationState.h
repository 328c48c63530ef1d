// The state of the running installer operation, as far as the file-operation client needs it:
// whether a failed file operation may be handed to the elevated daemon, and what came of it.
// (The rest of the class joins this file with the extension model.)
#pragma once

#include <cstdint>

class CDorvOperationState {
public:
    enum Kind : int32_t {
        kInstall = 0, kEnable, kDisable, kRemove, kMigration, kCopyback, kPreinstall, kIntegrate,
        kNone = 8
    };

    static CDorvOperationState* GetInstance();
    // Deletes the instance (the installer's shut-down).
    static void DestroyInstance();

    // Starts an operation: the kind (kNone without the daemon), clearing the per-operation flags.
    void StartOperation(int32_t kind, bool useDaemon, bool daemonNotAllowed);
    // May a failed file operation now go to the elevated daemon?
    bool ConfirmOperation();
    // Records the file-operation client's status after a daemon request.
    void SetPromptResult(int32_t status, const char16_t* text = nullptr);
    bool CanProceed() const { return canProceed_; }
    // The daemon was not asked: counts as an attempt, and proceeds only when already elevated.
    void MarkDaemonSkipped();

    int32_t Kind() const { return kind_; }
    bool ElevationAttempted() const { return elevationAttempted_; }
    bool UserDeclined() const { return userDeclined_; }
    bool DaemonGaveUp() const { return daemonGaveUp_; }
    // Tests stand for an elevated process with this.
    void SetAlreadyElevated(bool value) { alreadyElevated_ = value; }

private:
    CDorvOperationState();
    int32_t kind_ = kNone;
    bool elevationAttempted_ = false;
    bool userDeclined_ = false;
    bool canProceed_ = false;
    bool alreadyElevated_ = false;
    bool daemonNotAllowed_ = false;
    bool daemonGaveUp_ = false;
};
