// Software frame decodes end to end: a picture encoded by OpenJPEG, stored in a clip written by
// the kit's own writer, opened through Clip and decoded by DecodeFrame into every output
// format, compared with what the test computes from the source planes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/testsupport/TempDir.h"
#include "reelgate/v3dsdk/clip/Clip.h"
#include "reelgate/v3dsdk/clip/ClipReader.h"
#include "reelgate/v3dsdk/clip/tests/ClipFiles.h"
#include "reelgate/v3dsdk/colour/ColorTableCaches.h"
#include "reelgate/v3dsdk/colour/CurveTableCache.h"
#include "reelgate/v3dsdk/container/AtomKinds.h"
#include "reelgate/v3dsdk/container/SpannedClipWriter.h"
#include "reelgate/v3dsdk/decode/OutputFormat.h"
#include "reelgate/v3dsdk/decode/tests/OpenJpeg.h"
#include "reelgate/v3dsdk/decode/TransformPixel.h"
#include "reelgate/v3dsdk/decode/tests/ScaledOracle.h"
#include "reelgate/v3dsdk/metadata/tests/TagBlock.h"

using namespace V3DSDK;
using namespace reelgate_test;

namespace {

std::string PathOf(const std::string& name) { return (suite::test::testFolder() / name).string(); }

struct Aligned {
    explicit Aligned(size_t n) : size((n + 15) / 16 * 16),
        data(static_cast<uint8_t*>(std::aligned_alloc(16, size))) { std::memset(data, 0xA5, size); }
    ~Aligned() { std::free(data); }
    size_t size;
    uint8_t* data;
};

void PutBox(std::vector<uint8_t>& out, const char* code, const std::vector<uint8_t>& payload) {
    uint8_t h[8];
    StoreU32(h, static_cast<uint32_t>(payload.size() + 8));
    std::memcpy(h + 4, code, 4);
    out.insert(out.end(), h, h + 8);
    out.insert(out.end(), payload.begin(), payload.end());
}

// A first-generation clip whose frames are boxed code-streams, written by SpannedClipWriter.
void WriteBoxedClip(const std::string& path, uint32_t width, uint32_t height,
                    const std::vector<std::vector<uint8_t>>& streams) {
    SpannedClipWriter writer;
    ASSERT_EQ(writer.Begin(path.c_str(), 0x300, width, height, 25, 1, 0), 0);
    for (const std::vector<uint8_t>& stream : streams) {
        std::vector<uint8_t> boxes;
        PutBox(boxes, "free", std::vector<uint8_t>(12, 0));
        PutBox(boxes, "jp2c", stream);
        const uint32_t size = static_cast<uint32_t>(20 + boxes.size());
        ByteBuffer atom((size + 4095) / 4096 * 4096 + 4096);
        std::memset(atom.Data(), 0, atom.Size());
        atom.Data()[16] = 3;  // major version: a boxed code-stream
        std::memcpy(atom.Data() + 20, boxes.data(), boxes.size());
        ASSERT_TRUE(writer.WriteFrame(&atom, size));
    }
    writer.End();
}

// Green, half the blue difference, half the red difference, second green: 12 bits each.
Planes SmoothPlanes(uint32_t w, uint32_t h) {
    Planes p;
    p.width = w, p.height = h;
    for (uint32_t c = 0; c < 4; ++c) {
        std::vector<int32_t> v(size_t{w} * h);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const double s = std::sin(0.02 * x + 0.5 * c) * std::cos(0.025 * y + 0.3 * c);
                v[size_t{y} * w + x] = (c == 0 ? 2400 : 2048) + static_cast<int32_t>(600 * s);
            }
        p.components.push_back(std::move(v));
    }
    return p;
}

struct FormatCase {
    const char* code;
    int32_t format;
};
const FormatCase kFormats[] = {{"BR8B", 8},  {"BRFB", 9},  {"RB6P", 10}, {"BRA8", 13}, {"RB6I", 14},
                               {"RBHF", 15}, {"BGR8", 16}, {"DP0B", 17}, {"BR12", 18}};

// Decodes frame 0 of the clip at the mode into a fresh buffer; the result code.
int DecodeInto(Clip& clip, const char* mode, const FormatCase& f, ImageProcessingSettings* s,
               uint32_t w, uint32_t h, std::vector<uint8_t>& out, uint32_t frame = 0) {
    const size_t bytes = PictureBytes(f.format, w, h);
    Aligned buffer(bytes);
    VideoDecodeJob job;
    job.mode = FourCc(*reinterpret_cast<const char(*)[5]>(mode));
    job.pixelType = FourCc(*reinterpret_cast<const char(*)[5]>(f.code));
    job.outputBuffer = buffer.data;
    job.bytesPerRow = f.format == 10 ? 2 * w : static_cast<uint32_t>(h ? bytes / h : 0);
    job.outputBufferSize = static_cast<uint32_t>(buffer.size);
    job.settings = s;
    const int result = clip.DecodeFrame(frame, job);
    out.assign(buffer.data, buffer.data + bytes);
    return result;
}

