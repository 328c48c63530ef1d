/*
 * Runs frame decodes in a limited number of server processes, through one queue object shared by
 * the process. AddRequest lists a request and asks the host for a worker run; each run takes one
 * request, borrows a server, copies the reply into a host frame and puts it in the host's cache.
 * requestLock_ guards the requests, the files in progress and the run count, while serverLock_
 * guards the idle list and the launched count. Two gates let callers wait for running decodes and
 * for a free server. The object lives in static storage, built and destroyed by its reference
 * count.
 */
#include "reelgate/core/VEDDecodeQueue.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "reelgate/core/DecodeServerClient.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/ServerProtocol.h"
#include "reelgate/core/SuiteCache.h"

namespace reelgate {

// {C3821FB1-A4CB-453B-B152-9D9CA7B8DEF3} and {4F9CB3F7-C5DF-4F33-B5A5-784CDF9C3FB9}, in the
// in-memory order of interface ids (first three groups little-endian).
const uint8_t VEDDecodeQueue::kInterfaceId[16] = {0xB1, 0x1F, 0x82, 0xC3, 0xCB, 0xA4, 0x3B, 0x45,
                                                  0xB1, 0x52, 0x9D, 0x9C, 0xA7, 0xB8, 0xDE, 0xF3};
const uint8_t VEDDecodeQueue::kUnknownInterfaceId[16] = {0xF7, 0xB3, 0x9C, 0x4F, 0xDF, 0xC5, 0x33, 0x4F,
                                                         0xB5, 0xA5, 0x78, 0x4C, 0xDF, 0x9C, 0x3F, 0xB9};

namespace {

// Count while no object exists. It is so far below zero that callers adding their references at
// the same time cannot make it look like a live object.
constexpr int32_t kAbsent = -10000000;
std::atomic<int32_t> g_refs{kAbsent};
std::atomic<bool> g_hostGone{false};
alignas(VEDDecodeQueue) unsigned char g_storage[sizeof(VEDDecodeQueue)];

std::mutex& HolderLock() {
    static std::mutex lock;
    return lock;
}

// The object is created by placement new in a byte array, so the pointer has to be laundered
// before use.
VEDDecodeQueue* Stored() { return std::launder(reinterpret_cast<VEDDecodeQueue*>(g_storage)); }

void WorkerCallback(void* context, int32_t) {
    if (context) static_cast<VEDDecodeQueue*>(context)->ProcessCallback();
}

// 1 in a headless host of application type 1, else the number of processors.
uint32_t ConcurrencyLimit() {
    // The limit bounds both the worker runs in flight and the launched servers.
    if (Zud::GetApplicationType() == 1 && Zud::GetIsHeadless()) return 1;
    return std::max<uint32_t>(1, qelvcore::utility::CPUCount());
}

int32_t BytesPerPixel(int32_t format) {
    if (format == kHostPixelFormatBGRX32f) return 16;
    if (format == kHostPixelFormatBGRX8u) return 4;
    return 0;
}

void MirrorRows(uint8_t* pixels, int32_t rowBytes, int32_t width, int32_t height, int32_t bpp) {
    uint8_t tmp[16];
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = pixels + int64_t(y) * rowBytes;
        // Swaps inwards from both ends: a row of 5 pixels exchanges 0 with 4 and 1 with 3, and
        // pixel 2 stays. The 16-byte buffer fits the largest pixel format.
        for (int32_t l = 0, r = width - 1; l < r; ++l, --r) {
            std::memcpy(tmp, row + int64_t(l) * bpp, bpp);
            std::memcpy(row + int64_t(l) * bpp, row + int64_t(r) * bpp, bpp);
            std::memcpy(row + int64_t(r) * bpp, tmp, bpp);
        }
    }
}

}  // namespace

VEDDecodeQueue* GetDecodeQueue() {
    // The first call moves the count from -10000000 to -9999999, which is negative, so it builds
    // the object and adds 10000000, giving 1. AddRef makes 2, and dropping the provisional
    // reference leaves the caller's 1.
    if (g_refs.fetch_add(1) + 1 < 0) {
        std::lock_guard<std::mutex> lock(HolderLock());
        // Tested again under the lock, because another caller may have built the object while this
        // one waited.
        if (g_refs.load() < 0) {
            new (g_storage) VEDDecodeQueue();
            // Added rather than stored, so references counted by callers waiting at the lock are
            // kept. It follows construction, so a count above zero means a finished object.
            g_refs.fetch_add(-kAbsent);
        }
    }
    VEDDecodeQueue* q = Stored();
    q->AddRef();
    g_refs.fetch_sub(1);
    return q;
}

