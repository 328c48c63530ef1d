#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "framework/kernforge/jit/core/DovrShaderInstruction.h"
#include "framework/kernforge/jit/core/tests/JitTestSupport.h"

using namespace WGFShaderCompiler;
using namespace jittest;

namespace {

std::vector<uint32_t> Words(const DovrShaderInstruction& ins) {
    const auto* p = static_cast<const uint32_t*>(ins.customData);
    return std::vector<uint32_t>(p, p + ins.declWord1 / 4);
}

}  // namespace

TEST(DovrShaderInstruction, FreshRecordsAreZero) {
    DovrShaderInstruction a;
    EXPECT_EQ(a.opcode, 0);
    EXPECT_EQ(a.operandCount, 0u);
    EXPECT_EQ(a.customData, nullptr);
    EXPECT_EQ(a.operands[5].type, 0);
    EXPECT_EQ(a.operands[5].mask, 0u);
    EXPECT_EQ(a.operands[5].imm64[1], 0u);

    DovrShaderInstruction b(OPCODE_MOV);
    EXPECT_EQ(b.opcode, OPCODE_MOV);
    EXPECT_EQ(b.operandCount, 0u);
    EXPECT_EQ(b.declWord2Place, 0u);
}

TEST(DovrShaderInstruction, PlainThirdWordIsNeverFreed) {
    // A mov whose third-word place holds a value owns nothing: destroying and overwriting it
    // must not hand that value to free().
    DovrShaderInstruction mov(OPCODE_MOV);
    mov.declWord2Place = 0xDEADBEEFCAFEull;
    DovrShaderInstruction copy(mov);
    EXPECT_EQ(copy.declWord2Place, 0xDEADBEEFCAFEull);
    copy = CustomDecl(OPCODE_DCL_FUNCTION_TABLE, 0, {1, 2});
    EXPECT_EQ(Words(copy), (std::vector<uint32_t>{1, 2}));
    mov.declWord2Place = 0;
}

TEST(DovrShaderInstruction, CopiesOwnTheirCustomData) {
    auto* original = new DovrShaderInstruction(CustomDecl(OPCODE_DCL_FUNCTION_TABLE, 3, {7, 8, 9}));
    ASSERT_EQ(original->declWord1, 12u);

    DovrShaderInstruction constructed(*original);
    DovrShaderInstruction assigned;
    assigned = *original;
    EXPECT_NE(constructed.customData, original->customData);
    EXPECT_NE(assigned.customData, original->customData);
    EXPECT_NE(assigned.customData, constructed.customData);
    delete original;
    EXPECT_EQ(Words(constructed), (std::vector<uint32_t>{7, 8, 9}));
    EXPECT_EQ(Words(assigned), (std::vector<uint32_t>{7, 8, 9}));
    EXPECT_EQ(constructed.operands[0].index[0].immediate, 3);
}

TEST(DovrShaderInstruction, AssignmentReplacesOrReleasesTheOwnedBlock) {
    DovrShaderInstruction table = CustomDecl(OPCODE_DCL_INTERFACE, 0, {1, 2, 3, 4});
    // Custom over custom: the destination gets the source's size and values.
    table = CustomDecl(OPCODE_CUSTOMDATA, 0, {5});
    EXPECT_EQ(table.opcode, OPCODE_CUSTOMDATA);
    EXPECT_EQ(Words(table), (std::vector<uint32_t>{5}));
    // Plain over custom: the block is released and the plain word copied.
    DovrShaderInstruction mov(OPCODE_MOV);
    mov.declWord2 = 42;
    table = mov;
    EXPECT_EQ(table.opcode, OPCODE_MOV);
    EXPECT_EQ(table.declWord2, 42u);
    // Self-assignment keeps the block.
    DovrShaderInstruction self = CustomDecl(OPCODE_DCL_FUNCTION_TABLE, 0, {6});
    const DovrShaderInstruction& alias = self;
    self = alias;
    EXPECT_EQ(Words(self), (std::vector<uint32_t>{6}));
}

