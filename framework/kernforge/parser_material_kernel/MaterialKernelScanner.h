// The material-kernel scanner's entry and token function. The entry runs the material-kernel parser
// (Qor_MaterialKernel_yy::parser) over the preprocessed source; the parser pulls its tokens from
// lexMaterialKernel, which reads the preprocessor's token feed. The scanner keeps its own
// process-wide state, apart from the other languages' scanners.
#pragma once

#include <cstdint>

#include "framework/kernforge/parser_image_kernel/engine/SemanticValue.h"

namespace Qor::Kernforge {

class ParseHelper;

// Parses a material kernel (the language accepts every kind of definition and refuses the
// foreign ones): `strings` holds `count` NUL-terminated texts (only the first is read),
// `lengths` their lengths or null, `firstStringNumber` the input-string number of every
// location. The preprocessor must be set up (initializePreprocessor). Returns 0 when the text
// parsed without any error, else 1.
int parseMaterialKernelStrings(const char* const* strings, const int32_t* lengths, int32_t count,
                           int32_t firstStringNumber, ParseHelper& context);

// The next token of the material-kernel grammar, or 0 at the end of the input.
int lexMaterialKernel(semantic_type* value, ParseHelper& context);

// Puts the scanner into its initial start state (before each compile).
void resetMaterialKernelScanner();
// Frees the scanner's current buffer, if any (after each compile).
void releaseMaterialKernelScanner();
// Flushes the current buffer or creates one (the entry's restart).
void restartMaterialKernelScanner();

}  // namespace Qor::Kernforge
