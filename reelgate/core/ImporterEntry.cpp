/*
 * Routes the host's numbered selector calls to their handlers and owns what lives from start-up to
 * shutdown: the module object and one decode-queue reference. xImportEntry forwards to
 * ImportEntry, whose switch either answers at once or casts the two untyped parameters to the
 * types the handler expects. Selector 0 registers the host's suites, starts the cards and fills
 * the queue slot; selector 1 undoes this, releasing the suites only after the cards have been shut
 * down. The queue slot is swapped and read under g_stateLock.
 */
#include "reelgate/core/ImporterEntry.h"

#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "outside/mediahost/HostCore.h"
#include "reelgate/core/ClipInfoSelectors.h"
#include "reelgate/core/FileSelectors.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/Odorir.h"
#include "reelgate/core/SourceSettingsDialog.h"
#include "reelgate/core/VEDAsyncImporter.h"
#include "reelgate/core/SuiteCache.h"
#include "reelgate/core/VEDDecodeQueue.h"

namespace reelgate {

namespace {

std::mutex g_stateLock;
// g_module and g_keptQueue stand before g_unloadGuard because statics of one file are destroyed in
// reverse order: the guard's destructor runs first and still finds both alive.
std::shared_ptr<Qbx::Module> g_module;
VEDDecodeQueue* g_keptQueue = nullptr;

// Releases the kept queue at unload when shutdown did not. The host may have ended already
// (a host that exits without selector 1 unloads the plug-in after its own end), so nothing
// here calls into it.
struct UnloadGuard {
    ~UnloadGuard() {
        if (g_keptQueue) g_keptQueue->ReleaseWithoutHost();
        g_keptQueue = nullptr;
        g_module.reset();
    }
} g_unloadGuard;

// dladdr looks up the library that holds the address of ImportEntry, so the result is the load
// base of this plug-in, not of the host. The zeroed info gives null if the lookup fails.
void* ModuleHandle() {
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&ImportEntry), &info);
    return info.dli_fbase;
}

int32_t HandleInit(uint8_t* info) {
    Odorir::Initialize();
    if (info) WriteImporterInfo(info);
    // The kept slot ends up holding exactly one reference, also after a second start-up.
    VEDDecodeQueue* obtained = GetDecodeQueue();
    // The added reference belongs to the slot and the one from GetDecodeQueue is given back below.
    // On a second start-up the swap hands out the slot's earlier pointer, whose reference is
    // released too, even when it is the same queue.
    obtained->AddRef();
    VEDDecodeQueue* previous = obtained;
    {
        std::lock_guard<std::mutex> lock(g_stateLock);
        std::swap(g_keptQueue, previous);
    }
    if (previous) previous->Release();
    obtained->Release();
    return kResultStarted;
}

// The basic suite stays null if a link in the parms chain is missing, and is registered all the
// same. Registration comes before HandleInit because Odorir::Initialize may already post an event
// to the host.
int32_t Startup(HostStandardParms* parms, void* param1) {
    {
        std::lock_guard<std::mutex> lock(g_stateLock);
        g_module = Qbx::Module::Create(ModuleHandle());
    }
    HostBasicSuite* basic = nullptr;
    if (parms && parms->funcs && parms->funcs->utilFuncs && parms->funcs->utilFuncs->getSPBasicSuite)
        basic = parms->funcs->utilFuncs->getSPBasicSuite();
    {
        std::shared_ptr<Qbx::Module> held = g_module;  // a second reference for the duration
        RegisterBasicSuite(basic);
    }
    return HandleInit(static_cast<uint8_t*>(param1));
}

// The slot is emptied under the lock but the queue is released outside it, so a second call finds
// null and releases nothing. ReleaseSuites follows Odorir::Shutdown because decode jobs give their
// frames back through the host's suites.
int32_t Shutdown() {
    VEDDecodeQueue* q = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_stateLock);
        std::swap(q, g_keptQueue);
    }
    if (q) q->Release();
    RemoveUnusedCopyDestinations();
    Odorir::Shutdown();
    ReleaseSuites();
    std::lock_guard<std::mutex> lock(g_stateLock);
    g_module.reset();
    return kResultSuccess;
}

}  // namespace

