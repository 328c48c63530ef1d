/*
 * Feeds hand-built tag blocks to ParseMetadataBlock and checks its two outputs, the fields of the
 * ClipHeaderRecord and the items of the MetadataStore. Record prepares a header, TagBlock
 * assembles the tags, and Parse joins buffer, source and cursor before running the parser. The
 * header's version and camera type select among the rules, so they must be set before parsing, and
 * several tables repeat one tag at different versions. Some tests pass a null store because they
 * look only at the record.
 */
#include "reelgate/v3dsdk/metadata/MetadataBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reelgate/v3dsdk/io/ByteSource.h"
#include "reelgate/v3dsdk/metadata/MetadataItems.h"
#include "reelgate/v3dsdk/metadata/tests/TagBlock.h"

using namespace V3DSDK;
using reelgate_test::TagBlock;

namespace {

// The identifier is filled with a non-zero pattern by default, so a test that wants a computed one
// has to clear those 16 bytes itself before parsing.
ClipHeaderRecord Record(uint32_t width = 4096, uint32_t height = 2160, uint16_t version = 0x501) {
    ClipHeaderRecord r;
    r.width = width;
    r.height = height;
    r.version = version;
    r.frameRate = 25;
    r.rateNumerator = 25;
    r.cameraType = 4;
    std::memset(r.clipIdentifier, 0x11, 16);  // supplied: no digest
    return r;
}

// The byte vector has to stay alive until parsing ends, since the buffer is built on its storage.
// ASSERT_EQ needs a function returning void and leaves only this helper when it fails; the calling
// test goes on to its own checks.
void Parse(ClipHeaderRecord& r, MetadataStore* store, const TagBlock& block) {
    std::vector<uint8_t> bytes = block.Bytes();
    ByteBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ByteSource source;
    source.Attach(buffer);
    TagCursor cursor(source);
    ASSERT_EQ(ParseMetadataBlock(r, store, cursor, r.version), 0);
}

// Writes the high half of each byte first, so 0x1F becomes "1f", the usual way to print a digest.
std::string Hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

}  // namespace

TEST(MetadataBlock, VedcodeNamesByGeneration) {
    struct Case {
        uint16_t version, r;
        const char* name;
    };
    // The number 36 is named 9:1 at 0x400 but 8:1 at 0x501, so the names depend on the version. A
    // number without a name, such as 50, reads as empty text, yet the record still receives the
    // raw number.
    const Case cases[] = {{0x400, 36, "VEDcode 9:1 (VEDcode 36)"},
                          {0x400, 28, "VEDcode 10:1 (VEDcode 28)"},
                          {0x400, 42, "VEDcode 7.5:1 (VEDcode 42)"},
                          {0x400, 50, ""},
                          {0x501, 36, "VEDcode 8:1"},
                          {0x501, 28, "VEDcode 10:1"},
                          {0x501, 0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.r);
        ClipHeaderRecord r = Record(4096, 2160, c.version);
        MetadataStore s;
        Parse(r, &s, TagBlock().U16s(68, {c.r}));
        EXPECT_EQ(s.GetString("vedcode"), c.name);
        EXPECT_EQ(r.vedcode, c.r);
    }
}

TEST(MetadataBlock, Version0x500KeepsOnlyItsTagsAndSwapsFloats) {
    ClipHeaderRecord r = Record(4096, 2160, 0x500);
    MetadataStore s;
    TagBlock b;
    // Read from the last byte to the first this is 0x45AF0000, the float 5600. Raw is used so that
    // the test fixes the byte order itself.
    b.Raw(0x200D, {0x00, 0x00, 0xAF, 0x45});  // Kelvin, stored little-endian
    b.Floats(17, {0.5f});                     // brightness: not kept at this version
    b.Byte(43, 1);
    Parse(r, &s, b);
    EXPECT_EQ(r.kelvin, 5600.0f);
    EXPECT_EQ(s.GetFloat("white_balance_kelvin"), 5600.0f);
    EXPECT_FALSE(s.Exists("brightness"));
    EXPECT_EQ(r.gammaCode, 2);
    EXPECT_EQ(r.sensorType, 5);
    EXPECT_EQ(r.colourVersion, 3);
}

