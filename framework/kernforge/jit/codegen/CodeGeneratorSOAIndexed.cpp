// Indexed access of the four-lane SOA layout: reads (kinds 12-14) and stores (16-18) at a
// computed index or through an output-table entry of each lane, the element pointers of a
// constant buffer or of the immediate constant buffer whose element index differs per lane
// (kind 8), context-table entries (kind 7) and loads from buffers stored in the lane layout
// (kinds 134, 189).
//
// A computed index is a byte offset in the lane layout (the index arithmetic has scaled it by
// 16 x 4). With one index for every lane the access is one vector move; with an index of each
// lane it goes lane by lane through general registers (MOVD and PEXTRD/EXTRACTPS out of the
// index vector, INSERTPS into the result from level 2; level 1 walks writable copies with PSRLDQ
// and joins the lanes with PUNPCKLDQ/PUNPCKLQDQ). A double is a pair of registers, lanes 0-1 and
// 2-3: two vector moves 16 bytes apart, or one 64-bit move per lane.
//
// Range: an index into a declared x# array is compared, unsigned, with the array's extent, and
// an o# index with the outputs the kernel declares (or, declaring none, names): once for a
// uniform index, per lane otherwise, and when the kernel is compiled for a literal one. Outside
// it a read takes its value from the context's zero area and a store writes nothing (in a masked
// block not even the read-back of an inactive lane), so an index computed from kernel data never
// reaches the registers, masks or pointers around the array. An output-table entry past the
// table is refused when literal and read as a null pointer when computed, and stores through a
// null pointer write nothing. A constant-buffer element comes through the range-checked element
// pointer of kind 8, which points at the fallback element when the index is out of range.
#include "framework/kernforge/jit/codegen/CodeGeneratorSOA.h"

#include <algorithm>

#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/codegen/InstructionIds.h"
#include "framework/kernforge/jit/codegen/Log2OfPowerOfTwo.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/dag/ExpressionQuadScalar.h"
#include "framework/kernforge/jit/runtime/StaticContextLayouts.h"

namespace WGFShaderCompiler {

using namespace WGFShaderCompilerEncoder;

namespace {

constexpr uint8_t kNone = 255;

bool Varies(const ExpressionQuad* p) { return p != nullptr && p->varying != 0; }

}  // namespace

bool IsImmediateConstantBufferPointer(const ExpressionQuad* pointer) {
    return pointer != nullptr && pointer->kind == 8 &&
           OperandKeyType(pointer->operands[1].value.lanes[0]) == OPERAND_TYPE_IMMEDIATE_CONSTANT_BUFFER;
}

bool IsOutputTable(const ExpressionQuad* a) {
    if (a == nullptr || a->kind != 7) return false;
    const LiteralValue& key = a->operands[1].value;
    return key.tag == LITERAL_TAG_REGISTER && OperandKeyType(key.lanes[0]) == OPERAND_TYPE_OUTPUT;
}

// The custom context binds one output buffer; the other families have 32 entries and the one
// after them, which the fork and join phases of a hull shader write as o[32][n].
uint32_t OutputTableEntries(int32_t shaderType) {
    return shaderType == SHADER_TYPE_CUSTOM ? CustomEntry::kZeroBuffer - CustomEntry::kOutput
                                            : PixelEntry::kZeroBuffer - PixelEntry::kOutput;
}

template <int Level>
bool CodeGeneratorSOA<Level>::StoresThroughComputedOutputEntry(const ExpressionQuad* node) const {
    const ExpressionQuad* a = node->operands[1].node;
    return IsOutputTable(a) && !Varies(a) && a->operands[2].node != nullptr && !a->operands[2].node->IsImmediateLoad();
}

template <int Level>
bool CodeGeneratorSOA<Level>::IsConstantBufferElement(const ExpressionQuad* node) const {
    const ExpressionQuad* a = node->operands[1].node;
    if (a == nullptr || (a->kind != 7 && a->kind != 8)) return false;
    const LiteralValue& key = a->operands[1].value;
    return key.tag == LITERAL_TAG_REGISTER && OperandKeyType(key.lanes[0]) == OPERAND_TYPE_CONSTANT_BUFFER;
}

template <int Level>
typename CodeGeneratorSOA<Level>::IndexedPlace CodeGeneratorSOA<Level>::LocateIndexed(ExpressionQuad* node) {
    IndexedPlace place{};
    const bool buffer = IsConstantBufferElement(node);
    if (node->operands[1].node != nullptr) {
        place.base = GetSourceGeneralRegister(node, 1);
        place.displacement = 0;
    } else {
        // The two arrays past the x# arrays (the "this" pointer and interface tables) live in
        // context areas that only some contexts have; without one there is nothing to address.
        const int32_t count = static_cast<int32_t>(this->declarations->GetIndexableTempCount());
        if ((node->arrayIndex == count || node->arrayIndex == count + 1) &&
            this->contextLayout->GetBaseRegister(node->arrayIndex == count ? 25 : 26) == kNone)
            throw VordaException(-1, "SOA code generator: this context has no area for the array");
        place.displacement = this->GetArrayBase(node->arrayIndex, place.base);
    }
    const uint8_t component = static_cast<ExpressionQuadScalar*>(node)->componentOffset;
    const int32_t k = component == 255 ? 0 : component;
    place.displacement += buffer ? k : k * static_cast<int32_t>(this->GetLaneCount());
    place.laneStep = buffer ? 0 : 4;
    place.extent = -1;
    if (this->IsCheckedArrayRead(node)) {
        place.extent = int64_t{this->declarations->GetIndexableTempSize(node->arrayIndex)} *
                       this->contextLayout->GetElementStride(0);
    } else if (IsOutputTable(node->operands[1].node)) {
        // o#[index]: the index counts from o0 and must stay inside the outputs the kernel
        // declares (or, declaring none, names); one that names none has no output to index.
        // The index is a byte offset of 16 bytes per component word group and lane.
        place.extent = int64_t{this->declarations->GetOutputRegisterCount()} * 16 * this->GetLaneCount();
    }
    return place;
}

// ---- reads ----

template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateIndexedRead(ExpressionQuad* node, uint8_t) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    const int32_t kind = node->kind;
    ExpressionQuad* pointer = node->operands[1].node;
    // Each lane's own element pointer.
    if (Varies(pointer)) return GeneratePointerGather(node);
    ExpressionQuad* index = node->operands[2].node;
    if (Varies(index)) return kind == 13 ? GenerateScalarizedDoubleAccess(node) : GenerateScalarizedOperation(node);
    if (kind == 13) return GenerateIndexedDoubleRead(node);

    const bool buffer = IsConstantBufferElement(node);
    const IndexedPlace place = LocateIndexed(node);
    const uint8_t i = index != nullptr ? GetSourceGeneralRegister(node, 2) : kNone;
    int32_t displacement = place.displacement;
    if (index == nullptr) {
        const uint32_t word = Base::LiteralWord(node->operands[2].value, 0);
        displacement += static_cast<int32_t>(buffer ? word : word * this->GetLaneCount());
    }
    const uint32_t width = buffer ? 32 : e.GetVectorWidth();
    COperand* memory = i != kNone ? e.MakeMemory(0, i, place.base, displacement, width)
                                  : e.MakeBaseMemory(place.base, displacement, width);
    if (place.extent >= 0 && i != kNone) {
        // The element's address, or the zero area when the index is past the array.
        const uint8_t p = this->TakeTemporary(gf);
        const uint8_t z = this->TakeTemporary(gf);
        e.LEA(this->Gpr64(p), e.MakeMemory(0, i, place.base, displacement, 64));
        e.MOV(this->Gpr64(z), this->GetContextSlot16Operand(64));
        e.CMP(this->Gpr32(i), e.MakeImmediate32(static_cast<int32_t>(place.extent)));
        e.CMOVNB(this->Gpr64(p), this->Gpr64(z));
        memory = e.MakeBaseMemory(p, 0, width);
    }
    if (!buffer) {
        const uint8_t r = vf.AllocateRegister(node, 5, kNone, 0, kNoExclusions, kNone, kNone);
        e.MOVAPS(this->Xmm(r), memory);
        return 1;
    }
    // One value for every lane.
    if (kind == 14) {
        const uint8_t r = gf.AllocateRegister(node, 0, kNone, 1, kNoExclusions, kNone, kNone);
        e.MOV(this->Gpr32(r), memory);
    } else {
        const uint8_t r = vf.AllocateRegister(node, 5, kNone, 0, kNoExclusions, kNone, kNone);
        if (this->GetLaneCount() == 8) {
            e.VBROADCASTSS(this->Xmm(r), memory);
        } else {
            e.MOVSS(this->Xmm(r), memory);
            this->EmitShuffle(r, 0);
        }
    }
    return 1;
}

