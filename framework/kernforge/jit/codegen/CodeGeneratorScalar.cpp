// CodeGeneratorScalar: construction, the Scalar dispatch, instruction selection, operand access,
// source reads and register writes.
#include "framework/kernforge/jit/codegen/CodeGeneratorScalar.h"

#include <string>

#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/codegen/InstructionIds.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/CompileOptions.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/ExpressionQuadScalar.h"
#include "framework/kernforge/jit/dag/NodeKinds.h"
#include "framework/kernforge/jit/encoder/Operand.h"
#include "framework/kernforge/jit/encoder/Status.h"
#include "framework/kernforge/jit/runtime/RuntimeCallTable.h"

namespace WGFShaderCompiler {

using WGFShaderCompilerEncoder::COperand;
using WGFShaderCompilerEncoder::OperandIsRegister;
using WGFShaderCompilerEncoder::IEncoder;
namespace Id = InstructionId;

namespace {

constexpr uint32_t kFlagDeferReads = 0x200;

bool IsSourceReadKind(int32_t kind) { return IsKindIn(kind, 4, 6) || IsKindIn(kind, 12, 14); }

bool IsConversionKind(int32_t kind) { return IsKindIn(kind, 103, 106); }

[[noreturn]] void NoValue(const char* what) {
    throw VordaException(WGFShaderCompilerEncoder::kStatusFail, std::string("Scalar layout: ") + what);
}

}  // namespace

template <int Level>
CodeGeneratorScalar<Level>::CodeGeneratorScalar(IEncoder* encoder, void* samplerRoutineProvider,
                                                void* runtimeEnvironment)
    : Base(encoder, 0, samplerRoutineProvider, 1, runtimeEnvironment) {
    this->valueFile = &this->generalFile;
    this->valueOperandGetter = &Base::GetSourceAddressOperand;
    this->valueRegisterGetter = &Base::GetSourceGeneralRegister;
}

// ---------------------------------------------------------------- instruction selection

template <int Level>
void CodeGeneratorScalar<Level>::EmitKindImmediate(int32_t kind, COperand* d, COperand* imm) {
    IEncoder& e = *this->encoder;
    if (imm == nullptr || !(imm->IsImmediate8() || imm->IsImmediate32())) {
        e.NOP();
        return;
    }
    switch (kind) {
        case 59: e.AND(d, imm); return;
        case 65: e.SHL(d, imm); return;
        case 66: e.SAR(d, imm); return;
        case 67: e.SHR(d, imm); return;
        case 69: e.OR(d, imm); return;
        case 70: e.XOR(d, imm); return;
        case 82: e.ADD(d, imm); return;
        case 120: e.CMP(d, imm); return;
        default: e.NOP(); return;
    }
}

template <int Level>
void CodeGeneratorScalar<Level>::EmitKindOp(int32_t kind, COperand* d, COperand* s, int32_t) {
    IEncoder& e = *this->encoder;
    switch (kind) {
        case 12:
            if (OperandIsRegister(d) && OperandIsRegister(s)) e.MOVAPS(d, s);
            else e.MOVSS(d, s);
            return;
        case 13: e.MOVSD_XMM(d, s); return;
        case 14: case 21: case 22: e.MOV(d, s); return;
        case 40: e.MULSS(d, s); return;
        case 41: e.ADDSS(d, s); return;
        case 42: e.DIVSS(d, s); return;
        case 43: e.SQRTSS(d, s); return;
        case 51: e.RSQRTSS(d, s); return;
        case 54: e.MINSS(d, s); return;
        case 55: e.MAXSS(d, s); return;
        case 59: e.AND(d, s); return;
        case 60: e.POPCNT(d, s); return;
        case 65: if (s == nullptr) e.SHL(d); else e.SHL(d, s); return;
        case 66: if (s == nullptr) e.SAR(d); else e.SAR(d, s); return;
        case 67: if (s == nullptr) e.SHR(d); else e.SHR(d, s); return;
        case 68: e.NOT(d); return;
        case 69: e.OR(d, s); return;
        case 70: e.XOR(d, s); return;
        case 82: e.ADD(d, s); return;
        case 83: if (s == nullptr) e.IMUL(d); else e.IMUL(d, s); return;
        case 86: e.MUL(d); return;
        case 89: e.DIV(d); return;
        case 92: e.IDIV(d); return;
        case 95: case 116: e.CMOVL(d, s); return;
        case 96: e.CMOVNLE(d, s); return;
        case 97: case 118: e.CMOVB(d, s); return;
        case 98: e.CMOVNBE(d, s); return;
        case 99: e.NEG(d); return;
        case 100: case 190: e.ANDPS(d, s); return;
        case 101: case 191: e.XORPS(d, s); return;
        case 102: case 192: e.ORPS(d, s); return;
        case 109: e.CMPSS_EQ(d, s); return;
        case 110: e.CMPSS_NEQ(d, s); return;
        case 111: e.CMPSS_LE(d, s); return;
        case 112: e.CMPSS_LT(d, s); return;
        case 113: e.CMOVZ(d, s); return;
        case 114: e.CMOVNZ(d, s); return;
        case 115: e.CMOVNL(d, s); return;
        case 117: e.CMOVNB(d, s); return;
        case 157: e.MULSD(d, s); return;
        case 158: e.DIVSD(d, s); return;
        case 159: e.ADDSD(d, s); return;
        case 160: e.CMPSD_XMM_EQ(d, s); return;
        case 161: e.CMPSD_XMM_NEQ(d, s); return;
        case 162: e.CMPSD_XMM_LT(d, s); return;
        case 163: e.CMPSD_XMM_LE(d, s); return;
        case 164: e.MINSD(d, s); return;
        case 165: e.MAXSD(d, s); return;
        case 167: e.ANDPD(d, s); return;
        case 168: e.XORPD(d, s); return;
        case 169: e.ORPD(d, s); return;
        case 173: e.SQRTSD(d, s); return;
        default:
            if (IsRoutineKind(kind)) {
                e.CALL_NEAR(d);
                return;
            }
            e.NOP();
            return;
    }
}

template <int Level>
void CodeGeneratorScalar<Level>::EmitKindOp3(int32_t kind, COperand* d, COperand* s1, COperand* s2, int32_t) {
    IEncoder& e = *this->encoder;
    if constexpr (Level != 3) {
        (void)kind, (void)d, (void)s1, (void)s2;
        e.NOP();
    } else {
        switch (kind) {
            case 40: e.VMULSS(d, s1, s2); return;
            case 41: e.VADDSS(d, s1, s2); return;
            case 42: e.VDIVSS(d, s1, s2); return;
            case 43: e.VSQRTSS(d, s1, s2); return;
            case 51: e.VRSQRTSS(d, s1, s2); return;
            case 54: e.VMINSS(d, s1, s2); return;
            case 55: e.VMAXSS(d, s1, s2); return;
            case 100: case 190: e.VANDPS(d, s1, s2); return;
            case 101: case 191: e.VXORPS(d, s1, s2); return;
            case 102: case 192: e.VORPS(d, s1, s2); return;
            case 109: e.VCMPSS_EQ(d, s1, s2); return;
            case 110: e.VCMPSS_NEQ(d, s1, s2); return;
            case 111: e.VCMPSS_LE(d, s1, s2); return;
            case 112: e.VCMPSS_LT(d, s1, s2); return;
            case 157: e.VMULSD(d, s1, s2); return;
            case 158: e.VDIVSD(d, s1, s2); return;
            case 159: e.VADDSD(d, s1, s2); return;
            case 160: e.VCMPSD_EQ(d, s1, s2); return;
            case 161: e.VCMPSD_NEQ(d, s1, s2); return;
            case 162: e.VCMPSD_LT(d, s1, s2); return;
            case 163: e.VCMPSD_LE(d, s1, s2); return;
            case 164: e.VMINSD(d, s1, s2); return;
            case 165: e.VMAXSD(d, s1, s2); return;
            case 167: e.VANDPD(d, s1, s2); return;
            case 168: e.VXORPD(d, s1, s2); return;
            case 169: e.VORPD(d, s1, s2); return;
            // Two-operand forms on d and s2.
            case 12: e.MOVSS(d, s2); return;
            case 13: e.MOVSD_XMM(d, s2); return;
            case 14: case 21: case 22: e.MOV(d, s2); return;
            case 59: e.AND(d, s2); return;
            case 65: if (s2 == nullptr) e.SHL(d); else e.SHL(d, s2); return;
            case 66: if (s2 == nullptr) e.SAR(d); else e.SAR(d, s2); return;
            case 67: if (s2 == nullptr) e.SHR(d); else e.SHR(d, s2); return;
            case 69: e.OR(d, s2); return;
            case 70: e.XOR(d, s2); return;
            case 82: e.ADD(d, s2); return;
            case 83: if (s2 == nullptr) e.IMUL(d); else e.IMUL(d, s2); return;
            case 95: case 116: e.CMOVL(d, s2); return;
            case 96: e.CMOVNLE(d, s2); return;
            case 97: case 118: e.CMOVB(d, s2); return;
            case 98: e.CMOVNBE(d, s2); return;
            case 113: e.CMOVZ(d, s2); return;
            case 114: e.CMOVNZ(d, s2); return;
            case 115: e.CMOVNL(d, s2); return;
            case 117: e.CMOVNB(d, s2); return;
            case 173: e.SQRTSD(d, s2); return;
            // One-operand forms on d.
            case 68: e.NOT(d); return;
            case 86: e.MUL(d); return;
            case 89: e.DIV(d); return;
            case 92: e.IDIV(d); return;
            case 99: e.NEG(d); return;
            default:
                // The double roundings are open-coded at this level.
                if (IsNonRoundingRoutineKind(kind)) {
                    e.CALL_NEAR(s1);
                    return;
                }
                e.NOP();
                return;
        }
    }
}

template <int Level>
void CodeGeneratorScalar<Level>::EmitSingleOp(int32_t id, COperand* d, COperand* s) {
    IEncoder& e = *this->encoder;
    switch (id) {
        case Id::ADDSS: e.ADDSS(d, s); return;
        case Id::SUBSS: e.SUBSS(d, s); return;
        case Id::CVTSI2SS: e.CVTSI2SS(d, s); return;
        case Id::CVTTSS2SI: e.CVTTSS2SI(d, s); return;
        case Id::MOVSS:
            if (OperandIsRegister(d) && OperandIsRegister(s)) e.MOVAPS(d, s);
            else e.MOVSS(d, s);
            return;
        case Id::CMPSS_EQ: e.CMPSS_EQ(d, s); return;
        case Id::CMPSS_LT: e.CMPSS_LT(d, s); return;
        case Id::CMPSS_UNORD: e.CMPSS_UNORD(d, s); return;
        case Id::CMPSS_NLE: e.CMPSS_NLE(d, s); return;
        case Id::CMPSS_ORD: e.CMPSS_ORD(d, s); return;
        default: e.NOP(); return;
    }
}

template <int Level>
void CodeGeneratorScalar<Level>::EmitSingleOp3(int32_t id, COperand* d, COperand* s1, COperand* s2) {
    IEncoder& e = *this->encoder;
    if constexpr (Level != 3) {
        (void)id, (void)d, (void)s1, (void)s2;
        e.NOP();
    } else {
        switch (id) {
            case Id::ADDSS: e.VADDSS(d, s1, s2); return;
            case Id::SUBSS: e.VSUBSS(d, s1, s2); return;
            case Id::CMPSS_EQ: e.VCMPSS_EQ(d, s1, s2); return;
            case Id::CMPSS_LT: e.VCMPSS_LT(d, s1, s2); return;
            case Id::CMPSS_UNORD: e.VCMPSS_UNORD(d, s1, s2); return;
            case Id::CMPSS_NLE: e.VCMPSS_NLE(d, s1, s2); return;
            case Id::CMPSS_ORD: e.VCMPSS_ORD(d, s1, s2); return;
            default: e.NOP(); return;
        }
    }
}

template <int Level>
void CodeGeneratorScalar<Level>::EmitDoubleOp(int32_t id, COperand* d, COperand* s) {
    IEncoder& e = *this->encoder;
    switch (id) {
        case Id::ADDSD: e.ADDSD(d, s); return;
        case Id::SUBSD: e.SUBSD(d, s); return;
        case Id::MOVSD_XMM: e.MOVSD_XMM(d, s); return;
        case Id::CVTSD2SS: e.CVTSD2SS(d, s); return;
        case Id::CVTSS2SD: e.CVTSS2SD(d, s); return;
        case Id::CMPSD_XMM_EQ: e.CMPSD_XMM_EQ(d, s); return;
        case Id::CMPSD_XMM_LT: e.CMPSD_XMM_LT(d, s); return;
        case Id::CMPSD_XMM_UNORD: e.CMPSD_XMM_UNORD(d, s); return;
        case Id::CMPSD_XMM_NLE: e.CMPSD_XMM_NLE(d, s); return;
        case Id::CMPSD_XMM_ORD: e.CMPSD_XMM_ORD(d, s); return;
        default: e.NOP(); return;
    }
}

template <int Level>
void CodeGeneratorScalar<Level>::EmitDoubleOp3(int32_t id, COperand* d, COperand* s1, COperand* s2) {
    IEncoder& e = *this->encoder;
    if constexpr (Level != 3) {
        (void)id, (void)d, (void)s1, (void)s2;
        e.NOP();
    } else {
        switch (id) {
            case Id::ADDSD: e.VADDSD(d, s1, s2); return;
            case Id::SUBSD: e.VSUBSD(d, s1, s2); return;
            case Id::CMPSD_XMM_EQ: e.VCMPSD_EQ(d, s1, s2); return;
            case Id::CMPSD_XMM_LT: e.VCMPSD_LT(d, s1, s2); return;
            case Id::CMPSD_XMM_UNORD: e.VCMPSD_UNORD(d, s1, s2); return;
            case Id::CMPSD_XMM_NLE: e.VCMPSD_NLE(d, s1, s2); return;
            case Id::CMPSD_XMM_ORD: e.VCMPSD_ORD(d, s1, s2); return;
            default: e.NOP(); return;
        }
    }
}

template <int Level>
const RuntimeCallInfo* CodeGeneratorScalar<Level>::GetRuntimeCall(int32_t kind) {
    return LookupRuntimeCall(RUNTIME_CALL_SCALAR, Level, kind);
}

// ---------------------------------------------------------------- node facts

template <int Level>
int32_t CodeGeneratorScalar<Level>::DataClass(const ExpressionQuad* node) {
    return node->operands[0].value.kind;
}

template <int Level>
bool CodeGeneratorScalar<Level>::IsRegisterWrite(const ExpressionQuad* node) {
    return IsKindIn(node->kind, 9, 11) || (IsKindIn(node->kind, 16, 18) && node->operands[2].node == nullptr);
}

template <int Level>
int32_t CodeGeneratorScalar<Level>::FreeLocation(const ExpressionQuad* node) {
    return node->GetLocationClass(0) == 0 ? 0 : 1;
}

template <int Level>
uint32_t CodeGeneratorScalar<Level>::CountAddressUsers(ExpressionQuad* node) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < node->users.Count(); ++i) {
        const ExpressionQuad* u = node->users[i];
        if (IsRegisterWrite(u) || IsConversionKind(u->kind)) continue;
        const int32_t c = DataClass(u);
        if (c == LITERAL_INTEGER || c == LITERAL_ADDRESS) ++n;
    }
    return n;
}

