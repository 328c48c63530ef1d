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

    // Stores any float (float formats) or byte (8-bit formats, the value's low byte).
    void SetBits(int x, int y, int c, uint32_t bits) {
        uint8_t* at = Address(x, y, c);
        if (pair_.format == Format::U8) *at = static_cast<uint8_t>(bits);
        else std::memcpy(at, &bits, 4);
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

// Every routine writes all four components of every lane: the output block starts as a sentinel,
// and the components beyond the image's channels read zero.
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
                const float expected = image.Texel(texel[l % 4][0], texel[l % 4][1], c);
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
                    const float expected = x < 0 ? 0.0f : image.Texel(x, y, c);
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


// ---- every routine lane by lane against the sampling stated per lane ----------------------

// What a point routine gives a lane: the texel under (x, y), or zero where that texel is
// outside the image (a NaN and a coordinate beyond the 32-bit range are outside too).
float ReferencePoint(const Image& image, int width, int height, float x, float y, int c) {
    if (!(x >= 0.0f && x < static_cast<float>(width) && y >= 0.0f && y < static_cast<float>(height))) return 0.0f;
    return image.Texel(static_cast<int64_t>(std::floor(x)), static_cast<int64_t>(std::floor(y)), c);
}

bool Inside(int width, int height, double x, double y) { return x >= 0 && x < width && y >= 0 && y < height; }

// What a bilinear routine gives a lane: the four texels around (x - 0.5, y - 0.5) weighted in
// single precision in the stated order; zero for a lane with no such texel inside.
float ReferenceBilinear(const Image& image, int width, int height, float x, float y, int c) {
    const float xs = x - 0.5f, ys = y - 0.5f;
    const float x0 = std::floor(xs), y0 = std::floor(ys), x1 = std::ceil(xs), y1 = std::ceil(ys);
    if (!Inside(width, height, x0, y0) && !Inside(width, height, x1, y0) && !Inside(width, height, x0, y1) &&
        !Inside(width, height, x1, y1))
        return 0.0f;
    const auto texel = [&](float tx, float ty) {
        return Inside(width, height, tx, ty) ? image.Texel(static_cast<int64_t>(tx), static_cast<int64_t>(ty), c) : 0.0f;
    };
    const float fx = xs - x0, fy = ys - y0;
    const float top = texel(x0, y0) * (1.0f - fx) + texel(x1, y0) * fx;
    const float bottom = texel(x0, y1) * (1.0f - fx) + texel(x1, y1) * fx;
    return top * (1.0f - fy) + bottom * fy;
}

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Coordinates of every kind a lane may get: inside, on texel edges and centres, just inside and
// outside each side, negative, huge, infinite and NaN; and groups of lanes as filters and warps
// make them (consecutive columns on one row, a column, small offsets around a row), placed
// anywhere from outside to inside, so that the routines' whole-group paths and the lane-by-lane
// paths both run, at the image's edges too.
class CoordinateMaker {
public:
    CoordinateMaker(int width, int height, uint32_t seed) : width_(width), height_(height), random_(seed) {}

    void Fill(std::vector<float>& coords, int lanes) {
        const int kind = static_cast<int>(random_() % 6);
        const float x0 = Position(width_), y0 = Position(height_);
        for (int l = 0; l < lanes; ++l) {
            float& x = coords[l];
            float& y = coords[lanes + l];
            switch (kind) {
            case 0:  // anywhere
                x = Any(width_);
                y = Any(height_);
                break;
            case 1:  // consecutive columns along a row (a horizontal filter's taps)
                x = x0 + static_cast<float>(l);
                y = y0;
                break;
            case 2:  // one column down the lanes' rows, or the same texel in every lane
                x = x0;
                y = random_() % 2 == 0 ? y0 : y0 + static_cast<float>(l);
                break;
            case 3:  // a warp: a row of pixels moved by a small amount each
                x = x0 + static_cast<float>(l) + Small();
                y = y0 + Small();
                break;
            case 4:  // texel centres (the bilinear routines' point path when every lane sits on one)
                x = std::floor(x0) + static_cast<float>(l % 3) + 0.5f;
                y = std::floor(y0) + 0.5f;
                break;
            default:  // the first kinds with one lane anywhere, even NaN
                x = x0 + static_cast<float>(l);
                y = y0 + Small();
                break;
            }
        }
        if (kind == 5) {
            const int l = static_cast<int>(random_() % static_cast<uint32_t>(lanes));
            coords[random_() % 2 == 0 ? l : lanes + l] = Any(width_);
        }
    }

private:
    // A group's first position: well inside, near or across the edges, or far outside.
    float Position(int size) {
        switch (random_() % 4) {
        case 0: return Uniform(-6.0f, static_cast<float>(size) + 2.0f);
        case 1: return static_cast<float>(static_cast<int>(random_() % static_cast<uint32_t>(size + 8)) - 4) + Fraction();
        case 2: return Edge(size);
        default: return Uniform(0.0f, static_cast<float>(size));
        }
    }
    float Any(int size) {
        static const float kSpecial[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                                         std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                         3e9f, -3e9f, 2147483648.0f, -2147483648.0f, 2147483520.0f, -2147483520.0f,
                                         16777216.0f, 16777217.0f, 8388608.5f, -8388608.5f, 1e30f, -1e30f,
                                         -0.0f, 1e-30f, -1e-30f, std::numeric_limits<float>::denorm_min()};
        switch (random_() % 4) {
        case 0: return kSpecial[random_() % (sizeof kSpecial / sizeof kSpecial[0])];
        case 1: return Edge(size);
        default: return Uniform(-4.0f, static_cast<float>(size) + 4.0f);
        }
    }
    // On or next to a side, a texel edge or a centre near one.
    float Edge(int size) {
        const float at[] = {0.0f, 0.5f, 1.0f, static_cast<float>(size) - 1.0f, static_cast<float>(size) - 0.5f,
                            static_cast<float>(size), static_cast<float>(size) + 0.5f, -0.5f, -1.0f};
        const float v = at[random_() % (sizeof at / sizeof at[0])];
        switch (random_() % 3) {
        case 0: return v;
        case 1: return std::nextafter(v, -1e9f);
        default: return std::nextafter(v, 1e9f);
        }
    }
    float Fraction() {
        static const float kFractions[] = {0.0f, 0.25f, 0.5f, 0.75f, 0.999f};
        return random_() % 2 == 0 ? kFractions[random_() % 5] : Uniform(0.0f, 1.0f);
    }
    float Small() { return random_() % 4 == 0 ? 0.0f : Uniform(-0.9f, 0.9f); }
    float Uniform(float a, float b) { return std::uniform_real_distribution<float>(a, b)(random_); }

    int width_, height_;
    std::mt19937 random_;
};

// Every pair, and the SSE4.1 float point routines with each channel count they serve (they read
// it from the descriptor): point and bilinear calls against the per-lane statements above, bit
// for bit, on images with negative values, signed zeros and (8-bit) every byte, whose last byte
// lies before a guard page, one of them with padded rows.
TEST(SamplerRoutinesTest, EveryRoutineMatchesThePerLaneStatementBitForBit) {
    struct Variant {
        Pair pair;
        bool pointOnly;
    };
    std::vector<Variant> variants;
    for (const Pair& p : kPairs) variants.push_back({p, false});
    for (int channels : {1, 2, 3})
        variants.push_back({{"4F4Sse41 point", 6, 4, Format::Float, channels, 2}, true});
    for (int channels : {1, 2, 4})
        variants.push_back({{"4F3Sse41 point", 7, 4, Format::Float, channels, 2}, true});
    struct Shape {
        int width, height, padding;
    };
    const Shape shapes[] = {{9, 7, 0}, {1, 1, 0}, {4, 3, 16}, {13, 2, 0}};
    for (const Variant& v : variants) {
        const Pair& p = v.pair;
        if (!Runs(p)) continue;
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(std::string(p.name) + " " + std::to_string(p.channels) + " channel(s), " +
                         std::to_string(shape.width) + " x " + std::to_string(shape.height));
            if (p.format == Format::Blocked && shape.padding % 64 != 0) continue;
            Image image(p, shape.width, shape.height, shape.padding);
            std::mt19937 values(shape.width * 31 + p.channels);
            for (int y = 0; y < shape.height; ++y)
                for (int x = 0; x < shape.width; ++x)
                    for (int c = 0; c < p.channels; ++c) {
                        const uint32_t r = values();
                        const float f = r % 9 == 0 ? -0.0f : std::uniform_real_distribution<float>(-2.0f, 2.0f)(values);
                        image.SetBits(x, y, c, p.format == Format::U8 ? r : Bits(f));
                    }
            CoordinateMaker maker(shape.width, shape.height, 1000u + static_cast<uint32_t>(p.index));
            for (int round = 0; round < 1500; ++round) {
                Call call(p.lanes);
                maker.Fill(call.coords, p.lanes);
                Sample(SamplerRoutineTable[2 * p.index], image, call);
                for (int l = 0; l < p.lanes; ++l)
                    for (int c = 0; c < 4; ++c) {
                        const float x = call.coords[l], y = call.coords[p.lanes + l];
                        const float expected = ReferencePoint(image, shape.width, shape.height, x, y, c);
                        ASSERT_EQ(Bits(call.out[c * p.lanes + l]), Bits(expected))
                            << "point, lane " << l << " component " << c << " at (" << x << ", " << y << ")";
                    }
                if (v.pointOnly) continue;
                Call bilinear(p.lanes);
                bilinear.coords = call.coords;
                Sample(SamplerRoutineTable[2 * p.index + 1], image, bilinear);
                bool centred = true;
                for (int l = 0; l < p.lanes; ++l) {
                    const float x = call.coords[l] - 0.5f, y = call.coords[p.lanes + l] - 0.5f;
                    centred = centred && x == std::floor(x) && y == std::floor(y);
                }
                for (int l = 0; l < p.lanes; ++l)
                    for (int c = 0; c < 4; ++c) {
                        const float x = call.coords[l], y = call.coords[p.lanes + l];
                        // Every lane on a texel centre: the point sample.
                        const float expected = centred ? ReferencePoint(image, shape.width, shape.height, x, y, c)
                                                       : ReferenceBilinear(image, shape.width, shape.height, x, y, c);
                        ASSERT_EQ(Bits(bilinear.out[c * p.lanes + l]), Bits(expected))
                            << "bilinear, lane " << l << " component " << c << " at (" << x << ", " << y << ")"
                            << (centred ? " (all lanes centred)" : "");
                    }
            }
        }
    }
}

}  // namespace
}  // namespace WGFShaderCompiler
