// Two rewrites of a kernel's per-pixel tree (the back end's own copy) before its GLSL is
// written, so that the GPU's compiler gets what the kernel means in a form it compiles in
// linear time and memory. Both walk the tree with a stack of their own, never by recursion.
#pragma once

#include <cstdint>

#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Kernforge {

// The kernel language evaluates both operands of && and ||; GLSL's && and || skip the second
// when the first decides. Wherever the second operand changes state (an assignment, an
// increment or decrement, a call with an out or inout parameter or of a kernel function that
// writes a global, itself or through a function it calls), `a && b` becomes all(bvec2(a, b))
// and `a || b` any(bvec2(a, b)): a constructor evaluates its arguments in order, each once. A
// call of a function that only reads its parameters changes nothing and may be skipped.
void evaluateBothLogicalOperands(const ParseTreeNodePtr& root);

// Chains of one operator (a + b - c + ..., a * b * ...) of more than kChainSplitLength links
// are computed in statements of kChainPieceLinks links each ahead of the statement that holds
// them, in a fresh local "_chain" assigned again by every piece ("_chain = a + ... ;
// _chain = _chain + ... ;"): the GPU's compiler folds the constants of one long expression
// with a cost that grows with the square of its length or worse (2,000 terms took 1 GB, a
// chain of constants and variables 500 terms 1.3 GB), and would graft a temporary assigned
// once back into its single use. A chain is computed ahead of an expression statement, the
// test of an if or a returned value when it reads nothing that the statement changes before
// it (a variable assigned, incremented or passed as an out or inout argument; after a call of
// a function that writes a global, any global or user function) and, when the chain itself
// changes state, when nothing is read before it either and it is evaluated for every value of
// what comes before it; the pieces keep the order of the chain. What stays (a loop's test or
// step, a chain that could not move) is written whole when its terms are variables (the
// driver's cost then grows with its length), and refused when it is longer than
// kLongestUnsplitChain links and a term is a constant, with InternalException "Kernel
// expression chains N operations at line L, more than the 256 the GPU path writes in one piece
// where it cannot compute them in statements first (a loop's test or step, or a chain that
// must keep its place after what the same statement changes or reads before it)".
inline constexpr int32_t kChainSplitLength = 64;
inline constexpr int32_t kChainPieceLinks = 16;
inline constexpr int32_t kLongestUnsplitChain = 256;
void splitLongChains(const ParseTreeNodePtr& root, int32_t nextFreeSymbolId);

}  // namespace Qor::Kernforge
