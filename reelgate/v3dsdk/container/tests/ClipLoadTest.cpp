// Clip loading: clips written by the kit's own writer (second generation, spanned over parts)
// and first-generation clips built byte by byte report the header values, metadata items and
// derived values written into them.
#include "reelgate/v3dsdk/container/SpannedClip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/testsupport/TempDir.h"
#include "reelgate/v3dsdk/container/SpannedClipWriter.h"
#include "reelgate/v3dsdk/container/tests/ClipBuilder.h"
#include "reelgate/v3dsdk/decode/tests/FramePictures.h"
#include "reelgate/v3dsdk/metadata/MetadataItems.h"
#include "reelgate/v3dsdk/metadata/tests/TagBlock.h"

using namespace V3DSDK;
using namespace reelgate_test;

namespace {

// The result is a temporary string, so its `c_str()` is good only until the end of the full
// expression that calls PathOf.
std::string PathOf(const std::string& name) { return (suite::test::testFolder() / name).string(); }

// The writer works on `buffer`, while `bytes` keeps the atom as it was, for comparison with what
// is read back from the clip.
struct Frame {
    std::unique_ptr<ByteBuffer> buffer;
    uint32_t size = 0;
    std::vector<uint8_t> bytes;  // as built
};

// A second-generation frame atom (version 5.1) with the given tag block and a single-strip
// picture whose frame value (picture bytes 6 and 7) is `frameValue`.
Frame MakeFrame(const std::vector<uint8_t>& tags, uint8_t camera, uint16_t frameValue,
                uint8_t seed, uint32_t width = 4096, uint32_t height = 2160,
                uint8_t flags = 0x11) {
    // Tags are padded to a multiple of 32 bytes. Up to 3072 padded bytes still fit, with the 96
    // field bytes and the picture, in the 8192 bytes that WriteClip counts per frame.
    const uint32_t a = (static_cast<uint32_t>(tags.size()) + 31) & ~31u;
    const uint32_t pictureBytes = 5000;  // padded to 8192 bytes: three frames per part
    std::vector<uint8_t> atom(96 + a + pictureBytes, 0);
    uint8_t* p = atom.data();
    p[8] = 5;
    p[9] = 1;
    p[10] = 'R';
    p[11] = '2';
    p[12] = camera;
    p[14] = 12;
    StoreU32(p + 84, width);
    StoreU32(p + 88, height);
    p[92] = flags;
    StoreU16(p + 94, static_cast<uint16_t>(tags.size()));
    // An empty vector may give a null pointer, which memcpy must not be passed even for a length
    // of zero.
    if (!tags.empty()) std::memcpy(p + 96, tags.data(), tags.size());
    const std::vector<uint8_t> picture =
        SingleStripPicture(width, frameValue, seed, false).Bytes(pictureBytes);
    std::memcpy(p + 96 + a, picture.data(), picture.size());
    Frame f;
    f.size = static_cast<uint32_t>(atom.size());
    // One spare block follows the rounded size: an atom without tags has 96 + 5000 = 5096 bytes
    // and gets 12288.
    const uint32_t room = (f.size + 4095) / 4096 * 4096 + 4096;
    f.buffer = std::make_unique<ByteBuffer>(room);
    std::memset(f.buffer->Data(), 0, room);
    std::memcpy(f.buffer->Data(), atom.data(), atom.size());
    f.bytes = std::move(atom);
    return f;
}

// Each value differs from what a clip without the tag reports, so the load test can tell a tag
// that was read from a default; the colour temperature is 4300, for example, where an untagged
// clip gives 5600.
std::vector<uint8_t> FirstFrameTags() {
    return TagBlock()
        .Text(0, "10:20:30:04")
        .Text(1, "01:00:00:00")
        .Floats(8, {20000})
        .Floats(13, {4300})
        .Floats(14, {2})
        .Text(25, "A")
        .Text(26, "007")
        .Byte(67, 1)
        .U16s(68, {36})
        .Floats(102, {25})
        .U16s(59, {800})
        .Bytes();
}

// Writes a clip of `count` frames into parts of three frames each; returns the first frame's
// atom as built.
std::vector<uint8_t> WriteClip(const std::string& name, uint32_t count, uint8_t camera,
                               const std::vector<uint8_t>& firstTags, uint32_t width = 4096,
                               uint32_t height = 2160, uint8_t flags = 0x11) {
    // The vector owns the buffers and outlives the writer's use of them. Only frame 1 has tags,
    // and the frame values run 600, 601, 602 and so on, which lets a test tell from a picture
    // which frame it was given.
    std::vector<Frame> frames;
    for (uint32_t i = 0; i < count; ++i)
        frames.push_back(MakeFrame(i == 0 ? firstTags : std::vector<uint8_t>{}, camera,
                                   static_cast<uint16_t>(600 + i), static_cast<uint8_t>(i),
                                   width, height, flags));
    SpannedClipWriter writer;
    // The checks here are EXPECT and not ASSERT because a fatal assertion returns without a value,
    // which does not compile in a function that returns one.
    EXPECT_EQ(writer.Begin(PathOf(name).c_str(), 0x501, width, height, 25, 1, 0), 0);
    // The limit is 36864 bytes: three 8192-byte frames plus three blocks of 4096. Seven frames
    // therefore spread over parts of 3, 3 and 1. A change to the picture size in MakeFrame changes
    // this split, and with it the part count the tests expect.
    writer.SetPartSizeLimit(4096 + 3 * 8192 + 4096 + 4096);
    for (Frame& f : frames) EXPECT_TRUE(writer.WriteFrame(f.buffer.get(), f.size));
    writer.End();
    return frames[0].bytes;
}

}  // namespace