// Kinds 12 and 14 with a uniform base and an index of each lane: lane i reads 32 bits at
// [base + index_i + displacement + 4i] (+ 0 for a constant-buffer element).
template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateLaneGather(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    if (Varies(node->operands[1].node)) return GeneratePointerGather(node);
    const IndexedPlace place = LocateIndexed(node);
    uint8_t x = GetSourceVectorRegister(node, 2);
    if constexpr (Level == 1) x = this->WritableCopy(node, 2, x);
    const uint8_t g = this->TakeTemporary(gf);
    const bool checked = place.extent >= 0;
    const uint8_t p = checked ? this->TakeTemporary(gf) : kNone;
    const uint8_t z = checked ? this->TakeTemporary(gf) : kNone;
    if (checked) e.MOV(this->Gpr64(z), this->GetContextSlot16Operand(64));
    uint8_t r[3] = {this->TakeTemporary(vf), kNone, kNone};
    if constexpr (Level == 1) {
        r[1] = this->TakeTemporary(vf);
        r[2] = this->TakeTemporary(vf);
    }
    // Eight lanes: lanes 4-7 from the high halves (taken out first), joined at the end.
    const int32_t lanes = static_cast<int32_t>(this->GetLaneCount());
    const auto half = [&](uint8_t reg) { return e.GetRegisterXmm(reg); };
    uint8_t xHigh = kNone, rHigh = kNone;
    if (Level == 3 && lanes == 8) {
        xHigh = this->TakeTemporary(vf);
        rHigh = this->TakeTemporary(vf);
        e.VEXTRACTF128(half(xHigh), e.GetRegisterYmm(x), e.MakeImmediate(1));
    }
    for (int32_t lane = 0; lane < lanes; ++lane) {
        const int32_t j = lane & 3;
        const uint8_t from = lane >= 4 ? xHigh : x;
        if constexpr (Level == 1) {
            if (lane > 0) e.PSRLDQ(this->Xmm(x), e.MakeImmediate8(4));
            e.MOVD(this->Gpr32(g), this->Xmm(x));
        } else {
            if (j == 0)
                e.MOVD(this->Gpr32(g), half(from));
            else
                e.PEXTRD(this->Gpr32(g), half(from), e.MakeImmediate8(static_cast<int8_t>(j)));
        }
        const int32_t displacement = place.displacement + place.laneStep * lane;
        COperand* memory = e.MakeMemory(0, g, place.base, displacement, 32);
        if (checked) {
            e.LEA(this->Gpr64(p), e.MakeMemory(0, g, place.base, displacement, 64));
            e.CMP(this->Gpr32(g), e.MakeImmediate32(static_cast<int32_t>(place.extent)));
            e.CMOVNB(this->Gpr64(p), this->Gpr64(z));
            memory = e.MakeBaseMemory(p, 0, 32);
        }
        if constexpr (Level == 1) {
            // Lanes 0, 1 into r0, r1 (joined), lanes 2, 3 into r1, r2 (joined), then both pairs.
            const uint8_t into = lane == 0 ? r[0] : lane == 3 ? r[2] : r[1];
            e.MOVD(this->Xmm(into), memory);
            if (lane == 1) e.PUNPCKLDQ(this->Xmm(r[0]), this->Xmm(r[1]));
        } else {
            const uint8_t into = lane >= 4 ? rHigh : r[0];
            if (j == 0)
                e.MOVD(half(into), memory);
            else
                e.INSERTPS(half(into), memory, e.MakeImmediate8(static_cast<int8_t>(j * 16)));
        }
    }
    if constexpr (Level == 1) {
        e.PUNPCKLDQ(this->Xmm(r[1]), this->Xmm(r[2]));
        e.PUNPCKLQDQ(this->Xmm(r[0]), this->Xmm(r[1]));
    }
    if (rHigh != kNone)
        e.VINSERTF128(e.GetRegisterYmm(r[0]), e.GetRegisterYmm(r[0]), half(rHigh), e.MakeImmediate(1));
    vf.BindRegister(r[0], node, 5, 0);
    return 1;
}

template <int Level>
bool CodeGeneratorSOA<Level>::LockHeldLanePointers(ExpressionQuad* node) {
    const int32_t at0 = node->FindVectorLocation(0);
    const int32_t at1 = node->FindVectorLocation(1);
    if (at0 == -1 || at1 == -1) return false;
    this->vectorFile.LockRegister(node->GetLocationRegister(at0));
    this->vectorFile.LockRegister(node->GetLocationRegister(at1));
    return true;
}

template <int Level>
void CodeGeneratorSOA<Level>::LanePointerRegisters(ExpressionQuad* pointer, uint8_t out[2]) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    // Made for its first consumer.
    if (pointer->FindVectorLocation(0) == -1 && pointer->FindVectorLocation(1) == -1 && pointer->done == 0)
        pointer->SetDone(this->GenerateNode(pointer, 0) != 0);
    for (int32_t h = 0; h < 2; ++h) {
        const int32_t at = pointer->FindVectorLocation(h);
        if (at != -1) {
            out[h] = pointer->GetLocationRegister(at);
        } else if (pointer->HasSpillSlot(h)) {
            out[h] = vf.AllocateRegister(pointer, 5, kNone, h, kNoExclusions, kNone, kNone);
            e.MOVAPS(this->Xmm(out[h]), e.MakeBaseMemory(Gpr::kRsp, pointer->GetSpillSlot(h), e.GetVectorWidth()));
        } else {
            throw VordaException(-1, "SOA code generator: pointers of each lane neither in registers nor stored");
        }
        vf.LockRegister(out[h]);
    }
}

