// The cross-process side of the message-queue layer: a published top-level window listens on an
// AF_UNIX stream socket in the mailslot layer's per-user 0700 folder, named after its class;
// another process of the same user connects, sends one request and reads the reply.
//
// Request: u32 kind (1 = send a registered message, 2 = make the window the foreground window,
// 3 = activate it: show, restore, foreground and repaint), u32 length and the message name (UTF-8, at most 255 bytes), u64 wParam, i64 lParam, all
// little-endian. Reply: u8 delivered, i64 result. A peer whose credentials name another user is
// closed without a reply, and so is a malformed request.
#pragma once

#include "platform/window/Window.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace platform::window::detail {

class PublishedWindow {
public:
    // Starts listening for `hwnd` under its class name; null when another live process of the
    // user already publishes that class, or the socket cannot be made.
    static std::unique_ptr<PublishedWindow> listen(const std::string& className, HWND hwnd);
    // The socket of a published class that answers a connection now.
    static bool probe(const std::string& className, std::string& path);
    // Sends one registered message (by name) to the window listening at `path`.
    static bool send(const std::string& path, const std::string& messageName, WPARAM wParam,
                     LPARAM lParam, LRESULT& result);
    static bool foreground(const std::string& path);
    static bool activate(const std::string& path);

    ~PublishedWindow();

private:
    PublishedWindow() = default;
    void serve();

    int fd_ = -1;
    std::string path_;
    HWND hwnd_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Implemented by the layer: hands a message from another process to the window's thread.
bool deliverRemote(HWND hwnd, const std::string& messageName, WPARAM wParam, LPARAM lParam,
                   LRESULT& result);
bool foregroundRemote(HWND hwnd);
// Queues the window's activation (activateWindow) on the window's thread; false when the window
// or its thread's queue is gone.
bool activateRemote(HWND hwnd);
// The user id a peer must have.
uint32_t acceptedPeerUid();

}  // namespace platform::window::detail
