// How deeply statements and expressions nest, and the release of a tree that nests too deeply.
// The compiler walks parse trees, IR blocks and flow graphs recursively (analysis, conversion,
// the back ends, the driver of the GPU's own compiler); the front end refuses a kernel that
// nests deeper than kMaxNestingDepth levels, so none of those walks outgrows a thread's stack.
// Both operations here keep their own stack and work on trees of any depth.
#pragma once

#include <cstdint>
#include <string>

#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Kernforge {

// Levels of nesting a kernel may use: a statement inside an if or a loop, and an operand
// inside an operation or a call, are each one level deeper than what holds them. A block (a
// statement list in braces) is no level of its own.
inline constexpr int32_t kMaxNestingDepth = 1000;
// The parse itself counts the ifs and loops open around each token, and ends past
// kMaxNestingDepth of them; it counts the blocks apart and ends past kMaxBlockNesting of them
// (each block is a scope the parse searches and a level of every recursive walk).
inline constexpr int32_t kMaxBlockNesting = 2 * kMaxNestingDepth;

// The reason of the refusal: "statements and expressions nested deeper than 1000 levels".
std::string nestingTooDeepReason();

// The kernel line at which the tree first (depth first, children in order) reaches a node more
// than `limit` levels below the root (the root is level 0; an EOpSequence aggregate stands at
// its parent's level): the node's own line, else the line of its nearest ancestor that has
// one, 0 when none on the way has a line; -1 when the tree is not that deep.
int32_t lineDeeperThan(const ParseTreeNodePtr& root, int32_t limit);

// Cuts every link between the nodes of the tree, so that the last owner of any node releases
// it without descending into a chain of children. Nodes still owned elsewhere survive without
// their children.
void releaseParseTree(ParseTreeNodePtr root);

}  // namespace Qor::Kernforge
