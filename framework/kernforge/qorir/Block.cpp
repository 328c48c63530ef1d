#include "framework/kernforge/qorir/Block.h"

#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/IfBlock.h"
#include "framework/kernforge/qorir/InstructionBuilder.h"
#include "framework/kernforge/qorir/LoopBlock.h"
#include "framework/kernforge/qorir/MultiBlock.h"
#include "framework/kernforge/qorir/SelectionBlock.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

std::shared_ptr<Function> Block::parentFunction() const { return std::shared_ptr<Function>(pParentFunction_); }

std::shared_ptr<Module> Block::parentModule() const { return parentFunction()->parentModule(); }

Block::TestSource Block::solidifyTestBlock(const std::shared_ptr<Block>& testBlock, bool multiEndsInFinalBasicBlock) {
    auto pTestBlockAsBasic = std::dynamic_pointer_cast<BasicBlock>(testBlock);
    auto pTestBlockAsSelection = std::dynamic_pointer_cast<SelectionBlock>(testBlock);
    auto pTestBlockAsMulti = std::dynamic_pointer_cast<MultiBlock>(testBlock);
    QOR_ASSERT(pTestBlockAsBasic || pTestBlockAsSelection || pTestBlockAsMulti);
    TestSource test;
    if (pTestBlockAsBasic) {
        test.block = pTestBlockAsBasic;
    } else if (pTestBlockAsSelection) {
        pTestBlockAsSelection->performControlFlowSolidification(shared_from_this());
        test.block = pTestBlockAsSelection->finalBlock();
    } else {
        pTestBlockAsMulti->performControlFlowSolidification(shared_from_this());
        auto pTestSource = multiEndsInFinalBasicBlock ? pTestBlockAsMulti->finalBasicBlockInFinalBlock()
                                                      : std::dynamic_pointer_cast<BasicBlock>(pTestBlockAsMulti->finalBlock());
        QOR_ASSERT(pTestSource);
        test.block = pTestSource;
    }
    test.value = test.block->finalOperation();
    return test;
}

bool Block::isTestBlockOf(const std::shared_ptr<Block>& parent) const {
    const Block* self = this;
    if (auto asIf = std::dynamic_pointer_cast<IfBlock>(parent)) return asIf->testBlock().get() == self;
    if (auto asSelection = std::dynamic_pointer_cast<SelectionBlock>(parent))
        return asSelection->testBlock().get() == self;
    if (auto asLoop = std::dynamic_pointer_cast<LoopBlock>(parent)) return asLoop->testBlock().get() == self;
    return false;
}

void Block::branchBetween(const std::shared_ptr<BasicBlock>& source, const std::shared_ptr<Value>& value,
                          const std::shared_ptr<BasicBlock>& onTrue, const std::shared_ptr<BasicBlock>& onFalse) {
    const auto branch = InstructionBuilder::createBranch(value, onTrue, onFalse, source);
    // The branch is the if or the loop test itself: it carries the line of the statement whose
    // test it branches on (the test value's), whatever later passes make of that value.
    if (branch && value && value->sourceLine() > 0) branch->setSourceLine(value->sourceLine());
    source->addOutlet(onTrue);
    onTrue->addInlet(source);
    source->addOutlet(onFalse);
    onFalse->addInlet(source);
}

std::ostream& operator<<(std::ostream& os, const Block& block) {
    block.serialize(os, nullptr);
    return os;
}

}  // namespace Qor::Kernforge::ir
