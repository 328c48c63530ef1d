// Feeds arbitrary text through the preprocessor, the metadata scanner and its parser. Every
// input must end in a result and diagnostics (a preprocessed token longer than the scanner's
// buffer request among them): no crash, no hang, no exception, no unbounded memory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/kernforge/parser_kernel_metadata/tests/KernelMetadataHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Qor::Kernforge::test::parseKernelMetadataText(text);
    return 0;
}
