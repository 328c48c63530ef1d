#include "kitharbor/Control/PymFrontController.h"

#include "kitharbor/CommandExecutor.h"
#include "kitharbor/Control/CLIParser.h"
#include "kitharbor/Control/CommandTable.h"
#include "kitharbor/Control/FrameworkCommands.h"
#include "kitharbor/Control/FrontEndGlobals.h"
#include "kitharbor/Control/MurmelMgr.h"
#include "kitharbor/Control/FyrCommand.h"
#include "kitharbor/Control/RequestIdManager.h"
#include "kitharbor/Control/TextConversions.h"
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/database/DBWrapper.h"
#include "kitharbor/extension/DorvOperationState.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/zrfc/DorvFile.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/SafeFolders.h"
#include "kitharbor/zrfc/DorvOS.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace {

std::atomic<PymStartupParts*> g_startupParts{nullptr};

// Texts up to this many bytes (terminating zero included) are escaped in a buffer on the stack;
// longer ones take a heap buffer that is freed once the value has been copied.
constexpr size_t kLocalBuffer = 256;

// A buffer of `size` bytes: the local one when it is large enough, else one from the heap (null
// when that allocation fails).
char* bufferFor(size_t size, char (&local)[kLocalBuffer], std::unique_ptr<char[]>& heap) {
    if (size <= kLocalBuffer)
        return local;
    heap.reset(new (std::nothrow) char[size]);
    return heap.get();
}

// The start-up command line in UTF-8; empty when there is none or it is no valid UTF-16.
std::string startupCommandLine() {
    std::u16string line;
    CStartupCLIParser::GetInstance()->GetCommandLine(line);
    std::string narrow;
    try {
        ConvertToNarrowString(line, narrow);
    } catch (const std::bad_alloc&) {
        throw;  // memory ran out: not text that cannot be converted
    } catch (const std::exception& error) {
        DORV_LOG_ERROR(std::string("The start-up command line is not valid UTF-16: ") + error.what());
        narrow.clear();
    }
    return narrow;
}

// The values of a start-up question: id, command line, "1", flag.
talvo::ValueArray startupQuestion(const std::string& id, const std::string& line) {
    talvo::ValueArray values;
    values.AppendText(id);
    values.AppendText(line);
    values.AppendText("1");
    values.AppendText(CStartupCLIParser::GetInstance()->GetFlag() ? "1" : "0");
    return values;
}

// A locale names a library file: only letters, digits, '_' and '-' may reach the file name.
bool isPlainLocale(const std::string& locale) {
    if (locale.empty())
        return false;
    for (const char c : locale) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-';
        if (!plain)
            return false;
    }
    return true;
}

}  // namespace

PymFrontController::PymFrontController() {
    for (int c = 0; c < 128; ++c) {
        unsigned char decoded = static_cast<unsigned char>(c);
        switch (c) {
            case 'A': decoded = '#'; break;
            case 'B': decoded = '&'; break;
            case 'C': decoded = '\''; break;
            case 'D': decoded = '"'; break;
            case 'E': decoded = '<'; break;
            case 'F': decoded = '>'; break;
            default: break;
        }
        m_table[c] = decoded;
        unsigned char encoded = static_cast<unsigned char>(c);
        switch (c) {
            case '#': encoded = 'A'; break;
            case '&': encoded = 'B'; break;
            case '\'': encoded = 'C'; break;
            case '"': encoded = 'D'; break;
            case '<': encoded = 'E'; break;
            case '>': encoded = 'F'; break;
            default: break;
        }
        m_table[128 + c] = encoded;
    }
}

PymFrontController* PymFrontController::GetInstance() {
    static PymFrontController* instance = new PymFrontController();  // lives until the process ends
    return instance;
}

void PymFrontController::SetStartupParts(PymStartupParts* parts) { g_startupParts = parts; }

PymStartupParts* PymFrontController::GetStartupParts() { return g_startupParts.load(); }

void PymFrontController::EncodeText(const char* source, char* target) const {
    for (; *source != 0; ++source) {
        const unsigned char byte = static_cast<unsigned char>(*source);
        if (byte >= 0x80 || m_table[128 + byte] == byte) {
            *target++ = static_cast<char>(byte);
        } else {
            *target++ = '#';
            *target++ = static_cast<char>(m_table[128 + byte]);
        }
    }
    *target = 0;
}

void PymFrontController::DecodeText(const char* source, char* target) const {
    bool escaped = false;
    for (; *source != 0; ++source) {
        const unsigned char byte = static_cast<unsigned char>(*source);
        if (byte >= 0x80) {
            *target++ = static_cast<char>(byte);
        } else if (escaped) {
            *target++ = static_cast<char>(m_table[byte]);
            escaped = false;
        } else if (byte == '#') {
            escaped = true;
        } else {
            *target++ = static_cast<char>(byte);
        }
    }
    *target = 0;
}

