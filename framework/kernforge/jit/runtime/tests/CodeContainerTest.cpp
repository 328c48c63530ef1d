/*
 * Builds small kernels with the encoder inside a CCodeContainer and checks the container around
 * them: its defaults, its notes and records, what Reset drops or keeps, and how kernels are run
 * and traced. BuildAddKernel supplies the code; a shader context supplies the pointers to input,
 * output, constants and status word that the kernel loads through the static layout. The order is
 * build, bind, execute. Containers are held in ContainerPtr, apart from the test that counts the
 * manager's holders by hand.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/encoder/Encoder.h"
#include "framework/kernforge/jit/encoder/JitMemoryManager.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/jit/runtime/ProxyShaderContext.h"
#include "framework/kernforge/jit/runtime/StaticContextLayouts.h"

namespace WGFShaderCompiler {
namespace {

using WGFShaderCompilerEncoder::CEncoder;
using WGFShaderCompilerEncoder::CJitMemoryManager;
using WGFShaderCompilerEncoder::SseInstructionTable;

// Containers are given up through Release, not delete. Holding them in a unique_ptr also releases
// them when an ASSERT leaves a test early.
struct ContainerReleaser {
    void operator()(ICodeContainer* c) const { c->Release(); }
};
using ContainerPtr = std::unique_ptr<CCodeContainer, ContainerReleaser>;

// A custom-shader kernel of width W: output register 0 = input register 0 + constant buffer 0
// (16 bytes added to every 16-byte piece), then exception code 7 into the status word.
void BuildAddKernel(CCodeContainer* container, uint32_t width) {
    // Register numbers are the x64 ones: 0 is rax, 1 is rcx, 2 is rdx, 8 to 10 are r8 to r10. The
    // kernel expects the context pointer in rcx and uses only rax, rdx, r8 to r10, xmm0 and xmm1,
    // so it has nothing to save.
    CEncoder e(SseInstructionTable);
    e.Begin(16, 0, width);
    const UnifiedShaderContextLayout& l = GetStaticLayout(ContextKind::Custom, width);
    auto at = [&](uint8_t base, uint32_t offset, uint32_t bits) {
        return e.MakeBaseMemory(base, static_cast<int32_t>(offset), bits);
    };
    e.MOV(e.GetRegister64(0), at(1, 0, 64));                                   // shared block
    // The layout gives offsets within the shared block, and the slots there hold pointers; hence
    // 64-bit loads first and the data accesses through rdx, r8 and r9 after.
    e.MOV(e.GetRegister64(2), at(0, l.GetLayoutEntry(CustomEntry::kInput).Offset, 64));
    e.MOV(e.GetRegister64(8), at(0, l.GetLayoutEntry(CustomEntry::kConstantBuffer).Offset, 64));
    e.MOV(e.GetRegister64(9), at(0, l.GetLayoutEntry(CustomEntry::kOutput).Offset, 64));
    // This loop runs while building, so the kernel itself is straight code: width 4 emits four
    // copies, at byte offsets 0, 16, 32 and 48. The constant is read at offset 0 each time, and
    // MOVUPS accepts unaligned caller buffers.
    for (uint32_t k = 0; k < width; ++k) {
        e.MOVUPS(e.GetRegisterXmm(0), at(2, 16 * k, 128));
        e.MOVUPS(e.GetRegisterXmm(1), at(8, 0, 128));
        e.ADDPS(e.GetRegisterXmm(0), e.GetRegisterXmm(1));
        e.MOVUPS(at(9, 16 * k, 128), e.GetRegisterXmm(0));
    }
    // The slot holds the address of the status word, so the address is loaded before the 32-bit 7
    // is written through it.
    e.MOV(e.GetRegister64(10), at(0, l.GetLayoutEntry(CustomEntry::kExceptionFlag).Offset, 64));
    e.MOV(at(10, 0, 32), e.MakeImmediate32(7));
    e.RET_NEAR();
    // A failure here returns from this helper only, leaving the entry point unset; the calling
    // test goes on.
    ASSERT_EQ(e.Finish(container->GetCodeBlock()), 0);
    // Must follow Finish, which puts the code in the block: the entry point is the address of that
    // code.
    container->SetEntryPoint();
}

TEST(CodeContainerTest, FreshContainer) {
    ContainerPtr a(CreateCodeContainer()), b(CreateCodeContainer());
    EXPECT_EQ(b->GetSerialNumber(), a->GetSerialNumber() + 1);
    EXPECT_EQ(a->GetCodeSize(), 0u);
    EXPECT_EQ(a->GetCode(), nullptr);
    EXPECT_EQ(a->GetImmediateConstantBuffer(), nullptr);
    EXPECT_EQ(a->GetImmediateConstantBufferSize(), 0u);
    EXPECT_EQ(a->GetCodeType(), 0u);
    EXPECT_EQ(a->GetVectorWidth(), 0u);
    EXPECT_EQ(a->IsCopyOnly(), 0);
    // -1 means that no use was noted for the slot, which keeps it apart from a noted use of 0.
    for (uint32_t slot = 0; slot < 128; ++slot) EXPECT_EQ(a->GetConstantBufferUse(slot), -1);
    // Starts at 99 so that the 0 below has to come from the call; the record array is there even
    // when the count is 0.
    uint32_t count = 99;
    EXPECT_NE(a->GetSamplerRecords(&count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(a->GetNamePrefix(), "Shader_");
    EXPECT_EQ(a->GetDumpFileName(), "");
    EXPECT_EQ(a->ReservedQuery(), 0);
    EXPECT_EQ(a->GetEntryPoint(), nullptr);
    // The const and non-const overloads must return the same layout object, not two equal ones.
    EXPECT_EQ(&a->GetContextLayout(), &static_cast<const CCodeContainer&>(*a).GetContextLayout());
    EXPECT_EQ(a->GetContextLayout().GetLayoutTableValue(0), 4288u);
}

TEST(CodeContainerTest, NotesNamesAndRecords) {
    // A slot keeps the largest value noted: 5, then 2, then -1 leaves 5. Slots run from 0 to 127;
    // at 128 the query answers -1 while the note throws.
    ContainerPtr c(CreateCodeContainer());
    c->NoteConstantBufferUse(3, 5);
    c->NoteConstantBufferUse(3, 2);
    c->NoteConstantBufferUse(3, -1);
    EXPECT_EQ(c->GetConstantBufferUse(3), 5);
    EXPECT_EQ(c->GetConstantBufferUse(4), -1);
    EXPECT_EQ(c->GetConstantBufferUse(128), -1);
    EXPECT_THROW(c->NoteConstantBufferUse(128, 0), VordaException);
    c->SetNamePrefix("abc");
    EXPECT_EQ(c->GetNamePrefix(), "abc");
    // A null prefix restores the default name.
    c->SetNamePrefix(nullptr);
    EXPECT_EQ(c->GetNamePrefix(), "Shader_");
    c->SetDumpFileName("x.inputs");
    EXPECT_EQ(c->GetDumpFileName(), "x.inputs");
    ASSERT_NE(c->GetSamplerRecord(31), nullptr);
    EXPECT_EQ(c->GetSamplerRecord(32), nullptr);
    c->GetSamplerRecord(0)->Words[0] = 2;
    // There are 32 records, so a count of 40 is cut to 32 and a caller can loop up to the count it
    // gets.
    c->SetSamplerRecordCount(40);
    uint32_t count = 0;
    EXPECT_EQ(c->GetSamplerRecords(&count)[0].Words[0], 2u);
    EXPECT_EQ(count, 32u);
    // Reset forgets the sampler count and the noted constant buffer uses.
    c->Reset();
    c->GetSamplerRecords(&count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(c->GetConstantBufferUse(3), -1);
}

TEST(CodeContainerTest, RecompilingReturnsTheOldCodeAndKeepsTheSerialNumber) {
    ContainerPtr c(CreateCodeContainer());
    const uint32_t serial = c->GetSerialNumber();
    // With no kernel built yet, and a null context, Execute throws instead of jumping to a null
    // entry point.
    EXPECT_THROW(c->Execute(nullptr), VordaException);
    c->Reset();
    c->SetCodeType(2);
    c->SetVectorWidth(4);
    BuildAddKernel(c.get(), 4);
    ASSERT_NE(c->GetCode(), nullptr);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(c->GetEntryPoint()), c->GetCode());
    EXPECT_GT(c->GetCodeSize(), 0u);
    std::string listing;
    ListCodeAsText(listing, c->GetCodeAddress(), c->GetCodeSize(), true);
    EXPECT_NE(listing.find("addps"), std::string::npos);
    EXPECT_NE(listing.find("ret"), std::string::npos);

    // Reset drops the code, its size and the entry point together, so no stale address can be
    // called. Code type, width and serial number stay, and the same container can be built into
    // again.
    c->Reset();
    EXPECT_EQ(c->GetCode(), nullptr);
    EXPECT_EQ(c->GetCodeSize(), 0u);
    EXPECT_EQ(c->GetEntryPoint(), nullptr);
    EXPECT_EQ(c->GetCodeType(), 2u);
    EXPECT_EQ(c->GetWidth(), 4u);
    BuildAddKernel(c.get(), 4);
    EXPECT_EQ(c->GetSerialNumber(), serial);
}

// In a child process of its own, where no container or compiler of another test holds the
// manager: the first container makes it, the last one's release destroys it, the next container
// makes a new one.
TEST(CodeContainerTest, TheLastContainerTakesTheMemoryManagerWithIt) {
    // The threadsafe style runs the test binary afresh for the child, whereas a plain fork would
    // inherit any containers alive in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto fail = [](const char* what) {
                // Exit code 1 fails the ExitedWithCode(0) check below, and the message on stderr
                // tells which step went wrong.
                std::fprintf(stderr, "%s\n", what);
                std::exit(1);
            };
            if (CJitMemoryManager::Current() != nullptr) fail("a manager before any container");
            CCodeContainer* c = CreateCodeContainer();
            if (CJitMemoryManager::Current() == nullptr) fail("no manager with a container");
            c->Release();
            if (CJitMemoryManager::Current() != nullptr) fail("the manager outlived the last container");
            c = CreateCodeContainer();
            if (CJitMemoryManager::Current() == nullptr) fail("no manager with a new container");
            c->Release();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A kernel built with the encoder reads its bound input and constant buffer, writes its bound
// output and reports through the bound status word, at each width.
TEST(CodeContainerTest, KernelRunsOnACustomShaderContext) {
    for (uint32_t w : {1u, 4u, 8u}) {
        SCOPED_TRACE(w);
        ContainerPtr c(CreateCodeContainer());
        BuildAddKernel(c.get(), w);
        IShaderContext* context = CreateShaderContext(7, w, 1);
        ASSERT_NE(context, nullptr);
        // Sized for the widest case, 8 pieces of 4 floats; narrower widths use only the first 4 *
        // w.
        alignas(32) float input[32], output[32], constants[4] = {1.0f, 2.0f, 3.0f, 4.0f};
        for (uint32_t i = 0; i < 4 * w; ++i) input[i] = 10.0f * i;
        std::memset(output, 0, sizeof output);
        uint32_t status = 0;
        context->BindInput(0, input);
        context->BindOutputBuffer(output);
        context->BindConstantBuffer(0, constants, 1);
        context->SetExceptionFlagAddress(&status);
        // The bindings must be in place by now, since the kernel loads their addresses from the
        // context as it runs.
        c->Execute(context->GetContextPointer(0));
        // The four constants repeat for each piece: at i = 5 the input 50 plus constants[1] = 2
        // gives 52.
        for (uint32_t i = 0; i < 4 * w; ++i) EXPECT_EQ(output[i], 10.0f * i + constants[i % 4]) << i;
        EXPECT_EQ(status, 7u);
        context->Release();
    }
}

TEST(CodeContainerTest, TracedRunAppendsToTheDumpFile) {
    ContainerPtr c(CreateCodeContainer());
    BuildAddKernel(c.get(), 1);
    alignas(16) float input[4] = {1, 2, 3, 4}, output[4] = {}, constants[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    uint32_t status = 0;
    // The proxy stands in front of a real context and records what is bound, which is what makes a
    // trace of the values possible.
    ProxyShaderContext proxy(CreateShaderContext(7, 1, 1));
    proxy.BindInput(0, input);
    proxy.SetPrimaryOutput(output);
    proxy.BindConstantBuffer(0, constants, 1);
    proxy.SetExceptionFlagAddress(&status);
    // No dump file name is set yet, so this run goes to noname.txt in the working directory; the
    // next one goes to the name given.
    c->ExecuteAndTrace(&proxy);
    EXPECT_EQ(output[3], 4.5f);
    c->SetDumpFileName("trace.inputs");
    c->ExecuteOnContext(&proxy);

    // The trace prints each float as the decimal value of its 32 bits, so 1.0f appears as
    // 1065353216 and no precision is lost. memcpy reads the bits without breaking the aliasing
    // rules.
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return std::to_string(u);
    };
    std::ifstream noname("noname.txt"), named("trace.inputs");
    ASSERT_TRUE(noname.good());
    ASSERT_TRUE(named.good());
    std::string first;
    std::getline(noname, first);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(first.rfind("//Begin #", 0), 0u);
    std::string line;
    std::getline(noname, line);
    EXPECT_EQ(line, "Input 0: " + bits(1) + " " + bits(2) + " " + bits(3) + " " + bits(4) + " ");
    std::getline(noname, line);
    EXPECT_EQ(line, "Output 0: " + bits(1.5f) + " " + bits(2.5f) + " " + bits(3.5f) + " " + bits(4.5f) + " ");
    std::getline(noname, line);
    // Unlike the input and output lines, this one has no space after the colon; all three end in a
    // space.
    EXPECT_EQ(line, "Constant 0:" + bits(0.5f) + " " + bits(0.5f) + " " + bits(0.5f) + " " + bits(0.5f) + " ");
    std::getline(named, line);
    // "//Begin #" is nine characters long, so substr(9) is the run number. The count goes on from
    // one dump file to the next.
    EXPECT_EQ(line, "//Begin #" + std::to_string(std::stoul(first.substr(9)) + 1));

    // An ordinary context runs without a trace.
    IShaderContext* plain = CreateShaderContext(7, 1, 1);
    plain->BindOutputBuffer(output);
    plain->BindConstantBuffer(0, constants, 1);
    plain->SetExceptionFlagAddress(&status);
    c->ExecuteAndTrace(plain);
    plain->Release();
}

}  // namespace
}  // namespace WGFShaderCompiler
