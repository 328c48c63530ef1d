/*
 * Decodes clip frames on Odorir cards through the V3DSDK and hands finished pictures to the host's
 * frame cache. SubmitFrame turns a request into a DecodeJob in the pool's pending queue, Dispatch
 * moves jobs onto cards with room, and the kit calls OnJobComplete, which frees the place, starts
 * further work and lets FinishJob convert and cache the picture. The pool behind g_pool is guarded
 * by Lock(); without a pool or an open card SubmitFrame refuses work. Initialize creates the pool
 * from the stored card setting, ApplyCardsSetting grows or shrinks it, and Shutdown detaches it.
 */
#include "reelgate/core/Odorir.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "outside/mediahost/HostCore.h"
#include "reelgate/core/FrameRequest.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/SuiteCache.h"
#include "reelgate/v3dsdk/clip/Clip.h"

namespace Odorir {

namespace {

constexpr uint32_t kPacked12 = 0x42523132;  // "BR12": two pixels in 9 bytes
constexpr uint32_t kBgra8 = 0x42523842;     // "BR8B": 4 bytes a pixel

// Indexed by the kit's status code, so the order must not change. Entry 12 is the one with
// placeholders, which StatusText fills with version numbers.
const char* const kCodeTexts[14] = {
    "",
    "$$$/Flumen/VEDImporter/RSResourceNotAvailable=Resource not available.",
    "$$$/Flumen/VEDImporter/RSResourceInUse=Resource in use by another application.",
    "$$$/Flumen/VEDImporter/RSResourceNotOpened=Resource not open.",
    "$$$/Flumen/VEDImporter/RSUnknownError=Unknown error.",
    "$$$/Flumen/VEDImporter/RSOutOfMemory=Out of memory.",
    "$$$/Flumen/VEDImporter/RSInvalidParameter=Invalid parameter.",
    "$$$/Flumen/VEDImporter/RSClipNotOpen=Clip not open.",
    "$$$/Flumen/VEDImporter/RSOutputBufferInvalid=Output buffer invalid.",
    "$$$/Flumen/VEDImporter/RSInvalidPixelType=Invalid pixel type.",
    "$$$/Flumen/VEDImporter/RSPlatformNotSupported=Platform not supported.",
    "$$$/Flumen/VEDImporter/RSCannotReadFromFile=Cannot read from file.",
    // One text in two literals.
    ("$$$/Flumen/VEDImporter/RSOldDriverFirmware=Old driver or firmware, driver available: @0 (@1 required), "
     "firmware available: @2 (@3 required)."),
    "$$$/Flumen/VEDImporter/RSIsDroppedFrame=Is dropped frame.",
};

// The search resumes behind the inserted value, so a value that itself contains the placeholder is
// not replaced again and cannot make the loop endless.
void ReplaceInString(std::string& text, const std::string& placeholder, const std::string& value) {
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

std::string Version(const int32_t v[4]) {
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

// Owns the kit's clip. Each DecodeJob shares ownership, so the kit clip stays open until the last
// job using it is gone, even if the caller drops its Clip earlier.
class ClipImpl : public Clip {
public:
    ClipImpl(uint32_t fileId, const std::string& path) : fileId(fileId), kit(new V3DSDK::Clip(path.c_str())) {}
    ~ClipImpl() override {
        kit->Close();
        delete kit;
    }
    uint32_t fileId;
    V3DSDK::Clip* kit;
};

// A buffer of the recycler: 512-byte aligned, its size a multiple of 512.
struct PackedBuffer {
    uint8_t* data = nullptr;
    size_t size = 0;
    // free matches the aligned_alloc in AllocateOutput; memory from new must not be put here.
    ~PackedBuffer() { std::free(data); }
};

// One frame on its way through a card. The kit is given the address of the embedded kit member,
// and OnJobComplete recognises the job by that address, so a job has to stay where it was
// allocated; only its JobPtr is passed around.
struct DecodeJob {
    V3DSDK::OdorirDecodeJob kit{};
    std::shared_ptr<ClipImpl> clip;
    int32_t pixelFormat = 0;
    HostFrame frame = nullptr;
    reelgate::SourceSettings settings;
    V3DSDK::ImageProcessingSettings image;
    int32_t width = 0, height = 0;
    std::unique_ptr<PackedBuffer> packed;
    bool mirror = false, flip = false;

    // Covers jobs dropped before FinishJob, for instance when Submit fails. FinishJob sets frame
    // to null after disposing it, so the frame is not given back twice.
    ~DecodeJob() {
        if (frame)
            if (const HostPPixSuite* ppix = reelgate::GetPPixSuite()) ppix->dispose(frame);
    }
};
using JobPtr = std::shared_ptr<DecodeJob>;

struct CardSlot {
    std::unique_ptr<V3DSDK::OdorirDecoder> decoder;
    // The device number on the machine, not the position in the pool. If device 0 fails to open
    // and device 1 succeeds, cards[0] has index 1.
    int32_t index = 0;
    std::vector<JobPtr> inFlight;
};

struct DecoderPool {
    std::deque<JobPtr> pending;
    std::vector<CardSlot> cards;
    // Starts beyond any real card count so that the first Dispatch wraps it to card 0.
    size_t cursor = 1000;
    // Indexed by device number, with failed devices included, so it can be longer than cards.
    std::vector<CardStatus> statuses;
    // The target number of open cards. More may be open for a while after a reduction, since a
    // busy card is not closed.
    int32_t wanted = 0;
};

// Recursive because ApplyCardsSetting holds it while calling Initialize, which takes it again. As
// a local static it is constructed on first use.
std::recursive_mutex& Lock() {
    static std::recursive_mutex lock;
    return lock;
}
DecoderPool* g_pool = nullptr;

void OpenCards(DecoderPool& pool, int32_t wanted) {
    const int32_t installed = V3DSDK::OdorirDecoder::InstalledCardCount();
    pool.cards.reserve(size_t(std::max(wanted, 0)));
    if (pool.statuses.size() < size_t(std::max(wanted, 0))) pool.statuses.resize(size_t(wanted));
    if (installed <= 0) return;
    // Goes on past devices that fail until enough are open: with 3 installed, 2 wanted and device
    // 0 failing, devices 1 and 2 are opened and statuses has three entries. Devices already in the
    // pool are skipped, so the call can also add cards to a running pool, and one that failed
    // earlier is tried again.
    for (int32_t i = 0; i < installed && int32_t(pool.cards.size()) < wanted; ++i) {
        if (std::any_of(pool.cards.begin(), pool.cards.end(), [&](const CardSlot& s) { return s.index == i; }))
            continue;
        auto decoder = std::make_unique<V3DSDK::OdorirDecoder>();
        CardStatus status;
        status.code = decoder->Open(uint32_t(i), &status.info);
        if (pool.statuses.size() <= size_t(i)) pool.statuses.resize(size_t(i) + 1);
        pool.statuses[size_t(i)] = status;
        if (status.code == 0) pool.cards.push_back(CardSlot{std::move(decoder), i, {}});
    }
}

// Closes cards without jobs until the target is met. With 3 cards, 1 wanted and the first busy,
// the second and third are closed and the busy one stays. A busy surplus card gets its next chance
// when OnJobComplete calls this again.
void CloseIdleCards(DecoderPool& pool) {
    for (size_t i = 0; i < pool.cards.size() && int32_t(pool.cards.size()) > pool.wanted;) {
        if (pool.cards[i].inFlight.empty()) {
            pool.cards[i].decoder->Close();
            pool.cards.erase(pool.cards.begin() + std::ptrdiff_t(i));
        } else {
            ++i;
        }
    }
    // With no card left nothing could take the waiting jobs, so they are dropped.
    if (pool.cards.empty()) pool.pending.clear();
}

// Gives a job its memory only when it is about to go to a card, so waiting jobs hold no frames. On
// false the job must not be submitted.
bool AllocateOutput(DecodeJob& job) {
    const HostPPixCreator2Suite* creator = reelgate::GetPPixCreator2Suite();
    const HostPPixSuite* ppix = reelgate::GetPPixSuite();
    if (!creator || !creator->createPPixAligned || !ppix) return false;
    HostFrame frame = nullptr;
    if (creator->createPPixAligned(&frame, job.pixelFormat, job.width, job.height, 1, 1, 512, 0, 0) < 0 || !frame)
        return false;
    if (job.frame) ppix->dispose(job.frame);
    job.frame = frame;
    if (job.pixelFormat == kHostPixelFormatBGRX32f) {
        // Float frames are not decoded in place: the card writes 12-bit values, 9 bytes for two
        // pixels, into a side buffer that FinishJob expands. For 100 by 10 pixels a row is 450
        // bytes, and the 4500 bytes in total are rounded up to 4608.
        const size_t rowBytes = size_t(job.width / 2) * 9;
        auto buffer = std::make_unique<PackedBuffer>();
        buffer->size = std::max<size_t>((rowBytes * size_t(job.height) + 511) / 512 * 512, 512);
        buffer->data = static_cast<uint8_t*>(std::aligned_alloc(512, buffer->size));
        if (!buffer->data) {
            ppix->dispose(job.frame);
            job.frame = nullptr;
            return false;
        }
        job.packed = std::move(buffer);
        job.kit.outputBuffer = job.packed->data;
        job.kit.outputRowBytes = uint32_t(rowBytes);
        job.kit.outputBufferSize = uint32_t(job.packed->size);
    } else {
        // The 8-bit format needs no conversion, so the card writes straight into the host's frame.
        char* pixels = nullptr;
        int32_t rowBytes = 0;
        ppix->getPixels(frame, 2, &pixels);
        ppix->getRowBytes(frame, &rowBytes);
        job.kit.outputBuffer = pixels;
        job.kit.outputRowBytes = uint32_t(rowBytes);
        // The frame was made 512-byte aligned and of a size rounded up to 512 bytes.
        job.kit.outputBufferSize = uint32_t((size_t(rowBytes) * size_t(job.height) + 511) / 512 * 512);
    }
    return true;
}

// Shares the waiting jobs out, at most one to a card in each pass, so no card is filled up while
// the next one idles. The cursor moves the starting card on by one per call: with two cards the
// calls begin at 0, 1, 0. Callers must hold Lock().
void Dispatch(DecoderPool& pool) {
    const size_t cards = pool.cards.size();
    if (cards == 0 || pool.pending.empty()) return;
    if (++pool.cursor >= cards) pool.cursor = 0;
    size_t start = pool.cursor;
    for (;;) {
        bool room = false;
        for (size_t i = start; i < cards && !pool.pending.empty(); ++i) {
            CardSlot& slot = pool.cards[i];
            if (slot.inFlight.size() < size_t(kJobsPerCard)) {
                JobPtr job = pool.pending.front();
                pool.pending.pop_front();
                // A job that gets no memory or is refused by the card is not kept: it has left the
                // queue, and its last reference ends here. The job enters inFlight only after
                // Submit, but a completion on another thread has to wait for Lock() and so finds
                // it there.
                if (AllocateOutput(*job) && slot.decoder->Submit(&job->kit, 1) == 0) slot.inFlight.push_back(job);
            }
            if (slot.inFlight.size() < size_t(kJobsPerCard)) room = true;
        }
        if (pool.pending.empty() || !room) return;
        start = 0;
    }
}

// Swaps pixels from both ends towards the middle; with an odd width the middle pixel stays. bpp
// may be at most 16, the size of tmp.
void Mirror(uint8_t* row, int32_t width, int32_t bpp) {
    uint8_t tmp[16];
    for (int32_t l = 0, r = width - 1; l < r; ++l, --r) {
        std::memcpy(tmp, row + size_t(l) * bpp, size_t(bpp));
        std::memcpy(row + size_t(l) * bpp, row + size_t(r) * bpp, size_t(bpp));
        std::memcpy(row + size_t(r) * bpp, tmp, size_t(bpp));
    }
}

// Called without Lock() once the job is off the card's list, so converting a large picture does
// not hold up other threads. A failed decode skips to the clean-up and caches nothing.
void FinishJob(DecodeJob& job, bool decoded) {
    const HostPPixSuite* ppix = reelgate::GetPPixSuite();
    if (decoded && job.frame && ppix) {
        char* pixels = nullptr;
        int32_t rowBytes = 0;
        ppix->getPixels(job.frame, 2, &pixels);
        ppix->getRowBytes(job.frame, &rowBytes);
        auto* px = reinterpret_cast<uint8_t*>(pixels);
        const bool orient = job.settings.UseCameraOrientation();
        if (job.pixelFormat == kHostPixelFormatBGRX32f) {
            // Camera orientation with a vertical flip fills from the first row; otherwise the
            // picture goes in from the last row upwards.
            if (orient && job.flip)
                Unpack12(job.packed->data, job.kit.outputRowBytes, px, rowBytes, job.width, job.height);
            else
                Unpack12(job.packed->data, job.kit.outputRowBytes, px + int64_t(job.height - 1) * rowBytes,
                         -int64_t(rowBytes), job.width, job.height);
            if (orient && job.mirror)
                for (int32_t y = 0; y < job.height; ++y) Mirror(px + int64_t(y) * rowBytes, job.width, 16);
        } else if (orient) {
            // The picture is already in the frame, so it is flipped in place by exchanging whole
            // rows, with one row of spare memory.
            if (job.flip) {
                std::vector<uint8_t> tmp(static_cast<size_t>(rowBytes));
                for (int32_t a = 0, b = job.height - 1; a < b; ++a, --b) {
                    std::memcpy(tmp.data(), px + int64_t(a) * rowBytes, size_t(rowBytes));
                    std::memcpy(px + int64_t(a) * rowBytes, px + int64_t(b) * rowBytes, size_t(rowBytes));
                    std::memcpy(px + int64_t(b) * rowBytes, tmp.data(), size_t(rowBytes));
                }
            }
            if (job.mirror)
                for (int32_t y = 0; y < job.height; ++y) Mirror(px + int64_t(y) * rowBytes, job.width, 4);
        }
        // This is how a result reaches the host; SubmitFrame's caller gets no frame back. The file
        // id, frame number and settings bytes passed here identify the picture.
        if (const HostPPixCacheSuite* cache = reelgate::GetPPixCacheSuite())
            cache->addFrameToCache(int32_t(job.clip->fileId), 0, job.frame, int32_t(job.kit.frameNumber),
                                   job.settings.bytes.data(), int32_t(reelgate::SourceSettings::kSize));
    }
    // The kit job must not keep pointers to memory that is released just below.
    job.kit.outputBuffer = nullptr;
    job.kit.outputRowBytes = 0;
    job.kit.outputBufferSize = 0;
    if (job.frame && ppix) ppix->dispose(job.frame);
    job.frame = nullptr;
    job.packed.reset();
}

// Of the source settings only the HDR track counts, as in RequestKey, so requests that differ in
// other settings are taken for the same job.
bool SameJob(const DecodeJob& j, const ClipImpl* clip, int32_t frame, int32_t w, int32_t h, int32_t format,
             const reelgate::SourceSettings& s) {
    return j.clip.get() == clip && int32_t(j.kit.frameNumber) == frame && j.width == w && j.height == h &&
           j.pixelFormat == format && j.settings.HdrTrack() == s.HdrTrack();
}

}  // namespace

bool IsCompletelyDisabled() {
    return qelvcore::debug::DebugDatabase::Instance().GetEntry(kDisabledKey, "false") == "true";
}

int32_t AvailableCardCount() {
    return IsCompletelyDisabled() ? 0 : std::max(V3DSDK::OdorirDecoder::InstalledCardCount(), 0);
}

// The whole text must be a number that fits 32 bits, otherwise the setting counts as 0: "-1" gives
// -1, "2x" and an empty text give 0.
int32_t GetCardsSetting() {
    const std::string text = qelvcore::debug::DebugDatabase::Instance().GetEntry(kCardsKey, "0");
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || !end || *end != 0 || v < INT32_MIN || v > INT32_MAX) return 0;
    return int32_t(v);
}

// A negative setting means every available card. With 2 cards available, a setting of -1 or 4
// gives 2, and 0 gives 0.
int32_t CardsToUse() {
    const int32_t s = GetCardsSetting(), a = AvailableCardCount();
    return s < 0 ? a : std::min(s, a);
}

std::string StatusText(const CardStatus& status) {
    // Code 0 is success and has no text; codes outside the table give an empty text too.
    if (status.code <= 0 || status.code > 13) return {};
    std::string text = qelvcore::config::Localize(kCodeTexts[status.code]);
    if (status.code == 12) {
        ReplaceInString(text, "@0", Version(status.info.driverVersion));
        ReplaceInString(text, "@1", Version(status.info.requiredDriverVersion));
        ReplaceInString(text, "@2", Version(status.info.firmwareVersion));
        ReplaceInString(text, "@3", Version(status.info.requiredFirmwareVersion));
    }
    return text;
}

// Adds a line for each status that is not 0. With two devices of which device 1 reports code 2,
// one line follows, with the number 1 and the text for code 2.
std::string InitializationWarning(int32_t wanted, int32_t opened, int32_t installed,
                                  const std::vector<CardStatus>& statuses) {
    std::string text = qelvcore::config::Localize(
        "$$$/Flumen/VEDImporter/OdorirInitializationWarningDescription=Unable to initialize the VEDOdorir(s). "
        "@0 requested, @1 initialized. The SDK reports @2 should be available.");
    ReplaceInString(text, "@0", std::to_string(wanted));
    ReplaceInString(text, "@1", std::to_string(opened));
    ReplaceInString(text, "@2", std::to_string(installed));
    for (size_t i = 0; i < statuses.size(); ++i) {
        if (statuses[i].code == 0) continue;
        std::string line = qelvcore::config::Localize(
            "$$$/Flumen/VEDImporter/LaunchFailureWarningDescription=Device @0 returned status: @1");
        ReplaceInString(line, "@0", std::to_string(i));
        ReplaceInString(line, "@1", StatusText(statuses[i]));
        text += "\n" + line;
    }
    return text;
}

void Initialize() {
    const int32_t installed = V3DSDK::OdorirDecoder::InstalledCardCount();
    int32_t wanted = 0, opened = 0;
    std::vector<CardStatus> statuses;
    {
        std::lock_guard<std::recursive_mutex> lock(Lock());
        wanted = CardsToUse();
        // A pool is made even when no cards are wanted, so that ApplyCardsSetting finds one to
        // grow later.
        if (!IsCompletelyDisabled() && installed >= 1) {
            auto* pool = new DecoderPool;
            pool->wanted = wanted;
            OpenCards(*pool, wanted);
            delete g_pool;
            g_pool = pool;
            opened = int32_t(pool->cards.size());
            // Copied while the lock is held, because the messages below are built after the block.
            statuses = pool->statuses;
        }
    }
    // No event is posted when no cards are asked for or none are installed. Since wanted never
    // exceeds the available cards, opening fewer means that a device refused.
    if (wanted < 1 || installed < 1) return;
    if (opened < wanted) {
        reelgate::PostHostEvent(3,
                    qelvcore::config::Localize("$$$/Flumen/VEDImporter/OdorirInitializationWarningTitle=Odorir "
                                               "Initialization Failure"),
                    InitializationWarning(wanted, opened, installed, statuses));
    } else if (statuses.size() == 1 && !statuses[0].info.fullSpeedPcie) {
        reelgate::PostHostEvent(2,
                    qelvcore::config::Localize(
                        "$$$/Flumen/VEDImporter/OdorirPerformanceWarningTitle=Odorir Performance Warning"),
                    qelvcore::config::Localize("$$$/Flumen/VEDImporter/DeviceNotAtFullSpeed=Odorir not running in "
                                               "full speed PCI Express bus and will lead to lower performance"));
    }
}

void ApplyCardsSetting(int32_t choice) {
    // Stored first because CardsToUse reads the setting back from the database.
    qelvcore::debug::DebugDatabase::Instance().SetEntry(kCardsKey, std::to_string(choice));
    std::lock_guard<std::recursive_mutex> lock(Lock());
    if (!g_pool) {
        Initialize();
        return;
    }
    const int32_t n = CardsToUse();
    if (n == g_pool->wanted) return;
    const bool fewer = n < g_pool->wanted;
    g_pool->wanted = n;
    // Shrinking closes idle cards only; those still decoding are closed as their jobs complete.
    if (fewer) CloseIdleCards(*g_pool);
    else OpenCards(*g_pool, n);
}

void Shutdown() {
    DecoderPool* pool = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(Lock());
        // From here on g_pool is null, so SubmitFrame and CancelFrame return false and CardsInUse
        // reports 0.
        std::swap(pool, g_pool);
        if (!pool) return;
        if (pool->wanted != 0) {
            pool->wanted = 0;
            CloseIdleCards(*pool);
        }
        if (pool->cards.empty()) {
            delete pool;
            return;
        }
    }
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::recursive_mutex> lock(Lock());
        CloseIdleCards(*pool);
        if (pool->cards.empty()) {
            delete pool;
            return;
        }
    }
    // Cards that never finish keep their pool; it is not touched further.
}