template <int Level>
uint32_t CodeGeneratorScalar<Level>::CountValueUsers(ExpressionQuad* node) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < node->users.Count(); ++i) {
        const ExpressionQuad* u = node->users[i];
        if (IsRegisterWrite(u)) continue;
        const int32_t c = DataClass(u);
        if (IsConversionKind(u->kind) || c == LITERAL_FLOAT || c == LITERAL_DOUBLE) ++n;
    }
    return n;
}

template <int Level>
bool CodeGeneratorScalar<Level>::NeedsLoadInRegister(ExpressionQuad* node, bool) {
    if (!IsSourceReadKind(node->kind)) return false;
    return CountValueUsers(node) == 1 || CountAddressUsers(node) == 1;
}

template <int Level>
int32_t CodeGeneratorScalar<Level>::GetElementOffset(ExpressionQuad* node) {
    const uint8_t offset = static_cast<ExpressionQuadScalar*>(node)->componentOffset;
    return offset == 255 ? 0 : offset;
}

template <int Level>
int32_t CodeGeneratorScalar<Level>::CanFoldLoad(ExpressionQuad* node, uint8_t& outRegister, int32_t& outOffset) {
    if (!IsKindIn(node->kind, 12, 14)) return 0;
    outOffset = GetElementOffset(node);
    CRegisterFile& file = node->kind == 14 ? this->generalFile : this->vectorFile;
    outRegister = file.AllocateRegister(node, 0, Base::kNoRegister, FreeLocation(node), kNoExclusions,
                                        Base::kNoRegister, Base::kNoRegister);
    return 1;
}

