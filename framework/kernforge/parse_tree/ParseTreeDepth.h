// How deeply statements and expressions nest, and the release of a tree that nests too deeply.
// The front end refuses a kernel whose statements or expressions nest deeper than
// kMaxNestingDepth levels. The compiler's own walks (analysis, conversion, the back ends) keep
// their steps on lists rather than on the stack and take any depth, but what they hand on does
// not: the GPU driver's compiler and the JIT's dominator tree walk by recursion. A chain of one
// operator (a + b - c + ..., a * b * ..., a && b && ...) is as flat as it is written: the parse
// tree holds it as a chain of left operands, which stands at one level. The operations here
// keep their own stack and work on trees of any depth.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Kernforge {

// Levels of nesting a kernel may use, counted apart for statements and for expressions: an if
// or a loop inside an if or a loop is one statement level deeper than what holds it (a block,
// a statement list in braces, is no level of its own); an operand inside an operation or a
// call is one expression level deeper (the expression a statement holds is level 1), except
// the left operand that continues its operation's chain.
inline constexpr int32_t kMaxNestingDepth = 1000;
// The parse itself counts the ifs and loops open around each token, and ends past
// kMaxNestingDepth of them; it counts the blocks apart and ends past kMaxBlockNesting of them
// (each block is a scope the parse searches).
inline constexpr int32_t kMaxBlockNesting = 2 * kMaxNestingDepth;

enum class Nesting { Statements, Expressions, Blocks };

// The reason of a refusal: "statements nested deeper than 1000 levels", "expressions nested
// deeper than 1000 levels", "blocks nested deeper than 2000 levels".
std::string nestingTooDeepReason(Nesting what);

// Whether `left`, the left operand of `parent`, continues the chain of its operator: both are
// additions and subtractions, both multiplications and divisions (of any shapes), or both the
// same logical operator.
bool continuesChain(const ParseTreeBinary& parent, const ParseTreeNode* left);

// Where a tree first (depth first, children in order) nests deeper than `limit` levels: what
// went too deep, and the line of that node, else of its nearest ancestor that has one (0 when
// none on the way has a line). Empty when the tree keeps within the limit.
struct NestingTooDeep {
    Nesting what;
    int32_t line;
};
std::optional<NestingTooDeep> nestingDeeperThan(const ParseTreeNodePtr& root, int32_t limit = kMaxNestingDepth);

// Cuts every link between the nodes of the tree, so that the last owner of any node releases
// it without descending into a chain of children. Nodes still owned elsewhere survive without
// their children.
void releaseParseTree(ParseTreeNodePtr root);

}  // namespace Qor::Kernforge
