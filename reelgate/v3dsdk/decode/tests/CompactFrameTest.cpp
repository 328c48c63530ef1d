// Compact (major-4) frames: the card path rebuilds streams that OpenJPEG (their consumer) decodes
// to the same pixels as the stream the camera form was made from, and those to the source planes
// within the 9/7 quantisation; the software path keeps the camera's packets and the kit's engine
// decodes them to the source planes; hostile headers fail without touching memory outside the
// buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "outside/jpeg2000/tests/NineSevenBound.h"
#include "reelgate/v3dsdk/container/AtomRecords.h"
#include "reelgate/v3dsdk/container/MetadataVisitors.h"
#include "reelgate/v3dsdk/decode/CodestreamConversion.h"
#include "reelgate/v3dsdk/decode/JpegEngine.h"
#include "reelgate/v3dsdk/decode/PacketRewriter.h"
#include "reelgate/v3dsdk/decode/tests/CameraPackets.h"
#include "reelgate/v3dsdk/decode/tests/FramePictures.h"
#include "reelgate/v3dsdk/decode/tests/OpenJpeg.h"
#include "reelgate/v3dsdk/metadata/tests/TagBlock.h"

using namespace V3DSDK;
using namespace reelgate_test;

namespace {

// A camera-form compact frame made from an OpenJPEG stream of `planes`.
struct CameraFrame {
    std::vector<uint8_t> stream;  // what OpenJPEG wrote
    CompactPicture compact;
    uint32_t padded = 0;
};

CameraFrame MakeCameraFrame(const Planes& planes, const EncodeOptions& o, uint8_t format,
                            bool leftRight, const std::vector<uint8_t>& gaps,
                            uint32_t trailingInPart1) {
    CameraFrame f;
    f.stream = EncodeJ2k(planes, o);
    const std::vector<TilePart> parts = TileParts(f.stream);
    const uint32_t tiles = o.tileWidth ? 2 : 1;
    const std::vector<uint8_t> qcd = MainSegment(f.stream, 0xFF5C);
    EXPECT_EQ(qcd.size(), 35u);  // Lqcd, Sqcd and 16 step sizes: five levels
    CompactPicture& c = f.compact;
    c.format = format;
    c.levels = static_cast<uint8_t>(o.levels);
    c.layers = static_cast<uint8_t>(o.layers);
    std::memcpy(c.qcd, qcd.data() + 2, 33);
    for (auto& q : c.qcc) std::memcpy(q, qcd.data() + 2, 33);
    for (size_t k = 0; k < gaps.size(); ++k) c.gaps[k] = gaps[k];
    const uint32_t tw = o.tileWidth ? o.tileWidth : planes.width;
    const uint32_t th = o.tileWidth ? o.tileHeight : planes.height;
    for (uint32_t t = 0; t < tiles; ++t) {
        // The tile's packets, in the order of its tile-parts: component by component.
        std::vector<uint8_t> packets;
        for (const TilePart& part : parts)
            if (part.tile == t)
                packets.insert(packets.end(), f.stream.begin() + static_cast<long>(part.dataStart),
                               f.stream.begin() + static_cast<long>(part.end));
        CameraPackets camera(tw, th, t && leftRight ? tw : 0, t && !leftRight ? th : 0, o.levels);
        size_t pos = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            std::vector<uint8_t> out;
            const bool lrcp = o.perComponentLrcp;
            const uint32_t outer = lrcp ? o.layers : o.levels + 1;
            const uint32_t inner = lrcp ? o.levels + 1 : o.layers;
            for (uint32_t a = 0; a < outer; ++a)
                for (uint32_t b = 0; b < inner; ++b) {
                    const size_t used = camera.Packet(lrcp ? b : a, lrcp ? a : b,
                                                      packets.data() + pos, packets.size() - pos, out);
                    EXPECT_GT(used, 0u);
                    pos += used;
                }
            if (4 * t + k == 1) out.insert(out.end(), trailingInPart1, 0xA5);
            c.tileParts.push_back(std::move(out));
        }
        EXPECT_EQ(pos, packets.size());
        f.padded += camera.Padded();
    }
    return f;
}

