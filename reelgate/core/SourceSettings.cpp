/*
 * Reads and writes the packed settings record, converts its image block to and from the kit's
 * record, and lifts older stored layouts to the current one. The conversions rely on both sides
 * having the same offsets, which the assertions pin at build time. An upgrade starts as a copy of
 * the server's settings and lays over it what the old block holds, so a field the old layout lacks
 * keeps the server's value, apart from two that layout 13 sets to zero.
 */
#include "reelgate/core/SourceSettings.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "reelgate/core/LittleEndian.h"

namespace reelgate {

using V3DSDK::ImageProcessingSettings;

// The kit's record and the image block share one field order.
static_assert(offsetof(ImageProcessingSettings, kelvin) == image::kKelvin);
static_assert(offsetof(ImageProcessingSettings, iso) == image::kIso);
static_assert(offsetof(ImageProcessingSettings, lumacurve) == image::kLumaCurve);
static_assert(offsetof(ImageProcessingSettings, detail) == image::kDetail);
static_assert(offsetof(ImageProcessingSettings, shadow) == image::kShadow);
static_assert(offsetof(ImageProcessingSettings, redcurve) == image::kRedCurve);
static_assert(offsetof(ImageProcessingSettings, bluecurve) == image::kBlueCurve);
static_assert(offsetof(ImageProcessingSettings, liftgammagain) == image::kLiftGammaGain);
// With no padding allowed by this size, a field added to or dropped from the kit's record stops
// the build instead of shifting the stored values.
static_assert(sizeof(ImageProcessingSettings) == image::kSize);

int32_t SourceSettings::Version() const { return le::I32(&bytes[kVersionOffset]); }
void SourceSettings::SetVersion(int32_t v) { le::PutI32(&bytes[kVersionOffset], v); }
int32_t SourceSettings::TimecodeChoice() const { return le::I32(&bytes[kTimecodeChoice]); }
int32_t SourceSettings::HdrTrack() const { return le::I32(&bytes[kHdrTrack]); }
float SourceSettings::HdrBlend() const { return le::F32(&bytes[kHdrBlend]); }

std::u16string SourceSettings::LookName() const {
    std::u16string out;
    for (size_t i = 0; i < kLookNameUnits; ++i) {
        // The name starts at the odd offset 293, so each unit is put together from two bytes, low
        // byte first, rather than read through a char16_t pointer: bytes 0x41, 0x00 give "A". The
        // loop bound ends a name that fills all 64 units without a terminator.
        const char16_t c = char16_t(bytes[kLookName + 2 * i] | bytes[kLookName + 2 * i + 1] << 8);
        if (!c) break;
        out.push_back(c);
    }
    return out;
}

void SourceSettings::SetLookName(const std::u16string& name) {
    std::memset(&bytes[kLookName], 0, 2 * kLookNameUnits);
    // At most 63 units are copied into the cleared field, so the last unit stays zero; a longer
    // name is cut.
    const size_t n = std::min(name.size(), kLookNameUnits - 1);
    for (size_t i = 0; i < n; ++i) {
        bytes[kLookName + 2 * i] = uint8_t(name[i]);
        bytes[kLookName + 2 * i + 1] = uint8_t(name[i] >> 8);
    }
}

namespace {

// A curve is ten floats, 40 bytes, which is why the colour curves lie at 128, 168 and 208.
void PutCurve(uint8_t* block, size_t at, const V3DSDK::ToneCurve& c) {
    for (int i = 0; i < 10; ++i) le::PutF32(block + at + 4 * i, c.Values()[i]);
}
void GetCurve(const uint8_t* block, size_t at, V3DSDK::ToneCurve& c) {
    for (int i = 0; i < 10; ++i) c.Values()[i] = le::F32(block + at + 4 * i);
}

bool InList(int32_t v, const V3DSDK::SettingsChoice* list, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (list[i].value == v) return true;
    return false;
}

}  // namespace

void SourceSettingsFromKit(uint8_t* b, ImageProcessingSettings& k) {
    using namespace image;
    k.CheckBounds();
    // Runs after CheckBounds, and changes the caller's record as well as the block, so both hold
    // the same gamma and colour space afterwards.
    if (!InList(k.gammaspace, V3DSDK::kGammaSpaces, V3DSDK::kGammaSpaceCount)) k.gammaspace = 10;
    if (!InList(k.colorspace, V3DSDK::kColorSpaces, V3DSDK::kColorSpaceCount)) k.colorspace = 6;
    le::PutI32(b + kVersion, k.version);
    le::PutF32(b + kKelvin, k.kelvin);
    le::PutF32(b + kTint, k.tint);
    le::PutF32(b + kExposure, k.exposurecompensation);
    le::PutF32(b + kGainRed, k.gain.red);
    le::PutF32(b + kGainGreen, k.gain.green);
    le::PutF32(b + kGainBlue, k.gain.blue);
    le::PutF32(b + kSaturation, k.saturation);
    le::PutF32(b + kContrast, k.contrast);
    le::PutF32(b + kBrightness, k.brightness);
    le::PutF32(b + kDrx, k.drx);
    le::PutU32(b + kIso, k.iso);
    le::PutI32(b + kGammaSpace, k.gammaspace);
    le::PutI32(b + kColorSpace, k.colorspace);
    le::PutU32(b + kBlackLevel, k.blacklevel);
    le::PutU32(b + kWhiteLevel, k.whitelevel);
    le::PutF32(b + kToneGamma, k.tonegamma);
    PutCurve(b, kLumaCurve, k.lumacurve);
    le::PutI32(b + kDetail, k.detail);
    le::PutI32(b + kSharpness, k.sharpness);
    le::PutI32(b + kDenoise, k.denoise);
    le::PutF32(b + kShadow, k.shadow);
    le::PutF32(b + kFlut, k.flut);
    PutCurve(b, kRedCurve, k.redcurve);
    PutCurve(b, kGreenCurve, k.greencurve);
    PutCurve(b, kBlueCurve, k.bluecurve);
    for (int c = 0; c < 3; ++c) {
        // Each channel takes 12 bytes. For c = 1 the lift is at 260, the gamma at 264 and the gain
        // at 268; the last gain ends at 284, the block's size.
        le::PutF32(b + kLiftGammaGain + 12 * c, k.liftgammagain[c].lift);
        le::PutF32(b + kLiftGammaGain + 12 * c + 4, k.liftgammagain[c].gamma);
        le::PutF32(b + kLiftGammaGain + 12 * c + 8, k.liftgammagain[c].gain);
    }
}

void KitSettingsFromSource(ImageProcessingSettings& k, const uint8_t* b) {
    using namespace image;
    // Clears whatever the caller's record held before. The stored values are then taken as they
    // are; bounding is done in the other direction, in SourceSettingsFromKit.
    k = ImageProcessingSettings();
    k.version = le::I32(b + kVersion);
    k.kelvin = le::F32(b + kKelvin);
    k.tint = le::F32(b + kTint);
    k.exposurecompensation = le::F32(b + kExposure);
    k.gain.red = le::F32(b + kGainRed);
    k.gain.green = le::F32(b + kGainGreen);
    k.gain.blue = le::F32(b + kGainBlue);
    k.saturation = le::F32(b + kSaturation);
    k.contrast = le::F32(b + kContrast);
    k.brightness = le::F32(b + kBrightness);
    k.drx = le::F32(b + kDrx);
    k.iso = le::U32(b + kIso);
    k.gammaspace = le::I32(b + kGammaSpace);
    k.colorspace = le::I32(b + kColorSpace);
    k.blacklevel = le::U32(b + kBlackLevel);
    k.whitelevel = le::U32(b + kWhiteLevel);
    k.tonegamma = le::F32(b + kToneGamma);
    GetCurve(b, kLumaCurve, k.lumacurve);
    k.detail = le::I32(b + kDetail);
    k.sharpness = le::I32(b + kSharpness);
    k.denoise = le::I32(b + kDenoise);
    k.shadow = le::F32(b + kShadow);
    k.flut = le::F32(b + kFlut);
    GetCurve(b, kRedCurve, k.redcurve);
    GetCurve(b, kGreenCurve, k.greencurve);
    GetCurve(b, kBlueCurve, k.bluecurve);
    for (int c = 0; c < 3; ++c) {
        k.liftgammagain[c].lift = le::F32(b + kLiftGammaGain + 12 * c);
        k.liftgammagain[c].gamma = le::F32(b + kLiftGammaGain + 12 * c + 4);
        k.liftgammagain[c].gain = le::F32(b + kLiftGammaGain + 12 * c + 8);
    }
}

void CopyColourCurves(const uint8_t* from, uint8_t* to) {
    // The three curves are adjacent, so one copy of 248 - 128 = 120 bytes moves all thirty floats.
    // Both pointers are to the start of an image block, not of a settings record.
    std::memcpy(to + image::kRedCurve, from + image::kRedCurve, image::kLiftGammaGain - image::kRedCurve);
}

void CopyLiftGammaGain(const uint8_t* from, uint8_t* to) {
    // These values end the block: 284 - 248 = 36 bytes, nine floats.
    std::memcpy(to + image::kLiftGammaGain, from + image::kLiftGammaGain, image::kSize - image::kLiftGammaGain);
}

namespace {

// The stored sizes of the older layouts.
constexpr size_t kSize13 = 254, kSize14 = 266, kSize15 = 422, kSize16 = 427;

}  // namespace

SourceSettings UpgradeSourceSettings(const uint8_t* stored, size_t size, const SourceSettings& server) {
    SourceSettings out = server;
    // Version and size must both match. A block marked 17 with any other size passes through all
    // the branches below and leaves the server's settings in place.
    if (stored && size == SourceSettings::kSize && le::I32(stored) == 17) {
        std::memcpy(out.bytes.data(), stored, SourceSettings::kSize);
        return out;
    }
    // A block shorter than its version's layout is not read past its end: it counts as a
    // block of no known layout.
    const int32_t version = stored && size >= 4 ? le::I32(stored) : 0;
    uint8_t* image = out.Image();
    // Layout 13 has no image version: its image part is the 116 bytes from 9 to 124, which match
    // block offsets 4 to 119, kelvin to denoise. The look name follows at 125 and the look flag at
    // 253, the last of its 254 bytes.
    if (version == 13 && size >= kSize13) {
        static const char16_t kAsShot[] = u"As Shot";
        bool asShot = true;  // the stored look name is exactly "As Shot"
        // Eight units are compared, the seven letters and the terminator, so a longer name such as
        // "As Shot 2" does not count.
        for (size_t i = 0; i < 8; ++i) {
            const char16_t c = char16_t(stored[125 + 2 * i] | stored[126 + 2 * i] << 8);
            if (c != kAsShot[i]) asShot = false;
        }
        // The server's image block stays when the stored values equal it byte for byte or the name
        // says "As Shot"; the image version is then 2. Otherwise the stored name and values
        // replace the server's and the image version is 1.
        const bool sameImage = std::memcmp(stored + 9, image + 4, 116) == 0;
        if (sameImage || asShot) {
            out.SetLookName(u"As Shot");
            le::PutI32(image + image::kVersion, 2);
        } else {
            std::memcpy(&out.bytes[SourceSettings::kLookName], stored + 125, 128);
            std::memcpy(image + 4, stored + 9, 116);
            le::PutI32(image + image::kVersion, 1);
        }
        // Layout 13 stops before these two fields. They are zeroed in both cases, while the curves
        // and the lift, gamma and gain values after them stay the server's.
        le::PutF32(image + image::kShadow, 0.0f);
        le::PutF32(image + image::kFlut, 0.0f);
        std::memcpy(&out.bytes[SourceSettings::kTimecodeChoice], stored + 4, 4);
        out.bytes[SourceSettings::kFloatOutput] = stored[8];
        out.bytes[SourceSettings::kLookFlag] = stored[253];
    } else if (version == 14 && size >= kSize14) {
        std::memcpy(&out.bytes[SourceSettings::kTimecodeChoice], stored + 4, 4);
        out.bytes[SourceSettings::kFloatOutput] = stored[8];
        // Layout 14 stores the image version too and ends its image part with flut, 128 bytes in
        // all, so the name moves to 9 + 128 = 137 and the flag to 265.
        std::memcpy(image, stored + 9, 128);
        std::memcpy(&out.bytes[SourceSettings::kLookName], stored + 137, 128);
        out.bytes[SourceSettings::kLookFlag] = stored[265];
    } else if (version == 15 && size >= kSize15) {
        // From layout 15 on, the offsets are those of the current record, so a prefix copy is
        // enough. These 422 bytes end with the look flag; camera orientation and both HDR fields
        // remain the server's.
        std::memcpy(out.bytes.data(), stored, kSize15);
    } else if (version == 16 && size >= kSize16) {
        // Five bytes more than layout 15: the orientation byte and the HDR track. The HDR blend
        // remains the server's.
        std::memcpy(out.bytes.data(), stored, kSize16);
    }
    // Needed after the prefix copies, which bring the old version number in with them.
    out.SetVersion(SourceSettings::kCurrentVersion);
    return out;
}

}  // namespace reelgate
