// Constant-buffer and immediate-constant-buffer elements at an index of each lane, at eight
// lanes. The element "pointer" of each lane (kind 8) is kept as a byte offset from the buffer's
// base in one 256-bit register, all ones for a lane whose index is negative or not below the
// buffer's element count; a read through it (kinds 12 and 14) takes each lane's word through a
// general register, a lane out of range reading the context's zero area. A cb# element is 16
// bytes, one value for every lane; the immediate constant buffer is kept in the lane layout
// (element i, component c, lane l at 128 i + 32 c + 4 l). A context-table entry of each lane
// (kind 7, the input block of v[r#][n]) is a 64-bit pointer: lanes 0-3 in one YMM register
// (result 0), lanes 4-7 in another (result 1); reads through them go lane by lane likewise. The four-lane layout keeps 64-bit pointers in two
// registers instead; eight 64-bit pointers would need four.
#include "framework/kernforge/jit/codegen/CodeGeneratorSOA8.h"

#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/codegen/InstructionIds.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/dag/ExpressionQuadScalar.h"

namespace WGFShaderCompiler {

namespace {

constexpr uint32_t kOutOfRange = 0xFFFFFFFFu;

}  // namespace

bool CodeGeneratorSOA8::IsLaneElementPointer(const ExpressionQuad* node) {
    return node != nullptr && (node->kind == 8 || node->kind == 7) && node->varying != 0;
}

// The two registers of a table-entry node's entries: in their registers, read back from their
// spill slots (a routine call between the fetch and this read), or fetched now.
void CodeGeneratorSOA8::TableEntryRegisters(ExpressionQuad* pointer, uint8_t out[2]) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    if (pointer->FindVectorLocation(0) == -1 && pointer->FindVectorLocation(1) == -1 && pointer->done == 0)
        pointer->SetDone(this->GenerateNode(pointer, 0) != 0);
    for (int32_t h = 0; h < 2; ++h) {
        const int32_t at = pointer->FindVectorLocation(h);
        if (at != -1) {
            out[h] = pointer->GetLocationRegister(at);
        } else if (pointer->HasSpillSlot(h)) {
            out[h] = vf.AllocateRegister(pointer, 5, kNoRegisterNumber, h, kNoExclusions, kNoRegisterNumber,
                                         kNoRegisterNumber);
            e.VMOVAPS(Y(out[h]), e.MakeBaseMemory(Gpr::kRsp, pointer->GetSpillSlot(h), 256));
        } else {
            NotYet("SOA code generator: table entries of each lane without registers");
        }
        vf.LockRegister(out[h]);
    }
}

