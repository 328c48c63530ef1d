// How the kernel-language scanners turn a name into a token: the parse context looks the name
// up, the scanner's value takes the name, its position and the symbol found.
#pragma once

#include <string>

#include "framework/kernforge/parser/SourceLocation.h"
#include "framework/kernforge/parser_image_kernel/engine/SemanticValue.h"

namespace Qor::Kernforge {

class ParseHelper;

// Fills `lex.line`, `lex.text` and `lex.symbol` and answers `typeNameToken` for a name of a
// user-defined type met while `afterTypeName` is clear (and then sets it), else
// `identifierToken`. A user-defined type name is a variable flagged as one (TVariable::isUserType).
int lookupIdentifierToken(ParseHelper& context, TSourceLoc loc, const std::string& name,
                          int typeNameToken, int identifierToken, semantic_type& value);

}  // namespace Qor::Kernforge
