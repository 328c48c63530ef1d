#include "framework/kernforge/qorir/Function.h"

#include <sstream>

#include "framework/kernforge/qorir/Argument.h"
#include "framework/kernforge/qorir/BasicBlock.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/Module.h"
#include "framework/kernforge/qorir/MultiBlock.h"
#include "framework/kernforge/qorir/SSA.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "framework/kernforge/utils/Constants.h"
#include "framework/kernforge/utils/SerializationContext.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Logging.h"

namespace Qor::Kernforge::ir {

Function::Function(const QorString& name, std::shared_ptr<Type> returnType, const std::shared_ptr<Module>& module)
    : scope_(name), name_(name), pParentModule_(module), pReturnType_(std::move(returnType)) {
    QOR_CHECK(module, "Parent module pointer cannot be NULL");
    QOR_CHECK(pReturnType_, "Return type cannot be a NULL pointer.  It can be a VoidType object, however.");
}

Function::~Function() = default;

void Function::hand(const std::shared_ptr<Function>& function, const std::shared_ptr<Module>& module, bool atFront,
                    bool declaration) {
    if (declaration)
        module->addFunctionDeclaration(function, atFront);
    else
        module->addFunction(function, atFront);
}

namespace {
// The argument of one position: by its name, or by its identifier's name and then the
// identifier itself.
std::shared_ptr<Argument> makeArgument(const QorString& name, const std::shared_ptr<Type>& type, TypeQualifier q,
                                       const std::shared_ptr<Function>& function) {
    return Argument::create(name, type, q, function);
}
std::shared_ptr<Argument> makeArgument(const Identifier& id, const std::shared_ptr<Type>& type, TypeQualifier q,
                                       const std::shared_ptr<Function>& function) {
    auto argument = Argument::create(id.name(), type, q, function);
    argument->setId(id);
    return argument;
}
}  // namespace

template <typename NamesOrIds>
std::shared_ptr<Function> Function::make(const QorString& name, std::shared_ptr<Type> returnType,
                                         const TypeList& argumentTypes, const NamesOrIds& argumentNames,
                                         const QualifierList& argumentQualifiers,
                                         const std::shared_ptr<Module>& module, bool atFront, bool declaration) {
    auto function = adoptIRObject(QOR_NEW Function(name, std::move(returnType), module));
    QOR_CHECK(argumentTypes.size() == argumentNames.size(), "Mismatched number of argument types and argument names");
    QOR_CHECK(argumentTypes.size() == argumentQualifiers.size(),
              "Mismatched number of argument types and argument qualifiers");
    for (std::size_t i = 0; i < argumentTypes.size(); ++i) {
        QOR_CHECK(argumentTypes[i], "pType");
        QOR_CHECK(!argumentTypes[i]->isVoid(), "Cannot have a void argument type");
        function->arguments_.push_back(makeArgument(argumentNames[i], argumentTypes[i], argumentQualifiers[i], function));
    }
    hand(function, module, atFront, declaration);
    return function;
}

std::shared_ptr<Function> Function::make(const QorString& name, std::shared_ptr<Type> returnType,
                                         const Arguments& arguments, const std::shared_ptr<Module>& module,
                                         bool atFront, bool declaration) {
    auto function = adoptIRObject(QOR_NEW Function(name, std::move(returnType), module));
    function->arguments_ = arguments;
    hand(function, module, atFront, declaration);
    return function;
}

std::shared_ptr<Function> Function::create(const QorString& name, std::shared_ptr<Type> returnType,
                                           const TypeList& argumentTypes, const IdentifierList& argumentIds,
                                           const QualifierList& argumentQualifiers,
                                           const std::shared_ptr<Module>& module, bool atFront) {
    return make(name, std::move(returnType), argumentTypes, argumentIds, argumentQualifiers, module, atFront, false);
}

std::shared_ptr<Function> Function::create(const QorString& name, std::shared_ptr<Type> returnType,
                                           const TypeList& argumentTypes, const NameList& argumentNames,
                                           const QualifierList& argumentQualifiers,
                                           const std::shared_ptr<Module>& module, bool atFront) {
    return make(name, std::move(returnType), argumentTypes, argumentNames, argumentQualifiers, module, atFront, false);
}

std::shared_ptr<Function> Function::create(const QorString& name, std::shared_ptr<Type> returnType,
                                           const Arguments& arguments, const std::shared_ptr<Module>& module,
                                           bool atFront) {
    return make(name, std::move(returnType), arguments, module, atFront, false);
}

std::shared_ptr<Function> Function::createDeclaration(const QorString& name, std::shared_ptr<Type> returnType,
                                                      const TypeList& argumentTypes, const IdentifierList& argumentIds,
                                                      const QualifierList& argumentQualifiers,
                                                      const std::shared_ptr<Module>& module, bool atFront) {
    return make(name, std::move(returnType), argumentTypes, argumentIds, argumentQualifiers, module, atFront, true);
}

std::shared_ptr<Function> Function::createDeclaration(const QorString& name, std::shared_ptr<Type> returnType,
                                                      const TypeList& argumentTypes, const NameList& argumentNames,
                                                      const QualifierList& argumentQualifiers,
                                                      const std::shared_ptr<Module>& module, bool atFront) {
    return make(name, std::move(returnType), argumentTypes, argumentNames, argumentQualifiers, module, atFront, true);
}

std::shared_ptr<Function> Function::createDeclaration(const QorString& name, std::shared_ptr<Type> returnType,
                                                      const Arguments& arguments,
                                                      const std::shared_ptr<Module>& module, bool atFront) {
    return make(name, std::move(returnType), arguments, module, atFront, true);
}

std::shared_ptr<Module> Function::parentModule() const { return std::shared_ptr<Module>(pParentModule_); }

std::shared_ptr<BasicBlock> Function::finalBlock() const {
    auto multi = std::dynamic_pointer_cast<MultiBlock>(pBody_);
    return multi ? std::dynamic_pointer_cast<BasicBlock>(multi->finalBlock()) : nullptr;
}

void Function::calculateBasicBlockVector(BasicBlocks& blocks) {
    blocks.clear();
    if (!pBody_) return;
    if (auto first = pBody_->firstBasicBlock()) first->calculateBasicBlockVector(blocks);
}

void Function::calculateBasicBlockVector(ConstBasicBlocks& blocks) const {
    blocks.clear();
    if (!pBody_) return;
    if (auto first = std::const_pointer_cast<const Block>(pBody_)->firstBasicBlock())
        first->calculateBasicBlockVector(blocks);
}

void Function::calculateUses() {
    if (!pBody_) return;
    pBody_->clearUses();
    pBody_->calculateUses();
}

void Function::performControlFlowSolidification() {
    if (pBody_) pBody_->performControlFlowSolidification(nullptr);
}

void Function::convertToSSAForm() { convertFunctionToSSAForm(shared_from_this()); }

bool Function::isInSSAForm(const IdentifierList& exempt) const {
    ConstBasicBlocks blocks;
    calculateBasicBlockVector(blocks);
    IdentifierList met;
    for (const auto& block : blocks)
        for (const auto& operation : block->operations()) {
            if (operation->type()->isVoid()) continue;
            const Identifier& id = operation->id();
            bool seen = false, isExempt = false;
            for (const auto& m : met) seen = seen || m == id;
            for (const auto& e : exempt) isExempt = isExempt || e == id;
            if (seen && !isExempt) return false;
            met.push_back(id);
        }
    return true;
}

void Function::registerValue(const std::shared_ptr<Value>& value) { registeredValues_[value] = true; }

void Function::serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const {
    if (!context) {
        context = SerializationContext::create();
        context->setFlag(4, false);
    }
    context->copyTopFrameAndPush();
    const char* tag = GWIRConstants::functionTag_;
    const char* endTag = GWIRConstants::endFunctionTag_;
    if (!pBody_) {
        tag = GWIRConstants::functionDeclarationTag_;
        endTag = GWIRConstants::endFunctionDeclarationTag_;
    } else if (isExternalFunction(name_)) {
        tag = GWIRConstants::externalFunctionTag_;
        endTag = GWIRConstants::endExternalFunctionTag_;
    }
    std::ostringstream header;
    header << tag << " ";
    pReturnType_->serialize(header, context);
    header << " " << name_ << "(";
    const std::string headerText = header.str();
    os << headerText;
    for (std::size_t i = 0; i < arguments_.size(); ++i) {
        if (i > 0) os << "," << "\n" << std::string(headerText.size(), ' ');
        const auto& argument = arguments_[i];
        os << getQualifierString(argument->qualifier()) << " ";
        argument->type()->serialize(os, context);
        os << " ";
        argument->id().serialize(os, context);
    }
    os << ")" << "\n";
    context->popFrame();
    if (pBody_) {
        Logging::FilteringOStream at4(os, Logging::LoggingInserter(4));
        Logging::FilteringOStream at8(os, Logging::LoggingInserter(8));
        at4 << GWIRConstants::bodyTag_ << "\n";
        context->copyTopFrameAndPush();
        pBody_->serialize(at8, context);
        context->popFrame();
        at4 << GWIRConstants::endBodyTag_ << "\n";
    }
    os << endTag;
}

std::ostream& operator<<(std::ostream& os, const Function& function) {
    function.serialize(os, nullptr);
    return os;
}

int32_t Function::binaryClassId() const {
    return pBody_ ? BinaryClassIds::FUNCTION : BinaryClassIds::FUNCTION_DECLARATION;
}

void Function::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    writer.writeString(name_);
    pReturnType_->persistToObjectGraphWriter(writer);
    writer.writeInt(static_cast<int32_t>(arguments_.size()));
    for (const auto& argument : arguments_) argument->persistToObjectGraphWriter(writer);
    if (pBody_) pBody_->persistToObjectGraphWriter(writer);
}

}  // namespace Qor::Kernforge::ir
