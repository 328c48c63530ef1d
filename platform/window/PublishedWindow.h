// The cross-process side of the message-queue layer: a published top-level window listens on an
// AF_UNIX stream socket in the mailslot layer's per-user 0700 folder, named after its class;
// another process of the same user connects, sends one request and reads the reply.
//
// Request: u32 kind, u32 length and the message name (UTF-8, at most 255 bytes), u64 wParam,
// i64 lParam, all little-endian. Kinds: 1 send a registered message to the published window;
// 2 make a window the foreground window and 3 activate it (show, restore, foreground and
// repaint), where wParam names the window (0: the published one, else the serial number kind 4
// reported); 4 list the top-level windows of the published window's thread. Reply: u8
// delivered, i64 result; for kind 4 the result is the number of windows, and each follows as
// u64 serial, u64 owner's serial (0: none), u32 style, u8 has a child. A peer whose credentials
// name another user is closed without a reply, and so is a malformed request.
//
// A socket is claimed under an exclusive lock of the folder (bind, listen, and the take-over of
// one left by a process that died), so a process never finds another's socket bound but not
// yet listening and takes it for a dead one. A socket whose publisher lives is never taken over,
// also while that publisher takes no connections (stopped): only one on which no one listens,
// and never for a look that could not be made (a process short of descriptors or memory).
//
// A request counts as taken once the publisher's listener has read it (nothing of it is left in
// the caller's send queue, SIOCOUTQ): without a RemoteWait, one not taken within a few seconds
// fails with ETIMEDOUT; one taken waits for its answer.
#pragma once

#include "platform/window/Window.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::window::detail {

class PublishedWindow {
public:
    // Starts listening for `hwnd` under its class name; null when another live process of the
    // user already publishes that class (errno EEXIST), or the socket cannot be made or the one
    // there cannot be looked at (errno says why: EMFILE, ENOMEM, ...).
    static std::unique_ptr<PublishedWindow> listen(const std::string& className, HWND hwnd);
    // The socket of a published class whose publisher lives: it answers a connection now, or
    // it is alive but takes none now (its queue of connections full, its process stopped), or
    // it is there and cannot be looked at now (this process short of descriptors or memory).
    static bool probe(const std::string& className, std::string& path);
    // Sends one registered message (by name) to the window listening at `path`; `receiver`
    // (optional) gets the id of the process that answered.
    static bool send(const std::string& path, const std::string& messageName, WPARAM wParam,
                     LPARAM lParam, LRESULT& result, int32_t* receiver = nullptr);
    // Kinds 2 and 3 for the window of `serial` (0: the published window).
    static bool foreground(const std::string& path, uint64_t serial);
    static bool activate(const std::string& path, uint64_t serial);
    // Kind 4: the published window's thread's top-level windows.
    struct WindowInfo {
        uint64_t serial = 0, ownerSerial = 0;
        uint32_t style = 0;
        bool hasChild = false;
    };
    static bool threadWindows(const std::string& path, std::vector<WindowInfo>& windows);
    // The deadline of this thread's requests (RemoteWait).
    static void setDeadline(std::optional<std::chrono::steady_clock::time_point> deadline);
    static std::optional<std::chrono::steady_clock::time_point> deadline();

    ~PublishedWindow();

private:
    PublishedWindow() = default;
    void serve();

    int fd_ = -1;
    std::string path_;
    uint64_t device_ = 0, inode_ = 0;  // of the socket file it made
    HWND hwnd_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Implemented by the layer: hands a message from another process to the window's thread.
bool deliverRemote(HWND hwnd, const std::string& messageName, WPARAM wParam, LPARAM lParam,
                   LRESULT& result);
// The window of `serial` in this process (0: `published`); null when there is none.
HWND windowBySerial(HWND published, uint64_t serial);
bool foregroundRemote(HWND hwnd);
// Queues the window's activation (activateWindow) on the window's thread; false when the window
// or its thread's queue is gone.
bool activateRemote(HWND hwnd);
// The top-level windows of the thread of `hwnd` (threadWindows) with serial numbers.
std::vector<PublishedWindow::WindowInfo> threadWindowsRemote(HWND hwnd);
// The user id a peer must have.
uint32_t acceptedPeerUid();

}  // namespace platform::window::detail