template <int Level>
bool CodeGeneratorScalar<Level>::DefersRead(ExpressionQuad* node, bool force) {
    return !force && (this->declarations->GetCompileFlags() & kFlagDeferReads) != 0 && NeedsLoadInRegister(node, force);
}

// ---------------------------------------------------------------- operand access

template <int Level>
void CodeGeneratorScalar<Level>::GenerateSourceNow(ExpressionQuad* source, bool dbl) {
    int32_t result = 0;
    switch (source->kind) {
        case 4: case 6: case 12: case 14:
            result = dbl ? 0 : EmitSourceRead(source, true);
            break;
        // A double read reached through a float fetch is read as a double all the same.
        case 5: result = EmitDoubleSourceRead(source, true); break;
        case 13: result = this->EmitIndexedLoad(source, 1); break;
        case 7: result = this->EmitRegisterLoad(source); break;
        case 8: result = this->EmitBufferElementAddress(source); break;
        default: break;
    }
    source->SetDone(result != 0);
}

template <int Level>
uint8_t CodeGeneratorScalar<Level>::GetSourceGeneralRegister(ExpressionQuad* node, int32_t entry, uint8_t, int32_t) {
    IEncoder& e = *this->encoder;
    CRegisterFile& gf = this->generalFile;
    ExpressionQuad* src = node->operands[entry].node;
    if (src == nullptr) {
        if (!Base::IsLiteralEntry(node, entry)) NoValue("an operand without value");
        const uint8_t r = gf.LoadSplatConstant(node->operands[entry].value.lanes[0]);
        gf.LockRegister(r);
        return r;
    }
    const auto held = [&]() -> uint8_t {
        if (const int32_t at = src->FindGeneralLocation(0); at != -1) {
            const uint8_t r = src->GetLocationRegister(at);
            gf.LockRegister(r);
            return r;
        }
        if (src->FindVectorLocation(kAnyLocation) != -1) return this->MoveBetweenRegisterFiles(node, entry, 1);
        return Base::kNoRegister;
    };
    if (const uint8_t r = held(); r != Base::kNoRegister) return r;
    if (src->done == 0) {
        GenerateSourceNow(src, false);
        if (const uint8_t r = held(); r != Base::kNoRegister) return r;
    } else if (src->HasSpillSlot(kAnyLocation)) {
        const uint8_t r = gf.AllocateRegister(src, 0, Base::kNoRegister, FreeLocation(src), kNoExclusions,
                                              Base::kNoRegister, Base::kNoRegister);
        const int32_t slot = src->GetSpillSlot(kAnyLocation);
        if (DataClass(src) == LITERAL_ADDRESS)
            e.MOV(this->Gpr64(r), e.MakeBaseMemory(Gpr::kRsp, slot, 64));
        else
            e.MOV(this->Gpr32(r), e.MakeBaseMemory(Gpr::kRsp, slot, 32));
        return r;
    }
    NoValue("a value with no register, spill slot or read");
}

