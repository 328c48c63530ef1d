// The resource queries ("resinfo" components, kind 29; the sample count, kind 135) and the lane
// discard (kinds 126 and 127) of the four-lane structure-of-arrays layout.
//
// The queries read the resource descriptor: one 64-byte record per mip level with the level's
// width, height and depth at bytes 8, 12 and 16 of the record; the array size at byte 0 and the
// number of mip levels at byte 4 of the descriptor; the sample count at byte 904. A resource
// that is not bound (a null descriptor) answers 0 like a mip level out of range, instead of
// reading through the null pointer.
#include "framework/kernforge/jit/codegen/CodeGeneratorSOA.h"

#include <initializer_list>

#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace WGFShaderCompiler {

namespace {

constexpr uint8_t kNone = 255;
constexpr int32_t kLevelCountOffset = 4;
constexpr int32_t kSampleCountOffset = 904;
constexpr uint32_t kOne = 0x3F800000;  // 1.0

// Where a component of "resinfo" comes from for a resource dimension (1 buffer, 2 texture 1D,
// 3 2D, 4 2D multisampled, 5 3D, 6 cube, 7 1D array, 8 2D array, 9 2D multisampled array,
// 10 cube array).
struct ResourceComponent {
    int32_t offset = 0;     // byte offset in the level record, or in the descriptor
    bool perLevel = false;  // in the record of the mip level the node names
    bool zero = false;      // always 0
};

ResourceComponent DescribeComponent(uint32_t component, uint32_t dimension) {
    ResourceComponent c;
    const auto in = [&](std::initializer_list<uint32_t> set) {
        for (uint32_t d : set)
            if (d == dimension) return true;
        return false;
    };
    switch (component) {
        case 0: c.offset = 8, c.perLevel = true; break;
        case 1:
            if (dimension == 2) c.zero = true;
            else if (in({3, 4, 5, 6, 8, 9, 10})) c.offset = 12, c.perLevel = true;
            break;  // the 1-D array's size, and byte 0 for any other dimension
        case 2:
            if (in({2, 3, 4, 6, 7})) c.zero = true;
            else if (dimension == 5) c.offset = 16, c.perLevel = true;
            break;  // the 2-D and cube arrays' size, and byte 0 for any other dimension
        default: c.offset = kLevelCountOffset; break;
    }
    return c;
}

// The components of a dimension that the reciprocal return type inverts: the spatial sizes.
uint32_t SpatialCount(uint32_t dimension) {
    switch (dimension) {
        case 2: case 7: return 1;
        case 5: return 3;
        case 3: case 4: case 6: case 8: case 9: case 10: return 2;
        default: return 0;
    }
}

}  // namespace

template <int Level>
uint8_t CodeGeneratorSOA<Level>::LoadDescriptorPointer(ExpressionQuad* node, int32_t entry, int32_t slot) {
    const uint8_t scaled = this->ScaledIndex(node, entry, slot);
    const uint8_t p = this->TakeTemporary(this->generalFile);
    this->encoder->MOV(this->Gpr64(p), this->IndexedSlotOperand(node, entry, slot, scaled, 0, 64));
    if (scaled != kNone) this->generalFile.UnlockRegister(scaled);
    return p;
}

