#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/kernforge/jit/runtime/SamplerRoutines.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"
#include "framework/kernforge/jit/runtime/tests/RuntimeTestSupport.h"

namespace WGFShaderCompiler {
namespace {

enum class Format { Float, U8, Blocked };

struct Pair {
    const char* name;
    int index;  // in SamplerRoutineTable
    int lanes;
    Format format;
    int channels;
    int level;  // 1 SSE2, 2 SSE4.1, 3 AVX
};

const Pair kPairs[] = {
    {"4F1", 0, 4, Format::Float, 1, 1},      {"4F2", 1, 4, Format::Float, 2, 1},
    {"4F4", 2, 4, Format::Float, 4, 1},      {"4F3", 3, 4, Format::Float, 3, 1},
    {"4Blocked", 4, 4, Format::Blocked, 4, 1}, {"4U8/3", 5, 4, Format::U8, 3, 1},
    {"4U8/4", 5, 4, Format::U8, 4, 1},       {"4F4Sse41", 6, 4, Format::Float, 4, 2},
    {"4F3Sse41", 7, 4, Format::Float, 3, 2}, {"4U8Sse41/3", 8, 4, Format::U8, 3, 2},
    {"4U8Sse41/4", 8, 4, Format::U8, 4, 2},  {"8F4", 9, 8, Format::Float, 4, 3},
    {"8F3", 10, 8, Format::Float, 3, 3},     {"8F2", 11, 8, Format::Float, 2, 3},
    {"8F1", 12, 8, Format::Float, 1, 3},
};

bool Runs(const Pair& p) {
    return p.level == 1 || (p.level == 2 && __builtin_cpu_supports("sse4.1")) ||
           (p.level == 3 && __builtin_cpu_supports("avx"));
}

float ByteScale() {
    float s;
    std::memcpy(&s, &kByteScaleBits, 4);
    return s;
}

// An image whose last byte is followed by a guard page, with its descriptor.
class Image {
public:
    Image(const Pair& p, int width, int height, int padding = 0) : pair_(p), width_(width), height_(height) {
        const int bytesPerChannel = p.format == Format::U8 ? 1 : 4;
        pixelSize_ = p.channels * bytesPerChannel;
        if (p.format == Format::Blocked) {
            pitch_ = (width + 3) / 4 * 64 + padding;
            memory_ = std::make_unique<test::GuardedBuffer>(size_t(pitch_) * (height - 1) + (width + 3) / 4 * 64);
        } else {
            pitch_ = width * pixelSize_ + padding;
            memory_ = std::make_unique<test::GuardedBuffer>(size_t(pitch_) * (height - 1) + width * pixelSize_);
        }
        d_.ImageData = memory_->data();
        d_.LastColumn = width - 1;
        d_.LastRow = height - 1;
        d_.Channels = p.channels;
        d_.BytesPerChannel = bytesPerChannel;
        for (int i = 0; i < 4; ++i) {
            d_.RowPitch[i] = pitch_;
            d_.PixelSize[i] = pixelSize_;
        }
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < p.channels; ++c) Set(x, y, c, (x * 7 + y * 13 + c * 5) % 256);
    }

    // Stores a value: a byte for 8-bit images, value / 8 as a float otherwise.
    void Set(int x, int y, int c, int value) {
        uint8_t* at = Address(x, y, c);
        if (pair_.format == Format::U8) {
            *at = static_cast<uint8_t>(value);
        } else {
            const float f = static_cast<float>(value) / 8.0f;
            std::memcpy(at, &f, 4);
        }
    }

    // The texel as the routines read it: zero outside, channels beyond the image zero.
    float Texel(int64_t x, int64_t y, int c) const {
        if (x < 0 || y < 0 || x >= width_ || y >= height_ || c >= pair_.channels) return 0.0f;
        const uint8_t* at = const_cast<Image*>(this)->Address(static_cast<int>(x), static_cast<int>(y), c);
        if (pair_.format == Format::U8) return static_cast<float>(*at) * ByteScale();
        float f;
        std::memcpy(&f, at, 4);
        return f;
    }

