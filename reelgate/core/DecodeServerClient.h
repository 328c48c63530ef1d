// The client side of the decode-server protocol: starting a server process, sending it one
// command at a time through the command section and the two events, opening its reply, and
// the process-wide registry of running servers.
//
// Peers are not trusted: a wait for a server ends after the reply time-out (the server is then
// ended and unregistered); a reply section must belong to our user alone and hold the size it
// announces; sections and events are created 0600 and exclusively, and their names are removed
// as soon as the server holds them open.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "outside/mediahost/HostCore.h"
#include "platform/sharedmem/SharedMemory.h"
#include "reelgate/core/ServerProtocol.h"

namespace reelgate {

struct ServerSettings {
    // How long a command may wait for its server.
    std::chrono::milliseconds replyTimeout{30000};
    // The server program; empty: "reelgateServer" two folders above the plug-in's own.
    std::string program;
};
void SetServerSettings(const ServerSettings& settings);
ServerSettings GetServerSettings();

// One running server.
struct DecodeServer {
    pid_t pid = 0;
    bool ended = false;     // the process has been reaped
    bool timedOut = false;  // it was ended for not answering in time
    int exitStatus = 0;     // as waitpid gave it, once reaped (not when killed here)
    platform::sharedmem::NamedEvent clientEvent, serverEvent;
    platform::sharedmem::SharedSection command;
    Qbx::CriticalSection lock;
    platform::sharedmem::SharedSection data;  // the first view of the open reply, if any
    // The whole data section as the last reply larger than the fixed part announced it. It stays
    // mapped from one reply to the next: mapped anew for every reply, every page of a frame's
    // pixels would be faulted in again.
    platform::sharedmem::SharedSection whole;
    const uint8_t* replyData = nullptr;  // the open reply: the first view or the whole section
    size_t replySize = 0;
    std::string dataName;
};

// A reply as mapped: the bytes stay valid until the reply is closed.
struct ServerReply {
    const uint8_t* data = nullptr;
    size_t size = 0;
    int32_t Status() const;
};

// Reading a reply's variable parts, checked against the mapped section and the request first.
// The frame text (command 8): the bytes before the first zero of its 256-byte field, at most
// 255; empty for a failed reply.
std::string ReplyFrameText(const ServerReply& reply);
// The audio samples (command 6): false unless the reply succeeded, its count of 32-bit samples
// lies in 0 to `maxSamples` (what the request can take: sample frames asked for times channels)
// and the samples lie inside the section.
bool ReplyAudioSamples(const ServerReply& reply, int32_t maxSamples, const uint8_t** samples, int32_t* count);

std::string GetServerExecutablePath();

bool LaunchServer(int32_t serverId, uint8_t** commandView);
bool SendCommandToServer(int32_t serverId, const ServerCommand& block, ServerReply* reply);
bool SendCommandToServerDirect(DecodeServer* server, const ServerCommand& block);
bool SendHelloCommand(DecodeServer* server);
bool SendQuitCommand(DecodeServer* server);
int32_t OpenDataFileMapping(DecodeServer* server, int32_t serverId);
int32_t CloseDataFileMapping(DecodeServer* server);
void CloseServerReply(int32_t serverId);
// Why a clip cannot be opened or decoded, said through the host's error suite as a failed
// reply's reason is ("Clip Decoding Failure"; the same text not again until a server starts well).
void SayClipFailure(const std::string& why);
bool ShutdownServer(int32_t serverId);

// True when the id is registered and its process has not ended.
bool ServerIsAlive(int32_t serverId);
// The process id of a registered server (0 when not registered); for tests and diagnostics.
pid_t ServerProcessId(int32_t serverId);

}  // namespace reelgate
