// Conversion of one function into SSA form. Values are tied to their definitions by name:
// every operation defines the name of its identifier, and a read still to be bound is an
// unresolved value carrying the name. The steps number the blocks reached from the entry block,
// compute immediate dominators (Lengauer-Tarjan) and dominance frontiers, collect the names read
// before their definition in some block, place phi functions on the iterated frontiers of their
// definitions, resolve every unresolved operand by a backward search along the dominator tree,
// give each phi function one edge per reached predecessor, and finally version every argument
// and non-void operation.
//
// Blocks the entry block does not reach are left alone, and inlets from such blocks take no part
// in the frontiers and get no phi edge. A function without a body is left unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "framework/kernforge/qorir/Value.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge::ir {

class BasicBlock;
class Function;

using BlockPtr = std::shared_ptr<BasicBlock>;
using BlockList = QorVector<BlockPtr>;
using BlockLess = std::owner_less<BlockPtr>;
using BlockNumbers = std::map<BlockPtr, int32_t, BlockLess, QorAllocator<std::pair<const BlockPtr, int32_t>>>;
using BlockSet = std::set<BlockPtr, BlockLess, QorAllocator<BlockPtr>>;
using ImmediateDominators = std::map<BlockPtr, BlockPtr, BlockLess, QorAllocator<std::pair<const BlockPtr, BlockPtr>>>;
using DominanceFrontiers = std::map<BlockPtr, BlockSet, BlockLess, QorAllocator<std::pair<const BlockPtr, BlockSet>>>;
using ControlFlowEdges = QorVector<std::pair<int32_t, int32_t>>;
using NameSet = std::set<QorString, std::less<QorString>, QorAllocator<QorString>>;
using DefinitionBlocks = QorMap<QorString, BlockSet>;
using VariableTypes = QorMap<QorString, std::shared_ptr<Type>>;

// The driver: runs the steps below in order on the function.
void convertFunctionToSSAForm(std::shared_ptr<Function> function);

// Numbers the blocks reached from the entry block in depth-first pre-order along outlets.
void numberBasicBlocks(const BlockPtr& entry, BlockList& blocks, BlockNumbers& blockNumbers);
// (block number, outlet number) for every outlet of every listed block
// ("outletRecord != blockNumbers.end()" for an unnumbered outlet).
void collectControlFlowEdges(const BlockList& blocks, const BlockNumbers& blockNumbers, ControlFlowEdges& edges);
// Numbers the blocks and finds each one's immediate dominator (empty for the entry block).
void calculateImmediateDominators(BlockPtr entry, BlockList& blocks, BlockNumbers& blockNumbers,
                                  ImmediateDominators& immediateDominators);
void calculateDominanceFrontiers(const BlockList& blocks, const ImmediateDominators& immediateDominators,
                                 DominanceFrontiers& dominanceFrontiers);
// The names some block reads before defining them, with their types, and the blocks that
// define each name.
void collectGlobalNames(const BlockList& blocks, NameSet& globalNames, DefinitionBlocks& definitionBlocks,
                        VariableTypes& variableTypes);
// Phi functions, without edges, at the front of the iterated frontier blocks of each name.
void insertPhiFunctions(const NameSet& globalNames, const VariableTypes& variableTypes,
                        const DefinitionBlocks& definitionBlocks, const DominanceFrontiers& dominanceFrontiers);
// Replaces the unresolved operands of the block's instructions ("pResolvedOperand" when
// nothing reaches) and gives its phi functions one edge per reached inlet.
void resolveBlockOperands(const BlockPtr& block, const ImmediateDominators& immediateDominators);
// The same with the answers of one walk of the dominator tree over all the function's blocks
// (the driver's way; null searches as above).
struct ReachingDefinitions;
void resolveBlockOperands(const BlockPtr& block, const ImmediateDominators& immediateDominators,
                          const ReachingDefinitions* reaching);
// The last operation named `name` before position `end` of the block, else the same search in
// its immediate dominators upwards, else the function's argument or the module's global of that
// name; empty when there is none.
std::shared_ptr<Value> findReachingDefinition(const QorString& name, const BlockPtr& block, std::size_t end,
                                              const ImmediateDominators& immediateDominators);
// Non-void variables, unresolved values and instructions take part in the conversion.
bool isSSAVariableValue(std::shared_ptr<Value> value);
void assignArgumentVersions(std::shared_ptr<Function> function);
void assignOperationVersions(std::shared_ptr<BasicBlock> block);

}  // namespace Qor::Kernforge::ir
