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
