// The macro scope: the macros defined during a compile, keyed by atom.
#pragma once

#include <cstdint>
#include <map>
#include <vector>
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
    // The same without taking a reference (for the many look-ups of names that are no macro).
    Symbol* lookup(int32_t atom) const noexcept;
    std::size_t size() const noexcept { return count_; }

private:
    // Atoms are small dense numbers: the symbols sit in a table indexed by atom; atoms
    // outside it (negative or absurdly large ones) in a map.
    static constexpr int32_t kDirectAtoms = 1 << 24;
    std::vector<std::shared_ptr<Symbol>> direct_;
    std::map<int32_t, std::shared_ptr<Symbol>> others_;
    std::size_t count_ = 0;
};

// The macro scope of the current compile: created empty by registerDirectiveAtoms, deleted by
// releaseMacroScope. Null while none exists.
CPPScope* macroScope() noexcept;
// Looks a macro up in the current scope; null when there is no scope or no such macro.
std::shared_ptr<Symbol> findMacro(int32_t atom);
// The same without taking a reference.
Symbol* lookUpMacro(int32_t atom) noexcept;

}  // namespace Qor::Kernforge
