// CodeGeneratorPacked: integer work that has no packed instruction at every level or lives in
// general registers (vector and per-component shifts, the builder's index arithmetic, bitwise
// and add forms, the two-result multiply and divide pairs, count bits) and the resource queries
// "resinfo" and "sampleinfo".
//
// Per-component work moves one component at a time into a general register (MOVD, PEXTRD from
// level 2; level 1 shuffles a copy so the source stays whole) and the results back: PINSRD from
// level 2, four registers joined by unpacks at level 1, and a lone component placed by a shift.
#include <bit>

#include "framework/kernforge/jit/codegen/CodeGeneratorPacked.h"

#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/codegen/ComponentMask.h"
#include "framework/kernforge/jit/codegen/InstructionIds.h"
#include "framework/kernforge/jit/codegen/MultiplyPlanner.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/dag/ExpressionQuadPacked.h"

namespace WGFShaderCompiler {

using WGFShaderCompilerEncoder::COperand;
using WGFShaderCompilerEncoder::IEncoder;
namespace Id = InstructionId;

namespace {

// The one-operand multiply and divide take eax and leave their two results in eax and edx, and a
// shift by a register takes its count from cl, so these three numbers are fixed by the instruction
// set.
constexpr uint8_t kRax = 0, kRcx = 1, kRdx = 2;

// A pair node (83, 86, 89 or 92) is read through separate user nodes: its kind plus 1 names the
// low half or quotient, its kind plus 2 the high half or remainder. The emitters scan the users
// with these two tests and skip a half that nobody reads.
bool IsFirstResultKind(int32_t kind) { return kind == 84 || kind == 87 || kind == 90 || kind == 93; }
bool IsSecondResultKind(int32_t kind) { return kind == 85 || kind == 88 || kind == 91 || kind == 94; }

bool Selected(uint8_t mask, int32_t c) { return ((mask >> c) & 1) != 0; }

// The selector of a general-register result: the node's one component, x for any other mask.
int32_t GeneralSelector(uint8_t mask) {
    // Selector 1 is x. Selector 5 is what vector results are bound with in this code, so it cannot
    // stand for one general register and is replaced.
    const int32_t s = ComponentMask::GetSelector(mask);
    return s == 5 || mask == 0 ? 1 : s;
}

}  // namespace

// ---------------------------------------------------------------- results put together by component

template <int Level>
typename CodeGeneratorPacked<Level>::LaneParts CodeGeneratorPacked<Level>::BeginLanes(uint8_t target, uint8_t mask) {
    // At level 1 all four part registers are taken even when only two components are selected,
    // because FinishLanes joins all four. With an empty mask nothing is taken, and FinishLanes
    // then emits nothing.
    LaneParts lanes;
    lanes.target = target;
    lanes.mask = static_cast<uint8_t>(mask & 0xF);
    if (Level == 1 && std::popcount(lanes.mask) > 1)
        for (uint8_t& p : lanes.parts) p = this->TakeTemporary(this->vectorFile);
    return lanes;
}

// Stores one component's result. The target may also be the register the components are read from,
// provided component i is read before it is put: PINSRD changes lane i alone, and level 1 leaves
// the target untouched until FinishLanes. A lone component goes to lane 0 and clears the rest,
// which is harmless because no further component is read.
template <int Level>
void CodeGeneratorPacked<Level>::PutLane(LaneParts& lanes, int32_t i, uint8_t general) {
    IEncoder& e = *this->encoder;
    if (std::popcount(lanes.mask) == 1)
        e.MOVD(this->Xmm(lanes.target), this->Gpr32(general));
    else if constexpr (Level >= 2)
        e.PINSRD(this->Xmm(lanes.target), this->Gpr32(general), e.MakeImmediate8(static_cast<int8_t>(i)));
    else
        e.MOVD(this->Xmm(lanes.parts[i]), this->Gpr32(general));
}

// Completes what PutLane began, so the target holds its final value only after this call, and any
// fix-up by lane position has to come later.
template <int Level>
void CodeGeneratorPacked<Level>::FinishLanes(LaneParts& lanes) {
    IEncoder& e = *this->encoder;
    if (std::popcount(lanes.mask) == 1) {
        // The lone component sits in lane 0. For mask 4 the lowest set bit is 2, so it moves from
        // lane 0 to lane 2, with the other lanes zero.
        this->ShiftToElementSize(this->Xmm(lanes.target), 0, std::countr_zero(lanes.mask));
    } else if (Level == 1 && lanes.mask != 0) {
        COperand* p[4];
        for (int32_t i = 0; i < 4; ++i) p[i] = this->Xmm(lanes.parts[i]);
        // The unpacks give (x, y) in p[0] and (z, w) in p[2], and MOVLHPS puts the second pair
        // above the first. Parts of unselected components carry arbitrary values into their lanes.
        e.UNPCKLPS(p[0], p[1]);
        e.UNPCKLPS(p[2], p[3]);
        e.MOVLHPS(p[0], p[2]);
        e.MOVAPS(this->Xmm(lanes.target), p[0]);
        for (uint8_t r : lanes.parts) this->vectorFile.UnlockRegister(r);
    }
}

// ---------------------------------------------------------------- shifts and bitwise forms

template <int Level>
int32_t CodeGeneratorPacked<Level>::EmitShift(ExpressionQuad* node) {
    // Kind 73 shifts one component in a general register; the other kinds shift a whole vector by
    // a single count.
    IEncoder& e = *this->encoder;
    CRegisterFile& gf = this->generalFile;
    CRegisterFile& vf = this->vectorFile;
    const int32_t kind = node->kind;
    const bool literal = node->operands[2].node == nullptr && Base::IsLiteralEntry(node, 2);
    // The count is reduced modulo 32 here, so 33 becomes 1. A packed shift does not do this
    // itself: a count above 31 would clear the lanes, or fill them with the sign.
    const uint32_t count = literal ? Base::LiteralWord(node->operands[2].value, 0) & 31 : 0;
    if (kind == 73) {
        const int32_t selector = GeneralSelector(node->GetMask());
        if (literal) {
            const uint8_t a = GetSourceGeneralRegister(node, 1);
            const uint8_t r = gf.AcquireRegister(a, node, selector, false, nullptr, false);
            EmitKindImmediate(73, this->Gpr32(r), e.MakeImmediate8(static_cast<int8_t>(count)));
            return 1;
        }
        // The count is moved to rcx before operand 1 is looked up, so operand 1's register is
        // chosen with rcx already claimed.
        const uint8_t c = GetSourceGeneralRegister(node, 2);
        if (c != kRcx) {
            this->ClaimGeneral(kRcx);
            e.MOV(this->Gpr32(kRcx), this->Gpr32(c));
        }
        const uint8_t a = GetSourceGeneralRegister(node, 1);
        const uint8_t r = gf.AcquireRegister(a, node, selector, false, nullptr, false);
        // No masking is needed on this path: a 32-bit shift by cl uses only the low five bits of
        // the count.
        this->EmitBranchOrShiftById(Id::SHL, this->Gpr32(r));
        return 1;
    }
    // Kinds 65-67: every component by component x of the count, modulo 32.
    if (literal) {
        const uint8_t s = GetSourceVectorRegister(node, 1);
        const uint8_t r = vf.AcquireRegister(s, node, 5, false, nullptr, false);
        EmitKindImmediate(kind, this->Xmm(r), e.MakeImmediate8(static_cast<int8_t>(count)));
        return 1;
    }
    const uint8_t c0 = GetSourceVectorRegister(node, 2);
    const uint8_t s = GetSourceVectorRegister(node, 1);
    uint8_t c;
    // The count is masked in place below. If it shares its register with the value being shifted,
    // masking would destroy that value, so it is copied first.
    if (c0 == s) {
        c = this->TakeTemporary(vf);
        e.MOVAPS(this->Xmm(c), this->Xmm(c0));
    } else {
        c = vf.AcquireRegister(c0, nullptr, 0, false, nullptr, false);
    }
    const uint8_t r = vf.AcquireRegister(s, node, 5, false, nullptr, false);
    // A packed shift reads the low 64 bits of the count register as one number, so y must be
    // cleared as well as x reduced. With a count of (33, 7, 0, 0) the y lane would make the number
    // huge and wipe the result; after the PAND it is 1.
    const uint32_t lanes[4] = {31, 0, 0, 0};
    e.PAND(this->Xmm(c), this->GetConstantOperand(lanes, 128));
    EmitKindOp(kind, this->Xmm(r), this->Xmm(c));
    vf.UnlockRegister(c);
    return 1;
}

// Kinds 71 (add) and 72 (and) work on one component in a general register, where operand 2 may be
// an immediate. The remaining kinds work on whole vectors. In both cases the result overwrites a
// register holding operand 1, as the two-operand instructions require.
template <int Level>
int32_t CodeGeneratorPacked<Level>::EmitIntegerBitwise(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    const int32_t kind = node->kind;
    if (kind == 71 || kind == 72) {
        const uint8_t a = GetSourceGeneralRegister(node, 1);
        COperand* b = GetSourceAddressOperand(node, 2);
        const uint8_t r =
            this->generalFile.AcquireRegister(a, node, GeneralSelector(node->GetMask()), false, nullptr, false);
        if (b->IsImmediate()) {
            // Adding 0 leaves the value: the result is operand 1's register.
            if (!(kind == 71 && OperandImmediateValue(b) == 0)) EmitKindImmediate(kind, this->Gpr32(r), b);
        } else if (kind == 71) {
            e.ADD(this->Gpr32(r), b);
        } else {
            e.AND(this->Gpr32(r), b);
        }
        return 1;
    }
    // 59 and, 69 or, 70 xor, 82 iadd; 74 and 75 are the builder's add and and, on vectors here.
    const uint8_t v = GetSourceVectorRegister(node, 1);
    COperand* s = this->PrepareSourceRegister(node, 2);
    const uint8_t r = this->vectorFile.AcquireRegister(v, node, 5, false, nullptr, false);
    const int32_t selected = kind == 74 ? 82 : kind == 75 ? 59 : kind;
    EmitKindOp(selected, this->Xmm(r), s, 0);
    return 1;
}

// Shifts each component by its own count, in one of three ways: one packed shift if the selected
// literal counts agree, an immediate shift per component if they differ, and a shift by cl per
// component if the counts are in a register.
template <int Level>
int32_t CodeGeneratorPacked<Level>::EmitVariableShift(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    const int32_t kind = node->kind;
    // byCount is the whole-vector kind used when one count serves all components; id is the
    // matching general-register instruction. Kind 76 shifts left, 77 right with zeros, and the
    // remaining kind right with the sign.
    const int32_t byCount = kind == 76 ? 65 : kind == 77 ? 67 : 66;
    const int32_t id = kind == 76 ? Id::SHL : kind == 77 ? Id::SHR : Id::SAR;
    const uint8_t mask = node->GetMask() & 0xF;
    const bool literal = node->operands[2].node == nullptr && Base::IsLiteralEntry(node, 2);
    uint32_t counts[4] = {};
    bool same = literal;
    int32_t first = -1;
    if (literal) {
        for (int32_t i = 0; i < 4; ++i) {
            counts[i] = Base::LiteralWord(node->operands[2].value, static_cast<uint32_t>(i)) & 31;
            // Unselected components have no say in the comparison. Counts (3, 9, 3, 0) under mask
            // xz (5) are the same, so one packed shift by 3 is enough.
            if (!Selected(mask, i)) continue;
            if (first == -1) first = i;
            same = same && counts[i] == counts[first];
        }
        if (same) {
            const uint8_t s = GetSourceVectorRegister(node, 1);
            const uint8_t r = vf.AcquireRegister(s, node, 5, false, nullptr, false);
            // first is still -1 only when the mask is empty, and then a shift by 0 stands in.
            EmitKindImmediate(byCount, this->Xmm(r),
                              e.MakeImmediate8(static_cast<int8_t>(first == -1 ? 0 : counts[first])));
            return 1;
        }
    }
    const uint8_t s = GetSourceVectorRegister(node, 1);
    uint8_t c = Base::kNoRegister;
    if (!literal) {
        const uint8_t c0 = GetSourceVectorRegister(node, 2);
        // As in EmitShift, a count register shared with the shifted value is copied before it is
        // masked.
        if (c0 == s) {
            c = this->TakeTemporary(vf);
            e.MOVAPS(this->Xmm(c), this->Xmm(c0));
        } else {
            c = vf.AcquireRegister(c0, nullptr, 0, false, nullptr, false);
        }
    }
    const uint8_t r = vf.AcquireRegister(s, node, 5, false, nullptr, false);
    if (!literal) {
        // Unlike EmitShift, every lane holds a count of its own, so all four are reduced modulo
        // 32.
        const uint32_t lanes[4] = {31, 31, 31, 31};
        e.PAND(this->Xmm(c), this->GetConstantOperand(lanes, 128));
        // rcx is claimed before the temporary g is taken, so that the value and its count do not
        // compete for one register.
        this->ClaimGeneral(kRcx);
    }
    const uint8_t g = this->TakeTemporary(this->generalFile);
    LaneParts lanes = BeginLanes(r, mask);
    for (int32_t i = 0; i < 4; ++i) {
        if (!Selected(mask, i)) continue;
        // r is both source and target. Reading component i before PutLane writes it keeps the
        // later components intact.
        ComponentToGeneral(g, r, i);
        if (literal) {
            this->EmitInstructionId(id, this->Gpr32(g), e.MakeImmediate8(static_cast<int8_t>(counts[i])));
        } else {
            ComponentToGeneral(kRcx, c, i);
            this->EmitBranchOrShiftById(id, this->Gpr32(g));
        }
        PutLane(lanes, i, g);
    }
    FinishLanes(lanes);
    return 1;
}

// Counts the set bits one component at a time, reading from and writing back to the same vector
// register. g carries the component in and its count out, and h is a second register for the
// sequence to work with. Only the selected components of the result have a meaning.
template <int Level>
int32_t CodeGeneratorPacked<Level>::EmitCountBits(ExpressionQuad* node) {
    const uint8_t mask = node->GetMask() & 0xF;
    const uint8_t s = GetSourceVectorRegister(node, 1);
    const uint8_t r = this->vectorFile.AcquireRegister(s, node, 5, false, nullptr, false);
    const uint8_t g = this->TakeTemporary(this->generalFile);
    const uint8_t h = this->TakeTemporary(this->generalFile);
    LaneParts lanes = BeginLanes(r, mask);
    for (int32_t i = 0; i < 4; ++i) {
        if (!Selected(mask, i)) continue;
        ComponentToGeneral(g, r, i);
        this->EmitBitCountSequence(g, h);
        PutLane(lanes, i, g);
    }
    FinishLanes(lanes);
    return 1;
}

// ---------------------------------------------------------------- two-result pairs

template <int Level>
int32_t CodeGeneratorPacked<Level>::EmitMultiplyPair(ExpressionQuad* node) {
    // From level 2 the packed products do the work. Level 1 tries two shortcuts for a literal
    // multiplier and otherwise falls back to the one-operand IMUL in EmitDividePair, which ends
    // the chain of calls between the multiply emitters.
    if constexpr (Level >= 2) {
        return EmitVectorMultiplyPair(node);
    } else {
        IEncoder& e = *this->encoder;
        CRegisterFile& vf = this->vectorFile;
        const uint8_t mask = node->GetMask() & 0xF;
        bool lo = false, hi = false;
        for (uint32_t i = 0; i < node->users.Count(); ++i) {
            lo = lo || IsFirstResultKind(node->users[i]->kind);
            hi = hi || IsSecondResultKind(node->users[i]->kind);
        }
        const LiteralValue& literal = node->operands[2].value;
        if (node->operands[2].node == nullptr && Base::IsLiteralEntry(node, 2)) {
            // Only selected components have to be 1; what the literal holds in the others is
            // ignored.
            bool ones = true;
            for (int32_t i = 0; i < 4; ++i)
                if (Selected(mask, i)) ones = ones && Base::LiteralWord(literal, static_cast<uint32_t>(i)) == 1;
            if (ones) {
                // x * 1: the low half is x, the high half its sign.
                const uint8_t r = vf.AcquireRegister(GetSourceVectorRegister(node, 1), node, 5, false, nullptr, false);
                if (hi) {
                    // If the low half is read too, the sign is made in a copy. Otherwise r itself
                    // becomes the high half and is bound again as result 1. For x = -5 the low
                    // half is 0xFFFFFFFB and the high half 0xFFFFFFFF.
                    uint8_t t = r;
                    if (lo) {
                        t = this->TakeTemporary(vf);
                        e.MOVAPS(this->Xmm(t), this->Xmm(r));
                    }
                    e.PSRAD(this->Xmm(t), e.MakeImmediate8(31));
                    vf.BindRegister(t, node, 5, 1);
                }
                return 1;
            }
            // The test wants exactly one user, of kind 84. With a second user, even one that also
            // reads the low half, the general path is taken.
            if (node->users.Count() == 1 && node->users[0]->kind == 84) {
                // The low result alone: each component through the multiplication planner.
                const uint8_t v = vf.AcquireRegister(GetSourceVectorRegister(node, 1), node, 5, false, nullptr, false);
                const uint8_t g = this->TakeTemporary(this->generalFile);
                const uint8_t t = this->TakeTemporary(this->generalFile);
                LaneParts lanes = BeginLanes(v, mask);
                for (int32_t i = 0; i < 4; ++i) {
                    if (!Selected(mask, i)) continue;
                    // When the planner finds no plan for m, a 0 clears the register, a 1 leaves
                    // the component as it was read, and anything else costs one multiply by an
                    // immediate.
                    const uint32_t m = Base::LiteralWord(literal, static_cast<uint32_t>(i));
                    ComponentToGeneral(g, v, i);
                    const MultiplyPlan plan = PlanConstantMultiply(m);
                    if (IsPlanPossible(plan))
                        EmitMultiplyPlan(e, plan, g, t, static_cast<int32_t>(m));
                    else if (m == 0)
                        e.XOR(this->Gpr32(g), this->Gpr32(g));
                    else if (m != 1)
                        EmitKindImmediate(83, this->Gpr32(g), e.MakeImmediate32(static_cast<int32_t>(m)));
                    PutLane(lanes, i, g);
                }
                FinishLanes(lanes);
                return 1;
            }
        }
        return EmitDividePair(node);
    }
}

// Handles the multiply kinds 83 and 86 as well as the divides 89 (unsigned) and 92 (signed), since
// all four take eax and a divisor or factor register and return their results in eax and edx. Each
// selected component passes through these registers in turn.
template <int Level>
int32_t CodeGeneratorPacked<Level>::EmitDividePair(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    const int32_t kind = node->kind;
    const bool div = kind == 89 || kind == 92;
    const uint8_t mask = node->GetMask() & 0xF;
    bool wantFirst = false, wantSecond = false;
    for (uint32_t i = 0; i < node->users.Count(); ++i) {
        wantFirst = wantFirst || IsFirstResultKind(node->users[i]->kind);
        wantSecond = wantSecond || IsSecondResultKind(node->users[i]->kind);
    }
    const bool literal = node->operands[2].node == nullptr && Base::IsLiteralEntry(node, 2);
    const LiteralValue& divisors = node->operands[2].value;

    const uint8_t a = GetSourceVectorRegister(node, 1);
    uint8_t y = Base::kNoRegister;  // the divisors, in a register this node may change
    if (!literal) {
        const uint8_t b = GetSourceVectorRegister(node, 2);
        // The divisors are altered below where they are zero, and x is overwritten by the first
        // results. When both operands share a register, the divisors therefore need a copy.
        if (b == a) {
            y = this->TakeTemporary(vf);
            e.MOVAPS(this->Xmm(y), this->Xmm(b));
        } else {
            y = vf.AcquireRegister(b, nullptr, 0, false, nullptr, false);
        }
    }
    // x supplies the first operand and also receives the first result, while the second result
    // needs a register of its own, bound as result 1 and allocated only if it is read.
    const uint8_t x = vf.AcquireRegister(a, node, 5, false, nullptr, false);
    const uint8_t h = wantSecond ? vf.AllocateRegister(node, 5, Base::kNoRegister, 1, kNoExclusions,
                                                       Base::kNoRegister, Base::kNoRegister)
                                 : Base::kNoRegister;
    // A zero divisor becomes 0xFFFFFFFF (no divide faults); its results are all ones below.
    uint8_t zero = Base::kNoRegister;
    uint32_t zeroLanes[4] = {};
    bool literalZero = false;
    if (div && !literal) {
        // zero ends as all ones in each lane whose divisor is 0. Divisors (0, 3) give zero =
        // (0xFFFFFFFF, 0), and the POR turns them into (0xFFFFFFFF, 3). The comparison must come
        // before the POR, which removes the zeros it looks for.
        zero = this->TakeTemporary(vf);
        e.PXOR(this->Xmm(zero), this->Xmm(zero));
        e.PCMPEQD(this->Xmm(zero), this->Xmm(y));
        e.POR(this->Xmm(y), this->Xmm(zero));
    } else if (div) {
        for (int32_t i = 0; i < 4; ++i) {
            // Literal divisors are known now, so the same mask is built as a constant, and the
            // final POR is emitted only if a selected divisor is 0.
            if (Selected(mask, i) && Base::LiteralWord(divisors, static_cast<uint32_t>(i)) == 0) {
                zeroLanes[i] = 0xFFFFFFFFu;
                literalZero = true;
            }
        }
    }
    // Both registers are overwritten for every component. Claiming them before d is taken keeps
    // the divisor out of them.
    this->ClaimGeneral(kRax);
    this->ClaimGeneral(kRdx);
    const uint8_t d = this->TakeTemporary(this->generalFile);
    COperand* eax = this->Gpr32(kRax);
    COperand* edx = this->Gpr32(kRdx);
    COperand* divisor = this->Gpr32(d);
    // A half that is not read gets an empty mask, which makes its FinishLanes emit nothing; the
    // target passed for it is then only a placeholder.
    LaneParts first = BeginLanes(x, wantFirst ? mask : 0);
    LaneParts second = BeginLanes(wantSecond ? h : x, wantSecond ? mask : 0);
    for (int32_t i = 0; i < 4; ++i) {
        if (!Selected(mask, i)) continue;
        ComponentToGeneral(kRax, x, i);
        uint32_t value = 0;
        if (literal) {
            value = Base::LiteralWord(divisors, static_cast<uint32_t>(i));
            if (div && value == 0) value = 0xFFFFFFFFu;
            // The one-operand multiply and divide forms accept no immediate, so a literal has to
            // go through a register.
            e.MOV(divisor, e.MakeImmediate32(static_cast<int32_t>(value)));
        } else {
            ComponentToGeneral(d, y, i);
        }
        switch (kind) {
            case 83: e.IMUL(divisor); break;
            case 86: e.MUL(divisor); break;
            case 89:
                // DIV divides the 64-bit value edx:eax. Without clearing edx, what the previous
                // component left there would be the upper half, giving a wrong quotient or a
                // divide fault.
                e.XOR(edx, edx);
                e.DIV(divisor);
                break;
            default:
                // A signed divide by -1 is a negation with remainder 0: IDIV would fault on
                // -2147483648 / -1 (and on a zero divisor made -1), NEG gives 0x80000000.
                if (literal && value == 0xFFFFFFFFu) {
                    e.NEG(eax);
                    e.XOR(edx, edx);
                } else if (literal) {
                    // CDQ copies the sign of eax through edx, as IDIV expects a signed 64-bit
                    // dividend. The quotient is truncated toward zero: -7 / 2 gives -3 with
                    // remainder -1.
                    e.CDQ();
                    e.IDIV(divisor);
                } else {
                    const uint32_t divide = this->NewLabel();
                    const uint32_t done = this->NewLabel();
                    // The 8-bit -1 is sign-extended by CMP, so it matches 0xFFFFFFFF. The labels
                    // are created anew for each component because this sequence is emitted once
                    // per component.
                    e.CMP(divisor, e.MakeImmediate8(-1));
                    e.JNZ(e.MakeJumpTarget(divide));
                    e.NEG(eax);
                    e.XOR(edx, edx);
                    e.JMP(e.MakeJumpTarget(done));
                    this->BindLabel(divide);
                    e.CDQ();
                    e.IDIV(divisor);
                    this->BindLabel(done);
                }
                break;
        }
        if (wantFirst) PutLane(first, i, kRax);
        if (wantSecond) PutLane(second, i, kRdx);
    }
    FinishLanes(first);
    FinishLanes(second);
    // This must follow FinishLanes, when the results are in their final lanes. OR with all ones
    // replaces whatever the substituted divisor produced, and OR with 0 keeps the other lanes.
    if (zero != Base::kNoRegister) {
        if (wantFirst) e.POR(this->Xmm(x), this->Xmm(zero));
        if (wantSecond) e.POR(this->Xmm(h), this->Xmm(zero));
    } else if (literalZero) {
        if (wantFirst) e.POR(this->Xmm(x), this->GetConstantOperand(zeroLanes, 128));
        if (wantSecond) e.POR(this->Xmm(h), this->GetConstantOperand(zeroLanes, 128));
    }
    return 1;
}

template <int Level>
int32_t CodeGeneratorPacked<Level>::EmitUnsignedMultiplyPair(ExpressionQuad* node) {
    // The unsigned even-product multiply is used at level 1 too, so no level needs the general
    // registers here.
    return EmitVectorMultiplyPair(node);
}

// Forms 64-bit products of components 0 and 2, moves 1 and 3 down a lane to multiply them the same
// way, then gathers the low and high halves into separate registers. The low half is result 0 in
// a, the high half result 1.
template <int Level>
int32_t CodeGeneratorPacked<Level>::EmitVectorMultiplyPair(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    const int32_t kind = node->kind;
    // Level 1 has no signed even-product multiply: kind 83 goes through EmitMultiplyPair.
    if (Level == 1 && kind == 83) return EmitMultiplyPair(node);
    bool lo = false, hi = false;
    for (uint32_t i = 0; i < node->users.Count(); ++i) {
        lo = lo || IsFirstResultKind(node->users[i]->kind);
        hi = hi || IsSecondResultKind(node->users[i]->kind);
    }
    // With no reader of the high half, a single PMULLD replaces both products. Level 1 lacks that
    // instruction and carries on below.
    if (Level >= 2 && !hi) return EmitMultiplyLow(node);
    const uint8_t mask = node->GetMask() & 0xF;
    const uint8_t a0 = GetSourceVectorRegister(node, 1);
    const uint8_t b0 = GetSourceVectorRegister(node, 2);
    uint8_t b;
    // b is shifted and later reused for the high half, so it must not share a register with a.
    if (b0 == a0) {
        b = this->TakeTemporary(vf);
        e.MOVAPS(this->Xmm(b), this->Xmm(b0));
    } else {
        b = vf.AcquireRegister(b0, nullptr, 0, false, nullptr, false);
    }
    const uint8_t a = vf.AcquireRegister(a0, node, 5, false, nullptr, false);
    COperand* A = this->Xmm(a);
    COperand* B = this->Xmm(b);
    // 0xA covers y and w, 0x5 covers x and z. If only odd components are selected, a itself is
    // shifted and no third register is taken.
    const bool odd = (mask & 0xA) != 0, even = (mask & 0x5) != 0;
    const uint8_t c = odd && even ? this->TakeTemporary(vf) : a;
    COperand* C = this->Xmm(c);
    // The even components (0 and 2) into two 64-bit products.
    const auto multiply = [&](COperand* d, COperand* s) {
        if (Level == 1 || kind == 86)
            e.PMULUDQ(d, s);
        else
            e.PMULDQ(d, s);
    };
    // The order matters: C is copied before the even product overwrites A, and B is moved down
    // only after that product has used it.
    if (odd) {
        if (even) e.MOVAPS(C, A);
        this->ShiftToElementSize(C, 1, 0);
    }
    if (even) multiply(A, B);
    if (odd) {
        this->ShiftToElementSize(B, 1, 0);
        multiply(C, B);
    }
    uint8_t high = b;
    if (odd && even) {
        // A now holds (x low, x high, z low, z high) and C the same for y and w. 0xDD picks the
        // highs as (x, z, y, w) and 0xD8 swaps the middle two into (x, y, z, w). The high half
        // goes first because gathering the lows overwrites A.
        if (hi) {
            e.MOVAPS(B, A);
            e.SHUFPS(B, C, e.MakeImmediate8(static_cast<int8_t>(0xDD)));
            e.PSHUFD(B, B, e.MakeImmediate8(static_cast<int8_t>(0xD8)));
        }
        if (lo) {
            e.SHUFPS(A, C, e.MakeImmediate8(static_cast<int8_t>(0x88)));
            e.PSHUFD(A, A, e.MakeImmediate8(static_cast<int8_t>(0xD8)));
        }
    } else if (odd) {
        // With y and w alone, the product leaves each high half in lanes 1 and 3, already in
        // place, while the lows sit one lane too far down. So A is copied for the high half before
        // it is shifted up, or is itself the high half when the low is not read.
        if (lo) {
            if (hi) e.MOVAPS(B, A);
            this->ShiftToElementSize(A, 0, 1);
        } else {
            high = a;
        }
    } else if (hi) {
        // With x and z alone the lows are already in place, and only the highs have to come down a
        // lane.
        e.MOVAPS(B, A);
        this->ShiftToElementSize(B, 1, 0);
    }
    if (hi) vf.BindRegister(high, node, 5, 1);
    return 1;
}

// The low 32 bits of a product are the same for signed and unsigned factors, so from level 2 one
// PMULLD serves both kinds. Level 1 has no such instruction and sends kind 83 to the general
// registers and the rest to the even products.
template <int Level>
int32_t CodeGeneratorPacked<Level>::EmitMultiplyLow(ExpressionQuad* node) {
    if constexpr (Level == 1) {
        return node->kind == 83 ? EmitMultiplyPair(node) : EmitVectorMultiplyPair(node);
    } else {
        const uint8_t s = GetSourceVectorRegister(node, 1);
        COperand* p2 = this->PrepareSourceRegister(node, 2);
        const uint8_t r = this->vectorFile.AcquireRegister(s, node, 5, false, nullptr, false);
        this->encoder->PMULLD(this->Xmm(r), p2);
        return 1;
    }
}

// ---------------------------------------------------------------- resource queries

template <int Level>
int32_t CodeGeneratorPacked<Level>::EmitSampleInfo(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    const uint8_t mask = node->GetMask() & 0xF;
    // The return type is in the upper 16 bits of the token: 0 asks for a float, 1 for the raw
    // integer. For any other value no result is bound.
    const uint32_t returnType = (node->operands[2].value.lanes[0] >> 16) & 0xFFFF;
    const uint8_t scaled = this->ScaledIndex(node, 1, 8);
    const uint8_t p = this->TakeScratchGeneral();
    e.MOV(this->Gpr64(p), this->IndexedSlotOperand(node, 1, 8, scaled, 0, 64));
    const uint8_t v = this->TakeTemporary(vf);
    // v starts at zero, so the jump past the load leaves 0, as does a mask without x.
    e.XORPS(this->Xmm(v), this->Xmm(v));
    if ((mask & 1) != 0) {
        // A slot with no descriptor has no samples.
        const uint32_t skip = this->NewLabel();
        (e.TEST)(this->Gpr64(p), this->Gpr64(p));
        e.JZ(e.MakeJumpTarget(skip));
        e.MOVD(this->Xmm(v), e.MakeBaseMemory(p, 904, 32));
        this->BindLabel(skip);
        // The conversion stands after the label, so the path without a descriptor passes through
        // it too; 0 converts to 0.0.
        if (returnType == 0) e.CVTDQ2PS(this->Xmm(v), this->Xmm(v));
    }
    if (returnType == 0 || returnType == 1) vf.BindRegister(v, node, 5, 0);
    this->generalFile.UnlockRegister(p);
    // ScaledIndex can return no register, so there may be nothing to release.
    if (scaled != Base::kNoRegister) this->generalFile.UnlockRegister(scaled);
    return 1;
}

// Collects the requested sizes and the mip count in one vector register as integers, then converts
// them by return type. Emitted code takes one of three paths: a valid mip level, a level out of
// range, or an empty slot.
template <int Level>
int32_t CodeGeneratorPacked<Level>::EmitResourceInfo(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    CRegisterFile& gf = this->generalFile;
    const uint8_t mask = node->GetMask() & 0xF;
    const uint32_t returnType = (node->operands[3].value.lanes[0] >> 16) & 0xFFFF;
    const uint32_t dimension = node->operands[4].value.lanes[0];
    const uint32_t type = OperandKeyType(node->operands[5].value.lanes[0]);
    const int32_t slot = type == OPERAND_TYPE_UNORDERED_ACCESS_VIEW ? 29 : 8;
    // The field of each spatial component in the mip record (-1: always 0).
    int32_t field[3] = {8, 0, 0};
    // How many leading components the reciprocal form inverts. Array sizes and the mip count are
    // not among them: a 2-d array inverts x and y but not z.
    int32_t spatial = 2;
    switch (dimension) {
        case 2: field[1] = field[2] = -1; spatial = 1; break;          // texture1d
        case 7: field[1] = 0; field[2] = -1; spatial = 1; break;       // texture1darray
        case 3: case 4: case 6: field[1] = 12; field[2] = -1; break;   // texture2d, 2dms, cube
        case 5: field[1] = 12; field[2] = 16; spatial = 3; break;      // texture3d
        case 8: case 9: case 10: field[1] = 12; field[2] = 0; break;   // the 2-d and cube arrays
        default: break;
    }
    bool needsLevel = false;
    // The mip level is fetched only if a selected component is really read from a mip record. A
    // mask of w alone, or y of a 1-d texture, does without it.
    for (int32_t c = 0; c < 3; ++c) needsLevel = needsLevel || (Selected(mask, c) && field[c] != -1);

    uint8_t level = Base::kNoRegister;
    // The level is acquired as a register this node may change, because it is later turned into a
    // byte offset.
    if (needsLevel) level = gf.AcquireRegister(GetSourceGeneralRegister(node, 1), nullptr, 0, false, nullptr, false);
    const uint8_t scaled = this->ScaledIndex(node, 2, slot);
    const uint8_t p = this->TakeScratchGeneral();
    e.MOV(this->Gpr64(p), this->IndexedSlotOperand(node, 2, slot, scaled, 0, 64));
    const uint8_t acc = this->TakeTemporary(vf);
    const uint8_t spare = this->TakeTemporary(vf);
    COperand* Acc = this->Xmm(acc);
    const uint32_t none = this->NewLabel(), outside = this->NewLabel(), done = this->NewLabel();

    // A slot with no descriptor reads as a resource without size or mip levels.
    (e.TEST)(this->Gpr64(p), this->Gpr64(p));
    e.JZ(e.MakeJumpTarget(none));
    // The components from w down to x, each read at lane 0 after the earlier ones moved up.
    int32_t at = -1;
    // Each read moves the gathered components up by the distance to the new one and puts that in
    // lane 0. With x and w selected, w is read first, then shifted by 4 * (3 - 0) = 12 bytes into
    // lane 3 as x arrives. MOVD clears the upper lanes of spare, so the POR disturbs nothing.
    const auto read = [&](int32_t c, int32_t offset) {
        if (at == -1) {
            e.MOVD(Acc, e.MakeBaseMemory(p, offset, 32));
        } else {
            e.PSLLDQ(Acc, e.MakeImmediate8(static_cast<int8_t>(4 * (at - c))));
            e.MOVD(this->Xmm(spare), e.MakeBaseMemory(p, offset, 32));
            e.POR(Acc, this->Xmm(spare));
        }
        at = c;
    };
    // The mip count has to be read before p is advanced to the record of the requested level, as
    // it is addressed from the start of the descriptor.
    if (Selected(mask, 3)) read(3, 4);
    bool checked = false;
    for (int32_t c = 2; c >= 0; --c) {
        if (!Selected(mask, c) || field[c] == -1) continue;
        // The check is emitted once, ahead of the first size read. It must not be repeated, since
        // p and level are changed at its end.
        if (!checked) {
            // A mip level below 0 or not below the count reads 0 in x, y and z.
            e.CMP(this->Gpr32(level), e.MakeImmediate8(0));
            e.JL(e.MakeJumpTarget(outside));
            e.CMP(this->Gpr32(level), e.MakeBaseMemory(p, 4, 32));
            e.JNL(e.MakeJumpTarget(outside));
            // Records are 64 bytes apart, so level 2 adds 128. The level is known not to be
            // negative here, and the 32-bit shift clears the upper half of the register, which
            // makes the 64-bit add valid.
            e.SHL(this->Gpr32(level), e.MakeImmediate8(6));
            e.ADD(this->Gpr64(p), this->Gpr64(level));
            checked = true;
        }
        read(c, field[c]);
    }
    // at is the last component read, now in lane 0. After w and y it is 1, so a shift by 4 bytes
    // puts y in lane 1 and w in lane 3. If nothing was read, the result is 0.
    if (at == -1)
        e.XORPS(Acc, Acc);
    else if (at > 0)
        e.PSLLDQ(Acc, e.MakeImmediate8(static_cast<int8_t>(4 * at)));
    e.JMP(e.MakeJumpTarget(done));
    // The jumps to this label leave before any size is read, so the accumulator holds either the
    // mip count in lane 0 or nothing written yet.
    if (checked) {
        this->BindLabel(outside);
        if (Selected(mask, 3))
            e.PSLLDQ(Acc, e.MakeImmediate8(12));  // the count read first, to w
        else
            e.XORPS(Acc, Acc);
        e.JMP(e.MakeJumpTarget(done));
    }
    this->BindLabel(none);
    e.XORPS(Acc, Acc);
    this->BindLabel(done);
    gf.UnlockRegister(p);
    if (scaled != Base::kNoRegister) gf.UnlockRegister(scaled);
    if (level != Base::kNoRegister) gf.UnlockRegister(level);

    // The codes differ from EmitSampleInfo: here 2 is the raw integer form and 1 the reciprocal
    // form.
    if (returnType == 0 || returnType == 2) {
        if (returnType == 0) e.CVTDQ2PS(Acc, Acc);
        vf.BindRegister(acc, node, 5, 0);
    } else if (returnType == 1) {
        // The reciprocal of the spatial components; the mip count a plain float.
        e.CVTDQ2PS(Acc, Acc);
        // All four lanes are divided, then the two masks keep the quotient for spatial lanes and
        // the plain value elsewhere. A 256 by 128 texture2d with 9 mip levels gives (1/256, 1/128,
        // 0, 9). A spatial size of 0, as from a level out of range, gives infinity.
        uint32_t inside[4], outsideLanes[4];
        for (int32_t c = 0; c < 4; ++c) {
            inside[c] = c < spatial ? 0xFFFFFFFFu : 0u;
            outsideLanes[c] = ~inside[c];
        }
        const uint8_t r = vf.AllocateRegister(node, 5, Base::kNoRegister, 0, kNoExclusions, Base::kNoRegister,
                                              Base::kNoRegister);
        e.MOVAPS(this->Xmm(r), this->GetSplatConstantOperand(0x3F800000u, 128));
        e.DIVPS(this->Xmm(r), Acc);
        e.ANDPS(this->Xmm(r), this->GetConstantOperand(inside, 128));
        e.ANDPS(Acc, this->GetConstantOperand(outsideLanes, 128));
        e.ORPS(this->Xmm(r), Acc);
    }
    return 1;
}

// The member templates are defined in this source file, so other translation units can link to
// them only through these explicit instantiations. A new emitter defined here needs a line in this
// list.
#define KF_INSTANTIATE(L)                                                                                  \
    template typename CodeGeneratorPacked<L>::LaneParts CodeGeneratorPacked<L>::BeginLanes(uint8_t, uint8_t); \
    template void CodeGeneratorPacked<L>::PutLane(LaneParts&, int32_t, uint8_t);                            \
    template void CodeGeneratorPacked<L>::FinishLanes(LaneParts&);                                          \
    template int32_t CodeGeneratorPacked<L>::EmitShift(ExpressionQuad*);                                    \
    template int32_t CodeGeneratorPacked<L>::EmitIntegerBitwise(ExpressionQuad*);                           \
    template int32_t CodeGeneratorPacked<L>::EmitVariableShift(ExpressionQuad*);                            \
    template int32_t CodeGeneratorPacked<L>::EmitCountBits(ExpressionQuad*);                                \
    template int32_t CodeGeneratorPacked<L>::EmitMultiplyPair(ExpressionQuad*);                             \
    template int32_t CodeGeneratorPacked<L>::EmitDividePair(ExpressionQuad*);                               \
    template int32_t CodeGeneratorPacked<L>::EmitUnsignedMultiplyPair(ExpressionQuad*);                     \
    template int32_t CodeGeneratorPacked<L>::EmitVectorMultiplyPair(ExpressionQuad*);                       \
    template int32_t CodeGeneratorPacked<L>::EmitMultiplyLow(ExpressionQuad*);                              \
    template int32_t CodeGeneratorPacked<L>::EmitSampleInfo(ExpressionQuad*);                               \
    template int32_t CodeGeneratorPacked<L>::EmitResourceInfo(ExpressionQuad*);
// Level 3 gets its own copy, but the tests above only separate level 1 from level 2 and up.
KF_INSTANTIATE(1)
KF_INSTANTIATE(2)
KF_INSTANTIATE(3)
#undef KF_INSTANTIATE

}  // namespace WGFShaderCompiler
