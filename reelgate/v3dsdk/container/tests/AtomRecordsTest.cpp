/*
 * Builds container records byte by byte in memory and checks what the parsers make of them:
 * headers, channel words, footers, metadata boxes, frame records and audio descriptions. The Put
 * helpers append big-endian values, and Ved2Payload turns a Ved2Fields into a header payload that
 * ParseVed2 hands to the parser. Most refusal cases start from an accepted record and change one
 * thing, so a null result points to that change. The fixed byte positions in the tests depend on
 * the layouts built here, so moving a field means moving them too.
 */
#include "reelgate/v3dsdk/container/AtomRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reelgate/v3dsdk/container/AtomKinds.h"
#include "reelgate/v3dsdk/container/ChannelWord.h"

using namespace V3DSDK;

namespace {

using Bytes = std::vector<uint8_t>;

// High byte first; Put32 keeps the same order by sending its upper half through here before the
// lower.
void Put16(Bytes& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}
void Put32(Bytes& v, uint32_t x) {
    Put16(v, static_cast<uint16_t>(x >> 16));
    Put16(v, static_cast<uint16_t>(x));
}
// The length counts its own two bytes and the two of the tag word as well as the payload. Tag 101
// with four payload bytes starts 00 08 30 65, and an empty tag has length 4.
void PutTag(Bytes& v, uint16_t number, const Bytes& payload) {
    Put16(v, static_cast<uint16_t>(4 + payload.size()));
    Put16(v, static_cast<uint16_t>(0x3000 | number));
    v.insert(v.end(), payload.begin(), payload.end());
}

// The defaults describe a header that parses: version 5.0, one track, no audio entry and no tags.
// A test sets just the fields it is about.
struct Ved2Fields {
    uint8_t minor = 0;
    std::vector<uint8_t> trackFlags = {0x11};
    uint32_t channelWord = 0;
    uint8_t audioFlag = 0;
    bool audioEntry = false;
    Bytes tags;
};

// The payload of a "VED2" header atom (what follows its 8-byte atom header).
Bytes Ved2Payload(const Ved2Fields& s) {
    // Byte 0 is the major version, byte 1 the minor, and byte 6 the value 12 that RefusedHeaders
    // changes to 11.
    Bytes v = {5, s.minor, 'R', '2', 3, 0, 12, 0};
    for (int i = 0; i < 32; ++i) v.push_back(static_cast<uint8_t>(i + 1));
    Put16(v, 1);
    // Zero fill up to byte 56 puts the track count there, where RefusedHeaders overwrites it. The
    // track entries then start at byte 60.
    v.resize(56, 0);
    v.push_back(static_cast<uint8_t>(s.trackFlags.size()));
    v.push_back(s.audioEntry ? 1 : 0);
    v.push_back(0);
    v.push_back(1);
    // Each entry takes 24 bytes, so the first covers bytes 60 to 83. The tags run "rdi1", "rdi2"
    // and so on.
    for (size_t t = 0; t < s.trackFlags.size(); ++t) {
        v.insert(v.end(), {'r', 'd', 'i', static_cast<uint8_t>('1' + t)});
        Put32(v, 0);
        Put32(v, 1920);
        Put32(v, 1080);
        v.push_back(s.trackFlags[t]);
        v.push_back(2);
        Put16(v, 1);
        Put32(v, 25);
    }
    if (s.audioEntry) {
        v.insert(v.end(), {'a', 'u', 'd', '1', 0, 0, 0, 0});
        Put32(v, s.channelWord);
        v.insert(v.end(), {0, 0, 0, 0, 0, s.audioFlag, 0, 0});
    }
    // The tag block's byte length is written even when there are no tags, as a zero.
    Put16(v, static_cast<uint16_t>(s.tags.size()));
    v.insert(v.end(), s.tags.begin(), s.tags.end());
    return v;
}

// The payload is taken by value, which gives the buffer writable bytes of its own and leaves the
// caller's fields free for another parse.
std::unique_ptr<HeaderRecord> ParseVed2(Bytes payload) {
    ByteBuffer b(payload.data(), static_cast<uint32_t>(payload.size()));
    return HeaderRecord::Parse(FourCC("VED2"), b);
}

}  // namespace

