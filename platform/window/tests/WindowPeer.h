// Test support: a second process that publishes a window (platform_window_peer, see
// WindowPeerMain.cpp), started and ended by the test. The peer process is killed when the
// object goes away before it has been stopped.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/Process.h"
#include "platform/testsupport/Processes.h"
#include "platform/window/Window.h"

namespace platform::window::test {

class WindowPeer {
public:
    // The window state bits "peer.state" answers.
    enum : LRESULT { Visible = 1, Minimised = 2, Foreground = 4, Painted = 8 };

    // Starts `program` publishing a window of `className` in the mailslot runtime folder
    // `runtimeFolder` (with `family`, four more windows of the same thread, see
    // WindowPeerMain.cpp); ready() tells whether it came up.
    WindowPeer(const std::string& program, const std::string& className, const std::filesystem::path& runtimeFolder,
               bool family = false)
        : className_(className) {
        int out[2];
        if (::pipe(out) != 0) return;
        process::SpawnOptions options;
        options.standardOutput = out[1];
        std::vector<std::string> args{className, runtimeFolder.string()};
        if (family) args.push_back("family");
        pid_ = process::spawn(program, args, options).value_or(-1);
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
    // Sends the peer process a signal (SIGSTOP, SIGCONT); after SIGSTOP, waits until the process
    // has stopped (a busy machine may let it run on for a moment), at most a minute.
    bool signal(int number) {
        if (pid_ <= 0 || ::kill(pid_, number) != 0) return false;
        for (int waited = 0; number == SIGSTOP && waited < 6000; ++waited) {
            const auto fields = suite::test::processStatFields(pid_);
            if (!fields || fields->empty()) return false;
            if ((*fields)[0] == "T") return true;
            ::usleep(10000);
        }
        return number != SIGSTOP;
    }

    // The answer of the peer's window to a registered message; `delivered` says whether it came.
    LRESULT send(const std::string& messageName, WPARAM wParam, bool& delivered) {
        HWND w = findWindow(className_);
        delivered = false;
        return w ? sendMessage(w, registerWindowMessage(messageName), wParam, 0, &delivered) : 0;
    }
    // The state bits of window `n` (0: the published one); -1 when the peer does not answer
    // or has no such window.
    LRESULT state(WPARAM n = 0) {
        bool delivered = false;
        const LRESULT bits = send("peer.state", n, delivered);
        return delivered ? bits : -1;
    }
    // Enables window `n` of the peer.
    bool enable(WPARAM n) {
        bool delivered = false;
        send("peer.enable", n, delivered);
        return delivered;
    }
    // Ends the peer's message loop and waits for its exit status (-1 when it did not exit).
    int stop() {
        bool delivered = false;
        send("peer.stop", 0, delivered);
        return exitStatus();
    }
    // Waits for the peer to end by itself: its exit status (-1 when it did not exit).
    int exitStatus() {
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
