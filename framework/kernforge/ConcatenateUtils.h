// Small parse-tree traversers and sequence transforms of kernel concatenation and the prepend
// operations (and of the GLSL outputs rewrite). Each traverser walks its tree in its
// constructor, pre-order and left to right, always into the children; afterwards it only
// answers what it met. They change the tree in place: nodes are shared, and a change is seen by
// every tree that holds the node.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/kernforge/common/TType.h"
#include "framework/kernforge/common/TypeQualifier.h"
#include "framework/kernforge/parse_tree/ParseTreeNode.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

// The qualifier sets the rename and retype walks take (qualifier values as ints).
using QualifierSet = std::set<int32_t>;

// Adds newID_ to the id of every symbol under the root. An addition that does not make the id
// larger (a non-positive amount, or an overflow) is refused; symbols changed before keep their
// new ids.
class TraverseAndChangeVariableID : public ParseTreeTraverser {
public:
    TraverseAndChangeVariableID(const ParseTreeNodePtr& root, int32_t newID);
    ~TraverseAndChangeVariableID() override = default;

    int32_t newID_;

private:
    static void visitSymbolNode(std::shared_ptr<ParseTreeSymbol> symbol, ParseTreeTraverser* traverser);
};

// Whether some symbol under the root bears exactly one of the names.
class TraverseAndFindVariable : public ParseTreeTraverser {
public:
    TraverseAndFindVariable(const ParseTreeNodePtr& root, std::vector<std::string> names);
    ~TraverseAndFindVariable() override = default;

    bool found() const { return found_; }

private:
    static void visitSymbolNode(std::shared_ptr<ParseTreeSymbol> symbol, ParseTreeTraverser* traverser);

    std::vector<std::string> names_;
    bool found_ = false;
};

// The largest symbol id of a tree (0 when none is larger), and for each of the given names the
// id of the first symbol met with that name and the given qualifier (pre-order, left to right).
class VariableIdTraverser : public ParseTreeTraverser {
public:
    explicit VariableIdTraverser(const ParseTreeNodePtr& root) : VariableIdTraverser(root, {}, EvqLocal) {}
    VariableIdTraverser(const ParseTreeNodePtr& root, std::set<std::string> names, TypeQualifier qualifier)
        : names_(std::move(names)), qualifier_(qualifier) {
        visitSymbol = &VariableIdTraverser::visitSymbolNode;
        if (root) root->traverse(this);
    }
    ~VariableIdTraverser() override = default;

    // The largest symbol id met, at least 0.
    int32_t get() const { return variableId_; }
    int32_t variableId() const { return variableId_; }
    // Name to id of the listed names met on a symbol of the qualifier.
    const std::map<std::string, int32_t>& ids() const { return ids_; }

private:
    static void visitSymbolNode(std::shared_ptr<ParseTreeSymbol> symbol, ParseTreeTraverser* traverser) {
        auto* self = dynamic_cast<VariableIdTraverser*>(traverser);
        QOR_CHECK(self != nullptr, "pVIT");
        if (symbol->getId() > self->variableId_) self->variableId_ = symbol->getId();
        if (!self->names_.empty() && symbol->getQualifier() == self->qualifier_ &&
            self->names_.count(symbol->getName()))
            self->ids_.emplace(symbol->getName(), symbol->getId());
    }

    int32_t variableId_ = 0;
    std::set<std::string> names_;
    TypeQualifier qualifier_;
    std::map<std::string, int32_t> ids_;
};

// Rename mode: appends the suffix to every symbol whose qualifier is in the set, and inserts it
// before the first "(" of every function call's name (so a call keeps matching a definition
// that got the same suffix). Retype mode: every symbol whose qualifier is in the set gets the
// type and the name; lastModified is the last of them. The set belongs to the caller and must
// outlive the constructor.
class TraverseAndModify : public ParseTreeTraverser {
public:
    // Rename mode.
    TraverseAndModify(const ParseTreeNodePtr& root, const QualifierSet* qualifiers, std::string suffix);
    // Retype mode.
    TraverseAndModify(const ParseTreeNodePtr& root, const QualifierSet* qualifiers, std::string newName,
                      const TType& type);
    ~TraverseAndModify() override = default;

