// The one process-wide decode queue and the pool of decode-server processes it owns. Frame
// requests wait in a first-in-first-out queue until a host worker run (Threaded Work suite)
// takes them; each is looked up in the host's frame cache, else decoded by a borrowed server
// and copied into a new host frame that goes to the cache. The same pool lends servers for
// single commands through ServerLease.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <set>
#include <string>

#include "outside/mediahost/HostApi.h"
#include "outside/mediahost/HostCore.h"
#include "reelgate/core/ClipRecord.h"
#include "reelgate/core/FrameRequest.h"

namespace reelgate {

// One server process owned by the pool, and the file it last served.
struct IdleServer {
    int32_t serverId = 0;
    uint8_t* commandView = nullptr;
    char path[4096] = {};
    int64_t fileId = 0;
};

class VEDDecodeQueue {
public:
    static constexpr uint32_t kNoInterface = 0xA00A0001;
    static const uint8_t kInterfaceId[16];
    static const uint8_t kUnknownInterfaceId[16];

    int32_t AddRef();
    int32_t Release();
    // The release of a plug-in let go without shutdown, whose host may be gone already: from
    // now on the queue calls nothing of the host. Its last release ends the queued requests
    // and the idle servers, and leaves the worker's registration to the host.
    int32_t ReleaseWithoutHost();
    uint32_t QueryInterface(const uint8_t* interfaceId, void** out);
    // Stores the queue itself into `out` and adds a reference the caller releases.
    void Self(VEDDecodeQueue** out);

    void AddRequest(const FrameRequest& request);
    bool RequestPending(const FrameRequest& request);
    void CancelRequest(const FrameRequest& request);
    void CancelAllMatching(int64_t fileId);
    // Decodes on the calling thread; with `out` the caller gets the frame and owns it.
    void ProcessRequest(FrameRequest& request, HostFrame* out);

    IdleServer* RetrieveOrCreateIdleServer(int64_t fileId, const std::u16string& path);
    void ReturnIdleServer(IdleServer* server);
    void ShutdownIdleServers();
    void QuietFileInIdleServers(const ClipRecord& record);

    // The worker run the host calls.
    void ProcessCallback();

    // What tests observe.
    size_t QueuedRequestCount();
    int32_t LaunchedServerCount();
    size_t IdleServerCount();
    uint32_t Limit() const { return limit_; }

private:
    friend VEDDecodeQueue* GetDecodeQueue();
    VEDDecodeQueue();
    ~VEDDecodeQueue();
    void WakeWorker();  // with the request lock held
    void CancelAllAndWaitForCompletion();

    std::deque<FrameRequest> requests_;
    qelvcore::threads::Gate idleGate_;
    int32_t registrationId_ = 0;
    Qbx::CriticalSection requestLock_;
    Qbx::CriticalSection serverLock_;
    qelvcore::threads::Gate serverGate_;
    int32_t launched_ = 0;
    uint32_t runsInFlight_ = 0;
    std::multiset<int64_t> inProgress_;
    std::atomic<int32_t> nextServerId_{0};
    std::deque<IdleServer*> idle_;
    uint32_t limit_ = 1;
};

// The queue with one reference added; made when none exists.
VEDDecodeQueue* GetDecodeQueue();

// A server borrowed for one scope.
class ServerLease {
public:
    ServerLease(int64_t fileId, const std::u16string& path);
    ~ServerLease();
    ServerLease(const ServerLease&) = delete;
    ServerLease& operator=(const ServerLease&) = delete;
    // The borrowed server's id; 0 when none could be had.
    int32_t ServerId() const { return server_ ? server_->serverId : 0; }
    bool HasServer() const { return server_ != nullptr; }

private:
    IdleServer* server_ = nullptr;
};

}  // namespace reelgate
