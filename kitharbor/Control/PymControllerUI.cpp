#include "kitharbor/Control/PymControllerUI.h"

#include "kitharbor/Control/FrontEndGlobals.h"
#include "kitharbor/Control/PymFrontController.h"
#include "kitharbor/Control/RequestIdManager.h"
#include "kitharbor/Control/TextConversions.h"
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/zrfc/DorvLog.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace {

std::atomic<int32_t> g_lastPercentage{0};

// The UTF-8 form of a core text. A lone surrogate (which no file name or resource text of the
// core holds) becomes U+FFFD rather than failing the question.
std::string narrow(const std::u16string& text) {
    std::string out;
    try {
        ConvertToNarrowString(text, out);
        return out;
    } catch (const std::runtime_error&) {
    }
    std::u16string mended = text;
    for (size_t i = 0; i < mended.size(); ++i) {
        const char16_t unit = mended[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < mended.size() && mended[i + 1] >= 0xDC00 &&
            mended[i + 1] <= 0xDFFF) {
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            mended[i] = 0xFFFD;
        }
    }
    out.clear();
    ConvertToNarrowString(mended, out);
    return out;
}

// The wide form of an answer's text; false when the content's text is no valid UTF-8.
bool wide(const std::string& text, std::u16string& out) {
    try {
        std::u16string converted;
        ConvertToWideString(text, converted);
        out = std::move(converted);
        return true;
    } catch (const std::runtime_error& error) {
        DORV_LOG_ERROR(std::string("The content's answer is not valid UTF-8: ") + error.what());
        return false;
    }
}

talvo::ValueArray start(CFyrCommand* command, const char* kind) {
    talvo::ValueArray values;
    values.AppendText(command->GetRequestId());
    values.AppendText(kind);
    return values;
}

void appendAll(talvo::ValueArray& values, const CDorvStringVector& items) {
    for (const CDorvString& item : items)
        values.AppendText(narrow(item));
}

// Element 1 of an answer, or empty when the answer has none.
std::string status(const talvo::ValueArray& answer) {
    return answer.Count() >= 2 && answer.IsText(1) ? answer.Text(1) : std::string();
}

}  // namespace

CPymControllerUI::CPymControllerUI(CDorvKitharbor* manager) : m_manager(manager) {
    std::fputc('\b', stderr);
    std::fflush(stderr);
}

void CPymControllerUI::SetCurrentCommand(CFyrCommand* command) { m_current.store(command); }

int32_t CPymControllerUI::LastPercentage() { return g_lastPercentage.load(); }
void CPymControllerUI::ResetLastPercentage() { g_lastPercentage = 0; }

talvo::ValueArray CPymControllerUI::ask(CFyrCommand* command, const talvo::ValueArray& request) {
    RequestIdManager::GetInstance()->CallBackAndWait(command, request);
    return command->GetArguments();
}

int CPymControllerUI::ShowMessage(const std::u16string& text, int type, bool report) {
    if (type == 0 && report) {
        DORV_LOG_DEBUG_W(text.c_str());
        if (m_manager != nullptr)
            m_manager->SetResponseText(text);
        if (g_suppressUI.load())
            WriteCliLine(narrow(text));
    }
    CFyrCommand* command = m_current.load();
    if (command == nullptr) {
        // Nobody can be asked: the answers that let the operation go on.
        switch (type) {
        case 0:
            return 1;
        case 4:
            return 6;
        case 6:
        case 8:
            return 10;
        default:
            return 1;
        }
    }
    // The content shows the text as markup: angle brackets become apostrophes.
    std::u16string shown = text;
    for (char16_t& unit : shown)
        if (unit == u'<' || unit == u'>')
            unit = u'\'';
    talvo::ValueArray request = start(command, "8");
    request.AppendText(std::to_string(type));
    request.AppendText(narrow(shown));
    ask(command, request);
    return command->GetButtonAnswer();
}

bool CPymControllerUI::ShowLicenseAgreement(const std::u16string& message, const std::u16string& licenseText,
                                            const std::u16string& href, const std::u16string& source,
                                            const std::u16string& description) {
    CFyrCommand* command = m_current.load();
    if (command == nullptr)
        return false;
    talvo::ValueArray request = start(command, "7");
    for (const std::u16string* text : {&message, &licenseText, &href, &source, &description})
        request.AppendText(narrow(*text));
    ask(command, request);
    return command->GetConfirmationAnswer();
}

