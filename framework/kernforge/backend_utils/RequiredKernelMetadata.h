// The metadata every kernel and graph must carry: "namespace" and "vendor" as strings and
// "version" as an int.
#pragma once

#include "framework/kernforge/parse_tree/ParseTreeNode.h"
#include "framework/kernforge/parser/ParserMetadataEntry.h"

namespace Qor::Kernforge {

// Appends, in the order namespace, vendor, version, an error (location {0, 0}) for each
// entry that is missing ("required metadata "name" not found") or whose value has another
// type ("required metadata "name" of wrong type. Expected string" or "... int"). The first
// entry of a name counts.
void checkRequiredKernelMetadata(const ParserMetadataEntries& metadata, Diagnostics& messages);

}  // namespace Qor::Kernforge
