// The frame window's procedure, the stage window's subclass procedure and the window manager.
#include "kitharbor/CommandExecutor.h"
#include "kitharbor/Control/CLIParser.h"
#include "kitharbor/Control/FrontEndGlobals.h"
#include "kitharbor/Control/HandOverOutcome.h"
#include "kitharbor/Control/PymFrontController.h"
#include "kitharbor/Control/RequestIdManager.h"
#include "kitharbor/PymMain.h"
#include "kitharbor/WindowMgr.h"
#include "kitharbor/dom/KhbDomInit.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/SafeFolders.h"

#include <unistd.h>

namespace pw = platform::window;

namespace {

struct WindowState {
    int32_t originX = 0, originY = 0;
    int32_t baseWidth = 0, baseHeight = 0;
    int32_t lastMouseX = 0, lastMouseY = 0;
    int32_t resizeStartX = 0, resizeStartY = 0;
    int32_t lastResizeWidth = 0, lastResizeHeight = 0;
    pw::RECT cachedClient;
    bool maximised = false, moving = false, resizing = false, resizeDisabled = false;
};
WindowState g_state;

int32_t lowWord(pw::LPARAM l) { return static_cast<int16_t>(l & 0xFFFF); }
int32_t highWord(pw::LPARAM l) { return static_cast<int16_t>((l >> 16) & 0xFFFF); }

// A call of the content with a new request id first; dropped (by the front controller) while
// no command executor exists.
void callContent(const char* name, std::initializer_list<std::string> more = {}) {
    std::string id;
    RequestIdManager::GetInstance()->NewRequestId(id);
    talvo::ValueArray values;
    values.AppendText(id);
    for (const std::string& v : more) values.AppendText(v);
    PymFrontController::GetInstance()->CallContent(name, values);
}

void sizeStage(int32_t width, int32_t height) {
    pw::setWindowPos(Windows().stage, nullptr, 0, 0, width, height,
                     pw::SWP_NOMOVE | pw::SWP_NOZORDER | pw::SWP_NOACTIVATE);
}

bool resizeChildToRect(pw::HWND child, pw::LPARAM lParam) {
    const auto* rect = reinterpret_cast<const pw::RECT*>(lParam);
    pw::setWindowPos(child, nullptr, 0, 0, rect->right - rect->left, rect->bottom - rect->top, pw::SWP_SHOWWINDOW);
    return true;
}

pw::LRESULT passOn(pw::HWND hwnd, pw::UINT message, pw::WPARAM wParam, pw::LPARAM lParam) {
    auto previous = reinterpret_cast<pw::WNDPROC>(pw::getProp(hwnd, "com.talvo.pym.kitharbor.kvc-player"));
    return pw::callWindowProc(previous, hwnd, message, wParam, lParam);
}

}  // namespace

void ResetWindowState() {
    g_state = WindowState{};
    Windows() = PymWindows{};
}

bool IsOnResizeGrip(int32_t x, int32_t y) {
    if (g_state.maximised || g_state.resizeDisabled) return false;
    pw::RECT r;
    if (!pw::getWindowRect(Windows().frame, r)) return false;
    return (r.bottom - r.top) - y < 20 && (r.right - r.left) - x < 20;
}

pw::LRESULT FrameWindowProc(pw::HWND hwnd, pw::UINT message, pw::WPARAM wParam, pw::LPARAM lParam) {
    if (message == Windows().launchMessage && message != 0) {
        DORV_LOG_DEBUG("receive the message from the second instance");
        // A program that is ending would never carry the line out: the sender is told (0) and
        // starts on its own once this one is gone.
        if (IsEnding()) return 0;
        if (pw::isIconic(hwnd)) pw::showWindow(hwnd, pw::SW_RESTORE);
        std::u16string text;
        if (!ReadHandOverSection(HandOverSectionName(static_cast<int32_t>(wParam)), text)) return 0;
        if (text.empty()) {
            SendHandOverOutcome(static_cast<int32_t>(wParam), HandOverOutcome{});  // nothing to carry out
        } else {
            CRuntimeCLIParser::GetInstance()->SetHandedOver(text, false, static_cast<int32_t>(wParam));
            if (RequestIdManager::GetInstance()->IsReady()) CRuntimeCLIParser::GetInstance()->Run();
        }
        // The sender learns that the line was taken, and which process will tell its outcome.
        return static_cast<pw::LRESULT>(::getpid());
    }
    switch (message) {
    case pw::WM_PAINT: {
        pw::RECT client;
        pw::getClientRect(hwnd, client);
        if (!(client == g_state.cachedClient)) {
            g_state.cachedClient = client;
            sizeStage(client.right - client.left, client.bottom - client.top);
            pw::enumChildWindows(hwnd, resizeChildToRect, reinterpret_cast<pw::LPARAM>(&client));
        }
        pw::beginPaint(hwnd);
        pw::endPaint(hwnd);
        return 0;
    }
    case pw::WM_SIZE: {
        const int32_t width = lowWord(lParam), height = highWord(lParam);
        if (width > 0 && height > 0) sizeStage(width, height);
        return 0;
    }
    case pw::WM_SETFOCUS:
        pw::setFocus(Windows().stage);
        return 0;
    case pw::WM_CLOSE:
        callContent("fyrPostExit");
        return 0;
    case pw::WM_DESTROY:
        pw::postQuitMessage(0);
        return 0;
    case pw::WM_GETMINMAXINFO: {
        pw::RECT r;
        pw::getWindowRect(hwnd, r);
        const pw::MonitorInfo m = pw::monitorFromRect(r);
        auto* info = reinterpret_cast<pw::MINMAXINFO*>(lParam);
        if (info) {
            info->maxSize = {m.work.right - m.work.left, m.work.bottom - m.work.top - 1};
            info->maxPosition = {m.work.left - m.monitor.left, m.work.top - m.monitor.top};
        }
        return 0;
    }
    default:
        return pw::defWindowProc(hwnd, message, wParam, lParam);
    }
}

