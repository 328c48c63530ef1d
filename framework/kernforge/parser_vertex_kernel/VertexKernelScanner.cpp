#include "framework/kernforge/parser_vertex_kernel/VertexKernelScanner.h"

#include "framework/kernforge/parser_vertex_kernel/VertexKernelParser.hpp"
#include "framework/kernforge/parser_image_kernel/engine/ScannerEntry.h"

namespace Qor::Kernforge {

namespace {
void runVertexKernelParser(ParseHelper& context) {
    // The parser lives for this one parse; its values are released on every path.
    Qor_VertexKernel_yy::parser parser(context);
    parser.parse();
}
}  // namespace

int parseVertexKernelStrings(const char* const* strings, const int32_t* lengths, int32_t count,
                           int32_t firstStringNumber, ParseHelper& context) {
    static const ScannerEntryHooks hooks{restartVertexKernelScanner, releaseVertexKernelScanner,
                                         runVertexKernelParser};
    return runScannerEntry(strings, lengths, count, firstStringNumber, context, hooks);
}

}  // namespace Qor::Kernforge
