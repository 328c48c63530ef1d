/*
 * Keeps the host's basic suite and the suites acquired through it, so that a name and version is
 * acquired once and then shared. RegisterBasicSuite has to come first, since an acquisition
 * without a basic suite fails with kNoBasicSuite. The typed accessors look in an atomic slot, then
 * fall back to AcquireSuite and the map under the lock. ReleaseSuites counts users down, and the
 * last one gives the suites back and empties map and slots together.
 */
#include "reelgate/core/SuiteCache.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "outside/mediahost/HostCore.h"

namespace reelgate {

const char* const kPPixSuite = "Vistrel PPix Suite";
const char* const kPPixCreator2Suite = "Vistrel PPix Creator 2 Suite";
const char* const kPPixCacheSuite = "Vistrel PPix Cache Suite";
const char* const kTimeSuite = "Vistrel Time Suite";
const char* const kErrorSuite = "Vistrel Error Suite";
const char* const kImageProcessingSuite = "Vistrel Image Processing Suite";
const char* const kThreadedWorkSuite = "Vistrel Threaded Work Suite";
const char* const kAppInfoSuite = "Flumen App Info Suite";

namespace {

struct Cache {
    std::recursive_mutex lock;
    HostBasicSuite* basic = nullptr;
    int32_t users = 0;
    // Keyed by the name constant's address, then the version (signed).
    std::map<std::pair<uintptr_t, int32_t>, std::pair<const char*, const void*>> suites;
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

// The per-suite slots; cleared when the cache lets its suites go, so no slot outlives them.
std::atomic<const void*> g_time{nullptr}, g_ppix{nullptr}, g_creator{nullptr}, g_cache{nullptr},
    g_imaging{nullptr}, g_work{nullptr};

// A failed acquisition stores null, which reads as an empty slot, so the next call asks again.
// Once filled, the slot answers without taking the cache's lock.
const void* Slot(std::atomic<const void*>& slot, const char* name, int32_t version) {
    if (const void* s = slot.load()) return s;
    const void* out = nullptr;
    const void* stored = AcquireSuite(name, version, &out) == 0 ? out : nullptr;
    slot.store(stored);
    return stored;
}

}  // namespace

void RegisterBasicSuite(HostBasicSuite* basic) {
    Cache& c = TheCache();
    std::lock_guard<std::recursive_mutex> lock(c.lock);
    // Later users just raise the count and keep the first pointer, unless that pointer was null.
    if (c.users++ == 0 || !c.basic) c.basic = basic;
}

HostBasicSuite* GetBasicSuite() {
    Cache& c = TheCache();
    std::lock_guard<std::recursive_mutex> lock(c.lock);
    return c.basic;
}

int32_t AcquireSuite(const char* name, int32_t version, const void** out) {
    Cache& c = TheCache();
    std::lock_guard<std::recursive_mutex> lock(c.lock);
    if (!c.basic) return kNoBasicSuite;
    // The address is compared, not the text: equal names at two addresses would make two entries,
    // each with its own acquisition to release.
    const auto key = std::make_pair(reinterpret_cast<uintptr_t>(name), version);
    auto it = c.suites.find(key);
    if (it != c.suites.end()) {
        *out = it->second.second;
        return 0;
    }
    const int32_t result = c.basic->acquireSuite(name, version, out);
    // Failures are not remembered, so a suite the host refuses now can still be acquired by a
    // later call.
    if (result == 0) c.suites[key] = {name, *out};
    return result;
}

void ReleaseSuites() {
    Cache& c = TheCache();
    std::lock_guard<std::recursive_mutex> lock(c.lock);
    if (--c.users > 0) return;
    if (c.users < 0) c.users = 0;  // a shutdown without a start-up changes nothing
    // Releasing needs the name and version used to acquire, which is why the entry keeps the name
    // pointer. It has to happen before the basic suite is dropped.
    if (c.basic)
        for (auto& [key, entry] : c.suites) c.basic->releaseSuite(entry.first, key.second);
    c.suites.clear();
    c.basic = nullptr;
    for (auto* slot : {&g_time, &g_ppix, &g_creator, &g_cache, &g_imaging, &g_work}) slot->store(nullptr);
}

const void* GetSuite(const char* name, int32_t version) {
    const void* out = nullptr;
    return AcquireSuite(name, version, &out) == 0 ? out : nullptr;
}

void PostHostEvent(uint32_t type, const std::string& title, const std::string& text) {
    // Without the error suite the event is dropped silently.
    const auto* error = static_cast<const HostErrorSuite*>(GetSuite(kErrorSuite, 3));
    if (!error) return;
    error->setEventStringUnicode(type, Qbx::MakeString(title).c_str(), Qbx::MakeString(text).c_str());
}

const HostTimeSuite* GetTimeSuite() {
    return static_cast<const HostTimeSuite*>(Slot(g_time, kTimeSuite, 1));
}
const HostPPixSuite* GetPPixSuite() {
    return static_cast<const HostPPixSuite*>(Slot(g_ppix, kPPixSuite, 1));
}
const HostPPixCreator2Suite* GetPPixCreator2Suite() {
    return static_cast<const HostPPixCreator2Suite*>(Slot(g_creator, kPPixCreator2Suite, 3));
}
const HostPPixCacheSuite* GetPPixCacheSuite() {
    return static_cast<const HostPPixCacheSuite*>(Slot(g_cache, kPPixCacheSuite, 5));
}
const HostImageProcessingSuite* GetImageProcessingSuite() {
    return static_cast<const HostImageProcessingSuite*>(Slot(g_imaging, kImageProcessingSuite, 2));
}
const HostThreadedWorkSuite* GetThreadedWorkSuite() {
    return static_cast<const HostThreadedWorkSuite*>(Slot(g_work, kThreadedWorkSuite, 2));
}

bool HasThreadedWorkSuite() {
    // Decided at the first call made while a host is registered (before that nothing can be
    // known), then kept.
    static std::atomic<int> decided{-1};
    const int d = decided.load();
    if (d >= 0) return d == 1;
    if (!GetBasicSuite()) return false;
    const int now = GetThreadedWorkSuite() ? 1 : 0;
    // If two first callers race, the exchange succeeds for one of them, and both return the value
    // that was stored.
    int expected = -1;
    decided.compare_exchange_strong(expected, now);
    return decided.load() == 1;
}

int32_t FetchHostSignature() {
    static std::atomic<int32_t> signature{0};
    static std::atomic<bool> known{false};
    if (known.load()) return signature.load();
    const auto* info = static_cast<const HostAppInfoSuite*>(GetSuite(kAppInfoSuite, 1));
    int32_t value = 0;
    // The value is stored before the flag, so a thread that sees known set also reads the finished
    // signature. A failed query leaves the flag clear and is repeated by the next call.
    if (info && info->getAppInfo(0, &value) == 0) {
        signature.store(value);
        known.store(true);
    }
    return value;
}

}  // namespace reelgate