// Each lane reads through its own element pointer (operand 1 a kind 7 or 8 whose lanes vary:
// lanes 0 and 2 in its result 0, 1 and 3 in result 1). A constant-buffer pointer is
// range-checked where it is made. A double (kind 13) takes 64 bits per lane, lanes 0-1 into
// result 0 and 2-3 into result 1, at 8 x lane bytes into the pair's slots (no lane offset in a
// constant buffer).
template <int Level>
int32_t CodeGeneratorSOA<Level>::GeneratePointerGather(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    ExpressionQuad* pointer = node->operands[1].node;
    // Pointers of each lane come from table entries and element pointers only.
    if (pointer->kind != 7 && pointer->kind != 8)
        throw VordaException(-1, "SOA code generator: an address of each lane that is not a pointer node");
    const bool pair = node->kind == 13;
    uint8_t pointers[2];
    LanePointerRegisters(pointer, pointers);
    // Copies of the pointer registers: the walk takes their upper halves down.
    const uint8_t p0 = this->TakeTemporary(vf);
    const uint8_t p1 = this->TakeTemporary(vf);
    e.MOVAPS(this->Xmm(p0), this->Xmm(pointers[0]));
    e.MOVAPS(this->Xmm(p1), this->Xmm(pointers[1]));
    ExpressionQuad* index = node->operands[2].node;
    const bool varyingIndex = Varies(index);
    uint8_t x = kNone, g;
    if (varyingIndex) {
        x = this->WritableCopy(node, 2, GetSourceVectorRegister(node, 2));
        g = this->TakeTemporary(gf);
    } else if (index != nullptr) {
        g = GetSourceGeneralRegister(node, 2);
    } else {
        // A literal counts bytes of the four-component layout; a register file behind a table
        // entry is in the lane layout.
        const uint32_t word = Base::LiteralWord(node->operands[2].value, 0);
        g = this->TakeTemporary(gf);
        e.MOV(this->Gpr32(g), e.MakeImmediate32(static_cast<int32_t>(IsConstantBufferElement(node) || pointer->kind == 8
                                                                         ? word
                                                                         : word * this->GetLaneCount())));
    }
    const bool buffer = IsConstantBufferElement(node);
    // The immediate constant buffer holds each word for every lane: a lane's double is its word
    // of the component and its word of the next one, 16 bytes on.
    const bool wordPairs = pair && IsImmediateConstantBufferPointer(pointer);
    const uint8_t component = static_cast<ExpressionQuadScalar*>(node)->componentOffset;
    const int32_t k = component == 255 ? 0 : component;
    const int32_t d = buffer ? k : 4 * k;
    const uint8_t q = this->TakeTemporary(gf);
    const uint8_t v0 = this->TakeTemporary(vf);
    const uint8_t v1 = this->TakeTemporary(vf);
    const uint8_t into[4] = {v0, v1, p0, p1};
    const uint8_t t = wordPairs ? this->TakeTemporary(gf) : kNone;
    const uint8_t u = wordPairs ? this->TakeTemporary(gf) : kNone;
    const uint8_t w = wordPairs ? this->TakeTemporary(vf) : kNone;
    for (int32_t lane = 0; lane < 4; ++lane) {
        if (lane >= 2) {
            const uint8_t hi = lane == 2 ? p0 : p1;
            e.MOVHLPS(this->Xmm(hi), this->Xmm(hi));
        }
        if (varyingIndex) {
            if (lane > 0) e.PSRLDQ(this->Xmm(x), e.MakeImmediate8(4));
            e.MOVD(this->Gpr32(g), this->Xmm(x));
        }
        e.MOVQ(this->Gpr64(q), this->Xmm(lane % 2 == 0 ? p0 : p1));
        if (wordPairs) {
            e.MOV(this->Gpr32(t), e.MakeMemory(0, g, q, d + 4 * lane, 32));
            e.MOV(this->Gpr32(u), e.MakeMemory(0, g, q, d + 16 + 4 * lane, 32));
            e.SHL(this->Gpr64(u), e.MakeImmediate8(32));
            e.OR(this->Gpr64(t), this->Gpr64(u));
            const uint8_t v = lane < 2 ? v0 : v1;
            if (lane % 2 == 0) {
                e.MOVQ(this->Xmm(v), this->Gpr64(t));
            } else {
                e.MOVQ(this->Xmm(w), this->Gpr64(t));
                e.MOVLHPS(this->Xmm(v), this->Xmm(w));
            }
            continue;
        }
        if (pair) {
            COperand* quad = e.MakeMemory(0, g, q, buffer ? d : d + 8 * lane, 64);
            if (lane % 2 == 0)
                e.MOVSD_XMM(this->Xmm(lane == 0 ? v0 : v1), quad);
            else
                e.MOVHPS(this->Xmm(lane == 1 ? v0 : v1), quad);
            continue;
        }
        e.MOVD(this->Xmm(into[lane]), e.MakeMemory(0, g, q, buffer ? d : d + 4 * lane, 32));
    }
    if (pair) {
        vf.BindRegister(v0, node, 5, 0);
        vf.BindRegister(v1, node, 5, 1);
        return 1;
    }
    e.PUNPCKLDQ(this->Xmm(v0), this->Xmm(v1));
    e.PUNPCKLDQ(this->Xmm(p0), this->Xmm(p1));
    e.PUNPCKLQDQ(this->Xmm(v0), this->Xmm(p0));
    vf.BindRegister(v0, node, 5, 0);
    return 1;
}

// ---- stores ----

// Kinds 16-18 through each lane's own pointer into the output table (operand 1 a kind-7 node
// whose lanes vary: lanes 0 and 2 in its result 0, lanes 1 and 3 in result 1, the order the
// pointer gather walks). Lane i writes its word at [P_i + index_i + L x k + 4i], a double its
// 64 bits at [P_i + index_i + L x k + 8i]; a literal index counts bytes of the four-component
// layout and is scaled by L. The index counts from o0 of the lane's entry and stays inside the
// outputs the kernel declares: a lane past them writes nothing (a literal index is checked when
// the kernel is compiled), nor does a lane whose entry was past the table (a null pointer). In a
// masked block an inactive lane writes back what it read.
template <int Level>
int32_t CodeGeneratorSOA<Level>::GeneratePointerScatter(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    ExpressionQuad* pointer = node->operands[1].node;
    // Stores of each lane go through output-table entries only (eight lanes: GeneratePointerScatter8).
    if (!IsOutputTable(pointer))
        throw VordaException(-1, "SOA code generator: a store through pointers of each lane outside the output table");
    const bool pair = node->kind == 17;
    // The value first: the walk below shifts copies of it.
    uint8_t w[2] = {kNone, kNone};
    if (pair) {
        uint8_t value[2] = {kNone, kNone};
        FetchDoubleStoreValue(value, node);
        for (int32_t h = 0; h < 2; ++h) {
            w[h] = this->TakeTemporary(vf);
            e.MOVAPD(this->Xmm(w[h]), this->Xmm(value[h]));
        }
    } else {
        w[0] = this->WritableCopy(node, 0, GetSourceVectorRegister(node, 0));
    }
    uint8_t pointers[2];
    LanePointerRegisters(pointer, pointers);
    const uint8_t p0 = this->TakeTemporary(vf);
    const uint8_t p1 = this->TakeTemporary(vf);
    e.MOVAPS(this->Xmm(p0), this->Xmm(pointers[0]));
    e.MOVAPS(this->Xmm(p1), this->Xmm(pointers[1]));
    ExpressionQuad* index = node->operands[2].node;
    const bool varyingIndex = Varies(index);
    // Operand 1 of a store is always the output table.
    const int64_t extent = int64_t{this->declarations->GetOutputRegisterCount()} * 16 * this->GetLaneCount();
    const uint8_t component = static_cast<ExpressionQuadScalar*>(node)->componentOffset;
    int64_t displacement = int64_t{component == 255 ? 0 : component} * this->GetLaneCount();
    uint8_t x = kNone, g = kNone;
    // A literal index past the outputs: nothing is written, by any lane.
    bool nothing = false;
    if (varyingIndex) {
        x = this->WritableCopy(node, 2, GetSourceVectorRegister(node, 2));
        g = this->TakeTemporary(gf);
    } else if (index != nullptr) {
        g = GetSourceGeneralRegister(node, 2);
    } else {
        const int64_t offset = int64_t{Base::LiteralWord(node->operands[2].value, 0)} * this->GetLaneCount();
        nothing = offset >= extent;
        if (!nothing) displacement += offset;
    }
    const bool masked = this->currentBlock != nullptr && this->currentBlock->divergent != 0;
    const uint8_t q = this->TakeTemporary(gf);
    const uint8_t t = this->TakeTemporary(gf);
    const uint8_t c = masked ? this->TakeTemporary(gf) : kNone;
    if (nothing) return 1;
    const LaneStoreTarget target{q, g, c, displacement, extent, pair, varyingIndex, masked};
    const uint32_t skipAll = SkipStoreForIndex(target);
    for (int32_t lane = 0; lane < 4; ++lane) {
        // The walks (pointers, index, value) stay in step whichever lanes are skipped.
        if (lane >= 2) {
            const uint8_t hi = lane == 2 ? p0 : p1;
            e.MOVHLPS(this->Xmm(hi), this->Xmm(hi));
        }
        e.MOVQ(this->Gpr64(q), this->Xmm(lane % 2 == 0 ? p0 : p1));
        if (varyingIndex) {
            if (lane > 0) e.PSRLDQ(this->Xmm(x), e.MakeImmediate8(4));
            e.MOVD(this->Gpr32(g), this->Xmm(x));
        }
        const uint8_t v = pair ? w[lane / 2] : w[0];
        if (pair ? lane % 2 == 1 : lane > 0) {
            if (pair)
                e.MOVHLPS(this->Xmm(v), this->Xmm(v));
            else
                e.PSRLDQ(this->Xmm(v), e.MakeImmediate8(4));
        }
        if (pair)
            e.MOVQ(this->Gpr64(t), this->Xmm(v));
        else
            e.MOVD(this->Gpr32(t), this->Xmm(v));
        StoreThroughLanePointer(target, lane, t);
    }
    if (skipAll != 0) e.BindLabel(skipAll);
    return 1;
}

