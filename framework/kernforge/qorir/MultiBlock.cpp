/*
 * Holds an ordered list of blocks and takes list order as running order: followingPart finds a
 * block's successor by position, while solidification and both output forms visit the blocks front
 * to back. addSubordinateBlock fills the list and keeps it flat. Use counting, parent links and
 * the search for the first basic block are left to shared helpers.
 */
#include "framework/kernforge/qorir/MultiBlock.h"

#include <algorithm>

#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/SelectionBlock.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "framework/kernforge/utils/SerializationContext.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

std::shared_ptr<MultiBlock> MultiBlock::create(const std::shared_ptr<Function>& function) {
    return adoptIRObject(QOR_NEW MultiBlock(function));
}

MultiBlock::~MultiBlock() {
    for (auto& block : subordinateBlocks_) releaseLater(std::move(block));
}

void MultiBlock::addSubordinateBlock(const std::shared_ptr<Block>& pNewBlock) {
    QOR_CHECK(pNewBlock, "pNewBlock");
    // One level of splicing is enough, because the nested list was itself filled through this
    // method. Adding a sequence holding B and C to one holding A gives A, B, C; the nested object
    // is not kept, so blocks added to it later do not appear here.
    if (auto nested = std::dynamic_pointer_cast<MultiBlock>(pNewBlock)) {
        // Copied first: adding a sequence to itself must not walk a list that grows.
        const Blocks blocks = nested->subordinateBlocks_;
        for (const auto& block : blocks) subordinateBlocks_.push_back(block);
        return;
    }
    subordinateBlocks_.push_back(pNewBlock);
}

std::shared_ptr<Block> MultiBlock::finalBlock() const {
    return subordinateBlocks_.empty() ? nullptr : subordinateBlocks_.back();
}

std::shared_ptr<BasicBlock> MultiBlock::finalBasicBlockInFinalBlock() const {
    auto final = finalBlock();
    // In an empty sequence the final block is null, so each cast fails and the result is null too.
    if (auto basic = std::dynamic_pointer_cast<BasicBlock>(final)) return basic;
    if (auto selection = std::dynamic_pointer_cast<SelectionBlock>(final)) return selection->finalBlock();
    if (auto multi = std::dynamic_pointer_cast<MultiBlock>(final)) return multi->finalBasicBlockInFinalBlock();
    return nullptr;
}

Block::Following MultiBlock::followingPart(const std::shared_ptr<Block>& child) {
    // Blocks are compared by pointer and the first match counts. In A, B, C the child B yields C's
    // first basic block with false; C yields null with true, which sends the question on to the
    // parent.
    auto it = std::find(subordinateBlocks_.begin(), subordinateBlocks_.end(), child);
    QOR_CHECK(child && it != subordinateBlocks_.end(), "Indicated block not part of multiblock");
    if (++it != subordinateBlocks_.end()) return {(*it)->firstBasicBlock(), false};
    return {nullptr, true};
}

void MultiBlock::appendParts(std::vector<Block*>& parts) const {
    for (const auto& block : subordinateBlocks_)
        if (block) parts.push_back(block.get());
}

void MultiBlock::calculateUses() { usesUnder(true); }

void MultiBlock::clearUses() { usesUnder(false); }

std::shared_ptr<const BasicBlock> MultiBlock::firstBasicBlock() const {
    return firstBasicBlockOf(std::const_pointer_cast<Block>(shared_from_this()));
}

std::shared_ptr<BasicBlock> MultiBlock::firstBasicBlock() { return firstBasicBlockOf(shared_from_this()); }

void MultiBlock::propagateParentBlockPointers(const std::shared_ptr<Block>& parent) { parentLinksUnder(parent); }

void MultiBlock::performControlFlowSolidification(const std::shared_ptr<Block>& parent) {
    auto self = shared_from_this();
    // The count is unsigned, so the test for zero below keeps an empty test block from wrapping
    // around. With three sub-blocks a test block schedules the first two. Each task owns its block
    // and this sequence, so both live until it has run.
    std::size_t count = subordinateBlocks_.size();
    // As a test block the last sub-block stays open: the parent appends its branch there.
    if (parent && isTestBlockOf(parent) && count > 0) --count;
    for (std::size_t i = 0; i < count; ++i)
        scheduleSolidification([block = subordinateBlocks_[i], self] { block->performControlFlowSolidification(self); });
}

void MultiBlock::serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const {
    // Made once here so that the sub-blocks share one context.
    if (!context) context = SerializationContext::create();
    for (const auto& block : subordinateBlocks_) block->serialize(os, context);
}

int32_t MultiBlock::binaryClassId() const { return BinaryClassIds::MULTI_BLOCK; }

void MultiBlock::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    writer.writeInt(static_cast<int32_t>(subordinateBlocks_.size()));
    for (const auto& block : subordinateBlocks_) block->persistToObjectGraphWriter(writer);
}

}  // namespace Qor::Kernforge::ir