int32_t VEDDecodeQueue::AddRef() { return g_refs.fetch_add(1) + 1; }

int32_t VEDDecodeQueue::Release() {
    const int32_t now = g_refs.fetch_sub(1) - 1;
    if (now != 0) return now;
    std::lock_guard<std::mutex> lock(HolderLock());
    int32_t expected = 0;
    // If someone took a reference since the count reached 0, the exchange fails and the object
    // lives on. Otherwise the count turns negative before destruction, and newcomers wait at the
    // lock until it is over.
    if (g_refs.compare_exchange_strong(expected, kAbsent)) {
        Stored()->~VEDDecodeQueue();
        std::memset(g_storage, 0, sizeof g_storage);
    }
    return 0;
}

int32_t VEDDecodeQueue::ReleaseWithoutHost() {
    // Set before the release, since that may run the destructor, which then leaves out the call to
    // unregister with the host.
    g_hostGone.store(true);
    return Release();
}

uint32_t VEDDecodeQueue::QueryInterface(const uint8_t* id, void** out) {
    if (!out) return kNoInterface;
    if (id && (std::memcmp(id, kInterfaceId, 16) == 0 || std::memcmp(id, kUnknownInterfaceId, 16) == 0)) {
        *out = this;
        AddRef();
        return 0;
    }
    *out = nullptr;
    return kNoInterface;
}

void VEDDecodeQueue::Self(VEDDecodeQueue** out) {
    if (!out) return;
    *out = this;
    AddRef();
}

VEDDecodeQueue::VEDDecodeQueue() : limit_(ConcurrencyLimit()) {
    // A registration id of 0 means there are no worker runs: WakeWorker then does nothing and
    // requests remain listed.
    if (HasThreadedWorkSuite())
        if (const HostThreadedWorkSuite* work = GetThreadedWorkSuite())
            if (work->registerCallback(WorkerCallback, this, &registrationId_) != 0) registrationId_ = 0;
    // Nothing is decoding yet and servers may be launched, so neither gate should hold a caller
    // back.
    idleGate_.Open();
    serverGate_.Open();
}

VEDDecodeQueue::~VEDDecodeQueue() {
    // The wait comes before the shutdown because a server still lent to a decode is not in the
    // idle list and would be missed.
    CancelAllAndWaitForCompletion();
    ShutdownIdleServers();
    if (registrationId_ != 0 && !g_hostGone.load()) {
        // The host drops queued runs and waits for running ones, so no run outlives the locks.
        if (const HostThreadedWorkSuite* work = GetThreadedWorkSuite()) work->unregisterCallback(registrationId_);
        registrationId_ = 0;
    }
}

void VEDDecodeQueue::CancelAllAndWaitForCompletion() {
    {
        Qbx::CriticalSectionLock lock(requestLock_, "VEDDecodeQueue::CancelAllAndWaitForCompletion1");
        requests_.clear();
    }
    idleGate_.Wait(-1);
}

void VEDDecodeQueue::AddRequest(const FrameRequest& request) {
    Qbx::CriticalSectionLock lock(requestLock_, "VEDDecodeQueue::AddRequest");
    // RequestPending takes requestLock_ again on the same thread, so the lock has to be
    // re-entrant. A request already being decoded is no longer in the list and does not count as
    // pending.
    if (RequestPending(request)) return;
    requests_.push_back(request);
    WakeWorker();
}

bool VEDDecodeQueue::RequestPending(const FrameRequest& request) {
    Qbx::CriticalSectionLock lock(requestLock_, "VEDDecodeQueue::RequestPending");
    for (const FrameRequest& r : requests_)
        if (r.SameRequest(request)) return true;
    return false;
}

void VEDDecodeQueue::CancelRequest(const FrameRequest& request) {
    Qbx::CriticalSectionLock lock(requestLock_, "VEDDecodeQueue::CancelRequest");
    // One match is enough, as AddRequest admits no duplicates. A decode that has started is not
    // stopped.
    for (auto it = requests_.begin(); it != requests_.end(); ++it)
        if (it->SameRequest(request)) {
            requests_.erase(it);
            return;
        }
}