TEST(DovrShaderInstruction, InstructionArraysDestroyEveryRecord) {
    InstructionArray a = NewInstructionArray(3);
    a[1] = CustomDecl(OPCODE_CUSTOMDATA, 0, {1, 2, 3, 4});
    EXPECT_EQ(a[0].opcode, 0);
    EXPECT_EQ(Words(a[1]).size(), 4u);
    a.reset();  // runs each destructor; a sanitizer build reports a leak otherwise
}

TEST(ShaderOperand, Queries) {
    EXPECT_TRUE(ShaderOperand::HasTwoDimensionalIndex(OPERAND_TYPE_INDEXABLE_TEMP));
    EXPECT_TRUE(ShaderOperand::HasTwoDimensionalIndex(OPERAND_TYPE_CONSTANT_BUFFER));
    EXPECT_FALSE(ShaderOperand::HasTwoDimensionalIndex(OPERAND_TYPE_TEMP));
    EXPECT_FALSE(ShaderOperand::HasTwoDimensionalIndex(OPERAND_TYPE_INPUT));

    ShaderOperand four = Imm(0);
    four.componentCount = 2;
    for (uint32_t c = 0; c < 4; ++c) four.imm32[c] = c + 1;
    EXPECT_EQ(four.GetImmediateComponent(2), 3u);
    ShaderOperand one = Imm(7);
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(one.GetImmediateComponent(c), 7u);
    ShaderOperand none = Imm(7);
    none.componentCount = 0;
    EXPECT_EQ(none.GetImmediateComponent(0), 0u);
}

namespace {

SwizzledOperand WithIndices(std::initializer_list<int32_t> components,
                            int32_t type = OPERAND_TYPE_TEMP) {
    ShaderOperand o;
    o.type = type;
    SwizzleIndices s;
    for (int32_t c : components) s.Append(c);
    return SwizzledOperand(o, s);
}

}  // namespace

TEST(SwizzledOperand, MaskFromComponents) {
    struct Case {
        std::initializer_list<int32_t> components;
        uint32_t mask;
    };
    const Case cases[] = {{{0, 2}, 0x50}, {{}, 0xF0}, {{3}, 0x80}, {{1, 0, 3, 2}, 0xF0}};
    for (const Case& c : cases) {
        SwizzledOperand s = WithIndices(c.components);
        s.GetOperand().selectionMode = SELECTION_MODE_SWIZZLE;
        s.GetOperand().index[0].relativeType = 5;
        s.GetOperand().index[0].relativeComponent = 2;
        s.SetMaskFromComponents();
        EXPECT_EQ(s.GetOperand().selectionMode, SELECTION_MODE_MASK);
        EXPECT_EQ(s.GetOperand().mask, c.mask);
        EXPECT_EQ(s.GetOperand().index[0].relativeType, 0);
        EXPECT_EQ(s.GetOperand().index[0].relativeComponent, 0);
    }
}

