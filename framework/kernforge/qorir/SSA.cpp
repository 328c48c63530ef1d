/*
 * Rewrites a function so that reads by name become direct pointers to the defining values. The
 * driver at the end first builds the block list, dominators and frontiers, which later steps share
 * as read-only tables, then places phi functions and binds operands. Binding has two routes with
 * the same answers: a search up the dominator tree per operand, or tables filled by one walk of
 * that tree. Names are the only link between reads and definitions until binding is done, so new
 * identifiers are handed out last.
 */
#include "framework/kernforge/qorir/SSA.h"

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dominator_tree.hpp>
#include <boost/property_map/property_map.hpp>

#include "framework/kernforge/qorir/Argument.h"
#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/DeadValue.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/Instruction.h"
#include "framework/kernforge/qorir/Module.h"
#include "framework/kernforge/qorir/PhiEdge.h"
#include "framework/kernforge/qorir/PhiFunction.h"
#include "framework/kernforge/qorir/UnresolvedValue.h"
#include "framework/kernforge/qorir/VariableValue.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

// The few protected changes the conversion makes to blocks and instructions.
class SSAAccess {
public:
    static void setOperand(Instruction& instruction, std::size_t i, const std::shared_ptr<Value>& value) {
        instruction.operands_[i] = value;
    }
    // Phi functions go ahead of the instructions, so that a read anywhere in the block finds the
    // phi as an earlier definition.
    static void addOperationToFront(BasicBlock& block, const std::shared_ptr<Value>& operation) {
        block.addOperationToFrontOfBlock(operation);
    }
};

namespace {

// Numbers the blocks reachable from the entry in depth-first order (a block before the blocks
// its outlets reach), on a stack of its own: a control flow of any depth needs no stack depth.
void numberFrom(const BlockPtr& entry, BlockList& blocks, BlockNumbers& blockNumbers) {
    std::vector<std::pair<BlockPtr, std::size_t>> open;  // a block and its next outlet
    const auto enter = [&](const BlockPtr& block) {
        // The emplace doubles as the visited test. The number is the list size before the push,
        // which keeps blocks[number] and blockNumbers in step.
        if (!blockNumbers.emplace(block, static_cast<int32_t>(blocks.size())).second) return;
        blocks.push_back(block);
        open.emplace_back(block, 0);
    };
    // For a diamond where A leads to B and C, and both lead to D, the numbers are A 0, B 1, D 2, C
    // 3. An inlet can thus have a higher number than its block, so later steps must not assume
    // that inlets come first.
    enter(entry);
    while (!open.empty()) {
        auto& [block, next] = open.back();
        if (next == block->outlets().size()) {
            open.pop_back();
            continue;
        }
        // The outlet is copied and the counter advanced before enter runs, because its
        // emplace_back may reallocate the stack and leave the references block and next dangling.
        const BlockPtr outlet(block->outlets()[next++]);
        enter(outlet);
    }
}

// Tests for the key, not the value: the entry block is present with an empty dominator, while an
// unreached block has no key.
bool isReached(const BlockPtr& block, const ImmediateDominators& immediateDominators) {
    return immediateDominators.find(block) != immediateDominators.end();
}

// Empty both for the entry block and for an unreached one; callers that must tell them apart ask
// isReached first.
BlockPtr dominatorOf(const BlockPtr& block, const ImmediateDominators& immediateDominators) {
    auto it = immediateDominators.find(block);
    return it == immediateDominators.end() ? nullptr : it->second;
}

}  // namespace

void numberBasicBlocks(const BlockPtr& entry, BlockList& blocks, BlockNumbers& blockNumbers) {
    // Numbering starts from the size of the list, so leftovers from an earlier call would shift
    // the numbers.
    blocks.clear();
    blockNumbers.clear();
    numberFrom(entry, blocks, blockNumbers);
}

