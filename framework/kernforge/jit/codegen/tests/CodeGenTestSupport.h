// A small layout of the generic code generator for its tests, and the pieces around it: a
// shader's declarations, container and encoder, blocks built the way the DAG builders link them,
// contexts to run on, decoding of the generated code and a harness that checks the registers a
// function of the Windows x64 convention must keep.
//
// The test layout is a four-lane structure-of-arrays layout (code type 2): a node's value is a
// vector register of four lanes, temp registers live in context memory (slot 0), and the
// condition value of a control node is lane 0. Its kind-86 node is a test pair (result 0 the
// lane sums of its sources, result 1 the differences) and its kind-20 node calls a routine with
// the exchange block's blocks 0 and 1, so the generic pair halves and the exchange-block nodes
// have something to work on; its kind-60 node counts the bits of each lane with the
// generator's bit count of a general register.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/jit/codegen/CodeGenerator.h"
#include "framework/kernforge/jit/codegen/InstructionIds.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/CompileOptions.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/CBasicBlock.h"
#include "framework/kernforge/jit/dag/CDAGContainer.h"
#include "framework/kernforge/jit/dag/ExpressionQuadScalar.h"
#include "framework/kernforge/jit/dag/tests/DagTestSupport.h"
#include "framework/kernforge/jit/encoder/Encoder.h"
#include "framework/kernforge/jit/encoder/tests/JitTestSupport.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/jit/runtime/IShaderContext.h"
#include "framework/kernforge/jit/runtime/RuntimeCallTable.h"

namespace codegentest {

using namespace WGFShaderCompiler;
using WGFShaderCompilerEncoder::CEncoder;
using WGFShaderCompilerEncoder::CInstructionNode;
using WGFShaderCompilerEncoder::COperand;
using WGFShaderCompilerEncoder::IEncoder;
namespace Id = InstructionId;

inline constexpr uint8_t kNoExclude[16] = {};

// Whether the processor runs code of the level. Asked of the processor itself: the JIT's
// feature switches can be turned off for the whole process.
inline bool CpuRuns(int level) {
    __builtin_cpu_init();
    return level == 1 || (level == 2 && __builtin_cpu_supports("sse4.1")) ||
           (level == 3 && __builtin_cpu_supports("avx"));
}

template <int Level>
class TestLayout : public CodeGenerator<Level> {
public:
    using Base = CodeGenerator<Level>;
    // The resource emitters' index scaling, run on its own by the tests.
    using Base::ScaledIndex;

    explicit TestLayout(IEncoder* e, uint32_t lanes = 4)
        : Base(e, CODE_TYPE_SOA, nullptr, static_cast<int32_t>(lanes), nullptr), lanes_(lanes) {
        this->valueFile = &this->vectorFile;
        this->valueOperandGetter = &Base::PrepareSourceRegister;
        this->valueRegisterGetter = &Base::GetSourceVectorRegister;
    }

    // Test switches.
    bool spillSecondResult = false;      // the pair leaves result 1 in a spill slot
    bool roundNearestEvenSequence = false;  // kind 47 to EmitRoundNearestEven at every level
    const void* routine = nullptr;        // when set, called by kind 20 with blocks 0 and 1 of slot 15
    bool deferIndexedLoads = false;       // kinds 12-14 may be left to their user (compile flag 0x200)
    bool scalarWidths = false;            // answers as a layout without whole vector registers

    int32_t GetCodeType() const override { return CODE_TYPE_SOA; }
    int32_t GetVectorWidth() const override { return static_cast<int32_t>(lanes_); }
    bool IsVectorLayout() const override { return !scalarWidths; }
    uint32_t GetLaneCount() const override { return lanes_; }

    IEncoder& E() { return *this->encoder; }
    COperand* V(uint8_t r) { return E().GetVectorRegister(r); }
    uint32_t Width() { return E().GetVectorWidth(); }