// The table set the decode used: the same job validated the same way.
ColorTables* TablesFor(Clip& clip, const FormatCase& f, ImageProcessingSettings s, int32_t& version) {
    VideoDecodeJob job;
    static Aligned dummy(16);
    job.mode = FourCc("DHRG");
    job.pixelType = FourCc(*reinterpret_cast<const char(*)[5]>(f.code));
    job.outputBuffer = dummy.data;
    job.bytesPerRow = 1u << 20;
    job.outputBufferSize = 0xFFFFFFFF;
    job.settings = &s;
    DecodeParams params;
    std::unique_ptr<DecodeSettingsBlock> block;
    ClipReader* r = clip.Reader();
    EXPECT_EQ(ValidateDecodeJob(job, r->Width(), r->Height(), 2, 2, params, &block, s.version), 0);
    const ColorPipelineParams record = r->PipelineRecord(params, block.get());
    version = record.pipelineVersion;
    return ColorTablesCache::Acquire(record);
}

}  // namespace

TEST(DecodeFrame, HalfSizeIsExactlyTheSourceInEveryFormatAndBothPrecisions) {
    const Planes planes = TestPlanes(40, 26, 4);
    EncodeOptions o;
    o.irreversible = false;
    o.levels = 3;
    o.layers = 3;
    o.tileWidth = 16, o.tileHeight = 16;  // 3 × 2 tiles; the last row and column are short
    o.codeBlockWidth = 16, o.codeBlockHeight = 16;
    WriteBoxedClip(PathOf("E2E_001.V3D"), 80, 52, {EncodeJ2k(planes, o)});
    Clip clip(PathOf("E2E_001.V3D").c_str());
    ASSERT_EQ(clip.Status(), Clip::kLoaded);
    ASSERT_EQ(clip.Width(), 80u);
    ASSERT_EQ(clip.Height(), 52u);
    for (int settingsVersion : {1, 2}) {
        for (const FormatCase& f : kFormats) {
            SCOPED_TRACE(std::string(f.code) + " settings version " + std::to_string(settingsVersion));
            ImageProcessingSettings s;  // the defaults: a clip without metadata has no white balance
            s.version = settingsVersion;
            s.drx = settingsVersion == 2 ? 0.5f : 0.0f;
            int32_t pipeline = 0;
            ColorTables* tables = TablesFor(clip, f, s, pipeline);
            ASSERT_NE(tables, nullptr);
            EXPECT_EQ(pipeline, f.format == 15 || settingsVersion == 2 ? 3 : 2);
            const std::vector<uint8_t> want = ExpectedPicture(planes, f.format, pipeline, *tables, s.drx);
            ColorTablesCache::Release(tables);
            // A varied picture, not a flat one.
            EXPECT_GT(std::set<uint8_t>(want.begin(), want.end()).size(), 32u);
            std::vector<uint8_t> got;
            ASSERT_EQ(DecodeInto(clip, "DHRG", f, &s, 40, 26, got), 0);
            ASSERT_EQ(got.size(), want.size());
            size_t differ = 0;
            for (size_t i = 0; i < got.size(); ++i) differ += got[i] != want[i];
            EXPECT_EQ(differ, 0u);
        }
    }
}

TEST(DecodeFrame, ReducedSizesFollowTheSourceAveragedOverBlocks) {
    const uint32_t w = 64, h = 48;
    const Planes planes = SmoothPlanes(w, h);
    EncodeOptions o;
    o.irreversible = false;
    o.levels = 4;
    o.tileWidth = 32, o.tileHeight = 32;
    o.codeBlockWidth = 16, o.codeBlockHeight = 16;
    WriteBoxedClip(PathOf("SMOOTH_001.V3D"), 2 * w, 2 * h, {EncodeJ2k(planes, o)});
    Clip clip(PathOf("SMOOTH_001.V3D").c_str());
    ASSERT_EQ(clip.Status(), Clip::kLoaded);
    const FormatCase rgb16{"RB6I", 14};
    ImageProcessingSettings s;
    s.version = 2;
    int32_t pipeline = 0;
    ColorTables* tables = TablesFor(clip, rgb16, s, pipeline);
    ASSERT_NE(tables, nullptr);
    const char* modes[] = {"DQRG", "DERG", "DSRG"};
    for (uint32_t k = 1; k <= 3; ++k) {
        SCOPED_TRACE(modes[k - 1]);
        const uint32_t n = 1u << k, wk = w >> k, hk = h >> k;
        Planes avg;
        avg.width = wk, avg.height = hk;
        for (uint32_t c = 0; c < 3; ++c) {
            std::vector<int32_t> v(size_t{wk} * hk);
            for (uint32_t y = 0; y < hk; ++y)
                for (uint32_t x = 0; x < wk; ++x) {
                    int64_t sum = 0;
                    for (uint32_t j = 0; j < n; ++j)
                        for (uint32_t i = 0; i < n; ++i)
                            sum += planes.components[c][size_t{y * n + j} * w + x * n + i];
                    v[size_t{y} * wk + x] = static_cast<int32_t>(sum / (n * n));
                }
            avg.components.push_back(std::move(v));
        }
        const std::vector<uint8_t> want = ExpectedPicture(avg, 14, pipeline, *tables, 0);
        std::vector<uint8_t> got;
        ASSERT_EQ(DecodeInto(clip, modes[k - 1], rgb16, &s, wk, hk, got), 0);
        ASSERT_EQ(got.size(), want.size());
        int worst = 0;
        for (size_t i = 0; i + 1 < got.size(); i += 2) {
            const int a = got[i] | got[i + 1] << 8, b = want[i] | want[i + 1] << 8;
            worst = std::max(worst, std::abs(a - b));
        }
        // The wavelet low-pass is not a box average; on this smooth picture it stays within
        // 1/32 of full scale of one.
        EXPECT_LT(worst, 2048) << "largest difference " << worst;
    }
    ColorTablesCache::Release(tables);
}

