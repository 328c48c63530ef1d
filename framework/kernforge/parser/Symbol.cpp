/*
 * Implements variable symbols: creation under shared ownership, constant values allocated on first
 * request, the list of nodes that follow an array's size, and the copying that level cloning
 * relies on.
 */
#include "framework/kernforge/parser/Symbol.h"

#include <algorithm>

namespace Qor::Kernforge {

std::shared_ptr<TVariable> TVariable::create(const std::string& name, const TType& type, uint64_t location,
                                             bool userType) {
    return std::shared_ptr<TVariable>(QOR_NEW TVariable(name, type, location, userType), QorDeleter(),
                                      QorAllocator<TVariable>());
}

const ConstUnionArrayPtr& TVariable::constantValues() {
    // A negative object size is raised to 0, since converted to size_t it would ask for an
    // enormous array. The size is fixed by the first call: a later change to the type leaves an
    // existing array as it is.
    if (!constant_) constant_ = createConstUnionArray(std::size_t(std::max(type_.getObjectSize(), 0)));
    return constant_;
}

void TVariable::addArrayFollower(const std::shared_ptr<ParseTreeTyped>& node) {
    if (!node || std::find(arrayFollowers_.begin(), arrayFollowers_.end(), node) != arrayFollowers_.end()) return;
    arrayFollowers_.push_back(node);
}

void TVariable::dump(std::ostream& os) const {
    os << plainName() << ": " << type_.getQualifierString() << ' ' << type_.getBasicString();
    if (type_.isArray()) os << "[0]";
    os << " (" << line() << ")\n";
}

// The clone keeps the unique id, but array followers stay with the original alone.
std::shared_ptr<TSymbol> TVariable::clone() const {
    auto copy = create(plainName(), TType(), location_, userType_);
    copy->setUniqueId(getUniqueId());
    copy->type_.copyType(type_);
    copy->metadata_ = metadata_;
    // The built-in constants levels are cloned for are scalars: the clone keeps the first
    // component only.
    if (constant_ && !constant_->empty()) {
        copy->constant_ = createConstUnionArray(1);
        (*copy->constant_)[0] = constant_->front();
    }
    return copy;
}

}  // namespace Qor::Kernforge