void collectControlFlowEdges(const BlockList& blocks, const BlockNumbers& blockNumbers, ControlFlowEdges& edges) {
    edges.clear();
    for (std::size_t i = 0; i < blocks.size(); ++i)
        for (const auto& outlet : blocks[i]->outlets()) {
            auto outletRecord = blockNumbers.find(BlockPtr(outlet));
            // Holds when both tables come from the same numbering and no outlet was added since,
            // because numberFrom enters the outlets of the blocks it lists.
            QOR_ASSERT(outletRecord != blockNumbers.end());
            edges.emplace_back(static_cast<int32_t>(i), outletRecord->second);
        }
}

void calculateImmediateDominators(BlockPtr entry, BlockList& blocks, BlockNumbers& blockNumbers,
                                  ImmediateDominators& immediateDominators) {
    blocks.clear();
    blockNumbers.clear();
    immediateDominators.clear();
    numberBasicBlocks(entry, blocks, blockNumbers);
    ControlFlowEdges edges;
    collectControlFlowEdges(blocks, blockNumbers, edges);

    using Graph = boost::adjacency_list<boost::listS, boost::listS, boost::bidirectionalS,
                                        boost::property<boost::vertex_index_t, int>>;
    using Vertex = boost::graph_traits<Graph>::vertex_descriptor;
    const std::size_t n = blocks.size();
    // Vertex i stands for blocks[i]. With listS storage a vertex descriptor is not an integer, so
    // the index property has to be filled by hand and byIndex kept to get from number to vertex.
    Graph graph(n);
    std::vector<Vertex> byIndex;
    int index = 0;
    for (auto [v, end] = boost::vertices(graph); v != end; ++v) {
        boost::put(boost::vertex_index, graph, *v, index++);
        byIndex.push_back(*v);
    }
    for (const auto& [from, to] : edges) boost::add_edge(byIndex[from], byIndex[to], graph);

    // Vertices to which the algorithm assigns no dominator keep the null vertex; that is how the
    // entry is recognised below.
    std::vector<Vertex> parents(n, boost::graph_traits<Graph>::null_vertex());
    auto indexMap = boost::get(boost::vertex_index, graph);
    auto parentMap = boost::make_iterator_property_map(parents.begin(), indexMap);
    // The entry is vertex 0 because numberFrom enters it first. The graph is bidirectional because
    // the algorithm also follows edges backwards.
    boost::lengauer_tarjan_dominator_tree(graph, byIndex[0], parentMap);

    for (std::size_t i = 0; i < n; ++i) {
        const Vertex parent = parents[i];
        const int32_t dominator =
            parent == boost::graph_traits<Graph>::null_vertex() ? -1 : boost::get(indexMap, parent);
        // The entry is stored with an empty pointer instead of being left out, since isReached
        // relies on the key. In the diamond A, B, C, D, the blocks B, C and D all get A.
        immediateDominators[blocks[i]] = dominator < 0 ? nullptr : blocks[dominator];
    }
}

void calculateDominanceFrontiers(const BlockList& blocks, const ImmediateDominators& immediateDominators,
                                 DominanceFrontiers& dominanceFrontiers) {
    dominanceFrontiers.clear();
    // Gives blocks with an empty frontier an entry too.
    for (const auto& block : blocks) dominanceFrontiers[block];
    for (const auto& b : blocks) {
        const BlockPtr idom = dominatorOf(b, immediateDominators);
        for (const auto& inlet : b->inlets()) {
            BlockPtr runner(inlet);
            // An inlet the entry block does not reach has no dominator to walk up to.
            if (!isReached(runner, immediateDominators)) continue;
            // Climbs from the inlet to just below b's own dominator; the blocks passed dominate
            // that inlet but do not strictly dominate b. In the diamond, D has dominator A, so the
            // climbs from B and C add D to the frontiers of B and C and stop at A. A sole inlet is
            // itself the dominator, so nothing is added. The test for an empty runner matters when
            // b is the entry and a loop leads back to it: idom is empty then, and the climb ends
            // past the root.
            while (runner && runner != idom) {
                dominanceFrontiers[runner].insert(b);
                runner = dominatorOf(runner, immediateDominators);
            }
        }
    }
}