template <int Level>
typename CodeGeneratorScalar<Level>::COperand* CodeGeneratorScalar<Level>::GetSourceAddressOperand(ExpressionQuad* node,
                                                                                                 int32_t entry) {
    IEncoder& e = *this->encoder;
    ExpressionQuad* src = node->operands[entry].node;
    const auto immediate = [&](const LiteralValue& l) -> COperand* {
        const int32_t v = static_cast<int32_t>(l.lanes[0]);
        return v >= -128 && v <= 127 ? e.MakeImmediate8(v) : e.MakeImmediate32(v);
    };
    if (src == nullptr) {
        if (!Base::IsLiteralEntry(node, entry)) NoValue("an operand without value");
        return immediate(node->operands[entry].value);
    }
    const bool wide = DataClass(src) == LITERAL_ADDRESS;
    if (const int32_t at = src->FindGeneralLocation(0); at != -1) {
        const uint8_t r = src->GetLocationRegister(at);
        this->generalFile.LockRegister(r);
        return wide ? this->Gpr64(r) : this->Gpr32(r);
    }
    if (src->FindVectorLocation(kAnyLocation) != -1) return this->Gpr32(this->MoveBetweenRegisterFiles(node, entry, 1));
    if (src->HasSpillSlot(kAnyLocation))
        return e.MakeBaseMemory(Gpr::kRsp, src->GetSpillSlot(kAnyLocation), wide ? 64 : 32);
    if (src->done == 0 && IsKindIn(src->kind, 4, 6) && src->operands[1].node == nullptr) {
        // A source register read by this instruction alone is taken straight from its home.
        if (Base::IsLiteralEntry(src, 1)) return immediate(src->operands[1].value);
        if (CountAddressUsers(src) <= 1) return this->GetTempComponentOperand(src, 0, 32);
    }
    if (src->done == 0 && IsKindIn(src->kind, 12, 14) && CountAddressUsers(src) <= 1 && !this->IsCheckedArrayRead(src))
        return this->GetIndexedContextOperand(node, src, GetElementOffset(src), 32);
    const uint8_t r = GetSourceGeneralRegister(node, entry);
    return wide ? this->Gpr64(r) : this->Gpr32(r);
}

