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
    : Base(encoder, samplerRoutineProvider, runtimeEnvironment, 8) {}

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
    BeginBlockMask(block);
    const int32_t result = CodeGenerator<3>::GenerateBasicBlock(block);
    this->currentBlock = block;
    return result;
}

// Blocks run by all eight lanes need no mask; a block that runs under a partial mask is not
// generated at eight lanes.
void CodeGeneratorSOA8::BeginBlockMask(CBasicBlock* block) {
    this->currentBlock = block;
    this->container = block->container.get();
    if (block->divergent != 0 || block->varyingBranch != 0)
        NotYet("SOA code generator: eight-lane blocks under a partial lane mask are not generated yet");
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
        "VBLENDPS",  "VSHUFPS",     "VPERMILPS",    "VBROADCASTSS", "VINSERTF128", "VEXTRACTF128",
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

int32_t CodeGeneratorSOA8::GenerateNode(ExpressionQuad* node, int32_t mode) {
    switch (node->kind) {
        case 126: case 127: NotYet("SOA code generator: the eight-lane discard is not generated yet");
        default: return Base::GenerateNode(node, mode);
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
