#include "framework/kernforge/jit/core/CShaderCompiler.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "framework/kernforge/jit/codegen/ICodeGenerator.h"
#include "framework/kernforge/jit/core/Compiler.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/encoder/Encoder.h"
#include "framework/kernforge/jit/flow/CFlowGraph.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace WGFShaderCompiler {
namespace {

// One past the highest temp register the instructions name, as an operand or as the register
// that supplies a relative index; 0 when they name none. Counted in 64 bits: a name at the top
// of the index range gives a count past it.
int64_t TempsNamed(const DovrShaderInstruction* instructions, uint32_t count) {
    int64_t highest = -1;
    for (uint32_t i = 0; i < count; ++i) {
        const DovrShaderInstruction& ins = instructions[i];
        const uint32_t operands = ins.operandCount < 6 ? ins.operandCount : 6;
        for (uint32_t j = 0; j < operands; ++j) {
            const ShaderOperand& o = ins.operands[j];
            if (o.type == OPERAND_TYPE_TEMP && o.indexDimension > 0)
                highest = std::max<int64_t>(highest, o.index[0].immediate);
            const uint32_t dimensions = o.indexDimension < 3 ? o.indexDimension : 3;
            for (uint32_t d = 0; d < dimensions; ++d)
                if (IsDynamicIndex(o.indexRepresentation[d]) && o.index[d].relativeType == OPERAND_TYPE_TEMP)
                    highest = std::max<int64_t>(highest, o.index[d].relativeRegister);
        }
    }
    return highest + 1;
}

// One past the highest output register the instructions name at a literal register index; 0
// when they name none (counted in 64 bits, as above).
int64_t OutputsNamed(const DovrShaderInstruction* instructions, uint32_t count) {
    int64_t highest = -1;
    for (uint32_t i = 0; i < count; ++i) {
        const DovrShaderInstruction& ins = instructions[i];
        const uint32_t operands = ins.operandCount < 6 ? ins.operandCount : 6;
        for (uint32_t j = 0; j < operands; ++j) {
            const ShaderOperand& o = ins.operands[j];
            if (o.type != OPERAND_TYPE_OUTPUT || o.indexDimension == 0 || o.indexDimension > 3) continue;
            // The register is the last dimension (the first of o[n] and of o[cp][n] names the
            // control point).
            const uint32_t d = o.indexDimension - 1;
            if (o.indexRepresentation[d] == INDEX_IMMEDIATE32 && o.index[d].immediate >= 0)
                highest = std::max<int64_t>(highest, o.index[d].immediate);
        }
    }
    return highest + 1;
}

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

// Holds the working array of a compile and frees it on every exit. Each rewriting pass gets the
// array from it and gives back the one to use from then on; a pass that throws has not deleted
// the array it was given, which the holder takes back.
class WorkingArray {
public:
    DovrShaderInstruction* get() const { return array_.get(); }
    uint32_t& count() { return count_; }
    void Adopt(InstructionArray array, uint32_t count) {
        array_ = std::move(array);
        count_ = count;
    }
    void Run(CShaderCompiler& compiler,
             DovrShaderInstruction* (CShaderCompiler::*pass)(DovrShaderInstruction*, uint32_t&)) {
        DovrShaderInstruction* given = array_.release();
        DovrShaderInstruction* result = nullptr;
        try {
            result = (compiler.*pass)(given, count_);
        } catch (...) {
            array_.reset(given);
            throw;
        }
        array_.reset(result);
        if (result == nullptr && count_ != 0) throw VordaException(-1);
    }

private:
    InstructionArray array_;
    uint32_t count_ = 0;
};

// Deletes the flow graph's blocks when a compile leaves it, normally or by exception, so that no
// block outlives the working array it points into.
class ClearFlowGraphOnExit {
public:
    explicit ClearFlowGraphOnExit(CFlowGraph& graph) : graph_(graph) {}
    ~ClearFlowGraphOnExit() { graph_.Clear(); }
    ClearFlowGraphOnExit(const ClearFlowGraphOnExit&) = delete;
    ClearFlowGraphOnExit& operator=(const ClearFlowGraphOnExit&) = delete;

private:
    CFlowGraph& graph_;
};

}  // namespace

