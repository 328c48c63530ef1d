/*
 * Turns a scanned name into a token by one symbol lookup, whose result also reaches the parser in
 * `value`.
 */
#include "framework/kernforge/parser_image_kernel/engine/IdentifierLookup.h"

#include "framework/kernforge/parser/ParseHelper.h"
#include "framework/kernforge/parser/Symbol.h"

namespace Qor::Kernforge {

int lookupIdentifierToken(ParseHelper& context, TSourceLoc loc, const std::string& name, int typeNameToken,
                          int identifierToken, semantic_type& value) {
    value.lex.line = loc;
    value.lex.text = name;
    value.lex.symbol = context.lookupIdentifier(name);
    // An unknown name leaves this null and so ends as an identifier.
    const auto* variable = value.lex.symbol && value.lex.symbol->isVariable()
                               ? static_cast<const TVariable*>(value.lex.symbol.get())
                               : nullptr;
    // For `T T` the first T sets the flag, so the second comes back as an identifier unless the
    // flag is cleared between them.
    if (!context.afterTypeName && variable != nullptr && variable->isUserType()) {
        context.afterTypeName = true;
        return typeNameToken;
    }
    return identifierToken;
}

}  // namespace Qor::Kernforge
