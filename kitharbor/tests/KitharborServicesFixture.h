// What the tests of the manager's install services share: a user interface that answers from a
// script and records what it was shown, and a host product of the tests' own that can hold
// paths, run, and name a preferred folder.
#pragma once

#include "kitharbor/Control/DorvKitharborUI.h"
#include "kitharbor/extension/tests/TestProduct.h"

#include <deque>
#include <string>
#include <vector>

namespace kitharbor_test {

inline CDorvStringVector strings(std::initializer_list<const char16_t*> texts) {
    CDorvStringVector out;
    for (const char16_t* text : texts)
        out.Add(text);
    return out;
}

class ScriptedUI : public CDorvKitharborUI {
public:
    struct Shown {
        std::u16string text;
        int type;
    };
    int ShowMessage(const std::u16string& text, int type, bool) override {
        shown.push_back({text, type});
        if (answers.empty())
            return 2;  // a script that ran out cancels
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    bool ShowLicenseAgreement(const std::u16string&, const std::u16string&, const std::u16string&,
                              const std::u16string&, const std::u16string&) override {
        return true;
    }
    bool PromptFolder(const std::u16string&, const std::u16string&, int, std::u16string&) override { return false; }
    bool ShowRestartNotice(bool, const std::u16string&, const std::u16string&) override { return true; }
    void BeginWait() override { ++waitsBegun; }
    void EndWait() override { ++waitsEnded; }
    bool CreateKti(const std::u16string& folder, std::u16string& ktzName, std::u16string& ktiPath) override {
        createKtiAsked = folder + u"|" + ktzName + u"|" + ktiPath;
        if (!renamedKti.empty())
            ktiPath = renamedKti;
        if (!renamedKtz.empty())
            ktzName = renamedKtz;
        return createKti;
    }
    void ShowProgress(const std::u16string&, const std::u16string&, int) override {}
    void SetProgressCount(int total) override { progressCount = total; }
    void SetProgressPosition(int position) override { progress.push_back(position); }
    void HideProgress() override {}
    bool JudgeProductSupport(const std::u16string&, const std::u16string&, const std::u16string&,
                             const std::u16string&, bool, bool, int) override {
        return true;
    }
    bool validation(const CDorvStringVector& items, CDorvStringVector& results) override {
        validated.push_back(items);
        results = validationReply;
        return validates;
    }
    bool ReportConflictExtensions(const CDorvStringVector&, const CDorvStringVector&, const std::u16string&,
                                  bool) override {
        return true;
    }
    void ShowRequiredProducts(const CDorvStringVector& products) override { required = products; }
    bool ShowDisabledNeededExtensions(const std::u16string&, const std::u16string&,
                                      const CDorvStringVector&) override {
        return true;
    }

    std::deque<int> answers;
    std::vector<Shown> shown;
    int waitsBegun = 0, waitsEnded = 0;
    int progressCount = 0;
    std::vector<int> progress;
    std::vector<CDorvStringVector> validated;
    CDorvStringVector validationReply;
    bool validates = true;
    bool createKti = true;
    std::u16string renamedKti, renamedKtz, createKtiAsked;
    CDorvStringVector required;
};

// A host that holds every path below its folder while `running`.
class HostProduct : public extension_test::TestProduct {
public:
    using TestProduct::TestProduct;
    bool IsRunning() const override { return running; }
    bool IsProductPath(const std::u16string& path) const override {
        return !folder.empty() && DorvLowerCase(path).rfind(DorvLowerCase(folder), 0) == 0;
    }
    bool IsPathFree(const std::u16string& path) const override { return !running || !IsProductPath(path); }
    void Set(const std::u16string& name, const std::u16string& value) { m_values[name] = value; }
    void SetPreferredFolder(const std::u16string& path) { m_preferredExtensionFolder = path; }
    void SetQuitArgument(const std::u16string& text) { m_quitArgument = text; }
    void SetFlagFolders(const std::u16string& machine, const std::u16string& user) {
        m_machineFlagFolder = machine;
        m_userFlagFolder = user;
    }

    bool running = false;
    std::u16string folder;
};

}  // namespace kitharbor_test
