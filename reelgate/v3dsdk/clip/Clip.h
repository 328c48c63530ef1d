// The public clip handle: open a VED clip by path and ask for its size, rate, timecodes,
// metadata, audio and image-processing settings; read and write its sidecar's look; copy
// frames into new clips. Frame and audio-block numbers are 0-based here.
//
// Every query first checks that the clip is loaded and otherwise answers 0, null, false or an
// empty text; nothing throws. A handle must not be loaded or closed while another thread uses
// it (its own range exports excepted: closing stops them and waits for them).
#pragma once

#include <cstdint>
#include <string>

#include "reelgate/v3dsdk/clip/VideoDecodeJob.h"
#include "reelgate/v3dsdk/colour/ImageProcessingSettings.h"

namespace V3DSDK {

class ClipReader;
struct ClipPrivate;

// White balance measured at a point: the settings version in, Kelvin and tint out.
struct WhiteBalanceRequest {
    int32_t version = 2;
    float kelvin = 0;
    float tint = 0;
};

// Progress of a range export: status 1 after each frame written (returning false cancels),
// then one final status (2 finished or cancelled, 3 out of memory, 6 a frame read failed, 8 the
// writer refused a frame, 10 the clip cannot be exported, 11 the destination was refused).
using ExportCallback = bool (*)(int status, void* user, uint32_t frame, uint32_t lastFrame);

class Clip {
public:
    // Load status values.
    static constexpr int kLoaded = 0;
    static constexpr int kOpenFailed = 2;
    static constexpr int kNotLoaded = 7;
    static constexpr int kNoPrivateBlock = 8;

    explicit Clip(const char* path);
    Clip();
    ~Clip();
    Clip(const Clip&) = delete;
    Clip& operator=(const Clip&) = delete;

    // Closes, then opens the clip: 0 loaded, 2 failed, 8 without a private block.
    int Load(const char* path);
    // Stops and waits for running exports, frees the reader and the sidecar path; status 7.
    void Close();
    int Status() const;

    uint32_t Width() const;
    uint32_t Height() const;
    uint32_t FrameCount() const;
    float FrameRate() const;
    // The frame rate, halved above 30 frames per second.
    float TimecodeRate() const;
    // 2 for an HDRv clip ("hdr_mode" 2), else 1.
    uint32_t VideoTrackCount() const;
    bool GetClipIdentifier(uint8_t* out) const;
    // Timecode texts of a 0-based frame; valid until the next call of the same kind.
    const char* AbsoluteTimecode(uint32_t frame) const;
    const char* EdgeTimecode(uint32_t frame) const;
    // The edge timecode when the clip prefers it, else the absolute one.
    const char* Timecode(uint32_t frame) const;

    uint32_t AudioChannelCount() const;
    // The number of audio blocks, with the largest block size raised to a multiple of 512 in
    // *largest; 0 (and *largest unchanged) without `largest`.
    uint32_t AudioBlockCount(uint32_t* largest) const;
    uint64_t AudioSampleCount() const;
    // 1 for clips whose colour version is below 3, else 2 (also when not loaded).
    int MinimumSettingsVersion() const;

    uint32_t MetadataCount() const;
    bool MetadataExists(const char* name) const;
    uint32_t MetadataInt(const char* name) const;
    float MetadataFloat(const char* name) const;
    uint32_t MetadataType(const char* name) const;
    std::string MetadataString(const char* name) const;
    // The i-th item in name order.
    std::string MetadataNameAt(uint32_t i) const;
    uint32_t MetadataIntAt(uint32_t i) const;
    float MetadataFloatAt(uint32_t i) const;
    uint32_t MetadataTypeAt(uint32_t i) const;
    std::string MetadataStringAt(uint32_t i) const;

