// Feeds arbitrary text to the whole image front end: the compile driver with the built-in
// tables, the preprocessor, the image-kernel scanner, its parser and every grammar action.
// The first byte picks the language (image kernel, function library or general-purpose
// functions). Every input must end in a result and diagnostics: no crash, no hang, no
// unbounded memory.
#include <cstddef>
#include <cstdint>

#include "framework/kernforge/parser_image_kernel/fuzz/DriverFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Qor::Kernforge;
    if (size == 0) return 0;
    static const EShLanguage languages[] = {EShLangImageKernel, EShLangFunctionLibrary, EShLangGeneralPurpose};
    fuzzing::compileThroughTheDriver(languages[data[0] % 3], data + 1, size - 1);
    return 0;
}