template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateResourceInfo(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    const uint32_t query = node->operands[3].value.lanes[0];
    const uint32_t component = query & 0xFFFF;
    const uint32_t returnType = query >> 16;
    const uint32_t dimension = node->operands[4].value.lanes[0];
    const uint32_t key = node->operands[5].value.lanes[0];
    const int32_t slot = OperandKeyType(key) == OPERAND_TYPE_UNORDERED_ACCESS_VIEW ? 29 : 8;
    const ResourceComponent c = DescribeComponent(component, dimension);
    const bool varyingLevel = c.perLevel && node->operands[1].node != nullptr && node->operands[1].node->varying != 0;

    // Every register is taken before the first branch, so both paths leave the files alike.
    const bool eightLanes = this->GetLaneCount() == 8;
    uint8_t levels = kNone, valid = kNone, t = kNone, r = kNone, level = kNone, high = kNone, highValid = kNone;
    if (varyingLevel) {
        levels = this->WritableCopy(node, 1, GetSourceVectorRegister(node, 1));
        valid = this->TakeTemporary(vf);
        t = this->TakeTemporary(vf);
        r = this->TakeTemporary(gf);
        if (eightLanes) {
            high = this->TakeTemporary(vf);
            highValid = this->TakeTemporary(vf);
        }
    } else if (c.perLevel) {
        const uint8_t source = GetSourceGeneralRegister(node, 1);
        level = this->TakeTemporary(gf);
        e.MOV(this->Gpr32(level), this->Gpr32(source));
    }
    const uint8_t p = c.zero ? kNone : LoadDescriptorPointer(node, 2, slot);
    const uint8_t g = this->TakeTemporary(vf);
    const uint32_t zeroLabel = this->NewLabel();
    const uint32_t doneLabel = this->NewLabel();
    const auto at = [&](uint8_t index, int32_t offset) {
        return index == kNone ? e.MakeBaseMemory(p, offset, 32) : e.MakeMemory(0, index, p, offset, 32);
    };

    if (!c.zero) {
        (e.TEST)(this->Gpr64(p), this->Gpr64(p));
        e.JZ(e.MakeJumpTarget(zeroLabel));
        if (varyingLevel && eightLanes) {
            if constexpr (Level == 3) EmitLaneLevelLoads8(p, c.offset, levels, high, valid, highValid, t, g, r);
        } else if (varyingLevel) {
            COperand* M = this->Xmm(levels);
            COperand* V = this->Xmm(valid);
            COperand* T = this->Xmm(t);
            e.PXOR(V, V);
            e.PCMPGTD(V, M);  // lanes with a negative level
            e.MOVD(T, at(kNone, kLevelCountOffset));
            e.PSHUFD(T, T, e.MakeImmediate8(0));
            e.PCMPGTD(T, M);  // lanes below the level count
            e.PANDN(V, T);    // the valid lanes
            e.PAND(M, V);     // an invalid lane reads level 0
            e.PSLLD(M, e.MakeImmediate8(6));
            for (int32_t i = 0; i < 4; ++i) {
                if (i > 0) e.PSRLDQ(M, e.MakeImmediate8(4));
                e.MOVD(this->Gpr32(r), M);
                if (i == 0) {
                    e.MOVD(this->Xmm(g), at(r, c.offset));
                } else {
                    e.MOVD(T, at(r, c.offset));
                    e.PSLLDQ(T, e.MakeImmediate8(static_cast<int8_t>(4 * i)));
                    e.POR(this->Xmm(g), T);
                }
            }
            e.PAND(this->Xmm(g), V);  // an invalid level gives 0
        } else {
            if (c.perLevel) {
                // One level for every lane: two compares and one load.
                COperand* L = this->Gpr32(level);
                e.CMP(L, e.MakeImmediate32(0));
                e.JL(e.MakeJumpTarget(zeroLabel));
                e.CMP(L, at(kNone, kLevelCountOffset));
                e.JNL(e.MakeJumpTarget(zeroLabel));
                e.SHL(L, e.MakeImmediate8(6));
                e.ADD(this->Gpr64(p), this->Gpr64(level));
            }
            if (this->GetLaneCount() == 8) {
                e.VBROADCASTSS(this->Xmm(g), at(kNone, c.offset));
            } else {
                e.MOVD(this->Xmm(g), at(kNone, c.offset));
                this->EmitShuffle(g, 0);
            }
        }
        e.JMP(e.MakeJumpTarget(doneLabel));
    }
    this->BindLabel(zeroLabel);
    e.PXOR(this->Xmm(g), this->Xmm(g));
    this->BindLabel(doneLabel);

    uint8_t result = g;
    if (returnType == 0 || returnType == 1) {
        if (!c.zero) e.CVTDQ2PS(this->Xmm(g), this->Xmm(g));
        if (returnType == 1 && component < SpatialCount(dimension)) {
            result = this->TakeTemporary(vf);
            e.MOVAPS(this->Xmm(result), this->GetSplatConstantOperand(kOne, e.GetVectorWidth()));
            e.DIVPS(this->Xmm(result), this->Xmm(g));
        }
    }
    vf.BindRegister(result, node, 5, 0);
    return 1;
}

