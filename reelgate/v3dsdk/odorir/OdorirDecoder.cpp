/*
 * Checks decode jobs and carries the accepted ones through a read pool and then a decode pool to
 * the card. PrepareJob wraps a plain job in an OdorirCardJob with its frame buffer, colour tables
 * and sequence number; the read stage fills the buffer, ForwardToDecodePool hands the item on, the
 * decode stage runs the card, and CompleteJob frees the item and calls the caller back. Pools and
 * card hang off one OdorirDecoderImpl, which Open fills and Close takes apart in a fixed order.
 * Jobs with blend settings go to SubmitHdrvJob instead.
 */
#include "reelgate/v3dsdk/odorir/OdorirDecoder.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "reelgate/v3dsdk/clip/Clip.h"
#include "reelgate/v3dsdk/clip/ClipReader.h"
#include "reelgate/v3dsdk/colour/ColorTableCaches.h"
#include "reelgate/v3dsdk/metadata/IsoSnap.h"
#include "reelgate/v3dsdk/odorir/HdrvCompositingTask.h"
#include "reelgate/v3dsdk/odorir/OdorirDecoderImpl.h"

namespace V3DSDK {

namespace {

// One accepted plain job on its way through the read and decode pools.
struct OdorirCardJob {
    uint32_t sequence = 0;
    OdorirDecodeJob* job = nullptr;
    uint8_t* compressedData = nullptr;  // 4096-aligned, owned
    // Holds the buffer's capacity until the read stage replaces it with the frame's length; 0 then
    // means no frame was read.
    uint32_t compressedSize = 0;
    uint32_t decodeWidth = 0, decodeHeight = 0, outputWidth = 0, outputHeight = 0;
    ColorTables* floatTables = nullptr;      // lent, for "RBHF"
    ColorTables12* integerTables = nullptr;  // lent, for the other types
    int32_t pipelineVersion = 0;
    int32_t cardResult = 0;

