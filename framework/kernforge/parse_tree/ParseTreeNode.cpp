#include "framework/kernforge/parse_tree/ParseTreeNode.h"

#include <vector>

#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

namespace {

// Every node lives in tagged memory behind a shared pointer whose deleter returns it there.
template <typename T>
std::shared_ptr<T> own(T* node) {
    return std::shared_ptr<T>(node, QorDeleter(), QorAllocator<T>());
}

template <typename T>
std::shared_ptr<T> selfAs(ParseTreeNode* node) {
    return std::static_pointer_cast<T>(node->shared_from_this());
}

template <typename T>
std::shared_ptr<T> cloneOf(const std::shared_ptr<T>& node) {
    if (!node) return nullptr;
    return std::static_pointer_cast<T>(node->clone());
}

// The shared part of the six callbacks of inner nodes: pre-visit, children, post-visit.
template <typename T, typename Visit, typename Children>
void visitInner(ParseTreeNode* node, ParseTreeTraverser* t, Visit visit, bool hasChildren, Children children) {
    if (t->preVisit && visit && !visit(true, selfAs<T>(node), t)) return;
    if (hasChildren) {
        ++t->depth;
        children();
        --t->depth;
    }
    if (t->postVisit && visit) visit(false, selfAs<T>(node), t);
}

void traverseIf(const ParseTreeNodePtr& n, ParseTreeTraverser* t) {
    if (n) n->traverse(t);
}

}  // namespace

std::shared_ptr<ParseTreeNode> ParseTreeNode::clone() const {
    std::shared_ptr<ParseTreeNode> copy = doClone();
    copy->setSourceLoc(sourceLoc());
    return copy;
}

std::shared_ptr<ParseTreeTyped> ParseTreeTyped::clone() const {
    return std::static_pointer_cast<ParseTreeTyped>(ParseTreeNode::clone());
}

// ---- symbol and constant union --------------------------------------------------------------

std::shared_ptr<ParseTreeSymbol> ParseTreeSymbol::create(int32_t id, const std::string& name, const TType& type) {
    return own(QOR_NEW ParseTreeSymbol(id, name, type));
}

void ParseTreeSymbol::traverse(ParseTreeTraverser* t) {
    if (t->visitSymbol) t->visitSymbol(selfAs<ParseTreeSymbol>(this), t);
}

std::shared_ptr<ParseTreeNode> ParseTreeSymbol::doClone() const { return create(id_, name_, type_); }

std::shared_ptr<ParseTreeConstantUnion> ParseTreeConstantUnion::create(ConstUnionArrayPtr array, const TType& type) {
    return own(QOR_NEW ParseTreeConstantUnion(std::move(array), type));
}

void ParseTreeConstantUnion::traverse(ParseTreeTraverser* t) {
    if (t->visitConstantUnion) t->visitConstantUnion(selfAs<ParseTreeConstantUnion>(this), t);
}

std::shared_ptr<ParseTreeConstantUnion> ParseTreeConstantUnion::clone() const {
    ConstUnionArrayPtr copy = unionArray_ ? makeShared<ConstUnionArray>(*unionArray_) : nullptr;
    return create(copy, type_);
}

std::shared_ptr<ParseTreeNode> ParseTreeConstantUnion::doClone() const { return clone(); }

// ---- unary and binary -----------------------------------------------------------------------

std::shared_ptr<ParseTreeUnary> ParseTreeUnary::create(BasicOperator op) { return own(QOR_NEW ParseTreeUnary(op)); }

std::shared_ptr<ParseTreeUnary> ParseTreeUnary::create(BasicOperator op, const TType& type) {
    return own(QOR_NEW ParseTreeUnary(op, type));
}

void ParseTreeUnary::traverse(ParseTreeTraverser* t) {
    visitInner<ParseTreeUnary>(this, t, t->visitUnary, true, [&] { traverseIf(operand_, t); });
}

std::shared_ptr<ParseTreeNode> ParseTreeUnary::doClone() const {
    auto copy = create(op_, type_);
    copy->setOperand(cloneOf(operand_));
    return copy;
}

std::shared_ptr<ParseTreeBinary> ParseTreeBinary::create(BasicOperator op) { return own(QOR_NEW ParseTreeBinary(op)); }

std::shared_ptr<ParseTreeBinary> ParseTreeBinary::create(BasicOperator op, const TType& type) {
    return own(QOR_NEW ParseTreeBinary(op, type));
}

ParseTreeBinary::~ParseTreeBinary() {
    ParseTreeTypedPtr next = std::move(left_);
    while (next && next.use_count() == 1) {
        auto* binary = dynamic_cast<ParseTreeBinary*>(next.get());
        if (binary == nullptr) break;
        ParseTreeTypedPtr below = std::move(binary->left_);
        next = std::move(below);  // releases the link, which no longer holds the rest
    }
}

// Goes down the chain of binary left operands in a loop (a sum of many terms is such a chain);
// the visits and the depth come in the order and with the values of a recursive walk.
void ParseTreeBinary::traverse(ParseTreeTraverser* t) {
    std::vector<std::shared_ptr<ParseTreeBinary>> open;  // the nodes whose children are walked
    std::shared_ptr<ParseTreeBinary> node = selfAs<ParseTreeBinary>(this);
    while (node) {
        if (t->preVisit && t->visitBinary && !t->visitBinary(true, node, t)) break;
        ++t->depth;
        open.push_back(node);
        if (t->rightToLeft) traverseIf(node->right_, t);
        auto left = std::dynamic_pointer_cast<ParseTreeBinary>(node->left_);
        if (!left) traverseIf(node->left_, t);
        node = std::move(left);
    }
    while (!open.empty()) {
        node = std::move(open.back());
        open.pop_back();
        if (!t->rightToLeft) traverseIf(node->right_, t);
        --t->depth;
        if (t->postVisit && t->visitBinary) t->visitBinary(false, node, t);
    }
}