// The eight-lane read of a level-record word at a mip level of each lane: the levels checked
// and scaled on the two 128-bit halves (AVX has no 256-bit integer compare), each lane's word
// read through a general register, the halves joined, and lanes with an invalid level cleared.
template <int Level>
void CodeGeneratorSOA<Level>::EmitLaneLevelLoads8(uint8_t p, int32_t offset, uint8_t levels, uint8_t high,
                                                  uint8_t valid, uint8_t highValid, uint8_t t, uint8_t g, uint8_t r) {
    IEncoder& e = *this->encoder;
    const auto X = [&](uint8_t n) { return e.GetRegisterXmm(n); };
    const auto Y = [&](uint8_t n) { return e.GetRegisterYmm(n); };
    const auto at = [&](uint8_t index) { return e.MakeMemory(0, index, p, offset, 32); };
    e.VBROADCASTSS(X(t), e.MakeBaseMemory(p, kLevelCountOffset, 32));
    e.VEXTRACTF128(X(high), Y(levels), e.MakeImmediate(1));
    // valid = (count > level) and not (0 > level); an invalid lane reads level 0.
    for (const auto& [m, v] : {std::pair{levels, valid}, std::pair{high, highValid}}) {
        e.VPXOR(X(v), X(v), X(v));
        e.VPCMPGTD(X(v), X(v), X(m));
        e.VPCMPGTD(X(g), X(t), X(m));
        e.VPANDN(X(v), X(v), X(g));
        e.VPAND(X(m), X(m), X(v));
        e.VPSLLD(X(m), X(m), e.MakeImmediate8(6));
    }
    e.VINSERTF128(Y(valid), Y(valid), X(highValid), e.MakeImmediate(1));
    for (const auto& [m, out] : {std::pair{levels, g}, std::pair{high, t}}) {
        e.VMOVD(this->Gpr32(r), X(m));
        e.VMOVD(X(out), at(r));
        for (int32_t j = 1; j < 4; ++j) {
            e.VPEXTRD(this->Gpr32(r), X(m), e.MakeImmediate8(j));
            e.VPINSRD(X(out), X(out), at(r), e.MakeImmediate8(j));
        }
    }
    e.VINSERTF128(Y(g), Y(g), X(t), e.MakeImmediate(1));
    e.VANDPS(Y(g), Y(g), Y(valid));
}

template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateSampleInfo(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    const uint32_t query = node->operands[2].value.lanes[0];
    const uint32_t component = query & 0xFFFF;
    const uint32_t returnType = query >> 16;
    const uint8_t p = component == 0 ? LoadDescriptorPointer(node, 1, 8) : kNone;
    const uint8_t g = this->TakeTemporary(this->vectorFile);
    if (component == 0) {
        const uint32_t zeroLabel = this->NewLabel();
        const uint32_t doneLabel = this->NewLabel();
        (e.TEST)(this->Gpr64(p), this->Gpr64(p));
        e.JZ(e.MakeJumpTarget(zeroLabel));
        if (this->GetLaneCount() == 8) {
            e.VBROADCASTSS(this->Xmm(g), e.MakeBaseMemory(p, kSampleCountOffset, 32));
        } else {
            e.MOVD(this->Xmm(g), e.MakeBaseMemory(p, kSampleCountOffset, 32));
            this->EmitShuffle(g, 0);
        }
        e.JMP(e.MakeJumpTarget(doneLabel));
        this->BindLabel(zeroLabel);
        e.XORPS(this->Xmm(g), this->Xmm(g));
        this->BindLabel(doneLabel);
        if (returnType == 0) e.CVTDQ2PS(this->Xmm(g), this->Xmm(g));
    } else {
        e.XORPS(this->Xmm(g), this->Xmm(g));
    }
    this->vectorFile.BindRegister(g, node, 5, 0);
    return 1;
}