// Every sample of the decoded planes within the bound the 9/7 quantisation with its default
// steps allows around the source planes (computed from the kernel's basis functions in the
// test helper; a few codes).
void ExpectSourcePlanes(const Planes& source, const Planes& got, const EncodeOptions& o) {
    const std::vector<double> bound = j2k_test::QuantisationBound(source.width, source.height, o.tileWidth,
                                                                  o.tileHeight, o.levels);
    ASSERT_EQ(got.components.size(), source.components.size());
    for (size_t k = 0; k < source.components.size(); ++k) {
        double worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < source.components[k].size(); ++i) {
            const double share = std::abs(source.components[k][i] - got.components[k][i]) / bound[i];
            if (share > worst) worst = share, at = i;
        }
        EXPECT_LE(worst, 1.0) << "component " << k << " sample " << at << ": " << got.components[k][at]
                              << " for " << source.components[k][at] << ", bound " << bound[at];
    }
}

struct CardCase {
    const char* name;
    uint32_t width, height;  // of a component plane
    EncodeOptions options;
    uint8_t format;
    bool leftRight;
};

}  // namespace

TEST(CompactFrame, CardPathStreamsDecodeLikeTheStreamsTheyWereMadeFrom) {
    EncodeOptions twoLayers;
    twoLayers.layers = 2;
    EncodeOptions poc = twoLayers;
    poc.perComponentLrcp = true;
    poc.componentTileParts = false;
    // Pictures 1876 rows high are large: two tiles, split top and bottom or left and right.
    EncodeOptions topBottom = twoLayers;
    topBottom.tileWidth = 64, topBottom.tileHeight = 469;
    EncodeOptions leftRight;
    leftRight.tileWidth = 96, leftRight.tileHeight = 938;
    const CardCase cases[] = {
        {"one layer", 96, 64, EncodeOptions{}, 0x53, false},
        {"two layers", 200, 90, twoLayers, 0x53, false},
        {"progression change", 96, 64, poc, 0x33, false},
        {"top and bottom tiles", 64, 938, topBottom, 0x53, false},
        {"left and right tiles", 192, 938, leftRight, 0x5B, true},
    };
    for (const CardCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Planes planes = TestPlanes(c.width, c.height);
        CameraFrame frame = MakeCameraFrame(planes, c.options, c.format, c.leftRight,
                                            {14, 40, 20, 14, 30, 14, 60, 14}, 100);
        Planes want;
        ASSERT_TRUE(DecodeJ2k(frame.stream.data(), frame.stream.size(), want));
        const std::vector<uint8_t> picture = frame.compact.Bytes();
        const ConvertedPicture out = ConvertPicture(4, picture, 2 * c.width, 2 * c.height, 1);
        ASSERT_TRUE(out.ok);
        Planes got;
        std::string error;
        ASSERT_TRUE(DecodeJ2k(out.bytes.data(), out.bytes.size(), got, &error)) << error;
        EXPECT_EQ(got.width, c.width);
        EXPECT_EQ(got.height, c.height);
        ASSERT_EQ(got.components.size(), 4u);
        EXPECT_TRUE(got.components == want.components);
        // The source planes within the bound of the 9/7 quantisation with its default steps.
        ExpectSourcePlanes(planes, got, c.options);

        // The tile-parts: TLM and SOT agree; the 100 bytes after tile-part 1's last packet
        // are gone.
        const std::vector<TilePart> parts = TileParts(out.bytes);
        ASSERT_EQ(parts.size(), c.options.tileWidth ? 8u : 4u);
        const std::vector<uint8_t> tlm = MainSegment(out.bytes, 0xFF55);
        ASSERT_EQ(tlm.size(), c.options.tileWidth ? 44u : 24u);
        for (size_t k = 0; k < parts.size(); ++k) {
            EXPECT_EQ(tlm[4 + 5 * k], k / 4);
            EXPECT_EQ(LoadU32(tlm.data() + 5 + 5 * k), parts[k].end - parts[k].start) << k;
        }
        const uint32_t stored1 = frame.compact.gaps[1] + static_cast<uint32_t>(frame.compact.tileParts[1].size());
        EXPECT_LE(parts[1].end - parts[1].start, stored1 - 100 + 64);  // 100 dropped, a few bits added
    }
}

