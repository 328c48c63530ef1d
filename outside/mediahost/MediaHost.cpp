#include "outside/mediahost/MediaHost.h"

#include <dlfcn.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

struct HostFrameData {
    std::atomic<int32_t> refs{1};
    int32_t format = 0, width = 0, height = 0, rowBytes = 0, aspectNum = 1, aspectDen = 1;
    uint8_t* pixels = nullptr;
    size_t bytes = 0, alignment = 0;
};

namespace mediahost {

namespace {

std::atomic<int> g_liveFrames{0};

int32_t BytesPerPixel(int32_t format) { return format == kHostPixelFormatBGRX32f ? 16 : 4; }

// The host's frame memory: the pixels of a frame that goes away are kept (up to kKeptBytes)
// for the next frame of the same size and alignment, as a host's frame allocator keeps them,
// instead of taking fresh pages from the system, each faulted in, for every frame. Frames may
// outlive the host, so the pool lives as long as the process.
class FrameMemory {
public:
    static FrameMemory& Instance() {
        static FrameMemory* memory = new FrameMemory;  // never destroyed: frames may go at exit
        return *memory;
    }
    uint8_t* Take(size_t bytes, size_t alignment) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = kept_.find({bytes, alignment});
            if (it != kept_.end()) {
                uint8_t* p = it->second;
                kept_.erase(it);
                keptBytes_ -= bytes;
                return p;
            }
        }
        return static_cast<uint8_t*>(std::aligned_alloc(alignment, bytes));
    }
    void Give(uint8_t* p, size_t bytes, size_t alignment) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (keptBytes_ + bytes <= kKeptBytes) {
                kept_.emplace(std::make_pair(bytes, alignment), p);
                keptBytes_ += bytes;
                return;
            }
        }
        std::free(p);
    }

private:
    static constexpr size_t kKeptBytes = size_t{512} << 20;
    std::mutex mutex_;
    std::multimap<std::pair<size_t, size_t>, uint8_t*> kept_;
    size_t keptBytes_ = 0;
};

void AddRef(HostFrame f) { f->refs.fetch_add(1); }
void Unref(HostFrame f) {
    if (f && f->refs.fetch_sub(1) == 1) {
        FrameMemory::Instance().Give(f->pixels, f->bytes, f->alignment);
        delete f;
        g_liveFrames.fetch_sub(1);
    }
}

}  // namespace

struct HostState {
    void* plugin = nullptr;
    HostImportEntry entry = nullptr;

    HostMemoryFuncs memory{};
    HostUtilFuncs util{};
    HostFunctionTables tables{};
    HostStandardParms parms{};
    HostBasicSuite basic{};
    HostPPixSuite ppix{};
    HostPPixCreator2Suite creator{};
    HostPPixCacheSuite cache{};
    HostTimeSuite time{};
    HostErrorSuite error{};
    HostImageProcessingSuite imaging{};
    HostThreadedWorkSuite work{};
    HostAppInfoSuite appInfo{};
    HostTransmitSuite transmit{};
    void* emptySuite[8] = {};

    // Transmit: the one registration, what it wants, the frames pushed.
    void* transmitBlock = nullptr;
    HostTransmitRefresh transmitRefresh = nullptr;
    void* transmitContext = nullptr;
    int32_t transmitWanted = 1;
    int transmitEnded = 0;
    std::vector<MediaHost::TransmitPush> transmitPushes;

    mutable std::mutex mutex;
    std::map<std::string, int> acquisitions, releases;
    std::set<std::string> refused;
    int32_t appSignature = 0x5673746C;  // 'Vstl'
    int64_t ticksPerSecond = 254016000000;
    bool threadedWork = true;
    std::vector<MediaHost::Event> events;

    // Frame cache.
    using Key = std::tuple<int32_t, int32_t, std::string>;
    std::map<Key, std::vector<HostFrame>> frames;

    // Threaded work.
    struct Registration {
        HostThreadedWorkCallback callback;
        void* context;
        int running = 0;
    };
    std::map<int32_t, Registration> registrations;
    int32_t nextRegistration = 1;
    std::deque<int32_t> runs;
    std::condition_variable workChanged;
    std::vector<std::thread> workers;
    bool stopping = false;
    bool paused = false;

    void WorkerLoop();
};

