/*
 * Opens a clip and serves its header values, metadata, raw frames, audio and decoded pictures. The
 * constructor loads everything into one ClipState, and the accessors read from that. Methods that
 * read the clip's files check their arguments first, then hold DecodeMutex for the whole read, and
 * turn 0-based positions into the 1-based ones SpannedClip takes. Decode joins the parts: it
 * builds a colour record, fetches the frame's payload, fills a request and runs the decoder into a
 * sink chosen by output size.
 */
#include "reelgate/v3dsdk/clip/ClipReader.h"

#include <sys/resource.h>

#include <cstring>
#include <memory>

#include "reelgate/v3dsdk/colour/ColorPipeline.h"
#include "reelgate/v3dsdk/decode/FullResolutionSink.h"
#include "reelgate/v3dsdk/decode/HalfResolutionSink.h"
#include "reelgate/v3dsdk/decode/ScaledSink.h"
#include "reelgate/v3dsdk/decode/VedcodeDecoder.h"
#include "reelgate/v3dsdk/metadata/IsoSnap.h"

namespace V3DSDK {

namespace {

constexpr uint16_t kCameraR1 = 0x5231;

// A soft limit of 256 with a hard limit of 1024 becomes 1024; with no hard limit it becomes 2048.
// A failure is ignored, and the process goes on with the limit it has.
void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    rlim_t want = 2048;
    if (limit.rlim_max != RLIM_INFINITY && want > limit.rlim_max) want = limit.rlim_max;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < want) {
        limit.rlim_cur = want;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

// The initialiser of a function-local static runs once even when threads race to it, so the limit
// is raised once. The mutex is not recursive: a method that holds it must not call another that
// takes it.
std::mutex& DecodeMutex() {
    // Never destroyed: threads that outlive static destruction may still take it.
    static std::mutex* mutex = [] {
        RaiseOpenFileLimit();
        return new std::mutex;
    }();
    return *mutex;
}

std::unique_ptr<ClipReader> ClipReader::Create(const char* path) {
    auto reader = std::make_unique<ClipReader>(path);
    if (!reader->IsLoaded()) return nullptr;
    return reader;
}

// metadata_ is made even without a path, which is why the metadata accessors need no load check.
ClipReader::ClipReader(const char* path) : metadata_(std::make_unique<MetadataStore>()) {
    if (!path) return;
    asShotCurve_ = asShotColor_ = 0;
    std::lock_guard<std::mutex> lock(DecodeMutex());
    state_ = std::make_unique<ClipState>();
    int result = -1;
    // An exception while loading counts as a failed load, so the caller sees an unloaded reader.
    try {
        result = state_->clip.Load(path, &state_->header, metadata_.get());
    } catch (...) {
        result = -1;
    }
    // state_ stays allocated after a failed load, with loaded still false; code that needs an open
    // clip must therefore ask IsLoaded, not just test state_.
    if (result != 0) return;
    state_->loaded = true;
    state_->decoder = &VedcodeDecoder::Instance();
    const ClipHeaderRecord& h = state_->header;
    // Without isoPresent the gamma code is not looked at. A code outside 0 to 4 is settled by the
    // colour version: code 7 gives 11 and 14 with version 3, as code 2 does, but 8 and 11 with
    // version 2, as code 1 does.
    if (h.isoPresent == 0) {
        asShotCurve_ = 1, asShotColor_ = 9;
    } else {
        switch (h.gammaCode) {
        case 0: asShotCurve_ = 1, asShotColor_ = 3; break;
        case 1: asShotCurve_ = 8, asShotColor_ = 11; break;
        case 2: asShotCurve_ = 11, asShotColor_ = 14; break;
        case 3: asShotCurve_ = 34, asShotColor_ = 19; break;
        case 4: asShotCurve_ = 30, asShotColor_ = 19; break;
        default:
            if (h.colourVersion >= 3)
                asShotCurve_ = 11, asShotColor_ = 14;
            else
                asShotCurve_ = 8, asShotColor_ = 11;
        }
    }
    hdrStopsOver_ = h.hdrStopsOver;
}

// Destroying the state closes the clip, which touches what all readers share, so it happens under
// the mutex. A reader made without a path has no state and takes no lock.
ClipReader::~ClipReader() {
    if (state_) {
        std::lock_guard<std::mutex> lock(DecodeMutex());
        state_.reset();
    }
}

// Only the value 1 asks for the camera check; any other value tests loading alone.
bool ClipReader::IsLoaded(int requireR1) const {
    if (!state_ || !state_->loaded || state_->clip.FrameCount() == 0) return false;
    return requireR1 != 1 || state_->header.cameraType == kCameraR1;
}

bool ClipReader::IsVersion5() const { return IsLoaded() && state_->header.version >= 0x500; }

uint32_t ClipReader::FrameCount() const { return IsLoaded() ? state_->clip.FrameCount() : 0; }
uint32_t ClipReader::Width() const { return IsLoaded() ? state_->header.width : 0; }
uint32_t ClipReader::Height() const { return IsLoaded() ? state_->header.height : 0; }
float ClipReader::FrameRate() const { return IsLoaded() ? state_->header.frameRate : 0.0f; }

bool ClipReader::ClipIdentifier(uint8_t out[16]) const {
    if (!IsLoaded() || !out) return false;
    std::memcpy(out, state_->header.clipIdentifier, 16);
    return true;
}

uint32_t ClipReader::AudioBlockCount() const {
    return IsLoaded() ? state_->clip.AudioBlockCount() : 0;
}
uint32_t ClipReader::LargestAudioBlock() const {
    return IsLoaded() ? state_->clip.MaxAudioBlockSize() : 0;
}
uint64_t ClipReader::AudioSampleCount() const {
    return IsLoaded() ? state_->clip.AudioSampleCount() : 0;
}

// Rounds up to a multiple of 16 in 64 bits, so 100 gives 112. The largest answer is 0xFFFFFFF0; a
// size that rounds past it gives 0, which callers must treat as unusable.
uint32_t ClipReader::RawFrameBufferSize() const {
    if (!IsLoaded()) return 0;
    const uint64_t n = (uint64_t{state_->clip.RawFrameBufferSize()} + 15) & ~uint64_t{15};
    return n > UINT32_MAX - 15 ? 0 : static_cast<uint32_t>(n);
}

const char* ClipReader::EdgeTimecode(uint32_t frame) const {
    // UINT32_MAX is refused because adding 1 for the 1-based frame number would wrap to 0.
    if (!IsLoaded() || frame == UINT32_MAX) return nullptr;
    return state_->clip.EdgeTimecodeText(frame + 1);
}

const char* ClipReader::AbsoluteTimecode(uint32_t frame) const {
    if (!IsLoaded() || frame == UINT32_MAX) return nullptr;
    return state_->clip.AbsoluteTimecodeText(frame + 1);
}

uint32_t ClipReader::ColorScienceInfo(uint32_t& newScience, int32_t& decodeType,
                                      int32_t& minPipeline) const {
    // Tests state_ rather than IsLoaded, so after a failed load the answers come from whatever the
    // header record holds.
    if (!state_) {
        newScience = 1;
        return 50;
    }
    const ClipHeaderRecord& h = state_->header;
    newScience = h.isoPresent;
    decodeType = h.sensorType >= 1 && h.sensorType <= 7 ? h.sensorType : 0;
    minPipeline = h.colourVersion;
    return h.tag23Value;
}

const ClipHeaderRecord* ClipReader::Header() const {
    // The pointer refers into the reader's own state and is valid only while the reader lives.
    return IsLoaded() ? &state_->header : nullptr;
}

uint32_t ClipReader::MetadataInt(const char* name) const {
    return name ? metadata_->GetInt(name) : 0;
}
float ClipReader::MetadataFloat(const char* name) const {
    return name ? metadata_->GetFloat(name) : 0.0f;
}
std::string ClipReader::MetadataString(const char* name) const {
    return name ? metadata_->GetString(name) : std::string();
}
uint32_t ClipReader::MetadataType(const char* name) const {
    return name ? metadata_->GetType(name) : 0;
}
bool ClipReader::MetadataExists(const char* name) const {
    return name && metadata_->Exists(name);
}
const char* ClipReader::MetadataNameAt(uint32_t i) const { return metadata_->KeyAt(i); }
std::string ClipReader::MetadataStringAt(uint32_t i) const { return metadata_->StringAt(i); }
uint32_t ClipReader::MetadataIntAt(uint32_t i) const { return metadata_->IntAt(i); }
float ClipReader::MetadataFloatAt(uint32_t i) const { return metadata_->FloatAt(i); }
uint32_t ClipReader::MetadataTypeAt(uint32_t i) const { return metadata_->TypeAt(i); }
uint32_t ClipReader::MetadataCount() const { return metadata_->Count(); }

uint8_t* ClipReader::ReadFrameCodestream(int track, uint32_t frame, uint8_t* buffer,
                                         uint32_t size, bool twoFlags, uint32_t* length) {
    // Cleared before the checks, so a call refused by them leaves a length of 0.
    if (length) *length = 0;
    if (!IsLoaded() || frame >= FrameCount() || !buffer || size == 0) return nullptr;
    std::lock_guard<std::mutex> lock(DecodeMutex());
    ByteBuffer out(buffer, size);
    ByteBuffer* result = state_->clip.PrepareFrame(track, frame + 1, &out, twoFlags ? 2 : 1, length);
    return result ? buffer : nullptr;
}

uint32_t ClipReader::ReadRawFrame(int track, uint32_t frame, uint8_t* buffer, uint32_t size) {
    if (!IsLoaded() || frame >= FrameCount() || !buffer || size == 0) return 0;
    std::lock_guard<std::mutex> lock(DecodeMutex());
    ByteBuffer out(buffer, size);
    return state_->clip.ReadRawFrame(track, frame + 1, &out);
}

uint32_t ClipReader::ReadAudioBlock(uint32_t block, uint8_t* buffer, uint32_t size,
                                    uint8_t* reorder) {
    // The buffer must hold the largest block of the clip, even when the block asked for is
    // smaller.
    if (!IsLoaded() || block >= AudioBlockCount() || !buffer || size < LargestAudioBlock())
        return 0;
    std::lock_guard<std::mutex> lock(DecodeMutex());
    ByteBuffer out(buffer, size);
    const uint32_t n = state_->clip.ReadAudioBlock(block + 1, &out);
    if (reorder) *reorder = state_->header.audioFlag;
    return n;
}

uint32_t ClipReader::ReadAudioSamples(uint64_t position, uint32_t count, uint8_t* buffer,
                                      uint32_t size, uint8_t* reorder) {
    if (!IsLoaded() || !buffer) return 0;
    // The frames are as wide as the header's channel count says, whatever the caller assumed.
    const uint64_t frameBytes = uint64_t{state_->header.channelCount} * 4;
    if (frameBytes == 0) return 0;
    // Trims the request to whole sample frames that fit: with 2 channels a frame is 8 bytes, so
    // 200 frames into 1000 bytes become 125. The zero test above protects this division.
    if (uint64_t{count} * frameBytes > size) count = static_cast<uint32_t>(size / frameBytes);
    if (count == 0) return 0;
    std::lock_guard<std::mutex> lock(DecodeMutex());
    const uint32_t n =
        state_->clip.ReadAudioSamples(position, count, buffer, state_->header.channelCount);
    if (reorder) *reorder = state_->header.audioFlag;
    return n;
}

void ClipReader::ReleaseFileHandles() {
    if (!IsLoaded()) return;
    // Waits for a read in progress, so its files are not closed under it.
    std::lock_guard<std::mutex> lock(DecodeMutex());
    state_->clip.ReleaseFiles();
}

// Gathers the colour values one decode builds its tables from. It reads the header without a load
// check and takes no lock, so Decode calls it after its own checks and before locking.
ColorPipelineParams ClipReader::PipelineRecord(const DecodeParams& params,
                                              const DecodeSettingsBlock* block) const {
    ColorPipelineParams record;
    const ClipHeaderRecord& h = state_->header;
    record.curveCode = params.curveCode;
    record.colourCode = params.colourCode;
    record.blackLevel = params.blacklevel;
    record.whiteLevel = params.whitelevel;
    record.toneGamma = params.tonegamma;
    record.colourFlag = static_cast<uint8_t>(params.flag);
    record.blackOffset = h.tag23Value;
    record.sensorType = h.sensorType >= 1 && h.sensorType <= 7 ? h.sensorType : 0;
    // Version 2 is used only when the parameters ask for it and the clip's colour version is not
    // 3; every other combination gives 3.
    record.pipelineVersion = h.colourVersion == 3 ? 3 : params.pipelineVersion == 2 ? 2 : 3;
    if (block) {
        record.kelvin = block->kelvin;
        record.tint = block->tint;
        record.saturation = block->saturation;
        record.exposureCompensation = block->exposurecompensation;
        for (int c = 0; c < 3; ++c) record.gains[c] = block->gain[c];
        record.contrast = block->contrast;
        record.brightness = block->brightness;
        // Each copy takes its length from the record, so the block's arrays must be at least that
        // large.
        std::memcpy(record.lumaCurve, block->lumacurve, sizeof record.lumaCurve);
        std::memcpy(record.redCurve, block->redcurve, sizeof record.redCurve);
        std::memcpy(record.greenCurve, block->greencurve, sizeof record.greenCurve);
        std::memcpy(record.blueCurve, block->bluecurve, sizeof record.blueCurve);
        record.iso = block->iso;
        record.drx = block->drx;
        record.shadow = block->shadow;
        record.flut = block->flut;
        std::memcpy(record.liftGammaGain, block->liftgammagain, sizeof record.liftGammaGain);
    } else {
        // The as-shot branch has no values for the red, green and blue curves, drx, shadow, flut
        // or lift-gamma-gain, so these keep what a new record starts with.
        record.kelvin = h.kelvin;
        record.tint = h.tint;
        record.saturation = h.saturation;
        record.contrast = h.contrast;
        record.brightness = h.brightness;
        record.exposureCompensation = h.exposureCompensation;
        record.gains[0] = h.gainRed, record.gains[1] = h.gainGreen, record.gains[2] = h.gainBlue;
        record.iso = h.iso;
        std::memcpy(record.lumaCurve, h.curve, sizeof record.lumaCurve);
    }
    // For these clips the ISO moves into exposure compensation and is then fixed at 320. The
    // compensation must be worked out first; afterwards the ratio would be 320 to 320.
    if (record.pipelineVersion < 3 && h.isoPresent == 0) {
        record.exposureCompensation += Log2Ratio(static_cast<float>(record.iso), 320.0f);
        record.iso = 320;
    }

    return record;
}

bool ClipReader::Decode(int track, uint32_t frame, const DecodeParams& params, bool premium,
                        const DecodeSettingsBlock* block) {
    if (!IsLoaded() || frame >= FrameCount() || !params.outputBuffer || !state_->decoder)
        return false;
    const ClipHeaderRecord& h = state_->header;
    // Output can be as large as the clip or smaller, never larger.
    if (params.width > h.width || params.height > h.height) return false;
    if (params.sharpness < 0 || params.sharpness > 5) return false;

    const ColorPipelineParams record = PipelineRecord(params, block);

    // Held until the return, because the payload lies in buffers the clip reuses: another read
    // during the decode could overwrite it.
    std::lock_guard<std::mutex> lock(DecodeMutex());
    uint32_t length = 0;
    ByteBuffer* payload = state_->clip.ConvertFrame(track ? 1 : 0, frame + 1, &length);
    if (!payload || length == 0 || length > payload->Size()) return false;

    // For a 4096x2160 clip, 4096x2160 takes the full path and 2048x1080 with premium the half
    // path. 2048x1080 without premium, like other smaller sizes, goes to the scaled sink.
    const bool full = params.width == h.width && params.height == h.height;
    const bool half = params.width == h.width / 2 && params.height == h.height / 2 && premium;

    DecodeRequest request;
    // The full-resolution path decodes planes of half the output size and demosaics them.
    request.wantedWidth = static_cast<int32_t>(full ? params.width / 2 : params.width);
    request.wantedHeight = static_cast<int32_t>(full ? params.height / 2 : params.height);
    // Modes other than 1 and 2 become 0, and the half path uses 0 whatever was asked.
    request.qualityMode =
        !half && (params.qualityMode == 1 || params.qualityMode == 2) ? params.qualityMode : 0;
    // The full and half sinks take four component planes, the scaled sink three.
    request.componentCount = full || half ? 4 : 3;
    // Every frame of the clip codes planes of half its mosaic size; a frame whose code-streams
    // claim another size is refused before the engine reads them.
    request.planeWidth = static_cast<int32_t>(h.width / 2);
    request.planeHeight = static_cast<int32_t>(h.height / 2);
    if (full) {
        request.pictureWidth = static_cast<int32_t>(params.width);
        request.pictureHeight = static_cast<int32_t>(params.height);
    }
    request.detail = params.detail;
    request.denoise = params.denoise;
    request.sharpness = params.sharpness;
    request.outputBuffer = params.outputBuffer;
    request.outputFormat = params.outputFormat;
    // Rows are written the caller's stride apart (validated to hold a row of the format).
    request.rowStride = params.bytesPerRow;
    request.AttachColorTables(record);
    request.pipelineVersion = record.pipelineVersion;
    request.drx = record.drx;
    bool ok = false;
    // Without tables nothing is decoded and ok stays false, but the release below still runs.
    if (request.colorTables) {
        try {
            // The view covers only the length bytes of this frame; the payload buffer itself may
            // be larger.
            ByteBuffer view(payload->Data(), length);
            if (full || half) {
                std::unique_ptr<BayerPlaneSink> sink;
                if (full) sink = std::make_unique<FullResolutionSink>(request);
                else sink = std::make_unique<HalfResolutionSink>(request);
                ok = state_->decoder->Decode(view, *sink, request);
                // Finish runs only after a complete decode, so a failed one returns false without
                // it.
                if (ok) sink->Finish();
            } else {
                ScaledSink sink(request);
                ok = state_->decoder->Decode(view, sink, request);
            }
        } catch (...) {
            // Swallowing the exception here lets control reach ReleaseTables, so the tables are
            // given back on failure as well.
            ok = false;
        }
    }
    // The sinks have gone out of scope by now, so none still uses the request when its tables are
    // released.
    request.ReleaseTables();
    return ok;
}

}  // namespace V3DSDK
