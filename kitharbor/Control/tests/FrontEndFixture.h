// The front end as a test holds it: a machine of the test's own with the shipped databases and
// the log switched on (db_test::Database), the front end's process-wide state as in a new
// process, and a program run from the content's "fyrCallBackReady" on with a scripted content.
#pragma once

#include "kitharbor/CommandExecutor.h"
#include "kitharbor/Control/CLIParser.h"
#include "kitharbor/Control/FrontEndGlobals.h"
#include "kitharbor/Control/FyrCommand.h"
#include "kitharbor/Control/PymFrontController.h"
#include "kitharbor/Control/RequestIdManager.h"
#include "kitharbor/Control/tests/ContentRecorder.h"
#include "kitharbor/database/tests/DatabaseFixture.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/tambra/CorvaneTalkConnector.h"
#include "kitharbor/tests/KitharborManagerFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace frontend_test {

namespace fs = std::filesystem;

// The parts around the front controller: a manager of the tests and no UI controller.
class Parts : public PymStartupParts {
public:
    CDorvKitharbor* Manager() override { return &manager; }
    CDorvKitharborUI* CreateUIController() override { return nullptr; }
    void SetUsageLocale(const std::string& locale) override { usageLocale = locale; }

    kitharbor_test::Manager manager;
    std::string usageLocale;
};

class FrontEnd : public db_test::Database {
protected:
    void SetUp() override {
        Database::SetUp();
        forgetFrontEnd();
        parts = std::make_unique<Parts>();
        Tambra::destroyDefaultConnector();
        Tambra::createDefaultConnector();
    }
    void TearDown() override {
        stopProgram();
        forgetFrontEnd();
        parts.reset();
        Tambra::destroyDefaultConnector();
        Database::TearDown();
    }

    static void forgetFrontEnd() {
        CCommandExec_Impl::ResetProcessState();
        PymFrontController::SetStartupParts(nullptr);
        CStartupCLIParser::GetInstance()->Reset();
        CRuntimeCLIParser::GetInstance()->Reset();
        g_exitCode = 0;
        g_suppressUI = false;
        g_commandLineLocale.clear();
        BeginCliLine(false);  // lines go to standard error again, none kept from a handed-over line
        ResetResourceLibrary();
        ResetContentCalls();
    }

    // Puts the resource library in the application folder under `fileName`.
    static void shipResources(const std::string& fileName) {
        fs::copy_file(KHBRES_LIBRARY, onC("app/" + fileName), fs::copy_options::overwrite_existing);
    }

    // The content reports that it is ready: the executor starts and runs the start-up. The
    // content answers the locale list with `locales` unless the test scripted otherwise.
    void startProgram(const std::string& locales = "en_US,de_DE") {
        if (!answered)
            content.AnswerWith("fyrGetLocaleList", {"0", locales});
        PymFrontController::SetStartupParts(parts.get());
        executor = std::make_unique<CCommandExec_Impl>(&content);
        CCommandExec_Impl::SetInstance(executor.get());
        executor->Start();
    }
    // Ends the program's executor (its thread must be idle) and goes back to the recording stage.
    void stopProgram() {
        if (!executor)
            return;
        content.Drain();
        CCommandExec_Impl::SetInstance(nullptr);
        executor.reset();
        content.Drain();
    }
    // The values of every call of `function` that reached the content.
    std::vector<std::vector<std::string>> callsOf(const std::string& function) {
        std::vector<std::vector<std::string>> found;
        for (const ContentCall& call : content.Calls())
            if (call.name == function)
                found.push_back(call.values);
        return found;
    }

    ScriptedContent content;
    std::unique_ptr<Parts> parts;
    std::unique_ptr<CCommandExec_Impl> executor;
    bool answered = false;
};

// Keeps what the process writes to its standard error stream while it lives.
class StderrCapture {
public:
    explicit StderrCapture(const fs::path& file);
    ~StderrCapture();
    std::string Text();

private:
    fs::path m_file;
    int m_saved = -1;
    bool m_restored = false;
};

}  // namespace frontend_test
