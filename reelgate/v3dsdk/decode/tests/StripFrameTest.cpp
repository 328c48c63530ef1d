// Strip (major-5) frames: the strip directory and one complete code-stream per strip, field by
// field; the camera corrections, half resolution, and the frames that must fail.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "reelgate/v3dsdk/container/MetadataVisitors.h"
#include "reelgate/v3dsdk/decode/CodestreamConversion.h"
#include "reelgate/v3dsdk/decode/tests/FramePictures.h"
#include "reelgate/v3dsdk/decode/tests/OpenJpeg.h"
#include "reelgate/v3dsdk/metadata/tests/TagBlock.h"

using namespace V3DSDK;
using namespace reelgate_test;

namespace {

// Two strips of 108 columns overlapping by 8 on each side: 200 columns net.
StripPicture TwoStrips() {
    // Net widths must add up to the frame's: strip a owns 108 - 8 = 100 columns, and strip b
    // starts at 92 so that its own columns, after 8 of left overlap, begin at 100, where a's end.
    // The tests below copy this valid picture and change one thing at a time.
    StripPicture p;
    p.form = 2;
    p.flags = 1;  // with form 2: two guard bits
    p.levels = 3;
    p.layers = 2;
    p.frameValue = 0x0456;
    p.littleEndianWords = false;
    p.seed = 9;
    StripLayout a, b;
    a.x = 0, a.width = 108, a.right = 8, a.top = 4, a.bottom = 2;
    // Bytes of code data per component. The finest values are the part of those bytes that belongs
    // to the finest level, which half resolution leaves out: component 0 keeps 60 - 20 = 40.
    a.sizes[0] = 60, a.sizes[1] = 50, a.sizes[2] = 40, a.sizes[3] = 30;
    a.finest[0] = 20, a.finest[1] = 10, a.finest[2] = 5, a.finest[3] = 3;
    b.x = 92, b.width = 108, b.left = 8, b.top = 4, b.bottom = 2;
    b.sizes[0] = 45, b.sizes[1] = 35, b.sizes[2] = 25, b.sizes[3] = 20;
    p.strips = {a, b};
    return p;
}

}  // namespace

