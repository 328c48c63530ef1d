// The compile pipeline object inside every compiler object: it keeps the switches, the
// declarations, the flow graph, the encoders and the code generators across compiles, and runs
// one compile from the caller's instruction array to the code in a container: declaration scan,
// working copy, pass schedule, layout choice, encoder and generator, flow graph.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/CompileOptions.h"
#include "framework/kernforge/jit/core/DovrShaderInstruction.h"

namespace WGFShaderCompilerEncoder {
class CEncoder;
class IEncoder;
}  // namespace WGFShaderCompilerEncoder

namespace WGFShaderCompiler {

// The code container is the runtime's; the pipeline resets it, sets its code type, width and
// copy-only flag, and hands it to the code generator.
class CCodeContainer;
class CFlowGraph;
class ICodeGenerator;

// Makes the code generator of a layout. A factory installed with
// CShaderCompiler::SetCodeGeneratorFactory is asked first; when it answers null the built-in
// classes are looked up.
using CodeGeneratorFactory = std::function<std::unique_ptr<ICodeGenerator>(
    const CodeLayout& key, WGFShaderCompilerEncoder::IEncoder* encoder, void* context,
    void* secondContext)>;

// Writes the caller's program of a compile as shader-assembly text into `directory`, in a file
// named after the container's name prefix, its serial number and the shader type, and returns
// the path written. Throws std::runtime_error when the file cannot be opened (ShaderDump.h).
std::string DumpShaderAssembly(const DovrShaderInstruction* instructions, uint32_t count,
                               int32_t shaderType, const CodeLayout& layout, uint32_t serialNumber,
                               const std::string& name, const std::string& directory);

class CShaderCompiler {
public:
    // Both context pointers are only handed on to the code generators the compiler creates.
    CShaderCompiler(void* context, void* secondContext);
    virtual ~CShaderCompiler();
    CShaderCompiler(const CShaderCompiler&) = delete;
    CShaderCompiler& operator=(const CShaderCompiler&) = delete;

    // Compiles one instruction array into the container. Every failure leaves as an exception;
    // the caller's array is never written, and the SSE control register is restored on every
    // exit. A null container or options object, or a null array with a non-zero count, is
    // refused with VordaException -1 before anything changes.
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

    // ---- Encoders and code generators ----------------------------------------------------------
    // The encoder of a CPU level: one for levels 1 and 2 (legacy SSE forms), one for level 3 (VEX
    // forms), made on first use and kept. Any other level throws VordaException -5.
    WGFShaderCompilerEncoder::CEncoder* GetEncoder(int32_t cpuLevel);
    // The cached generator of a layout, made with CreateCodeGenerator on first use and kept.
    ICodeGenerator* GetCodeGenerator(const CodeLayout& key, WGFShaderCompilerEncoder::IEncoder* encoder);
    // A new generator of the class that serves the layout; VordaException -1 when none does.
    std::unique_ptr<ICodeGenerator> CreateCodeGenerator(const CodeLayout& key,
                                                        WGFShaderCompilerEncoder::IEncoder* encoder);
    // Installs (or, with an empty function, removes) the factory asked before the built-in
    // classes: the seam through which tests and tools compile with a generator of their own.
    void SetCodeGeneratorFactory(CodeGeneratorFactory factory) { factory_ = std::move(factory); }
    // Prepares the encoder for one compile: code kind of the shader type, width, profiling
    // switch, and the branch options of the flag word (0x1 short branches, 0x4 dropped jumps).
    void BeginEncoding(WGFShaderCompilerEncoder::IEncoder* encoder, int32_t shaderType,
                       int32_t vectorWidth, uint32_t flags);
    size_t CachedGeneratorCount() const { return generators_.size(); }

    // ---- Analysis passes: they read the working array and change nothing ------------------------
    // Does the program only copy inputs to outputs unchanged?
    virtual bool IsPassThrough(const DovrShaderInstruction* instructions, uint32_t count);
    // Stores in the declarations whether single- and double-precision operations occur.
    virtual void DetectFloatingPointUse(const DovrShaderInstruction* instructions, uint32_t count);
    virtual bool ExceedsCallDepth(const DovrShaderInstruction* instructions, uint32_t count);

    // ---- Rewriting passes ------------------------------------------------------------------------
    // Each takes the working array (allocated with new[]) and its count and returns the array to
    // use from then on. A pass that builds a new array writes the new count, deletes the array it
    // was given and returns the new one; one that changes nothing or edits in place returns the
    // array it was given. None returns null for a non-empty program.
    virtual DovrShaderInstruction* PrepareGeometryShader(DovrShaderInstruction* instructions, uint32_t& count);
    virtual DovrShaderInstruction* LowerInterfaceCalls(DovrShaderInstruction* instructions, uint32_t& count);
    virtual DovrShaderInstruction* GuardCallDepth(DovrShaderInstruction* instructions, uint32_t& count);
    virtual DovrShaderInstruction* RemoveEmptyConstructs(DovrShaderInstruction* instructions, uint32_t& count);
    virtual DovrShaderInstruction* SplitConditionalCalls(DovrShaderInstruction* instructions, uint32_t& count);
    virtual DovrShaderInstruction* InlineLeafSubroutines(DovrShaderInstruction* instructions, uint32_t& count);
    virtual DovrShaderInstruction* ConvertIfToMovc(DovrShaderInstruction* instructions, uint32_t& count);
    virtual DovrShaderInstruction* FuseConditionalBranches(DovrShaderInstruction* instructions, uint32_t& count);
    virtual DovrShaderInstruction* UnrollCountedLoops(DovrShaderInstruction* instructions, uint32_t& count);
    virtual DovrShaderInstruction* UnrollComparedLoops(DovrShaderInstruction* instructions, uint32_t& count);
    virtual DovrShaderInstruction* RotateLoops(DovrShaderInstruction* instructions, uint32_t& count);
    virtual DovrShaderInstruction* ExpandConditionalBreaks(DovrShaderInstruction* instructions, uint32_t& count);
    virtual DovrShaderInstruction* MoveCodeIntoBranches(DovrShaderInstruction* instructions, uint32_t& count);

    CDeclarations& Declarations() { return *declarations_; }
    const CDeclarations& Declarations() const { return *declarations_; }
    int32_t ShaderType() const { return shaderType_; }
    // The layout of the last compile that reached the layout choice.
    const CodeLayout& Layout() const { return layout_; }
    CFlowGraph& FlowGraph() { return *flowGraph_; }

private:
    using GeneratorKey = std::tuple<int32_t, int32_t, int32_t>;

    // Generators are released before the encoders they hold.
    std::unique_ptr<WGFShaderCompilerEncoder::CEncoder> encoders_[2];
    std::map<GeneratorKey, std::unique_ptr<ICodeGenerator>> generators_;
    CodeGeneratorFactory factory_;
    void* context_;
    void* secondContext_;
    std::unique_ptr<CFlowGraph> flowGraph_;
    int32_t shaderType_ = 0;
    int32_t dump_ = 0;
    std::string dumpDirectory_ = "C:\\temp";
    bool callDepthGuard_ = false;
    bool profiling_ = false;
    std::unique_ptr<CDeclarations> declarations_;
    // The chosen layout; the declarations point at it from the layout choice on.
    CodeLayout layout_;
};

}  // namespace WGFShaderCompiler
