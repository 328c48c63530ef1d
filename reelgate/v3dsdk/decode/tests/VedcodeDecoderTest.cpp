// The frame decoder over code-streams OpenJPEG made: single streams and strip directories,
// resolution and layer choice, the refusals, tile rows, and the one-processor decoder.
#include "reelgate/v3dsdk/decode/VedcodeDecoder.h"
#include "reelgate/v3dsdk/decode/CodestreamCost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <vector>

#include "reelgate/v3dsdk/decode/tests/OpenJpeg.h"

using namespace V3DSDK;
using namespace reelgate_test;

namespace {

// Records every row it is given (component 0 in the 16-bit precision, or as float).
struct RecordingSink : FrameSink {
    uint32_t acceptComponents = 0, acceptDepth = 0;
    bool accept = true;
    int stopAt = -1;  // refuse the row with this index among calls
    struct Line {
        uint32_t width, row, margins, column, piece, pieces;
        std::vector<int32_t> c0;  // component 0's samples, 16-bit scale
        bool nullLine = false;
    };
    std::vector<Line> lines;
    bool precise = false;
    uint32_t components = 3;

    bool AcceptFormat(uint32_t c, uint32_t d) override {
        acceptComponents = c, acceptDepth = d;
        return accept;
    }
    bool PutLine(const void* const l[4], uint32_t width, uint32_t row, uint32_t margins,
                 uint32_t column, uint32_t piece, uint32_t pieces) override {
        if (stopAt >= 0 && static_cast<int>(lines.size()) == stopAt) return false;
        Line line{width, row, margins, column, piece, pieces, {}, false};
        for (uint32_t c = 0; c < components; ++c) line.nullLine |= l[c] == nullptr;
        if (l[0])
            for (uint32_t i = 0; i < width; ++i)
                line.c0.push_back(precise ? static_cast<int32_t>(static_cast<const float*>(l[0])[i] * 8192.0f)
                                          : static_cast<const int16_t*>(l[0])[i]);
        lines.push_back(std::move(line));
        return true;
    }
};

ByteBuffer View(std::vector<uint8_t>& bytes) {
    return ByteBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

EncodeOptions Reversible(uint32_t levels, uint32_t layers = 1) {
    EncodeOptions o;
    o.irreversible = false;
    o.levels = levels;
    o.layers = layers;
    o.codeBlockWidth = 16, o.codeBlockHeight = 16;
    return o;
}

// The threads of this process now.
size_t ThreadsOfThisProcess() {
    std::error_code ec;
    const std::filesystem::directory_iterator tasks("/proc/self/task", ec);
    return ec ? 0 : static_cast<size_t>(std::distance(tasks, std::filesystem::directory_iterator()));
}

}  // namespace

TEST(VedcodeDecoder, SingleStreamRowsInBothPrecisions) {
    const Planes planes = TestPlanes(24, 10, 4);
    std::vector<uint8_t> stream = EncodeJ2k(planes, Reversible(2));
    for (int version : {2, 3}) {
        SCOPED_TRACE(version);
        VedcodeDecoder decoder(4);
        RecordingSink sink;
        sink.precise = version > 2;
        DecodeRequest request;
        request.componentCount = 3;
        request.wantedWidth = 24, request.wantedHeight = 10;
        request.pipelineVersion = version;
        ByteBuffer buffer = View(stream);
        ASSERT_TRUE(decoder.Decode(buffer, sink, request));
        EXPECT_FALSE(decoder.IsOpen());
        EXPECT_EQ(sink.acceptComponents, 4u);
        EXPECT_EQ(sink.acceptDepth, 12u);
        ASSERT_EQ(sink.lines.size(), 10u);
        for (uint32_t r = 0; r < 10; ++r) {
            const auto& l = sink.lines[r];
            EXPECT_EQ(l.row, r);
            EXPECT_EQ(l.width, 24u);
            EXPECT_EQ(l.margins, 0u);
            EXPECT_EQ(l.column, 0u);
            EXPECT_EQ(l.piece, 1u);
            EXPECT_EQ(l.pieces, 1u);
            EXPECT_FALSE(l.nullLine);
            for (uint32_t x = 0; x < 24; ++x)
                ASSERT_EQ(l.c0[x], (planes.components[0][r * 24 + x] - 2048) * 2) << x;
        }
    }
}

TEST(VedcodeDecoder, TilesDeliverTheirRowsTileByTile) {
    const Planes planes = TestPlanes(40, 26, 4);
    EncodeOptions o = Reversible(3, 3);
    o.tileWidth = 16, o.tileHeight = 16;
    std::vector<uint8_t> stream = EncodeJ2k(planes, o);
    VedcodeDecoder decoder(2);
    RecordingSink sink;
    DecodeRequest request;
    request.componentCount = 3;
    request.wantedWidth = 40, request.wantedHeight = 26;
    request.pipelineVersion = 2;
    ByteBuffer buffer = View(stream);
    ASSERT_TRUE(decoder.Decode(buffer, sink, request));
    // Tile rows of 16 and 10 rows, tile columns of 16, 16 and 8 samples.
    ASSERT_EQ(sink.lines.size(), 3u * 16 + 3u * 10);
    size_t i = 0;
    for (uint32_t ty = 0; ty < 2; ++ty)
        for (uint32_t tx = 0; tx < 3; ++tx)
            for (uint32_t r = 0; r < (ty ? 10u : 16u); ++r, ++i) {
                const auto& l = sink.lines[i];
                EXPECT_EQ(l.row, ty * 16 + r);
                EXPECT_EQ(l.column, tx * 16);
                EXPECT_EQ(l.width, tx == 2 ? 8u : 16u);
                EXPECT_EQ(l.piece, tx + 1);
                EXPECT_EQ(l.pieces, 3u);
                for (uint32_t x = 0; x < l.width; ++x)
                    ASSERT_EQ(l.c0[x], (planes.components[0][(ty * 16 + r) * 40 + tx * 16 + x] - 2048) * 2);
            }
}

namespace {

// Columns [x0, x0 + w) of the planes, with `top` rows above and `bottom` rows below the picture
// (copies of its first and last rows).
Planes Crop(const Planes& p, uint32_t x0, uint32_t w, uint32_t top, uint32_t bottom) {
    Planes out;
    out.width = w, out.height = p.height + top + bottom;
    for (const auto& c : p.components) {
        std::vector<int32_t> v(size_t{w} * out.height);
        for (uint32_t y = 0; y < out.height; ++y) {
            const uint32_t sy = y < top ? 0 : std::min(y - top, p.height - 1);
            for (uint32_t x = 0; x < w; ++x) v[size_t{y} * w + x] = c[size_t{sy} * p.width + x0 + x];
        }
        out.components.push_back(std::move(v));
    }
    return out;
}

struct StripPlan {
    uint32_t column, top, bottom, left, right;  // plane samples
    std::vector<uint8_t> stream;
};

// A strip directory: entries in mosaic pixels (twice the plane values), in the given order.
std::vector<uint8_t> Directory(uint32_t frameWidth, uint32_t frameHeight,
                               const std::vector<StripPlan>& strips) {
    std::vector<uint8_t> d(6 + 10 * strips.size());
    d[0] = static_cast<uint8_t>(strips.size());
    StoreU16(&d[2], static_cast<uint16_t>(frameWidth));
    StoreU16(&d[4], static_cast<uint16_t>(frameHeight));
    for (size_t i = 0; i < strips.size(); ++i) {
        uint8_t* e = &d[6 + 10 * i];
        StoreU16(e, static_cast<uint16_t>(2 * strips[i].column));
        StoreU32(e + 2, static_cast<uint32_t>(strips[i].stream.size()));
        e[6] = static_cast<uint8_t>(2 * strips[i].top);
        e[7] = static_cast<uint8_t>(2 * strips[i].bottom);
        e[8] = static_cast<uint8_t>(2 * strips[i].left);
        e[9] = static_cast<uint8_t>(2 * strips[i].right);
    }
    for (const StripPlan& s : strips) d.insert(d.end(), s.stream.begin(), s.stream.end());
    return d;
}

// Three strips over a 60 × 20 plane: [0, 24) with 4 columns of right overlap, [20 + 4, 44)
// with 4 of left and 2 of right overlap, and the rest with 2 of left overlap; margins of 2
// rows above and 4 below.
std::vector<StripPlan> ThreeStrips(const Planes& planes) {
    const EncodeOptions o = Reversible(3, 2);
    std::vector<StripPlan> s(3);
    s[0] = {0, 2, 4, 0, 4, EncodeJ2k(Crop(planes, 0, 28, 2, 4), o)};
    // Strip 1's own columns begin where strip 0's end (24): its stream starts 4 earlier.
    s[1] = {20, 2, 4, 4, 2, EncodeJ2k(Crop(planes, 20, 4 + 20 + 2, 2, 4), o)};
    s[2] = {42, 2, 4, 2, 0, EncodeJ2k(Crop(planes, 42, 60 - 42, 2, 4), o)};
    return s;
}

}  // namespace

TEST(VedcodeDecoder, StripDirectoryAssemblesThePlaneInColumnOrder) {
    const Planes planes = TestPlanes(60, 20, 4);
    std::vector<StripPlan> strips = ThreeStrips(planes);
    // Directory order differs from column order; the decoder sorts.
    std::vector<uint8_t> payload = Directory(120, 40, {strips[2], strips[0], strips[1]});
    VedcodeDecoder decoder(4);
    RecordingSink sink;
    DecodeRequest request;
    request.componentCount = 3;
    request.wantedWidth = 60, request.wantedHeight = 20;
    request.pipelineVersion = 2;
    ByteBuffer buffer = View(payload);
    ASSERT_TRUE(decoder.Decode(buffer, sink, request));
    ASSERT_EQ(sink.lines.size(), 3u * 26);
    const uint32_t columns[3] = {0, 20, 42};
    const uint32_t margins[3] = {2u << 24 | 4u << 16 | 0 << 8 | 4, 2u << 24 | 4u << 16 | 4 << 8 | 2,
                                 2u << 24 | 4u << 16 | 2 << 8 | 0};
    for (uint32_t j = 0; j < 3; ++j)
        for (uint32_t r = 0; r < 26; ++r) {
            const auto& l = sink.lines[j * 26 + r];
            EXPECT_EQ(l.row, r);
            EXPECT_EQ(l.column, columns[j]);
            EXPECT_EQ(l.margins, margins[j]);
            EXPECT_EQ(l.piece, j + 1);
            EXPECT_EQ(l.pieces, 3u);
            if (r >= 2 && r < 22) {
                for (uint32_t x = 0; x < l.width; ++x)
                    ASSERT_EQ(l.c0[x], (planes.components[0][(r - 2) * 60 + columns[j] + x] - 2048) * 2);
            }
        }

    // At half the size the margins and positions are scaled.
    RecordingSink half;
    request.wantedWidth = 30, request.wantedHeight = 10;
    ASSERT_TRUE(decoder.Decode(buffer, half, request));
    EXPECT_EQ(decoder.LastDiscardedLevels(), 1u);
    ASSERT_EQ(half.lines.size(), 3u * 13);
    EXPECT_EQ(half.lines[0].margins, 1u << 24 | 2u << 16 | 0 << 8 | 2);
    EXPECT_EQ(half.lines[13].column, 10u);
    EXPECT_EQ(half.lines[13].margins, 1u << 24 | 2u << 16 | 2 << 8 | 1);
    EXPECT_EQ(half.lines[26].column, 21u);
    EXPECT_EQ(half.lines[26].margins, 1u << 24 | 2u << 16 | 1 << 8 | 0);
}

TEST(VedcodeDecoder, RefusedPayloadsAndSizes) {
    const Planes planes = TestPlanes(60, 20, 4);
    const std::vector<StripPlan> strips = ThreeStrips(planes);
    const std::vector<uint8_t> good = Directory(120, 40, strips);
    std::vector<uint8_t> single = EncodeJ2k(TestPlanes(32, 16, 4), Reversible(3));
    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
        int32_t w, h;
    };
    std::vector<Case> cases;
    auto with = [&](uint32_t at, uint8_t value) {
        std::vector<uint8_t> p = good;
        p[at] = value;
        return p;
    };
    cases.push_back({"byte 0 of 0", with(0, 0), 60, 20});
    cases.push_back({"byte 0 of 5", with(0, 5), 60, 20});
    cases.push_back({"byte 1 not 0", with(1, 1), 60, 20});
    cases.push_back({"lengths past the end", std::vector<uint8_t>(good.begin(), good.end() - 1), 60, 20});
    cases.push_back({"table past the end", std::vector<uint8_t>(good.begin(), good.begin() + 20), 60, 20});
    std::vector<StripPlan> shifted = strips;
    shifted[0].column = 2;
    cases.push_back({"no strip at column 0", Directory(120, 40, shifted), 60, 20});
    std::vector<StripPlan> gap = strips;
    gap[1].column = 18;
    cases.push_back({"strips that do not meet", Directory(120, 40, gap), 60, 20});
    cases.push_back({"three quarters of the width", single, 24, 16});
    cases.push_back({"all three levels discarded", single, 4, 2});
    cases.push_back({"not a power-of-two reduction of the height", single, 16, 4});
    cases.push_back({"empty", {}, 32, 16});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        VedcodeDecoder decoder(1);
        RecordingSink sink;
        DecodeRequest request;
        request.componentCount = 3;
        request.wantedWidth = c.w, request.wantedHeight = c.h;
        ByteBuffer buffer(c.payload.empty() ? nullptr : c.payload.data(),
                          static_cast<uint32_t>(c.payload.size()));
        bool ok = true;
        try {
            ok = decoder.Decode(buffer, sink, request);
        } catch (int) {
            ok = false;
        }
        EXPECT_FALSE(ok);
        EXPECT_TRUE(sink.lines.empty());
    }
    // Reachable sizes of the same stream: two levels discarded at most.
    for (int32_t k : {0, 1, 2}) {
        VedcodeDecoder decoder(1);
        RecordingSink sink;
        DecodeRequest request;
        request.componentCount = 3;
        request.wantedWidth = 32 >> k, request.wantedHeight = 16 >> k;
        ByteBuffer buffer = View(single);
        EXPECT_TRUE(decoder.Decode(buffer, sink, request)) << k;
        EXPECT_EQ(sink.lines.size(), static_cast<size_t>(16 >> k));
    }
    // No component count.
    VedcodeDecoder decoder(1);
    RecordingSink sink;
    DecodeRequest request;
    request.wantedWidth = 32, request.wantedHeight = 16;
    ByteBuffer buffer = View(single);
    EXPECT_FALSE(decoder.Decode(buffer, sink, request));
}

