#include "framework/kernforge/jit/core/CShaderCompiler.h"

#include <stdexcept>

#include "framework/kernforge/jit/core/VordaException.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace WGFShaderCompiler {
namespace {

// Clears flush-to-zero and denormals-are-zero for the compile (constant folding must see the
// values generated code will see) and puts the caller's control word back on every exit.
class SseControlGuard {
public:
    SseControlGuard() {
#if defined(__SSE__)
        saved_ = _mm_getcsr();
        _mm_setcsr(saved_ & ~(kFlushToZero | kDenormalsAreZero));
#endif
    }
    ~SseControlGuard() {
#if defined(__SSE__)
        _mm_setcsr(saved_);
#endif
    }
    SseControlGuard(const SseControlGuard&) = delete;
    SseControlGuard& operator=(const SseControlGuard&) = delete;

private:
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x40;
    unsigned saved_ = 0;
};

}  // namespace

CShaderCompiler::CShaderCompiler(void* context, void* secondContext)
    : context_(context), secondContext_(secondContext), declarations_(new CDeclarations) {}

CShaderCompiler::~CShaderCompiler() = default;

void CShaderCompiler::SetDump(int32_t enable, const char* directory) {
    if (directory == nullptr) throw std::invalid_argument("dump directory is null");
    dump_ = enable;
    dumpDirectory_ = directory;
}

void CShaderCompiler::Compile(CCodeContainer* container, const DovrShaderInstruction* instructions,
                              uint32_t count, int32_t shaderType, const CompileOptions* options) {
    (void)container;
    (void)context_;
    (void)secondContext_;
    if (options == nullptr || (instructions == nullptr && count != 0)) throw VordaException(-1);
    SseControlGuard sseControl;
    CDeclarations& d = *declarations_;

    d.Reset();
    d.SetShaderType(shaderType);
    d.SetSamplerShader(shaderType == SHADER_TYPE_SAMPLER);
    shaderType_ = shaderType;

    // The working array always ends in exactly one "ret".
    InstructionArray working;
    uint32_t workingCount = count;
    if (shaderType == SHADER_TYPE_HULL) {
        working = PrepareHullShader(instructions, workingCount);
    } else {
        if (shaderType == SHADER_TYPE_GEOMETRY) d.SetInstanceCount(0);
        const uint32_t first = ScanDeclarations(instructions, workingCount);
        d.AssignRegisterLayout();
        const DovrShaderInstruction* body = instructions + first;
        uint32_t n = workingCount;
        if (n == 0 || body[n - 1].opcode != OPCODE_RET) ++n;
        working = NewInstructionArray(n);
        for (uint32_t i = 0; i + 1 < n; ++i) working[i] = body[i];
        working[n - 1] = DovrShaderInstruction(OPCODE_RET);
        workingCount = n;
    }

    // Domain shaders read their input control points as plain inputs.
    if (shaderType == SHADER_TYPE_DOMAIN) {
        for (uint32_t i = 0; i < workingCount; ++i) {
            DovrShaderInstruction& ins = working[i];
            const uint32_t operands = ins.operandCount < 6 ? ins.operandCount : 6;
            for (uint32_t j = 0; j < operands; ++j)
                if (ins.operands[j].type == OPERAND_TYPE_INPUT_CONTROL_POINT)
                    ins.operands[j].type = OPERAND_TYPE_INPUT;
        }
    }

    // The flag word must be present before anything that reads a bit runs.
    (void)options->GetOption(OPTION_COMPILE_FLAGS);

    CodeLayout layout =
        ChooseLayout(working.get(), workingCount, options->GetOptionOrZero(OPTION_VECTOR_WIDTH),
                     options->GetOptionOrZero(OPTION_CPU_LEVEL));
    if (options->HasOption(OPTION_CODE_TYPE)) {
        const int32_t forced = options->GetOption(OPTION_CODE_TYPE);
        if (d.AreDoublesDeclared() && forced != CODE_TYPE_PACKED) throw VordaException(-4);
        layout.codeType = forced;
    }

    // No code generator is part of this build yet, so no layout has one: the compile ends
    // as a compile without a generator for its layout does.
    (void)layout;
    throw VordaException(-1);
}

}  // namespace WGFShaderCompiler