TEST(StripFrame, DirectoryAndStreamsFieldByField) {
    const StripPicture p = TwoStrips();
    const std::vector<uint8_t> picture = p.Bytes();
    ClipHeaderRecord record;
    MetadataStore store;
    // Text tag 26 is expected to reach the store as reel_id.
    std::vector<uint8_t> tags = TagBlock().Text(26, "R5").Bytes();
    ByteBuffer tagBuffer(tags.data(), static_cast<uint32_t>(tags.size()));
    FrameRecord frame;
    const ConvertedPicture out = ConvertPicture(5, picture, 200, 120, 0, 1, &record, &store,
                                                MetadataBlob::FromBuffer(tagBuffer, tagBuffer.Size()),
                                                &frame);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(record.tag23Value, 0x0456);
    EXPECT_EQ(store.GetString("reel_id"), "R5");
    EXPECT_EQ(frame.blob, nullptr);

    const std::vector<uint8_t>& b = out.bytes;
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(LoadU16(&b[2]), 200);
    EXPECT_EQ(LoadU16(&b[4]), 120);
    // The first stream follows the 6-byte head and two directory entries of 10 bytes, so it starts
    // at byte 26. From there the loop advances by the length expected for each strip.
    size_t stream = 6 + 20;
    const uint32_t N = 3;
    for (uint32_t j = 0; j < 2; ++j) {
        SCOPED_TRACE(j);
        const StripLayout& t = p.strips[j];
        const uint8_t* e = &b[6 + 10 * j];
        // The main header takes 129 + 7 * N bytes, 150 for three levels. Components 0 to 2 lose
        // two bytes each and component 3 keeps its full size: strip 0 gives 150 + 58 + 48 + 38 +
        // 30 = 324, strip 1 gives 269.
        const uint32_t C = 129 + 7 * N + (t.sizes[0] - 2) + (t.sizes[1] - 2) + (t.sizes[2] - 2) + t.sizes[3];
        EXPECT_EQ(LoadU16(e), t.x);
        EXPECT_EQ(LoadU32(e + 2), C);
        EXPECT_EQ(e[6], t.top);
        EXPECT_EQ(e[7], t.bottom);
        EXPECT_EQ(e[8], t.left);
        EXPECT_EQ(e[9], t.right);

        const std::vector<uint8_t> s(b.begin() + static_cast<long>(stream),
                                     b.begin() + static_cast<long>(stream + C));
        EXPECT_EQ(LoadU16(&s[0]), 0xFF4F);
        // The segment is returned without its marker but with its length field, so the standard's
        // offsets shift by two: Rsiz is at 2, Xsiz at 4, Ysiz at 8 and the tile size at 20 and 24.
        const std::vector<uint8_t> siz = MainSegment(s, 0xFF51);
        ASSERT_EQ(siz.size(), 50u);
        EXPECT_EQ(LoadU16(&siz[2]), 0x8040);
        EXPECT_EQ(LoadU32(&siz[4]), 54u);               // strip width / 2
        EXPECT_EQ(LoadU32(&siz[8]), 60u + 2 + 1);       // H / 2 + top / 2 + bottom / 2
        // The tile is as large as the image, so the strip is a single tile.
        EXPECT_EQ(LoadU32(&siz[20]), 54u);
        EXPECT_EQ(LoadU32(&siz[24]), 63u);
        const std::vector<uint8_t> poc = MainSegment(s, 0xFF5F);
        ASSERT_EQ(poc.size(), 30u);
        for (uint8_t i = 0; i < 4; ++i) {
            // One progression entry per component: start resolution, start component, layer end
            // (two bytes), resolution end, component end, order. The ends are exclusive, so entry
            // 1 covers component 1 alone, resolutions 0 to 3 and both layers. Order 2 is
            // resolution, position, component, layer.
            const uint8_t want[7] = {0, i, 0, 3, 4, static_cast<uint8_t>(i + 1), 2};
            EXPECT_EQ(0, std::memcmp(&poc[2 + 7 * i], want, 7));
        }
        const std::vector<uint8_t> atk = MainSegment(s, 0xFF79);
        // The expected constant begins with the marker, which the returned segment lacks, hence
        // the + 2.
        EXPECT_EQ(0, std::memcmp(atk.data(), kAtkSegment + 2, 19));
        const std::vector<uint8_t> cod = MainSegment(s, 0xFF52);
        // Length 16, precincts given, order 2, two layers, no component transform, three levels,
        // code-blocks of 64 x 16, style 0x0E, transform 2, then one precinct byte for each of the
        // four resolutions.
        const uint8_t wantCod[] = {0, 16, 1, 2, 0, 2, 0, 3, 4, 2, 0x0E, 2, 0x88, 0x99, 0x99, 0x99};
        EXPECT_EQ(cod, std::vector<uint8_t>(wantCod, wantCod + sizeof wantCod));
        const std::vector<uint8_t> qcd = MainSegment(s, 0xFF5C);
        ASSERT_EQ(qcd.size(), 5u + 6 * N);
        // The top three bits hold the guard bits (2) and the low five the quantization style (2, a
        // step size for every subband). Three levels have 3 * 3 + 1 = 10 subbands.
        EXPECT_EQ(qcd[2], 0x42);
        for (uint32_t i = 0; i < 3 * N + 1; ++i)
            EXPECT_EQ(LoadU16(&qcd[3 + 2 * i]), StripPicture::StepSize(i));
        const std::vector<TilePart> parts = TileParts(s);
        ASSERT_EQ(parts.size(), 4u);
        EXPECT_EQ(parts[0].start, 129u + 7 * N);
        // Component data lies back to back in the input at its full size, strip after strip, so
        // strip 1 begins 180 bytes in. The offset must advance by the untrimmed size even though
        // the output drops two bytes.
        uint32_t offset = 0;
        for (uint32_t k = 0; k < j; ++k)
            for (uint32_t z : p.strips[k].sizes) offset += z;
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t length = t.sizes[i] - (i < 3 ? 2 : 0);
            EXPECT_EQ(parts[i].end - parts[i].start, length);
            EXPECT_EQ(parts[i].part, i);
            // Byte 11 of the SOT segment is the number of tile-parts. The code data starts after
            // 12 bytes of SOT and 2 of SOD, and from there on must equal the input byte for byte.
            EXPECT_EQ(s[parts[i].start + 11], 4);
            EXPECT_EQ(parts[i].dataStart, parts[i].start + 14);
            EXPECT_EQ(0, std::memcmp(&s[parts[i].start + 14],
                                     &picture[p.DataStart() + offset + 14], length - 14));
            offset += t.sizes[i];
        }
        EXPECT_EQ(parts[3].end, C);
        stream += C;
    }
    // Nothing may follow the last stream: 26 + 324 + 269 = 619 bytes.
    EXPECT_EQ(b.size(), stream);
}

