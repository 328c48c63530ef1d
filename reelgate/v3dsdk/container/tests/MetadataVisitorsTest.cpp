/*
 * Checks how visitors turn audio descriptions and parsed frames into metadata items and converted
 * pictures. Frames are built byte by byte, parsed by FrameRecord::Create and handed a FrameVisitor
 * through Accept. The tests then look at the return value, the store, the header record and what
 * the frame still holds, since reading the tags and converting the picture can succeed or fail
 * separately.
 */
#include "reelgate/v3dsdk/container/MetadataVisitors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "reelgate/v3dsdk/container/AtomKinds.h"
#include "reelgate/v3dsdk/decode/tests/FramePictures.h"
#include "reelgate/v3dsdk/metadata/tests/TagBlock.h"

using namespace V3DSDK;
using reelgate_test::TagBlock;

namespace {

// The length counts the 8-byte header as well: a 20-byte payload is stored as 28.
void PutBox(std::vector<uint8_t>& out, const char* code, const std::vector<uint8_t>& payload) {
    uint8_t h[8];
    StoreU32(h, static_cast<uint32_t>(payload.size() + 8));
    std::memcpy(h + 4, code, 4);
    out.insert(out.end(), h, h + 8);
    out.insert(out.end(), payload.begin(), payload.end());
}

// A major-3 frame payload: value, number, version, then the picture as boxes.
std::vector<uint8_t> BoxedFrame(const std::vector<uint8_t>& tags, bool goodUuid, bool withJp2c) {
    std::vector<uint8_t> f(12, 0);
    StoreU32(f.data() + 4, 1);
    f[8] = 3;
    std::vector<uint8_t> uuid(Atoms::kMetadataUuid, Atoms::kMetadataUuid + 16);
    // Flips one bit of the last byte, so the first 15 still match and only a comparison of the
    // full identifier rejects the box.
    if (!goodUuid) uuid[15] ^= 1;
    uuid.insert(uuid.end(), tags.begin(), tags.end());
    // Puts an unrelated box in front, so the reader has to step over it by its length to reach the
    // tags.
    PutBox(f, "free", std::vector<uint8_t>(20, 0));
    PutBox(f, "uuid", uuid);
    if (withJp2c) {
        std::vector<uint8_t> stream(200, 0);
        // These four bytes are the JPEG 2000 start-of-codestream and image-size markers that open
        // a codestream.
        stream[0] = 0xFF, stream[1] = 0x4F, stream[2] = 0xFF, stream[3] = 0x51;
        PutBox(f, "jp2c", stream);
    }
    return f;
}

}  // namespace

TEST(MetadataVisitors, AudioItemsOnlyWithAStore) {
    AudioDescription audio;
    audio.sampleRate = 48000;
    audio.channelMask = 0xF;
    audio.sampleSize = 24;
    MetadataVisitor none(nullptr);
    EXPECT_TRUE(audio.Accept(none));
    MetadataStore store;
    // The old value shows that the visitor replaces an item already in the store. The check reads
    // it back in upper case, so key lookup must ignore case.
    store.SetInt("samplerate", 1);
    MetadataVisitor visitor(&store);
    EXPECT_TRUE(audio.Accept(visitor));
    EXPECT_EQ(store.GetInt("SAMPLERATE"), 48000u);
    EXPECT_EQ(store.GetInt("channel_mask"), 15u);
    EXPECT_EQ(store.GetInt("sample_size"), 24u);
}

