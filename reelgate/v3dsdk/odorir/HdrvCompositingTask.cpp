/*
 * Splits a blend job into two decodes and merges their results on a separate thread. SubmitHdrvJob
 * checks the request, sizes the intermediate buffers and registers an HdrvJob before handing over
 * either decode. SubJobDone records each result and wakes Run, which takes a job off the list once
 * neither status is pending. Finish then blends into the caller's buffer, calls the callback and
 * deletes the HdrvJob. lock_ guards the list, the running flag and the recorded statuses. The
 * caller's job must stay alive until its callback.
 */
#include "reelgate/v3dsdk/odorir/HdrvCompositingTask.h"

#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "reelgate/v3dsdk/clip/Clip.h"
#include "reelgate/v3dsdk/clip/ClipReader.h"
#include "reelgate/v3dsdk/colour/HdrBlend.h"
#include "reelgate/v3dsdk/decode/ZadevOruvivTableCache.h"
#include "reelgate/v3dsdk/metadata/MetadataItems.h"
#include "reelgate/v3dsdk/odorir/OdorirDecoderImpl.h"

namespace V3DSDK {

// Both buffers come from aligned_alloc, so they go back through free, which accepts null for a
// buffer that was not allocated.
HdrvJob::~HdrvJob() {
    std::free(intermediateA);
    std::free(intermediateX);
}

bool HdrvCompositingTask::Running() {
    SectionLock l(lock_);
    return running_;
}

// On false the task has not taken the job, and the submitter still has to delete it.
bool HdrvCompositingTask::Register(HdrvJob* job) {
    if (!job) return false;
    SectionLock l(lock_);
    if (!running_) return false;
    jobs_.push_back(job);
    return true;
}

bool HdrvCompositingTask::Unregister(HdrvJob* job) {
    if (!job) return false;
    SectionLock l(lock_);
    if (!running_) return false;
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it)
        if (*it == job) {
            jobs_.erase(it);
            break;
        }
    // True means that the task is running, not that the job was found in the list.
    return true;
}

bool HdrvCompositingTask::RecordTrackResult(HdrvJob* job, uint32_t track, int32_t result) {
    bool found = false;
    {
        // Run reads the statuses under the same lock. The job is only compared by address until it
        // is found in the list.
        SectionLock l(lock_);
        for (HdrvJob* j : jobs_)
            if (j == job) {
                (track == 0 ? j->statusA : j->statusX) = result;
                found = true;
            }
    }
    wake_.Set();
    return found;
}

// Must not be called from the thread in Run, since that thread sets finished_. The wake is needed
// even with no jobs, because Run may be waiting with nothing left to arrive.
void HdrvCompositingTask::Stop() {
    {
        SectionLock l(lock_);
        running_ = false;
    }
    wake_.Set();
    finished_.Wait();
}

namespace {

// Reduces a clip dimension to the size decoded in this mode, dropping any remainder: 8192 in DQRG
// gives 2048. Other modes keep the full size.
uint32_t Shifted(uint32_t v, uint32_t mode) {
    switch (mode) {
    case FourCc("DHRP"): case FourCc("DHRG"): return v >> 1;
    case FourCc("DQRG"): return v >> 2;
    case FourCc("DERG"): return v >> 3;
    case FourCc("DSRG"): return v >> 4;
    default: return v;
    }
}

}  // namespace

void HdrvCompositingTask::Finish(HdrvJob* job, bool blend) {
    // If both decodes failed, the caller gets A's error.
    int32_t result = job->statusA != 0 ? job->statusA : job->statusX;
    OdorirDecodeJob& c = *job->caller;
    if (!blend) {
        result = RSResourceNotOpened;
    } else if (result == 0) {
        ClipReader* r = c.clip && c.clip->Reader() ? c.clip->Reader() : nullptr;
        uint32_t w = r ? r->Width() : 0, h = r ? r->Height() : 0;
        // In this mode the size comes from the job, not the clip: the output size, or the decode
        // size when outputWidth is zero and decodeWidth is set.
        if (c.mode == FourCc("DRCR")) {
            if (c.outputWidth == 0 && c.decodeWidth != 0) w = c.decodeWidth, h = c.decodeHeight;
            else w = c.outputWidth, h = c.outputHeight;
        } else {
            w = Shifted(w, c.mode), h = Shifted(h, c.mode);
        }
        const uint16_t* a = static_cast<const uint16_t*>(job->subA.outputBuffer);
        const uint16_t* x = static_cast<const uint16_t*>(job->subX.outputBuffer);
        if (job->algorithm == HdrBlendSettings::kZadevOruviv) {
            ZadevOruvivTables* t = ZadevOruvivTableCache::Acquire(job->record);
            if (t) {
                BlendZadevOruviv(c.outputBuffer, a, x, w, h, job->blendFormat, job->bias, ViewOf(*t));
                // Each successful Acquire is paired with a Release once the blend no longer reads
                // the tables.
                ZadevOruvivTableCache::Release(t);
            } else {
                result = RSOutOfMemory;
            }
        } else {
            BlendSimple(c.outputBuffer, a, x, w, h, job->blendFormat, job->bias);
        }
    }
    // Runs on the compositing thread after Run has left lock_, so the callback may submit another
    // job.
    if (c.callback) c.callback(&c, result);
    delete job;
}

