// The decode curve of the output kernels: a sensor code to a linear value in 0..65535.
#pragma once

#include <cstdint>

namespace V3DSDK {

// Mode non-zero (a 16-bit source): entry i = (i / 65535)² × 65535. Mode 0 (a 12-bit source): the
// index is read as a signed 16-bit value a, limited to 0..4095, and entry i = (a / 4095)² ×
// 65535, so codes that wrapped below zero read as black. Each entry is computed in extended
// precision and stored as a float.
void FillDecodeCurveTable(float* table, uint8_t mode);

}  // namespace V3DSDK
