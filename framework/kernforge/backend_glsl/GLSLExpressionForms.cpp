#include "framework/kernforge/backend_glsl/GLSLExpressionForms.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "framework/kernforge/backend_utils/SwizzleTemporaries.h"
#include "framework/kernforge/parse_tree/ParseTreeDepth.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

namespace {

const char* const kChainTemporaryName = "_chain";

bool isAssignment(BasicOperator op) { return op >= EOpAssign && op <= EOpDivAssign; }

// Whether the node's own operation changes state (its operands aside): an assignment, an
// increment or decrement, a call of a kernel function (which may write through its arguments).
bool changesState(const ParseTreeNode& node) {
    if (const auto* binary = dynamic_cast<const ParseTreeBinary*>(&node)) return isAssignment(binary->getOp());
    if (const auto* unary = dynamic_cast<const ParseTreeUnary*>(&node)) {
        const BasicOperator op = unary->getOp();
        return op == EOpPostIncrement || op == EOpPostDecrement || op == EOpPreIncrement || op == EOpPreDecrement;
    }
    if (const auto* aggregate = dynamic_cast<const ParseTreeAggregate*>(&node))
        return aggregate->getOp() == EOpFunctionCall;
    return false;
}

// Calls f on each child slot of the node in evaluation order; f may put another node there.
template <class F>
void forEachChildSlot(ParseTreeNode& node, F&& f) {
    const auto typed = [&](ParseTreeTypedPtr child, auto&& set) {
        ParseTreeNodePtr slot = child;
        f(slot);
        if (slot != child) set(getAsTyped(slot));
    };
    if (auto* binary = dynamic_cast<ParseTreeBinary*>(&node)) {
        typed(binary->getLeft(), [&](ParseTreeTypedPtr n) { binary->setLeft(std::move(n)); });
        typed(binary->getRight(), [&](ParseTreeTypedPtr n) { binary->setRight(std::move(n)); });
    } else if (auto* unary = dynamic_cast<ParseTreeUnary*>(&node)) {
        typed(unary->getOperand(), [&](ParseTreeTypedPtr n) { unary->setOperand(std::move(n)); });
    } else if (auto* aggregate = dynamic_cast<ParseTreeAggregate*>(&node)) {
        for (ParseTreeNodePtr& child : aggregate->getSequence()) f(child);
    } else if (auto* selection = dynamic_cast<ParseTreeSelection*>(&node)) {
        typed(selection->getCondition(), [&](ParseTreeTypedPtr n) { selection->setCondition(std::move(n)); });
        ParseTreeNodePtr t = selection->getTrueBlock(), e = selection->getFalseBlock();
        f(t);
        f(e);
        selection->setTrueBlock(std::move(t));
        selection->setFalseBlock(std::move(e));
    } else if (auto* loop = dynamic_cast<ParseTreeLoop*>(&node)) {
        typed(loop->test, [&](ParseTreeTypedPtr n) { loop->test = std::move(n); });
        f(loop->body);
        typed(loop->terminal, [&](ParseTreeTypedPtr n) { loop->terminal = std::move(n); });
    } else if (auto* branch = dynamic_cast<ParseTreeBranch*>(&node)) {
        typed(branch->expression, [&](ParseTreeTypedPtr n) { branch->expression = std::move(n); });
    }
}

// Whether anything under the node (itself included) changes state.
bool holdsStateChange(const ParseTreeNodePtr& top) {
    std::vector<ParseTreeNode*> pending;
    if (top) pending.push_back(top.get());
    while (!pending.empty()) {
        ParseTreeNode* node = pending.back();
        pending.pop_back();
        if (changesState(*node)) return true;
        forEachChildSlot(*node, [&](ParseTreeNodePtr& child) {
            if (child) pending.push_back(child.get());
        });
    }
    return false;
}

// The links of the chain the binary node tops, from the top down (one link for an operator
// that makes no chain).
std::vector<ParseTreeBinary*> chainBelow(ParseTreeBinary* top) {
    std::vector<ParseTreeBinary*> chain{top};
    while (continuesChain(*chain.back(), chain.back()->getLeft().get()))
        chain.push_back(static_cast<ParseTreeBinary*>(chain.back()->getLeft().get()));
    return chain;
}

}  // namespace

