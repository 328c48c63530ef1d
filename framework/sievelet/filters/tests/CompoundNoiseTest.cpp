// The compound noise: the 257 x 257 table for given frame times and amounts (values worked out
// by hand from the mixing function), one upload per change of frame time or amount, the noise
// kernel's clip flags by output precision, and the image plus noise in a host graph on llvmpipe
// against the table-based noise reference, in 16-bit and 8-bit graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "framework/sievelet/filters/CompoundNoise.h"
#include "framework/sievelet/filters/tests/CompoundFilterTestSupport.h"
#include "framework/sievelet/kernels/tests/TableNoiseReference.h"

using namespace sievelet_test;
using Qor::CompoundNoise;
using Qor::ImageFilter;

namespace {

class CompoundNoiseTest : public SieveletStartedTest {};

// The first of a texel's four bytes. Rows are kRowBytes apart and columns 4 bytes, so row 1,
// column 2 starts at kRowBytes + 8.
int texel(const CompoundNoise& noise, int row, int column) {
    return noise.noiseTable()[CompoundNoise::kRowBytes * std::size_t(row) + 4 * std::size_t(column)];
}

std::vector<int> rowStart(const CompoundNoise& noise, int row, int n) {
    std::vector<int> v;
    for (int j = 0; j < n; ++j) v.push_back(texel(noise, row, j));
    return v;
}

// Reads a flag from the inner kernel node, not from the filter's own parameters. A missing
// parameter is reported as a failure and read as false, so the null pointer is never followed.
bool innerFlag(const CompoundNoise& noise, const char* name) {
    auto* p = dynamic_cast<Qor::Tidewire::Parameter<bool>*>(noise.noiseKernelNode().parameter(Qor::QorString(name)));
    EXPECT_NE(p, nullptr) << name;
    return p != nullptr && p->value();
}

// The table as the kernel reads it: the byte in the red channel, divided by 255.
TestImage tableImage(const CompoundNoise& noise) {
    // The image is generated by column and row while texel takes the row first, hence the swapped
    // arguments. A byte of 186 becomes about 0.729 in all four channels.
    return TestImage::generate(CompoundNoise::kTableSize, CompoundNoise::kTableSize, [&](int i, int j) {
        const float v = float(texel(noise, j, i)) / 255.0f;
        return Pixel{v, v, v, v};
    });
}

}  // namespace

TEST_F(CompoundNoiseTest, TheTableForFrameTimeAndAmount) {
    FilterPtr filter = createFilter("TLVO Noise");
    auto* noise = dynamic_cast<CompoundNoise*>(filter.get());
    ASSERT_NE(noise, nullptr);
    EXPECT_EQ(createFilter("TLVO Noise", false), nullptr);
    EXPECT_STREQ(noise->name().c_str(), "CompoundNoise");
    // Built at construction for amount 0: all zero.
    EXPECT_EQ(rowStart(*noise, 0, 8), std::vector<int>(8, 0));
    // The last row and column are checked as well as the start, so that a table filled one short
    // of 257 would be noticed.
    EXPECT_EQ(texel(*noise, 256, 256), 0);

    // Writes straight into the filter's table without a run, so the bytes can be read back at
    // once.
    EXPECT_EQ(Qor::generateNoiseTable(*noise, 0, 1.0f), 257);
    EXPECT_EQ(rowStart(*noise, 0, 8), (std::vector<int>{186, 135, 98, 27, 119, 57, 27, 22}));
    EXPECT_EQ(rowStart(*noise, 1, 4), (std::vector<int>{38, 87, 190, 158}));
    EXPECT_EQ(texel(*noise, 256, 256), 245);
    int lo = 255, hi = 0;
    for (int i = 0; i < 257; ++i)
        for (int j = 0; j < 257; ++j) {
            // Goes to the bytes directly because texel returns just the first of the four. The
            // assertion ends the test at the first unequal texel instead of reporting up to 66049
            // of them.
            const uint8_t* p = noise->noiseTable() + CompoundNoise::kRowBytes * std::size_t(i) + 4 * std::size_t(j);
            ASSERT_TRUE(p[0] == p[1] && p[1] == p[2] && p[2] == p[3]) << i << ", " << j;
            lo = std::min(lo, int(p[0]));
            hi = std::max(hi, int(p[0]));
        }
    EXPECT_EQ(lo, 0);
    // At amount 1 the largest byte is 254, so 255 does not occur in this table.
    EXPECT_EQ(hi, 254);

    Qor::generateNoiseTable(*noise, 1, 1.0f);
    EXPECT_EQ(rowStart(*noise, 0, 8), (std::vector<int>{229, 171, 230, 180, 166, 59, 46, 242}));
    // Half the amount is not a plain halving of the bytes: 186 becomes 93, but 98 becomes 48 and
    // not 49. New expected values have to be worked out from the mixing function, not from the row
    // for amount 1.
    Qor::generateNoiseTable(*noise, 0, 0.5f);
    EXPECT_EQ(rowStart(*noise, 0, 8), (std::vector<int>{93, 67, 48, 13, 59, 28, 13, 11}));
    // An amount without an integer value gives no noise (never an undefined conversion).
    Qor::generateNoiseTable(*noise, 0, std::numeric_limits<float>::quiet_NaN());
    // The table held noise from the call before, so zeros here show that it was overwritten and
    // not just left alone.
    EXPECT_EQ(rowStart(*noise, 0, 8), std::vector<int>(8, 0));
    EXPECT_EQ(texel(*noise, 256, 256), 0);
}

