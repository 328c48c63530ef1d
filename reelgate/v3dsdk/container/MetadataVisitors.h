// The visitors that turn records into metadata: the audio description into the audio items,
// and a frame's metadata tag block into a clip header record and a metadata store.
#pragma once

#include <cstdint>

#include "reelgate/v3dsdk/container/AtomRecords.h"
#include "reelgate/v3dsdk/container/ClipHeaderRecord.h"
#include "reelgate/v3dsdk/metadata/MetadataStore.h"

namespace V3DSDK {

// Stores "samplerate", "channel_mask" and "sample_size" from an audio description, replacing
// earlier values; without a store it accepts and stores nothing.
class MetadataVisitor : public RecordVisitor {
public:
    explicit MetadataVisitor(MetadataStore* store) : store_(store) {}
    bool VisitAudio(AudioDescription& audio) override;

private:
    MetadataStore* store_;
};

// Bound to a clip header record and a metadata store (either may be null) and two flags set
// by the caller: `cardPath` for the card decoder and `halfResolution` with it.
//
// The frame visit rebuilds the frame's compressed picture as a JPEG 2000 code-stream in the
// frame record's output (majors 3 and 4 at full resolution only; major 5 also at half
// resolution) and, when the visitor has a clip header record, hands the frame's metadata to it
// and to the store on the way.
class FrameVisitor : public RecordVisitor {
public:
    FrameVisitor(ClipHeaderRecord* record, MetadataStore* store) : record_(record), store_(store) {}

    // Mode 0 leaves both flags clear, 1 sets `cardPath`, 2 sets both.
    void SetMode(int mode) {
        cardPath = mode >= 1 ? 1 : 0;
        halfResolution = mode >= 2 ? 1 : 0;
    }

    // Moves the input's start to the compressed picture, then converts it by major version.
    bool VisitFrame(FrameRecord& frame) override;
    // Parses the blob's tag block into the bound record and store (needs a record). A short
    // payload throws BufferOverrun to the caller.
    bool VisitBlob(MetadataBlob& blob) override;

    ClipHeaderRecord* Record() const { return record_; }

    uint8_t cardPath = 0;
    uint8_t halfResolution = 0;

private:
    ClipHeaderRecord* record_;
    MetadataStore* store_;
};

}  // namespace V3DSDK
