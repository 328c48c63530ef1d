// A clip recorded as a run of numbered V3D part files in one folder, opened from any of its
// parts and read as one clip: one frame numbering, one audio block numbering, one audio sample
// count, clip-wide buffer sizes, and the clip's start timecodes. Loading it also fills the
// clip-level header record and the clip's metadata items.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "reelgate/v3dsdk/container/ClipHeaderRecord.h"
#include "reelgate/v3dsdk/container/PartFile.h"
#include "reelgate/v3dsdk/container/PartNumberedName.h"
#include "reelgate/v3dsdk/io/ByteBuffer.h"
#include "reelgate/v3dsdk/metadata/MetadataStore.h"
#include "reelgate/v3dsdk/metadata/Timecode.h"

namespace V3DSDK {

// One open part, in part-number order.
struct ClipPart {
    std::unique_ptr<PartFile> file;
    PartHeader header;
};

// The clip's expected number of 48 kHz sample frames for n video frames at num / den.
uint64_t ExpectedAudioLength(uint32_t n, uint32_t num, uint32_t den);

class SpannedClip {
public:
    SpannedClip() = default;
    ~SpannedClip() { Close(); }
    SpannedClip(const SpannedClip&) = delete;
    SpannedClip& operator=(const SpannedClip&) = delete;

    // 0 loaded; 1 null or empty name; the named part's open error (2 or 3) when it does not
    // open; 3 when the clip information, the first frame's metadata (damaged tags included) or
    // the audio description cannot be read, the clip then closed. The record and the store are
    // reset first and filled by the load; the store keeps item names by pointer (constants).
    int Load(const char* name, ClipHeaderRecord* info, MetadataStore* store);
    void Close();

    bool Loaded() const { return loaded_; }
    uint32_t FrameCount() const { return frameCount_; }
    uint32_t AudioBlockCount() const { return audioBlockCount_; }
    uint32_t MaxAudioBlockSize() const { return maxAudioBlockSize_; }
    uint64_t AudioSampleCount() const { return audioSampleCount_; }
    uint32_t AuxCount() const { return auxCount_; }
    uint32_t MaxAuxSize() const { return maxAuxSize_; }
    uint32_t FirstPart() const { return firstPart_; }
    uint32_t LastPart() const { return lastPart_; }
    // The size to give a buffer for ReadRawFrame.
    uint32_t RawFrameBufferSize() const { return maxFrameSize_ + 1024; }

    // Frame n (1-based) of the primary track (track non-zero) or of the second exposure track
    // (track zero): the stored frame without its 8-byte record header, copied from out's
    // cursor on. Returns the bytes copied (the whole frame when out has room), 0 on failure.
    uint32_t ReadRawFrame(int track, uint32_t n, ByteBuffer* out);

    // Frame n (1-based) of the track rebuilt as a JPEG 2000 code-stream (or, for a strip
    // frame, the strip directory and its streams) from out's start: mode 0 for the software
    // decoder, 1 for the card, 2 for the card at half resolution. Returns out, with the length
    // in *length when given; null when the frame cannot be read or converted.
    ByteBuffer* PrepareFrame(int track, uint32_t n, ByteBuffer* out, int mode,
                             uint32_t* length = nullptr);
    // PrepareFrame in mode 0 into the clip's own output buffer (valid until the next call).
    ByteBuffer* ConvertFrame(int track, uint32_t n, uint32_t* length = nullptr);

    // The timecode texts of frame n (1-based); null before a load and outside 1..FrameCount.
    // A text stays valid until the next call for the same timecode.
    const char* EdgeTimecodeText(uint32_t n);
    const char* AbsoluteTimecodeText(uint32_t n);

    // Audio block n (1-based) of the clip: its audio data without the block header, written
    // to dest (at least MaxAudioBlockSize bytes). Returns the data bytes, 0 on failure.
    uint32_t ReadAudioBlock(uint32_t n, ByteBuffer* dest);
    // Up to `count` sample frames (4 × channels bytes each) from clip sample frame `position`
    // into dest, across blocks and parts. Returns the sample frames written; a read that
    // delivers less than asked stops there.
    uint32_t ReadAudioSamples(uint64_t position, uint32_t count, uint8_t* dest, uint32_t channels);

    uint32_t ReadAuxRecord(uint32_t n, ByteBuffer* out);
    uint32_t PartCount() const { return static_cast<uint32_t>(parts_.size()); }
    bool LacksPartNumber() const { return partName_ == nullptr; }
    // Part i's name (overwritten by the next call) and its frame and audio block counts; null
    // when the opened name had no part number or i is out of range.
    const char* PartName(uint32_t i, uint32_t* frames, uint32_t* audioBlocks);
    bool PartFrameLocation(uint32_t i, uint32_t j, uint64_t& offset, uint64_t& size);
    bool PartAudioBlockLocation(uint32_t i, uint32_t j, uint64_t& offset, uint64_t& size);
    bool ReopenFiles();
    // Closes every part's file handle; the next read of a part reopens it.
    void ReleaseFiles();

    const PartHeader& Header() const { return header_; }

private:
    int LoadParts(const char* name);
    void AddToTotals(const PartHeader& h);
    bool ReadClipInformation(ClipHeaderRecord& info, MetadataStore* store);
    bool FrameMetadata(ClipHeaderRecord& info, MetadataStore* store);
    float MeasuredShutterRate(ClipHeaderRecord& info, MetadataStore* store);
    bool CheckAudio(ClipHeaderRecord& info, MetadataStore* store);
    // The part holding clip frame n and its local number; null outside the clip.
    ClipPart* FindFrame(uint32_t n, uint32_t& local);
    // Reads local frame m of a part into frameBuffer_; the stored size without the record
    // header, 0 on failure.
    uint32_t ReadPartFrame(ClipPart& part, bool secondTrack, uint32_t m);

    PartHeader header_;
    bool loaded_ = false;
    uint32_t frameCount_ = 0, audioBlockCount_ = 0, auxCount_ = 0;
    uint32_t maxFrameSize_ = 0, maxAudioBlockSize_ = 0, maxAuxSize_ = 0;
    uint32_t firstPart_ = 0, lastPart_ = 0;
    uint64_t audioSampleCount_ = 0;
    Timecode edgeTimecode_, absoluteTimecode_;
    std::unique_ptr<PartNumberedName> partName_;
    std::vector<ClipPart> parts_;
    std::unique_ptr<ByteBuffer> frameBuffer_, outputBuffer_;
};

}  // namespace V3DSDK
