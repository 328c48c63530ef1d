// The block form of a selection expression whose operands have effects: a test block ending in
// a bool value, a true block, a false block and the final basic block where both meet.
#pragma once

#include <memory>

#include "framework/kernforge/qorir/Block.h"

namespace Qor::Kernforge::ir {

class SelectionBlock : public Block {
public:
    // Refuses any empty argument ("pParentFunction && pTestBlock && pTrueBlock && pFalseBlock &&
    // pFinalBlock"), then a test block that is not a basic, selection or multi-block.
    static std::shared_ptr<SelectionBlock> create(const std::shared_ptr<Function>& pParentFunction,
                                                  const std::shared_ptr<Block>& pTestBlock,
                                                  const std::shared_ptr<Block>& pTrueBlock,
                                                  const std::shared_ptr<Block>& pFalseBlock,
                                                  const std::shared_ptr<BasicBlock>& pFinalBlock);

    SelectionBlock(const SelectionBlock&) = default;
    SelectionBlock& operator=(const SelectionBlock&) = default;
    ~SelectionBlock() override;

    const std::shared_ptr<Block>& testBlock() const { return pTestBlock_; }
    const std::shared_ptr<Block>& trueBlock() const { return pTrueBlock_; }
    const std::shared_ptr<Block>& falseBlock() const { return pFalseBlock_; }
    const std::shared_ptr<BasicBlock>& finalBlock() const { return pFinalBlock_; }

    void calculateUses() override;
    void clearUses() override;
    // The test block's first basic block.
    std::shared_ptr<const BasicBlock> firstBasicBlock() const override;
    std::shared_ptr<BasicBlock> firstBasicBlock() override;
    void propagateParentBlockPointers(const std::shared_ptr<Block>& parent) override;
    // Branches at the end of the test to the two branches; the final block jumps to what follows
    // the selection unless the selection is itself its parent's test. Uses the stored parent.
    void performControlFlowSolidification(const std::shared_ptr<Block>& parent) override;
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;

    int32_t binaryClassId() const override;

protected:
    // The final block after either branch (also after a selection nested as a branch), what
    // follows the selection after the final block; refuses the test block.
    Following followingPart(const std::shared_ptr<Block>& child) override;
    void appendParts(std::vector<Block*>& parts) const override;
    SelectionBlock(const std::shared_ptr<Function>& function, const std::shared_ptr<Block>& testBlock,
                   const std::shared_ptr<Block>& trueBlock, const std::shared_ptr<Block>& falseBlock,
                   const std::shared_ptr<BasicBlock>& finalBlock);
    // Test, true, false and final block.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    std::shared_ptr<Block> pTestBlock_;
    std::shared_ptr<Block> pTrueBlock_;
    std::shared_ptr<Block> pFalseBlock_;
    std::shared_ptr<BasicBlock> pFinalBlock_;
};

}  // namespace Qor::Kernforge::ir