bool HdrvCompositingTask::Run(void*, void*) {
    for (;;) {
        wake_.Wait();
        std::vector<HdrvJob*> taken;
        bool last, running;
        {
            SectionLock l(lock_);
            // Scans the whole list on each wake, so one wake can serve several finished jobs.
            for (auto it = jobs_.begin(); it != jobs_.end();) {
                if ((*it)->statusA != kHdrvPending && (*it)->statusX != kHdrvPending) {
                    taken.push_back(*it);
                    it = jobs_.erase(it);
                } else {
                    ++it;
                }
            }
            running = running_;
            // Register refuses jobs once running_ is false, so a list found empty here stays empty
            // and the loop can end.
            last = !running_ && jobs_.empty();
        }
        for (HdrvJob* job : taken) Finish(job, running);
        if (last) {
            // Set after Finish has run for the last jobs, so their callbacks have returned before
            // Stop does.
            finished_.Set();
            return true;
        }
    }
}

namespace {

// The sub-jobs' completion: the card result of one exposure.
void SubJobDone(OdorirDecodeJob* sub, int32_t result) {
    auto* job = static_cast<HdrvJob*>(sub->privateData);
    job->compositor->RecordTrackResult(job, sub->videoTrack, result);
}

struct BlendLayout {
    uint32_t output;
    int32_t index;
};
constexpr BlendLayout kBlendFormats[] = {
    {FourCc("RBHF"), kBlendRgbHalf}, {FourCc("RB6I"), kBlendRgb16}, {FourCc("BGR8"), kBlendBgr8},
    {FourCc("BRA8"), kBlendBgra8},   {FourCc("DP0B"), kBlendRgb10}, {FourCc("BR12"), kBlendBgr12},
};

// Rounds up to a multiple of a, which must not be zero: 1000 with 512 gives 1024.
uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

}  // namespace

