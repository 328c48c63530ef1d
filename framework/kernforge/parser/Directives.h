// The top of the preprocessor: the token feed of the language scanners and the directives
// other than conditionals and macro definitions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/kernforge/parser/TokenValue.h"

namespace Qor::Kernforge {

// Atoms of the directive names and built-in macro names, registered for every compile.
struct DirectiveAtoms {
    int32_t bind = 0, const_ = 0, default_ = 0, define = 0, defined = 0, elif = 0, else_ = 0,
            endif = 0, if_ = 0, ifdef = 0, ifndef = 0, include = 0, line = 0, pragma = 0,
            texunit = 0, undef = 0, error = 0, line__ = 0, file__ = 0, version__ = 0,
            version = 0, extension = 0;
};
const DirectiveAtoms& directiveAtoms() noexcept;

// Adds the directive atoms to the atom table and creates the empty macro scope. Returns 1.
int registerDirectiveAtoms();
// Deletes the macro scope. Returns 1.
int releaseMacroScope();

// The next preprocessed token's text, NUL-terminated, in `buffer`: its length; 0 at the end of
// the input; `size` without copying anything when the text does not fit.
int readTokenText(char* buffer, int size);
// The same under the name the scanner feed uses.
inline int readPreprocessedToken(char* buffer, int size) { return readTokenText(buffer, size); }

// After a "#": runs the directive and returns the token that ended it.
int32_t readDirective(TokenValue& value);
int32_t directiveLine(TokenValue& value);
int32_t directiveError(TokenValue& value);
int32_t directivePragma(TokenValue& value);
int32_t directiveVersion(TokenValue& value);
int32_t directiveExtension(TokenValue& value);
// Applies an "optimize" or "debug" pragma; other pragmas are ignored.
void applyPragma(const std::vector<std::string>& words);
void setExtensionBehavior(const std::string& name, const std::string& behavior);

}  // namespace Qor::Kernforge
