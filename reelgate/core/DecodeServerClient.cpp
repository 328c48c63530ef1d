#include "reelgate/core/DecodeServerClient.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "platform/process/Process.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/SuiteCache.h"

namespace reelgate {

using platform::sharedmem::NamedEvent;
using platform::sharedmem::SharedSection;

namespace {

// The registry and the settings are never destroyed: a plug-in let go without shutdown ends
// its servers from its unload guard, which may run after this file's statics are gone.
struct Registry {
    Qbx::CriticalSection lock;
    std::map<int32_t, std::shared_ptr<DecodeServer>> servers;
    std::mutex settingsLock;
    ServerSettings settings;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

std::shared_ptr<DecodeServer> Find(int32_t id) {
    Registry& r = TheRegistry();
    Qbx::CriticalSectionLock lock(r.lock, "reelgate::ServerRegistry::Find");
    auto it = r.servers.find(id);
    return it == r.servers.end() ? nullptr : it->second;
}

void Erase(int32_t id) {
    Registry& r = TheRegistry();
    Qbx::CriticalSectionLock lock(r.lock, "reelgate::ServerRegistry::Erase");
    r.servers.erase(id);
}

// Whether the server's process has ended; reaps it. Called with the record's lock held.
bool ProcessEnded(DecodeServer& s) {
    if (s.ended || s.pid <= 0) return true;
    int status = 0;
    const pid_t r = waitpid(s.pid, &status, WNOHANG);
    if (r == s.pid) s.exitStatus = status;
    if (r == s.pid || (r < 0 && errno == ECHILD)) s.ended = true;
    return s.ended;
}

void Kill(DecodeServer& s) {
    if (s.ended || s.pid <= 0) return;
    kill(s.pid, SIGKILL);
    waitpid(s.pid, nullptr, 0);
    s.ended = true;
}

enum class Wait { kAnswered, kEnded, kTimedOut };

// Hands the block to the server and waits for its event or its end, at most the time-out.
// The process's end wins when both happened.
Wait Exchange(DecodeServer& s, const ServerCommand& block) {
    std::memcpy(s.command.data(), block.bytes.data(), cmd::kSize);
    s.clientEvent.set();
    const auto deadline = std::chrono::steady_clock::now() + GetServerSettings().replyTimeout;
    for (;;) {
        const bool set = s.serverEvent.wait(std::chrono::milliseconds(20));
        if (ProcessEnded(s)) return Wait::kEnded;
        if (set) {
            s.serverEvent.reset();
            return Wait::kAnswered;
        }
        if (std::chrono::steady_clock::now() >= deadline) return Wait::kTimedOut;
    }
}

// Closes the reply's mapping; the reply is gone with it. The caller holds the server's lock.
void ForgetReply(DecodeServer& s) {
    s.data.close();
    s.replyData = nullptr;
    s.replySize = 0;
}

// Ends a server that is out of the registry (or never entered it): quit, or kill when it does
// not end; closes and removes every shared object.
void Dispose(DecodeServer& s) {
    Qbx::CriticalSectionLock lock(s.lock, "reelgate::DisposeServer");
    ForgetReply(s);
    s.whole.close();
    if (s.command.valid() && !ProcessEnded(s)) {
        ServerCommand quit;
        quit.SetCode(kServerQuit);
        if (Exchange(s, quit) != Wait::kEnded) Kill(s);
    }
    Kill(s);
    s.clientEvent.close();
    s.serverEvent.close();
    s.command.close();
    // A server that was killed leaves its data section behind.
    if (!s.dataName.empty()) SharedSection::unlink(s.dataName);
}

// Why a clip cannot be decoded, said through the host's error suite: the same text is not said
// again while nothing started well since (each frame of a clip would say it anew).
void SayServerFailure(const std::string& why, bool startedWell = false) {
    static std::mutex lock;
    static std::string last;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (startedWell || why == last) {
            if (startedWell) last.clear();
            return;
        }
        last = why;
    }
    PostHostEvent(3,
                  qelvcore::config::Localize("$$$/Flumen/VEDImporter/DecodeServerFailureTitle=Clip Decoding Failure"),
                  qelvcore::config::Localize("$$$/Flumen/VEDImporter/DecodeServerFailure=The clip cannot be decoded: ") +
                      why);
}

// Why a server that was to answer the hello command ended first.
std::string EndedEarly(const DecodeServer& s, const std::string& program) {
    const int status = s.exitStatus;
    if (s.timedOut)
        return "the decode server " + program + " did not answer within " +
               std::to_string(GetServerSettings().replyTimeout.count()) + " ms";
    if (WIFEXITED(status) && WEXITSTATUS(status) == kServerExitNoRoom) {
        const std::filesystem::path folder = platform::sharedmem::objectPath(s.dataName).parent_path();
        return "the decode server has no room for its replies (" + std::to_string(reply::kFixedSize) + " bytes) in " +
               folder.string() + ": " + std::strerror(ENOSPC);
    }
    if (WIFEXITED(status))
        return "the decode server " + program + " ended with exit code " + std::to_string(WEXITSTATUS(status)) +
               " before it answered";
    if (WIFSIGNALED(status))
        return "the decode server " + program + " was ended by signal " + std::to_string(WTERMSIG(status)) +
               " before it answered";
    return "the decode server " + program + " did not answer";
}

}  // namespace

void SetServerSettings(const ServerSettings& settings) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.settingsLock);
    r.settings = settings;
}

