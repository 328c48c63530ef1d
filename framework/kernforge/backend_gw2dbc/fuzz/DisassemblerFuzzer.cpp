// Feeds arbitrary bytes to the byte-code disassembler and to the listing printer over it. Every
// input must end in a listing or in the disassembler's internal exception: no read outside the
// bytes, no crash, no hang.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <vector>

#include "framework/kernforge/backend_gw2dbc/GW2DBCDisassembler.h"
#include "framework/kernforge/backend_gw2dbc/GW2DBCPerPixelCompiledFunctions.h"
#include "framework/kernforge/backend_gw2dbc/GW2DBCPrettyPrinter.h"
#include "outside/qor_core/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Qor::Kernforge;
    const std::vector<unsigned char> program(data, data + size);
    try {
        const auto commands = GW2DBCDisassembler(program).disassembledProgram();
        // The commands cover the bytes once, in order.
        int at = 0;
        for (const auto& c : commands) {
            if (c.startByte != at || c.endByte <= c.startByte) __builtin_trap();
            at = c.endByte;
        }
        if (std::size_t(at) != size) __builtin_trap();
        std::ostringstream listing;
        listing << GW2DBCPrettyPrinter(GW2DBCPerPixelCompiledFunctions(program));
    } catch (const Qor::InternalException&) {
        // A refused program.
    }
    return 0;
}