namespace {

// SOC and a SIZ segment of an image x1 by y1 from the origin in tiles of tdx by tdy, one
// component per (XRsiz, YRsiz) pair, 12-bit unsigned; the bytes of a tile-part follow.
std::vector<uint8_t> Siz(uint32_t x1, uint32_t y1, uint32_t tdx, uint32_t tdy,
                         const std::vector<std::pair<uint8_t, uint8_t>>& sampling = {{1, 1}, {1, 1}, {1, 1}, {1, 1}}) {
    std::vector<uint8_t> s(42 + 3 * sampling.size());
    StoreU16(&s[0], 0xFF4F);
    StoreU16(&s[2], 0xFF51);
    StoreU16(&s[4], static_cast<uint16_t>(38 + 3 * sampling.size()));
    StoreU32(&s[8], x1);
    StoreU32(&s[12], y1);
    StoreU32(&s[24], tdx);
    StoreU32(&s[28], tdy);
    StoreU16(&s[40], static_cast<uint16_t>(sampling.size()));
    for (size_t c = 0; c < sampling.size(); ++c) {
        s[42 + 3 * c] = 11;
        s[43 + 3 * c] = sampling[c].first;
        s[44 + 3 * c] = sampling[c].second;
    }
    // COD: one layer, no precincts, five levels, 64 x 64 code-blocks, 9/7.
    const uint8_t cod[] = {0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, 5, 4, 4, 0, 0};
    const uint8_t sot[] = {0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 14, 0, 1};
    s.insert(s.end(), std::begin(cod), std::end(cod));
    s.insert(s.end(), std::begin(sot), std::end(sot));
    return s;
}

}  // namespace

