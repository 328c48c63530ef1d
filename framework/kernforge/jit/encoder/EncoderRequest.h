// Turning instruction nodes into Zydis encoder requests and machine code.
#pragma once

#include <Zydis/Encoder.h>

#include <cstddef>
#include <cstdint>

#include "framework/kernforge/jit/encoder/Encoder.h"

namespace WGFShaderCompilerEncoder {

// How an instruction class is encoded.
struct IclassEncoding {
    ZydisMnemonic mnemonic;      // ZYDIS_MNEMONIC_INVALID: the class cannot be encoded here
    ZydisBranchType branchType;  // FAR for the far call, jump and return classes
    uint8_t nopLength;           // 2-9 for the multi-byte NOP classes (filled, not requested)
};

const IclassEncoding& EncodingOfIclass(uint32_t iclass);

// One operand as a Zydis encoder operand. The names are those the rest of the JIT uses for the
// conversion; they predate the move to Zydis. `constantDisplacement` is used only for
// constant-pool operands (RIP-relative). An operand kind that has no encoder form throws
// kStatusFail.
ZydisEncoderOperand BuildXedOperand(const COperand* operand, int32_t constantDisplacement);
inline ZydisEncoderOperand ConvertOperand(const COperand* operand, int32_t constantDisplacement) {
    return BuildXedOperand(operand, constantDisplacement);
}

// The whole encode request of a node with its table row: 64-bit mode, legacy and VEX encodings
// only, the LOCK prefix when the node asks for it, the operands in request order (operand 0,
// operand 0 again as the row's flags say, operands 1-3, the fixed immediate, xmm0). Throws
// kStatusFail when the node cannot be expressed.
void BuildXedInstruction(ZydisEncoderRequest* request, const CInstructionNode* node,
                         const InstructionInfo* row, int32_t constantDisplacement);

// Encodes a node into at most `size` bytes (15 suffice) and returns the length; failures throw
// kStatusFail. Label, call and address operands become rel32 placeholders of the near forms
// E9, 0F 80+cc and E8.
uint32_t EncodeInstruction(const CInstructionNode* node, const InstructionInfo* row,
                           uint8_t* buffer, size_t size);

// Encodes a node again with the given constant-pool displacement into `at` (15 bytes of room)
// and returns the length.
uint32_t ReencodeInstruction(const CInstructionNode* node, const InstructionInfo* row, uint8_t* at,
                             int32_t displacement);

}  // namespace WGFShaderCompilerEncoder