void WriteImporterInfo(uint8_t* r) {
    struct Field {
        size_t offset;
        int32_t value;
    };
    // Offsets 0, 4, 76 and 84 are not in the table and keep what the host put there. The last
    // field ends at byte 92, so the record must be at least that long.
    static constexpr Field kFields[] = {{8, 1},  {12, 1}, {16, 0}, {20, 0}, {24, 0},  {28, 0}, {32, 0},
                                        {36, 1}, {40, 1}, {44, 0}, {48, 0}, {52, 10}, {56, 0}, {60, 0},
                                        {64, 0}, {68, 0}, {72, 0}, {80, 1}, {88, 1}};
    for (const Field& f : kFields) le::PutI32(r + f.offset, f.value);
}

// The host counts the index up until it gets kResultBadIndex, so only index 0 names a format. The
// three fields at 4, 8 and 760 are written even for a refused index.
int32_t HandleGetFormat(int32_t index, uint8_t* r) {
    if (!r) return kResultBadIndex;
    le::PutU32(r + 4, 0xE000);
    le::PutI32(r + 8, 0);
    le::PutI32(r + 760, 0);
    if (index != 0) return kResultBadIndex;
    le::PutU32(r + 0, 0x56334420);  // 'V3D '
    static const char kName[] = "VED V3D Raw File";
    static_assert(sizeof kName == 17);
    // The copied 17 bytes include the terminating zero.
    std::memcpy(r + 12, kName, sizeof kName);
    std::memcpy(r + 268, kName, sizeof kName);
    static const uint8_t kExtensions[4] = {'v', '3', 'd', 0};  // "v3d"
    std::memcpy(r + 300, kExtensions, 4);
    le::PutU32(r + 4, 0xE008);
    return kResultSuccess;
}

int32_t HandleGetPixelFormat(int32_t index, uint8_t* r) {
    if (!r || (index != 0 && index != 1)) return kResultBadIndex;
    le::PutI32(r + 4, index == 0 ? kHostPixelFormatBGRX32f : kHostPixelFormatBGRX8u);
    return kResultSuccess;
}

bool HoldsDecodeQueue() {
    std::lock_guard<std::mutex> lock(g_stateLock);
    return g_keptQueue != nullptr;
}

// For selectors 14 and 27 param1 is the index itself, carried in the pointer value, and must not
// be dereferenced. Which parameter holds the record differs by selector: 45, 46, 51 and 56 use
// param1, 47 and 52 use param2.
int32_t ImportEntry(int32_t selector, HostStandardParms* parms, void* param1, void* param2) {
    switch (selector) {
    case 0: return Startup(parms, param1);
    case 1: return Shutdown();
    case 14: return HandleGetFormat(static_cast<int32_t>(reinterpret_cast<intptr_t>(param1)),
                                    static_cast<uint8_t*>(param2));
    case 27: return HandleGetPixelFormat(static_cast<int32_t>(reinterpret_cast<intptr_t>(param1)),
                                         static_cast<uint8_t*>(param2));
    case 36: return 101;
    case 40: return 14;
    case 41: return 15;
    case 43: return 20;
    case 8: return HandleQuietFile(param1, param2);
    case 9: return HandleCloseFile(param1, param2);
    case 12: return HandleGetClipDetails(static_cast<HostClipDetailsRec*>(param2));
    case 25: return HandleImportAudio(static_cast<HostAudioRec*>(param2));
    case 37: return HandleGetInfo(static_cast<HostFileInfoRec*>(param2), parms);
    case 39: return HandleOpenFile(static_cast<void**>(param1), static_cast<HostFileOpenRec*>(param2), parms);
    case 45: return HandleGetFrameSizes(static_cast<HostFrameSizeRec*>(param1));
    case 46: return HandleCreateAsyncImporter(static_cast<HostAsyncImporterCreateRec*>(param1));
    case 47: return HandleGetFrame(static_cast<HostGetFrameRec*>(param2));
    case 51: return HandleCopyFile(static_cast<HostCopyFilesRec*>(param1));
    case 52: return HandleGetTimecode(static_cast<HostTimecodeRec*>(param2));
    case 56: return HandleGetCopyDestination(parms, static_cast<HostCopyDestinationRec*>(param1));
    case 38: return HandleSourceSettingsDialog(static_cast<HostSourceSettingsFileRec*>(param1),
                                               static_cast<HostSourceSettingsRec*>(param2), 38, parms);
    default: return kResultUnsupported;
    }
}

}  // namespace reelgate

extern "C" int32_t xImportEntry(int32_t selector, HostStandardParms* parms, void* param1, void* param2) {
    return reelgate::ImportEntry(selector, parms, param1, param2);
}