namespace {

// Whether a single stream fits a request of three components at the wanted size for a plane of
// the given size (0 x 0: none given), by its header; one that does not fit is refused by the
// decode without an engine error and before any row.
void ExpectFitsByItsHeader(std::vector<uint8_t> stream, int32_t planeWidth, int32_t planeHeight,
                           int32_t wantedWidth, int32_t wantedHeight, bool fits) {
    StripEntry strip;
    strip.data = stream.data();
    strip.length = static_cast<uint32_t>(stream.size());
    DecodeRequest request;
    request.componentCount = 3;
    request.wantedWidth = wantedWidth, request.wantedHeight = wantedHeight;
    request.planeWidth = planeWidth, request.planeHeight = planeHeight;
    EXPECT_EQ(VedcodeDecoder::StripFits(strip, 0, 1, 0, 0, 0, 0, request), fits);
    if (fits) return;
    VedcodeDecoder decoder(2);
    RecordingSink sink;
    ByteBuffer buffer = View(stream);
    bool decoded = true;
    EXPECT_NO_THROW(decoded = decoder.Decode(buffer, sink, request));
    EXPECT_FALSE(decoded);
    EXPECT_TRUE(sink.lines.empty());
}

}  // namespace

TEST(CodestreamLayout, TheSizSegmentsSizeComponentsAndTiles) {
    // OpenJPEG's own stream of 40 x 26 in tiles of 16: 3 x 2 tiles.
    EncodeOptions o = Reversible(3);
    o.tileWidth = 16, o.tileHeight = 16;
    const std::vector<uint8_t> made = EncodeJ2k(TestPlanes(40, 26, 4), o);
    CodestreamLayout l;
    ASSERT_TRUE(ReadCodestreamLayout(made.data(), made.size(), l));
    EXPECT_EQ(l.width, 40u);
    EXPECT_EQ(l.height, 26u);
    EXPECT_EQ(l.components, 4u);
    EXPECT_TRUE(l.uniformSampling);
    EXPECT_EQ(l.tiles, 6u);
    // The largest image in the smallest tiles: 65535 x 65535 tiles.
    const std::vector<uint8_t> ones = Siz(65535, 65535, 1, 1);
    ASSERT_TRUE(ReadCodestreamLayout(ones.data(), ones.size(), l));
    EXPECT_EQ(l.tiles, 65535ull * 65535ull);
    // Component 1 sampled every second column: component 0 keeps the size, sampling differs.
    const std::vector<uint8_t> sampled = Siz(41, 26, 41, 26, {{3, 2}, {2, 2}});
    ASSERT_TRUE(ReadCodestreamLayout(sampled.data(), sampled.size(), l));
    EXPECT_EQ(l.width, 14u);
    EXPECT_EQ(l.height, 13u);
    EXPECT_FALSE(l.uniformSampling);
    // What is not a whole, consistent SIZ segment.
    std::vector<std::vector<uint8_t>> bad = {Siz(0, 26, 16, 16), Siz(40, 26, 0, 16), Siz(40, 26, 16, 16, {{0, 1}}),
                                             Siz(40, 26, 16, 16, {})};
    bad.push_back(std::vector<uint8_t>(made.begin(), made.begin() + 45));  // cut inside the components
    bad.push_back(made);
    bad.back()[5] += 3;  // Lsiz that does not match Csiz
    for (const std::vector<uint8_t>& b : bad) EXPECT_FALSE(ReadCodestreamLayout(b.data(), b.size(), l));
}

