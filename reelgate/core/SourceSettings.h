// The source-settings record (431 bytes, layout 17): the development settings of one clip as
// the host stores them in its project, with the 284-byte image block in the layout of the
// camera kit's settings record. Packed and little-endian; read and written field by field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "reelgate/v3dsdk/colour/ImageProcessingSettings.h"

namespace reelgate {

// Offsets inside the image block (the kit's 71 fields, in order).
namespace image {
inline constexpr size_t kVersion = 0, kKelvin = 4, kTint = 8, kExposure = 12, kGainRed = 16,
                        kGainGreen = 20, kGainBlue = 24, kSaturation = 28, kContrast = 32,
                        kBrightness = 36, kDrx = 40, kIso = 44, kGammaSpace = 48, kColorSpace = 52,
                        kBlackLevel = 56, kWhiteLevel = 60, kToneGamma = 64, kLumaCurve = 68,
                        kDetail = 108, kSharpness = 112, kDenoise = 116, kShadow = 120, kFlut = 124,
                        kRedCurve = 128, kGreenCurve = 168, kBlueCurve = 208, kLiftGammaGain = 248,
                        kSize = 284;
}  // namespace image

using ImageBlock = std::array<uint8_t, image::kSize>;

struct SourceSettings {
    static constexpr size_t kVersionOffset = 0;       // int32, 17
    static constexpr size_t kTimecodeChoice = 4;      // int32
    static constexpr size_t kFloatOutput = 8;         // byte
    static constexpr size_t kImage = 9;               // image block
    static constexpr size_t kLookName = 293;          // UTF-16 [64]
    static constexpr size_t kLookFlag = 421;          // byte
    static constexpr size_t kUseCameraOrientation = 422;  // byte
    static constexpr size_t kHdrTrack = 423;          // int32
    static constexpr size_t kHdrBlend = 427;          // float
    static constexpr size_t kSize = 431;
    static constexpr int32_t kCurrentVersion = 17;
    static constexpr size_t kLookNameUnits = 64;

    std::array<uint8_t, kSize> bytes{};

    int32_t Version() const;
    void SetVersion(int32_t v);
    int32_t TimecodeChoice() const;
    bool FloatOutput() const { return bytes[kFloatOutput] != 0; }
    uint8_t* Image() { return bytes.data() + kImage; }
    const uint8_t* Image() const { return bytes.data() + kImage; }
    std::u16string LookName() const;
    // Stores at most 63 units and a terminator.
    void SetLookName(const std::u16string& name);
    uint8_t LookFlag() const { return bytes[kLookFlag]; }
    bool UseCameraOrientation() const { return bytes[kUseCameraOrientation] != 0; }
    int32_t HdrTrack() const;
    float HdrBlend() const;
};
static_assert(SourceSettings::kImage + image::kSize == SourceSettings::kLookName);
static_assert(SourceSettings::kLookName + 2 * SourceSettings::kLookNameUnits == SourceSettings::kLookFlag);
static_assert(SourceSettings::kHdrTrack + 4 == SourceSettings::kHdrBlend);
static_assert(SourceSettings::kHdrBlend + 4 == SourceSettings::kSize);
static_assert(sizeof(SourceSettings) == 431);

// Fills an image block from the kit's settings: bounds them in place first, and replaces a
// gamma or colour space outside the valid lists by the default.
void SourceSettingsFromKit(uint8_t* block, V3DSDK::ImageProcessingSettings& kit);
// Fills a kit record (defaults first) from an image block.
void KitSettingsFromSource(V3DSDK::ImageProcessingSettings& kit, const uint8_t* block);
// Copy the three colour curves or the nine lift, gamma and gain values between blocks.
void CopyColourCurves(const uint8_t* from, uint8_t* to);
void CopyLiftGammaGain(const uint8_t* from, uint8_t* to);

// Brings a stored settings block of any known layout (13 to 17) to layout 17, starting from
// the settings the decode server answers for the clip. A block whose version and size do not
// fit a known layout gives the server's settings.
SourceSettings UpgradeSourceSettings(const uint8_t* stored, size_t storedSize,
                                     const SourceSettings& fromServer);

}  // namespace reelgate