TEST(MetadataBlock, StartTimecodes) {
    ClipHeaderRecord r = Record();
    MetadataStore s;
    // The first text has ten characters, one too few, so the item falls back to 01:00:00:00 while
    // the record keeps the text as it was read.
    Parse(r, &s, TagBlock().Text(0, "10:00:00:0").Text(1, "02:03:04:05"));
    EXPECT_EQ(s.GetString("start_edge_timecode"), "01:00:00:00");
    EXPECT_STREQ(r.edgeTimecodeText, "10:00:00:0");
    EXPECT_EQ(s.GetString("start_absolute_timecode"), "02:03:04:05");

    // First-generation clips are strict: ';' spellings are accepted and printed with colons.
    ClipHeaderRecord r1 = Record(4096, 2304, 0x400);
    r1.cameraType = 0x5231;
    r1.frameRate = 29.97f;
    // The second text mixes ':' and ';', which strict reading refuses, so it falls back to the
    // default. The store still holds the items of the first parse, so the checks also show that
    // they are replaced.
    Parse(r1, &s, TagBlock().Text(0, "11;22;33;04").Text(1, "11:22;33:04"));
    EXPECT_EQ(s.GetString("start_edge_timecode"), "11:22:33:04");
    EXPECT_EQ(s.GetString("start_absolute_timecode"), "01:00:00:00");
}