namespace {

HostState* g_state = nullptr;

thread_local int32_t t_runningRegistration = 0;

HostBasicSuite* GetBasic() { return &g_state->basic; }

void* NewPtr(int32_t size) {
    if (size < 0) return nullptr;
    auto* block = static_cast<int64_t*>(std::malloc(size_t(size) + 16));
    if (!block) return nullptr;
    block[0] = size;
    return block + 2;
}
void* SetPtrSize(void* p, int32_t size) {
    if (!p) return NewPtr(size);
    auto* block = static_cast<int64_t*>(std::realloc(static_cast<int64_t*>(p) - 2, size_t(size) + 16));
    if (!block) return nullptr;
    block[0] = size;
    return block + 2;
}
int32_t GetPtrSize(void* p) { return p ? int32_t(static_cast<int64_t*>(p)[-2]) : 0; }
void DisposePtr(void* p) {
    if (p) std::free(static_cast<int64_t*>(p) - 2);
}

int32_t Acquire(const char* name, int32_t version, const void** suite) {
    HostState& s = *g_state;
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::string n = name ? name : "";
    s.acquisitions[n] += 1;
    if (s.refused.count(n)) return -1;
    const void* found = nullptr;
    if (n == "Vistrel PPix Suite" && version == 1) found = &s.ppix;
    else if (n == "Vistrel PPix Creator 2 Suite" && version == 3) found = &s.creator;
    else if (n == "Vistrel PPix Cache Suite" && version == 5) found = &s.cache;
    else if (n == "Vistrel Time Suite" && version == 1) found = &s.time;
    else if (n == "Vistrel Error Suite" && version == 3) found = &s.error;
    else if (n == "Vistrel Image Processing Suite" && version == 2) found = &s.imaging;
    else if (n == "Vistrel Threaded Work Suite" && version == 2 && s.threadedWork) found = &s.work;
    else if (n == "Flumen App Info Suite" && version == 1) found = &s.appInfo;
    else if (n == "Flumen Transmit Invocation Suite" && version == 1) found = &s.transmit;
    else if (n == "Importer File Manager Suite" && version >= 1)
        found = s.emptySuite;
    if (!found) return -1;
    *suite = found;
    return 0;
}

int32_t Release(const char* name, int32_t) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    g_state->releases[name ? name : ""] += 1;
    return 0;
}

int32_t TransmitRegister(void* block, HostTransmitRefresh refresh, void* context) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    if (!block || g_state->transmitBlock) return -1;
    g_state->transmitBlock = block, g_state->transmitRefresh = refresh, g_state->transmitContext = context;
    return 0;
}
int32_t TransmitEnd(void* block) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    if (!block || block != g_state->transmitBlock) return -1;
    g_state->transmitBlock = nullptr, g_state->transmitRefresh = nullptr, g_state->transmitContext = nullptr;
    ++g_state->transmitEnded;
    return 0;
}
int32_t TransmitQuery(void* block, int32_t* wanted) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    if (!wanted || !block || block != g_state->transmitBlock) return -1;
    *wanted = g_state->transmitWanted;
    return 0;
}
int32_t TransmitPushFrame(void* block, const void* description) {
    const auto* d = static_cast<const HostTransmitFrameDescription*>(description);
    if (!d || !d->frames || !d->frames[0]) return -1;
    HostFrame f = static_cast<HostFrame>(d->frames[0]);
    {
        std::lock_guard<std::mutex> lock(g_state->mutex);
        if (!block || block != g_state->transmitBlock) return -1;
        g_state->transmitPushes.push_back({f->width, f->height, f->format});
    }
    Unref(f);  // the host takes the pushed frame
    return 0;
}

int32_t Dispose(HostFrame f) {
    if (!f) return -1;
    Unref(f);
    return 0;
}
int32_t GetPixels(HostFrame f, int32_t, char** out) {
    if (!f || !out) return -1;
    *out = reinterpret_cast<char*>(f->pixels);
    return 0;
}
int32_t GetBounds(HostFrame f, HostRect* r) {
    if (!f || !r) return -1;
    *r = HostRect{0, 0, f->width, f->height};
    return 0;
}
int32_t GetRowBytes(HostFrame f, int32_t* out) {
    if (!f || !out) return -1;
    *out = f->rowBytes;
    return 0;
}
int32_t GetAspect(HostFrame f, int32_t* n, int32_t* d) {
    if (!f || !n || !d) return -1;
    *n = f->aspectNum, *d = f->aspectDen;
    return 0;
}
int32_t GetFormat(HostFrame f, int32_t* out) {
    if (!f || !out) return -1;
    *out = f->format;
    return 0;
}

