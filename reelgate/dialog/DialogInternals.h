// Shared by the dialog's sources: record offsets, option-block offsets and the table of the ten
// single-value slider and number-edit pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "reelgate/dialog/SubViewBuilder.h"
#include "reelgate/dialog/VEDImporterSetupDialog.h"

namespace Dialog {

namespace rec {
// Byte offsets into the packed settings record; many are not multiples of four, so values go
// through the little-endian helpers. A curve takes 40 bytes, five points of two floats: luma runs
// from 77 to 116 and debayer follows at 117. The image block covers 9 to 292 and ends right before
// the look name.
inline constexpr size_t kTimecode = 4, kProcessingVersion = 9, kKelvin = 13, kTint = 17, kExposure = 21,
                        kGainRed = 25, kGainGreen = 29, kGainBlue = 33, kSaturation = 37, kContrast = 41,
                        kBrightness = 45, kDrx = 49, kIso = 53, kGamma = 57, kColorSpace = 61, kLumaCurve = 77,
                        kDebayer = 117, kOlpf = 121, kDenoise = 125, kShadow = 129, kFlut = 133, kRedCurve = 137,
                        kGreenCurve = 177, kBlueCurve = 217, kLookName = 293, kLookFlag = 421,
                        kOrientation = 422, kTrack = 423, kBlend = 427, kImage = 9, kImageSize = 284;
}  // namespace rec

namespace opt {
// Ranges (three floats each) in this order.
enum Range { kKelvin, kTint, kExposure, kGains, kSaturation, kContrast, kBrightness, kDrx, kShadow, kFlut, kLift,
             kGamma, kGain };
// The tables are fixed in size whatever their counts say: 26 ISO values of four bytes from 160 end
// at 264, where the gamma count stands, and 25 names of 256 bytes from 268 end at 6668, where the
// gamma codes start.
inline constexpr size_t kIsoCount = 156, kIsoValues = 160, kIsoMax = 26, kGammaCount = 264, kGammaNames = 268,
                        kGammaCodes = 6668, kColorCount = 6772, kColorNames = 6776, kColorCodes = 13176,
                        kListMax = 25, kNameSize = 256;
}  // namespace opt

// Clip record offsets.
namespace clip {
inline constexpr size_t kPath = 17, kWidth = 7392, kHeight = 7396, kAspectNumerator = 7400,
                        kAspectDenominator = 7404, kFrameCount = 7416, kFrameDuration = 7420,
                        kMinimumColourVersion = 19228, kHdrTracks = 19232;
}  // namespace clip

struct VEDImporterSetupDialog::SinglePair {
    const char* slider;
    const char* number;
    std::shared_ptr<Slider> VEDImporterSetupDialog::*sliderMember;
    std::shared_ptr<Number> VEDImporterSetupDialog::*numberMember;
    const char* sliderContract;
    const char* numberContract;
    size_t record;
    int range;  // -1: the fixed blend range -1 to 1
    bool kelvin, blend;
};

// The nine lift/gamma/gain pairs in binding order and their record offsets.
struct LiftGammaGainPair {
    const char* slider;
    const char* number;
    size_t record;
    int range;
};
extern const LiftGammaGainPair kLiftGammaGainPairs[9];

[[noreturn]] inline void ConversionError() {
    qelvcore::config::ThrowError(1, qelvcore::config::kInvalidTypeConversion, 105, 21, true, "", "", "", "");
}

// An absent id gives null, so callers can test for controls that only one layout has. An id that
// exists with another type is an error.
template <class T>
std::shared_ptr<T> VEDImporterSetupDialog::FindLayout(const std::string& id) {
    qelvui::ui::UI_NodePtr node = GetUINodePtr(id, true);
    if (!node) return nullptr;
    auto typed = std::dynamic_pointer_cast<T>(node);
    if (!typed) ConversionError();
    return typed;
}

// Unlike FindLayout this does not return null: a missing builder, an unknown id and a wrong type
// all end in ConversionError, so callers use the result unchecked.
template <class T>
std::shared_ptr<T> VEDImporterSetupDialog::FindSection(const std::string& id) {
    if (!mBuilder) ConversionError();
    auto it = mBuilder->map.find(id);
    if (it == mBuilder->map.end()) ConversionError();
    auto typed = std::dynamic_pointer_cast<T>(it->second);
    if (!typed) ConversionError();
    return typed;
}

// The function keeps a plain pointer to the dialog, so it must not be called after the dialog is
// gone.
template <class F>
std::shared_ptr<qelvui::controls::ControlFunction> VEDImporterSetupDialog::Bind(F f) {
    return std::make_shared<qelvui::controls::ControlFunction>([this, f](const Message& m) { (this->*f)(m); });
}

// A macro so that the line number is that of the place where the contract is written.
#define DIALOG_CONTRACT(holds, text) Contract((holds), (text), __LINE__)

}  // namespace Dialog
