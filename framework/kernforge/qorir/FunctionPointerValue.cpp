#include "framework/kernforge/qorir/FunctionPointerValue.h"

#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "framework/kernforge/type/VoidType.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

namespace {
void checkContaining(const std::shared_ptr<Function>& pContainingFunction) {
    QOR_CHECK(pContainingFunction && pContainingFunction->parentModule(),
              "pContainingFunction && pContainingFunction->parentModule()");
}
}  // namespace

FunctionPointerValue::FunctionPointerValue(const Identifier& id, const std::shared_ptr<Module>& module,
                                           const std::shared_ptr<Function>& target,
                                           const std::shared_ptr<Function>& containingFunction,
                                           const QorString& targetName)
    : Value(id, VoidType::create(), module),
      pTargetFunction_(target),
      pContainingFunction_(containingFunction),
      targetFunctionName_(targetName) {}

std::shared_ptr<FunctionPointerValue> FunctionPointerValue::create(const std::shared_ptr<Function>& target,
                                                                   const std::shared_ptr<Function>& containingFunction) {
    QOR_CHECK(target, "pTargetFunctionPointer");
    checkContaining(containingFunction);
    const Identifier id = containingFunction->generateIdentifier(
        QorString(GWIRConstants::prefixFunctionPointerId_) + target->name(), false, false);
    auto value = adoptIRObject(QOR_NEW FunctionPointerValue(id, containingFunction->parentModule(), target,
                                                            containingFunction, QorString()));
    value->registerValueInFunction(containingFunction);
    return value;
}

std::shared_ptr<FunctionPointerValue> FunctionPointerValue::createUnresolvedFunctionPointerValue(
    const QorString& targetName, const std::shared_ptr<Function>& containingFunction) {
    checkContaining(containingFunction);
    const Identifier id = containingFunction->generateIdentifier(
        QorString(GWIRConstants::prefixFunctionPointerId_) + targetName, false, false);
    auto value = adoptIRObject(QOR_NEW FunctionPointerValue(id, containingFunction->parentModule(), nullptr,
                                                            containingFunction, targetName));
    value->registerValueInFunction(containingFunction);
    return value;
}

std::shared_ptr<Function> FunctionPointerValue::targetFunction() const { return pTargetFunction_.lock(); }

const QorString& FunctionPointerValue::targetFunctionName() const {
    if (auto target = pTargetFunction_.lock()) return target->name();
    return targetFunctionName_;
}

void FunctionPointerValue::setTargetFunction(const std::shared_ptr<Function>& target) {
    QOR_CHECK(target, "pTarget");
    pTargetFunction_ = target;
    targetFunctionName_.clear();
}

void FunctionPointerValue::serialize(std::ostream& os, std::shared_ptr<SerializationContext>) const {
    auto pTarget = pTargetFunction_.lock();
    QOR_ASSERT(pTarget);
    os << GWIRConstants::functionTag_ << "(" << pTarget->name() << ")";
}

int32_t FunctionPointerValue::binaryClassId() const { return BinaryClassIds::FUNCTION_POINTER_VALUE; }

void FunctionPointerValue::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    auto pTargetFunction = pTargetFunction_.lock();
    QOR_CHECK(pTargetFunction != nullptr, "pTargetFunction != FunctionSharedPtr()");
    const bool written = writer.isObjectFullyWritten(pTargetFunction.get());
    writer.writeBool(written);
    if (written)
        pTargetFunction->persistReferenceToObjectGraphWriter(writer);
    else
        writer.writeString(pTargetFunction->name());
}

}  // namespace Qor::Kernforge::ir