template <int Level>
uint32_t CodeGeneratorSOA<Level>::SkipStoreForIndex(const LaneStoreTarget& target) {
    if (target.index == kNone || target.checkIndex) return 0;
    IEncoder& e = *this->encoder;
    const uint32_t skip = e.NewLabel();
    e.CMP(this->Gpr32(target.index), e.MakeImmediate32(static_cast<int32_t>(target.extent)));
    this->EmitBranchOrShiftById(InstructionId::JNB, e.MakeJumpTarget(skip));
    return skip;
}

template <int Level>
void CodeGeneratorSOA<Level>::StoreThroughLanePointer(const LaneStoreTarget& target, int32_t lane, uint8_t value) {
    IEncoder& e = *this->encoder;
    const uint8_t q = target.pointer, g = target.index;
    // A null pointer (an entry past the table, or one the caller left unbound) and an index past
    // the outputs write nothing.
    const uint32_t skip = e.NewLabel();
    e.TEST(this->Gpr64(q), this->Gpr64(q));
    e.JZ(e.MakeJumpTarget(skip));
    if (target.checkIndex) {
        e.CMP(this->Gpr32(g), e.MakeImmediate32(static_cast<int32_t>(target.extent)));
        this->EmitBranchOrShiftById(InstructionId::JNB, e.MakeJumpTarget(skip));
    }
    const uint32_t bits = target.pair ? 64 : 32;
    const int32_t at = static_cast<int32_t>(target.displacement) + (target.pair ? 8 : 4) * lane;
    const auto element = [&] { return g != kNone ? e.MakeMemory(0, g, q, at, bits) : e.MakeBaseMemory(q, at, bits); };
    COperand* word = target.pair ? this->Gpr64(value) : this->Gpr32(value);
    if (target.masked) {
        // An inactive lane writes back what it holds.
        e.MOV(this->Gpr32(target.scratch), this->GetContextSlot20Operand(4 * lane, 32));
        e.TEST(this->Gpr32(target.scratch), this->Gpr32(target.scratch));
        e.CMOVZ(word, element());
    }
    e.MOV(element(), word);
    e.BindLabel(skip);
}

template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateIndexedStore(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    // Each lane's own pointer, whatever the index.
    if (Varies(node->operands[1].node)) return GeneratePointerScatter(node);
    ExpressionQuad* index = node->operands[2].node;
    if (Varies(index)) return node->kind == 17 ? GenerateScalarizedDoubleAccess(node) : GenerateScalarizedOperation(node);
    if (node->kind == 17) return GenerateIndexedDoubleStore(node);
    const IndexedPlace place = LocateIndexed(node);
    // A literal index reaches here only behind an output-table entry computed at run time.
    const bool literal = index == nullptr;
    const uint8_t i = literal ? kNone : GetSourceGeneralRegister(node, 2);
    if (place.extent < 0) {
        // Merged under the execution mask in a masked block.
        StoreUnderMask(node, e.MakeMemory(0, i, place.base, place.displacement, e.GetVectorWidth()), 0);
        return 1;
    }
    int64_t offset = 0;
    if (literal) offset = int64_t{Base::LiteralWord(node->operands[2].value, 0)} * this->GetLaneCount();
    // Every register is taken before the test, so the code the test skips changes nothing the
    // register files know of.
    const bool masked = this->currentBlock != nullptr && this->currentBlock->divergent != 0;
    const uint8_t v = GetSourceVectorRegister(node, 0);
    const uint8_t w = masked ? this->WritableCopy(node, 0, v) : v;
    const uint8_t m = masked ? this->TakeTemporary(this->vectorFile) : kNone;
    // A literal index past the array stores nothing, known when the kernel is compiled.
    if (literal && offset >= place.extent) return 1;
    // Nothing is stored for an index past the array, nor through the null pointer of an output
    // entry past the table.
    const uint32_t skip = e.NewLabel();
    if (StoresThroughComputedOutputEntry(node)) {
        e.TEST(this->Gpr64(place.base), this->Gpr64(place.base));
        e.JZ(e.MakeJumpTarget(skip));
    }
    if (!literal) {
        e.CMP(this->Gpr32(i), e.MakeImmediate32(static_cast<int32_t>(place.extent)));
        this->EmitBranchOrShiftById(InstructionId::JNB, e.MakeJumpTarget(skip));
    }
    const auto memory = [&] {
        return literal ? e.MakeBaseMemory(place.base, place.displacement + static_cast<int32_t>(offset), e.GetVectorWidth())
                       : e.MakeMemory(0, i, place.base, place.displacement, e.GetVectorWidth());
    };
    if (masked) {
        // Inactive lanes keep what they hold.
        e.MOVAPS(this->Xmm(m), GetExecutionMaskOperand());
        e.PAND(this->Xmm(w), this->Xmm(m));
        e.PANDN(this->Xmm(m), memory());
        e.POR(this->Xmm(w), this->Xmm(m));
        e.MOVAPS(memory(), this->Xmm(w));
    } else {
        e.MOVAPS(memory(), this->Xmm(v));
    }
    e.BindLabel(skip);
    return 1;
}

// Kinds 16 and 18 with an index of each lane: lane i writes its 32 bits at [base + index_i +
// displacement + 4i]. In a masked block every active lane's word is written and an inactive
// lane's word is read and written back unchanged (CMOVZ on the lane's execution-mask word).
template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateLaneScatter(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& gf = this->generalFile;
    if (Varies(node->operands[1].node)) return GeneratePointerScatter(node);
    const bool masked = this->currentBlock != nullptr && this->currentBlock->divergent != 0;
    uint8_t v = GetSourceVectorRegister(node, 0);
    uint8_t x = GetSourceVectorRegister(node, 2);
    if constexpr (Level == 1) {
        v = this->WritableCopy(node, 0, v);
        x = x == v ? v : this->WritableCopy(node, 2, x);
    }
    const IndexedPlace place = LocateIndexed(node);
    const bool checked = place.extent >= 0;
    const uint8_t g = this->TakeTemporary(gf);
    const uint8_t t = masked ? this->TakeTemporary(gf) : kNone;
    // The null pointer of an output entry past the table: no lane writes.
    uint32_t skipAll = 0;
    const auto testPointer = [&] {
        if (!StoresThroughComputedOutputEntry(node)) return;
        skipAll = e.NewLabel();
        e.TEST(this->Gpr64(place.base), this->Gpr64(place.base));
        e.JZ(e.MakeJumpTarget(skipAll));
    };
    // A value that is also the index (x[r] = r) is walked once.
    const bool sameVector = x == v;
    // Eight lanes: lanes 4-7 from the high halves, taken out first.
    const int32_t lanes = static_cast<int32_t>(this->GetLaneCount());
    const auto half = [&](uint8_t reg) { return e.GetRegisterXmm(reg); };
    uint8_t xHigh = kNone, vHigh = kNone;
    if (Level == 3 && lanes == 8) {
        CRegisterFile& vf = this->vectorFile;
        xHigh = this->TakeTemporary(vf);
        e.VEXTRACTF128(half(xHigh), e.GetRegisterYmm(x), e.MakeImmediate(1));
        vHigh = xHigh;
        if (!sameVector) {
            vHigh = this->TakeTemporary(vf);
            e.VEXTRACTF128(half(vHigh), e.GetRegisterYmm(v), e.MakeImmediate(1));
        }
    }
    testPointer();
    for (int32_t lane = 0; lane < lanes; ++lane) {
        const int32_t j = lane & 3;
        COperand* lanePick = e.MakeImmediate8(static_cast<int8_t>(j));
        const uint8_t xFrom = lane >= 4 ? xHigh : x;
        const uint8_t vFrom = lane >= 4 ? vHigh : v;
        if constexpr (Level == 1) {
            if (lane > 0) {
                e.PSRLDQ(this->Xmm(x), e.MakeImmediate8(4));
                if (!sameVector) e.PSRLDQ(this->Xmm(v), e.MakeImmediate8(4));
            }
            e.MOVD(this->Gpr32(g), this->Xmm(x));
        } else {
            if (j == 0)
                e.MOVD(this->Gpr32(g), half(xFrom));
            else
                e.PEXTRD(this->Gpr32(g), half(xFrom), lanePick);
        }
        uint32_t skip = 0;
        if (checked) {
            skip = e.NewLabel();
            e.CMP(this->Gpr32(g), e.MakeImmediate32(static_cast<int32_t>(place.extent)));
            this->EmitBranchOrShiftById(InstructionId::JNB, e.MakeJumpTarget(skip));
        }
        const int32_t displacement = place.displacement + place.laneStep * lane;
        const auto address = [&] { return e.MakeMemory(0, g, place.base, displacement, 32); };
        if (masked) {
            e.MOV(this->Gpr32(t), this->GetContextSlot20Operand(4 * lane, 32));  // the lane's mask word
            e.TEST(this->Gpr32(t), this->Gpr32(t));
            if (Level == 1)
                e.MOVD(this->Gpr32(t), this->Xmm(v));
            else if (j == 0)
                e.MOVD(this->Gpr32(t), half(vFrom));
            else
                e.EXTRACTPS(this->Gpr32(t), half(vFrom), lanePick);
            e.CMOVZ(this->Gpr32(t), address());
            e.MOV(address(), this->Gpr32(t));
        } else if (Level == 1) {
            e.MOVD(address(), this->Xmm(v));
        } else if (j == 0) {
            e.MOVD(address(), half(vFrom));
        } else {
            e.EXTRACTPS(address(), half(vFrom), lanePick);
        }
        if (skip != 0) e.BindLabel(skip);
    }
    if (skipAll != 0) e.BindLabel(skipAll);
    return 1;
}

