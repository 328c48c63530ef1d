// Validation of software decode jobs into decode parameters: the buffer, stride and size
// checks, formats and modes, settings values and the settings block.
#include "reelgate/v3dsdk/clip/VideoDecodeJob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace V3DSDK;

namespace {

// The jobs claim far more than these 64 bytes, so the tests hold only while validation looks at
// the address without writing through it. The alignment to 16 makes the base address acceptable
// and puts gBuffer + 8 at 8 modulo 16.
alignas(16) uint8_t gBuffer[64];

// The array references take only literals of four characters and their NUL; a code of another
// length does not compile.
VideoDecodeJob Job(const char (&mode)[5], const char (&type)[5], uint32_t stride, uint32_t size) {
    VideoDecodeJob job;
    job.mode = FourCc(mode);
    job.pixelType = FourCc(type);
    job.outputBuffer = gBuffer;
    job.bytesPerRow = stride;
    job.outputBufferSize = size;
    return job;
}

// Drops the block of an earlier call first, since a block already present is itself refused with
// 4; what b holds afterwards comes from this call alone. p is not cleared, so its fields mean
// something only after an answer of 0, which the tests assert before reading them. The as-shot
// spaces are fixed at gamma 10 and colour 6.
int Validate(const VideoDecodeJob& job, DecodeParams& p, std::unique_ptr<DecodeSettingsBlock>& b,
             uint32_t w = 4096, uint32_t h = 2160, int version = 2) {
    b.reset();
    return ValidateDecodeJob(job, w, h, 10, 6, p, &b, version);
}

}  // namespace

TEST(VideoDecodeJob, BufferStrideAndSizeChecks) {
    DecodeParams p;
    std::unique_ptr<DecodeSettingsBlock> b;
    struct Case {
        const char* what;
        VideoDecodeJob job;
        uint32_t width;
        int result;
    };
    VideoDecodeJob misaligned = Job("DHRG", "BGR8", 0, 0);  // every other check would fail too
    misaligned.outputBuffer = gBuffer + 8;
    VideoDecodeJob none = Job("DHRG", "BGR8", 6144, 6144 * 1080);
    // Address 0 is a multiple of 16, so the alignment check alone would let it pass; stride and
    // size are enough here.
    none.outputBuffer = nullptr;
    // Answers: 0 accepted, 1 address or buffer size, 2 stride, 4 format or mode. DHRG halves 4096
    // x 2160 to 2048 x 1080, so BGR8 needs 3 x 2048 = 6144 bytes a row and 1080 rows. BR12 at
    // width 4095 counts 4095 / 2 = 2047 pairs, 18423 bytes a row. DQRG gives 1024 x 540, DERG 512
    // x 270 and DSRG a width of 256. The unknown codes come with ample stride and size, so only
    // the code can be refused.
    const std::vector<Case> cases = {
        {"address 8 modulo 16", misaligned, 4096, 1},
        {"no buffer", none, 4096, 1},
        {"BGR8 at DHRG, enough", Job("DHRG", "BGR8", 6144, 6144 * 1080), 4096, 0},
        {"BGR8 at DHRG, stride short", Job("DHRG", "BGR8", 6143, 6144 * 1080), 4096, 2},
        {"BGR8 at DHRG, buffer short", Job("DHRG", "BGR8", 6144, 6144 * 1080 - 1), 4096, 1},
        {"BR12, odd width: 9 × (width / 2)", Job("DFRP", "BR12", 9 * 2047, 9 * 2047 * 2160), 4095, 0},
        {"BR12, odd width, one short", Job("DFRP", "BR12", 9 * 2047 - 1, 9 * 2047 * 2160), 4095, 2},
        {"RB6P: 2 × width, three planes", Job("DQRG", "RB6P", 2048, 3 * 2048 * 540), 4096, 0},
        {"RB6P: planes short", Job("DQRG", "RB6P", 2048, 3 * 2048 * 540 - 1), 4096, 1},
        {"RB6P: stride short", Job("DQRG", "RB6P", 2047, 1u << 30), 4096, 2},
        {"BRFB: 16 bytes a pixel", Job("DERG", "BRFB", 16 * 512, 16 * 512 * 270), 4096, 0},
        {"RB6I: 6 bytes a pixel", Job("DSRG", "RB6I", 6 * 256 - 1, 1u << 20), 4096, 2},
        {"unknown format", Job("DHRG", "RGBA", 1u << 16, 1u << 30), 4096, 4},
        {"unknown mode", Job("DXRG", "BGR8", 1u << 16, 1u << 30), 4096, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Validate(c.job, p, b, c.width), c.result);
        // None of these jobs has settings, so even an accepted one makes no block.
        EXPECT_EQ(b, nullptr);
    }
    // A settings block already present, or no place for one.
    VideoDecodeJob ok = Job("DHRG", "BGR8", 6144, 6144 * 1080);
    // Called directly, as Validate would reset the block. The same job is accepted in the table
    // above, so the 4 comes from the block argument alone, even though there are no settings to
    // put in one.
    b = std::make_unique<DecodeSettingsBlock>();
    EXPECT_EQ(ValidateDecodeJob(ok, 4096, 2160, 10, 6, p, &b, 2), 4);
    EXPECT_EQ(ValidateDecodeJob(ok, 4096, 2160, 10, 6, p, nullptr, 2), 4);
}

