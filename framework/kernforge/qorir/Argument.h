// A formal argument of an IR function: a value with the qualifier it was declared with.
#pragma once

#include <memory>

#include "framework/kernforge/common/TypeQualifier.h"
#include "framework/kernforge/qorir/Value.h"

namespace Qor::Kernforge::ir {

class Argument : public Value {
public:
    // The identifier is used as given; with a function the argument belongs to its module and
    // is registered in it, without one it belongs nowhere. Refuses an empty type ("pType").
    static std::shared_ptr<Argument> create(const Identifier& id, std::shared_ptr<Type> type,
                                            TypeQualifier qualifier, const std::shared_ptr<Function>& function);
    // Named in the function's scope (neither versioned nor unique); the function is required
    // ("pFunction"). Refuses an empty type first ("pType").
    static std::shared_ptr<Argument> create(const QorString& name, std::shared_ptr<Type> type,
                                            TypeQualifier qualifier, const std::shared_ptr<Function>& function);

    Argument(const Argument&) = default;
    Argument& operator=(const Argument&) = default;
    ~Argument() override = default;

    TypeQualifier qualifier() const { return qualifier_; }

    // The identifier.
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;
    int32_t binaryClassId() const override;

protected:
    // Identifier, type object, qualifier.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    Argument(const Identifier& id, std::shared_ptr<Type> type, TypeQualifier qualifier,
             const std::shared_ptr<Function>& function, const std::shared_ptr<Module>& module);

    std::weak_ptr<Function> pParentFunction_;
    TypeQualifier qualifier_;
};

}  // namespace Qor::Kernforge::ir
