// Accesses through a pointer of each lane, at eight lanes. A context-table entry of each lane
// (kind 7: the input block of v[r#][n], the output block of o[r#][n]) and the element of each
// lane of a constant buffer or of the immediate constant buffer (kind 8) are both kept as 64-bit
// pointers in two YMM registers, lanes 0-3 in result 0 and lanes 4-7 in result 1, in lane order.
// A constant buffer's element is 16 bytes and holds one value for every lane; the immediate
// constant buffer is kept in the eight-lane layout (element i, component c, lane l at
// 128 i + 32 c + 4 l), as the register files behind a table entry are. An element index out of
// range, and a run-time buffer number of 128 or more, give a lane the context's fallback
// pointer (the zero area); an output entry past the table gives the null pointer, through
// which stores write nothing. Reads and stores through such pointers go lane by lane, at a
// literal index, one index for every lane or an index of each lane. The four-lane layout keeps
// 64-bit pointers in two XMM registers instead (lanes 0 and 2, 1 and 3).
#include "framework/kernforge/jit/codegen/CodeGeneratorSOA8.h"

#include <algorithm>

#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/codegen/InstructionIds.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/dag/ExpressionQuadScalar.h"

namespace WGFShaderCompiler {

namespace {

uint32_t KeyType(const ExpressionQuad* pointer) { return OperandKeyType(pointer->operands[1].value.lanes[0]); }

}  // namespace

bool CodeGeneratorSOA8::IsLaneElementPointer(const ExpressionQuad* node) {
    return node != nullptr && (node->kind == 8 || node->kind == 7) && node->varying != 0;
}

// Kind 7 with an entry index of each lane. An entry past the output table gives the lane a null
// pointer (entry 0 is read in its place); the input table's index is kept inside it where the
// index is formed.
int32_t CodeGeneratorSOA8::GenerateTableEntries8(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    if (this->LockHeldLanePointers(node)) return 1;
    const bool outputs = IsOutputTable(node);
    const int64_t entries =
        int64_t{OutputTableEntries(this->declarations->GetShaderType())} - OperandKeyIndex(node->operands[1].value.lanes[0]);
    const uint8_t x = this->GetSourceVectorRegister(node, 2);
    const uint8_t high = this->TakeTemporary(vf);
    const uint8_t upper = this->TakeTemporary(vf);
    const uint8_t g = this->TakeTemporary(gf);
    const uint8_t q = outputs ? this->TakeTemporary(gf) : kNoRegisterNumber;
    const uint8_t z = outputs ? this->TakeTemporary(gf) : kNoRegisterNumber;
    const uint8_t r[2] = {vf.AllocateRegister(node, 5, kNoRegisterNumber, 0, kNoExclusions, kNoRegisterNumber,
                                              kNoRegisterNumber),
                          vf.AllocateRegister(node, 5, kNoRegisterNumber, 1, kNoExclusions, kNoRegisterNumber,
                                              kNoRegisterNumber)};
    if (outputs) e.XOR(this->Gpr32(z), this->Gpr32(z));
    e.VEXTRACTF128(X(high), Y(x), e.MakeImmediate(1));
    for (int32_t h = 0; h < 2; ++h) {
        COperand* from = X(h == 0 ? x : high);
        for (int32_t j = 0; j < 4; ++j) {
            ExtractLaneWord(g, from, j);
            COperand* entry = this->GetRegisterOperandMemory(node, 0, g);
            if (outputs) {
                // MOV and CMOV keep the flags of the CMP.
                e.CMP(this->Gpr32(g), e.MakeImmediate32(static_cast<int32_t>(std::max<int64_t>(entries, 0))));
                e.CMOVNB(this->Gpr32(g), this->Gpr32(z));
                e.MOV(this->Gpr64(q), entry);
                e.CMOVNB(this->Gpr64(q), this->Gpr64(z));
                entry = this->Gpr64(q);
            }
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

// Kind 8 with an element index of each lane: base + 16 x index (128 x index in the immediate
// constant buffer) for a lane with 0 <= index < count, the fallback pointer for the others; a
// run-time buffer number (one for every lane) of 128 or more leaves both result registers on
// the fallback pointers. The work is done on the two 128-bit halves of the index, two 64-bit
// pointers at a time.
int32_t CodeGeneratorSOA8::GenerateElementPointers8(ExpressionQuad* node) {
    const bool immediate = this->ElementPointerBuffer(node);
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    if (this->LockHeldLanePointers(node)) return 1;
    const bool runtimeSlot = !immediate && node->operands[3].node != nullptr;
    const int32_t slot = immediate ? 0 : static_cast<int32_t>(node->operands[3].value.lanes[0]);
    // Everything both paths use is taken before the run-time slot's jump.
    const uint32_t end = e.NewLabel();
    const uint8_t index = this->GetSourceVectorRegister(node, 2);
    const uint8_t s = runtimeSlot ? this->GetSourceGeneralRegister(node, 3) : kNoRegisterNumber;
    const uint8_t r[2] = {vf.AllocateRegister(node, 5, kNoRegisterNumber, 0, kNoExclusions, kNoRegisterNumber,
                                              kNoRegisterNumber),
                          vf.AllocateRegister(node, 5, kNoRegisterNumber, 1, kNoExclusions, kNoRegisterNumber,
                                              kNoRegisterNumber)};
    const uint8_t count = this->TakeTemporary(vf);
    const uint8_t valid = this->TakeTemporary(vf);
    const uint8_t t = this->TakeTemporary(vf);
    const uint8_t high = this->TakeTemporary(vf);
    const uint8_t base = this->TakeTemporary(vf);
    const uint8_t mask = this->TakeTemporary(vf);
    const uint8_t fallback = this->TakeTemporary(vf);
    const uint8_t q = this->TakeTemporary(gf);
    const uint8_t rr = runtimeSlot ? this->TakeTemporary(gf) : kNoRegisterNumber;
    COperand* bound = nullptr;
    if (runtimeSlot) {
        e.CMP(this->Gpr32(s), e.MakeImmediate32(static_cast<int32_t>(kBufferSlots)));
        e.VBROADCASTSD(Y(r[0]), this->GetContextSlot16Operand(64));
        e.VMOVAPS(Y(r[1]), Y(r[0]));
        this->EmitBranchOrShiftById(InstructionId::JNB, e.MakeJumpTarget(end));
        bound = this->SlotSizeEntry(rr, s);
    } else if (!immediate) {
        bound = this->GetContextSlot5Operand(slot, 32);
    }
    this->LoadElementPointerBase(q, node, s, slot);
    if (immediate)
        e.VBROADCASTSS(X(count), e.MakeSplatConstant(this->declarations->GetImmediateConstantBufferSize() / 16u, 32));
    else
        e.VBROADCASTSS(X(count), bound);
    e.VMOVQ(X(base), this->Gpr64(q));
    e.VPSHUFD(X(base), X(base), e.MakeImmediate8(0x44));
    e.VBROADCASTSD(Y(fallback), this->GetContextSlot16Operand(64));
    e.VEXTRACTF128(X(high), Y(index), e.MakeImmediate(1));
    for (int32_t h = 0; h < 2; ++h) {
        COperand* lanes = X(h == 0 ? index : high);
        // All ones where 0 <= index < count.
        e.VPCMPGTD(X(valid), X(count), lanes);
        e.VPSRAD(X(t), lanes, e.MakeImmediate8(31));
        e.VPANDN(X(valid), X(t), X(valid));
        // The byte offsets, zero-extended to 64 bits and added to the base: lanes 0-1 of the
        // half into the result's low half, lanes 2-3 into t.
        e.VPSLLD(X(t), lanes, e.MakeImmediate8(immediate ? 7 : 4));
        e.VPMOVZXDQ(X(r[h]), X(t));
        e.VPSHUFD(X(t), X(t), e.MakeImmediate8(static_cast<int8_t>(0xEE)));
        e.VPMOVZXDQ(X(t), X(t));
        e.VPADDQ(X(r[h]), X(r[h]), X(base));
        e.VPADDQ(X(t), X(t), X(base));
        e.VINSERTF128(Y(r[h]), Y(r[h]), X(t), e.MakeImmediate(1));
        // The in-range mask widened to the four 64-bit pointers, then the fallback where clear.
        e.VPMOVSXDQ(X(mask), X(valid));
        e.VPSHUFD(X(valid), X(valid), e.MakeImmediate8(static_cast<int8_t>(0xEE)));
        e.VPMOVSXDQ(X(valid), X(valid));
        e.VINSERTF128(Y(mask), Y(mask), X(valid), e.MakeImmediate(1));
        e.VBLENDVPD(Y(r[h]), Y(fallback), Y(r[h]), Y(mask));
    }
    this->BindLabel(end);
    return 1;
}

// Kinds 12-14 through the pointer of each lane (kind 7 or 8 whose lanes vary): lane l's word at
// its pointer plus the index (none, one for every lane, or its own), the component and, in the
// lane layout, 4 l; a double its 8 bytes at 8 l into the pair's two component slots (lanes 0-3
// into result 0, 4-7 into result 1). A constant-buffer element holds one value for every lane:
// no lane offset. A literal index counts bytes of the four-component layout, scaled to the lane
// layout for a register file behind a table entry.
int32_t CodeGeneratorSOA8::GeneratePointerGather8(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    ExpressionQuad* pointer = node->operands[1].node;
    const bool pair = node->kind == 13;
    // The immediate constant buffer holds each word for every lane: a lane's double is its word
    // of the component and its word of the next one, 32 bytes on.
    const bool wordPairs = pair && IsImmediateConstantBufferPointer(pointer);
    uint8_t pointers[2];
    this->LanePointerRegisters(pointer, pointers);
    const bool buffer = KeyType(pointer) == OPERAND_TYPE_CONSTANT_BUFFER;
    const uint8_t component = static_cast<ExpressionQuadScalar*>(node)->componentOffset;
    const int32_t k = component == 255 ? 0 : component;
    int32_t displacement = buffer ? k : 8 * k;
    const int32_t laneStep = buffer ? 0 : pair && !wordPairs ? 8 : 4;
    ExpressionQuad* index = node->operands[2].node;
    const bool varyingIndex = index != nullptr && index->varying != 0;
    uint8_t x = kNoRegisterNumber, xHigh = kNoRegisterNumber, g = kNoRegisterNumber;
    if (varyingIndex) {
        x = this->GetSourceVectorRegister(node, 2);
        xHigh = this->TakeTemporary(vf);
        g = this->TakeTemporary(gf);
        e.VEXTRACTF128(X(xHigh), Y(x), e.MakeImmediate(1));
    } else if (index != nullptr) {
        g = this->GetSourceGeneralRegister(node, 2);
    } else {
        const uint32_t word = this->LiteralWord(node->operands[2].value, 0);
        displacement += static_cast<int32_t>(buffer || pointer->kind == 8 ? word : 8 * word);
    }
    const uint8_t q = this->TakeTemporary(gf);
    const uint8_t t = wordPairs ? this->TakeTemporary(gf) : kNoRegisterNumber;
    const uint8_t u = wordPairs ? this->TakeTemporary(gf) : kNoRegisterNumber;
    const uint8_t upper = this->TakeTemporary(vf);
    const uint8_t resultHigh = this->TakeTemporary(vf);
    uint8_t r[2] = {kNoRegisterNumber, kNoRegisterNumber};
    for (int32_t h = 0; h < (pair ? 2 : 1); ++h)
        r[h] = vf.AllocateRegister(node, 5, kNoRegisterNumber, h, kNoExclusions, kNoRegisterNumber, kNoRegisterNumber);
    for (int32_t lane = 0; lane < 8; ++lane) {
        const int32_t j = lane & 3;
        const uint8_t from = pointers[lane / 4];
        if (j == 2) e.VEXTRACTF128(X(upper), Y(from), e.MakeImmediate(1));
        COperand* quad = X(j < 2 ? from : upper);
        ExtractLaneQword(q, quad, j);
        if (varyingIndex) {
            COperand* lanes = X(lane < 4 ? x : xHigh);
            ExtractLaneWord(g, lanes, j);
        }
        const int32_t at = displacement + laneStep * lane;
        const auto element = [&](int32_t offset, uint32_t bits) {
            return g != kNoRegisterNumber ? e.MakeMemory(0, g, q, offset, bits) : e.MakeBaseMemory(q, offset, bits);
        };
        COperand* memory = element(at, pair && !wordPairs ? 64 : 32);
        if (wordPairs) {
            e.MOV(this->Gpr32(t), memory);
            e.MOV(this->Gpr32(u), element(at + 32, 32));
            e.SHL(this->Gpr64(u), e.MakeImmediate8(32));
            e.OR(this->Gpr64(t), this->Gpr64(u));
            memory = this->Gpr64(t);
        }
        if (pair)
            InsertLaneDouble(r, resultHigh, lane, memory);
        else
            InsertLaneWord(r[0], resultHigh, lane, memory);
    }
    if (!pair) e.VINSERTF128(Y(r[0]), Y(r[0]), X(resultHigh), e.MakeImmediate(1));
    return 1;
}

// Kinds 16-18 through the output-table entry of each lane (a kind 7 whose lanes vary): lane l
// writes its word at [P_l + index_l + 8 k + 4 l], a double its 8 bytes at 8 l. A literal index
// counts bytes of the four-component layout and is scaled by the lanes. The index counts from o0
// of the lane's entry and stays inside the outputs the kernel declares: a lane past them writes
// nothing (a literal index is checked when the kernel is compiled), nor does a lane whose entry
// was past the table (a null pointer). In a masked block an inactive lane writes back what it
// read. Every half a lane walk reads is taken out of its YMM register before the first lane, so
// the lanes skipped at run time leave the others their values.
int32_t CodeGeneratorSOA8::GeneratePointerScatter8(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    ExpressionQuad* pointer = node->operands[1].node;
    if (!IsOutputTable(pointer))
        throw VordaException(-1, "SOA code generator: a store through pointers of each lane outside the output table");
    const bool pair = node->kind == 17;
    // The value's halves: words of lanes 0-3 and 4-7, or the doubles of lanes 0-1, 2-3, 4-5, 6-7.
    uint8_t value[2] = {kNoRegisterNumber, kNoRegisterNumber};
    if (pair) {
        this->FetchDoubleStoreValue(value, node);
    } else {
        value[0] = this->GetSourceVectorRegister(node, 0);
    }
    uint8_t pointers[2];
    this->LanePointerRegisters(pointer, pointers);
    const bool masked = this->currentBlock != nullptr && this->currentBlock->divergent != 0;
    const int64_t extent = int64_t{this->declarations->GetOutputRegisterCount()} * 16 * 8;
    const uint8_t component = static_cast<ExpressionQuadScalar*>(node)->componentOffset;
    int64_t displacement = int64_t{component == 255 ? 0 : component} * 8;
    ExpressionQuad* index = node->operands[2].node;
    const bool varyingIndex = index != nullptr && index->varying != 0;
    uint8_t x = kNoRegisterNumber, g = kNoRegisterNumber;
    if (varyingIndex) {
        x = this->GetSourceVectorRegister(node, 2);
        g = this->TakeTemporary(gf);
    } else if (index != nullptr) {
        g = this->GetSourceGeneralRegister(node, 2);
    } else {
        const int64_t offset = int64_t{this->LiteralWord(node->operands[2].value, 0)} * 8;
        // A literal index past the outputs: nothing is written, by any lane.
        if (offset >= extent) return 1;
        displacement += offset;
    }
    // The 128-bit quarters the lanes are taken from: [h][0] lanes 4h..4h+1 (pointers, doubles)
    // or 4h..4h+3 (words, index), [h][1] the pointers and doubles of lanes 4h+2..4h+3.
    uint8_t pointerHalves[2][2], valueHalves[2][2], indexHalves[2] = {x, kNoRegisterNumber};
    for (int32_t h = 0; h < 2; ++h) {
        pointerHalves[h][0] = pointers[h];
        pointerHalves[h][1] = this->TakeTemporary(vf);
        e.VEXTRACTF128(X(pointerHalves[h][1]), Y(pointers[h]), e.MakeImmediate(1));
    }
    if (pair) {
        for (int32_t h = 0; h < 2; ++h) {
            valueHalves[h][0] = value[h];
            valueHalves[h][1] = this->TakeTemporary(vf);
            e.VEXTRACTF128(X(valueHalves[h][1]), Y(value[h]), e.MakeImmediate(1));
        }
    } else {
        valueHalves[0][0] = value[0];
        valueHalves[1][0] = this->TakeTemporary(vf);
        e.VEXTRACTF128(X(valueHalves[1][0]), Y(value[0]), e.MakeImmediate(1));
    }
    if (varyingIndex) {
        indexHalves[1] = this->TakeTemporary(vf);
        e.VEXTRACTF128(X(indexHalves[1]), Y(x), e.MakeImmediate(1));
    }
    const uint8_t q = this->TakeTemporary(gf);
    const uint8_t t = this->TakeTemporary(gf);
    const uint8_t c = masked ? this->TakeTemporary(gf) : kNoRegisterNumber;
    const LaneStoreTarget target{q, g, c, displacement, extent, pair, varyingIndex, masked};
    const uint32_t skipAll = this->SkipStoreForIndex(target);
    for (int32_t lane = 0; lane < 8; ++lane) {
        const int32_t h = lane / 4, j = lane & 3;
        COperand* quad = X(pointerHalves[h][j / 2]);
        ExtractLaneQword(q, quad, j);
        if (varyingIndex) {
            ExtractLaneWord(g, X(indexHalves[h]), j);
        }
        if (pair)
            ExtractLaneQword(t, X(valueHalves[h][j / 2]), j);
        else
            ExtractLaneWord(t, X(valueHalves[h][0]), j);
        this->StoreThroughLanePointer(target, lane, t);
    }
    if (skipAll != 0) this->BindLabel(skipAll);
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
        this->FetchDoubleStoreValue(value, node);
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
        ExtractLaneWord(g, from, j);
        const int32_t displacement = place.displacement + 2 * place.laneStep * lane;
        COperand* element = e.MakeMemory(0, g, place.base, displacement, 64);
        if (load) {
            if (checked) {
                e.LEA(this->Gpr64(p), element);
                e.CMP(this->Gpr32(g), e.MakeImmediate32(static_cast<int32_t>(place.extent)));
                e.CMOVNB(this->Gpr64(p), this->Gpr64(zero));
                element = e.MakeBaseMemory(p, 0, 64);
            }
            InsertLaneDouble(r, upper, lane, element);
            continue;
        }
        // The lane's double into a general register, before the range test.
        const uint8_t v = value[lane / 4];
        if (j == 2) e.VEXTRACTF128(X(upper), Y(v), e.MakeImmediate(1));
        COperand* pair = X(j < 2 ? v : upper);
        ExtractLaneQword(d, pair, j);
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

void CodeGeneratorSOA8::InsertLaneWord(uint8_t result, uint8_t upper, int32_t lane, COperand* source) {
    IEncoder& e = *this->encoder;
    const int32_t j = lane & 3;
    COperand* into = X(lane < 4 ? result : upper);
    if (j == 0)
        e.VMOVD(into, source);
    else
        e.VPINSRD(into, into, source, e.MakeImmediate8(j));
}

void CodeGeneratorSOA8::InsertLaneDouble(const uint8_t pair[2], uint8_t upper, int32_t lane, COperand* source) {
    IEncoder& e = *this->encoder;
    const int32_t j = lane & 3;
    COperand* into = X(j < 2 ? pair[lane / 4] : upper);
    if (j % 2 == 0)
        e.VMOVQ(into, source);
    else
        e.VPINSRQ(into, into, source, e.MakeImmediate8(1));
    if (j == 3) e.VINSERTF128(Y(pair[lane / 4]), Y(pair[lane / 4]), X(upper), e.MakeImmediate(1));
}

void CodeGeneratorSOA8::ExtractLaneWord(uint8_t gpr, COperand* from, int32_t j) {
    IEncoder& e = *this->encoder;
    if (j == 0)
        e.VMOVD(this->Gpr32(gpr), from);
    else
        e.VPEXTRD(this->Gpr32(gpr), from, e.MakeImmediate8(j));
}

void CodeGeneratorSOA8::ExtractLaneQword(uint8_t gpr, COperand* from, int32_t j) {
    IEncoder& e = *this->encoder;
    if (j % 2 == 0)
        e.VMOVQ(this->Gpr64(gpr), from);
    else
        e.VPEXTRQ(this->Gpr64(gpr), from, e.MakeImmediate8(1));
}

int32_t CodeGeneratorSOA8::EmitIndexedLoad(ExpressionQuad* node, uint8_t force) {
    if (IsLaneElementPointer(node->operands[1].node)) return GeneratePointerGather8(node);
    return Base::EmitIndexedLoad(node, force);
}

}  // namespace WGFShaderCompiler