template <int Level>
uint8_t CodeGeneratorScalar<Level>::GetSourceVectorRegister(ExpressionQuad* node, int32_t entry, uint8_t wanted,
                                                            int32_t) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    ExpressionQuad* src = node->operands[entry].node;
    uint8_t r = Base::kNoRegister;
    const auto held = [&]() -> uint8_t {
        if (const int32_t at = src->FindVectorLocation(kAnyLocation); at != -1) {
            const uint8_t x = src->GetLocationRegister(at);
            vf.LockRegister(x);
            return x;
        }
        if (src->FindGeneralLocation(0) != -1) return this->MoveBetweenRegisterFiles(node, entry, 2);
        return Base::kNoRegister;
    };
    if (src == nullptr) {
        if (!Base::IsLiteralEntry(node, entry)) NoValue("an operand without value");
        r = this->GetLiteralRegister(node->operands[entry].value);
        vf.LockRegister(r);
    } else if (r = held(); r != Base::kNoRegister) {
    } else if (src->done == 0 && IsKindIn(src->kind, 4, 8) && Base::IsLiteralEntry(src, 1)) {
        r = this->GetLiteralRegister(src->operands[1].value);
        vf.LockRegister(r);
    } else if (src->done == 0) {
        GenerateSourceNow(src, false);
        r = held();
    } else if (src->HasSpillSlot(kAnyLocation)) {
        r = vf.AllocateRegister(src, 0, Base::kNoRegister, FreeLocation(src), kNoExclusions, Base::kNoRegister,
                                Base::kNoRegister);
        e.MOVSS(this->Xmm(r), e.MakeBaseMemory(Gpr::kRsp, src->GetSpillSlot(kAnyLocation), 32));
    }
    if (r == Base::kNoRegister) NoValue("a value with no register, spill slot or read");
    if (wanted != Base::kNoRegister && wanted != r) {
        vf.AllocateRegister(nullptr, 0, wanted, 0, kNoExclusions, Base::kNoRegister, Base::kNoRegister);
        e.MOVAPS(this->Xmm(wanted), this->Xmm(r));
        vf.UnlockRegister(r);
        return wanted;
    }
    return r;
}

template <int Level>
uint8_t CodeGeneratorScalar<Level>::GetSourceRegisterAnyKind(ExpressionQuad* node, int32_t entry, uint8_t wanted) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    ExpressionQuad* src = node->operands[entry].node;
    // A double literal: a register that holds its value already, else one load from the pool.
    const auto literal = [&](const LiteralValue& l) -> uint8_t {
        const uint32_t lanes[4] = {l.lanes[0], l.lanes[1], l.lanes[2], l.lanes[3]};
        uint8_t k = vf.FindConstant(lanes);
        if (k == Base::kNoRegister) {
            k = this->TakeTemporary(vf);
            e.MOVSD_XMM(this->Xmm(k), e.MakeConstant(lanes, 64));
            vf.SetVectorConstant(k, lanes);
        }
        vf.LockRegister(k);
        return k;
    };
    uint8_t r = Base::kNoRegister;
    if (src == nullptr) {
        if (!Base::IsLiteralEntry(node, entry)) NoValue("an operand without value");
        r = literal(node->operands[entry].value);
    } else if (const int32_t at = src->FindVectorLocation(kAnyLocation); at != -1) {
        r = src->GetLocationRegister(at);
        vf.LockRegister(r);
    } else if (src->done == 0 && IsKindIn(src->kind, 4, 8) && Base::IsLiteralEntry(src, 1)) {
        r = literal(src->operands[1].value);
    } else if (src->done == 0) {
        GenerateSourceNow(src, true);
        if (const int32_t v = src->FindVectorLocation(kAnyLocation); v != -1) {
            r = src->GetLocationRegister(v);
            vf.LockRegister(r);
        }
    } else if (src->HasSpillSlot(kAnyLocation)) {
        r = vf.AllocateRegister(src, 0, Base::kNoRegister, FreeLocation(src), kNoExclusions, Base::kNoRegister,
                                Base::kNoRegister);
        e.MOVSD_XMM(this->Xmm(r), e.MakeBaseMemory(Gpr::kRsp, src->GetSpillSlot(kAnyLocation), 64));
    }
    if (r == Base::kNoRegister) NoValue("a double with no register, spill slot or read");
    if (wanted != Base::kNoRegister && wanted != r) {
        vf.AllocateRegister(nullptr, 0, wanted, 0, kNoExclusions, Base::kNoRegister, Base::kNoRegister);
        e.MOVSD_XMM(this->Xmm(wanted), this->Xmm(r));
        vf.UnlockRegister(r);
        return wanted;
    }
    return r;
}

