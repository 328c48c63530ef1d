// The software HDRv blend: both exposures of a frame decoded in software and mixed into the
// caller's output format (simple blend or Zadev Oruviv).
#pragma once

#include <cstdint>

#include "reelgate/v3dsdk/clip/VideoDecodeJob.h"

namespace V3DSDK {

class Clip;

// DecodeResult codes: 9 not loaded, 12 not an HDRv clip, 4 a format or settings version the
// blend does not take, 3 no such frame, 9 a stops-over value not above 0.99, the validation's
// refusal, 6 a failed decode, else 0. The caller's bias is limited to -1..1 in place.
int DecodeHdrvBlend(Clip& clip, uint32_t frame, VideoDecodeJob& job);

}  // namespace V3DSDK