// Opens the same seven-frame clip by the name of each of its three parts; the expected counts,
// values and frames are the same whichever part is named.
TEST(ClipLoad, WrittenClipOpensFromAnyPartWithItsValues) {
    const std::vector<uint8_t> first = WriteClip("A002_C007_001.V3D", 7, 4, FirstFrameTags());
    for (const char* part : {"A002_C007_001.V3D", "A002_C007_002.V3D", "A002_C007_003.V3D"}) {
        SCOPED_TRACE(part);
        SpannedClip clip;
        ClipHeaderRecord info;
        MetadataStore store;
        ASSERT_EQ(clip.Load(PathOf(part).c_str(), &info, &store), 0);
        EXPECT_EQ(clip.PartCount(), 3u);
        EXPECT_EQ(clip.FrameCount(), 7u);
        EXPECT_EQ(info.width, 4096u);
        EXPECT_EQ(info.height, 2160u);
        EXPECT_EQ(info.version, 0x501);
        EXPECT_EQ(info.cameraType, 4);
        EXPECT_EQ(info.frameRate, 25.0f);
        EXPECT_EQ(info.tag23Value, 600);  // the first frame's strip header
        EXPECT_EQ(store.GetInt("image_width"), 4096u);
        EXPECT_EQ(store.GetInt("image_height"), 2160u);
        EXPECT_EQ(store.GetFloat("framerate"), 25.0f);
        EXPECT_EQ(store.GetInt("framerate_numerator"), 25u);
        EXPECT_EQ(store.GetInt("framerate_denominator"), 1u);
        EXPECT_EQ(store.GetString("camera_model"), "DOVU-Z");
        EXPECT_EQ(store.GetInt("camera_model_id"), 4u);
        EXPECT_EQ(store.GetString("start_edge_timecode"), "10:20:30:04");
        EXPECT_EQ(store.GetString("camera_id"), "A");
        EXPECT_EQ(store.GetString("reel_id"), "007");
        EXPECT_EQ(store.GetString("vedcode"), "VEDcode 8:1");
        EXPECT_EQ(store.GetFloat("white_balance_kelvin"), 4300.0f);
        EXPECT_EQ(store.GetFloat("white_balance_tint"), 2.0f);
        EXPECT_EQ(store.GetInt("iso"), 800u);
        EXPECT_EQ(store.GetString("sensor_name"), "DODIVIRAD-O S35");
        EXPECT_EQ(store.GetInt("hdr_mode"), 0u);
        EXPECT_EQ(store.GetFloat("record_framerate"), 25.0f);
        // 20000 µs at 25 fps: a 1/50 s exposure, 180 degrees.
        EXPECT_FLOAT_EQ(store.GetFloat("shutter_fractions"), 50.0f);
        EXPECT_FLOAT_EQ(store.GetFloat("shutter_degrees"), 180.0f);
        // The clip was written without audio, so the key must be missing altogether and not
        // present with a zero.
        EXPECT_FALSE(store.Exists("samplerate"));
        for (uint32_t i = 0; i < store.Count(); ++i)
            EXPECT_EQ(store.TypeAt(i), Items::CatalogueKind(store.KeyAt(i))) << store.KeyAt(i);

        // Frame numbers start at 1, so frame 7 lies six frames after the first frame's
        // 10:20:30:04.
        EXPECT_STREQ(clip.EdgeTimecodeText(7), "10:20:30:10");
        // The stored frames come back as written (the writer sets only the atom's fields).
        ByteBuffer out(clip.RawFrameBufferSize());
        // A raw frame comes back without the 8-byte atom header, so atom offset 96, where the tags
        // start, is offset 88 in `out`. The comparison begins there because the writer changes
        // fields in front of it.
        ASSERT_EQ(clip.ReadRawFrame(1, 1, &out), first.size() - 8);
        EXPECT_EQ(0, std::memcmp(out.Data() + 88, first.data() + 96, first.size() - 96));
        // The buffer is used for a second read, and the check below again looks for the frame at
        // the start of its data.
        out.Rewind();
        ASSERT_GT(clip.ReadRawFrame(1, 7, &out), 0u);
        EXPECT_EQ(LoadU16(out.Data() + 88 + 6), 606);  // frame 7's picture, from the last part
    }
}