    const VdxResourceDesc* descriptor() const { return &d_; }

private:
    uint8_t* Address(int x, int y, int c) {
        uint8_t* row = memory_->data() + size_t(y) * pitch_;
        if (pair_.format == Format::Blocked) return row + (x / 4) * 64 + (x % 4) * 4 + 16 * c;
        return row + x * pixelSize_ + c * (pair_.format == Format::U8 ? 1 : 4);
    }

    Pair pair_;
    int width_, height_, pitch_, pixelSize_;
    std::unique_ptr<test::GuardedBuffer> memory_;
    VdxResourceDesc d_;
};

constexpr float kSentinel = -12345.0f;

struct Call {
    std::vector<float> coords, out;
    explicit Call(int lanes) : coords(2 * lanes), out(4 * lanes, kSentinel) {}
};

void Sample(SamplerRoutine routine, const Image& image, Call& call) {
    routine(call.coords.data(), image.descriptor(), call.out.data());
}

// Components a point routine writes.
int PointWrites(const Pair& p) { return p.format == Format::U8 ? (p.channels == 4 ? 4 : 3) : p.channels; }

TEST(SamplerRoutinesTest, PointSamplingReadsTheTexelUnderEachLaneOrZero) {
    for (const Pair& p : kPairs) {
        if (!Runs(p)) continue;
        SCOPED_TRACE(p.name);
        Image image(p, 4, 4);
        Call call(p.lanes);
        const float xy[4][2] = {{0.0f, 0.0f}, {3.99f, 3.99f}, {4.0f, 0.5f}, {-0.01f, 0.5f}};
        const int texel[4][2] = {{0, 0}, {3, 3}, {-1, 0}, {-1, 0}};
        for (int l = 0; l < p.lanes; ++l) {
            call.coords[l] = xy[l % 4][0];
            call.coords[p.lanes + l] = xy[l % 4][1];
        }
        Sample(SamplerRoutineTable[2 * p.index], image, call);
        for (int l = 0; l < p.lanes; ++l)
            for (int c = 0; c < 4; ++c) {
                const float expected = c < PointWrites(p) ? image.Texel(texel[l % 4][0], texel[l % 4][1], c) : kSentinel;
                EXPECT_EQ(call.out[c * p.lanes + l], expected) << l << "/" << c;
            }
    }
}

// Groups of four lanes with every texel inside (the routines read such groups without per-lane
// tests, and a row of consecutive columns from one address): each lane still reads its own
// texel, and a group with one lane past the last column or row reads zero there. The image's
// last texel sits just before a guard page.
TEST(SamplerRoutinesTest, PointSamplingOfWholeGroupsReadsEachLanesTexel) {
    struct Case {
        const char* what;
        float xy[4][2];
        int texel[4][2];  // -1: outside
    };
    const Case cases[] = {
        {"a row ending at the last texel", {{2.5f, 2.2f}, {3.5f, 2.2f}, {4.5f, 2.9f}, {5.99f, 2.0f}},
         {{2, 2}, {3, 2}, {4, 2}, {5, 2}}},
        {"a row running past the last column", {{3.5f, 2.5f}, {4.5f, 2.5f}, {5.5f, 2.5f}, {6.0f, 2.5f}},
         {{3, 2}, {4, 2}, {5, 2}, {-1, -1}}},
        {"a row running past the last row", {{0.5f, 2.5f}, {1.5f, 2.5f}, {2.5f, 3.0f}, {3.5f, 2.5f}},
         {{0, 2}, {1, 2}, {-1, -1}, {3, 2}}},
        {"a column", {{1.5f, 0.5f}, {1.5f, 1.5f}, {1.5f, 2.5f}, {1.5f, 0.2f}}, {{1, 0}, {1, 1}, {1, 2}, {1, 0}}},
        {"columns in reverse", {{5.5f, 1.5f}, {4.5f, 1.5f}, {3.5f, 1.5f}, {2.5f, 1.5f}},
         {{5, 1}, {4, 1}, {3, 1}, {2, 1}}},
        {"consecutive columns on two rows", {{0.5f, 0.5f}, {1.5f, 0.5f}, {2.5f, 1.5f}, {3.5f, 0.5f}},
         {{0, 0}, {1, 0}, {2, 1}, {3, 0}}},
        {"every other column", {{0.5f, 1.5f}, {2.5f, 1.5f}, {4.5f, 1.5f}, {5.5f, 1.5f}},
         {{0, 1}, {2, 1}, {4, 1}, {5, 1}}},
    };
    for (const Pair& p : kPairs) {
        if (!Runs(p)) continue;
        Image image(p, 6, 3);
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + k.what);
            Call call(p.lanes);
            for (int l = 0; l < p.lanes; ++l) {
                call.coords[l] = k.xy[l % 4][0];
                call.coords[p.lanes + l] = k.xy[l % 4][1];
            }
            Sample(SamplerRoutineTable[2 * p.index], image, call);
            for (int l = 0; l < p.lanes; ++l)
                for (int c = 0; c < 4; ++c) {
                    const int x = k.texel[l % 4][0], y = k.texel[l % 4][1];
                    const float expected = c >= PointWrites(p) ? kSentinel : x < 0 ? 0.0f : image.Texel(x, y, c);
                    EXPECT_EQ(call.out[c * p.lanes + l], expected) << l << "/" << c;
                }
        }
    }
}