// ---- doubles ----

namespace {
// The second register of a double pair: the next component's slot, 16 bytes on.
constexpr int32_t kPairStride = 16;
}  // namespace

// Kind 13 at one computed index for every lane: two MOVAPD from [B + I + A + L x k] and 16
// bytes on; a constant-buffer double is one 64-bit load spread over both registers. An x# index
// past the array reads both registers from the zero area.
template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateIndexedDoubleRead(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    const bool buffer = IsConstantBufferElement(node);
    const IndexedPlace place = LocateIndexed(node);
    const uint8_t i = GetSourceGeneralRegister(node, 2);
    uint8_t base = place.base;
    int32_t displacement = place.displacement;
    bool indexed = true;
    if (place.extent >= 0) {
        const uint8_t p = this->TakeTemporary(gf);
        const uint8_t z = this->TakeTemporary(gf);
        e.LEA(this->Gpr64(p), e.MakeMemory(0, i, place.base, displacement, 64));
        e.MOV(this->Gpr64(z), this->GetContextSlot16Operand(64));
        e.CMP(this->Gpr32(i), e.MakeImmediate32(static_cast<int32_t>(place.extent)));
        e.CMOVNB(this->Gpr64(p), this->Gpr64(z));
        base = p;
        displacement = 0;
        indexed = false;
    }
    const auto at = [&](int32_t extra, uint32_t bits) {
        return indexed ? e.MakeMemory(0, i, base, displacement + extra, bits) : e.MakeBaseMemory(base, displacement + extra, bits);
    };
    if (buffer) {
        // One double for every lane.
        const uint8_t r0 = vf.AllocateRegister(node, 5, kNone, 0, kNoExclusions, kNone, kNone);
        e.MOVQ(this->Xmm(r0), at(0, 64));
        e.PSHUFD(this->Xmm(r0), this->Xmm(r0), e.MakeImmediate8(0x44));
        const uint8_t r1 = vf.AllocateRegister(node, 5, kNone, 1, kNoExclusions, kNone, kNone);
        e.MOVAPS(this->Xmm(r1), this->Xmm(r0));
        return 1;
    }
    for (int32_t h = 0; h < 2; ++h) {
        const uint8_t r = vf.AllocateRegister(node, 5, kNone, h, kNoExclusions, kNone, kNone);
        e.MOVAPD(this->Xmm(r), at(h * kPairStride, e.GetVectorWidth()));
    }
    return 1;
}

// Kind 17 at one computed index for every lane: two MOVAPD to [B + I + A + L x k] and 16 bytes
// on, in a masked block each merged with the lane masks of its two lanes. An x# index past the
// array stores nothing.
template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateIndexedDoubleStore(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    if (Varies(node->operands[1].node)) return GeneratePointerScatter(node);
    uint8_t value[2] = {kNone, kNone};
    FetchDoubleStoreValue(value, node);
    const IndexedPlace place = LocateIndexed(node);
    // A literal index reaches here only behind an output-table entry computed at run time.
    const bool literal = node->operands[2].node == nullptr;
    const uint8_t i = literal ? kNone : GetSourceGeneralRegister(node, 2);
    int64_t offset = 0;
    if (literal) offset = int64_t{Base::LiteralWord(node->operands[2].value, 0)} * this->GetLaneCount();
    const bool masked = this->currentBlock != nullptr && this->currentBlock->divergent != 0;
    // Every register is taken before the test, so the code the test skips changes nothing the
    // register files know of.
    const uint8_t v = masked ? this->TakeTemporary(vf) : kNone;
    const uint8_t m = masked ? this->TakeTemporary(vf) : kNone;
    // A literal index past the array stores nothing, known when the kernel is compiled.
    if (literal && place.extent >= 0 && offset >= place.extent) return 1;
    uint32_t skip = 0;
    if (StoresThroughComputedOutputEntry(node)) {
        // The null pointer of an output entry past the table.
        skip = e.NewLabel();
        e.TEST(this->Gpr64(place.base), this->Gpr64(place.base));
        e.JZ(e.MakeJumpTarget(skip));
    }
    if (place.extent >= 0 && !literal) {
        if (skip == 0) skip = e.NewLabel();
        e.CMP(this->Gpr32(i), e.MakeImmediate32(static_cast<int32_t>(place.extent)));
        this->EmitBranchOrShiftById(InstructionId::JNB, e.MakeJumpTarget(skip));
    }
    for (int32_t h = 0; h < 2; ++h) {
        const auto memory = [&] {
            const int32_t at = place.displacement + static_cast<int32_t>(offset) + h * kPairStride;
            return literal ? e.MakeBaseMemory(place.base, at, e.GetVectorWidth()) : e.MakeMemory(0, i, place.base, at, e.GetVectorWidth());
        };
        if (!masked) {
            e.MOVAPD(memory(), this->Xmm(value[h]));
            continue;
        }
        // The lane masks of the half's two lanes, each spread over its 64-bit element.
        e.MOVAPD(this->Xmm(v), this->Xmm(value[h]));
        e.PSHUFD(this->Xmm(m), GetExecutionMaskOperand(), e.MakeImmediate8(static_cast<int8_t>(h == 0 ? 0x50 : 0xFA)));
        e.PAND(this->Xmm(v), this->Xmm(m));
        e.PANDN(this->Xmm(m), memory());
        e.POR(this->Xmm(v), this->Xmm(m));
        e.MOVAPD(memory(), this->Xmm(v));
    }
    if (skip != 0) e.BindLabel(skip);
    return 1;
}

