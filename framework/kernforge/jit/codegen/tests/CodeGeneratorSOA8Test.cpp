// The SOA classes' instruction choice, decoded: the four-lane forms of each kind at each level,
// and the eight-lane class's integer instructions by 128-bit halves for every kind of second
// source, for uniform and varying values.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/jit/codegen/CodeGeneratorSOA8.h"
#include "framework/kernforge/jit/codegen/InstructionIds.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/CompileOptions.h"
#include "framework/kernforge/jit/encoder/Encoder.h"
#include "framework/kernforge/jit/encoder/InstructionTable.h"
#include "framework/kernforge/jit/encoder/tests/JitTestSupport.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"

namespace {

using namespace WGFShaderCompiler;
using WGFShaderCompilerEncoder::CEncoder;

// An eight-lane type-7 shader being generated: the generator's function around what `body`
// emits, decoded.
struct EightLaneShader {
    std::unique_ptr<CDeclarations> decl = std::make_unique<CDeclarations>();
    CodeLayout code{CODE_TYPE_SOA, 8, 3};
    std::unique_ptr<CCodeContainer, void (*)(CCodeContainer*)> container{CreateCodeContainer(),
                                                                          [](CCodeContainer* c) { c->Release(); }};
    CEncoder encoder{WGFShaderCompilerEncoder::AvxInstructionTable};
    CodeGeneratorSOA8 gen{&encoder, nullptr, nullptr};

    EightLaneShader() {
        decl->SetShaderType(SHADER_TYPE_CUSTOM);
        decl->SetTempCount(4);
        decl->AssignRegisterLayout();
        decl->SetCodeLayout(&code);
        encoder.Begin(static_cast<uint32_t>(CodeKindForShaderType(SHADER_TYPE_CUSTOM)), 1, 8);
        encoder.SetProfiling(false);
        encoder.SetBranchOptions(true, true);
        container->SetCodeType(CODE_TYPE_SOA);
        container->SetVectorWidth(8);
        gen.Begin(decl.get(), container.get());
    }