// Bilinear sampling against the formula evaluated here, over coordinates inside, around and far
// outside the image, NaN and infinities included; images end at a guard page and 8-bit rows
// carry padding.
// Each lane of a bilinear call against the formula evaluated here.
void ExpectBilinear(const Pair& p, const Image& image, const Call& call);

TEST(SamplerRoutinesTest, BilinearSamplingMatchesTheFormula) {
    std::mt19937 random(42);
    std::uniform_real_distribution<float> near(-2.0f, 9.0f);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 3e9f, -3e9f, 2147483520.0f};
    for (const Pair& p : kPairs) {
        if (!Runs(p)) continue;
        SCOPED_TRACE(p.name);
        Image image(p, 7, 5, p.format == Format::U8 ? 5 : 0);
        for (int round = 0; round < 200; ++round) {
            Call call(p.lanes);
            for (float& v : call.coords) v = near(random);
            if (round % 4 == 0) call.coords[random() % call.coords.size()] = specials[random() % 6];
            if (round % 7 == 0)  // on the centre lines: some weights zero
                call.coords[random() % call.coords.size()] = static_cast<float>(random() % 7) + 0.5f;
            Sample(SamplerRoutineTable[2 * p.index + 1], image, call);
            ExpectBilinear(p, image, call);
        }
    }
}

// Groups whose lanes all have their four texels inside (the routines read such groups from one
// address per lane), over the whole image up to its last texel before the guard page, with lanes
// on centre lines among them, against the same formula.
TEST(SamplerRoutinesTest, BilinearSamplingOfWholeGroupsInsideMatchesTheFormula) {
    std::mt19937 random(7);
    for (const Pair& p : kPairs) {
        if (!Runs(p)) continue;
        SCOPED_TRACE(p.name);
        Image image(p, 7, 5, p.format == Format::U8 ? 5 : 0);
        std::uniform_real_distribution<float> alongX(0.5f, 6.5f), alongY(0.5f, 4.5f);
        for (int round = 0; round < 200; ++round) {
            Call call(p.lanes);
            for (int l = 0; l < p.lanes; ++l) {
                call.coords[l] = alongX(random);
                call.coords[p.lanes + l] = alongY(random);
            }
            if (round % 5 == 0) call.coords[random() % call.coords.size()] = float(random() % 6) + 0.5f;
            if (round % 9 == 0)  // the last texels: x 6.5 or y 4.5 on its centre line
                call.coords[random() % 2 == 0 ? 0 : p.lanes] = random() % 2 == 0 ? 6.5f : 4.5f;
            Sample(SamplerRoutineTable[2 * p.index + 1], image, call);
            ExpectBilinear(p, image, call);
        }
    }
}