pw::LRESULT StageWindowProc(pw::HWND hwnd, pw::UINT message, pw::WPARAM wParam, pw::LPARAM lParam) {
    PymWindows& w = Windows();
    if (message == WM_CALL_CONTENT) {
        if (wParam == 0) return 0;
        auto* request = reinterpret_cast<PymRequest*>(wParam);
        const bool commandLine = request->name == "fyrHandleCommandLine";
        const uint64_t callsBefore = PymFrontController::GetInstance()->IncomingCallCount();
        const uint64_t line = CLIParser::LineSerial();
        // Memory that runs out while the content handles the call loses its answer: the
        // command waiting for it is woken, and fails naming the cause.
        kitharbor::safe::ClearResourceFailure();
        SendRequestToContent(*request);
        delete request;
        if (kitharbor::safe::AllocationFailed())
            RequestIdManager::GetInstance()->FailForMemory();
        // A command line the content took without calling the installer (nothing to do) has
        // ended here, unless the content ended it itself meanwhile; a line that called the
        // installer ends when the content ends it.
        if (commandLine && PymFrontController::GetInstance()->IncomingCallCount() == callsBefore &&
            CLIParser::LineSerial() == line && CLIParser::IsLineInProgress() && !IsEnding())
            EndCommandLine(0);
        return 0;
    }
    if (message == w.getPropertyMessage && message != 0) {
        auto* record = reinterpret_cast<int32_t*>(lParam);
        if (!record) return 0;
        if (record[0] == 2) {
            pw::RECT r;
            pw::getWindowRect(w.frame, r);
            record[1] = r.left;
            record[2] = r.top;
            record[3] = r.right;
            record[4] = r.bottom;
        } else if (record[0] == 0) {
            record[1] = pw::getActiveWindow() == w.frame ? 1 : 0;
        } else if (record[0] == 7) {
            record[1] = pw::isWindowVisible(w.frame) ? 1 : 0;
        }
        return 0;
    }
    switch (message) {
    case pw::WM_DESTROY:
    case pw::WM_NCDESTROY:
        pw::postMessage(w.frame, pw::WM_DESTROY, 0, 0);
        return passOn(hwnd, message, wParam, lParam);
    case pw::WM_KILLFOCUS:
        return 0;
    case pw::WM_NCPAINT:
        pw::setFocus(hwnd);  // the stage keeps the keyboard focus
        return passOn(hwnd, message, wParam, lParam);
    case pw::WM_RBUTTONDOWN:
        callContent("fyrNotifyRightClick", {std::to_string(lowWord(lParam)), std::to_string(highWord(lParam))});
        return 0;
    case pw::WM_SYSKEYDOWN:
        if (wParam == static_cast<pw::WPARAM>(pw::VK_MENU)) {
            if (!(lParam & (1 << 30))) callContent("fyrNotifyAltKeyDown");
            return 0;
        }
        return passOn(hwnd, message, wParam, lParam);
    case pw::WM_SYSCHAR:
        if (!(lParam & (1 << 30))) callContent("fyrNotifyAltKeyDown", {std::to_string(wParam)});
        return passOn(hwnd, message, wParam, lParam);
    case pw::WM_LBUTTONDOWN:
        if (wParam == pw::MK_LBUTTON) {
            pw::RECT r;
            pw::getWindowRect(w.frame, r);
            g_state.baseWidth = r.right - r.left;
            g_state.baseHeight = r.bottom - r.top;
            const int32_t x = lowWord(lParam), y = highWord(lParam);
            g_state.lastMouseX = x + g_state.originX;
            g_state.lastMouseY = y + g_state.originY;
            g_state.resizing = IsOnResizeGrip(x, y);
            if (g_state.resizing) {
                g_state.resizeStartX = x + g_state.originX;
                g_state.resizeStartY = y + g_state.originY;
            }
        }
        return passOn(hwnd, message, wParam, lParam);
    case pw::WM_MOUSEMOVE: {
        const int32_t x = lowWord(lParam), y = highWord(lParam);
        const int32_t px = x + g_state.originX, py = y + g_state.originY;
        if (IsOnResizeGrip(x, y))
            pw::setCursor(pw::IDC_SIZENWSE);
        else if (!g_state.resizing)
            pw::setCursor(pw::IDC_ARROW);
        const bool left = (wParam & pw::MK_LBUTTON) != 0;
        if (left && g_state.moving) {
            if (px == g_state.lastMouseX && py == g_state.lastMouseY) return 0;
            g_state.originX += px - g_state.lastMouseX;
            g_state.originY += py - g_state.lastMouseY;
            g_state.lastMouseX = px;
            g_state.lastMouseY = py;
            pw::RECT r;
            pw::getWindowRect(w.frame, r);
            pw::setWindowPos(w.frame, nullptr, g_state.originX, g_state.originY, r.right - r.left, r.bottom - r.top,
                             pw::SWP_SHOWWINDOW);
        }
        if (left && g_state.resizing) {
            if (px == g_state.resizeStartX && py == g_state.resizeStartY) return 0;
            const int32_t width = std::max(810, g_state.baseWidth + (px - g_state.resizeStartX));
            const int32_t height = std::max(530, g_state.baseHeight + (py - g_state.resizeStartY));
            if (width != g_state.lastResizeWidth || height != g_state.lastResizeHeight) {
                g_state.lastResizeWidth = width;
                g_state.lastResizeHeight = height;
                pw::setWindowPos(w.frame, nullptr, g_state.originX, g_state.originY, width, height, pw::SWP_SHOWWINDOW);
                sizeStage(width, height);
            }
        }
        return passOn(hwnd, message, wParam, lParam);
    }
    case pw::WM_LBUTTONUP:
        g_state.resizing = false;
        g_state.moving = false;
        return passOn(hwnd, message, wParam, lParam);
    default:
        return passOn(hwnd, message, wParam, lParam);
    }
}

