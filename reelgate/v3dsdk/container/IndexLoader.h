// Fills the index of a part file when it opens: header, footer, index atoms, or a walk over
// every atom when no usable index exists. Reads payloads through the index afterwards.
#pragma once

#include <cstdint>

#include "reelgate/v3dsdk/container/AtomRecords.h"
#include "reelgate/v3dsdk/container/ClipHeaderRecord.h"
#include "reelgate/v3dsdk/container/IndexStore.h"
#include "reelgate/v3dsdk/io/ByteSource.h"
#include "reelgate/v3dsdk/io/File.h"
#include "reelgate/v3dsdk/io/RecordCursor.h"

namespace V3DSDK {

class IndexLoader {
public:
    IndexLoader(File& file, ClipHeaderRecord* header1, IndexStore* index1,
                ClipHeaderRecord* header2, IndexStore* index2);
    IndexLoader(const IndexLoader&) = delete;
    IndexLoader& operator=(const IndexLoader&) = delete;

    // True when the file gave a clip: a header, and an index from the footer or from a walk.
    bool Run();

    // Frame i (0-based) of track 1 or 2: the frame atom's payload into the destination.
    bool ReadVideo(ByteBuffer& destination, uint32_t i);
    bool ReadVideoSecondTrack(ByteBuffer& destination, uint32_t i);
    // Audio block i from `skip` bytes into its atom (skip below 8 counts from the payload);
    // returns the block size less skip, 0 on failure.
    uint32_t ReadAudio(ByteBuffer& destination, uint32_t i, uint32_t skip);
    // At most capacity bytes of block i's data from sample byte `start`; the bytes read.
    uint32_t ReadAudioSpan(ByteBuffer& destination, uint32_t i, uint32_t start, uint32_t capacity,
                           uint32_t skip);
    // Auxiliary record i after its 96-byte head; the bytes read, 0 on failure.
    uint32_t ReadAux(ByteBuffer& destination, uint32_t i);

    // n bytes at a file position, through the loader's own source (so its position stays true).
    bool ReadBytesAt(ByteBuffer& destination, uint64_t position, uint32_t n) {
        return ReadRange(destination, position, n);
    }

    bool HasSecondTrack() const { return hasSecondTrack_; }
    uint32_t SwapTracks() const { return swapTracks_; }
    // The values the loader takes straight from the header record.
    uint32_t HeaderAuxValue() const { return auxValue_; }

private:
    enum class State { ReadHeader, ReadFooter, LoadIndexes, ScanFrames, Done, Failed };
    State StepReadHeader();
    State StepReadFooter();
    State StepLoadIndexes();
    State StepScanFrames();
    // The footer's counts exceed what its index atoms hold: the atoms are walked instead.
    State RejectFooter();
    bool LoadStore(IndexStore& store);
    bool ReadRange(ByteBuffer& destination, uint64_t from, uint32_t n);
    bool ReadVideoFrom(ByteBuffer& destination, uint32_t i, const ClipHeaderRecord& header,
                       const IndexStore& store);

    File& file_;
    ByteSource source_;
    AtomCursor cursor_;
    HeaderVisitor visitor_;
    ClipHeaderRecord* header1_;
    IndexStore* index1_;
    ClipHeaderRecord* header2_;
    IndexStore* index2_;
    bool hasSecondTrack_ = false;
    uint32_t swapTracks_ = 0;
    uint32_t auxValue_ = 0;
    bool footerRejected_ = false;
};

}  // namespace V3DSDK
