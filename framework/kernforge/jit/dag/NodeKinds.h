// The groups of DAG node kinds that the nodes, containers and blocks test for. The numbering of
// the kinds themselves is documented in ExpressionQuad.h.
#pragma once

#include <cstdint>

namespace WGFShaderCompiler {

enum NodeKind : int32_t {
    NODE_REMOVED = 0,
    NODE_SWIZZLE = 2,
    NODE_MERGE = 3,
    NODE_LOAD_FLOAT = 4,
    NODE_LOAD_DOUBLE = 5,
    NODE_LOAD_INT = 6,
    NODE_REGISTER_ADDRESS = 7,
    NODE_BUFFER_ADDRESS = 8,
    NODE_STORE_FLOAT = 9,
    NODE_STORE_DOUBLE = 10,
    NODE_STORE_INT = 11,
    NODE_INDEXED_LOAD_FLOAT = 12,
    NODE_INDEXED_LOAD_DOUBLE = 13,
    NODE_INDEXED_LOAD_INT = 14,
    NODE_INDEXED_STORE_FLOAT = 16,
    NODE_INDEXED_STORE_DOUBLE = 17,
    NODE_INDEXED_STORE_INT = 18,
    NODE_RESOURCE_ARGUMENT = 21,
    NODE_DOT_PRODUCT = 36,
    NODE_SHIFT_LEFT = 65,
    NODE_CONDITION_TEST = 119,
    NODE_CASE_TEST = 120,
    NODE_DOUBLE_DOT_PRODUCT = 166,
    NODE_DOUBLE_TO_FLOAT = 170,
    NODE_FLOAT_TO_DOUBLE = 171,
};

inline constexpr bool IsKindIn(int32_t kind, int32_t first, int32_t last) {
    return kind >= first && kind <= last;
}

// Stores: 9-11 and 16-18.
inline constexpr bool IsStoreKind(int32_t kind) {
    return IsKindIn(kind, 9, 11) || IsKindIn(kind, 16, 18);
}
inline constexpr bool IsIndexedLoadKind(int32_t kind) { return IsKindIn(kind, 12, 14); }
inline constexpr bool IsIndexedStoreKind(int32_t kind) { return IsKindIn(kind, 16, 18); }
inline constexpr bool IsDirectLoadKind(int32_t kind) { return IsKindIn(kind, 4, 8); }
inline constexpr bool IsDirectStoreKind(int32_t kind) { return IsKindIn(kind, 9, 11); }
// Register loads of the Packed layout's same-load test: 4-6 and 12-14.
inline constexpr bool IsRegisterLoadKind(int32_t kind) {
    return IsKindIn(kind, 4, 6) || IsKindIn(kind, 12, 14);
}
// The vector-math routines and the double roundings: kinds the code generators emit as a CALL
// of the routine operand.
inline constexpr bool IsRoutineKind(int32_t kind) {
    return IsKindIn(kind, 48, 50) || kind == 52 || kind == 53 || IsKindIn(kind, 128, 133) ||
           IsKindIn(kind, 174, 177) || IsKindIn(kind, 179, 188);
}
// The routine kinds other than the double roundings (174-177), which the three-operand forms
// open-code instead of calling.
inline constexpr bool IsNonRoundingRoutineKind(int32_t kind) {
    return IsRoutineKind(kind) && !IsKindIn(kind, 174, 177);
}
// The four full results of two-result operations, never turned into constants.
inline constexpr bool IsFullResultKind(int32_t kind) {
    return kind == 83 || kind == 86 || kind == 89 || kind == 92;
}

// Schedules, needed-marking and mask refinement start from these: stores, emit and cut,
// branches, calls, the end of the program, discards, and the memory and atomic operations with
// effects of their own.
// Kind 33 (the exception "exceptc" raises) has no users yet must run: it is a root like the
// stores and the block ends, or dead-node removal would drop it and the exception never rise.
inline constexpr bool IsRootKind(int32_t kind) {
    return IsStoreKind(kind) || kind == 33 || kind == 34 || kind == 35 || IsKindIn(kind, 121, 127) ||
           kind == 142 || kind == 144 || IsKindIn(kind, 146, 156);
}

}  // namespace WGFShaderCompiler
