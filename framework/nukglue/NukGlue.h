// The client side of the interface broker: binds the broker's procedure tables through the
// get-address procedure the framework core hands out, binds a table again when the broker has
// unregistered an interface since, and releases everything again.
//
// One copy serves every framework library that talks to the broker: each library binds when it
// initialises and releases when it terminates. Bindings are counted; the tables stay bound
// until the last binder releases.
#pragma once

#include <cstdint>

#include "outside/nuk/NukTypes.h"
#include "outside/qor_core/Library.h"

namespace Nuk_T_NMT {

using GetAddressProc = Qor::NukGetAddressProc;

enum class NukTable : int32_t { Container, Error, String, Memory, Cache };

// Members of each table, in table order.
namespace ContainerMember {
enum : int32_t {
    NewFullContainer, NewContainer, CloneContainer, AddRef, Release, DecrementWithoutDelete,
    DeleteUnownedContainer, RegisterInterface, RegisterInstance, GetMethod, GetParentMethod,
    GetInstance, NGetInstance, GetSignature, DebugGetRefCountAddr, GetOffsetToPrimaryInstance, Count
};
}
namespace ErrorMember {
enum : int32_t { NewError, GetCoreError, AddRef, Release, GetErrorMessage, GetComponent, GetID, GetErrorInfo, Count };
}
namespace StringMember {
enum : int32_t { NewStringAtom, DeleteStringAtom, GetCString, AddRef, Count };
}
namespace MemoryMember {
enum : int32_t { Alloc, Realloc, Free, GetBlockSize, Count };
}
namespace CacheMember {
enum : int32_t {
    NewCacheID, AddRef, Release, Attach, Add, UpdateCost, ReturnCost, MarkNoPurge, MarkPurge,
    GetCacheTime, CurrentCacheSize, NewCachePurge, PurgeNextBlock, DeleteCachePurge, PurgeAll,
    PurgeAllStaticCaches, AddClientPurge, RemoveClientPurge, NewCacheSet, AddRefCacheSet,
    DeleteCacheSet, SearchForID, RemoveID, RemoveIDs, Count
};
}

// Binds the broker through `getAddress`: nonzero on success, 0 on failure (nothing is left
// bound then). Already bound: counts one more binder and succeeds without looking anything up.
// A broker without a member of the memory table makes it throw the "Missing Interface"
// CNukError instead (also leaving nothing bound).
int32_t bindNuk(GetAddressProc getAddress);
// Gives one binding back; the last one releases the tables: cache clients are unregistered and
// asked to purge, every lazy-terminate element terminates, the core errors are emptied and
// the get-address procedure is forgotten. Does nothing while unbound.
void releaseNuk();
// The get-address procedure is stored (from the start of a successful binding to its release).
bool isNukBound();
// Binding completed and not yet released.
bool isNukInitialized();
int32_t nukBindingCount();

// The table's procedures, in member order. While bound, a table the broker has unregistered
// something since is bound again first; a failure to do so throws (the container, memory and
// cache tables the "Missing Interface" CNukError). While unbound: the last bound procedures,
// or at load nulls, except the error table's AddRef and Release and the container table's
// Release, which do nothing.
void* const* nukTable(NukTable table);
template <class Fn>
Fn nukProc(NukTable table, int32_t member) {
    return reinterpret_cast<Fn>(nukTable(table)[member]);
}
// The table as it was last bound, without the check: for destructors and error texts, which
// must not throw.
void* const* nukTableAsBound(NukTable table) noexcept;

// The five core procedures (null while unbound).
struct NukCoreProcs {
    Nuk::NukRegisterProcAddressProc registerProcAddress = nullptr;
    Nuk::NukReportErrorProc reportError = nullptr;
    Nuk::NukUnregisterInterfaceProc unregisterInterface = nullptr;
    Nuk::NukGetUnregisterCountAddrProc getUnregisterCountAddr = nullptr;
    Nuk::NukIsMultiThreadedProc isMultiThreaded = nullptr;
};
const NukCoreProcs& nukCoreProcs();

class CNukError;
// The broker's core errors 0 and 1 while bound; errors without handle otherwise.
const CNukError& nukCoreError(int32_t index);

// Objects that want to be purged with the broker's caches. Clients present when the broker is
// bound register the purge routine with the cache table; at release they are asked to purge.
class NukCacheClient {
public:
    virtual ~NukCacheClient();
    virtual void purge() = 0;
};
void addNukCacheClient(NukCacheClient* client);
void removeNukCacheClient(NukCacheClient* client);

}  // namespace Nuk_T_NMT
