// The object behind a loaded clip handle: the clip's parts, header record and metadata, with
// the reads that touch the clip's files. Every such read (and the opening) runs under one
// process-wide decode mutex, because the spanned clip's buffers and the read cache behind every
// file are shared.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "reelgate/v3dsdk/container/ClipHeaderRecord.h"
#include "reelgate/v3dsdk/clip/VideoDecodeJob.h"
#include "reelgate/v3dsdk/colour/ColorPipeline.h"
#include "reelgate/v3dsdk/container/SpannedClip.h"
#include "reelgate/v3dsdk/metadata/MetadataStore.h"

namespace V3DSDK {

class VedcodeDecoder;

// The process-wide decode mutex, made on first use. The first use also raises the process's
// soft limit of open files toward 2048 (never above the hard limit, never lowering it), since
// every open part of every open clip holds a file.
std::mutex& DecodeMutex();

// What a reader holds once it has tried to open its clip.
struct ClipState {
    SpannedClip clip;
    ClipHeaderRecord header;
    bool loaded = false;
    uint32_t word = 0;
    // The process-wide frame decoder, linked when the clip loads.
    VedcodeDecoder* decoder = nullptr;
};

class ClipReader {
public:
    // A reader for the path, only when its clip loads and has at least one frame.
    static std::unique_ptr<ClipReader> Create(const char* path);

    // Opens the clip when a path is given (under the decode mutex).
    explicit ClipReader(const char* path = nullptr);
    ~ClipReader();
    ClipReader(const ClipReader&) = delete;
    ClipReader& operator=(const ClipReader&) = delete;

    // Loaded: the clip opened and has frames; with requireR1 1 it must also be a clip with a
    // first-generation header.
    bool IsLoaded(int requireR1 = 0) const;
    bool IsVersion5() const;

    // Every accessor answers 0 (false, null) when the reader is not loaded.
    uint32_t FrameCount() const;
    uint32_t Width() const;
    uint32_t Height() const;
    float FrameRate() const;
    bool ClipIdentifier(uint8_t out[16]) const;
    uint32_t AudioBlockCount() const;
    uint32_t LargestAudioBlock() const;
    uint64_t AudioSampleCount() const;
    // The size a buffer for ReadRawFrame needs, a multiple of 16.
    uint32_t RawFrameBufferSize() const;
    // The timecode text of the 0-based frame; valid until the next call of the same kind.
    const char* EdgeTimecode(uint32_t frame) const;
    const char* AbsoluteTimecode(uint32_t frame) const;

    // Returns tag23Value; sets newScience from isoPresent, decodeType from the sensor type
    // (1 to 7, else 0) and minPipeline from the colour version. Without a state: newScience 1,
    // result 50, the other outputs unchanged.
    uint32_t ColorScienceInfo(uint32_t& newScience, int32_t& decodeType, int32_t& minPipeline) const;

    int32_t AsShotCurve() const { return asShotCurve_; }
    int32_t AsShotColor() const { return asShotColor_; }
    float HdrStopsOver() const { return hdrStopsOver_; }
    // The clip header record; null when not loaded.
    const ClipHeaderRecord* Header() const;

    // Forwarded to the metadata store: absent names and positions give 0, 0.0 or "".
    uint32_t MetadataInt(const char* name) const;
    float MetadataFloat(const char* name) const;
    std::string MetadataString(const char* name) const;
    uint32_t MetadataType(const char* name) const;
    bool MetadataExists(const char* name) const;
    const char* MetadataNameAt(uint32_t i) const;
    std::string MetadataStringAt(uint32_t i) const;
    uint32_t MetadataIntAt(uint32_t i) const;
    float MetadataFloatAt(uint32_t i) const;
    uint32_t MetadataTypeAt(uint32_t i) const;
    uint32_t MetadataCount() const;

    // The 0-based frame of a track (non-zero: the A track; zero: the X track) rebuilt as a
    // JPEG 2000 code-stream into the caller's buffer: for the card (mode 1), at half resolution
    // with twoFlags (mode 2). Returns the buffer with the length in *length, or null.
    uint8_t* ReadFrameCodestream(int track, uint32_t frame, uint8_t* buffer, uint32_t size,
                                 bool twoFlags, uint32_t* length = nullptr);
    // The stored frame (without its 8-byte record header) copied into the buffer; the bytes
    // copied, 0 on failure.
    uint32_t ReadRawFrame(int track, uint32_t frame, uint8_t* buffer, uint32_t size);
    // Audio block `block` (0-based) into a buffer of at least LargestAudioBlock bytes; the
    // bytes read. `reorder` (when given) receives the header's audio byte-order flag.
    uint32_t ReadAudioBlock(uint32_t block, uint8_t* buffer, uint32_t size, uint8_t* reorder);
    // Up to `count` sample frames from a 64-bit position, 4 bytes per channel of the clip's
    // header each, never more than `size` bytes hold. The sample frames read.
    uint32_t ReadAudioSamples(uint64_t position, uint32_t count, uint8_t* buffer, uint32_t size,
                              uint8_t* reorder);
    // Closes the handles of every part; the next read reopens them.
    void ReleaseFileHandles();

    // Decodes the 0-based frame of a track (non-zero: the A track; zero: the X track) in
    // software as the parameters say, with the caller's settings block or (null) the clip's
    // as-shot values. Sizes below the clip's go through the scaled sink; the full size, and half
    // size with `premium`, need the Bayer-plane sinks, which are not built yet: false. False too
    // when the frame cannot be read or the decode fails.
    bool Decode(int track, uint32_t frame, const DecodeParams& params, bool premium,
                const DecodeSettingsBlock* block);
    // The colour record such a decode builds its tables for (the reader must be loaded).
    ColorPipelineParams PipelineRecord(const DecodeParams& params,
                                       const DecodeSettingsBlock* block) const;

private:
    std::unique_ptr<MetadataStore> metadata_;
    int32_t asShotCurve_ = 0;
    int32_t asShotColor_ = 0;
    float hdrStopsOver_ = 0;
    std::unique_ptr<ClipState> state_;
};

}  // namespace V3DSDK
