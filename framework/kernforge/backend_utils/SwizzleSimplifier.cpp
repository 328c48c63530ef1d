/*
 * For each assignment visited, the component indices of a target swizzle are read and checked, and
 * nothing changes if they already ascend. Otherwise the target's constants are overwritten in
 * sorted order and the right side is wrapped in a new swizzle that undoes the reordering.
 */
#include "framework/kernforge/backend_utils/SwizzleSimplifier.h"

#include <algorithm>
#include <vector>

#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

namespace {

// Relies on the order of the BasicOperator enumeration: the assignment operators must lie between
// EOpAssign and EOpDivAssign, with no other operator among them.
bool isAssignment(BasicOperator op) { return op >= EOpAssign && op <= EOpDivAssign; }

// The component constants of a swizzle's component list, checked for the tree's form.
std::vector<std::shared_ptr<ParseTreeConstantUnion>> componentNodes(const std::shared_ptr<ParseTreeBinary>& swizzle) {
    // Holds the tree's own nodes, not copies, so a write through them changes the swizzle itself.
    std::vector<std::shared_ptr<ParseTreeConstantUnion>> nodes;
    auto list = getAsAggregate(swizzle->getRight());
    QOR_CHECK(list != nullptr, "pComponents");
    for (const ParseTreeNodePtr& child : list->getSequence()) {
        auto constant = getAsConstantUnion(child);
        QOR_CHECK(constant != nullptr, "pConstant");
        QOR_CHECK(constant->getType().getObjectSize() == 1, "pConstant->getType().getObjectSize() == 1");
        const ConstUnionArrayPtr& values = constant->getUnionArrayPointer();
        QOR_CHECK(values != nullptr && !values->empty() && (*values)[0].getType() == EbtInt,
                  "(*pUnion)[ 0 ].getType() == Qor::Kernforge::EbtInt");
        // A component index outside x..w would index past the tables below.
        QOR_CHECK((*values)[0].getIConst() >= 0 && (*values)[0].getIConst() <= 3, "index >= 0 && index <= 3");
        nodes.push_back(constant);
    }
    return nodes;
}

// The comparison is strict, and a single index is ascending by itself.
bool isAscending(const std::shared_ptr<ParseTreeBinary>& binary, const std::vector<int32_t>& indices) {
    QOR_CHECK(binary != nullptr, "pBinary");
    QOR_CHECK(binary->getOp() == EOpVectorSwizzle, "pBinary->getOp() == Qor::Kernforge::EOpVectorSwizzle");
    for (std::size_t i = 1; i < indices.size(); ++i)
        if (indices[i - 1] >= indices[i]) return false;
    return true;
}

std::shared_ptr<ParseTreeConstantUnion> intConstant(int32_t value) {
    auto values = createConstUnionArray(1);
    (*values)[0].setIConst(value);
    return ParseTreeConstantUnion::create(values, TType(EbtInt));
}

}  // namespace

bool SwizzleSimplifier::onVisitBinary(bool, std::shared_ptr<ParseTreeBinary> assignment) {
    // Returning true lets the walk go on below this node, where further assignments may sit.
    if (!isAssignment(assignment->getOp())) return true;
    auto target = getAsBinary(assignment->getLeft());
    if (!target || target->getOp() != EOpVectorSwizzle) return true;

    const auto nodes = componentNodes(target);
    std::vector<int32_t> indices;
    for (const auto& node : nodes) indices.push_back((*node->getUnionArrayPointer())[0].getIConst());
    if (isAscending(target, indices)) return true;

    const int32_t largest = *std::max_element(indices.begin(), indices.end());
    // Both tables are indexed by component, with -1 for a component that is not written. For v.zx
    // = e the indices are 2, 0 and the largest is 2, so sorted becomes 0, -1, 2 and position
    // becomes 1, -1, 0.
    std::vector<int32_t> sorted(std::size_t(largest) + 1, -1);
    std::vector<int32_t> position(std::size_t(largest) + 1, -1);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        sorted[std::size_t(indices[i])] = indices[i];
        position[std::size_t(indices[i])] = int32_t(i);
    }

    // The target lists its components in ascending order.
    std::size_t k = 0;
    // In the example the first constant becomes 0 and the second 2, which makes the target v.xz.
    // The old order now survives only in position.
    for (int32_t c : sorted) {
        if (c < 0) continue;
        (*nodes[k]->getUnionArrayPointer())[0].setIConst(c);
        ++k;
    }
    // The value is swizzled so that each component gets what it got before.
    auto components = ParseTreeAggregate::create(EOpSequence);
    // Skipping the gaps in position leaves 1, 0 in the example, so the value becomes e.yx: x still
    // gets e.y and z still gets e.x.
    for (std::size_t c = 0; c < position.size(); ++c)
        if (position[c] >= 0) components->getSequence().push_back(intConstant(position[c]));
    auto value = ParseTreeBinary::create(EOpVectorSwizzle);
    // The old right side has to be taken into the new swizzle before setRight replaces it in the
    // assignment.
    value->setLeft(assignment->getRight());
    value->setRight(components);
    assignment->setRight(value);
    return true;
}

}  // namespace Qor::Kernforge
