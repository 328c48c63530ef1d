// A flow graph over hand-written programs with a recording code generator, and a compact text of
// the blocks and their successor links for the tests to compare.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/jit/builder/tests/BuilderTestSupport.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/tests/RecordingCodeGenerator.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/flow/CFlowGraph.h"

namespace flowtest {

using namespace WGFShaderCompiler;
using buildertest::Dst;
using buildertest::ImmI;
using buildertest::Ins;
using buildertest::Sel;
using buildertest::Src;
using jittest::RecordingCodeGenerator;

inline ShaderOperand LabelOperand(int32_t n) {
    ShaderOperand o;
    o.type = OPERAND_TYPE_LABEL;
    o.index[0].immediate = n;
    o.indexDimension = 1;
    return o;
}

// Instructions of the tests' programs. A condition reads r<reg>.x or, varying, v0.x.
inline DovrShaderInstruction Op(int32_t opcode) { return Ins(opcode, {}); }
inline DovrShaderInstruction Mov(int32_t reg = 1) {
    return Ins(OPCODE_MOV, {Dst(OPERAND_TYPE_TEMP, reg), Src(OPERAND_TYPE_TEMP, 0)});
}
inline DovrShaderInstruction Conditional(int32_t opcode, bool varying = false, int32_t reg = 0) {
    return Ins(opcode, {Sel(varying ? OPERAND_TYPE_INPUT : OPERAND_TYPE_TEMP, varying ? 0 : reg, 'x')}, 1);
}
inline DovrShaderInstruction CaseOf(uint32_t value) { return Ins(6, {ImmI({value})}); }
inline DovrShaderInstruction Call(int32_t label) { return Ins(OPCODE_CALL, {LabelOperand(label)}); }
inline DovrShaderInstruction Callc(int32_t label) {
    return Ins(OPCODE_CALLC, {Sel(OPERAND_TYPE_TEMP, 0, 'x'), LabelOperand(label)}, 1);
}
// A subroutine label; hull shaders name the label's phase in its second operand.
inline DovrShaderInstruction Label(int32_t n, int32_t phase = -1) {
    if (phase < 0) return Ins(OPCODE_LABEL, {LabelOperand(n)});
    return Ins(OPCODE_LABEL, {LabelOperand(n), LabelOperand(phase)});
}
inline DovrShaderInstruction Phase(int32_t n) { return Ins(OPCODE_PHASE, {LabelOperand(n)}); }

// Opcodes of the structuring instructions the shader tokens do not name.
enum : int32_t {
    kDefault = 10,
    kDiscard = 13,
    kEndif = 21,
    kEndswitch = 23,
};

class FlowFixture : public ::testing::Test {
protected:
    // Declarations of a shader of `shaderType` with `temps` temps, compiled for `codeType`.
    void Setup(int32_t codeType, int32_t shaderType = SHADER_TYPE_PIXEL, int32_t temps = 4) {
        decl = std::make_unique<CDeclarations>();
        decl->SetShaderType(shaderType);
        decl->SetCompileFlags(kDefaultCompileFlags);
        decl->SetTempCount(temps);
        decl->AssignRegisterLayout();
        layout.codeType = codeType;
        layout.vectorWidth = codeType == CODE_TYPE_SOA ? 4 : 1;
        layout.cpuLevel = CPU_LEVEL_SSE2;
        decl->SetCodeLayout(&layout);
        generator = std::make_unique<RecordingCodeGenerator>(codeType, layout.vectorWidth, 1);
        graph = std::make_unique<CFlowGraph>();
        graph->SetDeclarations(decl.get());
        graph->SetCodeGenerator(generator.get());
        generator->Begin(decl.get(), nullptr);
    }
    void Build(std::vector<DovrShaderInstruction> p) {
        program = std::move(p);
        graph->BuildBlocks(program.data(), static_cast<uint32_t>(program.size()));
    }

    std::vector<CBasicBlock*> Chain() const {
        std::vector<CBasicBlock*> out;
        for (CBasicBlock* b = graph->firstBlock; b != nullptr; b = b->next) out.push_back(b);
        return out;
    }
    // A block by the index of its first instruction; the empty block before the instruction at
    // `index` with `empty`.
    CBasicBlock* At(uint32_t index, bool empty = false) const {
        for (CBasicBlock* b : Chain()) {
            if (empty) {
                if (b->instructionCount == 0 && b->next != nullptr &&
                    b->next->firstInstruction == program.data() + index)
                    return b;
            } else if (b->instructionCount > 0 && b->firstInstruction == program.data() + index) {
                return b;
            }
        }
        return nullptr;
    }
    // "<first index>" for a block, "e<index of the next block>" for an empty block, "-" for null.
    std::string Name(const CBasicBlock* b) const {
        if (b == nullptr) return "-";
        if (b->instructionCount == 0) return "e" + Name(b->next);
        return std::to_string(b->firstInstruction - program.data());
    }
    // Each block in program order as name(f<fall-through> b<branch target> c<further successors>).
    std::string Describe() const {
        std::string out;
        for (CBasicBlock* b : Chain()) {
            if (!out.empty()) out += ' ';
            out += Name(b) + '(';
            std::string links;
            auto add = [&](const std::string& s) { links += (links.empty() ? "" : " ") + s; };
            if (b->fallThrough != nullptr) add("f" + Name(b->fallThrough));
            if (b->branchTarget != nullptr) add("b" + Name(b->branchTarget));
            if (!b->caseTargets.empty()) {
                std::string c = "c";
                for (size_t i = 0; i < b->caseTargets.size(); ++i)
                    c += (i > 0 ? "," : "") + Name(b->caseTargets[i]);
                add(c);
            }
            out += links + ')';
        }
        return out;
    }
    std::string Predecessors(const CBasicBlock* b) const {
        std::string out;
        for (const CBasicBlock* p : b->predecessors) out += (out.empty() ? "" : ",") + Name(p);
        return out;
    }

    CodeLayout layout;
    std::unique_ptr<CDeclarations> decl;
    std::unique_ptr<RecordingCodeGenerator> generator;
    std::unique_ptr<CFlowGraph> graph;
    std::vector<DovrShaderInstruction> program;

    void TearDown() override { graph.reset(); }
};

}  // namespace flowtest
