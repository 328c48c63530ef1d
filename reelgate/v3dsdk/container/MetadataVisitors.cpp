/*
 * Routes visited records onward: audio fields go to the metadata store, a frame goes to the
 * converter for its major version along with the visitor itself, and a tag block goes to the
 * metadata parser with the bound record and store.
 */
#include "reelgate/v3dsdk/container/MetadataVisitors.h"

#include "reelgate/v3dsdk/decode/CodestreamConversion.h"
#include "reelgate/v3dsdk/io/ByteSource.h"
#include "reelgate/v3dsdk/io/RecordCursor.h"
#include "reelgate/v3dsdk/metadata/MetadataBlock.h"
#include "reelgate/v3dsdk/metadata/MetadataItems.h"

namespace V3DSDK {

bool MetadataVisitor::VisitAudio(AudioDescription& audio) {
    if (!store_) return true;
    store_->SetInt(Items::kSampleRate, audio.sampleRate);
    store_->SetInt(Items::kChannelMask, audio.channelMask);
    store_->SetInt(Items::kSampleSize, audio.sampleSize);
    return true;
}

bool FrameVisitor::VisitFrame(FrameRecord& frame) {
    // Cleared before the checks, so a refused frame reports no output length left over from an
    // earlier visit.
    frame.outputLength = 0;
    if (!frame.input) return false;
    frame.input->Consume();
    switch (frame.major) {
    case 3: return !halfResolution && ConvertBoxedFrame(frame, *this);
    case 4: return !halfResolution && ConvertCompactFrame(frame, *this);
    case 5: return ConvertStripFrame(frame, *this);
    default: return false;
    }
}

bool FrameVisitor::VisitBlob(MetadataBlob& blob) {
    if (!record_) return false;
    ByteBuffer& tags = blob.Tags();
    tags.Rewind();
    ByteSource source;
    source.Attach(tags);
    TagCursor cursor(source);
    ParseMetadataBlock(*record_, store_, cursor, record_->version);
    return true;
}

}  // namespace V3DSDK
