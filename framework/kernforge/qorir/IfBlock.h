// An if statement: a test block ending in a bool value, a true block and an optional false
// block.
#pragma once

#include <memory>

#include "framework/kernforge/qorir/Block.h"

namespace Qor::Kernforge::ir {

class IfBlock : public Block {
public:
    // Refuses an empty test block, true block or function ("pTestBlock && pTrueBlock &&
    // pParentFunction"), then a test block that is not a basic, selection or multi-block. The
    // false block may be empty.
    static std::shared_ptr<IfBlock> create(const std::shared_ptr<Function>& pParentFunction,
                                           const std::shared_ptr<Block>& pTestBlock,
                                           const std::shared_ptr<Block>& pTrueBlock,
                                           const std::shared_ptr<Block>& pFalseBlock);

    IfBlock(const IfBlock&) = default;
    IfBlock& operator=(const IfBlock&) = default;
    ~IfBlock() override;

    std::shared_ptr<Block> testBlock() const { return pTestBlock_; }
    std::shared_ptr<Block> trueBlock() const { return pTrueBlock_; }
    std::shared_ptr<Block> falseBlock() const { return pFalseBlock_; }

    void calculateUses() override;
    void clearUses() override;
    std::shared_ptr<const BasicBlock> firstBasicBlock() const override;
    std::shared_ptr<BasicBlock> firstBasicBlock() override;
    void propagateParentBlockPointers(const std::shared_ptr<Block>& parent) override;
    // Branches at the end of the test to the true block and to the false block (or past the if
    // block), then solidifies the branches. Uses the stored parent.
    void performControlFlowSolidification(const std::shared_ptr<Block>& parent) override;
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;

    int32_t binaryClassId() const override;

protected:
    // What follows the if block, for the true and the false block.
    Following followingPart(const std::shared_ptr<Block>& child) override;
    void appendParts(std::vector<Block*>& parts) const override;
    IfBlock(const std::shared_ptr<Function>& function, const std::shared_ptr<Block>& testBlock,
            const std::shared_ptr<Block>& trueBlock, const std::shared_ptr<Block>& falseBlock);
    // Test block, true block, whether a false block follows, the false block.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    std::shared_ptr<Block> pTestBlock_;
    std::shared_ptr<Block> pTrueBlock_;
    std::shared_ptr<Block> pFalseBlock_;
};

}  // namespace Qor::Kernforge::ir
