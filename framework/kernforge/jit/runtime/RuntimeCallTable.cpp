#include "framework/kernforge/jit/runtime/RuntimeCallTable.h"

#include "framework/kernforge/jit/runtime/VectorMathRoutines.h"

namespace WGFShaderCompiler {
namespace {

// Every routine may change rax, rcx, rdx and r8-r11.
constexpr uint8_t kGeneral[16] = {1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0};
// A: xmm1-xmm5 (the four-float log2, exp2, sin, cos keep xmm6-xmm15).
constexpr uint8_t kVectorA[16] = {0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// B: xmm1-xmm15 (result in xmm0 or ymm0).
constexpr uint8_t kVectorB[16] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
// C: xmm2-xmm15 (four doubles come back in xmm0 and xmm1).
constexpr uint8_t kVectorC[16] = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

constexpr RuntimeCallInfo A(const void* r) { return RuntimeCallInfo(r, kGeneral, kVectorA); }
constexpr RuntimeCallInfo B(const void* r) { return RuntimeCallInfo(r, kGeneral, kVectorB); }
constexpr RuntimeCallInfo C(const void* r) { return RuntimeCallInfo(r, kGeneral, kVectorC); }

}  // namespace

// The run of five of a single-precision function: P1/SOA1, P23/SOA23, SOA8, S1, S23.
#define KF_SINGLE_RUN(F4, F8) B(F4), B(F4), B(F8), B(F4), B(F4)
// The run of three of a double rounding: S1, P1, SOA1.
#define KF_ROUND_RUN(NAME) B(KfVm##NAME##D1), B(KfVm##NAME##D2), C(KfVm##NAME##D4)
// The run of seven of a double function: S1, P1, SOA1, S23, P23, SOA23, SOA8.
#define KF_DOUBLE_RUN(S1, P1, SOA1, S23, P23, SOA23) B(S1), B(P1), C(SOA1), B(S23), B(P23), C(SOA23), C(SOA23)
#define KF_DOUBLE_OWN(NAME)                                                                          \
    KF_DOUBLE_RUN(KfVm##NAME##D1Sse2, KfVm##NAME##D2Sse2, KfVm##NAME##D4Sse2, KfVm##NAME##D1Sse41, \
                  KfVm##NAME##D2Sse41, KfVm##NAME##D4Sse41)

constinit const RuntimeCallInfo RuntimeCallTable[kRuntimeCallCount] = {
    // 0-7
    A(KfVmLog2F4), A(KfVmExp2F4), A(KfVmSinF4), A(KfVmCosF4),
    B(KfVmLog2F8), B(KfVmExp2F8), B(KfVmSinF8), B(KfVmCosF8),
    // 8-42
    KF_SINGLE_RUN(KfVmTanF4, KfVmTanF8),
    KF_SINGLE_RUN(KfVmPowF4, KfVmPowF8),
    KF_SINGLE_RUN(KfVmAtan2F4, KfVmAtan2F8),
    KF_SINGLE_RUN(KfVmAcosF4, KfVmAcosF8),
    KF_SINGLE_RUN(KfVmAsinF4, KfVmAsinF8),
    KF_SINGLE_RUN(KfVmAtanF4, KfVmAtanF8),
    KF_SINGLE_RUN(KfVmLog10F4, KfVmLog10F8),
    // 43-54
    KF_ROUND_RUN(Ceil), KF_ROUND_RUN(Floor), KF_ROUND_RUN(Trunc), KF_ROUND_RUN(RoundEven),
    // 55-124. The base-2 exponential and the arc tangent take the SSE2 one-double and
    // four-double routines at levels 2-3 too, the power the SSE2 one-double routine.
    KF_DOUBLE_OWN(Log2),
    KF_DOUBLE_RUN(KfVmExp2D1Sse2, KfVmExp2D2Sse2, KfVmExp2D4Sse2, KfVmExp2D1Sse2, KfVmExp2D2Sse41,
                  KfVmExp2D4Sse2),
    KF_DOUBLE_OWN(Cos),
    KF_DOUBLE_OWN(Sin),
    KF_DOUBLE_OWN(Tan),
    KF_DOUBLE_RUN(KfVmPowD1Sse2, KfVmPowD2Sse2, KfVmPowD4Sse2, KfVmPowD1Sse2, KfVmPowD2Sse41,
                  KfVmPowD4Sse41),
    KF_DOUBLE_OWN(Acos),
    KF_DOUBLE_OWN(Asin),
    KF_DOUBLE_RUN(KfVmAtanD1Sse2, KfVmAtanD2Sse2, KfVmAtanD4Sse2, KfVmAtanD1Sse2, KfVmAtanD2Sse41,
                  KfVmAtanD4Sse2),
    KF_DOUBLE_OWN(Log10),
};

#undef KF_SINGLE_RUN
#undef KF_ROUND_RUN
#undef KF_DOUBLE_RUN
#undef KF_DOUBLE_OWN

namespace {

// Column of a generator within a run: single precision (run of five), rounding (run of three),
// double precision (run of seven).
struct Columns {
    int32_t single;
    int32_t rounding;  // -1: the generator has no rounding entries
    int32_t dbl;
};

Columns ColumnsOf(int32_t layout, bool level1) {
    switch (layout) {
        case RUNTIME_CALL_SCALAR: return level1 ? Columns{3, 0, 0} : Columns{4, -1, 3};
        case RUNTIME_CALL_SOA: return level1 ? Columns{0, 2, 2} : Columns{1, -1, 5};
        case RUNTIME_CALL_SOA8: return Columns{2, -1, 6};
        default: return level1 ? Columns{0, 1, 1} : Columns{1, -1, 4};
    }
}

// First entry of the run that serves a node kind, and its family; -1 when none.
enum Family { kNone, kBase, kSingle, kRounding, kDouble };

Family RunOf(int32_t kind, int32_t& first) {
    switch (kind) {
        case 49: first = 0; return kBase;
        case 48: first = 1; return kBase;
        case 52: first = 2; return kBase;
        case 53: first = 3; return kBase;
        case 129: first = 8; return kSingle;
        case 128: first = 13; return kSingle;
        case 133: first = 18; return kSingle;
        case 131: first = 23; return kSingle;
        case 130: first = 28; return kSingle;
        case 132: first = 33; return kSingle;
        case 50: first = 38; return kSingle;
        case 174: first = 43; return kRounding;
        case 176: first = 46; return kRounding;
        case 175: first = 49; return kRounding;
        case 177: first = 52; return kRounding;
        case 180: first = 55; return kDouble;
        case 179: first = 62; return kDouble;
        case 182: first = 69; return kDouble;
        case 183: first = 76; return kDouble;
        case 185: first = 83; return kDouble;
        case 184: first = 90; return kDouble;
        case 186: first = 97; return kDouble;
        case 187: first = 104; return kDouble;
        case 188: first = 111; return kDouble;
        case 181: first = 118; return kDouble;
        default: first = -1; return kNone;
    }
}

}  // namespace

const RuntimeCallInfo* LookupRuntimeCall(int32_t layout, int32_t cpuLevel, int32_t nodeKind) {
    const bool eightLanes = layout == RUNTIME_CALL_SOA8;
    const RuntimeCallInfo* fallback = &RuntimeCallTable[eightLanes ? 4 : 0];
    const Columns columns = ColumnsOf(layout, !eightLanes && cpuLevel <= 1);
    int32_t first = -1;
    switch (RunOf(nodeKind, first)) {
        case kBase: return &RuntimeCallTable[first + (eightLanes ? 4 : 0)];
        case kSingle: return &RuntimeCallTable[first + columns.single];
        case kRounding:
            return columns.rounding < 0 ? fallback : &RuntimeCallTable[first + columns.rounding];
        case kDouble: return &RuntimeCallTable[first + columns.dbl];
        case kNone: break;
    }
    return fallback;
}

}  // namespace WGFShaderCompiler
