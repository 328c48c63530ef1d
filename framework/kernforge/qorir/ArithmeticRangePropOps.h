// The interval arithmetic of range propagation: for each opcode that propagation evaluates, the
// range of the result from the ranges of the operands (left operand first). Each operation is
// defined for certain combinations of float, float vector, int, int vector and float matrix
// ranges; every other combination (an unset or bool operand, float with int, ...) gives an
// unset range. Integer bounds saturate at the lowest and highest 32-bit values, which stand for
// minus and plus infinity.
#pragma once

#include "framework/kernforge/qorir/Range.h"

namespace Qor::Kernforge::ir {

class ArithmeticRangePropOps {
public:
    using BinaryOp = Range (*)(const Range&, const Range&);
    using UnaryOp = Range (*)(const Range&);

    // Scalars with scalars, vectors or matrices of their element kind, vectors with vectors of
    // one dimension ("A.dim() == B.dim()"), matrices with matrices of one size ("(A.colDim() ==
    // B.colDim()) && (A.rowDim() == B.rowDim())").
    static Range add(const Range& a, const Range& b);
    static Range sub(const Range& a, const Range& b);
    // Also matrix times vector ("M.colDim() == v.dim()") and vector times matrix
    // ("M.rowDim() == v.dim()"); not matrix times matrix.
    static Range mul(const Range& a, const Range& b);
    // Unbounded when the divisor's interval touches zero or any bound is infinite.
    static Range div(const Range& a, const Range& b);
    // Float matrices element by element, and the matrix product ("A.colDim() == B.rowDim()").
    static Range matrixCompMul(const Range& a, const Range& b);
    static Range matrixCompDiv(const Range& a, const Range& b);
    static Range matrixMul(const Range& a, const Range& b);
    static Range neg(const Range& a);
    // Scalars only.
    static Range inc(const Range& a);
    static Range dec(const Range& a);
};

}  // namespace Qor::Kernforge::ir
