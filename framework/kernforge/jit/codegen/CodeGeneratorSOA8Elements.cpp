// Constant-buffer and immediate-constant-buffer elements at an index of each lane, at eight
// lanes. The element "pointer" of each lane (kind 8) is kept as a byte offset from the buffer's
// base in one 256-bit register, all ones for a lane whose index is negative or not below the
// buffer's element count; a read through it (kinds 12 and 14) takes each lane's word through a
// general register, a lane out of range reading the context's zero area. A cb# element is 16
// bytes, one value for every lane; the immediate constant buffer is kept in the lane layout
// (element i, component c, lane l at 128 i + 32 c + 4 l). The four-lane layout keeps 64-bit pointers in two
// registers instead; eight 64-bit pointers would need four.
#include "framework/kernforge/jit/codegen/CodeGeneratorSOA8.h"

#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/dag/ExpressionQuadScalar.h"

namespace WGFShaderCompiler {

namespace {

constexpr uint32_t kOutOfRange = 0xFFFFFFFFu;

}  // namespace

bool CodeGeneratorSOA8::IsLaneElementPointer(const ExpressionQuad* node) {
    return node != nullptr && node->kind == 8 && node->varying != 0;
}

int32_t CodeGeneratorSOA8::GenerateElementOffsets8(ExpressionQuad* node) {
    const uint32_t key = node->operands[1].value.lanes[0];
    const bool immediate = OperandKeyType(key) == OPERAND_TYPE_IMMEDIATE_CONSTANT_BUFFER;
    if (!immediate && (OperandKeyType(key) != OPERAND_TYPE_CONSTANT_BUFFER || node->operands[3].node != nullptr))
        NotYet("SOA code generator: eight-lane element pointers of each lane outside a constant buffer at a literal "
               "number");
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    const int32_t slot = immediate ? 0 : static_cast<int32_t>(node->operands[3].value.lanes[0]);
    const uint8_t index = this->GetSourceVectorRegister(node, 2);
    const uint8_t out = vf.AllocateRegister(node, 5, kNoRegisterNumber, 0, kNoExclusions, kNoRegisterNumber,
                                            kNoRegisterNumber);
    const uint8_t count = this->TakeTemporary(vf);
    const uint8_t valid = this->TakeTemporary(vf);
    const uint8_t negative = this->TakeTemporary(vf);
    const uint8_t high = this->TakeTemporary(vf);
    if (immediate)
        e.VBROADCASTSS(X(count), e.MakeSplatConstant(this->declarations->GetImmediateConstantBufferSize() / 16u, 32));
    else
        e.VBROADCASTSS(X(count), this->GetContextSlot5Operand(slot, 32));
    e.VEXTRACTF128(X(high), Y(index), e.MakeImmediate(1));
    // Per half: offset = 16 x index (128 x index in the immediate constant buffer), or all ones
    // unless 0 <= index < count.
    for (const auto& [from, to] : {std::pair{index, out}, std::pair{high, high}}) {
        e.VPCMPGTD(X(valid), X(count), X(from));
        e.VPSRAD(X(negative), X(from), e.MakeImmediate8(31));
        e.VPANDN(X(valid), X(negative), X(valid));
        e.VPSLLD(X(to), X(from), e.MakeImmediate8(immediate ? 7 : 4));
        e.VPCMPEQD(X(negative), X(negative), X(negative));
        e.VPXOR(X(valid), X(valid), X(negative));
        e.VPOR(X(to), X(to), X(valid));
    }
    e.VINSERTF128(Y(out), Y(out), X(high), e.MakeImmediate(1));
    return 1;
}

int32_t CodeGeneratorSOA8::GenerateElementRead8(ExpressionQuad* node) {
    ExpressionQuad* pointer = node->operands[1].node;
    if (node->kind == 13 || node->operands[2].node != nullptr || !this->IsLiteralEntry(node, 2))
        NotYet("SOA code generator: an eight-lane read through element pointers of each lane at a computed index");
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    const bool immediate = OperandKeyType(pointer->operands[1].value.lanes[0]) == OPERAND_TYPE_IMMEDIATE_CONSTANT_BUFFER;
    const uint8_t component = static_cast<ExpressionQuadScalar*>(node)->componentOffset;
    const int32_t k = component == 255 ? 0 : component;
    // In the lane layout a component is 32 bytes and each lane has its own word.
    const int32_t displacement = (immediate ? 8 * k : k) + static_cast<int32_t>(this->LiteralWord(node->operands[2].value, 0));
    const int32_t laneStep = immediate ? 4 : 0;
    const int32_t slot = immediate ? 0 : static_cast<int32_t>(pointer->operands[3].value.lanes[0]);
    const uint8_t offsets = this->GetSourceVectorRegister(node, 1);
    const uint8_t base = this->TakeTemporary(gf);
    const uint8_t zero = this->TakeTemporary(gf);
    const uint8_t word = this->TakeTemporary(gf);
    const uint8_t address = this->TakeTemporary(gf);
    const uint8_t high = this->TakeTemporary(vf);
    const uint8_t resultHigh = this->TakeTemporary(vf);
    const uint8_t result = vf.AllocateRegister(node, 5, kNoRegisterNumber, 0, kNoExclusions, kNoRegisterNumber,
                                               kNoRegisterNumber);
    e.MOV(this->Gpr64(base), this->GetRegisterOperandMemory(pointer, slot, kNoRegisterNumber));
    e.MOV(this->Gpr64(zero), this->GetContextSlot16Operand(64));
    e.VEXTRACTF128(X(high), Y(offsets), e.MakeImmediate(1));
    for (int32_t lane = 0; lane < 8; ++lane) {
        const int32_t j = lane & 3;
        COperand* from = X(lane < 4 ? offsets : high);
        COperand* into = X(lane < 4 ? result : resultHigh);
        if (j == 0)
            e.VMOVD(this->Gpr32(word), from);
        else
            e.VPEXTRD(this->Gpr32(word), from, e.MakeImmediate8(j));
        e.LEA(this->Gpr64(address), e.MakeMemory(0, word, base, displacement + laneStep * lane, 64));
        e.CMP(this->Gpr32(word), e.MakeImmediate32(static_cast<int32_t>(kOutOfRange)));
        e.CMOVZ(this->Gpr64(address), this->Gpr64(zero));
        COperand* memory = e.MakeBaseMemory(address, 0, 32);
        if (j == 0)
            e.VMOVD(into, memory);
        else
            e.VPINSRD(into, into, memory, e.MakeImmediate8(j));
    }
    e.VINSERTF128(Y(result), Y(result), X(resultHigh), e.MakeImmediate(1));
    return 1;
}

int32_t CodeGeneratorSOA8::EmitIndexedLoad(ExpressionQuad* node, uint8_t force) {
    if (IsLaneElementPointer(node->operands[1].node)) return GenerateElementRead8(node);
    return Base::EmitIndexedLoad(node, force);
}

}  // namespace WGFShaderCompiler
