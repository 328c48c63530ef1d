// The interface broker's client-side types: the handles it hands out and the signature of every
// procedure a client looks up through the get-address procedure. Clients include this header
// and nothing else of the broker; they reach the broker only through the looked-up addresses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Nuk {

struct StringAtomRecord;
struct ErrorRecord;
struct ContainerRecord;

// Reference-counted texts: NewStringAtom gives one reference, AddRef takes another,
// DeleteStringAtom gives one back.
using NukStringAtom = StringAtomRecord*;
// Reference-counted errors (null means "no error"): a procedure that returns an error hands
// the caller one reference.
using NukError = ErrorRecord*;
// Reference-counted objects carrying methods (named procedures) and interface instances.
using NukContainer = ContainerRecord*;
using NukCacheID = int64_t;
// A purge routine of a cache client; `clientData` is what was registered with it.
using NukPurgeProc = void (*)(void* clientData);

// Core procedures (interface "Nuk", member and procedure name alike).
using NukRegisterProcAddressProc = int32_t (*)(const char* interfaceName, const char* memberName,
                                               const char* procedureName, void* address);
using NukReportErrorProc = void (*)(NukError error);
using NukUnregisterInterfaceProc = int32_t (*)(const char* interfaceName);
// The unregister counter: it changes whenever an interface is unregistered.
using NukGetUnregisterCountAddrProc = const volatile int32_t* (*)();
using NukIsMultiThreadedProc = int32_t (*)();

// "NukContainerInterface".
using NukNewFullContainerProc = NukError (*)(NukStringAtom signature, NukContainer* out);
using NukNewContainerProc = NukError (*)(NukContainer* out);
using NukCloneContainerProc = NukError (*)(NukContainer source, NukContainer* out);
using NukAddRefContainerProc = void (*)(NukContainer container);
using NukReleaseContainerProc = void (*)(NukContainer container);
using NukDecrementWithoutDeleteProc = void (*)(NukContainer container);
using NukDeleteUnownedContainerProc = void (*)(NukContainer container);
using NukRegisterInterfaceProc = NukError (*)(NukContainer container, NukStringAtom interfaceName, void* instance);
using NukRegisterInstanceProc = NukError (*)(NukContainer container, NukStringAtom methodName,
                                             NukStringAtom procedureName, void* address);
// The method registered under (method, procedure); null with no error when there is none and
// `required` is 0, an error when `required` is not 0.
using NukGetMethodProc = NukError (*)(NukContainer container, NukStringAtom methodName,
                                      NukStringAtom procedureName, int32_t required, void** out);
using NukGetInstanceProc = NukError (*)(NukContainer container, NukStringAtom interfaceName, void** out);
using NukNGetInstanceProc = NukError (*)(NukContainer container, int32_t index, void** out);
using NukGetSignatureProc = NukStringAtom (*)(NukContainer container);  // borrowed
using NukGetRefCountAddrProc = const volatile int32_t* (*)(NukContainer container);
using NukGetOffsetToPrimaryInstProc = intptr_t (*)(NukContainer container, void* instance);

// "NukErrorInterface".
using NukNewErrorProc = NukError (*)(const char* message, const char* component, int32_t id, int32_t info);
// Core error 0 is "out of memory" (component "Vesk", id 1), 1 a general failure.
using NukGetCoreErrorProc = NukError (*)(int32_t index);
using NukErrorAddRefProc = void (*)(NukError error);
using NukErrorReleaseProc = void (*)(NukError error);
using NukErrorGetMessageProc = NukStringAtom (*)(NukError error);    // borrowed
using NukErrorGetComponentProc = NukStringAtom (*)(NukError error);  // borrowed
using NukErrorGetIDProc = int32_t (*)(NukError error);
using NukGetErrorInfoProc = int32_t (*)(NukError error);

// "NukStringInterface".
using NukNewStringAtomProc = NukStringAtom (*)(const char* text);  // null when out of memory
using NukDeleteStringAtomProc = void (*)(NukStringAtom atom);
using NukGetCStringProc = const char* (*)(NukStringAtom atom);
using NukAddRefStringAtomProc = void (*)(NukStringAtom atom);

// "NukMemoryInterface".
using NukMemAllocProc = void* (*)(size_t size);  // null when out of memory
using NukMemReallocProc = void* (*)(void* block, size_t size);
using NukMemFreeProc = void (*)(void* block);
using NukMemGetBlockSizeProc = size_t (*)(void* block);

// "NukCacheInterface".
using NukCacheNewCacheIDProc = NukCacheID (*)();
using NukCacheAddRefProc = void (*)(NukCacheID id);
using NukCacheReleaseProc = void (*)(NukCacheID id);
using NukCacheAttachProc = NukError (*)(NukCacheID id, void* data, NukPurgeProc purge, void* clientData);
using NukCacheAddProc = NukError (*)(NukCacheID id, int64_t cost);
using NukCacheUpdateCostProc = NukError (*)(NukCacheID id, int64_t cost);
using NukCacheReturnCostProc = int64_t (*)(NukCacheID id);
using NukCacheMarkNoPurgeProc = void (*)(NukCacheID id);
using NukCacheMarkPurgeProc = void (*)(NukCacheID id);
using NukCacheGetCacheTimeProc = int64_t (*)(NukCacheID id);
using NukCurrentCacheSizeProc = int64_t (*)();
using NukCacheNewCachePurgeProc = NukError (*)(void** purge);
using NukCachePurgeNextBlockProc = int32_t (*)(void* purge);  // 1 when something was purged
using NukCacheDeleteCachePurgeProc = void (*)(void* purge);
using NukCachePurgeAllProc = int64_t (*)();                  // bytes purged
using NukCachePurgeAllStaticCachesProc = int64_t (*)();
using NukCacheAddRemoveClientPurgeProc = NukError (*)(NukPurgeProc purge, void* clientData, int32_t add);
using NukCacheNewCacheSetProc = NukError (*)(void** set);
using NukCacheAddRefCacheSetProc = void (*)(void* set);
using NukCacheDeleteCacheSetProc = void (*)(void* set);
using NukCacheSearchForIDProc = int32_t (*)(NukCacheID id);  // 1 when the cache holds the id
using NukCacheRemoveIDProc = void (*)(NukCacheID id);
using NukCacheRemoveIDsProc = void (*)(void* set);

// Per-instance methods of data stores and data-block streams (looked up with GetMethod).
using NukDataStoreGetBlockProc = NukError (*)(NukContainer store, const void** data, size_t* size);
using NukSizedDataStoreGetSizeProc = NukError (*)(NukContainer store, size_t* size);
using NukDataBlockStreamGetNextBlockProc = NukError (*)(NukContainer stream, const void** data, size_t* size);
using NukDataBlockStreamRewindProc = NukError (*)(NukContainer stream);

}  // namespace Nuk