    // The instructions between the prologue's context load (mov rbx, rcx) and the epilogue.
    template <typename Body>
    std::vector<std::string> Emit(Body body) {
        gen.EmitPrologue();
        body();
        gen.EmitEpilogue();
        gen.FinishFrame(true);
        gen.Finish();
        std::vector<std::string> all;
        for (const auto& d :
             WGFShaderCompilerEncoder::test::DecodeAll(container->GetCode(), container->GetCodeSize(), 0))
            all.push_back(d.text);
        std::vector<std::string> inner;
        bool in = false;
        for (const std::string& t : all) {
            if (in && (t.rfind("jmp", 0) == 0 || t.rfind("mov rbx, [rsp", 0) == 0)) break;
            if (in) inner.push_back(t);
            if (t == "mov rbx, rcx") in = true;
        }
        return inner;
    }
};

// The four-lane class of a level, around what `body` emits, decoded (the same trimming).
template <int Level>
std::vector<std::string> EmitFourLanes(const std::function<void(CodeGeneratorSOA<Level>&, CEncoder&)>& body) {
    auto decl = std::make_unique<CDeclarations>();
    CodeLayout code{CODE_TYPE_SOA, 4, Level};
    std::unique_ptr<CCodeContainer, void (*)(CCodeContainer*)> container{CreateCodeContainer(),
                                                                          [](CCodeContainer* c) { c->Release(); }};
    CEncoder encoder{Level == 3 ? WGFShaderCompilerEncoder::AvxInstructionTable
                                : WGFShaderCompilerEncoder::SseInstructionTable};
    CodeGeneratorSOA<Level> gen(&encoder, nullptr, nullptr);
    decl->SetShaderType(SHADER_TYPE_CUSTOM);
    decl->SetTempCount(4);
    decl->AssignRegisterLayout();
    decl->SetCodeLayout(&code);
    encoder.Begin(static_cast<uint32_t>(CodeKindForShaderType(SHADER_TYPE_CUSTOM)), 0, 4);
    encoder.SetProfiling(false);
    encoder.SetBranchOptions(true, true);
    container->SetCodeType(CODE_TYPE_SOA);
    container->SetVectorWidth(4);
    gen.Begin(decl.get(), container.get());
    gen.EmitPrologue();
    body(gen, encoder);
    gen.EmitEpilogue();
    gen.FinishFrame(true);
    gen.Finish();
    std::vector<std::string> inner;
    bool in = false;
    for (const auto& d : WGFShaderCompilerEncoder::test::DecodeAll(container->GetCode(), container->GetCodeSize(), 0)) {
        if (in && (d.text.rfind("jmp", 0) == 0 || d.text.rfind("mov rbx, [rsp", 0) == 0)) break;
        if (in) inner.push_back(d.text);
        if (d.text == "mov rbx, rcx") in = true;
    }
    return inner;
}

// The instruction choice of the four-lane classes: the two-operand form of a kind (VEX at level
// 3, the destination repeated), the three-operand form (level 3 only; a NOP below), and the
// packed forms of the scalar single-precision ids the shared emitters name.
TEST(SoaInstructionChoice, KindsAtEachLevel) {
    struct Row {
        int32_t kind;
        const char* two;    // EmitKindOp xmm1, xmm2 at levels 1 and 2
        const char* three;  // EmitKindOp3 xmm1, xmm2, xmm3 at level 3; "" when the kind has none
    };
    const Row rows[] = {
        {40, "mulps xmm1, xmm2", "vmulps xmm1, xmm2, xmm3"},     {41, "addps xmm1, xmm2", "vaddps xmm1, xmm2, xmm3"},
        {42, "divps xmm1, xmm2", "vdivps xmm1, xmm2, xmm3"},     {43, "sqrtps xmm1, xmm2", ""},
        {51, "rsqrtps xmm1, xmm2", ""},                          {54, "minps xmm1, xmm2", "vminps xmm1, xmm2, xmm3"},
        {55, "maxps xmm1, xmm2", "vmaxps xmm1, xmm2, xmm3"},     {100, "andps xmm1, xmm2", "vandps xmm1, xmm2, xmm3"},
        {101, "xorps xmm1, xmm2", "vxorps xmm1, xmm2, xmm3"},    {102, "orps xmm1, xmm2", "vorps xmm1, xmm2, xmm3"},
        {113, "pcmpeqd xmm1, xmm2", "vpcmpeqd xmm1, xmm2, xmm3"}, {115, "pcmpgtd xmm1, xmm2", ""},
        {12, "movaps xmm1, xmm2", ""},                           {82, "", "vpaddd xmm1, xmm2, xmm3"},
        {120, "", "vpsubd xmm1, xmm2, xmm3"},                    {95, "", "vpminsd xmm1, xmm2, xmm3"},
        {98, "", "vpmaxud xmm1, xmm2, xmm3"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.kind);
        if (r.two[0] != 0) {
            const auto one = EmitFourLanes<1>([&](auto& g, CEncoder& e) { g.EmitKindOp(r.kind, e.GetRegisterXmm(1), e.GetRegisterXmm(2)); });
            const auto two = EmitFourLanes<2>([&](auto& g, CEncoder& e) { g.EmitKindOp(r.kind, e.GetRegisterXmm(1), e.GetRegisterXmm(2)); });
            EXPECT_EQ(one, std::vector<std::string>{r.two});
            EXPECT_EQ(two, std::vector<std::string>{r.two});
            const auto avx = EmitFourLanes<3>([&](auto& g, CEncoder& e) { g.EmitKindOp(r.kind, e.GetRegisterXmm(1), e.GetRegisterXmm(2)); });
            ASSERT_EQ(avx.size(), 1u);
            EXPECT_EQ(avx[0][0], 'v') << avx[0];
        }
        if (r.three[0] != 0) {
            const auto three = EmitFourLanes<3>([&](auto& g, CEncoder& e) {
                g.EmitKindOp3(r.kind, e.GetRegisterXmm(1), e.GetRegisterXmm(2), e.GetRegisterXmm(3));
            });
            EXPECT_EQ(three, std::vector<std::string>{r.three});
            const auto below = EmitFourLanes<2>([&](auto& g, CEncoder& e) {
                g.EmitKindOp3(r.kind, e.GetRegisterXmm(1), e.GetRegisterXmm(2), e.GetRegisterXmm(3));
            });
            EXPECT_EQ(below, std::vector<std::string>{"nop"});
        }
    }
    struct Form {
        int32_t id;
        const char* packed;
    };
    const Form forms[] = {{InstructionId::ADDSS, "addps xmm1, xmm2"}, {InstructionId::SUBSS, "subps xmm1, xmm2"},
                          {InstructionId::MOVSS, "movaps xmm1, xmm2"},
                          {InstructionId::CVTTSS2SI, "cvttps2dq xmm1, xmm2"},
                          {InstructionId::CVTSI2SS, "cvtdq2ps xmm1, xmm2"}};
    for (const Form& f : forms) {
        SCOPED_TRACE(f.packed);
        EXPECT_EQ(EmitFourLanes<1>([&](auto& g, CEncoder& e) { g.EmitSingleOp(f.id, e.GetRegisterXmm(1), e.GetRegisterXmm(2)); }),
                  std::vector<std::string>{f.packed});
    }
}

TEST(SoaEightLanes, IntegerInstructionByHalves) {
    struct Case {
        const char* what;
        int32_t kind;
        int32_t source2;  // 0 register ymm3, 1 constant pattern, 2 context memory, 3 immediate 5
        bool varying;
        std::vector<std::string> expected;
    };
    // Destination ymm1, source 1 ymm2, scratch registers ymm6 and ymm7.
    const Case cases[] = {
        {"register, varying", 82, 0, true,
         {"vpaddd xmm1, xmm2, xmm3", "vextractf128 xmm6, ymm2, 0x01", "vextractf128 xmm7, ymm3, 0x01",
          "vpaddd xmm6, xmm6, xmm7", "vinsertf128 ymm1, ymm1, xmm6, 0x01"}},
        // The node's own flag decides: a uniform value copies its low half, whatever source 2.
        {"register, uniform", 120, 0, false, {"vpsubd xmm1, xmm2, xmm3", "vinsertf128 ymm1, ymm1, xmm1, 0x01"}},
        {"context memory, varying", 113, 2, true,
         {"vpcmpeqd xmm1, xmm2, [rbx+0x2A00]", "vextractf128 xmm6, ymm2, 0x01", "vpcmpeqd xmm6, xmm6, [rbx+0x2A10]",
          "vinsertf128 ymm1, ymm1, xmm6, 0x01"}},
        {"context memory, uniform", 95, 2, false,
         {"vpminsd xmm1, xmm2, [rbx+0x2A00]", "vinsertf128 ymm1, ymm1, xmm1, 0x01"}},
        {"immediate, varying", 65, 3, true,
         {"vpslld xmm1, xmm2, 0x05", "vextractf128 xmm6, ymm2, 0x01", "vpslld xmm6, xmm6, 0x05",
          "vinsertf128 ymm1, ymm1, xmm6, 0x01"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EightLaneShader s;
        const auto texts = s.Emit([&] {
            auto& e = s.encoder;
            using Op = WGFShaderCompilerEncoder::COperand;
            Op* source2 = c.source2 == 0   ? e.GetRegisterYmm(3)
                          : c.source2 == 2 ? e.MakeBaseMemory(3, 0x2A00, 256)
                                           : e.MakeImmediate(5);
            s.gen.EmitIntegerOpByHalves(c.kind, 1, 2, source2, 6, 7, c.varying);
        });
        EXPECT_EQ(texts, c.expected);
    }
}

// A constant-pool pattern is one 16-byte pattern for both halves: both instructions read the same
// address, and the scratch register is taken when none is given.
TEST(SoaEightLanes, ConstantPatternReadTwiceAtOneAddress) {
    EightLaneShader s;
    const auto texts = s.Emit([&] {
        s.gen.EmitIntegerOpByHalves(82, 1, 2, s.gen.GetSplatConstantOperand(7, 128), 255, 255, true);
    });
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0].rfind("vpaddd xmm1, xmm2, [", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1].rfind("vextractf128 xmm", 0), 0u) << texts[1];
    EXPECT_EQ(texts[3].rfind("vinsertf128 ymm1, ymm1, xmm", 0), 0u) << texts[3];
    const auto address = [](const std::string& t) { return t.substr(t.find('[')); };
    EXPECT_EQ(address(texts[0]), address(texts[2]));
}

}  // namespace