TEST(DecodeFrame, DamagedCodeStreamsFailWithSixAndTheClipStaysUsable) {
    const Planes planes = TestPlanes(32, 24, 4);
    EncodeOptions o;
    o.irreversible = false;
    o.levels = 3;
    const std::vector<uint8_t> good = EncodeJ2k(planes, o);
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    frames.push_back(cut);                                       // truncated
    std::vector<uint8_t> noSiz = good;
    noSiz[3] = 0x52;                                             // SIZ marker broken
    frames.push_back(noSiz);
    std::vector<uint8_t> depth = good;
    depth[42] = 15;  // component 0 of 16 bits
    frames.push_back(depth);
    std::vector<uint8_t> garbage = good;
    for (size_t i = good.size() / 3; i < good.size() - 2; i += 7) garbage[i] ^= 0x5A;
    frames.push_back(garbage);
    frames.push_back(good);
    WriteBoxedClip(PathOf("BAD_001.V3D"), 64, 48, frames);
    Clip clip(PathOf("BAD_001.V3D").c_str());
    ASSERT_EQ(clip.Status(), Clip::kLoaded);
    ASSERT_EQ(clip.FrameCount(), 5u);
    const FormatCase bgra{"BRA8", 13};
    ImageProcessingSettings s;
    for (uint32_t frame = 0; frame < 3; ++frame) {
        std::vector<uint8_t> got;
        EXPECT_EQ(DecodeInto(clip, "DHRG", bgra, &s, 32, 24, got, frame), 6) << frame;
    }
    std::vector<uint8_t> got;
    const int garbled = DecodeInto(clip, "DHRG", bgra, &s, 32, 24, got, 3);
    EXPECT_TRUE(garbled == 0 || garbled == 6);
    EXPECT_EQ(DecodeInto(clip, "DHRG", bgra, &s, 32, 24, got, 4), 0);
}

TEST(DecodeFrame, RefusalsBeforeAnyDecode) {
    const Planes planes = TestPlanes(32, 24, 4);
    EncodeOptions o;
    o.irreversible = false;
    o.levels = 3;
    WriteBoxedClip(PathOf("REF_001.V3D"), 64, 48, {EncodeJ2k(planes, o)});
    Clip clip(PathOf("REF_001.V3D").c_str());
    ASSERT_EQ(clip.Status(), Clip::kLoaded);
    const FormatCase bgra{"BRA8", 13};
    std::vector<uint8_t> got;
    // Without settings the loaded settings apply.
    EXPECT_EQ(DecodeInto(clip, "DHRG", bgra, nullptr, 32, 24, got), 0);
    EXPECT_EQ(DecodeInto(clip, "DHRG", bgra, nullptr, 32, 24, got, 1), 3);
    // Full size and the premium half size go through the Bayer-plane sinks.
    EXPECT_EQ(DecodeInto(clip, "DFRP", bgra, nullptr, 64, 48, got), 0);
    EXPECT_EQ(DecodeInto(clip, "DHRP", bgra, nullptr, 32, 24, got), 0);
    // A mode the stream cannot reach (three levels: at most two discarded).
    EXPECT_EQ(DecodeInto(clip, "DSRG", bgra, nullptr, 4, 3, got), 6);
    VideoDecodeJob job;
    EXPECT_EQ(clip.DecodeTrackFrame(2, 0, job), 4);
    Aligned buffer(32 * 24 * 4);
    job.mode = FourCc("DHRG");
    job.pixelType = FourCc("BRA8");
    job.outputBuffer = buffer.data;
    job.bytesPerRow = 128;
    job.outputBufferSize = static_cast<uint32_t>(buffer.size);
    EXPECT_EQ(clip.DecodeTrackFrame(1, 0, job), 12);  // not an HDRv clip
    EXPECT_EQ(clip.DecodeTrackFrame(0, 0, job), 0);
    Clip closed;
    EXPECT_EQ(closed.DecodeFrame(0, job), 9);
    EXPECT_EQ(closed.DecodeTrackFrame(1, 0, job), 9);
}

