#include "framework/kernforge/qorir/PhiFunction.h"

#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "framework/kernforge/utils/SerializationContext.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

PhiFunction::PhiFunction(const Identifier& id, std::shared_ptr<Type> type, const std::shared_ptr<Module>& module)
    : Value(id, std::move(type), module) {
    QOR_CHECK(this->type() && !this->type()->isVoid(), "Type of a phi function must be defined and must be non-NULL");
}

std::shared_ptr<PhiFunction> PhiFunction::create(const Identifier& id, std::shared_ptr<Type> type,
                                                 const std::shared_ptr<BasicBlock>& block) {
    QOR_CHECK(block, "pBlock");
    auto function = block->parentFunction();
    auto phi = adoptIRObject(QOR_NEW PhiFunction(id, std::move(type), function->parentModule()));
    phi->registerValueInFunction(function);
    return phi;
}

std::shared_ptr<PhiFunction> PhiFunction::create(const QorString& baseName, std::shared_ptr<Type> type,
                                                 const std::shared_ptr<BasicBlock>& block) {
    QOR_CHECK(block, "pBlock");
    return create(block->parentFunction()->generateIdentifier(baseName, false, false), std::move(type), block);
}

void PhiFunction::addEdge(const std::shared_ptr<PhiEdge>& pNewEdge) {
    QOR_CHECK(pNewEdge, "pNewEdge");
    edges_.push_back(pNewEdge);
}

void PhiFunction::calculateUses() {
    auto self = shared_from_this();
    for (const auto& edge : edges_) {
        auto source = edge->sourceValue();
        QOR_CHECK(source, "pSourceValue");
        source->addUse(self);
    }
}

void PhiFunction::swapReferencedValue(std::shared_ptr<Value> oldValue, std::shared_ptr<Value> newValue) {
    for (const auto& edge : edges_) edge->swapReferencedValue(oldValue, newValue);
    swapUsers(oldValue, newValue);
}

void PhiFunction::serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const {
    if (!context) context = SerializationContext::create();
    id().serialize(os, context);
    os << " = " << GWIRConstants::phiTag_ << " ";
    for (std::size_t i = 0; i < edges_.size(); ++i) {
        if (i > 0) os << ", ";
        edges_[i]->serialize(os, context);
    }
    os << "      : " << *type();
    serializeDecorations(os, context, false);
    os << "\n";
}

int32_t PhiFunction::binaryClassId() const { return BinaryClassIds::PHI_FUNCTION; }

void PhiFunction::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    id().persistValueObjectToObjectGraphWriter(writer);
    type()->persistToObjectGraphWriter(writer);
    writer.writeInt(static_cast<int32_t>(edges_.size()));
    for (const auto& edge : edges_) edge->persistToObjectGraphWriter(writer);
}

}  // namespace Qor::Kernforge::ir
