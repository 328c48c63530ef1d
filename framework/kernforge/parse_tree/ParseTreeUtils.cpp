/*
 * Narrows parse-tree nodes to their classes, gives operand counts of operators, tells whether an
 * expression may have side effects, and turns constant nodes into named parameters. The
 * side-effect check uses the narrowing helpers to find out what each part is and queues its
 * operands until one part decides the answer or none is left. The parameter conversion goes by the
 * constant's type, first matrix, then vector, then scalar, and copies the elements into a value of
 * matching shape. Nothing is kept between calls, and shapes or operators that have no case end in
 * QOR_THROW.
 */
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"

#include <iterator>
#include <vector>

#include "framework/kernforge/backend_utils/SyntaxTreeWalker.h"

#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor::Kernforge {

// Like the helpers below, returns null when the node is empty or of another class, and otherwise a
// pointer that shares ownership with the argument. Callers can therefore test the result directly.
std::shared_ptr<ParseTreeTyped> getAsTyped(const ParseTreeNodePtr& n) {
    return std::dynamic_pointer_cast<ParseTreeTyped>(n);
}
std::shared_ptr<ParseTreeConstantUnion> getAsConstantUnion(const ParseTreeNodePtr& n) {
    return std::dynamic_pointer_cast<ParseTreeConstantUnion>(n);
}
std::shared_ptr<ParseTreeAggregate> getAsAggregate(const ParseTreeNodePtr& n) {
    return std::dynamic_pointer_cast<ParseTreeAggregate>(n);
}
std::shared_ptr<ParseTreeBinary> getAsBinary(const ParseTreeNodePtr& n) {
    return std::dynamic_pointer_cast<ParseTreeBinary>(n);
}
std::shared_ptr<ParseTreeUnary> getAsUnary(const ParseTreeNodePtr& n) {
    return std::dynamic_pointer_cast<ParseTreeUnary>(n);
}
std::shared_ptr<ParseTreeSelection> getAsSelection(const ParseTreeNodePtr& n) {
    return std::dynamic_pointer_cast<ParseTreeSelection>(n);
}
std::shared_ptr<ParseTreeSymbol> getAsSymbol(const ParseTreeNodePtr& n) {
    return std::dynamic_pointer_cast<ParseTreeSymbol>(n);
}
std::shared_ptr<ParseTreeLoop> getAsLoop(const ParseTreeNodePtr& n) {
    return std::dynamic_pointer_cast<ParseTreeLoop>(n);
}
std::shared_ptr<ParseTreeBranch> getAsBranch(const ParseTreeNodePtr& n) {
    return std::dynamic_pointer_cast<ParseTreeBranch>(n);
}

// The ranges include both ends and follow the order of the BasicOperator values, so a new operator
// inserted within one of them silently takes on its count.
unsigned int getNumberOfOperands(BasicOperator op) {
    if (op >= EOpNegative && op <= EOpConvFloatVToRegion) return 1;
    if (op >= EOpRadians && op <= EOpFract) return 1;
    if (op == EOpLength || op == EOpNormalize || op == EOpAny || op == EOpAll) return 1;
    if (op >= EOpAdd && op <= EOpLogicalAnd) return 2;
    if (op == EOpMin || op == EOpMax || op == EOpStep || op == EOpDistance || op == EOpDot || op == EOpCross) return 2;
    if (op == EOpClamp || op == EOpMix || op == EOpSmoothStep) return 3;
    // An operator with no listed count is refused here, so callers never get a made-up number.
    QOR_THROW("false");
}


// The parts are looked at on a list of their own, in the order of a recursive walk, so an
// expression of any depth needs no stack depth.
bool isSideEffecting(const std::shared_ptr<ParseTreeTyped>& expression) {
    struct Part {
        ParseTreeTypedPtr node;
        bool argument;  // an empty argument of a call-like aggregate counts as a side effect
    };
    // The root is not marked as an argument, so an empty expression fails the check below and is
    // not reported as a side effect.
    std::vector<Part> pending{{expression, false}};
    // Collects the operands of one part in reading order; it lives outside the loop so that its
    // storage is reused.
    std::vector<Part> parts;
    while (!pending.empty()) {
        const Part part = std::move(pending.back());
        pending.pop_back();
        // Must come before the check, which would otherwise reject the empty argument. Arguments
        // that are not typed nodes, such as a loop, arrive here as empty too.
        if (!part.node && part.argument) return true;
        // Any other missing operand is a malformed tree, for example a unary without operand or a
        // non-void selection lacking a block.
        QOR_CHECK(part.node != nullptr, "pExpression");
        parts.clear();
        if (auto unary = getAsUnary(part.node)) {
            const BasicOperator op = unary->getOp();
            if (op == EOpPostIncrement || op == EOpPostDecrement || op == EOpPreIncrement || op == EOpPreDecrement)
                return true;
            parts.push_back({unary->getOperand(), false});
        } else if (auto binary = getAsBinary(part.node)) {
            // Handles a run of left-nested binaries in one step. For (a + b) + c, the last chain
            // entry is a + b: its left operand a is queued first, then going backwards b and c.
            const auto chain = leftChain(binary, anyBinary);
            for (const auto& node : chain)
                if (node->getOp() >= EOpAssign && node->getOp() <= EOpDivAssign) return true;
            parts.push_back({chain.back()->getLeft(), false});
            for (auto node = chain.rbegin(); node != chain.rend(); ++node) parts.push_back({(*node)->getRight(), false});
        } else if (auto selection = getAsSelection(part.node)) {
            // A void selection yields no value, so it counts as a side effect without a look at
            // its blocks.
            if (selection->getBasicType() == EbtVoid) return true;
            parts.push_back({selection->getCondition(), false});
            parts.push_back({getAsTyped(selection->getTrueBlock()), false});
            parts.push_back({getAsTyped(selection->getFalseBlock()), false});
        } else if (auto aggregate = getAsAggregate(part.node)) {
            const BasicOperator op = aggregate->getOp();
            // The called function is not examined, so a call counts as a side effect whatever it
            // does.
            if (op == EOpFunctionCall) return true;
            // Only intrinsics and constructors have no effect of their own; for them the arguments
            // decide.
            if (!SyntaxTreeWalker::isIntrinsicOperator(op) && !aggregate->isConstructor()) return true;
            for (const auto& child : aggregate->getSequence()) parts.push_back({getAsTyped(child), true});
        }
        // Added in reverse because the list is taken from its end: the parts a, b go in as b, a
        // and a is examined first. The order matters, since a side effect found early returns
        // before a missing operand further on can fail the check.
        pending.insert(pending.end(), std::make_move_iterator(parts.rbegin()), std::make_move_iterator(parts.rend()));
    }
    // Symbols and constants match none of the cases and add no parts, so an expression built only
    // from them ends up here.
    return false;
}

