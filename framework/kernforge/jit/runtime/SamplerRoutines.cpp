// The SSE2 sampler routines and the routine table.
#include "framework/kernforge/jit/runtime/SamplerRoutines.h"

#include <emmintrin.h>
#include <smmintrin.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"

namespace WGFShaderCompiler {

#include "framework/kernforge/jit/runtime/SamplerKernels.inc"

// Each line defines the SampleNearest and SampleLinear routines of its name. These six pairs fill
// the first twelve table entries; the SSE4.1 and AVX files define the others under their own
// target settings. Pair p sits at 2p and 2p + 1, so 4Blocked, pair 4, is at 8 and 9.
KF_DEFINE_PAIR(4F1, Float, 1, 4, 4, 1, 4, 1)
KF_DEFINE_PAIR(4F2, Float, 1, 4, 8, 2, 8, 2)
KF_DEFINE_PAIR(4F4, Float, 1, 4, 0, 4, 0, 4)
KF_DEFINE_PAIR(4F3, Float, 1, 4, 0, 3, 0, 3)
KF_DEFINE_PAIR(4Blocked, Blocked, 1, 4, 0, 4, 0, 4)
KF_DEFINE_PAIR(4U8, U8, 1, 4, 0, 0, 0, 0)

const SamplerRoutine SamplerRoutineTable[2 * kSamplerPairCount] = {
    &SampleNearest4F1,      &SampleLinear4F1,      &SampleNearest4F2,      &SampleLinear4F2,
    &SampleNearest4F4,      &SampleLinear4F4,      &SampleNearest4F3,      &SampleLinear4F3,
    &SampleNearest4Blocked, &SampleLinear4Blocked, &SampleNearest4U8,      &SampleLinear4U8,
    &SampleNearest4F4Sse41, &SampleLinear4F4Sse41, &SampleNearest4F3Sse41, &SampleLinear4F3Sse41,
    &SampleNearest4U8Sse41, &SampleLinear4U8Sse41, &SampleNearest8F4,      &SampleLinear8F4,
    &SampleNearest8F3,      &SampleLinear8F3,      &SampleNearest8F2,      &SampleLinear8F2,
    &SampleNearest8F1,      &SampleLinear8F1,
};

// Clears 4 components of 4 lanes, 64 bytes, which is too little for an eight-lane output block.
// The first two arguments are not read, so both may be null.
__attribute__((ms_abi)) void SampleNothing4(const float*, const VdxResourceDesc*, float* output) {
    std::memset(output, 0, 16 * sizeof(float));
}

// The static gives the word one address for the whole run, so generated code can keep the pointer.
const SamplerRoutine* NothingRoutineSlot() {
    static const SamplerRoutine slot = &SampleNothing4;
    return &slot;
}

}  // namespace WGFShaderCompiler