namespace {

// A rebuilt stream decoded by the kit's JPEG 2000 engine, tile by tile, in precise samples
// turned back into 12-bit codes; false when the engine refuses it.
bool EngineDecode(const std::vector<uint8_t>& bytes, Planes& out) {
    try {
        MemorySource source(bytes.data(), bytes.size());
        EngineCodestream engine;
        engine.Create(&source, 0);
        engine.ApplyRestrictions(4, 0, 0);
        uint32_t w = 0, h = 0, tw = 0, th = 0;
        engine.ComponentSize(w, h);
        engine.FirstTileSize(tw, th);
        out.width = w, out.height = h;
        out.components.assign(4, std::vector<int32_t>(size_t{w} * h, -1));
        const EngineTileRange range = engine.ValidTiles();
        for (uint32_t r = 0; r < range.rows; ++r)
            for (uint32_t c = 0; c < range.columns; ++c) {
                EngineTile tile;
                engine.DecodeTile(r, c, true, tile);
                for (uint32_t k = 0; k < 4; ++k)
                    for (uint32_t y = 0; y < tile.height[k]; ++y)
                        for (uint32_t x = 0; x < tile.width[k]; ++x)
                            out.components[k][size_t{r * th + y} * w + c * tw + x] = static_cast<int32_t>(
                                std::lround(tile.floats[k][size_t{y} * tile.width[k] + x] * 4096.0f) + 2048);
            }
        return true;
    } catch (int) {
        return false;
    }
}

}  // namespace

// The software path keeps the camera's packet headers (Lblock from 4) and marks them with the
// code-block style 0x40: the engine decodes them to the source planes the streams were made
// from, within the bound the 9/7 quantisation with its default steps allows (computed from the
// kernel's basis functions in the test helper; a few codes). The 100 bytes stored after
// tile-part 1's last packet stay in the stream and are passed over.
TEST(CompactFrame, SoftwarePathStreamsDecodeInTheEngineToTheirSourcePlanes) {
    EncodeOptions twoLayers;
    twoLayers.layers = 2;
    EncodeOptions poc = twoLayers;
    poc.perComponentLrcp = true;
    poc.componentTileParts = false;
    EncodeOptions topBottom = twoLayers;
    topBottom.tileWidth = 64, topBottom.tileHeight = 469;
    const CardCase cases[] = {
        {"one layer", 96, 64, EncodeOptions{}, 0x53, false},
        {"two layers", 200, 90, twoLayers, 0x53, false},
        {"progression change", 96, 64, poc, 0x33, false},
        {"top and bottom tiles", 64, 938, topBottom, 0x53, false},
    };
    for (const CardCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Planes planes = TestPlanes(c.width, c.height);
        CameraFrame frame = MakeCameraFrame(planes, c.options, c.format, c.leftRight,
                                            {14, 40, 20, 14, 30, 14, 60, 14}, 100);
        EXPECT_GT(frame.padded, 0u);  // some code-blocks really use the camera's convention
        const ConvertedPicture out = ConvertPicture(4, frame.compact.Bytes(), 2 * c.width, 2 * c.height, 0);
        ASSERT_TRUE(out.ok);
        Planes got;
        ASSERT_TRUE(EngineDecode(out.bytes, got));
        ASSERT_EQ(got.width, c.width);
        ASSERT_EQ(got.height, c.height);
        ExpectSourcePlanes(planes, got, c.options);
    }
}

