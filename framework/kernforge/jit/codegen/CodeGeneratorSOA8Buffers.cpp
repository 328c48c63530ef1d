// Raw and structured buffer access and thread-group shared memory at eight lanes, open-coded:
// the address checks run on the two 128-bit halves of the offsets or indices (AVX has no 256-bit
// integer instructions), then each lane's words move through general registers. Loaded words
// are left in exchange block 0 (component k of lane l at byte (8k + l) x 4), stored words are
// taken from block 1. A lane whose offset is misaligned or negative, whose index is negative or
// above its limit word, or whose component lies beyond its limit word reads 0 and stores
// nothing; a lane of a masked block whose execution-mask word is 0 stores nothing. Shared memory
// is not range-checked: its addresses wrap in the 32 KB window. What is not open-coded (a view
// number computed at run time, a structured offset of each lane) calls the eight-lane buffer
// routines, which make the same tests.
#include "framework/kernforge/jit/codegen/CodeGeneratorSOA8.h"

#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/codegen/ContextLayout.h"
#include "framework/kernforge/jit/codegen/Log2OfPowerOfTwo.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace WGFShaderCompiler {

namespace {

constexpr uint32_t kSharedMemoryWindow = 0x7FFF;

int32_t DataSlot(uint32_t type) { return type == OPERAND_TYPE_RESOURCE ? 34 : 31; }
int32_t BoundSlot(uint32_t type) { return type == OPERAND_TYPE_RESOURCE ? 33 : 30; }
bool Varies(const ExpressionQuad* producer) { return producer != nullptr && producer->varying != 0; }

}  // namespace

// Where an access goes: a g# to the shared-memory access (0); a t# or u# with a literal number
// in a context with the data and limit areas is open-coded (1); any other view access calls the
// buffer routine of eight lanes (2), across which the vector file keeps no value in a register
// (the routine may change the upper halves of every YMM register).
int32_t CodeGeneratorSOA8::PrepareViewAccess(ExpressionQuad* node, uint32_t& type, int32_t& index) {
    type = OperandKeyType(node->operands[7].value.lanes[0]);
    if (type == OPERAND_TYPE_THREAD_GROUP_SHARED_MEMORY) return 0;
    if (node->operands[6].node != nullptr || !this->IsLiteralEntry(node, 6)) return 2;
    if (this->contextLayout->GetBaseRegister(DataSlot(type)) == kNoRegisterNumber ||
        this->contextLayout->GetBaseRegister(BoundSlot(type)) == kNoRegisterNumber)
        return 2;
    index = static_cast<int32_t>(node->operands[6].value.lanes[0]);
    return 1;
}

bool CodeGeneratorSOA8::IsMaskedStore(const ExpressionQuad* node) const {
    const bool load = node->kind == 141 || node->kind == 143;
    return !load && this->currentBlock != nullptr && this->currentBlock->divergent != 0;
}

