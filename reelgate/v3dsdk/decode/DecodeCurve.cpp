/*
 * Fills a 65536-entry table with a squared curve, so one lookup linearises a code.
 */
#include "reelgate/v3dsdk/decode/DecodeCurve.h"

#include <algorithm>

namespace V3DSDK {

void FillDecodeCurveTable(float* table, uint8_t mode) {
    for (uint32_t i = 0; i < 65536; ++i) {
        long double v;
        if (mode != 0) {
            v = static_cast<long double>(i) / 65535;
        } else {
            // Index 65535 reads as −1 and gives 0; 5000 is held at 4095.
            const int32_t a = std::clamp<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(i)), 0, 4095);
            v = static_cast<long double>(a) / 4095;
        }
        table[i] = static_cast<float>(v * v * 65535);
    }
}

}  // namespace V3DSDK