bool isSSAVariableValue(std::shared_ptr<Value> value) {
    // A void value has nothing to read, so it neither counts as a read nor as a definition of its
    // name.
    if (value->type()->isVoid()) return false;
    return std::dynamic_pointer_cast<VariableValue>(value) || std::dynamic_pointer_cast<UnresolvedValue>(value) ||
           std::dynamic_pointer_cast<Instruction>(value);
}

void collectGlobalNames(const BlockList& blocks, NameSet& globalNames, DefinitionBlocks& definitionBlocks,
                        VariableTypes& variableTypes) {
    globalNames.clear();
    definitionBlocks.clear();
    variableTypes.clear();
    for (const auto& block : blocks) {
        // Starts empty for each block: a definition hides only the later reads in its own block.
        // With t = a + b followed by u = t * 2, the names a and b are collected and t is not.
        NameSet defined;
        for (const auto& operation : block->operations()) {
            auto instruction = std::dynamic_pointer_cast<Instruction>(operation);
            if (!instruction) continue;
            for (const auto& pOperand : instruction->operands()) {
                if (!isSSAVariableValue(pOperand)) continue;
                const QorString& y = pOperand->id().name();
                if (defined.count(y)) continue;
                // The first such read fixes the type that phi functions of this name will get;
                // later ones must agree with it.
                if (globalNames.insert(y).second)
                    variableTypes[y] = pOperand->type();
                else
                    QOR_ASSERT(*(variableTypes[y]) == *(pOperand->type()));
            }
            // Comes after the operand loop, so an instruction that reads and defines the same
            // name, such as i = i + 1, still counts as reading it from outside.
            if (isSSAVariableValue(instruction)) {
                defined.insert(instruction->id().name());
                definitionBlocks[instruction->id().name()].insert(block);
            }
        }
    }
}

void insertPhiFunctions(const NameSet& globalNames, const VariableTypes& variableTypes,
                        const DefinitionBlocks& definitionBlocks, const DominanceFrontiers& dominanceFrontiers) {
    for (const auto& name : globalNames) {
        auto definitions = definitionBlocks.find(name);
        // A name that no instruction defines, such as a plain argument or module global, has one
        // value everywhere and needs no phi.
        if (definitions == definitionBlocks.end()) continue;
        BlockSet withPhi, taken;
        // Starts with the defining blocks and grows by the blocks that receive a phi, since a phi
        // is itself a new definition. Take a loop with entry 0, header 1 and body 2, where i is
        // defined in 0 and 2: the frontier of 2 is block 1, so 1 gets a phi and is queued; its own
        // frontier is again 1, which adds nothing more.
        std::deque<BlockPtr> work(definitions->second.begin(), definitions->second.end());
        while (!work.empty()) {
            BlockPtr x = work.front();
            work.pop_front();
            taken.insert(x);
            auto frontier = dominanceFrontiers.find(x);
            if (frontier == dominanceFrontiers.end()) continue;
            for (const auto& y : frontier->second) {
                // Separate from taken: this set limits a name to one phi per block, while taken
                // ends the loop. A block may be queued twice before it is first taken, which costs
                // a repeat but adds no second phi.
                if (withPhi.insert(y).second) {
                    auto phi = PhiFunction::create(name, variableTypes.at(name), y);
                    SSAAccess::addOperationToFront(*y, phi);
                }
                if (!taken.count(y)) work.push_back(y);
            }
        }
    }
}

