// An IR function: a name, a return type, arguments, an optional body block (none for a
// declaration) and the scope that names every value made in it. The function's registry keeps
// every value made in it alive as long as the function.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>

#include "framework/kernforge/common/TypeQualifier.h"
#include "framework/kernforge/qorir/Scope.h"
#include "framework/kernforge/type/PersistableObject.h"
#include "framework/kernforge/type/Type.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {
class SerializationContext;
}

namespace Qor::Kernforge::ir {

class Argument;
class BasicBlock;
class Block;
class Module;
class Value;

class Function final : public PersistableObject, public std::enable_shared_from_this<Function> {
public:
    using TypeList = QorVector<std::shared_ptr<Type>>;
    using IdentifierList = QorVector<Identifier>;
    using NameList = QorVector<QorString>;
    using QualifierList = QorVector<TypeQualifier>;
    using Arguments = QorVector<std::shared_ptr<Argument>>;
    using BasicBlocks = QorVector<std::shared_ptr<BasicBlock>>;
    using ConstBasicBlocks = QorVector<std::shared_ptr<const BasicBlock>>;

    // A function without a body in the module, added to its functions (at the front when
    // asked). Refuses, in this order: an empty name ("Utils::isGoodName(scopeName)"), no
    // module ("Parent module pointer cannot be NULL"), no return type ("Return type cannot be a
    // NULL pointer.  It can be a VoidType object, however."), lists of unequal length
    // ("Mismatched number of argument types and argument names", "... and argument
    // qualifiers") and a void argument type ("Cannot have a void argument type"). The module
    // gets the function only once its arguments are made.
    static std::shared_ptr<Function> create(const QorString& name, std::shared_ptr<Type> returnType,
                                            const TypeList& argumentTypes, const IdentifierList& argumentIds,
                                            const QualifierList& argumentQualifiers,
                                            const std::shared_ptr<Module>& module, bool atFront);
    static std::shared_ptr<Function> create(const QorString& name, std::shared_ptr<Type> returnType,
                                            const TypeList& argumentTypes, const NameList& argumentNames,
                                            const QualifierList& argumentQualifiers,
                                            const std::shared_ptr<Module>& module, bool atFront);
    // Takes the arguments as they are.
    static std::shared_ptr<Function> create(const QorString& name, std::shared_ptr<Type> returnType,
                                            const Arguments& arguments, const std::shared_ptr<Module>& module,
                                            bool atFront);
    // The same three forms, added to the module's declarations.
    static std::shared_ptr<Function> createDeclaration(const QorString& name, std::shared_ptr<Type> returnType,
                                                       const TypeList& argumentTypes,
                                                       const IdentifierList& argumentIds,
                                                       const QualifierList& argumentQualifiers,
                                                       const std::shared_ptr<Module>& module, bool atFront);
    static std::shared_ptr<Function> createDeclaration(const QorString& name, std::shared_ptr<Type> returnType,
                                                       const TypeList& argumentTypes, const NameList& argumentNames,
                                                       const QualifierList& argumentQualifiers,
                                                       const std::shared_ptr<Module>& module, bool atFront);
    static std::shared_ptr<Function> createDeclaration(const QorString& name, std::shared_ptr<Type> returnType,
                                                       const Arguments& arguments,
                                                       const std::shared_ptr<Module>& module, bool atFront);

    Function(const Function&) = default;
    Function& operator=(const Function&) = default;
    ~Function();

    const QorString& name() const { return name_; }
    const std::shared_ptr<Type>& returnType() const { return pReturnType_; }
    const Arguments& arguments() const { return arguments_; }
    // Throws std::bad_weak_ptr once the module is gone.
    std::shared_ptr<Module> parentModule() const;
    const std::shared_ptr<Block>& body() const { return pBody_; }
    void setBody(std::shared_ptr<Block> body) { pBody_ = std::move(body); }

    Identifier generateIdentifier(const QorString& root, bool versioned, bool unique) {
        return scope_.generateIdentifier(root, versioned, unique);
    }

    // The body's final block when the body is a multi-block ending in a basic block, else null.
    std::shared_ptr<BasicBlock> finalBlock() const;
    // The basic blocks reachable from the body's first basic block, depth-first along outlets.
    void calculateBasicBlockVector(BasicBlocks& blocks);
    void calculateBasicBlockVector(ConstBasicBlocks& blocks) const;
    // Empties, then recomputes, the use lists of the body's operations.
    void calculateUses();
    void performControlFlowSolidification();
    void convertToSSAForm();

    // The IR text: function, external function or declaration; no final line end.
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const;

    // 17 with a body, 18 without.
    int32_t binaryClassId() const override;

    // The kernel line that operations added to the function's blocks from now on come from;
    // the converter sets it statement by statement and 0 when it is done.
    int32_t lineOfNewOperations() const { return lineOfNewOperations_; }
    void setLineOfNewOperations(int32_t line) { lineOfNewOperations_ = line; }

protected:
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    friend class Module;
    friend class Value;

    Function(const QorString& name, std::shared_ptr<Type> returnType, const std::shared_ptr<Module>& module);

    template <typename NamesOrIds>
    static std::shared_ptr<Function> make(const QorString& name, std::shared_ptr<Type> returnType,
                                          const TypeList& argumentTypes, const NamesOrIds& argumentNames,
                                          const QualifierList& argumentQualifiers,
                                          const std::shared_ptr<Module>& module, bool atFront, bool declaration);
    static std::shared_ptr<Function> make(const QorString& name, std::shared_ptr<Type> returnType,
                                          const Arguments& arguments, const std::shared_ptr<Module>& module,
                                          bool atFront, bool declaration);
    static void hand(const std::shared_ptr<Function>& function, const std::shared_ptr<Module>& module, bool atFront,
                     bool declaration);

    // True unless two non-void operations share an identifier that is not exempt.
    bool isInSSAForm(const IdentifierList& exempt) const;
    void registerValue(const std::shared_ptr<Value>& value);

    using Registry = std::map<std::shared_ptr<Value>, bool, std::owner_less<std::shared_ptr<Value>>,
                              QorAllocator<std::pair<const std::shared_ptr<Value>, bool>>>;

    Scope scope_;
    QorString name_;
    std::weak_ptr<Module> pParentModule_;
    std::shared_ptr<Type> pReturnType_;
    Arguments arguments_;
    std::shared_ptr<Block> pBody_;
    Registry registeredValues_;
    int32_t lineOfNewOperations_ = 0;
};

// serialize with an empty context.
std::ostream& operator<<(std::ostream& os, const Function& function);

}  // namespace Qor::Kernforge::ir