TEST(MetadataBlock, TagValuesAndItems) {
    ClipHeaderRecord r = Record();
    MetadataStore s;
    TagBlock b;
    b.Floats(8, {20000}).Floats(15, {0.25f}).Floats(16, {1.4f}).Floats(19, {0.1f});
    b.Floats(20, {2}).Floats(21, {1, 1.5f, 2});
    b.U16s(23, {0}).Text(25, "A").Text(26, "B12").Text(27, "C345").Text(35, "20240101");
    b.Text(36, "120000").Text(37, "3.1.4").Byte(38, 0).Byte(45, 2).Byte(46, 1);
    b.Text(48, "2024-01-01").Floats(53, {0, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 1});
    // The 64-bit value needs more than 32 bits, so a reader that cut it short would yield
    // 0x23456789 and fail the timestamp check.
    b.U64(56, 0x123456789ull).U16s(59, {1250}).Floats(71, {0.5f}).Byte(73, 3).Floats(74, {0.2f});
    b.Byte(77, 3).Floats(102, {59.94f});
    Parse(r, &s, b);
    EXPECT_EQ(s.GetFloat("exposure_time"), 20000.0f);
    // The tag carries the distance from neutral: 0.25 in the block becomes a saturation of 1.25.
    EXPECT_EQ(s.GetFloat("saturation"), 1.25f);
    EXPECT_FLOAT_EQ(r.exposureCompensation, 1.0f);
    EXPECT_FLOAT_EQ(s.GetFloat("exposure_compensation"), 1.0f);
    EXPECT_EQ(s.GetFloat("contrast"), 0.1f);
    // Tag 20 multiplies each of the three values in tag 21: 2 × 1, 2 × 1.5 and 2 × 2 give 2, 3 and
    // 4.
    EXPECT_EQ(s.GetFloat("digital_gain_red"), 2.0f);
    EXPECT_EQ(s.GetFloat("digital_gain_green"), 3.0f);
    EXPECT_EQ(s.GetFloat("digital_gain_blue"), 4.0f);
    EXPECT_EQ(r.tag23Value, 50u);
    EXPECT_EQ(s.GetString("camera_id"), "A");
    EXPECT_EQ(s.GetString("reel_id"), "B12");
    EXPECT_EQ(s.GetString("clip_id"), "C34");  // three characters fit the field
    EXPECT_EQ(s.GetString("local_date"), "20240101");
    EXPECT_EQ(s.GetString("local_time"), "120000");
    EXPECT_EQ(s.GetString("camera_firmware_version"), "3.1.4");
    // GetInt would also give 0 for a missing item, but a block without this tag stores 1, so 0
    // here does come from the tag.
    EXPECT_EQ(s.GetInt("user_timecode_preference"), 0u);
    EXPECT_EQ(r.userTimecodePreference, 0u);
    EXPECT_EQ(s.GetInt("genlock_setting"), 2u);
    EXPECT_EQ(s.GetString("gmt_date"), "2024-01-01");
    // The ten floats are x, y pairs from black to white: the fifth, 0.4, is the x of the middle
    // point and the tenth, 1, is the y of the white point.
    EXPECT_EQ(s.GetFloat("user_curve_white_y"), 1.0f);
    EXPECT_EQ(s.GetFloat("user_curve_mid_x"), 0.4f);
    EXPECT_EQ(r.timestamp, 0x123456789ull);
    // The tag says 1250 and the item says 1280: the stored ISO is moved to a neighbouring step
    // instead of being copied.
    EXPECT_EQ(s.GetInt("iso"), 1280u);
    EXPECT_EQ(r.isoPresent, 1u);
    EXPECT_EQ(s.GetFloat("flut_control"), 0.5f);
    // The lowest bit of tag 73 is the horizontal flip and the bits above it, shifted down, are the
    // vertical one. 3 gives 1 and 1; 6, in the next test, gives 0 and 3.
    EXPECT_EQ(s.GetInt("flip_horizontal"), 1u);
    EXPECT_EQ(s.GetInt("flip_vertical"), 1u);
    EXPECT_EQ(s.GetFloat("shadow"), 0.2f);
    EXPECT_EQ(s.GetInt("linked_camera_setup"), 3u);
    // Tag 77 feeds both this item and linked_camera_setup. When tag 93 is also present, its value
    // is the one stored here, as a row of the next test shows.
    EXPECT_EQ(s.GetInt("stereo_setup"), 3u);
    EXPECT_EQ(s.GetFloat("record_framerate"), 59.94f);
    EXPECT_EQ(r.recordFrameRate, 59.94f);
    // Every item stored has the kind the catalogue gives it.
    for (uint32_t i = 0; i < s.Count(); ++i)
        EXPECT_EQ(s.TypeAt(i), Items::CatalogueKind(s.KeyAt(i))) << s.KeyAt(i);
}

TEST(MetadataBlock, SmallRulesOfSingleTags) {
    struct Case {
        TagBlock block;
        uint16_t version;
        const char* item;
        float value;
    };
    std::vector<Case> cases;
    cases.push_back({TagBlock().Byte(73, 6), 0x501, "flip_horizontal", 0});
    cases.push_back({TagBlock().Byte(73, 6), 0x501, "flip_vertical", 3});
    // At 0x400 the rates 59.94 and 47.952 become the whole numbers 60 and 48, but 23.976 is left
    // alone. At 0x501 the value 47.952 becomes 47.95.
    cases.push_back({TagBlock().Floats(102, {59.94f}), 0x400, "record_framerate", 60});
    cases.push_back({TagBlock().Floats(102, {23.976f}), 0x400, "record_framerate", 23.976f});
    cases.push_back({TagBlock().Floats(102, {47.952f}), 0x501, "record_framerate", 47.95f});
    cases.push_back({TagBlock().Floats(102, {47.952f}), 0x400, "record_framerate", 48});
    // An empty block still yields items: this row and the ISO row below fix the defaults used when
    // the tag is missing.
    cases.push_back({TagBlock(), 0x501, "user_timecode_preference", 1});
    cases.push_back({TagBlock().Byte(93, 1).Byte(77, 3), 0x501, "stereo_setup", 1});
    cases.push_back({TagBlock(), 0x501, "iso", 320});
    for (Case& c : cases) {
        SCOPED_TRACE(c.item);
        ClipHeaderRecord r = Record(4096, 2160, c.version);
        MetadataStore s;
        Parse(r, &s, c.block);
        // An integer item answers GetFloat with its converted value, so one float column can serve
        // items of either kind.
        EXPECT_EQ(s.GetFloat(c.item), c.value);
    }
}

