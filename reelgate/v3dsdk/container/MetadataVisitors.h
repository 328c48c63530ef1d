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
// The frame visit proper rebuilds the frame's picture as a JPEG 2000 code-stream; that rebuild
// belongs to the frame decoder and is not part of this library yet, so VisitFrame reports
// failure and leaves the output empty. HandOverMetadata does the metadata half of the visit on
// its own: it finds the frame's metadata blob where each frame generation keeps it and lets the
// blob accept this visitor.
class FrameVisitor : public RecordVisitor {
public:
    FrameVisitor(ClipHeaderRecord* record, MetadataStore* store) : record_(record), store_(store) {}

    // Mode 0 leaves both flags clear, 1 sets `cardPath`, 2 sets both.
    void SetMode(int mode) {
        cardPath = mode >= 1 ? 1 : 0;
        halfResolution = mode >= 2 ? 1 : 0;
    }

    bool VisitFrame(FrameRecord& frame) override;
    // Parses the blob's tag block into the bound record and store (needs a record). A short
    // payload throws BufferOverrun to the caller.
    bool VisitBlob(MetadataBlob& blob) override;

    // Major 3: the "uuid" boxes before the "jp2c" box (false without a "jp2c" box of at least
    // 165 bytes); majors 4 and 5: the record's blob, which is then detached (major 5 also sets
    // `tag23Value` from the strip header, whose first two bytes must be a known form). False
    // for any other major version.
    bool HandOverMetadata(FrameRecord& frame);

    uint8_t cardPath = 0;
    uint8_t halfResolution = 0;

private:
    ClipHeaderRecord* record_;
    MetadataStore* store_;
};

}  // namespace V3DSDK
