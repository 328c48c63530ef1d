#include "framework/kernforge/parser/CPPScope.h"

#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

void CPPScope::add(std::shared_ptr<Symbol> symbol) {
    QOR_CHECK(symbol != nullptr, "pSymbol");
    auto i = symbols_.find(symbol->name);
    QOR_CHECK(i == symbols_.end(), "i == symbols_.end()");
    symbols_.emplace(symbol->name, std::move(symbol));
}

std::shared_ptr<Symbol> CPPScope::find(int32_t atom) const {
    auto i = symbols_.find(atom);
    return i == symbols_.end() ? nullptr : i->second;
}

std::shared_ptr<Symbol> makeSymbol(int32_t location, int32_t name) {
    auto symbol = Qor::makeShared<Symbol>();
    symbol->name = name;
    symbol->location = location;
    return symbol;
}

std::shared_ptr<Symbol> addSymbolToScope(int32_t location, CPPScope* scope, int32_t name) {
    QOR_CHECK(scope != nullptr, "fScope");
    auto symbol = makeSymbol(location, name);
    scope->add(symbol);
    return symbol;
}

std::shared_ptr<Symbol> findMacro(int32_t atom) {
    CPPScope* scope = macroScope();
    return scope == nullptr ? nullptr : scope->find(atom);
}

}  // namespace Qor::Kernforge
