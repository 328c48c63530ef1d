#include "wirrow/FileObserver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "wirrow/ThreadName.h"

namespace talvo::wirrow {

FileObserver::FileObserver(std::filesystem::path path, Handler handler)
    : path_(std::move(path)), handler_(std::move(handler)) {
    event_ = ::eventfd(0, EFD_CLOEXEC);
    notification_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (notification_ >= 0) {
        const auto folder = path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
        if (::inotify_add_watch(notification_, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                                                   IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
            ::close(notification_);
            notification_ = -1;
        }
    }
}

FileObserver::~FileObserver() {
    if (event_ >= 0) ::close(event_);
    if (notification_ >= 0) ::close(notification_);
}

void FileObserver::stop() {
    stopped_ = true;
    if (event_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(event_, &one, sizeof one);
    }
}

void FileObserver::run() {
    setThreadName("Uninstall Observer");
    if (stopped_ || !handler_ || notification_ < 0 || event_ < 0) return;
    bool removed = false;
    for (;;) {
        // Tested before every wait: the file may have gone before the watch was set up.
        std::error_code ec;
        if (!std::filesystem::exists(path_, ec)) {
            stopped_ = true;
            removed = true;
            break;
        }
        pollfd fds[2] = {{notification_, POLLIN, 0}, {event_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (stopped_) break;
        // Drain the notification so the next change wakes the poll again.
        char events[4096];
        while (::read(notification_, events, sizeof events) > 0) {
        }
    }
    if (!removed) return;
    try {
        handler_(path_);
    } catch (const std::exception&) {
        // Files that cannot be removed stay; the server has stopped all the same, and the
        // error must not end the process from this thread.
    }
}

}  // namespace talvo::wirrow
