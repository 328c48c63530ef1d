// The eight-lane SOA layout: construction, its runtime-call entries, and integer instructions
// by 128-bit halves.
#include "framework/kernforge/jit/codegen/CodeGeneratorSOA8.h"

#include <cstring>
#include <string>

#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/encoder/Encoder.h"
#include "framework/kernforge/jit/encoder/InstructionTable.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/runtime/RuntimeCallTable.h"

namespace WGFShaderCompiler {

using WGFShaderCompilerEncoder::OffsetMemoryOperand;
using WGFShaderCompilerEncoder::OperandIsConstantPoolMemory;
using WGFShaderCompilerEncoder::OperandIsMemory;
using WGFShaderCompilerEncoder::OperandIsRegister;
using WGFShaderCompilerEncoder::OperandRegisterNumber;
using WGFShaderCompilerEncoder::SetOperandWidth;

CodeGeneratorSOA8::CodeGeneratorSOA8(IEncoder* encoder, void* samplerRoutineProvider, void* runtimeEnvironment)
    : Base(encoder, samplerRoutineProvider, runtimeEnvironment, 8) {
    this->wideValues = true;
    this->vectorFile.reserved[kSplitHigh] = 1;
    this->vectorFile.reserved[kSplitOther] = 1;
    this->vectorFile.upperHalvesVolatile = true;
    static_assert(kSplitHigh == Base::kEightLaneScratch);
    this->vectorFile.Reset();
}

// The first block of a shader (no block before it) restarts the state: with lane masking the
// register files are reset and, when lanes may return, every lane starts active (one 256-bit
// store of all ones into element 0 of the mask stack).
int32_t CodeGeneratorSOA8::GenerateBasicBlock(CBasicBlock* block) {
    if (block == nullptr || !block->container) throw VordaException(-1, "code generator: a block without DAG");
    IEncoder& e = *this->encoder;
    if (block->previous == nullptr) {
        this->blockMaskPending_ = false;
        if (this->laneMasking_) {
            this->ResetRegisters();
            if (this->returnMasking_) {
                COperand* mask = GetContextSlot23Operand(0);
                const uint8_t r = this->vectorFile.AllocateRegister(nullptr, 0, 255, 0, kNoExclusions, 255, 255);
                e.VMOVAPS(e.GetRegisterYmm(r), e.MakeSplatConstant(0xFFFFFFFFu, 256));
                e.VMOVAPS(mask, e.GetRegisterYmm(r));
            }
            this->blockMaskPending_ = true;
        }
    }
    // The block-entry and block-exit mask operations of the SOA layout, with lane-bit words of
    // eight bits and per-lane masks of 256 bits.
    this->BeginBlockExecutionMask(block);
    const int32_t result = CodeGenerator<3>::GenerateBasicBlock(block);
    this->EndBlockExecutionMask(block);
    return result;
}

const RuntimeCallInfo* CodeGeneratorSOA8::GetRuntimeCall(int32_t kind) {
    return LookupRuntimeCall(RUNTIME_CALL_SOA8, 3, kind);
}

CodeGeneratorSOA8::COperand* CodeGeneratorSOA8::GetContextSlot23Operand(int32_t component) {
    return this->SlotOperand(23, component, 0, 0, this->encoder->GetVectorWidth());
}

void CodeGeneratorSOA8::EmitShuffle(uint8_t reg, uint8_t immediate) {
    IEncoder& e = *this->encoder;
    COperand* y = e.GetRegisterYmm(reg);
    e.VPERMILPS(y, y, e.MakeImmediate8(immediate));
    e.VINSERTF128(y, y, e.GetRegisterXmm(reg), e.MakeImmediate(1));
}

void CodeGeneratorSOA8::EmitCallHook() {
    this->encoder->VZEROUPPER();
}

namespace {

// The AVX instruction classes that have a 256-bit form without AVX2.
bool IsAvxYmmClass(const char* name) {
    static const char* const kNames[] = {
        "VMOVAPS",   "VMOVUPS",     "VMOVAPD",      "VMOVUPD",     "VMOVDQA",   "VMOVDQU",   "VADDPS",
        "VSUBPS",    "VMULPS",      "VDIVPS",       "VSQRTPS",     "VRSQRTPS",  "VRCPPS",    "VMINPS",
        "VMAXPS",    "VANDPS",      "VANDNPS",      "VORPS",       "VXORPS",    "VCMPPS",    "VBLENDVPS",
        "VBLENDPS",  "VSHUFPS",     "VPERMILPS",    "VBROADCASTSS", "VBROADCASTSD", "VINSERTF128", "VEXTRACTF128",
        "VCVTDQ2PS", "VCVTTPS2DQ",  "VCVTPS2DQ",    "VROUNDPS",    "VPERM2F128", "VADDPD",    "VSUBPD",
        "VMULPD",    "VDIVPD",      "VSQRTPD",      "VMINPD",      "VMAXPD",    "VANDPD",    "VANDNPD",
        "VORPD",     "VXORPD",      "VCMPPD",       "VBLENDVPD",   "VROUNDPD",  "VCVTPS2PD", "VCVTPD2PS",
        "VCVTTPD2DQ", "VCVTDQ2PD",  "VMOVMSKPS",    "VMOVMSKPD",   "VPTEST",    "VTESTPS",   "VSHUFPD",
        "VUNPCKLPS", "VUNPCKHPS",   "VUNPCKLPD",    "VUNPCKHPD",   "VMOVSLDUP", "VMOVSHDUP", "VHADDPS"};
    for (const char* n : kNames)
        if (std::strcmp(n, name) == 0) return true;
    return false;
}

bool IsYmmOperand(const WGFShaderCompilerEncoder::COperand* o) {
    return o != nullptr && o->IsRegister() &&
           o->GetRegisterClass() == static_cast<uint32_t>(WGFShaderCompilerEncoder::RegisterClass::Ymm);
}

}  // namespace

namespace {

using WGFShaderCompilerEncoder::Iclass;

// The integer instructions that work lane by lane (or within each 128-bit half, as the shuffle
// does), so that one 256-bit form is exactly its two halves.
struct SplitForm {
    const char* name;
    Iclass form;
    int kind;  // 0: d = a op b; 1: shift (a register count is the same for both halves); 2: d = op(a, imm)
};
constexpr SplitForm kSplitForms[] = {
    {"VPADDD", Iclass::VPADDD, 0},     {"VPSUBD", Iclass::VPSUBD, 0},     {"VPAND", Iclass::VPAND, 0},
    {"VPANDN", Iclass::VPANDN, 0},     {"VPOR", Iclass::VPOR, 0},         {"VPXOR", Iclass::VPXOR, 0},
    {"VPCMPEQD", Iclass::VPCMPEQD, 0}, {"VPCMPGTD", Iclass::VPCMPGTD, 0}, {"VPMULLD", Iclass::VPMULLD, 0},
    {"VPMINSD", Iclass::VPMINSD, 0},   {"VPMAXSD", Iclass::VPMAXSD, 0},   {"VPMINUD", Iclass::VPMINUD, 0},
    {"VPMAXUD", Iclass::VPMAXUD, 0},   {"VPMULUDQ", Iclass::VPMULUDQ, 0}, {"VPMULDQ", Iclass::VPMULDQ, 0},
    {"VPSLLD", Iclass::VPSLLD, 1},     {"VPSRLD", Iclass::VPSRLD, 1},     {"VPSRAD", Iclass::VPSRAD, 1},
    {"VPSLLQ", Iclass::VPSLLQ, 1},     {"VPSRLQ", Iclass::VPSRLQ, 1},     {"VPSHUFD", Iclass::VPSHUFD, 2},
};

const SplitForm* FindSplitForm(const char* name) {
    for (const SplitForm& f : kSplitForms)
        if (std::strcmp(f.name, name) == 0) return &f;
    return nullptr;
}

}  // namespace

// Every 256-bit integer instruction that works lane by lane becomes the same instruction on
// each 128-bit half: the high halves taken out into the two reserved registers, the low half
// computed in place (which clears the upper bits) and the high result put back with
// VINSERTF128. The emitters shared with the four-lane layouts thus run on eight lanes with
// AVX alone. Returns whether any instruction was split.
bool CodeGeneratorSOA8::SplitIntegerInstructions() {
    using namespace WGFShaderCompilerEncoder;
    IEncoder& e = *this->encoder;
    bool split = false;
    for (CInstructionNode* n = e.GetFirstNode(); n != nullptr;) {
        CInstructionNode* following = n->next;
        if (n->isLabel != 0 || n->id < 0 || n->id >= kInstructionCount || !IsYmmOperand(n->operand0)) {
            n = following;
            continue;
        }
        const char* name = IclassName(AvxInstructionTable[n->id].iclass);
        const SplitForm* f = name != nullptr ? FindSplitForm(name) : nullptr;
        if (f == nullptr) {
            n = following;
            continue;
        }
        COperand* d = n->operand0;
        COperand* a = n->operand2 == nullptr ? d : n->operand1;
        COperand* b = n->operand2 == nullptr ? n->operand1 : n->operand2;
        if (f->kind == 2) {
            a = n->operand1;
            b = n->operand2;
        }
        if (!IsYmmOperand(a) || b == nullptr) {
            n = following;  // left to the check of Finish
            continue;
        }
        const uint8_t dn = OperandRegisterNumber(d);
        const uint8_t an = OperandRegisterNumber(a);
        COperand* hx = e.GetRegisterXmm(kSplitHigh);
        COperand* ox = e.GetRegisterXmm(kSplitOther);
        const int32_t form = static_cast<int32_t>(f->form);
        const int32_t extract = static_cast<int32_t>(Iclass::VEXTRACTF128);
        const int32_t insert = static_cast<int32_t>(Iclass::VINSERTF128);
        CInstructionNode* at = n;
        at = e.InsertAfter(at, extract, hx, a, e.MakeImmediate(1), nullptr);
        COperand* lowB = b;
        COperand* highB = b;
        if (OperandIsRegister(b)) {
            const uint8_t bn = OperandRegisterNumber(b);
            lowB = e.GetRegisterXmm(bn);
            if (f->kind == 1 || !IsYmmOperand(b)) {
                highB = lowB;  // a shift count (or an XMM operand) serves both halves
            } else {
                at = e.InsertAfter(at, extract, ox, b, e.MakeImmediate(1), nullptr);
                highB = ox;
            }
        } else if (OperandIsConstantPoolMemory(b)) {
            // The pattern stands in both halves of its slot: the same operand, 128 bits wide.
            SetOperandWidth(b, 128);
        } else if (OperandIsMemory(b)) {
            lowB = e.CopyMemoryOperand(b);
            SetOperandWidth(lowB, 128);
            if (f->kind == 1) {
                highB = lowB;
            } else {
                highB = e.CopyMemoryOperand(b);
                SetOperandWidth(highB, 128);
                OffsetMemoryOperand(highB, 16);
            }
        }
        if (f->kind == 2) {
            at = e.InsertAfter(at, form, hx, hx, b, nullptr);
            at = e.InsertAfter(at, form, e.GetRegisterXmm(dn), e.GetRegisterXmm(an), b, nullptr);
        } else {
            at = e.InsertAfter(at, form, hx, hx, highB, nullptr);
            at = e.InsertAfter(at, form, e.GetRegisterXmm(dn), e.GetRegisterXmm(an), lowB, nullptr);
        }
        e.InsertAfter(at, insert, e.GetRegisterYmm(dn), e.GetRegisterYmm(dn), hx, e.MakeImmediate(1));
        e.RemoveNode(n);
        split = true;
        n = following;
    }
    return split;
}

void CodeGeneratorSOA8::FinishFrame(bool flag) {
    if (SplitIntegerInstructions()) {
        // The frame keeps what the calling convention keeps of them.
        this->vectorFile.used[kSplitHigh] = 1;
        this->vectorFile.used[kSplitOther] = 1;
    }
    Base::FinishFrame(flag);
}

// Before the list is encoded: an instruction with a 256-bit register operand that AVX alone
// does not have (a 256-bit integer instruction) ends the compile, instead of code that faults
// on a processor without AVX2.
ShaderEntryPoint CodeGeneratorSOA8::Finish() {
    using namespace WGFShaderCompilerEncoder;
    for (CInstructionNode* n = this->encoder->GetFirstNode(); n != nullptr; n = n->next) {
        if (n->isLabel != 0 || n->id < 0 || n->id >= kInstructionCount) continue;
        if (!IsYmmOperand(n->operand0) && !IsYmmOperand(n->operand1) && !IsYmmOperand(n->operand2) &&
            !IsYmmOperand(n->operand3))
            continue;
        const char* name = IclassName(AvxInstructionTable[n->id].iclass);
        if (name == nullptr || !IsAvxYmmClass(name))
            throw VordaException(-5, std::string("SOA code generator: no eight-lane form without AVX2 for ") +
                                         (name != nullptr ? name : "an instruction"));
    }
    return Base::Finish();
}

// The kinds this layout emits at eight lanes; any other kind ends the compile with -5 rather
// than compute lanes 0-3 alone or leave its result unset (the derivatives).
int32_t CodeGeneratorSOA8::GenerateNode(ExpressionQuad* node, int32_t mode) {
    const int32_t kind = node->kind;
    switch (kind) {
        case 61: case 62: case 63: return GenerateFirstBit8(node);
        case 64: return GenerateBitReverse8(node);
        case 68: case 99: return GenerateNotOrNegate8(node);
        case 80: return GenerateConditionalMove8(node);
        case 95: case 96: case 97: case 98: return GenerateIntegerMinMax8(node);
        case 113: case 114: case 115: case 116: case 117: case 118: return GenerateIntegerCompare8(node);
        case 47: {
            // Round to nearest even: one VROUNDPS over the eight lanes.
            const uint8_t src = this->GetSourceVectorRegister(node, 1);
            const uint8_t r = this->vectorFile.AcquireRegister(src, node, 5, false, nullptr, false);
            this->encoder->VROUNDPS(Y(r), Y(r), this->encoder->MakeImmediate8(0));
            return 1;
        }
        case 60: return GenerateCountBits8(node);
        case 89: case 92: return GenerateIntegerDivide8(node);
        case 65: case 66: case 67:
            if (node->operands[2].node != nullptr && node->operands[2].node->varying != 0)
                return GenerateLaneShift8(node);
            break;
        case 7:
            if (node->varying != 0) return GenerateTableEntries8(node);
            break;
        case 8:
            if (node->varying != 0) return GenerateElementPointers8(node);
            break;
        case 13:
            if (IsLaneElementPointer(node->operands[1].node)) return GeneratePointerGather8(node);
            if (node->operands[2].node != nullptr) return GenerateIndexedDouble8(node);
            break;
        case 16: case 17: case 18:
            if (IsLaneElementPointer(node->operands[1].node)) return GeneratePointerScatter8(node);
            if (kind == 17 && node->operands[2].node != nullptr) return GenerateIndexedDouble8(node);
            break;
        case 141: case 142: return GenerateRawBufferAccess8(node);
        case 143: case 144: return GenerateStructuredBufferAccess8(node);
        case 134: case 189: return GenerateTransposedLoad8(node);
        case 105: return GenerateFloatToUnsigned8(node);
        case 107: return GenerateHalfToFloat8(node);
        case 108: return GenerateFloatToHalf8(node);
        default: break;
    }
    if (!IsEightLaneKind(node))
        throw VordaException(-5, "SOA code generator: node kind " + std::to_string(kind) + " has no eight-lane form");
    return Base::GenerateNode(node, mode);
}

bool CodeGeneratorSOA8::IsEightLaneKind(const ExpressionQuad* node) const {
    const int32_t kind = node->kind;
    switch (kind) {
        // Register reads and stores, context pointers and addresses.
        case 4: case 6: case 7: case 9: case 11: case 15:
        case 21: case 22:  // values to and from the exchange blocks, at the vector width
            return true;
        case 8:  // an element pointer the same for every lane
            return node->varying == 0;
        // Reads and stores at a literal index, at one index for every lane, or at an index of
        // each lane (lane by lane). Stores through pointers of each lane are sent above; reads
        // through them reach the gather of the indexed-read override (EmitIndexedLoad).
        case 12: case 14: case 16: case 18:
            return true;
        // Float arithmetic, compares, roundings, conversions, sign masks, the math routines.
        case 40: case 41: case 42: case 43: case 44: case 45: case 46: case 47:
        case 48: case 49: case 50: case 51: case 52: case 53: case 54: case 55: case 56:
        case 100: case 101: case 102: case 190: case 191: case 192:
        case 103: case 104: case 106: case 109: case 110: case 111: case 112:
        case 128: case 129: case 130: case 131: case 132: case 133:
            return true;
        // Integer logic, adds and shifts by a literal or one count.
        case 59: case 69: case 70: case 71: case 72: case 73: case 74: case 75: case 82:
            return true;
        case 65: case 66: case 67:
            return node->operands[2].node == nullptr || node->operands[2].node->varying == 0;
        // The lane select of the bit-field extraction: VBLENDVPS on the eight lanes.
        case 81:
            return true;
        // Products and their halves, the selectors of two-result nodes.
        case 83: case 86: case 84: case 85: case 87: case 88: case 90: case 91: case 93: case 94:
            return true;
        // Flow control (uniform, or under lane masks) and the exception store.
        case 33: case 119: case 120: case 121: case 122: case 123: case 124: case 125:
            return true;
        // "resinfo" (at one mip level for every lane, or a level of each lane read lane by lane
        // on both halves) and the sample count.
        case 29: case 135:
            return true;
        // Double pairs of two YMM registers (lanes 0-3 and 4-7): reads and stores at a literal
        // index, the double nodes and the math routines (called once per half).
        case 5: case 10: case 13: case 17:
            return true;
        case 157: case 158: case 159: case 160: case 161: case 162: case 163: case 164: case 165:
        case 167: case 168: case 169: case 170: case 171: case 172: case 173: case 174: case 175:
        case 176: case 177: case 178: case 179: case 180: case 181: case 182: case 183: case 184:
        case 185: case 186: case 187: case 188:
            return true;
        // The lane discard: eight lane bits of the live-lane word.
        case 126: case 127:
            return true;
        // Routines of the calling convention with eight-lane entries, their operands and results
        // in the exchange blocks: "ld" and "ld2dms", the filtered samples, "samplepos", typed
        // views. No vector
        // register keeps a value across them (the vector file counts every one as changed).
        case 19: case 20: case 31: case 32: case 136: case 145: case 146:
            return true;
        // The sample and gather families through the eight-lane columns of the descriptor's
        // routine table (and the provider's routine of "sample_l"), with the same argument
        // lists as at four lanes. "sample" and "sample_c" have no eight-lane routine: the shared
        // emitter refuses them rather than call an empty slot.
        case 24: case 25: case 26: case 27: case 28: case 137: case 138: case 139: case 140:
            return true;
        // "bufinfo": the element count spread over the eight lanes.
        case 30:
            return true;
        // The thread-group barrier: the same jumps between thread records (of eight lanes) as at
        // four lanes. The geometry-stream callbacks: routines of the calling convention.
        case 147: case 34: case 35:
            return true;
        default:
            return false;
    }
}

void CodeGeneratorSOA8::EmitIntegerOpByHalves(int32_t kind, uint8_t destination, uint8_t source1, COperand* source2,
                                              uint8_t scratch1, uint8_t scratch2, bool varying) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    if (varying && scratch1 == kNoRegisterNumber) scratch1 = this->TakeTemporary(vf);
    COperand* dx = e.GetRegisterXmm(destination);
    COperand* dy = e.GetRegisterYmm(destination);
    COperand* ax = e.GetRegisterXmm(source1);
    COperand* ay = e.GetRegisterYmm(source1);
    // The high half of the varying result in scratch 1, after the low half is in place.
    auto joinHigh = [&](COperand* highSource2) {
        if (!varying) {
            e.VINSERTF128(dy, dy, dx, e.MakeImmediate(1));
            return;
        }
        COperand* sx = e.GetRegisterXmm(scratch1);
        e.VEXTRACTF128(sx, ay, e.MakeImmediate(1));
        this->EmitKindOp3(kind, sx, sx, highSource2);
        e.VINSERTF128(dy, dy, sx, e.MakeImmediate(1));
    };
    if (OperandIsRegister(source2)) {
        const uint8_t b = OperandRegisterNumber(source2);
        this->EmitKindOp3(kind, dx, ax, e.GetRegisterXmm(b));
        if (!varying) {
            joinHigh(nullptr);
            return;
        }
        if (scratch2 == kNoRegisterNumber) scratch2 = this->TakeTemporary(vf);
        COperand* sx = e.GetRegisterXmm(scratch1);
        COperand* tx = e.GetRegisterXmm(scratch2);
        e.VEXTRACTF128(sx, ay, e.MakeImmediate(1));
        e.VEXTRACTF128(tx, e.GetRegisterYmm(b), e.MakeImmediate(1));
        this->EmitKindOp3(kind, sx, sx, tx);
        e.VINSERTF128(dy, dy, sx, e.MakeImmediate(1));
        return;
    }
    if (OperandIsConstantPoolMemory(source2)) {
        // One 16-byte pattern serves both halves.
        SetOperandWidth(source2, 128);
        this->EmitKindOp3(kind, dx, ax, source2);
        joinHigh(source2);
        return;
    }
    if (OperandIsMemory(source2)) {
        SetOperandWidth(source2, 128);
        COperand* high = e.CopyMemoryOperand(source2);
        OffsetMemoryOperand(high, 16);
        this->EmitKindOp3(kind, dx, ax, source2);
        joinHigh(high);
        return;
    }
    this->EmitKindOp3(kind, dx, ax, source2);
    joinHigh(source2);
}

}  // namespace WGFShaderCompiler
