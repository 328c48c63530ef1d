/*
 * Builds function symbols whose mangled name grows with each added parameter, deep-copies them,
 * and prints or inserts lists of symbols.
 */
#include "framework/kernforge/parser/Function.h"

#include "framework/kernforge/parser/SymbolTable.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

std::shared_ptr<TFunction> TFunction::create(const std::string& name, const TType& returnType, BasicOperator op) {
    // The deleter must match QOR_NEW; the allocator argument covers only the separate
    // reference-count block.
    return std::shared_ptr<TFunction>(QOR_NEW TFunction(name, returnType, op), QorDeleter(),
                                      QorAllocator<TFunction>());
}

void TFunction::dump(std::ostream& os) const {
    os << plainName() << ": " << returnType_.getBasicString() << ' ' << getName() << '\n';
}

std::shared_ptr<TSymbol> TFunction::clone() const {
    auto copy = create(plainName(), TType(), op_);
    copy->setUniqueId(getUniqueId());
    // Fills the list directly because addParameter would extend the suffix, which is copied whole
    // below.
    for (const TParameter& p : parameters_)
        copy->parameters_.push_back(TParameter{p.name, p.type ? p.type->clone() : nullptr});
    copy->returnType_.copyType(returnType_);
    copy->mangledSuffix_ = mangledSuffix_;
    copy->defined_ = defined_;
    copy->specialKind_ = specialKind_;
    return copy;
}

void TFunction::addParameter(const TParameter& parameter) {
    parameters_.push_back(parameter);
    // Runs at once, so later changes to the type leave the name as it was; a null type adds
    // nothing.
    if (parameter.type) mangledSuffix_ += parameter.type->getMangledName();
}

std::ostream& operator<<(std::ostream& os, const std::vector<std::shared_ptr<TSymbol>>& symbols) {
    for (const auto& symbol : symbols) {
        // A null entry still yields its line break, and a function's own newline makes a blank
        // line follow it.
        if (symbol) symbol->dump(os);
        os << '\n';
    }
    return os;
}

void insertSymbols(const std::vector<std::shared_ptr<TSymbol>>& symbols, TSymbolTable& table) {
    for (const auto& symbol : symbols)
        if (symbol) table.insert(symbol);
}

}  // namespace Qor::Kernforge
