#include "framework/kernforge/parser/Symbol.h"

namespace Qor::Kernforge {

std::shared_ptr<TVariable> TVariable::create(const std::string& name, const TType& type, uint64_t location) {
    return std::shared_ptr<TVariable>(QOR_NEW TVariable(name, type, location), QorDeleter(),
                                      QorAllocator<TVariable>());
}

void TVariable::dump(std::ostream& os) const {
    os << plainName() << ": " << type_.getQualifierString() << ' ' << type_.getBasicString();
    if (type_.isArray()) os << "[0]";
    os << " (" << line() << ")\n";
}

std::shared_ptr<TSymbol> TVariable::clone() const {
    auto copy = create(plainName(), TType(), location_);
    copy->setUniqueId(getUniqueId());
    copy->type_.copyType(type_);
    copy->metadata_ = metadata_;
    copy->arrayInformationHead_ = nullptr;
    // The built-in constants levels are cloned for are scalars: the clone keeps the first
    // component only.
    if (constant_ && !constant_->empty()) {
        copy->constant_ = createConstUnionArray(1);
        (*copy->constant_)[0] = constant_->front();
    }
    return copy;
}

}  // namespace Qor::Kernforge
