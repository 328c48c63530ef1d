/*
 * Builds formal arguments, prints them and writes them to an object graph. Creation by name
 * derives an identifier from the function and hands over to creation by identifier, which takes
 * the module from the function, constructs the object and then registers it there.
 */
#include "framework/kernforge/qorir/Argument.h"

#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/Module.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

// The function is held through a weak pointer, so an argument does not keep its function alive.
Argument::Argument(const Identifier& id, std::shared_ptr<Type> type, TypeQualifier qualifier,
                   const std::shared_ptr<Function>& function, const std::shared_ptr<Module>& module)
    : Value(id, std::move(type), module), pParentFunction_(function), qualifier_(qualifier) {}

std::shared_ptr<Argument> Argument::create(const Identifier& id, std::shared_ptr<Type> type, TypeQualifier qualifier,
                                           const std::shared_ptr<Function>& function) {
    QOR_CHECK(type, "pType");
    // Without a function there is no module either, and the registration below is skipped.
    std::shared_ptr<Module> module = function ? function->parentModule() : nullptr;
    auto argument = adoptIRObject(QOR_NEW Argument(id, std::move(type), qualifier, function, module));
    if (function) argument->registerValueInFunction(function);
    return argument;
}

std::shared_ptr<Argument> Argument::create(const QorString& name, std::shared_ptr<Type> type, TypeQualifier qualifier,
                                           const std::shared_ptr<Function>& function) {
    // Both checks come before the function is dereferenced to generate the identifier.
    QOR_CHECK(type, "pType");
    QOR_CHECK(function, "pFunction");
    return create(function->generateIdentifier(name, false, false), std::move(type), qualifier, function);
}

void Argument::serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const {
    // Neither the type nor the qualifier is printed.
    id().serialize(os, context);
}

int32_t Argument::binaryClassId() const { return BinaryClassIds::ARGUMENT; }

void Argument::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    // A reader has to take these three in the same order. The parent function is not written.
    id().persistValueObjectToObjectGraphWriter(writer);
    type()->persistToObjectGraphWriter(writer);
    writer.writeEnum(qualifier_);
}

}  // namespace Qor::Kernforge::ir