// Compact frames whose format byte chooses the ATK kernel decode in both paths; a flat picture
// comes back exactly (the 5/3 kernel reconstructs a constant as the 9/7 kernel it was coded with).
TEST(CompactFrame, AtkKernelFramesDecodeAFlatPictureExactlyInBothPaths) {
    Planes planes;
    planes.width = 96, planes.height = 64;
    for (int32_t v : {1500, 2048, 2300, 3100}) planes.components.emplace_back(96 * 64, v);
    CameraFrame frame = MakeCameraFrame(planes, EncodeOptions{}, 0x55, false, {14, 14, 14, 14}, 0);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const ConvertedPicture out = ConvertPicture(4, frame.compact.Bytes(), 192, 128, mode);
        ASSERT_TRUE(out.ok);
        Planes got;
        ASSERT_TRUE(EngineDecode(out.bytes, got));
        for (uint32_t k = 0; k < 4; ++k)
            for (int32_t v : got.components[k]) ASSERT_EQ(v, planes.components[k][0]) << k;
    }
}

TEST(PacketRewriter, BitReaderAndWriterKeepTheStuffingRule) {
    // After 0xFF the next byte holds 7 bits.
    const uint8_t in[] = {0xFF, 0x7F, 0x80};
    HeaderBitReader r(in, sizeof in);
    uint32_t v = 0;
    ASSERT_TRUE(r.ReadBits(8, v));
    EXPECT_EQ(v, 0xFFu);
    ASSERT_TRUE(r.ReadBits(7, v));
    EXPECT_EQ(v, 0x7Fu);
    ASSERT_TRUE(r.ReadBits(1, v));
    EXPECT_EQ(v, 1u);
    ASSERT_TRUE(r.Finish());
    EXPECT_EQ(r.Consumed(), 3u);
    EXPECT_FALSE(r.ReadBits(8, v));

    // A final 0xFF takes its stuffing byte; without it the header fails.
    const uint8_t ff[] = {0xFF, 0x00};
    HeaderBitReader r2(ff, 2);
    ASSERT_TRUE(r2.ReadBits(8, v));
    ASSERT_TRUE(r2.Finish());
    EXPECT_EQ(r2.Consumed(), 2u);
    HeaderBitReader r3(ff, 1);
    ASSERT_TRUE(r3.ReadBits(8, v));
    EXPECT_FALSE(r3.Finish());

    // Eight 1 bits make 0xFF; the next byte takes only seven; a stored 0xFF at the end gets
    // its stuffing byte.
    uint8_t out[4] = {};
    HeaderBitWriter w(out, sizeof out);
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(w.Put(1));
    ASSERT_TRUE(w.Finish());
    EXPECT_EQ(w.Produced(), 2u);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0x7F);
    HeaderBitWriter w2(out, sizeof out);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(w2.Put(1));
    ASSERT_TRUE(w2.Finish());
    EXPECT_EQ(w2.Produced(), 2u);
    EXPECT_EQ(out[1], 0x00);
    HeaderBitWriter full(out, 1);
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(full.Put(1));
    EXPECT_FALSE(full.Put(1) && full.Put(0) && full.Finish());
}

