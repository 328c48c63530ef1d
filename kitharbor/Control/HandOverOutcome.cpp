/*
 * Carries one exit code and text from the installer to the start that waits for them, over a Unix
 * stream socket named after the waiting process. The waiting side calls Open, which binds and
 * listens, and then Wait, which polls the socket together with the installer's life and lets
 * takeOne read each connection. The sending side connects, checks who listens and writes a single
 * message. Both sides must agree on the path and on the eight-byte head before the text.
 */
#include "kitharbor/Control/HandOverOutcome.h"

#include "kitharbor/zrfc/DorvLog.h"
#include "platform/mailslot/Mailslot.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

namespace {

// A peer's credentials: our user, and the process expected.
bool peerIs(int fd, int32_t process) {
    // The kernel supplies these credentials, not the peer's message. For the connecting side they
    // are those of the process that called listen.
    ucred cred{};
    socklen_t length = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::getuid() &&
           cred.pid == process;
}

// Reads and writes wait at most this long once the two sides are connected.
void limitWaits(int fd) {
    // Five seconds for each single read or write, not for the whole message. Without it a peer
    // that connects and stays silent would block the reader for good.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

uint32_t getU32(const uint8_t* p) {
    // Each byte is widened to unsigned before its shift, as a byte of 0x80 or more shifted by 24
    // would not fit a signed int. Bytes 2C 01 00 00 give 300.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void putU32(std::vector<uint8_t>& out, uint32_t v) {
    // Lowest byte first, the order getU32 reads. An exit code of -1 travels as FF FF FF FF and
    // comes back as -1 through the cast in takeOne.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::string HandOverOutcomePath(int32_t caller) {
    return (platform::mailslot::runtimeFolder() / ("khb-outcome-" + std::to_string(caller))).string();
}

HandOverOutcomeBox::~HandOverOutcomeBox() {
    if (m_fd < 0) return;
    ::close(m_fd);
    ::unlink(m_path.c_str());
}

bool HandOverOutcomeBox::Open() {
    try {
        m_path = HandOverOutcomePath(static_cast<int32_t>(::getpid()));
    } catch (const std::exception& error) {
        DORV_LOG_ERROR(std::string("The socket for the outcome of the handed-over command line cannot be made: ") +
                       error.what());
        return false;
    }
    const platform::mailslot::SocketAddress address(m_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!address.valid() || fd < 0) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    // The name holds this process's id: a file of that name was left by a process that died.
    if (::bind(fd, address.get(), address.length()) != 0 &&
        (errno != EADDRINUSE || ::unlink(m_path.c_str()) != 0 || ::bind(fd, address.get(), address.length()) != 0)) {
        ::close(fd);
        return false;
    }
    // From here on the system queues connections, so an outcome sent before Wait is called is kept
    // until Wait takes it.
    if (::listen(fd, 4) != 0) {
        ::close(fd);
        ::unlink(m_path.c_str());
        return false;
    }
    // Set only once everything has succeeded: the destructor goes by m_fd, and so removes no
    // socket file that this object failed to set up.
    m_fd = fd;
    return true;
}

// Takes one waiting connection. A wrong peer, a short message or an excessive length all yield
// nothing, and the connection is closed in each case.
std::optional<HandOverOutcome> HandOverOutcomeBox::takeOne(int32_t installer) {
    const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return std::nullopt;
    std::optional<HandOverOutcome> outcome;
    uint8_t head[8];
    if (peerIs(client, installer)) {
        limitWaits(client);
        // The length is checked before the text is resized to it, so a head claiming 4 GB
        // allocates nothing.
        if (platform::mailslot::receiveAll(client, head, sizeof head) && getU32(head + 4) <= kMaxHandOverOutcomeText) {
            HandOverOutcome read;
            read.exitCode = static_cast<int32_t>(getU32(head));
            read.text.resize(getU32(head + 4));
            if (platform::mailslot::receiveAll(client, read.text.data(), read.text.size())) outcome = std::move(read);
        }
    }
    ::close(client);
    return outcome;
}

std::optional<HandOverOutcome> HandOverOutcomeBox::Wait(int32_t installer, std::chrono::milliseconds limit) {
    if (m_fd < 0 || installer <= 0) return std::nullopt;
    // The steady clock keeps the limit right when the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Readable once the installer has ended; without it the installer is looked at now and then.
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, installer, 0));
    std::optional<HandOverOutcome> outcome;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            DORV_LOG_WARN("No outcome of the handed-over command line came from " + std::to_string(installer) +
                          " within the time a start waits");
            break;
        }
        pollfd wait[2] = {{m_fd, POLLIN, 0}, {ended, POLLIN, 0}};
        // With a process descriptor the poll wakes by itself when the installer ends, so slices
        // may be long; without one the slice sets how soon the end is noticed. With 50 ms left
        // either case waits 50 ms.
        const int slice = static_cast<int>(std::min<int64_t>(left.count(), ended >= 0 ? 60000 : 200));
        const int ready = ::poll(wait, ended >= 0 ? 2 : 1, slice);
        if (ready < 0 && errno != EINTR) break;
        if (ready == 0 && ended >= 0) continue;
        if (ready > 0 && (wait[0].revents & POLLIN)) {
            // A connection that brought no valid outcome does not end the wait; the installer's
            // own may still follow.
            if ((outcome = takeOne(installer))) break;
            continue;
        }
        // Signal 0 delivers nothing and only tests for the process. Only ESRCH means that it is
        // gone; a refusal for lack of permission shows that it still exists.
        const bool gone = ended >= 0 ? (wait[1].revents != 0) : (::kill(installer, 0) != 0 && errno == ESRCH);
        if (gone) {
            // An outcome sent just before the end still waits to be taken.
            pollfd left{m_fd, POLLIN, 0};
            while (!outcome && ::poll(&left, 1, 0) > 0) outcome = takeOne(installer);
            break;
        }
    }
    if (ended >= 0) ::close(ended);
    return outcome;
}

bool SendHandOverOutcome(int32_t caller, const HandOverOutcome& outcome) {
    std::string path;
    try {
        path = HandOverOutcomePath(caller);
    } catch (const std::exception&) {
        // An empty path leads to no socket below, so this failure ends in the same warning and
        // false as the others.
        path.clear();
    }
    const platform::mailslot::SocketAddress address(path);
    const int fd = path.empty() ? -1 : ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool sent = false;
    if (fd >= 0 && address.valid()) {
        limitWaits(fd);
        if (::connect(fd, address.get(), address.length()) == 0 && peerIs(fd, caller)) {
            // The cut counts bytes and matches the limit in takeOne, which would otherwise discard
            // the whole outcome, exit code included.
            const std::string text = outcome.text.substr(0, kMaxHandOverOutcomeText);
            std::vector<uint8_t> message;
            putU32(message, static_cast<uint32_t>(outcome.exitCode));
            putU32(message, static_cast<uint32_t>(text.size()));
            message.insert(message.end(), text.begin(), text.end());
            sent = platform::mailslot::sendAll(fd, message.data(), message.size());
        }
    }
    if (fd >= 0) ::close(fd);
    if (!sent)
        DORV_LOG_WARN("The start " + std::to_string(caller) +
                      " that handed its command line over cannot be told its outcome");
    return sent;
}
