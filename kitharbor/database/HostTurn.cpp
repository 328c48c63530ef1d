/*
 * Lets the installers of one machine change its extensions one at a time, through an fcntl write
 * lock on a file in the machine database's folder. BeginWork counts the piece of work, and take
 * then opens the lock file if needed and tries the lock until it is free or the wait runs out. The
 * process keeps the lock while work is counted or a command line is in progress; EndWork, LineEnds
 * and Reset give it back through giveBackIfIdle. m_lock guards the count, the flags and the
 * refusal, but take works on the descriptor and path without it.
 */
#include "kitharbor/database/HostTurn.h"

#include "kitharbor/database/DBWrapper.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/ProcessList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::chrono::minutes kTurnWait{2};
constexpr mode_t kLockMode = 0660;

// Why the lock file cannot be used by this user, with its owner, group and mode when it is
// the permissions that refuse it.
std::string unusableLock(const std::string& path, int error) {
    std::string text = "the installers' lock \"" + path + "\" cannot be used by this user (" + std::strerror(error);
    struct stat st {};
    // The stat needs only search rights on the folders, so it can succeed where the open was
    // refused; if it fails too, the text goes without owner and mode.
    if (error == EACCES && ::stat(path.c_str(), &st) == 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        text += "; it belongs to user " + std::to_string(st.st_uid) + " and group " + std::to_string(st.st_gid) +
                ", mode " + mode;
    }
    return text + ")";
}

}  // namespace

std::string WaitText(std::chrono::milliseconds wait) {
    const auto count = [](int64_t n, const char* unit) { return std::to_string(n) + " " + unit + (n == 1 ? "" : "s"); };
    // The largest unit is tried first: 120000 ms gives "2 minutes", 90000 ms gives "90 seconds"
    // and 1500 ms stays "1500 milliseconds".
    if (wait.count() % 60000 == 0)
        return count(wait.count() / 60000, "minute");
    if (wait.count() % 1000 == 0)
        return count(wait.count() / 1000, "second");
    return count(wait.count(), "millisecond");
}

HostTurn& HostTurn::Instance() {
    static HostTurn* instance = new HostTurn();  // lives until the process ends, as its lock
    return *instance;
}

std::chrono::milliseconds HostTurn::Wait() {
    if (const char* hook = std::getenv("KITHARBOR_TEST_TURN_WAIT")) {
        char* end = nullptr;
        const long value = std::strtol(hook, &end, 10);
        // The whole value must be a number of zero or more: "5s" or "-1" falls through to the two
        // minutes.
        if (end != hook && *end == '\0' && value >= 0)
            return std::chrono::milliseconds(value);
    }
    return kTurnWait;
}

bool HostTurn::take(std::string& refusal) {
    std::string cause;
    const std::u16string folder = DBWrapper::PrepareMachineFolder(cause);
    if (folder.empty()) {
        refusal = cause;
        return false;
    }
    const std::string path = kitharbor::os_detail::Native(folder + u"\\Khb.lock").string();
    if (m_fd >= 0 && path != m_path) {
        ::close(m_fd);  // another machine (a test's): this process held no lock on that one
        m_fd = -1;
    }
    if (m_fd < 0) {
        // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, and
        // O_CLOEXEC closes the descriptor in programs this process executes. The umask can take
        // bits from the mode, hence the fchmod below.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockMode);
        if (fd < 0) {
            refusal = unusableLock(path, errno);
            return false;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            refusal = "the installers' lock \"" + path + "\" is not a regular file";
            return false;
        }
        // Whatever the umask: every user of the group can take it, no other user can.
        if ((st.st_mode & 07777) != kLockMode && (st.st_uid == ::geteuid() || ::geteuid() == 0))
            ::fchmod(fd, kLockMode);
        m_fd = fd;
        m_path = path;
    }
    const auto deadline = std::chrono::steady_clock::now() + Wait();
    // The installer that holds the turn: "another installer (process 42 of user nobody)".
    const auto holder = [&]() {
        // F_GETLK reports a lock that would block this one. If the holder has let go in between,
        // l_type comes back as F_UNLCK and the text names no process.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        const std::string who = ::fcntl(m_fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK
                                    ? kitharbor::processes::Text(lock.l_pid)
                                    : std::string();
        return "another installer" + (who.empty() ? std::string() : " (" + who + ")");
    };
    bool told = false;
    // The pauses run 5, 10, 20, 40, 80 and then 100 ms.
    for (auto pause = std::chrono::milliseconds(5);; pause = std::min(pause * 2, std::chrono::milliseconds(100))) {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (::fcntl(m_fd, F_SETLK, &whole) == 0)
            return true;
        // EACCES and EAGAIN both mean that another process has the lock, and an interrupted call
        // is simply repeated; other errors end the attempt.
        if (errno != EACCES && errno != EAGAIN && errno != EINTR) {
            refusal = unusableLock(path, errno);
            return false;
        }
        // Checked after an attempt, so a wait of 0 still tries the lock once.
        if (std::chrono::steady_clock::now() >= deadline) {
            refusal = holder() + " is changing the extensions of this machine and has not finished within " +
                      WaitText(Wait());
            return false;
        }
        if (!told) {
            // Said at once, whoever's installer it is (another user's too): a wait says what for.
            std::string text = holder() + " is changing the extensions of this machine; this installer waits for it, "
                                          "at most " + WaitText(Wait()) + ".\n";
            text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
            std::fputs(text.c_str(), stderr);
            std::fflush(stderr);
            told = true;
        }
        std::this_thread::sleep_for(pause);
    }
}

bool HostTurn::BeginWork() {
    std::unique_lock<std::mutex> guard(m_lock);
    // Counted before the lock is tried, so a call that fails needs its EndWork as well.
    ++m_busy;
    if (m_held)
        return true;
    // Only the executor thread begins work; the lock is taken without holding m_lock, so that
    // the end of a command line is not held up meanwhile.
    guard.unlock();
    std::string refusal;
    const bool taken = take(refusal);
    guard.lock();
    m_held = taken;
    // Empty after a success, which clears the cause of an earlier failure.
    m_refusal = refusal;
    if (!taken)
        DORV_LOG_ERROR("The turn at the machine's extensions cannot be had: " + refusal);
    return taken;
}

void HostTurn::EndWork() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_busy > 0)
        --m_busy;
    giveBackIfIdle();
}

void HostTurn::LineBegins() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_line = true;
}

void HostTurn::LineEnds() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_line = false;
    giveBackIfIdle();
}

bool HostTurn::Held() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_held;
}

std::string HostTurn::Refusal() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_refusal;
}

void HostTurn::Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Both are cleared first, since giveBackIfIdle keeps the lock while either is set. The
    // descriptor stays open for the next take.
    m_busy = 0;
    m_line = false;
    giveBackIfIdle();
    m_refusal.clear();
}

void HostTurn::giveBackIfIdle() {
    if (!m_held || m_busy > 0 || m_line)
        return;
    // Start and length stay 0, which covers the whole file, the same range that take locked.
    struct flock whole {};
    whole.l_type = F_UNLCK;
    whole.l_whence = SEEK_SET;
    ::fcntl(m_fd, F_SETLK, &whole);
    m_held = false;
}
