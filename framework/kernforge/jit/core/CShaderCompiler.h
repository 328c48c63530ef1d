// The compile pipeline object inside every compiler object: it keeps the switches and the
// declarations across compiles, reads a program's declarations (hull shaders phase by phase)
// and chooses the code layout.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/CompileOptions.h"
#include "framework/kernforge/jit/core/DovrShaderInstruction.h"

namespace WGFShaderCompiler {

// The code container is the runtime's; the pipeline only passes it on.
class CCodeContainer;

class CShaderCompiler {
public:
    // Both context pointers are only handed on to the code generators the compiler creates.
    CShaderCompiler(void* context, void* secondContext);
    ~CShaderCompiler();
    CShaderCompiler(const CShaderCompiler&) = delete;
    CShaderCompiler& operator=(const CShaderCompiler&) = delete;

    // Compiles one instruction array. Every failure leaves as an exception; the caller's array
    // is never written, and the SSE control register is restored on every exit.
    void Compile(CCodeContainer* container, const DovrShaderInstruction* instructions,
                 uint32_t count, int32_t shaderType, const CompileOptions* options);

    // The directory must not be null.
    void SetDump(int32_t enable, const char* directory);
    void SetProfiling(bool enable) { profiling_ = enable; }
    void SetCallDepthGuard(bool enable) { callDepthGuard_ = enable; }
    int32_t DumpEnabled() const { return dump_; }
    const std::string& DumpDirectory() const { return dumpDirectory_; }
    bool ProfilingEnabled() const { return profiling_; }
    bool CallDepthGuardEnabled() const { return callDepthGuard_; }

    // Reads the leading declarations into the declarations; returns how many there were and
    // subtracts that from count.
    uint32_t ScanDeclarations(const DovrShaderInstruction* instructions, uint32_t& count);

    // Rewrites a hull shader ("hs_decls", declarations, phases, subroutines) into a main
    // program that calls every phase once per instance, one subroutine per phase, and the
    // function bodies; fills one phase record per phase. Returns the new array and sets count
    // to its length; the input is not changed. Throws VordaException -1 for a list of another
    // shape.
    InstructionArray PrepareHullShader(const DovrShaderInstruction* instructions,
                                       uint32_t& count);

    // Chooses code type, vector width and CPU level from the requests, the program, the
    // declarations and the processor (the probe in force). Throws VordaException -4, -5, -6.
    CodeLayout ChooseLayout(const DovrShaderInstruction* instructions, uint32_t count,
                            int32_t widthRequest, int32_t cpuLevelRequest);

    CDeclarations& Declarations() { return *declarations_; }
    const CDeclarations& Declarations() const { return *declarations_; }
    int32_t ShaderType() const { return shaderType_; }

private:
    void* context_;
    void* secondContext_;
    int32_t shaderType_ = 0;
    int32_t dump_ = 0;
    std::string dumpDirectory_ = "C:\\temp";
    bool callDepthGuard_ = false;
    bool profiling_ = false;
    std::unique_ptr<CDeclarations> declarations_;
};

}  // namespace WGFShaderCompiler
