#include "framework/kernforge/parse_tree/ParseTreeNode.h"

#include <algorithm>
#include <utility>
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


using Kind = ParseTreeNode::Kind;

// The number of child places of an inner node of the family (empty places included).
std::size_t childCount(ParseTreeNode& node, Kind kind) {
    switch (kind) {
    case Kind::Unary: case Kind::Branch: return 1;
    case Kind::Binary: return 2;
    case Kind::Selection: case Kind::Loop: return 3;
    case Kind::Aggregate: return std::as_const(static_cast<ParseTreeAggregate&>(node)).getSequence().size();
    default: return 0;
    }
}

// The child at place i, in left-to-right order; empty past the end.
ParseTreeNodePtr childAt(ParseTreeNode& node, Kind kind, std::size_t i) {
    switch (kind) {
    case Kind::Unary: return static_cast<ParseTreeUnary&>(node).getOperand();
    case Kind::Binary: {
        auto& binary = static_cast<ParseTreeBinary&>(node);
        return i == 0 ? ParseTreeNodePtr(binary.getLeft()) : ParseTreeNodePtr(binary.getRight());
    }
    case Kind::Aggregate: {
        const auto& sequence = std::as_const(static_cast<ParseTreeAggregate&>(node)).getSequence();
        return i < sequence.size() ? sequence[i] : nullptr;
    }
    case Kind::Selection: {
        auto& selection = static_cast<ParseTreeSelection&>(node);
        if (i == 0) return selection.getCondition();
        return i == 1 ? selection.getTrueBlock() : selection.getFalseBlock();
    }
    case Kind::Loop: {
        auto& loop = static_cast<ParseTreeLoop&>(node);
        if (i == 0) return loop.test;
        return i == 1 ? loop.body : ParseTreeNodePtr(loop.terminal);
    }
    case Kind::Branch: return static_cast<ParseTreeBranch&>(node).expression;
    default: return nullptr;
    }
}

// The visit of an inner node (pre-order when `before`); true when there is no callback.
bool visitInner(const ParseTreeNodePtr& node, Kind kind, bool before, ParseTreeTraverser* t) {
    switch (kind) {
    case Kind::Binary:
        return !t->visitBinary || t->visitBinary(before, std::static_pointer_cast<ParseTreeBinary>(node), t);
    case Kind::Unary:
        return !t->visitUnary || t->visitUnary(before, std::static_pointer_cast<ParseTreeUnary>(node), t);
    case Kind::Aggregate:
        return !t->visitAggregate || t->visitAggregate(before, std::static_pointer_cast<ParseTreeAggregate>(node), t);
    case Kind::Selection:
        return !t->visitSelection || t->visitSelection(before, std::static_pointer_cast<ParseTreeSelection>(node), t);
    case Kind::Loop: return !t->visitLoop || t->visitLoop(before, std::static_pointer_cast<ParseTreeLoop>(node), t);
    case Kind::Branch:
        return !t->visitBranch || t->visitBranch(before, std::static_pointer_cast<ParseTreeBranch>(node), t);
    default: return true;
    }
}