TEST(HeaderRecord, TrackFlagsSetTheHdrFlagsInBothRecords) {
    struct Case {
        std::vector<uint8_t> flags;
        uint8_t hdrv, single;
    };
    // The first byte 0x13 gives hdrvTracks only when a second track with 0x03 follows; alone it
    // sets neither flag. A single track with 0x12 sets singleTrackHdr, and 0x11 sets nothing.
    const Case cases[] = {{{0x13, 0x03}, 1, 0}, {{0x12}, 0, 1}, {{0x13}, 0, 0}, {{0x11}, 0, 0}};
    for (const Case& c : cases) {
        Ved2Fields fields;
        fields.trackFlags = c.flags;
        auto header = ParseVed2(Ved2Payload(fields));
        ASSERT_NE(header, nullptr);
        ClipHeaderRecord r1, r2;
        HeaderVisitor visitor(&r1, &r2);
        ASSERT_TRUE(header->Accept(visitor));
        EXPECT_EQ(r1.hdrvTracks, c.hdrv);
        EXPECT_EQ(r2.hdrvTracks, c.hdrv);
        EXPECT_EQ(r1.singleTrackHdr, c.single);
        EXPECT_EQ(r2.singleTrackHdr, c.single);
        EXPECT_EQ(r1.formatCode, Atoms::kFormatDsmc);
        // Major 5 and minor 0 in the payload come out as 0x500.
        EXPECT_EQ(r1.version, 0x500);
        EXPECT_EQ(r1.width, 1920u);
        EXPECT_FLOAT_EQ(r1.frameRate, 25.0f);
    }
}

TEST(HeaderRecord, FileNameFirmwareAndTrackOrder) {
    {
        Ved2Fields fields;
        // An empty name tag is expected to give the three characters n, backslash, a, not an empty
        // string.
        PutTag(fields.tags, 86, {});
        auto h = ParseVed2(Ved2Payload(fields));
        ASSERT_NE(h, nullptr);
        EXPECT_STREQ(h->fileName, "n\\a");
    }
    {
        Ved2Fields fields;
        // A name of 300 characters is cut to 255. With no tag 101 in the header, the firmware
        // build stays at -1.
        PutTag(fields.tags, 86, Bytes(300, 'x'));
        auto h = ParseVed2(Ved2Payload(fields));
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(std::strlen(h->fileName), 255u);
        EXPECT_EQ(h->firmwareBuild, -1);
    }
    {
        // A firmware build with two tracks of a version below 5.9 inverts the track order.
        Ved2Fields fields;
        fields.minor = 8;
        fields.trackFlags = {0x13, 0x03};
        // 0x0000A014 is build 40980.
        PutTag(fields.tags, 101, {0x00, 0x00, 0xA0, 0x14});
        auto h = ParseVed2(Ved2Payload(fields));
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->firmwareBuild, 40980);
        EXPECT_EQ(h->trackOrder, 1);
        // Only the minor version changes, so the result shows that 5.9 itself no longer inverts
        // the order.
        fields.minor = 9;
        EXPECT_EQ(ParseVed2(Ved2Payload(fields))->trackOrder, 0);
    }
    {
        // Channel count from the first audio entry, with the firmware correction for odd counts.
        Ved2Fields fields;
        fields.audioEntry = true;
        // Two nibbles of this word are in use, which makes two channels.
        fields.channelWord = 0x00000F0F;
        fields.audioFlag = 0xA0;
        EXPECT_EQ(ParseVed2(Ved2Payload(fields))->channelCount, 2);
        EXPECT_EQ(ParseVed2(Ved2Payload(fields))->audioFlag, 1);
        fields.channelWord = 0x0000000F;
        EXPECT_EQ(ParseVed2(Ved2Payload(fields))->channelCount, 1);
        // The word 0x0000000F alone means one channel, an odd count. With this build it is
        // corrected to 0x000000FF before counting, so the same word now gives two.
        PutTag(fields.tags, 101, {0x00, 0x00, 0x95, 0xDE});  // build 38366
        EXPECT_EQ(ParseVed2(Ved2Payload(fields))->channelCount, 2);
    }
}

