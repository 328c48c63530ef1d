/*
 * Implements the host services behind the dialog: raised errors, recorded contract reports, module
 * resources, text folding and thread executors. Reports and resources live in process-wide stores,
 * each behind its own mutex, and readers get copies, so no caller holds a reference into a store.
 * Executors queue tasks under a lock and run them outside it on their own threads.
 */
#include "outside/qelvui/Core.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <thread>
#include <tuple>

#include "outside/mediahost/HostCore.h"
#include "platform/shell/ShellFolders.h"

namespace qelvcore::config {

void ThrowError(int32_t level, const std::string& message, int32_t code1, int32_t code2, bool, const std::string&,
                const std::string&, const std::string&, const std::string&) {
    // The message goes out unlocalised, key included; the notify flag and the replacement texts
    // aren't used.
    throw HostError(level, message, code1, code2);
}

// The qualifier matters: inside this member a plain Localize would name the member itself.
std::u16string Localizer::Localize(const std::string& text) { return Qbx::MakeString(config::Localize(text)); }

}  // namespace qelvcore::config

namespace qelvcore::debug {
namespace {
std::mutex g_contractLock;
// Built on first use, so a call during another file's static initialisation finds it ready.
// Callers must hold g_contractLock while using the reference.
std::vector<ContractReport>& Reports() {
    static std::vector<ContractReport> reports;
    return reports;
}
}  // namespace

bool BreakAfterContractDialog(const std::string& expression, const std::string& file, int32_t line) {
    std::lock_guard<std::mutex> lock(g_contractLock);
    Reports().push_back({expression, file, line});
    return false;
}
std::vector<ContractReport> ContractReports() {
    std::lock_guard<std::mutex> lock(g_contractLock);
    return Reports();
}
void ClearContractReports() {
    std::lock_guard<std::mutex> lock(g_contractLock);
    Reports().clear();
}
}  // namespace qelvcore::debug

namespace qelvcore::utility {
namespace {
std::u16string AsciiLower(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return s;
}
std::mutex g_resourceLock;
using ResourceKey = std::tuple<void*, std::u16string, std::u16string>;
std::map<ResourceKey, std::vector<uint8_t>>& Resources() {
    static std::map<ResourceKey, std::vector<uint8_t>> resources;
    return resources;
}
}  // namespace

void RegisterModuleResource(void* module, const std::u16string& type, const std::u16string& name,
                            std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(g_resourceLock);
    // Both texts are lowered here and in the lookups, which is what makes matching ignore case.
    // Registering the same key again replaces the bytes.
    Resources()[{module, AsciiLower(type), AsciiLower(name)}] = std::move(bytes);
}

void RemoveModuleResource(void* module, const std::u16string& type, const std::u16string& name) {
    std::lock_guard<std::mutex> lock(g_resourceLock);
    Resources().erase({module, AsciiLower(type), AsciiLower(name)});
}

// Takes the name before the type, the reverse of the register and remove calls; all build the key
// as module, type, name. Swapped arguments compile and simply find nothing.
std::vector<uint8_t> GetBinaryFromModule(void* module, const std::u16string& name, const std::u16string& type) {
    std::lock_guard<std::mutex> lock(g_resourceLock);
    auto it = Resources().find({module, AsciiLower(type), AsciiLower(name)});
    return it == Resources().end() ? std::vector<uint8_t>{} : it->second;
}

std::u16string FoldCase(const std::u16string& text) {
    std::u16string out = text;
    // Latin-1 capitals lie 0x20 below their small letters, so 0xC4 becomes 0xE4. The
    // multiplication sign 0xD7 sits among them and is left out, or it would turn into the division
    // sign 0xF7.
    for (char16_t& c : out) {
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
        else if (c >= 0xC0 && c <= 0xDE && c != 0xD7) c = char16_t(c + 0x20);
    }
    return out;
}

std::u16string GetDirectory(const std::string& name) {
    if (name != "vistreldocuments") return {};
    std::error_code ec;
    const std::filesystem::path folder = platform::shell::knownFolder(platform::shell::KnownFolder::Documents);
    // Checked before the separator is added, since a failure would otherwise come back as "/", the
    // root folder.
    if (folder.empty()) return {};
    return Qbx::MakeString(folder.string() + "/");
}

}  // namespace qelvcore::utility

namespace qelvcore::threads {
namespace {

// A queue of tasks run by `threads` threads of its own.
class ThreadExecutor : public Executor, public std::enable_shared_from_this<ThreadExecutor> {
public:
    explicit ThreadExecutor(int32_t threads) {
        // Zero or a negative number still gives one worker, so that posted tasks get run.
        for (int32_t i = 0; i < std::max(1, threads); ++i) workers_.emplace_back([this] { Run(); });
    }
    ~ThreadExecutor() override {
        Stop();
        for (auto& t : workers_) t.join();
    }
    bool Post(std::function<void()> task) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return false;
        tasks_.push_back(std::move(task));
        cond_.notify_one();
        return true;
    }
    // Must be called from outside this executor's own tasks: it waits until none is running, and a
    // task that called it would wait for itself. The destructor calls it too, so the same rule
    // holds there.
    void Stop() override {
        std::unique_lock<std::mutex> lock(mutex_);
        stopped_ = true;
        tasks_.clear();
        cond_.notify_all();
        idle_.wait(lock, [this] { return running_ == 0; });
    }
    void WaitIdle() override {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return tasks_.empty() && running_ == 0; });
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            cond_.wait(lock, [this] { return stopped_ || !tasks_.empty(); });
            if (tasks_.empty()) {
                if (stopped_) return;
                continue;
            }
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            // Raised under the same lock that removed the task, so WaitIdle can't see an empty
            // queue and no running task while one is in hand.
            ++running_;
            // Running unlocked lets the task post further tasks and lets other workers run at the
            // same time.
            lock.unlock();
            // An exception leaving a thread's function would end the process, and here it would
            // also skip lowering running_.
            try {
                task();
            } catch (...) {
                // A task's failure ends only that task.
            }
            lock.lock();
            --running_;
            // Wakes all waiters because Stop and WaitIdle wait here for different conditions.
            idle_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable cond_, idle_;
    std::deque<std::function<void()>> tasks_;
    int32_t running_ = 0;
    bool stopped_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace

std::shared_ptr<Executor> CreateCPUBoundExecutor() {
    // One pool serves the whole process, so stopping it stops it for every user.
    // hardware_concurrency may return 0, hence the minimum of 1.
    static std::shared_ptr<Executor> pool =
        std::make_shared<ThreadExecutor>(int32_t(std::max(1u, std::thread::hardware_concurrency())));
    return pool;
}

// The parent isn't used: the new executor has its own threads, and stopping the parent doesn't
// stop it. A concurrency of 1 runs tasks strictly one after another.
std::shared_ptr<Executor> CreateSubExecutor(const std::shared_ptr<Executor>&, int32_t concurrency) {
    return std::make_shared<ThreadExecutor>(concurrency);
}

}  // namespace qelvcore::threads
