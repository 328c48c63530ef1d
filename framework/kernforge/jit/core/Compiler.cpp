#include "framework/kernforge/jit/core/Compiler.h"

#include <mutex>
#include <stdexcept>

#include "framework/kernforge/jit/encoder/Encoder.h"
#include "framework/kernforge/jit/runtime/StaticContextLayouts.h"

namespace WGFShaderCompiler {

int32_t CCompiler::Compile(CCodeContainer* container, const DovrShaderInstruction* instructions,
                           uint32_t count, int32_t shaderType, const CompileOptions* options) {
    failureTag_ = 0;
    return RunReportingFailures([&] {
        try {
            pipeline_.Compile(container, instructions, count, shaderType, options);
        } catch (const VordaException& e) {
            failureTag_ = e.sourceTag();
            throw;
        }
    });
}

void CCompiler::SetDump(int32_t enable, const char* directory) {
    pipeline_.SetDump(enable, directory);
}

// The name tables and the opcode data are constant data, ready before any call. The encoder's
// tables and the static execution-context layouts (the custom-shader ones for widths 1, 4 and 8
// first) are built once, before the first compile.
void InitializeShaderJit() {
    static std::once_flag once;
    std::call_once(once, [] {
        WGFShaderCompilerEncoder::InitializeEncoding();
        BuildStaticContextLayouts();
    });
}

ICompiler* CreateCompiler(void* context) {
    InitializeShaderJit();
    return new CCompiler(context, nullptr);
}

}  // namespace WGFShaderCompiler
