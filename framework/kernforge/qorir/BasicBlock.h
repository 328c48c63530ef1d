// A named straight-line list of operations (instructions and phi functions) with its
// predecessor (inlet) and successor (outlet) blocks. After control-flow solidification its last
// operation is the terminating jump or branch.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/kernforge/qorir/Block.h"
#include "framework/kernforge/qorir/Value.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge::ir {

class InstructionBuilder;
class IRParser;
class Optimization;
class SSAAccess;
class Transformer;
struct IRTestAccess;

class BasicBlock : public Block {
public:
    using Links = QorVector<std::weak_ptr<BasicBlock>>;
    using Operations = ValueVector;
    using BasicBlocks = QorVector<std::shared_ptr<BasicBlock>>;
    using ConstBasicBlocks = QorVector<std::shared_ptr<const BasicBlock>>;

    // An empty, unplaced block; refuses an empty name ("Block name is not well formed").
    static std::shared_ptr<BasicBlock> create(const QorString& name, const std::shared_ptr<Function>& function);

    BasicBlock(const BasicBlock&) = default;
    BasicBlock& operator=(const BasicBlock&) = default;
    ~BasicBlock() override = default;

    const QorString& name() const { return name_; }
    const Links& inlets() const { return inlets_; }
    const Links& outlets() const { return outlets_; }
    const Operations& operations() const { return operations_; }
    uint64_t numInlets() const { return inlets_.size(); }
    uint64_t numOutlets() const { return outlets_.size(); }

    // The last operation ("operations_.size() > 0" for an empty block).
    std::shared_ptr<Value> finalOperation() const;
    // Whether this very object is one of the operations.
    bool isValueInBlock(const std::shared_ptr<Value>& value) const;
    // The first operation before `position` whose identifier equals `id` (only the names when
    // `nameOnly`), else the end of the operations.
    Operations::const_iterator findValue(const Identifier& id, Operations::const_iterator position,
                                         bool nameOnly) const;

    // Each adds the block unless it is listed already (an expired entry met on the way throws
    // std::bad_weak_ptr).
    void addInlet(const std::shared_ptr<BasicBlock>& block);
    void addOutlet(const std::shared_ptr<BasicBlock>& block);

    // Appends this block and every block reachable along outlets not yet in the vector,
    // depth first.
    void calculateBasicBlockVector(BasicBlocks& blocks);
    void calculateBasicBlockVector(ConstBasicBlocks& blocks) const;

    void calculateUses() override;
    void clearUses() override;
    std::shared_ptr<const BasicBlock> firstBasicBlock() const override;
    std::shared_ptr<BasicBlock> firstBasicBlock() override;
    void propagateParentBlockPointers(const std::shared_ptr<Block>& parent) override;
    void performControlFlowSolidification(const std::shared_ptr<Block>& parent) override;
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;

    int32_t binaryClassId() const override;

protected:
    // A basic block has no sub-blocks: always empty.
    Following followingPart(const std::shared_ptr<Block>& child) override;
    void appendParts(std::vector<Block*>& parts) const override;
    bool isBasicBlock() const override { return true; }
    friend class InstructionBuilder;
    friend class IRParser;
    friend class LoopBlock;
    friend class Optimization;
    friend class SSAAccess;
    friend class Transformer;
    friend struct IRTestAccess;

    BasicBlock(const QorString& name, const std::shared_ptr<Function>& function);

    // Both accept only an instruction or a phi function ("dynamic_pointer_cast<Instruction>
    // (pOperation) || dynamic_pointer_cast<PhiFunction>(pOperation)"). An appended operation
    // without a source line takes the function's line of new operations.
    void addOperation(const std::shared_ptr<Value>& pOperation);
    void addOperationToFrontOfBlock(const std::shared_ptr<Value>& pOperation);
    // Replaces the list without any test.
    void setOperations(const Operations& operations) { operations_ = operations; }

    // Name, then the operations as a list.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    static void addLink(Links& links, const std::shared_ptr<BasicBlock>& block);
    // Appends a jump to `target`, then records the edge on both ends.
    void jumpTo(const std::shared_ptr<BasicBlock>& target);

    QorString name_;
    Links inlets_;
    Links outlets_;
    Operations operations_;
};

}  // namespace Qor::Kernforge::ir