int32_t CodeGeneratorSOA8::GenerateRawBufferAccess8(ExpressionQuad* node) {
    uint32_t type = 0;
    int32_t index = 0;
    const int32_t route = PrepareViewAccess(node, type, index);
    if (route == 0) return GenerateSharedMemoryAccess8(node);
    if (route == 2) return this->EmitBufferRoutineCall(node);
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    const bool load = node->kind == 141;
    const uint32_t mask = node->operands[8].value.lanes[0] & 0xF;
    const bool masked = IsMaskedStore(node);
    const int32_t boundSlot = BoundSlot(type);
    const uint8_t v = this->GetSourceVectorRegister(node, 5);
    const uint8_t z = this->TakeTemporary(vf);
    const uint8_t t = this->TakeTemporary(vf);
    const uint8_t u = this->TakeTemporary(vf);
    const uint8_t g1 = this->TakeTemporary(gf);
    const uint8_t g2 = this->TakeTemporary(gf);
    const uint8_t b = this->TakeTemporary(gf);
    const auto c = [&](uint32_t value) { return e.MakeSplatConstant(value, 128); };
    e.VXORPS(Y(z), Y(z), Y(z));
    if (load)
        for (int32_t k = 0; k < 4; ++k)
            if (mask & (1u << k)) e.VMOVAPS(this->ExchangeOperand(0, k, 0, 256), Y(z));
    e.MOV(this->Gpr64(b), this->SlotOperand(DataSlot(type), index, 0, 0, 64));
    for (int32_t h = 0; h < 2; ++h) {
        COperand* o = X(v);
        if (h == 0) {
            e.VPAND(X(t), o, c(3));
            e.VPCMPGTD(X(u), X(z), o);
            e.VPOR(X(t), X(t), X(u));
        } else {
            e.VEXTRACTF128(X(u), Y(v), e.MakeImmediate(1));
            o = X(u);
            e.VPAND(X(t), o, c(3));
            e.VPCMPGTD(X(z), X(z), o);
            e.VPOR(X(t), X(t), X(z));
        }
        for (int32_t j = 0; j < 4; ++j) {
            const int32_t lane = 4 * h + j;
            const uint32_t skip = this->NewLabel();
            if (masked) {
                e.CMP(this->GetContextSlot20Operand(4 * lane, 32), e.MakeImmediate8(0));
                e.JZ(e.MakeJumpTarget(skip));
            }
            e.VEXTRACTPS(this->Gpr32(g1), X(t), e.MakeImmediate8(j));
            (e.TEST)(this->Gpr32(g1), this->Gpr32(g1));
            e.JNZ(e.MakeJumpTarget(skip));
            e.VEXTRACTPS(this->Gpr32(g2), o, e.MakeImmediate8(j));
            for (int32_t k = 0; k < 4; ++k) {
                if (!(mask & (1u << k))) continue;
                const uint32_t next = this->NewLabel();
                e.CMP(this->Gpr32(g2), this->SlotOperand(boundSlot, index, k, 0, 32));
                e.JNLE(e.MakeJumpTarget(next));
                COperand* word = e.MakeMemory(0, g2, b, 4 * k, 32);
                if (load) {
                    e.MOV(this->Gpr32(g1), word);
                    e.MOV(this->ExchangeOperand(0, k, 4 * lane, 32), this->Gpr32(g1));
                } else {
                    e.MOV(this->Gpr32(g1), this->ExchangeOperand(1, k, 4 * lane, 32));
                    e.MOV(word, this->Gpr32(g1));
                }
                this->BindLabel(next);
            }
            this->BindLabel(skip);
        }
    }
    return 1;
}

