// CShaderCompiler: the encoder pair, the code-generator cache and the choice of the generator
// class for a layout.
#include "framework/kernforge/jit/codegen/CodeGeneratorPacked.h"
#include "framework/kernforge/jit/codegen/CodeGeneratorSOA.h"
#include "framework/kernforge/jit/codegen/CodeGeneratorScalar.h"
#include "framework/kernforge/jit/codegen/ICodeGenerator.h"
#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/encoder/Encoder.h"
#include "framework/kernforge/jit/encoder/InstructionTable.h"

namespace WGFShaderCompiler {

using WGFShaderCompilerEncoder::CEncoder;
using WGFShaderCompilerEncoder::IEncoder;

CEncoder* CShaderCompiler::GetEncoder(int32_t cpuLevel) {
    if (cpuLevel < CPU_LEVEL_SSE2 || cpuLevel > CPU_LEVEL_AVX) throw VordaException(-5);
    const bool avx = cpuLevel == CPU_LEVEL_AVX;
    std::unique_ptr<CEncoder>& slot = encoders_[avx ? 1 : 0];
    if (!slot)
        slot = std::make_unique<CEncoder>(avx ? WGFShaderCompilerEncoder::AvxInstructionTable
                                              : WGFShaderCompilerEncoder::SseInstructionTable);
    return slot.get();
}

ICodeGenerator* CShaderCompiler::GetCodeGenerator(const CodeLayout& key, IEncoder* encoder) {
    const GeneratorKey k{key.codeType, key.vectorWidth, key.cpuLevel};
    const auto found = generators_.find(k);
    if (found != generators_.end()) return found->second.get();
    std::unique_ptr<ICodeGenerator> generator = CreateCodeGenerator(key, encoder);
    if (!generator) throw VordaException(-1);
    return generators_.emplace(k, std::move(generator)).first->second.get();
}

std::unique_ptr<ICodeGenerator> CShaderCompiler::CreateCodeGenerator(const CodeLayout& key,
                                                                     IEncoder* encoder) {
    if (factory_) {
        std::unique_ptr<ICodeGenerator> made = factory_(key, encoder, context_, secondContext_);
        if (made) return made;
    }
    // Scalar with width 1 and Packed at every CPU level (Packed whatever the width asked); SOA with
    // four lanes at levels 1-3. The eight-lane SOA class joins this table at level 3 with width 8.
    // Until a layout's class is part of the build its keys are refused like those outside the
    // table (a code type outside 0-2, a level outside 1-3).
    if (key.codeType == CODE_TYPE_SCALAR) {
        std::unique_ptr<ICodeGenerator> scalar = CreateScalarCodeGenerator(key, encoder, context_, secondContext_);
        if (scalar) return scalar;
    }
    if (key.codeType == CODE_TYPE_PACKED) {
        switch (key.cpuLevel) {
            case CPU_LEVEL_SSE2: return std::make_unique<CodeGeneratorPacked<1>>(encoder, context_, secondContext_);
            case CPU_LEVEL_SSE41: return std::make_unique<CodeGeneratorPacked<2>>(encoder, context_, secondContext_);
            case CPU_LEVEL_AVX: return std::make_unique<CodeGeneratorPacked<3>>(encoder, context_, secondContext_);
            default: break;
        }
    }
    if (key.codeType == CODE_TYPE_SOA) {
        std::unique_ptr<ICodeGenerator> soa = CreateSOACodeGenerator(key, encoder, context_, secondContext_);
        if (soa) return soa;
    }
    throw VordaException(-1);
}

void CShaderCompiler::BeginEncoding(IEncoder* encoder, int32_t shaderType, int32_t vectorWidth,
                                    uint32_t flags) {
    encoder->Begin(static_cast<uint32_t>(CodeKindForShaderType(shaderType)), vectorWidth == 8 ? 1u : 0u,
                   static_cast<uint32_t>(vectorWidth));
    encoder->SetProfiling(profiling_);
    encoder->SetBranchOptions((flags & CompileFlag::ShortBranches) != 0,
                              (flags & CompileFlag::DropJumpToNext) != 0);
}

}  // namespace WGFShaderCompiler
