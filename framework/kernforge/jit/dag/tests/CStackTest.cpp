#include <gtest/gtest.h>

#include "framework/kernforge/jit/dag/CStack.h"

namespace {

using WGFShaderCompiler::CStack;
using WGFShaderCompiler::EStackOutOfRange;

TEST(CStack, LastInFirstOutAcrossChunks) {
    CStack<int> stack(3);
    EXPECT_THROW(stack.Top(), EStackOutOfRange);
    EXPECT_THROW(stack.Pop(), EStackOutOfRange);
    // Twice through: the second round reuses the chunks the first one linked.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 10; ++i) stack.Push(i);
        EXPECT_EQ(stack.Count(), 10u);
        for (int i = 9; i >= 0; --i) {
            EXPECT_EQ(stack.Top(), i);
            stack.Pop();
        }
        EXPECT_TRUE(stack.Empty());
        EXPECT_THROW(stack.Pop(), EStackOutOfRange);
    }
    // Filling a chunk exactly, popping into the previous one and pushing again.
    for (int i = 0; i < 6; ++i) stack.Push(i);
    stack.Pop();
    stack.Pop();
    stack.Pop();
    stack.Push(42);
    EXPECT_EQ(stack.Top(), 42);
    stack.Pop();
    EXPECT_EQ(stack.Top(), 2);
}

}  // namespace