std::string PymFrontController::Encode(const std::string& text) const {
    const size_t length = std::strlen(text.c_str());
    std::string target(2 * length + 2, '\0');
    EncodeText(text.c_str(), target.data());
    target.resize(std::strlen(target.c_str()));
    return target;
}

std::string PymFrontController::Decode(const std::string& text) const {
    const size_t length = std::strlen(text.c_str());
    std::string target(length + 1, '\0');
    DecodeText(text.c_str(), target.data());
    target.resize(std::strlen(target.c_str()));
    return target;
}

void PymFrontController::HandleContentCall(PymRequest& request) {
    ++m_incomingCalls;
    // A call that cannot be read for want of memory may be the answer a command waits for: the
    // command is woken and fails naming the cause, instead of waiting for ever. A command that
    // cannot be called would leave the content taking the call for made: the exception goes on,
    // and stops the play (the command line under way fails naming it).
    try {
        handleContentCall(request);
    } catch (const std::bad_alloc&) {
        kitharbor::safe::NoteAllocationFailure();
        RequestIdManager::GetInstance()->FailForMemory();
        if (CommandTable::GetInstance()->Find(request.name) != nullptr)
            throw;
    }
}

void PymFrontController::handleContentCall(PymRequest& request) {
    DORV_LOG_DEBUG("-----------------Fyr request To C++ Start-----------------------------------------------");
    DORV_LOG_DEBUG("Receive the request from Fyr, Request name is " + request.name);
    talvo::ValueArray values;
    const talvo::ValueArray& received = request.arguments;
    for (size_t i = 0; i < received.Count(); ++i) {
        if (!received.IsText(i)) {
            DORV_LOG_DEBUG("Not Correct type:" + received.TypeName(i));
            continue;
        }
        const std::string text = received.Text(i);
        DORV_LOG_DEBUG(text);
        char local[kLocalBuffer];
        std::unique_ptr<char[]> heap;
        char* buffer = bufferFor(std::strlen(text.c_str()) + 1, local, heap);
        if (buffer == nullptr)
            throw std::bad_alloc();  // a call without one of its values is not the call made
        DecodeText(text.c_str(), buffer);
        values.AppendText(buffer);
    }
    DORV_LOG_DEBUG("----------------Fyr request To C++ End--------------------------------------------------");

    CFyrCommand* command = CommandTable::GetInstance()->Find(request.name);
    if (values.Empty()) {
        DORV_LOG_ERROR("The size of arguments from Fyr is zero, it is invalid");
        return;
    }
    const std::string id = values.Text(0);
    if (command != nullptr) {
        command->SetRequestId(id);
        command->SetArguments(values);
        if (command->parseArguments()) {
            if (CCommandExec_Impl* executor = CCommandExec_Impl::GetInstance())
                executor->PostCommand(command);
            else
                DORV_LOG_ERROR(std::string("No command executor runs yet; the call is dropped: ") + command->GetName());
        }
        return;
    }
    DORV_LOG_DEBUG("RequestId is" + id + ". It is a request used to unlock OK/Cancel");
    RequestIdManager::GetInstance()->Deliver(id, values);
}

void PymFrontController::CallContent(const std::string& name, const talvo::ValueArray& values) {
    post(name, values, false);
}

void PymFrontController::CallContentQuietly(const std::string& name, const talvo::ValueArray& values) {
    post(name, values, true);
}

void PymFrontController::post(const std::string& name, const talvo::ValueArray& values, bool quiet) {
    auto request = std::make_unique<PymRequest>();
    request->name = name;
    request->quiet = quiet;
    if (!quiet) {
        DORV_LOG_DEBUG("-------------------Request (C++ side To Fyr part ) Start--------------------------");
        DORV_LOG_DEBUG("Method Name: " + name);
    }
    for (size_t i = 0; i < values.Count(); ++i) {
        if (!values.IsText(i)) {
            if (!quiet)
                DORV_LOG_DEBUG("Not Correct type:" + values.TypeName(i));
            continue;
        }
        const std::string text = values.Text(i);
        if (!quiet)
            DORV_LOG_DEBUG(text);
        char local[kLocalBuffer];
        std::unique_ptr<char[]> heap;
        char* buffer = bufferFor(2 * std::strlen(text.c_str()) + 2, local, heap);
        if (buffer == nullptr)
            throw std::bad_alloc();  // a request without one of its values is not the one meant
        EncodeText(text.c_str(), buffer);
        request->arguments.AppendText(buffer);
    }
    if (!quiet)
        DORV_LOG_DEBUG("-------------------Request (C++ side To Fyr part ) End---------------------------");
    CCommandExec_Impl* executor = CCommandExec_Impl::GetInstance();
    if (executor == nullptr) {
        // Nothing can carry a call before the content has reported that it is ready.
        if (!quiet)
            DORV_LOG_DEBUG("No command executor yet; the call to the content is dropped: " + name);
        return;
    }
    executor->PostContentCall(request.release());
}