    void EmitKindImmediate(int32_t kind, COperand* d, COperand* imm) override {
        if (kind == 120)
            E().CMP(d, imm);
        else
            E().NOP();
    }
    void EmitKindOp(int32_t kind, COperand* d, COperand* s, int32_t) override {
        IEncoder& e = E();
        switch (kind) {
            case 40: e.MULPS(d, s); return;
            case 41: e.ADDPS(d, s); return;
            case 42: e.DIVPS(d, s); return;
            case 43: e.SQRTPS(d, s); return;
            case 100: case 190: e.ANDPS(d, s); return;
            case 101: case 191: e.XORPS(d, s); return;
            case 102: case 192: e.ORPS(d, s); return;
            case 109: e.CMPPS_EQ(d, s); return;
            case 110: e.CMPPS_NEQ(d, s); return;
            case 111: e.CMPPS_LE(d, s); return;
            case 112: e.CMPPS_LT(d, s); return;
            case 21: case 22: case 12: e.MOVAPS(d, s); return;
            case 13: e.MOVAPD(d, s); return;
            case 14: e.MOV(d, s); return;
            case 68: e.NOT(d); return;
            case 99: e.NEG(d); return;
            case 51: e.RSQRTPS(d, s); return;
            case 54: e.MINPS(d, s); return;
            case 55: e.MAXPS(d, s); return;
            case 113: case 114: e.PCMPEQD(d, s); return;
            case 115: case 116: case 117: case 118: e.PCMPGTD(d, s); return;
            case 157: e.MULPD(d, s); return;
            case 158: e.DIVPD(d, s); return;
            case 159: e.ADDPD(d, s); return;
            case 160: e.CMPPD_EQ(d, s); return;
            case 161: e.CMPPD_NEQ(d, s); return;
            case 162: e.CMPPD_LT(d, s); return;
            case 163: e.CMPPD_LE(d, s); return;
            case 164: e.MINPD(d, s); return;
            case 165: e.MAXPD(d, s); return;
            case 167: e.ANDPD(d, s); return;
            case 168: e.XORPD(d, s); return;
            case 169: e.ORPD(d, s); return;
            case 173: e.SQRTPD(d, s); return;
            default:
                // The math routines: a call of the routine operand.
                if (IsKindIn(kind, 48, 53) || IsKindIn(kind, 128, 133) || IsKindIn(kind, 174, 188)) {
                    e.CALL_NEAR(d);
                    return;
                }
                e.NOP();
                return;
        }
    }
    void EmitKindOp3(int32_t kind, COperand* d, COperand* s1, COperand* s2, int32_t) override {
        IEncoder& e = E();
        if (Level != 3) {
            e.NOP();
            return;
        }
        switch (kind) {
            case 40: e.VMULPS(d, s1, s2); return;
            case 41: e.VADDPS(d, s1, s2); return;
            case 42: e.VDIVPS(d, s1, s2); return;
            case 100: case 190: e.VANDPS(d, s1, s2); return;
            case 101: case 191: e.VXORPS(d, s1, s2); return;
            case 102: case 192: e.VORPS(d, s1, s2); return;
            case 109: e.VCMPPS_EQ(d, s1, s2); return;
            case 110: e.VCMPPS_NEQ(d, s1, s2); return;
            case 111: e.VCMPPS_LE(d, s1, s2); return;
            case 112: e.VCMPPS_LT(d, s1, s2); return;
            case 54: e.VMINPS(d, s1, s2); return;
            case 55: e.VMAXPS(d, s1, s2); return;
            default: e.NOP(); return;
        }
    }
    void EmitSingleOp3(int32_t id, COperand* d, COperand* s1, COperand* s2) override {
        if (Level != 3) {
            E().NOP();
            return;
        }
        switch (id) {
            case Id::SUBSS: E().VSUBPS(d, s1, s2); return;
            case Id::ADDSS: E().VADDPS(d, s1, s2); return;
            default: E().NOP(); return;
        }
    }
    void EmitSingleOp(int32_t id, COperand* d, COperand* s) override {
        IEncoder& e = E();
        switch (id) {
            case Id::ADDSS: e.ADDPS(d, s); return;
            case Id::SUBSS: e.SUBPS(d, s); return;
            case Id::MOVSS: e.MOVAPS(d, s); return;
            case Id::CVTTSS2SI: e.CVTTPS2DQ(d, s); return;
            case Id::CVTSI2SS: e.CVTDQ2PS(d, s); return;
            case Id::CMPSS_EQ: e.CMPPS_EQ(d, s); return;
            case Id::CMPSS_LT: e.CMPPS_LT(d, s); return;
            case Id::CMPSS_NLE: e.CMPPS_NLE(d, s); return;
            case Id::CMPSS_UNORD: e.CMPPS_UNORD(d, s); return;
            case Id::CMPSS_ORD: e.CMPPS_ORD(d, s); return;
            default: e.NOP(); return;
        }
    }
    void EmitDoubleOp3(int32_t, COperand*, COperand*, COperand*) override { E().NOP(); }
    // Doubles are two to a register: the packed forms.
    void EmitDoubleOp(int32_t id, COperand* d, COperand* s) override {
        IEncoder& e = E();
        switch (id) {
            case Id::ADDSD: e.ADDPD(d, s); return;
            case Id::SUBSD: e.SUBPD(d, s); return;
            case Id::MOVSD_XMM: e.MOVAPD(d, s); return;
            case Id::CMPSD_XMM_EQ: e.CMPPD_EQ(d, s); return;
            case Id::CMPSD_XMM_LT: e.CMPPD_LT(d, s); return;
            case Id::CMPSD_XMM_UNORD: e.CMPPD_UNORD(d, s); return;
            case Id::CMPSD_XMM_NLE: e.CMPPD_NLE(d, s); return;
            case Id::CMPSD_XMM_ORD: e.CMPPD_ORD(d, s); return;
            default: e.NOP(); return;
        }
    }

