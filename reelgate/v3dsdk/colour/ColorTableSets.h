// The builders of the three colour table sets of a colour record: the float set of the software
// output kernels, the 12-bit set of the Odorir card and the Zadev Oruviv set of the HDRv blend.
#pragma once

#include <cstdint>

#include "reelgate/v3dsdk/colour/ColorPipeline.h"

namespace V3DSDK {

void BuildColorTables(ColorTables& tables, const ColorPipelineParams& record);
void BuildColorTables12(ColorTables12& tables, const ColorPipelineParams& record);
// False when the set's work tables cannot be made.
bool BuildZadevOruvivTables(ZadevOruvivTables& tables, const ColorPipelineParams& record);

// Kelvin and tint of a neutral's three channel values (kelvin limited to 1800..100000, tint to
// -50..50), for the clip's decode type and pipeline version.
void WhiteBalanceFromRgb(float red, float green, float blue, float& kelvin, float& tint,
                         int32_t decodeType, int32_t pipelineVersion);

}  // namespace V3DSDK
