#include "wirrow/LoopbackPeer.h"

#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

namespace talvo::wirrow {
namespace {

// Errors by which the system refuses a question of the netlink socket for good (as a sandbox
// does), rather than for the moment.
bool refusedForGood(int error) {
    return error == EPERM || error == EACCES || error == EOPNOTSUPP || error == EPROTONOSUPPORT ||
           error == ECONNREFUSED || error == EINVAL;
}

// The text by which a socket table names a socket: its local end and its remote end, each the
// address as the kernel prints it (the 32-bit value as it lies in memory, in hexadecimal) and
// the port. /proc/net/tcp6 prints an IPv4 address of an IPv6 socket as the IPv4-mapped one,
// ::ffff:a.b.c.d, four such values.
constexpr char kMappedPrefix[] = "0000000000000000FFFF0000";

std::string tableKey(bool six, uint32_t address, uint16_t port, uint32_t remoteAddress, uint16_t remotePort) {
    const char* const prefix = six ? kMappedPrefix : "";
    char key[96];
    std::snprintf(key, sizeof key, "%s%08X:%04X %s%08X:%04X", prefix, address, unsigned(port), prefix,
                  remoteAddress, unsigned(remotePort));
    return key;
}

}  // namespace

LoopbackPeers::LoopbackPeers(Means first) {
    tables_[1].six = true;
    if (first == Means::SocketDiag) descriptor_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (descriptor_ >= 0)
        means_ = Means::SocketDiag;
    else
        openTables();
}

LoopbackPeers::~LoopbackPeers() {
    if (descriptor_ >= 0) ::close(descriptor_);
    for (const Table& table : tables_)
        if (table.descriptor >= 0) ::close(table.descriptor);
}

uint64_t LoopbackPeers::tableReadings() {
    std::lock_guard<std::mutex> guard(lock_);
    return readings_;
}

LoopbackPeers::Means LoopbackPeers::means() {
    std::lock_guard<std::mutex> guard(lock_);
    return means_;
}

void LoopbackPeers::openTables() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    // The IPv6 table is missing where the system has no IPv6; its IPv4-mapped sockets are then
    // none either.
    for (Table& table : tables_) {
        if (table.descriptor < 0)
            table.descriptor = ::open(table.six ? "/proc/net/tcp6" : "/proc/net/tcp", O_RDONLY | O_CLOEXEC);
        table.readAt = {};
    }
    means_ = tables_[0].descriptor >= 0 ? Means::ProcTable : Means::None;
}

LoopbackPeers::Peer LoopbackPeers::peer(int socket, Clock::time_point notBefore, bool mayRead) {
    sockaddr_in local{}, remote{};
    socklen_t size = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET)
        return {Peer::State::Elsewhere};
    size = sizeof remote;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&remote), &size) != 0 || remote.sin_family != AF_INET ||
        (ntohl(remote.sin_addr.s_addr) >> 24) != 127)
        return {Peer::State::Elsewhere};
    // The other end's socket, named as it names itself: its local side is this one's remote.
    const uint32_t peerAddress = remote.sin_addr.s_addr, address = local.sin_addr.s_addr;
    const uint16_t peerPort = ntohs(remote.sin_port), port = ntohs(local.sin_port);
    std::lock_guard<std::mutex> guard(lock_);
    if (means_ == Means::SocketDiag) {
        Peer answer;
        const auto asked = Clock::now();
        if (askSocketDiag(peerAddress, peerPort, address, port, answer)) {
            answer.askedAt = asked;
            return answer;
        }
        openTables();  // netlink refuses: the tables, where the system lets them be read
    }
    if (means_ == Means::ProcTable) return askTables(peerAddress, peerPort, address, port, notBefore, mayRead);
    return {};
}