    // The as-shot settings with the sidecar's look applied (the file is read again each time).
    void GetDefaultImageProcessingSettings(ImageProcessingSettings& out) const;
    void GetAsShotImageProcessingSettings(ImageProcessingSettings& out) const;
    // The settings as loaded: the as-shot settings with the look the sidecar had at load time.
    void GetLoadedImageProcessingSettings(ImageProcessingSettings& out) const;
    bool SaveSettingsToVmd(const ImageProcessingSettings& settings);
    // 1 with `blend` filled for a blend; 0 with `track` set for a track choice; 0 with track 0
    // for no choice.
    int GetVmdHdrChoice(HdrBlendSettings& blend, uint32_t& track) const;
    // Mode 1 saves a blend (HDRS or HDRM, bias -1 to 1), mode 0 a track below the track count;
    // only for HDRv clips. Whether the sidecar was saved.
    bool SaveVmdHdrChoice(int mode, const HdrBlendSettings& blend, uint32_t track);
    bool ReadXmpFromVmd(std::string& text) const;

    // Audio block `block` into a 512-byte aligned buffer of *size bytes (a multiple of 512):
    // 0 with *size set to the bytes read; 9 not loaded; 1 bad buffer or size; 3 no such block;
    // 6 nothing read.
    int ReadAudioBlock(uint32_t block, uint8_t* buffer, uint32_t* size);
    // *count sample frames from `position`: 0 with *count set to the frames read; 4 null count;
    // 9 not loaded; 1 bad buffer or size; 3 position past the end or count 0; 6 nothing read.
    int ReadAudioSamples(uint64_t position, uint32_t* count, uint8_t* buffer, uint32_t size);
    // Closes the files of every part; the next read reopens them.
    void ReleaseFileHandles();

    // Copies frames first to last, undecoded, into a new clip named after the recorded file
    // name in `folder`, on a thread of its own: 0 started; 11 no folder or a destination that
    // cannot be used; 10 not loaded; 4 a frame out of range.
    int ExportRange(const char* folder, uint32_t first, uint32_t last, void* user,
                    ExportCallback callback);
    // Writes one frame as a one-frame clip, on the caller's thread: the export's final status
    // (2 written), or 11 no name or a name whose base ends in a digit, 10 not loaded, 4 no
    // such frame.
    int SaveFrameAsClip(const char* path, uint32_t frame);

    // Measures the white balance of frame `frame` around the point (x, y), each 0 to 1, of a
    // quarter-size linear camera-RGB decode: 0 with request.kelvin and .tint set; 9 not
    // loaded; 3 no such frame or a point outside; 7 no memory; 6 the decode failed.
    int WhiteBalanceAt(WhiteBalanceRequest& request, uint32_t frame, float x, float y);

    // Decodes the 0-based frame of the A track in software as the job says (DecodeResult
    // codes): 9 not loaded, 3 no such frame, the validation's refusal, else 0 or 6. Without
    // settings the loaded settings apply. A job with blend settings blends both exposures of
    // an HDRv clip (ClipHdrv.h). A full-size job and a "DHRP" job need decode paths that are
    // not built yet and answer 6.
    int DecodeFrame(uint32_t frame, VideoDecodeJob& job);
    // Track 0 (or a blend job) is DecodeFrame; track 1 decodes the X track of an HDRv clip
    // (12 for another clip), with the clip's as-shot curve and colour when the job has no
    // settings; a track above 1 is 4.
    int DecodeTrackFrame(uint32_t track, uint32_t frame, VideoDecodeJob& job);

    // The reader behind a loaded clip (for the decoders); null when not loaded.
    ClipReader* Reader() const;

private:
    bool Loaded() const;
    ClipPrivate* d;
};

// The colour pipeline of a settings version (1 gives 2, 2 gives 3, others 0), raised to 3 when
// above 3 or below the clip's colour version.
int PipelineVersionFor(int settingsVersion, int clipColourVersion);

void KitVersion(int& major, int& minor);
const char* KitBuildId();
const char* KitBuildDate();
const char* KitReleaseName();

}  // namespace V3DSDK
