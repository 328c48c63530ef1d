#include "framework/kernforge/jit/core/Compiler.h"

#include <stdexcept>

namespace WGFShaderCompiler {

int32_t CCompiler::Compile(CCodeContainer* container, const DovrShaderInstruction* instructions,
                           uint32_t count, int32_t shaderType, const CompileOptions* options) {
    return RunReportingFailures(
        [&] { pipeline_.Compile(container, instructions, count, shaderType, options); });
}

void CCompiler::SetDump(int32_t enable, const char* directory) {
    pipeline_.SetDump(enable, directory);
}

// The name tables and the opcode data are constant data, ready before any call. The encoder's
// instruction tables and the execution-context layouts initialise themselves here once their
// components are part of the library.
void InitializeShaderJit() {}

ICompiler* CreateCompiler(void* context) {
    InitializeShaderJit();
    return new CCompiler(context, nullptr);
}

}  // namespace WGFShaderCompiler
