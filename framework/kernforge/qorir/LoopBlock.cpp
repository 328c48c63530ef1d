/*
 * Implements a loop as a composite block: it answers which part runs after which, turns the loop
 * into branch edges between basic blocks, and writes it out as text or to an object graph.
 * Solidification handles the test first, then schedules the body, the iteration block and finally
 * the removal of an iteration block nothing reaches. That removal clears a member, so the loop can
 * have fewer parts afterwards, and the later walks and both output forms follow what is left.
 * Parent links must be in place before solidification starts.
 */
#include "framework/kernforge/qorir/LoopBlock.h"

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

LoopBlock::LoopBlock(LoopControlFlowType organization, const std::shared_ptr<Function>& function,
                     const std::shared_ptr<Block>& testBlock, const std::shared_ptr<Block>& bodyBlock,
                     const std::shared_ptr<Block>& iterationBlock)
    : Block(function), pTestBlock_(testBlock), pIterationBlock_(iterationBlock), pBodyBlock_(bodyBlock),
      organization_(organization) {}

// Left to the member destructors, a part owned only here would be destroyed inside this call, and
// its own parts inside that, so stack depth would grow with the nesting of the blocks.
LoopBlock::~LoopBlock() {
    releaseLater(std::move(pTestBlock_));
    releaseLater(std::move(pBodyBlock_));
    releaseLater(std::move(pIterationBlock_));
}

std::shared_ptr<LoopBlock> LoopBlock::create(LoopControlFlowType organization,
                                             const std::shared_ptr<Function>& pParentFunction,
                                             const std::shared_ptr<Block>& pTestBlock,
                                             const std::shared_ptr<Block>& pBodyBlock,
                                             const std::shared_ptr<Block>& pIterationBlock) {
    QOR_CHECK(pParentFunction, "Parent function cannot be NULL");
    QOR_CHECK(pTestBlock, "LoopBlocks must have a test block, even if it is only a constant scalar true");
    // A loop cannot itself be the test or iteration block; it has to sit inside a multi-block. The
    // body is not checked at all: it may be null or any kind of block, another loop included.
    QOR_CHECK(std::dynamic_pointer_cast<BasicBlock>(pTestBlock) || std::dynamic_pointer_cast<SelectionBlock>(pTestBlock) ||
                  std::dynamic_pointer_cast<MultiBlock>(pTestBlock),
              "dynamic_pointer_cast<BasicBlock>(pTestBlock) || dynamic_pointer_cast<SelectionBlock>(pTestBlock) || "
              "dynamic_pointer_cast<MultiBlock>(pTestBlock)");
    QOR_CHECK((!pIterationBlock) || (std::dynamic_pointer_cast<BasicBlock>(pIterationBlock)) ||
                  (std::dynamic_pointer_cast<SelectionBlock>(pIterationBlock)) ||
                  (std::dynamic_pointer_cast<MultiBlock>(pIterationBlock)),
              "(!pIterationBlock) || (dynamic_pointer_cast<BasicBlock>(pIterationBlock)) || "
              "(dynamic_pointer_cast<SelectionBlock>(pIterationBlock)) || "
              "(dynamic_pointer_cast<MultiBlock>(pIterationBlock))");
    if (organization == DoWhile) QOR_ASSERT(!pIterationBlock);
    return adoptIRObject(QOR_NEW LoopBlock(organization, pParentFunction, pTestBlock, pBodyBlock, pIterationBlock));
}

