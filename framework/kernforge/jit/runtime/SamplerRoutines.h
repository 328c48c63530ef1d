// The routines that generated code calls for "sample_nearest" and "sample_linear": point and
// bilinear sampling with a zero border of 32-bit float images of one to four channels and of
// 8-bit images of three or four channels, for four lanes (SSE2 and SSE4.1) and eight lanes
// (AVX). A runtime stores the pair chosen for an image in the image's VdxResourceDesc.
//
// Every routine takes the coordinate block (N floats of x, then N of y, in pixels: pixel (i, j)
// covers [i, i+1) x [j, j+1)), the descriptor and the output block (component c of lane l at
// float c*N + l). Point and bilinear routines alike write all four components, zero beyond the
// image's channels (whatever the output block held before). A texel outside the image, a NaN
// or a coordinate beyond the 32-bit range reads zero, and nothing outside the image is read.
#pragma once

#include <cstdint>

namespace WGFShaderCompiler {

struct VdxResourceDesc;

using SamplerRoutine = void(__attribute__((ms_abi)) *)(const float* coordinates,
                                                      const VdxResourceDesc* descriptor,
                                                      float* output);

#define KF_SAMPLER_PAIR(NAME)                                                                        \
    __attribute__((ms_abi)) void SampleNearest##NAME(const float*, const VdxResourceDesc*, float*); \
    __attribute__((ms_abi)) void SampleLinear##NAME(const float*, const VdxResourceDesc*, float*);

// Four lanes, SSE2: float with 1, 2, 4 and 3 channels, float with 4 channels in the blocked
// layout (pixel x of a row in 64-byte block x / 4, channel c at c * 16 + (x % 4) * 4), 8-bit.
KF_SAMPLER_PAIR(4F1)
KF_SAMPLER_PAIR(4F2)
KF_SAMPLER_PAIR(4F4)
KF_SAMPLER_PAIR(4F3)
KF_SAMPLER_PAIR(4Blocked)
KF_SAMPLER_PAIR(4U8)
// Four lanes, SSE4.1. The float point routines read the channel count from the descriptor.
KF_SAMPLER_PAIR(4F4Sse41)
KF_SAMPLER_PAIR(4F3Sse41)
KF_SAMPLER_PAIR(4U8Sse41)
// Eight lanes, AVX.
KF_SAMPLER_PAIR(8F4)
KF_SAMPLER_PAIR(8F3)
KF_SAMPLER_PAIR(8F2)
KF_SAMPLER_PAIR(8F1)

#undef KF_SAMPLER_PAIR

// The 13 pairs {point, bilinear} in the order above (pair 0: 4F1 ... pair 12: 8F1).
inline constexpr uint32_t kSamplerPairCount = 13;
extern const SamplerRoutine SamplerRoutineTable[2 * kSamplerPairCount];

// What a four-lane filtered sample reads where its descriptor or the descriptor's routine slot
// is 0: zero in every component of every lane. Generated code that looks a routine up once per
// call of the function calls it in their place (NothingRoutineSlot: a word holding it).
__attribute__((ms_abi)) void SampleNothing4(const float* coordinates, const VdxResourceDesc* descriptor, float* output);
const SamplerRoutine* NothingRoutineSlot();

// The constant by which 8-bit channels become floats (the float 0x3B808081).
inline constexpr uint32_t kByteScaleBits = 0x3B808081u;

}  // namespace WGFShaderCompiler