// Walks the tree under the node on a stack of its own, so a tree of any depth needs no stack
// depth: each inner node is visited before its children (pre-visit; false skips the children
// and the post-visit), its children are walked one after the other with the depth one higher
// (a branch without expression has none and keeps the depth), then it is visited after them
// (post-visit). A child is taken from its node when the walk reaches it, as a recursive walk
// takes it.
void walkTree(ParseTreeNode* root, ParseTreeTraverser* t) {
    struct Open {
        ParseTreeNodePtr node;
        Kind kind;
        std::size_t count;  // child places
        std::size_t next;   // places walked
        bool deeper;        // the depth was raised for the children
    };
    // The stacks of the walks under way on the thread (a callback may start another walk) are
    // kept for later walks, so a walk allocates nothing once the thread has walked a tree.
    thread_local std::vector<std::vector<Open>> spare;
    std::vector<Open> open;
    if (!spare.empty()) {
        open = std::move(spare.back());
        spare.pop_back();
    }
    struct GiveBack {
        std::vector<Open>& stack;
        ~GiveBack() {
            stack.clear();
            spare.push_back(std::move(stack));
        }
    } giveBack{open};
    // Visits a leaf, or opens an inner node.
    const auto enter = [&](ParseTreeNodePtr node) {
        const Kind kind = node->kind();
        switch (kind) {
        case Kind::Symbol:
            if (t->visitSymbol) t->visitSymbol(std::static_pointer_cast<ParseTreeSymbol>(node), t);
            return;
        case Kind::ConstantUnion:
            if (t->visitConstantUnion) t->visitConstantUnion(std::static_pointer_cast<ParseTreeConstantUnion>(node), t);
            return;
        case Kind::Other: node->traverse(t); return;
        default: break;
        }
        if (t->preVisit && !visitInner(node, kind, true, t)) return;
        const bool deeper = kind != Kind::Branch || static_cast<const ParseTreeBranch&>(*node).expression != nullptr;
        if (deeper) ++t->depth;
        const std::size_t count = childCount(*node, kind);
        open.push_back(Open{std::move(node), kind, count, 0, deeper});
    };
    enter(selfAs<ParseTreeNode>(root));
    while (!open.empty()) {
        Open& top = open.back();
        if (top.next < top.count) {
            const std::size_t place = t->rightToLeft ? top.count - 1 - top.next : top.next;
            ++top.next;
            if (ParseTreeNodePtr child = childAt(*top.node, top.kind, place)) enter(std::move(child));
            continue;
        }
        const ParseTreeNodePtr node = std::move(top.node);
        const Kind kind = top.kind;
        if (top.deeper) --t->depth;
        open.pop_back();
        if (t->postVisit) visitInner(node, kind, false, t);
    }
}

// Children handed over by dying nodes while an outer node is being released: they are
// released one after the other by the outermost release of the thread, so the destruction of
// a tree of any depth needs no stack depth.
thread_local std::vector<ParseTreeNodePtr>* releasing = nullptr;

template <typename... Children>
void releaseChildren(Children&&... children) {
    // A child that others share too, or none, only loses this link.
    const auto owned = [](const auto& child) { return child && child.use_count() == 1; };
    if (!(owned(children) || ...)) return;
    if (releasing != nullptr) {
        (releasing->push_back(std::move(children)), ...);
        return;
    }
    std::vector<ParseTreeNodePtr> pending;
    (pending.push_back(std::move(children)), ...);
    releasing = &pending;
    while (!pending.empty()) {
        ParseTreeNodePtr node = std::move(pending.back());
        pending.pop_back();
        node.reset();
    }
    releasing = nullptr;
}

}  // namespace

// Copies the tree under the node on a stack of its own (a tree of any depth needs no stack
// depth): each node is copied alone (doClone copies an inner node without its children), then
// its children are copied into the copy's places.
std::shared_ptr<ParseTreeNode> ParseTreeNode::clone() const {
    std::vector<std::pair<const ParseTreeNode*, ParseTreeNode*>> pending;
    const auto copyOf = [&pending](const ParseTreeNode& node) {
        std::shared_ptr<ParseTreeNode> copy = node.doClone();
        copy->setSourceLoc(node.sourceLoc());
        pending.emplace_back(&node, copy.get());
        return copy;
    };
    const auto copyTyped = [&copyOf](const ParseTreeTypedPtr& node) -> ParseTreeTypedPtr {
        return node ? std::static_pointer_cast<ParseTreeTyped>(copyOf(*node)) : nullptr;
    };
    const auto copyNode = [&copyOf](const ParseTreeNodePtr& node) { return node ? copyOf(*node) : nullptr; };
    std::shared_ptr<ParseTreeNode> top = copyOf(*this);
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        switch (from->kind()) {
        case Kind::Binary: {
            const auto& binary = static_cast<const ParseTreeBinary&>(*from);
            auto* copy = static_cast<ParseTreeBinary*>(to);
            copy->setLeft(copyTyped(binary.getLeft()));
            copy->setRight(copyTyped(binary.getRight()));
            break;
        }
        case Kind::Unary:
            static_cast<ParseTreeUnary*>(to)->setOperand(copyTyped(static_cast<const ParseTreeUnary&>(*from).getOperand()));
            break;
        case Kind::Aggregate: {
            auto& sequence = static_cast<ParseTreeAggregate*>(to)->getSequence();
            for (const ParseTreeNodePtr& child : static_cast<const ParseTreeAggregate&>(*from).getSequence())
                sequence.push_back(copyNode(child));
            break;
        }
        case Kind::Selection: {
            const auto& selection = static_cast<const ParseTreeSelection&>(*from);
            auto* copy = static_cast<ParseTreeSelection*>(to);
            copy->setCondition(copyTyped(selection.getCondition()));
            copy->setTrueBlock(copyNode(selection.getTrueBlock()));
            copy->setFalseBlock(copyNode(selection.getFalseBlock()));
            break;
        }
        case Kind::Loop: {
            const auto& loop = static_cast<const ParseTreeLoop&>(*from);
            auto* copy = static_cast<ParseTreeLoop*>(to);
            copy->body = copyNode(loop.body);
            copy->test = copyTyped(loop.test);
            copy->terminal = copyTyped(loop.terminal);
            break;
        }
        case Kind::Branch:
            static_cast<ParseTreeBranch*>(to)->expression = copyTyped(static_cast<const ParseTreeBranch&>(*from).expression);
            break;
        default: break;
        }
    }
    return top;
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