// With all three parts the cycle is body, iteration, test, body. The `child &&` guards matter
// because an absent part is null too: without them a null child would match a missing body instead
// of being refused.
Block::Following LoopBlock::followingPart(const std::shared_ptr<Block>& child) {
    if (child && child == pBodyBlock_)
        return {pIterationBlock_ ? pIterationBlock_->firstBasicBlock() : pTestBlock_->firstBasicBlock(), false};
    if (child && child == pIterationBlock_) return {pTestBlock_->firstBasicBlock(), false};
    if (child && child == pTestBlock_) {
        if (pBodyBlock_) return {pBodyBlock_->firstBasicBlock(), false};
        if (pIterationBlock_) return {pIterationBlock_->firstBasicBlock(), false};
        // Only the test exists, so nothing inside the loop follows it; the true flag sends the
        // search on to what comes after the loop.
        return {nullptr, true};
    }
    QOR_THROW("The indicated block is not a part of the loop block");
}

// The order is fixed as test, body, iteration, even for a do-while loop, so it is not execution
// order. Absent parts are skipped, and the raw pointers stay owned by the loop.
void LoopBlock::appendParts(std::vector<Block*>& parts) const {
    for (const auto* block : {&pTestBlock_, &pBodyBlock_, &pIterationBlock_})
        if (*block) parts.push_back(block->get());
}

void LoopBlock::calculateUses() { usesUnder(true); }

void LoopBlock::clearUses() { usesUnder(false); }

std::shared_ptr<const BasicBlock> LoopBlock::firstBasicBlock() const {
    return firstBasicBlockOf(std::const_pointer_cast<Block>(shared_from_this()));
}

std::shared_ptr<BasicBlock> LoopBlock::firstBasicBlock() { return firstBasicBlockOf(shared_from_this()); }

void LoopBlock::propagateParentBlockPointers(const std::shared_ptr<Block>& parent) { parentLinksUnder(parent); }

void LoopBlock::performControlFlowSolidification(const std::shared_ptr<Block>&) {
    QOR_ASSERT(pTestBlock_);
    auto parent = parentBlock();
    QOR_CHECK(parent, "A LoopBlock cannot be the top level block to a function");
    // The callbacks below capture this pointer, which keeps the loop alive until the scheduled
    // steps have run.
    auto self = std::static_pointer_cast<LoopBlock>(shared_from_this());
    solidifyTestBlock(pTestBlock_, false, [self, parent](const TestSource& test) {
        auto asInstruction = std::dynamic_pointer_cast<Instruction>(test.value);
        // A test that already yields a Branch instruction keeps it. Any other value, including one
        // that is no instruction, must be an atomic bool and gets a branch here.
        if (!(asInstruction && asInstruction->opcode() == Instruction::Branch)) {
            auto pTestValue = test.value;
            QOR_ASSERT(pTestValue->type()->isAtomicBool());
            // A true test enters the first part present. With neither body nor iteration block it
            // goes back to the start of the test, so an empty while loop keeps testing.
            auto onTrue = self->pBodyBlock_        ? self->pBodyBlock_->firstBasicBlock()
                          : self->pIterationBlock_ ? self->pIterationBlock_->firstBasicBlock()
                                                   : self->pTestBlock_->firstBasicBlock();
            auto onFalse = parent->basicBlockAfterBlock(self);
            branchBetween(test.block, pTestValue, onTrue, onFalse);
        }
        for (const auto& block : {self->pBodyBlock_, self->pIterationBlock_})
            if (block)
                scheduleSolidification([block, self] { block->performControlFlowSolidification(self); });
        // Removal has to come after the body is solidified: before that, the edge from the body
        // into the iteration block may not exist yet, and a live iteration block would look
        // unreachable.
        scheduleSolidification([self] { self->removeDeadIterationBlock(); });
    });
}

