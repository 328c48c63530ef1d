// The eight-lane SOA layout: construction, its runtime-call entries, and integer instructions
// by 128-bit halves.
#include "framework/kernforge/jit/codegen/CodeGeneratorSOA8.h"

#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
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

int32_t CodeGeneratorSOA8::GenerateBasicBlock(CBasicBlock*) {
    throw VordaException(-5, "SOA code generator: eight-lane blocks are not generated yet");
}

const RuntimeCallInfo* CodeGeneratorSOA8::GetRuntimeCall(int32_t kind) {
    return LookupRuntimeCall(RUNTIME_CALL_SOA8, 3, kind);
}

void CodeGeneratorSOA8::EmitIntegerOpByHalves(int32_t kind, uint8_t destination, uint8_t source1, COperand* source2,
                                              uint8_t scratch1, uint8_t scratch2, bool varying) {
    IEncoder& e = *this->encoder;
    CRegisterFile& vf = this->vectorFile;
    if (varying && scratch1 == kNoRegisterNumber) scratch1 = this->TakeTemporary(vf);
    COperand* dx = this->Xmm(destination);
    COperand* dy = e.GetRegisterYmm(destination);
    COperand* ax = this->Xmm(source1);
    COperand* ay = e.GetRegisterYmm(source1);
    // The high half of the varying result in scratch 1, after the low half is in place.
    auto joinHigh = [&](COperand* highSource2) {
        if (!varying) {
            e.VINSERTF128(dy, dy, dx, e.MakeImmediate(1));
            return;
        }
        COperand* sx = this->Xmm(scratch1);
        e.VEXTRACTF128(sx, ay, e.MakeImmediate(1));
        this->EmitKindOp3(kind, sx, sx, highSource2);
        e.VINSERTF128(dy, dy, sx, e.MakeImmediate(1));
    };
    if (OperandIsRegister(source2)) {
        const uint8_t b = OperandRegisterNumber(source2);
        this->EmitKindOp3(kind, dx, ax, this->Xmm(b));
        if (!varying) {
            joinHigh(nullptr);
            return;
        }
        if (scratch2 == kNoRegisterNumber) scratch2 = this->TakeTemporary(vf);
        COperand* sx = this->Xmm(scratch1);
        COperand* tx = this->Xmm(scratch2);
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
