#include "framework/kernforge/qorir/DeadCodeElimination.h"

#include <functional>
#include <set>

#include "framework/kernforge/qorir/Argument.h"
#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/FunctionPointerValue.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/IfBlock.h"
#include "framework/kernforge/qorir/Instruction.h"
#include "framework/kernforge/qorir/LoopBlock.h"
#include "framework/kernforge/qorir/MultiBlock.h"
#include "framework/kernforge/qorir/SelectionBlock.h"
#include "framework/kernforge/qorir/Utils.h"
#include "framework/kernforge/qorir/VariableValue.h"

namespace Qor::Kernforge::ir {

namespace {

using Visited = std::set<const Function*>;

void forEachBasicBlock(const std::shared_ptr<Block>& block, const std::function<void(const BasicBlock&)>& visit) {
    if (!block) return;
    if (auto basic = std::dynamic_pointer_cast<BasicBlock>(block)) {
        visit(*basic);
    } else if (auto multi = std::dynamic_pointer_cast<MultiBlock>(block)) {
        for (const auto& sub : multi->subordinateBlocks()) forEachBasicBlock(sub, visit);
    } else if (auto branch = std::dynamic_pointer_cast<IfBlock>(block)) {
        forEachBasicBlock(branch->testBlock(), visit);
        forEachBasicBlock(branch->trueBlock(), visit);
        forEachBasicBlock(branch->falseBlock(), visit);
    } else if (auto loop = std::dynamic_pointer_cast<LoopBlock>(block)) {
        forEachBasicBlock(loop->testBlock(), visit);
        forEachBasicBlock(loop->bodyBlock(), visit);
        forEachBasicBlock(loop->iterationBlock(), visit);
    } else if (auto selection = std::dynamic_pointer_cast<SelectionBlock>(block)) {
        forEachBasicBlock(selection->testBlock(), visit);
        forEachBasicBlock(selection->trueBlock(), visit);
        forEachBasicBlock(selection->falseBlock(), visit);
        forEachBasicBlock(selection->finalBlock(), visit);
    }
}

bool isModuleGlobal(const std::shared_ptr<Value>& value) {
    auto variable = std::dynamic_pointer_cast<VariableValue>(value);
    return variable && !variable->parentFunction();
}

bool hasWritableArgument(const Function& function) {
    for (const auto& argument : function.arguments())
        if (Utils::isArgumentWritable(argument)) return true;
    return false;
}

std::shared_ptr<Function> calleeOf(const Instruction& call) {
    for (const auto& operand : call.operands())
        if (auto pointer = std::dynamic_pointer_cast<FunctionPointerValue>(operand)) return pointer->targetFunction();
    return nullptr;
}

// Whether running the function can change what its caller sees other than through its result
// and its out arguments: a store into a module global or a discard, in it or in what it calls
// (out arguments bound to globals included). A function seen before counts as none, which ends
// recursion.
bool writesOutside(const Function& function, Visited& visited) {
    if (!visited.insert(&function).second) return false;
    bool writes = false;
    forEachBasicBlock(function.body(), [&](const BasicBlock& block) {
        for (const auto& operation : block.operations()) {
            if (writes) return;
            auto instruction = std::dynamic_pointer_cast<Instruction>(operation);
            if (!instruction) continue;
            switch (instruction->opcode()) {
                case Instruction::Discard:
                    writes = true;
                    break;
                case Instruction::MoveToNonSSA:
                case Instruction::MoveArrayElementToNonSSA:
                    writes = instruction->arity() > 1 && isModuleGlobal(instruction->operand(1));
                    break;
                case Instruction::Call: {
                    auto callee = calleeOf(*instruction);
                    if (!callee) break;
                    if (hasWritableArgument(*callee))
                        for (const auto& operand : instruction->operands()) writes = writes || isModuleGlobal(operand);
                    writes = writes || writesOutside(*callee, visited);
                    break;
                }
                default:
                    break;
            }
        }
    });
    return writes;
}

}  // namespace

bool DeadCodeElimination::isCallWithEffects(const Instruction& call) {
    if (call.opcode() != Instruction::Call) return false;
    auto callee = calleeOf(call);
    if (!callee) return false;
    Visited visited;
    return hasWritableArgument(*callee) || writesOutside(*callee, visited);
}

std::shared_ptr<DeadCodeElimination> DeadCodeElimination::create() {
    return adoptIRObject(QOR_NEW DeadCodeElimination());
}

QorString DeadCodeElimination::signature() const { return GWIRConstants::deadCodeElimination_; }

bool DeadCodeElimination::isCandidate(const std::shared_ptr<Value>& value) {
    auto instruction = std::dynamic_pointer_cast<Instruction>(value);
    if (!instruction) return true;
    if (instruction->type()->isVoid() || instruction->opcode() == Instruction::AllocNonSSA) return false;
    if (isCallWithEffects(*instruction)) return false;
    return true;
}

bool DeadCodeElimination::removeDeadCodeInBasicBlock(const std::shared_ptr<BasicBlock>& block) const {
    ValueVector kept;
    bool dropped = false;
    for (const auto& operation : block->operations()) {
        if (isCandidate(operation) && operation->numUses() == 0) {
            dropped = true;
            continue;
        }
        kept.push_back(operation);
    }
    if (dropped) setOperations(block, kept);
    return dropped;
}

uint32_t DeadCodeElimination::runOptimization(std::shared_ptr<Function> pFunction) const {
    Function::BasicBlocks blocks;
    pFunction->calculateBasicBlockVector(blocks);
    bool changed = false;
    for (const auto& block : blocks) changed = removeDeadCodeInBasicBlock(block) || changed;
    return changed ? 1 : 0;
}

}  // namespace Qor::Kernforge::ir
