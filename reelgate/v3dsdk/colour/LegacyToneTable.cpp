/*
 * Samples tone curves at evenly spaced inputs and combines them into one output table.
 * BuildLegacyToneTable prepares the user curve and, for type 8, the redspace curve, then takes
 * each index through the tone stages and the encoding its type selects. These helper tables have
 * the output's length, so one index range fits them all.
 */
#include "reelgate/v3dsdk/colour/LegacyToneTable.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "reelgate/v3dsdk/colour/HalfTables.h"
#include "reelgate/v3dsdk/colour/TransferCurves.h"

namespace V3DSDK {

namespace {

float Pow(float x, float p) { return static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(p))); }

// truncate(n × v) limited to 0..n, for v already in 0..1 or any value.
uint32_t IndexOf(float v, uint32_t n) {
    const float scaled = static_cast<float>(n) * v;
    // NaN also ends here as 0. Otherwise the result is truncated: n = 1023 and v = 0.5 give 511.
    if (!(scaled > 0)) return 0;
    const auto i = scaled >= static_cast<float>(n) ? n : static_cast<uint32_t>(scaled);
    return std::min(i, n);
}

}  // namespace

void UserCurveSamples(float* out, const float* p, uint32_t count) {
    // Nine points from five: the first and last appear three times each, the outermost copy moved
    // 0.001 outwards at the same height, so the line through the two outermost points is level.
    const float points[18] = {p[0] - 0.001f, p[1], p[0], p[1], p[0], p[1], p[2], p[3], p[4],
                              p[5],          p[6], p[7], p[8], p[9], p[8], p[9], p[8] + 0.001f, p[9]};
    CurveSamplesFromPoints(out, 9, points, count);
}

void LegacyRedspaceSamples(float* out, uint32_t count) {
    if (count == 0) return;
    static constexpr float kPoints[10] = {0, 0, 0.24f, 0.2f, 0.5f, 0.76f, 0.75f, 0.96f, 1, 1};
    std::vector<float> s(count);
    UserCurveSamples(s.data(), kPoints, count);
    const uint32_t n = count - 1;
    for (uint32_t i = 0; i < count; ++i) {
        const float x = n ? static_cast<float>(i) / static_cast<float>(n) : 0.0f;
        // The curve is read in a 1/2.2 power domain and its result raised back by 2.2 before
        // encoding. With count = 5, sample 1 has x = 0.25, which becomes about 0.53 and reads
        // entry 2.
        const float v = std::min(1.0f, std::max(0.0f, Pow(x, 1 / 2.2f)));
        const uint32_t t = IndexOf(v, n);
        out[i] = Rec709Encode(Pow(s[std::min(t, n)], 2.2f));
    }
}

void BuildLegacyToneTable(float* table, const LegacyToneParams& p, uint32_t count) {
    const int32_t type = p.type;
    // Rejects unlisted types before any work, so the switch's default is not reached.
    if (count == 0 || type < -2 || type > 8) return;
    const uint32_t n = count - 1;
    std::vector<float> user, redspace;
    if (p.userCurveFlag && p.userCurve) {
        user.resize(count);
        UserCurveSamples(user.data(), p.userCurve, count);
    }
    if (type == 8) {
        redspace.resize(count);
        LegacyRedspaceSamples(redspace.data(), count);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const float u = n ? static_cast<float>(i) / static_cast<float>(n) : 0.0f;
        // A mix of 1 leaves u as it is; a mix of 0.5 around pivot 0.4 moves 0.8 to 0.6.
        const float m = p.pivot + (u - p.pivot) * p.mix;
        const float v = BlackRemap(p.black, m);
        // Runs from the inside out: roll-off, shoulder, then the 1 / power coding in which the
        // user curve is applied.
        float q = Pow(ShoulderCurve(p.shoulder, p.shoulderPower,
                                    ExponentialRollOff(p.rollOff, p.rollOffPower, v)),
                      1 / p.power);
        q = std::clamp(q, 0.0f, 1.0f);
        if (!user.empty()) q = user[std::min(IndexOf(q, n), n)];
        // Undoes the 1 / power step, so the encoders below get the value without it.
        const float x = Pow(q, p.power);
        float e;
        switch (type) {
        case 0: e = PowerWithLinearToe(p.c, p.d, x); break;
        case 1: e = Rec709Encode(x); break;
        case 2: e = SrgbEncode(x); break;
        case 3: e = ScaledLogEncode(x, true, p.c); break;
        case 4: e = Pdlog985(x); break;
        case 5: e = Pdlog685(x); break;
        case 6: e = PdlogEncode(x, p.c, p.e, p.f, p.g); break;
        case 7: e = ScaledLogEncode(x, true, 512); break;
        // The redspace samples already include the Rec.709 encoding, so the entry is used
        // directly.
        case 8: e = redspace[IndexOf(std::min(1.0f, std::max(0.0f, x)), n)]; break;
        case -1: e = PowerWithLinearToe(1, p.d, x); break;
        // Gives the plain ramp of the index, ignoring all the stages above.
        case -2: e = u; break;
        default: return;
        }
        table[i] = e;
    }
}

}  // namespace V3DSDK
