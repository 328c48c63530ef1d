// The output path of reduced-size decodes: the nine layouts, the saturating helpers and the
// highlight compression, the per-pixel colour transform, and the scaled sink (cases, and a
// strip directory decoded through it compared with the source planes).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "reelgate/v3dsdk/colour/ColorPipeline.h"
#include "reelgate/v3dsdk/colour/CurveTableCache.h"
#include "reelgate/v3dsdk/decode/HighlightCompression.h"
#include "reelgate/v3dsdk/decode/OutputFormat.h"
#include "reelgate/v3dsdk/decode/ScaledSink.h"
#include "reelgate/v3dsdk/decode/TransformPixel.h"
#include "reelgate/v3dsdk/decode/tests/OpenJpeg.h"
#include "reelgate/v3dsdk/decode/tests/ScaledOracle.h"

using namespace V3DSDK;
using namespace reelgate_test;

namespace {

OutputValues Values(float r, float g, float b) {
    OutputValues v{};
    v.v[0] = r, v.v[1] = g, v.v[2] = b;
    return v;
}

// A table set whose matrix passes each channel through (row k picks channel k) and whose
// output tables are the identity ramp i / (entries - 1).
std::unique_ptr<ColorTables> RampTables(uint32_t entries) {
    auto t = std::make_unique<ColorTables>();
    std::memset(t->results, 0, sizeof t->results);
    for (int k = 0; k < 3; ++k) {
        // Index 4k + k walks the diagonal of a 3 × 4 matrix stored by rows: 0, 5 and 10. The
        // fourth column (3, 7 and 11) stays zero here; it is the offset added to a channel.
        t->results[4 * k + k] = 1.0f;
        t->maxima[k] = 60000.0f;
        t->reciprocals[k] = 1.0f / 60000.0f;
        for (uint32_t i = 0; i < 65536; ++i)
            t->tables[k][i] = i < entries ? static_cast<float>(i) / static_cast<float>(entries - 1) : 0;
        // The output table points at the ramp just filled, so it is good only as long as this
        // table set lives.
        t->outputTables[k] = t->tables[k];
    }
    return t;
}

}  // namespace

TEST(OutputFormat, PackedLayouts) {
    std::vector<uint8_t> buffer(64, 0);
    OutputPlacement o;
    o.base = buffer.data();
    o.width = 2, o.height = 1, o.rowBytes = 8;
    o.format = 17;
    // Red fills bits 31 to 22, green 21 to 12 and blue 11 to 2, high byte first: 1023 << 22 | 1023
    // << 2 is 0xFFC00FFC.
    WriteOutputPixel(o, 0, 0, Values(1, 0, 1));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 4),
              (std::vector<uint8_t>{0xFF, 0xC0, 0x0F, 0xFC}));
    o.format = 18;
    // Two pixels share nine bytes as six 12-bit fields, blue before green before red: FFF 000 FFF
    // for the first, then 000 FFF 000.
    WriteBgr12Pair(o, 0, 0, Values(1, 0, 1), Values(0, 1, 0));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 9),
              (std::vector<uint8_t>{0xFF, 0xF0, 0x00, 0xFF, 0xF0, 0x00, 0xFF, 0xF0, 0x00}));
}

