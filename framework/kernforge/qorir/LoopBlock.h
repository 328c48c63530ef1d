// A for, while or do-while loop: a test block, an optional body and, for a for loop, an
// iteration block run after the body and before the next test.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/kernforge/qorir/Block.h"

namespace Qor::Kernforge::ir {

class LoopBlock : public Block {
public:
    enum LoopControlFlowType : int32_t {
        // The test runs first: a for loop (with an iteration block) or a while loop.
        ForOrWhileDo = 0,
        // The body runs first, then the test; no iteration block.
        DoWhile = 1,
    };

    // Refuses, in this order: no function ("Parent function cannot be NULL"), no test block
    // ("LoopBlocks must have a test block, even if it is only a constant scalar true"), a test
    // or iteration block that is not a basic, selection or multi-block, and an iteration block
    // in a do-while loop ("!pIterationBlock").
    static std::shared_ptr<LoopBlock> create(LoopControlFlowType organization,
                                             const std::shared_ptr<Function>& pParentFunction,
                                             const std::shared_ptr<Block>& pTestBlock,
                                             const std::shared_ptr<Block>& pBodyBlock,
                                             const std::shared_ptr<Block>& pIterationBlock);

    LoopBlock(const LoopBlock&) = default;
    LoopBlock& operator=(const LoopBlock&) = default;
    ~LoopBlock() override;

    std::shared_ptr<Block> testBlock() const { return pTestBlock_; }
    std::shared_ptr<Block> bodyBlock() const { return pBodyBlock_; }
    std::shared_ptr<Block> iterationBlock() const { return pIterationBlock_; }
    LoopControlFlowType loopOrganization() const { return organization_; }

    void calculateUses() override;
    void clearUses() override;
    // A do-while loop with a body starts with the body, every other loop with its test.
    std::shared_ptr<const BasicBlock> firstBasicBlock() const override;
    std::shared_ptr<BasicBlock> firstBasicBlock() override;
    void propagateParentBlockPointers(const std::shared_ptr<Block>& parent) override;
    // Branches at the end of the test into the loop or past it, solidifies body and iteration
    // block, then drops an iteration block that nothing reaches. Uses the stored parent.
    void performControlFlowSolidification(const std::shared_ptr<Block>& parent) override;
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;

    int32_t binaryClassId() const override;

protected:
    // Body, then iteration, then test; after the test, the body (or the iteration block, or
    // what follows the loop).
    Following followingPart(const std::shared_ptr<Block>& child) override;
    void appendParts(std::vector<Block*>& parts) const override;
    LoopBlock(LoopControlFlowType organization, const std::shared_ptr<Function>& function,
              const std::shared_ptr<Block>& testBlock, const std::shared_ptr<Block>& bodyBlock,
              const std::shared_ptr<Block>& iterationBlock);
    // Drops the iteration block when its first basic block has no inlet, and the edges its last
    // basic block made.
    void removeDeadIterationBlock();
    // Organisation, test block, whether a body follows, body, whether an iteration block
    // follows, iteration block.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    std::shared_ptr<Block> pTestBlock_;
    std::shared_ptr<Block> pIterationBlock_;
    std::shared_ptr<Block> pBodyBlock_;
    LoopControlFlowType organization_;
};

}  // namespace Qor::Kernforge::ir
