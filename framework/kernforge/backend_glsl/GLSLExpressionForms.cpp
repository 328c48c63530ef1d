#include "framework/kernforge/backend_glsl/GLSLExpressionForms.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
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

bool isIncrementOrDecrement(BasicOperator op) {
    return op == EOpPostIncrement || op == EOpPostDecrement || op == EOpPreIncrement || op == EOpPreDecrement;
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

// Calls f on each child of the node (none is null), in evaluation order.
template <class F>
void forEachChild(ParseTreeNode& node, F&& f) {
    forEachChildSlot(node, [&](ParseTreeNodePtr& child) {
        if (child) f(*child);
    });
}

// Whether a symbol of the qualifier belongs to the function that names it (a local, a constant,
// a parameter): what a function writes there, its caller sees only through out and inout
// arguments.
bool isFunctionOwn(TypeQualifier q) {
    return q == EvqLocal || q == EvqConst || (q >= EvqFunctionParameterIn && q <= EvqFunctionParameterConst);
}

// The variable an l-value names, through indexes, field selections and swizzles; null when it
// names none.
const ParseTreeSymbol* namedVariable(const ParseTreeNode* target) {
    while (const auto* binary = dynamic_cast<const ParseTreeBinary*>(target)) {
        const BasicOperator op = binary->getOp();
        if (op != EOpIndexDirect && op != EOpIndexIndirect && op != EOpIndexDirectStruct && op != EOpVectorSwizzle)
            return nullptr;
        target = binary->getLeft().get();
    }
    return dynamic_cast<const ParseTreeSymbol*>(target);
}

ParseTreeAggregate* asCall(ParseTreeNode& node) {
    auto* aggregate = dynamic_cast<ParseTreeAggregate*>(&node);
    return aggregate && aggregate->getOp() == EOpFunctionCall ? aggregate : nullptr;
}

// Calls f on each l-value the node's own operation writes (its operands aside): an assignment's
// left side, an increment's or decrement's operand, a call's out and inout arguments.
template <class F>
void forEachWrittenTarget(ParseTreeNode& node, F&& f) {
    if (auto* binary = dynamic_cast<ParseTreeBinary*>(&node)) {
        if (isAssignment(binary->getOp())) f(binary->getLeft().get());
    } else if (auto* unary = dynamic_cast<ParseTreeUnary*>(&node)) {
        if (isIncrementOrDecrement(unary->getOp())) f(unary->getOperand().get());
    } else if (ParseTreeAggregate* call = asCall(node)) {
        const std::vector<TypeQualifier>& qualifiers = call->getQualifierList();
        const std::vector<ParseTreeNodePtr>& arguments = call->getSequence();
        for (std::size_t i = 0; i < qualifiers.size() && i < arguments.size(); ++i)
            if (qualifiers[i] == EvqFunctionParameterOut || qualifiers[i] == EvqFunctionParameterInOut)
                f(arguments[i].get());
    }
}

// Which of the tree's functions write globals when they are called: a function writes one when
// its body assigns (or increments, or passes as an out or inout argument) anything that is not
// its own (a local or a parameter), or an l-value that names no variable, or calls a function
// that writes one. A function is looked at after those defined before it (a kernel function
// calls only those); a call of a user function not defined before its caller counts as writing.
class CallEffects {
public:
    explicit CallEffects(const ParseTreeNodePtr& root) {
        auto sequence = getAsAggregate(root);
        if (!sequence) return;
        for (const ParseTreeNodePtr& child : sequence->getSequence()) {
            auto function = getAsAggregate(child);
            if (!function || function->getOp() != EOpFunction || function->getSequence().size() < 2) continue;
            writesGlobals_.emplace(function->getName(), bodyWritesGlobals(function->getSequence()[1]));
        }
    }

    // Whether the call writes anything but its out and inout arguments.
    bool writesGlobals(const ParseTreeAggregate& call) const {
        if (!call.isUserDefined()) return false;  // a built-in function sees no variable of the kernel
        const auto found = writesGlobals_.find(call.getName());
        return found == writesGlobals_.end() || found->second;
    }

    // Whether the node's own operation (its operands aside) changes state.
    bool changesState(ParseTreeNode& node) const {
        bool writes = false;
        forEachWrittenTarget(node, [&](const ParseTreeNode*) { writes = true; });
        if (writes) return true;
        const ParseTreeAggregate* call = asCall(node);
        return call != nullptr && writesGlobals(*call);
    }

private:
    bool bodyWritesGlobals(const ParseTreeNodePtr& body) const {
        std::vector<ParseTreeNode*> pending;
        if (body) pending.push_back(body.get());
        while (!pending.empty()) {
            ParseTreeNode* node = pending.back();
            pending.pop_back();
            bool global = false;
            forEachWrittenTarget(*node, [&](const ParseTreeNode* target) {
                const ParseTreeSymbol* variable = namedVariable(target);
                if (!variable || !isFunctionOwn(variable->getQualifier())) global = true;
            });
            if (const ParseTreeAggregate* call = asCall(*node); call && writesGlobals(*call)) global = true;
            if (global) return true;
            forEachChild(*node, [&](ParseTreeNode& child) { pending.push_back(&child); });
        }
        return false;
    }

    std::unordered_map<std::string, bool> writesGlobals_;
};

// Whether anything under the node (itself included) changes state.
bool holdsStateChange(const ParseTreeNodePtr& top, const CallEffects& effects) {
    std::vector<ParseTreeNode*> pending;
    if (top) pending.push_back(top.get());
    while (!pending.empty()) {
        ParseTreeNode* node = pending.back();
        pending.pop_back();
        if (effects.changesState(*node)) return true;
        forEachChild(*node, [&](ParseTreeNode& child) { pending.push_back(&child); });
    }
    return false;
}

// What the part of a statement evaluated so far changes, and whether a computation reads any of
// it.
class Changes {
public:
    // The changes of the node's own operation.
    void add(ParseTreeNode& node, const CallEffects& effects) {
        forEachWrittenTarget(node, [&](const ParseTreeNode* target) {
            const ParseTreeSymbol* variable = namedVariable(target);
            if (!variable) {
                unknown_ = true;
                return;
            }
            variables_.insert(variable->getId());
            if (!isFunctionOwn(variable->getQualifier())) globals_ = true;
        });
        if (const ParseTreeAggregate* call = asCall(node); call && effects.writesGlobals(*call))
            globals_ = unnamedGlobals_ = true;
    }

    // Whether the tree under `top` reads something changed: a variable changed, any global after
    // a call that writes globals, or (when a global changed) through a call of a user function.
    bool readBy(ParseTreeNode& top) const {
        if (!unknown_ && variables_.empty() && !globals_) return false;
        if (unknown_) return true;
        std::vector<ParseTreeNode*> pending{&top};
        while (!pending.empty()) {
            ParseTreeNode* node = pending.back();
            pending.pop_back();
            if (const auto* symbol = dynamic_cast<const ParseTreeSymbol*>(node)) {
                if (variables_.count(symbol->getId()) != 0) return true;
                if (unnamedGlobals_ && !isFunctionOwn(symbol->getQualifier())) return true;
            }
            if (const ParseTreeAggregate* call = asCall(*node); call && call->isUserDefined() && globals_) return true;
            forEachChild(*node, [&](ParseTreeNode& child) { pending.push_back(&child); });
        }
        return false;
    }

private:
    std::unordered_set<int32_t> variables_;
    bool globals_ = false;         // a global changed, named or by a call
    bool unnamedGlobals_ = false;  // by a call: which ones is not known
    bool unknown_ = false;         // an l-value that names no variable
};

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
    const CallEffects effects(root);
    std::vector<ParseTreeNode*> pending;
    if (root) pending.push_back(root.get());
    while (!pending.empty()) {
        ParseTreeNode* node = pending.back();
        pending.pop_back();
        forEachChildSlot(*node, [&](ParseTreeNodePtr& child) {
            if (!child) return;
            const auto binary = getAsBinary(child);
            const BasicOperator op = binary ? binary->getOp() : EOpNull;
            if ((op == EOpLogicalAnd || op == EOpLogicalOr) && holdsStateChange(binary->getRight(), effects)) {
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
    ChainSplitter(int32_t nextId, const ParseTreeNodePtr& root) : nextId_(nextId), effects_(root) {}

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
            if (holdsStateChange(assignment->getLeft(), effects_)) return {};
            readBefore = assignment->getOp() != EOpAssign || !getAsSymbol(assignment->getLeft());
            value = assignment->getRight();
        }

        std::vector<ParseTreeNodePtr> ahead;
        Changes before;  // what the statement changes before the node at hand
        std::vector<Entry> pending;
        if (value) pending.push_back({value.get(), false, false});
        while (!pending.empty()) {
            const Entry entry = pending.back();
            pending.pop_back();
            ParseTreeNode* node = entry.node;
            if (entry.exit) {
                before.add(*node, effects_);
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
            // Computed ahead, the chain comes before what the statement evaluates ahead of it: it
            // must not read what that changes, and when it changes something itself, nothing may
            // be read before it, nor may it be evaluated only for some values.
            if (uniform > std::size_t(kChainSplitLength)) {
                const bool changes = holdsStateChange(chain.front()->shared_from_this(), effects_);
                if ((!changes || (!readBefore && !entry.conditional)) && !before.readBy(*chain.front()))
                    kept = split(chain, uniform, statement, ahead);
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
    const CallEffects effects_;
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
                        "loop's test or step, or a chain that must keep its place after what the same statement "
                        "changes or reads before it)");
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
    ChainSplitter(nextFreeSymbolId, root).splitFunctions(root);
    refuseLongChains(root);
}

}  // namespace Qor::Kernforge
