// Gives every swizzle of a computed value a variable of its own before GLSL is written: in each
// statement list, a statement holding such a swizzle gets a statement before it that assigns
// the swizzled value to a fresh local "pre_swizzled_val", the swizzle then reads that local,
// and when the statement also increments or decrements, a statement after it copies the local
// back into the value's expression. The tree is rewritten in place.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Kernforge {

class Kernel;

// Rewrites the kernel's per-pixel functions tree; the temporaries take ids from the tree's next
// free symbol id on. Returns the next id after the last temporary.
int32_t extractSwizzleTemporaries(const std::shared_ptr<Kernel>& kernel);

// The recursive rewrite below node (nothing for an empty node); nextId is the id the next
// temporary takes and grows with every temporary made.
void rewriteSwizzleTemporaries(int32_t& nextId, const ParseTreeNodePtr& node);

// A new temporary (the operand's type as a local) with id nextId (which then grows), and the
// assignment of the operand to it.
std::shared_ptr<ParseTreeBinary> makeSwizzleTemporary(int32_t& nextId, const ParseTreeTypedPtr& operand);

// A new EOpAssign node with the two children and the left child's type.
std::shared_ptr<ParseTreeBinary> makeAssignment(const ParseTreeTypedPtr& left, const ParseTreeTypedPtr& right);

// Whether the statement holds an increment or decrement.
bool hasIncrementOrDecrement(const ParseTreeNodePtr& statement);

}  // namespace Qor::Kernforge
