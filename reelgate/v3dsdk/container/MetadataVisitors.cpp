#include "reelgate/v3dsdk/container/MetadataVisitors.h"

#include "reelgate/v3dsdk/container/AtomKinds.h"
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
    // The code-stream rebuild is not available in this library: report failure honestly.
    frame.outputLength = 0;
    return false;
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

bool FrameVisitor::HandOverMetadata(FrameRecord& frame) {
    if (!frame.input) return false;
    ByteBuffer& in = *frame.input;
    uint8_t* picture = in.Data() + in.Position();
    const uint32_t n = in.Size() - in.Position();
    switch (frame.major) {
    case 3: {
        ByteBuffer view(picture, n);
        ByteSource source;
        source.Attach(view);
        AtomCursor cursor(source);
        while (cursor.ReadHeader()) {
            if (cursor.IsAtLeast(FourCC("jp2c"), 165)) return true;
            if (cursor.IsAtLeast(Atoms::kUuidBox)) {
                auto blob = MetadataBlob::FromCursor(cursor);
                if (blob && record_) blob->Accept(*this);
            }
            if (cursor.Next() >= source.Total()) break;
        }
        return false;
    }
    case 4:
        if (frame.blob && record_) {
            frame.blob->Accept(*this);
            frame.blob.reset();
        }
        return true;
    case 5:
        if (n < 24 || (picture[0] != 1 && picture[0] != 2) || picture[1] != 0x14) return false;
        if (frame.blob && record_) {
            record_->tag23Value = LoadU16(picture + 6);
            frame.blob->Accept(*this);
            frame.blob.reset();
        }
        return true;
    default:
        return false;
    }
}

}  // namespace V3DSDK
