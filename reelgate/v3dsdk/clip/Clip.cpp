/*
 * Implements the clip handle over a private block that holds the reader, two copies of the image
 * settings, the sidecar path and the running exports. Load fills that block from the reader's
 * metadata and the sidecar, and marks the clip loaded as its last step. Later calls test Loaded()
 * and then pass on to the reader, the sidecar functions or the decoder. Range exports run on
 * threads that share ownership of the reader, so Close stops them before it drops the handle's own
 * share.
 */
#include "reelgate/v3dsdk/clip/Clip.h"

#include <bit>
#include <cstring>
#include <list>
#include <memory>
#include <new>

#include "reelgate/v3dsdk/clip/ClipExport.h"
#include "reelgate/v3dsdk/clip/ClipHdrv.h"
#include "reelgate/v3dsdk/clip/ClipReader.h"
#include "reelgate/v3dsdk/clip/VmdSidecar.h"
#include "reelgate/v3dsdk/container/SpannedClipWriter.h"
#include "reelgate/v3dsdk/metadata/MetadataItems.h"

namespace V3DSDK {

// State behind one Clip. After Close the settings and the channel count keep their old values, so
// they may be read only once Loaded() has answered true.
struct ClipPrivate {
    // Shared with running exports, which keep the clip's files open until they end.
    std::shared_ptr<ClipReader> reader;
    // Set by Load from the low four bits of the channel mask, so it lies between 0 and 4.
    int32_t channelCount = 0;
    int32_t status = Clip::kNotLoaded;
    bool preferEdgeTimecode = false;
    // The look from the clip's metadata alone; the sidecar is never applied to this copy.
    ImageProcessingSettings asShot;
    // A snapshot of the as-shot look plus the sidecar at load time. DecodeFrame uses it for jobs
    // without settings, and later sidecar changes do not reach it.
    ImageProcessingSettings loaded;
    std::string vmdPath;  // empty when not loaded
    // Each job is shared with its thread, so a job left to end by itself stays alive.
    std::list<std::shared_ptr<ExportJob>> exports;

