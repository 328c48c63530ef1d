// The runtime-call table: the out-of-line routines that generated code calls for transcendental
// functions (and, at CPU level 1, for double rounding), with the registers each may change.
//
// A code generator that reaches a node of one of these kinds looks up its descriptor
// (`LookupRuntimeCall`, the answer of every generator's `GetRuntimeCall`), binds the operands to
// the argument registers, vacates exactly the registers the descriptor marks, calls
// `RoutineAddress` and takes the result from xmm0 (ymm0; xmm0 and xmm1 for four doubles). Every
// register the descriptor does not mark keeps its value across the call.
//
// 125 descriptors for 89 routines (VectorMathRoutines.h), constant data: complete before the
// first compile and read by every compile on every thread without a lock.
#pragma once

#include <cstdint>

namespace WGFShaderCompiler {

struct RuntimeCallInfo {
    // Entry point of the routine; generated code calls it directly.
    const void* RoutineAddress;
    // One flag per general register by x86-64 number (0 rax ... 15 r15): 1, the routine may
    // change it.
    uint8_t ClobberedGPR[16];
    // One flag per vector register xmm0-xmm15 (ymm0-ymm15 for the eight-lane routines).
    uint8_t ClobberedXMM[16];

    constexpr RuntimeCallInfo(const void* routine, const uint8_t (&gpr)[16], const uint8_t (&xmm)[16])
        : RoutineAddress(routine), ClobberedGPR{}, ClobberedXMM{} {
        for (int i = 0; i < 16; ++i) {
            ClobberedGPR[i] = gpr[i];
            ClobberedXMM[i] = xmm[i];
        }
    }
};

inline constexpr uint32_t kRuntimeCallCount = 125;

// Entries in table order: 0-3 log2, exp2, sin, cos of four floats; 4-7 the same of eight
// floats; 8-42 tan, pow, atan2, acos, asin, atan, log10 in runs of five (level 1 Packed and
// SOA; levels 2-3 Packed and SOA; SOA8; level 1 Scalar; levels 2-3 Scalar); 43-54 double ceil,
// floor, trunc, round-to-nearest-even in runs of three (level 1 Scalar, Packed, SOA); 55-124
// double log2, exp2, cos, sin, tan, pow, acos, asin, atan, log10 in runs of seven (level 1
// Scalar, Packed, SOA; levels 2-3 Scalar, Packed, SOA; SOA8).
extern const RuntimeCallInfo RuntimeCallTable[kRuntimeCallCount];

// The generator asking: the code types 0 (Scalar), 1 (Packed), 2 (SOA), and the eight-lane SOA
// generator.
enum RuntimeCallLayout : int32_t {
    RUNTIME_CALL_SCALAR = 0,
    RUNTIME_CALL_PACKED = 1,
    RUNTIME_CALL_SOA = 2,
    RUNTIME_CALL_SOA8 = 3,
};

// The descriptor that a generator of `layout` at `cpuLevel` (1 SSE2, 2 SSE4.1, 3 AVX; the SOA8
// generator ignores it) uses for a node kind. A kind without a routine answers entry 0, the
// four-float base-2 logarithm (entry 4 for SOA8); so do the double roundings (174-177) above
// level 1. A level below 1 is answered as level 1, a level above 3 as levels 2-3, an unknown
// layout as Packed: the lookup always returns an entry.
const RuntimeCallInfo* LookupRuntimeCall(int32_t layout, int32_t cpuLevel, int32_t nodeKind);

}  // namespace WGFShaderCompiler
