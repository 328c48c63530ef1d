// What every DAG builder looks up per opcode: the data class of an opcode's operands, the DAG
// operation (node kind) an opcode becomes, and the operation code of an atomic opcode.
#pragma once

#include <cstdint>

namespace WGFShaderCompiler {

// Data classes: 0 none, 1 single-precision float, 2 integer, 3 double.
enum DataClass : int32_t {
    DATA_NONE = 0,
    DATA_FLOAT = 1,
    DATA_INTEGER = 2,
    DATA_DOUBLE = 3,
};

// The data class of an opcode's sources (`isSource`) or of its destination. Numbers outside
// 0-237, negative ones included, give 0.
int32_t GetOpcodeDataType(int32_t opcode, bool isSource);

// The node kind an arithmetic, test or conversion opcode becomes; 0 for opcodes without an
// operation of their own ("deriv_rty" and its coarse and fine forms, "deriv_rtx_fine", every
// resource, memory and control opcode that is not a test, and numbers above 236).
int32_t OperationForOpcode(int32_t opcode);

// The operation code of an atomic opcode, the same for "atomic_x" and "imm_atomic_x": and 1,
// iadd 2, imax 3, imin 4, or 5, umax 6, umin 7, xor 8, exch 9, cmp_store and cmp_exch 10,
// alloc 11, consume 12; 0 for any other opcode.
int32_t GetAtomicOperation(int32_t opcode);

}  // namespace WGFShaderCompiler
