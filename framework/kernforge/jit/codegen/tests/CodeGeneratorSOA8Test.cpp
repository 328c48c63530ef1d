// The eight-lane SOA class: integer instructions by 128-bit halves, decoded for every kind of
// second source, for uniform and varying values.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/jit/codegen/CodeGeneratorSOA8.h"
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
