// A placeholder operand for a value whose definition is not known where it is read; the SSA
// construction replaces it by the reaching definition of its name.
#pragma once

#include <memory>

#include "framework/kernforge/qorir/Value.h"

namespace Qor::Kernforge::ir {

class UnresolvedValue : public Value {
public:
    // Refuses an empty type ("pType"), then an empty base name ("baseName != \"\""), then an
    // empty function ("pFunction"). Named in the function's scope, unversioned, not unique.
    static std::shared_ptr<UnresolvedValue> create(const QorString& baseName, std::shared_ptr<Type> type,
                                                   const std::shared_ptr<Function>& function);
    // The identifier unchanged. Without a function the placeholder belongs to no module and no
    // registry, and lives only as long as its holders.
    static std::shared_ptr<UnresolvedValue> create(const Identifier& id, std::shared_ptr<Type> type,
                                                   const std::shared_ptr<Function>& function);

    UnresolvedValue(const UnresolvedValue&) = default;
    UnresolvedValue& operator=(const UnresolvedValue&) = default;
    ~UnresolvedValue() override = default;

    // Empty when there is none or it is gone.
    std::shared_ptr<Function> containingFunction() const { return pContainingFunction_.lock(); }

    // The identifier; "unresolved(" identifier ")" when the context has flag 1.
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;
    int32_t binaryClassId() const override;

protected:
    friend class IRParser;
    UnresolvedValue(const Identifier& id, std::shared_ptr<Type> type, const std::shared_ptr<Function>& function,
                    const std::shared_ptr<Module>& module);
    // Identifier, type object.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    std::weak_ptr<Function> pContainingFunction_;
};

}  // namespace Qor::Kernforge::ir
