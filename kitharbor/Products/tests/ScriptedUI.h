// An interface callback for the host lines' tests: it answers every question and keeps what
// it was shown.
#pragma once

#include "kitharbor/Control/DorvKitharborUI.h"

#include <string>
#include <utility>
#include <vector>

namespace host_line_test {

// Answers every question with `answer` and keeps what it was shown.
class ScriptedUI final : public CDorvKitharborUI {
public:
    int ShowMessage(const std::u16string& text, int type, bool) override {
        shown.emplace_back(text, type);
        return type == 5 ? retryAnswer : 1;
    }
    bool ShowLicenseAgreement(const std::u16string&, const std::u16string&, const std::u16string&,
                              const std::u16string&, const std::u16string&) override { return true; }
    bool PromptFolder(const std::u16string&, const std::u16string&, int, std::u16string&) override { return false; }
    bool ShowRestartNotice(bool, const std::u16string&, const std::u16string&) override { return true; }
    void BeginWait() override {}
    void EndWait() override {}
    bool CreateKti(const std::u16string&, std::u16string&, std::u16string&) override { return false; }
    void ShowProgress(const std::u16string&, const std::u16string&, int) override {}
    void SetProgressCount(int) override {}
    void SetProgressPosition(int) override {}
    void HideProgress() override {}
    bool JudgeProductSupport(const std::u16string&, const std::u16string&, const std::u16string&,
                             const std::u16string&, bool, bool, int) override { return true; }
    bool validation(const CDorvStringVector&, CDorvStringVector&) override { return true; }
    bool ReportConflictExtensions(const CDorvStringVector&, const CDorvStringVector&, const std::u16string&,
                                  bool) override { return true; }
    void ShowRequiredProducts(const CDorvStringVector&) override {}
    bool ShowDisabledNeededExtensions(const std::u16string&, const std::u16string&,
                                      const CDorvStringVector&) override { return true; }

    int retryAnswer = 2;  // cancel
    std::vector<std::pair<std::u16string, int>> shown;
};

}  // namespace host_line_test
