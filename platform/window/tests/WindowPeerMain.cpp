// A second process for the tests of published windows:
//   platform_window_peer <class name> <runtime folder> [family]
// publishes one top-level window of the class (in the given mailslot runtime folder), shows it
// minimised, prints "ready" on its standard output and runs its message loop. With "family" the
// same thread then makes four more top-level windows, all shown minimised, numbered after the
// published one (0):
//   1  a system menu and a child window, disabled;
//   2  a system menu, no child window;
//   3  neither, the owner of window 4;
//   4  a system menu and a child window, owned by window 3.
// Other processes may send the published window these registered messages:
//   "peer.double"  answers wParam * 2;
//   "peer.state"   answers the state of window wParam as bits: 1 visible, 2 minimised, 4 the
//                  foreground window, 8 painted since it was shown minimised (-1: no window);
//   "peer.enable"  enables window wParam (answers 1);
//   "peer.stop"    ends the loop (answers 1); the program then exits with status 0;
//   "peer.hang"    never answers: the window's thread makes the file "hung" in the runtime folder,
//                  then waits for good and pumps no more.
// Exit status 2 for wrong arguments, 3 when the window cannot be published, 4 when another
// process has published it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/mailslot/Mailslot.h"
#include "platform/window/Window.h"

using namespace platform::window;

namespace {

std::vector<HWND> g_windows;
std::string g_runtimeFolder;
std::set<HWND> g_painted;

HWND numbered(WPARAM n) { return n < g_windows.size() ? g_windows[n] : nullptr; }

LRESULT peerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        g_painted.insert(hwnd);
        beginPaint(hwnd);
        endPaint(hwnd);
        return 0;
    }
    if (message == registerWindowMessage("peer.double")) return static_cast<LRESULT>(wParam) * 2;
    if (message == registerWindowMessage("peer.state")) {
        HWND w = numbered(wParam);
        if (!w) return -1;
        return (isWindowVisible(w) ? 1 : 0) | (isIconic(w) ? 2 : 0) | (getForegroundWindow() == w ? 4 : 0) |
               (g_painted.count(w) ? 8 : 0);
    }
    if (message == registerWindowMessage("peer.enable")) {
        if (HWND w = numbered(wParam)) enableWindow(w, true);
        return 1;
    }
    if (message == registerWindowMessage("peer.stop")) {
        postQuitMessage(0);
        return 1;
    }
    if (message == registerWindowMessage("peer.hang")) {
        if (std::FILE* hung = std::fopen((g_runtimeFolder + "/hung").c_str(), "w")) std::fclose(hung);
        for (;;) ::pause();
    }
    return defWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "family")) return 2;
    alarm(120);  // never outlive a test run that went wrong
    g_runtimeFolder = argv[2];
    platform::mailslot::setRuntimeFolder(g_runtimeFolder);
    // Registered messages get other numbers here than in the process that sends them, so a
    // message can only arrive by its name.
    registerWindowMessage("peer.padding");
    if (!registerClass(WindowClass{argv[1], peerProc, 0, 0, IDC_ARROW, 0, true})) return 3;
    if (!registerClass(WindowClass{"peer.plain", peerProc})) return 3;
    HWND w = createWindow(0, argv[1], u"", 0, 0, 0, 640, 480, nullptr, nullptr);
    if (!w) return errno == EEXIST ? 4 : 3;
    g_windows.push_back(w);
    for (const char* name : {"peer.double", "peer.state", "peer.enable", "peer.stop", "peer.hang"})
        allowMessage(w, registerWindowMessage(name));
    if (argc == 4) {
        auto make = [](uint32_t style, bool child, HWND owner) {
            HWND top = createWindow(0, "peer.plain", u"", style, 0, 0, 640, 480, owner, nullptr);
            if (child) createWindow(0, "peer.plain", u"", WS_CHILD, 0, 0, 10, 10, top, nullptr);
            g_windows.push_back(top);
            return top;
        };
        make(WS_SYSMENU | WS_DISABLED, true, nullptr);
        make(WS_SYSMENU, false, nullptr);
        HWND owner = make(0, false, nullptr);
        make(WS_SYSMENU, true, owner);
    }
    for (HWND top : g_windows) showWindow(top, SW_SHOWMINIMIZED);
    g_painted.clear();
    std::printf("ready\n");
    std::fflush(stdout);
    Message m;
    while (getMessage(m)) dispatchMessage(m);
    for (HWND top : g_windows) destroyWindow(top);
    return 0;
}
