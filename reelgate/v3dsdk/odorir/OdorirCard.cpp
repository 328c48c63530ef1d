// The card half of OdorirDecoderImpl: every call to the card library goes through here.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "reelgate/v3dsdk/clip/VideoDecodeJob.h"
#include "reelgate/v3dsdk/odorir/OdorirDecoderImpl.h"

namespace V3DSDK {

namespace {

// 321 checks with a 5 ms pause between them wait at least 1.6 seconds for a turn.
constexpr uint32_t kTurnChecks = 321;
// With a 5 ms pause after each busy answer, this adds up to at least one second.
constexpr uint32_t kAllocationAttempts = 200;
constexpr uint32_t kTransferAttempts = 10;
// Counts repeats after the first try, so a frame is issued at most 36 times.
constexpr int kRetries = 35;
constexpr uint64_t kDownloadPiece = 0x1000000;

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

// Moves the top byte to the bottom, so 0x0001040A becomes 0x01040A00, the form that ProbeCard
// compares driver versions in. The unsigned copy keeps sign bits out of the right shift.
uint32_t RotateLeft8(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    return u << 8 | u >> 24;
}

// 1000 with a granularity of 512 gives 1024. The sum is done in 64 bits and capped at the 32-bit
// maximum instead of wrapping; a granularity of 1 or less leaves v as it is.
uint32_t RoundUp(uint32_t v, int32_t granularity) {
    if (granularity <= 1) return v;
    const uint64_t g = static_cast<uint64_t>(granularity);
    const uint64_t r = (uint64_t{v} + g - 1) / g * g;
    return r > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(r);
}

// The library's device identification: the video-board query fails with "wrong hardware" and
// the device query reports kind 24.
bool IsOdorirDevice(dvs::Device* device) {
    int32_t board = 0, kind = 0;
    if (dvs::VideoBoardInformation(device, &board) != dvs::kWrongHardware) return false;
    return dvs::DeviceInformation(device, &kind) == dvs::kOk && kind == 24;
}

}  // namespace

// Returns 0 for a pixel type the card path does not handle. RB6I and RBHF share one card format;
// DecodeFrameOnCard makes the difference by mapping RBHF samples after the download.
uint32_t OdorirCardFormat(uint32_t pixelType) {
    switch (pixelType) {
    case FourCc("BGR8"): return 0x40040000;
    case FourCc("BR12"): return 0x48040000;
    case FourCc("BR8B"): return 0xC00C0000;
    case FourCc("BRA8"): return 0x400C0000;
    case FourCc("DP0B"): return 0x430B0000;
    case FourCc("RB6I"): case FourCc("RBHF"): return 0x490B0000;
    default: return 0;
    }
}

// Mode 0 opens the card only to identify and query it, then closes it again. Mode 1 keeps it open
// in device and adds a processing context, and a failure after the open leaves the handle there
// for CloseCard.
int32_t OdorirDecoderImpl::ProbeCard(int mode, uint32_t n) {
    // This bound also ends the loop in CountCards, which goes on until it sees kNotFound.
    if (n >= static_cast<uint32_t>(dvs::Limit(2))) return CardResult::kNotFound;
    uint32_t flags;
    if (mode == 0) flags = 0x40000;
    else if (mode == 1) flags = 0x100;
    else return CardResult::kBadMode;
    char text[32];
    std::snprintf(text, sizeof text, "PCI,card:%u", n);
    dvs::Device* d = nullptr;
    switch (dvs::OpenDevice(&d, text, 1, flags, 0, 0)) {
    case dvs::kOk: break;
    case dvs::kVersionMismatch: return CardResult::kVersionMismatch;
    case dvs::kDeviceInUse: return CardResult::kInUse;
    case dvs::kDeviceNotFound: return CardResult::kNotFound;
    case dvs::kNoPrivileges: return CardResult::kNotPermitted;
    default: return CardResult::kLibrary;
    }
    if (!IsOdorirDevice(d)) {
        if (mode == 0) dvs::CloseDevice(d);
        else device = d;  // the next CloseCard closes it
        return CardResult::kNotFound;
    }
    int32_t result = CardResult::kOk;
    // A failed query here is remembered but does not stop the probe. The version queries below are
    // optional: on failure the field keeps its earlier value.
    if (dvs::QueryValue(d, 133, 0, &transferGranularity) != dvs::kOk) result = CardResult::kLibrary;
    if (dvs::QueryValue(d, 181, 0, &pcieLanes) != dvs::kOk) result = CardResult::kLibrary;
    int32_t v = 0;
    if (dvs::QueryValue(d, 2, 0, &v) == dvs::kOk) driverVersion = RotateLeft8(v);
    v = 0;
    if (dvs::QueryValue(d, 81, 0, &v) == dvs::kOk) firmwareVersion = RotateLeft8(v);
    if (mode == 1) {
        device = d;
        if (dvs::OpenProcessing(d, &processingContext) != dvs::kOk) {
            // Cleared so that CloseCard closes only the device and not a context that was never
            // opened.
            processingContext = nullptr;
            return CardResult::kLibrary;
        }
        int32_t units = dvs::Limit(1);
        // Keeps the library's limit within 0 to 4; drivers below 0x01040A00 get at most one.
        units = units < 0 ? 0 : units > 4 ? 4 : units;
        if (units > 1 && driverVersion < 0x01040A00) units = 1;
        dvs::SetProcessingOption(d, processingContext, 2, units);
        return result;
    }
    dvs::CloseDevice(d);
    return result;
}

int32_t OdorirDecoderImpl::CountCards(uint32_t& count) {
    count = 0;
    for (uint32_t n = 0;; ++n) {
        // A fresh object for each index keeps the probe from overwriting this object's versions
        // and lane count. A card that is in use still counts, as only kNotFound ends the loop.
        OdorirDecoderImpl scratch;
        if (scratch.ProbeCard(0, n) == CardResult::kNotFound) break;
        ++count;
    }
    if (count == 0) return CardResult::kNotFound;
    const uint32_t limit = static_cast<uint32_t>(dvs::Limit(2));
    if (count > limit) count = limit;
    return CardResult::kOk;
}

int32_t OdorirDecoderImpl::OpenCard(uint32_t n) {
    CloseCard();
    const int32_t result = ProbeCard(1, n);
    // Without a turnState DecodeFrameOnCard answers kNoCard, so a card that opened only in part
    // cannot be decoded on. The next OpenCard or CloseCard releases it.
    if (result != CardResult::kOk) return result;
    turnState = std::make_unique<OdorirTurnState>();
    return CardResult::kOk;
}

// The processing context belongs to the device and is closed before it. Both pointers are cleared,
// so a second call does nothing to the card.
void OdorirDecoderImpl::CloseCard() {
    if (device) {
        if (processingContext) dvs::CloseProcessing(device, processingContext);
        dvs::CloseDevice(device);
        processingContext = nullptr;
        device = nullptr;
    }
    turnState.reset();
}

bool OdorirDecoderImpl::ReadCardStatus(OdorirCardStatus& status) {
    if (!device) return false;
    status.pcieLanes = pcieLanes;
    status.driverVersion = driverVersion;
    status.firmwareVersion = firmwareVersion;
    static const int kQueries[12][2] = {{127, 0}, {128, 0}, {141, 0}, {126, 0}, {87, 0}, {87, 1},
                                        {180, 0}, {121, 0}, {122, 0}, {123, 0}, {124, 0}, {125, 0}};
    // Stops at the first query that fails; the sensors read before it keep their new values, so
    // the array is complete only on true.
    for (int i = 0; i < 12; ++i)
        if (dvs::QueryValue(device, kQueries[i][0], kQueries[i][1], &status.sensors[i]) != dvs::kOk)
            return false;
    return true;
}

// Widens the row until the width is a multiple of the pixel granularity and its byte length a
// multiple of the byte granularity. At 6 bytes a pixel with granularities of 2 pixels and 256
// bytes, 1918 becomes 1920, whose 11520 bytes are 45 units. On failure width is left unchanged.
int32_t OdorirDecoderImpl::AlignWidth(uint32_t& width, uint32_t format) {
    if (!device || width == 0 || width > 0x7FFFFFFF || format == 0) return CardResult::kParameter;
    uint8_t request[348] = {}, answer[348] = {};
    const int r = dvs::FormatInformation(device, format, request, answer, 348, 1);
    if (r != dvs::kOk) return r;
    int32_t bytesPerPixel, byteGranularity, pixelGranularity;
    std::memcpy(&bytesPerPixel, answer + 4 * 31, 4);
    std::memcpy(&byteGranularity, answer + 4 * 32, 4);
    std::memcpy(&pixelGranularity, answer + 4 * 58, 4);
    uint32_t w = width;
    if (pixelGranularity > 0 && byteGranularity > 0) {
        // Bounded: both conditions hold again after lcm(granularities) widths at most.
        const uint64_t limit = uint64_t{w} + uint64_t(pixelGranularity) * uint64_t(byteGranularity);
        while (w % static_cast<uint32_t>(pixelGranularity) != 0 ||
               (uint64_t{w} * static_cast<uint32_t>(bytesPerPixel < 0 ? 0 : bytesPerPixel)) %
                       static_cast<uint32_t>(byteGranularity) != 0) {
            if (++w > limit || w == 0) return CardResult::kParameter;
        }
    }
    width = w;
    return CardResult::kOk;
}

// Creates only the job record; the buffers are allocated by PrepareInput and PrepareOutput when a
// frame needs them. Returns null if no card is open for processing.
OdorirThreadContext* OdorirDecoderImpl::CreateThreadContext() {
    if (!device || !processingContext) return nullptr;
    auto* c = new (std::nothrow) OdorirThreadContext;
    if (!c) return nullptr;
    if (dvs::CreateJobRecord(device, processingContext, &c->jobRecord) != dvs::kOk) {
        delete c;
        return nullptr;
    }
    return c;
}

// Takes the pointer by reference and clears it, so freeing the same buffer again does nothing.
void OdorirDecoderImpl::FreeBuffer(dvs::CardBuffer*& buffer) {
    if (buffer && device) dvs::FreeBuffer(device, processingContext, buffer);
    buffer = nullptr;
}

// Call this before CloseCard: the job record and buffers are released through the open device.
void OdorirDecoderImpl::DestroyThreadContext(OdorirThreadContext* c) {
    if (!device || !c) return;
    dvs::DestroyJobRecord(device, processingContext, c->jobRecord);
    FreeBuffer(c->inputBuffer);
    FreeBuffer(c->outputBuffer);
    delete c;
}

uint32_t OdorirDecoderImpl::UploadTurn() {
    if (!turnState) return 0;
    SectionLock l(turnState->turnLock);
    return turnState->uploadTurn;
}

// Lets the next sequence number through. Process calls it exactly once on each of its paths,
// failures included; a frame that skipped it would leave later ones waiting until they time out.
void OdorirDecoderImpl::AdvanceTurn() {
    if (!turnState) return;
    SectionLock l(turnState->turnLock);
    turnState->uploadTurn++;
}

// Numbers are handed out from zero in call order, and that order is the one in which frames claim
// card buffers.
uint32_t OdorirDecoderImpl::NextSequence() {
    SectionLock l(lock);
    return nextSequence++;
}

namespace {

int32_t AllocateWithRetries(dvs::Device* d, dvs::Context* c, dvs::CardBuffer** out, int kind,
                            const OdorirBufferDesc& desc) {
    int r = dvs::kRetry;
    for (uint32_t attempt = 0; attempt < kAllocationAttempts; ++attempt) {
        r = dvs::AllocateBuffer(d, c, out, kind, 24, desc.words);
        // Only kRetry is worth waiting for; success and other errors go back at once.
        if (r != dvs::kRetry) return r;
        Pause();
    }
    return r;
}

}  // namespace

int32_t OdorirDecoderImpl::PrepareInput(OdorirThreadContext* c, uint32_t w, uint32_t h, uint32_t size) {
    if (w == 0 || h == 0 || size == 0) return CardResult::kParameter;
    const uint32_t bytes = RoundUp(size, transferGranularity);
    // The buffer is kept when the dimensions match and it is large enough, so a smaller frame of
    // the same clip does not need a new one.
    if (c->inputBuffer && c->inputDesc.words[0] == w && c->inputDesc.words[1] == h &&
        c->inputDesc.words[2] >= bytes)
        return CardResult::kOk;
    FreeBuffer(c->inputBuffer);
    c->inputDesc = OdorirBufferDesc{{w, h, bytes, 0, 0, 0}};
    const int32_t r = AllocateWithRetries(device, processingContext, &c->inputBuffer, 2, c->inputDesc);
    // Cleared so that the next call does not take the failed allocation for a buffer that matches
    // inputDesc.
    if (r != dvs::kOk) c->inputBuffer = nullptr;
    return r;
}

int32_t OdorirDecoderImpl::PrepareOutput(OdorirThreadContext* c, uint32_t w, uint32_t h, uint32_t format) {
    if (w == 0 || h == 0 || format == 0) return CardResult::kParameter;
    // Aligned before the comparison because outputDesc holds the aligned width; the raw width
    // might not match it.
    const int32_t a = AlignWidth(w, format);
    if (a != CardResult::kOk) return a;
    if (c->outputBuffer && c->outputDesc.words[0] == w && c->outputDesc.words[1] == h &&
        c->outputDesc.words[2] == format)
        return CardResult::kOk;
    FreeBuffer(c->outputBuffer);
    c->outputDesc = OdorirBufferDesc{{w, h, format, 0, 0, 0}};
    const int32_t r = AllocateWithRetries(device, processingContext, &c->outputBuffer, 3, c->outputDesc);
    if (r != dvs::kOk) c->outputBuffer = nullptr;
    return r;
}

int32_t OdorirDecoderImpl::Upload(OdorirThreadContext* c, const uint8_t* data, uint32_t size) {
    // The card takes whole units of the transfer granularity, but the caller's data ends at
    // `size`: the whole units go straight from the data, and a last partial unit goes from a
    // zero-padded copy, so nothing past the data is ever read.
    const uint32_t unit = transferGranularity > 1 ? static_cast<uint32_t>(transferGranularity) : 1;
    // With 10000 bytes and a unit of 4096, whole is 8192 and tail 1808. The padded unit then ends
    // at 12288, the size PrepareInput reserved through RoundUp.
    const uint32_t whole = size / unit * unit;
    const uint32_t tail = size - whole;
    std::vector<uint8_t> last;
    if (tail) {
        last.assign(unit, 0);
        std::memcpy(last.data(), data + whole, tail);
    }
    auto passed = [](int r) { return r == dvs::kOk || r == dvs::kTransferWarning; };
    int r = dvs::kRetry;
    // Each attempt starts again from the first byte. Other errors are retried as well, but only
    // kRetry pauses first.
    for (uint32_t attempt = 0; attempt < kTransferAttempts; ++attempt) {
        bool warned = false;
        r = dvs::kOk;
        if (whole) {
            r = dvs::Transfer(device, processingContext, c->inputBuffer, 1, const_cast<uint8_t*>(data), 0,
                              whole, 0);
            warned = r == dvs::kTransferWarning;
        }
        if (tail && passed(r)) {
            r = dvs::Transfer(device, processingContext, c->inputBuffer, 1, last.data(), whole, unit, 0);
            warned = warned || r == dvs::kTransferWarning;
        }
        if (passed(r)) return warned ? dvs::kTransferWarning : dvs::kOk;
        if (r == dvs::kRetry) Pause();
    }
    return r;
}

int32_t OdorirDecoderImpl::Download(OdorirThreadContext* c, void* destination, uint32_t length) {
    // Limited by both sides: no more than the card buffer holds and no more than the caller's
    // buffer takes.
    const uint64_t n = std::min<uint64_t>(dvs::BufferSize(c->outputBuffer), length);
    int r = dvs::kRetry;
    for (uint32_t attempt = 0; attempt < kTransferAttempts; ++attempt) {
        r = dvs::kOk;
        // Copies in pieces of 16 MiB, so 40 MiB goes as 16, 16 and 8. A failing piece ends the
        // loop, and the next attempt starts over.
        for (uint64_t at = 0; at < n && (r == dvs::kOk || r == dvs::kTransferWarning); at += kDownloadPiece)
            r = dvs::Transfer(device, processingContext, c->outputBuffer, 0,
                              static_cast<uint8_t*>(destination) + at, at,
                              std::min<uint64_t>(kDownloadPiece, n - at), 0);
        if (r == dvs::kOk || r == dvs::kTransferWarning) return r;
        if (r == dvs::kRetry) Pause();
    }
    return r;
}

int32_t OdorirDecoderImpl::Process(OdorirThreadContext* c, const uint8_t* data, uint32_t size,
                                   uint32_t clipWidth, uint32_t clipHeight, uint32_t decodeWidth,
                                   uint32_t decodeHeight, uint32_t outputWidth, uint32_t outputHeight,
                                   uint32_t format, const void* table, const float* m,
                                   uint32_t sequence) {
    using namespace CardResult;
    bool turn = false;
    for (uint32_t check = 0; check < kTurnChecks && !turn; ++check) {
        {
            // The lock is held only for the comparison, so the frame ahead can advance the turn
            // during the pause.
            SectionLock l(turnState->turnLock);
            turn = turnState->uploadTurn >= sequence;
        }
        if (!turn && check + 1 < kTurnChecks) Pause();
    }
    if (!turn) {
        // A frame that gives up still passes its turn on, so the frames behind it are not held up
        // as well.
        AdvanceTurn();
        return kTurnTimedOut;
    }
    int r = kRetries;
    // Both buffers are claimed while this frame has the turn, so frames take card memory in
    // sequence order; upload and processing may then overlap.
    int32_t e = PrepareInput(c, clipWidth, clipHeight, size);
    if (e != 0) {
        AdvanceTurn();
        return kInputBuffer + r;
    }
    e = PrepareOutput(c, outputWidth, outputHeight, format);
    if (e != 0) {
        AdvanceTurn();
        return kOutputBuffer + r;
    }
    AdvanceTurn();  // the next frame may claim its buffers now
    bool warned = false;
    // A transfer warning does not stop the frame; it only turns the final kOk into kWarning.
    // Errors are added to a base for each step, so the result tells where the frame failed.
    e = Upload(c, data, size);
    if (e == dvs::kTransferWarning) warned = true;
    else if (e != 0) return kUpload + e;
    dvs::Device* d = device;
    dvs::Context* x = processingContext;
    dvs::JobRecord* job = c->jobRecord;
    // Each pass attaches and sets everything again, because the job is released at the end of the
    // previous one.
    for (;;) {
        if ((e = dvs::AttachInput(d, x, job, c->inputBuffer)) != 0) return kAttachInput + e;
        const uint32_t input[7] = {0, size, 0, 0, 0, 0, 0};
        if ((e = dvs::SetInput(d, x, job, 1, input, 28)) != 0) return kSetInput + e;
        const uint32_t ones[3] = {1, 1, 1};
        if ((e = dvs::SetParameterBlock(d, x, job, 1, ones, 12)) != 0) return kFirstBlock + e;
        // m is three rows of four: the nine coefficients come first, and the fourth column follows
        // as offsets scaled from the 16-bit range, so 65535 becomes 1.0. The 19 doubles make up
        // the 152 bytes passed below.
        const double colour[19] = {m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10], 1.0,
                                   0, 0, 0, 0, m[3] / 65535.0, m[7] / 65535.0, m[11] / 65535.0, 1.0, 0};
        if ((e = dvs::SetParameterBlock(d, x, job, 2, colour, 152)) != 0) return kColourBlock + e;
        // Null for RBHF, whose samples are mapped after the download instead. The record carries
        // the table's address and its 65536 entries, not the contents.
        if (table) {
            uint8_t record[32] = {};
            const uint64_t address = reinterpret_cast<uint64_t>(table);
            const uint32_t entries = 65536;
            std::memcpy(record, &address, 8);
            std::memcpy(record + 8, &entries, 4);
            if ((e = dvs::SetTable(d, x, job, 1, record, 32)) != 0) return kTable + e;
        }
        if (decodeWidth && decodeHeight) {
            const uint32_t sizeRecord[6] = {decodeWidth, decodeHeight, 0, 0, 0, 0};
            if ((e = dvs::SetOutputSize(d, x, job, 1, sizeRecord, 24)) != 0) return kOutputSize + e;
        }
        if ((e = dvs::AttachOutput(d, x, job, c->outputBuffer)) != 0) return kAttachOutput + e;
        int32_t status = 0;
        e = dvs::IssueAndWait(d, x, job, 0, &status);
        // A failure of the call itself is treated like a failed job and uses the same retries.
        if (e != 0) status = e;
        // Released before the status is looked at, so a failed pass does not leave the job held
        // when the next one begins.
        if ((e = dvs::ReleaseJob(d, x, job)) != 0) return kRelease + e;
        if (status == 0) return warned ? kWarning : kOk;
        if (r <= 0) return kProcessing + status;
        --r;
    }
}

