/*
 * Checks two picture blends against results worked out in the test, and then the tables that serve
 * such blends. BlendSimple weights two inputs by a bias, while BlendZadevOruviv adds them and
 * sends the sum through lookup tables. For the five-pixel pictures the expected channel values
 * come first, Packed or Pair12 turns them into bytes, and the output is compared byte for byte
 * with a marker checked just past its end. A change to rounding, channel order or bit layout in
 * the blends has to be matched in these helpers and loops.
 */
#include "reelgate/v3dsdk/colour/HdrBlend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "reelgate/v3dsdk/colour/HalfTables.h"

using namespace V3DSDK;

namespace {

// The layout of each format index: bytes per pixel, or 0 for the paired 12-bit format.
uint32_t BytesPerPixel(int32_t format) {
    switch (format) {
    case 0:
    case 1: return 6;
    case 2: return 3;
    case 3:
    case 4: return 4;
    // A 12-bit pixel takes 36 bits, four and a half bytes, so it has no whole size; the caller
    // deals with format 5 before asking.
    default: return 0;
    }
}

// The bytes one pixel's (r, g, b) values (already at the format's width) take, by hand.
std::vector<uint8_t> Packed(int32_t format, uint32_t r, uint32_t g, uint32_t b) {
    switch (format) {
    case 0:
    case 1:
        return {uint8_t(r), uint8_t(r >> 8), uint8_t(g), uint8_t(g >> 8), uint8_t(b), uint8_t(b >> 8)};
    case 2: return {uint8_t(b), uint8_t(g), uint8_t(r)};
    case 3: return {uint8_t(b), uint8_t(g), uint8_t(r), 255};
    default: {
        // The ten-bit fields are joined without masks, so each value must be below 1024: a green
        // of 1024 would set red's lowest bit. The two lowest bits of the word stay 0, and the word
        // is stored with its highest byte first.
        const uint32_t w = r << 22 | g << 12 | b << 2;
        return {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
    }
    }
}

// Two pixels of three 12-bit values make 72 bits, exactly nine bytes, so this format can be
// written only in whole pairs.
std::vector<uint8_t> Pair12(const uint32_t p0[3], const uint32_t p1[3]) {
    // p = (r, g, b); stored blue, green, red of each pixel, most significant bits first.
    const uint32_t B0 = p0[2], G0 = p0[1], R0 = p0[0], B1 = p1[2], G1 = p1[1], R1 = p1[0];
    // Two neighbouring values share every middle byte of three. With B0 = 0xABC and G0 = 0x123 the
    // first three bytes are AB, C1 and 23; the cast to uint8_t drops the high bits that the byte
    // before already holds.
    return {uint8_t(B0 >> 4), uint8_t((B0 & 15) << 4 | G0 >> 8), uint8_t(G0),
            uint8_t(R0 >> 4), uint8_t((R0 & 15) << 4 | B1 >> 8), uint8_t(B1),
            uint8_t(G1 >> 4), uint8_t((G1 & 15) << 4 | R1 >> 8), uint8_t(R1)};
}

}  // namespace

TEST(HdrBlend, SimpleBlendInEveryFormat) {
    // Five pixels (odd), A and X differing per channel.
    const uint32_t pixels = 5;
    std::vector<uint16_t> a(3 * pixels), x(3 * pixels), ah(3 * pixels), xh(3 * pixels);
    for (uint32_t i = 0; i < 3 * pixels; ++i) {
        // The cast wraps from i = 8 on: 73000 becomes 7464. The ramp therefore falls back instead
        // of stopping at white, and the samples stay different.
        a[i] = static_cast<uint16_t>(1000 + 9000 * i);
        x[i] = static_cast<uint16_t>(60000 - 3000 * i);
        ah[i] = FloatToHalf(0.05f * static_cast<float>(i));
        xh[i] = FloatToHalf(1.0f - 0.03f * static_cast<float>(i));
    }
    // Indexed by format: the largest code of a channel. Entry 0 is a filler, since half-float
    // output takes the other branch below.
    const double scale[6] = {0, 65535, 255, 255, 1023, 4095};
    for (float bias : {0.0f, 0.5f, 1.0f, -1.0f, 3.0f}) {
        // A bias above 1 counts as 1, so 3 must give the same bytes as 1. The weights add up to 1:
        // a bias of 0.5 gives 0.75 for A and 0.25 for X, and -1 gives X alone.
        const float limited = bias > 1 ? 1 : bias;
        const float wa = 0.5f + limited / 2, wx = 0.5f - limited / 2;
        for (int32_t format = 0; format <= 5; ++format) {
            SCOPED_TRACE(testing::Message() << "format " << format << " bias " << bias);
            // The longest output is 30 bytes, so 64 leaves room for the 0xCD marker to show a
            // write past the end.
            std::vector<uint8_t> out(64, 0xCD);
            const auto& ia = format == 0 ? ah : a;
            const auto& ix = format == 0 ? xh : x;
            BlendSimple(out.data(), ia.data(), ix.data(), pixels, 1, format, bias);
            std::vector<uint32_t> values(3 * pixels);
            for (uint32_t i = 0; i < 3 * pixels; ++i) {
                if (format == 0) {
                    values[i] = FloatToHalf(wa * HalfToFloat(ah[i]) + wx * HalfToFloat(xh[i]));
                } else {
                    // The samples are divided in float but weighted and summed in double. The mix
                    // of widths matters because the result is truncated next, where a tiny
                    // difference can move a code by one.
                    const double m = static_cast<double>(wa) * (a[i] / 65535.0f) +
                                     static_cast<double>(wx) * (x[i] / 65535.0f);
                    values[i] = static_cast<uint32_t>(scale[format] * m);
                }
            }
            // Truncation would lose a code if the float quotient had been rounded down, so the
            // expectation itself is tested at one sample: with all the weight on A, 37000 must
            // come back as 37000.
            if (bias == 1.0f && format == 1) {
                EXPECT_EQ(values[4], a[4]);
            }
            if (bias == -1.0f && format == 1) {
                EXPECT_EQ(values[4], x[4]);
            }
            std::vector<uint8_t> want;
            if (format == 5) {
                // Stops before a pixel without a partner: of five pixels, 0 to 3 give two groups
                // of nine bytes.
                for (uint32_t p = 0; p + 1 < pixels; p += 2) {
                    const std::vector<uint8_t> pair = Pair12(&values[3 * p], &values[3 * p + 3]);
                    want.insert(want.end(), pair.begin(), pair.end());
                }
            } else {
                for (uint32_t p = 0; p < pixels; ++p) {
                    const auto px = Packed(format, values[3 * p], values[3 * p + 1], values[3 * p + 2]);
                    want.insert(want.end(), px.begin(), px.end());
                }
            }
            // The assertion ends the test at the first mismatch, and the trace above names the
            // format and bias.
            ASSERT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(want.size())), want);
            // Nothing past the pixels: the odd fifth pixel of the 12-bit format stays unwritten.
            const size_t written = format == 5 ? 18 : pixels * BytesPerPixel(format);
            EXPECT_EQ(out[written], 0xCD);
        }
    }
}