void PymFrontController::ParseSuppress() {
    const std::string line = startupCommandLine();
    if (line.empty())
        return;
    std::string id;
    RequestIdManager::GetInstance()->NewRequestId(id);
    const talvo::ValueArray values = startupQuestion(id, line);
    DORV_LOG_DEBUG("Sending Suppress contents to Fyr");
    CLIParseSuppressCmd question;
    question.SetRequestId(id);
    RequestIdManager::GetInstance()->CallAndWait(&question, values);
    const talvo::ValueArray answer = question.GetArguments();
    if (answer.Count() < 2) {
        DORV_LOG_ERROR("Fyr send error response for suppress arguments");
        return;
    }
    if (answer.Text(1) == "0")
        g_suppressUI = true;
}

bool PymFrontController::loadResourceLibrary(const std::string& locale) {
    // "Resources-<locale>.dll" and "Resources.dll" of the platform's library naming.
    if (isPlainLocale(locale) &&
        SelectResourceLibrary(u"libkhbres-" + std::u16string(locale.begin(), locale.end()) + u".so"))
        return true;
    DORV_LOG_FATAL("Khb can not find the locale resource dll, load the default dll.");
    if (SelectResourceLibrary(u"libkhbres.so"))
        return true;
    DORV_LOG_FATAL("Khb can not find the default resource dll, exit...");
    return false;
}

bool PymFrontController::Initialize() {
    ParseSuppress();

    CGetSupportedLocalList localeList;
    localeList.RequestLocaleList();

    std::string requested;
    const std::string line = startupCommandLine();
    if (!line.empty()) {
        std::string id;
        RequestIdManager::GetInstance()->NewRequestId(id);
        const talvo::ValueArray values = startupQuestion(id, line);
        DORV_LOG_DEBUG("Sending Locale contents to Fyr");
        CLIParseLocaleCmd question;
        question.SetRequestId(id);
        RequestIdManager::GetInstance()->CallAndWait(&question, values);
        const talvo::ValueArray answer = question.GetArguments();
        if (answer.Count() < 2) {
            DORV_LOG_ERROR("Fyr send error response for Locale arguments");
        } else if (answer.Text(1) == "0") {
            if (answer.Count() == 3)
                requested = answer.Text(2);
            else
                DORV_LOG_ERROR("Fyr's Locale arguments size not correct");
        }
    }

    CStartupCLIParser* parser = CStartupCLIParser::GetInstance();
    std::string locale;
    if (!requested.empty() && CDorvOS::IsSupportedLocale(requested.c_str())) {
        locale = requested;
        g_commandLineLocale = requested;
    } else {
        locale = CDorvOS::GetUILanguage();
    }
    parser->SetLocale(locale);

    std::string id;
    RequestIdManager::GetInstance()->NewRequestId(id);
    talvo::ValueArray setLocale;
    setLocale.AppendText(id);
    setLocale.AppendText(locale);
    CallContent("fyrSetLocale", setLocale);

    if (!loadResourceLibrary(locale)) {
        m_startupFailure = "its resource library (libkhbres.so beside the program) cannot be loaded";
        return false;
    }

    CDorvFile::InitMultiLanguage();

    PymStartupParts* parts = GetStartupParts();
    if (parts == nullptr || parts->Manager() == nullptr) {
        DORV_LOG_FATAL("The installer core's manager object is missing");
        m_startupFailure = "the installer core is missing";
        return false;
    }
    if (m_uiController == nullptr)
        m_uiController = parts->CreateUIController();
    parts->Manager()->SetUI(m_uiController);
    CDorvOperationState::GetInstance()->SetUI(m_uiController);
    // A silent run shows the core's progress and messages nowhere.
    parts->Manager()->SetSuppressUI(g_suppressUI.load());

    // Without its database an installation would be carried out and not recorded: the start
    // fails, naming the file or folder at fault.
    if (const DBWrapper* db = DBWrapper::GetInstance(); !db->IsInitialized()) {
        DORV_LOG_FATAL("The database cannot be used");
        m_startupFailure = db->GetFailureCause().empty() ? "its database cannot be used" : db->GetFailureCause();
        return false;
    }
    if (parts->Manager()->Initialize() != 0) {
        DORV_LOG_FATAL("Kitharbor initialization failed");
        m_startupFailure = parts->Manager()->InitializeFailure().empty() ? "the installer core cannot be initialised"
                                                                         : parts->Manager()->InitializeFailure();
        return false;
    }
    // The usage logging learns the silent mode (settled in the first step) and the locale.
    MurmelMgr& usage = MurmelMgr::GetInstance();
    usage.SetSuppressUI(g_suppressUI.load());
    usage.SetLocale(locale);
    parts->SetUsageLocale(locale);
    return true;
}