TEST(PacketRewriter, FirstInclusionGainsOneLblockBit) {
    PacketRewriter rw;
    // A 64 × 32 tile without decomposition: one code-block.
    ASSERT_TRUE(rw.BuildTileGeometry(64, 32, 0, 0, 0));
    // Layer 0: present 1, inclusion 1, zero planes 1, one pass 0, run 0, length 0101 (4 bits).
    const uint8_t layer0[] = {0xE2, 0x80, 1, 2, 3, 4, 5};
    uint8_t out[16] = {};
    PacketRewrite r;
    ASSERT_TRUE(rw.RewritePacket(0, 0, layer0, sizeof layer0, out, sizeof out, r));
    EXPECT_EQ(r.bytesRead, 2u);
    EXPECT_EQ(r.bytesWritten, 2u);
    EXPECT_EQ(r.bodyLength, 5u);
    EXPECT_EQ(out[0], 0xE9);  // 1 1 1 0 [1] 0 01 | 01
    EXPECT_EQ(out[1], 0x40);
    // Layer 1: included before, so a single inclusion bit and no inserted bit; Lblock is 4.
    const uint8_t layer1[] = {0xC3, 9, 9, 9};
    ASSERT_TRUE(rw.RewritePacket(0, 1, layer1, sizeof layer1, out, sizeof out, r));
    EXPECT_EQ(r.bytesRead, 1u);
    EXPECT_EQ(r.bytesWritten, 1u);
    EXPECT_EQ(r.bodyLength, 3u);
    EXPECT_EQ(out[0], 0xC3);
    // An empty packet: one byte in, one byte out, no body.
    const uint8_t empty[] = {0x00};
    ASSERT_TRUE(rw.RewritePacket(0, 1, empty, 1, out, sizeof out, r));
    EXPECT_EQ(r.bytesRead, 1u);
    EXPECT_EQ(r.bytesWritten, 1u);
    EXPECT_EQ(r.bodyLength, 0u);
    // A body longer than what follows the header, a header cut short, no room, and an
    // endless Lblock run all fail.
    EXPECT_FALSE(rw.RewritePacket(0, 0, layer0, 6, out, sizeof out, r));
    EXPECT_FALSE(rw.RewritePacket(0, 0, layer0, 1, out, sizeof out, r));
    EXPECT_FALSE(rw.RewritePacket(0, 0, layer0, sizeof layer0, out, 1, r));
    std::vector<uint8_t> run(64, 0xFF);
    run[0] = 0xEF;  // ... one pass, then 1 bits without end
    EXPECT_FALSE(rw.RewritePacket(0, 0, run.data(), static_cast<uint32_t>(run.size()), out,
                                  sizeof out, r));
    EXPECT_FALSE(rw.RewritePacket(1, 0, layer0, sizeof layer0, out, sizeof out, r));
}

TEST(PacketRewriter, CodeBlockGridsFollowThePartitionRules) {
    PacketRewriter rw;
    struct Case {
        uint32_t w, h, x0, y0, levels, r, band, columns, rows;
    };
    const Case cases[] = {
        {1000, 500, 0, 0, 3, 0, 0, 1, 2},   // LL: 125 × 63
        {1000, 500, 0, 0, 3, 3, 0, 4, 8},   // HL of level 1: 500 × 250
        {1000, 500, 0, 0, 3, 3, 2, 4, 8},   // HH
        {64, 469, 0, 469, 5, 0, 0, 1, 1},   // bottom tile: LL rows 15 to 30
        {64, 469, 0, 469, 5, 5, 1, 1, 8},   // LH of level 1: rows 234 to 469 (from 0 and 224)
        {300, 40, 300, 0, 1, 1, 0, 2, 1},   // right tile: HL columns 150 to 300
        {2, 2, 0, 0, 3, 0, 0, 1, 1},        // a tiny tile
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(rw.BuildTileGeometry(c.w, c.h, c.x0, c.y0, c.levels));
        uint32_t columns = 0, rows = 0;
        ASSERT_TRUE(rw.BandGrid(c.r, c.band, columns, rows));
        EXPECT_EQ(columns, c.columns) << c.w << "x" << c.h << " r" << c.r;
        EXPECT_EQ(rows, c.rows) << c.w << "x" << c.h << " r" << c.r;
        // The test's own geometry agrees.
        CameraPackets camera(c.w, c.h, c.x0, c.y0, c.levels);
        camera.Grid(c.r, c.band, columns, rows);
        EXPECT_EQ(columns, c.columns);
        EXPECT_EQ(rows, c.rows);
    }
    EXPECT_EQ(rw.BandCount(0), 1u);
    EXPECT_EQ(rw.BandCount(2), 3u);
    EXPECT_FALSE(rw.BuildTileGeometry(PacketRewriter::kMaxTileSide + 1, 8, 0, 0, 3));
}