namespace {

// Copies by length into a std::string, which the standard hash maps here can use as a key.
std::string nameKey(const QorString& name) { return std::string(name.data(), name.size()); }

// The argument or the module global of that name (what a search that finds no operation
// along the dominator tree ends with), else empty.
std::shared_ptr<Value> argumentOrGlobal(const QorString& name, const std::shared_ptr<Function>& function) {
    // Arguments are tried first, so an argument hides a module global of the same name.
    for (const auto& argument : function->arguments())
        if (argument->id().name() == name) return argument;
    for (const auto& global : function->parentModule()->globals())
        if (global->id().name() == name) return global;
    return nullptr;
}

}  // namespace

std::shared_ptr<Value> findReachingDefinition(const QorString& name, const BlockPtr& block, std::size_t end,
                                              const ImmediateDominators& immediateDominators) {
    BlockPtr current = block;
    std::size_t limit = end;
    while (true) {
        const auto& operations = current->operations();
        std::shared_ptr<Value> found;
        // Scans forward without stopping at a match, so the last definition before the limit wins.
        // The limit is exclusive: an instruction searched at its own position does not find
        // itself, and a limit of 0 goes straight to the dominator.
        for (std::size_t i = 0; i < limit && i < operations.size(); ++i) {
            const auto& pOp = operations[i];
            QOR_ASSERT(pOp);
            if (pOp->id().name() == name) found = pOp;
        }
        if (found) return found;
        // Following dominators alone is enough once phi functions are placed: where definitions
        // from different paths meet, the phi at the join is the one found.
        BlockPtr dominator = dominatorOf(current, immediateDominators);
        if (!dominator) break;
        current = dominator;
        // A dominator has run completely by the time control gets here, so all its operations
        // count.
        limit = current->operations().size();
    }
    return argumentOrGlobal(name, current->parentFunction());
}

// What findReachingDefinition answers for the searches resolveBlockOperands makes, found by one
// walk of the dominator tree that keeps the latest definition of each name: per block, for the
// names its instructions read unresolved, the definition reaching its start from its
// dominators; and, for the names of the phi functions of its outlets, the one reaching its end.
// A deep nest of loops (thousands of phi functions at each header) is no longer searched
// block by block for every operand and every edge.
struct ReachingDefinitions {
    using Definitions = std::unordered_map<std::string, std::shared_ptr<Value>>;
    // Keyed by raw pointer, so the blocks must outlive the tables. A stored empty value means that
    // no operation was found; arguments and globals are left to the caller.
    std::unordered_map<const BasicBlock*, Definitions> atStart, atEnd;
};