void LoopBlock::removeDeadIterationBlock() {
    if (!pIterationBlock_) return;
    auto first = pIterationBlock_->firstBasicBlock();
    // An iteration block without any basic block has nothing that could be reached.
    if (!first || first->numInlets() > 0) return;
    // The edges leaving the iteration block start at its last basic block, which each of the three
    // kinds admitted by create() finds in its own way.
    std::shared_ptr<BasicBlock> last;
    if (auto basic = std::dynamic_pointer_cast<BasicBlock>(pIterationBlock_))
        last = basic;
    else if (auto selection = std::dynamic_pointer_cast<SelectionBlock>(pIterationBlock_))
        last = selection->finalBlock();
    else if (auto multi = std::dynamic_pointer_cast<MultiBlock>(pIterationBlock_))
        last = multi->finalBasicBlockInFinalBlock();
    if (last) {
        // Each outlet takes exactly one matching entry out of its target's inlets, so two edges to
        // the same target remove two entries. An entry left behind would still count as an inlet
        // of the target although its source has been dropped.
        for (const auto& outlet : last->outlets()) {
            std::shared_ptr<BasicBlock> pOutlet(outlet);  // an expired outlet throws std::bad_weak_ptr
            QOR_ASSERT(pOutlet);
            auto& inlets = pOutlet->inlets_;
            bool found = false;
            for (auto it = inlets.begin(); it != inlets.end(); ++it) {
                if (std::shared_ptr<BasicBlock>(*it) == last) {
                    inlets.erase(it);
                    found = true;
                    break;
                }
            }
            QOR_ASSERT(found);
        }
    }
    pIterationBlock_.reset();
}

void LoopBlock::serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const {
    if (!context) context = SerializationContext::create();
    QOR_ASSERT(pTestBlock_);
    // The parts print within a frame of their own, which the popFrame at the end takes off again;
    // the two calls must stay paired.
    context->copyTopFrameAndPush();
    Logging::FilteringOStream at4(os, Logging::LoggingInserter(4));
    Logging::FilteringOStream at8(os, Logging::LoggingInserter(8));
    // Indents add up through nesting because a part receives the indenting stream as its own
    // output: a loop that is directly the body has its outer tags at 8, its section tags at 12 and
    // their contents at 16.
    auto section = [&](const char* open, const Block& block, const char* close) {
        at4 << open << "\n";
        block.serialize(at8, context);
        at4 << close << "\n";
    };
    if (organization_ == DoWhile) {
        os << GWIRConstants::doTag_ << "\n";
        if (pBodyBlock_) section(GWIRConstants::bodyTag_, *pBodyBlock_, GWIRConstants::endBodyTag_);
        section(GWIRConstants::whileTag_, *pTestBlock_, GWIRConstants::endWhileTag_);
        os << GWIRConstants::endDoTag_ << "\n";
    } else {
        // The iteration block alone decides between for and while, so a for loop whose iteration
        // block was removed prints as a while loop.
        const bool isFor = pIterationBlock_ != nullptr;
        os << (isFor ? GWIRConstants::forTag_ : GWIRConstants::whileTag_) << "\n";
        section(GWIRConstants::conditionTag_, *pTestBlock_, GWIRConstants::endConditionTag_);
        if (pBodyBlock_) section(GWIRConstants::bodyTag_, *pBodyBlock_, GWIRConstants::endBodyTag_);
        if (pIterationBlock_) section(GWIRConstants::iterationTag_, *pIterationBlock_, GWIRConstants::endIterationTag_);
        os << (isFor ? GWIRConstants::endForTag_ : GWIRConstants::endWhileTag_) << "\n";
    }
    context->popFrame();
}

int32_t LoopBlock::binaryClassId() const { return BinaryClassIds::LOOP_BLOCK; }

// The test needs no presence flag because create() refuses a loop without one. A while loop with a
// body writes 0, test, true, body, false; a reader must consume exactly this sequence.
void LoopBlock::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    writer.writeEnum(organization_);
    pTestBlock_->persistToObjectGraphWriter(writer);
    writer.writeBool(pBodyBlock_ != nullptr);
    if (pBodyBlock_) pBodyBlock_->persistToObjectGraphWriter(writer);
    writer.writeBool(pIterationBlock_ != nullptr);
    if (pIterationBlock_) pIterationBlock_->persistToObjectGraphWriter(writer);
}

}  // namespace Qor::Kernforge::ir