    // The last symbol changed in retype mode; empty when none was.
    const std::shared_ptr<ParseTreeSymbol>& lastModified() const { return lastModified_; }

private:
    static void visitSymbolNode(std::shared_ptr<ParseTreeSymbol> symbol, ParseTreeTraverser* traverser);
    static bool visitAggregateNode(bool visit, std::shared_ptr<ParseTreeAggregate> node, ParseTreeTraverser* traverser);

    const QualifierSet* qualifiers_;
    std::string text_;
    TType type_;
    bool rename_;
    std::shared_ptr<ParseTreeSymbol> lastModified_;
};

// Replaces the sampling calls (sampleLinear, sampleNearest) that stand as an operand of a binary
// node, as a branch of a selection, or as the expression of a return. The right operand is
// handled before the left, the true branch before the false. Calls anywhere else (arguments,
// unary operands, constructors) stay, and a replaced call's own arguments are not walked.
// Replace-by-node mode puts the one given node in every place. Fresh-variable mode puts a new
// symbol in each place: "_prependVar", then "_prependVar1", "_prependVar2" ..., with ids
// firstId, firstId + 1 ... and the given type, and lists the pairs.
class TraverseAndReplace : public ParseTreeTraverser {
public:
    // Replace-by-node mode.
    TraverseAndReplace(const ParseTreeNodePtr& root, ParseTreeTypedPtr replacement);
    // Fresh-variable mode.
    TraverseAndReplace(const ParseTreeNodePtr& root, const TType& type, int32_t firstId);
    ~TraverseAndReplace() override = default;

    // The calls replaced, in order of replacement, and the symbols put in their places.
    const std::vector<ParseTreeTypedPtr>& calledSamplingFunctions() const { return calledSamplingFunctions_; }
    const std::vector<std::shared_ptr<ParseTreeSymbol>>& replacedSymbolNodes() const { return replacedSymbolNodes_; }

private:
    static bool visitBinaryNode(bool visit, std::shared_ptr<ParseTreeBinary> node, ParseTreeTraverser* traverser);
    static bool visitSelectionNode(bool visit, std::shared_ptr<ParseTreeSelection> node, ParseTreeTraverser* traverser);
    static bool visitBranchNode(bool visit, std::shared_ptr<ParseTreeBranch> node, ParseTreeTraverser* traverser);
    static TraverseAndReplace& of(ParseTreeTraverser* traverser);
    void start(const ParseTreeNodePtr& root);
    // The node to put in the place of the call.
    ParseTreeTypedPtr replace(const ParseTreeTypedPtr& call);

    ParseTreeTypedPtr replacement_;
    bool freshVariables_;
    TType type_;
    int32_t counter_ = 0;
    int32_t firstId_ = 0;
    std::vector<ParseTreeTypedPtr> calledSamplingFunctions_;
    std::vector<std::shared_ptr<ParseTreeSymbol>> replacedSymbolNodes_;
};

// ---- predicates ------------------------------------------------------------------------------

// The node is an aggregate of the operator.
bool hasOperator(const ParseTreeNodePtr& node, BasicOperator op);
// The node is an aggregate of operator EOpSampleLinear or EOpSampleNearest.
bool isSamplingCall(const ParseTreeNodePtr& node);
// Some node under this one (itself included) is a sampleNearest or sampleLinear.
bool containsSampling(const ParseTreeNodePtr& node);

// ---- sequence transforms: each changes the node in place and hands the same node on ----------

// An aggregate of the operator gets the suffix before the first "(" of its name.
ParseTreeNodePtr suffixFunctionName(const ParseTreeNodePtr& node, const std::string& suffix, BasicOperator op);
// Every symbol id under the node grows by the offset.
ParseTreeNodePtr shiftVariableIds(const ParseTreeNodePtr& node, int32_t offset);
// The rename walk over the node.
ParseTreeNodePtr renameInNode(const ParseTreeNodePtr& node, const std::string& suffix, const QualifierSet* qualifiers);
// A function or kernel-function definition that samples has every sampling call in a
// replaceable place replaced by the node; other nodes are left alone.
ParseTreeNodePtr replaceSamplingInFunction(const ParseTreeNodePtr& node, const ParseTreeTypedPtr& replacement);

// The name with the suffix inserted before its first "("; a name without one is refused
// ("n != -1").
std::string insertBeforeParenthesis(const std::string& name, const std::string& suffix);

}  // namespace Qor::Kernforge