void VEDDecodeQueue::CancelAllMatching(int64_t fileId) {
    size_t busy = 0;
    {
        Qbx::CriticalSectionLock lock(requestLock_, "VEDDecodeQueue::CancelAllMatching");
        std::erase_if(requests_, [&](const FrameRequest& r) { return r.fileId == fileId; });
        busy = inProgress_.count(fileId);
    }
    // Waits outside the lock, which the running decode needs in order to finish. The gate covers
    // all files, so decodes of other files can prolong the wait.
    if (busy) idleGate_.Wait(-1);
}

void VEDDecodeQueue::WakeWorker() {
    // The caller must hold requestLock_, which guards runsInFlight_. With a limit of 4 and ten
    // requests, four runs start and each one's end asks for the next.
    if (registrationId_ == 0 || !HasThreadedWorkSuite() || runsInFlight_ >= limit_) return;
    const HostThreadedWorkSuite* work = GetThreadedWorkSuite();
    if (!work || work->queueThreadedWork(registrationId_) != 0) return;
    ++runsInFlight_;
}

void VEDDecodeQueue::ProcessCallback() {
    // Closing the gate after taking the request would let a canceller find it gone from the list
    // while the gate still stood open.
    idleGate_.Close();
    bool taken = false;
    FrameRequest request;
    {
        Qbx::CriticalSectionLock lock(requestLock_, "VEDDecodeQueue::ProcessCallback1");
        // The list may be empty here, when the request was cancelled after its run had been
        // queued.
        if (!requests_.empty()) {
            request = requests_.front();
            requests_.pop_front();
            inProgress_.insert(request.fileId);
            taken = true;
        }
    }
    if (taken) {
        ProcessRequest(request, nullptr);
        Qbx::CriticalSectionLock lock(requestLock_, "VEDDecodeQueue::ProcessCallback2");
        auto it = inProgress_.find(request.fileId);
        // Erases a single entry, since two runs can be decoding the same file and the other must
        // stay counted.
        if (it != inProgress_.end()) inProgress_.erase(it);
    }
    Qbx::CriticalSectionLock lock(requestLock_, "VEDDecodeQueue::ProcessCallback2");
    // Lowered before WakeWorker, which would otherwise still see the limit reached and leave the
    // remaining requests without a run.
    if (runsInFlight_ > 0) --runsInFlight_;
    if (inProgress_.empty()) idleGate_.Open();
    if (!requests_.empty()) WakeWorker();
}

