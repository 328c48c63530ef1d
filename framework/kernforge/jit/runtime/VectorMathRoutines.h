// The 89 vector-math routines that generated code calls through the runtime-call table
// (RuntimeCallTable.h), and that the constant folder calls at compile time.
//
// The functions come from SLEEF's 1-ulp routines; each routine here is a small assembly thunk
// that gives them the register contract of the table: operands and results in vector registers
// only (xmm0/xmm1, ymm0/ymm1 for eight lanes; four doubles as two halves, xmm0:xmm1 and
// xmm2:xmm3), no stack arguments, rsp unchanged, and every register the table does not mark
// intact. SLEEF follows the System V convention, so every thunk keeps rsi and rdi itself, and the
// four-lane log2, exp2, sin and cos thunks also keep xmm6-xmm15. Each thunk aligns the stack for
// its callee, so it can be called with any stack alignment.
//
// Shapes (operands -> result):
//   F4    four floats: xmm0 (, xmm1) -> xmm0; SLEEF picks its implementation by CPU.
//   F8    eight floats: ymm0 (, ymm1) -> ymm0; needs AVX.
//   D1    one double: low half of xmm0 (, xmm1) -> low half of xmm0 (the two-lane routine runs
//         on the value copied into both halves).
//   D2    two doubles: xmm0 (, xmm1) -> xmm0.
//   D4    four doubles: xmm0:xmm1 (, xmm2:xmm3) -> xmm0:xmm1 (the two-lane routine twice).
// Double routines exist in an SSE2 build (SLEEF's sse2 routines, SSE2 instructions only in the
// thunks) and an SSE4.1 build (SLEEF's sse4 routines). The double roundings (ceil, floor, trunc,
// round to nearest even) are written here in SSE2 and call nothing.
#pragma once

#include <cstdint>

