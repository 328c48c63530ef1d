// The preprocessor's record of one macro name.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/kernforge/parser/TokenStream.h"

namespace Qor::Kernforge {

class CPPScope;

// A macro's definition: parameters (empty for an object-like macro and for an empty parameter
// list), the recorded body and two flags.
struct MacroDefinition {
    std::vector<int32_t> parameters;
    std::shared_ptr<TokenStream> body;
    // Counted when the body is recorded: its tokens that are no parameter, and the uses of
    // each parameter (empty when unknown). They give the least an expansion replays.
    uint32_t plainTokens = 0;
    std::vector<uint32_t> parameterUses;
    // Set while the body is being replayed: a macro never expands inside its own expansion.
    bool busy = false;
    // Set by "#undef": the macro counts as not defined; the definition stays.
    bool undefined = false;

    // The two flags as bits: bit 0 busy, bit 1 undefined.
    uint32_t flags() const noexcept { return (busy ? 1u : 0u) | (undefined ? 2u : 0u); }
};

struct Symbol {
    int32_t name = 0;      // the macro name's atom
    int32_t location = 0;  // given at creation ("#define" passes 0)
    int32_t kind = 0;      // 0: macro, the only kind the preprocessor makes
    MacroDefinition mac;
};

// A new symbol with that name and location, no parameters, no body and both flags clear.
std::shared_ptr<Symbol> makeSymbol(int32_t location, int32_t name);
// Makes the symbol and enters it into `scope` (the internal error "fScope" without one).
std::shared_ptr<Symbol> addSymbolToScope(int32_t location, CPPScope* scope, int32_t name);

}  // namespace Qor::Kernforge
