// Test support: a second process that publishes a window (platform_window_peer, see
// WindowPeerMain.cpp), started and ended by the test. The peer process is killed when the
// object goes away before it has been stopped.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/process/Process.h"
#include "platform/window/Window.h"

namespace platform::window::test {

class WindowPeer {
public:
    // The window state bits "peer.state" answers.
    enum : LRESULT { Visible = 1, Minimised = 2, Foreground = 4, Painted = 8 };

    // Starts `program` publishing a window of `className` in the mailslot runtime folder
    // `runtimeFolder`; ready() tells whether it came up.
    WindowPeer(const std::string& program, const std::string& className, const std::filesystem::path& runtimeFolder)
        : className_(className) {
        int out[2];
        if (::pipe(out) != 0) return;
        process::SpawnOptions options;
        options.standardOutput = out[1];
        pid_ = process::spawn(program, {className, runtimeFolder.string()}, options).value_or(-1);
        ::close(out[1]);
        std::string text;
        char c;
        while (pid_ > 0 && text.find("ready\n") == std::string::npos && ::read(out[0], &c, 1) == 1) text += c;
        ::close(out[0]);
        ready_ = text.find("ready\n") != std::string::npos;
    }
    ~WindowPeer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    WindowPeer(const WindowPeer&) = delete;
    WindowPeer& operator=(const WindowPeer&) = delete;

    bool ready() const { return ready_; }

    // The answer of the peer's window to a registered message; `delivered` says whether it came.
    LRESULT send(const std::string& messageName, WPARAM wParam, bool& delivered) {
        HWND w = findWindow(className_);
        delivered = false;
        return w ? sendMessage(w, registerWindowMessage(messageName), wParam, 0, &delivered) : 0;
    }
    // The window's state bits; -1 when the peer does not answer.
    LRESULT state() {
        bool delivered = false;
        const LRESULT bits = send("peer.state", 0, delivered);
        return delivered ? bits : -1;
    }
    // Ends the peer's message loop and waits for its exit status (-1 when it did not exit).
    int stop() {
        bool delivered = false;
        send("peer.stop", 0, delivered);
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    std::string className_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace platform::window::test