    uint8_t GetSourceVectorRegister(ExpressionQuad* node, int32_t entry, uint8_t wanted, int32_t) override {
        ExpressionQuad* p = node->operands[entry].node;
        CRegisterFile& vf = this->vectorFile;
        if (p == nullptr) {
            if (Base::IsLiteralEntry(node, entry)) return this->MaterializeConstant(node, entry);
            throw VordaException(-1, "test layout: an entry without value");
        }
        const int32_t at = p->FindVectorLocation(kAnyLocation);
        if (at != -1) {
            const uint8_t r = p->GetLocationRegister(at);
            vf.LockRegister(r);
            return r;
        }
        if (p->HasSpillSlot(kAnyLocation)) {
            const int32_t slot = p->GetSpillSlot(kAnyLocation);
            const uint8_t r = vf.AllocateRegister(p, 5, wanted, 0, kNoExclude, 255, 255);
            E().MOVAPS(V(r), E().MakeBaseMemory(4, slot, Width()));
            return r;
        }
        if (p->FindGeneralLocation(0) != -1) return this->MoveBetweenRegisterFiles(node, entry, 2);
        if (IsKindIn(p->kind, 4, 6)) {  // a load that was dropped to be read again
            const uint8_t r = vf.AllocateRegister(p, 5, wanted, 0, kNoExclude, 255, 255);
            E().MOVAPS(V(r), this->GetTempComponentOperand(p, 0, Width()));
            p->done = 1;
            return r;
        }
        throw VordaException(-1, "test layout: a source without location");
    }
    uint8_t GetSourceGeneralRegister(ExpressionQuad* node, int32_t entry, uint8_t, int32_t) override {
        ExpressionQuad* p = node->operands[entry].node;
        CRegisterFile& gf = this->generalFile;
        if (p == nullptr) {
            const uint8_t r = gf.AllocateRegister(nullptr, 0, 255, 0, kNoExclude, 255, 255);
            E().MOV(E().GetRegister32(r), E().MakeImmediate32(static_cast<int32_t>(node->operands[entry].value.lanes[0])));
            return r;
        }
        const int32_t at = p->FindGeneralLocation(0);
        if (at != -1) {
            const uint8_t r = p->GetLocationRegister(at);
            gf.LockRegister(r);
            return r;
        }
        if (p->FindVectorLocation(kAnyLocation) == -1 && IsKindIn(p->kind, 4, 6) && !p->HasSpillSlot(kAnyLocation)) {
            const uint8_t r = gf.AllocateRegister(p, 0, 255, 1, kNoExclude, 255, 255);
            E().MOV(E().GetRegister32(r), this->GetTempComponentOperand(p, 0, 32));
            return r;
        }
        return this->MoveBetweenRegisterFiles(node, entry, 1);  // lane 0
    }
    // Sources as operands come from the generator's own operand access.
    COperand* GetSourceAddressOperand(ExpressionQuad* node, int32_t entry) override {
        return this->PrepareSourceRegister(node, entry);
    }
    uint32_t CountAddressUsers(ExpressionQuad* node) override {
        uint32_t n = 0;
        for (uint32_t i = 0; i < node->users.Count(); ++i) n += node->users[i]->operands[0].value.kind == LITERAL_ADDRESS;
        return n;
    }
    uint32_t CountValueUsers(ExpressionQuad* node) override { return node->users.Count() - CountAddressUsers(node); }
    bool NeedsLoadInRegister(ExpressionQuad*, bool) override { return true; }
    // Indexed loads: a vector register for kinds 12 and 13, a general one for 14; the
    // component's byte offset.
    int32_t CanFoldLoad(ExpressionQuad* node, uint8_t& reg, int32_t& offset) override {
        const uint8_t o = static_cast<ExpressionQuadScalar*>(node)->componentOffset;
        offset = o == 255 ? 0 : o;
        if (node->kind == 14)
            reg = this->generalFile.AllocateRegister(node, 0, 255, 1, kNoExclude, 255, 255);
        else
            reg = this->vectorFile.AllocateRegister(node, 5, 255, 0, kNoExclude, 255, 255);
        return 1;
    }
    // Lanes x the component's byte offset, as in the SOA layouts.
    int32_t GetElementOffset(ExpressionQuad* node) override {
        const uint8_t offset = static_cast<ExpressionQuadScalar*>(node)->componentOffset;
        return offset == 255 ? 0 : static_cast<int32_t>(lanes_) * offset;
    }
    uint32_t GetSourceComponent(ExpressionQuad*, int32_t) override { return 0; }
    int32_t GetSpillOffset(ExpressionQuad*) override { return 0; }
    // Floats four (eight) to a register as in SOA; doubles two to a register, as the Packed
    // routines take them.
    const RuntimeCallInfo* GetRuntimeCall(int32_t kind) override {
        if (kind >= 157) return LookupRuntimeCall(RUNTIME_CALL_PACKED, Level, kind);
        return LookupRuntimeCall(lanes_ == 8 ? RUNTIME_CALL_SOA8 : RUNTIME_CALL_SOA, Level, kind);
    }

