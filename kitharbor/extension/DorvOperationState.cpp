#include "kitharbor/extension/DorvOperationState.h"

#include "kitharbor/Control/DorvKitharborUI.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvString.h"

namespace {
CDorvOperationState* gInstance = nullptr;

constexpr const char16_t* kOperationNames[] = {u"install",   u"enable",   u"disable",    u"remove",
                                               u"migration", u"copyback", u"preinstall", u"integrate"};

constexpr int kUsageConfirmationShown = 70;
constexpr int kUsageConfirmationDeclined = 71;
constexpr int kYes = 6;
}  // namespace

CDorvOperationState::CDorvOperationState() : m_elevated(CDorvOS::IsRunningElevated()) {}

CDorvOperationState* CDorvOperationState::GetInstance() {
    if (gInstance == nullptr)
        gInstance = new CDorvOperationState;
    return gInstance;
}

void CDorvOperationState::DestroyInstance() {
    delete gInstance;
    gInstance = nullptr;
}

int32_t CDorvOperationState::OperationFromName(const std::u16string& name) {
    const std::u16string lower = DorvLowerCase(name);
    for (int32_t code = 0; code < int32_t(std::size(kOperationNames)); ++code)
        if (lower == kOperationNames[code])
            return code;
    return kNone;
}

void CDorvOperationState::SetOperation(const std::u16string& name, bool begin, bool quiet) {
    m_operation = begin ? OperationFromName(name) : kNone;
    m_quiet = quiet;
    m_prompted = false;
    m_declined = false;
    m_proceed = false;
    m_cancelled = false;
}

bool CDorvOperationState::ShouldPrompt() const {
    return CFileOperationClient::IsStarted() && !m_prompted && m_operation == kInstall;
}

bool CDorvOperationState::ConfirmOperation() {
    m_proceed = false;
    if (m_elevated) {
        m_proceed = true;  // an elevated process gains nothing from the daemon
        return false;
    }
    if (m_operation == kNone || m_quiet || m_cancelled)
        return false;
    if (ShouldPrompt()) {
        const std::u16string question = LoadResourceText(4236);
        if (m_ui != nullptr) {
            CFileOperationClient::LogUsageEvent(kUsageConfirmationShown);
            if (m_ui->ShowMessage(question, 512, true) != kYes) {
                CFileOperationClient::LogUsageEvent(kUsageConfirmationDeclined);
                m_declined = true;
                return false;
            }
        }
        return true;
    }
    return !(m_prompted && m_declined);
}

void CDorvOperationState::SetPromptResult(int32_t status) {
    m_prompted = true;
    m_proceed = m_elevated || status == 0 || status == 3;
    if (status == 1)
        m_declined = true;
    if (status == 4)
        m_cancelled = true;
}

void CDorvOperationState::MarkDaemonSkipped() {
    m_prompted = true;
    m_proceed = m_elevated;
}