// With a place in `out` the frame goes to the caller and is not added to the cache; without one
// the cache is its only destination. Failures return no frame and report nothing.
void VEDDecodeQueue::ProcessRequest(FrameRequest& request, HostFrame* out) {
    const HostPPixSuite* ppix = GetPPixSuite();
    const HostPPixCacheSuite* cache = GetPPixCacheSuite();
    const HostPPixCreator2Suite* creator = GetPPixCreator2Suite();
    const HostImageProcessingSuite* imaging = GetImageProcessingSuite();
    if (!ppix || !creator || !imaging) return;
    const int32_t importerId = static_cast<int32_t>(request.fileId);

    if (request.fileId != 0 && cache) {
        HostFrameFormat format{request.width, request.height, request.pixelFormat};
        HostFrame found = nullptr;
        if (cache->getFrameFromCache(importerId, 0, request.frameNumber, 1, &format, &found,
                                     request.settings.bytes.data(), SourceSettings::kSize) >= 0 && found) {
            if (out) *out = found;
            else ppix->dispose(found);
            return;
        }
    }

    HostFrame frame = nullptr;
    if (creator->createPPix(&frame, 2, request.pixelFormat, request.width, request.height, 0, 0,
                            request.aspectNumerator, request.aspectDenominator) < 0 || !frame)
        return;
    char* address = nullptr;
    int32_t rowBytes = 0;
    ppix->getPixels(frame, 2, &address);
    ppix->getRowBytes(frame, &rowBytes);
    if (!address || rowBytes == 0) {
        ppix->dispose(frame);
        return;
    }
    // Has to precede the copy of the render block into the command. A height of 1080 with rows of
    // 7680 bytes gives a buffer size of 8294400.
    le::PutI32(&request.render[render::kRowBytes], rowBytes);
    le::PutI32(&request.render[render::kBufferSize], rowBytes * request.height);

    ServerCommand block;
    block.SetPath(request.path);
    block.SetFileId(request.fileId);
    block.SetI32(cmd::kFrameIndex, request.frameNumber);
    std::memcpy(&block.bytes[cmd::kRender], request.render.data(), render::kSize);
    block.SetI32(cmd::kModeWord, request.modeWord);
    block.SetI32(cmd::kWidth, request.width);
    block.SetI32(cmd::kHeight, request.height);
    std::memcpy(&block.bytes[cmd::kImage], request.settings.Image(), image::kSize);
    block.SetI32(cmd::kLookFlag, request.settings.LookFlag() ? 1 : 0);
    block.SetI32(cmd::kHdrTrack, request.settings.HdrTrack());
    le::PutF32(&block.bytes[cmd::kHdrBlend], request.settings.HdrBlend());
    block.SetCode(kServerDecodeFrame);

    // May block until another decode returns its server. From here on each exit must return the
    // server exactly once.
    IdleServer* server = RetrieveOrCreateIdleServer(request.fileId, request.path);
    if (!server) {
        ppix->dispose(frame);
        return;
    }
    ServerReply reply;
    if (!SendCommandToServer(server->serverId, block, &reply) || !reply.data || reply.Status() != 0) {
        ppix->dispose(frame);
        ReturnIdleServer(server);
        return;
    }

    // The reply is checked against the mapped section and the request before any pixel is read.
    const int32_t bpp = BytesPerPixel(request.pixelFormat);
    const int32_t sourceRowBytes = le::I32(reply.data + reply::kRowBytes);
    const int64_t start = int64_t(reply::kPayloadBase) + le::I32(reply.data + reply::kPayloadOffset);
    const int64_t rowLength = int64_t(request.width) * (bpp ? bpp : 4);
    // The last row counts by its pixels, not its full stride: 1080 rows of 7680 bytes at a stride
    // of 8192 end 8846848 bytes after the start. The 64-bit sums keep large reply values from
    // wrapping.
    const int64_t end = start + int64_t(sourceRowBytes) * (request.height - 1) + rowLength;
    if (sourceRowBytes < rowLength || start < int64_t(reply::kPayloadBase) || end > int64_t(reply.size)) {
        ppix->dispose(frame);
        ReturnIdleServer(server);
        return;
    }
    const bool orient = request.settings.UseCameraOrientation();
    char* destination = address;
    int32_t step = rowBytes;
    // Flips during the copy by starting at the last row and stepping backwards: of 1080 rows,
    // source row 0 lands in row 1079.
    if (orient && reply.data[reply::kFlip]) {
        destination = address + int64_t(request.height - 1) * rowBytes;
        step = -rowBytes;
    }
    const int32_t copied = imaging->copyPixels(
        request.pixelFormat, request.width, request.height, sourceRowBytes, 0,
        reinterpret_cast<const char*>(reply.data + start), request.pixelFormat, request.width,
        request.height, step, 0, destination, 3);
    if (orient && reply.data[reply::kMirror] && bpp)
        MirrorRows(reinterpret_cast<uint8_t*>(address), rowBytes, request.width, request.height, bpp);
    // Returning the server closes its reply, so this waits until the pixels and both orientation
    // flags have been read.
    ReturnIdleServer(server);
    if (copied != 0) {
        // A copy the host refused leaves the frame unfilled: no frame rather than a blank one.
        ppix->dispose(frame);
        return;
    }
    if (out) {
        *out = frame;
        return;
    }
    if (cache)
        cache->addFrameToCache(importerId, 0, frame, request.frameNumber, request.settings.bytes.data(),
                               SourceSettings::kSize);
    ppix->dispose(frame);
}