TEST(DecodeFrame, SecondTrackOfAnHdrvClip) {
    ClipPlan plan;
    plan.hdrv = true;
    plan.frames = 2;
    plan.xTags = TagBlock().Floats(100, {0.0f, 2.0f}).Bytes();
    WriteClip(PathOf("HX_001.V3D"), plan);
    Clip clip(PathOf("HX_001.V3D").c_str());
    ASSERT_EQ(clip.Status(), Clip::kLoaded);
    ASSERT_EQ(clip.VideoTrackCount(), 2u);
    const uint32_t w = clip.Width() >> 4, h = clip.Height() >> 4;
    Aligned buffer(size_t{w} * h * 4);
    VideoDecodeJob job;
    job.mode = FourCc("DSRG");
    job.pixelType = FourCc("BRA8");
    job.outputBuffer = buffer.data;
    job.bytesPerRow = 4 * w;
    job.outputBufferSize = static_cast<uint32_t>(buffer.size);
    EXPECT_EQ(clip.DecodeTrackFrame(1, 2, job), 3);
    // The X track is read and handed to the decoder: its filler pictures decode or fail, but
    // the request is not refused.
    const int result = clip.DecodeTrackFrame(1, 1, job);
    EXPECT_TRUE(result == 0 || result == 6) << result;
    job.pixelType = FourCc("XXXX");
    EXPECT_EQ(clip.DecodeTrackFrame(1, 1, job), 4);
}

namespace {

// Planes of one value per component (green, half blue difference, half red difference, green).
Planes FlatPlanes(uint32_t w, uint32_t h, int32_t green, int32_t blue, int32_t red) {
    Planes p;
    p.width = w, p.height = h;
    for (int32_t v : {green, blue, red, green}) p.components.emplace_back(size_t{w} * h, v);
    return p;
}

EncodeOptions Lossless(uint32_t levels) {
    EncodeOptions o;
    o.irreversible = false;
    o.levels = levels;
    o.tileWidth = 16, o.tileHeight = 16;
    o.codeBlockWidth = 16, o.codeBlockHeight = 16;
    return o;
}

// What the per-pixel transform makes of one pixel whose demosaiced planes hold green g and
// the differences dR, dB (16-bit scale), packed at every position of a w × h picture.
std::vector<uint8_t> UniformPicture(int32_t format, uint32_t w, uint32_t h, int32_t pipeline,
                                    const ColorTables& tables, uint16_t g, uint16_t dR, uint16_t dB) {
    const bool precise = pipeline >= 3;
    const int s = precise ? 0 : 4;
    const int32_t cR = std::clamp(int32_t{g} + 2 * dR - 65536, 0, 65535);
    const int32_t cB = std::clamp(int32_t{g} + 2 * dB - 65536, 0, 65535);
    const uint8_t key = precise ? 1 : 0;
    const float* curve = CurveTableCache::Acquire(&key);
    const TransformedPixel t = TransformPixel(static_cast<uint16_t>(cR >> s), static_cast<uint16_t>(g >> s),
                                              static_cast<uint16_t>(cB >> s), pipeline, curve, tables, 0.0f);
    CurveTableCache::Release(curve);
    uint16_t half[3];
    for (int k = 0; k < 3; ++k) half[k] = reinterpret_cast<const uint16_t*>(tables.outputTables[k])[t.index[k]];
    std::vector<uint8_t> out(PictureBytes(format, w, h), 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) PackPixel(out, format, w, h, x, y, t.value, half);
    return out;
}

// The sample a delivered 12-bit value v becomes in the sink's planes.
int32_t PlaneValue(int32_t v, bool precise) {
    if (!precise) return v;
    const float f = static_cast<float>(v - 2048) / 4096.0f;
    return static_cast<int32_t>(std::trunc(65535.0 * (double{f} + 0.5)));
}

}  // namespace

TEST(DecodeFrame, FullAndPremiumHalfSizesDecodeInEveryFormatAndBothPrecisions) {
    const Planes planes = TestPlanes(40, 26, 4);
    EncodeOptions o = Lossless(3);
    o.layers = 3;
    WriteBoxedClip(PathOf("E2E_001.V3D"), 80, 52, {EncodeJ2k(planes, o)});
    Clip clip(PathOf("E2E_001.V3D").c_str());
    ASSERT_EQ(clip.Status(), Clip::kLoaded);
    for (int settingsVersion : {1, 2})
        for (const FormatCase& f : kFormats)
            for (const char* mode : {"DFRP", "DHRP"}) {
                SCOPED_TRACE(std::string(f.code) + " " + mode + " settings version " +
                             std::to_string(settingsVersion));
                ImageProcessingSettings s;
                s.version = settingsVersion;
                s.drx = settingsVersion == 2 ? 0.5f : 0.0f;
                const bool full = std::string(mode) == "DFRP";
                const uint32_t w = full ? 80 : 40, h = full ? 52 : 26;
                std::vector<uint8_t> got;
                ASSERT_EQ(DecodeInto(clip, mode, f, &s, w, h, got), 0);
                // A varied picture fills the buffer.
                EXPECT_GT(std::set<uint8_t>(got.begin(), got.end()).size(), 32u);
            }
}