    int32_t EmitLoad(ExpressionQuad* node) override {
        if (IsKindIn(node->kind, 12, 14)) return this->EmitIndexedLoad(node, deferIndexedLoads ? 0 : 1);
        const uint8_t r = this->vectorFile.AllocateRegister(node, 5, 255, 0, kNoExclude, 255, 255);
        COperand* home = this->GetTempComponentOperand(node, 0, Width());
        if (node->kind == 5)
            E().MOVAPD(V(r), home);
        else
            E().MOVAPS(V(r), home);
        return 1;
    }
    int32_t EmitStore(ExpressionQuad* node) {
        const uint8_t r = GetSourceVectorRegister(node, 0, 255, -1);
        COperand* home = this->GetTempComponentOperand(node, 0, Width());
        if (node->kind == 10)
            E().MOVAPD(home, V(r));
        else
            E().MOVAPS(home, V(r));
        return 1;
    }
    // The test pair: result 0 the lane sums, result 1 the lane differences of entries 1 and 2.
    int32_t EmitIntegerMultiply(ExpressionQuad* node) override {
        CRegisterFile& vf = this->vectorFile;
        const uint8_t a = GetSourceVectorRegister(node, 1, 255, -1);
        const uint8_t b = GetSourceVectorRegister(node, 2, 255, -1);
        const uint8_t sum = vf.AllocateRegister(node, 5, 255, 0, kNoExclude, 255, 255);
        E().MOVAPS(V(sum), V(a));
        E().PADDD(V(sum), V(b));
        const uint8_t difference = vf.AllocateRegister(node, 5, 255, 1, kNoExclude, 255, 255);
        E().MOVAPS(V(difference), V(a));
        E().PSUBD(V(difference), V(b));
        if (spillSecondResult) {
            const int32_t slot = this->spillSlots->Allocate(node);
            node->SetSpillSlot(slot, 1);
            vf.BindRegister(difference, nullptr, 0, 0);
            E().MOVAPS(E().MakeBaseMemory(4, slot, Width()), V(difference));
        }
        return 1;
    }
    // With `routine` set: a runtime call with rcx = block 0 and rdx = block 1 of the exchange
    // block; else the generator's own "ld".
    int32_t EmitResourceLoad(ExpressionQuad* node) override {
        if (routine == nullptr) return Base::EmitResourceLoad(node);
        static constexpr uint8_t kGeneral[16] = {1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0};
        static constexpr uint8_t kVector[16] = {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        static constexpr RuntimeCallInfo kCall(nullptr, kGeneral, kVector);
        this->generalFile.ReleaseClobbered(kCall, node);
        this->vectorFile.ReleaseClobbered(kCall, node);
        this->PassCallArgument(1, 2, this->GetContextSlot15Operand(0, 0, 64), Id::LEA);
        this->PassCallArgument(2, 2, this->GetContextSlot15Operand(1, 0, 64), Id::LEA);
        E().SUB(E().GetRegister64(4), E().MakeImmediate(32));
        E().CALL_NEAR(E().MakeRoutineAddress(routine));
        E().ADD(E().GetRegister64(4), E().MakeImmediate(32));
        return 1;
    }
    // Kind 23 in the test layout: every allocatable register is written (and so saved by the
    // frame): general registers with 0x5A5A..., vector registers with all ones.
    int32_t EmitClobber() {
        for (uint8_t r = 0; r < 16; ++r) {
            if (!this->generalFile.exists[r]) continue;
            this->generalFile.LockRegister(r);
            E().MOV(E().GetRegister64(r), E().MakeImmediate64(0x5A5A5A5A5A5A5A00 + r));
        }
        for (uint8_t r = 0; r < 16; ++r) {
            this->vectorFile.LockRegister(r);
            E().PCMPEQD(V(r), V(r));
        }
        return 1;
    }

    // Kind 60 (four lanes): each lane moved to a general register, counted by the generator's
    // bit count, and put back in place.
    int32_t EmitBitCount(ExpressionQuad* node) override {
        if (lanes_ != 4) return NotHere();
        CRegisterFile& vf = this->vectorFile;
        CRegisterFile& gf = this->generalFile;
        IEncoder& e = E();
        const auto X = [&](uint8_t r) { return e.GetRegisterXmm(r); };
        const uint8_t source = GetSourceVectorRegister(node, 1, 255, -1);
        const uint8_t lane = vf.AllocateRegister(nullptr, 0, 255, 0, kNoExclude, 255, 255);
        const uint8_t result = vf.AllocateRegister(node, 5, 255, 0, kNoExclude, 255, 255);
        const uint8_t value = gf.AllocateRegister(nullptr, 0, 255, 0, kNoExclude, 255, 255);
        const uint8_t scratch = gf.AllocateRegister(nullptr, 0, 255, 0, kNoExclude, 255, 255);
        e.PXOR(X(result), X(result));
        for (int32_t i = 0; i < 4; ++i) {
            e.PSHUFD(X(lane), X(source), e.MakeImmediate8(i));
            e.MOVD(e.GetRegister32(value), X(lane));
            this->EmitBitCountSequence(value, scratch);
            e.MOVD(X(lane), e.GetRegister32(value));
            e.PSLLDQ(X(lane), e.MakeImmediate8(4 * i));
            e.POR(X(result), X(lane));
        }
        return 1;
    }

    int32_t GenerateNode(ExpressionQuad* node, int32_t mode) override {
        switch (node->kind) {
            case 9: case 10: case 11: return EmitStore(node);
            case 23: return EmitClobber();
            case 83: case 86: return EmitIntegerMultiply(node);
            case 68: case 99: return this->EmitNotOrNegate(node);
            case 44: case 45: case 46: return this->EmitRound(node);
            case 47:
                if (Level == 1 || roundNearestEvenSequence) return this->EmitRoundNearestEven(node);
                return this->EmitRound(node);
            default: return Base::GenerateNode(node, mode);
        }
    }

    int32_t EmitScalarLoad(ExpressionQuad*) override { return NotHere(); }
    int32_t EmitVectorLoad(ExpressionQuad*) override { return NotHere(); }
    int32_t EmitShift(ExpressionQuad*) override { return NotHere(); }
    int32_t EmitIntegerDivide(ExpressionQuad*) override { return NotHere(); }
    int32_t EmitIntegerBitwise(ExpressionQuad*) override { return NotHere(); }
    int32_t EmitKind29(ExpressionQuad*) override { return NotHere(); }
    int32_t EmitKind135(ExpressionQuad*) override { return NotHere(); }

private:
    static int32_t NotHere() { throw VordaException(-5, "not part of the test layout"); }
    uint32_t lanes_;
};

// One shader being compiled with the test layout at a level: declarations, container, encoder,
// generator and its blocks. `Generator` is made from (encoder, lanes).
template <int Level, class Generator = TestLayout<Level>>
struct TestShader {
    std::unique_ptr<CDeclarations> decl = std::make_unique<CDeclarations>();
    CodeLayout code;
    std::unique_ptr<CCodeContainer, void (*)(CCodeContainer*)> container{CreateCodeContainer(),
                                                                          [](CCodeContainer* c) { c->Release(); }};
    CEncoder encoder{Level == 3 ? WGFShaderCompilerEncoder::AvxInstructionTable
                                : WGFShaderCompilerEncoder::SseInstructionTable};
    Generator gen;
    std::vector<std::unique_ptr<CBasicBlockScalar>> blocks;

