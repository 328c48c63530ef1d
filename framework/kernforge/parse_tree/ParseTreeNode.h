// The parse-tree node family: shared nodes without parent links, each made by its class's
// static create function, cloned deeply and walked by a ParseTreeTraverser record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/common/ConstUnion.h"
#include "framework/kernforge/common/TType.h"
#include "framework/kernforge/parse_tree/BasicOperator.h"
#include "framework/kernforge/parser/ErrorWarningInfo.h"
#include "framework/kernforge/parser/SourceLocation.h"

namespace Qor::Kernforge {

// These names are declared ahead because the callback types below take shared pointers to classes
// that are defined only further down.
class ParseTreeNode;
class ParseTreeTyped;
class ParseTreeSymbol;
class ParseTreeConstantUnion;
class ParseTreeOperator;
class ParseTreeUnary;
class ParseTreeBinary;
class ParseTreeAggregate;
class ParseTreeSelection;
class ParseTreeLoop;
class ParseTreeBranch;

using Diagnostics = std::vector<ErrorWarningInfo>;

// The callbacks of one pass over a tree. Passes derive from it, add their state and install
// static functions that cast the traverser back to their own class.
struct ParseTreeTraverser {
    using SymbolVisit = void (*)(std::shared_ptr<ParseTreeSymbol>, ParseTreeTraverser*);
    using ConstantUnionVisit = void (*)(std::shared_ptr<ParseTreeConstantUnion>, ParseTreeTraverser*);
    using BinaryVisit = bool (*)(bool, std::shared_ptr<ParseTreeBinary>, ParseTreeTraverser*);
    using UnaryVisit = bool (*)(bool, std::shared_ptr<ParseTreeUnary>, ParseTreeTraverser*);
    using SelectionVisit = bool (*)(bool, std::shared_ptr<ParseTreeSelection>, ParseTreeTraverser*);
    using AggregateVisit = bool (*)(bool, std::shared_ptr<ParseTreeAggregate>, ParseTreeTraverser*);
    using LoopVisit = bool (*)(bool, std::shared_ptr<ParseTreeLoop>, ParseTreeTraverser*);
    using BranchVisit = bool (*)(bool, std::shared_ptr<ParseTreeBranch>, ParseTreeTraverser*);

    ParseTreeTraverser() = default;
    ParseTreeTraverser(const ParseTreeTraverser&) = default;
    ParseTreeTraverser& operator=(const ParseTreeTraverser&) = default;
    virtual ~ParseTreeTraverser() = default;

    // An empty callback counts as one that returned true, so the walk still goes on to the
    // children. The two leaf callbacks return nothing and run once per leaf, whatever preVisit and
    // postVisit say.
    SymbolVisit visitSymbol = nullptr;
    ConstantUnionVisit visitConstantUnion = nullptr;
    BinaryVisit visitBinary = nullptr;
    UnaryVisit visitUnary = nullptr;
    SelectionVisit visitSelection = nullptr;
    AggregateVisit visitAggregate = nullptr;
    LoopVisit visitLoop = nullptr;
    BranchVisit visitBranch = nullptr;
    // The walk raises this while it is among a node's children and lowers it again before the
    // post-visit, so both visits of a node see the same value. Starting at 0, a binary root is
    // visited at 0 and its symbol operands at 1.
    int32_t depth = 0;
    // With this off, inner nodes get no callback before their children, and so no callback can cut
    // a subtree out of the walk.
    bool preVisit = true;
    // The result of a post-visit callback is ignored, since the children are already done by then.
    bool postVisit = false;
    // Read anew for each child, so it must stay fixed while a node's children are walked. If a
    // callback turned it on after the left operand of a binary, the next place would be 2 - 1 - 1
    // = 0, the left operand again, and the right one would be missed.
    bool rightToLeft = false;
};

// A node must be owned by a shared pointer before it is traversed: the walk obtains the pointer it
// hands to callbacks from shared_from_this, which throws std::bad_weak_ptr for a node nobody
// shares. The create functions of the derived classes take care of this.
class ParseTreeNode : public std::enable_shared_from_this<ParseTreeNode> {
public:
    // The class of the node, for the walks that dispatch on it without casts; Other for a
    // node outside this family, which walks and copies itself.
    enum class Kind { Symbol, ConstantUnion, Unary, Binary, Aggregate, Selection, Loop, Branch, Other };
    // The walk and clone use static_cast on the strength of this value, so an override must name a
    // class the object really is. A wrong value is undefined behaviour, not a failed cast.
    virtual Kind kind() const { return Kind::Other; }