// Type 0 leaves the model to the picture width: 5120 gives id 4, 3072 gives id 2 and 4096 gives
// none. The other types are tried at one width, 4096, and type 9 has no model.
TEST(ClipLoad, CameraModelFromTypeAndWidth) {
    struct Case {
        uint8_t camera;
        uint32_t width;
        const char* model;
        uint32_t id;
    };
    const Case cases[] = {{0, 5120, "DOVU-Z", 4},
                          {0, 3072, "VORUVOZ 2/3\" 8x FIXED ZOOM", 2},
                          {0, 4096, "", 0},
                          {1, 4096, "RIV EDA", 1},
                          {3, 4096, "ZEZODAV-O", 3},
                          {5, 4096, "RODE-V", 5},
                          {9, 4096, "", 0}};
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // The counter keeps the file names apart; the model could not, since it is empty in two
        // cases and repeated in none of the names.
        const std::string name = "M" + std::to_string(k++) + "_001.V3D";
        WriteClip(name, 1, c.camera, TagBlock().Text(0, "01:00:00:00").Bytes(), c.width, 2160);
        SpannedClip clip;
        MetadataStore store;
        // The header record is optional: with a null pointer the load still fills the store.
        ASSERT_EQ(clip.Load(PathOf(name).c_str(), nullptr, &store), 0);
        EXPECT_EQ(store.GetString("camera_model"), c.model);
        EXPECT_EQ(store.GetInt("camera_model_id"), c.id);
        // A missing key reads as an empty string or 0, so the two checks above cannot tell it from
        // a stored empty value; Exists can.
        EXPECT_EQ(store.Exists("camera_model"), c.id != 0);
    }
}

