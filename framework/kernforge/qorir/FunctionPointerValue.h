// The called function as an operand of "call": a weak reference to the target, or, while
// unresolved, the target's name.
#pragma once

#include <memory>

#include "framework/kernforge/qorir/Value.h"

namespace Qor::Kernforge::ir {

class FunctionPointerValue : public Value {
public:
    // Refuses an empty target ("pTargetFunctionPointer") and a containing function that is
    // empty or belongs to no module ("pContainingFunction && pContainingFunction->parentModule()").
    // Named "_FP_" + the target's name in the containing function's scope.
    static std::shared_ptr<FunctionPointerValue> create(const std::shared_ptr<Function>& target,
                                                        const std::shared_ptr<Function>& containingFunction);
    // A reference that knows only the target's name.
    static std::shared_ptr<FunctionPointerValue> createUnresolvedFunctionPointerValue(
        const QorString& targetName, const std::shared_ptr<Function>& containingFunction);

    FunctionPointerValue(const FunctionPointerValue&) = default;
    FunctionPointerValue& operator=(const FunctionPointerValue&) = default;
    ~FunctionPointerValue() override = default;

    // Empty when unresolved or once the target is gone; never throws.
    std::shared_ptr<Function> targetFunction() const;
    // The target's name while it lives, else the stored name (empty once resolved).
    const QorString& targetFunctionName() const;

    // "function(" target name ")"; "pTarget" when the target is gone.
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;
    int32_t binaryClassId() const override;

protected:
    friend class IRParser;
    // Resolves the reference ("pTarget" for an empty one) and forgets the stored name.
    void setTargetFunction(const std::shared_ptr<Function>& target);
    // Whether the target is already written in full: a reference, else its name.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    FunctionPointerValue(const Identifier& id, const std::shared_ptr<Module>& module,
                         const std::shared_ptr<Function>& target, const std::shared_ptr<Function>& containingFunction,
                         const QorString& targetName);

    std::weak_ptr<Function> pTargetFunction_;
    std::weak_ptr<Function> pContainingFunction_;
    QorString targetFunctionName_;
};

}  // namespace Qor::Kernforge::ir