// A frame's code-stream is checked against the frame by its SIZ segment alone, before the
// engine reads it: the engine allocates for every tile of the image the segment declares.
TEST(VedcodeDecoder, CodeStreamsThatDoNotFitTheFrameAreRefusedByTheirHeader) {
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
        int32_t plane;  // the request's plane size: 1 for 32 x 16, 0 for none
        int32_t wantedWidth, wantedHeight;
        bool fits;
    } cases[] = {
        {"the frame, one tile", Siz(32, 16, 32, 16), 1, 32, 16, true},
        {"the frame, tiles of 16", Siz(32, 16, 16, 16), 1, 32, 16, true},
        {"the frame at half size", Siz(32, 16, 32, 16), 1, 16, 8, true},
        {"twice the frame, no plane size given", Siz(64, 32, 64, 32), 0, 32, 16, true},
        {"twice the frame", Siz(64, 32, 64, 32), 1, 32, 16, false},
        {"65535 x 65535 in 257 x 257 tiles", Siz(65535, 65535, 257, 257), 1, 32, 16, false},
        {"65535 x 65535 in 257 x 257 tiles, no plane size given", Siz(65535, 65535, 257, 257), 0, 32, 16, false},
        {"1 x 1 tiles", Siz(32, 16, 1, 1), 1, 32, 16, false},
        {"4 x 4 tiles", Siz(32, 16, 4, 4), 1, 32, 16, false},
        {"five components", Siz(32, 16, 32, 16, {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}), 1, 32, 16, false},
        {"two components", Siz(32, 16, 32, 16, {{1, 1}, {1, 1}}), 1, 32, 16, false},
        {"a component sampled apart", Siz(32, 16, 32, 16, {{1, 1}, {1, 1}, {2, 1}, {1, 1}}), 1, 32, 16, false},
        {"a size no halving reaches", Siz(32, 16, 32, 16), 1, 24, 16, false},
        {"no SIZ segment: the engine refuses it", {0xFF, 0x4F, 0xFF, 0x52, 0, 0}, 1, 32, 16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectFitsByItsHeader(c.stream, 32 * c.plane, 16 * c.plane, c.wantedWidth, c.wantedHeight, c.fits);
    }

    // Strips: each covers its share of the directory's plane, and the plane is the frame's.
    const Planes planes = TestPlanes(60, 20, 4);
    const std::vector<StripPlan> strips = ThreeStrips(planes);
    std::vector<uint8_t> payload = Directory(120, 40, strips);
    DecodeRequest request;
    request.componentCount = 3;
    request.wantedWidth = 60, request.wantedHeight = 20;
    request.planeWidth = 60, request.planeHeight = 20;
    {
        VedcodeDecoder decoder(2);
        RecordingSink sink;
        ByteBuffer buffer = View(payload);
        EXPECT_TRUE(decoder.Decode(buffer, sink, request));
    }
    std::vector<StripPlan> taller = strips;
    taller[1].stream = Siz(26, 27, 26, 27);
    std::vector<uint8_t> damaged = Directory(120, 40, taller);
    VedcodeDecoder decoder(2);
    RecordingSink sink;
    ByteBuffer damagedBuffer = View(damaged);
    EXPECT_FALSE(decoder.Decode(damagedBuffer, sink, request));
    request.planeWidth = 62;  // a clip of another size than the directory's
    ByteBuffer buffer = View(payload);
    EXPECT_FALSE(decoder.Decode(buffer, sink, request));
    EXPECT_TRUE(sink.lines.empty());
}

