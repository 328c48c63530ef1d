/*
 * Connects the metadata scanner and parser to the shared scanner entry, which receives the
 * restart, release and parse steps as hooks and whose result is passed on unchanged.
 */
#include "framework/kernforge/parser_kernel_metadata/KernelMetadataScanner.h"

#include "framework/kernforge/parser_image_kernel/engine/ScannerEntry.h"
#include "framework/kernforge/parser_kernel_metadata/KernelMetadataParser.hpp"

namespace Qor::Kernforge {

namespace {
void runKernelMetadataParser(ParseHelper& context) {
    // The parser lives for this one parse; its values are released on every path.
    Qor_ImageKernelMetadata_yy::parser parser(context);
    parser.parse();
}
}  // namespace

int parseKernelMetadataStrings(const char* const* strings, const int32_t* lengths, int32_t count,
                               int32_t firstStringNumber, ParseHelper& context) {
    // Built on the first call and reused later; the order is restart, release, parse.
    static const ScannerEntryHooks hooks{restartKernelMetadataScanner, releaseKernelMetadataScanner,
                                         runKernelMetadataParser};
    return runScannerEntry(strings, lengths, count, firstStringNumber, context, hooks);
}

}  // namespace Qor::Kernforge
