// The image-kernel scanner's entry and token function. The entry runs the image-kernel parser
// (Qor_ImageKernel_yy::parser) over the preprocessed source; the parser pulls its tokens from
// lexImageKernel, which reads the preprocessor's token feed.
#pragma once

#include <cstdint>

#include "framework/kernforge/parser_image_kernel/engine/SemanticValue.h"

namespace Qor_ImageKernel_yy {
class location;
}

namespace Qor::Kernforge {

class ParseHelper;

// Parses an image kernel (or a library, or a bare list of declarations): `strings` holds
// `count` NUL-terminated texts (only the first is read), `lengths` their lengths or null,
// `firstStringNumber` the input-string number of every location. The preprocessor must be set
// up (initializePreprocessor). Returns 0 when the text parsed without any error, else 1.
int parseImageKernelStrings(const char* const* strings, const int32_t* lengths, int32_t count,
                            int32_t firstStringNumber, ParseHelper& context);

// The next token of the image-kernel grammar, or 0 at the end of the input. `location` is
// neither read nor written.
int lexImageKernel(semantic_type* value, Qor_ImageKernel_yy::location* location,
                   ParseHelper& context);

// Puts the scanner into its initial start state (before each compile).
void resetImageKernelScanner();
// Frees the scanner's current buffer, if any (after each compile).
void releaseImageKernelScanner();
// Flushes the current buffer or creates one (the entry's restart).
void restartImageKernelScanner();

}  // namespace Qor::Kernforge
