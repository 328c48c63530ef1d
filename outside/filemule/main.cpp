// filemule: the file-operation daemon. Listens on the named pipe
// "\\.\pipe\com.talvo.khb5_5.fileoperationserver" and serves each client connection on a
// thread of its own: stream start, hello maps, then requests until the client's closing null.
// It ends after answering "QuitServer". Only clients of the user who started it (or of the
// user pkexec names, or root) are served.
#include "kitharbor/kelmcore/NCService.h"
#include "outside/filemule/Connection.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

using namespace kelmcore;

namespace {

std::set<uid_t> AllowedClients() {
    std::set<uid_t> users{::getuid(), 0};
    if (const char* launcher = std::getenv("PKEXEC_UID"))
        users.insert(uid_t(std::strtoul(launcher, nullptr, 10)));
    return users;
}

void Serve(io::WinNamedPipe* pipe, std::set<uid_t> allowed) {
    base::PoolScope connectionPool;
    AutoRelease(pipe);
    if (allowed.count(pipe->PeerUid()) == 0)
        return;
    if (filemule::ServeConnection(pipe) == filemule::ConnectionEnd::Quit)
        ::_exit(0);
}

}  // namespace

int main() {
    base::PoolScope pool;
    std::set<uid_t> allowed = AllowedClients();
    try {
        io::PipeListener listener(u"\\\\.\\pipe\\com.talvo.khb5_5.fileoperationserver");
        for (;;) {
            io::WinNamedPipe* pipe = listener.Accept();
            if (pipe == nullptr)
                break;
            std::thread(Serve, pipe, allowed).detach();
        }
    } catch (const base::KCException& e) {
        std::fprintf(stderr, "filemule: %s\n", e.Message().c_str());
        return 1;
    }
    return 0;
}
