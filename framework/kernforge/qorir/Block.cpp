/*
 * Holds the walks that structured blocks share: recording uses, linking parents, finding the first
 * or next basic block, solidifying tests and releasing sub-blocks. They work from explicit lists
 * or climb the parent links in a loop, so deep nesting does not use up native stack. The walks
 * over whole bodies get the children from appendParts, while the search for what comes next asks
 * followingPart and moves outward. Some of the lists belong to the thread and outlive a call, and
 * parent links must be set before anything climbs.
 */
#include "framework/kernforge/qorir/Block.h"

#include <vector>

#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/IfBlock.h"
#include "framework/kernforge/qorir/InstructionBuilder.h"
#include "framework/kernforge/qorir/LoopBlock.h"
#include "framework/kernforge/qorir/MultiBlock.h"
#include "framework/kernforge/qorir/SelectionBlock.h"
#include "framework/kernforge/utils/WalkTasks.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

std::shared_ptr<Function> Block::parentFunction() const { return std::shared_ptr<Function>(pParentFunction_); }

std::shared_ptr<Module> Block::parentModule() const { return parentFunction()->parentModule(); }

// A step may run after the method that scheduled it has returned, so it must own what it captures;
// the steps in this code hold shared pointers for that reason. Each thread has its own list.
void Block::scheduleSolidification(WalkTasks::Task step) {
    thread_local WalkTasks solidification;
    solidification.schedule(std::move(step));
}

void Block::usesUnder(bool calculate) {
    // The lists of the thread are kept for the next walk, so a walk allocates nothing once the
    // thread has walked a body (the basic blocks' own work starts no other walk).
    thread_local std::vector<Block*> pending;
    thread_local std::vector<Block*> parts;
    // Marks where the entries of this walk begin. The loop ends at this size rather than at an
    // empty list, so whatever was there before is left untouched.
    const std::size_t bottom = pending.size();
    const auto push = [&](const Block& block) {
        parts.clear();
        block.appendParts(parts);
        // Parts are stored backwards because the list is taken from its end: a, b, c go in as c,
        // b, a and come out as a, b, c, with everything under a handled before b.
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    push(*this);
    while (pending.size() > bottom) {
        Block* block = pending.back();
        pending.pop_back();
        if (block->isBasicBlock()) {
            if (calculate) block->calculateUses();
            else block->clearUses();
        } else {
            push(*block);
        }
    }
}

void Block::parentLinksUnder(const std::shared_ptr<Block>& parent) {
    setParentBlock(parent);
    std::vector<std::pair<Block*, Block*>> pending;  // a block and its parent
    std::vector<Block*> parts;
    appendParts(parts);
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) pending.emplace_back(*part, this);
    while (!pending.empty()) {
        const auto [block, above] = pending.back();
        pending.pop_back();
        // Throws if a block with parts is not yet owned by a shared pointer, so the links cannot
        // be set from a constructor.
        block->setParentBlock(above->shared_from_this());
        parts.clear();
        block->appendParts(parts);
        for (auto part = parts.rbegin(); part != parts.rend(); ++part) pending.emplace_back(*part, block);
    }
}

void Block::releaseLater(std::shared_ptr<Block> part) {
    // Non-null only while an outermost call on this thread is working through its list; nested
    // calls then just add to that list.
    thread_local std::vector<std::shared_ptr<Block>>* releasing = nullptr;
    if (!part) return;
    if (releasing != nullptr) {
        releasing->push_back(std::move(part));
        return;
    }
    std::vector<std::shared_ptr<Block>> pending{std::move(part)};
    releasing = &pending;
    while (!pending.empty()) {
        // The block is moved out and popped before its release, because its destructor may call
        // releaseLater and so grow this same vector.
        std::shared_ptr<Block> block = std::move(pending.back());
        pending.pop_back();
        block.reset();
    }
    // `pending` is a local, so a pointer left behind would make the next call push into a
    // destroyed vector.
    releasing = nullptr;
}

