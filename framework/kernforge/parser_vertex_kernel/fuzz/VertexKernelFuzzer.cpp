// Feeds arbitrary text to the whole vertex-kernel front end: the compile driver with the
// built-in tables, the preprocessor, the vertex-kernel scanner, its parser and every grammar
// action. Every input must end in a result and diagnostics: no crash, no hang, no unbounded
// memory.
#include <cstddef>
#include <cstdint>

#include "framework/kernforge/parser_image_kernel/fuzz/DriverFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Qor::Kernforge::fuzzing::compileThroughTheDriver(Qor::Kernforge::EShLangVertexKernel, data, size);
    return 0;
}
