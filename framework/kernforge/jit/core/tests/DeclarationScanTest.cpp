#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/core/tests/JitTestSupport.h"

using namespace WGFShaderCompiler;
using namespace jittest;

namespace {

class DeclarationScan : public ::testing::Test {
protected:
    std::unique_ptr<CShaderCompiler> compiler = std::make_unique<CShaderCompiler>(nullptr, nullptr);
    CDeclarations& d = compiler->Declarations();

    uint32_t Scan(const std::vector<DovrShaderInstruction>& list, uint32_t& count) {
        count = static_cast<uint32_t>(list.size());
        return compiler->ScanDeclarations(list.data(), count);
    }
};

}  // namespace

TEST_F(DeclarationScan, StopsAtTheFirstOtherInstruction) {
    uint32_t count = 0;
    EXPECT_EQ(Scan({Ins(OPCODE_MOV, {Reg(0, 0), Reg(0, 1)}), Decl(OPCODE_DCL_TEMPS, 4)}, count), 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(d.GetTempCount(), 0);

    EXPECT_EQ(Scan({Decl(OPCODE_DCL_TEMPS, 3), Decl(OPCODE_DCL_CONSTANT_BUFFER),
                    Decl(OPCODE_DCL_OUTPUT_SIV)},
                   count),
              3u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(d.GetTempCount(), 3);

    // Opcodes 109-144 end the scan, phase opcodes included.
    EXPECT_EQ(Scan({Decl(OPCODE_DCL_TEMPS, 1), Decl(OPCODE_HS_FORK_PHASE), Decl(OPCODE_DCL_TEMPS, 9)},
                   count),
              1u);
    EXPECT_EQ(count, 2u);
}

TEST_F(DeclarationScan, PassedOverDeclarationsAreCounted) {
    const int32_t passed[] = {91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 104, 105,
                              145, 149, 151, 152, 153, 154};
    for (int32_t op : passed) {
        uint32_t count = 0;
        EXPECT_EQ(Scan({Decl(op), Ins(OPCODE_RET)}, count), 1u) << op;
    }
    for (int32_t op : {0, 52, 54, 89, 109, 144, 165, 207, 209, 238}) {
        uint32_t count = 0;
        EXPECT_EQ(Scan({Decl(op)}, count), 0u) << op;
    }
}

TEST_F(DeclarationScan, CustomDataDeclarations) {
    uint32_t count = 0;
    // Without data, or with size 0, they are consumed and change nothing.
    DovrShaderInstruction emptyTable = Decl(OPCODE_DCL_FUNCTION_TABLE);
    emptyTable.declWord1 = 8;  // a size but no block
    EXPECT_EQ(Scan({Decl(OPCODE_CUSTOMDATA, 3), emptyTable, Decl(OPCODE_DCL_INTERFACE)}, count), 3u);
    EXPECT_EQ(d.GetImmediateConstantBuffer(), nullptr);
    EXPECT_THROW(d.GetFunctionTableBody(0, 0), VordaException);

    const std::vector<DovrShaderInstruction> list = {
        CustomDecl(OPCODE_CUSTOMDATA, 0, {1, 2, 3, 4, 5, 6, 7, 8}),
        CustomDecl(OPCODE_DCL_FUNCTION_TABLE, 2, {10, 11}),
        CustomDecl(OPCODE_DCL_INTERFACE, 1, {2}),
    };
    EXPECT_EQ(Scan(list, count), 3u);
    ASSERT_EQ(d.GetImmediateConstantBufferSize(), 32u);
    EXPECT_EQ(d.GetImmediateConstantBuffer()[7], 8u);
    EXPECT_NE(d.GetImmediateConstantBuffer(), list[0].customData);  // a copy of its own
    EXPECT_EQ(d.GetFunctionTableBody(2, 1), 11u);
    EXPECT_EQ(d.GetInterfaceTable(1, 0), 2u);
}

TEST_F(DeclarationScan, EachDeclarationReachesItsSetter) {
    uint32_t count = 0;
    const std::vector<DovrShaderInstruction> list = {
        SlotDecl(OPCODE_DCL_RESOURCE, 3, 3, 0x5555),
        SlotDecl(OPCODE_DCL_RESOURCE_STRUCTURED, 4, 12, 32),
        Decl(OPCODE_DCL_INDEXABLE_TEMP, 1, 5),
        Decl(OPCODE_DCL_TEMPS, 6),
        SlotDecl(OPCODE_DCL_FUNCTION_BODY, 4),
        Decl(OPCODE_DCL_GS_INSTANCE_COUNT, 3),
        Decl(OPCODE_DCL_THREAD_GROUP, 8, 4, 2),
        SlotDecl(OPCODE_DCL_UAV_STRUCTURED, 1, 12, 16),
        SlotDecl(OPCODE_DCL_TGSM_RAW, 0, 7, 100),
        SlotDecl(OPCODE_DCL_TGSM_STRUCTURED, 1, 8, 16, 64),
        Ins(OPCODE_RET),
    };
    EXPECT_EQ(Scan(list, count), 10u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(d.GetResourceDimension(3), 3);
    EXPECT_EQ(d.GetResourceReturnInfo(OPERAND_TYPE_RESOURCE, 3), 0x5555u);
    EXPECT_EQ(d.GetResourceReturnInfo(OPERAND_TYPE_RESOURCE, 4), 32u);
    EXPECT_FALSE(d.UsesOnlyFirstResource());
    EXPECT_EQ(d.GetIndexableTempSize(1), 5);
    EXPECT_EQ(d.GetTempCount(), 6);
    EXPECT_EQ(d.GetFunctionBodyCount(), 5u);
    EXPECT_EQ(d.GetInstanceCount(), 3);
    EXPECT_EQ(d.GetThreadGroupThreadCount(), 64u);
    EXPECT_EQ(d.GetUAVDimension(1), 12);
    EXPECT_EQ(d.GetResourceReturnInfo(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 1), 16u);
    EXPECT_EQ(d.GetTGSMElementCount(0), 100u);
    EXPECT_EQ(d.GetTGSMElementStride(0), 1u);
    EXPECT_EQ(d.GetTGSMKind(0), 7);
    // Structured: first structure word the stride, second the count.
    EXPECT_EQ(d.GetTGSMElementStride(1), 16u);
    EXPECT_EQ(d.GetTGSMElementCount(1), 64u);
    EXPECT_EQ(d.GetTGSMByteSize(1), 1024u);
}

// The outputs a kernel may index: one past the highest o# of a dcl_output (of any kind) or of
// an output dcl_indexRange (first register, count); a range that ends past the register file,
// or wraps, declares nothing.
TEST_F(DeclarationScan, OutputDeclarationsAndRangesGiveTheOutputCount) {
    const auto range = [](int32_t type, int32_t first, uint32_t count) {
        DovrShaderInstruction ins = Ins(93, {Reg(type, first)});
        ins.declWord0 = count;
        return ins;
    };
    struct Case {
        const char* what;
        std::vector<DovrShaderInstruction> list;
        int32_t outputs;
    };
    const Case cases[] = {
        {"none", {Decl(OPCODE_DCL_TEMPS, 2)}, 0},
        {"dcl_output o2", {Ins(OPCODE_DCL_OUTPUT, {Reg(OPERAND_TYPE_OUTPUT, 2)})}, 3},
        {"dcl_output_siv o1", {Ins(OPCODE_DCL_OUTPUT_SIV, {Reg(OPERAND_TYPE_OUTPUT, 1)})}, 2},
        {"range o0 4", {range(OPERAND_TYPE_OUTPUT, 0, 4)}, 4},
        {"range o2 3 and o0", {Ins(OPCODE_DCL_OUTPUT, {Reg(OPERAND_TYPE_OUTPUT, 0)}), range(OPERAND_TYPE_OUTPUT, 2, 3)}, 5},
        {"range o0 0", {range(OPERAND_TYPE_OUTPUT, 0, 0)}, 0},
        {"input range", {range(OPERAND_TYPE_INPUT, 0, 6)}, 0},
        {"range past the register file", {range(OPERAND_TYPE_OUTPUT, 1, 0xFFFFFFFFu)}, 0},
        {"range that would wrap", {range(OPERAND_TYPE_OUTPUT, 5, 0xFFFFFFFCu)}, 0},
    };
    for (const Case& k : cases) {
        d.Reset();
        uint32_t count = 0;
        Scan(k.list, count);
        EXPECT_EQ(d.GetOutputRegisterCount(), k.outputs) << k.what;
    }
}

TEST_F(DeclarationScan, GlobalFlagsDeclareDoublesByBit0x1000) {
    uint32_t count = 0;
    Scan({Decl(OPCODE_DCL_GLOBAL_FLAGS, 0x800)}, count);
    EXPECT_FALSE(d.AreDoublesDeclared());
    Scan({Decl(OPCODE_DCL_GLOBAL_FLAGS, 0x1800)}, count);
    EXPECT_TRUE(d.AreDoublesDeclared());
}

TEST_F(DeclarationScan, SlotsBeyondCapacityAreRefused) {
    for (const DovrShaderInstruction& bad :
         {SlotDecl(OPCODE_DCL_RESOURCE, 128), SlotDecl(OPCODE_DCL_RESOURCE, -1),
          SlotDecl(OPCODE_DCL_UAV_RAW, 8), SlotDecl(OPCODE_DCL_TGSM_RAW, 9000),
          Decl(OPCODE_DCL_INDEXABLE_TEMP, 5000, 1), Decl(OPCODE_DCL_TEMPS, 0x80000000u)}) {
        uint32_t count = 0;
        try {
            Scan({bad}, count);
            ADD_FAILURE() << bad.opcode;
        } catch (const VordaException& e) {
            EXPECT_EQ(e.code(), -1);
        }
    }
}

// --- Hull shaders -------------------------------------------------------------------------

namespace {

ShaderOperand Out(int32_t reg) { return Reg(OPERAND_TYPE_OUTPUT, reg); }

// A readable form of a prepared program for comparisons: opcode names and label operands.
std::string Shape(const DovrShaderInstruction* list, uint32_t count) {
    std::string s;
    for (uint32_t i = 0; i < count; ++i) {
        const DovrShaderInstruction& ins = list[i];
        s += OpcodeNames[ins.opcode];
        if (ins.opcode == OPCODE_PHASE || ins.opcode == OPCODE_CALL || ins.opcode == OPCODE_LABEL) {
            for (uint32_t j = 0; j < ins.operandCount; ++j)
                s += " " + std::to_string(ins.operands[j].index[0].immediate);
        }
        if (ins.opcode == OPCODE_MOV && ins.operands[1].type == OPERAND_TYPE_IMMEDIATE32)
            s += " " + std::to_string(static_cast<int32_t>(ins.operands[1].imm32[0]));
        s += "; ";
    }
    return s;
}

class HullShader : public DeclarationScan {
protected:
    void SetUp() override { d.SetShaderType(SHADER_TYPE_HULL); }

    InstructionArray Prepare(const std::vector<DovrShaderInstruction>& list, uint32_t& count) {
        count = static_cast<uint32_t>(list.size());
        return compiler->PrepareHullShader(list.data(), count);
    }
};

}  // namespace

TEST_F(HullShader, PhasesBecomeSubroutinesCalledPerInstance) {
    const std::vector<DovrShaderInstruction> list = {
        Decl(OPCODE_HS_DECLS),
        Decl(OPCODE_DCL_OUTPUT_CONTROL_POINT_COUNT, 3),
        Decl(OPCODE_HS_CONTROL_POINT_PHASE),
        Decl(OPCODE_DCL_TEMPS, 2),
        Ins(OPCODE_MOV, {Out(3), Reg(OPERAND_TYPE_INPUT_CONTROL_POINT, 1)}),
        Decl(OPCODE_HS_FORK_PHASE),
        Decl(OPCODE_DCL_HS_FORK_PHASE_INSTANCE_COUNT, 2),
        Ins(OPCODE_MOV, {Out(3), Reg(OPERAND_TYPE_INPUT_CONTROL_POINT, 1)}),
        Ins(OPCODE_RET),
    };
    uint32_t count = 0;
    InstructionArray out = Prepare(list, count);
    EXPECT_EQ(Shape(out.get(), count),
              "phase 0; mov 2; call 0; mov 1; call 0; mov 0; call 0; "
              "phase 1; mov 1; call 1; mov 0; call 1; ret; "
              "label 0 0; mov; ret; "
              "label 1 1; mov; ret; ");
    EXPECT_EQ(d.GetCurrentPhase(), 0u);
    EXPECT_EQ(d.GetLabelBase(), 0);

    // Phase 0 (control points): o[3] becomes o[vOutputControlPointID.x][3].
    const ShaderOperand& cp = out[14].operands[0];
    EXPECT_EQ(cp.indexDimension, 2u);
    EXPECT_EQ(cp.indexRepresentation[0], INDEX_RELATIVE);
    EXPECT_EQ(cp.index[0].relativeType, OPERAND_TYPE_OUTPUT_CONTROL_POINT_ID);
    EXPECT_EQ(cp.index[0].relativeDimension, 1);
    EXPECT_EQ(cp.index[0].bracketMarker, 2);
    EXPECT_EQ(cp.index[1].immediate, 3);
    EXPECT_EQ(out[14].operands[1].type, OPERAND_TYPE_INPUT_CONTROL_POINT);
    // Phase 1 (fork): o[3] becomes o[32][3] and control-point inputs become inputs.
    const ShaderOperand& fork = out[17].operands[0];
    EXPECT_EQ(fork.indexDimension, 2u);
    EXPECT_EQ(fork.indexRepresentation[0], INDEX_IMMEDIATE32);
    EXPECT_EQ(fork.index[0].immediate, 32);
    EXPECT_EQ(fork.index[1].immediate, 3);
    EXPECT_EQ(out[17].operands[1].type, OPERAND_TYPE_INPUT);

    // The instance calls write the phase's instance-id register, x only.
    EXPECT_EQ(out[1].operands[0].type, OPERAND_TYPE_OUTPUT_CONTROL_POINT_ID);
    EXPECT_EQ(out[1].operands[0].mask, kMaskX);
    EXPECT_EQ(out[8].operands[0].type, OPERAND_TYPE_INPUT_FORK_INSTANCE_ID);
    // The phase records: temps laid out per phase, instance counts per phase.
    d.SetCurrentPhase(0);
    EXPECT_EQ(d.GetTempCount(), 7);
    EXPECT_EQ(d.GetScratchTemp(), 2);
    d.SetCurrentPhase(1);
    EXPECT_EQ(d.GetInstanceCount(), 2);
    EXPECT_EQ(d.GetScratchTemp(), 0);
}

TEST_F(HullShader, TwentyInstancesRunAsALoop) {
    for (uint32_t instances : {19u, 20u}) {
        SCOPED_TRACE(instances);
        const std::vector<DovrShaderInstruction> list = {
            Decl(OPCODE_HS_DECLS),
            Decl(OPCODE_HS_FORK_PHASE),
            Decl(OPCODE_DCL_HS_FORK_PHASE_INSTANCE_COUNT, instances),
            Ins(OPCODE_MOV, {Out(0), Imm(1)}),
        };
        uint32_t count = 0;
        InstructionArray out = Prepare(list, count);
        if (instances == 19) {
            EXPECT_EQ(count, 1 + 38 + 1 + 1 + 1 + 1u);
            EXPECT_EQ(Shape(out.get(), 3), "phase 0; mov 18; call 0; ");
        } else {
            EXPECT_EQ(Shape(out.get(), count),
                      "phase 0; mov 19; loop; call 0; breakc; iadd; endloop; ret; "
                      "label 0 0; mov 1; ret; ");
            EXPECT_EQ(out[4].declWord0, 0u);  // break when zero
            EXPECT_EQ(out[4].operands[0].type, OPERAND_TYPE_INPUT_FORK_INSTANCE_ID);
            EXPECT_EQ(out[4].operands[0].componentCount, 0u);
            EXPECT_EQ(static_cast<int32_t>(out[5].operands[2].imm32[0]), -1);
        }
    }
}

TEST_F(HullShader, SubroutinesTakeThePhaseOfTheirCaller) {
    // Function body 0 and an ordinary label 0, called from the fork phase only.
    const std::vector<DovrShaderInstruction> list = {
        Decl(OPCODE_HS_DECLS),
        SlotDecl(OPCODE_DCL_FUNCTION_BODY, 0),
        Decl(OPCODE_HS_CONTROL_POINT_PHASE),
        Ins(OPCODE_MOV, {Out(0), Imm(0)}),
        Ins(OPCODE_RET),
        Decl(OPCODE_HS_FORK_PHASE),
        Ins(OPCODE_CALL, {Label(0)}),
        Ins(OPCODE_LABEL, {Label(0)}),
        Ins(OPCODE_MOV, {Out(5), Imm(1)}),
        Ins(OPCODE_RET),
    };
    uint32_t count = 0;
    InstructionArray out = Prepare(list, count);
    // F = 1 body, L = 1: phases are labels 1 and 2, keyed 2 and 3.
    EXPECT_EQ(d.GetLabelBase(), 2);
    EXPECT_EQ(Shape(out.get(), count),
              "phase 0; mov 0; call 1; phase 1; mov 0; call 2; ret; "
              "label 1 0; mov 0; ret; "
              "label 2 1; call 0; ret; "
              "label 0 1; mov 1; ret; ");
    // The subroutine runs in the fork phase: its output gets the immediate 32.
    const ShaderOperand& o = out[count - 2].operands[0];
    EXPECT_EQ(o.indexDimension, 2u);
    EXPECT_EQ(o.index[0].immediate, 32);
    EXPECT_EQ(o.index[1].immediate, 5);
    // The control-point phase has one instance only (no count declared).
    EXPECT_EQ(out[1].operands[1].imm32[0], 0u);
}

TEST_F(HullShader, InterfaceCallsTagEveryBodyOfTheTables) {
    DovrShaderInstruction fcall = Ins(OPCODE_FCALL, {Label(0, OPERAND_TYPE_INTERFACE)});
    fcall.operands[0].index[2].immediate = 1;  // call site 1
    const std::vector<DovrShaderInstruction> list = {
        Decl(OPCODE_HS_DECLS),
        SlotDecl(OPCODE_DCL_FUNCTION_BODY, 0),
        SlotDecl(OPCODE_DCL_FUNCTION_BODY, 1),
        CustomDecl(OPCODE_DCL_FUNCTION_TABLE, 0, {0, 1}),
        CustomDecl(OPCODE_DCL_INTERFACE, 0, {0}),
        Decl(OPCODE_HS_CONTROL_POINT_PHASE),
        Ins(OPCODE_RET),
        Decl(OPCODE_HS_JOIN_PHASE),
        fcall,
        Ins(OPCODE_LABEL, {Label(0, OPERAND_TYPE_FUNCTION_BODY)}),
        Ins(OPCODE_RET),
        Ins(OPCODE_LABEL, {Label(1, OPERAND_TYPE_FUNCTION_BODY)}),
        Ins(OPCODE_MOV, {Out(2), Imm(1)}),
        Ins(OPCODE_RET),
    };
    uint32_t count = 0;
    InstructionArray out = Prepare(list, count);
    // Table 0 at call site 1 is body 1; body 0 is called by nobody and keeps tag 0.
    EXPECT_EQ(out[count - 5].operandCount, 1u);
    EXPECT_EQ(out[count - 3].operandCount, 2u);
    EXPECT_EQ(out[count - 3].operands[1].index[0].immediate, 1);
    EXPECT_EQ(out[count - 2].operands[0].index[0].immediate, 32);
}

TEST_F(HullShader, MalformedListsAreRefused) {
    const std::vector<std::vector<DovrShaderInstruction>> bad = {
        {},
        {Decl(OPCODE_HS_FORK_PHASE)},
        {Decl(OPCODE_HS_DECLS), Ins(OPCODE_MOV, {Out(0), Imm(0)})},
        {Decl(OPCODE_HS_DECLS), Decl(OPCODE_HS_FORK_PHASE), Decl(OPCODE_HS_DECLS)},
        {Decl(OPCODE_HS_DECLS), Decl(OPCODE_HS_FORK_PHASE),
         Decl(OPCODE_DCL_HS_FORK_PHASE_INSTANCE_COUNT, 0x80000000u)},
        // An interface call through an undeclared table.
        {Decl(OPCODE_HS_DECLS), Decl(OPCODE_HS_FORK_PHASE),
         Ins(OPCODE_FCALL, {Label(300, OPERAND_TYPE_INTERFACE)})},
    };
    for (const auto& list : bad) {
        uint32_t count = 0;
        try {
            Prepare(list, count);
            ADD_FAILURE() << "accepted a list of " << list.size();
        } catch (const VordaException& e) {
            EXPECT_EQ(e.code(), -1);
        }
    }
    // 130 phases need more phase records than there are.
    std::vector<DovrShaderInstruction> many = {Decl(OPCODE_HS_DECLS)};
    for (int i = 0; i < 130; ++i) many.push_back(Decl(OPCODE_HS_JOIN_PHASE));
    uint32_t count = 0;
    EXPECT_THROW(Prepare(many, count), VordaException);
    many.resize(130);
    InstructionArray out = Prepare(many, count);
    EXPECT_EQ(count, 129u * 5 + 1);
}
