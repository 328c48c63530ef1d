// The software HDRv blend on two-track clips written by the kit's writer: refusals, the bias
// limited in place, and blends compared with the two exposures decoded alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testsupport/TempDir.h"
#include "reelgate/v3dsdk/clip/Clip.h"
#include "reelgate/v3dsdk/clip/tests/ClipFiles.h"
#include "reelgate/v3dsdk/decode/tests/FramePictures.h"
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

// An HDRv clip whose X track states `stops` stops over.
void WriteHdrvClip(const std::string& path, float stops, bool hdrv = true) {
    ClipPlan plan;
    plan.hdrv = hdrv;
    plan.frames = 2;
    plan.xTags = TagBlock().Floats(100, {0.0f, stops}).Bytes();
    WriteClip(path, plan);
}

VideoDecodeJob Job(Aligned& buffer, uint32_t w, const char* type, uint32_t bytesPerPixel) {
    VideoDecodeJob job;
    job.mode = FourCc("DSRG");
    job.pixelType = FourCc(*reinterpret_cast<const char(*)[5]>(type));
    job.outputBuffer = buffer.data;
    job.bytesPerRow = bytesPerPixel * w;
    job.outputBufferSize = static_cast<uint32_t>(buffer.size);
    return job;
}

}  // namespace

TEST(HdrvBlend, RefusalsAndTheBiasLimitedInPlace) {
    WriteHdrvClip(PathOf("ONE_001.V3D"), 2.0f, false);
    WriteHdrvClip(PathOf("LOW_001.V3D"), 0.99f);
    WriteHdrvClip(PathOf("HDR_001.V3D"), 2.0f);
    Clip one(PathOf("ONE_001.V3D").c_str()), low(PathOf("LOW_001.V3D").c_str()),
        hdr(PathOf("HDR_001.V3D").c_str()), closed;
    ASSERT_EQ(hdr.VideoTrackCount(), 2u);
    const uint32_t w = hdr.Width() >> 4, h = hdr.Height() >> 4;
    Aligned buffer(size_t{w} * h * 6);
    HdrBlendSettings blend;
    blend.bias = 3;
    VideoDecodeJob job = Job(buffer, w, "RB6I", 6);
    job.hdrSettings = &blend;
    EXPECT_EQ(closed.DecodeFrame(0, job), 9);
    EXPECT_EQ(one.DecodeFrame(0, job), 12);
    EXPECT_EQ(blend.bias, 1.0f);  // stored back as 1
    EXPECT_EQ(low.DecodeFrame(0, job), 9);  // exactly 0.99 stops is not above 0.99
    EXPECT_EQ(hdr.DecodeFrame(2, job), 3);
    job.pixelType = FourCc("RB6P");
    EXPECT_EQ(hdr.DecodeFrame(0, job), 4);
    job.pixelType = FourCc("RB6I");
    ImageProcessingSettings v1;
    v1.version = 1;
    job.settings = &v1;
    EXPECT_EQ(hdr.DecodeFrame(0, job), 4);
}

// The writer's two-track test clips carry filler pictures that do not decode: the blend
// reaches its two decodes and reports their failure, leaving the caller's buffer untouched.
TEST(HdrvBlend, ABlendWhoseExposuresDoNotDecodeFailsWithSix) {
    WriteHdrvClip(PathOf("MIX_001.V3D"), 2.0f);
    Clip clip(PathOf("MIX_001.V3D").c_str());
    ASSERT_EQ(clip.VideoTrackCount(), 2u);
    const uint32_t w = clip.Width() >> 4, h = clip.Height() >> 4;
    for (const char* type : {"RB6I", "BGR8", "BRA8", "DP0B", "BR12", "RBHF"}) {
        SCOPED_TRACE(type);
        Aligned out(size_t{w} * h * 6);
        for (uint32_t algorithm : {HdrBlendSettings::kSimple, HdrBlendSettings::kZadevOruviv}) {
            HdrBlendSettings blend;
            blend.blendAlgorithm = algorithm;
            const uint32_t bpp = std::string(type) == "BGR8" ? 3 : std::string(type) == "RB6I" ||
                                 std::string(type) == "RBHF" ? 6 : 4;
            VideoDecodeJob job = Job(out, w, type, bpp);
            if (std::string(type) == "BR12") job.bytesPerRow = w / 2 * 9;
            job.hdrSettings = &blend;
            EXPECT_EQ(clip.DecodeFrame(1, job), 6);
        }
        EXPECT_EQ(out.data[0], 0xA5);
    }
}

namespace {

// A two-track second-generation clip whose strip frames decode: both exposures are flat
// pictures coded by OpenJPEG in the camera's strip form, rebuilt with the ATK kernel.
void WriteDecodableHdrvClip(const std::string& path) {
    static const uint32_t a[4] = {2600, 2100, 1990, 2600};
    static const uint32_t x[4] = {1400, 2060, 2020, 1400};
    ClipPlan plan;
    plan.hdrv = true;
    plan.frames = 2;
    plan.width = 1024, plan.height = 512;
    plan.xTags = TagBlock().Floats(100, {0.0f, 2.0f}).Bytes();
    plan.aPicture = FlatStripPicture(plan.width, plan.height, a, 5, 600).Bytes();
    plan.xPicture = FlatStripPicture(plan.width, plan.height, x, 5, 700).Bytes();
    WriteClip(path, plan);
}

}  // namespace

TEST(HdrvBlend, TwoTrackStripClipBlendsToTheMeanOfItsTracksAtBiasZero) {
    WriteDecodableHdrvClip(PathOf("DUO_001.V3D"));
    Clip clip(PathOf("DUO_001.V3D").c_str());
    ASSERT_EQ(clip.VideoTrackCount(), 2u);
    const uint32_t w = clip.Width() >> 4, h = clip.Height() >> 4;
    struct Case {
        const char* type;
        uint32_t bytesPerPixel;
        bool wide;  // 16-bit channels
    };
    for (const Case& c : {Case{"RB6I", 6, true}, Case{"BGR8", 3, false}, Case{"BRA8", 4, false}}) {
        SCOPED_TRACE(c.type);
        const size_t size = size_t{w} * h * c.bytesPerPixel;
        Aligned a(size), x(size), blended(size);
        VideoDecodeJob job = Job(a, w, c.type, c.bytesPerPixel);
        ASSERT_EQ(clip.DecodeTrackFrame(0, 1, job), 0);
        job = Job(x, w, c.type, c.bytesPerPixel);
        ASSERT_EQ(clip.DecodeTrackFrame(1, 1, job), 0);
        HdrBlendSettings blend;
        blend.blendAlgorithm = HdrBlendSettings::kSimple;
        blend.bias = 0;
        job = Job(blended, w, c.type, c.bytesPerPixel);
        job.hdrSettings = &blend;
        ASSERT_EQ(clip.DecodeFrame(1, job), 0);
        const size_t n = c.wide ? size / 2 : size;
        auto at = [&](const Aligned& b, size_t i) -> int {
            if (!c.wide) return b.data[i];
            uint16_t v;
            std::memcpy(&v, b.data + 2 * i, 2);
            return v;
        };
        size_t differ = 0;
        for (size_t i = 0; i < n; ++i) {
            differ += at(a, i) != at(x, i);
            ASSERT_NEAR(at(blended, i), (at(a, i) + at(x, i)) / 2.0, 1.0) << i;
        }
        EXPECT_GT(differ, n / 2);  // the exposures differ, so the mean is a real blend
    }
}