TEST(HdrBlend, WhitePixelsAndPackingOfTheWideFormats) {
    const std::vector<uint16_t> white(3, 65535);
    std::vector<uint8_t> out(16);
    // Both inputs are the same picture, so the equal weights of bias 0 return it unchanged and the
    // bytes show the packing alone.
    BlendSimple(out.data(), white.data(), white.data(), 1, 1, kBlendRgb10, 0);
    EXPECT_EQ(out[0], 0xFF);  // 1023 in every channel
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0xFF);
    EXPECT_EQ(out[3], 0xFC);
    // Red and blue full, green empty: FF C0 0F FC.
    const std::vector<uint16_t> magenta = {65535, 0, 65535};
    // 1023 << 22 is FFC00000 and 1023 << 2 is 00000FFC; together they give the four bytes.
    BlendSimple(out.data(), magenta.data(), magenta.data(), 1, 1, kBlendRgb10, 0);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>{0xFF, 0xC0, 0x0F, 0xFC}));
    // 12-bit: blue, green, red (4095, 0, 4095) then (0, 4095, 0).
    const std::vector<uint16_t> two = {65535, 0, 65535, 0, 65535, 0};
    // In stored order the six values alternate between FFF and 000, so the same three bytes, FF F0
    // 00, appear three times.
    BlendSimple(out.data(), two.data(), two.data(), 2, 1, kBlendBgr12, 0);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 9),
              (std::vector<uint8_t>{0xFF, 0xF0, 0x00, 0xFF, 0xF0, 0x00, 0xFF, 0xF0, 0x00}));
    // Missing inputs or an empty picture write nothing.
    std::fill(out.begin(), out.end(), 0x11);
    BlendSimple(out.data(), nullptr, white.data(), 1, 1, 1, 0);
    BlendSimple(out.data(), white.data(), white.data(), 0, 1, 1, 0);
    // With no output there is nothing to compare; the call just has to return.
    BlendSimple(nullptr, white.data(), white.data(), 1, 1, 1, 0);
    EXPECT_EQ(out[0], 0x11);
}