// What a stream's coding styles make the engine keep for a tile is weighed against the frame
// before the engine reads it: the camera's coding, and sizes near it, fit a frame of 1024 x 512,
// and so do code-blocks of 4 x 4 and precincts of 8 x 8 samples (which OpenJPEG decodes within
// twice what an ordinary frame costs a server); what asks for records by the sample (precincts
// of 4 x 4 or 2 x 2, tens of thousands of layers), in the main header's COD, in a COC or in a
// tile-part header, is refused. Each component is judged by the style the standard gives it,
// whatever the order of the segments in a header: a COC over its header's COD, a tile's styles
// over the main header's. What the standard does not allow (two CODs or two COCs of a
// component in a header, styles in a tile's later tile-part, no COD) is refused.
TEST(VedcodeDecoder, CodingStylesThatAskForFarMoreThanTheFrameAreRefusedByTheirHeader) {
    const std::vector<uint8_t> camera = CameraCodestream(1024, 512);
    EncodeOptions strip;
    strip.stripForm = true;
    strip.levels = 5;
    const std::vector<uint8_t> stripForm = EncodeJ2k(TestPlanes(512, 256, 4), strip);
    // The camera's COD and COCs that restate it; a COD and a COC of 2 x 2 precincts.
    const std::vector<uint8_t> small = WithCodingStyle(camera, 1);
    const std::vector<uint8_t> smallCod = CodSegment(small);
    const std::vector<uint8_t> everyCoc = CocSegments(camera, {0, 1, 2, 3}), threeCocs = CocSegments(camera, {1, 2, 3});
    const std::vector<uint8_t> smallCoc = CocSegments(small, {2});
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const size_t cod = MainSegmentAt(camera, 0xFF52), afterCod = AfterMainCod(camera);
    const size_t smallAt = MainSegmentAt(small, 0xFF52), afterSmall = AfterMainCod(small);
    // The first tile-part's header, and the second's (the tile has one tile-part a component).
    auto tileHeader = [](const std::vector<uint8_t>& s, size_t part) { return TileParts(s).at(part).start + 12; };
    const std::vector<uint8_t> everyMainCoc = WithSegments(camera, afterCod, everyCoc);
    std::vector<uint8_t> noCod = camera;
    noCod.erase(noCod.begin() + static_cast<long>(cod), noCod.begin() + static_cast<long>(afterCod));
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
        bool fits;
    } cases[] = {
        {"as the camera codes", camera, true},
        {"the camera's strip form", stripForm, true},
        {"code-blocks of 8 x 8", WithCodingStyle(camera, 0, 3), true},
        {"code-blocks of 4 x 4", WithCodingStyle(camera, 0, 2), true},
        {"precincts of 32 x 32", WithCodingStyle(camera, 5), true},
        {"precincts of 8 x 8", WithCodingStyle(camera, 3), true},
        {"16 layers", WithCodingStyle(camera, 0, 0, 0, 16), true},
        {"precincts of 4 x 4", WithCodingStyle(camera, 2), false},
        {"precincts of 2 x 2", small, false},
        {"precincts of 2 x 2, camera packet headers", WithCodingStyle(camera, 1, 0, 0x40), false},
        {"65535 layers", WithCodingStyle(camera, 0, 0, 0, 65535), false},
        // The main header.
        {"a COC of 2 x 2 precincts behind the COD", WithSegments(camera, afterCod, smallCoc), false},
        {"a COC of 2 x 2 precincts ahead of the COD", WithSegments(camera, cod, smallCoc), false},
        {"COCs of every component behind a COD of 2 x 2 precincts", WithSegments(small, afterSmall, everyCoc), true},
        {"COCs of every component ahead of a COD of 2 x 2 precincts", WithSegments(small, smallAt, everyCoc), true},
        {"COCs of three components behind a COD of 2 x 2 precincts", WithSegments(small, afterSmall, threeCocs), false},
        {"COCs of three components ahead of a COD of 2 x 2 precincts", WithSegments(small, smallAt, threeCocs), false},
        // The first tile-part's header.
        {"a tile-part COD of 2 x 2 precincts", WithSegments(camera, tileHeader(camera, 0), smallCod), false},
        {"a tile-part COD of 2 x 2 precincts under COCs of every component in the main header",
         WithSegments(everyMainCoc, tileHeader(everyMainCoc, 0), smallCod), false},
        {"a tile-part COC of 2 x 2 precincts", WithSegments(camera, tileHeader(camera, 0), smallCoc), false},
        {"tile-part COCs of every component behind a tile-part COD of 2 x 2 precincts",
         WithSegments(camera, tileHeader(camera, 0), join(smallCod, everyCoc)), true},
        {"tile-part COCs of every component ahead of a tile-part COD of 2 x 2 precincts",
         WithSegments(camera, tileHeader(camera, 0), join(everyCoc, smallCod)), true},
        {"tile-part COCs of three components behind a tile-part COD of 2 x 2 precincts",
         WithSegments(camera, tileHeader(camera, 0), join(smallCod, threeCocs)), false},
        {"tile-part COCs of three components ahead of a tile-part COD of 2 x 2 precincts",
         WithSegments(camera, tileHeader(camera, 0), join(threeCocs, smallCod)), false},
        // What the standard does not allow.
        {"two CODs", WithSegments(camera, afterCod, CodSegment(camera)), false},
        {"two COCs of one component", WithSegments(camera, afterCod, CocSegments(camera, {2, 2})), false},
        {"a COC in a tile's second tile-part", WithSegments(camera, tileHeader(camera, 1), CocSegments(camera, {1})),
         false},
        {"no COD", noCod, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectFitsByItsHeader(c.stream, 512, 256, 128, 64, c.fits);
    }
}