TEST(DecodeFrame, AFlatColourComesBackExactlyAtFullAndHalfSize) {
    // Green 2048, half the red difference 2048 (red = green), half the blue difference 1024
    // (blue cut at 0): a yellow.
    const uint32_t w = 24, h = 18;
    WriteBoxedClip(PathOf("FLAT_001.V3D"), 2 * w, 2 * h, {EncodeJ2k(FlatPlanes(w, h, 2048, 1024, 2048), Lossless(3))});
    Clip clip(PathOf("FLAT_001.V3D").c_str());
    ASSERT_EQ(clip.Status(), Clip::kLoaded);
    for (int settingsVersion : {1, 2})
        for (const FormatCase& f : kFormats) {
            SCOPED_TRACE(std::string(f.code) + " settings version " + std::to_string(settingsVersion));
            ImageProcessingSettings s;
            s.version = settingsVersion;
            s.drx = 0.0f;
            int32_t pipeline = 0;
            ColorTables* tables = TablesFor(clip, f, s, pipeline);
            ASSERT_NE(tables, nullptr);
            const bool precise = pipeline >= 3;
            const int32_t C = precise ? 1 : 16;
            const uint16_t g = static_cast<uint16_t>(C * PlaneValue(2048, precise));
            const uint16_t blue = static_cast<uint16_t>(C * PlaneValue(1024, precise));
            // The weighted means of a flat plane can land one below the value where the
            // single-precision quotient falls just short: each byte must be that of the flat
            // colour from the plane values or from one less.
            auto matches = [&](const std::vector<uint8_t>& got, uint32_t pw, uint32_t ph) {
                std::vector<std::vector<uint8_t>> options;
                for (int dg : {0, -1})
                    for (int dr : {0, -1})
                        for (int db : {0, -1})
                            options.push_back(UniformPicture(f.format, pw, ph, pipeline, *tables,
                                                             static_cast<uint16_t>(g + dg), static_cast<uint16_t>(g + dr),
                                                             static_cast<uint16_t>(blue + db)));
                for (size_t i = 0; i < got.size(); ++i) {
                    bool any = false;
                    for (const auto& o : options) any |= o[i] == got[i];
                    if (!any) return false;
                }
                return true;
            };
            std::vector<uint8_t> got;
            ASSERT_EQ(DecodeInto(clip, "DFRP", f, &s, 2 * w, 2 * h, got), 0);
            if (precise) EXPECT_TRUE(matches(got, 2 * w, 2 * h));
            else EXPECT_EQ(got, UniformPicture(f.format, 2 * w, 2 * h, pipeline, *tables, g, g, blue));
            ASSERT_EQ(DecodeInto(clip, "DHRP", f, &s, w, h, got), 0);
            if (precise) EXPECT_TRUE(matches(got, w, h));
            else EXPECT_EQ(got, UniformPicture(f.format, w, h, pipeline, *tables, g, g, blue));
            ColorTablesCache::Release(tables);
        }
}

TEST(DecodeFrame, SharpeningAndNoiseReductionKeepAFlatPictureFlat) {
    const uint32_t w = 24, h = 18;
    WriteBoxedClip(PathOf("FLAT_001.V3D"), 2 * w, 2 * h, {EncodeJ2k(FlatPlanes(w, h, 2048, 2048, 1024), Lossless(3))});
    Clip clip(PathOf("FLAT_001.V3D").c_str());
    ASSERT_EQ(clip.Status(), Clip::kLoaded);
    const FormatCase rgb16{"RB6I", 14};
    struct Setting {
        int32_t detail, sharpness, denoise;
    };
    const Setting settings[] = {{2, 0, 0}, {2, 1, 0}, {2, 2, 0}, {2, 3, 0}, {0, 0, 1}, {1, 0, 2},
                                {2, 0, 3}, {2, 0, 4}, {2, 0, 5}, {2, 0, 6}, {1, 3, 6}, {0, 2, 2}};
    ImageProcessingSettings base;
    base.version = 1;
    int32_t pipeline = 0;
    ColorTables* tables = TablesFor(clip, rgb16, base, pipeline);
    ASSERT_NE(tables, nullptr);
    const std::vector<uint8_t> fullWant = UniformPicture(14, 2 * w, 2 * h, pipeline, *tables, 32768, 16384, 32768);
    const std::vector<uint8_t> halfWant = UniformPicture(14, w, h, pipeline, *tables, 32768, 16384, 32768);
    ColorTablesCache::Release(tables);
    for (const Setting& k : settings) {
        SCOPED_TRACE(testing::Message() << "detail " << k.detail << " sharpness " << k.sharpness
                                        << " denoise " << k.denoise);
        ImageProcessingSettings s = base;
        s.detail = k.detail, s.sharpness = k.sharpness, s.denoise = k.denoise;
        std::vector<uint8_t> got;
        ASSERT_EQ(DecodeInto(clip, "DFRP", rgb16, &s, 2 * w, 2 * h, got), 0);
        EXPECT_EQ(got, fullWant);
        ASSERT_EQ(DecodeInto(clip, "DHRP", rgb16, &s, w, h, got), 0);
        EXPECT_EQ(got, halfWant);
    }
}

