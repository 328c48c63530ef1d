#include "framework/kernforge/jit/encoder/CodeListing.h"

#include <Zydis/Zydis.h>

#include <cinttypes>
#include <cstdio>

namespace WGFShaderCompiler {

namespace {

std::string Address(uint64_t address, bool is64Bit) {
    char text[32];
    if (is64Bit)
        std::snprintf(text, sizeof text, "%016" PRIx64, address);
    else
        std::snprintf(text, sizeof text, "%08" PRIx32, static_cast<uint32_t>(address));
    return text;
}

}  // namespace

std::string ListCodeInstructions(const void* start, size_t length, bool is64Bit) {
    const uint64_t base = reinterpret_cast<uint64_t>(start);
    std::string out = "x86 decode starting at 0x" + Address(base, is64Bit) + ":\n";

    ZydisDecoder decoder;
    ZydisFormatter formatter;
    const bool ready =
        ZYAN_SUCCESS(ZydisDecoderInit(&decoder,
                                      is64Bit ? ZYDIS_MACHINE_MODE_LONG_64 : ZYDIS_MACHINE_MODE_LEGACY_32,
                                      is64Bit ? ZYDIS_STACK_WIDTH_64 : ZYDIS_STACK_WIDTH_32)) &&
        ZYAN_SUCCESS(ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL));

    uint32_t count = 0;
    bool formatFailed = false;
    const auto* bytes = static_cast<const uint8_t*>(start);
    size_t offset = 0;
    while (ready && offset < length) {
        ZydisDecodedInstruction instruction;
        ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
        const size_t available = length - offset < ZYDIS_MAX_INSTRUCTION_LENGTH
                                     ? length - offset
                                     : ZYDIS_MAX_INSTRUCTION_LENGTH;
        if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, bytes + offset, available, &instruction,
                                                 operands)))
            break;
        char text[1024];
        const uint64_t address = base + offset;
        formatFailed = !ZYAN_SUCCESS(ZydisFormatterFormatInstruction(
            &formatter, &instruction, operands, instruction.operand_count_visible, text, sizeof text,
            address, nullptr));
        if (formatFailed) break;
        out += "0x" + Address(address, is64Bit) + ":\t" + text + "\n";
        ++count;
        offset += instruction.length;
        if (instruction.meta.category == ZYDIS_CATEGORY_RET) break;
    }
    if (formatFailed) out += "XED2 Error: Error formatting instruction\n";
    out += "XED2: " + std::to_string(count) + " instructions decoded\n";
    return out;
}

}  // namespace WGFShaderCompiler
