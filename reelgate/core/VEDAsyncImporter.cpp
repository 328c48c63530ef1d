/*
 * Translates the host's asynchronous frame calls into work for the capture cards or the decode
 * queue, and answers cache-only gets. HandleCreateAsyncImporter builds and initializes an
 * importer, and AsyncImporterEntry routes later calls to it by selector. Requesting and cancelling
 * derive their per-track settings in the same way, so a cancel matches what was queued.
 * GetCachedFrame rebuilds those settings too, because the settings bytes are part of the cache key
 * under which the queue stores its frames.
 */
#include "reelgate/core/VEDAsyncImporter.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "reelgate/core/FrameRequest.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/SharedClipRecords.h"
#include "reelgate/core/SuiteCache.h"
#include "reelgate/core/VEDDecodeQueue.h"

namespace reelgate {

namespace {

constexpr int32_t kNoFile = 2;
constexpr int32_t kNotPlaced = 3;

// A null blob gives default settings; otherwise the blob must hold at least SourceSettings::kSize
// bytes.
SourceSettings SettingsOf(const void* blob) {
    SourceSettings s;
    if (blob) std::memcpy(s.bytes.data(), blob, SourceSettings::kSize);
    return s;
}

// Writing the track into the settings is what keeps the requests and cache entries of a frame's
// two tracks apart.
void SetTrack(SourceSettings& s, int32_t track) { le::PutI32(&s.bytes[SourceSettings::kHdrTrack], track); }

int32_t BytesPerPixel(int32_t format) {
    if (format == kHostPixelFormatBGRX32f) return 16;
    if (format == kHostPixelFormatBGRX8u) return 4;
    return 0;
}

struct FrameView {
    char* pixels = nullptr;
    int32_t rowBytes = 0, format = 0, width = 0, height = 0;
};

// Fails on an unknown format, an empty size or rows shorter than their pixels, so the blend loops
// can index freely. A BGRX8u frame 1920 wide needs rows of at least 7680 bytes, and a negative row
// size is refused by the same test.
bool View(const HostPPixSuite* ppix, HostFrame f, int32_t access, FrameView& v) {
    HostRect r{};
    if (ppix->getPixels(f, access, &v.pixels) < 0 || ppix->getRowBytes(f, &v.rowBytes) < 0 ||
        ppix->getPixelFormat(f, &v.format) < 0 || ppix->getBounds(f, &r) < 0)
        return false;
    v.width = r.right - r.left;
    v.height = r.bottom - r.top;
    const int32_t bpp = BytesPerPixel(v.format);
    return v.pixels && bpp && v.width > 0 && v.height > 0 && int64_t(v.rowBytes) >= int64_t(v.width) * bpp;
}

}  // namespace

bool ChooseHDRTracks(int32_t trackCount, const SourceSettings& settings, std::vector<int32_t>& tracks) {
    tracks.clear();
    if (trackCount == 1) {
        tracks = {1};
        return true;
    }
    // Any count other than 1 reaches this point. False leaves the list empty and tells the caller
    // to use the settings as they are, since they already name a track.
    if (settings.HdrTrack() != 0) return false;
    const float bias = settings.HdrBlend();
    if (bias == -1.0f) tracks = {1};
    else if (bias == 1.0f) tracks = {2};
    else tracks = {2, 1};
    return true;
}

bool CrossDissolveFrames(HostFrame a, HostFrame x, float bias, HostFrame out) {
    if (!a || !x || !out) return false;
    const HostPPixSuite* ppix = GetPPixSuite();
    if (!ppix) return false;
    FrameView va, vx, vo;
    if (!View(ppix, a, 0, va) || !View(ppix, x, 0, vx) || !View(ppix, out, 2, vo)) return false;
    // Tracks of different sizes or formats are not blended: no frame is read or written
    // beyond its own pixels.
    if (va.format != vx.format || va.format != vo.format || va.width != vx.width || va.width != vo.width ||
        va.height != vx.height || va.height != vo.height)
        return false;
    // A bias of 0.5 gives t = 0.75, so byte values 100 and 200 blend to 175.
    const float t = 0.5f + 0.5f * bias;
    for (int32_t y = 0; y < va.height; ++y) {
        const char* ra = va.pixels + int64_t(y) * va.rowBytes;
        const char* rx = vx.pixels + int64_t(y) * vx.rowBytes;
        char* ro = vo.pixels + int64_t(y) * vo.rowBytes;
        if (va.format == kHostPixelFormatBGRX32f) {
            // Four components per pixel, so the fourth one is blended like the colours.
            for (int32_t i = 0; i < va.width * 4; ++i) {
                float fa, fx;
                std::memcpy(&fa, ra + 4 * i, 4);
                std::memcpy(&fx, rx + 4 * i, 4);
                const float v = fa + (fx - fa) * t;
                std::memcpy(ro + 4 * i, &v, 4);
            }
        } else {
            for (int32_t i = 0; i < va.width * 4; ++i) {
                // The cast matters where char is signed: a byte of 200 would otherwise enter the
                // blend as -56.
                const float fa = uint8_t(ra[i]), fx = uint8_t(rx[i]);
                ro[i] = char(uint8_t(std::lround(fa + (fx - fa) * t)));
            }
        }
    }
    return true;
}

VEDAsyncImporter::~VEDAsyncImporter() {
    // Requests of the file still queued stay queued; the record goes with its last holder.
    odorirClip_.reset();
    clip_.reset();
    // This may be the last reference, in which case the queue is destroyed here, after waiting on
    // its decodes and shutting down its idle servers.
    if (queue_) queue_->Release();
}

VEDDecodeQueue& VEDAsyncImporter::Queue() const {
    if (!queue_) throw std::logic_error("A NULL interface pointer has been dereferenced.");
    return *queue_;
}

int32_t VEDAsyncImporter::FrameNumber(int64_t frameTime) const {
    const int64_t duration = clip_->FrameDuration();
    // Division truncates, so a time inside a frame maps to that frame: with a duration of 1000,
    // time 2500 is frame 2. A zero duration gives frame 0 instead of a division by zero.
    return duration == 0 ? 0 : static_cast<int32_t>(frameTime / duration);
}

int32_t VEDAsyncImporter::Initialize(const void* clipRecord) {
    if (!clipRecord) return -1;  // the creation selector never passes null
    VEDDecodeQueue* q = GetDecodeQueue();
    if (!q) return -1;
    // The new reference is taken before the old one is dropped, so initializing again cannot
    // destroy the queue in between.
    if (queue_) queue_->Release();
    queue_ = q;
    // Set after queue_, so the methods that test clip_ first can rely on Queue() not throwing. On
    // failure the queue reference stays with the importer and its destructor releases it.
    clip_ = ShareClipRecord(clipRecord);
    if (!clip_) return -1;
    fileId_ = clip_->FileId();
    // Without a card odorirClip_ stays null and the decode queue gets all requests.
    if (Odorir::AvailableCardCount() > 0) odorirClip_ = Odorir::OpenClip(*clip_);
    return 0;
}

bool VEDAsyncImporter::SubmitToCards(const HostSourceVideoRec& host, const SourceSettings& s) const {
    if (!odorirClip_ || !host.inFrameFormats || host.inNumFrameFormats < 1) return false;
    const HostFrameFormat& f = host.inFrameFormats[0];
    // The cards make only the two formats this importer produces, at a size the host names.
    if ((f.pixelFormat != kHostPixelFormatBGRX32f && f.pixelFormat != kHostPixelFormatBGRX8u) || f.width <= 0 ||
        f.height <= 0)
        return false;
    return Odorir::SubmitFrame(odorirClip_, FrameNumber(host.inFrameTime), f.width, f.height, f.pixelFormat, s);
}

int32_t VEDAsyncImporter::RequestFrame(const HostSourceVideoRec& host) {
    if (!clip_) return kNoFile;
    SourceSettings s = SettingsOf(host.inPrefs);
    std::vector<int32_t> tracks;
    FrameRequest request;
    // A request that cannot be built is neither queued nor decoded.
    if (!MakeFrameRequest(request, *clip_, host)) return 0;
    if (ChooseHDRTracks(clip_->I32(ClipRecord::kHdrTracks), s, tracks)) {
        for (int32_t t : tracks) {
            SetTrack(s, t);
            // Decided per track: the cards may take one track of a frame while the other goes to
            // the queue.
            if (SubmitToCards(host, s)) continue;
            request.settings = s;
            Queue().AddRequest(request);
        }
    } else if (!SubmitToCards(host, s)) {
        Queue().AddRequest(request);
    }
    return 0;
}

int32_t VEDAsyncImporter::CancelFrameRequest(const HostSourceVideoRec& host) {
    if (!clip_) return kNoFile;
    SourceSettings s = SettingsOf(host.inPrefs);
    std::vector<int32_t> tracks;
    FrameRequest request;
    if (!MakeFrameRequest(request, *clip_, host)) return 0;
    // Nothing records which side accepted a request, so the cancel is sent to both the cards and
    // the queue.
    const bool cards = odorirClip_ && host.inFrameFormats && host.inNumFrameFormats > 0 && Odorir::CardsInUse() != 0;
    auto cancelOnCards = [&](const SourceSettings& settings) {
        if (!cards) return;
        const HostFrameFormat& f = host.inFrameFormats[0];
        Odorir::CancelFrame(odorirClip_, FrameNumber(host.inFrameTime), f.width, f.height, f.pixelFormat, settings);
    };
    if (ChooseHDRTracks(clip_->I32(ClipRecord::kHdrTracks), s, tracks)) {
        for (int32_t t : tracks) {
            SetTrack(s, t);
            cancelOnCards(s);
            request.settings = s;
            Queue().CancelRequest(request);
        }
    } else {
        cancelOnCards(s);
        Queue().CancelRequest(request);
    }
    return 0;
}

int32_t VEDAsyncImporter::Flush() {
    if (!clip_) return kNoFile;
    if (odorirClip_) Odorir::CancelClip(odorirClip_);
    // This can block: when a decode of this file is running, the queue waits before returning.
    Queue().CancelAllMatching(fileId_);
    return 0;
}

int32_t VEDAsyncImporter::GetCachedFrame(const HostGetFrameRec& r) {
    if (!clip_) return kNoFile;
    const HostPPixCacheSuite* cache = GetPPixCacheSuite();
    const HostPPixSuite* ppix = GetPPixSuite();
    if (!cache || !ppix || !r.outFrame) return kNotPlaced;
    // The queue narrows the file id in the same way when it stores frames, and both have to agree
    // for a lookup to hit.
    const int32_t importerId = static_cast<int32_t>(fileId_);
    const int32_t frame = FrameNumber(r.inFrameTime);
    auto lookUp = [&](const void* prefs, HostFrame* place) {
        return cache->getFrameFromCache(importerId, 0, frame, r.inNumFrameFormats, r.inFrameFormats, place, prefs,
                                        int32_t(SourceSettings::kSize)) >= 0 &&
               *place;
    };
    // The host's own settings are tried first, which finds a frame blended by an earlier get or a
    // track the settings name.
    if (lookUp(r.inPrefs, r.outFrame)) return 0;
    SourceSettings s = SettingsOf(r.inPrefs);
    std::vector<int32_t> tracks;
    // Here the settings name a track, and the lookup above has already missed it, so there is
    // nothing else to try.
    if (!ChooseHDRTracks(clip_->I32(ClipRecord::kHdrTracks), s, tracks)) return kNotPlaced;
    if (tracks.size() == 1) {
        SetTrack(s, tracks[0]);
        return lookUp(s.bytes.data(), r.outFrame) ? 0 : kNotPlaced;
    }
    HostFrame a = nullptr, x = nullptr;
    SetTrack(s, 1);
    if (!lookUp(s.bytes.data(), &a)) return kNotPlaced;
    SetTrack(s, 2);
    if (!lookUp(s.bytes.data(), &x)) {
        // The lookup handed over a reference to the first track's frame, which has to be given
        // back on this exit as well.
        ppix->dispose(a);
        return kNotPlaced;
    }
    int32_t result = kNotPlaced;
    HostRect bounds{};
    const HostPPixCreator2Suite* creator = GetPPixCreator2Suite();
    if (creator && r.inFrameFormats && r.inNumFrameFormats > 0 && ppix->getBounds(a, &bounds) >= 0) {
        HostFrame out = nullptr;
        if (creator->createPPix(&out, 2, r.inFrameFormats[0].pixelFormat, bounds.right, bounds.bottom, 0, 0,
                                int32_t(clip_->AspectNumerator()), int32_t(clip_->AspectDenominator())) >= 0 &&
            out) {
            if (CrossDissolveFrames(a, x, s.HdrBlend(), out)) {
                // Stored under the host's unchanged settings, not the copy that now names track 2,
                // so the next get finds the blend at its first lookup.
                cache->addFrameToCache(importerId, 0, out, frame, r.inPrefs, int32_t(SourceSettings::kSize));
                *r.outFrame = out;
                result = 0;
            } else {
                ppix->dispose(out);  // tracks that differ from each other or the format: no blend
            }
        }
    }
    ppix->dispose(a);
    ppix->dispose(x);
    return result;
}

int32_t HandleCreateAsyncImporter(HostAsyncImporterCreateRec* rec) {
    if (!rec || !rec->inPrivateData) return kResultNoImporter;
    // The pointer owns the importer until Initialize succeeds, so a failure deletes it. Afterwards
    // the host holds it until selector 4.
    auto importer = std::make_unique<VEDAsyncImporter>();
    if (importer->Initialize(rec->inPrivateData) != 0) return kResultNoImporter;
    rec->outImporter = importer.release();
    rec->outEntry = &AsyncImporterEntry;
    return 0;
}

int32_t AsyncImporterEntry(int32_t selector, void* argument) {
    // The argument's type depends on the selector: a request record for 0 and 1, the importer
    // itself for 2 and 4, a get record for 3. Null arguments and unknown selectors answer 0.
    switch (selector) {
    case 0:
    case 1: {
        auto* rec = static_cast<HostAsyncFrameRequestRec*>(argument);
        auto* importer = rec ? static_cast<Importer::AsyncImporter*>(rec->importer) : nullptr;
        if (!importer) return 0;
        return selector == 0 ? importer->RequestFrame(rec->request) : importer->CancelFrameRequest(rec->request);
    }
    case 2: {
        auto* importer = static_cast<Importer::AsyncImporter*>(argument);
        return importer ? importer->Flush() : 0;
    }
    case 3: {
        auto* rec = static_cast<HostGetFrameRec*>(argument);
        auto* importer = rec ? static_cast<Importer::AsyncImporter*>(rec->privateData) : nullptr;
        return importer ? importer->GetCachedFrame(*rec) : 0;
    }
    case 4:
        delete static_cast<Importer::AsyncImporter*>(argument);
        return 0;
    default: return 0;
    }
}

}  // namespace reelgate