CShaderCompiler::CShaderCompiler(void* context, void* secondContext)
    : context_(context),
      secondContext_(secondContext),
      flowGraph_(std::make_unique<CFlowGraph>()),
      declarations_(new CDeclarations) {
    // Encoders and generators need the encoder's tables and the static context layouts.
    InitializeShaderJit();
    declarations_->Reset();
}

CShaderCompiler::~CShaderCompiler() {
    // The flow graph's builders and blocks point at the declarations.
    flowGraph_.reset();
}

void CShaderCompiler::SetDump(int32_t enable, const char* directory) {
    if (directory == nullptr) throw std::invalid_argument("dump directory is null");
    dump_ = enable;
    dumpDirectory_ = directory;
}

void CShaderCompiler::Compile(CCodeContainer* container, const DovrShaderInstruction* instructions,
                              uint32_t count, int32_t shaderType, const CompileOptions* options) {
    if (container == nullptr || options == nullptr || (instructions == nullptr && count != 0))
        throw VordaException(-1);
    SseControlGuard sseControl;
    CDeclarations& d = *declarations_;
    // The flag word, read afresh at every step that tests a bit; -1 when it is missing.
    auto flags = [options] { return static_cast<uint32_t>(options->GetOption(OPTION_COMPILE_FLAGS)); };
    auto flag = [&](uint32_t bit) { return (flags() & bit) != 0; };

    container->Reset();
    d.Reset();
    d.SetShaderType(shaderType);
    d.SetSamplerShader(shaderType == SHADER_TYPE_SAMPLER);
    shaderType_ = shaderType;

    // The working array always ends in exactly one "ret".
    WorkingArray working;
    if (shaderType == SHADER_TYPE_HULL) {
        uint32_t n = count;
        InstructionArray prepared = PrepareHullShader(instructions, n);
        working.Adopt(std::move(prepared), n);
    } else {
        if (shaderType == SHADER_TYPE_GEOMETRY) d.SetInstanceCount(0);
        uint32_t remaining = count;
        const uint32_t first = ScanDeclarations(instructions, remaining);
        // A compute thread's record holds the declared temps; a program that names more (or
        // declares none) gets a record with room for every temp it names, so no thread writes
        // into the record after its own.
        if (shaderType == SHADER_TYPE_COMPUTE) {
            const int64_t named = TempsNamed(instructions + first, remaining);
            // More than the register file holds is refused by the declarations.
            if (named > d.GetTempCount()) d.SetTempCount(static_cast<int32_t>(std::min<int64_t>(named, INT32_MAX)));
        }
        d.AssignRegisterLayout();
        const DovrShaderInstruction* body = instructions + first;
        uint32_t n = remaining;
        if (n == 0 || body[n - 1].opcode != OPCODE_RET) ++n;
        InstructionArray copy = NewInstructionArray(n);
        for (uint32_t i = 0; i + 1 < n; ++i) copy[i] = body[i];
        copy[n - 1] = DovrShaderInstruction(OPCODE_RET);
        working.Adopt(std::move(copy), n);
    }

    // Outputs indexed at run time stay inside the outputs the program declares; one that
    // declares none is taken to have the outputs it names.
    if (d.GetOutputRegisterCount() == 0) {
        const int64_t named = OutputsNamed(working.get(), working.count());
        if (named > 0) d.DeclareOutputRegister(static_cast<uint32_t>(named - 1));
    }

    const bool exceedsCallDepth =
        callDepthGuard_ && ExceedsCallDepth(working.get(), working.count());

    if (shaderType == SHADER_TYPE_DOMAIN) {
        // Domain shaders read their input control points as plain inputs.
        for (uint32_t i = 0; i < working.count(); ++i) {
            DovrShaderInstruction& ins = working.get()[i];
            const uint32_t operands = ins.operandCount < 6 ? ins.operandCount : 6;
            for (uint32_t j = 0; j < operands; ++j)
                if (ins.operands[j].type == OPERAND_TYPE_INPUT_CONTROL_POINT)
                    ins.operands[j].type = OPERAND_TYPE_INPUT;
        }
    } else if (shaderType == SHADER_TYPE_GEOMETRY) {
        working.Run(*this, &CShaderCompiler::PrepareGeometryShader);
    }

    working.Run(*this, &CShaderCompiler::LowerInterfaceCalls);
    const bool passThrough =
        flag(CompileFlag::PassThroughTest) && IsPassThrough(working.get(), working.count());
    container->SetCopyOnly(passThrough);
    DetectFloatingPointUse(working.get(), working.count());
    if (exceedsCallDepth) working.Run(*this, &CShaderCompiler::GuardCallDepth);
    working.Run(*this, &CShaderCompiler::RemoveEmptyConstructs);
    if (flag(CompileFlag::SplitConditionalCalls))
        working.Run(*this, &CShaderCompiler::SplitConditionalCalls);
    if (flag(CompileFlag::InlineLeafSubroutines))
        working.Run(*this, &CShaderCompiler::InlineLeafSubroutines);
    if (flag(CompileFlag::ConvertIfToMovc)) working.Run(*this, &CShaderCompiler::ConvertIfToMovc);
    if (flag(CompileFlag::FuseAndUnroll)) {
        working.Run(*this, &CShaderCompiler::FuseConditionalBranches);
        working.Run(*this, &CShaderCompiler::UnrollCountedLoops);
        working.Run(*this, &CShaderCompiler::UnrollComparedLoops);
    }
    if (flag(CompileFlag::RotateLoops)) working.Run(*this, &CShaderCompiler::RotateLoops);

    CodeLayout layout =
        ChooseLayout(working.get(), working.count(), options->GetOptionOrZero(OPTION_VECTOR_WIDTH),
                     options->GetOptionOrZero(OPTION_CPU_LEVEL));
    if (options->HasOption(OPTION_CODE_TYPE)) {
        const int32_t forced = options->GetOption(OPTION_CODE_TYPE);
        if (d.AreDoublesDeclared() && forced != CODE_TYPE_PACKED) throw VordaException(-4);
        layout.codeType = forced;
    }
    layout_ = layout;

    WGFShaderCompilerEncoder::CEncoder* encoder = GetEncoder(layout_.cpuLevel);
    BeginEncoding(encoder, shaderType, layout_.vectorWidth, flags());
    ICodeGenerator* generator = GetCodeGenerator(layout_, encoder);
    generator->SetGeometryShader(shaderType == SHADER_TYPE_GEOMETRY);
    generator->SetPixelShader(shaderType == SHADER_TYPE_PIXEL);
    container->SetCodeType(static_cast<uint32_t>(generator->GetCodeType()));
    container->SetVectorWidth(static_cast<uint32_t>(generator->GetVectorWidth()));
    d.SetCodeLayout(&layout_);
    d.SetCompileFlags(flags());

    if (dump_ != 0) {
        // The dump shows the program as the caller passed it, before any pass.
        const std::string path =
            DumpShaderAssembly(instructions, count, shaderType, layout_, container->GetSerialNumber(),
                               container->GetNamePrefix(), dumpDirectory_);
        if (!path.empty()) container->SetDumpFileName((path + ".inputs").c_str());
    }

    if (container->GetCodeType() != CODE_TYPE_SOA) {
        if (flag(CompileFlag::ExpandConditionalBreaks))
            working.Run(*this, &CShaderCompiler::ExpandConditionalBreaks);
        if (flag(CompileFlag::BranchCodeMotion) && shaderType != SHADER_TYPE_HULL)
            working.Run(*this, &CShaderCompiler::MoveCodeIntoBranches);
    }
    if (flag(CompileFlag::FuseBranchesAgain))
        working.Run(*this, &CShaderCompiler::FuseConditionalBranches);

    encoder->SetConstantBuffer(d.GetImmediateConstantBuffer(), d.GetImmediateConstantBufferSize(),
                               container->GetVectorWidth());

    CFlowGraph& graph = *flowGraph_;
    ClearFlowGraphOnExit clearGraph(graph);
    graph.SetDeclarations(&d);
    generator->Begin(&d, container);
    graph.SetCodeGenerator(generator);
    graph.Compile(working.get(), working.count());
    generator->Finish();
}

}  // namespace WGFShaderCompiler