namespace {

// The rows of component 0 that a four-component stream of 64 x 40 decodes to at full size.
std::vector<std::vector<int32_t>> RowsOf64x40(std::vector<uint8_t> stream) {
    DecodeRequest request;
    request.componentCount = 4;
    request.wantedWidth = 64, request.wantedHeight = 40;
    VedcodeDecoder decoder(2);
    RecordingSink sink;
    ByteBuffer buffer = View(stream);
    EXPECT_TRUE(decoder.Decode(buffer, sink, request));
    std::vector<std::vector<int32_t>> out;
    for (const auto& l : sink.lines) out.push_back(l.c0);
    return out;
}

}  // namespace

// OpenJPEG takes the coding style it reads last; the engine hands it each header with the COD
// ahead of the COCs, which the standard reads the same. COCs of every component that restate
// the stream's style, ahead of a COD of 2 x 2 precincts, in the main header or in the first
// tile-part's, leave the stream as it was: it decodes to the same rows as without them.
TEST(VedcodeDecoder, CodingStylesInAnyOrderDecodeAsTheStandardReadsThem) {
    const Planes planes = TestPlanes(64, 40, 4);
    const std::vector<uint8_t> plain = EncodeJ2k(planes, Reversible(3));
    const std::vector<uint8_t> small = WithCodingStyle(plain, 1);
    const std::vector<uint8_t> everyCoc = CocSegments(plain, {0, 1, 2, 3});
    std::vector<uint8_t> tileStyles = everyCoc;
    const std::vector<uint8_t> smallCod = CodSegment(small);
    tileStyles.insert(tileStyles.end(), smallCod.begin(), smallCod.end());
    std::vector<uint8_t> reordered;
    EXPECT_FALSE(CodingStylesInStandardOrder(plain.data(), plain.size(), reordered));
    EXPECT_TRUE(reordered.empty());
    const std::vector<std::vector<int32_t>> want = RowsOf64x40(plain);
    ASSERT_EQ(want.size(), 40u);
    const struct {
        const char* what;
        std::vector<uint8_t> stream;
    } cases[] = {
        {"in the main header", WithSegments(small, MainSegmentAt(small, 0xFF52), everyCoc)},
        {"in the first tile-part's header", WithSegments(plain, TileParts(plain).front().start + 12, tileStyles)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(CodingStylesInStandardOrder(c.stream.data(), c.stream.size(), reordered));
        EXPECT_EQ(reordered.size(), c.stream.size());
        EXPECT_EQ(RowsOf64x40(c.stream), want);
        // OpenJPEG alone, on the stream as it stands, reads the COD last: another picture, or none.
        Planes direct;
        EXPECT_FALSE(DecodeJ2k(c.stream.data(), c.stream.size(), direct) && direct.components == planes.components);
        Planes ordered;
        ASSERT_TRUE(DecodeJ2k(reordered.data(), reordered.size(), ordered));
        EXPECT_EQ(ordered.components, planes.components);
    }
}

// The header walk reads markers as the standard defines them: those of 0xFF30-0xFF3F stand
// alone, without a length, and every other is passed over by its length; where OpenJPEG would
// read a stream's headers otherwise, the stream is refused from them. Such markers before,
// between or behind the COD and COCs of the main header leave an ordinary stream as it was: it
// is weighed, and decodes to the rows of the stream without them. Behind them a costly style is
// seen and refused: also a COD of 2 x 2 precincts that a reading taking a length after 0xFF30
// would pass over (it lands on an ordinary COD at an odd offset that covers it, while OpenJPEG
// passes over 0xFF30 two bytes at a time and reads it), and one inside a segment OpenJPEG does
// not know, where OpenJPEG, passing over that segment two bytes at a time, finds it. In a
// tile-part header OpenJPEG takes such a marker for a segment: refused, as is a tile-part
// shorter than the standard allows, behind which OpenJPEG reads on.
TEST(VedcodeDecoder, MarkersThatStandAloneAreReadAsTheStandardDefinesThem) {
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<uint8_t> ff30 = {0xFF, 0x30}, ff3f = {0xFF, 0x3F}, ff35 = {0xFF, 0x35};
    // A segment OpenJPEG does not know (0xFF70), of four zero bytes.
    const std::vector<uint8_t> unknown = {0xFF, 0x70, 0, 6, 0, 0, 0, 0};
    const std::vector<uint8_t> camera = CameraCodestream(1024, 512);
    const std::vector<uint8_t> small = WithCodingStyle(camera, 1);
    const std::vector<uint8_t> smallCod = CodSegment(small), smallCoc = CocSegments(small, {2});
    const std::vector<uint8_t> threeCocs = CocSegments(camera, {1, 2, 3}), everyCoc = CocSegments(camera, {0, 1, 2, 3});
    const size_t cod = MainSegmentAt(camera, 0xFF52), afterCod = AfterMainCod(camera);
    const size_t coc = CocSegments(camera, {1}).size();
    const std::vector<uint8_t> withCocs = WithSegments(camera, afterCod, threeCocs);
    const size_t tileHeader = TileParts(camera).front().start + 12;
    std::vector<uint8_t> hiding = join({0xFF, 0x70, 0, static_cast<uint8_t>(4 + smallCod.size()), 0, 0}, smallCod);
    const std::vector<uint8_t> emptyTilePart = {0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 12, 0, 0};
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
        bool fits;
    } cases[] = {
        {"0xFF30 ahead of the COD", WithSegments(camera, cod, ff30), true},
        {"0xFF3F behind the COD", WithSegments(camera, afterCod, ff3f), true},
        {"0xFF35 between the COD and COCs", WithSegments(withCocs, afterCod, ff35), true},
        {"0xFF31 and 0xFF32 between COCs", WithSegments(withCocs, afterCod + coc, {0xFF, 0x31, 0xFF, 0x32}), true},
        {"0xFF30 behind the COCs", WithSegments(withCocs, afterCod + 3 * coc, ff30), true},
        {"0xFF30 ahead of a segment OpenJPEG does not know", WithSegments(camera, afterCod, join(ff30, unknown)), true},
        {"the camera's packet headers, 0xFF30 ahead of the COD", WithSegments(WithCodingStyle(camera, 0, 0, 0x40), cod, ff30),
         true},
        {"a COD of 2 x 2 precincts hidden behind 0xFF30", WithCodHiddenBehindAMarkerThatStandsAlone(camera, smallCod), false},
        {"0xFF30 ahead of a COD of 2 x 2 precincts", WithSegments(small, MainSegmentAt(small, 0xFF52), ff30), false},
        {"0xFF3F between the COD and a COC of 2 x 2 precincts", WithSegments(camera, afterCod, join(ff3f, smallCoc)), false},
        {"0xFF30 behind a COC of 2 x 2 precincts", WithSegments(camera, afterCod, join(smallCoc, ff30)), false},
        {"a COD of 2 x 2 precincts inside a segment OpenJPEG does not know", WithSegments(camera, afterCod, hiding), false},
        {"a segment OpenJPEG does not know of an odd length", WithSegments(camera, cod, {0xFF, 0x70, 0, 3, 0}), false},
        {"0xFF30 ahead of a tile-part COD of 2 x 2 precincts", WithSegments(camera, tileHeader, join(ff30, smallCod)),
         false},
        {"0xFF35 between a tile-part COD and COCs of every component",
         WithSegments(camera, tileHeader, join(join(smallCod, ff35), everyCoc)), false},
        {"0xFF30 in a tile-part header", WithSegments(camera, tileHeader, ff30), false},
        {"an empty tile-part of 12 bytes", WithSegments(camera, tileHeader - 12, emptyTilePart), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectFitsByItsHeader(c.stream, 512, 256, 128, 64, c.fits);
    }

    // Ordinary streams with such markers decode as the same streams without them.
    const Planes planes = TestPlanes(64, 40, 4);
    const std::vector<uint8_t> plain = EncodeJ2k(planes, Reversible(3));
    const size_t plainCod = MainSegmentAt(plain, 0xFF52), plainAfter = AfterMainCod(plain);
    const std::vector<uint8_t> plainCocs = WithSegments(plain, plainAfter, CocSegments(plain, {1, 2, 3}));
    const std::vector<std::vector<int32_t>> want = RowsOf64x40(plain);
    ASSERT_EQ(want.size(), 40u);
    const struct {
        const char* what;
        std::vector<uint8_t> stream;
    } ordinary[] = {
        {"0xFF30 ahead of the COD", WithSegments(plain, plainCod, ff30)},
        {"0xFF3F behind the COD", WithSegments(plain, plainAfter, ff3f)},
        {"0xFF35 between the COD and COCs", WithSegments(plainCocs, plainAfter, ff35)},
        {"0xFF31 and 0xFF32 between COCs", WithSegments(plainCocs, plainAfter + coc, {0xFF, 0x31, 0xFF, 0x32})},
        {"0xFF30 behind the COCs", WithSegments(plainCocs, plainAfter + 3 * coc, ff30)},
        {"0xFF30 ahead of a segment OpenJPEG does not know", WithSegments(plain, plainAfter, join(ff30, unknown))},
    };
    for (const auto& o : ordinary) {
        SCOPED_TRACE(o.what);
        EXPECT_EQ(RowsOf64x40(o.stream), want);
    }
}

// The standard allows at most 65,535 tiles (their indices are 16-bit). A SIZ segment that
// declares more, even in tiles no smaller than a camera's, is refused at once, before any tile
// is weighed; 65,535 tiles are weighed.
TEST(VedcodeDecoder, MoreTilesThanTheStandardAllowsAreRefusedAtOnce) {
    struct Case {
        const char* what;
        uint32_t width, height, wanted;
        bool fits;
    } cases[] = {
        {"65,535 tiles of 16 x 16", 16 * 65535, 16, 0, true},
        {"65,536 tiles of 16 x 16", 16 * 65536, 16, 0, false},
        {"16,368 x 16,368 in tiles of 16 x 16", 16368, 16368, 5, false},
        {"65,520 x 65,520 in tiles of 16 x 16", 65520, 65520, 7, false},
    };
    // The work is measured as the processor time the program spends, which a busy machine does not
    // stretch as it does the time on the clock: weighing every tile of the larger headers would
    // take many seconds of it.
    const auto spent = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double start = spent();
        ExpectFitsByItsHeader(Siz(c.width, c.height, 16, 16), 0, 0, int32_t(c.width >> c.wanted),
                              int32_t(c.height >> c.wanted), c.fits);
        EXPECT_LT(spent() - start, 1.0);
    }
}