TEST(DecodeFrame, ASmoothPictureFollowsItsFunctionsAtFullAndHalfSize) {
    // Green and the two half differences as smooth functions of the full-resolution position,
    // each plane sampled at its own site of the cell (green 1 top-left, red difference
    // top-right, blue difference bottom-left, green 2 bottom-right).
    const uint32_t w = 64, h = 48;
    auto green = [](double Y, double X) { return 2400 + 500 * std::sin(0.021 * X) * std::cos(0.017 * Y); };
    auto blue = [](double Y, double X) { return 2048 + 300 * std::sin(0.013 * X + 0.5) * std::cos(0.02 * Y); };
    auto red = [](double Y, double X) { return 2048 + 300 * std::cos(0.016 * X) * std::sin(0.011 * Y + 0.3); };
    Planes planes;
    planes.width = w, planes.height = h;
    planes.components.assign(4, std::vector<int32_t>(size_t{w} * h));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const size_t i = size_t{y} * w + x;
            planes.components[0][i] = static_cast<int32_t>(std::lround(green(2 * y, 2 * x)));
            planes.components[1][i] = static_cast<int32_t>(std::lround(blue(2 * y + 1, 2 * x)));
            planes.components[2][i] = static_cast<int32_t>(std::lround(red(2 * y, 2 * x + 1)));
            planes.components[3][i] = static_cast<int32_t>(std::lround(green(2 * y + 1, 2 * x + 1)));
        }
    WriteBoxedClip(PathOf("SMOOTH_001.V3D"), 2 * w, 2 * h, {EncodeJ2k(planes, Lossless(4))});
    Clip clip(PathOf("SMOOTH_001.V3D").c_str());
    ASSERT_EQ(clip.Status(), Clip::kLoaded);
    // The functions at every output position: at full size every site, at half size the
    // green-1 site of each cell.
    auto sampled = [&](uint32_t pw, uint32_t ph, uint32_t step) {
        Planes p;
        p.width = pw, p.height = ph;
        p.components.assign(3, std::vector<int32_t>(size_t{pw} * ph));
        for (uint32_t y = 0; y < ph; ++y)
            for (uint32_t x = 0; x < pw; ++x) {
                const size_t i = size_t{y} * pw + x;
                p.components[0][i] = static_cast<int32_t>(std::lround(green(step * y, step * x)));
                p.components[1][i] = static_cast<int32_t>(std::lround(blue(step * y, step * x)));
                p.components[2][i] = static_cast<int32_t>(std::lround(red(step * y, step * x)));
            }
        return p;
    };
    const FormatCase rgb16{"RB6I", 14};
    for (int settingsVersion : {1, 2}) {
        SCOPED_TRACE(settingsVersion);
        ImageProcessingSettings s;
        s.version = settingsVersion;
        int32_t pipeline = 0;
        ColorTables* tables = TablesFor(clip, rgb16, s, pipeline);
        ASSERT_NE(tables, nullptr);
        const std::vector<uint8_t> fullWant = ExpectedPicture(sampled(2 * w, 2 * h, 1), 14, pipeline, *tables, 0);
        const std::vector<uint8_t> halfWant = ExpectedPicture(sampled(w, h, 2), 14, pipeline, *tables, 0);
        ColorTablesCache::Release(tables);
        auto worst = [](const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, uint32_t pw,
                        uint32_t ph, uint32_t border) {
            int most = 0;
            for (uint32_t y = border; y < ph - border; ++y)
                for (uint32_t x = border; x < pw - border; ++x)
                    for (int k = 0; k < 3; ++k) {
                        const size_t at = 6 * (size_t{y} * pw + x) + 2 * k;
                        most = std::max(most, std::abs((got[at] | got[at + 1] << 8) - (want[at] | want[at + 1] << 8)));
                    }
            return most;
        };
        std::vector<uint8_t> full, half;
        ASSERT_EQ(DecodeInto(clip, "DFRP", rgb16, &s, 2 * w, 2 * h, full), 0);
        ASSERT_EQ(DecodeInto(clip, "DHRP", rgb16, &s, w, h, half), 0);
        const int worstFull = worst(full, fullWant, 2 * w, 2 * h, 6);
        const int worstHalf = worst(half, halfWant, w, h, 3);
        EXPECT_LT(worstFull, 256) << "largest difference " << worstFull;
        EXPECT_LT(worstHalf, 256) << "largest difference " << worstHalf;
    }
}

