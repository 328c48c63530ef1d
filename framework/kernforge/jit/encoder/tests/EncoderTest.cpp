#include <gtest/gtest.h>

#include "framework/kernforge/jit/encoder/CodeWriter.h"
#include "framework/kernforge/jit/encoder/Encoder.h"
#include "framework/kernforge/jit/encoder/tests/JitTestSupport.h"

namespace WGFShaderCompilerEncoder {
namespace {

using test::DecodeText;
using test::EncodeAlone;

class EncoderTest : public ::testing::Test {
protected:
    EncoderTest() : sse(SseInstructionTable), avx(AvxInstructionTable) {
        InitializeEncoding();
        sse.Begin(16, 0, 4);
        avx.Begin(16, 1, 8);
    }
    COperand* X(CEncoder& e, uint8_t n) { return e.GetRegisterXmm(n); }
    CEncoder sse;
    CEncoder avx;
};

TEST_F(EncoderTest, BeginEmptiesAUsedEncoder) {
    sse.NewLabel();
    sse.NewLabel();
    sse.MOV(sse.GetRegister64(0), sse.MakeImmediate32(1));
    sse.BindLabel(2);
    ASSERT_NE(sse.GetFirstPool(), nullptr);
    sse.Begin(11, 0, 4);
    EXPECT_EQ(sse.GetFirstNode(), nullptr);
    EXPECT_EQ(sse.GetLastNode(), nullptr);
    EXPECT_EQ(sse.GetInstructionCount(), 0);
    EXPECT_EQ(sse.GetFirstPool(), nullptr);
    EXPECT_EQ(sse.NewLabel(), 1u);
    EXPECT_EQ(sse.NewLabel(), 2u);
    EXPECT_EQ(sse.GetCodeWriter().GetCodeKind(), 11u);
}

TEST_F(EncoderTest, MakeImmediateChoosesEightBitsWhereTheValueFits) {
    const struct {
        int32_t value;
        OperandKind kind;
    } cases[] = {{127, OperandKind::Imm8},   {-128, OperandKind::Imm8}, {0, OperandKind::Imm8},
                 {128, OperandKind::Imm32},  {-129, OperandKind::Imm32}};
    for (const auto& c : cases) {
        const COperand* op = sse.MakeImmediate(c.value);
        EXPECT_EQ(op->Kind(), c.kind) << c.value;
        EXPECT_EQ(OperandImmediateValue(op), c.value);
    }
}

TEST_F(EncoderTest, RegisterOperandsAreSharedStaticObjects) {
    EXPECT_EQ(sse.GetVectorRegister(3), sse.GetRegisterXmm(3));
    EXPECT_EQ(avx.GetVectorRegister(3), avx.GetRegisterYmm(3));
    EXPECT_EQ(sse.GetRegisterXmm(3), avx.GetRegisterXmm(3));
    EXPECT_EQ(sse.GetVectorWidth(), 128u);
    EXPECT_EQ(avx.GetVectorWidth(), 256u);
    sse.Begin(0, 2, 4);
    EXPECT_EQ(sse.GetVectorRegister(3), nullptr);
    EXPECT_EQ(sse.GetVectorWidth(), 0u);
    const COperand* none = sse.GetRegister8(255);
    for (const COperand* op : {sse.GetRegister16(255), sse.GetRegister32(255), sse.GetRegister64(255),
                               sse.GetRegisterMmx(255), sse.GetRegisterXmm(255), sse.GetRegisterYmm(255)})
        EXPECT_EQ(op, none);
    EXPECT_EQ(none->GetRegisterNumber(), 255u);
    EXPECT_EQ(none->GetWidth(), 0u);
    EXPECT_TRUE(none->IsRegister());
    EXPECT_EQ(sse.GetRegister32(3)->GetWidth(), 32u);
    EXPECT_EQ(sse.GetRegisterYmm(3)->GetWidth(), 256u);
}

TEST_F(EncoderTest, InsertAfterPlacesNodes) {
    CInstructionNode* a = sse.InsertAfter(nullptr, kPlaceholderNopId, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(sse.GetFirstNode(), a);
    EXPECT_EQ(sse.GetLastNode(), a);
    CInstructionNode* c = sse.InsertAfter(a, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(sse.GetLastNode(), c);
    CInstructionNode* b = sse.InsertAfter(a, 2, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, c);
    EXPECT_EQ(c->previous, b);
    CInstructionNode* d = sse.InsertAfter(nullptr, 3, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(sse.GetLastNode(), d);
    EXPECT_EQ(sse.GetInstructionCount(), 4);
}

TEST_F(EncoderTest, LockMarkGoesToTheNextInstructionOnly) {
    sse.LockNext();
    CInstructionNode* label = sse.BindLabel(sse.NewLabel());
    CInstructionNode* first = sse.ADD(sse.MakeBaseMemory(1, 0, 32), sse.GetRegister32(0));
    CInstructionNode* second = sse.ADD(sse.MakeBaseMemory(1, 0, 32), sse.GetRegister32(0));
    EXPECT_EQ(label->lock, 0);
    EXPECT_EQ(label->isLabel, 1u);
    EXPECT_EQ(first->lock, 1);
    EXPECT_EQ(second->lock, 0);
    EXPECT_EQ(EncodeAlone(sse, first), (std::vector<uint8_t>{0xF0, 0x01, 0x01}));
    EXPECT_EQ(sse.GetInstructionCount(), 2);
}

TEST_F(EncoderTest, RemovingNodes) {
    CInstructionNode* nop = sse.NOP();
    CInstructionNode* label = sse.BindLabel(1);
    CInstructionNode* ret = sse.RET_NEAR();
    EXPECT_EQ(sse.GetInstructionCount(), 2);
    EXPECT_EQ(sse.RemoveNopNode(nullptr), 0);
    EXPECT_EQ(sse.RemoveNopNode(ret), 0);
    EXPECT_EQ(sse.RemoveNode(nullptr), 0);
    EXPECT_EQ(sse.GetInstructionCount(), 2);
    EXPECT_EQ(sse.RemoveNopNode(nop), 1);
    EXPECT_EQ(sse.GetFirstNode(), label);
    EXPECT_EQ(label->previous, nullptr);
    EXPECT_EQ(sse.RemoveNode(ret), 1);
    EXPECT_EQ(sse.GetLastNode(), label);
    EXPECT_EQ(sse.GetInstructionCount(), 0);
    // A label whose number equals the placeholder's id is not a placeholder.
    CInstructionNode* label348 = sse.BindLabel(kPlaceholderNopId);
    EXPECT_EQ(sse.RemoveNopNode(label348), 0);
    EXPECT_EQ(sse.GetLastNode(), label348);
    // Removing a label node leaves the instruction count alone.
    sse.RET_NEAR();
    EXPECT_EQ(sse.RemoveNode(label348), 1);
    EXPECT_EQ(sse.GetInstructionCount(), 1);
}

TEST_F(EncoderTest, OperandsComeFromChainedPoolsOf256) {
    COperand* ops[257];
    for (COperand*& op : ops) op = sse.MakeImmediate32(7);
    const COperandPool* first = sse.GetFirstPool();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->GetNext(), nullptr);
    EXPECT_EQ(ops[255], ops[0] + 255);
    EXPECT_NE(ops[256], ops[255] + 1);
    EXPECT_EQ(first->GetNext()->GetNext(), nullptr);
}

TEST_F(EncoderTest, SplatConstantAndCopiedMemoryOperands) {
    const COperand* splat = sse.MakeSplatConstant(0xDEADBEEF, 128);
    uint32_t words[4];
    std::memcpy(words, splat->GetConstantBytes(), 16);
    for (uint32_t w : words) EXPECT_EQ(w, 0xDEADBEEFu);
    EXPECT_EQ(splat->GetWidth(), 128u);
    COperand* original = sse.MakeMemory(3, 2, 1, -12, 64);
    COperand* copy = sse.CopyMemoryOperand(original);
    EXPECT_NE(copy, original);
    EXPECT_EQ(copy->GetValue(), 3u);
    EXPECT_EQ(copy->GetIndexRegister(), 2u);
    EXPECT_EQ(copy->GetBaseRegister(), 1u);
    EXPECT_EQ(copy->GetDisplacement(), -12);
    EXPECT_EQ(copy->GetWidth(), 64u);
    EXPECT_EQ(copy->Kind(), OperandKind::Memory);
    const COperand* indexed = sse.MakeIndexedMemory(3, 7, 8, 32);
    EXPECT_EQ(indexed->GetValue(), 7u);
    EXPECT_EQ(indexed->GetBaseRegister(), 5u);
}

TEST_F(EncoderTest, SetNodeImmediate32RewritesOnlyImm32Operands) {
    COperand* imm8 = sse.MakeImmediate8(3);
    CInstructionNode* node = sse.IMUL(sse.GetRegister32(0), sse.GetRegister32(1), sse.MakeImmediate32(5));
    SetNodeImmediate32(node, 77);
    EXPECT_EQ(OperandImmediateValue(node->operand2), 77);
    CInstructionNode* other = sse.IMUL(sse.GetRegister32(0), sse.GetRegister32(1), imm8);
    SetNodeImmediate32(other, 77);
    EXPECT_EQ(OperandImmediateValue(other->operand2), 3);
}

// How the rows of the two tables shape the encoded instruction.
TEST_F(EncoderTest, TwoOperandSseFormsBecomeThreeOperandVexForms) {
    EXPECT_EQ(DecodeText(EncodeAlone(sse, sse.ADDPS(X(sse, 1), X(sse, 2)))), "addps xmm1, xmm2");
    EXPECT_EQ(DecodeText(EncodeAlone(avx, avx.ADDPS(X(avx, 1), X(avx, 2)))), "vaddps xmm1, xmm1, xmm2");
    EXPECT_EQ(DecodeText(EncodeAlone(avx, avx.ADDPS(avx.GetRegisterYmm(1), avx.GetRegisterYmm(2)))),
              "vaddps ymm1, ymm1, ymm2");
    EXPECT_EQ(DecodeText(EncodeAlone(sse, sse.VADDPS(X(sse, 1), X(sse, 2), X(sse, 3)))), "vaddps xmm1, xmm2, xmm3");
    EXPECT_EQ(DecodeText(EncodeAlone(avx, avx.AESIMC(X(avx, 1), X(avx, 2)))), "vaesimc xmm1, xmm2");
}

TEST_F(EncoderTest, ComparePredicatesComeFromTheTable) {
    CInstructionNode* nle = sse.CMPPS_NLE(X(sse, 1), X(sse, 2));
    CInstructionNode* nlt = sse.CMPPS_NLT(X(sse, 1), X(sse, 2));
    EXPECT_EQ(nle->id, 929);
    EXPECT_EQ(nlt->id, 933);
    EXPECT_EQ(sse.CMPPD_EQ(X(sse, 1), X(sse, 2))->id, 908);
    EXPECT_EQ(sse.CMPSS_EQ(X(sse, 1), X(sse, 2))->id, 911);
    EXPECT_EQ(sse.CMPPD_NLE(X(sse, 1), X(sse, 2))->id, 928);
    EXPECT_EQ(sse.CMPPD_NLT(X(sse, 1), X(sse, 2))->id, 932);
    EXPECT_EQ(sse.VCMPPD_EQ(X(sse, 1), X(sse, 2), X(sse, 3))->id, 940);
    EXPECT_EQ(sse.VCMPSS_TRUE_US(X(sse, 1), X(sse, 2), X(sse, 3))->id, 1067);
    EXPECT_EQ(EncodeAlone(sse, nle), (std::vector<uint8_t>{0x0F, 0xC2, 0xCA, 0x06}));
    EXPECT_EQ(EncodeAlone(sse, nlt), (std::vector<uint8_t>{0x0F, 0xC2, 0xCA, 0x05}));
    EXPECT_EQ(EncodeAlone(avx, avx.CMPPS_NLE(X(avx, 1), X(avx, 2))), (std::vector<uint8_t>{0xC5, 0xF0, 0xC2, 0xCA, 0x06}));
    EXPECT_EQ(EncodeAlone(avx, avx.CMPPS_NLT(X(avx, 1), X(avx, 2))), (std::vector<uint8_t>{0xC5, 0xF0, 0xC2, 0xCA, 0x05}));
    EXPECT_EQ(EncodeAlone(sse, sse.VCMPPD_NGE(X(sse, 1), X(sse, 2), X(sse, 3))),
              (std::vector<uint8_t>{0xC5, 0xE9, 0xC2, 0xCB, 0x09}));
}

TEST_F(EncoderTest, MergingMovesRepeatTheDestinationOnlyInTheirMergingForm) {
    COperand* memory = avx.MakeBaseMemory(3, 8, 64);
    EXPECT_EQ(DecodeText(EncodeAlone(avx, avx.MOVSS(X(avx, 1), X(avx, 2)))), "vmovss xmm1, xmm1, xmm2");
    EXPECT_EQ(DecodeText(EncodeAlone(avx, avx.MOVSS(X(avx, 1), avx.MakeBaseMemory(3, 8, 32)))),
              "vmovss xmm1, dword ptr [rbx+0x08]");
    EXPECT_EQ(DecodeText(EncodeAlone(avx, avx.MOVSD_XMM(X(avx, 1), X(avx, 2)))), "vmovsd xmm1, xmm1, xmm2");
    EXPECT_EQ(DecodeText(EncodeAlone(avx, avx.MOVHPS(X(avx, 1), memory))), "vmovhps xmm1, xmm1, [rbx+0x08]");
    const std::string fromPool = DecodeText(EncodeAlone(avx, avx.MOVHPS(X(avx, 1), avx.MakeSplatConstant(1, 64))));
    EXPECT_EQ(fromPool.rfind("vmovhps xmm1, xmm1, [0x", 0), 0u) << fromPool;
    EXPECT_EQ(DecodeText(EncodeAlone(avx, avx.MOVHPS(memory, X(avx, 1)))), "vmovhps qword ptr [rbx+0x08], xmm1");
    EXPECT_EQ(DecodeText(EncodeAlone(sse, sse.MOVHPS(X(sse, 1), memory))), "movhps xmm1, [rbx+0x08]");
}

TEST_F(EncoderTest, VariableBlendsTakeTheMaskFromXmm0) {
    // The legacy form reads xmm0 implicitly; the formatter does not show it.
    EXPECT_EQ(DecodeText(EncodeAlone(sse, sse.BLENDVPS(X(sse, 1), X(sse, 2)))), "blendvps xmm1, xmm2");
    EXPECT_EQ(EncodeAlone(sse, sse.BLENDVPS(X(sse, 1), X(sse, 2))), (std::vector<uint8_t>{0x66, 0x0F, 0x38, 0x14, 0xCA}));
    EXPECT_EQ(DecodeText(EncodeAlone(avx, avx.BLENDVPS(X(avx, 1), X(avx, 2)))), "vblendvps xmm1, xmm1, xmm2, xmm0");
    EXPECT_EQ(DecodeText(EncodeAlone(avx, avx.PBLENDVB(X(avx, 1), X(avx, 2)))), "vpblendvb xmm1, xmm1, xmm2, xmm0");
    EXPECT_EQ(DecodeText(EncodeAlone(sse, sse.VBLENDVPS(avx.GetRegisterYmm(1), avx.GetRegisterYmm(2),
                                                        avx.GetRegisterYmm(3), avx.GetRegisterYmm(4)))),
              "vblendvps ymm1, ymm2, ymm3, ymm4");
}

TEST_F(EncoderTest, OperandlessFormsUseTheRowWidth) {
    EXPECT_EQ(EncodeAlone(sse, sse.CDQE()), (std::vector<uint8_t>{0x48, 0x98}));
    EXPECT_EQ(EncodeAlone(sse, sse.CWDE()), (std::vector<uint8_t>{0x98}));
    EXPECT_EQ(EncodeAlone(sse, sse.CBW()), (std::vector<uint8_t>{0x66, 0x98}));
    EXPECT_EQ(EncodeAlone(sse, sse.RET_NEAR()), (std::vector<uint8_t>{0xC3}));
    EXPECT_EQ(EncodeAlone(sse, sse.RET_NEAR(sse.MakeImmediate16(16))), (std::vector<uint8_t>{0xC2, 0x10, 0x00}));
    EXPECT_EQ(EncodeAlone(sse, sse.PUSHFQ()), (std::vector<uint8_t>{0x9C}));
    EXPECT_EQ(EncodeAlone(avx, avx.VZEROUPPER()), (std::vector<uint8_t>{0xC5, 0xF8, 0x77}));
    EXPECT_EQ(SseInstructionTable[static_cast<int>(Iclass::CDQE)].operandWidth, 64u);
    EXPECT_EQ(AvxInstructionTable[static_cast<int>(Iclass::VZEROUPPER)].operandWidth, 32u);
    EXPECT_EQ(SseInstructionTable[static_cast<int>(Iclass::VZEROUPPER)].operandWidth, 0u);
}

TEST_F(EncoderTest, ShiftsByClNameCl) {
    CInstructionNode* byCl = sse.SHL(sse.GetRegister64(0));
    EXPECT_EQ(byCl->operand1, sse.GetRegister8(1));
    EXPECT_EQ(DecodeText(EncodeAlone(sse, byCl)), "shl rax, cl");
    EXPECT_EQ(DecodeText(EncodeAlone(sse, sse.SHL(sse.GetRegister64(0), sse.MakeImmediate8(3)))), "shl rax, 0x03");
    EXPECT_EQ(DecodeText(EncodeAlone(sse, sse.SAR(sse.GetRegister32(2)))), "sar edx, cl");
    EXPECT_EQ(DecodeText(EncodeAlone(sse, sse.SHR(sse.GetRegister16(9)))), "shr r9w, cl");
}

TEST_F(EncoderTest, BranchesToLabelsAndRoutinesUseTheNearForms) {
    EXPECT_EQ(EncodeAlone(sse, sse.JMP(sse.MakeJumpTarget(1))), (std::vector<uint8_t>{0xE9, 1, 0, 0, 0}));
    EXPECT_EQ(EncodeAlone(sse, sse.JNBE(sse.MakeJumpTarget(2))), (std::vector<uint8_t>{0x0F, 0x87, 2, 0, 0, 0}));
    EXPECT_EQ(EncodeAlone(sse, sse.CALL_NEAR(sse.MakeCallTarget(3))), (std::vector<uint8_t>{0xE8, 3, 0, 0, 0}));
    EXPECT_EQ(EncodeAlone(sse, sse.CALL_NEAR(sse.MakeRoutineAddress(nullptr))), (std::vector<uint8_t>{0xE8, 0, 0, 0, 0}));
    EXPECT_EQ(EncodeAlone(sse, sse.CALL_NEAR(sse.GetRegister64(0))), (std::vector<uint8_t>{0xFF, 0xD0}));
    // No near form: a label operand cannot be encoded.
    EXPECT_THROW(EncodeAlone(sse, sse.JRCXZ(sse.MakeJumpTarget(1))), StatusCode);
    EXPECT_THROW(EncodeAlone(sse, sse.LOOP(sse.MakeJumpTarget(1))), StatusCode);
}

}  // namespace
}  // namespace WGFShaderCompilerEncoder