// X(symbol, thunk shape, target): the thunk shapes are the assembler macros of
// VectorMathRoutines.cpp; the target is the SLEEF routine called, or the rounding mode.
#define KF_VECTOR_MATH_ROUTINES(X)                          \
    X(KfVmLog2F4, F4_KEEP, Sleef_log2f4_u10)                \
    X(KfVmExp2F4, F4_KEEP, Sleef_exp2f4_u10)                \
    X(KfVmSinF4, F4_KEEP, Sleef_sinf4_u10)                  \
    X(KfVmCosF4, F4_KEEP, Sleef_cosf4_u10)                  \
    X(KfVmLog2F8, PASS, Sleef_log2f8_u10)                   \
    X(KfVmExp2F8, PASS, Sleef_exp2f8_u10)                   \
    X(KfVmSinF8, PASS, Sleef_sinf8_u10)                     \
    X(KfVmCosF8, PASS, Sleef_cosf8_u10)                     \
    X(KfVmTanF4, PASS, Sleef_tanf4_u10)                     \
    X(KfVmTanF8, PASS, Sleef_tanf8_u10)                     \
    X(KfVmPowF4, PASS, Sleef_powf4_u10)                     \
    X(KfVmPowF8, PASS, Sleef_powf8_u10)                     \
    X(KfVmAtan2F4, PASS, Sleef_atan2f4_u10)                 \
    X(KfVmAtan2F8, PASS, Sleef_atan2f8_u10)                 \
    X(KfVmAcosF4, PASS, Sleef_acosf4_u10)                   \
    X(KfVmAcosF8, PASS, Sleef_acosf8_u10)                   \
    X(KfVmAsinF4, PASS, Sleef_asinf4_u10)                   \
    X(KfVmAsinF8, PASS, Sleef_asinf8_u10)                   \
    X(KfVmAtanF4, PASS, Sleef_atanf4_u10)                   \
    X(KfVmAtanF8, PASS, Sleef_atanf8_u10)                   \
    X(KfVmLog10F4, PASS, Sleef_log10f4_u10)                 \
    X(KfVmLog10F8, PASS, Sleef_log10f8_u10)                 \
    X(KfVmCeilD1, ROUND_D1, ceil)                           \
    X(KfVmCeilD2, ROUND_D2, ceil)                           \
    X(KfVmCeilD4, ROUND_D4, ceil)                           \
    X(KfVmFloorD1, ROUND_D1, floor)                         \
    X(KfVmFloorD2, ROUND_D2, floor)                         \
    X(KfVmFloorD4, ROUND_D4, floor)                         \
    X(KfVmTruncD1, ROUND_D1, trunc)                         \
    X(KfVmTruncD2, ROUND_D2, trunc)                         \
    X(KfVmTruncD4, ROUND_D4, trunc)                         \
    X(KfVmRoundEvenD1, ROUND_D1, nearest)                   \
    X(KfVmRoundEvenD2, ROUND_D2, nearest)                   \
    X(KfVmRoundEvenD4, ROUND_D4, nearest)                   \
    X(KfVmLog2D1Sse2, D1_UNARY, Sleef_log2d2_u10sse2)       \
    X(KfVmLog2D2Sse2, PASS, Sleef_log2d2_u10sse2)           \
    X(KfVmLog2D4Sse2, D4_UNARY, Sleef_log2d2_u10sse2)       \
    X(KfVmLog2D1Sse41, D1_UNARY, Sleef_log2d2_u10sse4)      \
    X(KfVmLog2D2Sse41, PASS, Sleef_log2d2_u10sse4)          \
    X(KfVmLog2D4Sse41, D4_UNARY, Sleef_log2d2_u10sse4)      \
    X(KfVmExp2D1Sse2, D1_UNARY, Sleef_exp2d2_u10sse2)       \
    X(KfVmExp2D2Sse2, PASS, Sleef_exp2d2_u10sse2)           \
    X(KfVmExp2D4Sse2, D4_UNARY, Sleef_exp2d2_u10sse2)       \
    X(KfVmExp2D2Sse41, PASS, Sleef_exp2d2_u10sse4)          \
    X(KfVmCosD1Sse2, D1_UNARY, Sleef_cosd2_u10sse2)         \
    X(KfVmCosD2Sse2, PASS, Sleef_cosd2_u10sse2)             \
    X(KfVmCosD4Sse2, D4_UNARY, Sleef_cosd2_u10sse2)         \
    X(KfVmCosD1Sse41, D1_UNARY, Sleef_cosd2_u10sse4)        \
    X(KfVmCosD2Sse41, PASS, Sleef_cosd2_u10sse4)            \
    X(KfVmCosD4Sse41, D4_UNARY, Sleef_cosd2_u10sse4)        \
    X(KfVmSinD1Sse2, D1_UNARY, Sleef_sind2_u10sse2)         \
    X(KfVmSinD2Sse2, PASS, Sleef_sind2_u10sse2)             \
    X(KfVmSinD4Sse2, D4_UNARY, Sleef_sind2_u10sse2)         \
    X(KfVmSinD1Sse41, D1_UNARY, Sleef_sind2_u10sse4)        \
    X(KfVmSinD2Sse41, PASS, Sleef_sind2_u10sse4)            \
    X(KfVmSinD4Sse41, D4_UNARY, Sleef_sind2_u10sse4)        \
    X(KfVmTanD1Sse2, D1_UNARY, Sleef_tand2_u10sse2)         \
    X(KfVmTanD2Sse2, PASS, Sleef_tand2_u10sse2)             \
    X(KfVmTanD4Sse2, D4_UNARY, Sleef_tand2_u10sse2)         \
    X(KfVmTanD1Sse41, D1_UNARY, Sleef_tand2_u10sse4)        \
    X(KfVmTanD2Sse41, PASS, Sleef_tand2_u10sse4)            \
    X(KfVmTanD4Sse41, D4_UNARY, Sleef_tand2_u10sse4)        \
    X(KfVmPowD1Sse2, D1_BINARY, Sleef_powd2_u10sse2)        \
    X(KfVmPowD2Sse2, PASS, Sleef_powd2_u10sse2)             \
    X(KfVmPowD4Sse2, D4_BINARY, Sleef_powd2_u10sse2)        \
    X(KfVmPowD2Sse41, PASS, Sleef_powd2_u10sse4)            \
    X(KfVmPowD4Sse41, D4_BINARY, Sleef_powd2_u10sse4)       \
    X(KfVmAcosD1Sse2, D1_UNARY, Sleef_acosd2_u10sse2)       \
    X(KfVmAcosD2Sse2, PASS, Sleef_acosd2_u10sse2)           \
    X(KfVmAcosD4Sse2, D4_UNARY, Sleef_acosd2_u10sse2)       \
    X(KfVmAcosD1Sse41, D1_UNARY, Sleef_acosd2_u10sse4)      \
    X(KfVmAcosD2Sse41, PASS, Sleef_acosd2_u10sse4)          \
    X(KfVmAcosD4Sse41, D4_UNARY, Sleef_acosd2_u10sse4)      \
    X(KfVmAsinD1Sse2, D1_UNARY, Sleef_asind2_u10sse2)       \
    X(KfVmAsinD2Sse2, PASS, Sleef_asind2_u10sse2)           \
    X(KfVmAsinD4Sse2, D4_UNARY, Sleef_asind2_u10sse2)       \
    X(KfVmAsinD1Sse41, D1_UNARY, Sleef_asind2_u10sse4)      \
    X(KfVmAsinD2Sse41, PASS, Sleef_asind2_u10sse4)          \
    X(KfVmAsinD4Sse41, D4_UNARY, Sleef_asind2_u10sse4)      \
    X(KfVmAtanD1Sse2, D1_UNARY, Sleef_atand2_u10sse2)       \
    X(KfVmAtanD2Sse2, PASS, Sleef_atand2_u10sse2)           \
    X(KfVmAtanD4Sse2, D4_UNARY, Sleef_atand2_u10sse2)       \
    X(KfVmAtanD2Sse41, PASS, Sleef_atand2_u10sse4)          \
    X(KfVmLog10D1Sse2, D1_UNARY, Sleef_log10d2_u10sse2)     \
    X(KfVmLog10D2Sse2, PASS, Sleef_log10d2_u10sse2)         \
    X(KfVmLog10D4Sse2, D4_UNARY, Sleef_log10d2_u10sse2)     \
    X(KfVmLog10D1Sse41, D1_UNARY, Sleef_log10d2_u10sse4)    \
    X(KfVmLog10D2Sse41, PASS, Sleef_log10d2_u10sse4)        \
    X(KfVmLog10D4Sse41, D4_UNARY, Sleef_log10d2_u10sse4)

// The routines' entry points. They are code, declared as byte arrays so that their addresses
// are constant expressions and the table can be constant data.
#define KF_DECLARE_VECTOR_MATH_ROUTINE(symbol, shape, target) \
    extern "C" __attribute__((visibility("hidden"))) const uint8_t symbol[];
KF_VECTOR_MATH_ROUTINES(KF_DECLARE_VECTOR_MATH_ROUTINE)
#undef KF_DECLARE_VECTOR_MATH_ROUTINE

namespace WGFShaderCompiler {

inline constexpr uint32_t kVectorMathRoutineCount = 89;

}  // namespace WGFShaderCompiler