TEST(DecodeFrame, OddWidthsStayInsideTheirBuffers) {
    // A clip 82 wide: the premium half size is 41 pixels wide.
    const Planes planes = TestPlanes(41, 13, 4);
    WriteBoxedClip(PathOf("ODD_001.V3D"), 82, 26, {EncodeJ2k(planes, Lossless(3))});
    Clip clip(PathOf("ODD_001.V3D").c_str());
    ASSERT_EQ(clip.Status(), Clip::kLoaded);
    for (const FormatCase& f : {FormatCase{"RB6I", 14}, FormatCase{"RBHF", 15}, FormatCase{"BR12", 18}}) {
        SCOPED_TRACE(f.code);
        ImageProcessingSettings s;
        s.version = 2;
        const size_t bytes = PictureBytes(f.format, 41, 13);
        Aligned buffer(bytes + 32);
        VideoDecodeJob job;
        job.mode = FourCc("DHRP");
        job.pixelType = FourCc(*reinterpret_cast<const char(*)[5]>(f.code));
        job.outputBuffer = buffer.data;
        job.bytesPerRow = static_cast<uint32_t>(bytes / 13);
        job.outputBufferSize = static_cast<uint32_t>(bytes);
        job.settings = &s;
        ASSERT_EQ(clip.DecodeFrame(0, job), 0);
        for (size_t i = bytes; i < buffer.size; ++i) ASSERT_EQ(buffer.data[i], 0xA5) << i;
        // The last pixel of the first row of 14 and 15 is written; 18 ends with its last pair.
        if (f.format != 18) {
            EXPECT_NE(buffer.data[6 * 40] | buffer.data[6 * 40 + 1], 0xA5A5);
        }
    }
}

// Clips of odd width or height: their planes code the mosaic but for its last column or row.
// At full size the picture is the clip's size: its other columns and rows are those of the same
// planes in a clip one column or row smaller, row for row (also in the bottom-up layouts and in
// each plane of RB6P), its last column (but in BR12, whose rows hold whole pairs) and last row
// repeat the ones beside them, and nothing past the picture is written.
TEST(DecodeFrame, OddSizesAtFullSizeRepeatTheLastColumnAndRow) {
    const Planes planes = TestPlanes(21, 13, 4);
    WriteBoxedClip(PathOf("EVEN_001.V3D"), 42, 26, {EncodeJ2k(planes, Lossless(3))});
    Clip even(PathOf("EVEN_001.V3D").c_str());
    ASSERT_EQ(even.Status(), Clip::kLoaded);
    const struct {
        uint32_t width, height;
    } sizes[] = {{43, 26}, {42, 27}, {43, 27}};
    for (const auto& size : sizes) {
        const std::string name = "ODD" + std::to_string(size.width) + "_" + std::to_string(size.height) + "_001.V3D";
        WriteBoxedClip(PathOf(name), size.width, size.height, {EncodeJ2k(planes, Lossless(3))});
        Clip odd(PathOf(name).c_str());
        ASSERT_EQ(odd.Status(), Clip::kLoaded);
        for (const FormatCase& f : kFormats) {
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + " " + f.code);
            ImageProcessingSettings s;
            s.version = 2;
            std::vector<uint8_t> small, big;
            ASSERT_EQ(DecodeInto(even, "DFRP", f, &s, 42, 26, small), 0);
            const size_t bytes = PictureBytes(f.format, size.width, size.height);
            Aligned buffer(bytes + 64);
            VideoDecodeJob job;
            job.mode = FourCc("DFRP");
            job.pixelType = FourCc(*reinterpret_cast<const char(*)[5]>(f.code));
            job.outputBuffer = buffer.data;
            job.bytesPerRow = static_cast<uint32_t>(f.format == 10 ? 2 * size.width : bytes / size.height);
            job.outputBufferSize = static_cast<uint32_t>(bytes);
            job.settings = &s;
            ASSERT_EQ(odd.DecodeFrame(0, job), 0);
            for (size_t i = bytes; i < buffer.size; ++i) ASSERT_EQ(buffer.data[i], 0xA5) << i;
            // Row y of plane k of a picture of w x h, and its bytes.
            const bool bottomUp = f.format == 8 || f.format == 9;
            const uint32_t planesOf = f.format == 10 ? 3 : 1, pixel = f.format == 18 ? 0 : BytesPerPixel(f.format);
            auto row = [&](const uint8_t* picture, uint32_t w, uint32_t h, uint32_t k, uint32_t y) {
                const size_t rowBytes = PictureBytes(f.format, w, h) / (planesOf * h);
                return picture + (size_t{k} * h + (bottomUp ? h - 1 - y : y)) * rowBytes;
            };
            const size_t smallRow = PictureBytes(f.format, 42, 26) / (planesOf * 26);
            const size_t bigRow = bytes / (planesOf * size.height);
            size_t differ = 0, edges = 0;
            for (uint32_t k = 0; k < planesOf; ++k)
                for (uint32_t y = 0; y < size.height; ++y) {
                    const uint8_t* got = row(buffer.data, size.width, size.height, k, y);
                    if (y < 26) {
                        differ += std::memcmp(got, row(small.data(), 42, 26, k, y), smallRow) != 0;
                        if (pixel && size.width == 43) edges += std::memcmp(got + 42 * pixel, got + 41 * pixel, pixel) != 0;
                    } else {
                        edges += std::memcmp(got, row(buffer.data, size.width, size.height, k, 25), bigRow) != 0;
                    }
                }
            EXPECT_EQ(differ, 0u);
            EXPECT_EQ(edges, 0u);
        }
    }
}