IdleServer* VEDDecodeQueue::RetrieveOrCreateIdleServer(int64_t fileId, const std::u16string& path) {
    for (;;) {
        // Waits without holding serverLock_, which whoever returns a server needs.
        serverGate_.Wait(-1);
        IdleServer* taken = nullptr;
        bool launch = false;
        {
            Qbx::CriticalSectionLock lock(serverLock_, "VEDDecodeQueue::RetrieveOrCreateIdleServer");
            // A server last lent for the same file is preferred; failing that, the front of the
            // list, which is the most recently returned one.
            for (auto it = idle_.begin(); it != idle_.end(); ++it)
                if ((*it)->fileId == fileId && (*it)->path[0] &&
                    Qbx::MakeString((*it)->path) == path) {
                    taken = *it;
                    idle_.erase(it);
                    break;
                }
            if (!taken && !idle_.empty()) {
                taken = idle_.front();
                idle_.pop_front();
            }
            if (!taken) {
                if (launched_ < int32_t(limit_)) {
                    // The place is reserved under the lock before the launch, so simultaneous
                    // borrowers cannot exceed the limit.
                    ++launched_;
                    launch = true;
                } else {
                    // Closed under the lock that also covers returning a server, so a return
                    // cannot fall between finding none and closing the gate.
                    serverGate_.Close();
                    continue;
                }
            }
        }
        if (taken) {
            // A server whose process ended, or that left the registry, is ended and its place
            // freed, so the borrower gets a working server instead of one that fails.
            if (!ServerIsAlive(taken->serverId)) {
                ShutdownServer(taken->serverId);
                delete taken;
                Qbx::CriticalSectionLock lock(serverLock_, "VEDDecodeQueue::RetrieveOrCreateIdleServer");
                --launched_;
                serverGate_.Open();
                continue;
            }
        } else if (launch) {
            const int32_t id = nextServerId_.fetch_add(1) + 1;
            uint8_t* view = nullptr;
            if (!LaunchServer(id, &view)) {
                Qbx::CriticalSectionLock lock(serverLock_, "VEDDecodeQueue::RetrieveOrCreateIdleServer");
                // The reserved place is given up and the gate opened, so a waiting borrower can
                // try; this caller gets null.
                --launched_;
                serverGate_.Open();
                return nullptr;
            }
            taken = new IdleServer;
            taken->serverId = id;
            taken->commandView = view;
        }
        // The server now remembers the file it is lent for.
        const std::string utf8 = qelvcore::utility::UTF16to8(path);
        std::memset(taken->path, 0, sizeof taken->path);
        // A path too long for the field leaves it empty, and an empty path is never matched above.
        // The server still works, but is not preferred for this file again.
        if (utf8.size() < sizeof taken->path) std::memcpy(taken->path, utf8.data(), utf8.size());
        taken->fileId = fileId;
        return taken;
    }
}

void VEDDecodeQueue::ReturnIdleServer(IdleServer* server) {
    if (!server) return;
    // Closed before the server is listed, because from then on another thread may borrow it and
    // send its own command.
    CloseServerReply(server->serverId);
    Qbx::CriticalSectionLock lock(serverLock_, "VEDDecodeQueue::ReturnIdleServer");
    idle_.push_front(server);
    serverGate_.Open();
}

void VEDDecodeQueue::ShutdownIdleServers() {
    std::deque<IdleServer*> list;
    {
        Qbx::CriticalSectionLock lock(serverLock_, "VEDDecodeQueue::ShutdownIdleServers");
        // Taken out under the lock and shut down outside it, so other users of the lock do not
        // wait for the servers to end.
        list.swap(idle_);
    }
    for (IdleServer* s : list) {
        ShutdownServer(s->serverId);
        delete s;
    }
}

void VEDDecodeQueue::QuietFileInIdleServers(const ClipRecord& record) {
    // Held across the commands, so none of these servers can be lent out while it is being
    // addressed.
    Qbx::CriticalSectionLock lock(serverLock_, "VEDDecodeQueue::QuietFileInIdleServers");
    for (IdleServer* s : idle_) {
        ServerCommand block;
        block.SetCode(kServerQuietFile);
        block.SetPathFromRecord(record);
        SendCommandToServer(s->serverId, block, nullptr);
        CloseServerReply(s->serverId);
    }
}

size_t VEDDecodeQueue::QueuedRequestCount() {
    Qbx::CriticalSectionLock lock(requestLock_, "VEDDecodeQueue::QueuedRequestCount");
    return requests_.size();
}

int32_t VEDDecodeQueue::LaunchedServerCount() {
    Qbx::CriticalSectionLock lock(serverLock_, "VEDDecodeQueue::LaunchedServerCount");
    // Includes servers that are lent out or still starting, not just the idle ones.
    return launched_;
}

size_t VEDDecodeQueue::IdleServerCount() {
    Qbx::CriticalSectionLock lock(serverLock_, "VEDDecodeQueue::IdleServerCount");
    return idle_.size();
}

ServerLease::ServerLease(int64_t fileId, const std::u16string& path) {
    VEDDecodeQueue* q = GetDecodeQueue();
    // Blocks while the limit is reached and no server is idle. The result is null when a launch
    // fails, so holders must check it; the destructor accepts null.
    server_ = q->RetrieveOrCreateIdleServer(fileId, path);
    q->Release();
}

ServerLease::~ServerLease() {
    if (!server_) return;
    VEDDecodeQueue* q = GetDecodeQueue();
    q->ReturnIdleServer(server_);
    q->Release();
}

}  // namespace reelgate
