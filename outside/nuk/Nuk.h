// Stand-in for the interface broker: a process-wide registry of procedures by (interface,
// member, procedure) name, with the broker's own interfaces registered in it: memory over the
// framework core's allocator, reference-counted string atoms, errors with messages, containers
// of methods and instances, and a cache that never purges. Other stand-ins register their
// interfaces here; clients look everything up through getAddress, which install hands to the
// framework core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "outside/nuk/NukTypes.h"

namespace Nuk {

// The get-address procedure: the address registered under the three names, null when none is.
void* getAddress(const char* interfaceName, const char* memberName, const char* procedureName);

// Hands getAddress to the framework core (Qor::SetNukGetAddressProc); uninstall hands it null.
void install();
void uninstall();

// Registers (or replaces) one procedure; 0 on success, 1 for a null name or address. The core
// procedure "NukRegisterProcAddress" does the same.
int32_t registerProcAddress(const char* interfaceName, const char* memberName, const char* procedureName,
                            void* address);
// Removes every procedure of the interface, the broker's own included, and changes the
// unregister counter; 0 when the interface had procedures, 1 when it had none (the counter
// changes all the same). The core procedure "NukUnregisterInterface" does the same.
int32_t unregisterInterface(const char* interfaceName);
// Registers the broker's own interfaces again (after an unregister).
void restoreBuiltInInterfaces();
int32_t unregisterCount();

// Objects alive in the broker, for leak checks: string atoms, errors (the two core errors are
// permanent and not counted), containers, memory blocks, cache entries and purge clients.
size_t liveStringAtoms();
size_t liveErrors();
size_t liveContainers();
size_t liveMemoryBlocks();
size_t liveCacheEntries();
size_t cachePurgeClients();
// The message of the last error passed to "NukReportError" (empty before the first).
std::string lastReportedError();

}  // namespace Nuk