TEST_F(CompoundNoiseTest, OneUploadPerChangeAndTheFlagsByPrecision) {
    FilterPtr filter = createFilter("TLVO Noise");
    auto* noise = dynamic_cast<CompoundNoise*>(filter.get());
    ASSERT_NE(noise, nullptr);
    EXPECT_EQ(noise->tableUploads(), 1u);
    // A small flat image is enough, as this test looks at counters and inner parameters and not at
    // pixels.
    GpuHostRun run(*noise, {{"InputImage", TestImage(4, 4, {0.5f, 0.5f, 0.5f, 1.0f})}}, *context_);

    struct Step {
        const char* what;
        int frameTime;
        float amount;
        int colourNoise, clipNoise;
        ImageFilter::teOutputPrecisionHint hint;
        // The running total of uploads, counting the one made at construction, so the order of the
        // steps matters.
        uint64_t uploads;
        bool unClip, clamp;
    };
    // Uploads go up for the new amount and the new frame time, then stay at 3 while colour, clip
    // and precision change. With an unspecified precision both flags stay false; 16-bit sets
    // clampNoise when clipping is on, and 8-bit sets unClipNoise when it is off.
    const Step steps[] = {
        {"amount 0 as built", 0, 0.0f, 0, 1, ImageFilter::OUTPUT_PRECISION_UNSPECIFIED, 1, false, false},
        {"a new amount", 0, 0.5f, 0, 1, ImageFilter::OUTPUT_PRECISION_UNSPECIFIED, 2, false, false},
        {"unchanged", 0, 0.5f, 0, 1, ImageFilter::OUTPUT_PRECISION_UNSPECIFIED, 2, false, false},
        {"colour noise only", 0, 0.5f, 1, 1, ImageFilter::OUTPUT_PRECISION_UNSPECIFIED, 2, false, false},
        {"a new frame time", 7, 0.5f, 1, 1, ImageFilter::OUTPUT_PRECISION_UNSPECIFIED, 3, false, false},
        {"16-bit, clipped", 7, 0.5f, 1, 1, ImageFilter::OUTPUT_PRECISION_16F, 3, false, true},
        {"16-bit, not clipped", 7, 0.5f, 1, 0, ImageFilter::OUTPUT_PRECISION_16F, 3, false, false},
        {"8-bit, not clipped", 7, 0.5f, 1, 0, ImageFilter::OUTPUT_PRECISION_8, 3, true, false},
        {"8-bit, clipped", 7, 0.5f, 1, 1, ImageFilter::OUTPUT_PRECISION_8, 3, false, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        setParam(*noise, "input_frame_time", s.frameTime);
        setParam(*noise, "amount", s.amount);
        setParam(*noise, "color_noise", s.colourNoise);
        setParam(*noise, "clip_noise", s.clipNoise);
        noise->outputPrecisionHintParameter()->setValue(s.hint);
        // The inner flags and the offset are read after the run, once the step's parameters and
        // precision have been through the filter.
        const Result out = run.run(rect(0, 0, 4, 4));
        EXPECT_TRUE(out.present);
        EXPECT_EQ(noise->tableUploads(), s.uploads);
        EXPECT_EQ(innerFlag(*noise, "unClipNoise"), s.unClip);
        EXPECT_EQ(innerFlag(*noise, "clampNoise"), s.clamp);
        auto* offset = dynamic_cast<Qor::Tidewire::Parameter<float>*>(noise->noiseKernelNode().parameter(Qor::QorString("offset")));
        ASSERT_NE(offset, nullptr);
        // Exact equality holds because the amounts used, 0 and 0.5, are halved without rounding.
        EXPECT_EQ(offset->value(), s.amount * 0.5f);
    }
    // A NaN amount never equals the last one: every run rebuilds and uploads.
    setParam(*noise, "amount", std::numeric_limits<float>::quiet_NaN());
    // Two runs without a change between them take the total from 3 to 5; a single run could not
    // tell a rebuild on each run from one caused by the new value.
    run.run(rect(0, 0, 4, 4));
    run.run(rect(0, 0, 4, 4));
    EXPECT_EQ(noise->tableUploads(), 5u);
    // needed passes any region through.
    EXPECT_EQ(noise->needed(rect(3, 4, 5, 6), "InputImage", {}), rect(3, 4, 5, 6));
}

TEST_F(CompoundNoiseTest, ImagePlusNoiseOnLlvmpipe) {
    FilterPtr filter = createFilter("TLVO Noise");
    auto* noise = dynamic_cast<CompoundNoise*>(filter.get());
    ASSERT_NE(noise, nullptr);
    const TestImage src = patternImage(40, 24, 5);
    GpuHostRun run(*noise, {{"InputImage", src}}, *context_);

    struct Row {
        const char* what;
        int frameTime;
        float amount;
        bool colour, clip;
        ImageFilter::teOutputPrecisionHint hint;
        float tolerance;
    };
    // The first two rows share frame time and amount, so the second reuses the table of the first
    // while colour and clip change. The later rows each bring a new table.
    const Row rows[] = {
        {"grey noise, 16-bit, clipped", 3, 0.4f, false, true, ImageFilter::OUTPUT_PRECISION_16F, 2e-3f},
        {"colour noise, 16-bit, unclipped", 3, 0.4f, true, false, ImageFilter::OUTPUT_PRECISION_16F, 2e-3f},
        {"another frame, 8-bit, wrapped", 11, 0.8f, true, false, ImageFilter::OUTPUT_PRECISION_8, 6e-3f},
        {"8-bit, clip on", 11, 0.6f, false, true, ImageFilter::OUTPUT_PRECISION_8, 6e-3f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        setParam(*noise, "input_frame_time", r.frameTime);
        setParam(*noise, "amount", r.amount);
        setParam(*noise, "color_noise", r.colour ? 1 : 0);
        setParam(*noise, "clip_noise", r.clip ? 1 : 0);
        noise->outputPrecisionHintParameter()->setValue(r.hint);
        const Result out = run.run(rect(0, 0, 40, 24));
        // Taken after the run, so it is the table this result was made with. Its values are
        // checked in the table test; here the lookup and the arithmetic of the kernel are
        // compared.
        const TestImage table = tableImage(*noise);
        table_noise::TableSettings s;
        s.size = 257;
        s.colour = r.colour;
        s.offset = r.amount * 0.5f;
        const bool eightBit = r.hint == ImageFilter::OUTPUT_PRECISION_8;
        // The same rule as in the flag test, written out for the reference. The third row, 8-bit
        // without clipping, sets unClip; the first, 16-bit with clipping, sets clamp; the other
        // two set neither.
        s.unClip = eightBit && !r.clip;
        s.clamp = !eightBit && r.clip;
        // With an alpha floor of 0, colours are compared wherever the expected alpha is not
        // negative, transparent pixels included.
        expectImage(out, 0, 0, 40, 24,
                    [&](int x, int y) {
                        // The reference takes pixel centres, so pixel (0, 0) is looked up at (0.5,
                        // 0.5). The factor 40 in the index is the source width and must change
                        // with it.
                        Pixel p = table_noise::tableNoise(table, src.pixels[std::size_t(y * 40 + x)], float(x) + 0.5f,
                                                          float(y) + 0.5f, s);
                        // An 8-bit result holds what it is given within [0, 1].
                        if (eightBit)
                            for (float& v : p) v = std::clamp(v, 0.0f, 1.0f);
                        return p;
                    },
                    r.tolerance, 0.0f);
    }
}
