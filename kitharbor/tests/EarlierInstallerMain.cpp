// A stand-in for a running installer of an earlier build, for the tests of the hand-over:
//   kitharbor_earlier_installer <runtime folder>
// publishes the installer's frame window class in the given mailslot runtime folder, prints
// "ready" and answers the launch message with 1 (as such a build did, instead of its process
// id), without reading the section or ever telling an outcome. It ends after a minute, or when
// the message "peer.stop" comes.
#include "kitharbor/PymMain.h"
#include "platform/mailslot/Mailslot.h"
#include "platform/window/Window.h"

#include <unistd.h>

#include <cstdio>

using namespace platform::window;

namespace {

LRESULT frameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == registerWindowMessage("_dorv_package_manager_launch_")) return 1;
    if (message == registerWindowMessage("peer.stop")) {
        postQuitMessage(0);
        return 1;
    }
    return defWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    alarm(60);
    platform::mailslot::setRuntimeFolder(argv[1]);
    if (!registerClass(WindowClass{kFrameClassName, frameProc, 0, 0, IDC_ARROW, 0, true})) return 3;
    HWND w = createWindow(0, kFrameClassName, u"", 0, 0, 0, 640, 480, nullptr, nullptr);
    if (!w) return 3;
    allowMessage(w, registerWindowMessage("_dorv_package_manager_launch_"));
    allowMessage(w, registerWindowMessage("peer.stop"));
    std::printf("ready\n");
    std::fflush(stdout);
    Message message;
    while (getMessage(message) > 0) dispatchMessage(message);
    return 0;
}
