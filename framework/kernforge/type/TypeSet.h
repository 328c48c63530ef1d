// A small set of IR types with structural membership: a set contains a type when one of its
// members equals it by Type::operator==, whatever objects they are. Members keep the order of
// insertion, which is the order of iteration and of the text form.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>

#include "framework/kernforge/type/Type.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

class SerializationContext;

class TypeSet {
public:
    using Members = QorVector<std::shared_ptr<Type>>;

    TypeSet() = default;
    explicit TypeSet(std::shared_ptr<Type> type);
    TypeSet(const TypeSet&) = default;
    TypeSet& operator=(const TypeSet&) = default;
    ~TypeSet() = default;

    // True when some member equals the type (member as the left operand).
    bool contains(const std::shared_ptr<Type>& type) const;
    // Appends the type unless the set contains it.
    void insert(std::shared_ptr<Type> type);
    // Appends each member of `other`, in its order, that the set does not contain.
    void insertSet(const TypeSet& other);

    const Members& members() const { return members_; }
    std::size_t size() const { return members_.size(); }

    // "{", the members' texts separated by ", ", "}"; no line end.
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const;

private:
    Members members_;
};

// The members of `a` in their order, then those of `b` that `a` does not contain.
TypeSet typeSetUnion(const TypeSet& a, const TypeSet& b);

}  // namespace Qor::Kernforge