    // Stops every running export after its current frame and waits for it. An export whose
    // own callback closes the clip cannot be waited for on its thread: it is left to end by
    // itself, holding the reader until then.
    void StopExports() {
        // All jobs are told to stop before the first is waited for, so they wind down side by side
        // and not one after another.
        for (auto& job : exports) job->stop = true;
        for (auto& job : exports) {
            if (!job->thread.joinable()) continue;
            if (job->thread.get_id() == std::this_thread::get_id())
                job->thread.detach();
            else
                job->thread.join();
        }
        // Dropping the list entry does not destroy a detached job: its thread holds a shared
        // pointer of its own.
        exports.clear();
    }
    // Frees jobs whose worker has returned. A finished thread stays joinable until it is joined,
    // and destroying it in that state would end the process. A job still inside its callback is
    // not done yet, so a callback that starts another export never joins its own thread here.
    void ReapFinishedExports() {
        for (auto it = exports.begin(); it != exports.end();) {
            if ((*it)->done && (*it)->thread.joinable()) {
                (*it)->thread.join();
                it = exports.erase(it);
            } else {
                ++it;
            }
        }
    }
};

namespace {

// Maps the clip's recorded curve number to the settings' gamma space: 11 gives 7, and a number not
// listed, such as 12, gives 2. The decode calls use the same mapping as Load, so both agree on the
// as-shot curve.
int32_t GammaSpaceOfCurve(int32_t curve) {
    switch (curve) {
    case 1: return 1;
    case 11: return 7;
    case 30: return 9;
    case 34: return 10;
    default: return 2;
    }
}

// Counterpart of GammaSpaceOfCurve for colour: 14 gives 3, and an unlisted number gives 2.
int32_t ColorSpaceOfColor(int32_t color) {
    switch (color) {
    case 3: return 1;
    case 9: return 0;
    case 14: return 3;
    case 19: return 6;
    default: return 2;
    }
}

// Rewrites each 4-byte sample word w0 w1 w2 w3 as w3 w2 w1 0.
void ReorderSamples(uint8_t* p, uint64_t bytes) {
    // Works in place, so the bytes still needed are copied out before the first write. Bytes 10 20
    // 30 40 become 40 30 20 0, and the first one is lost. A tail shorter than four bytes is left
    // as it is.
    for (uint64_t i = 0; i + 4 <= bytes; i += 4) {
        const uint8_t w1 = p[i + 1], w2 = p[i + 2], w3 = p[i + 3];
        p[i] = w3;
        p[i + 1] = w2;
        p[i + 2] = w1;
        p[i + 3] = 0;
    }
}

bool Aligned512(const void* p) { return reinterpret_cast<uintptr_t>(p) % 512 == 0; }

}  // namespace

Clip::Clip(const char* path) : Clip() { Load(path); }

// A failed allocation leaves d null instead of throwing; Load and Status then answer
// kNoPrivateBlock, and Loaded() is false.
Clip::Clip() : d(new (std::nothrow) ClipPrivate) {}

Clip::~Clip() {
    // An exception leaving a destructor would end the process, so it is swallowed here and the
    // private block is still deleted.
    try {
        Close();
    } catch (...) {
    }
    delete d;
}

bool Clip::Loaded() const { return d && d->status == kLoaded && d->reader; }

int Clip::Status() const { return d ? d->status : kNoPrivateBlock; }

int Clip::Load(const char* path) {
    if (!d) return kNoPrivateBlock;
    // The earlier clip is gone even if the new one fails to open.
    Close();
    std::unique_ptr<ClipReader> reader = ClipReader::Create(path);
    if (!reader || !reader->IsLoaded()) {
        d->status = kOpenFailed;
        return kOpenFailed;
    }
    d->reader = std::move(reader);
    const ClipReader& r = *d->reader;
    ImageProcessingSettings& s = d->asShot;
    // Fields the metadata does not give stay at their defaults, also after an earlier clip.
    s = ImageProcessingSettings();
    // A preference that reads 0 selects the edge timecode, any other value the absolute one.
    d->preferEdgeTimecode = r.MetadataInt(Items::kUserTimecodePreference) == 0;
    s.brightness = r.MetadataFloat(Items::kBrightness);
    s.contrast = r.MetadataFloat(Items::kContrast);
    s.exposurecompensation = r.MetadataFloat(Items::kExposureCompensation);
    s.gain.blue = r.MetadataFloat(Items::kDigitalGainBlue);
    s.gain.green = r.MetadataFloat(Items::kDigitalGainGreen);
    s.gain.red = r.MetadataFloat(Items::kDigitalGainRed);
    s.kelvin = r.MetadataFloat(Items::kWhiteBalanceKelvin);
    s.tint = r.MetadataFloat(Items::kWhiteBalanceTint);
    s.iso = r.MetadataInt(Items::kIso);
    s.saturation = r.MetadataExists(Items::kSaturation) ? r.MetadataFloat(Items::kSaturation) : 1.0f;
    if (r.MetadataExists(Items::kShadow)) s.shadow = r.MetadataFloat(Items::kShadow);
    // Counts channels by set bits: masks 0x3 and 0x5 both give 2. Bits above the low four are
    // ignored.
    d->channelCount = std::popcount(r.MetadataInt(Items::kChannelMask) & 0xFu);
    // Only the first curve item is tested; when it exists, all ten values are read.
    if (r.MetadataExists(Items::kUserCurve[0]))
        for (int i = 0; i < 10; ++i) s.lumacurve.Values()[i] = r.MetadataFloat(Items::kUserCurve[i]);
    s.gammaspace = GammaSpaceOfCurve(r.AsShotCurve());
    s.colorspace = ColorSpaceOfColor(r.AsShotColor());
    s.flut = r.MetadataFloat(Items::kFlutControl);

    d->vmdPath = SidecarPath(path);
    // The copy must come after every as-shot field is set, because ReadVmdLook then changes it on
    // top of those values.
    d->loaded = d->asShot;
    ReadVmdLook(d->vmdPath.c_str(), d->loaded);
    d->status = kLoaded;
    return kLoaded;
}

void Clip::Close() {
    if (!d) return;
    // Exports end first, while the reader is still held. The reset below drops only this handle's
    // share, so an export left to end by itself can go on reading.
    d->StopExports();
    d->vmdPath.clear();
    d->reader.reset();
    d->status = kNotLoaded;
}

ClipReader* Clip::Reader() const { return Loaded() ? d->reader.get() : nullptr; }

uint32_t Clip::Width() const { return Loaded() ? d->reader->Width() : 0; }
uint32_t Clip::Height() const { return Loaded() ? d->reader->Height() : 0; }
uint32_t Clip::FrameCount() const { return Loaded() ? d->reader->FrameCount() : 0; }
float Clip::FrameRate() const { return Loaded() ? d->reader->FrameRate() : 0.0f; }

float Clip::TimecodeRate() const {
    if (!Loaded()) return 0;
    const float rate = d->reader->FrameRate();
    // A rate of 59.94 gives 29.97, while exactly 30 stays 30.
    return rate > 30 ? rate / 2 : rate;
}

uint32_t Clip::VideoTrackCount() const {
    if (!Loaded()) return 0;
    return d->reader->MetadataInt(Items::kHdrMode) == 2 ? 2 : 1;
}

bool Clip::GetClipIdentifier(uint8_t* out) const {
    return Loaded() && out && d->reader->ClipIdentifier(out);
}

const char* Clip::AbsoluteTimecode(uint32_t frame) const {
    return Loaded() ? d->reader->AbsoluteTimecode(frame) : nullptr;
}
const char* Clip::EdgeTimecode(uint32_t frame) const {
    return Loaded() ? d->reader->EdgeTimecode(frame) : nullptr;
}
const char* Clip::Timecode(uint32_t frame) const {
    if (!Loaded()) return nullptr;
    return d->preferEdgeTimecode ? EdgeTimecode(frame) : AbsoluteTimecode(frame);
}

uint32_t Clip::AudioChannelCount() const {
    return Loaded() ? static_cast<uint32_t>(d->channelCount) : 0;
}

uint32_t Clip::AudioBlockCount(uint32_t* largest) const {
    if (!Loaded() || !largest) return 0;
    // Rounds up to whole 512-byte units: 1000 gives 1024, and 1024 stays 1024. The sum is done in
    // 64 bits so that a size near the 32-bit limit cannot wrap; such a result is capped at
    // 4294966784, the largest multiple of 512 that fits.
    const uint64_t l = (uint64_t{d->reader->LargestAudioBlock()} + 511) / 512 * 512;
    *largest = l > UINT32_MAX ? UINT32_MAX & ~511u : static_cast<uint32_t>(l);
    return d->reader->AudioBlockCount();
}

uint64_t Clip::AudioSampleCount() const { return Loaded() ? d->reader->AudioSampleCount() : 0; }

int Clip::MinimumSettingsVersion() const {
    if (!Loaded()) return 2;
    return d->reader->Header()->colourVersion < 3 ? 1 : 2;
}

uint32_t Clip::MetadataCount() const { return Loaded() ? d->reader->MetadataCount() : 0; }
bool Clip::MetadataExists(const char* name) const {
    return Loaded() && d->reader->MetadataExists(name);
}
uint32_t Clip::MetadataInt(const char* name) const {
    return Loaded() ? d->reader->MetadataInt(name) : 0;
}
float Clip::MetadataFloat(const char* name) const {
    return Loaded() ? d->reader->MetadataFloat(name) : 0.0f;
}
uint32_t Clip::MetadataType(const char* name) const {
    return Loaded() ? d->reader->MetadataType(name) : 0;
}
std::string Clip::MetadataString(const char* name) const {
    return Loaded() ? d->reader->MetadataString(name) : std::string();
}
std::string Clip::MetadataNameAt(uint32_t i) const {
    return Loaded() ? std::string(d->reader->MetadataNameAt(i)) : std::string();
}
uint32_t Clip::MetadataIntAt(uint32_t i) const { return Loaded() ? d->reader->MetadataIntAt(i) : 0; }
float Clip::MetadataFloatAt(uint32_t i) const {
    return Loaded() ? d->reader->MetadataFloatAt(i) : 0.0f;
}
uint32_t Clip::MetadataTypeAt(uint32_t i) const {
    return Loaded() ? d->reader->MetadataTypeAt(i) : 0;
}
std::string Clip::MetadataStringAt(uint32_t i) const {
    return Loaded() ? d->reader->MetadataStringAt(i) : std::string();
}

void Clip::GetDefaultImageProcessingSettings(ImageProcessingSettings& out) const {
    // Without a loaded clip `out` is left untouched, so the caller's values stand.
    if (!Loaded()) return;
    out = d->asShot;
    if (!d->vmdPath.empty()) ReadVmdLook(d->vmdPath.c_str(), out);
}

void Clip::GetAsShotImageProcessingSettings(ImageProcessingSettings& out) const {
    if (Loaded()) out = d->asShot;
}

void Clip::GetLoadedImageProcessingSettings(ImageProcessingSettings& out) const {
    if (Loaded()) out = d->loaded;
}

bool Clip::SaveSettingsToVmd(const ImageProcessingSettings& settings) {
    if (!Loaded() || d->vmdPath.empty()) return false;
    return WriteVmdLook(d->vmdPath.c_str(), settings);
}

int Clip::GetVmdHdrChoice(HdrBlendSettings& blend, uint32_t& track) const {
    track = 0;
    if (!Loaded() || d->vmdPath.empty()) return 0;
    // The result is a track number unless negative: -1 means that `blend` was filled, -2 that the
    // sidecar holds no choice, which becomes track 0.
    const int r = ReadVmdHdrLook(d->vmdPath.c_str(), blend);
    if (r == -1) return 1;
    track = r == -2 ? 0 : static_cast<uint32_t>(r);
    return 0;
}

bool Clip::SaveVmdHdrChoice(int mode, const HdrBlendSettings& blend, uint32_t track) {
    if (!Loaded() || d->vmdPath.empty() || d->reader->MetadataInt(Items::kHdrMode) != 2)
        return false;
    if (mode == 1) {
        if (blend.blendAlgorithm != HdrBlendSettings::kSimple &&
            blend.blendAlgorithm != HdrBlendSettings::kZadevOruviv)
            return false;
        // Written as a negated range test so that a NaN bias, which fails both comparisons, is
        // refused too.
        if (!(blend.bias >= -1.0f && blend.bias <= 1.0f)) return false;
        // The -1 in place of a track marks a blend, the same value GetVmdHdrChoice takes as one.
        return WriteVmdHdrLook(d->vmdPath.c_str(), blend, -1);
    }
    if (mode == 0) {
        // The clip is known to be HDRv by now, so the count is 2 and tracks 0 and 1 pass.
        if (track >= VideoTrackCount()) return false;
        return WriteVmdHdrLook(d->vmdPath.c_str(), blend, static_cast<int>(track));
    }
    return false;
}

bool Clip::ReadXmpFromVmd(std::string& text) const {
    if (!Loaded() || d->vmdPath.empty()) return false;
    return ReadVmdUserInfo(d->vmdPath.c_str(), "XMP", text);
}

int Clip::ReadAudioBlock(uint32_t block, uint8_t* buffer, uint32_t* size) {
    if (!Loaded()) return 9;
    if (!buffer || !size || *size % 512 != 0) return 1;
    // Tested before the buffer's alignment: a missing block answers 3 even when the buffer is
    // misaligned.
    if (block >= d->reader->AudioBlockCount()) return 3;
    if (!Aligned512(buffer)) return 1;
    uint8_t reorder = 0;
    const uint32_t n = d->reader->ReadAudioBlock(block, buffer, *size, &reorder);
    if (n == 0) return 6;
    if (reorder) ReorderSamples(buffer, n);
    *size = n;
    return 0;
}

int Clip::ReadAudioSamples(uint64_t position, uint32_t* count, uint8_t* buffer, uint32_t size) {
    if (!count) return 4;
    // The request is kept and *count cleared before the other checks, so every later failure
    // leaves 0 frames reported.
    const uint32_t want = *count;
    *count = 0;
    if (!Loaded()) return 9;
    if (!buffer || size % 512 != 0) return 1;
    // Only the start is checked against the clip's end. A request may run past it, so callers must
    // go by the returned *count.
    if (position >= d->reader->AudioSampleCount() || want == 0) return 3;
    // Each sample takes 4 bytes per channel: 1000 frames of 2 channels need 8000 bytes, so with
    // the multiple-of-512 rule the smallest buffer is 8192. The product is 64-bit so that a large
    // count cannot wrap and pass.
    if (!Aligned512(buffer) || uint64_t{size} < uint64_t{want} * static_cast<uint32_t>(d->channelCount) * 4)
        return 1;
    uint8_t reorder = 0;
    const uint32_t n = d->reader->ReadAudioSamples(position, want, buffer, size, &reorder);
    if (n == 0) return 6;
    if (reorder) ReorderSamples(buffer, uint64_t{n} * d->reader->Header()->channelCount * 4);
    *count = n;
    return 0;
}

void Clip::ReleaseFileHandles() {
    if (Loaded()) d->reader->ReleaseFileHandles();
}

int Clip::ExportRange(const char* folder, uint32_t first, uint32_t last, void* user,
                      ExportCallback callback) {
    if (!folder || !*folder) return ExportStatus::kBadDestination;
    if (!Loaded()) return ExportStatus::kNotExportable;
    const uint32_t frames = d->reader->FrameCount();
    if (first >= frames || last >= frames) return 4;
    const std::string name = d->reader->MetadataString(Items::kOriginalFilename);
    // The name comes from the clip's metadata and is appended to the folder, so it has to be a
    // bare file name.
    if (!IsPlainFileName(name)) return ExportStatus::kBadDestination;
    std::string path(folder);
    if (path.back() != '/' && path.back() != '\\') path += '/';
    path += name;
    // The destination folder must not hold a clip yet.
    if (FolderHasV3DFiles(folder) != 0) return ExportStatus::kBadDestination;

    d->ReapFinishedExports();
    auto job = std::make_shared<ExportJob>();
    // Sharing the reader keeps the clip's files usable by the thread after Close has reset the
    // handle's pointer.
    job->reader = d->reader;
    job->path = std::move(path);
    try {
        // The thread's own copy of the job keeps the reader, the path and the stop flag alive
        // while it runs. `user` is passed as a bare pointer, so the caller must keep it valid
        // until the export has ended.
        job->thread = std::thread([j = job, callback, user, first, last] {
            try {
                ExportWorker(callback, user, *j->reader, j->path.c_str(), first, last, &j->stop);
            } catch (...) {
            }
            // Reached after an exception as well, which must not leave the thread function;
            // otherwise the job would never be reaped.
            j->done = true;
        });
    } catch (...) {
        // The thread could not be started; the job is dropped and the callback is never called.
        return ExportStatus::kNoMemory;
    }
    d->exports.push_back(std::move(job));
    return 0;
}

int Clip::SaveFrameAsClip(const char* path, uint32_t frame) {
    if (!path || !*path) return ExportStatus::kBadDestination;
    if (!Loaded()) return ExportStatus::kNotExportable;
    if (frame >= d->reader->FrameCount()) return 4;
    // A name whose base ends in a digit would be read as a part number.
    const size_t n = std::strlen(path);
    const char* dot = std::strrchr(path, '.');
    // A path whose only dot is its first character counts as having no extension, so its last
    // character is tested: ".a1" is refused.
    if (dot == path) dot = nullptr;
    // The character before the extension, or the last one without an extension: "A001.V3D" gives
    // '1' and is refused, "still.V3D" gives 'l' and passes.
    const char before = dot ? (dot > path ? dot[-1] : '\0') : path[n - 1];
    if (before >= '0' && before <= '9') return ExportStatus::kBadDestination;
    return ExportWorker(nullptr, nullptr, *d->reader, path, frame, frame);
}

int Clip::DecodeFrame(uint32_t frame, VideoDecodeJob& job) {
    // Blend jobs leave before the loaded and frame checks below, so DecodeHdrvBlend gets them
    // unchecked.
    if (job.hdrSettings) return DecodeHdrvBlend(*this, frame, job);
    if (!Loaded()) return DecodeResult::kNotLoaded;
    ClipReader& r = *d->reader;
    if (frame >= r.FrameCount()) return DecodeResult::kBadFrame;
    const int version = job.settings ? job.settings->version : 2;
    // The settings pointer is filled in on a copy, so the caller's job keeps its null. `loaded` is
    // declared at function level because the copy points to it through validation.
    VideoDecodeJob copy = job;
    ImageProcessingSettings loaded;
    if (!copy.settings) {
        loaded = d->loaded;
        copy.settings = &loaded;
    }
    DecodeParams params;
    std::unique_ptr<DecodeSettingsBlock> block;
    const int result =
        ValidateDecodeJob(copy, r.Width(), r.Height(), GammaSpaceOfCurve(r.AsShotCurve()),
                          ColorSpaceOfColor(r.AsShotColor()), params, &block, version);
    if (result != DecodeResult::kDecoded) return result;
    // The first argument picks the track: 1 here for the A track, 0 in DecodeTrackFrame for the X
    // track.
    const bool ok = r.Decode(1, frame, params, job.mode == FourCc("DHRP"), block.get());
    return ok ? DecodeResult::kDecoded : DecodeResult::kFailed;
}

int Clip::DecodeTrackFrame(uint32_t track, uint32_t frame, VideoDecodeJob& job) {
    // A blend job uses both exposures, so its track number is ignored, even one above 1.
    if (track == 0 || job.hdrSettings) return DecodeFrame(frame, job);
    if (track > 1) return DecodeResult::kInvalid;
    if (!Loaded()) return DecodeResult::kNotLoaded;
    ClipReader& r = *d->reader;
    if (frame >= r.FrameCount()) return DecodeResult::kBadFrame;
    if (r.MetadataInt(Items::kHdrMode) != 2) return DecodeResult::kNotHdr;
    const int version = job.settings ? job.settings->version : 2;
    DecodeParams params;
    std::unique_ptr<DecodeSettingsBlock> block;
    // The job goes in as given: unlike in DecodeFrame, missing settings are not replaced by the
    // loaded ones, so the sidecar's look has no part here.
    const int result =
        ValidateDecodeJob(job, r.Width(), r.Height(), GammaSpaceOfCurve(r.AsShotCurve()),
                          ColorSpaceOfColor(r.AsShotColor()), params, &block, version);
    if (result != DecodeResult::kDecoded) return result;
    const bool ok = r.Decode(0, frame, params, job.mode == FourCc("DHRP"), block.get());
    return ok ? DecodeResult::kDecoded : DecodeResult::kFailed;
}

int PipelineVersionFor(int settingsVersion, int clipColourVersion) {
    // Settings version 1 gives 2 for a clip of colour version 2, but 3 for one of version 3. An
    // unknown settings version gives 0, which stays 0 only if the clip's version is not above 0.
    int v = settingsVersion == 1 ? 2 : settingsVersion == 2 ? 3 : 0;
    if (v > 3 || v < clipColourVersion) v = 3;
    return v;
}

// This and the three functions below answer from built-in constants and need no clip.
void KitVersion(int& major, int& minor) {
    major = 4;
    minor = 2;
}
const char* KitBuildId() { return "18C34"; }
const char* KitBuildDate() { return "20111219"; }
const char* KitReleaseName() { return "R183"; }

}  // namespace V3DSDK
