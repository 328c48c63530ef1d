// The frame decoder over code-streams OpenJPEG made: single streams and strip directories,
// resolution and layer choice, the refusals, tile rows, and the one-processor decoder.
#include "reelgate/v3dsdk/decode/VedcodeDecoder.h"

#include <gtest/gtest.h>

#include <cstring>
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