// ---- && and || --------------------------------------------------------------------------------

void evaluateBothLogicalOperands(const ParseTreeNodePtr& root) {
    std::vector<ParseTreeNode*> pending;
    if (root) pending.push_back(root.get());
    while (!pending.empty()) {
        ParseTreeNode* node = pending.back();
        pending.pop_back();
        forEachChildSlot(*node, [&](ParseTreeNodePtr& child) {
            if (!child) return;
            const auto binary = getAsBinary(child);
            const BasicOperator op = binary ? binary->getOp() : EOpNull;
            if ((op == EOpLogicalAnd || op == EOpLogicalOr) && holdsStateChange(binary->getRight())) {
                auto both = ParseTreeAggregate::create(EOpConstructBool2);
                both->setType(TType(EbtBool, binary->getQualifier(), 2));
                both->getSequence() = {binary->getLeft(), binary->getRight()};
                both->setSourceLoc(binary->sourceLoc());
                auto reduced = ParseTreeUnary::create(op == EOpLogicalAnd ? EOpAll : EOpAny, binary->getType());
                reduced->setOperand(both);
                reduced->setSourceLoc(binary->sourceLoc());
                child = reduced;
            }
            pending.push_back(child.get());
        });
    }
}

// ---- long chains ------------------------------------------------------------------------------

namespace {

class ChainSplitter {
public:
    explicit ChainSplitter(int32_t nextId) : nextId_(nextId) {}

    // Every statement list of every function body, nested blocks and the bodies of ifs and
    // loops included.
    void splitFunctions(const ParseTreeNodePtr& root) {
        auto sequence = getAsAggregate(root);
        if (!sequence) return;
        for (const ParseTreeNodePtr& child : sequence->getSequence()) {
            auto function = getAsAggregate(child);
            if (!function || (function->getOp() != EOpFunction && function->getOp() != EOpKernelFunction)) continue;
            if (function->getSequence().size() < 2) continue;
            if (auto body = getAsAggregate(function->getSequence()[1]); body && body->getOp() == EOpSequence)
                lists_.push_back(&body->getSequence());
        }
        while (!lists_.empty()) {
            std::vector<ParseTreeNodePtr>* list = lists_.back();
            lists_.pop_back();
            splitList(*list);
        }
    }

private:
    struct Entry {
        ParseTreeNode* node;
        bool conditional;  // evaluated only for some values of what comes before it
        bool exit;         // the node's own operation, after its operands
    };

    void splitList(std::vector<ParseTreeNodePtr>& list) {
        std::vector<ParseTreeNodePtr> done;
        std::vector<ParseTreeNodePtr> todo(list.rbegin(), list.rend());
        while (!todo.empty()) {
            ParseTreeNodePtr statement = std::move(todo.back());
            todo.pop_back();
            std::vector<ParseTreeNodePtr> ahead = splitStatement(statement);
            if (!ahead.empty()) {
                // The pieces come first and are looked at as statements of their own (a term
                // may hold a long chain too); then the statement again.
                todo.push_back(std::move(statement));
                for (auto piece = ahead.rbegin(); piece != ahead.rend(); ++piece) todo.push_back(std::move(*piece));
                continue;
            }
            queueBodies(statement);
            done.push_back(std::move(statement));
        }
        list = std::move(done);
    }

    // The statement lists inside a statement: a block, the branches of an if, a loop's body.
    // A branch or body that is one statement becomes a block of one, which GLSL reads alike.
    void queueBodies(const ParseTreeNodePtr& statement) {
        const auto asList = [&](ParseTreeNodePtr& body) {
            if (!body) return;
            auto block = getAsAggregate(body);
            if (!block || block->getOp() != EOpSequence) {
                block = ParseTreeAggregate::create(EOpSequence);
                block->getSequence().push_back(body);
                block->setSourceLoc(body->sourceLoc());
                body = block;
            }
            lists_.push_back(&block->getSequence());
        };
        if (auto block = getAsAggregate(statement); block && block->getOp() == EOpSequence) {
            lists_.push_back(&block->getSequence());
        } else if (auto selection = getAsSelection(statement); selection && selection->getBasicType() == EbtVoid) {
            ParseTreeNodePtr t = selection->getTrueBlock(), e = selection->getFalseBlock();
            asList(t);
            asList(e);
            selection->setTrueBlock(t);
            selection->setFalseBlock(e);
        } else if (auto loop = getAsLoop(statement)) {
            asList(loop->body);
        }
    }

