#include "framework/kernforge/qorir/Value.h"

#include <sstream>

#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/Module.h"
#include "framework/kernforge/utils/SerializationContext.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

Value::Value(const Identifier& id, std::shared_ptr<Type> type, const std::shared_ptr<Module>& module)
    : id_(id), pType_(std::move(type)), pParentModule_(module) {}

Value::Value(const Value& other)
    : PersistableObject(other),
      std::enable_shared_from_this<Value>(),
      id_(other.id_),
      pType_(other.pType_),
      pParentModule_(other.pParentModule_),
      sourceLine_(other.sourceLine_) {}

Value& Value::operator=(const Value& other) {
    id_ = other.id_;
    pType_ = other.pType_;
    pParentModule_ = other.pParentModule_;
    uses_ = other.uses_;
    mark_ = other.mark_;
    range_ = other.range_;
    sourceLine_ = other.sourceLine_;
    return *this;
}

Value::~Value() = default;

void Value::calculateEffectiveOperandVector(ValueVector&) {
    std::ostringstream message;
    message << "Derived classes should always provide a calculateEffectiveOperandVector when necesary";
    QOR_THROW(message.str());
}

void Value::calculateUses() {
    std::ostringstream message;
    message << "Derived classes should always provide a calculateUses when necessary.  If it's getting here, "
               "then there is a way to calculate uses which was unforseen";
    QOR_THROW(message.str());
}

void Value::serialize(std::ostream&, std::shared_ptr<SerializationContext>) const { QOR_THROW("false"); }

void Value::swapReferencedValue(std::shared_ptr<Value>, std::shared_ptr<Value>) {}

std::shared_ptr<Module> Value::parentModule() const { return std::shared_ptr<Module>(pParentModule_); }

void Value::addUse(const std::shared_ptr<Value>& pUser) {
    QOR_CHECK(pUser, "pUser");
    uses_.push_back(pUser);
}

void Value::registerValueInFunction(const std::shared_ptr<Function>& pFunction) {
    QOR_CHECK(pFunction, "pFunction");
    pFunction->registerValue(shared_from_this());
}

void Value::registerValueInModule(const std::shared_ptr<Module>& pModule) {
    QOR_CHECK(pModule, "pModule");
    pModule->registerValue(shared_from_this());
}

void Value::swapUsers(const std::shared_ptr<Value>& oldValue, const std::shared_ptr<Value>& newValue) {
    for (auto& entry : uses_) {
        std::shared_ptr<Value> user(entry);  // an expired entry throws std::bad_weak_ptr
        if (user == oldValue) entry = newValue;
    }
}

void Value::serializeDecorations(std::ostream& os, const std::shared_ptr<SerializationContext>& context,
                                 bool voidResult) const {
    const bool uses = context->isFlagSet(8) && !voidResult;
    const bool usedBy = context->isFlagSet(64) && !voidResult;
    const bool range = context->isFlagSet(32);
    if (uses || context->isFlagSet(64) || range) os << " " << GWIRConstants::startDecorator_;
    if (uses) os << " " << GWIRConstants::usesTag_ << "(" << uses_.size() << ")";
    if (usedBy) {
        os << " " << GWIRConstants::usedByTag_ << "(";
        for (std::size_t i = 0; i < uses_.size(); ++i) {
            std::shared_ptr<Value> user(uses_[i]);  // an expired entry throws std::bad_weak_ptr
            if (i > 0) os << ", ";
            user->id().serialize(os, context);
        }
        os << ")";
    }
    if (range) os << " " << range_;
}

std::ostream& operator<<(std::ostream& os, const Value& value) {
    value.serialize(os, nullptr);
    return os;
}

}  // namespace Qor::Kernforge::ir
