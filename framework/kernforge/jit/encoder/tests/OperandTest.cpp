/*
 * Checks operands from their making to their machine code. The first tests cover the pool and the
 * operand's own fields and readers, the next ones the conversion of a single operand into Zydis
 * form, and the last encodes whole instructions and compares their bytes, so that a wrong
 * addressing form shows even where the fields look right.
 */
#include <gtest/gtest.h>

#include <memory>

#include "framework/kernforge/jit/encoder/EncoderRequest.h"
#include "framework/kernforge/jit/encoder/Operand.h"
#include "framework/kernforge/jit/encoder/tests/JitTestSupport.h"

namespace WGFShaderCompilerEncoder {
namespace {

// Slots are neighbours in memory, handed out in rising order with kind 0. Once they run out,
// Allocate keeps returning null rather than starting over.
TEST(OperandPoolTest, HandsOutAllSlotsInOrderThenNull) {
    auto pool = std::make_unique<COperandPool>();
    COperand* first = pool->Allocate();
    COperand* previous = first;
    for (int i = 1; i < COperandPool::kSlots; ++i) {
        COperand* op = pool->Allocate();
        ASSERT_EQ(op, previous + 1);
        EXPECT_EQ(op->GetKind(), 0u);
        previous = op;
    }
    EXPECT_EQ(pool->Allocate(), nullptr);
    EXPECT_EQ(pool->GetNext(), nullptr);
}

// Class 9 has no width of its own, so the 128 left by the class 6 call before it remains, while
// class and number are still stored.
TEST(OperandTest, RegisterWidthFollowsTheClassAndUnknownClassesKeepIt) {
    COperand op{};
    op.MakeRegister(3, 5);
    EXPECT_EQ(op.GetWidth(), 64u);
    op.MakeRegister(3, 6);
    EXPECT_EQ(op.GetWidth(), 128u);
    op.MakeRegister(7, 9);
    EXPECT_EQ(op.GetWidth(), 128u);
    EXPECT_EQ(op.GetRegisterClass(), 9u);
    EXPECT_EQ(op.GetRegisterNumber(), 7u);
}

// The first argument of MakeMemory is the addressing mode, and it decides whether the index
// counts: mode 8 reports no index register although an index of 0 was passed. A constant is memory
// too, marked by its own mode.
TEST(OperandTest, AddressingModesReportIndexAndBase) {
    COperand indexed{}, based{}, constant{};
    indexed.MakeMemory(5, 2, 9, -8, 32);
    based.MakeMemory(8, 0, 3, 16, 64);
    const uint32_t words[4] = {1, 2, 3, 4};
    constant.MakeConstant(words, 128);
    EXPECT_TRUE(indexed.HasIndexRegister());
    EXPECT_EQ(indexed.GetIndexRegister(), 2u);
    EXPECT_EQ(indexed.GetDisplacement(), -8);
    EXPECT_FALSE(based.HasIndexRegister());
    EXPECT_EQ(based.GetBaseRegister(), 3u);
    EXPECT_FALSE(constant.HasIndexRegister());
    EXPECT_TRUE(constant.IsConstantPoolMemory());
    EXPECT_TRUE(constant.IsMemory());
    EXPECT_EQ(constant.GetValue(), kModeConstantPool);
    EXPECT_EQ(std::memcmp(constant.GetConstantBytes(), words, 16), 0);
}

TEST(OperandTest, NullReadsAsTheEmptyOperand) {
    const COperand* empty = OperandOrEmpty(nullptr);
    EXPECT_EQ(empty->GetKind(), 0u);
    EXPECT_EQ(empty->GetWidth(), 0u);
    EXPECT_FALSE(OperandIsRegister(nullptr));
    EXPECT_FALSE(OperandIsMemory(nullptr));
    EXPECT_FALSE(OperandIsImmediate(nullptr));
    EXPECT_FALSE(OperandIsConstantPoolMemory(nullptr));
    EXPECT_FALSE(OperandHasIndexRegister(nullptr));
    EXPECT_EQ(OperandImmediateValue(nullptr), 0);
}

TEST(OperandTest, ClearResetsOnlyKindAndWidth) {
    COperand op{};
    op.MakeImmediate32(0x12345678);
    op.Clear();
    EXPECT_EQ(op.GetKind(), 0u);
    EXPECT_EQ(op.GetWidth(), 0u);
    EXPECT_EQ(op.GetValue(), 0x12345678u);
}

// The common reader covers the narrow kinds: 0x8000 as 16 bits gives -32768. A 64-bit immediate
// reads as 0 there and has to be fetched with GetValue64.
TEST(OperandTest, ImmediateValuesAreSignExtendedByKind) {
    COperand op{};
    op.MakeImmediate8(static_cast<int8_t>(0xFF));
    EXPECT_EQ(OperandImmediateValue(&op), -1);
    op.MakeImmediate16(static_cast<int16_t>(0x8000));
    EXPECT_EQ(OperandImmediateValue(&op), -32768);
    op.MakeImmediate64(0x123456789);
    EXPECT_EQ(OperandImmediateValue(&op), 0);
    EXPECT_EQ(op.GetValue64(), 0x123456789u);
}

TEST(OperandTest, OffsetMemoryOperandMovesTheDisplacement) {
    COperand op{};
    op.MakeMemory(2, 1, 3, 100, 32);
    OffsetMemoryOperand(&op, -104);
    EXPECT_EQ(op.GetDisplacement(), -4);
    EXPECT_EQ(op.GetValue(), 2u);
    EXPECT_EQ(op.GetIndexRegister(), 1u);
    EXPECT_EQ(op.GetBaseRegister(), 3u);
    EXPECT_EQ(op.GetWidth(), 32u);
}

// The conversion into Zydis encoder operands.
TEST(EncoderOperandTest, RegistersByClassAndNumber) {
    // Byte registers 4 and 6 must come out as SPL and SIL, not as the legacy high-byte registers.
    // A number past 15 or a class without registers converts to NONE instead of throwing.
    struct Case {
        uint32_t registerClass;
        uint8_t number;
        ZydisRegister expected;
    } cases[] = {
        {1, 6, ZYDIS_REGISTER_SIL},  {1, 4, ZYDIS_REGISTER_SPL}, {1, 3, ZYDIS_REGISTER_BL},
        {1, 15, ZYDIS_REGISTER_R15B}, {2, 6, ZYDIS_REGISTER_SI},  {3, 9, ZYDIS_REGISTER_R9D},
        {4, 4, ZYDIS_REGISTER_RSP},  {5, 7, ZYDIS_REGISTER_MM7},  {6, 15, ZYDIS_REGISTER_XMM15},
        {7, 2, ZYDIS_REGISTER_YMM2}, {4, 16, ZYDIS_REGISTER_NONE}, {0, 1, ZYDIS_REGISTER_NONE},
        {8, 1, ZYDIS_REGISTER_NONE},
    };
    for (const Case& c : cases) {
        COperand op{};
        op.MakeRegister(c.number, c.registerClass);
        const ZydisEncoderOperand e = BuildXedOperand(&op, 0);
        EXPECT_EQ(e.type, ZYDIS_OPERAND_TYPE_REGISTER);
        EXPECT_EQ(e.reg.value, c.expected) << c.registerClass << "/" << int(c.number);
    }
}

TEST(EncoderOperandTest, ImmediatesLabelsAndFailures) {
    COperand op{};
    op.MakeImmediate8(static_cast<int8_t>(0xFF));
    EXPECT_EQ(BuildXedOperand(&op, 0).imm.s, -1);
    op.MakeImmediate64(-5);
    EXPECT_EQ(BuildXedOperand(&op, 0).imm.s, -5);
    // A 64-bit address converts to an immediate of its low 32 bits: 0x1122334455667788 leaves
    // 0x55667788.
    op.MakeAddress64(0x1122334455667788ull);
    EXPECT_EQ(BuildXedOperand(&op, 0).type, ZYDIS_OPERAND_TYPE_IMMEDIATE);
    EXPECT_EQ(BuildXedOperand(&op, 0).imm.s, 0x55667788);
    EXPECT_THROW(BuildXedOperand(nullptr, 0), StatusCode);
    op.Clear();
    // EXPECT_THROW checks just the type, so the status value needs a catch of its own.
    try {
        BuildXedOperand(&op, 0);
        FAIL() << "kind None must not convert";
    } catch (StatusCode status) {
        EXPECT_EQ(status, kStatusFail);
    }
}

// The ModRM byte 0x45 means an 8-bit displacement from rbp. Base rbp has no form without a
// displacement, so [rbp+0] carries a zero byte, while [rbx] needs none; r13 shares rbp's low three
// bits and so its rule. 4096 exceeds the signed byte range and takes four bytes, low byte first.
// An index without a base also requires four, even for 0.
TEST(EncoderOperandTest, MemoryOperandsEncodeWithTheNarrowestDisplacement) {
    CEncoder encoder(SseInstructionTable);
    encoder.Begin(0, 0, 4);
    struct Case {
        COperand* memory;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {encoder.MakeBaseMemory(5, 0, 32), {0x8B, 0x45, 0x00}},                    // [rbp+0]: disp8
        {encoder.MakeBaseMemory(5, 4, 32), {0x8B, 0x45, 0x04}},                    // [rbp+4]
        {encoder.MakeBaseMemory(5, 4096, 32), {0x8B, 0x85, 0x00, 0x10, 0x00, 0x00}},  // disp32
        {encoder.MakeBaseMemory(3, 0, 32), {0x8B, 0x03}},                          // [rbx]: none
        {encoder.MakeIndexedMemory(2, 1, 0, 32), {0x8B, 0x04, 0x8D, 0, 0, 0, 0}},  // [rcx*4+0]
        {encoder.MakeMemory(1, 6, 3, -8, 32), {0x8B, 0x44, 0x73, 0xF8}},           // [rbx+rsi*2-8]
        {encoder.MakeMemory(0, 1, 13, 0, 32), {0x41, 0x8B, 0x44, 0x0D, 0x00}},     // [r13+rcx]
    };
    for (Case& c : cases) {
        CInstructionNode* node = encoder.MOV(encoder.GetRegister32(0), c.memory);
        EXPECT_EQ(test::EncodeAlone(encoder, node), c.bytes) << test::DecodeText(c.bytes);
    }
    // A constant-pool operand is RIP-relative with a 32-bit displacement, even a short one.
    CInstructionNode* node = encoder.MOVAPS(encoder.GetRegisterXmm(1), encoder.MakeSplatConstant(1, 128));
    ZydisEncoderRequest request;
    BuildXedInstruction(&request, node, &SseInstructionTable[node->id], 4);
    uint8_t bytes[15];
    ZyanUSize length = sizeof bytes;
    // The length goes in as the buffer's capacity and comes back as the bytes written, 7 here.
    ASSERT_TRUE(ZYAN_SUCCESS(ZydisEncoderEncodeInstruction(&request, bytes, &length)));
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + length),
              (std::vector<uint8_t>{0x0F, 0x28, 0x0D, 0x04, 0x00, 0x00, 0x00}));
}

}  // namespace
}  // namespace WGFShaderCompilerEncoder
