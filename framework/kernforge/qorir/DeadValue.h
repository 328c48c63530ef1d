// The source of a phi edge along which no definition reaches. Every dead value carries the
// identifier "_deadValue::_deadValue"; it has no text of its own.
#pragma once

#include <memory>

#include "framework/kernforge/qorir/Value.h"

namespace Qor::Kernforge::ir {

class DeadValue : public Value {
public:
    // Refuses an empty function ("pContainingFunction"), then an empty type ("pType");
    // registered in the function.
    static std::shared_ptr<DeadValue> create(std::shared_ptr<Type> type,
                                             const std::shared_ptr<Function>& containingFunction);

    DeadValue(const DeadValue&) = default;
    DeadValue& operator=(const DeadValue&) = default;

    int32_t binaryClassId() const override;

protected:
    // The type object only.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    DeadValue(const Identifier& id, std::shared_ptr<Type> type, const std::shared_ptr<Function>& function);
};

}  // namespace Qor::Kernforge::ir