TEST(HeaderRecord, RefusedHeaders) {
    Ved2Fields fields;
    Bytes good = Ved2Payload(fields);
    Bytes noTracks = good;
    noTracks[56] = 0;
    Bytes align11 = good;
    align11[6] = 11;
    Bytes major4 = good;
    major4[0] = 4;
    // 70 bytes end inside the first track entry, so the track count promises more than the payload
    // holds.
    Bytes cut(good.begin(), good.begin() + 70);
    EXPECT_NE(ParseVed2(good), nullptr);
    EXPECT_EQ(ParseVed2(noTracks), nullptr);
    EXPECT_EQ(ParseVed2(align11), nullptr);
    EXPECT_EQ(ParseVed2(major4), nullptr);
    EXPECT_EQ(ParseVed2(cut), nullptr);
}

TEST(ChannelWord, CorrectionOnlyForListedBuildsAndOddCounts) {
    // Three nibbles are in use and bits 4 to 7 are the lowest free ones, so they are filled and
    // the count becomes four.
    EXPECT_EQ(CorrectChannelWord(38366, 0x000F0F0F), 0x000F0FFFu);  // odd: lowest empty nibble
    EXPECT_EQ(CorrectChannelWord(40980, 0x0000000F), 0x000000FFu);
    EXPECT_EQ(CorrectChannelWord(38366, 0x00000F0F), 0x00000F0Fu);  // even count
    EXPECT_EQ(CorrectChannelWord(12345, 0x00000F0F), 0x00000F0Fu);
    // A nibble counts when it is not zero, whatever its value: here 1, 2 and 3 make three
    // channels.
    EXPECT_EQ(ChannelWordCount(0x10203000), 3u);
}

TEST(FooterVisit, SecondTrackCountTakesTheSmaller) {
    struct Case {
        uint32_t a, b, expectA, expectB;
    };
    // With both counts present, both records get the smaller: 100 and 98 give 98 twice. A second
    // count of zero is left out of the comparison, or a one-track clip would end up with no
    // frames.
    for (const Case& c : {Case{100, 98, 98, 98}, Case{100, 0, 100, 0}, Case{90, 95, 90, 90}}) {
        FooterRecord f;
        f.frameCount[0] = c.a;
        f.frameCount[1] = c.b;
        f.audioCount = 7;
        ClipHeaderRecord r1, r2;
        HeaderVisitor visitor(&r1, &r2);
        ASSERT_TRUE(f.Accept(visitor));
        EXPECT_EQ(r1.frameCount, c.expectA);
        EXPECT_EQ(r2.frameCount, c.expectB);
        EXPECT_EQ(r2.audioBlockCount, 7u);
    }
}

