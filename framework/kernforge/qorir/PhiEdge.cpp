/*
 * Ties a source value to the block it arrives from, both held weakly, so an edge keeps neither
 * alive. The path has two forms, a bound block or a stored name, and setSourcePath turns the
 * second into the first. Text and binary output both go through sourcePathReference when they need
 * the name, and both require the source value to be alive.
 */
#include "framework/kernforge/qorir/PhiEdge.h"

#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/Instruction.h"
#include "framework/kernforge/qorir/PhiFunction.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "framework/kernforge/type/VoidType.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

// An edge has the void type, since it only points at a value. This form leaves the stored name
// empty; the other leaves the block unbound.
PhiEdge::PhiEdge(const Identifier& id, const std::shared_ptr<Value>& sourceValue,
                 const std::shared_ptr<BasicBlock>& block, const std::shared_ptr<Module>& module)
    : Value(id, VoidType::create(), module), pSourceValue_(sourceValue), pSourcePath_(block) {}

PhiEdge::PhiEdge(const Identifier& id, const std::shared_ptr<Value>& sourceValue, const QorString& blockName,
                 const std::shared_ptr<Module>& module)
    : Value(id, VoidType::create(), module), pSourceValue_(sourceValue), sourcePathReference_(blockName) {}

std::shared_ptr<PhiEdge> PhiEdge::create(const std::shared_ptr<Value>& pSourceValue,
                                         const std::shared_ptr<BasicBlock>& pSourceBlock,
                                         const std::shared_ptr<Function>& pContainingFunction) {
    QOR_CHECK(pSourceValue && pSourceBlock && pContainingFunction,
              "pSourceValue && pSourceBlock && pContainingFunction");
    auto module = pContainingFunction->parentModule();
    const Identifier id = pContainingFunction->generateIdentifier(GWIRConstants::anonPhiEdgeIdRoot_, false, false);
    auto edge = adoptIRObject(QOR_NEW PhiEdge(id, pSourceValue, pSourceBlock, module));
    edge->registerValueInFunction(pContainingFunction);
    return edge;
}

std::shared_ptr<PhiEdge> PhiEdge::create(const std::shared_ptr<Value>& pSourceValue, const QorString& blockReference,
                                         const std::shared_ptr<Function>& pContainingFunction) {
    QOR_CHECK(pSourceValue && pContainingFunction, "pSourceValue && pContainingFunction");
    // Without a block, the name is the edge's only knowledge of its path, so it may not be empty.
    QOR_CHECK(blockReference != QorString(), "blockReference != QorString()");
    auto module = pContainingFunction->parentModule();
    const Identifier id = pContainingFunction->generateIdentifier(GWIRConstants::anonPhiEdgeIdRoot_, false, false);
    auto edge = adoptIRObject(QOR_NEW PhiEdge(id, pSourceValue, blockReference, module));
    edge->registerValueInFunction(pContainingFunction);
    return edge;
}

QorString PhiEdge::sourcePathReference() const {
    // A live block takes precedence, so its current name is used. After binding no text is left to
    // fall back on: once a bound block is gone, the result is empty.
    if (auto block = pSourcePath_.lock()) return block->name();
    return sourcePathReference_;
}

void PhiEdge::setSourcePath(const std::shared_ptr<BasicBlock>& pSourcePath) {
    QOR_CHECK(pSourcePath, "pSourcePath");
    pSourcePath_ = pSourcePath;
    sourcePathReference_.clear();
}

void PhiEdge::swapReferencedValue(std::shared_ptr<Value> oldValue, std::shared_ptr<Value> newValue) {
    // Only the source value is compared; the path stays as it is. The new value is held weakly, so
    // something else must own it.
    if (pSourceValue_.lock() == oldValue) pSourceValue_ = newValue;
}

void PhiEdge::serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const {
    auto pSourceValue = pSourceValue_.lock();
    QOR_ASSERT(pSourceValue);
    os << GWIRConstants::phiEdgeTag_ << "(";
    pSourceValue->id().serialize(os, context);
    os << ", " << sourcePathReference() << ")";
}

int32_t PhiEdge::binaryClassId() const { return BinaryClassIds::PHI_EDGE; }

void PhiEdge::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    auto pSourceValue = pSourceValue_.lock();
    QOR_ASSERT(pSourceValue);
    // In a loop a phi's source can be computed from that same phi, and a reference does not
    // descend into the operation again. Other values, such as constants, are written out here.
    if (std::dynamic_pointer_cast<Instruction>(pSourceValue) || std::dynamic_pointer_cast<PhiFunction>(pSourceValue))
        pSourceValue->persistReferenceToObjectGraphWriter(writer);
    else
        pSourceValue->persistToObjectGraphWriter(writer);
    auto block = pSourcePath_.lock();
    // A loop's back edge can come from a block that is not written yet, and then the name stands
    // in for a reference. The flag goes first so that a reader knows which of the two forms
    // follows.
    const bool written = block && writer.isObjectFullyWritten(block.get());
    writer.writeBool(written);
    if (written)
        block->persistReferenceToObjectGraphWriter(writer);
    else
        writer.writeString(sourcePathReference());
}

}  // namespace Qor::Kernforge::ir