TEST(StripFrame, HalfResolutionDropsTheFinestLevel) {
    StripPicture p = TwoStrips();
    // 1990 columns: strips at 0 and 990, ten columns of overlap.
    p.strips[0].width = 1000, p.strips[0].right = 10;
    // The net widths are 990 and 1000. The odd height 121 and odd top margin 5 exercise the
    // rounding down.
    p.strips[1].x = 990, p.strips[1].width = 1010, p.strips[1].left = 10;
    p.strips[1].top = p.strips[0].top = 5;
    const ConvertedPicture out = ConvertPicture(5, p.Bytes(), 1990, 121, 2);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.width, 995u);
    EXPECT_EQ(out.height, 60u);
    const std::vector<uint8_t>& b = out.bytes;
    EXPECT_EQ(LoadU16(&b[2]), 995);
    EXPECT_EQ(LoadU16(&b[4]), 60);
    // Entry 1 of the directory. Its values are kept even after halving.
    const uint8_t* e = &b[16];
    EXPECT_EQ(LoadU16(e), 496);  // ((990 / 2) + 1) AND NOT 1
    EXPECT_EQ(e[6], 2);          // top 5 → (5 / 2) AND 0x7E
    EXPECT_EQ(e[8], 4);          // left 10 → 5 AND 0x7E
    const uint32_t N = 2;
    const StripLayout& t = p.strips[0];
    // With one level fewer the main header shrinks to 143 bytes. Strip 0 keeps 38 + 38 + 33 + 27
    // bytes of components, 279 in total.
    uint32_t C = 129 + 7 * N;
    for (int i = 0; i < 4; ++i) C += t.sizes[i] - t.finest[i] - (i < 3 ? 2 : 0);
    EXPECT_EQ(LoadU32(&b[8]), C);
    const std::vector<uint8_t> first(b.begin() + 26, b.begin() + 26 + C);
    EXPECT_EQ(MainSegment(first, 0xFF52)[7], N);
    EXPECT_EQ(LoadU32(&MainSegment(first, 0xFF51)[4]), 250u);  // 500 / 2

    // A level count of 0 cannot be lowered; a finest part larger than its component fails.
    StripPicture flat = p;
    flat.levels = 0;
    EXPECT_FALSE(ConvertPicture(5, flat.Bytes(), 1990, 121, 2).ok);
    EXPECT_TRUE(ConvertPicture(5, flat.Bytes(), 1990, 121, 0).ok);
    StripPicture big = p;
    // Component 2 of strip 1 has 25 bytes, so a finest part of 26 would leave a negative length.
    big.strips[1].finest[2] = 26;
    EXPECT_FALSE(ConvertPicture(5, big.Bytes(), 1990, 121, 2).ok);
}

TEST(StripFrame, KnownCameraValuesAreCorrected) {
    StripPicture wide;
    wide.littleEndianWords = false;
    wide.strips.resize(3);
    // As stored, the net widths are 1096 + 2080 + 116 = 3292, four short of the frame.
    wide.strips[0].x = 0, wide.strips[0].width = 1100, wide.strips[0].right = 4;
    wide.strips[1].x = 1092, wide.strips[1].width = 2084, wide.strips[1].left = 4;
    wide.strips[2].x = 3186, wide.strips[2].width = 168, wide.strips[2].right = 52;
    // Only the corrected right overlap (48) makes the net widths add up to 3296.
    const ConvertedPicture out = ConvertPicture(5, wide.Bytes(), 3296, 2700, 0);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.bytes[6 + 20 + 9], 48);
    // The same strips at another height fail, so the correction depends on the frame size and not
    // on the overlap alone.
    EXPECT_FALSE(ConvertPicture(5, wide.Bytes(), 3296, 2702, 0).ok);

    StripPicture two;
    two.littleEndianWords = false;
    two.strips.resize(2);
    // The width sum cannot reveal this case: 998 + 2074 is already 3072. Exchanging the right
    // overlaps 10 and 14 gives 994 + 2078, the same sum, so the test looks at the directory values
    // themselves.
    two.strips[0].x = 0, two.strips[0].width = 1008, two.strips[0].right = 10;
    two.strips[1].x = 990, two.strips[1].width = 2104, two.strips[1].left = 16,
    two.strips[1].right = 14;
    const ConvertedPicture fixed = ConvertPicture(5, two.Bytes(), 3072, 1620, 0);
    ASSERT_TRUE(fixed.ok);
    EXPECT_EQ(fixed.bytes[6 + 9], 14);
    EXPECT_EQ(LoadU16(&fixed.bytes[16]), 986);
    EXPECT_EQ(fixed.bytes[16 + 9], 10);
}

