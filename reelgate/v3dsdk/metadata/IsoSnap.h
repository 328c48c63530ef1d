// ISO ratings as stops of exposure.
#pragma once

#include <cstdint>

namespace V3DSDK {

// Stops between two ISO ratings: log2(b / a) in single precision.
float Log2Ratio(float a, float b);

// Moves (iso, exposure) to the nearest ISO of the camera's table while keeping
// iso × 2^exposure; returns the chosen ISO and lowers or raises the exposure to match.
int SnapIso(int iso, float& exposure);

}  // namespace V3DSDK