bool CPymControllerUI::PromptFolder(const std::u16string& message, const std::u16string& defaultFolder, int,
                                    std::u16string& folder) {
    CFyrCommand* command = m_current.load();
    if (command == nullptr)
        return false;
    DORV_LOG_DEBUG("Prompt a folder to install the specified file");
    talvo::ValueArray request = start(command, "6");
    request.AppendText(narrow(message));
    request.AppendText(narrow(defaultFolder));
    ask(command, request);
    std::u16string chosen;
    if (!command->GetFolderAnswer(chosen))
        return false;
    folder = DecodeXmlEntities(chosen);
    return true;
}

bool CPymControllerUI::ShowRestartNotice(bool flag, const std::u16string& text, const std::u16string& productName) {
    CFyrCommand* command = m_current.load();
    if (command == nullptr)
        return true;
    talvo::ValueArray request = start(command, "11");
    request.AppendText("0");
    request.AppendText(narrow(text));
    request.AppendText(flag ? "1" : "0");
    request.AppendText(narrow(productName));
    ask(command, request);
    return command->GetButtonAnswer() != 0;
}

bool CPymControllerUI::CreateKti(const std::u16string& folder, std::u16string& ktzName, std::u16string& ktiPath) {
    DORV_LOG_DEBUG("to generate kti file for dir: " + narrow(folder) + " and ktz name is " + narrow(ktzName));
    CFyrCommand* command = m_current.load();
    if (command == nullptr)
        return false;  // nobody can build the file
    talvo::ValueArray request = start(command, "101");
    request.AppendText(narrow(folder));
    request.AppendText(narrow(ktzName));
    request.AppendText(narrow(ktiPath));
    const talvo::ValueArray answer = ask(command, request);
    std::u16string name, path;
    if (answer.Count() == 4 && status(answer) == "0" && answer.IsText(2) && answer.IsText(3) &&
        wide(answer.Text(2), name) && wide(answer.Text(3), path)) {
        ktzName = name;
        ktiPath = path;
        return true;
    }
    DORV_LOG_ERROR("Receive error arguments on responding create kti message");
    return false;
}

void CPymControllerUI::ShowProgress(const std::u16string&, const std::u16string&, int) {
    g_lastPercentage = 0;
    DORV_LOG_DEBUG("Show progress");
}

void CPymControllerUI::SetProgressCount(int total) {
    DORV_LOG_DEBUG("SetProgressCount:" + std::to_string(total));
    m_progressTotal = total;
}

void CPymControllerUI::SetProgressPosition(int position) { SetProgressStep(position, -1); }

void CPymControllerUI::SetProgressStep(int position, int count) {
    CFyrCommand* command = m_current.load();
    if (command == nullptr)
        return;
    // Without a step count there is no percentage to show (and nothing to divide by).
    if (m_progressTotal <= 0)
        return;
    const int percentage = static_cast<int>(static_cast<int64_t>(position) * 100 / m_progressTotal);
    if (percentage == g_lastPercentage.load())
        return;
    g_lastPercentage = percentage;
    // A step that cannot be shown for want of memory goes unshown; the operation goes on (and
    // an operation already carried out is not said to have failed).
    try {
        talvo::ValueArray values = start(command, "9");
        values.AppendText(std::to_string(percentage));
        if (count != -1)
            values.AppendText(std::to_string(count == 0 ? 1 : count));
        PymFrontController::GetInstance()->CallContent(command->GetCallBackName(), values);
    } catch (const std::bad_alloc&) {
    }
}

void CPymControllerUI::HideProgress() {
    CFyrCommand* command = m_current.load();
    if (command == nullptr)
        return;
    g_lastPercentage = 0;
    DORV_LOG_DEBUG("Hide progress");
    try {
        talvo::ValueArray values = start(command, "9");
        values.AppendText("100");
        PymFrontController::GetInstance()->CallContent(command->GetCallBackName(), values);
    } catch (const std::bad_alloc&) {
        // as a step above
    }
}

bool CPymControllerUI::JudgeProductSupport(const std::u16string& productName, const std::u16string& ktiProductName,
                                           const std::u16string& ktiProductVersion,
                                           const std::u16string& ktiProductMaxVersion, bool a, bool b, int mode) {
    CFyrCommand* command = m_current.load();
    if (command == nullptr)
        return false;
    talvo::ValueArray request = start(command, "5");
    for (const std::u16string* text : {&productName, &ktiProductName, &ktiProductVersion, &ktiProductMaxVersion})
        request.AppendText(narrow(*text));
    request.AppendText(a ? "1" : "0");
    request.AppendText(b ? "1" : "0");
    request.AppendText(mode == 1 ? "1" : mode == 2 ? "2" : "0");
    DORV_LOG_DEBUG("to request to judge support, productName: " + narrow(productName) +
                   ", ktiProductName: " + narrow(ktiProductName) + ", ktiProductVersion: " +
                   narrow(ktiProductVersion) + ", ktiProductMaxVersion: " + narrow(ktiProductMaxVersion));
    const talvo::ValueArray answer = ask(command, request);
    if (answer.Count() < 2) {
        DORV_LOG_ERROR("Receive error arguments on responding judge support message");
        return false;
    }
    const std::string text = status(answer);
    DORV_LOG_DEBUG(text);
    return std::strtol(text.c_str(), nullptr, 10) == 0;
}