int32_t CodeGeneratorSOA8::GenerateStructuredBufferAccess8(ExpressionQuad* node) {
    uint32_t type = 0;
    int32_t index = 0;
    const int32_t route = PrepareViewAccess(node, type, index);
    if (route == 0) return GenerateSharedMemoryAccess8(node);
    if (route == 2) return this->EmitBufferRoutineCall(node);
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    const bool load = node->kind == 143;
    const uint32_t key = node->operands[7].value.lanes[0];
    const uint32_t mask = node->operands[8].value.lanes[0] & 0xF;
    const int32_t top = mask >= 8 ? 3 : mask >= 4 ? 2 : mask >= 2 ? 1 : 0;
    const uint32_t stride = this->declarations->GetResourceReturnInfo(static_cast<int32_t>(type), OperandKeyIndex(key));
    // An offset of each lane, or one that may leave the structure, is tested per lane and
    // component by the buffer routine.
    if (node->operands[5].node != nullptr || !this->IsLiteralEntry(node, 5)) return this->EmitBufferRoutineCall(node);
    const uint32_t off = this->LiteralWord(node->operands[5].value, this->GetSourceComponent(node, 5));
    if (mask == 0 || off % 4 != 0 || static_cast<uint64_t>(off) + 4u * static_cast<uint32_t>(top) >= stride)
        return this->EmitBufferRoutineCall(node);
    const bool masked = IsMaskedStore(node);
    const bool uniform = load && !Varies(node->operands[1].node);
    const int32_t boundSlot = BoundSlot(type);
    uint32_t scaleCode = 0;
    const uint8_t shift = Log2OfPowerOfTwo(stride);
    if (stride == 4 || stride == 8) scaleCode = stride == 4 ? 2 : 3;

    const uint8_t i = this->GetSourceVectorRegister(node, 1);
    const uint8_t xv = this->TakeTemporary(vf);
    const uint8_t yv = this->TakeTemporary(vf);
    const uint8_t z = this->TakeTemporary(vf);
    const uint8_t g1 = this->TakeTemporary(gf);
    const uint8_t g2 = this->TakeTemporary(gf);
    const uint8_t b = this->TakeTemporary(gf);
    e.VXORPS(Y(z), Y(z), Y(z));
    e.MOV(this->Gpr64(b), this->SlotOperand(DataSlot(type), index, 0, 0, 64));
    if (load)
        for (int32_t k = 0; k < 4; ++k)
            if (mask & (1u << k)) e.VMOVAPS(this->ExchangeOperand(0, k, 0, 256), Y(z));
    const auto element = [&](int32_t k, uint32_t bits) {
        return e.MakeMemory(scaleCode, g2, b, static_cast<int32_t>(off) + 4 * k, bits);
    };
    for (int32_t h = 0; h < 2; ++h) {
        COperand* j = X(i);
        COperand* limits = this->SlotOperand(boundSlot, index, 0, 0, 128);
        if (h == 0) {
            e.VPCMPGTD(X(xv), X(z), j);
            e.VPCMPGTD(X(yv), j, limits);
            e.VPOR(X(xv), X(xv), X(yv));
        } else {
            e.VEXTRACTF128(X(yv), Y(i), e.MakeImmediate(1));
            j = X(yv);
            e.VPCMPGTD(X(xv), X(z), j);
            e.VPCMPGTD(X(z), j, limits);
            e.VPOR(X(xv), X(xv), X(z));
        }
        COperand* offsets = j;
        if (scaleCode == 0) {
            if (shift != 255)
                e.VPSLLD(X(yv), j, e.MakeImmediate8(shift));
            else
                e.VPMULLD(X(yv), j, e.MakeSplatConstant(stride, 128));
            offsets = X(yv);
        }
        if (uniform) {
            // Lane 0 stands for every lane: one read, duplicated into both halves and spread.
            const uint32_t skip = this->NewLabel();
            e.VMOVD(this->Gpr32(g1), X(xv));
            (e.TEST)(this->Gpr32(g1), this->Gpr32(g1));
            e.JNZ(e.MakeJumpTarget(skip));
            e.VMOVD(this->Gpr32(g2), offsets);
            switch (top) {
                case 3: e.VMOVUPS(X(xv), element(0, 128)); break;
                case 2:
                    e.VMOVLPS(X(xv), X(xv), element(0, 64));
                    e.VINSERTPS(X(xv), X(xv), element(2, 32), e.MakeImmediate8(0x20));
                    break;
                case 1: e.VMOVLPS(X(xv), X(xv), element(0, 64)); break;
                default: e.VMOVD(X(xv), element(0, 32)); break;
            }
            e.VINSERTF128(Y(xv), Y(xv), X(xv), e.MakeImmediate(1));
            for (int32_t k = 0; k < 4; ++k) {
                if (!(mask & (1u << k))) continue;
                e.VSHUFPS(Y(yv), Y(xv), Y(xv), e.MakeImmediate8(0x55 * k));
                e.VMOVAPS(this->ExchangeOperand(0, k, 0, 256), Y(yv));
            }
            this->BindLabel(skip);
            return 1;
        }
        for (int32_t n = 0; n < 4; ++n) {
            const int32_t lane = 4 * h + n;
            const uint32_t skip = this->NewLabel();
            if (masked) {
                e.CMP(this->GetContextSlot20Operand(4 * lane, 32), e.MakeImmediate8(0));
                e.JZ(e.MakeJumpTarget(skip));
            }
            e.VEXTRACTPS(this->Gpr32(g1), X(xv), e.MakeImmediate8(n));
            (e.TEST)(this->Gpr32(g1), this->Gpr32(g1));
            e.JNZ(e.MakeJumpTarget(skip));
            e.VEXTRACTPS(this->Gpr32(g2), offsets, e.MakeImmediate8(n));
            for (int32_t k = 0; k < 4; ++k) {
                if (!(mask & (1u << k))) continue;
                if (load) {
                    e.MOV(this->Gpr32(g1), element(k, 32));
                    e.MOV(this->ExchangeOperand(0, k, 4 * lane, 32), this->Gpr32(g1));
                } else {
                    e.MOV(this->Gpr32(g1), this->ExchangeOperand(1, k, 4 * lane, 32));
                    e.MOV(element(k, 32), this->Gpr32(g1));
                }
            }
            this->BindLabel(skip);
        }
    }
    return 1;
}

