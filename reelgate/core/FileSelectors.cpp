/*
 * Turns the host's file calls into decode-server commands and frame requests, and writes the
 * answers into the host's records. Opening a file borrows a server, copies the clip record out of
 * its reply and adopts it as shared data. The later handlers look that record up from the private
 * data and hold a shared reference while they work, so the open has to come first. Stream
 * information asks a server for settings only when the host's stored block is not current. Single
 * frames pass through the decode queue, either as one track or as two that are then blended.
 */
#include "reelgate/core/FileSelectors.h"

#include <cmath>
#include <filesystem>
#include <future>
#include <memory>

#include "outside/mediahost/HostCore.h"
#include "reelgate/core/ClipFileCopy.h"
#include "reelgate/core/DecodeServerClient.h"
#include "reelgate/core/ImporterEntry.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/SharedClipRecords.h"
#include "reelgate/core/SuiteCache.h"
#include "reelgate/core/VEDAsyncImporter.h"
#include "reelgate/core/VEDDecodeQueue.h"

namespace reelgate {

namespace {

const char* const kFileManagerSuite = "Importer File Manager Suite";

// A null path becomes an empty string, since building a std::u16string from a null pointer is
// undefined.
std::u16string PathOf(const char16_t* p) { return p ? std::u16string(p) : std::u16string(); }

// The settings block the host keeps for a file, read through its memory functions.
HostMemoryFuncs* Memory(HostStandardParms* parms) {
    // Null as soon as one link is absent, so a caller tests the result before it measures or
    // allocates a settings block.
    return parms && parms->funcs ? parms->funcs->memFuncs : nullptr;
}

// The request is taken by value: a blended frame runs two of these at once, and each writes its
// own track number into its own settings. The track is part of RequestKey, so the two requests
// have different keys.
void DecodeTrack(FrameRequest request, int32_t track, HostFrame* out) {
    le::PutI32(&request.settings.bytes[SourceSettings::kHdrTrack], track);
    VEDDecodeQueue* q = GetDecodeQueue();
    q->ProcessRequest(request, out);
    q->Release();
}

}  // namespace

int64_t AudioSampleFrames(int32_t frames, uint32_t rateNumerator, uint32_t rateDenominator, float sampleRate) {
    // The negated comparison also catches a NaN sample rate, and the numerator test keeps the
    // divisions below defined.
    if (rateNumerator == 0 || frames <= 0 || !(sampleRate > 0.0f)) return 0;
    // frames x denominator / numerator seconds at the sample rate, truncated. A whole sample
    // rate is counted exactly: a floating-point quotient of 24000/1001 and 48 kHz can come out
    // a hair above the whole count, which announces a sample frame the clip does not hold.
    const uint64_t product = uint64_t(uint32_t(frames)) * rateDenominator;
    // For 24 frames at 24000/1001 and 48000 Hz: 24 x 1001 = 24024, times 48000, divided by 24000,
    // gives exactly 48048. The product can take 63 bits before the rate is multiplied in, hence
    // the 128-bit step; the upper bound keeps the rate's conversion to an integer in range.
    if (sampleRate < 4294967296.0f && sampleRate == std::floor(sampleRate))
        return int64_t(static_cast<unsigned __int128>(product) * uint64_t(sampleRate) / rateNumerator);
    return static_cast<int64_t>(double(product) / double(rateNumerator) * double(sampleRate));
}

bool SendLeased(const ServerLease& lease, const ServerCommand& block, ServerReply* reply) {
    if (!lease.HasServer()) return false;
    if (!SendCommandToServer(lease.ServerId(), block, reply)) return false;
    // The size is tested before the status, and callers rely on it: they copy from fixed offsets
    // in the reply without checking again.
    return reply->data && reply->size >= reply::kFixedSize && reply->Status() == 0;
}

int32_t HandleOpenFile(void** fileHandle, HostFileOpenRec* rec, HostStandardParms*) {
    if (!rec || !rec->inPath) return kResultFileFailure;
    const std::u16string path = PathOf(rec->inPath);
    const std::string utf8 = qelvcore::utility::UTF16to8(path);
    std::error_code ec;
    // A copy killed while the clip's first part was aside leaves no file at its name: the folder
    // is settled then (this user's copy: the earlier clip back) and the name looked at again;
    // another user's unfinished copy that holds the clip's names is said.
    if (!utf8.empty() && !std::filesystem::exists(utf8, ec)) {
        const ClipOpening opening(utf8);
        if (!opening.Ready()) {
            SayClipFailure(utf8 + ": " + opening.Why());
            return kResultFileFailure;
        }
    }
    if (utf8.empty() || !std::filesystem::exists(utf8, ec)) return kResultFileFailure;
    if (HostBasicSuite* basic = GetBasicSuite()) {
        const void* fileManager = nullptr;
        if (basic->acquireSuite(kFileManagerSuite, 3, &fileManager) == 0) basic->releaseSuite(kFileManagerSuite, 3);
    }
    ServerCommand block;
    if (!block.SetPath(path)) return kResultFileFailure;
    const int64_t fileId = rec->inFileId;
    // If the private data already leads to a record, its bytes travel with the command.
    if (std::shared_ptr<ClipRecord> existing = ShareClipRecord(rec->privateData))
        std::memcpy(&block.bytes[cmd::kClipRecord], existing->bytes.data(), ClipRecord::kSize);
    block.SetFileId(fileId);
    block.bytes[cmd::kHostFlag] = FetchHostSignature() == kAppCndr ? 1 : 0;
    block.SetCode(kServerOpenClip);

    auto record = std::make_unique<ClipRecord>();
    {
        // The inner scope bounds the lease. The record is copied while the reply is still
        // readable, and the server is given back before the host's time suite is used.
        ServerLease lease(fileId, path);
        ServerReply reply;
        if (!SendLeased(lease, block, &reply)) return kResultFileFailure;
        std::memcpy(record->bytes.data(), reply.data + reply::kClipRecord, ClipRecord::kSize);
    }
    record->SetFileId(fileId);
    // Stays 0 without a time suite. The duration set from it matters later: MakeFrameRequest
    // refuses a record whose frame duration is 0.
    int64_t ticks = 0;
    if (const HostTimeSuite* time = GetTimeSuite()) time->getTicksPerSecond(&ticks);
    record->SetFrameDuration(FrameDurationTicks(ticks, record->RateDenominator(), record->RateNumerator()));

    // Ownership leaves the unique_ptr here. What remains is a plain pointer, which later calls
    // turn into a shared reference with ShareClipRecord and HandleCloseFile releases.
    ClipRecord* kept = AdoptClipRecord(std::move(record));
    if (!rec->privateData) rec->privateData = kept;
    rec->outRecord = kept;
    if (fileHandle) *fileHandle = kept;  // any non-null value; never read back
    rec->outValue = kHostOpenValue;
    return kResultSuccess;
}

int32_t HandleQuietFile(void*, void* privateData) {
    std::shared_ptr<ClipRecord> clip = ShareClipRecord(privateData);
    // Without a record there is nothing to quiet, and that counts as success.
    if (!clip) return kResultSuccess;
    VEDDecodeQueue* q = GetDecodeQueue();
    q->QuietFileInIdleServers(*clip);
    q->Release();
    return kResultSuccess;
}

int32_t HandleCloseFile(void* param1, void* privateData) {
    // Quieting comes first because it finds the clip through the same private data that the next
    // step releases.
    HandleQuietFile(param1, privateData);
    ReleaseClipRecord(privateData);
    return kResultSuccess;
}

int32_t HandleGetInfo(HostFileInfoRec* rec, HostStandardParms* parms) {
    if (!rec) return kResultMissing;
    std::shared_ptr<ClipRecord> held = ShareClipRecord(rec->privateData);
    if (!held) return kResultMissing;
    ClipRecord& clip = *held;
    uint8_t* f = rec->fields;
    const uint32_t rateNum = clip.RateNumerator(), rateDen = clip.RateDenominator();
    const int32_t frames = clip.I32(ClipRecord::kFrameCount);

    // Stream 0 is the video; higher indexes are audio streams, described here without a server.
    if (rec->streamIndex != 0) {
        const float sampleRate = le::F32(&clip.bytes[ClipRecord::kSampleRate]);
        const int64_t sampleFrames = AudioSampleFrames(frames, rateNum, rateDen, sampleRate);
        f[0] = 0;
        f[1] = 1;
        le::PutI32(f + 174, 1);
        le::PutF32(f + 178, sampleRate);
        le::PutI32(f + 182, 9);
        le::PutI32(f + 186, static_cast<int32_t>(sampleFrames & 0xFFFFFFFF));
        le::PutI32(f + 190, 0);
        le::PutI32(f + 194, 1);
        le::PutI64(&clip.bytes[ClipRecord::kAudioStream], rec->streamIndex);
        // The host keeps asking while more streams are announced. With 2 channels, stream 1
        // answers "more" (2 > 1) and stream 2 ends the list.
        return clip.AudioChannelCount() > rec->streamIndex ? kResultMoreStreams : kResultSuccess;
    }

    HostMemoryFuncs* mem = Memory(parms);
    const int32_t storedSize = (rec->prefs && mem) ? mem->getPtrSize(rec->prefs) : 0;
    // Both the size and the leading version number must match. The size is tested first, so the
    // version is read only from a block of the full length.
    const bool current = rec->prefs && storedSize == int32_t(SourceSettings::kSize) &&
                         le::I32(reinterpret_cast<const uint8_t*>(rec->prefs)) == SourceSettings::kCurrentVersion;
    if (!current) {
        ServerCommand block;
        std::memcpy(&block.bytes[cmd::kClipRecord], clip.bytes.data(), ClipRecord::kSize);
        block.SetPathFromRecord(clip);
        block.SetFileId(clip.FileId());
        block.SetCode(kServerGetSettings);
        ServerLease lease(clip.FileId(), Qbx::MakeString(clip.Path()));
        ServerReply reply;
        // Without the host's memory functions the settings could not be stored, so the call fails
        // even after a good reply.
        if (!SendLeased(lease, block, &reply) || !mem) return kResultMissing;
        SourceSettings fromServer;
        std::memcpy(fromServer.bytes.data(), reply.data + reply::kSettings, SourceSettings::kSize);
        const SourceSettings settings =
            UpgradeSourceSettings(reinterpret_cast<const uint8_t*>(rec->prefs), size_t(storedSize > 0 ? storedSize : 0),
                                  fromServer);
        // The new block is allocated before the old one is disposed of: if allocation fails,
        // rec->prefs still points at a valid block. The old bytes have already been read by the
        // upgrade above.
        char* block431 = static_cast<char*>(mem->newPtr(int32_t(SourceSettings::kSize)));
        if (!block431) return kResultMissing;
        if (rec->prefs && storedSize != 0) mem->disposePtr(rec->prefs);
        std::memcpy(block431, settings.bytes.data(), SourceSettings::kSize);
        rec->prefs = block431;
        clip.SetSettings(settings);
    }

    f[0] = 1;
    f[1] = 0;
    le::PutI32(f + 2, clip.Width());
    le::PutI32(f + 6, clip.Height());
    f[12] = 32, f[13] = 0;
    le::PutU32(f + 14, 0x52454443);  // 'VEDC'
    f[18] = 0, f[19] = 0;
    f[22] = 5;
    le::PutI32(f + 26, 0);
    f[30] = 0;
    f[31] = frames == 1 ? 1 : 0;
    f[32] = 0;
    le::PutU32(f + 34, clip.AspectNumerator());
    le::PutU32(f + 38, clip.AspectDenominator());
    f[42] = 0;
    le::PutI32(f + 50, 1);
    le::PutI32(f + 54, 1);
    for (size_t o : {58, 62, 66, 70}) le::PutI32(f + o, 0);
    le::PutU32(f + 162, rateNum);
    le::PutU32(f + 166, rateDen);
    // The length is counted in units of 1/rateNum second: 24 frames at 24000/1001 give 24 x 1001 =
    // 24024 units.
    le::PutU32(f + 170, uint32_t(frames) * rateDen);
    le::PutI32(f + 194, 0);
    rec->flag206 = 0;
    rec->flag728 = 0;
    return clip.I32(ClipRecord::kHasAudio) != 0 ? kResultMoreStreams : kResultSuccess;
}

// The host passes a rising index and gets sizes from smallest to full until the answer is no
// longer kFrameSizeListed. For 1920 x 1080, index 0 gives 120 x 67 (1080 / 16 truncated) and index
// 4 the full size. A 3296 x 2700 clip skips the sixteenth: its index 0 gives 412 x 337, and index
// 4 is past the end.
int32_t HandleGetFrameSizes(HostFrameSizeRec* rec) {
    if (!rec) return kResultSuccess;
    std::shared_ptr<ClipRecord> clip = ShareClipRecord(rec->privateData);
    if (!clip) return kResultSuccess;
    const int32_t w = clip->Width(), h = clip->Height();
    int32_t index = rec->inIndex;
    if (index < 0) return kResultSuccess;
    if (w == 3296 && h == 2700) ++index;
    if (index > 4) return kResultSuccess;
    static constexpr int32_t kDivisors[5] = {16, 8, 4, 2, 1};
    rec->outWidth = w / kDivisors[index];
    rec->outHeight = h / kDivisors[index];
    return kFrameSizeListed;
}

void DecodeFrameForRequest(FrameRequest& request, HostFrame* out) {
    const int32_t track = request.settings.HdrTrack();
    const float blend = request.settings.HdrBlend();
    // An explicit track wins over the blend value. The blend's two ends, 1 and -1, each need a
    // single track, so they avoid the second decode and the dissolve.
    if (track == 1 || track == 2) return DecodeTrack(request, track, out);
    if (blend == 1.0f) return DecodeTrack(request, 2, out);
    if (blend == -1.0f) return DecodeTrack(request, 1, out);

    // Track 2 on a worker while the caller decodes track 1; both are needed for the blend.
    HostFrame second = nullptr, first = nullptr;
    auto worker = std::async(std::launch::async, [&] { DecodeTrack(request, 2, &second); });
    DecodeTrack(request, 1, &first);
    // `second` is written by the worker through a reference, so it may be read only after this
    // wait.
    worker.wait();
    const HostPPixSuite* ppix = GetPPixSuite();
    const HostPPixCreator2Suite* creator = GetPPixCreator2Suite();
    if (first && second && ppix && creator) {
        // A frame already in *out is blended into; a new one is created only when it is null.
        if (!*out) {
            const int32_t format = request.settings.FloatOutput() ? kHostPixelFormatBGRX32f : kHostPixelFormatBGRX8u;
            if (creator->createPPix(out, 2, format, request.width, request.height, 0, 0, request.aspectNumerator,
                                    request.aspectDenominator) < 0)
                *out = nullptr;
        }
        if (*out && !CrossDissolveFrames(first, second, blend, *out)) {
            ppix->dispose(*out);  // tracks that cannot be blended give no frame
            *out = nullptr;
        }
    }
    // The source frames are disposed of on both outcomes, including when just one track was
    // decoded.
    if (ppix) {
        if (first) ppix->dispose(first);
        if (second) ppix->dispose(second);
    }
}

int32_t HandleGetFrame(HostGetFrameRec* rec) {
    if (!rec || !rec->outFrame) return kResultMissing;
    std::shared_ptr<ClipRecord> clip = ShareClipRecord(rec->privateData);
    if (!clip) return kResultMissing;
    HostSourceVideoRec host{};
    host.inFrameTime = rec->inFrameTime;
    host.inFrameFormats = rec->inFrameFormats;
    host.inNumFrameFormats = rec->inNumFrameFormats;
    host.inPrefs = rec->inPrefs;
    host.inPrefsSize = int32_t(SourceSettings::kSize);
    FrameRequest request;
    // A request that cannot be built is neither decoded nor answered with a frame.
    if (!MakeFrameRequest(request, *clip, host)) return kResultMissing;
    // With one track there is nothing to blend; naming track 1 makes DecodeFrameForRequest take
    // its direct path.
    if (clip->I32(ClipRecord::kHdrTracks) == 1) le::PutI32(&request.settings.bytes[SourceSettings::kHdrTrack], 1);
    // The frame's format follows the settings' float-output byte.
    const bool floatOutput = request.settings.FloatOutput();
    // This replaces the format MakeFrameRequest took from the host's list, so the pixel type and
    // mode are rewritten to match; the size it chose stays.
    request.pixelFormat = floatOutput ? kHostPixelFormatBGRX32f : kHostPixelFormatBGRX8u;
    le::PutI32(&request.render[render::kPixelType], floatOutput ? kKitPixelFloat : kKitPixel8);
    // Passing true selects the premium half mode for 8-bit output as well, for example a 2048-wide
    // request on a 4096-wide clip.
    le::PutI32(&request.render[render::kMode], DecodeModeForWidth(true, clip->Width(), request.width));
    DecodeFrameForRequest(request, rec->outFrame);

    const HostPPixSuite* ppix = GetPPixSuite();
    HostFrame frame = *rec->outFrame;
    if (frame && ppix) {
        char* address = nullptr;
        int32_t rowBytes = 0;
        ppix->getPixels(frame, 1, &address);
        ppix->getRowBytes(frame, &rowBytes);
        // Both values start at zero, so a frame whose pixels cannot be reached is treated as
        // missing. It is disposed of and the host's pointer cleared, so that no dead frame is
        // handed back.
        if (address && rowBytes != 0) return kResultSuccess;
        ppix->dispose(frame);
        *rec->outFrame = nullptr;
    }
    return kResultMissing;
}

}  // namespace reelgate
