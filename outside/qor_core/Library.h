// Start-up of the framework core, and thread identity.
#pragma once

#include <functional>
#include <iosfwd>
#include <thread>

namespace Qor {

namespace Core {

// The host initialises the core before any other framework library. Initialising twice is
// harmless; terminate makes the library uninitialised again.
class Library {
public:
    static void initialize();
    static void terminate();
    static bool isInitialized();
};

// Keeps the core initialised for its lifetime (initialises when made unless it already was,
// and terminates on destruction only what it initialised itself).
class AutoInitializer {
public:
    AutoInitializer();
    ~AutoInitializer();
    AutoInitializer(const AutoInitializer&) = delete;
    AutoInitializer& operator=(const AutoInitializer&) = delete;

private:
    bool initializedHere_;
};

}  // namespace Core

// Identifier of the thread that made it.
class ThreadID {
public:
    ThreadID() : id_(std::this_thread::get_id()) {}
    bool isCurrentThread() const { return id_ == std::this_thread::get_id(); }
    friend bool operator==(const ThreadID&, const ThreadID&) = default;
    friend std::ostream& operator<<(std::ostream& os, const ThreadID& t);
    std::size_t hash() const { return std::hash<std::thread::id>()(id_); }

private:
    std::thread::id id_;
};

// The interface broker's get-address procedure: (interface name, member name, procedure name)
// to the procedure's address, null when unknown.
using NukGetAddressProc = void* (*)(const char* interfaceName, const char* memberName,
                                    const char* procedureName);
// The procedure the broker registered with the core, null when none did.
NukGetAddressProc GetNukGetAddressProc();
// Called by the broker (or a host) to hand its procedure to the core; null unregisters.
void SetNukGetAddressProc(NukGetAddressProc proc);

}  // namespace Qor