// Kinds 13 and 17 with a uniform base and an index of each lane: lane l's double is the 64 bits
// at [B + G_l + A + L x k + 8l] (+ 0 instead of 8l for a constant-buffer element), G_l the lane's
// offset. A gather leaves lanes 0-1 in result 0 and lanes 2-3 in result 1; a scatter writes each
// lane's double, in a masked block an inactive lane's double written back as it was read. Lanes
// whose x# index is past the array read 0 from the zero area and store nothing.
template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateScalarizedDoubleAccess(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    const bool gather = node->kind == 13;
    if (!gather && node->kind != 17) return 0;
    if (Varies(node->operands[1].node)) return gather ? GeneratePointerGather(node) : GeneratePointerScatter(node);
    // The walk shifts the value pair down: copies of it.
    uint8_t w[2] = {kNone, kNone};
    if (!gather) {
        uint8_t value[2] = {kNone, kNone};
        FetchDoubleStoreValue(value, node);
        for (int32_t h = 0; h < 2; ++h) {
            w[h] = this->TakeTemporary(vf);
            e.MOVAPD(this->Xmm(w[h]), this->Xmm(value[h]));
        }
    }
    const IndexedPlace place = LocateIndexed(node);
    const uint8_t x = this->WritableCopy(node, 2, GetSourceVectorRegister(node, 2));
    const bool masked = !gather && this->currentBlock != nullptr && this->currentBlock->divergent != 0;
    const bool checked = place.extent >= 0;
    const uint8_t g = this->TakeTemporary(gf);
    const uint8_t s = this->TakeTemporary(vf);
    const uint8_t t = gather ? this->TakeTemporary(vf) : kNone;
    const uint8_t c = masked ? this->TakeTemporary(gf) : kNone;
    const uint8_t p = checked && gather ? this->TakeTemporary(gf) : kNone;
    const uint8_t z = checked && gather ? this->TakeTemporary(gf) : kNone;
    if (z != kNone) e.MOV(this->Gpr64(z), this->GetContextSlot16Operand(64));
    // The null pointer of an output entry past the table: no lane writes.
    uint32_t skipAll = 0;
    if (!gather && StoresThroughComputedOutputEntry(node)) {
        skipAll = e.NewLabel();
        e.TEST(this->Gpr64(place.base), this->Gpr64(place.base));
        e.JZ(e.MakeJumpTarget(skipAll));
    }
    for (int32_t lane = 0; lane < 4; ++lane) {
        // The lane's offset into G. At lane 1, S keeps the offsets of lanes 2 and 3 while X is
        // shifted.
        if (lane == 1) {
            e.MOVHLPS(this->Xmm(s), this->Xmm(x));
            e.PSRLQ(this->Xmm(x), e.MakeImmediate8(32));
            e.MOVD(this->Gpr32(g), this->Xmm(x));
            e.MOVAPS(this->Xmm(x), this->Xmm(s));
        } else {
            if (lane == 3) e.PSRLQ(this->Xmm(x), e.MakeImmediate8(32));
            e.MOVD(this->Gpr32(g), this->Xmm(x));
        }
        const int32_t displacement = place.displacement + 2 * place.laneStep * lane;
        const auto element = [&](int32_t extra, uint32_t bits) {
            return e.MakeMemory(0, g, place.base, displacement + extra, bits);
        };
        if (gather) {
            COperand* source = element(0, 64);
            if (checked) {
                e.LEA(this->Gpr64(p), element(0, 64));
                e.CMP(this->Gpr32(g), e.MakeImmediate32(static_cast<int32_t>(place.extent)));
                e.CMOVNB(this->Gpr64(p), this->Gpr64(z));
                source = e.MakeBaseMemory(p, 0, 64);
            }
            switch (lane) {
                case 0: e.MOVSD_XMM(this->Xmm(t), source); break;
                case 1:
                    e.MOVSD_XMM(this->Xmm(s), source);
                    e.PUNPCKLQDQ(this->Xmm(t), this->Xmm(s));
                    break;
                case 2: e.MOVSD_XMM(this->Xmm(s), source); break;
                default:
                    e.MOVSD_XMM(this->Xmm(x), source);
                    e.PUNPCKLQDQ(this->Xmm(s), this->Xmm(x));
                    break;
            }
            continue;
        }
        // The lane's double into the low half of its value register, outside the range test so
        // the walk stays in step whichever lanes are skipped.
        const uint8_t v = w[lane / 2];
        if (lane % 2 == 1) e.MOVHLPS(this->Xmm(v), this->Xmm(v));
        uint32_t skip = 0;
        if (checked) {
            skip = e.NewLabel();
            e.CMP(this->Gpr32(g), e.MakeImmediate32(static_cast<int32_t>(place.extent)));
            this->EmitBranchOrShiftById(InstructionId::JNB, e.MakeJumpTarget(skip));
        }
        if (!masked) {
            e.MOVSD_XMM(element(0, 64), this->Xmm(v));
        } else {
            // An inactive lane writes back what it read (the flags of the TEST hold for both
            // CMOVZ).
            e.MOV(this->Gpr32(c), this->GetContextSlot20Operand(4 * lane, 32));
            e.TEST(this->Gpr32(c), this->Gpr32(c));
            e.MOVQ(this->Gpr64(c), this->Xmm(v));
            e.CMOVZ(this->Gpr64(c), element(0, 64));
            e.MOV(element(0, 64), this->Gpr64(c));
        }
        if (skip != 0) e.BindLabel(skip);
    }
    if (skipAll != 0) e.BindLabel(skipAll);
    if (gather) {
        vf.BindRegister(t, node, 5, 0);
        vf.BindRegister(s, node, 5, 1);
    }
    return 1;
}

// ---- buffers stored transposed ----

// Kinds 134 (a word of each lane) and 189 (a double of each lane, lanes 0-1 in result 0 and 2-3
// in result 1) from a buffer kept in the lane layout: component c of the element at index I (in
// words) starts at [P + 4 x I + 16c], P the buffer's base pointer from the context's table.
// One index for every lane is one aligned vector load per result; an index of each lane reads
// each lane's own slot of its element. Level 1 has no form for these kinds.
template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateBufferLoad(ExpressionQuad* node) {
    if constexpr (Level == 1) {
        NotYet("SOA code generator: loads from transposed buffers need SSE4.1");
    } else {
        IEncoder& e = *this->encoder;
        CRegisterFile& vf = this->vectorFile;
        CRegisterFile& gf = this->generalFile;
        const bool pair = node->kind == 189;
        const uint32_t key = node->operands[1].value.lanes[0];
        const int32_t o = static_cast<int32_t>(node->operands[3].value.lanes[0] & 3) * 4 * 4;
        ExpressionQuad* index = node->operands[2].node;
        // The whole 64-bit pointer: the address arithmetic after it needs every bit.
        const uint8_t p = this->TakeTemporary(gf);
        e.MOV(this->Gpr64(p), this->GetContextSlot35Operand(static_cast<int32_t>(OperandKeyIndex(key))));
        const int32_t results = pair ? 2 : 1;
        if (!Varies(index)) {
            uint8_t i = kNone;
            int32_t displacement = o;
            if (index != nullptr)
                i = GetSourceGeneralRegister(node, 2);
            else
                displacement += static_cast<int32_t>(Base::LiteralWord(node->operands[2].value, 0) * 4u);
            for (int32_t k = 0; k < results; ++k) {
                const uint8_t r = vf.AllocateRegister(node, 5, kNone, k, kNoExclusions, kNone, kNone);
                COperand* memory = i != kNone ? e.MakeMemory(2, i, p, displacement + 16 * k, e.GetVectorWidth())
                                              : e.MakeBaseMemory(p, displacement + 16 * k, e.GetVectorWidth());
                e.MOVAPS(this->Xmm(r), memory);
            }
            return 1;
        }
        const uint8_t x = GetSourceVectorRegister(node, 2);
        const uint8_t i = this->TakeTemporary(gf);
        uint8_t r[2] = {this->TakeTemporary(vf), pair ? this->TakeTemporary(vf) : kNone};
        for (int32_t lane = 0; lane < 4; ++lane) {
            if (lane == 0)
                e.MOVD(this->Gpr32(i), this->Xmm(x));
            else
                e.EXTRACTPS(this->Gpr32(i), this->Xmm(x), e.MakeImmediate8(static_cast<int8_t>(lane)));
            if (!pair) {
                COperand* word = e.MakeMemory(2, i, p, o + 4 * lane, 32);
                if (lane == 0)
                    e.MOVD(this->Xmm(r[0]), word);
                else
                    e.INSERTPS(this->Xmm(r[0]), word, e.MakeImmediate8(static_cast<int8_t>(lane * 16)));
                continue;
            }
            COperand* quad = e.MakeMemory(2, i, p, o + 8 * lane, 64);
            if (lane % 2 == 0)
                e.MOVSD_XMM(this->Xmm(r[lane / 2]), quad);
            else
                e.MOVHPS(this->Xmm(r[lane / 2]), quad);
        }
        for (int32_t k = 0; k < results; ++k) vf.BindRegister(r[k], node, 5, k);
        return 1;
    }
}