    // Splits the long chains the statement may compute ahead of itself; the statements that
    // compute them, in order (none when nothing moves).
    std::vector<ParseTreeNodePtr> splitStatement(const ParseTreeNodePtr& statement) {
        ParseTreeTypedPtr expression;
        if (auto selection = getAsSelection(statement)) {
            expression = selection->getBasicType() == EbtVoid ? selection->getCondition() : selection;
        } else if (auto branch = getAsBranch(statement)) {
            if (branch->flowOp == EOpReturn) expression = branch->expression;
        } else if (!getAsLoop(statement) && !(getAsAggregate(statement) && getAsAggregate(statement)->getOp() == EOpSequence)) {
            expression = getAsTyped(statement);
        }
        if (!expression) return {};

        // The statement's own assignment stores after its value is computed; what its target
        // reads (an index, or the old value for +=) comes before the value.
        bool readBefore = false;
        ParseTreeTypedPtr value = expression;
        if (auto assignment = getAsBinary(expression); assignment && isAssignment(assignment->getOp())) {
            if (holdsStateChange(assignment->getLeft())) return {};
            readBefore = assignment->getOp() != EOpAssign || !getAsSymbol(assignment->getLeft());
            value = assignment->getRight();
        }

        std::vector<ParseTreeNodePtr> ahead;
        bool stateChanged = false;
        std::vector<Entry> pending;
        if (value) pending.push_back({value.get(), false, false});
        while (!pending.empty()) {
            const Entry entry = pending.back();
            pending.pop_back();
            ParseTreeNode* node = entry.node;
            if (entry.exit) {
                if (changesState(*node)) stateChanged = true;
                readBefore = true;
                continue;
            }
            if (dynamic_cast<ParseTreeConstantUnion*>(node)) continue;
            if (dynamic_cast<ParseTreeSymbol*>(node)) {
                readBefore = true;
                continue;
            }
            auto* binary = dynamic_cast<ParseTreeBinary*>(node);
            if (!binary) {
                pending.push_back({node, entry.conditional, true});
                const std::size_t first = pending.size();
                forEachChildSlot(*node, [&](ParseTreeNodePtr& child) {
                    if (child) pending.push_back({child.get(), entry.conditional, false});
                });
                const auto* selection = dynamic_cast<ParseTreeSelection*>(node);
                for (std::size_t k = first; k < pending.size(); ++k)
                    if (selection && k > first) pending[k].conditional = true;  // the two branches
                std::reverse(pending.begin() + std::ptrdiff_t(first), pending.end());
                continue;
            }
            std::vector<ParseTreeBinary*> chain = chainBelow(binary);
            std::size_t kept = chain.size();  // links that stay in the statement
            const std::size_t uniform = sameTypeLinks(chain);
            if (uniform > std::size_t(kChainSplitLength) && !stateChanged) {
                const bool changes = holdsStateChange(chain.front()->shared_from_this());
                if (!changes || (!readBefore && !entry.conditional)) kept = split(chain, uniform, statement, ahead);
            }
            // Operands in evaluation order: the innermost left operand (unless it moved), then
            // the right operands from the bottom link up; the top link's own operation last.
            const bool shortCircuit = binary->getOp() == EOpLogicalAnd || binary->getOp() == EOpLogicalOr;
            pending.push_back({binary, entry.conditional, true});
            for (std::size_t k = 0; k < kept; ++k)
                if (ParseTreeTypedPtr right = chain[k]->getRight())
                    pending.push_back({right.get(), entry.conditional || shortCircuit, false});
            if (kept == chain.size())
                if (ParseTreeTypedPtr head = chain.back()->getLeft()) pending.push_back({head.get(), entry.conditional, false});
        }
        return ahead;
    }