// ---------------------------------------------------------------- source reads

template <int Level>
int32_t CodeGeneratorScalar<Level>::EmitSourceRead(ExpressionQuad* node, bool force) {
    const int32_t kind = node->kind;
    int32_t c = DataClass(node);
    if (c != LITERAL_DOUBLE) {
        for (uint32_t i = 0; i < node->users.Count(); ++i) {
            const ExpressionQuad* u = node->users[i];
            // The index of an indexed read is taken by that read, and so is the index (operand 2,
            // not the stored value) of an indexed store. A fetch that must have the value (force)
            // reads it all the same. (A register read is never the base of an indexed read: that
            // is a table or constant-buffer pointer, so a read that uses this node uses its index.)
            if (IsKindIn(u->kind, 12, 14) || (IsKindIn(u->kind, 16, 18) && u->operands[2].node == node)) {
                if (!force && IsKindIn(u->kind, 12, 14)) return 0;
                continue;
            }
            if (IsConversionKind(u->kind) || u->kind == 171) {
                c = LITERAL_FLOAT;
            } else if (IsKindIn(u->kind, 160, 163) || u->kind == 170) {
                c = LITERAL_DOUBLE;
            } else if (IsRegisterWrite(u)) {
                const uint32_t g = CountAddressUsers(node), v = CountValueUsers(node);
                c = g > v ? LITERAL_INTEGER : g < v ? LITERAL_FLOAT : DataClass(u);
            } else {
                c = DataClass(u);
            }
        }
        if (c == LITERAL_DOUBLE && DataClass(node) == LITERAL_INTEGER) c = LITERAL_INTEGER;
    }
    switch (c) {
        case LITERAL_FLOAT:
            if (kind == 4 || kind == 6) return ReadToVector(node, force);
            if (kind == 12 || kind == 14) {
                node->kind = 12;
                return this->EmitIndexedLoad(node, force ? 1 : 0);
            }
            return 0;
        case LITERAL_INTEGER:
        case LITERAL_ADDRESS:
            if (kind == 4 || kind == 6) return ReadToGeneral(node, force);
            if (kind == 12 || kind == 14) {
                node->kind = 14;
                return this->EmitIndexedLoad(node, force ? 1 : 0);
            }
            return 0;
        case LITERAL_DOUBLE:
            if (kind == 4 || kind == 6) return ReadToVector(node, force);
            if (kind == 5) return EmitDoubleSourceRead(node, force);
            if (IsKindIn(kind, 12, 14)) return this->EmitIndexedLoad(node, force ? 1 : 0);
            return 0;
        default:
            return 0;
    }
}

template <int Level>
int32_t CodeGeneratorScalar<Level>::ReadToGeneral(ExpressionQuad* node, bool force) {
    IEncoder& e = *this->encoder;
    CRegisterFile& gf = this->generalFile;
    if (DefersRead(node, force)) return 0;
    if (const int32_t at = node->FindGeneralLocation(0); at != -1) {
        gf.LockRegister(node->GetLocationRegister(at));
        return 1;
    }
    if (Base::IsLiteralEntry(node, 1)) {
        const uint8_t r = gf.LoadSplatConstant(node->operands[1].value.lanes[0]);
        gf.BindRegister(r, node, 0, FreeLocation(node));
        gf.LockRegister(r);
        return 1;
    }
    const uint8_t r = gf.AllocateRegister(node, 0, Base::kNoRegister, FreeLocation(node), kNoExclusions,
                                          Base::kNoRegister, Base::kNoRegister);
    e.MOV(this->Gpr32(r), this->GetTempComponentOperand(node, 0, 32));
    return 1;
}

template <int Level>
int32_t CodeGeneratorScalar<Level>::ReadToVector(ExpressionQuad* node, bool force) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    if (DefersRead(node, force)) return 0;
    if (const int32_t at = node->FindVectorLocation(kAnyLocation); at != -1) {
        vf.LockRegister(node->GetLocationRegister(at));
        return 1;
    }
    if (Base::IsLiteralEntry(node, 1)) {
        const uint8_t r = this->GetLiteralRegister(node->operands[1].value);
        vf.BindRegister(r, node, 0, FreeLocation(node));
        vf.LockRegister(r);
        return 1;
    }
    const uint8_t r = vf.AllocateRegister(node, 0, Base::kNoRegister, FreeLocation(node), kNoExclusions,
                                          Base::kNoRegister, Base::kNoRegister);
    e.MOVSS(this->Xmm(r), this->GetTempComponentOperand(node, 0, 32));
    return 1;
}

