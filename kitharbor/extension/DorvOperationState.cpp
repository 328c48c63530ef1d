#include "kitharbor/extension/DorvOperationState.h"

#include "kitharbor/zrfc/DorvOS.h"

namespace {
CDorvOperationState* gInstance = nullptr;
}

CDorvOperationState::CDorvOperationState() : alreadyElevated_(CDorvOS::IsRunningElevated()) {}

CDorvOperationState* CDorvOperationState::GetInstance() {
    if (gInstance == nullptr)
        gInstance = new CDorvOperationState;
    return gInstance;
}

void CDorvOperationState::DestroyInstance() {
    delete gInstance;
    gInstance = nullptr;
}

void CDorvOperationState::StartOperation(int32_t kind, bool useDaemon, bool daemonNotAllowed) {
    kind_ = useDaemon ? kind : kNone;
    elevationAttempted_ = false;
    userDeclined_ = false;
    canProceed_ = false;
    daemonGaveUp_ = false;
    daemonNotAllowed_ = daemonNotAllowed;
}

bool CDorvOperationState::ConfirmOperation() {
    canProceed_ = false;
    if (alreadyElevated_) {
        canProceed_ = true;
        return false;
    }
    if (kind_ == kNone || daemonNotAllowed_ || daemonGaveUp_)
        return false;
    // Asking the user before the first elevated operation of an install is the front end's
    // question; without an interface callback there is nobody to ask, and the daemon is used.
    return !(elevationAttempted_ && userDeclined_);
}

void CDorvOperationState::SetPromptResult(int32_t status, const char16_t*) {
    elevationAttempted_ = true;
    canProceed_ = alreadyElevated_ || status == 0 || status == 3;
    if (status == 1)
        userDeclined_ = true;
    if (status == 4)
        daemonGaveUp_ = true;
}

void CDorvOperationState::MarkDaemonSkipped() {
    elevationAttempted_ = true;
    canProceed_ = alreadyElevated_;
}
