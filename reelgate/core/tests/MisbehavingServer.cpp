// Decode servers for tests that speak the protocol's start and then misbehave: the hanging one
// takes every later command and never answers; the hostile one answers the decode command
// with a reply announcing a size far beyond its section, and the frame-text command with a
// reply of 37383 bytes. Both end when their client is gone.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/sharedmem/SharedMemory.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/ServerProtocol.h"

using namespace platform::sharedmem;
using namespace reelgate;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string a = argv[1];
    const size_t us = a.find('_');
    if (us == std::string::npos) return 2;
    const int32_t id = std::stoi(a.substr(0, us));
    const uint32_t pid = uint32_t(std::stoul(a.substr(us + 1)));
    NamedEvent client, server;
    SharedSection command, data;
    if (!NamedEvent::open(MakeObjectName("Rglt_CEvent_", pid, id), client) ||
        !NamedEvent::open(MakeObjectName("Rglt_SEvent_", pid, id), server) ||
        !SharedSection::open(MakeObjectName("Rglt_CmdMap_", pid, id), false, cmd::kSize, command) ||
        !SharedSection::create(MakeObjectName("Rglt_DMap_", pid, id), reply::kFixedSize, data))
        return 1;
    for (;;) {
        if (!client.wait(std::chrono::milliseconds(200))) {
            if (getppid() != pid_t(pid) && kill(pid_t(pid), 0) != 0) return 0;
            continue;
        }
        client.reset();
        const int32_t code = le::I32(command.data());
        if (code == kServerQuit) return 0;
        std::memset(data.data(), 0, reply::kFixedSize);
        le::PutU64(data.data() + reply::kTotalSize, reply::kFixedSize);
        if (code != kServerHello) {
#ifdef MISBEHAVIOUR_hanging
            continue;  // never answers
#else
            if (code == kServerGetFrameText) {
                // One byte more than the fixed part, and a section that really holds it.
                if (!data.grow(reply::kFixedSize + 1)) return 1;
                data.data()[reply::kFixedSize] = 0x5A;
                le::PutU64(data.data() + reply::kTotalSize, reply::kFixedSize + 1);
            } else {
                le::PutU64(data.data() + reply::kTotalSize, uint64_t(1) << 30);
            }
#endif
        }
        server.set();
    }
}