namespace {

void findReachingDefinitions(const BlockList& blocks, const ImmediateDominators& immediateDominators,
                             ReachingDefinitions& reaching) {
    std::unordered_map<const BasicBlock*, std::vector<BlockPtr>> children;
    BlockPtr root;
    // Turns the block-to-dominator map round into child lists. The block without a dominator is
    // the entry, the root of the walk.
    for (const auto& block : blocks) {
        if (const BlockPtr dominator = dominatorOf(block, immediateDominators))
            children[dominator.get()].push_back(block);
        else if (!root)
            root = block;
    }
    if (!root) return;
    // One stack per name. Its top is the latest definition on the path from the root down to the
    // current point of the walk.
    std::unordered_map<std::string, std::vector<std::shared_ptr<Value>>> latest;
    const auto top = [&](const QorString& name) -> std::shared_ptr<Value> {
        const auto stack = latest.find(nameKey(name));
        return stack == latest.end() || stack->second.empty() ? nullptr : stack->second.back();
    };
    struct Visit {
        BlockPtr block;
        bool leaving;
    };
    std::vector<Visit> pending{{root, false}};
    while (!pending.empty()) {
        // Copied because the element is popped next and later pushes may reallocate the vector.
        const Visit visit = pending.back();
        pending.pop_back();
        const auto& operations = visit.block->operations();
        if (visit.leaving) {
            // Undoes exactly the pushes made on entering, so a sibling subtree does not see this
            // block's definitions. This needs the operation list to stay unchanged during the
            // walk.
            for (const auto& operation : operations) latest[nameKey(operation->id().name())].pop_back();
            continue;
        }
        // Filled before the block's own operations are pushed, so the answers are those at its
        // start. A name defined earlier in the block is recorded too, but resolveBlockOperands
        // looks at local definitions first.
        ReachingDefinitions::Definitions& start = reaching.atStart[visit.block.get()];
        for (const auto& operation : operations)
            if (auto instruction = std::dynamic_pointer_cast<Instruction>(operation))
                for (std::size_t i = 0; i < instruction->arity(); ++i)
                    if (auto unresolved = std::dynamic_pointer_cast<UnresolvedValue>(instruction->operand(i)))
                        start.emplace(nameKey(unresolved->id().name()), top(unresolved->id().name()));
        for (const auto& operation : operations) latest[nameKey(operation->id().name())].push_back(operation);
        ReachingDefinitions::Definitions& end = reaching.atEnd[visit.block.get()];
        // Recorded on the inlet's side, after its operations are pushed, because a phi edge
        // carries the value at the end of the block that control comes from. It relies on outlets
        // and inlets mirroring each other.
        for (const auto& outlet : visit.block->outlets())
            for (const auto& operation : BlockPtr(outlet)->operations())
                if (std::dynamic_pointer_cast<PhiFunction>(operation))
                    end.emplace(nameKey(operation->id().name()), top(operation->id().name()));
        // Pushed below the children, so it is popped only after their whole subtrees. Children go
        // on in reverse to be visited in list order.
        pending.push_back({visit.block, true});
        if (const auto below = children.find(visit.block.get()); below != children.end())
            for (auto child = below->second.rbegin(); child != below->second.rend(); ++child) pending.push_back({*child, false});
    }
}

}  // namespace

void resolveBlockOperands(const BlockPtr& block, const ImmediateDominators& immediateDominators) {
    resolveBlockOperands(block, immediateDominators, nullptr);
}

void resolveBlockOperands(const BlockPtr& block, const ImmediateDominators& immediateDominators,
                          const ReachingDefinitions* reaching) {
    auto function = block->parentFunction();
    // The definition a search from `from` would find, from the walk's answers when there are
    // some (the search from position 0 of this block, or from the end of an inlet).
    const auto search = [&](const QorString& name, const BlockPtr& from, bool atEnd) -> std::shared_ptr<Value> {
        // Position 0 skips this block's own operations, which the caller has already covered
        // through latest.
        if (reaching == nullptr)
            return findReachingDefinition(name, from, atEnd ? from->operations().size() : 0, immediateDominators);
        const auto& table = atEnd ? reaching->atEnd : reaching->atStart;
        const auto definitions = table.find(from.get());
        std::shared_ptr<Value> found;
        if (definitions != table.end())
            if (const auto d = definitions->second.find(nameKey(name)); d != definitions->second.end()) found = d->second;
        // The tables hold operations only, so this adds the last step that findReachingDefinition
        // makes by itself.
        return found ? found : argumentOrGlobal(name, function);
    };
    const auto& operations = block->operations();
    // The last operation of each name before the current position, as findReachingDefinition
    // would find it in this block, kept up as the positions advance (a long block would
    // otherwise be searched once per operand).
    std::unordered_map<std::string, std::shared_ptr<Value>> latest;
    for (std::size_t position = 0; position < operations.size(); ++position) {
        const auto& operation = operations[position];
        if (auto instruction = std::dynamic_pointer_cast<Instruction>(operation)) {
            for (std::size_t i = 0; i < instruction->arity(); ++i) {
                auto unresolved = std::dynamic_pointer_cast<UnresolvedValue>(instruction->operand(i));
                if (!unresolved) continue;
                // A definition earlier in the same block takes precedence over one from the
                // dominators.
                const auto here = latest.find(nameKey(unresolved->id().name()));
                auto pResolvedOperand =
                    here != latest.end() ? here->second : search(unresolved->id().name(), block, false);
                // Unlike a phi edge, an instruction operand has no substitute value, so a read
                // that nothing defines is refused.
                QOR_ASSERT(pResolvedOperand);
                SSAAccess::setOperand(*instruction, i, pResolvedOperand);
            }
        } else if (auto phi = std::dynamic_pointer_cast<PhiFunction>(operation)) {
            // The search starts at the end of each inlet, not here. For i in the loop with entry
            // 0, header 1 and body 2, the header's phi gets the definition in 0 on one edge and
            // that in 2 on the other. Resolve a block only once, since another run would call
            // addEdge for the same inlets again.
            for (const auto& inlet : block->inlets()) {
                BlockPtr p(inlet);
                if (!isReached(p, immediateDominators)) continue;
                std::shared_ptr<Value> value = search(phi->id().name(), p, true);
                // Stands in on a path without any definition: if only B of the diamond defines x,
                // and no argument or global has that name, the phi in D gets this value on the
                // edge from C.
                if (!value) value = DeadValue::create(phi->type(), function);
                phi->addEdge(PhiEdge::create(value, p, function));
            }
        }
        QOR_ASSERT(operation);
        // Recorded after the operands are bound, so i = i + 1 reads the previous i and not itself.
        latest[nameKey(operation->id().name())] = operation;
    }
}

