/*
 * Fills a settings record with defaults, pulls a record back into range and translates gamma-space
 * and colour-space values into decoder codes. The constructor zeroes the record first, so fields
 * it does not set, such as contrast and sharpness, start at 0. CheckBounds works in place, and a
 * second run changes nothing more. The two lookups leave code untouched when they return false.
 */
#include "reelgate/v3dsdk/colour/ImageProcessingSettings.h"

#include <cstring>

namespace V3DSDK {

namespace {

// Below the low bound gives the low bound, above the high bound the high bound; a NaN fails
// both comparisons and stays.
void Limit(float& v, float low, float high) {
    if (v < low) v = low;
    if (v > high) v = high;
}

}  // namespace

void ToneCurve::SetIdentity() {
    float* v = Values();
    // Writes x = y at 0, 0.25, 0.5, 0.75 and 1, which also satisfies XRises.
    for (int i = 0; i < 5; ++i) v[2 * i] = v[2 * i + 1] = 0.25f * static_cast<float>(i);
}

bool ToneCurve::XRises() const {
    // A NaN x fails its comparison, so CheckBounds resets such a curve as well.
    return blackx < toex && toex < midx && midx < kneex && kneex < whitex;
}

ImageProcessingSettings::ImageProcessingSettings() {
    // Clearing raw bytes works because the members are all plain numbers; a virtual function or a
    // member with its own constructor would rule it out.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    version = 2;
    kelvin = 5600;
    tint = 0;
    exposurecompensation = 0;
    gain = {1, 1, 1};
    saturation = 1;
    iso = 320;
    gammaspace = kDefaultGammaSpace;
    colorspace = kDefaultColorSpace;
    blacklevel = 95;
    whitelevel = 685;
    tonegamma = 0.6f;
    lumacurve.SetIdentity();
    detail = 2;
    redcurve.SetIdentity();
    greencurve.SetIdentity();
    bluecurve.SetIdentity();
    for (LiftGammaGain& c : liftgammagain) c = {0, 1, 1};
}

void ImageProcessingSettings::CheckBounds() {
    Limit(kelvin, 1700, 100000);
    Limit(tint, -100, 100);
    Limit(exposurecompensation, -7, 7);
    Limit(gain.red, 0, 10);
    Limit(gain.green, 0, 10);
    Limit(gain.blue, 0, 10);
    Limit(saturation, 0, 4);
    Limit(contrast, -1, 1);
    Limit(brightness, -10, 10);
    Limit(drx, 0, 1);

    // The two ranges, 0..511 and 512..1023, do not overlap, so the black level ends below the
    // white level.
    if (blacklevel > 511) blacklevel = 511;
    if (whitelevel < 512) whitelevel = 512;
    if (whitelevel > 1023) whitelevel = 1023;

    Limit(tonegamma, 0, 2.2f);
    Limit(shadow, -2, 2);
    Limit(flut, -8, 8);
    for (LiftGammaGain& c : liftgammagain) Limit(c.lift, -1, 1);
    for (LiftGammaGain& c : liftgammagain) Limit(c.gamma, 0, 4);
    for (LiftGammaGain& c : liftgammagain) Limit(c.gain, 0, 2);

    ToneCurve* curves[4] = {&lumacurve, &redcurve, &greencurve, &bluecurve};
    for (ToneCurve* c : curves)
        for (int i = 0; i < 10; ++i) Limit(c->Values()[i], 0, 1);
    // Must follow the limiting above, which can make x values equal: a knee of 1.2 and a white of
    // 1.5 both become 1, and the curve is reset.
    for (ToneCurve* c : curves)
        if (!c->XRises()) c->SetIdentity();

    bool listed = false;
    for (uint32_t entry : kIsoTable) listed = listed || entry == iso;
    if (!listed) {
        // Signed 32-bit differences; the first (smaller) entry wins a tie, and a value a
        // million or more from every entry ends at the first entry.
        int32_t best = 1000000;
        uint32_t chosen = kIsoTable[0];
        for (uint32_t entry : kIsoTable) {
            // The subtraction is done in 64 bits so it cannot overflow. An ISO of 450 is 50 away
            // from both 400 and 500 and becomes 400.
            const int64_t d = static_cast<int64_t>(static_cast<int32_t>(iso)) - entry;
            const int64_t distance = d < 0 ? -d : d;
            if (distance < best) {
                best = static_cast<int32_t>(distance);
                chosen = entry;
            }
        }
        iso = chosen;
    }
}

bool CurveCodeOfGammaSpace(int32_t gammaspace, int32_t& code) {
    if (gammaspace == 6) {
        code = 6;
        return true;
    }
    for (const SettingsChoice& c : kGammaSpaces)
        if (c.value == gammaspace) {
            // The code can be -1 (Linear), so success shows only in the return value.
            code = c.code;
            return true;
        }
    return false;
}

bool ColorCodeOfColorSpace(int32_t colorspace, int32_t& code) {
    for (const SettingsChoice& c : kColorSpaces)
        if (c.value == colorspace) {
            code = c.code;
            return true;
        }
    return false;
}

}  // namespace V3DSDK