TEST(VedcodeDecoder, SinksThatRefuse) {
    std::vector<uint8_t> stream = EncodeJ2k(TestPlanes(32, 16, 4), Reversible(3));
    DecodeRequest request;
    request.componentCount = 3;
    request.wantedWidth = 32, request.wantedHeight = 16;
    ByteBuffer buffer = View(stream);
    VedcodeDecoder decoder(4);
    ASSERT_EQ(decoder.ThreadCount(), 4u);
    const size_t threads = ThreadsOfThisProcess();
    RecordingSink refuseFormat;
    refuseFormat.accept = false;
    EXPECT_FALSE(decoder.Decode(buffer, refuseFormat, request));
    EXPECT_TRUE(refuseFormat.lines.empty());
    RecordingSink refuseRow;
    refuseRow.stopAt = 5;
    EXPECT_FALSE(decoder.Decode(buffer, refuseRow, request));
    EXPECT_EQ(refuseRow.lines.size(), 5u);
    // A decode stopped part-way, after the engine's threads decoded the tile, ends them and
    // closes its code-stream before it returns: nothing of it outlives the call.
    EXPECT_FALSE(decoder.IsOpen());
    EXPECT_EQ(ThreadsOfThisProcess(), threads);
    // The decoder goes on with the next frame.
    RecordingSink fine;
    EXPECT_TRUE(decoder.Decode(buffer, fine, request));
    EXPECT_EQ(fine.lines.size(), 16u);
}