    // ParseTreeNode::clone reads the location here and stores it in each copy through
    // setSourceLoc, which is why the doClone overrides don't carry it.
    virtual TSourceLoc sourceLoc() const { return sourceLoc_; }
    virtual void setSourceLoc(TSourceLoc loc) { sourceLoc_ = loc; }
    // Leaves call their own callback directly, while the inner classes start the shared loop on
    // themselves. That loop calls this method again only for nodes of kind Other.
    virtual void traverse(ParseTreeTraverser* traverser) = 0;
    virtual ~ParseTreeNode() = default;
    // Within this family only ParseTreeBinary overrides this, so symbols and constants add no text
    // to a debug string.
    virtual std::string asDebugString() const { return std::string(); }

    // A deep copy that shares no node and no constant array, with this node's location.
    std::shared_ptr<ParseTreeNode> clone() const;

protected:
    ParseTreeNode() = default;
    // Copies only the location; the copy has no self link until it is shared.
    ParseTreeNode(const ParseTreeNode& other) : std::enable_shared_from_this<ParseTreeNode>(), sourceLoc_(other.sourceLoc_) {}
    // Assignment takes over the location and leaves the target's self link alone, so existing
    // shared pointers to the target stay valid.
    ParseTreeNode& operator=(const ParseTreeNode& other) {
        sourceLoc_ = other.sourceLoc_;
        return *this;
    }

private:
    // A copy of the node alone: an inner node of the family comes without children, which
    // clone copies into it.
    virtual std::shared_ptr<ParseTreeNode> doClone() const = 0;

    TSourceLoc sourceLoc_;
};

using ParseTreeNodePtr = std::shared_ptr<ParseTreeNode>;
using ParseTreeTypedPtr = std::shared_ptr<ParseTreeTyped>;

// Base of the nodes that carry a type. Loops and branches derive from ParseTreeNode directly, so a
// cast to this class yields null for them.
class ParseTreeTyped : public ParseTreeNode {
public:
    virtual void setType(const TType& t) { type_ = t; }
    virtual TType getType() const { return type_; }
    // Gives access to the stored type itself, so a change through the pointer bypasses setType.
    // The pointer is good only as long as the node lives, whereas getType returns an independent
    // copy.
    virtual TType* getTypePointer() { return &type_; }
    virtual TBasicType getBasicType() const { return type_.getBasicType(); }
    virtual TypeQualifier getQualifier() const { return type_.getQualifier(); }
    // createParameter uses this as the width of a vector or the side of a matrix, and
    // getInstanceSize, which getSize returns, as the least number of elements the constant must
    // hold.
    virtual int32_t getNominalSize() const { return type_.getNominalSize(); }
    virtual int32_t getSize() const { return type_.getInstanceSize(); }
    virtual bool isMatrix() const { return type_.isMatrix(); }
    virtual bool isArray() const { return type_.isArray(); }
    virtual bool isVector() const { return type_.isVector(); }
    virtual bool isSampler() const { return type_.isSampler(); }

    const char* getBasicString() const { return type_.getBasicString(); }
    const char* getQualifierString() const { return type_.getQualifierString(); }
    std::string getCompleteString() const { return type_.getCompleteString(); }
    // Hides the base version to give back a typed pointer. The static cast inside holds because
    // doClone of a typed node returns a typed node again, a rule that new subclasses must keep.
    std::shared_ptr<ParseTreeTyped> clone() const;

protected:
    explicit ParseTreeTyped(const TType& t) : type_(t) {}
    ParseTreeTyped(const ParseTreeTyped&) = default;