TEST(StripFrame, MalformedFramesFail) {
    using Edit = std::function<void(StripPicture&)>;
    using Bytes = std::function<void(std::vector<uint8_t>&, const StripPicture&)>;
    // An edit changes the description before it is serialized; a bytes function damages the
    // finished picture, for states the description does not produce. Either may be null.
    struct Case {
        const char* name;
        Edit edit;
        Bytes bytes;
    };
    // Strip records start at byte 24 and are 168 bytes apart; within one, the offset of component
    // c is at 8 + 40 * c.
    const auto record = [](std::vector<uint8_t>& b, uint32_t j, uint32_t at) { return &b[24 + 168 * j + at]; };
    // Several cases keep the other rules intact so that one check decides. The narrow strip still
    // nets 1 + 199 = 200 columns. Component 0 of 15 bytes is 13 after losing two, below the 14 of
    // its tile-part header, while component 3 loses none and fails at 13. The wrapping offset
    // 0xFFFFFFF0 plus 60 is 44 in 32 bits, which would pass a plain end check.
    const Case cases[] = {
        {"net widths", [](auto& p) { p.strips[1].left = 9; }, nullptr},
        {"same column", [](auto& p) { p.strips[1].x = 0; }, nullptr},
        // (Margins that still differ after halving.)
        {"top margins differ", [](auto& p) { p.strips[1].top = 8; }, nullptr},
        {"bottom margins differ", [](auto& p) { p.strips[1].bottom = 6; }, nullptr},
        {"narrow strip", [](auto& p) { p.strips[0].width = 1, p.strips[0].right = 0, p.strips[1].width = 207; },
         nullptr},
        {"form 3", [](auto& p) { p.form = 3; }, nullptr},
        {"component 0 too small", [](auto& p) { p.strips[0].sizes[0] = 15; }, nullptr},
        {"component 3 too small", [](auto& p) { p.strips[1].sizes[3] = 13; }, nullptr},
        {"words below 3", [](auto& p) { p.strips[0].sizes[2] = 2; }, nullptr},
        {"not the known form", nullptr, [](auto& b, const auto&) { b[1] = 0x15; }},
        {"component past the data",
         nullptr, [&](auto& b, const auto&) { StoreU32(record(b, 1, 8 + 40 * 2), 100000); }},
        {"offset wraps",
         nullptr, [&](auto& b, const auto&) { StoreU32(record(b, 0, 8), 0xFFFFFFF0u); }},
        {"more strips than records",
         nullptr, [](auto& b, const auto&) { b[2] = static_cast<uint8_t>((b[2] & 0xF0) | 9); }},
        {"cut in the table", nullptr, [](auto& b, const auto&) { b.resize(24 + 2 * 168 + 100); }},
        {"cut in the data", nullptr, [](auto& b, const auto&) { b.resize(b.size() - 1); }},
        {"too short", nullptr, [](auto& b, const auto&) { b.resize(23); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StripPicture p = TwoStrips();
        if (c.edit) c.edit(p);
        std::vector<uint8_t> bytes = p.Bytes();
        if (c.bytes) c.bytes(bytes, p);
        // Each fault must be refused in every mode, with no output length reported.
        for (int mode : {0, 1, 2}) {
            const ConvertedPicture out = ConvertPicture(5, bytes, 200, 120, mode);
            EXPECT_FALSE(out.ok) << mode;
            EXPECT_EQ(out.outputLength, 0u);
        }
    }
    // Minor version 0 stores the words little-endian and has no lower limit for them.
    StripPicture little = TwoStrips();
    little.littleEndianWords = true;
    EXPECT_TRUE(ConvertPicture(5, little.Bytes(), 200, 120, 0, 0).ok);
    // The same bytes under minor version 1 are read in the other byte order and must fail.
    EXPECT_FALSE(ConvertPicture(5, little.Bytes(), 200, 120, 0, 1).ok);

    // A given output below n + 174 × strips + 6 bytes.
    std::vector<uint8_t> picture = TwoStrips().Bytes();
    ByteBuffer input(picture.data(), static_cast<uint32_t>(picture.size()));
    // The bound is the input size plus 354; this buffer is one byte short. The frame's 619 bytes
    // at full resolution would fit, so the bound decides, not the actual size.
    ByteBuffer small(static_cast<uint32_t>(picture.size() + 174 * 2 + 5));
    FrameRecord f;
    f.major = 5;
    f.minor = 1;
    f.width = 200;
    f.height = 120;
    f.input = &input;
    f.output = &small;
    FrameVisitor visitor(nullptr, nullptr);
    EXPECT_FALSE(f.Accept(visitor));
    EXPECT_EQ(f.outputLength, 0u);
}