    // `configure` runs on the declarations before their layout is assigned. Eight lanes take
    // the 256-bit encoder (level 3).
    explicit TestShader(int32_t shaderType = SHADER_TYPE_CUSTOM, int32_t temps = 16, int32_t floatUsage = 0,
                        const std::function<void(CDeclarations&)>& configure = {}, uint32_t lanes = 4)
        : gen(&encoder, lanes) {
        decl->SetShaderType(shaderType);
        decl->SetTempCount(temps);
        if (floatUsage == 1) decl->SetFloatingPointUsage(false, true);
        if (floatUsage == 2) decl->SetFloatingPointUsage(true, true);
        const uint32_t group[3] = {12, 1, 1};
        decl->SetThreadGroupSize(group);
        if (configure) configure(*decl);
        decl->AssignRegisterLayout();
        code.codeType = CODE_TYPE_SOA;
        code.vectorWidth = static_cast<int32_t>(lanes);
        code.cpuLevel = Level;
        decl->SetCodeLayout(&code);
        encoder.Begin(static_cast<uint32_t>(CodeKindForShaderType(shaderType)), lanes == 8 ? 1 : 0, lanes);
        encoder.SetProfiling(false);
        encoder.SetBranchOptions(true, true);
        container->SetCodeType(CODE_TYPE_SOA);
        container->SetVectorWidth(lanes);
        gen.Begin(decl.get(), container.get());
    }