    TType type_;
};

// Adds an operator code to a typed node. The operands are stored by the derived classes, each in
// its own form.
class ParseTreeOperator : public ParseTreeTyped {
public:
    // Checks the operands and sets the result type; false refuses them. Accepts by default.
    virtual bool promote(Diagnostics& /*messages*/) { return true; }
    BasicOperator getOp() const { return op_; }
    // A range test, so it depends on the order of the BasicOperator values: a constructor operator
    // placed outside these two bounds would not be recognized, and isSideEffecting relies on this
    // answer.
    bool isConstructor() const { return op_ >= EOpConstructInt && op_ <= EOpConstructRegion; }

protected:
    // Without an explicit type the node starts out as float, which stands until promote or setType
    // replaces it.
    explicit ParseTreeOperator(BasicOperator op) : ParseTreeTyped(TType(EbtFloat)), op_(op) {}
    ParseTreeOperator(BasicOperator op, const TType& t) : ParseTreeTyped(t), op_(op) {}

    BasicOperator op_;
};

// A leaf naming a variable by id and name. It has no children, so clone has nothing to fill in
// after doClone.
class ParseTreeSymbol : public ParseTreeTyped {
public:
    Kind kind() const override { return Kind::Symbol; }
    static std::shared_ptr<ParseTreeSymbol> create(int32_t id, const std::string& name, const TType& type);

    void traverse(ParseTreeTraverser* traverser) override;
    virtual int32_t getId() const { return id_; }
    virtual const std::string& getName() const { return name_; }
    void setName(const std::string& name) { name_ = name; }
    // Appends text to the name (kernel concatenation gives the symbols of a kernel a suffix).
    void appendToName(const std::string& text) { name_ += text; }
    // The variable renaming moves ids by an offset.
    void setId(int32_t id) { id_ = id; }

protected:
    ParseTreeSymbol(int32_t id, const std::string& name, const TType& type)
        : ParseTreeTyped(type), id_(id), name_(name) {}

private:
    // The copy keeps the id and the name, but as its own values: a later setId or appendToName on
    // one node does not reach the other.
    std::shared_ptr<ParseTreeNode> doClone() const override;

    int32_t id_;
    std::string name_;
};

// A leaf holding constant elements in a shared array; the type tells how the elements are to be
// read.
class ParseTreeConstantUnion : public ParseTreeTyped {
public:
    Kind kind() const override { return Kind::ConstantUnion; }
    // Takes the array without copying it, so nodes created over the same pointer see each other's
    // element changes. Use clone for independent elements.
    static std::shared_ptr<ParseTreeConstantUnion> create(ConstUnionArrayPtr array, const TType& type);

    void traverse(ParseTreeTraverser* traverser) override;
    // Folds this constant (the left or only operand) with the operator and, for a binary
    // operator, the right constant. Empty when it does not fold; problems go to messages.
    virtual std::shared_ptr<ParseTreeTyped> fold(BasicOperator op, std::shared_ptr<ParseTreeTyped> constantNode,
                                                 Diagnostics& messages, std::shared_ptr<ParseTreeTyped> self);

    // Can be empty: clone passes an empty array on as empty, while createParameter refuses it.
    const ConstUnionArrayPtr& getUnionArrayPointer() const { return unionArray_; }
    void setUnionArrayPointer(ConstUnionArrayPtr array) { unionArray_ = std::move(array); }
    // A new node over a copy of the elements; the location stays unset.
    std::shared_ptr<ParseTreeConstantUnion> clone() const;

    // Copies share the array.
    ParseTreeConstantUnion(const ParseTreeConstantUnion&) = default;
    ParseTreeConstantUnion& operator=(const ParseTreeConstantUnion&) = default;

private:
    ParseTreeConstantUnion(ConstUnionArrayPtr array, const TType& type)
        : ParseTreeTyped(type), unionArray_(std::move(array)) {}
    // Goes through this class's clone, so the elements are copied as well. Called through a base
    // pointer, ParseTreeNode::clone then adds the location.
    std::shared_ptr<ParseTreeNode> doClone() const override;

