// A sequence of blocks that run one after another: a function body or branch made of more than
// one block. Never holds another multi-block: adding one splices its blocks in.
#pragma once

#include <memory>

#include "framework/kernforge/qorir/Block.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge::ir {

class MultiBlock : public Block {
public:
    using Blocks = QorVector<std::shared_ptr<Block>>;

    // An empty sequence; an empty function is accepted.
    static std::shared_ptr<MultiBlock> create(const std::shared_ptr<Function>& function);

    MultiBlock(const MultiBlock&) = default;
    MultiBlock& operator=(const MultiBlock&) = default;
    ~MultiBlock() override;

    // Appends the block, or the blocks of a multi-block in order ("pNewBlock" for an empty one).
    // Parent links are not touched.
    void addSubordinateBlock(const std::shared_ptr<Block>& pNewBlock);
    const Blocks& subordinateBlocks() const { return subordinateBlocks_; }
    // The last sub-block; empty when there is none.
    std::shared_ptr<Block> finalBlock() const;
    // The basic block in which the sequence ends: the final block when it is a basic block, a
    // selection's final block, a nested sequence's; else empty.
    std::shared_ptr<BasicBlock> finalBasicBlockInFinalBlock() const;

    void calculateUses() override;
    void clearUses() override;
    std::shared_ptr<const BasicBlock> firstBasicBlock() const override;
    std::shared_ptr<BasicBlock> firstBasicBlock() override;
    void propagateParentBlockPointers(const std::shared_ptr<Block>& parent) override;
    // As the test block of its parent it leaves its last sub-block open for the parent's branch.
    void performControlFlowSolidification(const std::shared_ptr<Block>& parent) override;
    // The sub-blocks one after another; nothing of its own.
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;

    int32_t binaryClassId() const override;

protected:
    // The next sub-block's first basic block; after the last, what follows the sequence in its
    // parent (empty without one). "Indicated block not part of multiblock" for a stranger.
    Following followingPart(const std::shared_ptr<Block>& child) override;
    void appendParts(std::vector<Block*>& parts) const override;
    explicit MultiBlock(const std::shared_ptr<Function>& function) : Block(function) {}
    // The count, then each sub-block.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    Blocks subordinateBlocks_;
};

}  // namespace Qor::Kernforge::ir