// A discard in a block outside the lane-mask scheme (its condition is one value for the whole
// group) is the generic conditional discard. Otherwise the lanes whose condition fires lose
// their bit in the live-lane word (context slot 22); in a masked block only the lanes of the
// block's lane-bit mask (slot 21) can lose it. The jump leaves when no lane is left.
template <int Level>
int32_t CodeGeneratorSOA<Level>::GenerateDiscard(ExpressionQuad* node) {
    CBasicBlock* block = this->currentBlock;
    if (block == nullptr || block->varyingBranch == 0) return this->EmitCountedBranch(node);
    // The live-lane word (and the lane-bit mask of a masked block) are areas of the pixel
    // family's contexts; a context without them cannot hold a discard's lanes.
    if (this->contextLayout->GetBaseRegister(22) == kNone ||
        (block->divergent != 0 && this->contextLayout->GetBaseRegister(21) == kNone))
        NotYet("SOA code generator: a lane discard in a context without a live-lane word");
    IEncoder& e = *this->encoder;
    // The condition: the value the block's condition test (kind 119) tests, or the source itself.
    ExpressionQuad* reader = node;
    if (ExpressionQuad* test = node->operands[1].node; test != nullptr && test->kind == 119) reader = test;
    const uint8_t c = this->WritableCopy(reader, 1, GetSourceVectorRegister(reader, 1));
    const uint8_t z = this->TakeTemporary(this->vectorFile);
    const uint8_t g = this->TakeTemporary(this->generalFile);
    // Without a target the node leaves through the exit when no lane is left. With one (the
    // main program's form: the builder gives the opposite kind, a branch to the code after the
    // discard and an end of program behind it) the discard fires on the other condition and the
    // branch goes on with the code after it while a lane is left.
    const bool toExit = node->operands[0].value.lanes[0] == Base::kExitLabelMarker;
    const bool onNonZero = (node->kind == 126) == toExit;
    COperand* G = this->Gpr32(g);
    COperand* all = e.MakeImmediate32(this->AllLanes());
    e.PXOR(this->Xmm(z), this->Xmm(z));
    e.PCMPEQD(this->Xmm(c), this->Xmm(z));  // 32-bit compares: -0.0 is not 0
    e.MOVMSKPS(G, this->Xmm(c));            // bit i: lane i's condition is 0
    if (block->divergent != 0) {
        if (onNonZero) e.XOR(G, all);  // the lanes to discard
        e.AND(G, this->GetContextSlot21Operand());
        e.XOR(G, all);  // the lanes to keep
    } else if (!onNonZero) {
        e.XOR(G, all);
    }
    e.AND(this->GetContextSlot22Operand(), G);
    if (toExit)
        e.JZ(e.MakeJumpTarget(this->GetExitLabel()));
    else
        e.JNZ(e.MakeJumpTarget(this->NodeLabel(node)));
    return 1;
}

template <int Level>
int32_t CodeGeneratorSOA<Level>::EmitKind29(ExpressionQuad* node) {
    return GenerateResourceInfo(node);
}
template <int Level>
int32_t CodeGeneratorSOA<Level>::EmitKind135(ExpressionQuad* node) {
    return GenerateSampleInfo(node);
}

#define KF_INSTANTIATE(L)                                                                 \
    template uint8_t CodeGeneratorSOA<L>::LoadDescriptorPointer(ExpressionQuad*, int32_t, int32_t); \
    template int32_t CodeGeneratorSOA<L>::GenerateResourceInfo(ExpressionQuad*);          \
    template int32_t CodeGeneratorSOA<L>::GenerateSampleInfo(ExpressionQuad*);            \
    template int32_t CodeGeneratorSOA<L>::GenerateDiscard(ExpressionQuad*);               \
    template int32_t CodeGeneratorSOA<L>::EmitKind29(ExpressionQuad*);                    \
    template int32_t CodeGeneratorSOA<L>::EmitKind135(ExpressionQuad*);
KF_INSTANTIATE(1)
KF_INSTANTIATE(2)
KF_INSTANTIATE(3)
#undef KF_INSTANTIATE
template void CodeGeneratorSOA<3>::EmitLaneLevelLoads8(uint8_t, int32_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                                                       uint8_t, uint8_t);

}  // namespace WGFShaderCompiler
