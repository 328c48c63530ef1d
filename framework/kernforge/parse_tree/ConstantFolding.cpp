// Folding of constant operands (ParseTreeConstantUnion::fold) and of constant constructors.
// Folding reports problems as diagnostics and never faults on the values it meets: results
// always go into new arrays, the operands' arrays stay as they were.
#include "framework/kernforge/parse_tree/ConstantFolding.h"

#include <cfloat>
#include <climits>
#include <cmath>

#include "framework/kernforge/parse_tree/ParseTreeUtils.h"

namespace Qor::Kernforge {

namespace {

void addError(Diagnostics& messages, TSourceLoc loc, const std::string& text) {
    messages.emplace_back(loc.id, loc.line, text, kInfoError);
}

// Type of folded comparisons: a single constant bool, whatever the operands' size.
TType constBoolType() { return TType(EbtBool, EvqConst, 1, false, false); }

// Element equality as the equality operators fold it: equal tags and equal values.
bool elementsEqual(const constUnion& l, const constUnion& r) {
    if (l.getType() != r.getType()) return false;
    switch (l.getType()) {
    case EbtFloat: return l.getFConst() == r.getFConst();
    case EbtInt: return l.getIConst() == r.getIConst();
    case EbtBool: return l.getBConst() == r.getBConst();
    default: return false;
    }
}

// Wrapping two's-complement arithmetic: constant expressions never overflow into undefined
// behaviour here.
int32_t wrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t wrapSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
int32_t wrapMul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
// INT_MIN has no positive counterpart and comes back unchanged.
int32_t wrapNeg(int32_t a) { return int32_t(0u - uint32_t(a)); }

// Broadcasts a scalar operand to the other operand's size in a fresh array, which leaves the
// operand's own array alone.
ConstUnionArrayPtr repeated(const constUnion& element, std::size_t n) {
    auto array = createConstUnionArray(n);
    for (auto& e : *array) e = element;
    return array;
}

}  // namespace

// Folds this node as the left (or sole) operand; a null constantNode selects the unary path. A
// null return means no folded node was made. Some of those returns add a diagnostic and others are
// silent, so a caller cannot tell from messages alone whether folding took place. A division or
// modulo by zero does the reverse: it adds a diagnostic and still returns a node.
std::shared_ptr<ParseTreeTyped> ParseTreeConstantUnion::fold(BasicOperator op, std::shared_ptr<ParseTreeTyped> constantNode,
                                                             Diagnostics& messages,
                                                             std::shared_ptr<ParseTreeTyped> /*self*/) {
    const TSourceLoc loc = sourceLoc();
    int32_t n = type_.getObjectSize();
    // n serves as array size and loop bound below; a negative count would turn into a huge
    // std::size_t.
    if (n < 0) n = 0;
    // A missing array is treated as an empty one, so the size checks further down catch it and no
    // null test is needed there.
    ConstUnionArrayPtr leftArray = unionArray_ ? unionArray_ : createConstUnionArray(0);

    if (!constantNode) {
        // Unary folds.
        if (op != EOpNegative && op != EOpLogicalNot) return nullptr;
        const TBasicType bt = type_.getBasicType();
        // Both operators are tied to the node's basic type, not to the tags of single elements:
        // negation takes float or int, logical not takes bool.
        if ((op == EOpNegative && bt != EbtFloat && bt != EbtInt) || (op == EOpLogicalNot && bt != EbtBool)) {
            addError(messages, loc, "Unary operation not folded into constant");
            return nullptr;
        }
        if (leftArray->size() < std::size_t(n)) return nullptr;  // a broken node folds to nothing
        auto result = createConstUnionArray(n);
        for (int32_t i = 0; i < n; ++i) {
            const constUnion& e = (*leftArray)[i];
            constUnion& out = (*result)[i];
            if (op == EOpNegative) {
                if (bt == EbtFloat)
                    out.setBits(e.getBits() ^ 0x80000000u, EbtFloat);  // sign bit only: 0.0 gives -0.0
                else
                    out.setIConst(wrapNeg(e.getIConst()));
            } else {
                out.setBConst(!e.getBConst());
            }
        }
        // Neither unary operator changes the shape or basic type, so the operand's type is reused.
        auto node = create(result, type_);
        node->setSourceLoc(loc);
        return node;
    }

    auto rightNode = getAsConstantUnion(constantNode);
    if (!rightNode || !rightNode->getUnionArrayPointer()) return nullptr;
    ConstUnionArrayPtr rightArray = rightNode->getUnionArrayPointer();
    // Starts as the left operand's type. Broadcasting, the comparisons and matrix times vector
    // replace it; the other operators keep it.
    TType resultType = type_;
    const TType rightType = rightNode->getType();
    const int32_t rn = rightType.getObjectSize();

    // A one-element operand is stretched to the size of the other, so the loops below can index
    // both sides alike. For 2.0 * vec3(1, 2, 3), n is 1 and rn is 3: the left array becomes {2, 2,
    // 2}, n becomes 3 and the result takes the right operand's type. With n already the larger
    // size, only the right array is replaced. Two operands of differing sizes above one are not
    // adjusted here.
    if (rn == 1 && n > 1) {
        if (rightArray->empty()) return nullptr;
        rightArray = repeated((*rightArray)[0], n);
    } else if (rn > 1 && n == 1) {
        if (leftArray->empty()) return nullptr;
        leftArray = repeated((*leftArray)[0], rn);
        resultType = rightType;
        n = rn;
    }
    // These references are bound after broadcasting and point into the arrays held by leftArray
    // and rightArray. Reassigning either pointer below this point could leave them dangling.
    const ConstUnionArray& l = *leftArray;
    const ConstUnionArray& r = *rightArray;

    ConstUnionArrayPtr result;
    // compute gets the elements of one position and returns the whole result element, tag
    // included. It reads l[i] and r[i] unchecked, so its operators must be listed in the size
    // check below.
    auto elementwise = [&](auto compute) {
        result = createConstUnionArray(n);
        for (int32_t i = 0; i < n; ++i) (*result)[i] = compute(l[i], r[i]);
    };
    // The ordering operators yield one bool from element 0 alone: (1, 5) < (2, 0) folds to true
    // because 1 < 2. Testing n > 0 first keeps l[0] and r[0] from being read when there are no
    // elements.
    auto firstPairBool = [&](auto compute) {
        result = createConstUnionArray(1);
        (*result)[0].setBConst(n > 0 && compute(l[0], r[0]));
        resultType = constBoolType();
    };

    // Operands shorter than their types claim are broken nodes: the element-wise operators
    // fold them to nothing rather than read past the arrays (the products check their own).
    const bool elementwiseSized = l.size() >= std::size_t(n) && r.size() >= std::size_t(n);
    // Lists the operators whose folds read l[i] and r[i] for i below n. An operator added to the
    // second switch with such a loop has to be added here as well, or a short array would be read
    // past its end.
    switch (op) {
    case EOpAdd: case EOpSub: case EOpMul: case EOpVectorTimesScalar: case EOpMatrixTimesScalar: case EOpDiv:
    case EOpMod: case EOpEqual: case EOpNotEqual: case EOpLessThan: case EOpGreaterThan: case EOpLessThanEqual:
    case EOpGreaterThanEqual: case EOpLogicalOr: case EOpLogicalXor: case EOpLogicalAnd:
        if (!elementwiseSized) return nullptr;
        break;
    default:
        break;
    }

    switch (op) {
    case EOpAdd:
    case EOpSub:
    case EOpMul:
    case EOpVectorTimesScalar:
    case EOpMatrixTimesScalar:
        // The tag of the left element picks the arithmetic. Starting from a copy of b means that
        // elements which are neither float nor int pass the right operand through. The two scaling
        // operators share the multiplication branch, since broadcasting has already evened out the
        // sizes.
        elementwise([op](const constUnion& a, const constUnion& b) {
            constUnion out = b;
            if (a.getType() == EbtFloat) {
                const float x = a.getFConst(), y = b.getFConst();
                out.setFConst(op == EOpAdd ? x + y : op == EOpSub ? x - y : x * y);
            } else if (a.getType() == EbtInt) {
                const int32_t x = a.getIConst(), y = b.getIConst();
                out.setIConst(op == EOpAdd ? wrapAdd(x, y) : op == EOpSub ? wrapSub(x, y) : wrapMul(x, y));
            }
            return out;
        });
        break;
    case EOpDiv: {
        const TBasicType bt = type_.getBasicType();
        if (bt != EbtFloat && bt != EbtInt) {
            addError(messages, loc, "Constant folding cannot be done for \"/\"");
            return nullptr;
        }
        result = createConstUnionArray(n);
        for (int32_t i = 0; i < n; ++i) {
            constUnion& out = (*result)[i];
            if (bt == EbtFloat) {
                const float y = r[i].getFConst();
                if (y == 0.0f) {
                    addError(messages, loc, "Divide by zero error during constant folding");
                    out.setFConst(FLT_MAX);
                } else {
                    out.setFConst(l[i].getFConst() / y);
                }
            } else {
                const int32_t x = l[i].getIConst(), y = r[i].getIConst();
                if (y == 0) {
                    addError(messages, loc, "Divide by zero error during constant folding");
                    out.setIConst(INT_MAX);
                } else if (x == INT_MIN && y == -1) {
                    out.setIConst(INT_MIN);  // wraps, as the two's-complement quotient would
                } else {
                    out.setIConst(x / y);
                }
            }
        }
        break;
    }
    case EOpMod:
        result = createConstUnionArray(n);
        for (int32_t i = 0; i < n; ++i) {
            constUnion& out = (*result)[i];
            // Elements that are not ints are copied from the right operand, the same fallback the
            // arithmetic operators use.
            if (l[i].getType() != EbtInt) {
                out = r[i];
                continue;
            }
            const int32_t x = l[i].getIConst(), y = r[i].getIConst();
            if (y == 0) {
                // The same report as a zero divisor; the element keeps the dividend.
                addError(messages, loc, "Divide by zero error during constant folding");
                out.setIConst(x);
            } else if (y == -1) {
                out.setIConst(0);  // also INT_MIN % -1, which the machine would trap on
            } else {
                // The remainder takes the sign of the dividend, as C++ division truncates toward
                // zero: -7 % 3 gives -1.
                out.setIConst(x % y);
            }
        }
        break;
    case EOpEqual:
    case EOpNotEqual: {
        // Stays true when n is 0, so two empty operands fold as equal.
        bool allEqual = true;
        for (int32_t i = 0; i < n; ++i)
            if (!elementsEqual(l[i], r[i])) allEqual = false;
        result = createConstUnionArray(1);
        // Not-equal is true when any element differs, as the generated GLSL "!=" evaluates it.
        (*result)[0].setBConst(op == EOpEqual ? allEqual : !allEqual);
        resultType = constBoolType();
        break;
    }
    case EOpLessThan:
        firstPairBool([](const constUnion& a, const constUnion& b) {
            if (a.getType() == EbtFloat) return a.getFConst() < b.getFConst();
            if (a.getType() == EbtInt) return a.getIConst() < b.getIConst();
            return false;
        });
        break;
    case EOpGreaterThan:
        firstPairBool([](const constUnion& a, const constUnion& b) {
            if (a.getType() == EbtFloat) return a.getFConst() > b.getFConst();
            if (a.getType() == EbtInt) return a.getIConst() > b.getIConst();
            return false;
        });
        break;
    case EOpLessThanEqual:
        // Written as the negation of the opposite comparison, so the fallback for elements that
        // are neither float nor int is true here, where the strict operators give false.
        firstPairBool([](const constUnion& a, const constUnion& b) {
            if (a.getType() == EbtFloat) return !(a.getFConst() > b.getFConst());
            if (a.getType() == EbtInt) return !(a.getIConst() > b.getIConst());
            return true;
        });
        break;
    case EOpGreaterThanEqual:
        firstPairBool([](const constUnion& a, const constUnion& b) {
            if (a.getType() == EbtFloat) return !(a.getFConst() < b.getFConst());
            if (a.getType() == EbtInt) return !(a.getIConst() < b.getIConst());
            return true;
        });
        break;
    // The products read their operands by nominal size N, not by n, and so make their own size
    // checks, with N * N widened to 64 bits so that it cannot overflow.
    case EOpVectorTimesMatrix: {
        if (type_.getBasicType() != EbtFloat) {
            addError(messages, loc, "Constant Folding cannot be done for vector times matrix");
            return nullptr;
        }
        const int32_t N = type_.getNominalSize();
        if (int32_t(l.size()) < N || int64_t(r.size()) < int64_t(N) * N) return nullptr;
        result = createConstUnionArray(N);
        for (int32_t i = 0; i < N; ++i) {
            float sum = 0.0f;
            // Matrices are stored column by column, so r[i * N + j] is row j of column i and each
            // result element is the dot product of the vector with one column. With l = (1, 2) and
            // r = {1, 2, 3, 4}, the result is (1*1 + 2*2, 1*3 + 2*4) = (5, 11).
            for (int32_t j = 0; j < N; ++j) sum += l[j].getFConst() * r[i * N + j].getFConst();
            (*result)[i].setFConst(sum);
        }
        break;
    }
    case EOpMatrixTimesVector: {
        if (rightType.getBasicType() != EbtFloat) {
            addError(messages, loc, "Constant Folding cannot be done for matrix times vector");
            return nullptr;
        }
        const int32_t N = type_.getNominalSize();
        if (int64_t(l.size()) < int64_t(N) * N || int32_t(r.size()) < N) return nullptr;
        result = createConstUnionArray(N);
        for (int32_t i = 0; i < N; ++i) {
            float sum = 0.0f;
            // Here i picks the row and j the column, so the index is j * N + i. With l = {1, 2, 3,
            // 4} and r = (1, 2), the result is (1*1 + 3*2, 2*1 + 4*2) = (7, 10).
            for (int32_t j = 0; j < N; ++j) sum += l[j * N + i].getFConst() * r[j].getFConst();
            (*result)[i].setFConst(sum);
        }
        // The left operand is the matrix, so the initial result type would claim N * N elements
        // for an array of N.
        resultType = rightType;
        break;
    }
    case EOpLogicalOr:
    case EOpLogicalAnd:
        // Works per element and keeps the operand shape, unlike the comparisons, which shrink to
        // one bool. Elements whose left tag is not bool pass the right operand through.
        elementwise([op](const constUnion& a, const constUnion& b) {
            constUnion out = b;
            if (a.getType() == EbtBool)
                out.setBConst(op == EOpLogicalOr ? (a.getBConst() || b.getBConst()) : (a.getBConst() && b.getBConst()));
            return out;
        });
        break;
    // For two bools, exclusive or is the same as being unequal, which lets elementsEqual do the
    // work.
    case EOpLogicalXor:
        result = createConstUnionArray(n);
        if (type_.getBasicType() == EbtBool)
            for (int32_t i = 0; i < n; ++i) (*result)[i].setBConst(!elementsEqual(l[i], r[i]));
        break;
    case EOpMatrixTimesMatrix: {
        if (type_.getBasicType() != EbtFloat || rightType.getBasicType() != EbtFloat) {
            addError(messages, loc, "Constant Folding cannot be done for matrix multiply");
            return nullptr;
        }
        const int32_t N = type_.getNominalSize();
        const int64_t nn = int64_t(N) * N;
        if (int64_t(l.size()) < nn || int64_t(r.size()) < nn) return nullptr;
        result = createConstUnionArray(std::size_t(nn));
        for (int32_t j = 0; j < N; ++j)
            for (int32_t i = 0; i < N; ++i) {
                float sum = 0.0f;
                // Element (row i, column j) sums row i of the left matrix against column j of the
                // right one. With l = {1, 2, 3, 4} and r = {0, 1, 1, 0}, the result is {3, 4, 1,
                // 2}: the columns of l swapped.
                for (int32_t k = 0; k < N; ++k) sum += l[k * N + i].getFConst() * r[j * N + k].getFConst();
                (*result)[j * N + i].setFConst(sum);
            }
        break;
    }
    default:
        addError(messages, loc, "Invalid operator for constant folding");
        return nullptr;
    }

    // result and resultType must agree in element count by now; each case that changes one takes
    // care of the other. The new node takes the left operand's location.
    auto node = create(result, resultType);
    node->setSourceLoc(loc);
    return node;
}

// ---- constructor folding --------------------------------------------------------------------

namespace {

// The cast is unchecked. It holds because foldConstantConstructor installs these callbacks on a
// TConstTraverser and on nothing else in this code.
TConstTraverser* self(ParseTreeTraverser* t) { return static_cast<TConstTraverser*>(t); }

void addAt(TConstTraverser* t, const ParseTreeNode& node, const std::string& text) {
    addError(t->messages, node.sourceLoc(), text);
}

std::string nonConstantText(const TConstTraverser* t) {
    return "'constructor' : assigning non-constant to '" + t->constructorType.getCompleteString() + "'";
}

void visitSymbol(std::shared_ptr<ParseTreeSymbol> node, ParseTreeTraverser* t) {
    addAt(self(t), *node, "Symbol Node found in constant constructor");
}

// Returning false keeps the traversal out of the operands, so nothing below this node reaches the
// array.
bool visitBinary(bool, std::shared_ptr<ParseTreeBinary> node, ParseTreeTraverser* tr) {
    TConstTraverser* t = self(tr);
    if (node->getQualifier() == EvqConst) {
        addAt(t, *node, "Binary Node found in constant constructor");
    } else {
        addAt(t, *node, "'constructor' : assigning non-constant to " + t->constructorType.getCompleteString());
        t->failed = true;
    }
    return false;
}

// Any unary node that is still in the tree fails the constructor, even one over a constant
// operand: its value is not computed here.
bool visitUnary(bool, std::shared_ptr<ParseTreeUnary> node, ParseTreeTraverser* tr) {
    TConstTraverser* t = self(tr);
    addAt(t, *node, nonConstantText(t));
    t->failed = true;
    return false;
}

bool visitSelection(bool, std::shared_ptr<ParseTreeSelection> node, ParseTreeTraverser* tr) {
    addAt(self(tr), *node, "Selection Node found in constant constructor");
    self(tr)->failed = true;
    return false;
}

bool visitLoop(bool, std::shared_ptr<ParseTreeLoop> node, ParseTreeTraverser* tr) {
    addAt(self(tr), *node, "Loop Node found in constant constructor");
    self(tr)->failed = true;
    return false;
}

bool visitBranch(bool, std::shared_ptr<ParseTreeBranch> node, ParseTreeTraverser* tr) {
    addAt(self(tr), *node, "Branch Node found in constant constructor");
    self(tr)->failed = true;
    return false;
}

// Walks the children itself and returns false each time, since a true answer would have the
// traverser visit them a second time. Calls other than constructors and tuples are refused as
// non-constant.
bool visitAggregate(bool, std::shared_ptr<ParseTreeAggregate> node, ParseTreeTraverser* tr) {
    TConstTraverser* t = self(tr);
    if (!node->isConstructor() && node->getOp() != EOpExpressionTuple) {
        addAt(t, *node, nonConstantText(t));
        t->failed = true;
        return false;
    }
    const auto& children = node->getSequence();
    // An argument list with no entries fails without a diagnostic.
    if (children.empty()) {
        t->failed = true;
        return false;
    }
    // A sole constant argument fills the whole constructor instead of being copied once. In
    // vec4(vec2(1.0), 2.0, 3.0), the inner vec2 spreads 1.0 over two elements, then the outer
    // arguments fill the other two.
    const bool spread = children.size() == 1 && getAsConstantUnion(children[0]) != nullptr;
    if (spread) {
        t->singleConstantArgument = true;
        t->constructorSize = node->getType().getObjectSize();
        if (node->isMatrix()) {
            t->isMatrixConstructor = true;
            t->matrixOrder = node->getNominalSize();
        }
    }
    for (const auto& child : children) {
        if (node->getOp() == EOpExpressionTuple) t->nextIndex = 0;
        if (child) child->traverse(t);
    }
    // The spread settings belong to this one aggregate. Left in place, they would make the
    // constants that follow it in an enclosing constructor spread as well.
    if (spread) {
        t->singleConstantArgument = false;
        t->isMatrixConstructor = false;
        t->constructorSize = 0;
        t->matrixOrder = 0;
    }
    return false;
}

// Writes from nextIndex onward and advances it by the number of elements written, which is how
// consecutive arguments end up side by side in the array.
void visitConstantUnion(std::shared_ptr<ParseTreeConstantUnion> node, ParseTreeTraverser* tr) {
    TConstTraverser* t = self(tr);
    if (!t->unionArray || !node->getUnionArrayPointer()) return;
    ConstUnionArray& out = *t->unionArray;
    const ConstUnionArray& in = *node->getUnionArrayPointer();
    // Never write past the array the caller made, whatever the type claims.
    const int32_t total = std::min<int64_t>(t->constructorType.getObjectSize(), int64_t(out.size()));
    // Arguments beyond the last element are ignored without a diagnostic.
    if (t->nextIndex >= total) return;
    const int32_t size = std::min<int64_t>(node->getType().getObjectSize(), int64_t(in.size()));
    if (!t->singleConstantArgument) {
        // Plain arguments are copied whole until the array is full: for a three-element type, (1,
        // 2) followed by (3, 4) gives {1, 2, 3}.
        for (int32_t k = 0; k < size && t->nextIndex < total; ++k) out[t->nextIndex++] = in[k];
        return;
    }
    if (in.empty()) return;
    const int32_t start = t->nextIndex;
    std::size_t k = 0;
    // The sum is taken in 64 bits so that a large constructorSize cannot overflow it.
    for (int32_t i = start; i < int64_t(start) + t->constructorSize && i < total; ++i) {
        // Diagonal elements of a column-major matrix lie matrixOrder + 1 apart. For order 2 and
        // the scalar 5.0, offsets 0 and 3 receive 5.0 and offsets 1 and 2 receive zero.
        if (t->isMatrixConstructor && i != start && (i - start) % (t->matrixOrder + 1) != 0) {
            out[i].setFConst(0.0f);
        } else {
            // An argument shorter than the constructor lends zeros past its end.
            if (k < in.size())
                out[i] = in[k];
            else
                out[i].setBits(0, in[0].getType());
        }
        ++t->nextIndex;
        // A scalar argument keeps k at 0 and is repeated; a longer one advances with each output
        // element, so a vec3 built from a vec4 takes its first three.
        if (size > 1) ++k;
    }
}

}  // namespace

// The array is filled in place through the shared pointer, so the caller sees the result in its
// own array. Elements written before a failure stay there, hence the contents count only when
// false is returned.
bool foldConstantConstructor(const ParseTreeNodePtr& root, ConstUnionArrayPtr unionArray,
                             const TType& constructorType, bool singleConstantArgument, Diagnostics& messages) {
    if (!root) return false;
    TConstTraverser traverser(std::move(unionArray), constructorType, singleConstantArgument, messages);
    traverser.visitSymbol = visitSymbol;
    traverser.visitConstantUnion = visitConstantUnion;
    traverser.visitBinary = visitBinary;
    traverser.visitUnary = visitUnary;
    traverser.visitSelection = visitSelection;
    traverser.visitAggregate = visitAggregate;
    traverser.visitLoop = visitLoop;
    traverser.visitBranch = visitBranch;
    root->traverse(&traverser);
    return traverser.failed;
}

}  // namespace Qor::Kernforge
