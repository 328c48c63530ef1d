#include "framework/kernforge/qorir/PhiRemover.h"

#include "framework/kernforge/qorir/Argument.h"
#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/DeadValue.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/TypeValue.h"
#include "framework/kernforge/qorir/VariableValue.h"
#include "framework/kernforge/type/VoidType.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

PhiRemover::PhiRemover() : Transformer(GWIRConstants::phiRemoval_) {}

std::shared_ptr<PhiRemover> PhiRemover::create() { return adoptIRObject(QOR_NEW PhiRemover()); }

void PhiRemover::transformBasicBlock(std::shared_ptr<BasicBlock> block) {
    for (const auto& operation : block->operations())
        if (auto phi = std::dynamic_pointer_cast<PhiFunction>(operation)) {
            phiFunctions_.push_back(phi);
            phiFunctionLocations_.push_back(block);
        }
}

void PhiRemover::performEndOfFunctionWork() {
    // The values the function's blocks hold. Replacing the phi functions only adds stores,
    // which are never looked up, so one index serves the whole function.
    definedValues_.clear();
    for (const auto& block : basicBlocks_)
        for (const auto& operation : block->operations()) definedValues_.insert(operation.get());
    auto ppPhi = phiFunctions_.begin();
    auto ppPhiBlock = phiFunctionLocations_.begin();
    for (; ppPhi != phiFunctions_.end() || ppPhiBlock != phiFunctionLocations_.end(); ++ppPhi, ++ppPhiBlock) {
        QOR_CHECK(ppPhi != phiFunctions_.end(), "ppPhi == phiFunctions_.end()");
        QOR_CHECK(ppPhiBlock != phiFunctionLocations_.end(), "ppPhiBlock == phiFunctionLocations_.end()");
        replacePhiFunction(*ppPhi, *ppPhiBlock);
    }
    // Each block is rebuilt once: phi functions become their loads, and the stores of each
    // value follow it (the last one made first, as if each had been put right after the value
    // when it was made). A value that stands in several blocks gets them after its first place.
    for (const auto& block : basicBlocks_) {
        ValueVector operations;
        for (const auto& operation : block->operations()) {
            auto replacement = phiReplacements_.find(operation);
            operations.push_back(replacement != phiReplacements_.end() ? replacement->second : operation);
            auto stores = storesAfter_.find(operation.get());
            if (stores == storesAfter_.end()) continue;
            operations.insert(operations.end(), stores->second.rbegin(), stores->second.rend());
            storesAfter_.erase(stores);
        }
        for (const auto& operation : operations) replacePhiReferences(operation);
        setOperations(operations, block);
    }
    Transformer::performEndOfFunctionWork();
}

int32_t PhiRemover::lineOfBlock(const std::shared_ptr<BasicBlock>& block) {
    if (!block) return 0;
    if (block == lineBlock_) return lineOfLineBlock_;
    lineBlock_ = block;
    lineOfLineBlock_ = 0;
    for (const auto& operation : block->operations())
        if (operation->sourceLine() > 0) {
            lineOfLineBlock_ = operation->sourceLine();
            break;
        }
    return lineOfLineBlock_;
}

void PhiRemover::cleanFunctionState() {
    lineBlock_.reset();
    lineOfLineBlock_ = 0;
    definedValues_.clear();
    storesAfter_.clear();
    phiFunctionLocations_.clear();
    phiFunctions_.clear();
    phiReplacements_.clear();
    Transformer::cleanFunctionState();
}

std::shared_ptr<Instruction> PhiRemover::makeVariable(const std::shared_ptr<PhiFunction>& pPhi) {
    const Identifier id =
        currentFunction_->generateIdentifier(GWIRConstants::prefixPhiId_ + pPhi->id().name(), true, true);
    auto variable = createInstruction(Instruction::AllocNonSSA, id, pPhi->type(),
                                      ValueVector{TypeValue::create(pPhi->type(), currentFunction_)});
    entryBlockPrologue_.push_back(variable);
    return variable;
}

