// One V3D file of a clip, open for reading (index, frames, audio blocks) or for writing
// (header, frame atoms, and at close the index atoms and the footer).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "reelgate/v3dsdk/container/ClipHeaderRecord.h"
#include "reelgate/v3dsdk/container/IndexLoader.h"
#include "reelgate/v3dsdk/container/IndexStore.h"
#include "reelgate/v3dsdk/io/ByteBuffer.h"
#include "reelgate/v3dsdk/io/File.h"

namespace V3DSDK {

// What an open part reports about itself. The first nine words are the part's identity: two
// parts belong to one clip only when they agree.
struct PartHeader {
    uint32_t major = 0, minor = 0;
    uint32_t cameraType = 0;
    uint32_t width = 0, height = 0;
    uint32_t rateNumerator = 0, rateDenominator = 0;
    uint32_t clipValue = 0;
    uint32_t channelCount = 0;
    uint32_t frameCount = 0, audioBlockCount = 0, auxCount = 0;
    uint64_t audioSampleCount = 0;
    const char* fileName = nullptr;
    const uint8_t* clipIdentifier = nullptr;
    uint32_t partNumber = 0;
    const char* note = nullptr;
    uint32_t maxFrameSize = 0, maxAudioBlockSize = 0, maxAuxSize = 0;
    uint32_t thirdStreamValue = 0;
    uint8_t singleTrackHdr = 0, hdrvTracks = 0, audioFlag = 0;
    float hdrStopsOver = 0;
    int32_t firmwareBuild = -1;
    // The as-shot look that ends the header: Kelvin, tint, exposure compensation, red, green
    // and blue gain, saturation, contrast, brightness. Opening a part leaves them 0.
    float look[9] = {};

    std::array<uint32_t, 9> Identity() const {
        return {major, minor, cameraType, width, height, rateNumerator, rateDenominator,
                clipValue, channelCount};
    }
};

// A whole frame atom in the caller's buffer: 8 header bytes (filled by the writer), then the
// frame's stored bytes; `size` counts both. The writer pads second-generation atoms to a
// multiple of 4096 and builds first-generation "RPAD" atoms inside this buffer, so its window
// must have that room; a buffer without it is refused.
struct FrameAtom {
    ByteBuffer* buffer = nullptr;
    uint32_t size = 0;
};

// The operations a clip file offers, with what a file kind that lacks one answers.
class ClipFile {
public:
    virtual ~ClipFile() = default;
    virtual int Open(const char* path, PartHeader* header) = 0;
    virtual int Create(const char* path, uint32_t version, const uint8_t* clipIdentifier,
                       const uint8_t* partIdentifier, uint32_t partNumber,
                       uint64_t firstFrameNumber, uint32_t width, uint32_t height,
                       uint32_t rateNumerator, uint32_t rateDenominator, uint32_t clipValue,
                       const char* name, const FrameAtom& frame, const FrameAtom* second) {
        (void)path, (void)version, (void)clipIdentifier, (void)partIdentifier, (void)partNumber;
        (void)firstFrameNumber, (void)width, (void)height, (void)rateNumerator;
        (void)rateDenominator, (void)clipValue, (void)name, (void)frame, (void)second;
        return 2;
    }
    virtual void Close() = 0;
    virtual void ReleaseHandle() {}
    virtual bool ReopenHandle() { return false; }
    virtual bool SkipAudioTrim() = 0;
    virtual bool ReadFrame(uint32_t n, uint8_t* destination) = 0;
    virtual bool ReadFrameSecondTrack(uint32_t n, uint8_t* destination) = 0;
    virtual uint32_t ReadAudioBlock(uint32_t n, uint8_t* destination) = 0;
    virtual uint32_t ReadAudioSamples(uint32_t n, uint8_t* destination) = 0;
    virtual uint32_t ReadAudioSpan(uint32_t n, uint32_t start, uint32_t capacity,
                                   uint8_t* destination) {
        (void)n, (void)start, (void)capacity, (void)destination;
        return 0;
    }
    virtual uint32_t ReadAuxRecord(uint32_t n, uint8_t* destination) {
        (void)n, (void)destination;
        return 0;
    }
    virtual bool FrameLocation(uint32_t n, uint64_t& offset, uint64_t& size) = 0;
    virtual bool FrameLocationSecondTrack(uint32_t n, uint64_t& offset, uint64_t& size) = 0;
    virtual bool AudioBlockLocation(uint32_t n, uint64_t& offset, uint64_t& size) = 0;
    virtual bool TrimAudio(uint64_t count, uint32_t& blocks) {
        (void)count, (void)blocks;
        return false;
    }
    virtual int WriteFrame(const FrameAtom& frame, const FrameAtom* second) {
        (void)frame, (void)second;
        return 2;
    }
};

class PartFile : public ClipFile {
public:
    // The format's own part size limits: past them a part is full.
    static constexpr uint64_t kSecondGenerationLimit = 0xFFFFE000;
    static constexpr uint64_t kFirstGenerationLimit = 0x7FFFE000;

