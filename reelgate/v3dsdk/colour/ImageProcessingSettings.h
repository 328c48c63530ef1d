// The camera maker's image-processing settings of one clip (white balance, exposure, gains,
// tone and colour controls, curves, lift/gamma/gain), and the HDRv blend choice.
//
// The record is 71 32-bit values in a fixed order; the plug-in converts it field by field and
// relies on that order, so the layout is checked below.
#pragma once

#include <cstdint>

namespace V3DSDK {

// A tone curve: five points, each x then y (black, toe, mid, knee, white).
struct ToneCurve {
    float blackx, blacky, toex, toey, midx, midy, kneex, kneey, whitex, whitey;

    float* Values() { return &blackx; }
    const float* Values() const { return &blackx; }
    void SetIdentity();
    // True when the x values rise strictly from black to white.
    bool XRises() const;
};
static_assert(sizeof(ToneCurve) == 10 * 4);

// Lift, gamma and gain of one colour channel.
struct LiftGammaGain {
    float lift, gamma, gain;
};
static_assert(sizeof(LiftGammaGain) == 3 * 4);

struct RgbGain {
    float red, green, blue;
};

class ImageProcessingSettings {
public:
    // Every field at its default (curves at identity, lift 0, gamma 1, gain 1).
    ImageProcessingSettings();

    // Brings the record into its bounds in place: floats are limited (a NaN stays), the PDlog
    // levels compared as unsigned, curves whose x values do not rise strictly are reset to
    // identity, and the ISO snaps to the table. Never fails.
    void CheckBounds();

    int32_t version;
    float kelvin;
    float tint;
    float exposurecompensation;
    RgbGain gain;
    float saturation;
    float contrast;
    float brightness;
    float drx;
    uint32_t iso;
    int32_t gammaspace;
    int32_t colorspace;
    uint32_t blacklevel;
    uint32_t whitelevel;
    float tonegamma;
    ToneCurve lumacurve;
    int32_t detail;
    int32_t sharpness;
    int32_t denoise;
    float shadow;
    float flut;
    ToneCurve redcurve;
    ToneCurve greencurve;
    ToneCurve bluecurve;
    LiftGammaGain liftgammagain[3];  // red, green, blue
};
static_assert(sizeof(ImageProcessingSettings) == 71 * 4);

// The ISO ratings a settings record may hold, ascending.
inline constexpr uint32_t kIsoTable[22] = {50,   80,   100,  125,  160,  200,  250,  320,
                                           400,  500,  640,  800,  1000, 1280, 1600, 2000,
                                           2500, 3200, 4000, 5000, 6400, 12800};

// One entry of the gamma-space or colour-space list: the settings value, its name and the code
// the decoders use internally.
struct SettingsChoice {
    int32_t value;
    const char* name;
    int32_t code;
};

// The valid gamma spaces in order of presentation; the default is 10 ("ZAZiduvo2").
inline constexpr SettingsChoice kGammaSpaces[10] = {
    {10, "ZAZiduvo2", 34}, {7, "ZAZiduvo", 11}, {9, "RIZaviZazo", 30}, {0, "Linear", -1},
    {1, "Rec.709", 1},     {8, "sRGB", 2},      {4, "PDlog 685", 5},   {5, "PDlog 985", 4},
    {2, "VEDspace", 8},    {3, "DOZaru", 7}};
inline constexpr uint32_t kGammaSpaceCount = 10;
inline constexpr int32_t kDefaultGammaSpace = 10;

// The valid colour spaces in order of presentation; the default is 6 ("DADevuve2").
inline constexpr SettingsChoice kColorSpaces[7] = {
    {6, "DADevuve2", 19}, {3, "DADevuve", 14},  {1, "Rec.709", 3},   {4, "sRGB", 1},
    {5, "Talvo 1998", 2}, {0, "CameraRGB", 9}, {2, "VEDspace", 11}};
inline constexpr uint32_t kColorSpaceCount = 7;
inline constexpr int32_t kDefaultColorSpace = 6;

// The decoders' curve code of a gamma space: the list's code, 6 for the unlisted value 6, and
// false for values outside 0 to 10 (a decode request carrying one fails).
bool CurveCodeOfGammaSpace(int32_t gammaspace, int32_t& code);
// The colour code of a colour space; false for a value that is not in the list.
bool ColorCodeOfColorSpace(int32_t colorspace, int32_t& code);

// How the two exposures of an HDRv clip are blended.
class HdrBlendSettings {
public:
    static constexpr uint32_t kSimple = 0x48445253;        // "HDRS", shown as "HDRv"
    static constexpr uint32_t kZadevOruviv = 0x4844524D;  // "HDRM", "Zadev Oruviv"

    uint32_t blendAlgorithm = kSimple;
    float bias = 0;  // -1 to 1, 0 = equal weight
};

}  // namespace V3DSDK
