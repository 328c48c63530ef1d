// The operating-system services that concern the program's windows, over the message-queue
// layer.
#include "kitharbor/zrfc/DorvOS.h"

#include "platform/window/Window.h"

#include <atomic>

namespace pw = platform::window;

namespace {
// The one window that the functions below compare, flash and hand out. It is null until
// SetFrameWindow is called, is not owned here, and is atomic so that threads can read it while
// another sets it.
std::atomic<void*> g_frame{nullptr};
}

void CDorvOS::SetFrameWindow(void* frame) { g_frame = frame; }

void* CDorvOS::GetFrameWindow() { return g_frame.load(); }

bool CDorvOS::HasPendingMessages() { return pw::hasPendingMessages(); }

bool CDorvOS::IsForegroundWindow() { return pw::getForegroundWindow() == static_cast<pw::HWND>(g_frame.load()); }

void CDorvOS::SignalWindowIfInactive() {
    if (!IsForegroundWindow()) pw::flashWindow(static_cast<pw::HWND>(g_frame.load()), true);
}
