#include "wirrow/LoopbackPeer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace talvo::wirrow {

std::optional<uint32_t> loopbackPeerUnread(int socket) {
    sockaddr_in local{}, peer{};
    socklen_t size = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET)
        return std::nullopt;
    size = sizeof peer;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET ||
        (ntohl(peer.sin_addr.s_addr) >> 24) != 127)
        return std::nullopt;
    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0) return std::nullopt;
    // The other end's socket, named as it names itself: its local side is this one's peer.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } question{};
    question.header.nlmsg_len = sizeof question;
    question.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    question.header.nlmsg_flags = NLM_F_REQUEST;
    question.request.sdiag_family = AF_INET;
    question.request.sdiag_protocol = IPPROTO_TCP;
    question.request.idiag_states = ~0u;
    question.request.id.idiag_sport = peer.sin_port;
    question.request.id.idiag_dport = local.sin_port;
    question.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    question.request.id.idiag_dst[0] = local.sin_addr.s_addr;
    question.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    question.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<uint32_t> unread;
    if (::sendto(diag, &question, sizeof question, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        ssize_t(sizeof question)) {
        // The kernel answers within the send; the answer is one message, or an error.
        alignas(nlmsghdr) char answer[512];
        const ssize_t got = ::recv(diag, answer, sizeof answer, MSG_DONTWAIT);
        const size_t whole = NLMSG_LENGTH(sizeof(inet_diag_msg));
        auto* header = reinterpret_cast<nlmsghdr*>(answer);
        if (got > 0 && static_cast<size_t>(got) >= whole && header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            header->nlmsg_len >= whole && header->nlmsg_len <= static_cast<size_t>(got))
            unread = static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_rqueue;
    }
    ::close(diag);
    return unread;
}

}  // namespace talvo::wirrow
