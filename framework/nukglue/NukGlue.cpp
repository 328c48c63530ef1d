/*
 * Binds the library to the interface broker and hands out its procedure tables. The first bindNuk
 * stores the lookup function, fills the tables in a fixed order, initialises the lazy-terminate
 * elements and registers one purge callback for the cache clients; further calls only count. In
 * between, nukTable refreshes a table whose recorded unregister counter no longer matches the
 * broker's, while nukTableAsBound returns whatever is stored. The last releaseNuk unregisters the
 * callback, purges the clients, terminates the elements and forgets the binding.
 */
#include "framework/nukglue/NukGlue.h"

#include <algorithm>
#include <array>
#include <vector>

#include "framework/nukglue/CNukError.h"
#include "framework/nukglue/LazyTerminate.h"

namespace Nuk_T_NMT {

namespace {

// One lookup: both names go to the lookup function together with the name of the interface.
struct ProcName {
    const char* member;
    const char* procedure;
};

// A row's position is its index in the bound table, so rows must stand in the order of the
// ContainerMember values. The same holds for the other name lists and their member constants.
constexpr ProcName kContainerNames[] = {
    {"NewFullContainer", "NukNewFullContainerV5Proc"},
    {"NewContainer", "NukNewContainerV2Proc"},
    {"CloneContainer", "NukCloneContainerProc"},
    {"AddRef", "NukAddRefContainerV2Proc"},
    {"Release", "NukReleaseContainerProc"},
    {"DecrementWithoutDelete", "NukDecrementWithoutDeleteProc"},
    {"DeleteUnownedContainer", "NukDeleteUnownedContainerProc"},
    {"RegisterInterface", "NukRegisterInterfaceV2Proc"},
    {"RegisterInstance", "NukRegisterInstanceV2Proc"},
    {"GetMethod", "NukGetMethodV3Proc"},
    {"GetParentMethod", "NukGetParentMethodV2Proc"},
    {"GetInstance", "NukGetInstanceProc"},
    {"NGetInstance", "NukNGetInstanceProc"},
    {"GetSignature", "NukGetSignatureProc"},
    {"DebugGetRefCountAddr", "NukGetRefCountAddrProc"},
    {"GetOffsetToPrimaryInstance", "NukGetOffsetToPrimaryInstProc"},
};
constexpr ProcName kErrorNames[] = {
    {"NewError", "NukNewErrorProc"},
    {"GetCoreError", "NukGetCoreErrorProc"},
    {"AddRef", "NukErrorAddRefProcV2"},
    {"Release", "NukErrorReleaseProc"},
    {"GetErrorMessage", "NukErrorGetMessageProc"},
    {"GetComponent", "NukErrorGetComponentProc"},
    {"GetID", "NukErrorGetIDProc"},
    {"GetErrorInfo", "NukGetErrorInfoProc"},
};
constexpr ProcName kStringNames[] = {
    {"NewStringAtom", "NukNewStringAtomProc"},
    {"DeleteStringAtom", "NukDeleteStringAtomProc"},
    {"GetCString", "NukGetCStringProc"},
    {"AddRef", "NukAddRefStringAtomProc"},
};
constexpr ProcName kMemoryNames[] = {
    {"Alloc", "NukMemAllocProc"},
    {"Realloc", "NukMemReallocProc"},
    {"Free", "NukMemFreeProc"},
    {"GetBlockSize", "NukMemGetBlockSizeProc"},
};
// AddClientPurge and RemoveClientPurge share one procedure name; only the member name tells the
// two lookups apart.
constexpr ProcName kCacheNames[] = {
    {"NewCacheID", "NukCacheNewCacheIDProc"},
    {"AddRef", "NukCacheAddRefProc"},
    {"Release", "NukCacheReleaseProc"},
    {"Attach", "NukCacheAttachProcV2"},
    {"Add", "NukCacheAddProc"},
    {"UpdateCost", "NukCacheUpdateCostProc"},
    {"ReturnCost", "NukCacheReturnCostProc"},
    {"MarkNoPurge", "NukCacheMarkNoPurgeProcV2"},
    {"MarkPurge", "NukCacheMarkPurgeProc"},
    {"GetCacheTime", "NukCacheGetCacheTimeProc"},
    {"CurrentCacheSize", "NukCurrentCacheSizeProc"},
    {"NewCachePurge", "NukCacheNewCachePurgeProc"},
    {"PurgeNextBlock", "NukCachePurgeNextBlockProc"},
    {"DeleteCachePurge", "NukCacheDeleteCachePurgeProc"},
    {"PurgeAll", "NukCachePurgeAllProc"},
    {"PurgeAllStaticCaches", "NukCachePurgeAllStaticCachesProc"},
    {"AddClientPurge", "NukCacheAddRemoveClientPurgeProcV2"},
    {"RemoveClientPurge", "NukCacheAddRemoveClientPurgeProcV2"},
    {"NewCacheSet", "NukCacheNewCacheSetProc"},
    {"AddRefCacheSet", "NukCacheAddRefCacheSetProc"},
    {"DeleteCacheSet", "NukCacheDeleteCacheSetProc"},
    {"SearchForID", "NukCacheSearchForIDProc"},
    {"RemoveID", "NukCacheRemoveIDProc"},
    {"RemoveIDs", "NukCacheRemoveIDsProc"},
};
// These checks compare lengths only: a forgotten row fails to compile, but two swapped rows would
// pass and bind the wrong procedures.
static_assert(std::size(kContainerNames) == ContainerMember::Count);
static_assert(std::size(kErrorNames) == ErrorMember::Count);
static_assert(std::size(kStringNames) == StringMember::Count);
static_assert(std::size(kMemoryNames) == MemoryMember::Count);
static_assert(std::size(kCacheNames) == CacheMember::Count);

// The load-time defaults of the three members that must be callable before any binding.
void errorReferenceNothing(Nuk::NukError) {}
void containerReleaseNothing(Nuk::NukContainer) {}

// Equals the length of the longest list, the cache one. A longer list needs a larger value, since
// bindTable indexes arrays of this size by row.
constexpr size_t kMaxMembers = 24;

struct ProcTable {
    const char* interfaceName;
    const ProcName* names;
    size_t count;
    std::array<void*, kMaxMembers> procs;
    bool valid;        // bound at least once since the last binding started
    int32_t boundAt;   // the unregister counter when it was bound
};

// table() uses the NukTable value as the index, so the rows must follow the order of that
// enumeration.
ProcTable gTables[] = {
    {"NukContainerInterface", kContainerNames, std::size(kContainerNames), {}, false, 0},
    {"NukErrorInterface", kErrorNames, std::size(kErrorNames), {}, false, 0},
    {"NukStringInterface", kStringNames, std::size(kStringNames), {}, false, 0},
    {"NukMemoryInterface", kMemoryNames, std::size(kMemoryNames), {}, false, 0},
    {"NukCacheInterface", kCacheNames, std::size(kCacheNames), {}, false, 0},
};

ProcTable& table(NukTable t) { return gTables[static_cast<int32_t>(t)]; }

// Fills the no-op defaults; run while the library loads, before anything can use a table.
[[maybe_unused]] const bool gDefaultsSet = [] {
    // With these in place a CNukError can be copied and destroyed without a null check on AddRef
    // or Release. The first successful bindTable replaces the whole array, defaults included.
    table(NukTable::Error).procs[ErrorMember::AddRef] = reinterpret_cast<void*>(&errorReferenceNothing);
    table(NukTable::Error).procs[ErrorMember::Release] = reinterpret_cast<void*>(&errorReferenceNothing);
    table(NukTable::Container).procs[ContainerMember::Release] = reinterpret_cast<void*>(&containerReleaseNothing);
    return true;
}();

// Non-null from the start of a binding until forgetBinding, so it also marks the bound state.
// gInitialized is narrower: it is set only after all steps have succeeded and cleared as soon as
// the final release begins.
GetAddressProc gGetAddress = nullptr;
NukCoreProcs gCore;
const volatile int32_t* gCounter = nullptr;
bool gStrict = false;
bool gInitialized = false;
int32_t gBindings = 0;

CNukError& coreErrorSlot(int32_t index) {
    static CNukError errors[2];
    return errors[index];
}

std::vector<NukCacheClient*>& cacheClients() {
    // A local static is built on first use, so a client can be added during load, whatever the
    // order in which source files are initialised.
    static std::vector<NukCacheClient*> clients;
    return clients;
}

void purgeCacheClients(void*) {
    // Walks a copy, because a purge that adds or removes clients changes the vector and would
    // invalidate its iterators.
    for (NukCacheClient* client : std::vector<NukCacheClient*>(cacheClients())) client->purge();
}

int32_t counterValue() { return gCounter != nullptr ? *gCounter : 0; }

// Looks the table's procedures up, from the last member to the first, and stores them when all
// are known. An unknown one fails the table, or throws while the strict flag is set.
bool bindTable(ProcTable& t) {
    // Collected in a local array first, so a failed lookup leaves the table's previous procedures
    // untouched and never a mix of old and new.
    std::array<void*, kMaxMembers> found{};
    for (size_t i = t.count; i-- > 0;) {
        found[i] = gGetAddress(t.interfaceName, t.names[i].member, t.names[i].procedure);
        if (found[i] == nullptr) {
            if (gStrict) throw makeNukError("");
            return false;
        }
    }
    t.procs = found;
    t.valid = true;
    t.boundAt = counterValue();
    return true;
}

// A table bound while the counter was 3 turns stale once the broker's counter reads 4, and the
// next nukTable call looks it up again.
bool isStale(const ProcTable& t) { return !t.valid || t.boundAt != counterValue(); }

void forgetBinding() {
    // Assigning an empty error releases the held reference through the error table.
    coreErrorSlot(0) = CNukError();
    coreErrorSlot(1) = CNukError();
    // Only the flag is cleared. The stored procedures stay, so nukTableAsBound keeps returning
    // them until the next binding replaces them.
    for (ProcTable& t : gTables) t.valid = false;
    gGetAddress = nullptr;
    gCore = NukCoreProcs();
    gCounter = nullptr;
    gStrict = false;
    gInitialized = false;
}

template <class Fn>
Fn core(const char* name) {
    return reinterpret_cast<Fn>(gGetAddress("Nuk", name, name));
}

// Steps 2 to 7 of a binding; false (or an exception) leaves the caller to forget the binding.
bool bindSteps() {
    gCore.registerProcAddress = core<Nuk::NukRegisterProcAddressProc>("NukRegisterProcAddress");
    gCore.reportError = core<Nuk::NukReportErrorProc>("NukReportError");
    gCore.unregisterInterface = core<Nuk::NukUnregisterInterfaceProc>("NukUnregisterInterface");
    gCore.getUnregisterCountAddr = core<Nuk::NukGetUnregisterCountAddrProc>("NukGetUnregisterCountAddr");
    gCore.isMultiThreaded = core<Nuk::NukIsMultiThreadedProc>("NukIsMultiThreaded");
    if (gCore.registerProcAddress == nullptr || gCore.reportError == nullptr || gCore.unregisterInterface == nullptr ||
        gCore.getUnregisterCountAddr == nullptr || gCore.isMultiThreaded == nullptr)
        return false;

    // Has to come before the first bindTable, which records the counter's value in the table.
    gCounter = gCore.getUnregisterCountAddr();
    gStrict = false;
    if (!bindTable(table(NukTable::Container)) || !bindTable(table(NukTable::Error))) return false;
    auto getCoreError = nukProc<Nuk::NukGetCoreErrorProc>(NukTable::Error, ErrorMember::GetCoreError);
    // Each CNukError takes over the reference that GetCoreError returned. Error 0 is required for
    // the binding to succeed, while error 1 may be null.
    coreErrorSlot(0) = CNukError(getCoreError(0));
    coreErrorSlot(1) = CNukError(getCoreError(1));
    if (coreErrorSlot(0).handle() == nullptr) return false;
    if (!bindTable(table(NukTable::String))) return false;
    // The error table is bound by now, so makeNukError can build a real broker error; the earlier
    // steps report failure by returning false.
    if (!bindTable(table(NukTable::Memory))) throw makeNukError("Missing Interface");
    // Stays set until forgetBinding, so a later refresh through nukTable also throws when a
    // procedure is missing.
    gStrict = true;

    if (!initializeLazyTerminateList()) return false;
    // Without clients the cache table is left unbound here, and nukTable looks it up on first use.
    // One registered callback serves all clients, as it walks the whole list.
    if (!cacheClients().empty()) {
        if (!bindTable(table(NukTable::Cache))) throw makeNukError("Missing Interface");
        checkNukError(nukProc<Nuk::NukCacheAddRemoveClientPurgeProc>(NukTable::Cache, CacheMember::AddClientPurge)(
            &purgeCacheClients, nullptr, 1));
    }
    return true;
}

}  // namespace

int32_t bindNuk(GetAddressProc getAddress) {
    if (gGetAddress != nullptr) {
        // The argument is ignored here: the lookup function of the first binding stays in use.
        // Three successful bindNuk calls need three releaseNuk calls.
        ++gBindings;
        return 1;
    }
    if (getAddress == nullptr) return 0;
    // Set before the steps run, since they look everything up through it. Both failure paths must
    // therefore reset it, or the next bindNuk would take the library for bound.
    gGetAddress = getAddress;
    bool bound = false;
    try {
        bound = bindSteps();
    } catch (...) {
        forgetBinding();
        throw;
    }
    if (!bound) {
        forgetBinding();
        return 0;
    }
    gInitialized = true;
    gBindings = 1;
    return 1;
}

void releaseNuk() {
    if (gGetAddress == nullptr) return;
    // After two bindings the first release lowers the count to 1 and stops here; the second
    // reaches 0 and goes on to the teardown.
    if (--gBindings > 0) return;
    gBindings = 0;
    gInitialized = false;
    if (!cacheClients().empty()) {
        try {
            // The callback must be removed through a current procedure, so a table that went stale
            // since its last use is looked up again first.
            if (isStale(table(NukTable::Cache)) && !bindTable(table(NukTable::Cache)))
                throw makeNukError("Missing Interface");
            Nuk::NukError error = nukProc<Nuk::NukCacheAddRemoveClientPurgeProc>(
                NukTable::Cache, CacheMember::RemoveClientPurge)(&purgeCacheClients, nullptr, 0);
            // The temporary object takes the error's reference and releases it at once, so a
            // failed removal does not stop the teardown.
            if (error != nullptr) CNukError dropped(error);
        } catch (...) {
            // The broker lost its cache interface: there is nothing left to unregister from.
        }
        // Clients are purged directly, after the removal attempt but while the lookup function and
        // tables are still in place.
        purgeCacheClients(nullptr);
    }
    // Must precede forgetBinding, so that destructors of the live objects run while the broker can
    // still be reached.
    terminateLazyTerminateList();
    forgetBinding();
}

bool isNukBound() { return gGetAddress != nullptr; }
bool isNukInitialized() { return gInitialized; }
int32_t nukBindingCount() { return gGetAddress != nullptr ? gBindings : 0; }

void* const* nukTable(NukTable which) {
    ProcTable& t = table(which);
    // When unbound, nothing is looked up and the stored array is returned as it is, possibly with
    // null entries. A refresh overwrites that array in place, so the returned pointer stays
    // usable, but a procedure copied out of it earlier may be outdated.
    if (gGetAddress != nullptr && isStale(t) && !bindTable(t)) {
        if (which == NukTable::Container || which == NukTable::Memory || which == NukTable::Cache)
            throw makeNukError("Missing Interface");
        throw CNukError();
    }
    return t.procs.data();
}

// Never refreshes the table, which is what lets it be noexcept.
void* const* nukTableAsBound(NukTable which) noexcept { return table(which).procs.data(); }

const NukCoreProcs& nukCoreProcs() { return gCore; }

// An index other than 1 gives error 0, which keeps the access within the two slots.
const CNukError& nukCoreError(int32_t index) { return coreErrorSlot(index == 1 ? 1 : 0); }

// Keeps the list free of pointers to destroyed clients.
NukCacheClient::~NukCacheClient() { removeNukCacheClient(this); }

void addNukCacheClient(NukCacheClient* client) {
    // Null and already listed clients are ignored, so a client added twice is purged once per pass
    // and needs one removal.
    if (client != nullptr && std::find(cacheClients().begin(), cacheClients().end(), client) == cacheClients().end())
        cacheClients().push_back(client);
}

void removeNukCacheClient(NukCacheClient* client) {
    auto& clients = cacheClients();
    // Removing a client that is not listed changes nothing, so an explicit removal followed by the
    // destructor's own is harmless.
    clients.erase(std::remove(clients.begin(), clients.end(), client), clients.end());
}

}  // namespace Nuk_T_NMT