TEST(VideoDecodeJob, FormatsModesAndParameters) {
    DecodeParams p;
    std::unique_ptr<DecodeSettingsBlock> b;
    const std::pair<const char*, int32_t> formats[] = {
        {"BGR8", 16}, {"BR12", 18}, {"BR8B", 8}, {"BRA8", 13}, {"BRFB", 9},
        {"DP0B", 17}, {"RB6I", 14}, {"RB6P", 10}, {"RBHF", 15}};
    for (const auto& [code, format] : formats) {
        // Enough for the widest format too: BRFB needs 16 x 2048 = 32768 bytes a row.
        VideoDecodeJob job = Job("DHRG", "BGR8", 1u << 16, 0xFFFFFFFF);
        // The table holds plain pointers, so the cast gives the literal its array type back; an
        // entry must have exactly four characters.
        job.pixelType = FourCc(*reinterpret_cast<const char(*)[5]>(code));
        ASSERT_EQ(Validate(job, p, b), 0) << code;
        EXPECT_EQ(p.outputFormat, format) << code;
    }
    const std::pair<const char*, uint32_t> modes[] = {{"DFRP", 0}, {"DHRP", 1}, {"DHRG", 1},
                                                      {"DQRG", 2}, {"DERG", 3}, {"DSRG", 4}};
    for (const auto& [mode, shift] : modes) {
        VideoDecodeJob job = Job("DHRG", "BRA8", 1u << 16, 0xFFFFFFFF);
        job.mode = FourCc(*reinterpret_cast<const char(*)[5]>(mode));
        ASSERT_EQ(Validate(job, p, b), 0) << mode;
        // The shift halves each side once per step: DSRG gives 4096 >> 4 = 256 by 2160 >> 4 = 135.
        EXPECT_EQ(p.width, 4096u >> shift);
        EXPECT_EQ(p.height, 2160u >> shift);
    }
    // Without settings: the as-shot spaces, 95, 685, 0.6, detail 2, no sharpening or denoise.
    VideoDecodeJob job = Job("DHRG", "BRA8", 1u << 16, 0xFFFFFFFF);
    ASSERT_EQ(Validate(job, p, b, 4096, 2160, 1), 0);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(p.curveCode, 34);  // gamma space 10
    EXPECT_EQ(p.colourCode, 19);  // colour space 6
    EXPECT_EQ(p.blacklevel, 95u);
    EXPECT_EQ(p.whitelevel, 685u);
    EXPECT_FLOAT_EQ(p.tonegamma, 0.6f);
    EXPECT_EQ(p.detail, 2);
    EXPECT_EQ(p.sharpness, 0);
    EXPECT_EQ(p.denoise, 0);
    EXPECT_EQ(p.pipelineVersion, 2);
    EXPECT_EQ(p.flag, 1);
    EXPECT_EQ(p.qualityMode, 0);
    ASSERT_EQ(Validate(job, p, b, 4096, 2160, 2), 0);
    EXPECT_EQ(p.pipelineVersion, 3);
    // A settings version of 7 does not refuse the job; it gives pipeline version 0.
    ASSERT_EQ(Validate(job, p, b, 4096, 2160, 7), 0);
    EXPECT_EQ(p.pipelineVersion, 0);
    // Half floats: curve code 254 and pipeline version 3 whatever the settings version.
    job.pixelType = FourCc("RBHF");
    // With BRA8 the same call gave curve code 34 and pipeline version 2, so both values here come
    // from the format.
    ASSERT_EQ(Validate(job, p, b, 4096, 2160, 1), 0);
    EXPECT_EQ(p.curveCode, 254);
    EXPECT_EQ(p.pipelineVersion, 3);
}

