#include "kitharbor/Control/FyrCommand.h"

#include "kitharbor/Control/PymFrontController.h"
#include "kitharbor/Control/RequestIdManager.h"
#include "kitharbor/Control/TextConversions.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/zrfc/DorvLog.h"

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <utility>

// While the executor runs the command, its thread sees the values of the running call; the main
// thread meanwhile sets and checks the values of the next call of the same name (the table holds
// one object per name), which must not reach the running call.
CFyrCommand::Call& CFyrCommand::slot() {
    return m_executing && std::this_thread::get_id() == m_executor ? m_running : m_parsed;
}

const CFyrCommand::Call& CFyrCommand::slot() const {
    return m_executing && std::this_thread::get_id() == m_executor ? m_running : m_parsed;
}

void CFyrCommand::BeginExecution(const std::string& id, const talvo::ValueArray& arguments) {
    // The copies are made before anything changes: one that runs out of memory begins nothing.
    BeginExecution(std::string(id), talvo::ValueArray(arguments));
}

void CFyrCommand::BeginExecution(std::string&& id, talvo::ValueArray&& arguments) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_running.requestId = std::move(id);
    m_running.arguments = std::move(arguments);
    m_executor = std::this_thread::get_id();
    m_executing = true;
}

void CFyrCommand::EndExecution() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_executing = false;
}

void CFyrCommand::SetAnswer(const talvo::ValueArray& answer) {
    std::lock_guard<std::mutex> guard(m_lock);
    (m_executing ? m_running : m_parsed).arguments = answer;
}

std::string CFyrCommand::GetRequestId() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return slot().requestId;
}

void CFyrCommand::SetRequestId(const std::string& id) {
    std::lock_guard<std::mutex> guard(m_lock);
    slot().requestId = id;
}

talvo::ValueArray CFyrCommand::GetArguments() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return slot().arguments;
}

void CFyrCommand::SetArguments(const talvo::ValueArray& arguments) {
    std::lock_guard<std::mutex> guard(m_lock);
    slot().arguments = arguments;
}

size_t CFyrCommand::ArgumentCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return slot().arguments.Count();
}

std::string CFyrCommand::ArgumentText(size_t i) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const talvo::ValueArray& arguments = slot().arguments;
    if (i >= arguments.Count() || !arguments.IsText(i))
        return std::string();
    return arguments.Text(i);
}

void CFyrCommand::SendResult(bool ok) {
    talvo::ValueArray values;
    values.AppendText(GetRequestId());
    values.AppendText(ok ? "0" : "1");
    PymFrontController::GetInstance()->CallContent(GetCallBackName(), values);
}

void CFyrCommand::ReplyResult(bool ok) {
    talvo::ValueArray values;
    values.AppendText(GetRequestId());
    values.AppendText(ok ? "0" : "2");
    PymFrontController::GetInstance()->CallContent(GetCallBackName(), values);
}

namespace {

talvo::ValueArray promptValues(const std::string& id, const std::string& text, int type) {
    talvo::ValueArray values;
    values.AppendText(id);
    values.AppendText("8");
    values.AppendText(std::to_string(type));
    values.AppendText(text);
    return values;
}

}  // namespace

void CFyrCommand::SendPrompt(const std::string& text, int type) {
    PymFrontController::GetInstance()->CallContent("fyrCallBack", promptValues(GetRequestId(), text, type));
}

int CFyrCommand::ShowMessageAndWait(const std::u16string& path) {
    std::string text;
    try {
        ConvertToNarrowString(FormatResourceText(4204, {path}), text);
    } catch (const std::bad_alloc&) {
        throw;  // memory ran out: not text that cannot be converted
    } catch (const std::exception& error) {
        // A path that is no valid UTF-16 still gets its message, without the path.
        DORV_LOG_ERROR(std::string("The message text is not valid UTF-16: ") + error.what());
        text.clear();
        ConvertToNarrowString(FormatResourceText(4204, {u""}), text);
    }
    // The prompt goes out while the request-id manager holds its lock and the command is
    // registered before the lock is given up: an answer that comes at once still finds it.
    // (Sending first and waiting afterwards lost such an answer and blocked for ever.)
    RequestIdManager::GetInstance()->CallNamedAndWait(this, "fyrCallBack", promptValues(GetRequestId(), text, 0));
    return GetButtonAnswer();
}

int CFyrCommand::GetButtonAnswer() {
    const talvo::ValueArray answer = GetArguments();
    if (answer.Count() != 2) {
        DORV_LOG_ERROR("Receive error arguments on responding OK/Cacel button");
        return 3;
    }
    // Leading digits in base 10; text that is no number reads as 0.
    return static_cast<int>(std::strtol(answer.Text(1).c_str(), nullptr, 10));
}

bool CFyrCommand::GetConfirmationAnswer() {
    const talvo::ValueArray answer = GetArguments();
    if (answer.Count() != 2) {
        DORV_LOG_ERROR("Receive error arguments on responding Confirmation button");
        return false;
    }
    return answer.Text(1) == "0";
}

bool CFyrCommand::GetFolderAnswer(std::u16string& folder) {
    const talvo::ValueArray answer = GetArguments();
    if (answer.Count() < 2) {
        DORV_LOG_ERROR("Receive error arguments on responding PromptFolder message");
        return false;
    }
    if (answer.Text(1) != "0")
        return false;  // the user cancelled
    if (answer.Count() != 3) {
        DORV_LOG_ERROR("Receive error arguments on responding PromptFolder message");
        return false;
    }
    try {
        ConvertValueToWideString(answer.Values()[2], folder);
    } catch (const std::bad_alloc&) {
        throw;  // memory ran out: not text that cannot be converted
    } catch (const std::exception& error) {
        DORV_LOG_ERROR(std::string("The folder of the PromptFolder answer is not valid UTF-8: ") + error.what());
        return false;
    }
    return true;
}
