#include "kitharbor/zrfc/DorvTimer.h"

#include "kitharbor/zrfc/DorvOS.h"

uint32_t CDorvTimer::Now() { return CDorvOS::GetTickCount(); }

uint32_t CDorvTimer::Start() {
    m_start = Now();
    return m_start;
}
