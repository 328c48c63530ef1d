// Shader-assembly text of instruction lists: the dump file a compile writes while dumping is on
// (a header naming the layout, then the program as the compile received it) and the same lines
// on a caller's stream. The text is for people; nothing reads it back.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "framework/kernforge/jit/core/CompileOptions.h"
#include "framework/kernforge/jit/core/DovrShaderInstruction.h"

namespace WGFShaderCompiler {

// DumpShaderAssembly (path building and writing) is declared with the pipeline, in
// CShaderCompiler.h. The name becomes one file-name component of the path: "/", NUL and ".."
// in it are replaced by "_", so the file always lies in the directory.

// Creates or truncates the file at `path` (a link there is not followed) and writes the header
// and one line per instruction. Throws std::runtime_error without a message when the file
// cannot be opened; errors while writing are not reported.
void WriteShaderAssembly(const std::string& path, const DovrShaderInstruction* instructions,
                         uint32_t count, int32_t shaderType, const CodeLayout& layout);

// Writes the instruction lines, indented as in the dump file but without its header, to the
// stream; returns count.
uint32_t PrintShaderAssembly(std::ostream& out, const DovrShaderInstruction* instructions,
                             uint32_t count);

// Append the text of one instruction, operand or operand index. A value outside the name table
// it is looked up in is written as its number.
void FormatInstruction(std::string& text, const DovrShaderInstruction& instruction);
void FormatOperand(std::string& text, const ShaderOperand& operand, bool showAllComponents);
void FormatOperandIndex(std::string& text, const OperandIndex& index, uint32_t representation);

}  // namespace WGFShaderCompiler
