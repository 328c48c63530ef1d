// The instruction forms the Packed and SOA layouts choose alike.
#include "framework/kernforge/jit/codegen/VectorForms.h"

#include "framework/kernforge/jit/codegen/InstructionIds.h"

namespace WGFShaderCompiler::vectorforms {

namespace Id = InstructionId;

// The caller names a scalar instruction and gets the one that works on all lanes. In the
// arithmetic and compare rows d is the left source as well as the result, so its old value is
// lost; the move and the conversions only write d.
bool EmitPackedSingleForm(Encoder& e, int32_t id, Operand* d, Operand* s) {
    switch (id) {
        case Id::ADDSS: e.ADDPS(d, s); return true;
        case Id::SUBSS: e.SUBPS(d, s); return true;
        case Id::MOVSS: e.MOVAPS(d, s); return true;
        // The packed conversions take and leave their integers in vector lanes, where the scalar
        // instructions use a general register for them.
        case Id::CVTSI2SS: e.CVTDQ2PS(d, s); return true;
        case Id::CVTTSS2SI: e.CVTTPS2DQ(d, s); return true;
        case Id::CMPSS_EQ: e.CMPPS_EQ(d, s); return true;
        case Id::CMPSS_LT: e.CMPPS_LT(d, s); return true;
        case Id::CMPSS_UNORD: e.CMPPS_UNORD(d, s); return true;
        // NLE is "not less or equal", which also holds for unordered lanes: 2 against 1 and NaN
        // against 1 both give all ones, 1 against 1 gives zero.
        case Id::CMPSS_NLE: e.CMPPS_NLE(d, s); return true;
        case Id::CMPSS_ORD: e.CMPPS_ORD(d, s); return true;
        default: return false;
    }
}

// The VEX forms leave s1 intact when d is another register. The move and the conversions have a
// single source and so no row here; for them the answer is false and the caller needs the
// two-operand function.
bool EmitPackedSingleForm3(Encoder& e, int32_t id, Operand* d, Operand* s1, Operand* s2) {
    switch (id) {
        case Id::ADDSS: e.VADDPS(d, s1, s2); return true;
        case Id::SUBSS: e.VSUBPS(d, s1, s2); return true;
        case Id::CMPSS_EQ: e.VCMPPS_EQ(d, s1, s2); return true;
        case Id::CMPSS_LT: e.VCMPPS_LT(d, s1, s2); return true;
        case Id::CMPSS_UNORD: e.VCMPPS_UNORD(d, s1, s2); return true;
        case Id::CMPSS_NLE: e.VCMPPS_NLE(d, s1, s2); return true;
        case Id::CMPSS_ORD: e.VCMPPS_ORD(d, s1, s2); return true;
        default: return false;
    }
}

// A double takes two float lanes, so a register holds half as many values and each compare mask is
// 64 bits wide.
bool EmitPackedDoubleForm(Encoder& e, int32_t id, Operand* d, Operand* s) {
    switch (id) {
        case Id::ADDSD: e.ADDPD(d, s); return true;
        case Id::SUBSD: e.SUBPD(d, s); return true;
        case Id::MOVSD_XMM: e.MOVAPD(d, s); return true;
        // The conversions change the lane count: on 128-bit registers CVTPD2PS packs two doubles
        // into the low two float lanes and clears the upper two, and CVTPS2PD reads only the low
        // two floats.
        case Id::CVTSD2SS: e.CVTPD2PS(d, s); return true;
        case Id::CVTSS2SD: e.CVTPS2PD(d, s); return true;
        case Id::CMPSD_XMM_EQ: e.CMPPD_EQ(d, s); return true;
        case Id::CMPSD_XMM_LT: e.CMPPD_LT(d, s); return true;
        case Id::CMPSD_XMM_UNORD: e.CMPPD_UNORD(d, s); return true;
        case Id::CMPSD_XMM_NLE: e.CMPPD_NLE(d, s); return true;
        case Id::CMPSD_XMM_ORD: e.CMPPD_ORD(d, s); return true;
        default: return false;
    }
}

bool EmitPackedDoubleForm3(Encoder& e, int32_t id, Operand* d, Operand* s1, Operand* s2) {
    switch (id) {
        case Id::ADDSD: e.VADDPD(d, s1, s2); return true;
        case Id::SUBSD: e.VSUBPD(d, s1, s2); return true;
        case Id::CMPSD_XMM_EQ: e.VCMPPD_EQ(d, s1, s2); return true;
        case Id::CMPSD_XMM_LT: e.VCMPPD_LT(d, s1, s2); return true;
        case Id::CMPSD_XMM_UNORD: e.VCMPPD_UNORD(d, s1, s2); return true;
        case Id::CMPSD_XMM_NLE: e.VCMPPD_NLE(d, s1, s2); return true;
        case Id::CMPSD_XMM_ORD: e.VCMPPD_ORD(d, s1, s2); return true;
        default: return false;
    }
}

bool EmitKindImmediateForm(Encoder& e, int32_t kind, Operand* d, Operand* imm) {
    const bool imm8 = imm != nullptr && imm->IsImmediate8();
    const bool imm32 = imm != nullptr && imm->IsImmediate32();
    // A null operand ends here too, so the rows below can rely on a real immediate.
    if (!imm8 && !imm32) return false;
    switch (kind) {
        // The immediate encoding of the vector shifts has only an 8-bit count, so a 32-bit
        // immediate is turned down before anything is emitted.
        case 65: if (!imm8) return false; e.PSLLD(d, imm); return true;
        case 66: if (!imm8) return false; e.PSRAD(d, imm); return true;
        case 67: if (!imm8) return false; e.PSRLD(d, imm); return true;
        case 71: case 74: e.ADD(d, imm); return true;
        case 72: case 75: e.AND(d, imm); return true;
        case 73: e.SHL(d, imm); return true;
        // The only row that needs the 32-bit immediate; d is both factor and result.
        case 83: if (!imm32) return false; e.IMUL(d, d, imm); return true;
        case 120: e.CMP(d, imm); return true;
        default: return false;
    }
}

bool EmitKindForm(Encoder& e, int32_t kind, Operand* d, Operand* s, int32_t extra) {
    switch (kind) {
        // Each two bits of extra pick the source lane for one result lane, lowest first: 0 copies
        // lane 0 to all four, 0x1B reverses them. The cast keeps the low eight bits, so 0xE4
        // becomes -28 with the same pattern.
        case 2: e.PSHUFD(d, s, e.MakeImmediate8(static_cast<int8_t>(extra))); return true;
        case 12: case 21: case 22: e.MOVAPS(d, s); return true;
        case 13: e.MOVAPD(d, s); return true;
        case 14: e.MOV(d, s); return true;
        case 40: e.MULPS(d, s); return true;
        case 41: e.ADDPS(d, s); return true;
        case 42: e.DIVPS(d, s); return true;
        case 43: e.SQRTPS(d, s); return true;
        case 51: e.RSQRTPS(d, s); return true;
        // Operand order matters for MINPS and MAXPS: when either lane is NaN the result is the one
        // from s. NaN in d with 1 in s gives 1; the other way round gives NaN.
        case 54: e.MINPS(d, s); return true;
        case 55: e.MAXPS(d, s); return true;
        case 59: case 100: case 190: e.ANDPS(d, s); return true;
        case 101: case 191: e.XORPS(d, s); return true;
        case 102: case 192: e.ORPS(d, s); return true;
        // With a register count, the low 64 bits of s hold one count for all lanes. Counts above
        // 31 give zero, or copies of the sign bit for PSRAD.
        case 65: e.PSLLD(d, s); return true;
        case 66: e.PSRAD(d, s); return true;
        case 67: e.PSRLD(d, s); return true;
        case 69: e.POR(d, s); return true;
        case 70: e.PXOR(d, s); return true;
        case 82: e.PADDD(d, s); return true;
        case 83: e.IMUL(d, s); return true;
        // MUL, DIV and IDIV work on EDX:EAX implicitly and ignore s. The caller has to load those
        // registers first, and both are overwritten. For the divisions EDX is the high half of the
        // dividend; a zero divisor or a quotient that does not fit raises a processor exception.
        case 86: e.MUL(d); return true;
        case 89: e.DIV(d); return true;
        case 92: e.IDIV(d); return true;
        // The conditional moves read the flags of an earlier compare, so nothing that changes
        // flags may come between. After comparing -1 with 1, CMOVL moves (signed less), but CMOVB
        // does not, since 0xFFFFFFFF is the larger unsigned value.
        case 95: e.CMOVL(d, s); return true;
        case 96: e.CMOVNLE(d, s); return true;
        case 97: e.CMOVB(d, s); return true;
        case 98: e.CMOVNBE(d, s); return true;
        case 99: e.NEG(d); return true;
        case 109: e.CMPPS_EQ(d, s); return true;
        case 110: e.CMPPS_NEQ(d, s); return true;
        case 111: e.CMPPS_LE(d, s); return true;
        case 112: e.CMPPS_LT(d, s); return true;
        case 113: case 114: e.PCMPEQD(d, s); return true;
        // PCMPGTD tests d > s as signed integers for all four kinds, so what tells them apart has
        // to be settled outside this function, for example in the operand order.
        case 115: case 116: case 117: case 118: e.PCMPGTD(d, s); return true;
        case 157: e.MULPD(d, s); return true;
        case 158: e.DIVPD(d, s); return true;
        case 159: e.ADDPD(d, s); return true;
        case 160: e.CMPPD_EQ(d, s); return true;
        case 161: e.CMPPD_NEQ(d, s); return true;
        case 162: e.CMPPD_LT(d, s); return true;
        case 163: e.CMPPD_LE(d, s); return true;
        case 164: e.MINPD(d, s); return true;
        case 165: e.MAXPD(d, s); return true;
        case 167: e.ANDPD(d, s); return true;
        case 168: e.XORPD(d, s); return true;
        case 169: e.ORPD(d, s); return true;
        case 173: e.SQRTPD(d, s); return true;
        default: return false;
    }
}

// Kinds 69, 70, 83, 86, 89, 92 and 95-99 have a row in EmitKindForm but none here, so a caller
// needs the two-operand function for them.
bool EmitKindForm3(Encoder& e, int32_t kind, Operand* d, Operand* s1, Operand* s2, int32_t extra) {
    switch (kind) {
        case 40: e.VMULPS(d, s1, s2); return true;
        case 41: e.VADDPS(d, s1, s2); return true;
        case 42: e.VDIVPS(d, s1, s2); return true;
        case 54: e.VMINPS(d, s1, s2); return true;
        case 55: e.VMAXPS(d, s1, s2); return true;
        case 59: case 100: case 190: e.VANDPS(d, s1, s2); return true;
        case 101: case 191: e.VXORPS(d, s1, s2); return true;
        case 102: case 192: e.VORPS(d, s1, s2); return true;
        case 65: e.VPSLLD(d, s1, s2); return true;
        case 66: e.VPSRAD(d, s1, s2); return true;
        case 67: e.VPSRLD(d, s1, s2); return true;
        case 82: e.VPADDD(d, s1, s2); return true;
        case 109: e.VCMPPS_EQ(d, s1, s2); return true;
        case 110: e.VCMPPS_NEQ(d, s1, s2); return true;
        case 111: e.VCMPPS_LE(d, s1, s2); return true;
        case 112: e.VCMPPS_LT(d, s1, s2); return true;
        case 113: case 114: e.VPCMPEQD(d, s1, s2); return true;
        case 115: case 116: case 117: case 118: e.VPCMPGTD(d, s1, s2); return true;
        case 157: e.VMULPD(d, s1, s2); return true;
        case 158: e.VDIVPD(d, s1, s2); return true;
        case 159: e.VADDPD(d, s1, s2); return true;
        case 160: e.VCMPPD_EQ(d, s1, s2); return true;
        case 161: e.VCMPPD_NEQ(d, s1, s2); return true;
        case 162: e.VCMPPD_LT(d, s1, s2); return true;
        case 163: e.VCMPPD_LE(d, s1, s2); return true;
        case 164: e.VMINPD(d, s1, s2); return true;
        case 165: e.VMAXPD(d, s1, s2); return true;
        case 167: e.VANDPD(d, s1, s2); return true;
        case 168: e.VXORPD(d, s1, s2); return true;
        case 169: e.VORPD(d, s1, s2); return true;
        // Two-operand forms on d and s2.
        case 2: e.PSHUFD(d, s2, e.MakeImmediate8(static_cast<int8_t>(extra))); return true;
        // In these rows s1 is ignored: a caller with a single source must pass it as s2.
        case 12: case 21: case 22: e.MOVAPS(d, s2); return true;
        case 13: e.MOVAPD(d, s2); return true;
        case 14: e.MOV(d, s2); return true;
        case 43: e.SQRTPS(d, s2); return true;
        case 51: e.VRSQRTPS(d, s2); return true;
        case 173: e.SQRTPD(d, s2); return true;
        default: return false;
    }
}

}  // namespace WGFShaderCompiler::vectorforms