// Addresses (offset AND ~3, plus index x stride for structures, plus the register's offset in
// the area) wrapped into the 32 KB window; a uniform structured load reads 16 bytes once (the
// area has 16 bytes of room after the window).
int32_t CodeGeneratorSOA8::GenerateSharedMemoryAccess8(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    const int32_t kind = node->kind;
    const bool structured = kind == 143 || kind == 144;
    const bool load = kind == 141 || kind == 143;
    const bool literalIndex = node->operands[1].node == nullptr && this->IsLiteralEntry(node, 1);
    const bool literalOffset = node->operands[5].node == nullptr && this->IsLiteralEntry(node, 5);
    if (structured && load && literalIndex && literalOffset) return this->EmitSharedMemoryConstantLoad(node);
    const uint32_t slot = OperandKeyIndex(node->operands[7].value.lanes[0]);
    const uint32_t stride = this->declarations->GetTGSMElementStride(slot);
    const uint32_t base = static_cast<uint32_t>(this->declarations->GetTGSMOffset(slot));
    const uint8_t shift = Log2OfPowerOfTwo(stride);
    const uint32_t mask = node->operands[8].value.lanes[0] & 0xF;
    const bool masked = IsMaskedStore(node);
    const bool uniform = structured && load && !Varies(node->operands[1].node) && !Varies(node->operands[5].node);
    const bool offsetVector = !structured || !literalOffset;
    const uint8_t v5 = offsetVector ? this->GetSourceVectorRegister(node, 5) : kNoRegisterNumber;
    const uint8_t v1 = structured ? this->GetSourceVectorRegister(node, 1) : kNoRegisterNumber;
    const uint8_t a = this->TakeTemporary(vf);
    const uint8_t w = this->TakeTemporary(vf);
    const uint8_t g1 = this->TakeTemporary(gf);
    const uint8_t g2 = this->TakeTemporary(gf);
    const uint8_t area = this->contextLayout->GetBaseRegister(28);
    const int32_t areaOffset = this->contextLayout->GetOffset(28, 0, 0);
    const auto c = [&](uint32_t value) { return e.MakeSplatConstant(value, 128); };
    const uint32_t literal = literalOffset ? this->LiteralWord(node->operands[5].value, this->GetSourceComponent(node, 5)) : 0;
    for (int32_t h = 0; h < 2; ++h) {
        COperand* o = offsetVector ? X(v5) : nullptr;
        COperand* n = structured ? X(v1) : nullptr;
        if (h == 1) {
            if (offsetVector) {
                e.VEXTRACTF128(X(w), Y(v5), e.MakeImmediate(1));
                o = X(w);
            }
            if (structured) {
                e.VEXTRACTF128(X(a), Y(v1), e.MakeImmediate(1));
                n = X(a);
            }
        }
        if (!structured) {
            e.VPAND(X(a), o, c(~3u));
            e.VPADDD(X(a), X(a), c(base));
        } else {
            if (shift == 255)
                e.VPMULLD(X(a), n, c(stride));
            else
                e.VPSLLD(X(a), n, e.MakeImmediate8(shift));
            if (literalOffset) {
                e.VPADDD(X(a), X(a), c(base + (literal & ~3u)));
            } else {
                e.VPAND(X(w), o, c(~3u));
                e.VPADDD(X(a), X(a), X(w));
                e.VPADDD(X(a), X(a), c(base));
            }
        }
        e.VPAND(X(a), X(a), c(kSharedMemoryWindow));
        if (uniform) {
            e.VMOVD(this->Gpr32(g2), X(a));
            e.VMOVUPS(X(a), e.MakeMemory(0, g2, area, areaOffset, 128));
            e.VINSERTF128(Y(a), Y(a), X(a), e.MakeImmediate(1));
            for (int32_t k = 0; k < 4; ++k) {
                if (!(mask & (1u << k))) continue;
                e.VSHUFPS(Y(w), Y(a), Y(a), e.MakeImmediate8(0x55 * k));
                e.VMOVAPS(this->ExchangeOperand(0, k, 0, 256), Y(w));
            }
            return 1;
        }
        for (int32_t j = 0; j < 4; ++j) {
            const int32_t lane = 4 * h + j;
            const uint32_t skip = this->NewLabel();
            if (masked) {
                e.CMP(this->GetContextSlot20Operand(4 * lane, 32), e.MakeImmediate8(0));
                e.JZ(e.MakeJumpTarget(skip));
            }
            e.VEXTRACTPS(this->Gpr32(g2), X(a), e.MakeImmediate8(j));
            for (int32_t k = 0; k < 4; ++k) {
                if (!(mask & (1u << k))) continue;
                COperand* word = e.MakeMemory(0, g2, area, areaOffset + 4 * k, 32);
                if (load) {
                    e.MOV(this->Gpr32(g1), word);
                    e.MOV(this->ExchangeOperand(0, k, 4 * lane, 32), this->Gpr32(g1));
                } else {
                    e.MOV(this->Gpr32(g1), this->ExchangeOperand(1, k, 4 * lane, 32));
                    e.MOV(word, this->Gpr32(g1));
                }
            }
            this->BindLabel(skip);
        }
    }
    return 1;
}