    // How many links from the top of the chain have the type of its top.
    static std::size_t sameTypeLinks(const std::vector<ParseTreeBinary*>& chain) {
        const TType top = chain.front()->getType();
        std::size_t n = 0;
        while (n < chain.size() && chain[n]->getType().sameElementType(top) &&
               chain[n]->getType().isArray() == top.isArray())
            ++n;
        return n;
    }

    // Cuts the `uniform` top links of the chain into pieces of kChainPieceLinks links from the
    // bottom up, each assigned to one fresh temporary and read by the piece above it; the top
    // piece stays in the statement. Returns how many links stay.
    std::size_t split(std::vector<ParseTreeBinary*>& chain, std::size_t uniform, const ParseTreeNodePtr& statement,
                      std::vector<ParseTreeNodePtr>& ahead) {
        TType type = chain.front()->getType();
        type.changeQualifier(EvqLocal);
        const int32_t id = nextId_++;
        const auto temporary = [&] {
            auto symbol = ParseTreeSymbol::create(id, kChainTemporaryName, type);
            symbol->setSourceLoc(statement->sourceLoc());
            return symbol;
        };
        std::size_t links = 0, kept = uniform;
        for (std::size_t j = uniform - 1; j >= 1; --j) {
            if (++links < std::size_t(kChainPieceLinks)) continue;
            auto piece = makeAssignment(temporary(), std::static_pointer_cast<ParseTreeTyped>(chain[j]->shared_from_this()));
            piece->setSourceLoc(statement->sourceLoc());
            ahead.push_back(piece);
            chain[j - 1]->setLeft(temporary());
            links = 0;
            kept = j;
        }
        return kept;
    }

    int32_t nextId_;
    std::vector<std::vector<ParseTreeNodePtr>*> lists_;
};

// Whether a term of the chain (an operand of one of its links) is a constant.
bool holdsConstantTerm(const std::vector<ParseTreeBinary*>& chain) {
    const auto constant = [](const ParseTreeTypedPtr& term) {
        return term && dynamic_cast<ParseTreeConstantUnion*>(term.get()) != nullptr;
    };
    return constant(chain.back()->getLeft()) ||
           std::any_of(chain.begin(), chain.end(), [&](ParseTreeBinary* link) { return constant(link->getRight()); });
}

// Refuses a chain longer than kLongestUnsplitChain links with a constant term, anywhere in the
// tree. A chain of variables alone costs the GPU's compiler time and memory in step with its
// length (10,000 terms of the position in one expression, about 235 MB), so it stays whole.
void refuseLongChains(const ParseTreeNodePtr& root) {
    std::vector<ParseTreeNode*> pending;
    if (root) pending.push_back(root.get());
    while (!pending.empty()) {
        ParseTreeNode* node = pending.back();
        pending.pop_back();
        if (auto* binary = dynamic_cast<ParseTreeBinary*>(node)) {
            const std::vector<ParseTreeBinary*> chain = chainBelow(binary);
            if (chain.size() > std::size_t(kLongestUnsplitChain) && holdsConstantTerm(chain))
                throw InternalException(
                    "backend_glsl/GLSLExpressionForms", __LINE__,
                    "Kernel expression chains " + std::to_string(chain.size()) + " operations at line " +
                        std::to_string(binary->sourceLoc().line) + ", more than the " +
                        std::to_string(kLongestUnsplitChain) +
                        " the GPU path writes in one piece where it cannot compute them in statements first (a "
                        "loop's test or step, or after an assignment or a call in the same statement)");
            for (ParseTreeBinary* link : chain)
                if (link->getRight()) pending.push_back(link->getRight().get());
            if (chain.back()->getLeft()) pending.push_back(chain.back()->getLeft().get());
            continue;
        }
        forEachChildSlot(*node, [&](ParseTreeNodePtr& child) {
            if (child) pending.push_back(child.get());
        });
    }
}

}  // namespace

void splitLongChains(const ParseTreeNodePtr& root, int32_t nextFreeSymbolId) {
    ChainSplitter(nextFreeSymbolId).splitFunctions(root);
    refuseLongChains(root);
}

}  // namespace Qor::Kernforge
