// The eight-lane structure-of-arrays layout at CPU level 3 (AVX): one component of eight lanes
// per 256-bit register. It is the four-lane level-3 class with width 8; its own operations
// replace the four-lane ones wherever eight lanes differ.
//
// What it holds so far: its construction and answers (code type 2, width and lane count 8, the
// eight-lane runtime-call entries) and `EmitIntegerOpByHalves`, one integer instruction on eight
// lanes as two 128-bit instructions (AVX has no 256-bit integer instructions). Generating the
// blocks of a shader is not built yet: `GenerateBasicBlock` ends the compile with
// VordaException -5 rather than emit four-lane code for eight lanes.
#pragma once

#include <cstdint>

#include "framework/kernforge/jit/codegen/CodeGeneratorSOA.h"

namespace WGFShaderCompiler {

class CodeGeneratorSOA8 final : public CodeGeneratorSOA<3> {
public:
    using Base = CodeGeneratorSOA<3>;
    using typename Base::COperand;
    using typename Base::IEncoder;

    CodeGeneratorSOA8(IEncoder* encoder, void* samplerRoutineProvider, void* runtimeEnvironment);

    int32_t GetVectorWidth() const override { return 8; }
    uint32_t GetLaneCount() const override { return 8; }
    int32_t GenerateBasicBlock(CBasicBlock* block) override;
    const RuntimeCallInfo* GetRuntimeCall(int32_t kind) override;

    // The integer instruction of `kind` (through the three-operand instruction choice) on both
    // 128-bit halves: destination = source1 op source2. `source2` is a register, a constant-pool
    // pattern (16 bytes, read for both halves), another memory operand (32 bytes, lanes 4-7 at
    // +16) or an immediate. A uniform value (`varying` false) computes the low half and copies
    // it into the high half; a varying one extracts the high halves into the scratch registers
    // (255: taken here) and joins the result with VINSERTF128. The destination must differ from
    // source1 and from a register source2. Emits only; binding the result is the caller's.
    void EmitIntegerOpByHalves(int32_t kind, uint8_t destination, uint8_t source1, COperand* source2,
                               uint8_t scratch1, uint8_t scratch2, bool varying);
};

}  // namespace WGFShaderCompiler