// ---- table entries of each lane ----

// Kind 7: the 64-bit entry of a context table at [table + 8 x index + the register's place]. One
// index for every lane is one MOV into a general register; an index of each lane fetches four
// entries, lanes 0 and 2 into result 0 and lanes 1 and 3 into result 1 (the order the pointer
// gather walks). A node already in registers emits nothing.
template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateIndexedPointerLoad(ExpressionQuad* node) {
    if (!Varies(node)) return GenerateOutputEntryLoad(node);
    if (LockHeldLanePointers(node)) return 1;
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    uint8_t x = GetSourceVectorRegister(node, 2);
    x = this->WritableCopy(node, 2, x);
    const uint8_t g = this->TakeTemporary(this->generalFile);
    // An entry index past the output table gives the lane a null pointer, which the stores
    // through it skip (nothing reads outputs). The input table's index is kept inside it where
    // the index is formed.
    const bool outputs = IsOutputTable(node);
    const uint8_t q = outputs ? this->TakeTemporary(this->generalFile) : kNone;
    const uint8_t z = outputs ? this->TakeTemporary(this->generalFile) : kNone;
    const uint8_t t = outputs ? this->TakeTemporary(vf) : kNone;
    const int64_t entries = int64_t{OutputTableEntries(this->declarations->GetShaderType())} -
                            OperandKeyIndex(node->operands[1].value.lanes[0]);
    if (outputs) e.XOR(this->Gpr32(z), this->Gpr32(z));
    const uint8_t r0 = vf.AllocateRegister(node, 5, kNone, 0, kNoExclusions, kNone, kNone);
    const uint8_t r1 = vf.AllocateRegister(node, 5, kNone, 1, kNoExclusions, kNone, kNone);
    for (int32_t lane = 0; lane < 4; ++lane) {
        if (lane > 0) e.PSRLDQ(this->Xmm(x), e.MakeImmediate8(4));
        e.MOVD(this->Gpr32(g), this->Xmm(x));
        COperand* entry = this->GetRegisterOperandMemory(node, 0, g);
        const uint8_t r = lane % 2 == 0 ? r0 : r1;
        if (outputs) {
            // Past the table: entry 0 is read (MOV and CMOV keep the flags of the CMP) and a
            // null pointer taken instead.
            e.CMP(this->Gpr32(g), e.MakeImmediate32(static_cast<int32_t>(std::max<int64_t>(entries, 0))));
            e.CMOVNB(this->Gpr32(g), this->Gpr32(z));
            e.MOV(this->Gpr64(q), entry);
            e.CMOVNB(this->Gpr64(q), this->Gpr64(z));
            if (lane < 2) {
                e.MOVQ(this->Xmm(r), this->Gpr64(q));
            } else {
                e.MOVQ(this->Xmm(t), this->Gpr64(q));
                e.PUNPCKLQDQ(this->Xmm(r), this->Xmm(t));
            }
        } else if (lane < 2) {
            e.MOVQ(this->Xmm(r), entry);
        } else {
            e.MOVHPS(this->Xmm(r), entry);
        }
    }
    return 1;
}

// Kind 7 with one entry for every lane. An output-table entry past the table is refused when
// the kernel is compiled (a literal entry) or gives the null pointer (a computed one: entry 0 is
// read in its place), which the stores through it skip; any other table is read as it is.
template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateOutputEntryLoad(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& gf = this->generalFile;
    if (!IsOutputTable(node) || node->FindGeneralLocation(0) != -1) return this->EmitRegisterLoad(node);
    const int64_t entries = int64_t{OutputTableEntries(this->declarations->GetShaderType())} -
                            OperandKeyIndex(node->operands[1].value.lanes[0]);
    ExpressionQuad* producer = node->operands[2].node;
    if (producer == nullptr || producer->IsImmediateLoad()) {
        uint32_t extra = 0;
        if (producer != nullptr)
            extra = Base::LiteralWord(producer->operands[1].value, 0);
        else if (Base::IsLiteralEntry(node, 2))
            extra = Base::LiteralWord(node->operands[2].value, 0);
        if (int64_t{extra} >= entries)
            throw VordaException(-1, "SOA code generator: an output register past the context's output table");
        return this->EmitRegisterLoad(node);
    }
    const uint8_t index = GetSourceGeneralRegister(node, 2);
    const uint8_t t = this->TakeTemporary(gf);
    const uint8_t z = this->TakeTemporary(gf);
    const uint8_t r = gf.AllocateRegister(node, 0, kNone, 0, kNoExclusions, kNone, kNone);
    e.XOR(this->Gpr32(z), this->Gpr32(z));
    e.MOV(this->Gpr32(t), this->Gpr32(index));
    // MOV and CMOV keep the flags of the CMP.
    e.CMP(this->Gpr32(t), e.MakeImmediate32(static_cast<int32_t>(std::max<int64_t>(entries, 0))));
    e.CMOVNB(this->Gpr32(t), this->Gpr32(z));
    e.MOV(this->Gpr64(r), this->GetRegisterOperandMemory(node, 0, t));
    e.CMOVNB(this->Gpr64(r), this->Gpr64(z));
    gf.UnlockRegister(index);
    return 1;
}

// ---- constant-buffer element pointers of each lane ----

template <int Level>
bool CodeGeneratorSOA<Level>::ElementPointerBuffer(const ExpressionQuad* node) {
    const uint32_t key = node->operands[1].value.lanes[0];
    const bool immediate = OperandKeyType(key) == OPERAND_TYPE_IMMEDIATE_CONSTANT_BUFFER;
    if (!immediate && OperandKeyType(key) != OPERAND_TYPE_CONSTANT_BUFFER)
        throw VordaException(-1, "SOA code generator: element pointers of a register file that is not a constant buffer");
    // One buffer for all lanes: a buffer number of each lane would read lane 0's for every lane.
    if (Varies(node->operands[3].node)) NotYet("SOA code generator: a constant-buffer number of each lane");
    return immediate;
}

// Slot s's entry: s times the table's stride.
template <int Level>
typename CodeGeneratorSOA<Level>::COperand* CodeGeneratorSOA<Level>::SlotSizeEntry(uint8_t scratch, uint8_t slot) {
    IEncoder& e = *this->encoder;
    e.MOV(this->Gpr32(scratch), this->Gpr32(slot));
    e.SHL(this->Gpr32(scratch), e.MakeImmediate8(static_cast<int8_t>(Log2OfPowerOfTwo(this->GetContextSlot5Stride()))));
    return this->GetContextSlot5IndexedOperand(scratch, 32);
}

template <int Level>
void CodeGeneratorSOA<Level>::LoadElementPointerBase(uint8_t q, ExpressionQuad* node, uint8_t slot, int32_t literalSlot) {
    IEncoder& e = *this->encoder;
    if (slot != kNone) {
        const uint32_t key = node->operands[1].value.lanes[0];
        e.MOV(this->Gpr64(q), e.MakeMemory(3, slot, this->contextLayout->GetBaseRegister(6),
                                           this->contextLayout->GetOffset(6, static_cast<int32_t>(OperandKeyIndex(key)), 0), 64));
    } else {
        e.MOV(this->Gpr64(q), this->GetRegisterOperandMemory(node, literalSlot, kNone));
    }
}