TEST(VideoDecodeJob, SettingsValues) {
    DecodeParams p;
    std::unique_ptr<DecodeSettingsBlock> b;
    struct Case {
        const char* what;
        void (*change)(ImageProcessingSettings&);
        int result;
    };
    const Case cases[] = {
        {"defaults", [](ImageProcessingSettings&) {}, 0},
        {"sharpness 4", [](ImageProcessingSettings& s) { s.sharpness = 4; }, 4},
        {"sharpness -1", [](ImageProcessingSettings& s) { s.sharpness = -1; }, 4},
        {"detail 3", [](ImageProcessingSettings& s) { s.detail = 3; }, 4},
        {"denoise 7", [](ImageProcessingSettings& s) { s.denoise = 7; }, 4},
        {"denoise 6", [](ImageProcessingSettings& s) { s.denoise = 6; }, 0},
        {"gamma space 11", [](ImageProcessingSettings& s) { s.gammaspace = 11; }, 4},
        {"colour space 7", [](ImageProcessingSettings& s) { s.colorspace = 7; }, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new record for each case, because validation changes the caller's record.
        ImageProcessingSettings s;
        c.change(s);
        VideoDecodeJob job = Job("DHRG", "BRA8", 1u << 16, 0xFFFFFFFF);
        job.settings = &s;
        EXPECT_EQ(Validate(job, p, b), c.result);
        EXPECT_EQ(b != nullptr, c.result == 0);
    }
    // Sharpness 4 is refused after the record was bounded in place.
    ImageProcessingSettings s;
    s.sharpness = 4;
    s.saturation = 1e9f;
    VideoDecodeJob job = Job("DHRG", "BRA8", 1u << 16, 0xFFFFFFFF);
    job.settings = &s;
    EXPECT_EQ(Validate(job, p, b), 4);
    // The limit is taken from CheckBounds itself, so the test need not know its value.
    ImageProcessingSettings bounded;
    bounded.saturation = 1e9f;
    bounded.CheckBounds();
    EXPECT_EQ(s.saturation, bounded.saturation);
    // Without this, a CheckBounds that left the value alone would pass the comparison above.
    EXPECT_LT(s.saturation, 1e9f);

    // Sharpness 0..3 becomes 0, 1, 3, 5; gamma space 6 gives curve code 6; the block carries
    // the values.
    const int32_t codes[4] = {0, 1, 3, 5};
    for (int32_t sharpness = 0; sharpness < 4; ++sharpness) {
        ImageProcessingSettings t;
        t.sharpness = sharpness;
        t.gammaspace = 6;
        t.detail = 1;
        t.denoise = 3;
        t.blacklevel = 100, t.whitelevel = 700, t.tonegamma = 0.5f;
        t.kelvin = 3200;
        t.drx = 0.25f;
        t.iso = 800;
        t.liftgammagain[2].gain = 1.5f;
        // The job holds only the record's address, so it is pointed at this round's record before
        // each call.
        job.settings = &t;
        ASSERT_EQ(Validate(job, p, b), 0);
        EXPECT_EQ(p.sharpness, codes[sharpness]);
        // The as-shot gamma space 10 would give 34, so 6 shows that the record's space is used
        // instead.
        EXPECT_EQ(p.curveCode, 6);
        EXPECT_EQ(p.detail, 1);
        EXPECT_EQ(p.denoise, 3);
        EXPECT_EQ(p.blacklevel, 100u);
        EXPECT_EQ(p.whitelevel, 700u);
        EXPECT_FLOAT_EQ(p.tonegamma, 0.5f);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->kelvin, 3200.0f);
        EXPECT_EQ(b->drx, 0.25f);
        EXPECT_EQ(b->iso, 800);
        // The block lays the records out flat, three values each with gain last: 2 x 3 + 2 = 8.
        EXPECT_EQ(b->liftgammagain[8], 1.5f);
    }
}
