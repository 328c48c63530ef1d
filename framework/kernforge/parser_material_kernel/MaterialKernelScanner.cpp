#include "framework/kernforge/parser_material_kernel/MaterialKernelScanner.h"

#include "framework/kernforge/parser_material_kernel/MaterialKernelParser.hpp"
#include "framework/kernforge/parser_image_kernel/engine/ScannerEntry.h"

namespace Qor::Kernforge {

namespace {
void runMaterialKernelParser(ParseHelper& context) {
    // The parser lives for this one parse; its values are released on every path.
    Qor_MaterialKernel_yy::parser parser(context);
    parser.parse();
}
}  // namespace

int parseMaterialKernelStrings(const char* const* strings, const int32_t* lengths, int32_t count,
                           int32_t firstStringNumber, ParseHelper& context) {
    static const ScannerEntryHooks hooks{restartMaterialKernelScanner, releaseMaterialKernelScanner,
                                         runMaterialKernelParser};
    return runScannerEntry(strings, lengths, count, firstStringNumber, context, hooks);
}

}  // namespace Qor::Kernforge
