// Helpers shared by the encoder tests: a code block that lives for one test, and decoding of
// machine code with Zydis's decoder and Intel-syntax formatter.
#pragma once

#include <Zydis/Zydis.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/kernforge/jit/encoder/Encoder.h"
#include "framework/kernforge/jit/encoder/EncoderRequest.h"
#include "framework/kernforge/jit/runtime/CodeBlock.h"

namespace WGFShaderCompilerEncoder::test {

struct ScopedCodeBlock {
    ScopedCodeBlock() { block.Initialize(); }
    ~ScopedCodeBlock() { block.Destroy(); }
    ScopedCodeBlock(const ScopedCodeBlock&) = delete;
    ScopedCodeBlock& operator=(const ScopedCodeBlock&) = delete;
    WGFShaderCompiler::CodeBlock* operator->() { return &block; }
    WGFShaderCompiler::CodeBlock* get() { return &block; }
    std::vector<uint8_t> Code() const {
        const uint8_t* p = block.GetCode();
        return std::vector<uint8_t>(p, p + block.GetCodeSize());
    }
    WGFShaderCompiler::CodeBlock block;
};

struct Decoded {
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    std::string text;
    uint64_t address;
};

// Decodes every instruction of the bytes, which run at `address`.
inline std::vector<Decoded> DecodeAll(const uint8_t* bytes, size_t size, uint64_t address) {
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    ZydisFormatter formatter;
    ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);
    std::vector<Decoded> out;
    size_t offset = 0;
    while (offset < size) {
        Decoded d;
        if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, bytes + offset, size - offset, &d.instruction,
                                                 d.operands)))
            break;
        d.address = address + offset;
        char text[256];
        ZydisFormatterFormatInstruction(&formatter, &d.instruction, d.operands,
                                        d.instruction.operand_count_visible, text, sizeof text, d.address,
                                        nullptr);
        d.text = text;
        offset += d.instruction.length;
        out.push_back(d);
    }
    return out;
}

inline std::string DecodeText(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (const Decoded& d : DecodeAll(bytes.data(), bytes.size(), 0)) text += (text.empty() ? "" : "; ") + d.text;
    return text;
}

// The absolute target of a decoded instruction's relative or RIP-relative operand.
inline uint64_t AbsoluteTarget(const Decoded& d, int operand) {
    ZyanU64 result = 0;
    ZydisCalcAbsoluteAddress(&d.instruction, &d.operands[operand], d.address, &result);
    return result;
}

// Encodes one node of the given table in isolation.
inline std::vector<uint8_t> EncodeAlone(CEncoder& encoder, CInstructionNode* node) {
    uint8_t buffer[15];
    const uint32_t n = EncodeInstruction(node, &encoder.GetInstructionTable()[node->id], buffer, sizeof buffer);
    return std::vector<uint8_t>(buffer, buffer + n);
}

}  // namespace WGFShaderCompilerEncoder::test
