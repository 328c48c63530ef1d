// The interface through which the installer core asks the user questions and reports progress
// without knowing how the user interface is built. The front end sets one object with SetUI;
// nobody deletes it through this interface. Every question returns only when the user has
// answered. Message types and answers follow the message-box conventions: types 0 OK, 1
// OK/Cancel, 4 Yes/No, 5 Retry/Cancel, 0x101, 0x102, 0x200, 0x300 (default buttons), and the
// core's type 8; answers 1 OK, 2 Cancel, 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No, and 10 (yes
// to all), 20 (no to all), 31 (all users), 104 and 201 for particular questions.
#pragma once

#include "kitharbor/zrfc/DorvString.h"

#include <string>

class CDorvKitharborUI {
public:
    // Slot 0: shows `text` with the buttons of `type`; answers the button pressed. `report` with
    // type 0 marks the text as the result of the running operation.
    virtual int ShowMessage(const std::u16string& text, int type, bool report) = 0;
    // Slot 1: the licence agreement of the extension being installed; true when accepted.
    virtual bool ShowLicenseAgreement(const std::u16string& message, const std::u16string& licenseText,
                                      const std::u16string& href, const std::u16string& source,
                                      const std::u16string& description) = 0;
    // Slot 2: lets the user choose a folder; on true `folder` holds the choice.
    virtual bool PromptFolder(const std::u16string& message, const std::u16string& defaultFolder, int option,
                              std::u16string& folder) = 0;
    // Slot 3: a notice about restarting `productName`; true when the user confirms.
    virtual bool ShowRestartNotice(bool flag, const std::u16string& text, const std::u16string& productName) = 0;
    // Slots 4 and 5: a timed wait of the core starts and ends.
    virtual void BeginWait() = 0;
    virtual void EndWait() = 0;
    // Slot 6: builds an installation file for `folder`; the package name and the proposed
    // installation-file path may come back changed.
    virtual bool CreateKti(const std::u16string& folder, std::u16string& ktzName, std::u16string& ktiPath) = 0;
    // Slots 7 to 10: a progress display: shown, its step count, its position, hidden.
    virtual void ShowProgress(const std::u16string& text, const std::u16string& detail, int value) = 0;
    virtual void SetProgressCount(int total) = 0;
    virtual void SetProgressPosition(int position) = 0;
    virtual void HideProgress() = 0;
    // Slot 11: whether `productName` supports an extension made for the given product range.
    virtual bool JudgeProductSupport(const std::u16string& productName, const std::u16string& ktiProductName,
                                     const std::u16string& ktiProductVersion,
                                     const std::u16string& ktiProductMaxVersion, bool a, bool b, int mode) = 0;
    // Slot 12: validates `items`; four texts per validated item come back in `results`.
    virtual bool validation(const CDorvStringVector& items, CDorvStringVector& results) = 0;
    // Slot 13: the extension `displayName` conflicts with installed ones (name and version pairs).
    virtual bool ReportConflictExtensions(const CDorvStringVector& conflicts, const CDorvStringVector& dependents,
                                          const std::u16string& displayName, bool hasDependents) = 0;
    // Slot 14: the products the extension requires.
    virtual void ShowRequiredProducts(const CDorvStringVector& products) = 0;
    // Slot 15: the extension's primary product is missing; the core goes on only on 6 (Yes).
    virtual int ShowFailedPrimaryProduct(const std::u16string&) { return 6; }
    // Slot 16: progress position with an optional second number (-1: none).
    virtual void SetProgressStep(int, int) {}
    // Slot 17: extensions that `displayName` needs are disabled in `productName`.
    virtual bool ShowDisabledNeededExtensions(const std::u16string& productName, const std::u16string& displayName,
                                              const CDorvStringVector& extensions) = 0;

protected:
    ~CDorvKitharborUI() = default;  // the object belongs to the front end, never to its callers
};