std::shared_ptr<Instruction> PhiRemover::makeStore(const std::shared_ptr<Value>& pValue,
                                                   const std::shared_ptr<Instruction>& pVariable) {
    const Identifier id = currentFunction_->generateIdentifier(GWIRConstants::anonStoreIdRoot_, false, true);
    return createInstruction(Instruction::MoveToNonSSA, id, VoidType::create(), ValueVector{pValue, pVariable});
}

void PhiRemover::replacePhiFunction(std::shared_ptr<PhiFunction> pPhi, std::shared_ptr<BasicBlock> pBlock) {
    auto variable = makeVariable(pPhi);
    // The variable stands at the function's entry, the load at the phi's place: both take the
    // kernel line of the phi's block, so a register limit they exhaust names that block's code.
    const int32_t line = lineOfBlock(pBlock);
    variable->setSourceLine(line);
    for (const auto& edge : pPhi->edges()) {
        auto pEdgeValue = edge->sourceValue();
        QOR_CHECK(pEdgeValue, "pEdgeValue");
        QOR_CHECK(!(std::dynamic_pointer_cast<DeadValue>(pEdgeValue)), "!(dynamic_pointer_cast<DeadValue>(pEdgeValue))");
        auto store = makeStore(pEdgeValue, variable);
        if (definedValues_.count(pEdgeValue.get()) != 0) {
            storesAfter_[pEdgeValue.get()].push_back(store);  // put in place with the block
        } else {
            auto pArg = std::dynamic_pointer_cast<Argument>(pEdgeValue);
            auto pVar = std::dynamic_pointer_cast<VariableValue>(pEdgeValue);
            QOR_CHECK(pArg || (pVar && (pVar->mutability() == VariableValue::Read)),
                      "pArg || (pVar && (pVar->mutability() == VariableValue::Read))");
            injectBeforeControlFlow(store, entryBlock_);
        }
    }
    auto load = createInstruction(Instruction::MoveToSSA, pPhi->id(), pPhi->type(), ValueVector{variable});
    load->setSourceLine(line);
    phiReplacements_[pPhi] = load;
}

void PhiRemover::replacePhiReferences(std::shared_ptr<Value> value) {
    // A value can only name the values it references: an instruction its operands, a phi
    // function its edge sources. Looking those up keeps the work to the value's own references
    // rather than every recorded phi function.
    ValueVector named;
    if (auto instruction = std::dynamic_pointer_cast<Instruction>(value)) {
        named = instruction->operands();
    } else if (auto phi = std::dynamic_pointer_cast<PhiFunction>(value)) {
        for (const auto& edge : phi->edges())
            if (auto source = edge->sourceValue()) named.push_back(source);
    }
    for (const auto& candidate : named) {
        const auto replacement = phiReplacements_.find(candidate);
        if (replacement != phiReplacements_.end()) value->swapReferencedValue(replacement->first, replacement->second);
    }
}

std::shared_ptr<Instruction> PhiRemover::transformPhiFunctionIntoStoresAndALoad(std::shared_ptr<PhiFunction> pPhi) {
    auto variable = makeVariable(pPhi);
    for (const auto& edge : pPhi->edges()) {
        auto pEdgeValue = edge->sourceValue();
        QOR_CHECK(pEdgeValue, "pEdgeValue");
        auto store = makeStore(pEdgeValue, variable);
        auto pValueDefinitionBlock = findBasicBlockForValue(pEdgeValue);
        QOR_CHECK(pValueDefinitionBlock, "pValueDefinitionBlock");
        injectAfterValue(store, pEdgeValue, pValueDefinitionBlock);
        pEdgeValue->addUse(store);
        variable->addUse(store);
    }
    auto load = createInstruction(Instruction::MoveToSSA, pPhi->id(), pPhi->type(), ValueVector{variable});
    variable->addUse(load);
    const ValueUses users = pPhi->uses();
    for (const auto& entry : users) std::shared_ptr<Value>(entry)->swapReferencedValue(pPhi, load);
    return load;
}

}  // namespace Qor::Kernforge::ir