    ConstUnionArrayPtr unionArray_;
};

class ParseTreeUnary : public ParseTreeOperator {
public:
    Kind kind() const override { return Kind::Unary; }
    static std::shared_ptr<ParseTreeUnary> create(BasicOperator op);
    static std::shared_ptr<ParseTreeUnary> create(BasicOperator op, const TType& type);
    // Hands the operand to a per-thread release list instead of letting it die inside this
    // destructor. Otherwise a long chain of unaries would nest one destructor call per level and
    // could exhaust the stack.
    ~ParseTreeUnary() override;

    void traverse(ParseTreeTraverser* traverser) override;
    bool promote(Diagnostics& messages) override;
    virtual void setOperand(ParseTreeTypedPtr operand) { operand_ = std::move(operand); }
    virtual ParseTreeTypedPtr getOperand() const { return operand_; }

protected:
    using ParseTreeOperator::ParseTreeOperator;

private:
    // Passes on only operator and type; clone sets the operand afterwards through setOperand.
    std::shared_ptr<ParseTreeNode> doClone() const override;

    // May be empty, as it is right after create. The walk and clone skip an empty operand, but
    // isSideEffecting rejects it.
    ParseTreeTypedPtr operand_;
};

class ParseTreeBinary : public ParseTreeOperator {
public:
    Kind kind() const override { return Kind::Binary; }
    static std::shared_ptr<ParseTreeBinary> create(BasicOperator op);
    static std::shared_ptr<ParseTreeBinary> create(BasicOperator op, const TType& type);

    ~ParseTreeBinary() override;

    void traverse(ParseTreeTraverser* traverser) override;
    // Follows left operands in a loop and then writes from the innermost operator outwards, so (a
    // + b) + c gives a, b, c in reading order. Right operands are still written by a nested call.
    std::string asDebugString() const override;
    bool promote(Diagnostics& messages) override;
    virtual void setLeft(ParseTreeTypedPtr n) { left_ = std::move(n); }
    virtual void setRight(ParseTreeTypedPtr n) { right_ = std::move(n); }
    virtual ParseTreeTypedPtr getLeft() const { return left_; }
    virtual ParseTreeTypedPtr getRight() const { return right_; }

protected:
    using ParseTreeOperator::ParseTreeOperator;

private:
    std::shared_ptr<ParseTreeNode> doClone() const override;

    ParseTreeTypedPtr left_;
    ParseTreeTypedPtr right_;
};

class ParseTreeAggregate : public ParseTreeOperator {
public:
    Kind kind() const override { return Kind::Aggregate; }
    // Starts with EOpNull; setOperator can give the node its real operator later.
    static std::shared_ptr<ParseTreeAggregate> create();
    static std::shared_ptr<ParseTreeAggregate> create(BasicOperator op);
    ~ParseTreeAggregate() override;

    void traverse(ParseTreeTraverser* traverser) override;
    virtual void setOperator(BasicOperator op) { op_ = op; }
    // Returns the live list, so children can be edited in place. A walk fixes the number of places
    // after the pre-visit: edits made in that callback are seen, but children appended later are
    // not walked.
    virtual std::vector<ParseTreeNodePtr>& getSequence() { return sequence_; }
    virtual void setName(const std::string& name) { name_ = name; }
    virtual const std::string& getName() const { return name_; }
    virtual void setUserDefined() { userDefined_ = true; }
    virtual bool isUserDefined() const { return userDefined_; }
    virtual std::vector<TypeQualifier>& getQualifierList() { return qualifierList_; }

    const std::vector<ParseTreeNodePtr>& getSequence() const { return sequence_; }
    void setOptimize(bool on) { optimize_ = on; }
    bool getOptimize() const { return optimize_; }
    void setDebug(bool on) { debug_ = on; }
    bool getDebug() const { return debug_; }

    // The name up to its first "("; a name without one is a broken invariant.
    std::string functionBaseName() const;
    // Stable order of function definitions: the other functions, evaluateDependents, then
    // needed/changed/generated, then evaluatePixel.
    void sortFunctions();

protected:
    using ParseTreeOperator::ParseTreeOperator;

private:
    // Assigns type, qualifiers, name and flags one by one, so a field added to this class must be
    // added there too or clones lose it. The sequence stays empty for clone to fill.
    std::shared_ptr<ParseTreeNode> doClone() const override;

