#include "framework/kernforge/parse_tree/ParseTreeUtils.h"

#include "framework/kernforge/backend_utils/SyntaxTreeWalker.h"

#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor::Kernforge {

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

unsigned int getNumberOfOperands(BasicOperator op) {
    if (op >= EOpNegative && op <= EOpConvFloatVToRegion) return 1;
    if (op >= EOpRadians && op <= EOpFract) return 1;
    if (op == EOpLength || op == EOpNormalize || op == EOpAny || op == EOpAll) return 1;
    if (op >= EOpAdd && op <= EOpLogicalAnd) return 2;
    if (op == EOpMin || op == EOpMax || op == EOpStep || op == EOpDistance || op == EOpDot || op == EOpCross) return 2;
    if (op == EOpClamp || op == EOpMix || op == EOpSmoothStep) return 3;
    QOR_THROW("false");
}


bool isSideEffecting(const std::shared_ptr<ParseTreeTyped>& expression) {
    QOR_CHECK(expression != nullptr, "pExpression");
    if (auto unary = getAsUnary(expression)) {
        const BasicOperator op = unary->getOp();
        if (op == EOpPostIncrement || op == EOpPostDecrement || op == EOpPreIncrement || op == EOpPreDecrement)
            return true;
        return isSideEffecting(unary->getOperand());
    }
    if (auto binary = getAsBinary(expression)) {
        const auto chain = leftChain(binary, anyBinary);
        for (const auto& node : chain)
            if (node->getOp() >= EOpAssign && node->getOp() <= EOpDivAssign) return true;
        if (isSideEffecting(chain.back()->getLeft())) return true;
        for (auto node = chain.rbegin(); node != chain.rend(); ++node)
            if (isSideEffecting((*node)->getRight())) return true;
        return false;
    }
    if (auto selection = getAsSelection(expression)) {
        if (selection->getBasicType() == EbtVoid) return true;
        return isSideEffecting(selection->getCondition()) || isSideEffecting(getAsTyped(selection->getTrueBlock())) ||
               isSideEffecting(getAsTyped(selection->getFalseBlock()));
    }
    if (auto aggregate = getAsAggregate(expression)) {
        const BasicOperator op = aggregate->getOp();
        if (op == EOpFunctionCall) return true;
        if (SyntaxTreeWalker::isIntrinsicOperator(op) || aggregate->isConstructor()) {
            for (const auto& child : aggregate->getSequence()) {
                auto typed = getAsTyped(child);
                if (!typed || isSideEffecting(typed)) return true;
            }
            return false;
        }
        return true;
    }
    return false;
}

namespace {

template <typename T>
std::shared_ptr<Tidewire::ParameterBase> makeParameter(const T& value, const std::string& name) {
    return Tidewire::Parameter<T>::create(value, QorString(name.c_str(), name.size()));
}

template <typename Matrix>
std::shared_ptr<Tidewire::ParameterBase> matrixParameter(const ConstUnionArray& a, const std::string& name) {
    Matrix m;
    float* out = m.begin();
    for (int i = 0; i < Matrix::kSize * Matrix::kSize; ++i) out[i] = a.at(i).getFConst();
    return makeParameter(m, name);
}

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
    auto f = [](const constUnion& c) { return c.getFConst(); };
    auto i = [](const constUnion& c) { return c.getIConst(); };
    auto b = [](const constUnion& c) { return c.getBConst(); };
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
    if (bt == EbtInt) return makeParameter(int(a.at(0).getIConst()), name);
    if (bt == EbtBool) return makeParameter(a.at(0).getBConst(), name);
    QOR_THROW("false");
}

}  // namespace Qor::Kernforge
