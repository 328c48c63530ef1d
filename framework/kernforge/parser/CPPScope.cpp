/*
 * Stores preprocessor symbols by atom: a vector indexed by the atom covers 0 up to kDirectAtoms -
 * 1, a map covers the rest. Adding and both look-ups make the same range test, so an atom is
 * sought in the container it was entered in. The free functions build symbols and query the
 * current macro scope, treating a missing scope as one without macros.
 */
#include "framework/kernforge/parser/CPPScope.h"

#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

void CPPScope::add(std::shared_ptr<Symbol> symbol) {
    QOR_CHECK(symbol != nullptr, "pSymbol");
    const int32_t atom = symbol->name;
    QOR_CHECK(lookup(atom) == nullptr, "i == symbols_.end()");
    if (atom >= 0 && atom < kDirectAtoms) {
        // Grows just far enough: atom 500 entered into an empty scope gives 501 slots, and the
        // null ones at 0 to 499 read as "not present".
        if (std::size_t(atom) >= direct_.size()) direct_.resize(std::size_t(atom) + 1);
        direct_[std::size_t(atom)] = std::move(symbol);
    } else {
        others_.emplace(atom, std::move(symbol));
    }
    ++count_;
}

std::shared_ptr<Symbol> CPPScope::find(int32_t atom) const {
    if (atom >= 0 && atom < kDirectAtoms)
        return std::size_t(atom) < direct_.size() ? direct_[std::size_t(atom)] : nullptr;
    auto i = others_.find(atom);
    return i == others_.end() ? nullptr : i->second;
}

Symbol* CPPScope::lookup(int32_t atom) const noexcept {
    if (atom >= 0 && atom < kDirectAtoms)
        return std::size_t(atom) < direct_.size() ? direct_[std::size_t(atom)].get() : nullptr;
    auto i = others_.find(atom);
    return i == others_.end() ? nullptr : i->second.get();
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

Symbol* lookUpMacro(int32_t atom) noexcept {
    CPPScope* scope = macroScope();
    return scope == nullptr ? nullptr : scope->lookup(atom);
}

}  // namespace Qor::Kernforge
