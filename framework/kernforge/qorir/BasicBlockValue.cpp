/*
 * Lets a block serve as an operand by pairing a weak reference with a stored name. While the
 * reference is bound, the live block supplies the name for text and persistence alike. Creating
 * and printing work without a bound block, but targetBlock() and persisting refuse to go on
 * without one.
 */
#include "framework/kernforge/qorir/BasicBlockValue.h"

#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "framework/kernforge/type/VoidType.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

BasicBlockValue::BasicBlockValue(const Identifier& id, const std::shared_ptr<Module>& module,
                                 const std::shared_ptr<BasicBlock>& target, const QorString& targetBlockName)
    : Value(id, VoidType::create(), module), pTargetBlock_(target), targetBlockName_(targetBlockName) {}

std::shared_ptr<BasicBlockValue> BasicBlockValue::create(const std::shared_ptr<BasicBlock>& target,
                                                         const QorString& targetBlockName,
                                                         const std::shared_ptr<Function>& function) {
    QOR_CHECK(function, "pContainingFunction");
    QOR_CHECK(targetBlockName != QorString(), "targetBlockName != QorString()");
    // The identifier is not made unique, so two references in one function can share it and must
    // not be told apart by id.
    const Identifier id = function->generateIdentifier(GWIRConstants::anonBasicBlockValueIdRoot_, false, false);
    auto value = adoptIRObject(QOR_NEW BasicBlockValue(id, function->parentModule(), target, targetBlockName));
    value->registerValueInFunction(function);
    return value;
}

bool BasicBlockValue::isValueBoundToBlock() const { return !pTargetBlock_.expired(); }

std::shared_ptr<BasicBlock> BasicBlockValue::targetBlock() const {
    // Locking once and testing the result keeps the block alive for the caller; a separate test
    // followed by a lock could lose it in between.
    auto target = pTargetBlock_.lock();
    QOR_CHECK(target, "isValueBoundToBlock()");
    return target;
}

QorString BasicBlockValue::targetBlockName() const {
    // A reference made with the name "exit" and bound to a block called "done" gives "done", and
    // "exit" again once that block is destroyed.
    if (auto target = pTargetBlock_.lock()) return target->name();
    return targetBlockName_;
}

void BasicBlockValue::setTargetBlock(const std::shared_ptr<BasicBlock>& target) { pTargetBlock_ = target; }

void BasicBlockValue::serialize(std::ostream& os, std::shared_ptr<SerializationContext>) const {
    os << GWIRConstants::blockTag_ << "(" << targetBlockName() << ")";
}

int32_t BasicBlockValue::binaryClassId() const { return BinaryClassIds::BASIC_BLOCK_VALUE; }

void BasicBlockValue::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    auto target = pTargetBlock_.lock();
    QOR_CHECK(target, "isValueBoundToBlock()");
    // The flag comes first because it tells which form follows. A jump back to a finished block
    // becomes a reference, while a target not yet written in full can only be given by name.
    const bool written = writer.isObjectFullyWritten(target.get());
    writer.writeBool(written);
    if (written)
        target->persistReferenceToObjectGraphWriter(writer);
    else
        writer.writeString(target->name());
}

}  // namespace Qor::Kernforge::ir
