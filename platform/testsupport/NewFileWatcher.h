// Another user who watches a folder while files are saved in it: a child process (of a test run
// as root) that becomes that user, opens each file made or named in the folder the moment it
// appears (inotify) as far as that user may — for writing and reading, else for reading — writes
// a mark at the start of each one it could open for writing, and holds what it opened. When it
// is stopped it reads every file it holds from its start: what that user could have taken of,
// or put into, a file while it was saved. It also counts the files it could open while they were
// still empty: a file given its rights only once it is written is never one of them.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/testsupport/Acl.h"
#include "platform/testsupport/TempDir.h"

namespace suite::test {

// Lets other users into `folder` (reading and searching it), and into each folder above it up
// to the test's folder; false when one cannot be changed.
inline bool letOthersIn(const std::filesystem::path& folder) {
    for (std::filesystem::path at = folder;; at = at.parent_path()) {
        struct stat st {};
        if (::stat(at.c_str(), &st) != 0 || ::chmod(at.c_str(), (st.st_mode & 07777) | 0005) != 0) return false;
        if (at == testFolder() || at == at.parent_path()) return true;
    }
}

class NewFileWatcher {
public:
    static constexpr char kMark[] = "OTHER USER";

    // What the watcher saw: names that appeared, descriptors it got (for writing among them, and
    // of files still empty then), the bytes it read through them at the end, and the names it
    // opened.
    struct Seen {
        int appeared = 0, opened = 0, written = 0, empty = 0;
        size_t read = 0;
        std::string names, problem;
    };

    // Starts watching `folder` as the user `uid` of the group `gid` (no other groups); the folder
    // and the way to it must let that user in. `problem()` says why it does not watch.
    NewFileWatcher(const std::filesystem::path& folder, uid_t uid, gid_t gid) {
        int answer[2], stop[2];
        if (::pipe2(answer, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) {
            problem_ = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        pid_ = ::fork();
        if (pid_ < 0) {
            problem_ = std::string("fork: ") + std::strerror(errno);
            return;
        }
        if (pid_ == 0) {
            ::close(answer[0]);
            ::close(stop[1]);
            say(answer[1], watch(folder, uid, gid, stop[0], answer[1]));
            ::_exit(0);
        }
        ::close(answer[1]);
        ::close(stop[0]);
        answer_ = answer[0];
        stop_ = stop[1];
        const std::string ready = readLine();
        if (ready != "watching") problem_ = "the watcher does not watch: " + ready;
    }
    ~NewFileWatcher() { stop(); }
    NewFileWatcher(const NewFileWatcher&) = delete;
    NewFileWatcher& operator=(const NewFileWatcher&) = delete;

    const std::string& problem() const { return problem_; }

    // Stops watching (after the events still queued) and answers what the watcher saw.
    Seen stop() {
        Seen seen;
        seen.problem = problem_;
        if (pid_ <= 0) return seen;
        if (stop_ >= 0) ::close(stop_);
        stop_ = -1;
        const std::string counts = readLine();
        seen.names = readLine();
        if (std::sscanf(counts.c_str(), "%d %d %d %d %zu", &seen.appeared, &seen.opened, &seen.written, &seen.empty,
                        &seen.read) != 5)
            seen.problem = "the watcher said: " + counts;
        ::close(answer_);
        answer_ = -1;
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
        pid_ = -1;
        return seen;
    }

private:
    static void say(int fd, const std::string& text) {
        const std::string line = text + "\n";
        for (size_t done = 0; done < line.size();) {
            const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

    std::string readLine() {
        std::string line;
        char c;
        for (;;) {
            pollfd p{answer_, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0) return line + " (no answer)";
            const ssize_t n = ::read(answer_, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') return line;
            line.push_back(c);
        }
    }

    // The child: says "watching" on `answer` once it does, watches until `stop` is closed, then
    // reads what it holds; answers the counts and the names opened, a line each (or why it could
    // not watch).
    static std::string watch(const std::filesystem::path& folder, uid_t uid, gid_t gid, int stop, int answer) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
            return std::string("cannot become user ") + std::to_string(uid) + ": " + std::strerror(errno);
        const int events = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (events < 0 || dir < 0 || ::inotify_add_watch(events, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
            return "cannot watch " + folder.string() + ": " + std::strerror(errno);
        say(answer, "watching");
        std::vector<int> held;
        int appeared = 0, written = 0, empty = 0;
        std::string names;
        for (bool stopping = false;;) {
            pollfd p[2] = {{events, POLLIN, 0}, {stop, POLLIN, 0}};
            if (!stopping && ::poll(p, 2, -1) < 0 && errno != EINTR) break;
            stopping = stopping || (p[1].revents & (POLLIN | POLLHUP)) != 0;
            alignas(inotify_event) char buffer[16384];
            const ssize_t n = ::read(events, buffer, sizeof buffer);
            if (n <= 0 && stopping) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                if (e->len == 0) continue;
                ++appeared;
                struct stat st {};
                int fd = ::openat(dir, e->name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size == 0) ++empty;
                if (fd >= 0 && ::pwrite(fd, kMark, sizeof kMark - 1, 0) > 0) ++written;
                if (fd < 0 && (fd = ::openat(dir, e->name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) >= 0 &&
                    ::fstat(fd, &st) == 0 && st.st_size == 0)
                    ++empty;
                if (fd < 0) continue;
                held.push_back(fd);
                names += std::string(names.empty() ? "" : " ") + e->name;
            }
        }
        size_t read = 0;
        for (const int fd : held) {
            char buffer[65536];
            off_t at = 0;
            for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, at)) > 0;) at += n;
            read += static_cast<size_t>(at);
        }
        return std::to_string(appeared) + " " + std::to_string(held.size()) + " " + std::to_string(written) + " " +
               std::to_string(empty) + " " + std::to_string(read) + "\n" + names;
    }

    pid_t pid_ = -1;
    int answer_ = -1, stop_ = -1;
    std::string problem_;
};

// Saves a private file in `folder` `times` times (`save` is given the round and answers whether
// its save went through) while the user `uid` (let into the folder, see letOthersIn) watches,
// twice: in the folder as it is, then once the folder's default ACL gives that user read and
// write. Empty when every save went through, the watcher saw at least `times` files appear each
// time and got no descriptor of any; else what went wrong.
inline std::string savedUnseen(const std::filesystem::path& folder, uid_t uid, int times,
                               const std::function<bool(int)>& save) {
    std::string wrong;
    for (const bool inherits : {false, true}) {
        const std::string where = inherits ? "with a default ACL for user " + std::to_string(uid) + ": " : "";
        if (inherits && !giveNewFilesTo(folder, uid)) return wrong + "no default ACL: " + std::strerror(errno);
        NewFileWatcher other(folder, uid, uid);
        if (!other.problem().empty()) return wrong + other.problem();
        int failed = 0;
        for (int i = 0; i < times; ++i) failed += !save(i);
        const NewFileWatcher::Seen seen = other.stop();
        if (!seen.problem.empty()) return wrong + where + seen.problem;
        if (failed != 0) wrong += where + std::to_string(failed) + " saves failed; ";
        if (seen.appeared < times) wrong += where + "the watcher saw " + std::to_string(seen.appeared) + " files appear; ";
        if (seen.opened != 0)
            wrong += where + "user " + std::to_string(uid) + " opened " + std::to_string(seen.opened) + " (" +
                     std::to_string(seen.written) + " for writing), read " + std::to_string(seen.read) + " bytes: " +
                     seen.names + "; ";
    }
    return wrong;
}

}  // namespace suite::test