std::shared_ptr<BasicBlock> Block::basicBlockAfterBlock(const std::shared_ptr<Block>& child) {
    std::shared_ptr<Block> block = shared_from_this();
    std::shared_ptr<Block> part = child;
    for (;;) {
        // If `child` ends a multi-block that is itself part of an if, the multi-block answers
        // `up`, and the if is then asked what follows the multi-block. An answer without `up` is
        // final, even when its block is empty.
        Following next = block->followingPart(part);
        if (!next.up) return std::move(next.block);
        std::shared_ptr<Block> parent = block->parentBlock();
        if (!parent) return nullptr;
        part = std::move(block);
        block = std::move(parent);
    }
}

std::shared_ptr<BasicBlock> Block::firstBasicBlockOf(const std::shared_ptr<Block>& start) {
    std::shared_ptr<Block> block = start;
    while (block) {
        if (auto basic = std::dynamic_pointer_cast<BasicBlock>(block)) return basic;
        if (auto multi = std::dynamic_pointer_cast<MultiBlock>(block)) {
            const auto& parts = multi->subordinateBlocks();
            // A multi-block without parts ends the search with an empty result; blocks after it
            // are not tried.
            block = parts.empty() ? nullptr : parts.front();
        } else if (auto asIf = std::dynamic_pointer_cast<IfBlock>(block)) {
            block = asIf->testBlock();
        } else if (auto loop = std::dynamic_pointer_cast<LoopBlock>(block)) {
            // A do-while loop runs its body before its test, so it starts there; lacking a body,
            // it starts at the test like the other loops.
            block = (loop->loopOrganization() == LoopBlock::DoWhile && loop->bodyBlock()) ? loop->bodyBlock()
                                                                                          : loop->testBlock();
        } else if (auto selection = std::dynamic_pointer_cast<SelectionBlock>(block)) {
            block = selection->testBlock();
        } else {
            return block->firstBasicBlock();
        }
    }
    return nullptr;
}

void Block::solidifyTestBlock(const std::shared_ptr<Block>& testBlock, bool multiEndsInFinalBasicBlock,
                              std::function<void(const TestSource&)> then) {
    auto pTestBlockAsBasic = std::dynamic_pointer_cast<BasicBlock>(testBlock);
    auto pTestBlockAsSelection = std::dynamic_pointer_cast<SelectionBlock>(testBlock);
    auto pTestBlockAsMulti = std::dynamic_pointer_cast<MultiBlock>(testBlock);
    QOR_ASSERT(pTestBlockAsBasic || pTestBlockAsSelection || pTestBlockAsMulti);
    const auto finish = [then = std::move(then)](const std::shared_ptr<BasicBlock>& block) {
        TestSource test;
        test.block = block;
        // Read only now because solidification may change what ends the test block. An empty block
        // is refused by finalOperation().
        test.value = test.block->finalOperation();
        then(test);
    };
    // There is nothing to solidify here, so `then` runs before this method returns; in the other
    // cases it runs as a scheduled step.
    if (pTestBlockAsBasic) {
        finish(pTestBlockAsBasic);
        return;
    }
    auto self = shared_from_this();
    if (pTestBlockAsSelection) {
        // Two steps are needed: solidifying the selection may schedule further steps, and these
        // have to run before the final block is read.
        scheduleSolidification([pTestBlockAsSelection, self] {
            pTestBlockAsSelection->performControlFlowSolidification(self);
        });
        scheduleSolidification([pTestBlockAsSelection, finish] { finish(pTestBlockAsSelection->finalBlock()); });
        return;
    }
    scheduleSolidification([pTestBlockAsMulti, self] { pTestBlockAsMulti->performControlFlowSolidification(self); });
    scheduleSolidification([pTestBlockAsMulti, multiEndsInFinalBasicBlock, finish] {
        // With the flag set, the last basic block is looked up inside the final block; otherwise
        // the final block must itself be basic, or the assertion fails.
        auto pTestSource = multiEndsInFinalBasicBlock ? pTestBlockAsMulti->finalBasicBlockInFinalBlock()
                                                      : std::dynamic_pointer_cast<BasicBlock>(pTestBlockAsMulti->finalBlock());
        QOR_ASSERT(pTestSource);
        finish(pTestSource);
    });
}

// Compares identity, not content. An empty parent, or one of another kind such as a multi-block,
// gives false.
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
    // On a source without outlets the true target becomes outlet 0 and the false one outlet 1. If
    // both are the same block, a single link remains at each end.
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
