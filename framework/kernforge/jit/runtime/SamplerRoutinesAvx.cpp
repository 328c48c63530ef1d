// The eight-lane sampler routines (AVX).
#include <emmintrin.h>
#include <immintrin.h>
#include <smmintrin.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

#include "framework/kernforge/jit/runtime/SamplerRoutines.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"

// Everything defined below may use AVX; the headers above keep their own settings.
// clang ignores the GCC pragma; its attribute form gives every function below the same target.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC target("avx")
#endif

namespace WGFShaderCompiler {

#include "framework/kernforge/jit/runtime/SamplerKernels.inc"

// The point routines step by their channel count, the bilinear ones by the descriptor's pixel
// size.
KF_DEFINE_PAIR(8F4, Float, 3, 8, 16, 4, 0, 4)
KF_DEFINE_PAIR(8F3, Float, 3, 8, 12, 3, 0, 3)
KF_DEFINE_PAIR(8F2, Float, 3, 8, 8, 2, 0, 2)
KF_DEFINE_PAIR(8F1, Float, 3, 8, 4, 1, 0, 1)

}  // namespace WGFShaderCompiler

#if defined(__clang__)
#pragma clang attribute pop
#endif
