#include "outside/nuk/Nuk.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "outside/qor_core/Library.h"
#include "outside/qor_core/Memory.h"

namespace Nuk {

struct StringAtomRecord {
    std::atomic<int32_t> references{1};
    std::string text;
};

struct ErrorRecord {
    std::atomic<int32_t> references{1};
    StringAtomRecord* message = nullptr;
    StringAtomRecord* component = nullptr;
    int32_t id = 0;
    int32_t info = 0;
    bool permanent = false;
};

struct ContainerRecord {
    std::atomic<int32_t> references{1};
    volatile int32_t referenceCopy = 1;  // what DebugGetRefCountAddr shows
    StringAtomRecord* signature = nullptr;
    std::map<std::pair<std::string, std::string>, void*> methods;
    std::vector<std::pair<std::string, void*>> instances;
    ContainerRecord* parent = nullptr;
};

namespace {

std::recursive_mutex& lock() {
    static std::recursive_mutex m;
    return m;
}

std::atomic<size_t> gAtoms{0}, gErrors{0}, gContainers{0}, gBlocks{0};
volatile int32_t gUnregisterCount = 0;
std::string gLastReported;

// ---- strings

StringAtomRecord* newAtom(const char* text) {
    auto* atom = new (std::nothrow) StringAtomRecord;
    if (atom == nullptr) return nullptr;
    atom->text = text != nullptr ? text : "";
    ++gAtoms;
    return atom;
}
void releaseAtom(StringAtomRecord* atom) {
    if (atom != nullptr && --atom->references == 0) {
        delete atom;
        --gAtoms;
    }
}
void addRefAtom(StringAtomRecord* atom) {
    if (atom != nullptr) ++atom->references;
}
const char* cString(StringAtomRecord* atom) { return atom != nullptr ? atom->text.c_str() : ""; }

// ---- errors

ErrorRecord* newError(const char* message, const char* component, int32_t id, int32_t info) {
    auto* error = new ErrorRecord;
    error->message = newAtom(message);
    error->component = newAtom(component);
    error->id = id;
    error->info = info;
    ++gErrors;
    return error;
}
ErrorRecord* coreError(int32_t index) {
    static ErrorRecord* const errors[2] = {
        [] {
            auto* e = new ErrorRecord;
            e->message = new StringAtomRecord;
            e->message->text = "Out of memory";
            e->component = new StringAtomRecord;
            e->component->text = "Vesk";
            e->id = 1;
            e->permanent = true;
            return e;
        }(),
        [] {
            auto* e = new ErrorRecord;
            e->message = new StringAtomRecord;
            e->message->text = "General failure";
            e->component = new StringAtomRecord;
            e->component->text = "Nuk";
            e->id = 2;
            e->permanent = true;
            return e;
        }()};
    return index == 0 || index == 1 ? errors[index] : nullptr;
}
void addRefError(ErrorRecord* error) {
    if (error != nullptr && !error->permanent) ++error->references;
}
void releaseError(ErrorRecord* error) {
    if (error == nullptr || error->permanent) return;
    if (--error->references == 0) {
        releaseAtom(error->message);
        releaseAtom(error->component);
        delete error;
        --gErrors;
    }
}

// ---- containers

ContainerRecord* newContainer() {
    ++gContainers;
    return new ContainerRecord;
}
void destroyContainer(ContainerRecord* c);
void releaseContainer(ContainerRecord* c) {
    if (c == nullptr) return;
    const int32_t left = --c->references;
    c->referenceCopy = left;
    if (left == 0) destroyContainer(c);
}
void destroyContainer(ContainerRecord* c) {
    releaseAtom(c->signature);
    ContainerRecord* parent = c->parent;
    delete c;
    --gContainers;
    releaseContainer(parent);
}

NukError NewFullContainer(NukStringAtom signature, NukContainer* out) {
    if (out == nullptr) return newError("Null argument", "Nuk", 3, 0);
    *out = newContainer();
    addRefAtom(signature);
    (*out)->signature = signature;
    return nullptr;
}
NukError NewContainer(NukContainer* out) { return NewFullContainer(nullptr, out); }
NukError CloneContainer(NukContainer source, NukContainer* out) {
    if (source == nullptr || out == nullptr) return newError("Null argument", "Nuk", 3, 0);
    std::lock_guard guard(lock());
    ContainerRecord* c = newContainer();
    c->methods = source->methods;
    c->instances = source->instances;
    addRefAtom(source->signature);
    c->signature = source->signature;
    ++source->references;
    source->referenceCopy = source->references;
    c->parent = source;
    *out = c;
    return nullptr;
}
void AddRefContainer(NukContainer c) {
    if (c != nullptr) c->referenceCopy = ++c->references;
}
void ReleaseContainer(NukContainer c) { releaseContainer(c); }
void DecrementWithoutDelete(NukContainer c) {
    if (c != nullptr) c->referenceCopy = --c->references;
}
void DeleteUnownedContainer(NukContainer c) {
    if (c != nullptr && c->references <= 0) destroyContainer(c);
}
NukError RegisterInterface(NukContainer c, NukStringAtom name, void* instance) {
    if (c == nullptr || name == nullptr) return newError("Null argument", "Nuk", 3, 0);
    std::lock_guard guard(lock());
    c->instances.emplace_back(name->text, instance);
    return nullptr;
}
NukError RegisterInstance(NukContainer c, NukStringAtom method, NukStringAtom procedure, void* address) {
    if (c == nullptr || method == nullptr || procedure == nullptr) return newError("Null argument", "Nuk", 3, 0);
    std::lock_guard guard(lock());
    c->methods[{method->text, procedure->text}] = address;
    return nullptr;
}
NukError findMethod(ContainerRecord* c, NukStringAtom method, NukStringAtom procedure, int32_t required, void** out) {
    if (out == nullptr) return newError("Null argument", "Nuk", 3, 0);
    *out = nullptr;
    if (c != nullptr && method != nullptr && procedure != nullptr) {
        std::lock_guard guard(lock());
        auto it = c->methods.find({method->text, procedure->text});
        if (it != c->methods.end()) *out = it->second;
    }
    if (*out == nullptr && required != 0) return newError("Missing method", "Nuk", 4, 0);
    return nullptr;
}
NukError GetMethod(NukContainer c, NukStringAtom method, NukStringAtom procedure, int32_t required, void** out) {
    return findMethod(c, method, procedure, required, out);
}
NukError GetParentMethod(NukContainer c, NukStringAtom method, NukStringAtom procedure, int32_t required, void** out) {
    return findMethod(c != nullptr ? c->parent : nullptr, method, procedure, required, out);
}
NukError GetInstance(NukContainer c, NukStringAtom name, void** out) {
    if (c == nullptr || name == nullptr || out == nullptr) return newError("Null argument", "Nuk", 3, 0);
    std::lock_guard guard(lock());
    for (const auto& [n, instance] : c->instances)
        if (n == name->text) {
            *out = instance;
            return nullptr;
        }
    *out = nullptr;
    return newError("Missing instance", "Nuk", 5, 0);
}
NukError NGetInstance(NukContainer c, int32_t index, void** out) {
    if (c == nullptr || out == nullptr) return newError("Null argument", "Nuk", 3, 0);
    std::lock_guard guard(lock());
    if (index < 0 || static_cast<size_t>(index) >= c->instances.size()) {
        *out = nullptr;
        return newError("Missing instance", "Nuk", 5, 0);
    }
    *out = c->instances[static_cast<size_t>(index)].second;
    return nullptr;
}
NukStringAtom GetSignature(NukContainer c) { return c != nullptr ? c->signature : nullptr; }
const volatile int32_t* GetRefCountAddr(NukContainer c) { return c != nullptr ? &c->referenceCopy : nullptr; }
intptr_t GetOffsetToPrimaryInst(NukContainer, void*) { return 0; }

// ---- errors (procedures)

NukError NewError(const char* message, const char* component, int32_t id, int32_t info) {
    return newError(message, component, id, info);
}
NukError GetCoreError(int32_t index) { return coreError(index); }
void ErrorAddRef(NukError e) { addRefError(e); }
void ErrorRelease(NukError e) { releaseError(e); }
NukStringAtom ErrorGetMessage(NukError e) { return e != nullptr ? e->message : nullptr; }
NukStringAtom ErrorGetComponent(NukError e) { return e != nullptr ? e->component : nullptr; }
int32_t ErrorGetID(NukError e) { return e != nullptr ? e->id : 0; }
int32_t GetErrorInfo(NukError e) { return e != nullptr ? e->info : 0; }

// ---- strings (procedures)

NukStringAtom NewStringAtom(const char* text) { return newAtom(text); }
void DeleteStringAtom(NukStringAtom atom) { releaseAtom(atom); }
const char* GetCString(NukStringAtom atom) { return cString(atom); }
void AddRefStringAtom(NukStringAtom atom) { addRefAtom(atom); }

// ---- memory: a 16-byte header before each block holds its size.

constexpr size_t kHeader = 16;

void* MemAlloc(size_t size) {
    if (size > SIZE_MAX - kHeader) return nullptr;
    void* raw;
    try {
        raw = Qor::Memory::allocate(size + kHeader, Qor::kMemoryTypeObject, "Nuk", 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    std::memcpy(raw, &size, sizeof size);
    ++gBlocks;
    return static_cast<uint8_t*>(raw) + kHeader;
}
size_t MemGetBlockSize(void* block) {
    if (block == nullptr) return 0;
    size_t size;
    std::memcpy(&size, static_cast<uint8_t*>(block) - kHeader, sizeof size);
    return size;
}
void MemFree(void* block) {
    if (block == nullptr) return;
    Qor::Memory::deallocate(static_cast<uint8_t*>(block) - kHeader, Qor::kMemoryTypeObject, "Nuk", 0);
    --gBlocks;
}
void* MemRealloc(void* block, size_t size) {
    if (block == nullptr) return MemAlloc(size);
    if (size == 0) {
        MemFree(block);
        return nullptr;
    }
    void* fresh = MemAlloc(size);
    if (fresh == nullptr) return nullptr;  // the old block stays valid
    const size_t old = MemGetBlockSize(block);
    std::memcpy(fresh, block, old < size ? old : size);
    MemFree(block);
    return fresh;
}

// ---- the cache: entries are recorded and costed, and nothing is ever purged.

struct CacheEntry {
    int32_t references = 1;
    int64_t cost = 0;
    bool noPurge = false;
    int64_t time = 0;
};
std::map<NukCacheID, CacheEntry>& cacheEntries() {
    static std::map<NukCacheID, CacheEntry> entries;
    return entries;
}
std::set<std::pair<NukPurgeProc, void*>>& purgeClients() {
    static std::set<std::pair<NukPurgeProc, void*>> clients;
    return clients;
}
NukCacheID gNextCacheID = 1;
int64_t gCacheClock = 0;

CacheEntry* entry(NukCacheID id) {
    auto it = cacheEntries().find(id);
    return it != cacheEntries().end() ? &it->second : nullptr;
}

NukCacheID CacheNewCacheID() {
    std::lock_guard guard(lock());
    const NukCacheID id = gNextCacheID++;
    cacheEntries()[id].time = ++gCacheClock;
    return id;
}
void CacheAddRef(NukCacheID id) {
    std::lock_guard guard(lock());
    if (CacheEntry* e = entry(id)) ++e->references;
}
void CacheRelease(NukCacheID id) {
    std::lock_guard guard(lock());
    if (CacheEntry* e = entry(id); e != nullptr && --e->references == 0) cacheEntries().erase(id);
}
NukError CacheAttach(NukCacheID id, void*, NukPurgeProc, void*) {
    std::lock_guard guard(lock());
    return entry(id) != nullptr ? nullptr : newError("Unknown cache id", "Nuk", 6, 0);
}
NukError CacheAdd(NukCacheID id, int64_t cost) {
    std::lock_guard guard(lock());
    CacheEntry* e = entry(id);
    if (e == nullptr) return newError("Unknown cache id", "Nuk", 6, 0);
    e->cost += cost;
    e->time = ++gCacheClock;
    return nullptr;
}
NukError CacheUpdateCost(NukCacheID id, int64_t cost) {
    std::lock_guard guard(lock());
    CacheEntry* e = entry(id);
    if (e == nullptr) return newError("Unknown cache id", "Nuk", 6, 0);
    e->cost = cost;
    return nullptr;
}
int64_t CacheReturnCost(NukCacheID id) {
    std::lock_guard guard(lock());
    CacheEntry* e = entry(id);
    return e != nullptr ? e->cost : 0;
}
void CacheMarkNoPurge(NukCacheID id) {
    std::lock_guard guard(lock());
    if (CacheEntry* e = entry(id)) e->noPurge = true;
}
void CacheMarkPurge(NukCacheID id) {
    std::lock_guard guard(lock());
    if (CacheEntry* e = entry(id)) e->noPurge = false;
}
int64_t CacheGetCacheTime(NukCacheID id) {
    std::lock_guard guard(lock());
    CacheEntry* e = entry(id);
    return e != nullptr ? e->time : 0;
}
int64_t CurrentCacheSize() {
    std::lock_guard guard(lock());
    int64_t total = 0;
    for (const auto& [id, e] : cacheEntries()) total += e.cost;
    return total;
}
NukError CacheNewCachePurge(void** purge) {
    if (purge == nullptr) return newError("Null argument", "Nuk", 3, 0);
    *purge = nullptr;
    return nullptr;
}
int32_t CachePurgeNextBlock(void*) { return 0; }
void CacheDeleteCachePurge(void*) {}
int64_t CachePurgeAll() { return 0; }
int64_t CachePurgeAllStaticCaches() { return 0; }
NukError CacheAddRemoveClientPurge(NukPurgeProc purge, void* clientData, int32_t add) {
    if (purge == nullptr) return newError("Null argument", "Nuk", 3, 0);
    std::lock_guard guard(lock());
    if (add != 0)
        purgeClients().insert({purge, clientData});
    else
        purgeClients().erase({purge, clientData});
    return nullptr;
}
NukError CacheNewCacheSet(void** set) {
    if (set == nullptr) return newError("Null argument", "Nuk", 3, 0);
    *set = new std::set<NukCacheID>;
    return nullptr;
}
void CacheAddRefCacheSet(void*) {}
void CacheDeleteCacheSet(void* set) { delete static_cast<std::set<NukCacheID>*>(set); }
int32_t CacheSearchForID(NukCacheID id) {
    std::lock_guard guard(lock());
    return entry(id) != nullptr ? 1 : 0;
}
void CacheRemoveID(NukCacheID id) {
    std::lock_guard guard(lock());
    cacheEntries().erase(id);
}
void CacheRemoveIDs(void* set) {
    if (set == nullptr) return;
    std::lock_guard guard(lock());
    for (NukCacheID id : *static_cast<std::set<NukCacheID>*>(set)) cacheEntries().erase(id);
}

// ---- core procedures

int32_t RegisterProcAddressProc(const char* i, const char* m, const char* p, void* a) {
    return registerProcAddress(i, m, p, a);
}
void ReportError(NukError e) {
    std::lock_guard guard(lock());
    gLastReported = e != nullptr ? cString(e->message) : "";
}
int32_t UnregisterInterfaceProc(const char* name) { return unregisterInterface(name); }
const volatile int32_t* GetUnregisterCountAddr() { return &gUnregisterCount; }
int32_t IsMultiThreaded() { return 1; }

// ---- the registry

using Key = std::string;
Key key(const char* i, const char* m, const char* p) {
    Key k(i);
    k += '\0';
    k += m;
    k += '\0';
    k += p;
    return k;
}

std::map<Key, void*>& registry();

template <class F>
void* address(F f) {
    return reinterpret_cast<void*>(f);
}

struct BuiltIn {
    const char* interfaceName;
    const char* member;
    const char* procedure;
    void* address;
};

const std::vector<BuiltIn>& builtIns() {
    static const std::vector<BuiltIn> list = {
        {"Nuk", "NukRegisterProcAddress", "NukRegisterProcAddress", address(&RegisterProcAddressProc)},
        {"Nuk", "NukReportError", "NukReportError", address(&ReportError)},
        {"Nuk", "NukUnregisterInterface", "NukUnregisterInterface", address(&UnregisterInterfaceProc)},
        {"Nuk", "NukGetUnregisterCountAddr", "NukGetUnregisterCountAddr", address(&GetUnregisterCountAddr)},
        {"Nuk", "NukIsMultiThreaded", "NukIsMultiThreaded", address(&IsMultiThreaded)},

        {"NukContainerInterface", "NewFullContainer", "NukNewFullContainerV5Proc", address(&NewFullContainer)},
        {"NukContainerInterface", "NewContainer", "NukNewContainerV2Proc", address(&NewContainer)},
        {"NukContainerInterface", "CloneContainer", "NukCloneContainerProc", address(&CloneContainer)},
        {"NukContainerInterface", "AddRef", "NukAddRefContainerV2Proc", address(&AddRefContainer)},
        {"NukContainerInterface", "Release", "NukReleaseContainerProc", address(&ReleaseContainer)},
        {"NukContainerInterface", "DecrementWithoutDelete", "NukDecrementWithoutDeleteProc", address(&DecrementWithoutDelete)},
        {"NukContainerInterface", "DeleteUnownedContainer", "NukDeleteUnownedContainerProc", address(&DeleteUnownedContainer)},
        {"NukContainerInterface", "RegisterInterface", "NukRegisterInterfaceV2Proc", address(&RegisterInterface)},
        {"NukContainerInterface", "RegisterInstance", "NukRegisterInstanceV2Proc", address(&RegisterInstance)},
        {"NukContainerInterface", "GetMethod", "NukGetMethodV3Proc", address(&GetMethod)},
        {"NukContainerInterface", "GetParentMethod", "NukGetParentMethodV2Proc", address(&GetParentMethod)},
        {"NukContainerInterface", "GetInstance", "NukGetInstanceProc", address(&GetInstance)},
        {"NukContainerInterface", "NGetInstance", "NukNGetInstanceProc", address(&NGetInstance)},
        {"NukContainerInterface", "GetSignature", "NukGetSignatureProc", address(&GetSignature)},
        {"NukContainerInterface", "DebugGetRefCountAddr", "NukGetRefCountAddrProc", address(&GetRefCountAddr)},
        {"NukContainerInterface", "GetOffsetToPrimaryInstance", "NukGetOffsetToPrimaryInstProc", address(&GetOffsetToPrimaryInst)},

        {"NukErrorInterface", "NewError", "NukNewErrorProc", address(&NewError)},
        {"NukErrorInterface", "GetCoreError", "NukGetCoreErrorProc", address(&GetCoreError)},
        {"NukErrorInterface", "AddRef", "NukErrorAddRefProcV2", address(&ErrorAddRef)},
        {"NukErrorInterface", "Release", "NukErrorReleaseProc", address(&ErrorRelease)},
        {"NukErrorInterface", "GetErrorMessage", "NukErrorGetMessageProc", address(&ErrorGetMessage)},
        {"NukErrorInterface", "GetComponent", "NukErrorGetComponentProc", address(&ErrorGetComponent)},
        {"NukErrorInterface", "GetID", "NukErrorGetIDProc", address(&ErrorGetID)},
        {"NukErrorInterface", "GetErrorInfo", "NukGetErrorInfoProc", address(&GetErrorInfo)},

        {"NukStringInterface", "NewStringAtom", "NukNewStringAtomProc", address(&NewStringAtom)},
        {"NukStringInterface", "DeleteStringAtom", "NukDeleteStringAtomProc", address(&DeleteStringAtom)},
        {"NukStringInterface", "GetCString", "NukGetCStringProc", address(&GetCString)},
        {"NukStringInterface", "AddRef", "NukAddRefStringAtomProc", address(&AddRefStringAtom)},

        {"NukMemoryInterface", "Alloc", "NukMemAllocProc", address(&MemAlloc)},
        {"NukMemoryInterface", "Realloc", "NukMemReallocProc", address(&MemRealloc)},
        {"NukMemoryInterface", "Free", "NukMemFreeProc", address(&MemFree)},
        {"NukMemoryInterface", "GetBlockSize", "NukMemGetBlockSizeProc", address(&MemGetBlockSize)},

        {"NukCacheInterface", "NewCacheID", "NukCacheNewCacheIDProc", address(&CacheNewCacheID)},
        {"NukCacheInterface", "AddRef", "NukCacheAddRefProc", address(&CacheAddRef)},
        {"NukCacheInterface", "Release", "NukCacheReleaseProc", address(&CacheRelease)},
        {"NukCacheInterface", "Attach", "NukCacheAttachProcV2", address(&CacheAttach)},
        {"NukCacheInterface", "Add", "NukCacheAddProc", address(&CacheAdd)},
        {"NukCacheInterface", "UpdateCost", "NukCacheUpdateCostProc", address(&CacheUpdateCost)},
        {"NukCacheInterface", "ReturnCost", "NukCacheReturnCostProc", address(&CacheReturnCost)},
        {"NukCacheInterface", "MarkNoPurge", "NukCacheMarkNoPurgeProcV2", address(&CacheMarkNoPurge)},
        {"NukCacheInterface", "MarkPurge", "NukCacheMarkPurgeProc", address(&CacheMarkPurge)},
        {"NukCacheInterface", "GetCacheTime", "NukCacheGetCacheTimeProc", address(&CacheGetCacheTime)},
        {"NukCacheInterface", "CurrentCacheSize", "NukCurrentCacheSizeProc", address(&CurrentCacheSize)},
        {"NukCacheInterface", "NewCachePurge", "NukCacheNewCachePurgeProc", address(&CacheNewCachePurge)},
        {"NukCacheInterface", "PurgeNextBlock", "NukCachePurgeNextBlockProc", address(&CachePurgeNextBlock)},
        {"NukCacheInterface", "DeleteCachePurge", "NukCacheDeleteCachePurgeProc", address(&CacheDeleteCachePurge)},
        {"NukCacheInterface", "PurgeAll", "NukCachePurgeAllProc", address(&CachePurgeAll)},
        {"NukCacheInterface", "PurgeAllStaticCaches", "NukCachePurgeAllStaticCachesProc", address(&CachePurgeAllStaticCaches)},
        {"NukCacheInterface", "AddClientPurge", "NukCacheAddRemoveClientPurgeProcV2", address(&CacheAddRemoveClientPurge)},
        {"NukCacheInterface", "RemoveClientPurge", "NukCacheAddRemoveClientPurgeProcV2", address(&CacheAddRemoveClientPurge)},
        {"NukCacheInterface", "NewCacheSet", "NukCacheNewCacheSetProc", address(&CacheNewCacheSet)},
        {"NukCacheInterface", "AddRefCacheSet", "NukCacheAddRefCacheSetProc", address(&CacheAddRefCacheSet)},
        {"NukCacheInterface", "DeleteCacheSet", "NukCacheDeleteCacheSetProc", address(&CacheDeleteCacheSet)},
        {"NukCacheInterface", "SearchForID", "NukCacheSearchForIDProc", address(&CacheSearchForID)},
        {"NukCacheInterface", "RemoveID", "NukCacheRemoveIDProc", address(&CacheRemoveID)},
        {"NukCacheInterface", "RemoveIDs", "NukCacheRemoveIDsProc", address(&CacheRemoveIDs)},
    };
    return list;
}

std::map<Key, void*>& registry() {
    static std::map<Key, void*> map = [] {
        std::map<Key, void*> m;
        for (const BuiltIn& b : builtIns()) m[key(b.interfaceName, b.member, b.procedure)] = b.address;
        return m;
    }();
    return map;
}

}  // namespace

void* getAddress(const char* interfaceName, const char* memberName, const char* procedureName) {
    if (interfaceName == nullptr || memberName == nullptr || procedureName == nullptr) return nullptr;
    std::lock_guard guard(lock());
    auto it = registry().find(key(interfaceName, memberName, procedureName));
    return it != registry().end() ? it->second : nullptr;
}

void install() { Qor::SetNukGetAddressProc(&getAddress); }
void uninstall() { Qor::SetNukGetAddressProc(nullptr); }

int32_t registerProcAddress(const char* interfaceName, const char* memberName, const char* procedureName,
                            void* address) {
    if (interfaceName == nullptr || memberName == nullptr || procedureName == nullptr || address == nullptr)
        return 1;
    std::lock_guard guard(lock());
    registry()[key(interfaceName, memberName, procedureName)] = address;
    return 0;
}

int32_t unregisterInterface(const char* interfaceName) {
    std::lock_guard guard(lock());
    bool found = false;
    if (interfaceName != nullptr) {
        const Key prefix = Key(interfaceName) + '\0';
        for (auto it = registry().lower_bound(prefix); it != registry().end() && it->first.starts_with(prefix);) {
            it = registry().erase(it);
            found = true;
        }
    }
    gUnregisterCount = gUnregisterCount + 1;
    return found ? 0 : 1;
}

void restoreBuiltInInterfaces() {
    std::lock_guard guard(lock());
    for (const BuiltIn& b : builtIns()) registry()[key(b.interfaceName, b.member, b.procedure)] = b.address;
}

int32_t unregisterCount() { return gUnregisterCount; }
size_t liveStringAtoms() { return gAtoms; }
size_t liveErrors() { return gErrors; }
size_t liveContainers() { return gContainers; }
size_t liveMemoryBlocks() { return gBlocks; }
size_t liveCacheEntries() {
    std::lock_guard guard(lock());
    return cacheEntries().size();
}
size_t cachePurgeClients() {
    std::lock_guard guard(lock());
    return purgeClients().size();
}
std::string lastReportedError() {
    std::lock_guard guard(lock());
    return gLastReported;
}

}  // namespace Nuk