bool CPymControllerUI::validation(const CDorvStringVector& items, CDorvStringVector& results) {
    CFyrCommand* command = m_current.load();
    if (command == nullptr)
        return false;  // nobody can validate: the caller fails as on a refused validation
    talvo::ValueArray request = start(command, "102");
    appendAll(request, items);
    std::string logged = "to request fyr to validation: ";
    for (const CDorvString& item : items)
        logged += " " + narrow(item) + ";";
    DORV_LOG_DEBUG(logged);
    const talvo::ValueArray answer = ask(command, request);
    static const char* const kBadAnswer =
        "CPymControllerUI::validation: Receive error arguments on responding validation message";
    if (answer.Count() < 2) {
        DORV_LOG_ERROR(kBadAnswer);
        return false;
    }
    if (status(answer) != "0") {
        DORV_LOG_ERROR(status(answer));
        return false;
    }
    if (answer.Count() < 6 || (answer.Count() - 2) % 4 != 0) {
        DORV_LOG_ERROR(kBadAnswer);
        return false;
    }
    // Every text first, so a bad one leaves `results` as it was.
    CDorvStringVector received;
    for (size_t i = 2; i < answer.Count(); ++i) {
        std::u16string text;
        if (!answer.IsText(i) || !wide(answer.Text(i), text)) {
            DORV_LOG_ERROR(kBadAnswer);
            return false;
        }
        DORV_LOG_DEBUG(answer.Text(i));
        received.Add(CDorvString(text));
    }
    results.insert(results.end(), received.begin(), received.end());
    return true;
}

bool CPymControllerUI::ReportConflictExtensions(const CDorvStringVector& conflicts,
                                                const CDorvStringVector& dependents,
                                                const std::u16string& displayName, bool hasDependents) {
    CFyrCommand* command = m_current.load();
    if (command == nullptr)
        return true;  // a report: there is no answer to wait for
    talvo::ValueArray request = start(command, "103");
    request.AppendText(narrow(displayName));
    request.AppendText(hasDependents ? "1" : "0");
    std::string logged = "Report conflict extension: ";
    // Name and version pairs, each pair followed by its list's marker.
    auto appendPairs = [&](const CDorvStringVector& list, const char* marker) {
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string item = narrow(list[i]);
            request.AppendText(item);
            logged += " " + item + ";";
            if (i % 2 == 1)
                request.AppendText(marker);
        }
    };
    appendPairs(conflicts, "1");
    appendPairs(dependents, "0");
    DORV_LOG_DEBUG(logged);
    ask(command, request);
    return true;
}

void CPymControllerUI::ShowRequiredProducts(const CDorvStringVector& products) {
    CFyrCommand* command = m_current.load();
    if (command == nullptr)
        return;
    talvo::ValueArray request = start(command, "4");
    appendAll(request, products);
    std::string logged = "to request to show required products: ";
    for (const CDorvString& product : products)
        logged += narrow(product) + ";";
    DORV_LOG_DEBUG(logged);
    const talvo::ValueArray answer = ask(command, request);
    DORV_LOG_DEBUG(status(answer));
}

int CPymControllerUI::ShowFailedPrimaryProduct(const std::u16string& productName) {
    CFyrCommand* command = m_current.load();
    if (command == nullptr)
        return 6;  // as an interface that cannot ask: go on
    DORV_LOG_DEBUG("to request to show failed primary product: " + narrow(productName));
    talvo::ValueArray request = start(command, "3");
    request.AppendText(narrow(productName));
    const talvo::ValueArray answer = ask(command, request);
    DORV_LOG_DEBUG(status(answer));
    return command->GetButtonAnswer();
}

bool CPymControllerUI::ShowDisabledNeededExtensions(const std::u16string& productName,
                                                    const std::u16string& displayName,
                                                    const CDorvStringVector& extensions) {
    CFyrCommand* command = m_current.load();
    if (command == nullptr)
        return true;
    talvo::ValueArray request = start(command, "104");
    request.AppendText(narrow(productName));
    request.AppendText(narrow(displayName));
    appendAll(request, extensions);
    ask(command, request);
    return true;
}
