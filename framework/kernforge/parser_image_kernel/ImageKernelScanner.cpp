#include "framework/kernforge/parser_image_kernel/ImageKernelScanner.h"

#include "framework/kernforge/parser_image_kernel/ImageKernelParser.hpp"
#include "framework/kernforge/parser_image_kernel/engine/ScannerEntry.h"

namespace Qor::Kernforge {

namespace {
void runImageKernelParser(ParseHelper& context) {
    // The parser lives for this one parse; its values are released on every path.
    Qor_ImageKernel_yy::parser parser(context);
    parser.parse();
}
}  // namespace

int parseImageKernelStrings(const char* const* strings, const int32_t* lengths, int32_t count,
                            int32_t firstStringNumber, ParseHelper& context) {
    static const ScannerEntryHooks hooks{restartImageKernelScanner, releaseImageKernelScanner,
                                         runImageKernelParser};
    return runScannerEntry(strings, lengths, count, firstStringNumber, context, hooks);
}

}  // namespace Qor::Kernforge