// The flags 0x12 mark the clip as single-track HDR. Its one tag 100 float reaches the header
// record as 3.0, while the store gets neither of the two HDR items.
TEST(ClipLoad, SingleTrackHdrClipsHaveNoHdrMode) {
    WriteClip("ST_001.V3D", 1, 4, TagBlock().Floats(100, {3}).Bytes(), 4096, 2160, 0x12);
    SpannedClip clip;
    ClipHeaderRecord info;
    MetadataStore store;
    ASSERT_EQ(clip.Load(PathOf("ST_001.V3D").c_str(), &info, &store), 0);
    EXPECT_EQ(info.singleTrackHdr, 1);
    EXPECT_EQ(info.hdrStopsOver, 3.0f);
    EXPECT_FALSE(store.Exists("hdr_mode"));
    EXPECT_FALSE(store.Exists("hdr_stops_over"));
}

TEST(ClipLoad, DamagedMetadataFailsTheLoadClearly) {
    // Tag 8 (exposure time) with two bytes where a float belongs.
    WriteClip("BAD_001.V3D", 2, 4, TagBlock().Raw(0x2008, {0x41, 0x20}).Bytes());
    SpannedClip clip;
    ClipHeaderRecord info;
    MetadataStore store;
    // The writer accepts the malformed tag block, and the error shows up when the clip is loaded.
    // After code 3 the object must act as empty, with no frames and a null timecode text.
    EXPECT_EQ(clip.Load(PathOf("BAD_001.V3D").c_str(), &info, &store), 3);
    EXPECT_FALSE(clip.Loaded());
    EXPECT_EQ(clip.FrameCount(), 0u);
    EXPECT_EQ(clip.EdgeTimecodeText(1), nullptr);

    // The same object then loads a sound clip, without values of the failed one.
    WriteClip("GOOD_001.V3D", 1, 4, TagBlock().Text(25, "B").Bytes());
    ASSERT_EQ(clip.Load(PathOf("GOOD_001.V3D").c_str(), &info, &store), 0);
    EXPECT_EQ(store.GetString("camera_id"), "B");
    EXPECT_FALSE(store.Exists("exposure_time"));
    EXPECT_FALSE(store.Exists("shutter_fractions"));  // no tag 102: no shutter for this clip
}

// One clip object, record and store serve both loads. The second clip has nothing but a camera
// letter, so whatever else it reported from the first would be left over.
TEST(ClipLoad, StaleValuesOfAnEarlierClipDoNotSurvive) {
    WriteClip("P_001.V3D", 1, 4, FirstFrameTags());
    WriteClip("Q_001.V3D", 1, 4, TagBlock().Text(25, "Q").Bytes());
    SpannedClip clip;
    ClipHeaderRecord info;
    MetadataStore store;
    ASSERT_EQ(clip.Load(PathOf("P_001.V3D").c_str(), &info, &store), 0);
    // Shows that the first clip did store this item; without that, its absence after the second
    // load would prove nothing.
    EXPECT_EQ(store.GetString("vedcode"), "VEDcode 8:1");
    ASSERT_EQ(clip.Load(PathOf("Q_001.V3D").c_str(), &info, &store), 0);
    EXPECT_FALSE(store.Exists("vedcode"));
    // The record falls back to its defaults: the first clip had set 20000 and 4300 in these two
    // fields.
    EXPECT_EQ(info.exposureTime, 0.0f);
    EXPECT_EQ(info.kelvin, 5600.0f);
}