ServerSettings GetServerSettings() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.settingsLock);
    return r.settings;
}

int32_t ServerReply::Status() const { return data && size >= 4 ? le::I32(data) : -1; }

std::string ReplyFrameText(const ServerReply& reply) {
    if (reply.Status() != 0 || reply.size < reply::kFixedSize) return {};
    const uint8_t* text = reply.data + reply::kText;
    size_t n = 0;
    while (n < reply::kTextSize - 1 && text[n]) ++n;
    return std::string(reinterpret_cast<const char*>(text), n);
}

bool ReplyAudioSamples(const ServerReply& reply, int32_t requested, const uint8_t** samples, int32_t* count) {
    if (reply.Status() != 0 || reply.size < reply::kFixedSize || !samples || !count) return false;
    const int32_t n = le::I32(reply.data + reply::kSampleCount);
    const int64_t start = int64_t(reply::kPayloadBase) + le::I32(reply.data + reply::kPayloadOffset);
    if (n < 0 || n > requested || start < int64_t(reply::kPayloadBase) ||
        start + int64_t(n) * 4 > int64_t(reply.size))
        return false;
    *samples = reply.data + start;
    *count = n;
    return true;
}

std::string GetServerExecutablePath() {
    const std::string set = GetServerSettings().program;
    if (!set.empty()) return set;
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&GetServerExecutablePath), &info) || !info.dli_fname) return {};
    const std::filesystem::path self = std::filesystem::absolute(info.dli_fname);
    return (self.parent_path() / ".." / ".." / "reelgateServer").string();
}

bool SendCommandToServerDirect(DecodeServer* server, const ServerCommand& block) {
    if (!server) return false;
    Qbx::CriticalSectionLock lock(server->lock, "reelgate::SendCommandToServerDirect");
    if (!server->command.valid()) return false;
    const Wait w = Exchange(*server, block);
    if (w == Wait::kEnded) return block.Code() == kServerQuit;
    if (w == Wait::kTimedOut) {
        Kill(*server);  // a server that does not answer is ended; its command failed
        server->timedOut = true;
        return block.Code() == kServerQuit;
    }
    return true;
}

bool SendHelloCommand(DecodeServer* server) {
    ServerCommand hello;
    hello.SetCode(kServerHello);
    le::PutU32(&hello.bytes[cmd::kClientPid], static_cast<uint32_t>(getpid()));
    return SendCommandToServerDirect(server, hello);
}

bool SendQuitCommand(DecodeServer* server) {
    ServerCommand quit;
    quit.SetCode(kServerQuit);
    return SendCommandToServerDirect(server, quit);
}

bool LaunchServer(int32_t serverId, uint8_t** commandView) {
    auto s = std::make_shared<DecodeServer>();
    const std::string clientEvent = MakeClientEventName(serverId);
    const std::string serverEvent = MakeServerEventName(serverId);
    const std::string commandMap = MakeCommandMapName(serverId);
    // Each failure is said (a full /dev/shm, a folder of sections that cannot be had, a server
    // that cannot start or ends first); the shared objects go with the record.
    std::string error;
    if (!NamedEvent::create(clientEvent, s->clientEvent, &error) ||
        !NamedEvent::create(serverEvent, s->serverEvent, &error) ||
        !SharedSection::create(commandMap, cmd::kSize, s->command, &error)) {
        SayServerFailure("the decode server's shared memory cannot be made: " + error);
        return false;
    }
    s->dataName = MakeDataMapName(serverId);
    const std::string program = GetServerExecutablePath();
    const auto pid = platform::process::spawn(
        program, {MakeServerArgument(serverId, static_cast<uint32_t>(getpid()))}, {}, &error);
    if (!pid) {
        SayServerFailure("the decode server " + program + " cannot be started: " + error);
        return false;
    }
    s->pid = *pid;
    if (!SendHelloCommand(s.get())) {
        {
            Qbx::CriticalSectionLock lock(s->lock, "reelgate::LaunchServer");
            ProcessEnded(*s);
            error = EndedEarly(*s, program);
        }
        Dispose(*s);
        SayServerFailure(error);
        return false;
    }
    SayServerFailure({}, true);
    // The server holds the events and the command section open now; their names go at once,
    // so nothing is left behind should this process end without shutting the server down.
    for (const std::string& name : {clientEvent, serverEvent, commandMap}) SharedSection::unlink(name);
    s->clientEvent.keepName();
    s->serverEvent.keepName();
    s->command.keepName();
    if (commandView) *commandView = s->command.data();
    Registry& r = TheRegistry();
    Qbx::CriticalSectionLock lock(r.lock, "reelgate::LaunchServer");
    r.servers[serverId] = std::move(s);
    return true;
}

