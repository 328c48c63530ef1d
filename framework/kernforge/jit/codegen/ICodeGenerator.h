// What the compile pipeline and the flow graph call on a code generator, in their calling order:
// construction; SetGeometryShader, SetPixelShader; GetCodeType and GetVectorWidth (copied into
// the code container); Begin; SetLayoutFlag1 and SetLayoutFlag2; EmitPrologue; for each block of
// the main program BindLabel and GenerateBasicBlock; EmitEpilogue; for each subroutine
// EndSubroutineFrame (of the previous one), BindLabel, BeginSubroutineFrame and its blocks;
// EndSubroutineFrame; FinishFrame; Finish. A generator compiles one shader at a time and is kept
// for later shaders of the same {code type, width, CPU level}; Begin brings it back to a clean
// state.
#pragma once

#include <cstdint>

#include "framework/kernforge/jit/runtime/CCodeContainer.h"

namespace WGFShaderCompiler {

class CBasicBlock;
class CDeclarations;

class ICodeGenerator {
public:
    ICodeGenerator() = default;
    ICodeGenerator(const ICodeGenerator&) = delete;
    ICodeGenerator& operator=(const ICodeGenerator&) = delete;
    virtual ~ICodeGenerator() = default;

    // Every register of both register files free, no value remembered; the start of each block.
    virtual void ResetRegisters() = 0;
    // Starts a shader: keeps the declarations and the container, empties the spill slots and the
    // frame recorder, builds the context layout (and the container's), clears the layout flags
    // and the used-in-function flags, then ResetRegisters.
    virtual void Begin(const CDeclarations* declarations, CCodeContainer* container) = 0;
    // Binds `label` at the current end of the instruction list.
    virtual void BindLabel(uint32_t label) = 0;
    virtual void EmitPrologue() = 0;
    virtual void EmitEpilogue() = 0;
    // The stack adjustments of a subroutine: SUB at its entry, ADD before each return, both
    // filled in by EndSubroutineFrame.
    virtual void BeginSubroutineFrame() = 0;
    virtual void EmitSubroutineFrameRelease() = 0;
    virtual void EndSubroutineFrame(bool flag) = 0;
    // The saves, restores and stack adjustment of the main function, once the registers the
    // shader uses are known. `flag`: the first block's layout code is 1 or 2.
    virtual void FinishFrame(bool flag) = 0;
    virtual int32_t GenerateBasicBlock(CBasicBlock* block) = 0;
    // Encodes the instruction list into the container's code block, hands it the per-lane
    // immediate constant buffer and sets its entry point, which it returns.
    virtual ShaderEntryPoint Finish() = 0;
    virtual void SetGeometryShader(bool value) = 0;
    virtual void SetPixelShader(bool value) = 0;
    virtual void SetLayoutFlag1(bool value) = 0;
    virtual void SetLayoutFlag2(bool value) = 0;
    virtual uint32_t NewLabel() = 0;
    // 0 Scalar, 1 Packed, 2 SOA.
    virtual int32_t GetCodeType() const = 0;
    // 1 SSE2, 2 SSE4.1, 3 AVX.
    virtual int32_t GetCpuLevel() const = 0;
    // Lanes per call of the generated function: Scalar 1, Packed 1, SOA 4, SOA8 8.
    virtual int32_t GetVectorWidth() const = 0;
};

}  // namespace WGFShaderCompiler