void ExpectBilinear(const Pair& p, const Image& image, const Call& call) {
            for (int l = 0; l < p.lanes; ++l) {
                const float x = call.coords[l] - 0.5f, y = call.coords[p.lanes + l] - 0.5f;
                const float x0 = std::floor(x), y0 = std::floor(y);
                const bool nowhere = !(std::fabs(x) < 1e9f) || !(std::fabs(y) < 1e9f);
                const float fx = nowhere ? 0.0f : x - x0, fy = nowhere ? 0.0f : y - y0;
                const int64_t xi = nowhere ? -10 : static_cast<int64_t>(x0);
                const int64_t yi = nowhere ? -10 : static_cast<int64_t>(y0);
                const int64_t xj = nowhere ? -10 : static_cast<int64_t>(std::ceil(x));
                const int64_t yj = nowhere ? -10 : static_cast<int64_t>(std::ceil(y));
                for (int c = 0; c < 4; ++c) {
                    const float top = image.Texel(xi, yi, c) * (1.0f - fx) + image.Texel(xj, yi, c) * fx;
                    const float bottom = image.Texel(xi, yj, c) * (1.0f - fx) + image.Texel(xj, yj, c) * fx;
                    const float expected = top * (1.0f - fy) + bottom * fy;
                    ASSERT_EQ(call.out[c * p.lanes + l], expected)
                        << "lane " << l << " c " << c << " at " << call.coords[l] << ", " << call.coords[p.lanes + l];
                }
            }
}

TEST(SamplerRoutinesTest, BilinearAtTexelCentresReturnsTheTexels) {
    for (const Pair& p : kPairs) {
        if (!Runs(p)) continue;
        SCOPED_TRACE(p.name);
        Image image(p, 4, 4);
        Call call(p.lanes);
        for (int l = 0; l < p.lanes; ++l) {
            call.coords[l] = static_cast<float>(l % 4) + 0.5f;
            call.coords[p.lanes + l] = static_cast<float>((l / 4 + l) % 4) + 0.5f;
        }
        Sample(SamplerRoutineTable[2 * p.index + 1], image, call);
        // The pair's point routine answers; the components beyond the image's channels are zero,
        // as away from the centres, whatever the output block held (a kernel's scratch block
        // keeps the last call's values).
        for (int l = 0; l < p.lanes; ++l)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(call.out[c * p.lanes + l], image.Texel(l % 4, (l / 4 + l) % 4, c)) << l << "/" << c;
    }
}

TEST(SamplerRoutinesTest, EdgeValuesOfBilinearSampling) {
    const Pair& f1 = kPairs[0];
    Image image(f1, 4, 4);
    image.Set(0, 0, 0, 8);  // texel (0, 0) = 1.0
    Call call(4);
    const float xy[4][2] = {{0.0f, 0.5f}, {1.25f, 0.5f}, {-5.0f, 0.5f}, {2.0f, 2.0f}};
    for (int l = 0; l < 4; ++l) {
        call.coords[l] = xy[l][0];
        call.coords[4 + l] = xy[l][1];
    }
    Sample(&SampleLinear4F1, image, call);
    EXPECT_EQ(call.out[0], 0.5f);  // x0 = -1 outside, x1 = 0 with weight 0.5
    EXPECT_EQ(call.out[2], 0.0f);
    for (int c = 1; c < 4; ++c)
        for (int l = 0; l < 4; ++l) EXPECT_EQ(call.out[c * 4 + l], 0.0f);  // one channel: y, z, w zero

    // 8-bit channels are bytes times the scale constant.
    const Pair& u8 = kPairs[6];
    Image bytes(u8, 2, 2);
    const int texel[4] = {255, 0, 128, 255};
    for (int c = 0; c < 4; ++c) bytes.Set(1, 1, c, texel[c]);
    Call point(4);
    for (int l = 0; l < 4; ++l) {
        point.coords[l] = 1.5f;
        point.coords[4 + l] = 1.5f;
    }
    Sample(&SampleNearest4U8, bytes, point);
    EXPECT_EQ(point.out[0], 255.0f * ByteScale());
    EXPECT_FLOAT_EQ(point.out[0], 1.0f);
    EXPECT_EQ(point.out[4], 0.0f);
    EXPECT_EQ(point.out[8], 128.0f * ByteScale());
    EXPECT_NEAR(point.out[8], 0.50196f, 1e-5f);
    EXPECT_EQ(point.out[12], 255.0f * ByteScale());
}

}  // namespace
}  // namespace WGFShaderCompiler