int32_t OpenDataFileMapping(DecodeServer* server, int32_t) {
    Qbx::CriticalSectionLock lock(server->lock, "reelgate::OpenDataFileMapping");
    ForgetReply(*server);
    // Every reply is looked up by its name again: refused unless the section is our user's
    // alone and holds the fixed part.
    if (!SharedSection::open(server->dataName, false, reply::kFixedSize, server->data)) return -1;
    const uint64_t announced = le::U64(server->data.data() + reply::kTotalSize);
    if (announced <= reply::kFixedSize) {
        server->replyData = server->data.data();
        server->replySize = server->data.size();
        return 0;
    }
    // A size beyond the section's end is refused before anything past the fixed part is read.
    if (announced > server->data.objectSize()) return -1;
    const size_t size = static_cast<size_t>(announced);
    if (!server->whole.valid() || server->whole.size() < size || server->whole.objectSize() < size) {
        server->whole.close();
        if (!SharedSection::open(server->dataName, false, size, server->whole)) return -1;
    }
    server->replyData = server->whole.data();
    server->replySize = size;
    return 0;
}

int32_t CloseDataFileMapping(DecodeServer* server) {
    if (!server) return 0;
    Qbx::CriticalSectionLock lock(server->lock, "reelgate::CloseDataFileMapping");
    ForgetReply(*server);
    return 0;
}

bool SendCommandToServer(int32_t serverId, const ServerCommand& block, ServerReply* out) {
    std::shared_ptr<DecodeServer> s = Find(serverId);
    if (!s) return false;
    if (!SendCommandToServerDirect(s.get(), block)) {
        // A server that timed out was killed; it leaves the registry at once. One that ended
        // by itself stays registered until the pool ends it.
        bool timedOut = false;
        {
            Qbx::CriticalSectionLock lock(s->lock, "reelgate::SendCommandToServer");
            timedOut = s->timedOut;
        }
        if (timedOut) {
            Erase(serverId);
            Dispose(*s);
        }
        return false;
    }
    if (OpenDataFileMapping(s.get(), serverId) != 0) {
        Erase(serverId);
        Dispose(*s);
        return false;
    }
    // A failed reply may say why (a frame the server has no room for); that is said through the
    // host's error suite once the server's lock is let go, so the host may call the plug-in. A
    // failed save's reason is the save's own to say, under its own title ("Save to VMD failed").
    std::string why;
    {
        Qbx::CriticalSectionLock lock(s->lock, "reelgate::SendCommandToServer");
        const ServerReply reply{s->replyData, s->replySize};
        if (reply.Status() != 0 && reply.size >= reply::kFixedSize && reply.data[reply::kText] != 0)
            why.assign(reinterpret_cast<const char*>(reply.data + reply::kText),
                       strnlen(reinterpret_cast<const char*>(reply.data + reply::kText), reply::kTextSize - 1));
        if (out) *out = reply;
    }
    if (!why.empty() && block.Code() != kServerSaveVMD) SayServerFailure(why);
    return true;
}

void SayClipFailure(const std::string& why) { SayServerFailure(why); }

void CloseServerReply(int32_t serverId) {
    if (std::shared_ptr<DecodeServer> s = Find(serverId)) CloseDataFileMapping(s.get());
}

bool ShutdownServer(int32_t serverId) {
    std::shared_ptr<DecodeServer> s = Find(serverId);
    if (!s) return false;
    Dispose(*s);
    Erase(serverId);
    return true;
}

bool ServerIsAlive(int32_t serverId) {
    std::shared_ptr<DecodeServer> s = Find(serverId);
    if (!s) return false;
    Qbx::CriticalSectionLock lock(s->lock, "reelgate::ServerIsAlive");
    return !ProcessEnded(*s);
}

pid_t ServerProcessId(int32_t serverId) {
    std::shared_ptr<DecodeServer> s = Find(serverId);
    return s ? s->pid : 0;
}

}  // namespace reelgate
