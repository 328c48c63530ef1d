/*
 * Checks a CodeBlock's life from Initialize to Destroy: serial numbers, code memory, the constant
 * buffer it owns, and the memory manager shared by live blocks. Each test destroys its blocks,
 * since one left over would keep the manager alive and break the check that it goes with the last
 * block.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "framework/kernforge/jit/encoder/JitMemoryManager.h"
#include "framework/kernforge/jit/runtime/CodeBlock.h"

namespace WGFShaderCompiler {
namespace {

using WGFShaderCompilerEncoder::CJitMemoryManager;

TEST(CodeBlockTest, SerialNumbersCountUpAndTheManagerLivesWithItsBlocks) {
    CodeBlock a, b;
    a.Initialize();
    b.Initialize();
    EXPECT_EQ(b.GetSerialNumber(), a.GetSerialNumber() + 1);
    EXPECT_EQ(a.GetCode(), nullptr);
    EXPECT_EQ(a.GetCodeSize(), 0u);
    EXPECT_EQ(a.GetImmediateConstantBuffer(), nullptr);
    EXPECT_EQ(a.GetMemoryManager(), b.GetMemoryManager());
    EXPECT_EQ(CJitMemoryManager::Current(), a.GetMemoryManager());
    a.Destroy();
    EXPECT_NE(CJitMemoryManager::Current(), nullptr);
    b.Destroy();
    EXPECT_EQ(CJitMemoryManager::Current(), nullptr);
}

// Requests for 100 and for 10 bytes are both granted 128, while 5000 is granted as asked. The
// second argument of ReallocateCode is the number of leading bytes to carry over, here 60 of the
// 100 written.
TEST(CodeBlockTest, ReallocationKeepsTheBytesAskedFor) {
    CodeBlock block;
    block.Initialize();
    uint32_t granted = 0;
    uint8_t* code = block.AllocateCode(100, &granted);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(granted, 128u);
    EXPECT_EQ(block.GetCode(), code);
    for (int i = 0; i < 100; ++i) block.GetWritableCode()[i] = static_cast<uint8_t>(i);
    // Gives the block a nonzero code size, so that the later check for 0 shows AllocateCode
    // resetting it.
    block.SetCodeSize(100);
    uint8_t* bigger = block.ReallocateCode(5000, 60, &granted);
    ASSERT_NE(bigger, nullptr);
    EXPECT_EQ(granted, 5000u);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(bigger[i], i);
    // A fresh allocation returns the old memory and restarts the code size.
    block.AllocateCode(10, &granted);
    EXPECT_EQ(block.GetCodeSize(), 0u);
    EXPECT_EQ(granted, 128u);
    block.Destroy();
}

// The block takes over the malloc'ed memory, so the test has no free of its own.
TEST(CodeBlockTest, ClearReturnsCodeAndConstantBuffer) {
    CodeBlock block;
    block.Initialize();
    block.AllocateCode(3000, nullptr);
    void* allocation = std::malloc(64);
    block.SetImmediateConstantBuffer(allocation);
    block.SetImmediateConstantBufferAllocation(allocation);
    block.SetImmediateConstantBufferSize(64);
    // A second buffer replaces the first, which is freed rather than lost.
    void* second = std::malloc(32);
    block.SetImmediateConstantBuffer(second);
    block.SetImmediateConstantBufferAllocation(second);
    block.SetImmediateConstantBufferSize(32);
    // Clear leaves an initialized but empty block, which still needs its Destroy.
    block.Clear();
    EXPECT_EQ(block.GetCode(), nullptr);
    EXPECT_EQ(block.GetImmediateConstantBuffer(), nullptr);
    EXPECT_EQ(block.GetImmediateConstantBufferSize(), 0u);
    block.Destroy();
}

}  // namespace
}  // namespace WGFShaderCompiler
