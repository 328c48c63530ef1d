// reelgateServer: started by the plug-in with one argument, "serverId_clientPid".
#include <malloc.h>

#include <cstdio>
#include <string>

#include "reelgate/server/DecodeService.h"

int main(int argc, char** argv) {
    int32_t serverId = 0;
    uint32_t clientPid = 0;
    if (argc != 2 || !reelgate::server::DecodeService::ParseArgument(argv[1], serverId, clientPid)) {
        std::fprintf(stderr, "reelgateServer: expected one argument serverId_clientPid\n");
        return 2;
    }
    // Every frame's decode allocates tens of megabytes that the next frame needs again: freed
    // memory stays in the process instead of going back to the system, whose fresh pages would
    // have to be faulted in for every frame.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    reelgate::server::DecodeService service(serverId, clientPid);
    std::string error;
    if (!service.Open(&error)) {
        std::fprintf(stderr, "reelgateServer: %s\n", error.c_str());
        return 1;
    }
    return service.Run();
}
