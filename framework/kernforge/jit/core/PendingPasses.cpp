// The rewriting passes of the schedule, the call-depth analysis and the shader-assembly dump, as
// they stand until their own implementations join the pipeline: every rewriting pass hands its
// array on unchanged, the call-depth analysis answers no, and the dump writes nothing. The
// schedule already calls each of them at its place and under its flag bit.
#include "framework/kernforge/jit/core/CShaderCompiler.h"

namespace WGFShaderCompiler {

std::string DumpShaderAssembly(const DovrShaderInstruction*, uint32_t, int32_t, const CodeLayout&,
                               uint32_t, const std::string&, const std::string&) {
    return std::string();
}

}  // namespace WGFShaderCompiler