// The chain of binary left operands in a loop, like the walks.
std::string ParseTreeBinary::asDebugString() const {
    std::vector<const ParseTreeBinary*> chain{this};
    while (const auto* left = dynamic_cast<const ParseTreeBinary*>(chain.back()->left_.get())) chain.push_back(left);
    std::string text = chain.back()->left_ ? chain.back()->left_->asDebugString() : std::string();
    for (auto node = chain.rbegin(); node != chain.rend(); ++node) {
        text += "  ";
        text += basicOperatorName((*node)->op_);
        text += "  ";
        if ((*node)->right_) text += (*node)->right_->asDebugString();
    }
    return text;
}

// Copies a chain of binary left operands in a loop.
std::shared_ptr<ParseTreeNode> ParseTreeBinary::doClone() const {
    auto top = create(op_, type_);
    const ParseTreeBinary* from = this;
    ParseTreeBinary* to = top.get();
    for (;;) {
        to->setRight(cloneOf(from->right_));
        const auto* left = dynamic_cast<const ParseTreeBinary*>(from->left_.get());
        if (!left) {
            to->setLeft(cloneOf(from->left_));
            return top;
        }
        auto copy = create(left->op_, left->type_);
        copy->setSourceLoc(left->sourceLoc());
        to->setLeft(copy);
        to = copy.get();
        from = left;
    }
}

// ---- aggregate ------------------------------------------------------------------------------

std::shared_ptr<ParseTreeAggregate> ParseTreeAggregate::create() { return create(EOpNull); }

std::shared_ptr<ParseTreeAggregate> ParseTreeAggregate::create(BasicOperator op) {
    return own(QOR_NEW ParseTreeAggregate(op));
}

void ParseTreeAggregate::traverse(ParseTreeTraverser* t) {
    visitInner<ParseTreeAggregate>(this, t, t->visitAggregate, true, [&] {
        if (t->rightToLeft) {
            for (auto it = sequence_.rbegin(); it != sequence_.rend(); ++it) traverseIf(*it, t);
        } else {
            for (const auto& child : sequence_) traverseIf(child, t);
        }
    });
}

std::shared_ptr<ParseTreeNode> ParseTreeAggregate::doClone() const {
    auto copy = create(op_);
    for (const auto& child : sequence_) copy->sequence_.push_back(cloneOf(child));
    copy->type_ = type_;
    copy->qualifierList_ = qualifierList_;
    copy->name_ = name_;
    copy->userDefined_ = userDefined_;
    copy->optimize_ = optimize_;
    copy->debug_ = debug_;
    return copy;
}

// ---- selection, loop, branch ----------------------------------------------------------------

std::shared_ptr<ParseTreeSelection> ParseTreeSelection::create(ParseTreeTypedPtr condition, ParseTreeNodePtr trueBlock,
                                                               ParseTreeNodePtr falseBlock) {
    return create(std::move(condition), std::move(trueBlock), std::move(falseBlock), TType(EbtVoid));
}

std::shared_ptr<ParseTreeSelection> ParseTreeSelection::create(ParseTreeTypedPtr condition, ParseTreeNodePtr trueBlock,
                                                               ParseTreeNodePtr falseBlock, const TType& type) {
    return own(QOR_NEW ParseTreeSelection(std::move(condition), std::move(trueBlock), std::move(falseBlock), type));
}

void ParseTreeSelection::traverse(ParseTreeTraverser* t) {
    visitInner<ParseTreeSelection>(this, t, t->visitSelection, true, [&] {
        if (t->rightToLeft) {
            traverseIf(falseBlock_, t);
            traverseIf(trueBlock_, t);
            traverseIf(condition_, t);
        } else {
            traverseIf(condition_, t);
            traverseIf(trueBlock_, t);
            traverseIf(falseBlock_, t);
        }
    });
}

std::shared_ptr<ParseTreeNode> ParseTreeSelection::doClone() const {
    return create(cloneOf(condition_), cloneOf(trueBlock_), cloneOf(falseBlock_), type_);
}

std::shared_ptr<ParseTreeLoop> ParseTreeLoop::create(ParseTreeNodePtr body, ParseTreeTypedPtr test,
                                                     ParseTreeTypedPtr terminal, bool testFirst) {
    return own(QOR_NEW ParseTreeLoop(std::move(body), std::move(test), std::move(terminal), testFirst));
}

void ParseTreeLoop::traverse(ParseTreeTraverser* t) {
    visitInner<ParseTreeLoop>(this, t, t->visitLoop, true, [&] {
        if (t->rightToLeft) {
            traverseIf(terminal, t);
            traverseIf(body, t);
            traverseIf(test, t);
        } else {
            traverseIf(test, t);
            traverseIf(body, t);
            traverseIf(terminal, t);
        }
    });
}

std::shared_ptr<ParseTreeNode> ParseTreeLoop::doClone() const {
    return create(cloneOf(body), cloneOf(test), cloneOf(terminal), testFirst);
}

std::shared_ptr<ParseTreeBranch> ParseTreeBranch::create(BasicOperator flowOp, ParseTreeTypedPtr expression) {
    return own(QOR_NEW ParseTreeBranch(flowOp, std::move(expression)));
}

void ParseTreeBranch::traverse(ParseTreeTraverser* t) {
    visitInner<ParseTreeBranch>(this, t, t->visitBranch, expression != nullptr, [&] { traverseIf(expression, t); });
}

std::shared_ptr<ParseTreeNode> ParseTreeBranch::doClone() const { return create(flowOp, cloneOf(expression)); }

}  // namespace Qor::Kernforge