int32_t CodeGeneratorSOA8::GenerateTableEntries8(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    const int32_t at0 = node->FindVectorLocation(0);
    const int32_t at1 = node->FindVectorLocation(1);
    if (at0 != -1 && at1 != -1) {
        vf.LockRegister(node->GetLocationRegister(at0));
        vf.LockRegister(node->GetLocationRegister(at1));
        return 1;
    }
    const uint8_t x = this->GetSourceVectorRegister(node, 2);
    const uint8_t high = this->TakeTemporary(vf);
    const uint8_t upper = this->TakeTemporary(vf);
    const uint8_t g = this->TakeTemporary(this->generalFile);
    const uint8_t r[2] = {vf.AllocateRegister(node, 5, kNoRegisterNumber, 0, kNoExclusions, kNoRegisterNumber,
                                              kNoRegisterNumber),
                          vf.AllocateRegister(node, 5, kNoRegisterNumber, 1, kNoExclusions, kNoRegisterNumber,
                                              kNoRegisterNumber)};
    e.VEXTRACTF128(X(high), Y(x), e.MakeImmediate(1));
    for (int32_t h = 0; h < 2; ++h) {
        COperand* from = X(h == 0 ? x : high);
        for (int32_t j = 0; j < 4; ++j) {
            if (j == 0)
                e.VMOVD(this->Gpr32(g), from);
            else
                e.VPEXTRD(this->Gpr32(g), from, e.MakeImmediate8(j));
            COperand* entry = this->GetRegisterOperandMemory(node, 0, g);
            COperand* into = X(j < 2 ? r[h] : upper);
            if (j % 2 == 0)
                e.VMOVQ(into, entry);
            else
                e.VPINSRQ(into, into, entry, e.MakeImmediate8(1));
        }
        e.VINSERTF128(Y(r[h]), Y(r[h]), X(upper), e.MakeImmediate(1));
    }
    return 1;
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

// A read through the table entry of each lane: lane l's word at its entry's pointer plus the
// component and, in the lane layout, 4 l; a constant buffer behind the entry holds one value
// for every lane.
int32_t CodeGeneratorSOA8::GenerateTableRead8(ExpressionQuad* node) {
    ExpressionQuad* pointer = node->operands[1].node;
    if (node->kind == 13 || node->operands[2].node != nullptr || !this->IsLiteralEntry(node, 2))
        NotYet("SOA code generator: an eight-lane read through table entries of each lane at a computed index");
    uint8_t entries[2];
    TableEntryRegisters(pointer, entries);
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    const bool buffer = OperandKeyType(pointer->operands[1].value.lanes[0]) == OPERAND_TYPE_CONSTANT_BUFFER;
    const uint8_t component = static_cast<ExpressionQuadScalar*>(node)->componentOffset;
    const int32_t k = component == 255 ? 0 : component;
    const uint32_t word = this->LiteralWord(node->operands[2].value, 0);
    const int32_t displacement = buffer ? k + static_cast<int32_t>(word) : 8 * k + static_cast<int32_t>(8 * word);
    const uint8_t q = this->TakeTemporary(gf);
    const uint8_t upper = this->TakeTemporary(vf);
    const uint8_t resultHigh = this->TakeTemporary(vf);
    const uint8_t result = vf.AllocateRegister(node, 5, kNoRegisterNumber, 0, kNoExclusions, kNoRegisterNumber,
                                               kNoRegisterNumber);
    for (int32_t lane = 0; lane < 8; ++lane) {
        const int32_t j = lane & 3;
        const uint8_t from = entries[lane / 4];
        if (j == 2) e.VEXTRACTF128(X(upper), Y(from), e.MakeImmediate(1));
        COperand* pair = X(j < 2 ? from : upper);
        if (j % 2 == 0)
            e.VMOVQ(this->Gpr64(q), pair);
        else
            e.VPEXTRQ(this->Gpr64(q), pair, e.MakeImmediate8(1));
        COperand* memory = e.MakeBaseMemory(q, displacement + (buffer ? 0 : 4 * lane), 32);
        COperand* into = X(lane < 4 ? result : resultHigh);
        if (j == 0)
            e.VMOVD(into, memory);
        else
            e.VPINSRD(into, into, memory, e.MakeImmediate8(j));
    }
    e.VINSERTF128(Y(result), Y(result), X(resultHigh), e.MakeImmediate(1));
    return 1;
}

int32_t CodeGeneratorSOA8::GenerateElementRead8(ExpressionQuad* node) {
    ExpressionQuad* pointer = node->operands[1].node;
    if (pointer->kind == 7) return GenerateTableRead8(node);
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

// Kind 13 through the element of each lane: each lane's 8 bytes, lanes 0-3 into result 0 and
// 4-7 into result 1 (a pair). A constant-buffer element holds one double for every lane at its
// component; a register file behind a table entry keeps lane l's double 8 l bytes into the
// pair's two component slots. The immediate constant buffer keeps its words lane by lane, a
// double's two words 32 bytes apart: its doubles of each lane are refused (-5).
int32_t CodeGeneratorSOA8::GenerateElementDoubleRead8(ExpressionQuad* node) {
    ExpressionQuad* pointer = node->operands[1].node;
    if (node->operands[2].node != nullptr || !this->IsLiteralEntry(node, 2))
        NotYet("SOA code generator: an eight-lane double through elements of each lane at a computed index");
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    const bool table = pointer->kind == 7;
    const uint32_t key = pointer->operands[1].value.lanes[0];
    const bool buffer = OperandKeyType(key) == OPERAND_TYPE_CONSTANT_BUFFER;
    if (!table && !buffer) NotYet("SOA code generator: eight-lane doubles of the immediate constant buffer of each lane");
    const uint8_t component = static_cast<ExpressionQuadScalar*>(node)->componentOffset;
    const int32_t k = component == 255 ? 0 : component;
    const uint32_t word = this->LiteralWord(node->operands[2].value, 0);
    const int32_t displacement = buffer ? k + static_cast<int32_t>(word) : 8 * k + static_cast<int32_t>(8 * word);
    const int32_t laneStep = buffer ? 0 : 8;
    // Where each lane's pointer comes from: the 64-bit entries (table) or the offsets (elements).
    uint8_t sources[2] = {kNoRegisterNumber, kNoRegisterNumber};
    if (table) {
        TableEntryRegisters(pointer, sources);
    } else {
        sources[0] = this->GetSourceVectorRegister(node, 1);
    }
    const uint8_t q = this->TakeTemporary(gf);
    const uint8_t base = table ? kNoRegisterNumber : this->TakeTemporary(gf);
    const uint8_t zero = table ? kNoRegisterNumber : this->TakeTemporary(gf);
    const uint8_t word32 = table ? kNoRegisterNumber : this->TakeTemporary(gf);
    const uint8_t upper = this->TakeTemporary(vf);
    const uint8_t pairHigh = this->TakeTemporary(vf);
    const uint8_t r[2] = {vf.AllocateRegister(node, 5, kNoRegisterNumber, 0, kNoExclusions, kNoRegisterNumber,
                                              kNoRegisterNumber),
                          vf.AllocateRegister(node, 5, kNoRegisterNumber, 1, kNoExclusions, kNoRegisterNumber,
                                              kNoRegisterNumber)};
    if (!table) {
        const int32_t slot = static_cast<int32_t>(pointer->operands[3].value.lanes[0]);
        e.MOV(this->Gpr64(base), this->GetRegisterOperandMemory(pointer, slot, kNoRegisterNumber));
        e.MOV(this->Gpr64(zero), this->GetContextSlot16Operand(64));
        e.VEXTRACTF128(X(upper), Y(sources[0]), e.MakeImmediate(1));
    }
    for (int32_t lane = 0; lane < 8; ++lane) {
        const int32_t j = lane & 3;
        COperand* address;
        if (table) {
            const uint8_t from = sources[lane / 4];
            if (j == 2) e.VEXTRACTF128(X(upper), Y(from), e.MakeImmediate(1));
            COperand* pair = X(j < 2 ? from : upper);
            if (j % 2 == 0)
                e.VMOVQ(this->Gpr64(q), pair);
            else
                e.VPEXTRQ(this->Gpr64(q), pair, e.MakeImmediate8(1));
            address = e.MakeBaseMemory(q, displacement + laneStep * lane, 64);
        } else {
            COperand* from = X(lane < 4 ? sources[0] : upper);
            if (j == 0)
                e.VMOVD(this->Gpr32(word32), from);
            else
                e.VPEXTRD(this->Gpr32(word32), from, e.MakeImmediate8(j));
            e.LEA(this->Gpr64(q), e.MakeMemory(0, word32, base, displacement + laneStep * lane, 64));
            e.CMP(this->Gpr32(word32), e.MakeImmediate32(static_cast<int32_t>(kOutOfRange)));
            e.CMOVZ(this->Gpr64(q), this->Gpr64(zero));
            address = e.MakeBaseMemory(q, 0, 64);
        }
        // Lanes 0-1 (4-5) into the low half of the result, 2-3 (6-7) into pairHigh.
        COperand* into = X(j < 2 ? r[lane / 4] : pairHigh);
        if (j % 2 == 0)
            e.VMOVQ(into, address);
        else
            e.VPINSRQ(into, into, address, e.MakeImmediate8(1));
        if (j == 3) e.VINSERTF128(Y(r[lane / 4]), Y(r[lane / 4]), X(pairHigh), e.MakeImmediate(1));
    }
    return 1;
}

// Kinds 13 and 17 at a computed index (x# arrays, outputs, constant-buffer elements). One index
// for every lane: the pair's two 32-byte halves at the element (a constant-buffer double spread
// over every lane), a store under a partial mask blended with the lane words spread over the
// doubles. An index of each lane: each lane's 8 bytes at its own offset, 8 l bytes into the
// pair's two component slots (no lane offset in a constant buffer). An x# index past the array
// reads 0 from the zero area and stores nothing.
int32_t CodeGeneratorSOA8::GenerateIndexedDouble8(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    const bool load = node->kind == 13;
    const bool perLane = node->operands[2].node != nullptr && node->operands[2].node->varying != 0;
    const bool masked = !load && this->currentBlock != nullptr && this->currentBlock->divergent != 0;
    const bool buffer = this->IsConstantBufferElement(node);
    uint8_t value[2] = {kNoRegisterNumber, kNoRegisterNumber};
    if (!load) {
        this->FetchDoubleSource(value, node, 0);
        if (value[0] == kNoRegisterNumber || value[1] == kNoRegisterNumber)
            NotYet("SOA code generator: a double store without value");
    }
    const IndexedPlace place = this->LocateIndexed(node);
    const bool checked = place.extent >= 0;
    const uint8_t zero = checked && load ? this->TakeTemporary(gf) : kNoRegisterNumber;
    const uint8_t p = this->TakeTemporary(gf);
    if (zero != kNoRegisterNumber) e.MOV(this->Gpr64(zero), this->GetContextSlot16Operand(64));
    if (!perLane) {
        const uint8_t i = this->GetSourceGeneralRegister(node, 2);
        const uint8_t t = masked ? this->TakeTemporary(vf) : kNoRegisterNumber;
        const uint8_t m = masked ? this->TakeTemporary(vf) : kNoRegisterNumber;
        const uint8_t u = masked ? this->TakeTemporary(vf) : kNoRegisterNumber;
        e.LEA(this->Gpr64(p), e.MakeMemory(0, i, place.base, place.displacement, 64));
        uint32_t skip = 0;
        if (checked) {
            e.CMP(this->Gpr32(i), e.MakeImmediate32(static_cast<int32_t>(place.extent)));
            if (load) {
                e.CMOVNB(this->Gpr64(p), this->Gpr64(zero));
            } else {
                skip = e.NewLabel();
                this->EmitBranchOrShiftById(InstructionId::JNB, e.MakeJumpTarget(skip));
            }
        }
        if (load) {
            const uint8_t r0 = vf.AllocateRegister(node, 5, kNoRegisterNumber, 0, kNoExclusions, kNoRegisterNumber,
                                                   kNoRegisterNumber);
            if (buffer)
                e.VBROADCASTSD(Y(r0), e.MakeBaseMemory(p, 0, 64));
            else
                e.VMOVUPD(Y(r0), e.MakeBaseMemory(p, 0, 256));
            const uint8_t r1 = vf.AllocateRegister(node, 5, kNoRegisterNumber, 1, kNoExclusions, kNoRegisterNumber,
                                                   kNoRegisterNumber);
            if (buffer)
                e.VMOVAPD(Y(r1), Y(r0));
            else
                e.VMOVUPD(Y(r1), e.MakeBaseMemory(p, 32, 256));
            return 1;
        }
        for (int32_t h = 0; h < 2; ++h) {
            COperand* half = e.MakeBaseMemory(p, 32 * h, 256);
            if (!masked) {
                e.VMOVUPD(half, Y(value[h]));
                continue;
            }
            this->SpreadLaneWords8(this->GetContextSlot20Operand(16 * h, 128), m, u);
            e.VMOVUPD(Y(t), half);
            e.VBLENDVPD(Y(t), Y(t), Y(value[h]), Y(m));
            e.VMOVUPD(half, Y(t));
        }
        if (skip != 0) e.BindLabel(skip);
        return 1;
    }
    // An index of each lane, lane by lane.
    const uint8_t x = this->GetSourceVectorRegister(node, 2);
    const uint8_t g = this->TakeTemporary(gf);
    const uint8_t d = this->TakeTemporary(gf);
    const uint8_t c = masked ? this->TakeTemporary(gf) : kNoRegisterNumber;
    const uint8_t high = this->TakeTemporary(vf);
    const uint8_t upper = this->TakeTemporary(vf);
    uint8_t r[2] = {kNoRegisterNumber, kNoRegisterNumber};
    if (load)
        for (int32_t h = 0; h < 2; ++h)
            r[h] = vf.AllocateRegister(node, 5, kNoRegisterNumber, h, kNoExclusions, kNoRegisterNumber,
                                       kNoRegisterNumber);
    e.VEXTRACTF128(X(high), Y(x), e.MakeImmediate(1));
    for (int32_t lane = 0; lane < 8; ++lane) {
        const int32_t j = lane & 3;
        COperand* from = X(lane < 4 ? x : high);
        if (j == 0)
            e.VMOVD(this->Gpr32(g), from);
        else
            e.VPEXTRD(this->Gpr32(g), from, e.MakeImmediate8(j));
        const int32_t displacement = place.displacement + 2 * place.laneStep * lane;
        COperand* element = e.MakeMemory(0, g, place.base, displacement, 64);
        if (load) {
            if (checked) {
                e.LEA(this->Gpr64(p), element);
                e.CMP(this->Gpr32(g), e.MakeImmediate32(static_cast<int32_t>(place.extent)));
                e.CMOVNB(this->Gpr64(p), this->Gpr64(zero));
                element = e.MakeBaseMemory(p, 0, 64);
            }
            COperand* into = X(j < 2 ? r[lane / 4] : upper);
            if (j % 2 == 0)
                e.VMOVQ(into, element);
            else
                e.VPINSRQ(into, into, element, e.MakeImmediate8(1));
            if (j == 3) e.VINSERTF128(Y(r[lane / 4]), Y(r[lane / 4]), X(upper), e.MakeImmediate(1));
            continue;
        }
        // The lane's double into a general register, before the range test.
        const uint8_t v = value[lane / 4];
        if (j == 2) e.VEXTRACTF128(X(upper), Y(v), e.MakeImmediate(1));
        COperand* pair = X(j < 2 ? v : upper);
        if (j % 2 == 0)
            e.VMOVQ(this->Gpr64(d), pair);
        else
            e.VPEXTRQ(this->Gpr64(d), pair, e.MakeImmediate8(1));
        uint32_t skip = 0;
        if (checked) {
            skip = e.NewLabel();
            e.CMP(this->Gpr32(g), e.MakeImmediate32(static_cast<int32_t>(place.extent)));
            this->EmitBranchOrShiftById(InstructionId::JNB, e.MakeJumpTarget(skip));
        }
        if (masked) {
            // An inactive lane writes back what it holds.
            e.MOV(this->Gpr32(c), this->GetContextSlot20Operand(4 * lane, 32));
            (e.TEST)(this->Gpr32(c), this->Gpr32(c));
            e.CMOVZ(this->Gpr64(d), element);
        }
        e.MOV(element, this->Gpr64(d));
        if (skip != 0) e.BindLabel(skip);
    }
    return 1;
}

int32_t CodeGeneratorSOA8::EmitIndexedLoad(ExpressionQuad* node, uint8_t force) {
    if (IsLaneElementPointer(node->operands[1].node))
        return node->kind == 13 ? GenerateElementDoubleRead8(node) : GenerateElementRead8(node);
    return Base::EmitIndexedLoad(node, force);
}

}  // namespace WGFShaderCompiler