TEST(VedcodeDecoder, QualityModeLowersTheLayerLimit) {
    struct Case {
        uint32_t layers;
        int32_t quality;
        uint32_t limit;
    };
    const Case cases[] = {{3, 0, 3}, {3, 1, 2}, {8, 1, 4}, {1, 1, 1}, {5, 2, 4}, {4, 1, 3}, {2, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.layers << " layers, quality " << c.quality);
        std::vector<uint8_t> stream = EncodeJ2k(TestPlanes(32, 16, 4), Reversible(3, c.layers));
        VedcodeDecoder decoder(2);
        RecordingSink sink;
        DecodeRequest request;
        request.componentCount = 3;
        request.wantedWidth = 32, request.wantedHeight = 16;
        request.qualityMode = c.quality;
        ByteBuffer buffer = View(stream);
        ASSERT_TRUE(decoder.Decode(buffer, sink, request));
        EXPECT_EQ(decoder.LastLayerLimit(), c.limit);
    }
}

TEST(VedcodeDecoder, TwoTileRowsAtAnOddHeightDropTheLastRow) {
    // 31 rows in tiles of 16: 16 + 15 at full size; at half size 8 + 7 (15 rows, not 16).
    const Planes planes = TestPlanes(20, 31, 4);
    EncodeOptions o = Reversible(3);
    o.tileWidth = 32, o.tileHeight = 16;
    std::vector<uint8_t> stream = EncodeJ2k(planes, o);
    struct Case {
        int32_t w, h;
        uint32_t first, last;
    };
    for (const Case& c : {Case{20, 31, 16, 15}, Case{10, 15, 8, 7}}) {
        SCOPED_TRACE(c.h);
        VedcodeDecoder decoder(2);
        RecordingSink sink;
        DecodeRequest request;
        request.componentCount = 3;
        request.wantedWidth = c.w, request.wantedHeight = c.h;
        ByteBuffer buffer = View(stream);
        ASSERT_TRUE(decoder.Decode(buffer, sink, request));
        ASSERT_EQ(sink.lines.size(), size_t{c.first} + c.last);
        EXPECT_EQ(sink.lines[c.first - 1].row, c.first - 1);
        EXPECT_EQ(sink.lines[c.first].row, c.first);
        EXPECT_EQ(sink.lines.back().row, c.first + c.last - 1);
    }
}

TEST(VedcodeDecoder, OneProcessorUsesNoEngineThreadAndStillDecodes) {
    VedcodeDecoder one(1);
    EXPECT_EQ(one.ThreadCount(), 0u);
    EXPECT_EQ(VedcodeDecoder(0).ThreadCount(), 0u);
    EXPECT_EQ(VedcodeDecoder(4).ThreadCount(), 4u);
    EXPECT_EQ(VedcodeDecoder(16).ThreadCount(), 10u);
    const Planes planes = TestPlanes(24, 10, 4);
    std::vector<uint8_t> stream = EncodeJ2k(planes, Reversible(2));
    RecordingSink sink;
    DecodeRequest request;
    request.componentCount = 3;
    request.wantedWidth = 24, request.wantedHeight = 10;
    request.pipelineVersion = 2;
    ByteBuffer buffer = View(stream);
    ASSERT_TRUE(one.Decode(buffer, sink, request));
    ASSERT_EQ(sink.lines.size(), 10u);
    EXPECT_EQ(sink.lines[9].c0[23], (planes.components[0][9 * 24 + 23] - 2048) * 2);
    EXPECT_EQ(&VedcodeDecoder::Instance(), &VedcodeDecoder::Instance());
}

TEST(VedcodeDecoder, EngineErrorsAreThrownAndCloseTheCodeStream) {
    std::vector<uint8_t> stream = EncodeJ2k(TestPlanes(32, 16, 4), Reversible(3));
    stream.resize(stream.size() / 2);
    stream.push_back(0xFF);
    stream.push_back(0xD9);
    VedcodeDecoder decoder(2);
    RecordingSink sink;
    DecodeRequest request;
    request.componentCount = 3;
    request.wantedWidth = 32, request.wantedHeight = 16;
    ByteBuffer buffer = View(stream);
    bool ok = true;
    try {
        ok = decoder.Decode(buffer, sink, request);
    } catch (int code) {
        EXPECT_EQ(code, kEngineError);
        ok = false;
    }
    // A truncated stream fails with an engine error, and the code-stream is closed.
    EXPECT_FALSE(ok);
    EXPECT_FALSE(decoder.IsOpen());
    // The decoder goes on with the next frame.
    std::vector<uint8_t> good = EncodeJ2k(TestPlanes(32, 16, 4), Reversible(3));
    ByteBuffer next = View(good);
    RecordingSink fine;
    EXPECT_TRUE(decoder.Decode(next, fine, request));
    EXPECT_EQ(fine.lines.size(), 16u);
}

TEST(MemorySource, ReadsSeeksAndSkips) {
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    MemorySource s(bytes, 5);
    uint8_t out[8] = {};
    EXPECT_EQ(s.Read(out, 3), 3u);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(s.Read(out, 8), 2u);
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(s.Read(out, 8), 0u);
    EXPECT_TRUE(s.Seek(1));
    EXPECT_EQ(s.Position(), 1u);
    EXPECT_TRUE(s.Seek(5));  // at the end: unchanged
    EXPECT_EQ(s.Position(), 1u);
    EXPECT_TRUE(s.Seek(99));
    EXPECT_EQ(s.Position(), 1u);
    EXPECT_EQ(s.Skip(10), 4u);
    EXPECT_EQ(s.Position(), 5u);
    EXPECT_TRUE(MemorySource::IsSequential() && MemorySource::IsSeekable() &&
                MemorySource::IsMemoryResident());
}