TEST(MetadataBlock, HdrStopsOverWithItsOptionalSecondValue) {
    ClipHeaderRecord r = Record();
    Parse(r, nullptr, TagBlock().Floats(100, {0.0f, 2.0f}));
    EXPECT_EQ(r.hdrStopsOver, 2.0f);
    // The record still holds 2 from the parse before, so expecting 0 shows that the field is
    // written again even when the second value is missing.
    Parse(r, nullptr, TagBlock().Floats(100, {0.0f}));
    EXPECT_EQ(r.hdrStopsOver, 0.0f);
    Parse(r, nullptr, TagBlock().Floats(100, {3.0f}));
    EXPECT_EQ(r.hdrStopsOver, 3.0f);
}

// Each payload ends before its value does: two bytes for a four-byte float, none for a single
// byte, three numbers where a rectangle needs four. The parser reports this by throwing and not
// through its return value.
TEST(MetadataBlock, ShortPayloadAbortsTheParse) {
    for (TagBlock b : {TagBlock().Raw(0x2008, {1, 2}), TagBlock().Raw(0x3000 | 45, {}),
                       TagBlock().U16s(55, {1, 2, 3})}) {
        std::vector<uint8_t> bytes = b.Bytes();
        ByteBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
        ByteSource source;
        source.Attach(buffer);
        TagCursor cursor(source);
        ClipHeaderRecord r = Record();
        MetadataStore s;
        EXPECT_THROW(ParseMetadataBlock(r, &s, cursor, r.version), BufferOverrun);
    }
    // A short text is no error: it is what was there.
    ClipHeaderRecord r = Record();
    MetadataStore s;
    Parse(r, &s, TagBlock().Raw(0x1000 | 25, {}));
    EXPECT_EQ(s.GetString("camera_id"), "");
    // An absent item would also read as empty text; the type 2 proves that the item was stored.
    EXPECT_EQ(s.GetType("camera_id"), 2u);
}

