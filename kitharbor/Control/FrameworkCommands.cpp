#include "kitharbor/Control/FrameworkCommands.h"

#include "kitharbor/Control/CLIParser.h"
#include "kitharbor/Control/FrontEndGlobals.h"
#include "kitharbor/Control/PymFrontController.h"
#include "kitharbor/Control/RequestIdManager.h"
#include "kitharbor/Control/TextConversions.h"
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/DorvOS.h"

#include <cstdio>
#include <new>
#include <stdexcept>

void CLIReadyCommand::execute() {
    DORV_LOG_DEBUG("Command-line requests can run now: handing over the start-up command line");
    try {
        CStartupCLIParser::GetInstance()->Run();
    } catch (const std::bad_alloc&) {
        // The line was not handed over, and nothing else would end the program: the start fails.
        if (PymStartupParts* parts = PymFrontController::GetStartupParts())
            parts->StartupFailed("it has run out of memory");
        return;
    }
    // The line is under way from here: what follows must not stop, or its end would never come.
    try {
        std::string id;
        RequestIdManager::GetInstance()->NewRequestId(id);
        talvo::ValueArray values;
        values.AppendText(id);
        PymFrontController::GetInstance()->CallContent("fyrEnableUI", values);
        WriteDebuggerOutput("Kitharbor launch finished.\n");
    } catch (const std::bad_alloc&) {
        // The interface stays as it is for want of memory; the line goes on.
    }
    RequestIdManager::GetInstance()->SetReady();
    CRuntimeCLIParser::GetInstance()->Run();
}

std::u16string UpdateCLIErrorMessageCommand::readErrorText(bool log) const {
    const talvo::ValueArray values = GetArguments();
    if (values.Count() < 2) {
        if (log)
            DORV_LOG_ERROR("UpdateCLIErrorMessageCommand: the error text is missing from the arguments");
        return std::u16string();
    }
    std::u16string text;
    try {
        ConvertValueToWideString(values.Values()[1], text);
    } catch (const std::bad_alloc&) {
        throw;  // memory ran out: not text that cannot be converted
    } catch (const std::exception& error) {
        if (log)
            DORV_LOG_ERROR(std::string("UpdateCLIErrorMessageCommand: the error text is not valid UTF-8: ") +
                           error.what());
        return std::u16string();
    }
    static const std::u16string kApos = u"&apos;";
    for (size_t at = text.find(kApos); at != std::u16string::npos; at = text.find(kApos, at + 1))
        text.replace(at, kApos.size(), 1, u'\'');
    return text;
}

// A call without its error text reads fewer values than the command needs: it is logged and
// gets no reply. A text that is no valid UTF-8 is logged and the command runs with no text.
bool UpdateCLIErrorMessageCommand::parseArguments() {
    if (ArgumentCount() < 2) {
        DORV_LOG_ERROR("UpdateCLIErrorMessageCommand: the error text is missing from the arguments");
        return false;
    }
    readErrorText(true);
    return true;
}

void UpdateCLIErrorMessageCommand::execute() {
    // Read from this call's own values, which the executor put back on the command.
    const std::u16string text = readErrorText(false);
    // A third value "1" marks the content's closing report of a failed action: it is left out
    // when the installer has already written the cause for this command line, so that a failure
    // gives one line.
    const bool closing = ArgumentCount() >= 3 && ArgumentText(2) == "1";
    // Any other report is the content's refusal of the command line: a console caller learns it
    // (on standard error, and from the exit code) whether the run is silent or not.
    if (!closing && !text.empty())
        RefuseCliLine();
    if (!text.empty() && !(closing && CliLineWritten())) {
        PymStartupParts* parts = PymFrontController::GetStartupParts();
        if (parts != nullptr && parts->Manager() != nullptr)
            parts->Manager()->SetResponseText(text);
        if (g_suppressUI.load() || !closing) {
            std::string narrow;
            ConvertToNarrowString(text, narrow);  // came from valid UTF-8: converts back
            WriteCliLine(narrow);
        }
    }
    ReplyResult(true);
}

bool CGetSupportedLocalList::RequestLocaleList() {
    std::string id;
    RequestIdManager::GetInstance()->NewRequestId(id);
    SetRequestId(id);
    talvo::ValueArray values;
    values.AppendText(id);
    DORV_LOG_DEBUG("Sending Get Locale list request to Fyr");
    RequestIdManager::GetInstance()->CallAndWait(this, values);
    const talvo::ValueArray answer = GetArguments();
    if (answer.Count() != 3 || answer.Text(1) == "1")
        return false;
    std::string list;
    try {
        std::u16string wide;
        ConvertValueToWideString(answer.Values()[2], wide);
        ConvertToNarrowString(wide, list);
    } catch (const std::bad_alloc&) {
        throw;  // memory ran out: not text that cannot be converted
    } catch (const std::exception& error) {
        DORV_LOG_ERROR(std::string("The locale list of the content is not valid UTF-8: ") + error.what());
        return false;
    }
    CDorvOS::LoadSupportedLocales(list.c_str());
    DORV_LOG_DEBUG("Get Locale list completed");
    return true;
}