int32_t CardsInUse() {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    return g_pool ? int32_t(g_pool->cards.size()) : 0;
}

std::shared_ptr<Clip> OpenClip(const reelgate::ClipRecord& record) {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    // Only the low 32 bits of the file id are kept; FinishJob passes them to the host's cache.
    auto clip = std::make_shared<ClipImpl>(uint32_t(record.FileId() & 0xFFFFFFFF), record.Path());
    // Returning null drops the only reference, so the destructor closes and deletes the kit clip.
    if (!clip->kit || clip->kit->Status() != 0) return nullptr;
    return clip;
}

// True says only that the job was queued; decoding goes on later and the picture arrives through
// the host's cache. A null clip, or one not made by OpenClip, fails the cast and gives false.
bool SubmitFrame(const std::shared_ptr<Clip>& clip, int32_t frameNumber, int32_t width, int32_t height,
                 int32_t pixelFormat, const reelgate::SourceSettings& settings) {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    auto impl = std::dynamic_pointer_cast<ClipImpl>(clip);
    if (!impl || !g_pool || g_pool->cards.empty()) return false;
    auto job = std::make_shared<DecodeJob>();
    job->clip = impl;
    job->pixelFormat = pixelFormat;
    job->settings = settings;
    reelgate::KitSettingsFromSource(job->image, settings.Image());
    job->width = width, job->height = height;
    V3DSDK::Clip& kit = *impl->kit;
    // The items' values decide (an item of 0 is present but asks for nothing); the kit's
    // MetadataType gives an item's kind, which is never 0 for a present item.
    job->mirror = kit.MetadataExists("flip_horizontal") && kit.MetadataInt("flip_horizontal") != 0;
    job->flip = kit.MetadataExists("flip_vertical") && kit.MetadataInt("flip_vertical") != 0;
    const int32_t track = settings.HdrTrack();
    job->kit.clip = &kit;
    // The setting counts tracks from 1 and the kit from 0, with 0 meaning the first as well: 0 and
    // 1 give track 0, 2 gives track 1.
    job->kit.videoTrack = track == 0 ? 0 : uint32_t(track - 1);
    job->kit.frameNumber = uint32_t(frameNumber);
    job->kit.callback = &OnJobComplete;
    // The scale follows from the widths: a clip 4096 pixels wide asked for at 1024 is decoded in
    // quarter mode.
    job->kit.mode = uint32_t(reelgate::DecodeModeForWidth(true, int32_t(kit.Width()), width));
    job->kit.pixelType = pixelFormat == kHostPixelFormatBGRX32f ? kPacked12 : kBgra8;
    // Points into the job itself, which stays valid because moving the JobPtr into the queue does
    // not move the job.
    job->kit.imageProcessingSettings = &job->image;
    g_pool->pending.push_back(std::move(job));
    Dispatch(*g_pool);
    return true;
}