TEST(SwizzledOperand, SwizzleFromComponents) {
    struct Case {
        std::initializer_list<int32_t> components;
        uint32_t mode;
        uint8_t swizzle[4];
    };
    const Case cases[] = {
        {{2}, SELECTION_MODE_SELECT_ONE, {2, 2, 2, 2}},
        {{1, 0}, SELECTION_MODE_SWIZZLE, {1, 0, 2, 3}},
        {{3, 2, 1}, SELECTION_MODE_SWIZZLE, {3, 2, 1, 3}},
        {{3, 3, 3, 0}, SELECTION_MODE_SWIZZLE, {3, 3, 3, 0}},
        {{}, SELECTION_MODE_SWIZZLE, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SwizzledOperand s = WithIndices(c.components);
        s.SetSwizzleFromComponents();
        EXPECT_EQ(s.GetOperand().selectionMode, c.mode);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(s.GetOperand().swizzle[k], c.swizzle[k]) << k;
        if (c.mode == SELECTION_MODE_SELECT_ONE) {
            EXPECT_EQ(s.GetOperand().selectedComponent, 2u);
        }
    }
}

TEST(SwizzledOperand, RegisterIndexByOperandType) {
    SwizzledOperand input = WithIndices({}, OPERAND_TYPE_INPUT);
    input.GetOperand().index[0].immediate = 4;
    EXPECT_EQ(input.GetRegisterIndex(), -1);
    input.SetRegisterIndex(9);
    input.OffsetRegisterIndex(5);
    EXPECT_EQ(input.GetOperand().index[0].immediate, 4);

    SwizzledOperand cb = WithIndices({}, OPERAND_TYPE_CONSTANT_BUFFER);
    cb.GetOperand().index[0].immediate = 2;
    cb.GetOperand().index[1].immediate = 7;
    EXPECT_EQ(cb.GetRegisterIndex(), 7);
    cb.OffsetRegisterIndex(5);
    EXPECT_EQ(cb.GetOperand().index[0].immediate, 2);
    EXPECT_EQ(cb.GetOperand().index[1].immediate, 12);

    SwizzledOperand temp = WithIndices({}, OPERAND_TYPE_TEMP);
    temp.SetRegisterIndex(3);
    EXPECT_EQ(temp.GetRegisterIndex(), 3);
    SwizzledOperand out = WithIndices({}, OPERAND_TYPE_OUTPUT);
    out.OffsetRegisterIndex(2);
    EXPECT_EQ(out.GetOperand().index[0].immediate, 2);
    EXPECT_EQ(out.GetRegisterIndex(), -1);
}

TEST(SwizzleIndices, PermutationAndIdentity) {
    struct Case {
        std::initializer_list<int32_t> values;
        bool notPermutation;
        bool notIdentity;
    };
    const Case cases[] = {
        {{2, 0, 1}, false, true},
        {{0, 0, 2}, true, true},   // 1 is missing
        {{1, 1}, false, true},     // for two entries only 1 must occur
        {{0, 1, 2, 3}, false, false},
        {{}, false, false},
        {{0, 4}, true, true},      // out of range
        {{-1}, true, true},
        {{0, 1}, false, false},
    };
    for (const Case& c : cases) {
        SwizzleIndices s;
        for (int32_t v : c.values) s.Append(v);
        EXPECT_EQ(s.IsNotPermutation(), c.notPermutation);
        EXPECT_EQ(s.IsNotIdentity(), c.notIdentity);
    }
}

TEST(SwizzleIndices, HoldsAtMostFour) {
    SwizzleIndices s;
    for (int32_t v : {3, 2, 1, 0, 2}) s.Append(v);
    EXPECT_EQ(s.Count(), 4u);
    EXPECT_EQ(s.Get(3), 0);
    EXPECT_EQ(s.Get(4), 0);
    EXPECT_EQ(s.Get(100), 0);
}

TEST(SwizzledOperand, CopyAndAssignment) {
    SwizzledOperand source = WithIndices({2, 1});
    source.GetOperand().index[0].immediate = 11;
    SwizzledOperand copy(source);
    EXPECT_EQ(copy.Tag(), 1u);
    EXPECT_EQ(copy.GetSwizzleIndices().Count(), 2u);

    // Assigning from an operand without indices keeps the destination's indices.
    SwizzledOperand target = WithIndices({3});
    SwizzledOperand empty = WithIndices({});
    empty.GetOperand().index[0].immediate = 5;
    target = empty;
    EXPECT_EQ(target.GetOperand().index[0].immediate, 5);
    ASSERT_EQ(target.GetSwizzleIndices().Count(), 1u);
    EXPECT_EQ(target.GetSwizzleIndices().Get(0), 3);
    target = source;
    EXPECT_EQ(target.GetSwizzleIndices().Count(), 2u);
    EXPECT_EQ(target.GetSwizzleIndices().Get(0), 2);
    EXPECT_EQ(SwizzledOperand().Tag(), 1u);
}