    std::vector<ParseTreeNodePtr> sequence_;
    std::vector<TypeQualifier> qualifierList_;
    std::string name_;
    bool userDefined_ = false;
    bool optimize_ = false;
    bool debug_ = false;
};

class ParseTreeSelection : public ParseTreeTyped {
public:
    Kind kind() const override { return Kind::Selection; }
    // Gives the selection the type EbtVoid, which isSideEffecting takes as a side effect. Pass a
    // type for a selection that yields a value.
    static std::shared_ptr<ParseTreeSelection> create(ParseTreeTypedPtr condition, ParseTreeNodePtr trueBlock,
                                                      ParseTreeNodePtr falseBlock);
    static std::shared_ptr<ParseTreeSelection> create(ParseTreeTypedPtr condition, ParseTreeNodePtr trueBlock,
                                                      ParseTreeNodePtr falseBlock, const TType& type);
    ~ParseTreeSelection() override;

    void traverse(ParseTreeTraverser* traverser) override;
    virtual ParseTreeTypedPtr getCondition() const { return condition_; }
    virtual ParseTreeNodePtr getTrueBlock() const { return trueBlock_; }
    // An empty block is skipped by the walk and stays empty in a clone.
    virtual ParseTreeNodePtr getFalseBlock() const { return falseBlock_; }
    void setCondition(ParseTreeTypedPtr condition) { condition_ = std::move(condition); }
    void setTrueBlock(ParseTreeNodePtr block) { trueBlock_ = std::move(block); }
    void setFalseBlock(ParseTreeNodePtr block) { falseBlock_ = std::move(block); }

protected:
    ParseTreeSelection(ParseTreeTypedPtr c, ParseTreeNodePtr t, ParseTreeNodePtr f, const TType& type)
        : ParseTreeTyped(type), condition_(std::move(c)), trueBlock_(std::move(t)), falseBlock_(std::move(f)) {}

private:
    std::shared_ptr<ParseTreeNode> doClone() const override;

    ParseTreeTypedPtr condition_;
    ParseTreeNodePtr trueBlock_;
    ParseTreeNodePtr falseBlock_;
};

// Walked as test, body, terminal whatever testFirst says, so a pass that depends on execution
// order must look at that flag itself.
class ParseTreeLoop : public ParseTreeNode {
public:
    Kind kind() const override { return Kind::Loop; }
    static std::shared_ptr<ParseTreeLoop> create(ParseTreeNodePtr body, ParseTreeTypedPtr test,
                                                 ParseTreeTypedPtr terminal, bool testFirst);
    ~ParseTreeLoop() override;
    void traverse(ParseTreeTraverser* traverser) override;

    // These links are public and may be empty. The destructor moves them out, and a child that
    // something else still shares survives the loop.
    ParseTreeNodePtr body;
    ParseTreeTypedPtr test;
    ParseTreeTypedPtr terminal;
    bool testFirst;

protected:
    ParseTreeLoop(ParseTreeNodePtr b, ParseTreeTypedPtr t, ParseTreeTypedPtr term, bool first)
        : body(std::move(b)), test(std::move(t)), terminal(std::move(term)), testFirst(first) {}

private:
    std::shared_ptr<ParseTreeNode> doClone() const override;
};

class ParseTreeBranch : public ParseTreeNode {
public:
    Kind kind() const override { return Kind::Branch; }
    static std::shared_ptr<ParseTreeBranch> create(BasicOperator flowOp, ParseTreeTypedPtr expression);
    ~ParseTreeBranch() override;
    void traverse(ParseTreeTraverser* traverser) override;

    BasicOperator flowOp;
    // Empty for a branch without a value. The walk checks this after the pre-visit and then leaves
    // the depth unchanged.
    ParseTreeTypedPtr expression;

protected:
    ParseTreeBranch(BasicOperator op, ParseTreeTypedPtr e) : flowOp(op), expression(std::move(e)) {}

private:
    std::shared_ptr<ParseTreeNode> doClone() const override;
};

}  // namespace Qor::Kernforge
