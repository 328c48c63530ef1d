// What importers call of the host's foundation and core libraries: critical sections with
// labelled scoped locks, the module object, the gate of the core library's threads, the
// processor count and the application type. One shared library, so the host and every
// plug-in it loads see one set of values.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace Qbx {

// A re-entrant critical section.
class CriticalSection {
public:
    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

// A scoped lock; the label names the operation that holds it ("Class::Method").
class CriticalSectionLock {
public:
    CriticalSectionLock(CriticalSection& section, const char* label) : section_(section), label_(label) {
        section_.Enter();
    }
    ~CriticalSectionLock() { section_.Leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;
    const char* Label() const { return label_; }

private:
    CriticalSection& section_;
    const char* label_;
};

// The foundation's object for one loaded module.
class Module {
public:
    static std::shared_ptr<Module> Create(void* moduleHandle);
    void* Handle() const { return handle_; }

private:
    void* handle_ = nullptr;
};

// UTF-8 to UTF-16; a byte that does not start a valid sequence becomes U+FFFD.
std::u16string MakeString(std::string_view utf8);

// The foundation's exception; `what` gives its text.
class Exception : public std::exception {
public:
    const char* what() const noexcept override { return "Qbx::Exception"; }
};

// Raised, by value, when a counted interface pointer that is null is dereferenced.
class NullInterfaceException : public Exception {
public:
    const char* what() const noexcept override { return "A NULL interface pointer has been dereferenced."; }
};

}  // namespace Qbx

namespace qelvcore::threads {

// A gate that threads wait at until it is opened. Opening wakes every waiter of the moment,
// even when the gate is closed again before they run.
class Gate {
public:
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    void Open();
    void Close();
    // Milliseconds; -1 waits without limit, 0 only tests. True when the gate was open or was
    // opened during the wait.
    bool Wait(int32_t milliseconds);
    bool IsOpen() const { return open_.load(); }

private:
    std::atomic<bool> open_{false};
    std::mutex mutex_;
    std::condition_variable cond_;
    uint32_t waiters_ = 0;
    uint64_t generation_ = 0;
};

}  // namespace qelvcore::threads

namespace qelvcore::utility {
// The number of processors (the host's setting when one was made).
uint32_t CPUCount();
void SetCPUCount(uint32_t count);  // 0 returns to the machine's count
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string UTF16to8(std::u16string_view utf16);
}  // namespace qelvcore::utility

namespace qelvcore::debug {
// The host's debug database: text entries by key, kept in memory for the host's life.
class DebugDatabase {
public:
    static DebugDatabase& Instance();
    // The entry's text; the default is written and answered when there is none.
    std::string GetEntry(const std::string& key, const std::string& defaultText);
    void SetEntry(const std::string& key, const std::string& text);
    void Clear();

private:
    std::mutex mutex_;
    std::map<std::string, std::string> entries_;
};
}  // namespace qelvcore::debug

namespace qelvcore::config {
// The localised text of a "$$$/path=default" key: this host speaks the defaults.
std::string Localize(const std::string& key);
}  // namespace qelvcore::config

namespace Zud {
int32_t GetApplicationType();
bool GetIsHeadless();
void SetApplication(int32_t type, bool headless);
}  // namespace Zud