namespace {

template <typename T>
std::shared_ptr<Tidewire::ParameterBase> makeParameter(const T& value, const std::string& name) {
    return Tidewire::Parameter<T>::create(value, QorString(name.c_str(), name.size()));
}

// Copies the elements one after the other without transposing: float3x3 takes elements 0 to 8 into
// the same flat positions.
template <typename Matrix>
std::shared_ptr<Tidewire::ParameterBase> matrixParameter(const ConstUnionArray& a, const std::string& name) {
    Matrix m;
    float* out = m.begin();
    for (int i = 0; i < Matrix::kSize * Matrix::kSize; ++i) out[i] = a.at(i).getFConst();
    return makeParameter(m, name);
}

// The count n must equal the width of Vec, as the loop neither checks it nor fills further
// components. The reader decides which member of an element is used.
template <typename Vec, typename Read>
std::shared_ptr<Tidewire::ParameterBase> vectorParameter(const ConstUnionArray& a, int n, const std::string& name,
                                                         Read read) {
    Vec v;
    for (int i = 0; i < n; ++i) v[i] = read(a.at(i));
    return makeParameter(v, name);
}

}  // namespace

std::shared_ptr<Tidewire::ParameterBase> createParameter(const std::string& name,
                                                         const std::shared_ptr<ParseTreeConstantUnion>& value) {
    QOR_CHECK(value != nullptr && value->getUnionArrayPointer() != nullptr, "pValue");
    const ConstUnionArray& a = *value->getUnionArrayPointer();
    const TType type = value->getType();
    const int n = type.getNominalSize();
    // The elements hold at least the type's components; anything less is a broken node.
    QOR_CHECK(a.size() >= std::size_t(std::max(1, type.getInstanceSize())), "false");
    // Each reader fetches one kind of value without converting, so the choice between them has to
    // follow the basic type.
    auto f = [](const constUnion& c) { return c.getFConst(); };
    auto i = [](const constUnion& c) { return c.getIConst(); };
    auto b = [](const constUnion& c) { return c.getBConst(); };
    // Tested before the basic type, so matrix elements are read as floats in each case. Only
    // square sizes 2 to 4 have a parameter type.
    if (type.isMatrix()) {
        switch (n) {
        case 2: return matrixParameter<float2x2>(a, name);
        case 3: return matrixParameter<float3x3>(a, name);
        case 4: return matrixParameter<float4x4>(a, name);
        default: QOR_THROW("false");
        }
    }
    const TBasicType bt = type.getBasicType();
    if (n > 4) QOR_THROW("false");
    // Widths 2 to 4 are vectors; a nominal size of 1 falls through to the scalar cases, which read
    // element 0 only.
    if (n >= 2) {
        if (bt == EbtFloat) {
            if (n == 2) return vectorParameter<float2>(a, n, name, f);
            if (n == 3) return vectorParameter<float3>(a, n, name, f);
            return vectorParameter<float4>(a, n, name, f);
        }
        if (bt == EbtInt) {
            if (n == 2) return vectorParameter<int2>(a, n, name, i);
            if (n == 3) return vectorParameter<int3>(a, n, name, i);
            return vectorParameter<int4>(a, n, name, i);
        }
        if (bt == EbtBool) {
            if (n == 2) return vectorParameter<bool2>(a, n, name, b);
            if (n == 3) return vectorParameter<bool3>(a, n, name, b);
            return vectorParameter<bool4>(a, n, name, b);
        }
        QOR_THROW("false");
    }
    if (bt == EbtFloat) return makeParameter(a.at(0).getFConst(), name);
    // The cast fixes the template argument, so the result is a parameter of int whatever integer
    // type getIConst returns.
    if (bt == EbtInt) return makeParameter(int(a.at(0).getIConst()), name);
    if (bt == EbtBool) return makeParameter(a.at(0).getBConst(), name);
    QOR_THROW("false");
}

}  // namespace Qor::Kernforge
