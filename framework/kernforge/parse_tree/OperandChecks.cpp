// The operand checks of unary and binary nodes: which operand types an operator accepts, the
// result type, and which specific product a multiplication becomes. Refusals write nothing.
#include <algorithm>

#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Kernforge {

namespace {

// Results of binary operators are plain local values, so neither the operands' qualifier nor their
// array information carries over.
TType localType(TBasicType b, int32_t size, bool matrix) { return TType(b, EvqLocal, size, matrix, false); }

}  // namespace

// Accepts or refuses by the operand's basic type and, when accepting, gives the node the operand's
// full type. A refusal leaves the node's type as it was.
bool ParseTreeUnary::promote(Diagnostics& /*messages*/) {
    if (!operand_) return false;
    const TBasicType b = operand_->getBasicType();
    bool accepted;
    switch (op_) {
    case EOpLogicalNot:
        accepted = b == EbtBool;
        break;
    case EOpNegative: case EOpUnaryPlus: case EOpPostIncrement: case EOpPostDecrement: case EOpPreIncrement:
    case EOpPreDecrement:
        accepted = b != EbtBool;
        break;
    case EOpDOD:
        accepted = b == EbtImageRef || operand_->isSampler();
        break;
    case EOpPixelExtent: case EOpPixelAspectRatio:
        accepted = operand_->isSampler() || b == EbtImageRef || b == EbtFloat;
        break;
    case EOpVectorLogicalNot: case EOpAny: case EOpAll: case EOpBounds: case EOpIsEmpty:
        return true;  // the caller sets the result type
    // Operators not named above need a float operand, and so will a newly added one until it gets
    // a case.
    default:
        accepted = b == EbtFloat;
        break;
    }
    if (!accepted) return false;
    setType(operand_->getType());
    return true;
}

// Works in stages: arrays, then pairs of size 1, then vectors and matrices. Each stage relies on
// the earlier ones having returned.
bool ParseTreeBinary::promote(Diagnostics& /*messages*/) {
    if (!left_ || !right_) return false;
    const TType leftType = left_->getType();
    const TType rightType = right_->getType();
    if ((leftType.isArray() || rightType.isArray()) && leftType != rightType) return false;

    const TBasicType b = leftType.getBasicType();
    const int32_t size = std::max(leftType.getNominalSize(), rightType.getNominalSize());
    // A provisional type with the left operand's shape. The branches below that set no type of
    // their own depend on it.
    setType(localType(b, leftType.getNominalSize(), leftType.isMatrix()));

    // Both sides have the same array type here, as the check above refused the rest. Whole arrays
    // can only be compared for equality or assigned.
    if (leftType.isArray()) {
        if (op_ == EOpEqual || op_ == EOpNotEqual) {
            setType(TType(EbtBool));
            return true;
        }
        if (op_ == EOpAssign) {
            // The provisional type carries no array information, so it is put back from the left
            // operand.
            type_.setArraySize(leftType.getArraySize());
            type_.setArrayInformationType(left_->getTypePointer()->getArrayInformationType());
            return true;
        }
        return false;
    }

    if (size == 1) {
        switch (op_) {
        case EOpMod:
            return b == EbtInt && rightType.getBasicType() == EbtInt;
        case EOpEqual: case EOpNotEqual: case EOpLessThan: case EOpGreaterThan: case EOpLessThanEqual:
        case EOpGreaterThanEqual:
            setType(TType(EbtBool));
            return true;
        case EOpLogicalOr: case EOpLogicalAnd:
            if (b == EbtBool && rightType.getBasicType() == EbtBool) {
                setType(TType(EbtBool));
                return true;
            }
            return false;
        default:
            // Remaining operators on two scalars keep the provisional type and need matching basic
            // types.
            return b == rightType.getBasicType() && leftType.isMatrix() == rightType.isMatrix();
        }
    }

    const int32_t ls = leftType.getNominalSize(), rs = rightType.getNominalSize();
    // Each side must have the larger size or be 1: vec3 with a scalar passes, vec3 with vec2 does
    // not.
    if ((ls != size && ls != 1) || (rs != size && rs != 1)) return false;
    const bool lm = leftType.isMatrix(), rm = rightType.isMatrix();
    const bool lv = leftType.isVector(), rv = rightType.isVector();
    const bool sameBasic = b == rightType.getBasicType();
    const bool matrixWithVector = (lm && rv) || (lv && rm);

    switch (op_) {
    case EOpAssign:
        // Plain assignment does not spread a scalar over a vector, while the operators it falls
        // through to do.
        if (ls != rs) return false;
        [[fallthrough]];
    case EOpAdd: case EOpSub: case EOpDiv: case EOpMod: case EOpAddAssign: case EOpSubAssign: case EOpDivAssign:
        if (matrixWithVector || !sameBasic) return false;
        // The larger size wins and a matrix on either side makes the result one, so scalar + vec3
        // is a vec3.
        setType(localType(b, size, lm || rm));
        break;
    case EOpEqual: case EOpNotEqual: case EOpLessThan: case EOpGreaterThan: case EOpLessThanEqual:
    case EOpGreaterThanEqual:
        if (matrixWithVector || !sameBasic) return false;
        setType(TType(EbtBool));
        break;
    // The generic multiplication is replaced by a specific product, which
    // ParseTreeConstantUnion::fold then switches on. Vector times matrix, matrix times matrix and
    // matrix times scalar set no type because the left operand already has the result's shape;
    // where the matrix or vector is on the right, or a matrix meets a vector, the type is set
    // anew.
    case EOpMul:
        if (lv && rm) {
            op_ = EOpVectorTimesMatrix;
        } else if (!lm && !lv && rm) {
            op_ = EOpMatrixTimesScalar;
            setType(localType(b, size, true));
        } else if (lm && rv) {
            op_ = EOpMatrixTimesVector;
            setType(localType(b, size, false));
        } else if (lm && !rm && !rv) {
            op_ = EOpMatrixTimesScalar;
        } else if (lm && rm) {
            op_ = EOpMatrixTimesMatrix;
        } else if (lv && rv) {
            // component-wise: stays a multiplication
        } else {
            op_ = EOpVectorTimesScalar;  // vector and scalar, either side
            setType(localType(b, size, false));
        }
        break;
    // The result is stored in the left operand, so only products that keep its shape are accepted.
    case EOpMulAssign:
        if (lv && rm) {
            op_ = EOpVectorTimesMatrixAssign;
        } else if (lm && !rm && !rv) {
            op_ = EOpMatrixTimesScalarAssign;
        } else if (lm && rm) {
            op_ = EOpMatrixTimesMatrixAssign;
        } else if (lv && rv) {
            // component-wise: stays
        } else if (lv && !rm && !rv) {
            op_ = EOpVectorTimesScalarAssign;
            setType(localType(b, size, false));
        } else {
            return false;  // scalar *= matrix or vector, matrix *= vector
        }
        break;
    default:
        return false;
    }

    // Rejects a compound assignment whose result outgrew its target: in float += vec3 the type
    // above became vec3. Multiplications rewritten to a specific assigning product skip this test,
    // having been checked by shape already.
    if (op_ == EOpAssign || op_ == EOpAddAssign || op_ == EOpSubAssign || op_ == EOpMulAssign || op_ == EOpDivAssign)
        return type_ == leftType;
    return true;
}

}  // namespace Qor::Kernforge
