// CodeGeneratorPacked: the operations that work across the components of one vector register,
// dot products (kinds 36, 166) and merges of two vectors under a component mask (kind 3).
#include "framework/kernforge/jit/codegen/CodeGeneratorPacked.h"

#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/dag/ExpressionQuadPacked.h"

namespace WGFShaderCompiler {

using WGFShaderCompilerEncoder::COperand;
using WGFShaderCompilerEncoder::IEncoder;

// The caller may overwrite the result, which is why a register operand goes through
// AcquireRegister rather than being used as it stands. An owner makes the register that node's
// result (selector 5). A null owner asks for a scratch register, which the caller has to unlock,
// as EmitMaskedMerge does with r1.
template <int Level>
uint8_t CodeGeneratorPacked<Level>::RegisterWith(COperand* operand, ExpressionQuad* owner) {
    CRegisterFile& vf = this->vectorFile;
    const int32_t selector = owner != nullptr ? 5 : 0;
    if (operand->IsRegister())
        return vf.AcquireRegister(operand->GetRegisterNumber(), owner, selector, false, nullptr, false);
    const uint8_t r =
        vf.AllocateRegister(owner, selector, Base::kNoRegister, 0, kNoExclusions, Base::kNoRegister, Base::kNoRegister);
    // MOVAPS faults on a memory address that is not 16-byte aligned, so a memory operand passed in
    // here must be aligned.
    this->encoder->MOVAPS(this->Xmm(r), operand);
    return r;
}

// Component i runs from 0 to 3. Without PEXTRD the component first goes to lane 0 of a temporary,
// so x keeps its value: the low two bits of the PSHUFD immediate choose lane 0, and i = 2 yields
// lanes 2, 0, 0, 0, of which MOVD reads the first.
template <int Level>
void CodeGeneratorPacked<Level>::ComponentToGeneral(uint8_t g, uint8_t x, int32_t i) {
    IEncoder& e = *this->encoder;
    if (i == 0) {
        e.MOVD(this->Gpr32(g), this->Xmm(x));
    } else if constexpr (Level >= 2) {
        e.PEXTRD(this->Gpr32(g), this->Xmm(x), e.MakeImmediate8(static_cast<int8_t>(i)));
    } else {
        const uint8_t t = this->TakeTemporary(this->vectorFile);
        e.PSHUFD(this->Xmm(t), this->Xmm(x), e.MakeImmediate8(static_cast<int8_t>(i)));
        e.MOVD(this->Gpr32(g), this->Xmm(t));
        this->vectorFile.UnlockRegister(t);
    }
}

// ---------------------------------------------------------------- dot products

template <int Level>
int32_t CodeGeneratorPacked<Level>::EmitDotProduct(ExpressionQuad* node) {
    const uint32_t mask = node->operands[3].value.lanes[0] & 0xF;
    if constexpr (Level == 1) {
        return EmitDotProductByShuffles(node);
    } else {
        // dp2 and dp3 are cheaper as shuffles and adds than as DPPS.
        if (mask == 3 || mask == 7) return EmitDotProductByShuffles(node);
        IEncoder& e = *this->encoder;
        const uint8_t s1 = GetSourceVectorRegister(node, 1);
        COperand* p2 = this->PrepareSourceRegister(node, 2);
        const uint8_t d = this->vectorFile.AcquireRegister(s1, node, 5, false, nullptr, false);
        // The high four bits of the immediate choose the products to sum, the low four the lanes
        // that receive the sum. Mask 15 gives 15 * 16 + 15 = 0xFF: four products summed, the
        // result in four lanes, so no broadcast follows.
        e.DPPS(this->Xmm(d), p2, e.MakeImmediate8(static_cast<int8_t>(mask * 16 + 15)));
        return 1;
    }
}

template <int Level>
int32_t CodeGeneratorPacked<Level>::EmitDotProductByShuffles(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    const uint32_t mask = node->operands[3].value.lanes[0] & 0xF;
    const uint8_t s1 = GetSourceVectorRegister(node, 1);
    COperand* p2 = this->PrepareSourceRegister(node, 2);
    const uint8_t d = this->vectorFile.AcquireRegister(s1, node, 5, false, nullptr, false);
    const uint8_t t = this->TakeTemporary(this->vectorFile);
    COperand* D = this->Xmm(d);
    COperand* T = this->Xmm(t);
    e.MULPS(D, p2);
    switch (mask) {
        case 15:  // (p0 + p1) + (p2 + p3)
            // 0xF5 picks lanes 1, 1, 3, 3. After ADDPS, D holds p0 + p1 in lane 0 and p2 + p3 in
            // lane 2, and MOVHLPS brings lane 2 down to lane 0 of T for the last add. Float
            // addition is not associative, so another grouping could change the low bits of the
            // result.
            e.PSHUFD(T, D, e.MakeImmediate8(static_cast<int8_t>(0xF5)));
            e.ADDPS(D, T);
            e.MOVHLPS(T, D);
            e.ADDSS(D, T);
            break;
        case 7:  // p2 + (p1 + p0)
            // T becomes p1 + p0 in lane 0 before MOVHLPS overwrites lane 0 of D with p2; the other
            // order would lose p0. The product p3 is computed but not added.
            e.PSHUFD(T, D, e.MakeImmediate8(0x55));
            e.ADDSS(T, D);
            e.MOVHLPS(D, D);
            e.ADDSS(D, T);
            break;
        case 3:  // p0 + p1
            e.PSHUFD(T, D, e.MakeImmediate8(0x55));
            e.ADDSS(D, T);
            break;
        default: break;
    }
    // The sum stands in lane 0 alone up to here; users of the node expect it in the four lanes, as
    // DPPS leaves it.
    e.PSHUFD(D, D, e.MakeImmediate8(0));
    this->vectorFile.UnlockRegister(t);
    return 1;
}

// A register holds two doubles, so there is no mask to look at. MOVHLPS brings the high product
// down, and ADDSD reads just the low half of t, so whatever t held above it does not matter.
// UNPCKLPD then copies the sum to both halves, as DPPD with 0xFF does.
template <int Level>
int32_t CodeGeneratorPacked<Level>::EmitDoubleDotProduct(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    const uint8_t s1 = GetSourceVectorRegister(node, 1);
    COperand* p2 = this->PrepareSourceRegister(node, 2);
    const uint8_t d = this->vectorFile.AcquireRegister(s1, node, 5, false, nullptr, false);
    COperand* D = this->Xmm(d);
    if constexpr (Level == 1) {
        const uint8_t t = this->TakeTemporary(this->vectorFile);
        e.MULPD(D, p2);
        e.MOVHLPS(this->Xmm(t), D);
        e.ADDSD(D, this->Xmm(t));
        e.UNPCKLPD(D, D);
        this->vectorFile.UnlockRegister(t);
    } else {
        e.DPPD(D, p2, e.MakeImmediate8(static_cast<int8_t>(0xFF)));
    }
    return 1;
}

// ---------------------------------------------------------------- merges

template <int Level>
int32_t CodeGeneratorPacked<Level>::EmitMaskedMerge(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    // Bits 0-3 are the mask: a set bit takes that component from source 1, a clear one from source
    // 2. Bits 0x10 and 0x20 are promises about zeros in a source, and the SSE2 path uses them to
    // save an AND.
    const uint32_t word = node->operands[3].value.lanes[0];
    const uint32_t m = word & 0xF;
    if constexpr (Level >= 2) {
        const uint8_t s1 = GetSourceVectorRegister(node, 1);
        COperand* p2 = this->PrepareSourceRegister(node, 2);
        const uint8_t r = vf.AcquireRegister(s1, node, 5, false, nullptr, false);
        // BLENDPS takes a component from its second operand where the bit is set, the opposite of
        // the mask, hence the inversion: m = 5 gives 0xA, so y and w come from source 2.
        e.BLENDPS(this->Xmm(r), p2, e.MakeImmediate8(static_cast<int8_t>(~m & 0xF)));
        return 1;
    } else {
        COperand* a = this->PrepareSourceRegister(node, 1);
        COperand* b = this->PrepareSourceRegister(node, 2);
        const auto newRegister = [&]() {
            return vf.AllocateRegister(node, 5, Base::kNoRegister, 0, kNoExclusions, Base::kNoRegister,
                                       Base::kNoRegister);
        };
        if (m == 3) {  // x, y from source 1, z, w from source 2
            const uint8_t r = RegisterWith(a, node);
            // Immediate 2 keeps the low half of the destination and takes the high half of the
            // other operand. The mirrored case below uses the same immediate with the sources
            // exchanged.
            e.SHUFPD(this->Xmm(r), b, e.MakeImmediate8(2));
            return 1;
        }
        if (m == 0xC) {  // x, y from source 2, z, w from source 1
            const uint8_t r = RegisterWith(b, node);
            e.SHUFPD(this->Xmm(r), a, e.MakeImmediate8(2));
            return 1;
        }
        uint32_t lanes[4];
        for (uint32_t c = 0; c < 4; ++c) lanes[c] = (m >> c) & 1 ? 0xFFFFFFFFu : 0u;
        COperand* k = this->GetConstantOperand(lanes, 128);
        if ((word & 0x10) != 0) {  // source 1 is zero outside the mask
            // ANDNPS inverts its destination, so the mask is loaded there first: r = (~k & b) | a.
            const uint8_t r = newRegister();
            e.MOVAPS(this->Xmm(r), k);
            e.ANDNPS(this->Xmm(r), b);
            e.ORPS(this->Xmm(r), a);
            return 1;
        }
        if ((word & 0x20) != 0) {  // source 2 is zero inside the mask
            const uint8_t r = RegisterWith(a, node);
            e.ANDPS(this->Xmm(r), k);
            e.ORPS(this->Xmm(r), b);
            return 1;
        }
        // Merging a value with itself gives that value under any mask. The null test keeps two
        // literals, which both have no node, from passing as equal.
        ExpressionQuad* n1 = node->operands[1].node;
        if (n1 != nullptr && n1 == node->operands[2].node) {
            const uint8_t r = newRegister();
            e.MOVAPS(this->Xmm(r), a);
            return 1;
        }
        // General case: (a & k) | (~k & b). Source 1 is masked in a scratch register, because r
        // already holds the mask that ANDNPS needs.
        const uint8_t r1 = RegisterWith(a, nullptr);
        const uint8_t r = newRegister();
        e.MOVAPS(this->Xmm(r), k);
        e.ANDPS(this->Xmm(r1), this->Xmm(r));
        e.ANDNPS(this->Xmm(r), b);
        e.ORPS(this->Xmm(r), this->Xmm(r1));
        vf.UnlockRegister(r1);
        return 1;
    }
}

#define KF_INSTANTIATE(L)                                                                          \
    template uint8_t CodeGeneratorPacked<L>::RegisterWith(COperand*, ExpressionQuad*);           \
    template void CodeGeneratorPacked<L>::ComponentToGeneral(uint8_t, uint8_t, int32_t);           \
    template int32_t CodeGeneratorPacked<L>::EmitDotProduct(ExpressionQuad*);                      \
    template int32_t CodeGeneratorPacked<L>::EmitDotProductByShuffles(ExpressionQuad*);            \
    template int32_t CodeGeneratorPacked<L>::EmitDoubleDotProduct(ExpressionQuad*);                \
    template int32_t CodeGeneratorPacked<L>::EmitMaskedMerge(ExpressionQuad*);
KF_INSTANTIATE(1)
KF_INSTANTIATE(2)
KF_INSTANTIATE(3)
#undef KF_INSTANTIATE

}  // namespace WGFShaderCompiler