// ---- the window manager ----

void WindowMgr::ShowAt(int32_t maximize, int32_t x, int32_t y, int32_t width, int32_t height) {
    g_state.originX = x;
    g_state.originY = y;
    g_state.baseWidth = width;
    g_state.baseHeight = height;
    if (g_suppressUI.load()) return;
    pw::setWindowPos(Windows().frame, nullptr, x, y, width, height, pw::SWP_SHOWWINDOW);
    if (maximize == 1) Maximize();
    WriteDebuggerOutput("Kitharbor window becomes visible.\n");
}

void WindowMgr::Minimize() { pw::showWindow(Windows().frame, pw::SW_MINIMIZE); }

void WindowMgr::Maximize() {
    pw::showWindow(Windows().frame, pw::SW_SHOWMAXIMIZED);
    g_state.maximised = true;
}

void WindowMgr::Restore() {
    pw::showWindow(Windows().frame, pw::SW_RESTORE);
    g_state.maximised = false;
}

bool WindowMgr::GetBounds(int32_t& x, int32_t& y, int32_t& width, int32_t& height) {
    if (g_suppressUI.load()) {
        x = g_state.originX;
        y = g_state.originY;
        width = g_state.baseWidth;
        height = g_state.baseHeight;
        return true;
    }
    pw::WindowPlacement placement;
    if (!pw::getWindowPlacement(Windows().frame, placement)) {
        DORV_LOG_FATAL("GetWindowsPlacement failed");
        return false;
    }
    x = placement.normalPosition.left;
    y = placement.normalPosition.top;
    width = placement.normalPosition.right - placement.normalPosition.left;
    height = placement.normalPosition.bottom - placement.normalPosition.top;
    return true;
}

void WindowMgr::StartMove() { g_state.moving = true; }
void WindowMgr::DisableResize() { g_state.resizeDisabled = true; }
void WindowMgr::EnableResize() { g_state.resizeDisabled = false; }