TEST(MetadataBlob, OnlyTheKitsUuidBoxCarriesABlob) {
    // -1 leaves the identifier intact; 0 and 15 flip one bit in its first or last byte, so a
    // comparison that stops short at either end is caught.
    for (int flip : {-1, 0, 15}) {
        Bytes box;
        // The box size covers the 8-byte header, the 16-byte identifier and 20 bytes of tags. Only
        // those last 20 are expected in the blob.
        Put32(box, 8 + 16 + 20);
        box.insert(box.end(), {'u', 'u', 'i', 'd'});
        box.insert(box.end(), Atoms::kMetadataUuid, Atoms::kMetadataUuid + 16);
        if (flip >= 0) box[8 + flip] ^= 1;
        for (int i = 0; i < 20; ++i) box.push_back(static_cast<uint8_t>(i));
        ByteBuffer b(box.data(), static_cast<uint32_t>(box.size()));
        ByteSource source;
        source.Attach(b);
        AtomCursor cursor(source);
        ASSERT_TRUE(cursor.ReadHeader());
        auto blob = MetadataBlob::FromCursor(cursor);
        if (flip >= 0) {
            EXPECT_EQ(blob, nullptr);
        } else {
            ASSERT_NE(blob, nullptr);
            EXPECT_EQ(blob->Tags().Size(), 20u);
            EXPECT_EQ(blob->Tags().Data()[19], 19);
        }
    }
}

TEST(FrameRecord, TheFourForms) {
    // Form 3: a whole "RDI1" atom; form 2: its payload.
    Bytes rdi(96, 0);
    // Positions here count from the start of the whole atom, so payload byte 0, the major version,
    // is at 8. The four size bytes stay zero, and the record must still parse.
    std::memcpy(rdi.data() + 4, "RDI1", 4);
    rdi[8] = 5;
    rdi[10] = 'R';
    rdi[11] = '2';
    rdi[14] = 12;
    rdi[79] = 42;   // frame number, low word
    rdi[87] = 200;  // width
    rdi[95] = 6;    // tag block length
    for (int i = 0; i < 6; ++i) rdi.push_back(static_cast<uint8_t>(0x40 + i));
    // The six tag bytes fill 96 to 101 and zeros run on to 128, so the picture starts at 128 in
    // the whole atom and at 120 in the bare payload. The position check below fails if the padding
    // is not skipped.
    rdi.resize(96 + 32, 0);
    rdi.insert(rdi.end(), {0xAB, 0xCD});  // picture
    for (int form : {3, 2}) {
        Bytes in = form == 3 ? rdi : Bytes(rdi.begin() + 8, rdi.end());
        ByteBuffer b(in.data(), static_cast<uint32_t>(in.size()));
        auto r = FrameRecord::Create(b);
        ASSERT_NE(r, nullptr) << form;
        EXPECT_EQ(r->major, 5);
        EXPECT_EQ(r->frameNumber, 42u);
        EXPECT_EQ(r->width, 200u);
        ASSERT_NE(r->blob, nullptr);
        EXPECT_EQ(r->blob->Tags().Size(), 6u);
        EXPECT_EQ(b.Data()[b.Position()], 0xAB);  // positioned at the picture
    }
    // Form 1: a whole "VEDV" atom of major 4; form 4: its payload.
    Bytes vedv(36, 0);
    std::memcpy(vedv.data() + 4, "VEDV", 4);
    vedv[15] = 9;  // frame number
    vedv[16] = 4;
    vedv[35] = 3;  // tag block length
    // Three tag bytes and then the picture at once: this layout has no padding after the tags.
    vedv.insert(vedv.end(), {1, 2, 3, 0xEF});
    for (int form : {1, 4}) {
        Bytes in = form == 1 ? vedv : Bytes(vedv.begin() + 8, vedv.end());
        ByteBuffer b(in.data(), static_cast<uint32_t>(in.size()));
        auto r = FrameRecord::Create(b);
        ASSERT_NE(r, nullptr) << form;
        EXPECT_EQ(r->major, 4);
        EXPECT_EQ(r->frameNumber, 9u);
        EXPECT_EQ(b.Data()[b.Position()], 0xEF);
    }
    Bytes bad = vedv;
    bad[16] = 6;  // no form takes major 6
    ByteBuffer b(bad.data(), static_cast<uint32_t>(bad.size()));
    EXPECT_EQ(FrameRecord::Create(b), nullptr);
    Bytes longTags = vedv;
    // The atom is 40 bytes long, while tags of 200 bytes from byte 36 would run to 236.
    longTags[35] = 200;  // tag block past the end of the frame
    ByteBuffer c(longTags.data(), static_cast<uint32_t>(longTags.size()));
    EXPECT_EQ(FrameRecord::Create(c), nullptr);
}

