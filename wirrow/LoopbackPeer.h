// What the other end of a client's TCP connection has left unread, when that end is on this
// machine's loopback interface (the server listens there): the socket connections judge by it
// whether a client reads what they write to it, which the acknowledgements of the client's
// system alone do not tell (a system that reads slowly acknowledges nothing new until its
// receive window has room for a whole segment again, which takes seconds).
//
// The kernel's socket table is asked through means opened once, as the server starts, and kept:
// a socket-diagnostics netlink socket, or, where netlink is refused (a sandbox), the tables
// /proc/net/tcp and /proc/net/tcp6 (a client whose IPv6 socket is connected to the server's
// IPv4 address, ::ffff:127.0.0.1, is listed in the second). Judging a client therefore never
// needs a new descriptor, also when the clients have taken every descriptor the server may have.
// Where neither can be opened, the answer is that nothing can be told.
//
// Reading a table costs as much as it lists sockets (every connection of the machine, the idle
// ones too); so it is read only for a look that must judge its client now (see peer), and that
// reading serves every look whose acknowledgements were counted before it began: connections
// that look every moment share one reading for all whose judgement falls due together.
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
    // table cannot be asked (Unknown), or was not read since the time asked for and the caller
    // would not have it read now (Later). `askedAt`: when the system's answer was taken (the
    // reading of the table began).
    struct Peer {
        enum class State { Counted, Elsewhere, Unknown, Later } state = State::Unknown;
        uint32_t unread = 0;
        std::chrono::steady_clock::time_point askedAt{};
    };

    // Opens the means: the netlink socket, else the table files; the table files at once when
    // `first` is not SocketDiag.
    explicit LoopbackPeers(Means first = Means::SocketDiag);
    ~LoopbackPeers();
    LoopbackPeers(const LoopbackPeers&) = delete;
    LoopbackPeers& operator=(const LoopbackPeers&) = delete;

    using Clock = std::chrono::steady_clock;

    Means means();
    // The other end of the connected TCP socket `socket`, as the kernel knew it at `notBefore` or
    // later: a caller that counted its socket's acknowledgements before `notBefore` gets an
    // answer no older than that count. The answer's askedAt tells how much newer it is. Without
    // `mayRead`, a table is not read for the question: when its last reading is older than
    // `notBefore`, the answer is Later (netlink is asked each time).
    Peer peer(int socket, Clock::time_point notBefore, bool mayRead = true);
    // How many times a table was read (for the benchmark).
    uint64_t tableReadings();

private:
    // Asked of the netlink socket; false when netlink refuses the question (the means then
    // change to the table).
    bool askSocketDiag(uint32_t peerAddress, uint16_t peerPort, uint32_t address, uint16_t port, Peer& answer);
    // One of the socket tables: IPv4 sockets, or IPv6 ones (of which only those with IPv4
    // addresses of the loopback network are kept). Its unread bytes of each such socket by its
    // local and remote end, as tableKey names them.
    struct Table {
        bool six = false;
        int descriptor = -1;
        std::unordered_map<std::string, uint32_t> unread;
        Clock::time_point readAt;  // when the last reading began
    };
    // Asked of the tables, each read again (with `mayRead`) unless its last reading began at
    // `notBefore` or later: looks of several connections that come while one reading is due
    // share it. The IPv4 table first; the IPv6 one for a peer the first does not list.
    Peer askTables(uint32_t peerAddress, uint16_t peerPort, uint32_t address, uint16_t port,
                   Clock::time_point notBefore, bool mayRead);
    void openTables();
    bool readTable(Table& table);

    std::mutex lock_;
    Means means_ = Means::None;
    int descriptor_ = -1;  // the netlink socket
    uint32_t sequence_ = 0;
    Table tables_[2];
    std::string text_;  // a table's text as read
    uint64_t readings_ = 0;
};

}  // namespace talvo::wirrow