    CBasicBlockScalar& NewBlock() {
        blocks.push_back(std::make_unique<CBasicBlockScalar>(decl.get(), static_cast<uint32_t>(blocks.size()),
                                                             decl->GetRegisterCount()));
        return *blocks.back();
    }
    dagtest::DagBuilder<ExpressionQuadScalar> Builder(CBasicBlockScalar& block) {
        return dagtest::DagBuilder<ExpressionQuadScalar>(*block.container);
    }

    // The whole function around one block.
    ShaderEntryPoint CompileOne(CBasicBlockScalar& block) {
        gen.EmitPrologue();
        gen.GenerateBasicBlock(&block);
        gen.EmitEpilogue();
        gen.FinishFrame(true);
        return gen.Finish();
    }
    std::vector<uint8_t> Code() const {
        const uint8_t* p = container->GetCode();
        return std::vector<uint8_t>(p, p + container->GetCodeSize());
    }
    std::vector<WGFShaderCompilerEncoder::test::Decoded> Decoded() const {
        return WGFShaderCompilerEncoder::test::DecodeAll(container->GetCode(), container->GetCodeSize(),
                                                        reinterpret_cast<uint64_t>(container->GetCode()));
    }
    // The instruction names and label marks of the encoder's list (before Finish).
    std::vector<std::string> List() const {
        std::vector<std::string> out;
        for (CInstructionNode* n = const_cast<CEncoder&>(encoder).GetFirstNode(); n != nullptr; n = n->next)
            out.push_back(n->isLabel ? std::string("label") : WGFShaderCompilerEncoder::InstructionName(n->id));
        return out;
    }
};

// A node whose entry 1 is the literal `value` (integer kind), the others empty.
inline ExpressionQuadScalar LiteralNode(int32_t kind, uint32_t value) {
    ExpressionQuadScalar n;
    n.kind = kind;
    n.operands[1].value = dagtest::Immediate(value);
    return n;
}

// A float literal of four lanes in an entry.
inline LiteralValue FloatLanes(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    LiteralValue v;
    const uint32_t lanes[4] = {a, b, c, d};
    v.SetFloatLanes(lanes, true);
    return v;
}

// A context of the shader type (type 7 and four lanes by default) whose temp registers and
// context areas the test reads and writes. A compute context takes the compiled container's
// thread-group size and runs thread group 0.
class TempContext {
public:
    TempContext(const ContextLayout& layout, int32_t type = SHADER_TYPE_CUSTOM, uint32_t lanes = 4,
                ICodeContainer* container = nullptr)
        : layout_(layout), lanes_(lanes), context_(CreateShaderContext(static_cast<uint32_t>(type), lanes, 1)) {
        if (context_ == nullptr) return;
        context_->SetStatusPointer(&status);
        if (type == SHADER_TYPE_COMPUTE && container != nullptr) {
            context_->BindCodeLayout(container);
            const uint32_t group[3] = {0, 0, 0};
            context_->SetThreadGroupId(group, 0);
        }
    }
    ~TempContext() {
        if (context_ != nullptr) context_->Release();
    }
    TempContext(const TempContext&) = delete;
    TempContext& operator=(const TempContext&) = delete;