int32_t MakeFrame(HostFrame* out, int32_t format, int32_t width, int32_t height, int32_t aspectNum,
                  int32_t aspectDen, size_t alignment) {
    if (!out || width <= 0 || height <= 0 || width > 65536 || height > 65536) return -1;
    auto* f = new HostFrameData;
    f->format = format, f->width = width, f->height = height;
    // Rows are padded to 64 bytes, so the host's row bytes differ from a tight row.
    f->rowBytes = (width * BytesPerPixel(format) + 63) / 64 * 64;
    f->aspectNum = aspectNum, f->aspectDen = aspectDen;
    const size_t size = (size_t(f->rowBytes) * height + alignment - 1) / alignment * alignment;
    f->pixels = FrameMemory::Instance().Take(size, alignment);
    f->bytes = size;
    f->alignment = alignment;
    if (!f->pixels) {
        delete f;
        return -1;
    }
    std::memset(f->pixels, 0, size);
    g_liveFrames.fetch_add(1);
    *out = f;
    return 0;
}

int32_t CreatePPix(HostFrame* out, int32_t, int32_t format, int32_t width, int32_t height, int32_t,
                   int32_t, int32_t aspectNum, int32_t aspectDen) {
    return MakeFrame(out, format, width, height, aspectNum, aspectDen, 64);
}

int32_t CreatePPixAligned(HostFrame* out, int32_t format, int32_t width, int32_t height, int32_t aspectNum,
                          int32_t aspectDen, int32_t alignment, int32_t, int32_t) {
    if (alignment < 64 || (alignment & (alignment - 1)) != 0) return -1;
    return MakeFrame(out, format, width, height, aspectNum, aspectDen, size_t(alignment));
}

std::string Prefs(const void* p, int32_t size) {
    return p && size > 0 ? std::string(static_cast<const char*>(p), size_t(size)) : std::string();
}

int32_t AddToCache(int32_t importerId, int32_t, HostFrame f, int32_t frameNumber, const void* prefs,
                   int32_t prefsSize) {
    if (!f) return -1;
    std::lock_guard<std::mutex> lock(g_state->mutex);
    AddRef(f);
    g_state->frames[{importerId, frameNumber, Prefs(prefs, prefsSize)}].push_back(f);
    return 0;
}

int32_t FindInCache(int32_t importerId, int32_t, int32_t frameNumber, int32_t count,
                    const HostFrameFormat* formats, HostFrame* out, const void* prefs, int32_t prefsSize) {
    if (!out) return -1;
    std::lock_guard<std::mutex> lock(g_state->mutex);
    auto it = g_state->frames.find({importerId, frameNumber, Prefs(prefs, prefsSize)});
    if (it == g_state->frames.end()) return -2;
    for (HostFrame f : it->second)
        for (int32_t i = 0; i < count && formats; ++i)
            if (formats[i].width == f->width && formats[i].height == f->height &&
                formats[i].pixelFormat == f->format) {
                AddRef(f);
                *out = f;
                return 0;
            }
    return -2;
}

int32_t Ticks(int64_t* out) {
    if (!out) return -1;
    *out = g_state->ticksPerSecond;
    return 0;
}

int32_t ReportError(uint32_t type, const char16_t* title, const char16_t* text) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    g_state->events.push_back({type, title ? title : u"", text ? text : u""});
    return 0;
}

int32_t CopyPixels(int32_t srcFormat, int32_t srcWidth, int32_t srcHeight, int32_t srcRowBytes, int32_t,
                   const char* src, int32_t dstFormat, int32_t dstWidth, int32_t dstHeight,
                   int32_t dstRowBytes, int32_t, char* dst, int32_t) {
    if (!src || !dst || srcFormat != dstFormat || srcWidth != dstWidth || srcHeight != dstHeight)
        return -1;
    const int64_t row = int64_t(srcWidth) * BytesPerPixel(srcFormat);
    if (srcRowBytes < row || (dstRowBytes < 0 ? -int64_t(dstRowBytes) : dstRowBytes) < row) return -1;
    for (int32_t y = 0; y < srcHeight; ++y)
        std::memcpy(dst + int64_t(y) * dstRowBytes, src + int64_t(y) * srcRowBytes, size_t(row));
    return 0;
}

