// The state of the running installer operation (one object per process): which operation runs,
// whether a failed file operation may be handed to the elevated daemon, and what the user and
// the daemon answered. The escalated file operations ask ConfirmOperation before a request and
// report the daemon's status with SetPromptResult; the front end announces each operation with
// SetOperation and sets its user interface with SetUI.
#pragma once

#include <cstdint>
#include <string>

class CDorvKitharborUI;

class CDorvOperationState {
public:
    // Operation codes (names compared without letter case; any other name gives kNone).
    enum Kind : int32_t {
        kInstall = 0, kEnable, kDisable, kRemove, kMigration, kCopyback, kPreinstall, kIntegrate,
        kNone = 8
    };

    static CDorvOperationState* GetInstance();
    // Deletes the instance; the next GetInstance makes a new one (the installer's shut-down,
    // and tests, which stand for several processes).
    static void DestroyInstance();

    static int32_t OperationFromName(const std::u16string& name);
    // Begins (the code of `name`) or ends (kNone) an operation; clears the per-operation flags.
    void SetOperation(const std::u16string& name, bool begin, bool quiet);
    // True when the daemon already runs, nothing was asked or answered yet and an install runs.
    bool ShouldPrompt() const;
    // May a failed file operation now go to the elevated daemon? Before the first request of an
    // install to an already running daemon the user is asked (text 4236) through the UI.
    bool ConfirmOperation();
    // Records the daemon's status after a request (0 started, 1 user cancelled, 2 cannot start,
    // 3 answered, 4 gave up).
    void SetPromptResult(int32_t status);
    // The daemon was not asked (ConfirmOperation said no): counts as an answer, and allows going
    // on only in an elevated process.
    void MarkDaemonSkipped();

    void SetUI(CDorvKitharborUI* ui) { m_ui = ui; }
    bool IsProceed() const { return m_proceed; }
    bool CanProceed() const { return IsProceed(); }
    bool IsQuiet() const { return m_quiet; }
    bool IsCancelled() const { return m_cancelled; }
    int32_t GetOperation() const { return m_operation; }
    bool IsPrompted() const { return m_prompted; }
    bool IsDeclined() const { return m_declined; }
    bool IsElevated() const { return m_elevated; }
    // Tests stand for an elevated or an ordinary process with this.
    void SetElevated(bool value) { m_elevated = value; }

private:
    CDorvOperationState();

    int32_t m_operation = kNone;
    bool m_prompted = false;
    bool m_declined = false;
    CDorvKitharborUI* m_ui = nullptr;
    bool m_proceed = false;
    bool m_elevated = false;
    bool m_quiet = false;
    bool m_cancelled = false;
};