template <int Level>
int32_t CodeGeneratorScalar<Level>::EmitDoubleSourceRead(ExpressionQuad* node, bool force) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    if (DefersRead(node, force)) return 0;
    if (const int32_t at = node->FindVectorLocation(kAnyLocation); at != -1) {
        vf.LockRegister(node->GetLocationRegister(at));
        return 1;
    }
    if (Base::IsLiteralEntry(node, 1)) {
        const LiteralValue& l = node->operands[1].value;
        const uint32_t lanes[4] = {l.lanes[0], l.lanes[1], l.lanes[2], l.lanes[3]};
        uint8_t r = vf.FindConstant(lanes);
        if (r == Base::kNoRegister) {
            r = vf.AllocateRegister(node, 0, Base::kNoRegister, FreeLocation(node), kNoExclusions, Base::kNoRegister,
                                    Base::kNoRegister);
            e.MOVSD_XMM(this->Xmm(r), e.MakeConstant(lanes, 64));
        } else {
            vf.BindRegister(r, node, 0, FreeLocation(node));
            vf.LockRegister(r);
        }
        return 1;
    }
    const uint8_t r = vf.AllocateRegister(node, 0, Base::kNoRegister, FreeLocation(node), kNoExclusions,
                                          Base::kNoRegister, Base::kNoRegister);
    e.MOVSD_XMM(this->Xmm(r), this->GetTempComponentOperand(node, 0, 64));
    return 1;
}

// ---------------------------------------------------------------- dispatch

template <int Level>
int32_t CodeGeneratorScalar<Level>::GenerateNode(ExpressionQuad* node, int32_t mode) {
    switch (node->kind) {
        case 9: return EmitFloatRegisterWrite(node);
        case 10: return EmitDoubleRegisterWrite(node);
        case 11: return EmitIntegerRegisterWrite(node);
        case 16: return EmitFloatIndexedWrite(node);
        case 17: return EmitDoubleIndexedWrite(node);
        case 18: return EmitIntegerIndexedWrite(node);
        case 68: case 99: return this->EmitNotOrNegate(node);
        case 83: case 86: return EmitIntegerMultiply(node);
        case 89: case 92: return EmitIntegerDivide(node);
        case 134: case 189:
            if constexpr (Level >= 2) return EmitTransposedRawLoad(node);
            break;
        default: break;
    }
    // Levels 2 and 3 open-code the four roundings alike (round_ne included).
    if constexpr (Level >= 2) {
        if (node->kind == 47) return this->EmitRound(node);
    }
    return Base::GenerateNode(node, mode);
}

// ---------------------------------------------------------------- register writes

// A read left to its consumer is read first, into the file its consumers want, so that the
// store takes the value from where it is.
template <int Level>
void CodeGeneratorScalar<Level>::ReadNow(ExpressionQuad* source) {
    if (source != nullptr && source->done == 0 && IsSourceReadKind(source->kind)) GenerateSourceNow(source, false);
}

template <int Level>
typename CodeGeneratorScalar<Level>::COperand* CodeGeneratorScalar<Level>::WriteOperand(ExpressionQuad* node,
                                                                                      int32_t element, uint32_t bits) {
    return this->GetTempComponentOperand(node, element, bits);
}

template <int Level>
int32_t CodeGeneratorScalar<Level>::EmitFloatRegisterWrite(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    ExpressionQuad* s = node->operands[0].node;
    ReadNow(s);
    if (s == nullptr) {
        e.MOV(WriteOperand(node, 0, 32), e.MakeImmediate32(static_cast<int32_t>(node->operands[0].value.lanes[0])));
    } else if (s->FindGeneralLocation(0) != -1) {
        // A float computed with integer instructions is stored from its general register.
        e.MOV(WriteOperand(node, 0, 32), this->Gpr32(GetSourceGeneralRegister(node, 0)));
    } else {
        e.MOVSS(WriteOperand(node, 0, 32), this->Xmm(GetSourceVectorRegister(node, 0)));
    }
    return 1;
}

template <int Level>
int32_t CodeGeneratorScalar<Level>::EmitIntegerRegisterWrite(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    ExpressionQuad* s = node->operands[0].node;
    ReadNow(s);
    if (s == nullptr) {
        e.MOV(WriteOperand(node, 0, 32), e.MakeImmediate32(static_cast<int32_t>(node->operands[0].value.lanes[0])));
    } else if (s->FindVectorLocation(kAnyLocation) != -1 && s->FindGeneralLocation(0) == -1) {
        e.MOVSS(WriteOperand(node, 0, 32), this->Xmm(GetSourceVectorRegister(node, 0)));
    } else {
        e.MOV(WriteOperand(node, 0, 32), this->Gpr32(GetSourceGeneralRegister(node, 0)));
    }
    return 1;
}

template <int Level>
int32_t CodeGeneratorScalar<Level>::EmitDoubleRegisterWrite(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    if (node->operands[0].node == nullptr) {
        const LiteralValue& l = node->operands[0].value;
        e.MOV(WriteOperand(node, 0, 32), e.MakeImmediate32(static_cast<int32_t>(l.lanes[0])));
        e.MOV(WriteOperand(node, 1, 32), e.MakeImmediate32(static_cast<int32_t>(l.lanes[1])));
        return 1;
    }
    e.MOVSD_XMM(WriteOperand(node, 0, 64), this->Xmm(GetSourceRegisterAnyKind(node, 0)));
    return 1;
}

// ---------------------------------------------------------------- indexed writes