TEST(DecodeFrame, RowsLieTheCallersStrideApartInEveryFormatAndSize) {
    // A clip 42 wide: 42, 21, 10 and 5 pixels at full, half, quarter and eighth size. Each
    // frame is decoded once packed and once with 7 bytes more a row than a packed row (no
    // multiple of any pixel size): every row of the strided buffer (of each plane of format
    // 10) holds the packed row, and the bytes behind it stay untouched.
    const Planes planes = TestPlanes(21, 12, 4);
    WriteBoxedClip(PathOf("STRIDE_001.V3D"), 42, 24, {EncodeJ2k(planes, Lossless(3))});
    Clip clip(PathOf("STRIDE_001.V3D").c_str());
    ASSERT_EQ(clip.Status(), Clip::kLoaded);
    const struct {
        const char* mode;
        uint32_t shift;
    } modes[] = {{"DFRP", 0}, {"DHRP", 1}, {"DHRG", 1}, {"DQRG", 2}, {"DERG", 3}};
    for (const auto& m : modes)
        for (const FormatCase& f : kFormats) {
            SCOPED_TRACE(std::string(m.mode) + " " + f.code);
            const uint32_t w = 42 >> m.shift, h = 24 >> m.shift;
            const uint32_t planesOf = f.format == 10 ? 3 : 1;
            const size_t packed = PictureBytes(f.format, w, h) / (planesOf * h);
            const size_t stride = packed + 7;
            ImageProcessingSettings s;
            s.version = 2;
            auto decode = [&](size_t rowBytes, Aligned& into) {
                VideoDecodeJob job;
                job.mode = FourCc(*reinterpret_cast<const char(*)[5]>(m.mode));
                job.pixelType = FourCc(*reinterpret_cast<const char(*)[5]>(f.code));
                job.outputBuffer = into.data;
                job.bytesPerRow = static_cast<uint32_t>(rowBytes);
                job.outputBufferSize = static_cast<uint32_t>(rowBytes * h * planesOf);
                job.settings = &s;
                return clip.DecodeFrame(0, job);
            };
            Aligned tight(packed * h * planesOf), wide(stride * h * planesOf);
            ASSERT_EQ(decode(packed, tight), 0);
            ASSERT_EQ(decode(stride, wide), 0);
            size_t differ = 0, touched = 0;
            for (size_t row = 0; row < size_t{h} * planesOf; ++row) {
                differ += std::memcmp(tight.data + row * packed, wide.data + row * stride, packed) != 0;
                for (size_t i = packed; i < stride; ++i) touched += wide.data[row * stride + i] != 0xA5;
            }
            EXPECT_EQ(differ, 0u);
            EXPECT_EQ(touched, 0u);
        }
}

// A second-generation frame of two strips, rebuilt with the ATK kernel, decodes in software:
// the left strip's flat colour fills plane columns 0 to 255 and the right one's the rest (the
// demosaic may mix a few columns at the seam), and the overlap and margins are cut away.
TEST(DecodeFrame, ATwoStripFrameDecodesEachStripToItsColour) {
    WriteTwoStripClip(PathOf("STRIPS_001.V3D"));
    Clip clip(PathOf("STRIPS_001.V3D").c_str());
    ASSERT_EQ(clip.Status(), Clip::kLoaded);
    const FormatCase bgr8{"BGR8", 16};
    ImageProcessingSettings s;
    const uint32_t w = 512, h = 256;
    std::vector<uint8_t> got;
    ASSERT_EQ(DecodeInto(clip, "DHRP", bgr8, &s, w, h, got), 0);
    ASSERT_GE(got.size(), size_t{w} * h * 3);
    const uint8_t* left = got.data();
    const uint8_t* right = got.data() + (w - 1) * 3;
    EXPECT_NE(std::memcmp(left, right, 3), 0);
    size_t differ = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            if (x >= 252 && x < 260) continue;
            differ += std::memcmp(got.data() + (size_t{y} * w + x) * 3, x < 256 ? left : right, 3) != 0;
        }
    EXPECT_EQ(differ, 0u);
}
