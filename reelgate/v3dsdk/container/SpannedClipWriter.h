// Writes a clip's frames into numbered V3D part files, starting the next part whenever the
// current one is full, as a camera spans a clip.
#pragma once

#include <cstdint>
#include <memory>

#include "reelgate/v3dsdk/container/PartFile.h"
#include "reelgate/v3dsdk/container/PartNumberedName.h"
#include "reelgate/v3dsdk/io/ByteBuffer.h"

namespace V3DSDK {

class SpannedClipWriter {
public:
    SpannedClipWriter() = default;
    ~SpannedClipWriter() { End(); }
    SpannedClipWriter(const SpannedClipWriter&) = delete;
    SpannedClipWriter& operator=(const SpannedClipWriter&) = delete;

    // 0 ready; 1 null or empty name. The name is borrowed and must outlive the writing.
    int Begin(const char* name, uint32_t version, uint32_t width, uint32_t height,
              uint32_t rateNumerator, uint32_t rateDenominator, uint32_t clipValue);
    // Whole frame atoms (8 reserved header bytes, then the stored frame); the second only for
    // a two-track clip. The buffers must have the room the part file needs (FrameAtom).
    bool WriteFrame(ByteBuffer* frame, uint32_t size, ByteBuffer* second = nullptr,
                    uint32_t secondSize = 0);
    // Finishes the part being written (index and footer).
    void End();

    // Parts count as full past this size (the format's limits when not set).
    void SetPartSizeLimit(uint64_t limit) { sizeLimit_ = limit; }
    uint32_t PartNumber() const { return partNumber_; }
    const uint8_t* ClipIdentifier() const { return clipIdentifier_; }

private:
    int CreatePart(const FrameAtom& frame, const FrameAtom* second);

    const char* plainName_ = nullptr;
    std::unique_ptr<PartNumberedName> partName_;
    std::unique_ptr<PartFile> file_;
    uint32_t partNumber_ = 0;
    uint64_t nextFrameNumber_ = 0;
    uint32_t width_ = 0, height_ = 0;
    uint32_t rateNumerator_ = 0, rateDenominator_ = 0;
    uint32_t clipValue_ = 0;
    uint32_t version_ = 0;
    uint8_t clipIdentifier_[16] = {};
    uint8_t partIdentifier_[16] = {};
    uint64_t sizeLimit_ = UINT64_MAX;
};

// 1 when the folder holds a file matching "*.V3D" (matched without regard to case, as the
// camera's own file system does), 0 when it holds none, -1 when it cannot be searched.
int FolderHasV3DFiles(const char* folder);

// The part of a path after its last '\' or '/' that is followed by another character.
const char* BaseName(const char* path);

// A fresh random identifier, laid out as a GUID in network byte order.
void NewIdentifier(uint8_t out[16]);

}  // namespace V3DSDK
