// What the other end of a client's TCP connection has left unread, when that end is on this
// machine's loopback interface (the server listens there): the socket connections judge by it
// whether a client reads what they write to it, which the acknowledgements of the client's
// system alone do not tell (a system that reads slowly acknowledges nothing new until its
// receive window has room for a whole segment again, which takes seconds).
#pragma once

#include <cstdint>
#include <optional>

namespace talvo::wirrow {

// The bytes that the other end of the connected TCP socket `socket` has received and its
// program not yet read, asked of the kernel's socket table; nothing when that end is not on
// 127.0.0.0/8 over IPv4 or the kernel does not tell.
std::optional<uint32_t> loopbackPeerUnread(int socket);

}  // namespace talvo::wirrow