void assignArgumentVersions(std::shared_ptr<Function> function) {
    // Bound operands point at the argument object, so a new identifier needs no change at the
    // places that read it.
    for (const auto& argument : function->arguments())
        argument->setId(function->generateIdentifier(argument->id().name(), true, false));
}

void assignOperationVersions(std::shared_ptr<BasicBlock> block) {
    auto function = block->parentFunction();
    // Covers phi functions as well as instructions; void operations keep their identifier.
    for (const auto& operation : block->operations())
        if (!operation->type()->isVoid())
            operation->setId(function->generateIdentifier(operation->id().name(), true, false));
}

void convertFunctionToSSAForm(std::shared_ptr<Function> function) {
    Function::BasicBlocks collected;
    function->calculateBasicBlockVector(collected);
    if (collected.empty()) return;

    BlockList blocks;
    BlockNumbers blockNumbers;
    ImmediateDominators immediateDominators;
    // Only the first collected block is used, as the entry. From here on the steps work on the
    // reached blocks in blocks, not on collected.
    calculateImmediateDominators(collected.front(), blocks, blockNumbers, immediateDominators);
    DominanceFrontiers dominanceFrontiers;
    calculateDominanceFrontiers(blocks, immediateDominators, dominanceFrontiers);
    NameSet globalNames;
    DefinitionBlocks definitionBlocks;
    VariableTypes variableTypes;
    collectGlobalNames(blocks, globalNames, definitionBlocks, variableTypes);
    // Has to precede all binding, since the phi functions are among the definitions that reads are
    // bound to.
    insertPhiFunctions(globalNames, variableTypes, definitionBlocks, dominanceFrontiers);
    // A few blocks are searched faster than walked; a function of many gets the walk's answers.
    constexpr std::size_t kWalkedFrom = 32;
    ReachingDefinitions reaching;
    // Runs before the first operand is bound, because it gathers names from operands that are
    // still unresolved. With 31 blocks each read is searched on its own; with 32 the tables are
    // used.
    if (blocks.size() >= kWalkedFrom) findReachingDefinitions(blocks, immediateDominators, reaching);
    for (const auto& block : blocks)
        resolveBlockOperands(block, immediateDominators, blocks.size() >= kWalkedFrom ? &reaching : nullptr);
    // New identifiers wait until the last block is resolved, because the searches compare names
    // and an early change could hide a definition from a later read.
    assignArgumentVersions(function);
    for (const auto& block : blocks) assignOperationVersions(block);
}

}  // namespace Qor::Kernforge::ir
