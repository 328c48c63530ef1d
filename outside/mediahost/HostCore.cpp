#include "outside/mediahost/HostCore.h"

#include <chrono>
#include <thread>

namespace Qbx {

std::shared_ptr<Module> Module::Create(void* moduleHandle) {
    auto module = std::make_shared<Module>();
    module->handle_ = moduleHandle;
    return module;
}

std::u16string MakeString(std::string_view in) {
    std::u16string out;
    size_t i = 0;
    while (i < in.size()) {
        const uint8_t b = uint8_t(in[i]);
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else {
            size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
            if (n && i + n <= in.size()) {
                uint32_t v = b & (0x7F >> n);
                bool ok = true;
                for (size_t k = 1; k < n; ++k) {
                    const uint8_t c = uint8_t(in[i + k]);
                    if ((c & 0xC0) != 0x80) ok = false;
                    v = v << 6 | (c & 0x3F);
                }
                const uint32_t min = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
                if (ok && v >= min && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
                    cp = v;
                    len = n;
                }
            }
        }
        i += len;
        if (cp >= 0x10000) {
            out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

}  // namespace Qbx

namespace qelvcore::threads {

void Gate::Open() {
    bool expected = false;
    if (!open_.compare_exchange_strong(expected, true)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiters_ > 0) {
        ++generation_;
        cond_.notify_all();
    }
}

void Gate::Close() { open_.exchange(false); }

bool Gate::Wait(int32_t milliseconds) {
    if (open_.load()) return true;
    if (milliseconds == 0) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    if (open_.load()) return true;
    const uint64_t generation = generation_;
    ++waiters_;
    bool woken = true;
    if (milliseconds < 0) {
        cond_.wait(lock, [&] { return generation_ != generation; });
    } else {
        woken = cond_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                               [&] { return generation_ != generation; });
    }
    --waiters_;
    return woken;
}

}  // namespace qelvcore::threads

namespace qelvcore::utility {
namespace {
std::atomic<uint32_t> g_cpuCount{0};
}
uint32_t CPUCount() {
    const uint32_t set = g_cpuCount.load();
    if (set) return set;
    const uint32_t n = std::thread::hardware_concurrency();
    return n ? n : 1;
}
void SetCPUCount(uint32_t count) { g_cpuCount.store(count); }

std::string UTF16to8(std::u16string_view in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        uint32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | cp >> 6));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | cp >> 12));
            out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | cp >> 18));
            out.push_back(char(0x80 | (cp >> 12 & 0x3F)));
            out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}
}  // namespace qelvcore::utility

namespace Zud {
namespace {
std::atomic<int32_t> g_type{0};
std::atomic<bool> g_headless{false};
}  // namespace
int32_t GetApplicationType() { return g_type.load(); }
bool GetIsHeadless() { return g_headless.load(); }
void SetApplication(int32_t type, bool headless) {
    g_type.store(type);
    g_headless.store(headless);
}
}  // namespace Zud

namespace qelvcore::debug {

DebugDatabase& DebugDatabase::Instance() {
    static DebugDatabase db;
    return db;
}

std::string DebugDatabase::GetEntry(const std::string& key, const std::string& defaultText) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto [it, inserted] = entries_.emplace(key, defaultText);
    return it->second;
}

void DebugDatabase::SetEntry(const std::string& key, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[key] = text;
}

void DebugDatabase::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

}  // namespace qelvcore::debug

namespace qelvcore::config {

std::string Localize(const std::string& key) {
    if (key.rfind("$$$/", 0) != 0) return key;
    const size_t eq = key.find('=');
    return eq == std::string::npos ? std::string() : key.substr(eq + 1);
}

}  // namespace qelvcore::config