bool LoopbackPeers::askSocketDiag(uint32_t peerAddress, uint16_t peerPort, uint32_t address, uint16_t port,
                                  Peer& answer) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } question{};
    question.header.nlmsg_len = sizeof question;
    question.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    question.header.nlmsg_flags = NLM_F_REQUEST;
    question.header.nlmsg_seq = ++sequence_;
    question.request.sdiag_family = AF_INET;
    question.request.sdiag_protocol = IPPROTO_TCP;
    question.request.idiag_states = ~0u;
    question.request.id.idiag_sport = htons(peerPort);
    question.request.id.idiag_dport = htons(port);
    question.request.id.idiag_src[0] = peerAddress;
    question.request.id.idiag_dst[0] = address;
    question.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    question.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(descriptor_, &question, sizeof question, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        ssize_t(sizeof question)) {
        answer = {};
        return !refusedForGood(errno);
    }
    // The kernel answers within the send: one message, or an error. Answers to earlier questions
    // that were not read (none should be) are passed over by their sequence number.
    for (;;) {
        alignas(nlmsghdr) char text[512];
        const ssize_t got = ::recv(descriptor_, text, sizeof text, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        answer = {};
        if (got <= 0) return true;
        const auto* header = reinterpret_cast<const nlmsghdr*>(text);
        if (!NLMSG_OK(header, size_t(got))) return true;
        if (header->nlmsg_seq != question.header.nlmsg_seq) continue;
        if (header->nlmsg_type == NLMSG_ERROR && header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
            const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
            if (error == ENOENT) answer = {Peer::State::Elsewhere};  // the other end is gone
            return !refusedForGood(error);
        }
        if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
            answer = {Peer::State::Counted, static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_rqueue};
        return true;
    }
}

LoopbackPeers::Peer LoopbackPeers::askTables(uint32_t peerAddress, uint16_t peerPort, uint32_t address,
                                             uint16_t port, Clock::time_point notBefore, bool mayRead) {
    for (Table& table : tables_) {
        if (table.descriptor < 0) continue;
        // A reading from before the caller counted its acknowledgements could miss bytes that
        // came into the other end since, and make it seem to have read them.
        if (table.readAt < notBefore) {
            if (!mayRead) return {Peer::State::Later};
            const auto begun = Clock::now();
            if (!readTable(table)) return {};
            table.readAt = begun;
        }
        const auto it = table.unread.find(tableKey(table.six, peerAddress, peerPort, address, port));
        if (it != table.unread.end()) return {Peer::State::Counted, it->second, table.readAt};
    }
    return {Peer::State::Elsewhere};
}

bool LoopbackPeers::readTable(Table& table) {
    // Read again from its start each time (the file is made anew on each read from offset 0).
    ++readings_;
    text_.clear();
    for (off_t at = 0;;) {
        char chunk[65536];
        const ssize_t n = ::pread(table.descriptor, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        text_.append(chunk, size_t(n));
        at += n;
    }
    // Lines: "  sl  local_address rem_address   st tx_queue:rx_queue ...", the addresses as
    // tableKey writes them; only sockets of the loopback network over IPv4 (their address's
    // first byte, 127, printed last; IPv4-mapped in the IPv6 table) are kept.
    const size_t prefix = table.six ? sizeof kMappedPrefix - 1 : 0;
    const size_t endsSize = 2 * (prefix + 13) + 1;
    auto& unread = table.unread;
    unread.clear();
    for (size_t start = text_.find('\n'); start != std::string::npos && start + 1 < text_.size();) {
        const size_t end = text_.find('\n', start + 1);
        const std::string_view line(text_.data() + start + 1,
                                    (end == std::string::npos ? text_.size() : end) - start - 1);
        start = end;
        const size_t colon = line.find(": ");
        if (colon == std::string_view::npos || line.size() < colon + 2 + endsSize + 4 + 18) continue;
        const std::string_view ends = line.substr(colon + 2, endsSize);
        if (ends.substr(prefix + 6, 2) != "7F" || ends.substr(0, prefix) != std::string_view(kMappedPrefix, prefix))
            continue;
        const std::string_view queues = line.substr(colon + 2 + endsSize + 4, 17);  // tx_queue:rx_queue
        const size_t split = queues.find(':');
        if (split == std::string_view::npos) continue;
        uint32_t rx = 0;
        bool number = split + 1 < queues.size();
        for (char c : queues.substr(split + 1)) {
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) {
                number = false;
                break;
            }
            rx = rx * 16 + uint32_t(digit);
        }
        if (number) unread.emplace(std::string(ends), rx);
    }
    return true;
}

}  // namespace talvo::wirrow
