// Feeds arbitrary text through the preprocessor, the metadata scanner and its parser. Every
// input must end in a result and diagnostics: no crash, no hang, no unbounded memory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/kernforge/parser_kernel_metadata/tests/KernelMetadataHarness.h"
#include "outside/qor_core/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        Qor::Kernforge::test::parseKernelMetadataText(text);
    } catch (const Qor::InternalException&) {
        // A preprocessed token longer than the scanner's buffer request ends the compile this
        // way, by design.
    }
    return 0;
}