int32_t RegisterWork(HostThreadedWorkCallback cb, void* ctx, int32_t* id) {
    if (!cb || !id) return -1;
    std::lock_guard<std::mutex> lock(g_state->mutex);
    const int32_t n = g_state->nextRegistration++;
    g_state->registrations[n] = HostState::Registration{cb, ctx, 0};
    *id = n;
    return 0;
}

int32_t QueueWork(int32_t id) {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    if (!g_state->registrations.count(id)) return -1;
    g_state->runs.push_back(id);
    g_state->workChanged.notify_all();
    return 0;
}

// Drops the queued runs of the registration and waits for its running ones (but for the
// caller's own run).
int32_t UnregisterWork(int32_t id) {
    std::unique_lock<std::mutex> lock(g_state->mutex);
    auto it = g_state->registrations.find(id);
    if (it == g_state->registrations.end()) return -1;
    std::erase(g_state->runs, id);
    const int own = t_runningRegistration == id ? 1 : 0;
    g_state->workChanged.wait(lock, [&] { return g_state->registrations[id].running <= own; });
    g_state->registrations.erase(id);
    g_state->workChanged.notify_all();
    return 0;
}

int32_t AppInfo(int32_t selector, void* out) {
    if (selector != 0 || !out) return -1;
    const int32_t v = g_state->appSignature;
    std::memcpy(out, &v, 4);
    return 0;
}

}  // namespace

void HostState::WorkerLoop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        workChanged.wait(lock, [&] { return stopping || (!paused && !runs.empty()); });
        if (stopping) return;
        const int32_t id = runs.front();
        runs.pop_front();
        auto it = registrations.find(id);
        if (it == registrations.end()) continue;
        Registration& r = it->second;
        ++r.running;
        const HostThreadedWorkCallback cb = r.callback;
        void* ctx = r.context;
        lock.unlock();
        t_runningRegistration = id;
        cb(ctx, id);
        t_runningRegistration = 0;
        lock.lock();
        // A run that unregistered its own callback finds its entry gone.
        if (auto done = registrations.find(id); done != registrations.end()) --done->second.running;
        workChanged.notify_all();
    }
}

MediaHost::MediaHost() : state_(std::make_unique<HostState>()) {
    HostState& s = *state_;
    g_state = &s;
    s.memory = HostMemoryFuncs{NewPtr, SetPtrSize, GetPtrSize, DisposePtr};
    s.util.getSPBasicSuite = GetBasic;
    s.tables.version = 1;
    s.tables.memFuncs = &s.memory;
    s.tables.utilFuncs = &s.util;
    s.parms.interfaceVersion = 1;
    s.parms.funcs = &s.tables;
    s.basic = HostBasicSuite{Acquire, Release};
    s.ppix = HostPPixSuite{Dispose, GetPixels, GetBounds, GetRowBytes, GetAspect, GetFormat};
    s.creator = HostPPixCreator2Suite{CreatePPix, {nullptr, nullptr}, CreatePPixAligned};
    s.cache = HostPPixCacheSuite{AddToCache, FindInCache};
    s.time = HostTimeSuite{Ticks};
    s.error = HostErrorSuite{ReportError};
    s.imaging.copyPixels = CopyPixels;
    s.work = HostThreadedWorkSuite{RegisterWork, QueueWork, UnregisterWork};
    s.appInfo = HostAppInfoSuite{AppInfo};
    s.transmit = HostTransmitSuite{TransmitRegister, TransmitEnd, TransmitQuery, TransmitPushFrame};
    const unsigned n = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) s.workers.emplace_back([&s] { s.WorkerLoop(); });
}

MediaHost::~MediaHost() {
    UnloadPlugin();
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
        state_->workChanged.notify_all();
    }
    for (std::thread& t : state_->workers) t.join();
    ClearCache();
    g_state = nullptr;
}