template <int Level>
int32_t CodeGeneratorScalar<Level>::EmitIndexedStore(ExpressionQuad* node, uint32_t bits,
                                                     const std::function<void(COperand*)>& store) {
    IEncoder& e = *this->encoder;
    uint8_t base;
    int32_t displacement = 0;
    const bool throughBase = node->operands[1].node != nullptr || node->operands[1].value.kind != 0;
    if (throughBase)
        base = GetSourceGeneralRegister(node, 1);
    else
        displacement = this->GetArrayBase(node->arrayIndex, base);
    displacement += GetElementOffset(node);
    uint8_t index = Base::kNoRegister;
    if (node->operands[2].node != nullptr)
        index = GetSourceGeneralRegister(node, 2);
    else
        displacement += static_cast<int32_t>(node->operands[2].value.lanes[0]);
    // A computed index into a declared x# array is compared, as an unsigned byte offset, with the
    // array's extent: outside it nothing is stored.
    uint32_t skip = 0;
    const bool checked = index != Base::kNoRegister && !throughBase && node->arrayIndex >= 0 &&
                         node->arrayIndex < static_cast<int32_t>(this->declarations->GetIndexableTempCount());
    if (checked) {
        const int64_t bytes = int64_t{this->declarations->GetIndexableTempSize(node->arrayIndex)} *
                              this->contextLayout->GetElementStride(0);
        skip = this->NewLabel();
        e.CMP(this->Gpr32(index), e.MakeImmediate32(static_cast<int32_t>(bytes)));
        e.JNB(e.MakeJumpTarget(skip));
    }
    store(index != Base::kNoRegister ? e.MakeMemory(0, index, base, displacement, bits)
                                     : e.MakeBaseMemory(base, displacement, bits));
    if (checked) this->BindLabel(skip);
    return 1;
}

template <int Level>
int32_t CodeGeneratorScalar<Level>::EmitFloatIndexedWrite(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    ExpressionQuad* s = node->operands[0].node;
    ReadNow(s);
    // The value first, then the address.
    COperand* value;
    bool general = true;
    if (s == nullptr) {
        value = e.MakeImmediate32(static_cast<int32_t>(node->operands[0].value.lanes[0]));
    } else if (s->FindGeneralLocation(0) != -1) {
        value = this->Gpr32(GetSourceGeneralRegister(node, 0));
    } else {
        value = this->Xmm(GetSourceVectorRegister(node, 0));
        general = false;
    }
    return EmitIndexedStore(node, 32, [&](COperand* a) {
        if (general) e.MOV(a, value);
        else e.MOVSS(a, value);
    });
}

template <int Level>
int32_t CodeGeneratorScalar<Level>::EmitIntegerIndexedWrite(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    ExpressionQuad* s = node->operands[0].node;
    ReadNow(s);
    COperand* value;
    bool general = true;
    if (s != nullptr && s->FindVectorLocation(kAnyLocation) != -1 && s->FindGeneralLocation(0) == -1) {
        value = this->Xmm(GetSourceVectorRegister(node, 0));
        general = false;
    } else if (s == nullptr) {
        value = e.MakeImmediate32(static_cast<int32_t>(node->operands[0].value.lanes[0]));
    } else {
        value = this->Gpr32(GetSourceGeneralRegister(node, 0));
    }
    return EmitIndexedStore(node, 32, [&](COperand* a) {
        if (general) e.MOV(a, value);
        else e.MOVSS(a, value);
    });
}

template <int Level>
int32_t CodeGeneratorScalar<Level>::EmitDoubleIndexedWrite(ExpressionQuad* node) {
    IEncoder& e = *this->encoder;
    if (node->operands[0].node == nullptr) {
        const LiteralValue& l = node->operands[0].value;
        return EmitIndexedStore(node, 32, [&](COperand* a) {
            COperand* high = e.CopyMemoryOperand(a);
            WGFShaderCompilerEncoder::OffsetMemoryOperand(high, 4);
            e.MOV(a, e.MakeImmediate32(static_cast<int32_t>(l.lanes[0])));
            e.MOV(high, e.MakeImmediate32(static_cast<int32_t>(l.lanes[1])));
        });
    }
    // Doubles are produced in vector registers; one only in a general register would have lost
    // its high half, so the vector fetch is the one store there is.
    COperand* value = this->Xmm(GetSourceRegisterAnyKind(node, 0));
    return EmitIndexedStore(node, 64, [&](COperand* a) { e.MOVSD_XMM(a, value); });
}

// ---------------------------------------------------------------- factory

std::unique_ptr<ICodeGenerator> CreateScalarCodeGenerator(const CodeLayout& key, IEncoder* encoder,
                                                          void* samplerRoutineProvider, void* runtimeEnvironment) {
    if (key.codeType != CODE_TYPE_SCALAR || key.vectorWidth != 1) return nullptr;
    switch (key.cpuLevel) {
        case 1: return std::make_unique<CodeGeneratorScalar<1>>(encoder, samplerRoutineProvider, runtimeEnvironment);
        case 2: return std::make_unique<CodeGeneratorScalar<2>>(encoder, samplerRoutineProvider, runtimeEnvironment);
        case 3: return std::make_unique<CodeGeneratorScalar<3>>(encoder, samplerRoutineProvider, runtimeEnvironment);
        default: return nullptr;
    }
}

template class CodeGeneratorScalar<1>;
template class CodeGeneratorScalar<2>;
template class CodeGeneratorScalar<3>;

}  // namespace WGFShaderCompiler