    bool Valid() const { return context_ != nullptr; }
    IShaderContext* Get() const { return context_; }
    void* Pointer() const { return context_->GetContextPointer(0); }
    // The address of a context area's element and component, from the register the generated
    // code bases it on: rbx the context pointer, rdi the block of word 0, rsi the first thread
    // record (word 1).
    uint8_t* Slot(int32_t slot, int32_t element = 0, int32_t component = 0) const {
        uint8_t* base = static_cast<uint8_t*>(Pointer());
        const uint8_t reg = layout_.GetBaseRegister(slot);
        if (reg == 7) base = reinterpret_cast<uint8_t**>(Pointer())[0];
        if (reg == 6) base = reinterpret_cast<uint8_t**>(Pointer())[1];
        return base + layout_.GetOffset(slot, element, component);
    }
    uint32_t* Temp(uint32_t reg, uint32_t component = 0) const {
        return reinterpret_cast<uint32_t*>(Slot(0, static_cast<int32_t>(reg), static_cast<int32_t>(component)));
    }
    void SetTemp(uint32_t reg, uint32_t a, uint32_t b, uint32_t c, uint32_t d) const {
        const uint32_t v[4] = {a, b, c, d};
        std::memcpy(Temp(reg), v, sizeof v);
    }
    void SetTempFloat(uint32_t reg, float a, float b, float c, float d) const {
        const float v[4] = {a, b, c, d};
        std::memcpy(Temp(reg), v, sizeof v);
    }
    void SetTempLanes(uint32_t reg, const std::vector<uint32_t>& values) const {
        std::memcpy(Temp(reg), values.data(), 4 * values.size());
    }
    std::vector<uint32_t> Get(uint32_t reg) const {
        const uint32_t* p = Temp(reg);
        return std::vector<uint32_t>(p, p + lanes_);
    }
    uint32_t status = 0;

private:
    const ContextLayout& layout_;
    uint32_t lanes_;
    IShaderContext* context_;
};

inline uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float Float(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// One node on temps: t3 = kind(t0, t1, t2), with as many sources as `sourceCount` (loads of
// `loadKind`: 4 floats and integers, 5 doubles), entry 2 a literal when one is given, under the
// compile flags; compiled at the level and run natively on `inputs` (one vector of lanes per
// source). Returns the lanes of t3.
struct NodeRun {
    int32_t kind = 0;
    int32_t sourceCount = 1;
    int32_t loadKind = 4;
    uint32_t flags = 0;
    const LiteralValue* literal2 = nullptr;
    uint32_t lanes = 4;
};

template <int Level>
std::vector<uint32_t> RunNode(const NodeRun& run, const std::vector<std::vector<uint32_t>>& inputs) {
    TestShader<Level> s(SHADER_TYPE_CUSTOM, 16, 0, [&](CDeclarations& d) { d.SetCompileFlags(run.flags); }, run.lanes);
    auto& block = s.NewBlock();
    auto b = s.Builder(block);
    std::vector<ExpressionQuad*> sources;
    for (int32_t i = 0; i < run.sourceCount; ++i)
        sources.push_back(i == 1 && run.literal2 != nullptr ? nullptr : b.Load(4 * i, run.loadKind));
    ExpressionQuad* n = run.sourceCount == 1   ? b.Op(run.kind, {sources[0]})
                        : run.sourceCount == 2 ? b.Op(run.kind, {sources[0], sources[1]})
                                               : b.Op(run.kind, {sources[0], sources[1], sources[2]});
    if (run.literal2 != nullptr) n->operands[2].value = *run.literal2;
    b.Store(n, 12, run.loadKind == 5 ? 10 : 9);
    auto entry = s.CompileOne(block);
    TempContext c(*s.gen.contextLayout, SHADER_TYPE_CUSTOM, run.lanes);
    if (!c.Valid()) throw VordaException(-1, "test: no context");
    for (size_t i = 0; i < inputs.size(); ++i) c.SetTempLanes(static_cast<uint32_t>(i), inputs[i]);
    entry(c.Pointer());
    return c.Get(3);
}

inline bool IsNaNBits(uint32_t u) { return (u & 0x7FFFFFFFu) > 0x7F800000u; }
// Equal bits, or both NaN (payloads aside).
inline bool SameFloat(uint32_t a, uint32_t b) { return a == b || (IsNaNBits(a) && IsNaNBits(b)); }

// Runs `code(context)` from a harness that puts a marker into every register the Windows x64
// convention keeps (rbx, rbp, rsi, rdi, r12-r15, xmm6-xmm15) and returns a bit per register that
// came back changed: bit r for general register r, bit 16 + (r - 6) for xmm r.
class PreservedRegisterHarness {
public:
    PreservedRegisterHarness();
    uint64_t Run(ShaderEntryPoint code, void* context);

private:
    WGFShaderCompilerEncoder::test::ScopedCodeBlock block_;
};

inline uint64_t Marker(int reg) { return 0x1234567800000000ull + static_cast<uint64_t>(reg) * 0x01010101u; }

inline PreservedRegisterHarness::PreservedRegisterHarness() {
    using namespace WGFShaderCompilerEncoder;
    CEncoder e(SseInstructionTable);
    e.Begin(16, 0, 4);
    e.SetProfiling(false);
    e.SetBranchOptions(true, true);
    static constexpr uint8_t kKept[] = {3, 5, 6, 7, 12, 13, 14, 15};
    auto R = [&](uint8_t r) { return e.GetRegister64(r); };
    for (uint8_t r : kKept) e.PUSH(R(r));
    // 8 pushes after the return address: rsp is 16-byte aligned less 8; 200 bytes realign it.
    e.SUB(R(4), e.MakeImmediate32(200));
    for (uint8_t x = 6; x < 16; ++x) e.MOVAPS(e.MakeBaseMemory(4, 32 + 16 * (x - 6), 128), e.GetRegisterXmm(x));
    e.MOV(R(0), R(1));  // the code
    e.MOV(R(1), R(2));  // its context
    for (uint8_t r : kKept) e.MOV(R(r), e.MakeImmediate64(static_cast<int64_t>(Marker(r))));
    for (uint8_t x = 6; x < 16; ++x) {
        e.MOV(R(11), e.MakeImmediate64(static_cast<int64_t>(Marker(10 + x))));
        e.MOVQ(e.GetRegisterXmm(x), R(11));
    }
    e.CALL_NEAR(R(0));
    (e.XOR)(e.GetRegister32(0), e.GetRegister32(0));
    auto check = [&](uint8_t bit) {
        const uint32_t same = e.NewLabel();
        e.MOV(R(10), e.MakeImmediate64(static_cast<int64_t>(Marker(bit))));
        e.CMP(R(11), R(10));
        e.JZ(e.MakeJumpTarget(same));
        e.OR(R(0), e.MakeImmediate32(static_cast<int32_t>(1u << bit)));
        e.BindLabel(same);
    };
    for (uint8_t r : kKept) {
        e.MOV(R(11), R(r));
        check(r);
    }
    for (uint8_t x = 6; x < 16; ++x) {
        e.MOVQ(R(11), e.GetRegisterXmm(x));
        check(static_cast<uint8_t>(10 + x));
    }
    for (uint8_t x = 6; x < 16; ++x) e.MOVAPS(e.GetRegisterXmm(x), e.MakeBaseMemory(4, 32 + 16 * (x - 6), 128));
    e.ADD(R(4), e.MakeImmediate32(200));
    for (int i = 7; i >= 0; --i) e.POP(R(kKept[i]));
    e.RET_NEAR();
    if (e.Finish(block_.get()) != kStatusOk) throw VordaException(-1, "harness");
}

inline uint64_t PreservedRegisterHarness::Run(ShaderEntryPoint code, void* context) {
    using Harness = uint64_t(__attribute__((ms_abi)) *)(const void*, void*);
    return reinterpret_cast<Harness>(block_->GetCode())(reinterpret_cast<const void*>(code), context);
}

}  // namespace codegentest
