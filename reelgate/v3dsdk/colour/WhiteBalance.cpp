/*
 * Converts between colour temperature with tint and XYZ, and derives camera matrices and
 * white-balance gains from them. Pipeline version 3 blends per-sensor calibrations by mired (a
 * million divided by Kelvin), while other versions use one fixed matrix and fixed gains. Since a
 * version-3 calibration depends on the temperature being sought, CameraRgbToKelvinTint alternates
 * between estimating the temperature and blending the calibration. The shared data are constant
 * tables, and results go to reference parameters.
 */
#include "reelgate/v3dsdk/colour/WhiteBalance.h"

#include <algorithm>
#include <cmath>

namespace V3DSDK {

namespace {

// Robertson's isotemperature lines: mired, u, v, slope.
struct IsoLine {
    // u and v are CIE 1960 chromaticities of the point on the locus, and t is the slope dv/du of
    // the line crossing it there.
    float mired, u, v, t;
};
// Rows must stay in ascending mired order, because both conversions search neighbouring pairs. The
// last row, 600 mired, is about 1667 K.
constexpr IsoLine kLines[31] = {
    {0, 0.18006f, 0.26352f, -0.24341f},    {10, 0.18066f, 0.26589f, -0.25479f},
    {20, 0.18133f, 0.26846f, -0.26876f},   {30, 0.18208f, 0.27119f, -0.28539f},
    {40, 0.18293f, 0.27407f, -0.30470f},   {50, 0.18388f, 0.27709f, -0.32675f},
    {60, 0.18494f, 0.28021f, -0.35156f},   {70, 0.18611f, 0.28342f, -0.37915f},
    {80, 0.18740f, 0.28668f, -0.40955f},   {90, 0.18880f, 0.28997f, -0.44278f},
    {100, 0.19032f, 0.29326f, -0.47888f},  {125, 0.19462f, 0.30141f, -0.58204f},
    {150, 0.19962f, 0.30921f, -0.70471f},  {175, 0.20525f, 0.31647f, -0.84901f},
    {200, 0.21142f, 0.32312f, -1.0182f},   {225, 0.21807f, 0.32909f, -1.2168f},
    {250, 0.22511f, 0.33439f, -1.4512f},   {275, 0.23247f, 0.33904f, -1.7298f},
    {300, 0.24010f, 0.34308f, -2.0637f},   {325, 0.24792f, 0.34655f, -2.4681f},
    {350, 0.25591f, 0.34951f, -2.9641f},   {375, 0.26400f, 0.35200f, -3.5814f},
    {400, 0.27218f, 0.35407f, -4.3633f},   {425, 0.28039f, 0.35577f, -5.3762f},
    {450, 0.28863f, 0.35714f, -6.7262f},   {475, 0.29685f, 0.35823f, -8.5955f},
    {500, 0.30505f, 0.35907f, -11.324f},   {525, 0.31320f, 0.35968f, -15.628f},
    {550, 0.32129f, 0.36011f, -23.325f},   {575, 0.32931f, 0.36038f, -40.770f},
    {600, 0.33724f, 0.36051f, -116.45f},
};

constexpr Vector3 kSharedWhite[3] = {{78.91f, 72.06f, 24.86f}, {50.93f, 54.09f, 46.4f},
                                     {63.22f, 67.35f, 77.41f}};
constexpr Vector3 kType5White[3] = {{1.09211f, 1.0f, 0.34454f}, {0.93587f, 1.0f, 0.86446f},
                                    {0.93237f, 1.0f, 1.14172f}};

// Unpacks flat lists: three gains, nine matrix elements and one white per illuminant, in the same
// illuminant order as the whites.
SensorCalibration Make(const float (&g)[9], const float (&m)[27], const Vector3 (&w)[3]) {
    SensorCalibration c;
    for (int i = 0; i < 3; ++i) {
        c.gains[i] = Vector3{g[3 * i], g[3 * i + 1], g[3 * i + 2]};
        for (int k = 0; k < 9; ++k) c.matrix[i].m[k] = m[9 * i + k];
        c.white[i] = w[i];
    }
    return c;
}

// The position in this array is the decode type, so records must not be reordered. Green gain is 1
// in every set, which makes the red and blue gains relative to green.
const SensorCalibration kCalibrations[8] = {
    Make({0.98626f, 1, 0.93074f, 0.99344f, 1, 0.7989f, 0.95539f, 1, 0.82933f},
         {0.36606f, 0.43706f, 0.19688f, 0.02872f, 1.01181f, -0.04052f, -0.18756f, -0.59282f, 1.78041f,
          0.45057f, 0.29697f, 0.25247f, 0.14183f, 0.8163f, 0.04187f, -0.04428f, -0.36307f, 1.40738f,
          0.44231f, 0.3367f, 0.22099f, 0.13642f, 0.86161f, 0.00197f, -0.05435f, -0.18069f, 1.23507f},
         kSharedWhite),
    Make({1.27321f, 1, 1.55927f, 1.26662f, 1, 1.32209f, 1.22839f, 1, 1.36245f},
         {0.36484f, 0.44032f, 0.19484f, 0.00893f, 1.03715f, -0.04608f, -0.16643f, -0.605f, 1.77146f,
          0.48366f, 0.27684f, 0.2395f, 0.15405f, 0.81377f, 0.03217f, -0.02986f, -0.34663f, 1.37653f,
          0.47608f, 0.31149f, 0.21243f, 0.14608f, 0.85349f, 0.00043f, -0.04685f, -0.16285f, 1.20973f},
         kSharedWhite),
    Make({1.04471f, 1, 1.60896f, 1.13037f, 1, 1.29143f, 1.1128f, 1, 1.3713f},
         {0.37559f, 0.34154f, 0.28287f, 0.01096f, 0.94169f, 0.04735f, -0.16397f, -0.84037f, 2.00437f,
          0.47254f, 0.23256f, 0.2949f, 0.1419f, 0.77501f, 0.08309f, -0.01737f, -0.39602f, 1.41342f,
          0.52484f, 0.21538f, 0.25978f, 0.1871f, 0.76354f, 0.04936f, 0.00864f, -0.31813f, 1.30952f},
         kSharedWhite),
    Make({1.37703f, 1, 1.5139f, 1.36558f, 1, 1.27793f, 1.34095f, 1, 1.34928f},
         {0.3681f, 0.44847f, 0.18343f, 0.01462f, 1.03123f, -0.04585f, -0.1383f, -0.63067f, 1.769f,
          0.49548f, 0.25155f, 0.25297f, 0.1677f, 0.78377f, 0.04854f, 0.00148f, -0.3756f, 1.37415f,
          0.54501f, 0.23384f, 0.22115f, 0.20702f, 0.76567f, 0.02731f, 0.025f, -0.30918f, 1.28421f},
         kSharedWhite),
    Make({1.09145f, 1, 1.52581f, 1.1506f, 1, 1.25132f, 1.12901f, 1, 1.31967f},
         {0.35929f, 0.38873f, 0.25198f, 0.00427f, 0.97239f, 0.02334f, -0.15178f, -0.74376f, 1.89556f,
          0.4348f, 0.32646f, 0.23873f, 0.11657f, 0.85184f, 0.0316f, -0.03796f, -0.29762f, 1.3356f,
          0.5005f, 0.27327f, 0.22623f, 0.17326f, 0.80931f, 0.01742f, 0.00568f, -0.25185f, 1.2462f},
         kSharedWhite),
    Make({1.17256f, 1, 1.6599f, 1.19371f, 1, 1.35341f, 1.1655f, 1, 1.39388f},
         {0.35956f, 0.35461f, 0.28583f, 0.01078f, 0.95261f, 0.03661f, -0.13895f, -0.8733f, 2.01228f,
          0.45836f, 0.24296f, 0.29868f, 0.13457f, 0.79039f, 0.07503f, -0.03302f, -0.40553f, 1.43857f,
          0.50226f, 0.2483f, 0.24944f, 0.17357f, 0.79634f, 0.03009f, -0.01659f, -0.27819f, 1.29481f},
         kType5White),
    Make({1.14112f, 1, 1.56383f, 1.18164f, 1, 1.31853f, 1.1386f, 1, 1.35807f},
         {0.45607f, 0.34157f, 0.20236f, 0.0374f, 1.11181f, -0.1492f, -0.32168f, -1.0274f, 2.3491f,
          0.4386f, 0.30133f, 0.26007f, 0.07176f, 0.95541f, -0.02717f, -0.13229f, -0.37869f, 1.51101f,
          0.44887f, 0.27503f, 0.2761f, 0.08063f, 0.92206f, -0.00269f, -0.12142f, -0.26471f, 1.38617f},
         kSharedWhite),
    Make({1.90062f, 1, 1.48834f, 1.90101f, 1, 1.23007f, 1.84165f, 1, 1.27303f},
         {0.31671f, 0.28611f, 0.39718f, 0.00939f, 0.88721f, 0.10339f, -0.16665f, -0.72541f, 1.8921f,
          0.48158f, 0.24738f, 0.27103f, 0.16006f, 0.80326f, 0.03669f, -0.05741f, -0.25812f, 1.31556f,
          0.55856f, 0.22897f, 0.21248f, 0.21644f, 0.79404f, -0.01048f, -0.01903f, -0.17266f, 1.19172f},
         kSharedWhite),
};

const Matrix3 kBradford{{0.8951f, 0.2664f, -0.1614f, -0.7502f, 1.7135f, 0.0367f, 0.0389f, -0.0685f,
                         1.0296f}};
// A rounded inverse of kBradford, so the two constants must change together.
const Matrix3 kBradfordInverse{{0.98699f, -0.14705f, 0.15996f, 0.43231f, 0.51836f, 0.04929f,
                                -0.00853f, 0.04004f, 0.96849f}};
// Maps camera values to XYZ. ConvertLegacyWhiteBalance inverts it to recover the camera values
// behind an old setting.
const Matrix3 kOlderCameraMatrix{{0.6375f, 0.0406f, 0.3219f, 0.1787f, 0.9568f, -0.1355f, 0.0264f,
                                  -0.7749f, 1.7486f}};

// Zero and NaN both count as not negative. A NaN colour therefore never shows a sign change in
// XYZToKelvinTint and ends in its fallback.
bool Negative(float v) { return v < 0; }

// The calibration of record c at mired m, blending with the given ease.
void Interpolate(const SensorCalibration& c, float m, float e, Matrix3& matrix, Vector3& gains) {
    float k, t;
    // Only the returned mireds are needed; k and t merely receive the other outputs.
    const float m1 = XYZToKelvinTint(c.white[0].x, c.white[0].y, c.white[0].z, k, t);
    const float m2 = XYZToKelvinTint(c.white[1].x, c.white[1].y, c.white[1].z, k, t);
    const float m3 = XYZToKelvinTint(c.white[2].x, c.white[2].y, c.white[2].z, k, t);
    // Blending needs strictly falling mireds, which also keeps the divisors below positive.
    // Otherwise the middle set is used alone.
    if (!(m3 < m2 && m2 < m1)) {
        gains = c.gains[1];
        matrix = c.matrix[1];
    } else if (m < m3) {
        gains = c.gains[2];
        matrix = c.matrix[2];
    } else if (m > m1) {
        gains = c.gains[0];
        matrix = c.matrix[0];
    } else if (m <= m2) {
        // The weight r grows from 0 at m3 to 1 at m2. With m3 = 140, m2 = 190 and e = 0.1, m = 165
        // gives (0.5 - 0.05) / 0.9 = 0.5, while m = 142 gives 0.
        const float r = Ease((m - m3) / (m2 - m3), e);
        BlendVectors(r, gains, c.gains[1], c.gains[2]);
        BlendMatrices(r, matrix, c.matrix[1], c.matrix[2]);
    } else {
        const float r = Ease((m - m2) / (m1 - m2), e);
        BlendVectors(r, gains, c.gains[0], c.gains[1]);
        BlendMatrices(r, matrix, c.matrix[0], c.matrix[1]);
    }
}

}  // namespace

const Matrix3 kDefaultCameraToXYZ{{0.4702351f, 0.32000792f, 0.20975697f, 0.107485965f, 0.89247274f,
                                   0.000041297342f, -0.04630276f, -0.4048597f, 1.4511625f}};

const SensorCalibration* CalibrationRecord(int32_t decodeType) {
    return decodeType >= 0 && decodeType < 8 ? &kCalibrations[decodeType] : nullptr;
}

// With e = 0.1, everything up to 0.05 becomes 0 and everything from 0.95 becomes 1. e must stay
// below 1 or the divisor is no longer positive.
float Ease(float o, float e) { return std::clamp((o - e / 2) / (1 - e), 0.0f, 1.0f); }

// 5000 K gives 200. The -1 cannot be confused with a real mired, which is positive.
float KelvinToMired(float kelvin) { return kelvin <= 0 ? -1.0f : 1.0e6f / kelvin; }

float MiredToKelvin(float mired) { return 1.0f / (mired / 1.0e6f); }

// The sum of X, Y and Z must not be zero, as the division is unguarded.
void XYZToChromaticity(float X, float Y, float Z, float& x, float& y) {
    const float s = X + Y + Z;
    x = X / s;
    y = Y / s;
}

void KelvinTintToXYZ(Vector3& out, float kelvin, float tint) {
    // Keep the mired inside the table so that two rows always bracket it.
    const float m = std::clamp(KelvinToMired(kelvin), 0.0f, 599.99f);
    int i = 1;
    while (i < 30 && !(kLines[i].mired > m)) ++i;
    // For 6500 K, m is about 153.8, so a is the 150 row, b the 175 row and f about 0.15.
    const IsoLine& a = kLines[i - 1];
    const IsoLine& b = kLines[i];
    const float f = (m - a.mired) / (b.mired - a.mired);
    const float t = a.t + f * (b.t - a.t);
    const float n = std::sqrt(t * t + 1);
    // Tint moves the point along the isotemperature line by tint / 1000 in uv units; dividing by n
    // makes (1, t) a unit step. As the slopes are negative, positive tint raises u and lowers v.
    float u = a.u + f * (b.u - a.u) + (1 / n) * tint / 1000;
    float v = a.v + f * (b.v - a.v) + (t / n) * tint / 1000;
    // These limits keep d positive: at worst it is 0.27 - 3.2 + 4 = 1.07. A tint large enough to
    // hit them is cut short and will not survive conversion back.
    u = std::clamp(u, 0.135f, 0.45f);
    v = std::clamp(v, 0.25f, 0.4f);
    v = std::min(v, 0.42f - 0.08f * u);
    const float d = 2 * u - 8 * v + 4;
    ChromaticityToXYZ(out, 3 * u / d, 2 * v / d);
}

float XYZToKelvinTint(float X, float Y, float Z, float& kelvin, float& tint) {
    const float s = X + Y + Z;
    const float x = X / s, y = Y / s;
    const float den = 12 * y - 2 * x + 3;
    const float u = 4 * x / den, v = 6 * y / den;
    float p = 0;
    for (int i = 1; i <= 30; ++i) {
        const IsoLine& r = kLines[i];
        const IsoLine& q0 = kLines[i - 1];
        // d tells on which side of row r's line the colour lies. A sign that differs from the
        // previous row's p means the colour is between the two rows.
        const float d = (v - r.v) - (u - r.u) * r.t;
        if (Negative(d) != Negative(p)) {
            // Dividing by the root turns each residual into a true distance from its line.
            // Distances of 0.002 and 0.001 between rows 200 and 225 give f = 2/3 and about 216.7
            // mired, or 4615 K.
            const float q = p / std::sqrt(q0.t * q0.t + 1);
            const float f = q / (q - d / std::sqrt(r.t * r.t + 1));
            const float mired = q0.mired + (r.mired - q0.mired) * f;
            kelvin = 1.0f / (mired / 1.0e6f);
            const float du = u - (q0.u + (r.u - q0.u) * f);
            const float dv = v - (q0.v + (r.v - q0.v) * f);
            tint = 1000 * std::sqrt(du * du + dv * dv);
            // The cross product tells which side of the locus the colour is on. Above it tint is
            // negative, matching the direction used by KelvinTintToXYZ.
            if ((q0.u - r.u) * (v - r.v) - (q0.v - r.v) * (u - r.u) < 0) tint = -tint;
            return mired;
        }
        p = d;
    }
    // Reached when no pair of rows brackets the colour. Both outputs are still set, and the
    // returned mired agrees with them.
    kelvin = 6502;
    tint = -2.3f;
    return KelvinToMired(6502);
}

void RaiseToAtLeast(Vector3& v, float x) {
    v.x = std::max(v.x, x);
    v.y = std::max(v.y, x);
    v.z = std::max(v.z, x);
}

void BradfordAdaptation(Matrix3& out, const Vector3& source, const Vector3& destination) {
    Vector3 rs, rd;
    Transform(rs, source, kBradford);
    Transform(rd, destination, kBradford);
    // The floor keeps the ratios below from dividing by zero or flipping sign when a cone response
    // is zero or negative.
    RaiseToAtLeast(rs, 0.0001f);
    RaiseToAtLeast(rd, 0.0001f);
    const Matrix3 scale{{rd.x / rs.x, 0, 0, 0, rd.y / rs.y, 0, 0, 0, rd.z / rs.z}};
    // Converts to cone responses, scales each by destination over source, and converts back. A
    // source response of 0.5 against a destination of 1 is doubled.
    Multiply3(out, kBradfordInverse, scale, kBradford);
}

bool CalibrationFor(int32_t decodeType, int32_t pipelineVersion, float kelvin, float ignored,
                    Matrix3& matrix, Vector3& gains) {
    (void)ignored;
    const SensorCalibration* c = CalibrationRecord(decodeType);
    // On failure matrix and gains are left untouched, so callers must supply their own values.
    if (pipelineVersion != 3 || !c) return false;
    Interpolate(*c, KelvinToMired(kelvin), 0.1f, matrix, gains);
    return true;
}

void CameraToXYZ(Matrix3& out, int32_t decodeType, int32_t pipelineVersion, float kelvin,
                 float tint) {
    (void)tint;
    Vector3 gains;
    // The gains are a by-product and are dropped here. Outside version 3, Kelvin has no effect on
    // the matrix.
    if (pipelineVersion == 3 && CalibrationFor(decodeType, 3, kelvin, 0, out, gains)) return;
    // A version-3 request for an uncalibrated decode type falls back to the default matrix.
    out = kDefaultCameraToXYZ;
}

void XYZToCamera(Matrix3& out, int32_t decodeType, int32_t pipelineVersion, float kelvin,
                 float tint) {
    Matrix3 m;
    CameraToXYZ(m, decodeType, pipelineVersion, kelvin, tint);
    // Uses the same matrix choice as CameraToXYZ, so the two stay inverse to each other for equal
    // arguments.
    Invert(out, m);
}

void DefaultWhiteBalance(Matrix3& out, int32_t ignored, int32_t decodeType,
                         int32_t pipelineVersion, float kelvin, float tint) {
    (void)ignored;
    (void)tint;
    // Starting from the identity leaves version 3 with unit gains when the decode type has no
    // calibration, and keeps green at 1 in the fixed cases below.
    Identity(out);
    if (pipelineVersion == 3) {
        Matrix3 m;
        Vector3 g;
        if (CalibrationFor(decodeType, 3, kelvin, 0, m, g)) {
            out.m[0] = g.x;
            out.m[4] = g.y;
            out.m[8] = g.z;
        }
        return;
    }
    if (decodeType != 0) {
        out.m[0] = 1.205f;
        out.m[8] = 1.485f;
    } else {
        out.m[0] = 1.1004071f;
        out.m[8] = 0.69664395f;
    }
}

float KelvinTintOfGains(float r, float g, float b, const Vector3& gains, const Matrix3& matrix,
                        float& kelvin, float& tint) {
    // Gains act on camera values, so they must be applied before the matrix.
    const Vector3 v{gains.x * r, gains.y * g, gains.z * b};
    Vector3 xyz;
    Transform(xyz, v, matrix);
    XYZToKelvinTint(xyz.x, xyz.y, xyz.z, kelvin, tint);
    return kelvin > 0 ? KelvinToMired(kelvin) : -1.0f;
}

void TransformToKelvinTint(const Vector3& v, const Matrix3& m, float& kelvin, float& tint) {
    Vector3 xyz;
    Transform(xyz, v, m);
    XYZToKelvinTint(xyz.x, xyz.y, xyz.z, kelvin, tint);
}

void CameraRgbToKelvinTint(float r, float g, float b, float& kelvin, float& tint, int32_t ignored,
                           int32_t decodeType, int32_t pipelineVersion) {
    (void)ignored;
    // A product this small means a channel is missing or the colour is too dark to judge. Three
    // channels of 0.02 give 0.000008 and take the default, while three of 0.03 give 0.000027 and
    // go on.
    if (r * g * b <= 0.00001f) {
        kelvin = 6502;
        tint = -2.3f;
        return;
    }
    // Gains and matrix do not depend on temperature here, so one pass is enough and the zero
    // Kelvin arguments have no effect.
    if (pipelineVersion != 3) {
        Matrix3 wb, c;
        DefaultWhiteBalance(wb, 0, decodeType, pipelineVersion, 0, 0);
        Vector3 v;
        Transform(v, Vector3{r, g, b}, wb);
        CameraToXYZ(c, decodeType, pipelineVersion, 0, 0);
        TransformToKelvinTint(v, c, kelvin, tint);
        return;
    }
    const SensorCalibration* c = CalibrationRecord(decodeType);
    // A Kelvin of 0 marks the lack of a calibration, unlike CameraToXYZ, which falls back to the
    // default matrix.
    if (!c) {
        kelvin = 0;
        tint = 0;
        return;
    }
    // The middle illuminant gives the first estimate. Each of the three passes blends the
    // calibration at the last mired and estimates again, so kelvin and tint hold the fourth
    // estimate. There is no convergence test. The ease of 0.05 holds the ends for half as long as
    // in CalibrationFor.
    Vector3 gains = c->gains[1];
    Matrix3 matrix = c->matrix[1];
    float m = KelvinTintOfGains(r, g, b, gains, matrix, kelvin, tint);
    for (int pass = 0; pass < 3; ++pass) {
        Interpolate(*c, m, 0.05f, matrix, gains);
        m = KelvinTintOfGains(r, g, b, gains, matrix, kelvin, tint);
    }
}

// Finds the camera values the old matrix implied for the setting, then reads them through the
// fixed gains and matrix used for version 1. The arguments are overwritten, and a converted value
// would shift again on a second call, so convert each setting once.
void ConvertLegacyWhiteBalance(float& kelvin, float& tint, int32_t decodeType) {
    if ((kelvin > 3199 && kelvin < 3201) || (kelvin > 5599 && kelvin < 5601)) return;
    Matrix3 c, wb, older;
    CameraToXYZ(c, decodeType, 1, 0, 0);
    DefaultWhiteBalance(wb, 0, decodeType, 1, 0, 0);
    Invert(older, kOlderCameraMatrix);
    Vector3 w, cam, s;
    KelvinTintToXYZ(w, kelvin, tint);
    Transform(cam, w, older);
    // Only the blue divisor, 0.92, changes anything. The overall scale does not matter, since
    // XYZToKelvinTint uses chromaticity alone.
    const Vector3 p{wb.m[0] * cam.x / 1.0f, wb.m[4] * cam.y / 1.0f, wb.m[8] * cam.z / 0.92f};
    Transform(s, p, c);
    XYZToKelvinTint(s.x, s.y, s.z, kelvin, tint);
}

}  // namespace V3DSDK