int32_t OdorirDecoderImpl::DecodeFrameOnCard(OdorirThreadContext* c, const uint8_t* data, uint32_t size,
                                             uint32_t clipWidth, uint32_t clipHeight,
                                             uint32_t decodeWidth, uint32_t decodeHeight,
                                             uint32_t outputWidth, uint32_t outputHeight,
                                             void* outputBuffer, uint32_t outputBufferSize,
                                             uint32_t pixelType, const void* tables,
                                             const float* colourBlock, uint32_t sequence) {
    using namespace CardResult;
    if (!device || !turnState) return kNoCard;
    if (!c || !data || !outputBuffer || !clipWidth || !clipHeight || !outputWidth || !outputHeight ||
        !decodeWidth || !decodeHeight || !outputBufferSize || !tables || !colourBlock)
        return kParameter;
    if (size == 0) {
        // An empty frame also holds a sequence number, so it must pass the turn on for the frames
        // after it.
        AdvanceTurn();
        return kNoFrame;
    }
    const uint32_t format = OdorirCardFormat(pixelType);
    if (format == 0) return kParameter;
    const bool half = pixelType == FourCc("RBHF");
    int32_t r = Process(c, data, size, clipWidth, clipHeight, decodeWidth, decodeHeight, outputWidth,
                        outputHeight, format, half ? nullptr : tables, colourBlock, sequence);
    // The input is no longer needed once processing has ended, so its card memory is given back
    // before the download.
    FreeBuffer(c->inputBuffer);
    if (r != kOk && r != kWarning) {
        FreeBuffer(c->outputBuffer);
        return r;
    }
    r = Download(c, outputBuffer, outputBufferSize);
    FreeBuffer(c->outputBuffer);
    if (r != kOk && r != kWarning) return kDownload + r;
    if (half) {
        // Only samples the buffer holds are mapped.
        const uint16_t* table = static_cast<const uint16_t*>(tables);
        uint16_t* s = static_cast<uint16_t*>(outputBuffer);
        // Three 16-bit samples a pixel: 1920 by 1080 gives 6220800 samples in 12441600 bytes. Half
        // the buffer size in bytes is the number of samples it can hold.
        const uint64_t n = std::min<uint64_t>(uint64_t{outputWidth} * outputHeight * 3, outputBufferSize / 2);
        // Mapped in place. A sample can be any 16-bit value, so the table needs all 65536 entries.
        for (uint64_t i = 0; i < n; ++i) s[i] = table[s[i]];
    }
    return kOk;
}

// Returns 1 without a device, 10 without a processing context, 11 for any library failure and 0 on
// success.
int32_t OdorirDecoderImpl::PlaybackStatus(uint32_t* shown, uint32_t* queued, uint32_t* dropped, bool reset) {
    if (!device) return 1;
    if (!processingContext) return 10;
    const int r = dvs::PlaybackStatus(device, shown, queued, dropped, reset ? 1 : 0);
    if (r == 11) return 11;
    return r == dvs::kOk ? 0 : 11;
}

}  // namespace V3DSDK
