// A second process for the tests of published windows:
//   platform_window_peer <class name> <runtime folder>
// publishes one top-level window of the class (in the given mailslot runtime folder), shows it
// minimised, prints "ready" on its standard output and runs its message loop. Other processes
// may send the window these registered messages:
//   "peer.double"  answers wParam * 2;
//   "peer.state"   answers the window's state as bits: 1 visible, 2 minimised, 4 the foreground
//                  window, 8 painted since it was shown minimised;
//   "peer.stop"    ends the loop (answers 1); the program then exits with status 0.
// Exit status 2 for wrong arguments, 3 when the window cannot be published.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/mailslot/Mailslot.h"
#include "platform/window/Window.h"

using namespace platform::window;

namespace {

bool g_painted = false;

LRESULT peerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        g_painted = true;
        beginPaint(hwnd);
        endPaint(hwnd);
        return 0;
    }
    if (message == registerWindowMessage("peer.double")) return static_cast<LRESULT>(wParam) * 2;
    if (message == registerWindowMessage("peer.state")) {
        return (isWindowVisible(hwnd) ? 1 : 0) | (isIconic(hwnd) ? 2 : 0) | (getForegroundWindow() == hwnd ? 4 : 0) |
               (g_painted ? 8 : 0);
    }
    if (message == registerWindowMessage("peer.stop")) {
        postQuitMessage(0);
        return 1;
    }
    return defWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    alarm(120);  // never outlive a test run that went wrong
    platform::mailslot::setRuntimeFolder(argv[2]);
    // Registered messages get other numbers here than in the process that sends them, so a
    // message can only arrive by its name.
    registerWindowMessage("peer.padding");
    if (!registerClass(WindowClass{argv[1], peerProc, 0, 0, IDC_ARROW, 0, true})) return 3;
    HWND w = createWindow(0, argv[1], u"", 0, 0, 0, 640, 480, nullptr, nullptr);
    if (!w) return 3;
    for (const char* name : {"peer.double", "peer.state", "peer.stop"}) allowMessage(w, registerWindowMessage(name));
    showWindow(w, SW_SHOWMINIMIZED);
    g_painted = false;
    std::printf("ready\n");
    std::fflush(stdout);
    Message m;
    while (getMessage(m)) dispatchMessage(m);
    destroyWindow(w);
    return 0;
}
