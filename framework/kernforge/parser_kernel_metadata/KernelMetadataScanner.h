// The kernel metadata header's scanner entry and token function. The entry runs the metadata
// parser (Qor_ImageKernelMetadata_yy::parser) over the preprocessed source; the parser pulls its
// tokens from lexKernelMetadata, which reads the preprocessor's token feed.
#pragma once

#include <cstdint>

#include "framework/kernforge/parser_image_kernel/engine/SemanticValue.h"

namespace Qor_ImageKernelMetadata_yy {
class location;
}

namespace Qor::Kernforge {

class ParseHelper;

// Reads the language version and each kernel's name and metadata of an image-kernel source
// into the parse context's records. Arguments and result as parseImageKernelStrings.
int parseKernelMetadataStrings(const char* const* strings, const int32_t* lengths, int32_t count,
                               int32_t firstStringNumber, ParseHelper& context);

// The next token of the metadata grammar, or 0 at the end of the input.
int lexKernelMetadata(semantic_type* value, Qor_ImageKernelMetadata_yy::location* location, ParseHelper& context);

// Puts the scanner into its initial start state (before each compile).
void resetKernelMetadataScanner();
// Frees the scanner's current buffer, if any (after each compile).
void releaseKernelMetadataScanner();
// Flushes the current buffer or creates one (the entry's restart).
void restartKernelMetadataScanner();

}  // namespace Qor::Kernforge
