// The macro scope: the macros defined during a compile, keyed by atom.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "framework/kernforge/parser/PreprocessorSymbol.h"

namespace Qor::Kernforge {

class CPPScope {
public:
    // Enters the symbol under its name atom. Callers look the atom up first; adding an atom
    // that is already present is the internal error "i == symbols_.end()" and leaves the first
    // symbol in place.
    void add(std::shared_ptr<Symbol> symbol);
    // The symbol entered under the atom, or null.
    std::shared_ptr<Symbol> find(int32_t atom) const;
    std::size_t size() const noexcept { return symbols_.size(); }

private:
    std::map<int32_t, std::shared_ptr<Symbol>> symbols_;
};

// The macro scope of the current compile: created empty by registerDirectiveAtoms, deleted by
// releaseMacroScope. Null while none exists.
CPPScope* macroScope() noexcept;
// Looks a macro up in the current scope; null when there is no scope or no such macro.
std::shared_ptr<Symbol> findMacro(int32_t atom);

}  // namespace Qor::Kernforge
