// CodeGeneratorScalar: the integer emitters on general registers (shifts, ALU forms, products and
// divides through EAX:EDX, compares, min/max and movc by CMP and CMOVcc, bit counts and bit
// reversal), "resinfo", "sampleinfo", the transposed raw loads and rsq.
//
// The resource queries read the descriptor: the array size at byte 0, the number of mip levels at
// byte 4, one 64-byte record per mip level with its width, height and depth at bytes 8, 12 and 16,
// the sample count at byte 904. A slot with no descriptor answers 0 instead of reading through a
// null pointer.
#include "framework/kernforge/jit/codegen/CodeGeneratorScalar.h"

#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/codegen/MultiplyPlanner.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/dag/ExpressionQuadScalar.h"
#include "framework/kernforge/jit/dag/NodeKinds.h"
#include "framework/kernforge/jit/encoder/Operand.h"

namespace WGFShaderCompiler {

using WGFShaderCompilerEncoder::COperand;
using WGFShaderCompilerEncoder::IEncoder;

namespace {

// Stands for "no register", both in allocator arguments and in local variables. The emitters below
// compare m, r, s, t and scaled with it before unlocking, so a register that was not taken is not
// released.
constexpr uint8_t kNone = 255;
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
// IEEE single bit patterns of 1.0, 0.5 and 3.0, followed by the two infinities. They serve as
// constants for vector registers and as integers for CMP, where a bitwise compare tells -inf from
// +inf and cannot be disturbed by NaN rules.
constexpr uint32_t kOne = 0x3F800000u;
constexpr uint32_t kHalf = 0x3F000000u;
constexpr uint32_t kThree = 0x40400000u;
constexpr uint32_t kPlusInfinity = 0x7F800000u;
constexpr uint32_t kMinusInfinity = 0xFF800000u;
// Used twice in EmitKind29: as the bound of the mip level test and as the result itself for
// component 3.
constexpr int32_t kLevelCountOffset = 4;
constexpr int32_t kSampleCountOffset = 904;

// True only for exactly one consumer, and only if that is kind 84 or 87. Two consumers, even of
// the same kind, take the full product. The count is tested first, so users[0] is not touched on
// an empty list.
bool LowHalfOnly(const ExpressionQuad* node) {
    return node->users.Count() == 1 && (node->users[0]->kind == 84 || node->users[0]->kind == 87);
}

}  // namespace

// ---------------------------------------------------------------- shifts and ALU forms

template <int Level>
int32_t CodeGeneratorScalar<Level>::EmitShift(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& gf = this->generalFile;
    const int32_t kind = node->kind;
    // A literal count needs no register. The cast below keeps the low eight bits, which include
    // the five the processor uses: a count of 33 shifts by 1, and 0xFFFFFFFF shifts by 31.
    if (node->operands[2].node == nullptr && Base::IsLiteralEntry(node, 2)) {
        const uint8_t a = GetSourceGeneralRegister(node, 1);
        // The shift works in place, so the register acquired for the node must already hold the
        // value of operand 1. The same pattern of AcquireRegister followed by an in-place
        // instruction runs through the other emitters.
        const uint8_t r = gf.AcquireRegister(a, node, 0, false, nullptr, false);
        // Any count as an 8-bit immediate: the processor takes its low five bits.
        EmitKindImmediate(kind, this->Gpr32(r), e.MakeImmediate8(static_cast<int8_t>(node->operands[2].value.lanes[0])));
        return 1;
    }
    // x86 takes a variable shift count only in CL. The count is therefore read and put in RCX
    // before the value is fetched, and the value's register is chosen with RCX already occupied.
    const uint8_t c = GetSourceGeneralRegister(node, 2);
    if (c != Gpr::kRcx) {
        gf.AllocateRegister(nullptr, 0, Gpr::kRcx, 0, kNoExclusions, Base::kNoRegister, Base::kNoRegister);
        e.MOV(this->Gpr32(Gpr::kRcx), this->Gpr32(c));
    }
    const uint8_t a = GetSourceGeneralRegister(node, 1);
    const uint8_t r = gf.AcquireRegister(a, node, 0, false, nullptr, false);
    // The null source selects the shift-by-CL form, which reads RCX implicitly; nothing emitted
    // between the MOV above and this point may overwrite it.
    EmitKindOp(kind, this->Gpr32(r), nullptr);
    return 1;
}

// Computes in two-operand form: the result register starts as operand 1 and the second operand is
// applied to it. That second operand may be an immediate, a register or memory, so a value in a
// spill slot needs no register of its own.
template <int Level>
int32_t CodeGeneratorScalar<Level>::EmitIntegerBitwise(ExpressionQuad* node) {
    const uint8_t a = GetSourceGeneralRegister(node, 1);
    COperand* b = GetSourceAddressOperand(node, 2);
    const uint8_t r = this->generalFile.AcquireRegister(a, node, 0, false, nullptr, false);
    // Immediates of either width go through EmitKindImmediate, because x86 encodes them as
    // different instructions from the register and memory forms.
    if (b->IsImmediate8() || b->IsImmediate32())
        EmitKindImmediate(node->kind, this->Gpr32(r), b);
    else
        EmitKindOp(node->kind, this->Gpr32(r), b);
    return 1;
}

// ---------------------------------------------------------------- products and divides

template <int Level>
int32_t CodeGeneratorScalar<Level>::EmitIntegerMultiply(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& gf = this->generalFile;
    // The short forms below produce no high half, so they are allowed only when the single
    // consumer reads the low one.
    if (!LowHalfOnly(node)) return EmitWideMultiply(node);
    // The low half alone, the same for the signed and the unsigned product.
    uint8_t g;
    // Only operand 2 is examined for a literal; a literal in operand 1 alone takes the
    // two-register IMUL.
    if (node->operands[2].node == nullptr && Base::IsLiteralEntry(node, 2)) {
        const uint32_t v = node->operands[2].value.lanes[0];
        const MultiplyPlan plan = PlanConstantMultiply(v);
        g = gf.AcquireRegister(GetSourceGeneralRegister(node, 1), node, 0, false, nullptr, false);
        // A usable plan replaces the multiplication by cheaper steps on g, with a temporary only
        // if the plan asks for one. Otherwise IMUL takes the constant as a signed immediate, which
        // leaves the low 32 bits unchanged: 5 x 0xFFFFFFFF and 5 x -1 both give 0xFFFFFFFB.
        if (IsPlanPossible(plan)) {
            const uint8_t t = PlanNeedsTemporary(plan) ? this->TakeTemporary(gf) : kNone;
            EmitMultiplyPlan(e, plan, g, t, static_cast<int32_t>(v));
            if (t != kNone) gf.UnlockRegister(t);
        } else {
            e.IMUL(this->Gpr32(g), this->Gpr32(g), e.MakeImmediate32(static_cast<int32_t>(v)));
        }
    } else {
        // Operand 2 is brought into its register before the result register is acquired, because
        // IMUL overwrites g and needs d intact.
        const uint8_t d = GetSourceGeneralRegister(node, 2);
        g = gf.AcquireRegister(GetSourceGeneralRegister(node, 1), node, 0, false, nullptr, false);
        e.IMUL(this->Gpr32(g), this->Gpr32(d));
    }
    // Index 0 is the same one EmitWideMultiply gives EAX, so the consumer finds the low half in
    // the same place whichever path was taken.
    gf.BindRegister(g, node, 0, 0);
    return 1;
}

// EDX:EAX = EAX x b: the one-operand IMUL (83) or MUL (86). Both registers are claimed first, so
// values living there move away and the operands are read from elsewhere.
template <int Level>
int32_t CodeGeneratorScalar<Level>::EmitWideMultiply(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& gf = this->generalFile;
    // The one-operand forms have fixed registers: EAX is a factor and the low result, EDX the high
    // result. The sign matters only in the high half: 0x80000000 x 2 leaves EAX 0 in both forms,
    // but EDX is 1 for MUL and 0xFFFFFFFF for IMUL.
    this->ClaimGeneral(Gpr::kRax);
    this->ClaimGeneral(Gpr::kRdx);
    const uint8_t a = GetSourceGeneralRegister(node, 1);
    // Both factors are fetched before EAX is loaded. b has to stay in a register other than EAX,
    // or the MOV below would destroy it before the product is formed.
    const uint8_t b = GetSourceGeneralRegister(node, 2);
    e.MOV(this->Gpr32(Gpr::kRax), this->Gpr32(a));
    gf.BindRegister(Gpr::kRax, node, 0, 0);
    gf.BindRegister(Gpr::kRdx, node, 0, 1);
    EmitKindOp(node->kind, this->Gpr32(b), nullptr);
    return 1;
}

// Quotient in EAX, remainder in EDX. A zero divisor gives 0xFFFFFFFF in both. A signed divide by
// -1 is a negation with remainder 0: IDIV would trap on -2147483648 / -1 and end the process.
template <int Level>
int32_t CodeGeneratorScalar<Level>::EmitIntegerDivide(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& gf = this->generalFile;
    // Kind 92 is the signed divide; the other kind handled here, 89, is unsigned and skips the -1
    // branch, since 0xFFFFFFFF is then an ordinary divisor.
    const bool isSigned = node->kind == 92;
    // Both fixed registers are claimed and both operands fetched before the first emitted branch.
    // All paths then meet at `end` with the same register assignment, differing only in the values
    // in EAX and EDX.
    this->ClaimGeneral(Gpr::kRax);
    this->ClaimGeneral(Gpr::kRdx);
    const uint8_t a = GetSourceGeneralRegister(node, 1);
    const uint8_t b = GetSourceGeneralRegister(node, 2);
    COperand* eax = this->Gpr32(Gpr::kRax);
    COperand* edx = this->Gpr32(Gpr::kRdx);
    COperand* divisor = this->Gpr32(b);
    e.MOV(eax, this->Gpr32(a));
    // The dividend is the 64-bit pair EDX:EAX, so EDX must extend EAX: with the sign for IDIV,
    // with zero for DIV. Leftover bits in EDX would change the quotient or overflow it, which
    // traps. Signed -7 / 2 starts with EDX = 0xFFFFFFFF and ends with quotient -3, remainder -1.
    if (isSigned)
        e.CDQ();
    else
        e.XOR(edx, edx);
    gf.BindRegister(Gpr::kRax, node, 0, 0);
    gf.BindRegister(Gpr::kRdx, node, 0, 1);
    const uint32_t zero = this->NewLabel(), end = this->NewLabel();
    const uint32_t negate = isSigned ? this->NewLabel() : 0;
    (e.TEST)(divisor, divisor);
    // The zero test has to run before the divide instruction, which traps on a zero divisor.
    e.JZ(e.MakeJumpTarget(zero));
    if (isSigned) {
        // The 8-bit -1 is sign-extended, so this matches a divisor of 0xFFFFFFFF.
        e.CMP(divisor, e.MakeImmediate8(-1));
        e.JZ(e.MakeJumpTarget(negate));
    }
    EmitKindOp(node->kind, divisor, nullptr);
    e.JMP(e.MakeJumpTarget(end));
    if (isSigned) {
        // EAX still holds the dividend here. NEG turns 7 into -7 and leaves -2147483648 as it is,
        // the wrapped quotient; EDX is cleared because CDQ may have filled it with sign bits.
        this->BindLabel(negate);
        e.NEG(eax);
        e.XOR(edx, edx);
        e.JMP(e.MakeJumpTarget(end));
    }
    // Reached only by the jump on a zero divisor; it falls through to `end`, so it needs no jump
    // of its own.
    this->BindLabel(zero);
    e.MOV(edx, e.MakeImmediate32(-1));
    e.MOV(eax, e.MakeImmediate32(-1));
    this->BindLabel(end);
    return 1;
}

// ---------------------------------------------------------------- compares, min/max, movc

template <int Level>
typename CodeGeneratorScalar<Level>::COperand* CodeGeneratorScalar<Level>::CompareOperand(ExpressionQuad* node,
                                                                                        int32_t entry) {
    // The literal may sit in the entry itself or in operand 1 of a source read that the entry
    // points to; record follows whichever applies.
    const ExpressionQuad* src = node->operands[entry].node;
    const LiteralValue* record = &node->operands[entry].value;
    if (src != nullptr && IsKindIn(src->kind, 4, 8)) record = &src->operands[1].value;
    // A read already generated (done not 0) goes to the general path, which can use the place its
    // value now has. A pending one that carries an immediate is replaced by the constant.
    if ((src == nullptr || (IsKindIn(src->kind, 4, 8) && src->done == 0)) && record->tag == LITERAL_TAG_IMMEDIATE) {
        // CMOVcc has no immediate form, and CMP cannot take an immediate as its first operand,
        // which is where EmitIntegerMinMax puts this one. The lock keeps the constant in place
        // while the caller acquires further registers.
        const uint8_t r = this->generalFile.LoadSplatConstant(record->lanes[0]);
        this->generalFile.LockRegister(r);
        return this->Gpr32(r);
    }
    return GetSourceAddressOperand(node, entry);
}

// Builds a mask without a branch: r starts at 0 and a conditional move replaces it with all ones
// when the condition of the node's kind holds. For a less-than compare of 3 and 5 the result is
// 0xFFFFFFFF, for 5 and 3 it is 0.
template <int Level>
int32_t CodeGeneratorScalar<Level>::EmitIntegerCompare(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& gf = this->generalFile;
    // The all-ones value in a register, loaded before the compare sets the flags.
    const uint8_t m = gf.LoadSplatConstant(kAllOnes);
    // Locked so that the allocation of r and the source fetches below do not reuse it before the
    // conditional move reads it.
    gf.LockRegister(m);
    const uint8_t r = gf.AllocateRegister(node, 0, kNone, 0, kNoExclusions, kNone, kNone);
    // XOR changes the flags, so the clearing must come before CMP; moved between CMP and the
    // conditional move it would decide the result.
    e.XOR(this->Gpr32(r), this->Gpr32(r));
    const uint8_t a = GetSourceGeneralRegister(node, 1);
    COperand* b = CompareOperand(node, 2);
    // Nothing that alters the flags may be emitted between this compare and the CMOVcc below; that
    // is why both operands are fetched beforehand.
    e.CMP(this->Gpr32(a), b);
    EmitKindOp(node->kind, this->Gpr32(r), this->Gpr32(m));
    return 1;
}

// The result register starts as operand 1 and is replaced by operand 2 under the condition of the
// node's kind. For min(7, 4), r holds 7, the compare finds 4 below it and the move puts 4 in r;
// for min(4, 7) r stays 4.
template <int Level>
int32_t CodeGeneratorScalar<Level>::EmitIntegerMinMax(ExpressionQuad* node) {
    if constexpr (Level == 2) {
        return Base::EmitIntegerMinMax(node);
    } else {
        IEncoder& e = *this->encoder;
        const uint8_t a = GetSourceGeneralRegister(node, 1);
        COperand* s = CompareOperand(node, 2);
        const uint8_t r = this->generalFile.AcquireRegister(a, node, 0, false, nullptr, false);
        // r becomes s when s is below (min) or above (max) r.
        e.CMP(s, this->Gpr32(r));
        EmitKindOp(node->kind, this->Gpr32(r), s);
        return 1;
    }
}

// Selects without a branch: the result starts as operand 2, the value for a nonzero condition, and
// is overwritten with operand 3 if the condition is zero. Any set bit counts as true, so a
// condition of 1 selects like 0xFFFFFFFF.
template <int Level>
int32_t CodeGeneratorScalar<Level>::EmitConditionalMove(ExpressionQuad* node) {
    if constexpr (Level == 2) {
        // The generic body compares the condition as a 128-bit operand: it is brought into a
        // vector register first, where a 32-bit element of context memory would not do.
        GetSourceVectorRegister(node, 1);
        return Base::EmitConditionalMove(node);
    } else {
        IEncoder& e = *this->encoder;
        const uint8_t c = GetSourceGeneralRegister(node, 1);
        const uint8_t t = GetSourceGeneralRegister(node, 2);
        COperand* f = CompareOperand(node, 3);
        // Acquired before TEST, so that whatever the allocator emits to make room cannot come
        // between the flags and the CMOVZ.
        const uint8_t r = this->generalFile.AcquireRegister(t, node, 0, false, nullptr, false);
        (e.TEST)(this->Gpr32(c), this->Gpr32(c));
        // CMOVZ accepts a register or memory but no immediate, hence the operand from
        // CompareOperand.
        e.CMOVZ(this->Gpr32(r), f);
        return 1;
    }
}

// ---------------------------------------------------------------- bit counts and reversal

template <int Level>
int32_t CodeGeneratorScalar<Level>::EmitBitCount(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& gf = this->generalFile;
    const uint8_t a = GetSourceGeneralRegister(node, 1);
    // The count replaces its input in v, so v is acquired for the node instead of working in the
    // source's register directly.
    const uint8_t v = gf.AcquireRegister(a, node, 0, false, nullptr, false);
    if constexpr (Level == 3) {
        EmitKindOp(60, this->Gpr32(v), this->Gpr32(v));
    } else {
        // The counting sequence needs one scratch register; it is released as soon as the sequence
        // is emitted, while v keeps the count.
        const uint8_t s = this->TakeTemporary(gf);
        this->EmitBitCountSequence(v, s);
        gf.UnlockRegister(s);
        // The count also in a vector register, where a float consumer takes it.
        const uint8_t x = this->vectorFile.AllocateRegister(node, 0, kNone, 1, kNoExclusions, kNone, kNone);
        e.MOVD(this->Xmm(x), this->Gpr32(v));
    }
    return 1;
}

// Reverses in place in v with one scratch register, then copies the result to a vector register,
// so the value is available in both files. The vector copy is recorded under index 1, beside the
// general one under index 0.
template <int Level>
int32_t CodeGeneratorScalar<Level>::EmitBitReverse(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& gf = this->generalFile;
    const uint8_t a = GetSourceGeneralRegister(node, 1);
    const uint8_t v = gf.AcquireRegister(a, node, 0, false, nullptr, false);
    const uint8_t s = this->TakeTemporary(gf);
    EmitBitReverseCore(v, s);
    gf.UnlockRegister(s);
    const uint8_t x = this->vectorFile.AllocateRegister(node, 0, kNone, 1, kNoExclusions, kNone, kNone);
    e.MOVD(this->Xmm(x), this->Gpr32(v));
    return 1;
}

// Swaps ever larger neighbours: bits, pairs, nibbles, bytes, then halves. Each stage leaves its
// result in the other register, s or v in turn, which saves a move, and the last one ends in v.
// Input 0x00000001 passes through 0x00000002, 0x00000008, 0x00000080 and 0x00008000 to 0x80000000.
template <int Level>
void CodeGeneratorScalar<Level>::EmitBitReverseCore(uint8_t v, uint8_t s) {
    IEncoder& e = *this->encoder;
    COperand* V = this->Gpr32(v);
    COperand* S = this->Gpr32(s);
    const auto imm8 = [&](int32_t x) { return e.MakeImmediate8(x); };
    const auto imm32 = [&](uint32_t x) { return e.MakeImmediate32(static_cast<int32_t>(x)); };
    // Neighbouring bits, into s.
    e.MOV(S, V);
    // The upper bit of each pair is shifted down and then masked, the lower one masked and then
    // moved up. One mask serves both halves, and no bit crosses into a neighbouring pair. The
    // later stages repeat this with wider fields.
    e.SHR(S, imm8(1));
    e.AND(S, imm32(0x55555555u));
    e.AND(V, imm32(0x55555555u));
    // Adding V to itself is a left shift by one; the mask above has cleared the bits that would
    // otherwise run into the next pair.
    e.ADD(V, V);
    e.OR(S, V);
    // Bit pairs, into v.
    e.MOV(V, S);
    e.SHR(V, imm8(2));
    e.AND(V, imm32(0x33333333u));
    e.AND(S, imm32(0x33333333u));
    e.SHL(S, imm8(2));
    e.OR(V, S);
    // Nibbles, into s.
    e.MOV(S, V);
    e.SHR(S, imm8(4));
    e.AND(S, imm32(0x0F0F0F0Fu));
    e.AND(V, imm32(0x0F0F0F0Fu));
    e.SHL(V, imm8(4));
    e.OR(S, V);
    // Bytes, into v.
    e.MOV(V, S);
    e.SHR(V, imm8(8));
    e.AND(V, imm32(0x00FF00FFu));
    e.AND(S, imm32(0x00FF00FFu));
    e.SHL(S, imm8(8));
    e.OR(V, S);
    // Halves.
    e.ROL(V, imm8(16));
}

// ---------------------------------------------------------------- rsq

template <int Level>
int32_t CodeGeneratorScalar<Level>::EmitReciprocalSquareRoot(ExpressionQuad* node) {
    if constexpr (Level == 2) {
        return Base::EmitReciprocalSquareRoot(node);
    } else {
        IEncoder& e = *this->encoder;
        CRegisterFile& vf = this->vectorFile;
        // Decides at compile time whether the branches are emitted; without them `done` is still
        // bound but nothing jumps to it.
        const bool checks = !this->SkipsSpecialCases();
        const uint8_t a = GetSourceVectorRegister(node, 1);
        // The refinement overwrites x, so it works on a copy that may be written and leaves the
        // operand's value for its other consumers.
        const uint8_t x = this->WritableCopy(node, 1, a);
        const uint8_t y = vf.AllocateRegister(node, 0, kNone, 0, kNoExclusions, kNone, kNone);
        // y begins as x, not as an estimate, so the jump for 1.0 below already finds the result in
        // y.
        e.MOVAPS(this->Xmm(y), this->Xmm(x));
        const uint32_t done = this->NewLabel();
        const uint8_t g = this->TakeTemporary(this->generalFile);
        const uint8_t t1 = this->TakeTemporary(vf);
        const uint8_t t2 = this->TakeTemporary(vf);
        // Both paths meet at `done` with the same registers: the constants are fetched first.
        COperand* h = this->GetSplatConstantOperand(kHalf, 32);
        COperand* t = this->GetSplatConstantOperand(kThree, 32);
        COperand* G = this->Gpr32(g);
        if (checks) {
            // x exactly 1.0: the result is x.
            e.MOVD(G, this->Xmm(x));
            e.CMP(G, e.MakeImmediate32(static_cast<int32_t>(kOne)));
            e.JZ(e.MakeJumpTarget(done));
        }
        // Replaces y by the processor's approximate reciprocal square root; x keeps the input for
        // the step below.
        EmitKindOp(51, this->Xmm(y), this->Xmm(y));
        if (checks) {
            // Estimates of +inf (x = +0), -inf (x = -0) and +0 (x = +inf) are the result.
            e.MOVD(G, this->Xmm(y));
            // The step would ruin these values: for x = +0 it multiplies 0 by +inf, and for x =
            // +inf it multiplies +inf by 0, and both give NaN. A NaN estimate matches none of the
            // compares and passes through the step as NaN.
            e.CMP(G, e.MakeImmediate32(static_cast<int32_t>(kPlusInfinity)));
            e.JZ(e.MakeJumpTarget(done));
            e.CMP(G, e.MakeImmediate32(static_cast<int32_t>(kMinusInfinity)));
            e.JZ(e.MakeJumpTarget(done));
            e.CMP(G, e.MakeImmediate8(0));
            e.JZ(e.MakeJumpTarget(done));
        }
        // y1 = 0.5 y0 (3 - x y0^2).
        e.MOVAPS(this->Xmm(t1), this->Xmm(y));
        // x becomes x y0 and then t1 becomes y0 (x y0). With x = 4 and y0 = 0.49, x is 1.96 and t1
        // 0.9604; 3 - t1 is 2.0396, and 0.245 x 2.0396 gives about 0.4997, close to the exact 0.5.
        e.MULSS(this->Xmm(x), this->Xmm(t1));
        e.MULSS(this->Xmm(t1), this->Xmm(x));
        // The constant may be a register or a 32-bit memory operand. MOVSS reads just four bytes
        // from memory, where MOVAPS would need 16 aligned ones. t2 is a copy because SUBSS
        // overwrites its destination.
        if (WGFShaderCompilerEncoder::OperandIsRegister(t))
            e.MOVAPS(this->Xmm(t2), t);
        else
            e.MOVSS(this->Xmm(t2), t);
        e.SUBSS(this->Xmm(t2), this->Xmm(t1));
        e.MULSS(this->Xmm(y), h);
        e.MULSS(this->Xmm(y), this->Xmm(t2));
        this->BindLabel(done);
        vf.UnlockRegister(t1);
        vf.UnlockRegister(t2);
        this->generalFile.UnlockRegister(g);
        return 1;
    }
}

// ---------------------------------------------------------------- resource queries

template <int Level>
uint8_t CodeGeneratorScalar<Level>::LoadDescriptorPointer(ExpressionQuad* node, int32_t entry, int32_t slot) {
    // The scaled index is a register only for some entries; kNone means there is none to release.
    // The returned register stays locked, so the caller has to unlock it, and the pointer may be
    // null, which both callers test before reading through it.
    const uint8_t scaled = this->ScaledIndex(node, entry, slot);
    const uint8_t p = this->TakeTemporary(this->generalFile);
    this->encoder->MOV(this->Gpr64(p), this->IndexedSlotOperand(node, entry, slot, scaled, 0, 64));
    if (scaled != kNone) this->generalFile.UnlockRegister(scaled);
    return p;
}

template <int Level>
int32_t CodeGeneratorScalar<Level>::EmitKind29(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& gf = this->generalFile;
    CRegisterFile& vf = this->vectorFile;
    // The query word packs the component in its low 16 bits and the return type in the high 16:
    // 0x00020001 asks for component 1 as return type 2.
    const uint32_t query = node->operands[3].value.lanes[0];
    const uint32_t c = query & 0xFFFF;
    const uint32_t returnType = query >> 16;
    const uint32_t dimension = node->operands[4].value.lanes[0];
    const uint32_t key = node->operands[5].value.lanes[0];
    // Unordered access views and other resources have their descriptors in different context
    // slots.
    const int32_t slot = OperandKeyType(key) == OPERAND_TYPE_UNORDERED_ACCESS_VIEW ? 29 : 8;
    // How many leading components are true sizes for this dimension. It matters only for return
    // type 1, which takes the reciprocal of sizes but not of array or level counts.
    uint32_t sizes = 0;
    switch (dimension) {
        case 2: case 7: sizes = 1; break;
        case 5: sizes = 3; break;
        case 3: case 4: case 6: case 8: case 9: case 10: sizes = 2; break;
        default: break;
    }
    const auto in = [&](std::initializer_list<uint32_t> set) {
        for (uint32_t d : set)
            if (d == dimension) return true;
        return false;
    };
    // The defaults, offset 0 without a mip check, read the array size. Component 2 of dimensions
    // 8, 9 and 10 relies on them, as no branch below changes anything for it.
    int32_t offset = 0;
    bool mipCheck = false, zero = false;
    // Sizes differ per mip level and so set mipCheck; the array size and the level count do not,
    // and for them operand 1 is not read. `zero` marks components known at compile time to be 0,
    // which need no descriptor access.
    switch (c) {
        case 0: offset = 8, mipCheck = true; break;
        case 1:
            if (dimension == 2) zero = true;
            else if (dimension == 7) offset = 0;
            else if (in({3, 4, 5, 6, 8, 9, 10})) offset = 12, mipCheck = true;
            break;
        case 2:
            if (in({2, 3, 4, 6, 7})) zero = true;
            else if (dimension == 5) offset = 16, mipCheck = true;
            break;
        case 3: offset = kLevelCountOffset; break;
        default: break;
    }

    uint8_t r = kNone;
    if (!zero) {
        // Every register is taken before the first branch, so both paths leave the files alike.
        uint8_t m = kNone;
        if (mipCheck) {
            // The level is copied to a temporary because the address computation below shifts it
            // in place.
            m = this->TakeTemporary(gf);
            e.MOV(this->Gpr32(m), this->Gpr32(GetSourceGeneralRegister(node, 1)));
        }
        const uint8_t p = LoadDescriptorPointer(node, 2, slot);
        r = gf.AllocateRegister(nullptr, 0, kNone, 0, kNoExclusions, kNone, kNone);
        const uint32_t zeroLabel = this->NewLabel(), end = this->NewLabel();
        (e.TEST)(this->Gpr64(p), this->Gpr64(p));
        e.JZ(e.MakeJumpTarget(zeroLabel));
        if (mipCheck) {
            COperand* M = this->Gpr32(m);
            // Signed compares: a negative level leaves at the first jump, a level equal to or
            // above the count at the second. With 3 levels, 0 to 2 go on.
            e.CMP(M, e.MakeImmediate8(0));
            e.JL(e.MakeJumpTarget(zeroLabel));
            e.CMP(M, e.MakeBaseMemory(p, kLevelCountOffset, 32));
            e.JNL(e.MakeJumpTarget(zeroLabel));
            // Levels are 64 bytes apart, so the level times 64 is added to the pointer. Level 2
            // adds 128, and its width is read at byte 136 of the descriptor.
            e.SHL(M, e.MakeImmediate8(6));
            // The 64-bit add is valid because a 32-bit write clears the upper half of m, and
            // negative levels have already branched away.
            e.ADD(this->Gpr64(p), this->Gpr64(m));
        }
        e.MOV(this->Gpr32(r), e.MakeBaseMemory(p, offset, 32));
        e.JMP(e.MakeJumpTarget(end));
        this->BindLabel(zeroLabel);
        e.XOR(this->Gpr32(r), this->Gpr32(r));
        this->BindLabel(end);
        gf.UnlockRegister(p);
        if (m != kNone) gf.UnlockRegister(m);
    }
    switch (returnType) {
        case 0:
        case 1: {
            const uint8_t x = this->TakeTemporary(vf);
            // A component known to be 0 has no general register to convert, so x is cleared
            // directly.
            if (zero)
                e.XORPS(this->Xmm(x), this->Xmm(x));
            else
                e.CVTSI2SS(this->Xmm(x), this->Gpr32(r));
            // The reciprocal applies to sizes only: a width of 256 gives 0.00390625, while an
            // array size of 6 stays 6.0. A size of 0, as from a null descriptor, gives +inf.
            // Components marked `zero` have c at or above sizes and do not reach the division.
            if (returnType == 1 && c < sizes) {
                const uint8_t y = vf.AllocateRegister(node, 0, kNone, 0, kNoExclusions, kNone, kNone);
                COperand* one = this->GetSplatConstantOperand(kOne, 32);
                if (WGFShaderCompilerEncoder::OperandIsRegister(one))
                    e.MOVAPS(this->Xmm(y), one);
                else
                    e.MOVSS(this->Xmm(y), one);
                e.DIVSS(this->Xmm(y), this->Xmm(x));
                vf.UnlockRegister(x);
            } else {
                // Without a division x itself becomes the node's result; in the other branch it
                // was only the divisor and is released.
                vf.BindRegister(x, node, 0, 0);
            }
            if (r != kNone) gf.UnlockRegister(r);
            break;
        }
        case 2:
            // r is missing only when the component is known to be 0; an integer result still needs
            // a register holding that 0.
            if (r == kNone) {
                r = gf.AllocateRegister(nullptr, 0, kNone, 0, kNoExclusions, kNone, kNone);
                e.XOR(this->Gpr32(r), this->Gpr32(r));
            }
            gf.BindRegister(r, node, 0, 0);
            break;
        // Other return types give the node no register; only the one taken for the value is
        // released.
        default:
            if (r != kNone) gf.UnlockRegister(r);
            break;
    }
    return 1;
}

// Follows the pattern of EmitKind29 with a smaller set of cases: one descriptor field, no mip
// level and no reciprocal. Its return types are numbered differently: 1 is the integer form here,
// where EmitKind29 uses 2.
template <int Level>
int32_t CodeGeneratorScalar<Level>::EmitKind135(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& gf = this->generalFile;
    const uint32_t query = node->operands[2].value.lanes[0];
    const uint32_t c = query & 0xFFFF;
    const uint32_t returnType = query >> 16;
    uint8_t s = kNone;
    // Only component 0 touches the descriptor. For the others s stays kNone, and the return type
    // branches below produce the 0 themselves.
    if (c == 0) {
        const uint8_t p = LoadDescriptorPointer(node, 1, 8);
        // s is taken before the first emitted branch, so the null and the normal path arrive at
        // `end` with the count or 0 in the same register.
        s = gf.AllocateRegister(nullptr, 0, kNone, 0, kNoExclusions, kNone, kNone);
        const uint32_t zeroLabel = this->NewLabel(), end = this->NewLabel();
        (e.TEST)(this->Gpr64(p), this->Gpr64(p));
        e.JZ(e.MakeJumpTarget(zeroLabel));
        e.MOV(this->Gpr32(s), e.MakeBaseMemory(p, kSampleCountOffset, 32));
        e.JMP(e.MakeJumpTarget(end));
        this->BindLabel(zeroLabel);
        e.XOR(this->Gpr32(s), this->Gpr32(s));
        this->BindLabel(end);
        gf.UnlockRegister(p);
    }
    if (returnType == 0) {
        const uint8_t x = this->vectorFile.AllocateRegister(node, 0, kNone, 0, kNoExclusions, kNone, kNone);
        if (c == 0)
            e.CVTSI2SS(this->Xmm(x), this->Gpr32(s));
        else
            e.XORPS(this->Xmm(x), this->Xmm(x));
        if (s != kNone) gf.UnlockRegister(s);
    } else if (returnType == 1) {
        // An integer 0 for components other than the first, which loaded nothing above.
        if (s == kNone) {
            s = gf.AllocateRegister(nullptr, 0, kNone, 0, kNoExclusions, kNone, kNone);
            e.XOR(this->Gpr32(s), this->Gpr32(s));
        }
        gf.BindRegister(s, node, 0, 0);
    } else if (s != kNone) {
        gf.UnlockRegister(s);
    }
    return 1;
}

// ---------------------------------------------------------------- transposed raw loads

template <int Level>
int32_t CodeGeneratorScalar<Level>::EmitTransposedRawLoad(ExpressionQuad* node) {
    // Level 1 has no form of this load, so the node is rejected there instead of emitting code.
    if constexpr (Level == 1) {
        return this->RejectNode(node);
    } else {
        IEncoder& e = *this->encoder;
        const bool dbl = node->kind == 189;
        const int32_t k = static_cast<int32_t>(OperandKeyIndex(node->operands[1].value.lanes[0]));
        const int32_t f = static_cast<int32_t>(node->operands[3].value.lanes[0]);
        // The index is fetched first, then b is taken as a temporary, so the base pointer loaded
        // below cannot overwrite the index.
        const uint8_t i = GetSourceGeneralRegister(node, 2);
        const uint8_t b = this->TakeTemporary(this->generalFile);
        const uint8_t x = this->vectorFile.AllocateRegister(node, 0, kNone, 0, kNoExclusions, kNone, kNone);
        e.MOV(this->Gpr64(b), this->GetContextSlot35Operand(k));
        // The displacement is 4 x f bytes, since the vector width is 1 in this layout: f = 3 reads
        // at byte 12 past the indexed address. Kind 189 reads 64 bits there, kind 134 reads 32.
        COperand* address = e.MakeMemory(0, i, b, 4 * f * GetVectorWidth(), dbl ? 64 : 32);
        if (dbl)
            e.MOVSD_XMM(this->Xmm(x), address);
        else
            e.MOVSS(this->Xmm(x), address);
        this->generalFile.UnlockRegister(b);
        return 1;
    }
}

// The header declares the class templates extern, so their member bodies have to be instantiated
// where they are defined. A new member defined in this file needs a line here, or its uses
// elsewhere fail to link.
#define KF_INSTANTIATE(L)                                                                      \
    template int32_t CodeGeneratorScalar<L>::EmitShift(ExpressionQuad*);                       \
    template int32_t CodeGeneratorScalar<L>::EmitIntegerBitwise(ExpressionQuad*);              \
    template int32_t CodeGeneratorScalar<L>::EmitIntegerMultiply(ExpressionQuad*);             \
    template int32_t CodeGeneratorScalar<L>::EmitWideMultiply(ExpressionQuad*);                \
    template int32_t CodeGeneratorScalar<L>::EmitIntegerDivide(ExpressionQuad*);               \
    template COperand* CodeGeneratorScalar<L>::CompareOperand(ExpressionQuad*, int32_t);       \
    template int32_t CodeGeneratorScalar<L>::EmitIntegerCompare(ExpressionQuad*);              \
    template int32_t CodeGeneratorScalar<L>::EmitIntegerMinMax(ExpressionQuad*);               \
    template int32_t CodeGeneratorScalar<L>::EmitConditionalMove(ExpressionQuad*);             \
    template int32_t CodeGeneratorScalar<L>::EmitBitCount(ExpressionQuad*);                    \
    template int32_t CodeGeneratorScalar<L>::EmitBitReverse(ExpressionQuad*);                  \
    template void CodeGeneratorScalar<L>::EmitBitReverseCore(uint8_t, uint8_t);                \
    template int32_t CodeGeneratorScalar<L>::EmitReciprocalSquareRoot(ExpressionQuad*);        \
    template uint8_t CodeGeneratorScalar<L>::LoadDescriptorPointer(ExpressionQuad*, int32_t, int32_t); \
    template int32_t CodeGeneratorScalar<L>::EmitKind29(ExpressionQuad*);                      \
    template int32_t CodeGeneratorScalar<L>::EmitKind135(ExpressionQuad*);                     \
    template int32_t CodeGeneratorScalar<L>::EmitTransposedRawLoad(ExpressionQuad*);
// One set of bodies per CPU level, matching the three extern declarations in the header; the `if
// constexpr` branches are resolved separately in each.
KF_INSTANTIATE(1)
KF_INSTANTIATE(2)
KF_INSTANTIATE(3)
#undef KF_INSTANTIATE

}  // namespace WGFShaderCompiler