// Only a waiting job can be taken back. False also covers a job that is already on a card and will
// still run to its end.
bool CancelFrame(const std::shared_ptr<Clip>& clip, int32_t frameNumber, int32_t width, int32_t height,
                 int32_t pixelFormat, const reelgate::SourceSettings& settings) {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    if (!clip || !g_pool) return false;
    const auto* impl = dynamic_cast<const ClipImpl*>(clip.get());
    auto& pending = g_pool->pending;
    auto it = std::find_if(pending.begin(), pending.end(), [&](const JobPtr& j) {
        return SameJob(*j, impl, frameNumber, width, height, pixelFormat, settings);
    });
    if (it == pending.end()) return false;
    pending.erase(it);
    return true;
}

// Removes the clip's waiting jobs, then reports whether the cards are done with it. False means at
// least one job is still in flight; calling again later gives the new state.
bool CancelClip(const std::shared_ptr<Clip>& clip) {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    if (!clip || !g_pool) return true;
    auto& pending = g_pool->pending;
    pending.erase(std::remove_if(pending.begin(), pending.end(), [&](const JobPtr& j) { return j->clip == clip; }),
                  pending.end());
    for (const CardSlot& slot : g_pool->cards)
        for (const JobPtr& j : slot.inFlight)
            if (j->clip == clip) return false;
    return true;
}

