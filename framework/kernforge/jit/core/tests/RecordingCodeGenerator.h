// A code generator that generates nothing and records what the pipeline and the flow graph ask of
// it, one text per call; and a factory that makes one for any layout key. The compile-pipeline
// and flow-graph tests and the instruction-list fuzz target compile through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/jit/codegen/ICodeGenerator.h"
#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace jittest {

class RecordingCodeGenerator : public WGFShaderCompiler::ICodeGenerator {
public:
    RecordingCodeGenerator(int32_t codeType, int32_t width, int32_t cpuLevel)
        : codeType_(codeType), width_(width), cpuLevel_(cpuLevel) {}

    // Texts: "prologue", "epilogue", "label <n>", "block <label>", "sub", "end-sub <0|1>",
    // "frame <0|1>", "begin", "finish".
    std::vector<std::string> events;
    // The generated blocks, in order.
    std::vector<WGFShaderCompiler::CBasicBlock*> blocks;
    bool geometry = false;
    bool pixel = false;
    int layoutFlag1 = -1;
    int layoutFlag2 = -1;
    uint32_t labelsMade = 0;
    // The SSE control register as the prologue saw it.
    unsigned mxcsrAtPrologue = 0;
    // When set, GenerateBasicBlock throws this VordaException code.
    int32_t failInBlock = 0;

    void ResetRegisters() override {}
    void Begin(const WGFShaderCompiler::CDeclarations*, WGFShaderCompiler::CCodeContainer*) override {
        events.clear();
        blocks.clear();
        layoutFlag1 = layoutFlag2 = -1;
        events.emplace_back("begin");
    }
    void BindLabel(uint32_t label) override { events.push_back("label " + std::to_string(label)); }
    void EmitPrologue() override {
#if defined(__SSE__)
        mxcsrAtPrologue = _mm_getcsr();
#endif
        events.emplace_back("prologue");
    }
    void EmitEpilogue() override { events.emplace_back("epilogue"); }
    void BeginSubroutineFrame() override { events.emplace_back("sub"); }
    void EmitSubroutineFrameRelease() override {}
    void EndSubroutineFrame(bool wide) override { events.push_back(wide ? "end-sub 1" : "end-sub 0"); }
    void FinishFrame(bool wide) override { events.push_back(wide ? "frame 1" : "frame 0"); }
    int32_t GenerateBasicBlock(WGFShaderCompiler::CBasicBlock* block) override {
        if (failInBlock != 0) throw WGFShaderCompiler::VordaException(failInBlock);
        events.push_back("block " + std::to_string(block->label));
        blocks.push_back(block);
        return 1;
    }
    WGFShaderCompiler::ShaderEntryPoint Finish() override {
        events.emplace_back("finish");
        return nullptr;
    }
    void SetGeometryShader(bool value) override { geometry = value; }
    void SetPixelShader(bool value) override { pixel = value; }
    void SetLayoutFlag1(bool value) override { layoutFlag1 = value ? 1 : 0; }
    void SetLayoutFlag2(bool value) override { layoutFlag2 = value ? 1 : 0; }
    uint32_t NewLabel() override { return ++labelsMade; }
    int32_t GetCodeType() const override { return codeType_; }
    int32_t GetCpuLevel() const override { return cpuLevel_; }
    int32_t GetVectorWidth() const override { return width_; }

private:
    int32_t codeType_;
    int32_t width_;
    int32_t cpuLevel_;
};

// A factory for CShaderCompiler::SetCodeGeneratorFactory: a recording generator for every key;
// `made` (when given) receives each one created.
inline WGFShaderCompiler::CodeGeneratorFactory RecordingFactory(
    std::vector<RecordingCodeGenerator*>* made = nullptr) {
    return [made](const WGFShaderCompiler::CodeLayout& key, WGFShaderCompilerEncoder::IEncoder*, void*,
                  void*) -> std::unique_ptr<WGFShaderCompiler::ICodeGenerator> {
        auto g = std::make_unique<RecordingCodeGenerator>(key.codeType, key.vectorWidth, key.cpuLevel);
        if (made != nullptr) made->push_back(g.get());
        return g;
    };
}

}  // namespace jittest