void MediaHost::SetTransmitWanted(bool wanted) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->transmitWanted = wanted ? 1 : 0;
}
bool MediaHost::TransmitRegistered() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->transmitBlock != nullptr;
}
std::vector<uint8_t> MediaHost::TransmitRegistrationBlock() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->transmitBlock) return {};
    const auto* b = static_cast<const uint8_t*>(state_->transmitBlock);
    return std::vector<uint8_t>(b, b + 128);
}
int MediaHost::TransmitRegistrationsEnded() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->transmitEnded;
}
std::vector<MediaHost::TransmitPush> MediaHost::TransmitPushes() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->transmitPushes;
}
bool MediaHost::RequestTransmitRefresh() {
    HostTransmitRefresh refresh = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        refresh = state_->transmitRefresh, context = state_->transmitContext;
    }
    if (!refresh) return false;
    refresh(context);
    return true;
}

bool MediaHost::LoadPlugin(const std::string& path, std::string* error) {
    UnloadPlugin();
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        if (error) *error = dlerror();
        return false;
    }
    auto entry = reinterpret_cast<HostImportEntry>(dlsym(h, "xImportEntry"));
    if (!entry) {
        if (error) *error = "no xImportEntry in " + path;
        dlclose(h);
        return false;
    }
    state_->plugin = h;
    state_->entry = entry;
    return true;
}

int32_t MediaHost::Call(int32_t selector, void* param1, void* param2) {
    if (!state_->entry) return -1;
    return state_->entry(selector, &state_->parms, param1, param2);
}

void MediaHost::UnloadPlugin() {
    if (state_->plugin) dlclose(state_->plugin);
    state_->plugin = nullptr;
    state_->entry = nullptr;
}

HostStandardParms* MediaHost::StandardParms() { return &state_->parms; }
HostBasicSuite* MediaHost::BasicSuite() { return &state_->basic; }

std::vector<MediaHost::Event> MediaHost::Events() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->events;
}

void MediaHost::SetAppSignature(int32_t fourCc) { state_->appSignature = fourCc; }
void MediaHost::SetTicksPerSecond(int64_t ticks) { state_->ticksPerSecond = ticks; }
void MediaHost::SetThreadedWorkAvailable(bool available) { state_->threadedWork = available; }
void MediaHost::RefuseSuite(const std::string& name, bool refuse) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (refuse) state_->refused.insert(name);
    else state_->refused.erase(name);
}

int MediaHost::AcquisitionsOf(const std::string& name) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->acquisitions.find(name);
    return it == state_->acquisitions.end() ? 0 : it->second;
}
int MediaHost::ReleasesOf(const std::string& name) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->releases.find(name);
    return it == state_->releases.end() ? 0 : it->second;
}
int MediaHost::LiveFrames() const { return g_liveFrames.load(); }

HostFrame MediaHost::CachedFrame(int32_t importerId, int32_t frameNumber,
                                 const std::vector<uint8_t>& preferences) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->frames.find(
        {importerId, frameNumber, std::string(preferences.begin(), preferences.end())});
    return it == state_->frames.end() || it->second.empty() ? nullptr : it->second.front();
}

int MediaHost::CachedFrameCount() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    int n = 0;
    for (auto& [key, list] : state_->frames) n += int(list.size());
    return n;
}

void MediaHost::ClearCache() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (auto& [key, list] : state_->frames)
        for (HostFrame f : list) Unref(f);
    state_->frames.clear();
}

const uint8_t* MediaHost::FramePixels(HostFrame f) { return f->pixels; }
int32_t MediaHost::FrameRowBytes(HostFrame f) { return f->rowBytes; }
int32_t MediaHost::FrameWidth(HostFrame f) { return f->width; }
int32_t MediaHost::FrameHeight(HostFrame f) { return f->height; }
int32_t MediaHost::FrameFormat(HostFrame f) { return f->format; }
void MediaHost::ReleaseFrame(HostFrame f) { Unref(f); }

void MediaHost::PauseThreadedWork(bool paused) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->paused = paused;
    state_->workChanged.notify_all();
}

int MediaHost::ThreadedWorkRegistrations() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return int(state_->registrations.size());
}

void MediaHost::WaitForThreadedWork() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->workChanged.wait(lock, [&] {
        if (!state_->runs.empty()) return false;
        for (auto& [id, r] : state_->registrations)
            if (r.running) return false;
        return true;
    });
}

}  // namespace mediahost