namespace {

// A compact picture with recognisable tile-parts and header values.
CompactPicture SoftwareFrame(uint32_t parts) {
    CompactPicture c;
    c.levels = 5;
    c.layers = 3;
    for (int i = 0; i < 33; ++i) {
        c.qcd[i] = static_cast<uint8_t>(0x10 + i);
        for (int k = 0; k < 3; ++k) c.qcc[k][i] = static_cast<uint8_t>(0x40 * (k + 1) + i);
    }
    const uint8_t gaps[8] = {14, 40, 18, 19, 14, 20, 30, 14};
    for (uint32_t k = 0; k < parts; ++k) {
        c.gaps[k] = gaps[k];
        std::vector<uint8_t> data(50 + 7 * k);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(k * 16 + i);
        c.tileParts.push_back(std::move(data));
    }
    return c;
}

std::vector<uint8_t> WithHeader(const CompactPicture& c, const std::vector<uint8_t>& header) {
    std::vector<uint8_t> bytes = c.Bytes();
    const std::vector<uint8_t> stored = ScrambleCompactHeader(header);
    std::copy(stored.begin(), stored.end(), bytes.begin());
    return bytes;
}

}  // namespace

TEST(CompactFrame, SoftwarePathRebuildsTheHeadersAroundTheStoredPackets) {
    struct Case {
        const char* name;
        uint32_t width, height;
        uint8_t format;
        uint32_t m, parts;
    };
    const Case cases[] = {
        {"small", 3072, 1620, 0x53, 56, 4},
        {"large by height", 4096, 2160, 0x53, 76, 8},
        {"large by width, left and right", 3840, 1600, 0x5B, 76, 8},
        {"progression change", 2048, 1080, 0x33, 88, 4},
        {"ATK kernel", 2048, 1080, 0x55, 77, 4},
        {"format 0x52", 2048, 1080, 0x52, 56, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompactPicture picture = SoftwareFrame(c.parts);
        picture.format = c.format;
        const ConvertedPicture out = ConvertPicture(4, picture.Bytes(), c.width, c.height, 0);
        ASSERT_TRUE(out.ok);
        const std::vector<uint8_t>& b = out.bytes;
        uint32_t stored = 0;
        for (uint32_t k = 0; k < c.parts; ++k)
            stored += picture.gaps[k] + static_cast<uint32_t>(picture.tileParts[k].size());
        EXPECT_EQ(b.size(), c.m + 189 + stored + 2);
        EXPECT_EQ(LoadU16(b.data() + b.size() - 2), 0xFFD9);

        const std::vector<uint8_t> siz = MainSegment(b, 0xFF51);
        ASSERT_EQ(siz.size(), 50u);
        const bool atk = c.format == 0x55;
        EXPECT_EQ(LoadU16(siz.data() + 2), atk ? 0x8040 : 0);
        EXPECT_EQ(LoadU32(siz.data() + 4), c.width / 2);
        EXPECT_EQ(LoadU32(siz.data() + 8), c.height / 2);
        const bool large = c.parts == 8, leftRight = c.format == 0x5B;
        EXPECT_EQ(LoadU32(siz.data() + 20), large && leftRight ? c.width / 4 : c.width / 2);
        EXPECT_EQ(LoadU32(siz.data() + 24), large && !leftRight ? c.height / 4 : c.height / 2);
        EXPECT_EQ(LoadU16(siz.data() + 36), 4);
        EXPECT_EQ(siz[38], 0x0B);
        EXPECT_EQ(MainSegment(b, 0xFF79).size(), atk ? 19u : 0u);

        const std::vector<uint8_t> cod = MainSegment(b, 0xFF52);
        const uint8_t wantCod[] = {0, 12, 0, 4, 0, 3, 0, 5, 5, 3, 0x40, static_cast<uint8_t>(atk ? 2 : 0)};
        EXPECT_EQ(cod, std::vector<uint8_t>(wantCod, wantCod + 12));
        const std::vector<uint8_t> qcd = MainSegment(b, 0xFF5C);
        ASSERT_EQ(qcd.size(), 35u);
        EXPECT_EQ(0, std::memcmp(qcd.data() + 2, picture.qcd, 33));
        const std::vector<uint8_t> poc = MainSegment(b, 0xFF5F);
        if (c.format == 0x33) {
            ASSERT_EQ(poc.size(), 30u);
            const uint8_t component2[] = {0, 2, 0, 4, 6, 3, 0};
            EXPECT_EQ(0, std::memcmp(poc.data() + 2 + 14, component2, 7));
        } else {
            EXPECT_TRUE(poc.empty());
        }
        // Three QCC segments follow QCD, for components 1 to 3.
        size_t at = 2 + 52 + (atk ? 21 : 0) + 14 + 37;
        for (int k = 0; k < 3; ++k, at += 38) {
            EXPECT_EQ(LoadU16(b.data() + at), 0xFF5D);
            EXPECT_EQ(b[at + 4], k + 1);
            EXPECT_EQ(0, std::memcmp(b.data() + at + 5, picture.qcc[k], 33));
        }
        EXPECT_EQ(MainSegment(b, 0xFF55).size(), large ? 44u : 24u);

        // The stored packets follow each tile-part header unchanged; gaps of 19 bytes and
        // more carry a comment segment that fills them.
        const std::vector<TilePart> parts = TileParts(b);
        ASSERT_EQ(parts.size(), c.parts);
        for (uint32_t k = 0; k < c.parts; ++k) {
            EXPECT_EQ(parts[k].tile, k / 4);
            EXPECT_EQ(parts[k].part, k % 4);
            EXPECT_EQ(b[parts[k].start + 11], 4);
            const uint32_t gap = picture.gaps[k];
            const size_t data = parts[k].start + gap;
            EXPECT_EQ(0, std::memcmp(b.data() + data, picture.tileParts[k].data(),
                                     picture.tileParts[k].size()));
            if (gap >= 19) {
                EXPECT_EQ(LoadU16(b.data() + parts[k].start + 12), 0xFF64);
                EXPECT_EQ(LoadU16(b.data() + parts[k].start + 14), gap - 16);
                EXPECT_EQ(parts[k].dataStart, data);
            } else {
                EXPECT_EQ(LoadU16(b.data() + parts[k].start + 12), 0xFF93);
            }
        }
    }
}

TEST(CompactFrame, TheHeaderGivesTag23AndTheBlobReachesTheStore) {
    CompactPicture c = SoftwareFrame(4);
    c.tag23 = 0x0123;
    const std::vector<uint8_t> tags = TagBlock().Text(25, "Z").Bytes();
    std::vector<uint8_t> tagCopy = tags;
    ByteBuffer tagBuffer(tagCopy.data(), static_cast<uint32_t>(tagCopy.size()));
    ClipHeaderRecord record;
    MetadataStore store;
    FrameRecord frame;
    const ConvertedPicture out = ConvertPicture(4, c.Bytes(), 2048, 1080, 0, 1, &record, &store,
                                  MetadataBlob::FromBuffer(tagBuffer, tagBuffer.Size()), &frame);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(record.tag23Value, 0x0123);
    EXPECT_EQ(store.GetString("camera_id"), "Z");
    EXPECT_EQ(frame.blob, nullptr);
    // Without a record the blob stays and nothing is set.
    ByteBuffer again(tagCopy.data(), static_cast<uint32_t>(tagCopy.size()));
    FrameRecord kept;
    ASSERT_TRUE(ConvertPicture(4, c.Bytes(), 2048, 1080, 0, 1, nullptr, nullptr,
                        MetadataBlob::FromBuffer(again, again.Size()), &kept).ok);
    EXPECT_NE(kept.blob, nullptr);
}

TEST(CompactFrame, HostileHeadersFail) {
    using Edit = void (*)(std::vector<uint8_t>&);
    struct Case {
        const char* name;
        Edit edit;
    };
    const Case cases[] = {
        {"bit 7 of the format", [](auto& h) { h[39] = 0xD3; }},
        {"format without bit 0", [](auto& h) { h[39] = 0x50; }},
        {"progression bits 0", [](auto& h) { h[39] = 0x13; }},
        {"progression bits 3", [](auto& h) { h[39] = 0x73; }},
        {"tile split bits 1", [](auto& h) { h[39] = 0x4B; }},
        {"kernel bits 0", [](auto& h) { h[39] = 0x51; }},
        {"kernel bits 3", [](auto& h) { h[39] = 0x57; }},
        {"gap below 14", [](auto& h) { h[82] = 13; }},
        {"tile-part shorter than its gap", [](auto& h) { h[40] = h[83] = 0, h[178] = 10; }},
        {"tile-parts past the frame", [](auto& h) { h[41] = 1; }},
        {"tile-part length of 2^24 - 1", [](auto& h) { h[43] = h[86] = h[181] = 0xFF; }},
    };
    const CompactPicture c = SoftwareFrame(4);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<uint8_t> h = c.Header();
        k.edit(h);
        for (int mode : {0, 1}) EXPECT_FALSE(ConvertPicture(4, WithHeader(c, h), 2048, 1080, mode).ok);
    }
    // Too short for its header; half resolution; a given output below n + 1024 bytes.
    EXPECT_FALSE(ConvertPicture(4, std::vector<uint8_t>(188, 0), 2048, 1080, 0).ok);
    EXPECT_FALSE(ConvertPicture(4, c.Bytes(), 2048, 1080, 2).ok);
    std::vector<uint8_t> picture = c.Bytes();
    ByteBuffer input(picture.data(), static_cast<uint32_t>(picture.size()));
    ByteBuffer small(static_cast<uint32_t>(picture.size() + 1023));
    FrameRecord f;
    f.major = 4;
    f.width = 2048;
    f.height = 1080;
    f.input = &input;
    f.output = &small;
    FrameVisitor visitor(nullptr, nullptr);
    EXPECT_FALSE(f.Accept(visitor));
    EXPECT_EQ(f.outputLength, 0u);
}

TEST(CompactFrame, CardPathFailsOnPacketsThatPassTheirTilePart) {
    const Planes planes = TestPlanes(64, 48);
    CameraFrame frame = MakeCameraFrame(planes, EncodeOptions{}, 0x53, false, {}, 0);
    ASSERT_TRUE(ConvertPicture(4, frame.compact.Bytes(), 128, 96, 1).ok);
    // Cut the last packet body of tile-part 2 short; the stored lengths follow the cut, so the
    // packet's body would run into tile-part 3.
    CompactPicture cut = frame.compact;
    cut.tileParts[2].resize(cut.tileParts[2].size() - 3);
    EXPECT_FALSE(ConvertPicture(4, cut.Bytes(), 128, 96, 1).ok);
    // The software path does not read packets and still converts it.
    EXPECT_TRUE(ConvertPicture(4, cut.Bytes(), 128, 96, 0).ok);
    // A picture too large for one precinct per resolution is refused on the card path.
    EXPECT_FALSE(ConvertPicture(4, frame.compact.Bytes(), 2 * (PacketRewriter::kMaxTileSide + 1), 96, 1).ok);
}
