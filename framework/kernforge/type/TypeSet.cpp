#include "framework/kernforge/type/TypeSet.h"

#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

TypeSet::TypeSet(std::shared_ptr<Type> type) { insert(std::move(type)); }

bool TypeSet::contains(const std::shared_ptr<Type>& type) const {
    QOR_CHECK(type != nullptr, "Type of a type set must be non-NULL");
    for (const auto& member : members_)
        if (*member == *type) return true;
    return false;
}

void TypeSet::insert(std::shared_ptr<Type> type) {
    if (!contains(type)) members_.push_back(std::move(type));
}

void TypeSet::insertSet(const TypeSet& other) {
    // Walks a snapshot so that a set can take its own members (nothing changes then).
    const Members incoming = other.members_;
    for (const auto& member : incoming) insert(member);
}

void TypeSet::serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const {
    os << '{';
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (i != 0) os << ", ";
        members_[i]->serialize(os, context);
    }
    os << '}';
}

TypeSet typeSetUnion(const TypeSet& a, const TypeSet& b) {
    TypeSet result(a);
    result.insertSet(b);
    return result;
}

}  // namespace Qor::Kernforge
