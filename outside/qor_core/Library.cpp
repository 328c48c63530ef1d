/*
 * Holds two process-wide atomics, the core's initialised flag and the registered broker procedure,
 * behind plain get and set functions.
 */
#include "outside/qor_core/Library.h"

#include <atomic>
#include <ostream>

namespace Qor {

namespace {
std::atomic<bool> gInitialized{false};
std::atomic<NukGetAddressProc> gNukGetAddressProc{nullptr};
}  // namespace

namespace Core {

void Library::initialize() { gInitialized = true; }
void Library::terminate() { gInitialized = false; }
bool Library::isInitialized() { return gInitialized; }

// With nested instances only the outermost finds the core uninitialised, so the inner ones leave
// the flag alone when destroyed.
AutoInitializer::AutoInitializer() : initializedHere_(!Library::isInitialized()) {
    if (initializedHere_) Library::initialize();
}
AutoInitializer::~AutoInitializer() {
    if (initializedHere_) Library::terminate();
}

}  // namespace Core

std::ostream& operator<<(std::ostream& os, const ThreadID& t) { return os << t.id_; }

NukGetAddressProc GetNukGetAddressProc() { return gNukGetAddressProc; }
void SetNukGetAddressProc(NukGetAddressProc proc) { gNukGetAddressProc = proc; }

}  // namespace Qor