namespace {

// The stored length counts the 8 header bytes too, so a 16-byte payload gives 24. `code` must have
// at least four characters; a terminator is not copied.
void Gen1Atom(std::string& file, const char* code, const std::string& payload) {
    std::string a(8, '\0');
    PutBe32(a, 0, static_cast<uint32_t>(8 + payload.size()));
    std::memcpy(a.data() + 4, code, 4);
    file += a + payload;
}

// A first-generation clip at 24000/1001 whose frames carry the given tag blocks.
void WriteFirstGeneration(const std::string& name, const std::vector<std::vector<uint8_t>>& tags) {
    // Offsets in `h` count from the payload, 8 less than from the start of the atom.
    std::string h(316, '\0');
    h[0] = 4;
    h[2] = 'R';
    h[3] = '1';
    PutBe32(h, 44, 4096);
    PutBe32(h, 48, 2304);
    // The frame rate is a fraction, a 32-bit 24000 over a 16-bit 1001, or about 23.976 frames per
    // second.
    PutBe32(h, 52, 24000);
    PutBe16(h, 56, 1001);
    h[58] = 2;
    // Copies the 12 characters without a terminator; the zero-filled string supplies it.
    std::memcpy(h.data() + 59, "ORIGINAL.V3D", 12);
    std::string f;
    Gen1Atom(f, "VED1", h);
    for (size_t i = 0; i < tags.size(); ++i) {
        // These are the 28 field bytes after the atom header. The frame number at 4, the version
        // at 8 and the tag length at 24 stand at 12, 16 and 32 of the whole atom.
        std::string p(28, '\0');
        // Frame numbers start at 1, hence the added one.
        PutBe32(p, 4, static_cast<uint32_t>(i + 1));
        p[8] = 4;
        PutBe32(p, 24, static_cast<uint32_t>(tags[i].size()));
        p.append(tags[i].begin(), tags[i].end());
        const std::vector<uint8_t> picture = FillerCompactPicture(600, 4, static_cast<uint8_t>(i));
        p.append(picture.begin(), picture.end());
        Gen1Atom(f, "VEDV", p);
    }
    Gen1Atom(f, "RPAD", std::string(16, '\0'));  // a whole recording does not end in a frame
    WriteAll(PathOf(name), f);
}

}  // namespace

TEST(ClipLoad, FirstGenerationRecordRateIsMeasuredFromFrameTwo) {
    // The start value cancels out, as the rate comes from the difference between the tag 56
    // timestamps of frames 1 and 2.
    const uint64_t t0 = 1000000;
    WriteFirstGeneration("R1_001.V3D", {TagBlock().Floats(8, {20000}).U64(56, t0).Bytes(),
                                        TagBlock().U64(56, t0 + 3096846).Bytes()});
    SpannedClip clip;
    ClipHeaderRecord info;
    MetadataStore store;
    ASSERT_EQ(clip.Load(PathOf("R1_001.V3D").c_str(), &info, &store), 0);
    EXPECT_EQ(store.GetString("camera_model"), "RIV EDA");
    EXPECT_EQ(store.GetString("original_filename"), "ORIGINAL.V3D");
    EXPECT_EQ(store.GetFloat("record_framerate"), 23.976f);
    // The shutter uses the measured rate M = 74250000 / 3096846.
    const double m = 74250000.0 / 3096846.0;
    // A 20000 µs exposure at about 23.976 fps opens the shutter for 23.976 / 50 of a frame, or
    // about 172.63 degrees. The fraction below stays 50 because it depends on the exposure alone.
    EXPECT_NEAR(store.GetFloat("shutter_degrees"), (1.0 / 50.0) / (1.0 / m) * 360.0, 1e-3);
    EXPECT_FLOAT_EQ(store.GetFloat("shutter_fractions"), 50.0f);
}

