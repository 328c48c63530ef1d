/*
 * Holds the parts of an if statement and turns them into branches between basic blocks. create
 * checks the parts before the constructor stores them, and later passes over the block work
 * through those stored parts. Solidification needs the parent link to be in place, because the
 * parent knows which basic block comes next when the test fails and there is no false block. Text
 * and persisted output both go through the parts in the order test, true, false.
 */
#include "framework/kernforge/qorir/IfBlock.h"

#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/Instruction.h"
#include "framework/kernforge/qorir/MultiBlock.h"
#include "framework/kernforge/qorir/SelectionBlock.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "framework/kernforge/utils/SerializationContext.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Logging.h"

namespace Qor::Kernforge::ir {

IfBlock::IfBlock(const std::shared_ptr<Function>& function, const std::shared_ptr<Block>& testBlock,
                 const std::shared_ptr<Block>& trueBlock, const std::shared_ptr<Block>& falseBlock)
    : Block(function), pTestBlock_(testBlock), pTrueBlock_(trueBlock), pFalseBlock_(falseBlock) {}

IfBlock::~IfBlock() {
    releaseLater(std::move(pTestBlock_));
    releaseLater(std::move(pTrueBlock_));
    releaseLater(std::move(pFalseBlock_));
}

std::shared_ptr<IfBlock> IfBlock::create(const std::shared_ptr<Function>& pParentFunction,
                                         const std::shared_ptr<Block>& pTestBlock,
                                         const std::shared_ptr<Block>& pTrueBlock,
                                         const std::shared_ptr<Block>& pFalseBlock) {
    QOR_ASSERT(pTestBlock && pTrueBlock && pParentFunction);
    QOR_CHECK(std::dynamic_pointer_cast<BasicBlock>(pTestBlock) || std::dynamic_pointer_cast<SelectionBlock>(pTestBlock) ||
                  std::dynamic_pointer_cast<MultiBlock>(pTestBlock),
              "dynamic_pointer_cast<BasicBlock>(pTestBlock) || dynamic_pointer_cast<SelectionBlock>(pTestBlock) || "
              "dynamic_pointer_cast<MultiBlock>(pTestBlock)");
    return adoptIRObject(QOR_NEW IfBlock(pParentFunction, pTestBlock, pTrueBlock, pFalseBlock));
}

Block::Following IfBlock::followingPart(const std::shared_ptr<Block>& child) {
    QOR_CHECK(!child || child != pTestBlock_, "basicBlockAfterBlock is not well defined for the test block");
    // The emptiness check matters when there is no false block: pFalseBlock_ is then empty as
    // well, and the comparison alone would accept an empty child as a part.
    QOR_CHECK(child && (child == pTrueBlock_ || child == pFalseBlock_), "Indicated block not part of IfBlock");
    // No part of this block runs after either branch, and the true block does not fall into the
    // false one, so no next part is named.
    return {nullptr, true};
}

void IfBlock::appendParts(std::vector<Block*>& parts) const {
    // Iterates over the members' addresses, which avoids copying the shared pointers. The raw
    // pointers handed out own nothing and stay valid only while something still holds the parts.
    for (const auto* block : {&pTestBlock_, &pTrueBlock_, &pFalseBlock_})
        if (*block) parts.push_back(block->get());
}

void IfBlock::calculateUses() { usesUnder(true); }

void IfBlock::clearUses() { usesUnder(false); }

// The test runs before either branch, so control enters the if block through the test block.
std::shared_ptr<const BasicBlock> IfBlock::firstBasicBlock() const { return firstBasicBlockOf(pTestBlock_); }

std::shared_ptr<BasicBlock> IfBlock::firstBasicBlock() { return firstBasicBlockOf(pTestBlock_); }

void IfBlock::propagateParentBlockPointers(const std::shared_ptr<Block>& parent) { parentLinksUnder(parent); }

void IfBlock::performControlFlowSolidification(const std::shared_ptr<Block>&) {
    QOR_ASSERT(pTrueBlock_ && pTestBlock_);
    auto parent = parentBlock();
    QOR_CHECK(parent, "An IfBlock cannot be the top level block to a function");
    auto self = std::static_pointer_cast<IfBlock>(shared_from_this());
    // The callback holds shared pointers to this block and its parent, so both stay alive however
    // late it runs.
    solidifyTestBlock(pTestBlock_, false, [self, parent](const TestSource& test) {
        auto asInstruction = std::dynamic_pointer_cast<Instruction>(test.value);
        // A test that already ends in a branch instruction keeps it; adding another would give the
        // block two branches. The true and false blocks are still scheduled below.
        if (!(asInstruction && asInstruction->opcode() == Instruction::Branch)) {
            auto pTestValue = test.value;
            QOR_ASSERT(pTestValue->type()->isAtomicBool());
            auto onTrue = self->pTrueBlock_->firstBasicBlock();
            // For "if (c) A; B" the branch goes to A when c holds and to B otherwise; with an else
            // block E, the false side goes to E instead.
            auto onFalse = self->pFalseBlock_ ? self->pFalseBlock_->firstBasicBlock() : parent->basicBlockAfterBlock(self);
            branchBetween(test.block, pTestValue, onTrue, onFalse);
        }
        for (const auto& block : {self->pTrueBlock_, self->pFalseBlock_})
            if (block)
                scheduleSolidification([block, self] { block->performControlFlowSolidification(self); });
    });
}

void IfBlock::serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const {
    // The context is used below and handed to the nested blocks, so one is created here for all of
    // them to share. The frame pushed next must be popped on the way out, also by any return added
    // in between.
    if (!context) context = SerializationContext::create();
    context->copyTopFrameAndPush();
    Logging::FilteringOStream at4(os, Logging::LoggingInserter(4));
    Logging::FilteringOStream at8(os, Logging::LoggingInserter(8));
    auto section = [&](const char* open, const Block& block, const char* close) {
        at4 << open << "\n";
        block.serialize(at8, context);
        at4 << close << "\n";
    };
    os << GWIRConstants::ifTag_ << "\n";
    section(GWIRConstants::conditionTag_, *pTestBlock_, GWIRConstants::endConditionTag_);
    section(GWIRConstants::thenTag_, *pTrueBlock_, GWIRConstants::endThenTag_);
    if (pFalseBlock_) section(GWIRConstants::elseTag_, *pFalseBlock_, GWIRConstants::endElseTag_);
    os << GWIRConstants::endIfTag_ << "\n";
    context->popFrame();
}

int32_t IfBlock::binaryClassId() const { return BinaryClassIds::IF_BLOCK; }

void IfBlock::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    pTestBlock_->persistToObjectGraphWriter(writer);
    pTrueBlock_->persistToObjectGraphWriter(writer);
    // The flag goes out even when there is no false block, so a reader knows whether another block
    // follows the true block.
    writer.writeBool(pFalseBlock_ != nullptr);
    if (pFalseBlock_) pFalseBlock_->persistToObjectGraphWriter(writer);
}

}  // namespace Qor::Kernforge::ir
