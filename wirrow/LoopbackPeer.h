// What the other end of a client's TCP connection has left unread, when that end is on this
// machine's loopback interface (the server listens there): the socket connections judge by it
// whether a client reads what they write to it, which the acknowledgements of the client's
// system alone do not tell (a system that reads slowly acknowledges nothing new until its
// receive window has room for a whole segment again, which takes seconds).
//
// The kernel's socket table is asked through means opened once, as the server starts, and kept:
// a socket-diagnostics netlink socket, or, where netlink is refused (a sandbox), the table
// /proc/net/tcp. Judging a client therefore never needs a new descriptor, also when the
// clients have taken every descriptor the server may have. Where neither can be opened, the
// answer is that nothing can be told.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace talvo::wirrow {

class LoopbackPeers {
public:
    // How the socket table is asked.
    enum class Means { SocketDiag, ProcTable, None };
    // What is known of the other end of a connection: `unread` bytes it has received and its
    // program not yet read (Counted); not on this machine's loopback over IPv4, or no longer
    // in the table (Elsewhere: only its system's acknowledgements tell); or nothing, as the
    // table cannot be asked (Unknown).
    struct Peer {
        enum class State { Counted, Elsewhere, Unknown } state = State::Unknown;
        uint32_t unread = 0;
    };

    // Opens the means: the netlink socket, else the table file; the table file at once when
    // `first` is not SocketDiag.
    explicit LoopbackPeers(Means first = Means::SocketDiag);
    ~LoopbackPeers();
    LoopbackPeers(const LoopbackPeers&) = delete;
    LoopbackPeers& operator=(const LoopbackPeers&) = delete;

    using Clock = std::chrono::steady_clock;

    Means means();
    // The other end of the connected TCP socket `socket`, as the kernel knew it at `notBefore` or
    // later: a caller that counted its socket's acknowledgements before `notBefore` gets an
    // answer no older than that count.
    Peer peer(int socket, Clock::time_point notBefore);

private:
    // Asked of the netlink socket; false when netlink refuses the question (the means then
    // change to the table).
    bool askSocketDiag(uint32_t peerAddress, uint16_t peerPort, uint32_t address, uint16_t port, Peer& answer);
    // Asked of the table, read again unless its last reading began at `notBefore` or later:
    // looks of several connections that come while one reading is due share it.
    Peer askTable(uint32_t peerAddress, uint16_t peerPort, uint32_t address, uint16_t port,
                  Clock::time_point notBefore);
    void openTable();
    bool readTable();

    std::mutex lock_;
    Means means_ = Means::None;
    int descriptor_ = -1;
    uint32_t sequence_ = 0;
    // The table: unread bytes of each loopback socket by its local and remote end.
    std::string text_;
    std::unordered_map<std::string, uint32_t> unread_;
    Clock::time_point readAt_;  // when the last reading began
};

}  // namespace talvo::wirrow
