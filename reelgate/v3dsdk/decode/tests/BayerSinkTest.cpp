// The full- and half-resolution sinks: what they accept, how delivered rows fill the padded
// planes (both precisions, margins, edge columns), pitches from strides, and the noise tables
// that keep the strength of the first level used.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "reelgate/v3dsdk/decode/FullResolutionSink.h"
#include "reelgate/v3dsdk/decode/HalfResolutionSink.h"

using namespace V3DSDK;

namespace {

DecodeRequest Request(int32_t w, int32_t h, int32_t version, int32_t format = 13) {
    DecodeRequest r;
    r.wantedWidth = w;
    r.wantedHeight = h;
    r.componentCount = 4;
    r.pipelineVersion = version;
    r.outputFormat = format;
    return r;
}

// One delivered row of four components in the precision of the version: the 12-bit values
// as the engine delivers them, (v − 2048) × 2 in 16-bit fixed point or (v − 2048) / 4096 as floats.
struct Row {
    std::vector<int16_t> fixed[4];
    std::vector<float> floats[4];
    const void* lines[4];
    Row(const std::vector<int32_t>& values, bool precise, int32_t step = 10) {
        for (int c = 0; c < 4; ++c) {
            for (int32_t v : values) {
                const int32_t vc = v + step * c;  // each component its own values
                fixed[c].push_back(static_cast<int16_t>((vc - 2048) * 2));
                floats[c].push_back(static_cast<float>(vc - 2048) / 4096.0f);
            }
            lines[c] = precise ? static_cast<const void*>(floats[c].data())
                               : static_cast<const void*>(fixed[c].data());
        }
    }
};

int32_t Stored(int32_t v, bool precise) {
    if (!precise) return std::clamp(v, 0, 4095);
    const float s = static_cast<float>(v - 2048) / 4096.0f;
    return std::clamp(static_cast<int32_t>(std::trunc((double{s} + 0.5) * 65535.0)), 0, 65535);
}

}  // namespace

TEST(BayerSinks, AcceptOnlyFourComponentsOfTwelveBits) {
    DecodeRequest r = Request(8, 6, 3);
    FullResolutionSink full(r);
    EXPECT_TRUE(full.AcceptFormat(4, 12));
    EXPECT_FALSE(full.AcceptFormat(3, 12));
    EXPECT_FALSE(full.AcceptFormat(4, 13));
    DecodeRequest h = Request(8, 6, 2);
    HalfResolutionSink half(h);
    EXPECT_TRUE(half.AcceptFormat(4, 12));
    // A work block beyond 32 bits of bytes is not allocated, and the frame is refused.
    DecodeRequest huge = Request(30000, 30000, 3);
    FullResolutionSink tooLarge(huge);
    EXPECT_FALSE(tooLarge.Ready());
    EXPECT_FALSE(tooLarge.AcceptFormat(4, 12));
    std::vector<int32_t> values(8, 100);
    Row row(values, true);
    EXPECT_TRUE(tooLarge.PutLine(row.lines, 8, 0, 0, 0, 1, 1));
}

TEST(BayerSinks, RowsFillThePaddedPlanesInBothPrecisions) {
    for (bool precise : {false, true}) {
        SCOPED_TRACE(precise);
        const int32_t w = 6, h = 4;
        DecodeRequest r = Request(w, h, precise ? 3 : 2);
        FullResolutionSink sink(r);
        ASSERT_TRUE(sink.Ready());
        const std::vector<int32_t> values = {0, 1, 2048, 3000, 4085, 4095};
        Row row(values, precise);
        // One strip, one tile: piece 1 of 1, so both ends repeat into the border columns.
        for (uint32_t y = 0; y < 4; ++y) EXPECT_TRUE(sink.PutLine(row.lines, w, y, 0, 0, 1, 1));
        for (int c = 0; c < 4; ++c) {
            const uint16_t* p = sink.ComponentPlane(c);
            for (int32_t y = 2; y < h + 2; ++y) {
                const uint16_t* d = p + size_t(y) * (w + 4);
                for (int32_t x = 0; x < w; ++x)
                    EXPECT_EQ(d[x + 2], Stored(values[x] + 10 * c, precise)) << c << " " << x;
                EXPECT_EQ(d[0], d[2]);
                EXPECT_EQ(d[1], d[2]);
                EXPECT_EQ(d[w + 2], d[w + 1]);
                EXPECT_EQ(d[w + 3], d[w + 1]);
            }
        }
    }
}

