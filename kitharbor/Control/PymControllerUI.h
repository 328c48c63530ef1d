// The UI controller: the installer core's questions and progress reports as calls of the
// interface content, under the request id of the command that is running.
//
// Every request is a text list [request id, kind, ...] sent to the running command's callback
// function ("fyrCallBack"). Questions block the executor thread in the request-id manager until
// the content answers under that id (no time-out); progress reports (kind "9") are posted and
// return at once. The kinds: "3" missing primary product, "4" required products, "5" product
// support, "6" folder, "7" licence, "8" message, "9" progress, "11" restart notice, "101"
// installation file, "102" validation, "103" conflicts, "104" disabled needed extensions.
//
// All operations run on the command executor thread.
#pragma once

#include "kitharbor/Control/DorvKitharborUI.h"
#include "kitharbor/Control/FyrCommand.h"

#include <atomic>
#include <cstdint>
#include <string>

class CDorvKitharbor;

class CPymControllerUI final : public CDorvKitharborUI, public CFyrCommandUI {
public:
    // `manager` receives the result text of the running operation (not owned; may be null).
    // Writes one backspace character to the standard error stream.
    explicit CPymControllerUI(CDorvKitharbor* manager);
    CPymControllerUI(const CPymControllerUI&) = delete;
    CPymControllerUI& operator=(const CPymControllerUI&) = delete;

    // The command whose execute runs now (the executor sets it before each command; never cleared).
    void SetCurrentCommand(CFyrCommand* command) override;
    CFyrCommand* GetCurrentCommand() const { return m_current.load(); }

    int ShowMessage(const std::u16string& text, int type, bool report) override;
    bool ShowLicenseAgreement(const std::u16string& message, const std::u16string& licenseText,
                              const std::u16string& href, const std::u16string& source,
                              const std::u16string& description) override;
    bool PromptFolder(const std::u16string& message, const std::u16string& defaultFolder, int option,
                      std::u16string& folder) override;
    bool ShowRestartNotice(bool flag, const std::u16string& text, const std::u16string& productName) override;
    void BeginWait() override {}
    void EndWait() override {}
    bool CreateKti(const std::u16string& folder, std::u16string& ktzName, std::u16string& ktiPath) override;
    void ShowProgress(const std::u16string& text, const std::u16string& detail, int value) override;
    void SetProgressCount(int total) override;
    void SetProgressPosition(int position) override;
    void HideProgress() override;
    bool JudgeProductSupport(const std::u16string& productName, const std::u16string& ktiProductName,
                             const std::u16string& ktiProductVersion, const std::u16string& ktiProductMaxVersion,
                             bool a, bool b, int mode) override;
    bool validation(const CDorvStringVector& items, CDorvStringVector& results) override;
    bool ReportConflictExtensions(const CDorvStringVector& conflicts, const CDorvStringVector& dependents,
                                  const std::u16string& displayName, bool hasDependents) override;
    void ShowRequiredProducts(const CDorvStringVector& products) override;
    int ShowFailedPrimaryProduct(const std::u16string& productName) override;
    void SetProgressStep(int position, int count) override;
    bool ShowDisabledNeededExtensions(const std::u16string& productName, const std::u16string& displayName,
                                      const CDorvStringVector& extensions) override;

    // The last progress percentage sent, shared by every controller of the process; 0 at load.
    static int32_t LastPercentage();
    static void ResetLastPercentage();

private:
    // Sends `request` to the callback of `command` and waits for the answer, which then is the
    // command's argument list; returns that list.
    talvo::ValueArray ask(CFyrCommand* command, const talvo::ValueArray& request);

    CDorvKitharbor* m_manager;
    std::atomic<CFyrCommand*> m_current{nullptr};
    int m_progressTotal = 0;  // set by SetProgressCount
};
