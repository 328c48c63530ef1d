// A basic block as an operand of "branch" and "jump": a weak reference to the target block and
// the name it was made with, which stands in while the reference is unbound.
#pragma once

#include <memory>

#include "framework/kernforge/qorir/Value.h"

namespace Qor::Kernforge::ir {

class BasicBlockValue : public Value {
public:
    // Refuses an empty function ("pContainingFunction") and an empty name
    // ("targetBlockName != QorString()"); an empty block makes an unbound reference. Named
    // "_anonBasicBlockValue" in the function's scope, neither versioned nor unique.
    static std::shared_ptr<BasicBlockValue> create(const std::shared_ptr<BasicBlock>& target,
                                                   const QorString& targetBlockName,
                                                   const std::shared_ptr<Function>& function);

    BasicBlockValue(const BasicBlockValue&) = default;
    BasicBlockValue& operator=(const BasicBlockValue&) = default;
    ~BasicBlockValue() override = default;

    // True while a target is set and alive.
    bool isValueBoundToBlock() const;
    // Refuses an unbound reference ("isValueBoundToBlock()").
    std::shared_ptr<BasicBlock> targetBlock() const;
    // The bound block's current name, else the name given at creation.
    QorString targetBlockName() const;

    // "block(" name ")".
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;
    int32_t binaryClassId() const override;

protected:
    friend class IRParser;
    // Re-points the reference; the stored name stays.
    void setTargetBlock(const std::shared_ptr<BasicBlock>& target);
    // Whether the block is already written in full: a reference, else its name. Refuses an
    // unbound reference.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    BasicBlockValue(const Identifier& id, const std::shared_ptr<Module>& module,
                    const std::shared_ptr<BasicBlock>& target, const QorString& targetBlockName);

    std::weak_ptr<BasicBlock> pTargetBlock_;
    QorString targetBlockName_;
};

}  // namespace Qor::Kernforge::ir