TEST(AudioDescription, BothGenerations) {
    Bytes second(120 + 32, 0);
    second[0] = 5;
    second[2] = 'R';
    second[3] = '2';
    second[79] = 0x0F;  // channel word: one channel
    // 0xBB80 is 48000.
    second[82] = 0xBB;  // sample rate 48000
    second[83] = 0x80;
    second[84] = 24;
    ByteBuffer b(second.data(), static_cast<uint32_t>(second.size()));
    auto r = AudioDescription::Create(b, 0x500, -1, 3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->sampleRate, 48000u);
    EXPECT_EQ(r->sampleSize, 24u);
    EXPECT_EQ(r->channelMask, 0x7u);  // filled up to the three channels of the clip
    second[2] = 'X';
    EXPECT_EQ(AudioDescription::Create(b, 0x500, -1, 3), nullptr);

    // Version 0x300 selects this shorter layout, with the low bytes of the sample rate at 6 and 7
    // instead of 82 and 83.
    Bytes first(28, 0);
    first[6] = 0xBB;
    first[7] = 0x80;
    first[16] = 0x3;
    first[17] = 32;
    first[18] = 3;
    ByteBuffer c(first.data(), static_cast<uint32_t>(first.size()));
    r = AudioDescription::Create(c, 0x300, -1, 2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->sampleRate, 48000u);
    EXPECT_EQ(r->channelMask, 3u);
    first[18] = 7;
    EXPECT_EQ(AudioDescription::Create(c, 0x300, -1, 2), nullptr);
}

TEST(FooterRecord, AuxiliaryIndexInTheLastBlockIsDropped) {
    for (uint32_t rixBlock : {1u, 2u}) {
        // A 3-block source: the footer fills the last block; "RIX" at block 1 or in the footer.
        Bytes file(3 * 4096, 0);
        Bytes footer;
        // 80 bytes come before the entries, each of the two entries takes 24, and the closing tag
        // length takes 2: 130 in all.
        Put32(footer, 82 + 24 + 24);
        footer.insert(footer.end(), {'R', 'E', 'O', 'B'});
        footer.resize(68, 0);
        Put32(footer, 3 * 4096);
        Put32(footer, 0);
        footer.insert(footer.end(), {1, 0, 1, 1});
        footer.insert(footer.end(), {'r', 'd', 'i', '1'});
        Put32(footer, 1);
        Put32(footer, 500);
        Put32(footer, 4);
        footer.resize(footer.size() + 8, 0);
        footer.insert(footer.end(), {'a', 'u', 'x', '1'});
        // Index positions are stored as numbers of 4096-byte blocks, so 1 means offset 4096 and 2
        // is the block where the footer itself starts.
        Put32(footer, rixBlock);
        Put32(footer, 300);
        Put32(footer, 6);
        footer.resize(footer.size() + 8, 0);
        Put16(footer, 0);
        std::memcpy(file.data() + 2 * 4096, footer.data(), footer.size());
        ByteBuffer b(file.data(), static_cast<uint32_t>(file.size()));
        ByteSource source;
        source.Attach(b);
        AtomCursor cursor(source);
        // The test does not move the cursor to the footer first; Create has to find it in the last
        // block.
        auto f = FooterRecord::Create(cursor, 0x500);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->frameCount[0], 4u);
        EXPECT_EQ(f->videoIndex[0], 4096u);
        // An index in the footer's own block loses both its count and its offset, but the footer
        // is still accepted and its video index kept.
        EXPECT_EQ(f->auxCount, rixBlock == 1 ? 6u : 0u);
        EXPECT_EQ(f->auxIndex, rixBlock == 1 ? 4096u : 0u);
    }
}