TEST(MetadataBlock, CameraPin) {
    // The pieces are 8, 6, 9, 1, 6 and 2 characters long, 32 in total. The nine digits in the
    // third piece are the pin, which comes out grouped as 123-456-789.
    const std::string first = std::string("RED ONE ") + "ABCDEF" + "123456789" + "M" + "ABCDEF" + "XX";
    ASSERT_EQ(first.size(), 32u);
    struct Case {
        uint16_t version;
        std::string text;
        const char* pin;
    };
    // At 0x501 the pin is the first eleven characters and what follows is ignored. Its last
    // character may be 'A' but not 'G', and a letter in the first place is refused. At 0x400 one
    // extra character or a different beginning yields no pin.
    const Case cases[] = {
        {0x501, "123-456-78A trailing", "123-456-78A"},
        {0x501, "123-456-78G", ""},
        {0x501, "A23-456-789", ""},
        {0x501, "123-456-78", ""},
        {0x400, first, "123-456-789"},
        {0x400, first + "Y", ""},
        {0x400, "RED TWO " + first.substr(8), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ClipHeaderRecord r = Record(4096, 2160, c.version);
        MetadataStore s;
        Parse(r, &s, TagBlock().Text(6, c.text));
        EXPECT_EQ(s.GetString("camera_pin"), c.pin);
    }
}

TEST(MetadataBlock, SensorAndColourVersion) {
    struct Case {
        TagBlock block;
        uint16_t version;
        uint16_t cameraType;
        int32_t sensor;
        uint8_t colour;
        const char* name;
    };
    std::vector<Case> cases;
    cases.push_back({TagBlock(), 0x400, 0x5231, 0, 1, "VEZEDADOR O35"});
    // The number after '#' in the firmware text decides here: 25 gives colour version 2, while 19
    // stays at 1 like a block with no firmware text.
    cases.push_back({TagBlock().Text(37, "21.3.4 #25"), 0x400, 0x5231, 0, 2, "VEZEDADOR O35"});
    cases.push_back({TagBlock().Text(37, "21.3.4 #19"), 0x400, 0x5231, 0, 1, "VEZEDADOR O35"});
    // This row and the next share the same tag 67 value; the pin text in one and tag 72 in the
    // other lead to sensor types 3 and 4.
    cases.push_back({TagBlock().Byte(67, 1).Text(6, "x102475ECAx"), 0x400, 0x5231, 3, 3,
                     "DODIVIRAD-O S35"});
    cases.push_back({TagBlock().Byte(67, 1).U32(72, 1), 0x400, 0x5231, 4, 3, "DODIVIRAD-O S35"});
    cases.push_back({TagBlock().Byte(67, 2), 0x501, 2, 5, 3, "DODIVIRAD-O S35"});
    cases.push_back({TagBlock().Byte(67, 3), 0x400, 3, 6, 3, "DODIVIRAD-O 2/3\""});
    cases.push_back({TagBlock().Byte(67, 255).U32(72, 2), 0x501, 4, 7, 3, "DODIVIRAD-O S35"});
    cases.push_back({TagBlock().Byte(67, 0), 0x501, 5, 5, 3, "DODIVIRAD-O S35"});
    for (Case& c : cases) {
        ClipHeaderRecord r = Record(4096, 2160, c.version);
        r.cameraType = c.cameraType;
        MetadataStore s;
        Parse(r, &s, c.block);
        EXPECT_EQ(r.sensorType, c.sensor);
        EXPECT_EQ(r.colourVersion, c.colour);
        EXPECT_EQ(s.GetString("sensor_name"), c.name);
    }
}

TEST(MetadataBlock, LegacyWhiteBalanceOnlyForColourVersionOne) {
    ClipHeaderRecord r = Record(4096, 2304, 0x400);
    MetadataStore s;
    Parse(r, &s, TagBlock().Floats(13, {4300}).Floats(14, {1}));
    EXPECT_EQ(r.colourVersion, 1);
    // The test does not fix the converted temperature, only that it differs from 4300 and that the
    // record and the store agree on it.
    EXPECT_NE(r.kelvin, 4300.0f);
    EXPECT_EQ(s.GetFloat("white_balance_kelvin"), r.kelvin);

    ClipHeaderRecord plain = Record(4096, 2304, 0x400);
    Parse(plain, &s, TagBlock().Floats(13, {5600}).Floats(14, {1}));
    EXPECT_EQ(plain.kelvin, 5600.0f);

    ClipHeaderRecord newer = Record(4096, 2304, 0x400);
    // With tag 70 in the block the same 4300 comes through unchanged.
    Parse(newer, &s, TagBlock().Floats(13, {4300}).Byte(70, 3));
    EXPECT_EQ(newer.kelvin, 4300.0f);
}

TEST(MetadataBlock, AspectRatios) {
    struct Case {
        uint32_t w, h;
        bool anamorphicFlag;
        float pixel, clip, numerator, denominator;
    };
    // 4096 / 2160 = 1.896 is kept as 1.9, and 2816 / 2304 doubled is 2.444, kept as 2.44. The
    // numerator and denominator repeat the rounded ratio over 1, except for 3840 × 2160, which
    // gives 16 and 9, and 1000 × 500, which gives its own size.
    const Case cases[] = {
        {2816, 2304, false, 2.0f, 2.44f, 2.44f, 1.0f}, {4096, 2160, false, 1.0f, 1.9f, 1.9f, 1},
        {4096, 2160, true, 2.0f, 2.44f, 2.44f, 1.0f},  {3840, 2160, true, 1.0f, 1.78f, 16, 9},
        {1000, 500, false, 1.0f, 2.0f, 1000, 500},     {5120, 2160, false, 1.0f, 2.37f, 2.37f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        ClipHeaderRecord r = Record(c.w, c.h);
        MetadataStore s;
        TagBlock b;
        if (c.anamorphicFlag) b.Byte(60, 1);
        Parse(r, &s, b);
        EXPECT_EQ(s.GetFloat("pixel_aspect_ratio"), c.pixel);
        EXPECT_EQ(s.GetFloat("clip_aspect_ratio"), c.clip);
        EXPECT_EQ(s.GetFloat("clip_aspect_ratio_numerator"), c.numerator);
        EXPECT_EQ(s.GetFloat("clip_aspect_ratio_denominator"), c.denominator);
    }
    // A clip without a size has no ratio to compute, so the item must be absent and not zero.
    ClipHeaderRecord r = Record(0, 0);
    MetadataStore s;
    Parse(r, &s, TagBlock());
    EXPECT_FALSE(s.Exists("clip_aspect_ratio"));
}

TEST(MetadataBlock, FrameGuides) {
    {
        ClipHeaderRecord r = Record(3840, 2160);
        MetadataStore s;
        // This guide is centred, 120 + 3600 + 120 = 3840 and 68 + 2024 + 68 = 2160, and is
        // expected to come back as the full width starting at 0.
        Parse(r, &s, TagBlock().U16s(55, {120, 68, 3600, 2024}));
        EXPECT_EQ(s.GetFloat("frame_guide_width"), 1.0f);
        EXPECT_EQ(s.GetFloat("frame_guide_topleft_x"), 0.0f);
        EXPECT_FALSE(s.Exists("frame_guide_name"));
        EXPECT_EQ(s.GetInt("frame_guide_enabled"), 1u);
    }
    {
        ClipHeaderRecord r = Record(4096, 2160);
        MetadataStore s;
        // A width of 5000 does not fit in 4096, so the whole image replaces the rectangle and
        // "FULL" replaces the supplied name.
        Parse(r, &s, TagBlock().Text(54, "Mine").U16s(55, {0, 0, 5000, 1000}));
        EXPECT_EQ(s.GetString("frame_guide_name"), "FULL");
        EXPECT_EQ(r.frameGuide[2], 4096);
        EXPECT_EQ(r.frameGuide[3], 2160);
    }
    {
        ClipHeaderRecord r = Record(4096, 2160);
        MetadataStore s;
        Parse(r, &s, TagBlock().U16s(55, {100, 200, 2048, 1024}).Byte(89, 0));
        // Positions are divided by the size less one, so the last pixel maps to 1, whereas widths
        // and heights are divided by the full size.
        EXPECT_EQ(s.GetFloat("frame_guide_topleft_x"), 100.0f / 4095);
        EXPECT_EQ(s.GetFloat("frame_guide_topleft_y"), 200.0f / 2159);
        EXPECT_EQ(s.GetFloat("frame_guide_height"), 1024.0f / 2160);
        EXPECT_EQ(s.GetInt("frame_guide_enabled"), 0u);
    }
    {
        ClipHeaderRecord r = Record(2816, 2304);
        MetadataStore s;
        Parse(r, &s, TagBlock().U16s(55, {0, 0, 1920, 1080}));
        EXPECT_EQ(s.GetString("frame_guide_name"), "FULL");
        EXPECT_EQ(r.frameGuide[2], 2816);
    }
    {
        ClipHeaderRecord r = Record(4480, 1920);
        MetadataStore s;
        Parse(r, &s, TagBlock().U16s(55, {385, 205, 3343, 1464}));
        // The stored rectangle differs from the one in the tag and is centred across the image:
        // (4480 − 3552) / 2 = 464.
        EXPECT_EQ(r.frameGuide[0], 464);
        EXPECT_EQ(r.frameGuide[2], 3552);
        EXPECT_FALSE(s.Exists("frame_guide_name"));
    }
}

TEST(MetadataBlock, GuideRectangles) {
    ClipHeaderRecord r = Record(4096, 2160);
    uint16_t g[4];
    // Sensor framing for 4096: margin 384, height 2520 (worked by hand in the comments).
    GuideRect(r, 16.0f / 9.0f, 0.5f, 0.5f, 0.5f, g);
    // Positions are worked out in the 4480 × 2520 sensor frame and then shifted into the image by
    // half of each margin: 384 / 2 = 192 and (2520 − 2160) / 2 = 180.
    EXPECT_EQ(g[0], 928);   // (4480 − 2240) / 2 − 192
    EXPECT_EQ(g[1], 450);   // (2520 − 1260) / 2 − 180
    EXPECT_EQ(g[2], 2240);  // 0.5 × 2520 × 16/9
    EXPECT_EQ(g[3], 1260);
    GuideRect(r, 16.0f / 9.0f, 0.5f, 0.5f, 1.0f, g);  // too tall: the whole image
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(g[2], 4096);
    EXPECT_EQ(g[3], 2160);
    GuideRect(r, 1e30f, 0.5f, 0.5f, 0.5f, g);  // absurd aspect: the whole image, no overflow
    EXPECT_EQ(g[2], 4096);

    MetadataStore s;
    // These are the numbers of the first direct call, so the items must be that rectangle scaled
    // to the image. Only the action guide was given, so no title guide item may appear.
    Parse(r, &s, TagBlock().Floats(91, {16.0f / 9.0f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(s.GetFloat("user_action_guide_topleft_x"), 928.0f / 4095);
    EXPECT_EQ(s.GetFloat("user_action_guide_width"), 2240.0f / 4096);
    EXPECT_EQ(s.GetInt("user_action_guide_enabled"), 1u);
    EXPECT_FALSE(s.Exists("user_title_guide_width"));
}

TEST(MetadataBlock, IdentifierDigestWhenTheFileHasNone) {
    // Oracle: MD5 of the little-endian header fields and the hashed tags, computed apart.
    ClipHeaderRecord r = Record(4096, 2160, 0x501);
    std::memset(r.clipIdentifier, 0, 16);
    // These fields go into the digest, so changing one means computing the expected text again by
    // separate means.
    r.rateNumerator = 24000;
    r.rateDenominator = 1001;
    r.clipValue = 7;
    r.channelCount = 2;
    Parse(r, nullptr, TagBlock().Floats(13, {5600}).Text(25, "A").Text(26, "B1").Floats(8, {1}));
    EXPECT_EQ(Hex(r.clipIdentifier, 16), "1193f21941a944964edf55de92a94dd3");

    ClipHeaderRecord old = Record(1920, 1080, 0x204);  // below 0x205 the name is hashed too
    std::memset(old.clipIdentifier, 0, 16);
    old.rateNumerator = 25;
    old.rateDenominator = 1;
    old.clipValue = 9;
    old.channelCount = 2;
    std::strcpy(old.recordedFileName, "clip_001.V3D");
    // Unlike the short payloads tested earlier, a short tag 44 does not stop the parse; the helper
    // still expects a result of 0.
    Parse(old, nullptr, TagBlock().Raw(0x6000 | 44, {1, 2}).Floats(8, {1}));  // short: not hashed
    EXPECT_EQ(Hex(old.clipIdentifier, 16), "d8ebfca79962ca6992e4ffc9a5daaec3");

    // A supplied identifier stays.
    ClipHeaderRecord kept = Record();
    Parse(kept, nullptr, TagBlock().Floats(13, {5600}));
    EXPECT_EQ(kept.clipIdentifier[0], 0x11);
}
