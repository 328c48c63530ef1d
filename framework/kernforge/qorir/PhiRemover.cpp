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
    auto ppPhi = phiFunctions_.begin();
    auto ppPhiBlock = phiFunctionLocations_.begin();
    for (; ppPhi != phiFunctions_.end() || ppPhiBlock != phiFunctionLocations_.end(); ++ppPhi, ++ppPhiBlock) {
        QOR_CHECK(ppPhi != phiFunctions_.end(), "ppPhi == phiFunctions_.end()");
        QOR_CHECK(ppPhiBlock != phiFunctionLocations_.end(), "ppPhiBlock == phiFunctionLocations_.end()");
        replacePhiFunction(*ppPhi, *ppPhiBlock);
    }
    for (const auto& block : basicBlocks_) {
        ValueVector operations;
        for (const auto& operation : block->operations()) {
            auto replacement = phiReplacements_.find(operation);
            operations.push_back(replacement != phiReplacements_.end() ? replacement->second : operation);
        }
        for (const auto& operation : operations) replacePhiReferences(operation);
        setOperations(operations, block);
    }
    Transformer::performEndOfFunctionWork();
}

void PhiRemover::cleanFunctionState() {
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

void PhiRemover::replacePhiFunction(std::shared_ptr<PhiFunction> pPhi, std::shared_ptr<BasicBlock>) {
    auto variable = makeVariable(pPhi);
    for (const auto& edge : pPhi->edges()) {
        auto pEdgeValue = edge->sourceValue();
        QOR_CHECK(pEdgeValue, "pEdgeValue");
        QOR_CHECK(!(std::dynamic_pointer_cast<DeadValue>(pEdgeValue)), "!(dynamic_pointer_cast<DeadValue>(pEdgeValue))");
        auto store = makeStore(pEdgeValue, variable);
        if (auto definition = findBasicBlockForValue(pEdgeValue)) {
            injectAfterValue(store, pEdgeValue, definition);
        } else {
            auto pArg = std::dynamic_pointer_cast<Argument>(pEdgeValue);
            auto pVar = std::dynamic_pointer_cast<VariableValue>(pEdgeValue);
            QOR_CHECK(pArg || (pVar && (pVar->mutability() == VariableValue::Read)),
                      "pArg || (pVar && (pVar->mutability() == VariableValue::Read))");
            injectBeforeControlFlow(store, entryBlock_);
        }
    }
    auto load = createInstruction(Instruction::MoveToSSA, pPhi->id(), pPhi->type(), ValueVector{variable});
    phiReplacements_[pPhi] = load;
}

void PhiRemover::replacePhiReferences(std::shared_ptr<Value> value) {
    for (const auto& [phi, load] : phiReplacements_) value->swapReferencedValue(phi, load);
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