void OnJobComplete(V3DSDK::OdorirDecodeJob* kitJob, int32_t result) {
    JobPtr found;
    {
        std::lock_guard<std::recursive_mutex> lock(Lock());
        if (g_pool) {
            for (CardSlot& slot : g_pool->cards) {
                auto it = std::find_if(slot.inFlight.begin(), slot.inFlight.end(),
                                       [&](const JobPtr& j) { return &j->kit == kitJob; });
                if (it != slot.inFlight.end()) {
                    found = *it;
                    slot.inFlight.erase(it);
                    break;
                }
            }
            // Surplus cards are closed before Dispatch, which would otherwise give the card that
            // just became idle new work and keep it open.
            if (int32_t(g_pool->cards.size()) > g_pool->wanted) CloseIdleCards(*g_pool);
            Dispatch(*g_pool);
        }
    }
    // The reference in found keeps the job, its buffers and its clip alive after the card's list
    // has let go of it.
    if (found) FinishJob(*found, result == 0);
}

// Expands 9 packed bytes into two pixels of four floats, keeping the component order and setting
// the fourth to 1.0. The bytes FF F8 00 hold 4095 and 2048, which become 1.0 and about 0.5001.
// dstRowBytes may be negative if dst points to the last row.
void Unpack12(const uint8_t* src, int64_t srcRowBytes, uint8_t* dst, int64_t dstRowBytes, int32_t width,
              int32_t height) {
    const float scale = 1.0f / 4095.0f;
    const float one = 1.0f;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* b = src + y * srcRowBytes;
        uint8_t* out = dst + y * dstRowBytes;
        for (int32_t pair = 0; pair < width / 2; ++pair, b += 9, out += 32) {
            const uint32_t v[6] = {uint32_t(b[0]) * 16 + (b[1] >> 4), uint32_t(b[1] & 15) * 256 + b[2],
                                   uint32_t(b[3]) * 16 + (b[4] >> 4), uint32_t(b[4] & 15) * 256 + b[5],
                                   uint32_t(b[6]) * 16 + (b[7] >> 4), uint32_t(b[7] & 15) * 256 + b[8]};
            for (int p = 0; p < 2; ++p) {
                for (int c = 0; c < 3; ++c) {
                    const float f = float(v[p * 3 + c]) * scale;
                    std::memcpy(out + p * 16 + c * 4, &f, 4);
                }
                std::memcpy(out + p * 16 + 12, &one, 4);
            }
        }
    }
}

std::vector<CardStatus> CardStatuses() {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    return g_pool ? g_pool->statuses : std::vector<CardStatus>{};
}

size_t PendingJobCount() {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    return g_pool ? g_pool->pending.size() : 0;
}

// One count per open card, in pool order, which need not match the device numbers.
std::vector<int> JobsInFlight() {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    std::vector<int> n;
    if (g_pool)
        for (const CardSlot& s : g_pool->cards) n.push_back(int(s.inFlight.size()));
    return n;
}

}  // namespace Odorir