// Kind 8 with an element index of each lane. The lanes are compared with the buffer's element
// count (0 <= index < count, as signed words: a negative index is out of range), the element
// addresses base + 16 x index (base + 64 x index in the immediate constant buffer) are formed as
// 64-bit sums, and a lane out of range takes the fallback pointer. A run-time buffer number of
// 128 or more gives every lane the fallback.
template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateConstantBufferRead(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    // The immediate constant buffer is kept in the lane layout: its elements are 16 x 4 bytes
    // apart, and its element count is known when the kernel is compiled.
    const bool immediate = ElementPointerBuffer(node);
    const int32_t literalSlot = immediate ? 0 : static_cast<int32_t>(node->operands[3].value.lanes[0]);
    const bool runtimeSlot = !immediate && node->operands[3].node != nullptr;
    const uint32_t end = e.NewLabel();
    const uint8_t idx = this->WritableCopy(node, 2, GetSourceVectorRegister(node, 2));
    const uint8_t s = runtimeSlot ? GetSourceGeneralRegister(node, 3) : kNone;
    const uint8_t c0 = vf.AllocateRegister(node, 5, kNone, 0, kNoExclusions, kNone, kNone);
    const uint8_t c1 = vf.AllocateRegister(node, 5, kNone, 1, kNoExclusions, kNone, kNone);
    const uint8_t xr = this->TakeTemporary(vf);
    const uint8_t yr = this->TakeTemporary(vf);
    const uint8_t q = this->TakeTemporary(gf);
    const uint8_t rr = runtimeSlot ? this->TakeTemporary(gf) : kNone;
    COperand* fallback = this->GetContextSlot16Operand(e.GetVectorWidth());
    COperand* bound = nullptr;
    if (runtimeSlot) {
        e.CMP(this->Gpr32(s), e.MakeImmediate32(static_cast<int32_t>(kBufferSlots)));
        e.MOVAPS(this->Xmm(c0), fallback);
        e.MOVAPS(this->Xmm(c1), this->Xmm(c0));
        this->EmitBranchOrShiftById(InstructionId::JNB, e.MakeJumpTarget(end));
        bound = SlotSizeEntry(rr, s);
    } else if (!immediate) {
        bound = this->GetContextSlot5Operand(literalSlot, 32);
    }
    // In range: bound > index and not 0 > index (the count in every lane).
    if (immediate) {
        const uint32_t count = this->declarations->GetImmediateConstantBufferSize() / 16u;
        const uint32_t counts[4] = {count, count, count, count};
        e.MOVAPS(this->Xmm(yr), this->GetConstantOperand(counts, e.GetVectorWidth()));
    } else {
        e.MOVD(this->Xmm(yr), bound);
        this->EmitShuffle(yr, 0);
    }
    e.PCMPGTD(this->Xmm(yr), this->Xmm(idx));
    e.PXOR(this->Xmm(c0), this->Xmm(c0));
    e.PCMPGTD(this->Xmm(c0), this->Xmm(idx));
    e.PANDN(this->Xmm(c0), this->Xmm(yr));
    LoadElementPointerBase(q, node, s, literalSlot);
    // Offsets of lanes 0, 2 and 1, 3 as 64-bit elements.
    static constexpr uint32_t kLowWords[4] = {0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0};
    e.PSLLD(this->Xmm(idx), e.MakeImmediate8(immediate ? 6 : 4));
    e.MOVAPS(this->Xmm(xr), this->Xmm(idx));
    e.PAND(this->Xmm(idx), this->GetConstantOperand(kLowWords, e.GetVectorWidth()));
    e.PSRLQ(this->Xmm(xr), e.MakeImmediate8(32));
    e.MOVQ(this->Xmm(yr), this->Gpr64(q));
    e.PSHUFD(this->Xmm(yr), this->Xmm(yr), e.MakeImmediate8(0x44));
    e.PADDQ(this->Xmm(idx), this->Xmm(yr));
    e.PADDQ(this->Xmm(xr), this->Xmm(yr));
    // Out-of-range lanes take the fallback pointer.
    e.MOVAPS(this->Xmm(yr), this->GetContextSlot16Operand(e.GetVectorWidth()));
    e.PSHUFD(this->Xmm(c1), this->Xmm(c0), e.MakeImmediate8(static_cast<int8_t>(0xF5)));
    e.PSHUFD(this->Xmm(c0), this->Xmm(c0), e.MakeImmediate8(static_cast<int8_t>(0xA0)));
    e.PAND(this->Xmm(idx), this->Xmm(c0));
    e.PANDN(this->Xmm(c0), this->Xmm(yr));
    e.POR(this->Xmm(c0), this->Xmm(idx));
    e.PAND(this->Xmm(xr), this->Xmm(c1));
    e.PANDN(this->Xmm(c1), this->Xmm(yr));
    e.POR(this->Xmm(c1), this->Xmm(xr));
    e.BindLabel(end);
    return 1;
}

#define KF_INSTANTIATE(L)                                                                                     \
    template bool CodeGeneratorSOA<L>::IsConstantBufferElement(const ExpressionQuad*) const;                 \
    template typename CodeGeneratorSOA<L>::IndexedPlace CodeGeneratorSOA<L>::LocateIndexed(ExpressionQuad*); \
    template int32_t CodeGeneratorSOA<L>::GenerateIndexedRead(ExpressionQuad*, uint8_t);                      \
    template int32_t CodeGeneratorSOA<L>::GenerateLaneGather(ExpressionQuad*);                                \
    template bool CodeGeneratorSOA<L>::LockHeldLanePointers(ExpressionQuad*);                                \
    template void CodeGeneratorSOA<L>::LanePointerRegisters(ExpressionQuad*, uint8_t*);                      \
    template int32_t CodeGeneratorSOA<L>::GeneratePointerGather(ExpressionQuad*);                             \
    template int32_t CodeGeneratorSOA<L>::GenerateIndexedStore(ExpressionQuad*);                              \
    template int32_t CodeGeneratorSOA<L>::GenerateLaneScatter(ExpressionQuad*);                               \
    template int32_t CodeGeneratorSOA<L>::GeneratePointerScatter(ExpressionQuad*);                            \
    template uint32_t CodeGeneratorSOA<L>::SkipStoreForIndex(const LaneStoreTarget&);                         \
    template void CodeGeneratorSOA<L>::StoreThroughLanePointer(const LaneStoreTarget&, int32_t, uint8_t);    \
    template int32_t CodeGeneratorSOA<L>::GenerateConstantBufferRead(ExpressionQuad*);                        \
    template bool CodeGeneratorSOA<L>::ElementPointerBuffer(const ExpressionQuad*);                         \
    template CodeGeneratorSOA<L>::COperand* CodeGeneratorSOA<L>::SlotSizeEntry(uint8_t, uint8_t);             \
    template void CodeGeneratorSOA<L>::LoadElementPointerBase(uint8_t, ExpressionQuad*, uint8_t, int32_t);    \
    template int32_t CodeGeneratorSOA<L>::GenerateIndexedDoubleRead(ExpressionQuad*);                         \
    template int32_t CodeGeneratorSOA<L>::GenerateIndexedDoubleStore(ExpressionQuad*);                        \
    template int32_t CodeGeneratorSOA<L>::GenerateScalarizedDoubleAccess(ExpressionQuad*);                    \
    template int32_t CodeGeneratorSOA<L>::GenerateBufferLoad(ExpressionQuad*);                                \
    template int32_t CodeGeneratorSOA<L>::GenerateIndexedPointerLoad(ExpressionQuad*);                        \
    template int32_t CodeGeneratorSOA<L>::GenerateOutputEntryLoad(ExpressionQuad*);                           \
    template bool CodeGeneratorSOA<L>::StoresThroughComputedOutputEntry(const ExpressionQuad*) const;
KF_INSTANTIATE(1)
KF_INSTANTIATE(2)
KF_INSTANTIATE(3)
#undef KF_INSTANTIATE

}  // namespace WGFShaderCompiler
