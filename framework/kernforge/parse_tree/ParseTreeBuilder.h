// The node-building operations the grammar actions and the parse context call: they check the
// operands, insert conversions, fold constant operations and report what they refuse either
// as a diagnostic or as an empty result.
#pragma once

#include <cstdint>
#include <ostream>
#include <utility>

#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Kernforge {

// The swizzle the parse context read: up to four component offsets (0 to 3) and their count.
struct VectorFields {
    int32_t offsets[4] = {0, 0, 0, 0};
    int32_t num = 0;
};

// The two branches of an if statement, either possibly empty.
using ParseTreeNodePair = std::pair<ParseTreeNodePtr, ParseTreeNodePtr>;

// Holds no state; every operation that can report takes the diagnostics of the kernel being
// parsed. The legal-operation table must have been built (initializeLegalOperations).
class ParseTreeBuilder {
public:
    ParseTreeNodePtr AddSymbol(int32_t id, const std::string& name, const TType& type, TSourceLoc loc) const;
    ParseTreeTypedPtr AddConstantUnion(ConstUnionArrayPtr array, const TType& type, TSourceLoc loc) const;
    ParseTreeTypedPtr AddIndex(BasicOperator op, ParseTreeTypedPtr base, ParseTreeTypedPtr index, TSourceLoc loc) const;
    ParseTreeNodePtr AddSelection(ParseTreeTypedPtr condition, const ParseTreeNodePair& nodes, TSourceLoc loc) const;
    ParseTreeTypedPtr AddSelection(ParseTreeTypedPtr condition, ParseTreeTypedPtr trueExpression,
                                   ParseTreeTypedPtr falseExpression, TSourceLoc loc, Diagnostics& messages) const;
    ParseTreeNodePtr AddLoop(ParseTreeNodePtr body, ParseTreeTypedPtr test, ParseTreeTypedPtr terminal, bool testFirst,
                             TSourceLoc loc) const;
    ParseTreeNodePtr AddBranch(BasicOperator flowOp, ParseTreeTypedPtr expression, TSourceLoc loc) const;
    ParseTreeNodePtr AddBranch(BasicOperator flowOp, TSourceLoc loc) const;
    std::shared_ptr<ParseTreeAggregate> SetAggregateOperator(ParseTreeNodePtr node, BasicOperator op,
                                                             TSourceLoc loc) const;
    std::shared_ptr<ParseTreeAggregate> AppendToAggregate(ParseTreeNodePtr left, ParseTreeNodePtr right,
                                                          TSourceLoc loc) const;
    std::shared_ptr<ParseTreeAggregate> WrapInAggregate(ParseTreeNodePtr node, TSourceLoc loc) const;
    std::shared_ptr<ParseTreeAggregate> AddSwizzle(const VectorFields& fields, TSourceLoc loc) const;
    ParseTreeTypedPtr AddBitwiseOr(ParseTreeTypedPtr left, ParseTreeTypedPtr right, TSourceLoc loc,
                                   Diagnostics& messages) const;
    ParseTreeTypedPtr AddConversion(BasicOperator op, const TType& type, ParseTreeTypedPtr node,
                                    Diagnostics& messages) const;
    ParseTreeTypedPtr PromoteConstantUnion(TBasicType promoteTo, std::shared_ptr<ParseTreeConstantUnion> node,
                                           Diagnostics& messages) const;
    ParseTreeTypedPtr AddBinaryMath(BasicOperator op, ParseTreeTypedPtr left, ParseTreeTypedPtr right, TSourceLoc loc,
                                    Diagnostics& messages) const;
    ParseTreeTypedPtr AddAssign(BasicOperator op, ParseTreeTypedPtr left, ParseTreeTypedPtr right, TSourceLoc loc,
                                Diagnostics& messages) const;
    ParseTreeTypedPtr AddUnaryMath(BasicOperator op, ParseTreeNodePtr operand, TSourceLoc loc,
                                   Diagnostics& messages) const;
    bool IsLegalBinaryOperation(BasicOperator op, const ParseTreeTypedPtr& left, const ParseTreeTypedPtr& right) const;
    // Always true; an EOpNull aggregate root becomes an EOpSequence.
    bool FinishTree(const ParseTreeNodePtr& root) const;
    // A new EOpSequence holding the children of both trees (shared, not cloned).
    std::shared_ptr<ParseTreeAggregate> ConcatenateSequences(const ParseTreeNodePtr& first,
                                                             const ParseTreeNodePtr& second) const;
    // The tree as indented text (see parser/ParseTreeDump.h).
    void outputTree(const ParseTreeNodePtr& root, std::ostream& out, Diagnostics& diagnostics) const;
};

}  // namespace Qor::Kernforge