// Kinds 134 ("ld_raw_transposed") and 189 ("dld_raw_transposed") from a buffer stored in the
// eight-lane layout: component c of the element at word index I starts 4 I + 32 c bytes into
// the buffer; lane l reads its word at 4 l, or its double at 8 l (lanes 0-3 into result 0, 4-7
// into result 1). One index for every lane reads whole vectors (unaligned: the index is any
// word); an index of each lane reads lane by lane.
int32_t CodeGeneratorSOA8::GenerateTransposedLoad8(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    const bool pair = node->kind == 189;
    const int32_t results = pair ? 2 : 1;
    const uint32_t key = node->operands[1].value.lanes[0];
    const int32_t o = static_cast<int32_t>(node->operands[3].value.lanes[0] & 3) * 4 * 8;
    ExpressionQuad* index = node->operands[2].node;
    // The whole 64-bit pointer: the address arithmetic after it needs every bit.
    const uint8_t p = this->TakeTemporary(gf);
    e.MOV(this->Gpr64(p), this->GetContextSlot35Operand(static_cast<int32_t>(OperandKeyIndex(key))));
    if (!Varies(index)) {
        uint8_t i = kNoRegisterNumber;
        int32_t displacement = o;
        if (index != nullptr)
            i = this->GetSourceGeneralRegister(node, 2);
        else
            displacement += static_cast<int32_t>(this->LiteralWord(node->operands[2].value, 0) * 4u);
        for (int32_t k = 0; k < results; ++k) {
            const uint8_t r = vf.AllocateRegister(node, 5, kNoRegisterNumber, k, kNoExclusions, kNoRegisterNumber,
                                                  kNoRegisterNumber);
            COperand* memory = i != kNoRegisterNumber ? e.MakeMemory(2, i, p, displacement + 32 * k, 256)
                                                      : e.MakeBaseMemory(p, displacement + 32 * k, 256);
            e.VMOVUPS(Y(r), memory);
        }
        return 1;
    }
    const uint8_t x = this->GetSourceVectorRegister(node, 2);
    const uint8_t high = this->TakeTemporary(vf);
    const uint8_t upper = this->TakeTemporary(vf);
    const uint8_t i = this->TakeTemporary(gf);
    uint8_t r[2] = {kNoRegisterNumber, kNoRegisterNumber};
    for (int32_t k = 0; k < results; ++k)
        r[k] = vf.AllocateRegister(node, 5, kNoRegisterNumber, k, kNoExclusions, kNoRegisterNumber, kNoRegisterNumber);
    e.VEXTRACTF128(X(high), Y(x), e.MakeImmediate(1));
    for (int32_t lane = 0; lane < 8; ++lane) {
        const int32_t j = lane & 3;
        COperand* lanes = X(lane < 4 ? x : high);
        ExtractLaneWord(i, lanes, j);
        if (pair)
            InsertLaneDouble(r, upper, lane, e.MakeMemory(2, i, p, o + 8 * lane, 64));
        else
            InsertLaneWord(r[0], upper, lane, e.MakeMemory(2, i, p, o + 4 * lane, 32));
    }
    if (!pair) e.VINSERTF128(Y(r[0]), Y(r[0]), X(upper), e.MakeImmediate(1));
    return 1;
}

}  // namespace WGFShaderCompiler
