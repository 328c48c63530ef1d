// The SSE4.1 sampler routines (four lanes).
#include <emmintrin.h>
#include <smmintrin.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

#include "framework/kernforge/jit/runtime/SamplerRoutines.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"

// Everything defined below may use SSE4.1; the headers above keep their own settings.
// clang ignores the GCC pragma; its attribute form gives every function below the same target.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.1"))), apply_to = function)
#else
#pragma GCC target("sse4.1")
#endif

namespace WGFShaderCompiler {

#include "framework/kernforge/jit/runtime/SamplerKernels.inc"

// The float point routines of both pairs read the channel count from the descriptor.
KF_DEFINE_PAIR(4F4Sse41, Float, 2, 4, 0, 0, 0, 4)
KF_DEFINE_PAIR(4F3Sse41, Float, 2, 4, 0, 0, 0, 3)
KF_DEFINE_PAIR(4U8Sse41, U8, 2, 4, 0, 0, 0, 0)

}  // namespace WGFShaderCompiler

#if defined(__clang__)
#pragma clang attribute pop
#endif