TEST(HdrBlend, ZadevOruvivChain) {
    // Synthetic tables: V the identity, T0 the identity, T1 flips the low bit, D, E, F add 1, 2,
    // 3, T2 the identity: the chain is visible in the result.
    std::vector<float> V(kHalfTableSize);
    FillIdentityTable(V.data());
    std::vector<uint16_t> T0(kHalfTableSize), T1(kHalfTableSize), T2(kHalfTableSize), D(kHalfTableSize),
        E(kHalfTableSize), F(kHalfTableSize);
    for (uint32_t i = 0; i < kHalfTableSize; ++i) {
        T0[i] = T2[i] = static_cast<uint16_t>(i);
        T1[i] = static_cast<uint16_t>(i ^ 1);
        D[i] = static_cast<uint16_t>(i + 1);
        E[i] = static_cast<uint16_t>(i + 2);
        F[i] = static_cast<uint16_t>(i + 3);
    }
    // The order of the pointers matters: T0, T1, T2 and then D, E, F share one element type, so a
    // swap would compile and show up only as wrong codes.
    const ZadevOruvivTablesView view{V.data(), T0.data(), T1.data(), T2.data(), D.data(), E.data(), F.data()};
    const std::vector<uint16_t> a = {FloatToHalf(0.25f), FloatToHalf(0.5f), FloatToHalf(1.0f)};
    const std::vector<uint16_t> x = {FloatToHalf(0.25f), FloatToHalf(0.125f), FloatToHalf(2.0f)};
    uint32_t s[3];
    // The sum is taken on float values and rounded back to a half code. The three sums are 0.5,
    // 0.625 and 3, with codes 0x3800, 0x3900 and 0x4200.
    for (int c = 0; c < 3; ++c) s[c] = FloatToHalf(HalfToFloat(a[c]) + HalfToFloat(x[c]));
    std::vector<uint8_t> out(16);
    BlendZadevOruviv(out.data(), a.data(), x.data(), 1, 1, kBlendRgbHalf, 0, view);
    // Half-float output is the bare sum, without T1's flipped bit or the additions of D, E and F.
    // The ten zeros show that one pixel writes six bytes.
    EXPECT_EQ(out, (std::vector<uint8_t>{uint8_t(s[0]), uint8_t(s[0] >> 8), uint8_t(s[1]), uint8_t(s[1] >> 8),
                                         uint8_t(s[2]), uint8_t(s[2] >> 8), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    for (float bias : {0.0f, 1.0f}) {
        uint32_t o[3];
        // T1 counts below a bias of 1 and drops out at 1. For the first channel, 0x3800 becomes
        // 0x3801 and then 0x3802 at bias 0, but 0x3801 at bias 1.
        for (int c = 0; c < 3; ++c) o[c] = (bias < 1 ? s[c] ^ 1 : s[c]) + 1 + c;
        BlendZadevOruviv(out.data(), a.data(), x.data(), 1, 1, kBlendRgb16, bias, view);
        EXPECT_EQ(out[0] | out[1] << 8, o[0]) << bias;
        EXPECT_EQ(out[4] | out[5] << 8, o[2]) << bias;
        BlendZadevOruviv(out.data(), a.data(), x.data(), 1, 1, kBlendBgra8, bias, view);
        // Eight-bit output keeps the high byte, blue first: 0x4204 gives 0x42. The small additions
        // vanish here, so this tests order and shift, while the 16-bit format above tests the
        // chain.
        EXPECT_EQ(out[0], o[2] >> 8);
        EXPECT_EQ(out[2], o[0] >> 8);
        BlendZadevOruviv(out.data(), a.data(), x.data(), 1, 1, kBlendRgb10, bias, view);
        const uint32_t w = uint32_t{out[0]} << 24 | uint32_t{out[1]} << 16 | uint32_t{out[2]} << 8 | out[3];
        EXPECT_EQ(w, (o[0] >> 6) << 22 | (o[1] >> 6) << 12 | (o[2] >> 6) << 2);
    }
}

TEST(HdrBlend, ZadevOruvivByteFormatsAtAnOddWidth) {
    // Identity tables but D, E, F add 1, 2, 3: five pixels of three codes each.
    std::vector<float> V(kHalfTableSize);
    FillIdentityTable(V.data());
    std::vector<uint16_t> T(kHalfTableSize), D(kHalfTableSize), E(kHalfTableSize), F(kHalfTableSize);
    for (uint32_t i = 0; i < kHalfTableSize; ++i) {
        T[i] = static_cast<uint16_t>(i);
        D[i] = static_cast<uint16_t>(i + 1);
        E[i] = static_cast<uint16_t>(i + 2);
        F[i] = static_cast<uint16_t>(i + 3);
    }
    const ZadevOruvivTablesView view{V.data(), T.data(), T.data(), T.data(), D.data(), E.data(), F.data()};
    constexpr uint32_t pixels = 5;
    std::vector<uint16_t> a(3 * pixels), x(3 * pixels);
    std::vector<uint32_t> o(3 * pixels);
    for (uint32_t i = 0; i < 3 * pixels; ++i) {
        // All inputs and sums, up to 18, are exact as halves, so no rounding blurs the expected
        // codes.
        a[i] = FloatToHalf(0.5f + static_cast<float>(i));
        x[i] = FloatToHalf(0.25f * static_cast<float>(i));
        const uint16_t s = FloatToHalf(HalfToFloat(a[i]) + HalfToFloat(x[i]));
        o[i] = static_cast<uint32_t>(s) + 1 + i % 3;
    }
    for (int32_t format : {kBlendBgr8, kBlendBgr12}) {
        SCOPED_TRACE(testing::Message() << "format " << format);
        // Drops the low bits of a 16-bit code: 0x3801 becomes 0x38 in eight bits and 0x380 in
        // twelve.
        const uint32_t shift = format == kBlendBgr8 ? 8 : 4;
        std::vector<uint32_t> values(3 * pixels);
        for (uint32_t i = 0; i < 3 * pixels; ++i) values[i] = o[i] >> shift;
        std::vector<uint8_t> want;
        if (format == kBlendBgr12) {
            for (uint32_t p = 0; p + 1 < pixels; p += 2) {
                const std::vector<uint8_t> pair = Pair12(&values[3 * p], &values[3 * p + 3]);
                want.insert(want.end(), pair.begin(), pair.end());
            }
        } else {
            for (uint32_t p = 0; p < pixels; ++p) {
                const auto px = Packed(format, values[3 * p], values[3 * p + 1], values[3 * p + 2]);
                want.insert(want.end(), px.begin(), px.end());
            }
        }
        std::vector<uint8_t> out(64, 0xCD);
        BlendZadevOruviv(out.data(), a.data(), x.data(), pixels, 1, format, 1.0f, view);
        ASSERT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(want.size())), want);
        // Nothing past the pixels; the odd last pixel of the 12-bit format stays unwritten.
        EXPECT_EQ(out[want.size()], 0xCD);
        // Fixes the length of the expectation too: two pairs of nine bytes, or five pixels of
        // three.
        EXPECT_EQ(want.size(), format == kBlendBgr12 ? 18u : 15u);
    }
}

TEST(HdrBlend, BlendTables) {
    std::vector<uint32_t> exposure(kHalfTableSize);
    ExposureCodeTable(exposure.data(), 2, 0.1f);
    // Values above zero are divided by the 2 passed in and then offset by 0.1, so 0.5 maps to 0.35
    // of full scale. Below zero the next check adds the value undivided. Results are limited to 0
    // and 65535.
    EXPECT_EQ(exposure[FloatToHalf(0.5f)], static_cast<uint32_t>((0.1f + 0.5f / 2) * 65535));
    EXPECT_EQ(exposure[FloatToHalf(-0.05f)], static_cast<uint32_t>((0.1f + HalfToFloat(FloatToHalf(-0.05f))) * 65535));
    EXPECT_EQ(exposure[FloatToHalf(-1.0f)], 0u);
    EXPECT_EQ(exposure[FloatToHalf(10.0f)], 65535u);

    std::vector<uint16_t> log(kHalfTableSize, 7);
    LogBlendTable(log.data(), 1);
    EXPECT_EQ(log[100], 7);  // a bias of 1 leaves the table
    LogBlendTable(log.data(), -1);
    for (float v : {0.0f, 0.5f, 3.0f})
        EXPECT_EQ(log[FloatToHalf(v)], FloatToHalf(0.5f * std::log10(HalfToFloat(FloatToHalf(v)) + 1))) << v;
    LogBlendTable(log.data(), 0.99f);
    // The weight of the logarithm, just 0.005 here; the other 0.995 stays linear, so 2 maps to
    // about 1.991. At a bias of -1 the weight is 1 and the linear part disappears.
    const float w = 0.5f - 0.99f / 2;
    EXPECT_EQ(log[FloatToHalf(2.0f)], FloatToHalf(w * 0.5f * std::log10(3.0f) + (1 - w) * 2.0f));

    // The motion-blend tables: L is the roll-off, T inverts L(x) + L(x / 2^s) and scales it.
    std::vector<float> L(kHalfTableSize);
    std::vector<uint16_t> T(kHalfTableSize);
    ASSERT_TRUE(MotionBlendTables(L.data(), T.data(), 800, 1));
    EXPECT_EQ(L[FloatToHalf(0.0f)], 0.0f);
    // The base is 2.718 in float precision, not e; with e the value at 2 would be off by about
    // 2e-5, beyond the tolerance of 1e-6.
    const double k = 2.7179999351501465;
    EXPECT_NEAR(L[FloatToHalf(1.0f)], 0.5, 1e-6);
    // The fraction equals 1 + 1/k, so the expected value is about 0.684.
    EXPECT_NEAR(L[FloatToHalf(2.0f)], 0.5 * (1 - std::pow(k, -2)) / (1 - 1 / k), 1e-6);
    for (float v : {0.25f, 1.0f, 4.0f}) {
        // The sum is rounded to a half code before it indexes T, which is why the round trip is
        // held to one percent and not to equality.
        const float b = L[FloatToHalf(v)] + L[FloatToHalf(v / 2)];
        EXPECT_NEAR(HalfToFloat(T[FloatToHalf(b)]), v, v * 0.01f) << v;
    }
    // A code with the sign bit set maps to itself.
    EXPECT_EQ(T[0x8123], 0x8123);
}