    PartFile();
    ~PartFile() override;

    // 0 opened; 1 null path; 2 the file does not open; 3 not a clip part.
    int Open(const char* path, PartHeader* header) override;
    // 0 created; 1 null path or the file exists (left untouched); 2 cannot create; 3 the
    // header atom cannot be built or written (a metadata tag block too large for the 4096-byte
    // header block included); 4 invalid arguments.
    int Create(const char* path, uint32_t version, const uint8_t* clipIdentifier,
               const uint8_t* partIdentifier, uint32_t partNumber, uint64_t firstFrameNumber,
               uint32_t width, uint32_t height, uint32_t rateNumerator, uint32_t rateDenominator,
               uint32_t clipValue, const char* name, const FrameAtom& frame,
               const FrameAtom* second) override;
    void Close() override;
    void ReleaseHandle() override;
    bool ReopenHandle() override;
    bool SkipAudioTrim() override { return false; }

    // n is 1-based. The destination must hold the part's largest frame (PartHeader).
    bool ReadFrame(uint32_t n, uint8_t* destination) override;
    bool ReadFrameSecondTrack(uint32_t n, uint8_t* destination) override;
    uint32_t ReadAudioBlock(uint32_t n, uint8_t* destination) override;
    uint32_t ReadAudioSamples(uint32_t n, uint8_t* destination) override;
    uint32_t ReadAudioSpan(uint32_t n, uint32_t start, uint32_t capacity,
                           uint8_t* destination) override;
    uint32_t ReadAuxRecord(uint32_t n, uint8_t* destination) override;
    bool FrameLocation(uint32_t n, uint64_t& offset, uint64_t& size) override;
    bool FrameLocationSecondTrack(uint32_t n, uint64_t& offset, uint64_t& size) override;
    bool AudioBlockLocation(uint32_t n, uint64_t& offset, uint64_t& size) override;
    bool TrimAudio(uint64_t count, uint32_t& blocks) override;

    // 0 written; 1 the part is full (nothing written; start the next part); 2 a write failed;
    // 3 a frame that cannot be taken; 4 a track count other than at Create.
    int WriteFrame(const FrameAtom& frame, const FrameAtom* second) override;

    // Lowers the size at which a part counts as full (never above the format's limit); lets a
    // writer split clips into smaller parts.
    void SetSizeLimit(uint64_t limit) { sizeLimit_ = limit; }

    uint32_t FrameCount() const { return frameCount_; }
    uint32_t AudioBlockCount() const { return audioBlockCount_; }
    uint64_t AudioSampleCount() const { return audioSampleCount_; }
    bool IsFull() const { return full_; }
    const ClipHeaderRecord* Header1() const { return header1_.get(); }
    const ClipHeaderRecord* Header2() const { return header2_.get(); }
    const IndexStore* Index1() const { return index1_.get(); }
    const IndexStore* Index2() const { return index2_.get(); }

private:
    bool Writing() const { return headerBlock_ != nullptr; }
    void CountAudioSamples();
    uint32_t BlockSampleBytes(uint32_t n) const;
    bool BuildSecondGenerationHeader(const FrameAtom& frame, const FrameAtom* second,
                                     uint32_t width, uint32_t height, uint32_t rateNumerator,
                                     uint32_t rateDenominator);
    void BuildFirstGenerationHeader(const FrameAtom& frame, uint32_t width, uint32_t height,
                                    uint32_t rateNumerator, uint32_t rateDenominator,
                                    uint32_t clipValue, const char* name);
    int WriteSecondGenerationAtom(const FrameAtom& frame, bool firstTrack);
    int WriteFirstGenerationAtom(const FrameAtom& frame);
    void Finish();
    void FinishSecondGeneration();
    void FinishFirstGeneration();
    bool WriteBlock(const uint8_t* data, uint32_t n);

    File file_;
    std::unique_ptr<IndexStore> index1_, index2_;
    std::unique_ptr<ClipHeaderRecord> header1_, header2_;
    std::unique_ptr<IndexLoader> loader_;
    uint32_t frameCount_ = 0, audioBlockCount_ = 0, auxCount_ = 0;
    uint64_t audioSampleCount_ = 0;
    uint32_t firstAudioBytes_ = 0, lastAudioBytes_ = 0;
    uint32_t audioHeaderLength_ = 0;
    uint32_t maxFrameSize_ = 0, maxAudioSize_ = 0, maxAuxSize_ = 0;

    // Writing.
    std::unique_ptr<IndexEntryList> entries1_, entries2_;
    std::unique_ptr<ByteBuffer> headerBlock_;
    uint64_t nextFrameNumber_ = 0;
    uint32_t writeOffset_ = 0;
    bool full_ = false;
    bool swappedTracks_ = false;
    uint32_t partNumber_ = 0;
    uint32_t maxFrameSize1_ = 0, maxFrameSize2_ = 0;
    uint32_t version_ = 0;
    uint8_t identifiers_[32] = {};
    uint64_t sizeLimit_ = UINT64_MAX;
};

}  // namespace V3DSDK
