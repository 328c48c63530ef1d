// The older pipeline's tone table: one table of output entries shared by the three channels,
// built directly on the output index (not on half codes).
#pragma once

#include <cstdint>

namespace V3DSDK {

// The older pipeline's curves on the output index.
void UserCurveSamples(float* out, const float* points, uint32_t count);
void LegacyRedspaceSamples(float* out, uint32_t count);

struct LegacyToneParams {
    float mix = 1;          // a
    float pivot = 0;        // b
    float c = 1, d = 0.001f, e = 95, f = 685, g = 50;  // curve parameters
    int32_t type = 1;
    float shoulder = 0;     // s
    float shoulderPower = 2;  // l
    float rollOff = 0;      // k
    float rollOffPower = 0.5f;  // o
    float black = 0;        // r
    const float* userCurve = nullptr;  // ten floats
    float power = 2.2f;
    bool userCurveFlag = false;
};
// Fills `count` entries on the output index; a type outside the list writes nothing.
void BuildLegacyToneTable(float* table, const LegacyToneParams& p, uint32_t count);

}  // namespace V3DSDK