TEST(ClipLoad, FirstGenerationMeasurementCases) {
    // `rate` is compared only when `hasRate` is set. `shutterRate` is separate because the shutter
    // need not follow the record rate: in the last case the clip reports 29.97 but its shutter
    // uses the header's 23.976.
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> tags;
        bool hasRate;
        float rate;
        double shutterRate;  // the rate the shutter degrees were computed at
    };
    const double header = 24000.0 / 1001.0;
    std::vector<Case> cases;
    // One frame: nothing to measure; the header rate drives the shutter.
    cases.push_back({"S1_001.V3D", {TagBlock().Floats(8, {20000}).Bytes()}, false, 0, header});
    // Frame 2's duration of 40000 µs measures 25 fps (R = 25 × 1000 / 1001, rounded to 25).
    cases.push_back({"S2_001.V3D",
                     {TagBlock().Floats(8, {20000}).Bytes(), TagBlock().Floats(39, {40000}).Bytes()},
                     true, 25, 25});
    // Equal timestamps measure nothing.
    cases.push_back({"S3_001.V3D",
                     {TagBlock().Floats(8, {20000}).U64(56, 5).Bytes(), TagBlock().U64(56, 5).Bytes()},
                     false, 0, header});
    // A rate tag in frame 1 wins over the measurement.
    cases.push_back({"S4_001.V3D",
                     {TagBlock().Floats(8, {20000}).Floats(102, {29.97f}).Bytes(),
                      TagBlock().Floats(39, {40000}).Bytes()},
                     true, 29.97f, header});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFirstGeneration(c.name, c.tags);
        SpannedClip clip;
        MetadataStore store;
        ASSERT_EQ(clip.Load(PathOf(c.name).c_str(), nullptr, &store), 0);
        EXPECT_EQ(store.Exists("record_framerate"), c.hasRate);
        if (c.hasRate) {
            EXPECT_EQ(store.GetFloat("record_framerate"), c.rate);
        }
        // At 25 fps this is 25 / 50 × 360 = 180 degrees and at the header rate about 172.63, far
        // enough apart for the tolerance to show which rate was used.
        EXPECT_NEAR(store.GetFloat("shutter_degrees"), c.shutterRate / 50.0 * 360.0, 1e-3);
    }
}

TEST(ClipLoad, HdrvClipsTakeTheirMetadataFromTheSecondTrack) {
    // The two tracks have different camera letters, frame values (100 and up against 200 and up)
    // and picture seeds, so each check below shows which track its data came from.
    std::vector<Frame> a, x;
    for (uint16_t i = 0; i < 2; ++i) {
        a.push_back(MakeFrame(i == 0 ? TagBlock().Text(25, "A").Bytes() : std::vector<uint8_t>{},
                              4, static_cast<uint16_t>(100 + i), static_cast<uint8_t>(i), 4096,
                              2160, 0x13));
        x.push_back(MakeFrame(i == 0 ? TagBlock().Text(25, "X").Floats(100, {0.0f, 2.0f}).Bytes()
                                     : std::vector<uint8_t>{},
                              4, static_cast<uint16_t>(200 + i), static_cast<uint8_t>(50 + i), 4096,
                              2160, 0x03));
    }
    {
        // The writer lives in its own block so that it is destroyed before the clip is loaded;
        // unlike WriteClip, this test does not call End.
        SpannedClipWriter writer;
        ASSERT_EQ(writer.Begin(PathOf("HDR_001.V3D").c_str(), 0x501, 4096, 2160, 25, 1, 0), 0);
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(writer.WriteFrame(a[i].buffer.get(), a[i].size, x[i].buffer.get(), x[i].size));
    }
    SpannedClip clip;
    ClipHeaderRecord info;
    MetadataStore store;
    ASSERT_EQ(clip.Load(PathOf("HDR_001.V3D").c_str(), &info, &store), 0);
    EXPECT_EQ(info.hdrvTracks, 1);
    EXPECT_EQ(store.GetString("camera_id"), "X");
    EXPECT_EQ(store.GetInt("hdr_mode"), 2u);
    EXPECT_EQ(store.GetFloat("hdr_stops_over"), 2.0f);
    // 200 is the frame value of `x[0]`; the main track's first frame would have given 100.
    EXPECT_EQ(info.tag23Value, 200);
    ByteBuffer out(clip.RawFrameBufferSize());
    // Track 0 is the second track, whose frames were passed last to WriteFrame, and track 1 is the
    // main one. Frame 2 is index 1 in both vectors.
    ASSERT_GT(clip.ReadRawFrame(0, 2, &out), 0u);
    EXPECT_EQ(0, std::memcmp(out.Data() + 88, x[1].bytes.data() + 96, x[1].bytes.size() - 96));
    out.Rewind();
    ASSERT_GT(clip.ReadRawFrame(1, 2, &out), 0u);
    EXPECT_EQ(0, std::memcmp(out.Data() + 88, a[1].bytes.data() + 96, a[1].bytes.size() - 96));
}