TEST(OutputFormat, ScalingRowsAndAlpha) {
    // This value tells truncation from rounding: 255 times it is about 254.99998, which must
    // become 254, while rounding would give 255.
    const float below = std::nextafter(1.0f, 0.0f);
    struct Case {
        int32_t format;
        std::vector<uint8_t> one, below;  // pixel bytes for (1, 1, 1) and just below 1
    };
    auto le16 = [](uint32_t v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)}; };
    auto cat = [](std::vector<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    std::vector<uint8_t> floats(16);
    // The alpha of the float layout stays exactly 1 in both rows, whatever the colour values are.
    const float f1[4] = {1, 1, 1, 1}, fb[4] = {below, below, below, 1};
    std::vector<uint8_t> oneF(16), belowF(16);
    std::memcpy(oneF.data(), f1, 16);
    std::memcpy(belowF.data(), fb, 16);
    const std::vector<Case> cases = {
        {8, {255, 255, 255, 255}, {254, 254, 254, 255}},
        {13, {255, 255, 255, 255}, {254, 254, 254, 255}},
        {16, {255, 255, 255}, {254, 254, 254}},
        {9, oneF, belowF},
        {14, cat({le16(65535), le16(65535), le16(65535)}), cat({le16(65534), le16(65534), le16(65534)})},
        // 1023 in each field; 1022 in each field.
        {17, {0xFF, 0xFF, 0xFF, 0xFC}, {0xFF, 0xBF, 0xEF, 0xF8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const uint32_t bpp = BytesPerPixel(c.format);
        // The slices below cut the buffer at this size, so a wrong size has to end the test here.
        ASSERT_EQ(bpp, c.one.size());
        // A 1 × 2 picture: row 0 gets (1, 1, 1), row 1 values just below 1.
        std::vector<uint8_t> buffer(2 * bpp, 0);
        OutputPlacement o;
        o.format = c.format, o.base = buffer.data(), o.width = 1, o.height = 2, o.rowBytes = bpp;
        WriteOutputPixel(o, 0, 0, Values(1, 1, 1));
        WriteOutputPixel(o, 0, 1, Values(below, below, below));
        // Formats 8 and 9 store the picture's last row first, so row 0 is looked for in the second
        // half of the buffer.
        const bool bottomUp = c.format == 8 || c.format == 9;
        const std::vector<uint8_t> first(buffer.begin(), buffer.begin() + bpp);
        const std::vector<uint8_t> second(buffer.begin() + bpp, buffer.end());
        EXPECT_EQ(bottomUp ? second : first, c.one);
        EXPECT_EQ(bottomUp ? first : second, c.below);
    }
    // Planar: three planes W × H samples apart; 18: 4095 and 4094.
    std::vector<uint8_t> planar(2 * 2 * 3, 0);
    OutputPlacement p;
    p.format = 10, p.base = planar.data(), p.width = 2, p.height = 1, p.rowBytes = 4;
    for (int k = 0; k < 3; ++k) p.planes[k] = planar.data() + k * 4;
    // Column 1 is bytes 2 and 3 of each four-byte plane, low byte first. Red 65535 gives FF FF,
    // green 65534 gives FE FF, and column 0 stays untouched.
    WriteOutputPixel(p, 1, 0, Values(1, below, 0));
    EXPECT_EQ(planar, (std::vector<uint8_t>{0, 0, 0xFF, 0xFF, 0, 0, 0xFE, 0xFF, 0, 0, 0, 0}));
    std::vector<uint8_t> packed(9, 0);
    p.format = 18, p.base = packed.data();
    // 4094 is 0xFFE, so the first pixel gives FFE FFE FFE and the second FFF FFF FFF. Byte 4
    // (0xEF) is shared: its high half ends the first pixel and its low half starts the second.
    WriteBgr12Pair(p, 0, 0, Values(below, below, below), Values(1, 1, 1));
    EXPECT_EQ(packed, (std::vector<uint8_t>{0xFF, 0xEF, 0xFE, 0xFF, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(HighlightCompression, SaturatingHelpers) {
    EXPECT_EQ(SaturateTo16Bit(-1), 0);
    EXPECT_EQ(SaturateTo16Bit(65535), 65535);
    EXPECT_EQ(SaturateTo16Bit(65536), 65535);
    EXPECT_EQ(SaturateTo16Bit(1234), 1234);
    // The float helpers cut toward zero, so -2.5 gives -2 and not -3. The limit has to apply
    // before the conversion, because 1e30 fits no integer type and converting it directly is
    // undefined.
    EXPECT_EQ(SaturateFloat(3.7f, 10), 3);
    EXPECT_EQ(SaturateFloat(-2.5f, 10), -2);
    EXPECT_EQ(SaturateFloat(10.0f, 10), 10);
    EXPECT_EQ(SaturateFloat(9.99f, 10), 9);
    EXPECT_EQ(SaturateFloat(1e30f, 10), 10);
    EXPECT_EQ(SaturateFloatNonNegative(-2.5f, 10), 0);
    EXPECT_EQ(SaturateFloatNonNegative(std::nanf(""), 10), 0);
    EXPECT_EQ(SaturateFloatNonNegative(7.9f, 10), 7);
}

TEST(HighlightCompression, NeutralStaysAndAmountZeroIsIdentity) {
    const float unit[6] = {1, 1, 1, 1, 1, 1};
    // With equal channels the boost cancels out: 29200 above the 800 offset is boosted to 33288,
    // and adding the luminance difference 29200 - 33288 and the 800 gives 30000 again.
    float R = 30000, G = 30000, B = 30000;
    CompressHighlights(R, G, B, unit, 1.0f);
    EXPECT_NEAR(R, 30000, 1);
    EXPECT_NEAR(G, 30000, 1);
    EXPECT_NEAR(B, 30000, 1);
    // Amount 0 gives back (1 - 0) × (v - 800) + 800.
    R = 12345, G = 60000, B = 900;
    CompressHighlights(R, G, B, unit, 0.0f);
    EXPECT_FLOAT_EQ(R, 12345);
    EXPECT_FLOAT_EQ(G, 60000);
    EXPECT_FLOAT_EQ(B, 900);
    // A clipped red: the boosted red is cut at 65535 while the luminance follows the unboosted
    // values (worked by hand: r, g, b = 64735, 29200, 4200; R1 = 65535, G1 = 33288,
    // B1 = 4788; L1 = 38086.0, L2 = 34949.7).
    R = 65535, G = 30000, B = 5000;
    CompressHighlights(R, G, B, unit, 1.0f);
    // Each result is the boosted channel plus L2 - L1 (about -3136.27) plus 800. Red is 65535 -
    // 3136.27 + 800 = 63198.73 and blue 4788 - 3136.27 + 800 = 2451.73.
    EXPECT_NEAR(R, 63198.73, 0.05);
    EXPECT_NEAR(G, 30951.73, 0.05);
    EXPECT_NEAR(B, 2451.73, 0.05);
}

TEST(TransformPixel, IndexCases) {
    uint8_t key = 0;
    const float* curve12 = CurveTableCache::Acquire(&key);
    key = 1;
    const float* curve16 = CurveTableCache::Acquire(&key);
    ASSERT_TRUE(curve12 && curve16);
    // The ramp length has to match the version's index range. With 4096 entries index 4095 reads
    // 1.0, and entries past the end of the ramp read 0.
    auto older = RampTables(4096), precise = RampTables(65536);
    // Red code at full scale: index 4095 (older) and 65535 (precise).
    EXPECT_EQ(TransformPixel(4095, 0, 0, 2, curve12, *older, 0).index[0], 4095);
    EXPECT_FLOAT_EQ(TransformPixel(4095, 0, 0, 2, curve12, *older, 0).value[0], 1.0f);
    EXPECT_EQ(TransformPixel(0, 0, 65535, 3, curve16, *precise, 0).index[2], 65535);
    // A wrapped negative code of the older versions reads as black.
    EXPECT_EQ(curve12[40000], 0.0f);
    EXPECT_EQ(TransformPixel(40000, 0, 0, 2, curve12, *older, 0).index[0], 0);
    // Matrix results of -1 and 65536 through the offset column.
    for (int version : {2, 3}) {
        SCOPED_TRACE(version);
        auto& t = version == 3 ? *precise : *older;
        const float* curve = version == 3 ? curve16 : curve12;
        // Element 3 is the offset of the red row, so with code 0 it alone decides the matrix
        // result. Below zero the index stops at 0, above the range at the version's last entry.
        t.results[3] = -1.0f;
        EXPECT_EQ(TransformPixel(0, 0, 0, version, curve, t, 0).index[0], 0);
        t.results[3] = 65536.0f;
        EXPECT_EQ(TransformPixel(0, 0, 0, version, curve, t, 0).index[0], version == 3 ? 65535 : 4095);
        // The offset goes back to zero because the highlight checks below use the precise table
        // set again.
        t.results[3] = 0;
    }
    // Highlight amount: 0 leaves the curve's values, 0.5 compresses them.
    const TransformedPixel plain = TransformPixel(65535, 40000, 1000, 3, curve16, *precise, 0);
    EXPECT_EQ(plain.index[0], 65535);
    // The matrix passes green through, so the index is the curve value with its fraction cut off.
    EXPECT_EQ(plain.index[1], static_cast<int32_t>(curve16[40000]));
    const TransformedPixel squeezed = TransformPixel(65535, 40000, 1000, 3, curve16, *precise, 0.5f);
    float R = curve16[65535], G = curve16[40000], B = curve16[1000];
    // The parameters are the three maxima followed by the three reciprocals, with the same numbers
    // RampTables stores; otherwise the values worked out here could not match TransformPixel's.
    const float p[6] = {60000, 60000, 60000, 1 / 60000.0f, 1 / 60000.0f, 1 / 60000.0f};
    CompressHighlights(R, G, B, p, 0.5f);
    EXPECT_EQ(squeezed.index[1], SaturateTo16Bit(static_cast<int64_t>(double{G})));
    EXPECT_EQ(squeezed.index[2], SaturateTo16Bit(static_cast<int64_t>(double{B})));
    // Without this check the comparisons above would also hold if the amount had no effect at all.
    EXPECT_NE(squeezed.index[1], plain.index[1]);
    CurveTableCache::Release(curve12);
    CurveTableCache::Release(curve16);
}

namespace {

// Builds a version 3 request with its tables and output buffer. The request holds plain pointers
// to both, so the fixture must outlive a sink made from it.
struct SinkFixture {
    std::unique_ptr<ColorTables> tables = RampTables(65536);
    std::vector<uint8_t> buffer;
    DecodeRequest request;
    SinkFixture(int32_t format, int32_t w, int32_t h, uint32_t stride = 0) {
        request.wantedWidth = w, request.wantedHeight = h;
        request.outputFormat = format;
        request.pipelineVersion = 3;
        request.colorTables = tables.get();
        request.rowStride = stride;
        // Formats 11 and 12 have no picture size, so they get the room of a four-byte format. The
        // 64 extra bytes and the 0x5A fill make writes outside the picture show up in Touched().
        buffer.assign(PictureBytes(format == 11 || format == 12 ? 13 : format, w, h) + 64, 0x5A);
        request.outputBuffer = buffer.data();
    }
    // Counts bytes that no longer hold the fill value. A written byte that happens to be 0x5A is
    // missed, so exact counts need sample values that avoid it.
    size_t Touched() const {
        size_t n = 0;
        for (uint8_t b : buffer) n += b != 0x5A;
        return n;
    }
};

// Three float rows of `width` samples whose green is mid grey.
struct Rows {
    std::vector<float> c[3];
    const void* lines[4];
    explicit Rows(uint32_t width) {
        for (auto& v : c) v.assign(width, 0.0f);
        // The pointers are taken after the vectors have their final size. A copy of this struct
        // would still point into the original's vectors.
        for (int k = 0; k < 3; ++k) lines[k] = c[k].data();
        lines[3] = nullptr;
    }
};

}  // namespace

TEST(ScaledSink, AcceptFormat) {
    SinkFixture f(13, 8, 2);
    ScaledSink sink(f.request);
    // Each refusal below changes one argument of this accepted pair, which shows that both
    // arguments are checked.
    EXPECT_TRUE(sink.AcceptFormat(4, 12));
    EXPECT_FALSE(sink.AcceptFormat(3, 12));
    EXPECT_FALSE(sink.AcceptFormat(4, 13));
}

TEST(ScaledSink, MarginsAndCuts) {
    // The margins are packed one to a byte: top 2 in the highest, left 3 in the second lowest,
    // right 1 in the lowest. The 7 does not enter the numbers expected here.
    const uint32_t margins = 2u << 24 | 7u << 16 | 3u << 8 | 1u;
    struct Case {
        const char* what;
        uint32_t row, column;
        int32_t width;       // the picture width W
        uint32_t firstX;     // first column written
        uint32_t count;      // pixels written in the row
    };
    // A line of 100 samples leaves 100 - 3 - 1 = 96 pixels. At column 0 they start at x = 0, but
    // at another column the left margin is added: 50 + 3 = 53. At 150 they start at 153, leaving
    // 200 - 153 = 47, and 197 + 3 already reaches the width.
    const Case cases[] = {
        {"above the top margin", 1, 0, 200, 0, 0},
        {"first row, column 0", 2, 0, 200, 0, 96},
        {"first row, column 50", 2, 50, 200, 53, 96},
        {"cut at the right edge", 3, 150, 200, 153, 47},
        {"column at the width", 2, 197, 200, 0, 0},
        {"column past the width", 2, 250, 200, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SinkFixture f(13, c.width, 4);
        ScaledSink sink(f.request);
        Rows rows(100);
        EXPECT_TRUE(sink.PutLine(rows.lines, 100, c.row, margins, c.column, 1, 1));
        EXPECT_EQ(f.Touched(), size_t{4} * c.count);
        if (c.count) {
            const size_t y = c.row - 2;
            const uint8_t* row = f.buffer.data() + y * c.width * 4;
            // Byte 3 of a pixel is the alpha, written as 255 whatever the colour, so it shows
            // reliably which pixels were written.
            EXPECT_NE(row[4 * c.firstX + 3], 0x5A);
            if (c.firstX) {
                EXPECT_EQ(row[4 * (c.firstX - 1) + 3], 0x5A);
            }
            EXPECT_EQ(row[4 * (c.firstX + c.count - 1) + 3], 255);
        }
    }
    // A row past the picture writes nothing.
    SinkFixture f(13, 200, 4);
    ScaledSink sink(f.request);
    Rows rows(100);
    // Row 6 less the top margin of 2 is picture row 4, one past the last row of a picture four
    // rows high.
    EXPECT_TRUE(sink.PutLine(rows.lines, 100, 2 + 4, margins, 0, 1, 1));
    EXPECT_EQ(f.Touched(), 0u);
    // The sample at the left margin is the first one written.
    rows.c[0][3] = 0.25f;   // green above mid grey
    EXPECT_TRUE(sink.PutLine(rows.lines, 100, 2, margins, 0, 1, 1));
    // Byte 1 of a pixel is green. The 0.25 sample gives code 49151 and its neighbour at 0 gives
    // 32767, so the first pixel must be brighter.
    EXPECT_GT(f.buffer[1], f.buffer[4 + 1]);
}

TEST(ScaledSink, FormatsOutsideTheNineAndMissingRows) {
    for (int32_t format : {11, 12}) {
        SinkFixture f(format, 8, 2);
        ScaledSink sink(f.request);
        Rows rows(8);
        // A format the sink does not write still counts as success, unlike the missing row below,
        // which makes PutLine return false.
        EXPECT_TRUE(sink.PutLine(rows.lines, 8, 0, 0, 0, 1, 1));
        EXPECT_EQ(f.Touched(), 0u);
    }
    SinkFixture f(13, 8, 2);
    ScaledSink sink(f.request);
    Rows rows(8);
    // The row pointer is checked before output starts, so the failing call leaves the buffer as it
    // was.
    rows.lines[1] = nullptr;
    EXPECT_FALSE(sink.PutLine(rows.lines, 8, 0, 0, 0, 1, 1));
    EXPECT_EQ(f.Touched(), 0u);
    // Half floats at an older pipeline version: nothing written.
    SinkFixture h(15, 8, 2);
    h.request.pipelineVersion = 2;
    ScaledSink halfSink(h.request);
    Rows fixed(8);
    EXPECT_TRUE(halfSink.PutLine(fixed.lines, 8, 0, 0, 0, 1, 1));
    EXPECT_EQ(h.Touched(), 0u);
}

TEST(ScaledSink, StridesBecomeRowBytes) {
    // The stride is the distance from one row to the next, raised to a packed row; pixels of
    // any size (3, 6 and 16 bytes too) and strides that are no multiple of them keep it.
    struct Case {
        int32_t format, width;
        uint32_t stride;
        uint64_t rowBytes;
    };
    // Format 13 at width 2000 needs 4 × 2000 = 8000 bytes, so a stride of 4096 is raised. Format
    // 18 at width 5 holds two whole pairs, 2 × 9 = 18 bytes, so 19 is kept and 0 becomes 18.
    const Case cases[] = {{10, 2048, 4096, 4096}, {10, 100, 4096, 4096}, {13, 1024, 4096, 4096},
                          {13, 1000, 4096, 4096}, {13, 2000, 4096, 8000}, {13, 640, 0, 2560},
                          {10, 640, 0, 1280},     {16, 1001, 3004, 3004}, {9, 1032, 16640, 16640},
                          {9, 1032, 0, 16512},    {14, 5, 31, 31},        {18, 5, 19, 19},
                          {18, 5, 0, 18}};
    for (const Case& c : cases) {
        DecodeRequest r;
        r.wantedWidth = c.width, r.wantedHeight = 1, r.outputFormat = c.format, r.rowStride = c.stride;
        ScaledSink sink(r);
        EXPECT_EQ(sink.RowBytes(), c.rowBytes) << c.format << " " << c.width;
        // The sink works out its own row size and leaves the caller's request unchanged.
        EXPECT_EQ(r.rowStride, c.stride);
    }
    // Format 10's planes follow each other, each the picture's rows.
    std::vector<uint8_t> buffer(64);
    DecodeRequest r;
    r.wantedWidth = 4, r.wantedHeight = 2, r.outputFormat = 10, r.outputBuffer = buffer.data();
    ScaledSink planar(r);
    // A plane takes 4 samples × 2 bytes × 2 rows = 16 bytes; with the stride of 12 below it takes
    // 24.
    EXPECT_EQ(planar.Plane(1), buffer.data() + 16);
    EXPECT_EQ(planar.Plane(2), buffer.data() + 32);
    r.rowStride = 12;
    ScaledSink strided(r);
    EXPECT_EQ(strided.Plane(1), buffer.data() + 24);
    EXPECT_EQ(strided.Plane(2), buffer.data() + 48);
}

TEST(ScaledSink, CodeRules) {
    uint16_t codes[3];
    // Precise: f0 = 0.625, f2 = -0.125; the limited rule for 8, 13, 16.
    ScaledSink::CodesFromFloat(0.625f, 0.0f, -0.125f, 14, codes);
    // The intermediate values are 73726, 32767 and 24575. Red is 73726 + 2 × 24575 - 65536 =
    // 57340, because the first value is not limited until after the sum.
    EXPECT_EQ(codes[0], 57340);
    EXPECT_EQ(codes[1], 65535);
    ScaledSink::CodesFromFloat(0.625f, 0.0f, -0.125f, 16, codes);
    // Here the first value is limited to 65535 before the sum: 65535 + 49150 - 65536 = 49149.
    EXPECT_EQ(codes[0], 49149);
    for (int32_t format : {8, 13}) {
        ScaledSink::CodesFromFloat(0.625f, 0.0f, -0.125f, format, codes);
        EXPECT_EQ(codes[0], 49149);
    }
    for (int32_t format : {9, 10, 15, 17, 18}) {
        ScaledSink::CodesFromFloat(0.625f, 0.0f, -0.125f, format, codes);
        EXPECT_EQ(codes[0], 57340);
    }
    // Default precision: s0 = -6000 wraps to 64584, which the older curve maps to black.
    ScaledSink::CodesFromFixed(-6000, 0, 0, codes);
    // (-6000 + 4096) >> 1 is -952, and its low 16 bits are 64584.
    EXPECT_EQ(codes[1], 64584);
    const uint8_t key = 0;
    const float* curve = CurveTableCache::Acquire(&key);
    EXPECT_EQ(curve[64584], 0.0f);
    CurveTableCache::Release(curve);
    ScaledSink::CodesFromFixed(4094, -4096, 4094, codes);
    // Green is (4094 + 4096) >> 1 = 4095. Blue comes to -1 and wraps to 65535, and red is 8189:
    // this path wraps to 16 bits and does not limit to 4095.
    EXPECT_EQ(codes[1], 4095);
    EXPECT_EQ(codes[2], (4095 + 0 - 4096) & 0xFFFF);
    EXPECT_EQ(codes[0], 4095 + 2 * 4095 - 4096);
}

TEST(ScaledSink, Bgr12OddPixelCountKeepsPairsOnly) {
    SinkFixture f(18, 6, 1);
    ScaledSink sink(f.request);
    Rows rows(5);
    // Green becomes code 58981 and red and blue 58979, which keeps the written bytes away from the
    // fill value.
    for (auto& v : rows.c[0]) v = 0.4f;
    // Five pixels: two pairs written, the fifth pixel (and the third pair) not.
    EXPECT_TRUE(sink.PutLine(rows.lines, 5, 0, 0, 0, 1, 1));
    for (size_t i = 0; i < 18; ++i) EXPECT_NE(f.buffer[i], 0x5A) << i;
    for (size_t i = 18; i < 27; ++i) EXPECT_EQ(f.buffer[i], 0x5A) << i;
}

TEST(ScaledSink, StripDirectoryDecodesToTheSourceInEveryFormat) {
    const Planes planes = TestPlanes(60, 20, 4);
    EncodeOptions o;
    // Reversible coding returns the samples exactly, which the byte-for-byte comparison at the end
    // relies on.
    o.irreversible = false;
    o.levels = 3;
    o.codeBlockWidth = 16, o.codeBlockHeight = 16;
    // Two strips meeting at column 30; the first overlaps 4 columns into the second, the
    // second 2 into the first; 2 rows of margin above.
    auto crop = [&](uint32_t x0, uint32_t w) {
        Planes out;
        out.width = w, out.height = planes.height + 2;
        for (const auto& c : planes.components) {
            std::vector<int32_t> v(size_t{w} * out.height);
            // Strip rows 0 and 1 repeat source row 0 as the top margin, and source row 0 itself
            // sits at strip row 2. The test for y < 2 also keeps the unsigned y - 2 from wrapping.
            for (uint32_t y = 0; y < out.height; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    v[size_t{y} * w + x] = c[size_t{y < 2 ? 0 : y - 2} * 60 + x0 + x];
            out.components.push_back(std::move(v));
        }
        return EncodeJ2k(out, o);
    };
    // The first strip holds columns 0 to 33 and the second 28 to 59, so each carries samples
    // beyond the seam that the sink must drop.
    const std::vector<uint8_t> a = crop(0, 34), b = crop(28, 32);
    std::vector<uint8_t> payload(6 + 20);
    payload[0] = 2;
    StoreU16(&payload[2], 120);
    StoreU16(&payload[4], 40);
    // Positions and margins are in full-size units, twice the decoded ones. The 4 in byte 6 is the
    // two top rows, and the 8 in byte 9 is the four columns on the right.
    const uint8_t entryA[10] = {0, 0, 0, 0, 0, 0, 4, 0, 0, 8};
    // Column 56 is decoded column 28; the left margin of 4 is two columns, so output starts at 30,
    // where the first strip stops.
    const uint8_t entryB[10] = {0, 56, 0, 0, 0, 0, 4, 0, 4, 0};
    std::memcpy(&payload[6], entryA, 10);
    std::memcpy(&payload[16], entryB, 10);
    // The sizes go into bytes 2 to 5 of each entry, and only after the copies above, which would
    // overwrite them with zeros.
    StoreU32(&payload[8], static_cast<uint32_t>(a.size()));
    StoreU32(&payload[18], static_cast<uint32_t>(b.size()));
    payload.insert(payload.end(), a.begin(), a.end());
    payload.insert(payload.end(), b.begin(), b.end());
    // The buffer is made after the last insert, since growing the vector can move its data.
    ByteBuffer buffer(payload.data(), static_cast<uint32_t>(payload.size()));

    ColorPipelineParams record;
    record.curveCode = 1, record.colourCode = 3;
    for (int version : {2, 3}) {
        record.pipelineVersion = version;
        for (int32_t format : {8, 9, 10, 13, 14, 15, 16, 17, 18}) {
            // The sink writes no half floats below version 3, so there is no picture to compare.
            if (format == 15 && version < 3) continue;
            SCOPED_TRACE(::testing::Message() << "format " << format << " version " << version);
            DecodeRequest request;
            request.componentCount = 3;
            request.wantedWidth = 60, request.wantedHeight = 20;
            request.pipelineVersion = version;
            request.outputFormat = format;
            // This has to be set before the tables are attached, and it is put back at the end of
            // the pass so that formats 16 to 18 use curve code 1 again.
            if (format == 15) record.curveCode = 254;
            request.AttachColorTables(record);
            ASSERT_NE(request.colorTables, nullptr);
            std::vector<uint8_t> out(PictureBytes(format, 60, 20), 0);
            request.outputBuffer = out.data();
            // The expected picture reads the request's tables, so it is computed before they are
            // released.
            const std::vector<uint8_t> want =
                ExpectedPicture(planes, format, version, *request.colorTables, 0);
            {
                // The inner block destroys the sink and decoder before ReleaseTables takes away
                // the tables they were given.
                ScaledSink sink(request);
                VedcodeDecoder decoder(2);
                ASSERT_TRUE(decoder.Decode(buffer, sink, request));
            }
            request.ReleaseTables();
            record.curveCode = 1;
            EXPECT_TRUE(out == want);
        }
    }
}
