#include "kitharbor/Control/MessagingCommands.h"

#include "kitharbor/Control/CLIParser.h"
#include "kitharbor/Control/FrontEndGlobals.h"
#include "kitharbor/Control/PymFrontController.h"
#include "kitharbor/Control/RequestIdManager.h"
#include "kitharbor/Control/TextConversions.h"
#include "kitharbor/PymMain.h"
#include "kitharbor/tambra/CorvaneTalkContext.h"
#include "kitharbor/tambra/CorvaneTalkMessage.h"
#include "kitharbor/tambra/Specifier.h"
#include "kitharbor/zrfc/DorvLog.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace {

std::atomic<bool> g_endpointRegistered{false};

CDorvKitharbor* processManager() {
    PymStartupParts* parts = PymFrontController::GetStartupParts();
    return parts != nullptr ? parts->Manager() : nullptr;
}

// The UTF-16 form of a value; ill-formed UTF-8 leaves `out` as it was and answers false.
bool wideValue(const std::string& text, std::u16string& out) {
    try {
        ConvertToWideString(text, out);
        return true;
    } catch (const std::runtime_error& error) {
        DORV_LOG_ERROR(std::string("SendCTMessageCommand: a value is not valid UTF-8: ") + error.what());
        return false;
    }
}

}  // namespace

int32_t myMsgHandler::handle(int, Tambra::CorvaneTalk::Message& message, Tambra::TbString*) {
    const std::string body = message.body.str();
    DORV_LOG_DEBUG("handleMessage Success");
    DORV_LOG_DEBUG(body);
    std::u16string line;
    try {
        ConvertToWideString(body, line);
    } catch (const std::runtime_error& error) {
        DORV_LOG_ERROR(std::string("The message's command line is not valid UTF-8: ") + error.what());
        return 0;
    }
    if (line.empty())
        return 0;
    if (!g_suppressUI.load()) {
        const platform::window::HWND frame = Windows().frame;
        if (frame != nullptr && platform::window::getForegroundWindow() != frame)
            platform::window::flashWindow(frame, true);
    }
    CRuntimeCLIParser* parser = CRuntimeCLIParser::GetInstance();
    parser->Set(line, false);
    if (RequestIdManager::GetInstance()->IsReady())
        parser->Run();
    return 0;
}

CPumpCorvaneTalkMessageCommand::CPumpCorvaneTalkMessageCommand() {
    bool expected = false;
    if (!g_endpointRegistered.compare_exchange_strong(expected, true))
        return;
    DORV_LOG_DEBUG("PumpCorvaneTalkMessageCommand::execute(), register corvane talk message handler.");
    const Tambra::CorvaneTalk::Specifier specifier("khb-6.0", false);
    g_messagingEndpoint = new Tambra::CorvaneTalk(specifier.c_str(), new myMsgHandler(), true);
}

void CPumpCorvaneTalkMessageCommand::execute() { Tambra::CorvaneTalk::pump(3); }

void CPumpCorvaneTalkMessageCommand::ResetProcessState() { g_endpointRegistered = false; }

void CPumpCorvaneTalkMessageCommand::StopMessaging() {
    Tambra::CorvaneTalk* endpoint = g_messagingEndpoint;
    g_messagingEndpoint = nullptr;
    // The worker thread pumps every endpoint of the context: deleting the endpoint first could
    // pull it away under the thread. Stopping the library joins the thread, then deletes the
    // context's endpoints.
    Tambra::CorvaneTalkContext* context = Tambra::CorvaneTalk::currentContext();
    const bool heldByContext = endpoint != nullptr && context != nullptr && context->hasEndpoint(endpoint);
    Tambra::CorvaneTalk::stopLibrary();
    if (!heldByContext)
        delete endpoint;
}

bool SendCTMessageCommand::parseArguments() {
    read(true);
    return true;
}

SendCTMessageCommand::Values SendCTMessageCommand::read(bool logErrors) const {
    Values v;
    if (ArgumentCount() < 6) {
        if (logErrors)
            DORV_LOG_ERROR("SendCTMessageCommand: Arguments are less than 6");
        return v;
    }
    std::u16string kind;
    if (wideValue(ArgumentText(1), kind)) {
        if (kind == u"0")
            v.source.kind = 0;
        else if (kind == u"1")
            v.source.kind = 1;
    }
    wideValue(ArgumentText(2), v.source.name);
    wideValue(ArgumentText(3), v.exitCodeText);
    wideValue(ArgumentText(4), v.replyText);
    wideValue(ArgumentText(5), v.replyCode);
    return v;
}

void SendCTMessageCommand::execute() {
    // The values of this call: the executor put them back on the command, and a later call of
    // the same name may have parsed its own on the main thread meanwhile.
    const Values v = read(false);
    if (v.source.kind == 2) {
        ReplyResult(false);
        DORV_LOG_ERROR("The source product type is not a valid one");
        return;
    }
    CDorvKitharbor* manager = processManager();
    if (manager == nullptr) {
        ReplyResult(false);
        DORV_LOG_ERROR("SendCTMessageCommand: the installer core's manager object is missing");
        return;
    }
    if (manager->GetResponseText().empty() && !v.replyText.empty())
        manager->SetResponseText(v.replyText);
    if (!v.exitCodeText.empty() && v.exitCodeText != u"0") {
        std::string narrow;
        ConvertToNarrowString(v.exitCodeText, narrow);
        g_exitCode = static_cast<int32_t>(std::strtol(narrow.c_str(), nullptr, 10));
    }
    manager->SetResponseCode(v.replyCode);
    manager->SetRequestSource(v.source);
    manager->SendResponse();
    ReplyResult(true);
}
