/*
 * Holds the four parts of a selection as a nested block and later turns that nesting into explicit
 * control flow. Until then the order of execution is implied by the structure: followingPart
 * answers what comes after a part, and firstBasicBlock gives the point of entry.
 * performControlFlowSolidification uses both kinds of answer to emit the branch after the test and
 * the jump out of the final block. It relies on the parent link being stored beforehand.
 */
#include "framework/kernforge/qorir/SelectionBlock.h"

#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/InstructionBuilder.h"
#include "framework/kernforge/qorir/MultiBlock.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "framework/kernforge/utils/SerializationContext.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Logging.h"

namespace Qor::Kernforge::ir {

SelectionBlock::SelectionBlock(const std::shared_ptr<Function>& function, const std::shared_ptr<Block>& testBlock,
                               const std::shared_ptr<Block>& trueBlock, const std::shared_ptr<Block>& falseBlock,
                               const std::shared_ptr<BasicBlock>& finalBlock)
    : Block(function), pTestBlock_(testBlock), pTrueBlock_(trueBlock), pFalseBlock_(falseBlock),
      pFinalBlock_(finalBlock) {}

// Each part is handed to releaseLater instead of being left to the member destructors.
SelectionBlock::~SelectionBlock() {
    releaseLater(std::move(pTestBlock_));
    releaseLater(std::move(pTrueBlock_));
    releaseLater(std::move(pFalseBlock_));
    releaseLater(std::move(pFinalBlock_));
}

std::shared_ptr<SelectionBlock> SelectionBlock::create(const std::shared_ptr<Function>& pParentFunction,
                                                       const std::shared_ptr<Block>& pTestBlock,
                                                       const std::shared_ptr<Block>& pTrueBlock,
                                                       const std::shared_ptr<Block>& pFalseBlock,
                                                       const std::shared_ptr<BasicBlock>& pFinalBlock) {
    QOR_ASSERT(pParentFunction && pTestBlock && pTrueBlock && pFalseBlock && pFinalBlock);
    // Only the test block is limited in kind here: either branch may be any Block, and the final
    // block is a BasicBlock by its declared type.
    QOR_CHECK(std::dynamic_pointer_cast<BasicBlock>(pTestBlock) || std::dynamic_pointer_cast<SelectionBlock>(pTestBlock) ||
                  std::dynamic_pointer_cast<MultiBlock>(pTestBlock),
              "dynamic_pointer_cast<BasicBlock>(pTestBlock) || dynamic_pointer_cast<SelectionBlock>(pTestBlock) || "
              "dynamic_pointer_cast<MultiBlock>(pTestBlock)");
    return adoptIRObject(QOR_NEW SelectionBlock(pParentFunction, pTestBlock, pTrueBlock, pFalseBlock, pFinalBlock));
}

// Answers with a block inside this selection, or with {nullptr, true} when control leaves the
// selection and the answer has to come from outside it. That second case needs a parent.
Block::Following SelectionBlock::followingPart(const std::shared_ptr<Block>& child) {
    // A null child gets past this check, matches none of the comparisons below and ends at the
    // throw.
    QOR_CHECK(!child || child != pTestBlock_, "basicBlockAfterBlock not well defined for test block");
    if (child && child == pFinalBlock_) {
        QOR_CHECK(parentBlock(), "SelectionBlock cannot be top level block in a function");
        return {nullptr, true};
    }
    if (child && (child == pTrueBlock_ || child == pFalseBlock_)) return {pFinalBlock_, false};
    // Control leaves a nested selection through its final block. If the true branch is a selection
    // with final block F, asking about F therefore gives the same answer as asking about the
    // branch itself: this selection's final block. Only the direct branches are looked at, not
    // selections deeper inside them.
    auto nestedFinal = [&child](const std::shared_ptr<Block>& branch) {
        auto selection = std::dynamic_pointer_cast<SelectionBlock>(branch);
        return child && selection && selection->finalBlock() == child;
    };
    if (nestedFinal(pTrueBlock_) || nestedFinal(pFalseBlock_)) return {pFinalBlock_, false};
    QOR_THROW("SelectionBlock::basicBlockAfterBasicBlock not well defined for input block");
}

void SelectionBlock::appendParts(std::vector<Block*>& parts) const {
    // The cast gives all four pointers the same type, which the braced list needs for its element
    // type to be deduced.
    for (Block* block : {pTestBlock_.get(), pTrueBlock_.get(), pFalseBlock_.get(), static_cast<Block*>(pFinalBlock_.get())})
        if (block) parts.push_back(block);
}

void SelectionBlock::calculateUses() { usesUnder(true); }

void SelectionBlock::clearUses() { usesUnder(false); }

// The test runs before either branch, so a jump to the selection has to land on the start of its
// test. When the test is itself a selection, the search continues into that one's test.
std::shared_ptr<const BasicBlock> SelectionBlock::firstBasicBlock() const { return firstBasicBlockOf(pTestBlock_); }

std::shared_ptr<BasicBlock> SelectionBlock::firstBasicBlock() { return firstBasicBlockOf(pTestBlock_); }

void SelectionBlock::propagateParentBlockPointers(const std::shared_ptr<Block>& parent) { parentLinksUnder(parent); }

void SelectionBlock::performControlFlowSolidification(const std::shared_ptr<Block>&) {
    auto parent = parentBlock();
    QOR_CHECK(parent, "A SelectionBlock cannot be the top level block of a function");
    // The callbacks below capture this shared pointer, so the selection stays alive until the
    // deferred steps have run.
    auto self = std::static_pointer_cast<SelectionBlock>(shared_from_this());
    // The branch is added to the block the callback receives, which need not be pTestBlock_: a
    // test may itself consist of several blocks.
    solidifyTestBlock(pTestBlock_, true, [self, parent](const TestSource& test) {
        auto pTestValue = test.value;
        QOR_ASSERT(pTestValue->type()->isAtomicBool());
        // The targets are first basic blocks because a branch may be a nested structure, while
        // control can only be passed to a basic block.
        branchBetween(test.block, pTestValue, self->pTrueBlock_->firstBasicBlock(), self->pFalseBlock_->firstBasicBlock());
        for (const auto& block : {self->pTrueBlock_, self->pFalseBlock_})
            scheduleSolidification([block, self] { block->performControlFlowSolidification(self); });
        // When the selection is its parent's test, its final block ends in a value the parent
        // branches on, so a jump here would compete with that branch. Asking the parent would not
        // work either: a parent selection refuses to name a follower for its test block.
        scheduleSolidification([self, parent] {
            if (self->isTestBlockOf(parent)) return;
            auto pNextBlock = parent->basicBlockAfterBlock(self);
            QOR_ASSERT(pNextBlock);
            // The jump and the block graph have to agree, so the edge is recorded at both ends: as
            // an outlet of the final block and as an inlet of the next one.
            InstructionBuilder::createJump(pNextBlock, self->pFinalBlock_);
            self->pFinalBlock_->addOutlet(pNextBlock);
            pNextBlock->addInlet(self->pFinalBlock_);
        });
    });
}

void SelectionBlock::serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const {
    if (!context) context = SerializationContext::create();
    // The parts are written with a copy of the caller's top frame, which popFrame drops at the
    // end; the push and the pop must stay paired.
    context->copyTopFrameAndPush();
    // The inserters add up with nesting: a selection inside a branch is written through at8, so
    // its own section tags pass through an inserter of 8 and one of 4.
    Logging::FilteringOStream at4(os, Logging::LoggingInserter(4));
    Logging::FilteringOStream at8(os, Logging::LoggingInserter(8));
    auto section = [&](const char* open, const Block& block, const char* close) {
        at4 << open << "\n";
        block.serialize(at8, context);
        at4 << close << "\n";
    };
    os << GWIRConstants::selectionTag_ << "\n";
    section(GWIRConstants::conditionTag_, *pTestBlock_, GWIRConstants::endConditionTag_);
    section(GWIRConstants::selectionTrueTag_, *pTrueBlock_, GWIRConstants::endSelectionTrueTag_);
    section(GWIRConstants::selectionFalseTag_, *pFalseBlock_, GWIRConstants::endSelectionFalseTag_);
    section(GWIRConstants::selectionCompleteTag_, *pFinalBlock_, GWIRConstants::endSelectionCompleteTag_);
    os << GWIRConstants::endSelectionTag_ << "\n";
    context->popFrame();
}

int32_t SelectionBlock::binaryClassId() const { return BinaryClassIds::SELECTION_BLOCK; }

// The parts are written without tags between them, so their order is part of the format and a
// reader has to take them in the same sequence.
void SelectionBlock::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    pTestBlock_->persistToObjectGraphWriter(writer);
    pTrueBlock_->persistToObjectGraphWriter(writer);
    pFalseBlock_->persistToObjectGraphWriter(writer);
    pFinalBlock_->persistToObjectGraphWriter(writer);
}

}  // namespace Qor::Kernforge::ir
