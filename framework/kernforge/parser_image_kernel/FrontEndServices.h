// What the compile driver needs from the generated front ends and the parse tree, gathered in
// one place: the parse routine, scanner reset and buffer release of each language, the built-in
// declaration texts and operator relations, the tree builder and the tree operations. The
// library set-up installs them once (installCompileDriverServices) before it builds the
// built-in symbol tables.
#pragma once

#include "framework/kernforge/parser/CompileDriver.h"

namespace Qor::Kernforge {

// Image kernels, function libraries and general-purpose functions use the image grammar; the
// kernel metadata header its own. (Material and vertex kernels add theirs to this list.)
CompileDriverServices makeCompileDriverServices();
void installCompileDriverServices();

}  // namespace Qor::Kernforge