TEST(MetadataVisitors, BoxedFramesCarryTheirTagsInAUuidBox) {
    // A "uuid" box needs at least 29 payload bytes: 16 identifier bytes and 13 of tags.
    const std::vector<uint8_t> tags = TagBlock().Text(25, "C").Text(2, "a longer text").Bytes();
    struct Case {
        bool goodUuid, jp2c, converted, parsed;
    };
    // A wrong identifier loses the tags but the picture still converts. Without a "jp2c" box
    // Accept returns false, yet the tags have been read.
    for (const Case& c : {Case{true, true, true, true}, Case{false, true, true, false},
                          Case{true, false, false, true}}) {
        std::vector<uint8_t> bytes = BoxedFrame(tags, c.goodUuid, c.jp2c);
        ByteBuffer input(bytes.data(), static_cast<uint32_t>(bytes.size()));
        auto frame = FrameRecord::Create(input);
        ASSERT_NE(frame, nullptr);
        ClipHeaderRecord record;
        MetadataStore store;
        FrameVisitor visitor(&record, &store);
        EXPECT_EQ(frame->Accept(visitor), c.converted);
        EXPECT_EQ(store.GetString("camera_id"), c.parsed ? "C" : "");
        // The 200 bytes are the codestream without its box header; a frame that was not converted
        // leaves the length at 0.
        EXPECT_EQ(frame->outputLength, c.converted ? 200u : 0u);
    }
}

TEST(MetadataVisitors, StripFramesSetTheFrameValueAndDetachTheBlob) {
    const std::vector<uint8_t> tags = TagBlock().Text(26, "R9").Bytes();
    std::vector<uint8_t> f(96, 0);  // the atom: 8 header bytes, then the frame's fields
    f[8] = 5;
    f[10] = 'R';
    f[11] = '2';
    f[14] = 12;
    StoreU32(f.data() + 84, 64);  // picture width
    StoreU32(f.data() + 88, 32);
    StoreU16(f.data() + 94, static_cast<uint16_t>(tags.size()));
    f.insert(f.end(), tags.begin(), tags.end());
    // Pads the tags to 32 bytes, which puts the picture at 128. The tag block must not be longer
    // than that, or this resize would cut it.
    f.resize(96 + 32, 0);
    const std::vector<uint8_t> picture =
        reelgate_test::SingleStripPicture(64, 0x1234, 3, true).Bytes();
    f.insert(f.end(), picture.begin(), picture.end());
    for (uint8_t form : {uint8_t{0x14}, uint8_t{0x15}}) {
        std::vector<uint8_t> bytes = f;
        // Changes the second byte of the picture. Form 0x14 is accepted; 0x15 makes Accept fail,
        // and then the record keeps its default of 50, no tags are stored and the blob stays with
        // the frame.
        bytes[96 + 32 + 1] = form;
        // The frame parser takes the payload, so the 8 atom header bytes are skipped.
        ByteBuffer input(bytes.data() + 8, static_cast<uint32_t>(bytes.size() - 8));
        auto frame = FrameRecord::Create(input);
        ASSERT_NE(frame, nullptr);
        ASSERT_NE(frame->blob, nullptr);
        ClipHeaderRecord record;
        MetadataStore store;
        FrameVisitor visitor(&record, &store);
        const bool known = form == 0x14;
        EXPECT_EQ(frame->Accept(visitor), known);
        EXPECT_EQ(record.tag23Value, known ? 0x1234 : 50);
        EXPECT_EQ(store.GetString("reel_id"), known ? "R9" : "");
        // On success the visitor takes the tag blob away from the frame, leaving a null pointer
        // behind.
        EXPECT_EQ(frame->blob == nullptr, known);
    }
    // Without a record the blob is left alone and nothing is parsed; the picture converts.
    std::vector<uint8_t> bytes = f;
    ByteBuffer input(bytes.data() + 8, static_cast<uint32_t>(bytes.size() - 8));
    auto frame = FrameRecord::Create(input);
    ASSERT_NE(frame, nullptr);
    MetadataStore store;
    FrameVisitor visitor(nullptr, &store);
    EXPECT_TRUE(frame->Accept(visitor));
    EXPECT_GT(frame->outputLength, 0u);
    EXPECT_EQ(store.Count(), 0u);
    EXPECT_NE(frame->blob, nullptr);
    // Mode 2 turns on both settings, and going back to mode 0 must clear `cardPath` again.
    visitor.SetMode(2);
    EXPECT_EQ(visitor.cardPath, 1);
    EXPECT_EQ(visitor.halfResolution, 1);
    visitor.SetMode(0);
    EXPECT_EQ(visitor.cardPath, 0);
}