// An error return means that the caller's callback will not be called. After RSOk the outcome,
// including a late failure of A, arrives through the callback.
int32_t SubmitHdrvJob(OdorirDecoderImpl* impl, OdorirDecodeJob* job) {
    if (!impl) return RSUnknownError;
    if (!impl->Attached() || !impl->readPool || !impl->compositorThread || !impl->compositor ||
        !impl->compositor->Running())
        return RSResourceNotOpened;
    if (!job || !job->clip || !job->hdrBlendSettings) return RSInvalidParameter;
    if (job->clip->Status() != Clip::kLoaded || !job->clip->Reader()) return RSClipNotOpen;
    ClipReader& r = *job->clip->Reader();
    if (r.MetadataInt(Items::kHdrMode) != 2) return RSNotHdrvClip;
    const BlendLayout* layout = nullptr;
    for (const BlendLayout& l : kBlendFormats)
        if (l.output == job->pixelType) layout = &l;
    if (!layout) return RSInvalidParameter;
    if (job->imageProcessingSettings && job->imageProcessingSettings->version == 1) return RSInvalidParameter;
    if (job->frameNumber >= r.FrameCount()) return RSInvalidParameter;
    const float stops = r.MetadataFloat(Items::kHdrStopsOver);
    // Written as a negated comparison so that a NaN is refused too.
    if (!(stops > 0.99f)) return RSClipNotOpen;

    auto* h = new (std::nothrow) HdrvJob;
    if (!h) return RSOutOfMemory;
    h->caller = job;
    h->compositor = impl->compositor.get();
    h->algorithm = job->hdrBlendSettings->blendAlgorithm;
    h->blendFormat = layout->index;
    const float bias = job->hdrBlendSettings->bias;
    h->bias = bias < -1 ? -1 : bias > 1 ? 1 : bias;  // a NaN stays and blends as the kernel limits it
    h->stopsOver = stops;
    if (job->imageProcessingSettings) {
        h->settings = *job->imageProcessingSettings;
    } else {
        job->clip->GetLoadedImageProcessingSettings(h->settings);
        h->settings.version = 2;
    }
    const bool zadev = h->algorithm == HdrBlendSettings::kZadevOruviv;
    const uint32_t intermediate =
        job->pixelType == FourCc("RBHF") ? FourCc("RBHF") : zadev ? FourCc("RBHF") : FourCc("RB6I");
    // Must come before the zadev overrides below: the record is built from the caller's exposure
    // and ISO, while the two decodes run with the fixed values.
    if (!OdorirPipelineRecord(h->settings, r, job->pixelType, h->record)) {
        delete h;
        return RSInvalidParameter;
    }
    h->record.hdrBias = h->bias;
    h->record.hdrStopsOver = stops;
    if (zadev) {
        h->settings.exposurecompensation = 0;
        h->settings.iso = 800;
        h->settings.flut = 0;
    }

    // Intermediate sizes (512-byte alignment on the card path).
    const uint64_t S = job->outputBufferSize, R = job->outputRowBytes;
    uint64_t size = 0, stride = R;
    // Scales the caller's buffer to 6 bytes a pixel. For 1920 pixels a row of 5760 bytes (BGR8),
    // 7680 (BRA8, DP0B) or 8640 (BR12) becomes 11520. In the default case size stays 0 and A
    // decodes straight into the caller's buffer.
    switch (layout->index) {
    case kBlendBgr8: size = 2 * S, stride = 2 * R; break;
    case kBlendBgra8: case kBlendRgb10: size = AlignUp(S + S / 2, 512), stride = R + R / 2; break;
    case kBlendBgr12: size = AlignUp(static_cast<uint64_t>(std::llround(S / 9.0 * 12)), 512), stride = R / 9 * 12; break;
    default: break;
    }
    const uint64_t xSize = size ? size : S;
    // The sizes are narrowed to 32 bits below; 0xFFFFFE00 is the largest multiple of 512 that
    // fits.
    if (xSize == 0 || xSize > 0xFFFFFE00u || stride > 0xFFFFFFFFu) {
        delete h;
        return RSInvalidParameter;
    }
    h->intermediateX = static_cast<uint8_t*>(std::aligned_alloc(512, xSize));
    if (size) h->intermediateA = static_cast<uint8_t*>(std::aligned_alloc(512, size));
    if (!h->intermediateX || (size && !h->intermediateA)) {
        delete h;
        return RSOutOfMemory;
    }
    // Both start as copies of the caller's job. Their settings and privateData point into h, so h
    // must outlive both decodes.
    for (OdorirDecodeJob* sub : {&h->subA, &h->subX}) {
        *sub = *job;
        sub->imageProcessingSettings = &h->settings;
        sub->hdrBlendSettings = nullptr;
        sub->callback = SubJobDone;
        sub->privateData = h;
        sub->pixelType = intermediate;
        sub->outputRowBytes = static_cast<uint32_t>(stride);
    }
    h->subA.videoTrack = 0;
    h->subX.videoTrack = 1;
    if (size) {
        h->subA.outputBuffer = h->intermediateA;
        h->subA.outputBufferSize = static_cast<uint32_t>(size);
    }
    h->subX.outputBuffer = h->intermediateX;
    h->subX.outputBufferSize = static_cast<uint32_t>(xSize);

    // Registration comes first because a decode may finish at any moment after PrepareJob, and
    // RecordTrackResult drops results for unregistered jobs.
    if (!h->compositor->Register(h)) {
        delete h;
        return RSResourceNotOpened;
    }
    int32_t result = PrepareJob(impl, &h->subX);
    if (result != RSOk) {
        h->compositor->Unregister(h);
        delete h;
        return result;
    }
    result = PrepareJob(impl, &h->subA);
    // X is already under way and still refers to h, so h cannot be deleted here. Recording the
    // failure as A's result lets Finish report it once X is back.
    if (result != RSOk) h->compositor->RecordTrackResult(h, 0, result);
    return RSOk;
}

}  // namespace V3DSDK