ParseTreeUnary::~ParseTreeUnary() { releaseChildren(std::move(operand_)); }

void ParseTreeUnary::traverse(ParseTreeTraverser* t) { walkTree(this, t); }

std::shared_ptr<ParseTreeNode> ParseTreeUnary::doClone() const { return create(op_, type_); }

std::shared_ptr<ParseTreeBinary> ParseTreeBinary::create(BasicOperator op) { return own(QOR_NEW ParseTreeBinary(op)); }

std::shared_ptr<ParseTreeBinary> ParseTreeBinary::create(BasicOperator op, const TType& type) {
    return own(QOR_NEW ParseTreeBinary(op, type));
}

ParseTreeBinary::~ParseTreeBinary() { releaseChildren(std::move(left_), std::move(right_)); }

void ParseTreeBinary::traverse(ParseTreeTraverser* t) { walkTree(this, t); }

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

std::shared_ptr<ParseTreeNode> ParseTreeBinary::doClone() const { return create(op_, type_); }

// ---- aggregate ------------------------------------------------------------------------------

std::shared_ptr<ParseTreeAggregate> ParseTreeAggregate::create() { return create(EOpNull); }

std::shared_ptr<ParseTreeAggregate> ParseTreeAggregate::create(BasicOperator op) {
    return own(QOR_NEW ParseTreeAggregate(op));
}

ParseTreeAggregate::~ParseTreeAggregate() {
    for (ParseTreeNodePtr& child : sequence_) releaseChildren(std::move(child));
}

void ParseTreeAggregate::traverse(ParseTreeTraverser* t) { walkTree(this, t); }

std::shared_ptr<ParseTreeNode> ParseTreeAggregate::doClone() const {
    auto copy = create(op_);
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

ParseTreeSelection::~ParseTreeSelection() {
    releaseChildren(std::move(condition_), std::move(trueBlock_), std::move(falseBlock_));
}

void ParseTreeSelection::traverse(ParseTreeTraverser* t) { walkTree(this, t); }

std::shared_ptr<ParseTreeNode> ParseTreeSelection::doClone() const {
    return create(nullptr, nullptr, nullptr, type_);
}

std::shared_ptr<ParseTreeLoop> ParseTreeLoop::create(ParseTreeNodePtr body, ParseTreeTypedPtr test,
                                                     ParseTreeTypedPtr terminal, bool testFirst) {
    return own(QOR_NEW ParseTreeLoop(std::move(body), std::move(test), std::move(terminal), testFirst));
}

ParseTreeLoop::~ParseTreeLoop() { releaseChildren(std::move(body), std::move(test), std::move(terminal)); }

void ParseTreeLoop::traverse(ParseTreeTraverser* t) { walkTree(this, t); }

std::shared_ptr<ParseTreeNode> ParseTreeLoop::doClone() const {
    return create(nullptr, nullptr, nullptr, testFirst);
}

std::shared_ptr<ParseTreeBranch> ParseTreeBranch::create(BasicOperator flowOp, ParseTreeTypedPtr expression) {
    return own(QOR_NEW ParseTreeBranch(flowOp, std::move(expression)));
}

ParseTreeBranch::~ParseTreeBranch() { releaseChildren(std::move(expression)); }

void ParseTreeBranch::traverse(ParseTreeTraverser* t) { walkTree(this, t); }

std::shared_ptr<ParseTreeNode> ParseTreeBranch::doClone() const { return create(flowOp, nullptr); }

}  // namespace Qor::Kernforge