TEST(BayerSinks, MarginsAndPiecesPlaceTheSamples) {
    const int32_t w = 8, h = 3;
    DecodeRequest r = Request(w, h, 2);
    HalfResolutionSink sink(r);
    // A strip with a top margin of 2 and a left and right overlap of 1: rows 0 and 1 are
    // dropped, row 2 fills padded row 2, and the samples between the overlaps are used.
    const uint32_t margins = 2u << 24 | 1u << 8 | 1u;
    Row left({900, 1000, 1001, 1002, 1003, 1004, 999}, false);
    for (uint32_t y = 0; y < 6; ++y) sink.PutLine(left.lines, 7, y, margins, 0, 1, 2);
    // The second piece starts at column 5 of the plane with its own left overlap of 1.
    Row right({800, 2000, 2001, 2002, 777}, false);
    for (uint32_t y = 0; y < 6; ++y) sink.PutLine(right.lines, 5, y, margins, 4, 2, 2);
    const uint16_t* p = sink.ComponentPlane(0);
    const std::vector<uint16_t> want = {1000, 1000, 1000, 1001, 1002, 1003, 1004,
                                        2000, 2001, 2002, 2002, 2002};
    for (int32_t y = 0; y < h + 4; ++y) {
        const std::vector<uint16_t> got(p + size_t(y) * (w + 4), p + size_t(y + 1) * (w + 4));
        if (y >= 2 && y < h + 2) EXPECT_EQ(got, want) << y;
        else EXPECT_EQ(got, std::vector<uint16_t>(w + 4, 0)) << y;  // not delivered
    }
    // A row that would run past the plane is cut at its edge.
    Row wide(std::vector<int32_t>(40, 1234), false);
    sink.PutLine(wide.lines, 40, 0, 0, 6, 3, 3);
    const uint16_t* row2 = p + size_t(2) * (w + 4);
    EXPECT_EQ(row2[w + 1], 1234);
    EXPECT_EQ(row2[w + 3], 1234);
    EXPECT_EQ(p[size_t(3) * (w + 4)], 1000);
}

TEST(BayerSinks, StridesBecomeRowBytesAndPlanesFollowThePicture) {
    struct Case {
        int32_t format;
        uint32_t stride;
        int32_t w;
        uint64_t rowBytes;
    };
    const Case cases[] = {
        {10, 4096, 100, 4096}, {8, 4096, 100, 4096}, {13, 100, 100, 800},  // raised to a row
        {16, 0, 50, 300}, {9, 3300, 100, 3300}, {16, 601, 100, 601},
    };
    alignas(16) static uint8_t buffer[64];
    for (const Case& c : cases) {
        DecodeRequest r = Request(c.w, 4, 2, c.format);
        r.rowStride = c.stride;
        r.outputBuffer = buffer;
        FullResolutionSink sink(r);
        EXPECT_EQ(sink.RowBytes(), c.rowBytes) << c.format;
        EXPECT_EQ(r.rowStride, c.stride);
        // Format 10's planes: each the picture's 8 rows.
        EXPECT_EQ(sink.OutputPlane(1), buffer + 8 * c.rowBytes);
        EXPECT_EQ(sink.OutputPlane(2), buffer + 16 * c.rowBytes);
    }
    DecodeRequest r = Request(100, 4, 2, 10);
    r.rowStride = 4096;
    HalfResolutionSink half(r);
    EXPECT_EQ(half.RowBytes(), 4096u);
    DecodeRequest s = Request(7, 3, 2);
    s.sharpness = 3;
    EXPECT_EQ(HalfResolutionSink(s).Sharpening(), 18);
    for (int32_t detail : {0, 1, 2, 7}) {
        DecodeRequest d = Request(4, 4, 2);
        d.detail = detail;
        EXPECT_EQ(FullResolutionSink(d).DetailFactor(), detail == 1 ? 5.0f : detail == 2 ? 10.0f : 1.0f);
    }
}

TEST(BayerSinks, NoiseTablesKeepTheStrengthOfTheFirstLevelUsed) {
    // Whatever level built the tables first in this process stays: later levels reuse them.
    const float before = FullResolutionSink::KeptNoiseStrength();
    const float expected = before != 0 ? before : 500.0f;
    for (int32_t level : {2, 5, 0, 6}) {
        DecodeRequest r = Request(12, 10, 2);
        r.denoise = level;
        FullResolutionSink sink(r);
        Row row(std::vector<int32_t>(12, 2048), false, 0);
        for (uint32_t y = 0; y < 10; ++y) sink.PutLine(row.lines, 12, y, 0, 0, 1, 1);
        sink.Finish();
        EXPECT_EQ(FullResolutionSink::KeptNoiseStrength(), expected) << level;
        // The flat planes stay flat through the demosaic, with or without noise reduction.
        for (int k = 0; k < 3; ++k)
            for (size_t i = 0; i < size_t(24) * 20; ++i)
                ASSERT_EQ(sink.WorkPlane(k)[i], 32768) << k;
    }
}