    // Also serves the refusal paths of PrepareJob, so a half-built item can simply be deleted:
    // free accepts null and the tables are tested first.
    ~OdorirCardJob() {
        std::free(compressedData);
        if (floatTables) ColorTablesCache::Release(floatTables);
        if (integerTables) ColorTables12Cache::Release(integerTables);
    }
};

// PrepareJob works out a row as (width >> s) * b * c bytes: "BR12" at width 4096 gives 2048 * 3 *
// 3 = 18432.
struct PixelSizing {
    uint32_t code, c, b, s;
};
constexpr PixelSizing kPixelTypes[] = {
    {FourCc("BRA8"), 4, 1, 0}, {FourCc("BR8B"), 4, 1, 0}, {FourCc("DP0B"), 4, 1, 0},
    {FourCc("BGR8"), 3, 1, 0}, {FourCc("RB6I"), 3, 2, 0}, {FourCc("RBHF"), 3, 2, 0},
    {FourCc("BR12"), 3, 3, 1},
};

const PixelSizing* SizingOf(uint32_t pixelType) {
    for (const PixelSizing& p : kPixelTypes)
        if (p.code == pixelType) return &p;
    return nullptr;
}

// The right shift of a fixed decode mode; -1 for custom, -2 for an unknown mode.
int ModeShift(uint32_t mode) {
    switch (mode) {
    case FourCc("DFRP"): return 0;
    case FourCc("DHRP"): case FourCc("DHRG"): return 1;
    case FourCc("DQRG"): return 2;
    case FourCc("DERG"): return 3;
    case FourCc("DSRG"): return 4;
    case FourCc("DRCR"): return -1;
    default: return -2;
    }
}

// The code goes out through the reference because -1 is a real table entry (gammaspace 0) and
// cannot double as a failure mark. The bounds must follow the table's eleven entries.
bool CurveCode(int32_t gammaspace, int32_t& code) {
    static const int32_t kCodes[] = {-1, 1, 8, 7, 5, 4, 6, 11, 2, 30, 34};
    if (gammaspace < 0 || gammaspace > 10) return false;
    code = kCodes[gammaspace];
    return true;
}

bool ColourCode(int32_t colorspace, int32_t& code) {
    static const int32_t kCodes[] = {9, 3, 11, 14, 1, 2, 19};
    if (colorspace < 0 || colorspace > 6) return false;
    code = kCodes[colorspace];
    return true;
}

bool ClipLoaded(Clip* clip) { return clip && clip->Status() == Clip::kLoaded && clip->Reader(); }

void CompleteJob(void* item, void* owner, bool ok);

// Runs when a read ends. A failed read still goes to the decode pool, because its sequence number
// is already drawn and the card takes frames in turn by that number.
void ForwardToDecodePool(void* item, void* owner, bool ok) {
    auto* cardJob = static_cast<OdorirCardJob*>(item);
    auto* impl = static_cast<OdorirDecoderImpl*>(owner);
    if (!cardJob) return;
    if (!ok) cardJob->compressedSize = 0;  // the card step reports a missing frame
    if (!impl->decodePool || !impl->decodePool->Submit(cardJob, true)) CompleteJob(cardJob, owner, false);
}

void CompleteJob(void* item, void* owner, bool ok) {
    (void)owner;
    auto* cardJob = static_cast<OdorirCardJob*>(item);
    if (!cardJob) return;
    OdorirDecodeJob* job = cardJob->job;
    // Copied out because the item is deleted before the callback; nothing here touches the job
    // record once the callback has it.
    const int32_t cardResult = cardJob->cardResult;
    delete cardJob;  // frees the frame buffer and gives the tables back
    if (!job || !job->callback) return;
    int32_t code = RSOk;
    if (!ok) {
        // Compared whole, since its low 16 bits are zero and the mask below would turn it into an
        // unknown error.
        if (cardResult == CardResult::kNoFrame) {
            code = RSCannotReadFromFile;
        } else {
            // Drops the stage and keeps the sign bit and the low 16 bits: 0x30002 becomes 2, out
            // of memory, whichever stage failed. Negative values match no case and end as
            // RSUnknownError, as does 0, left when the item never reached the card.
            switch (cardResult & static_cast<int32_t>(0x8000FFFF)) {
            case 1: code = RSInvalidParameter; break;
            case 2: code = RSOutOfMemory; break;
            case 10: code = RSResourceNotOpened; break;
            default: code = RSUnknownError; break;
            }
        }
    }
    job->callback(job, code);
}

}  // namespace

class OdorirReadStage : public Task {
public:
    bool Run(void*, void* item) override {
        auto* cardJob = static_cast<OdorirCardJob*>(item);
        if (!cardJob || !cardJob->job || !ClipLoaded(cardJob->job->clip)) return false;
        uint32_t length = 0;
        ClipReader* r = cardJob->job->clip->Reader();
        // The reader takes a non-zero track for the A track.
        const int track = cardJob->job->videoTrack == 0 ? 1 : 0;
        if (!r->ReadFrameCodestream(track, cardJob->job->frameNumber, cardJob->compressedData,
                                    cardJob->compressedSize, false, &length))
            length = 0;
        cardJob->compressedSize = length;
        return length > 0;
    }
};

class OdorirDecodeStage : public Task {
public:
    explicit OdorirDecodeStage(OdorirDecoderImpl* impl) : impl_(impl) {}
    bool Begin(void** context) override {
        *context = impl_->CreateThreadContext();
        return *context != nullptr;
    }
    bool Run(void* context, void* item) override {
        auto* cardJob = static_cast<OdorirCardJob*>(item);
        if (!context || !cardJob || !cardJob->job) return false;
        OdorirDecodeJob& job = *cardJob->job;
        const void* tables;
        const float* block;
        if (cardJob->floatTables) {
            tables = cardJob->floatTables;
            block = cardJob->floatTables->results;
        } else if (cardJob->integerTables) {
            tables = cardJob->integerTables;
            block = cardJob->integerTables->results;
        } else {
            return false;
        }
        // A clip that is no longer loaded gives a size of 0 by 0 instead of ending the job here,
        // so the call that carries the sequence number is still made.
        ClipReader* r = ClipLoaded(job.clip) ? job.clip->Reader() : nullptr;
        cardJob->cardResult = impl_->DecodeFrameOnCard(
            static_cast<OdorirThreadContext*>(context), cardJob->compressedData, cardJob->compressedSize,
            r ? r->Width() : 0, r ? r->Height() : 0, cardJob->decodeWidth, cardJob->decodeHeight,
            cardJob->outputWidth, cardJob->outputHeight, job.outputBuffer, job.outputBufferSize,
            job.pixelType, tables, block, cardJob->sequence);
        return cardJob->cardResult == CardResult::kOk;
    }
    void End(void* context) override {
        impl_->DestroyThreadContext(static_cast<OdorirThreadContext*>(context));
    }

private:
    OdorirDecoderImpl* impl_;
};

OdorirDecoderImpl::OdorirDecoderImpl() = default;
OdorirDecoderImpl::~OdorirDecoderImpl() { CloseCard(); }

bool OdorirPipelineRecord(const ImageProcessingSettings& s, ClipReader& r, uint32_t pixelType,
                          ColorPipelineParams& p) {
    p = ColorPipelineParams();
    if (!CurveCode(s.gammaspace, p.curveCode) || !ColourCode(s.colorspace, p.colourCode)) return false;
    uint32_t newScience = 1;
    int32_t decodeType = 0, minPipeline = 0;
    const uint32_t blackOffset = r.ColorScienceInfo(newScience, decodeType, minPipeline);
    p.contrast = s.contrast;
    p.brightness = s.brightness;
    std::memcpy(p.lumaCurve, s.lumacurve.Values(), sizeof p.lumaCurve);
    std::memcpy(p.redCurve, s.redcurve.Values(), sizeof p.redCurve);
    std::memcpy(p.greenCurve, s.greencurve.Values(), sizeof p.greenCurve);
    std::memcpy(p.blueCurve, s.bluecurve.Values(), sizeof p.blueCurve);
    p.kelvin = s.kelvin;
    p.tint = s.tint;
    p.saturation = s.saturation;
    p.exposureCompensation = s.exposurecompensation;
    p.gains[0] = s.gain.red, p.gains[1] = s.gain.green, p.gains[2] = s.gain.blue;
    p.blackOffset = static_cast<int32_t>(blackOffset);
    p.iso = static_cast<int32_t>(s.iso);
    p.drx = s.drx;
    p.sensorType = decodeType;
    p.pipelineVersion = PipelineVersionFor(s.version, minPipeline);
    p.colourFlag = 1;
    p.blackLevel = s.blacklevel;
    p.whiteLevel = s.whitelevel;
    p.toneGamma = s.tonegamma;
    p.shadow = s.shadow;
    p.flut = s.flut;
    std::memcpy(p.liftGammaGain, s.liftgammagain, sizeof p.liftGammaGain);
    // "RBHF" fixes the curve code and pipeline version whatever the settings say, and it skips the
    // ISO adjustment of the other branch.
    if (pixelType == FourCc("RBHF")) {
        p.curveCode = 254;
        p.pipelineVersion = 3;
    } else if (p.pipelineVersion < 3 && newScience == 0) {
        // Needs the ISO from the settings, so it must run before iso is overwritten with 320.
        p.exposureCompensation += Log2Ratio(320.0f, static_cast<float>(p.iso));
        p.iso = 320;
    }
    return true;
}

int32_t PrepareJob(OdorirDecoderImpl* impl, OdorirDecodeJob* job) {
    if (!impl) return RSUnknownError;
    if (!impl->Attached() || !impl->readPool) return RSResourceNotOpened;
    if (!job) return RSInvalidParameter;
    if (!job->outputBuffer || reinterpret_cast<uintptr_t>(job->outputBuffer) % 512 != 0 ||
        job->outputBufferSize % 512 != 0)
        return RSOutputBufferInvalid;
    if (!ClipLoaded(job->clip)) return RSClipNotOpen;
    ClipReader& r = *job->clip->Reader();
    if (job->frameNumber >= r.FrameCount()) return RSInvalidParameter;
    if (job->imageProcessingSettings) job->imageProcessingSettings->CheckBounds();

    const uint32_t clipW = r.Width(), clipH = r.Height();
    uint32_t dw, dh, ow, oh;
    const int shift = ModeShift(job->mode);
    // Decode and output sizes are equal in the fixed modes: a 4096 by 2160 clip with "DQRG" (shift
    // 2) gives 1024 by 540.
    if (shift >= 0) {
        dw = ow = clipW >> shift;
        dh = oh = clipH >> shift;
    } else if (shift == -1) {
        dw = job->decodeWidth, dh = job->decodeHeight, ow = job->outputWidth, oh = job->outputHeight;
        // One zero makes the whole pair count as unset: decode 1920 by 1080 with output 1280 by 0
        // gives an output of 1920 by 1080.
        const bool decodeZero = dw == 0 || dh == 0, outputZero = ow == 0 || oh == 0;
        if (decodeZero && outputZero) return RSInvalidParameter;
        if (decodeZero) dw = ow, dh = oh;
        if (outputZero) ow = dw, oh = dh;
    } else {
        return RSInvalidPixelType;
    }
    if (dw > clipW || dh > clipH) return RSInvalidParameter;
    // The output width is capped only when the decode is smaller than the clip; a full-size decode
    // may be wider.
    if ((dw != clipW || dh != clipH) && ow > 4096) return RSInvalidParameter;
    const PixelSizing* sizing = SizingOf(job->pixelType);
    if (!sizing) return RSInvalidPixelType;
    uint32_t aligned = ow;
    // May raise aligned. A custom width must already be one the card produces. Fixed modes keep ow
    // for the job and use the raised width only to size the buffer, or ow itself when alignment
    // fails.
    const int32_t a = impl->AlignWidth(aligned, OdorirCardFormat(job->pixelType));
    if (shift == -1 && (a != 0 || aligned != ow)) return RSCustomSizeNotSupported;
    if (a != 0) aligned = ow;
    // The 64-bit first factor keeps the product from overflowing 32 bits, and adding 511 rounds up
    // to whole 512-byte blocks: 3000 bytes need 3072.
    const uint64_t needed =
        (uint64_t{aligned >> sizing->s} * sizing->b * sizing->c * oh + 511) / 512 * 512;
    if (job->outputBufferSize < needed) return RSOutputBufferInvalid;
    // aligned_alloc wants a size that is a multiple of the alignment, so 5000 becomes 8192. The
    // upper limit is the largest multiple of 4096 that fits the 32-bit compressedSize.
    const uint64_t capacity = (uint64_t{r.RawFrameBufferSize()} + 4095) / 4096 * 4096;
    if (capacity == 0 || capacity > 0xFFFFF000u) return RSOutOfMemory;

    // Settings and tables come before the sequence number, so a job refused here never holds
    // an upload turn that no frame will take.
    ImageProcessingSettings defaults;
    const ImageProcessingSettings* s = job->imageProcessingSettings;
    if (!s) {
        job->clip->GetDefaultImageProcessingSettings(defaults);
        s = &defaults;
    }
    ColorPipelineParams record;
    if (!OdorirPipelineRecord(*s, r, job->pixelType, record)) return RSInvalidParameter;

    auto* cardJob = new (std::nothrow) OdorirCardJob;
    if (!cardJob) return RSOutOfMemory;
    cardJob->job = job;
    cardJob->compressedData = static_cast<uint8_t*>(std::aligned_alloc(4096, capacity));
    if (!cardJob->compressedData) {
        delete cardJob;
        return RSOutOfMemory;
    }
    cardJob->compressedSize = static_cast<uint32_t>(capacity);
    cardJob->decodeWidth = dw, cardJob->decodeHeight = dh;
    cardJob->outputWidth = ow, cardJob->outputHeight = oh;
    if (job->pixelType == FourCc("RBHF")) cardJob->floatTables = ColorTablesCache::Acquire(record);
    else cardJob->integerTables = ColorTables12Cache::Acquire(record);
    if (!cardJob->floatTables && !cardJob->integerTables) {
        delete cardJob;
        return RSOutOfMemory;
    }
    cardJob->pipelineVersion = record.pipelineVersion;
    // The sequence number is drawn right before queueing; a refused job gives its turn back.
    {
        // The lock spans drawing and queueing, so that items queue in sequence order even with
        // several submitters and no other number is drawn before a refused one is handed back.
        // Once Submit succeeds the item belongs to the pools and must not be touched here.
        SectionLock l(impl->lock);
        cardJob->sequence = impl->nextSequence++;
        if (!impl->readPool->Submit(cardJob, true)) {
            // Only the last number drawn can be given back by lowering the counter; an earlier
            // one is skipped by moving the card's turn on once it comes.
            impl->nextSequence--;
            delete cardJob;
            return RSUnknownError;
        }
    }
    return RSOk;
}

OdorirDecoder::OdorirDecoder() : impl_(new (std::nothrow) OdorirDecoderImpl) {}

// Close must come first: left to the implementation's own members, which are destroyed in reverse
// order, the stages would go before the pools that still point at them.
OdorirDecoder::~OdorirDecoder() {
    Close();
    delete impl_;
}

int32_t OdorirDecoder::InstalledCardCount() {
    uint32_t count = 0;
    return OdorirDecoderImpl::CountCards(count) == CardResult::kOk ? static_cast<int32_t>(count) : 0;
}

int32_t OdorirDecoder::Open(uint32_t n, OdorirCardInfo* info) {
    // Filled before anything can fail, so the caller learns the required versions even when
    // opening is refused.
    if (info) {
        *info = OdorirCardInfo{};
        const int32_t driver[4] = {1, 4, 19, 0}, firmware[4] = {1, 1, 16, 5};
        std::memcpy(info->requiredDriverVersion, driver, sizeof driver);
        std::memcpy(info->requiredFirmwareVersion, firmware, sizeof firmware);
    }
    if (!impl_) return RSUnknownError;
    Close();
    // Matches the starting uploadTurn of OdorirTurnState, so that the first job holds the first
    // turn.
    impl_->nextSequence = 1;
    switch (impl_->OpenCard(n)) {
    case CardResult::kOk: break;
    case CardResult::kInUse: return RSResourceInUse;
    case CardResult::kNotFound: impl_->CloseCard(); return RSResourceNotAvailable;
    case CardResult::kVersionMismatch: impl_->CloseCard(); return RSOldDriverFirmware;
    default: impl_->CloseCard(); return RSUnknownError;
    }
    OdorirDecoderImpl& d = *impl_;
    // Each stage is made before its pool, which gets only a raw pointer to it.
    d.readStage = std::make_unique<OdorirReadStage>();
    d.readPool = std::make_unique<WorkPool>(d.readStage.get(), &d, 16, 1, ForwardToDecodePool);
    d.decodeStage = std::make_unique<OdorirDecodeStage>(&d);
    d.decodePool = std::make_unique<WorkPool>(d.decodeStage.get(), &d, 16, 8, CompleteJob);
    d.compositor = std::make_unique<HdrvCompositingTask>();
    d.compositorThread = std::make_unique<TaskThread>();
    // A compositor thread that does not start is dropped, and opening goes on without it.
    if (!d.compositorThread->Start(d.compositor.get())) d.compositorThread.reset();
    OdorirCardStatus status;
    if (!d.ReadCardStatus(status)) return RSOk;
    if (info) {
        for (int i = 0; i < 4; ++i) {
            info->driverVersion[i] = static_cast<int32_t>(d.driverVersion >> (24 - 8 * i) & 0xFF);
            info->firmwareVersion[i] = static_cast<int32_t>(d.firmwareVersion >> (24 - 8 * i) & 0xFF);
        }
        info->fullSpeedPcie = d.pcieLanes >= 8;
    }
    // The required versions written into info above, packed one byte per part: 0x01041300 is 1, 4,
    // 19, 0 and 0x01011005 is 1, 1, 16, 5. Change both places together. With the leading part in
    // the top byte, a plain integer comparison orders versions correctly.
    if (d.driverVersion >= 0x01041300 && d.firmwareVersion >= 0x01011005) return RSOk;
    Close();
    return RSOldDriverFirmware;
}

// The order matters. The read pool goes before the decode pool because finished reads are
// submitted to the latter, each stage outlives its pool, and the card is closed last because
// ending decode threads destroy their contexts through the implementation. On a closed decoder the
// resets do nothing.
void OdorirDecoder::Close() {
    if (!impl_) return;
    OdorirDecoderImpl& d = *impl_;
    if (d.compositorThread) {
        d.compositor->Stop();
        d.compositorThread->Join();
        d.compositorThread.reset();
    }
    d.compositor.reset();
    d.readPool.reset();
    d.readStage.reset();
    d.decodePool.reset();
    d.decodeStage.reset();
    d.CloseCard();
}

int32_t OdorirDecoder::Submit(OdorirDecodeJob* jobs, uint32_t count) {
    if (!impl_) return RSUnknownError;
    if (!impl_->Attached()) return RSResourceNotOpened;
    if (!jobs || count == 0) return RSInvalidParameter;
    if (!impl_->readPool) return RSResourceNotOpened;
    for (uint32_t i = 0; i < count; ++i) {
        // Jobs before a refused one stay queued and still call back, and the queued items point
        // into this array, so it must stay in place until those callbacks have run.
        const int32_t r = jobs[i].hdrBlendSettings ? SubmitHdrvJob(impl_, &jobs[i]) : PrepareJob(impl_, &jobs[i]);
        if (r != RSOk) return r;
    }
    return RSOk;
}

int32_t OdorirDecoder::AlignOutputWidth(uint32_t* width, uint32_t pixelType) {
    if (!impl_) return RSUnknownError;
    if (!impl_->Attached()) return RSResourceNotOpened;
    if (!width || *width == 0) return RSInvalidParameter;
    const uint32_t format = OdorirCardFormat(pixelType);
    if (format == 0) return RSInvalidPixelType;
    // Works on a copy, so the caller's width is unchanged when alignment fails.
    uint32_t w = *width;
    if (impl_->AlignWidth(w, format) != CardResult::kOk) return RSInvalidParameter;
    *width = w;
    return RSOk;
}

}  // namespace V3DSDK
