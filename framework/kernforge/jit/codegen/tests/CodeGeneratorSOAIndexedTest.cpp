// Indexed access of the four-lane SOA layout: programs compiled by the compiler into the SOA
// layout at each level and run on a four-lane type-7 context. x# arrays are written and read at
// literal indexes, at one index for every lane (from a constant buffer) and at an index of each
// lane (from an input), with indexes inside the array, at -1, at the array's size, at 2^31 and
// at large values; constant-buffer elements are read at an element index of each lane. Every
// output lane is compared with a model of the arrays kept by the test, lane by lane, and the
// arrays around the written one keep their guard values.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/jit/builder/OpcodeNumbers.h"
#include "framework/kernforge/jit/codegen/tests/CodeGenTestSupport.h"
#include "framework/kernforge/jit/codegen/tests/Soa8TestSupport.h"
#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/Compiler.h"
#include "framework/kernforge/jit/core/tests/JitTestSupport.h"
#include "framework/kernforge/jit/encoder/tests/JitTestSupport.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/jit/runtime/IShaderContext.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"

namespace {

using namespace WGFShaderCompiler;
namespace op = WGFShaderCompiler::opcode;
using jittest::Decl;
using jittest::Imm;
using jittest::Ins;
using jittest::Reg;
using jittest::Swz;
using soa8test::Words;

using Program = std::vector<DovrShaderInstruction>;

constexpr int kOutputs = 8;

struct Image {
    alignas(16) uint32_t input[3][4][4] = {};
    alignas(16) uint32_t output[kOutputs][4][4] = {};
};

ShaderOperand In(int32_t reg) { return Swz(OPERAND_TYPE_INPUT, reg, 0, 1, 2, 3); }
ShaderOperand Out(int32_t reg) { return Reg(OPERAND_TYPE_OUTPUT, reg); }
ShaderOperand Temp(int32_t reg) { return Reg(OPERAND_TYPE_TEMP, reg); }
ShaderOperand Cb(int32_t reg) {
    ShaderOperand o = Swz(OPERAND_TYPE_CONSTANT_BUFFER, 0, 0, 1, 2, 3);
    o.index[1].immediate = reg;
    o.indexDimension = 2;
    return o;
}
// x<array>[<literal>], all four components, as destination or source.
ShaderOperand Element(int32_t array, int32_t index, bool source) {
    ShaderOperand o = source ? Swz(OPERAND_TYPE_INDEXABLE_TEMP, array, 0, 1, 2, 3) : Reg(OPERAND_TYPE_INDEXABLE_TEMP, array);
    o.index[1].immediate = index;
    o.indexDimension = 2;
    return o;
}
// x<array>[r<temp>.<component>].
ShaderOperand Indexed(int32_t array, int32_t temp, int32_t component, bool source) {
    ShaderOperand o = Element(array, 0, source);
    o.indexRepresentation[1] = INDEX_RELATIVE;
    o.index[1].relativeType = OPERAND_TYPE_TEMP;
    o.index[1].relativeRegister = temp;
    o.index[1].relativeComponent = component;
    return o;
}
// cb0[r<temp>.<component>].
ShaderOperand CbIndexed(int32_t temp, int32_t component) {
    ShaderOperand o = Cb(0);
    o.indexRepresentation[1] = INDEX_RELATIVE;
    o.index[1].relativeType = OPERAND_TYPE_TEMP;
    o.index[1].relativeRegister = temp;
    o.index[1].relativeComponent = component;
    return o;
}

std::unique_ptr<CompileOptions> SoaOptions(int32_t level) {
    std::unique_ptr<CompileOptions> options = CreateCompileOptions();
    options->SetVectorWidth(4);
    options->SetCpuLevel(level);
    options->SetCodeType(CODE_TYPE_SOA);
    return options;
}

// Compiles through ICompiler::Compile and runs once over the image; a refusal reports the
// compiler's reason.
::testing::AssertionResult CompileAndRun(int32_t level, const Program& program, Image& image,
                                         const std::vector<std::array<uint32_t, 4>>& constants = {},
                                         std::vector<std::string>* listing = nullptr,
                                         const VdxResourceDesc* uav1 = nullptr, const void* constantsAt = nullptr) {
    CCodeContainer* container = CreateCodeContainer();
    std::unique_ptr<CCodeContainer, void (*)(CCodeContainer*)> hold(container, [](CCodeContainer* c) { c->Release(); });
    ICompiler* compiler = CreateCompiler(nullptr);
    const int32_t result = compiler->Compile(container, program.data(), static_cast<uint32_t>(program.size()),
                                             SHADER_TYPE_CUSTOM, SoaOptions(level).get());
    compiler->Release();
    if (result != 0) {
        std::string why;
        try {
            CShaderCompiler explain(nullptr, nullptr);
            CCodeContainer* other = CreateCodeContainer();
            std::unique_ptr<CCodeContainer, void (*)(CCodeContainer*)> hold2(other, [](CCodeContainer* c) { c->Release(); });
            explain.Compile(other, program.data(), static_cast<uint32_t>(program.size()), SHADER_TYPE_CUSTOM,
                            SoaOptions(level).get());
        } catch (const VordaException& e) {
            why = e.what();
        } catch (...) {
        }
        return ::testing::AssertionFailure() << "compile result " << result << ": " << why;
    }
    if (listing != nullptr) {
        listing->clear();
        for (const auto& d : WGFShaderCompilerEncoder::test::DecodeAll(container->GetCode(), container->GetCodeSize(), 0))
            listing->push_back(d.text);
    }
    IShaderContext* context = CreateShaderContext(SHADER_TYPE_CUSTOM, 4, 1);
    if (context == nullptr) return ::testing::AssertionFailure() << "no context";
    uint32_t status = 0;
    context->SetExceptionFlagAddress(&status);
    for (uint32_t r = 0; r < 3; ++r) context->BindInput(r, image.input[r]);
    context->BindOutputBuffer(image.output);
    if (!constants.empty())
        context->BindConstantBuffer(0, constantsAt != nullptr ? constantsAt : constants.data(),
                                    static_cast<uint32_t>(constants.size()));
    if (uav1 != nullptr) context->BindUAV(1, uav1);
    // The immediate constant buffer as the compile laid it out (lane layout).
    if (container->GetImmediateConstantBuffer() != nullptr)
        context->BindImmediateConstantBuffer(container->GetImmediateConstantBuffer());
    container->Execute(context->GetContextPointer(0));
    context->Release();
    return ::testing::AssertionSuccess();
}

class SoaIndexed : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        if (!codegentest::CpuRuns(GetParam())) GTEST_SKIP() << "the processor lacks level " << GetParam();
    }
};

constexpr uint32_t kGuard = 0x5A5A5A5Au;
constexpr int32_t kSize = 4;  // elements of x1, the array written and read at computed indexes

// The element x1 starts with: distinct per element and component.
uint32_t Initial(int32_t element, int32_t component) { return 0x1000u * (element + 1) + component; }

// x0[2] and x2[2] hold guard values around x1[4]. r0 holds the indexes: x the store's, y the
// float read's, z the integer read's (from v0 when each lane has its own, from cb0[0] when
// every lane has the same). x1[r0.x] = v1; o0 = x1[r0.y]; o7 = x1[r0.z] + 1 (integer); o1-o4
// = x1[0-3] after the store; o5 = x0[1] and o6 = x2[0], the guards next to x1.
Program ArrayProgram(bool perLane) {
    Program p = {Decl(OPCODE_DCL_TEMPS, 2), Decl(OPCODE_DCL_INDEXABLE_TEMP, 0, 2),
                 Decl(OPCODE_DCL_INDEXABLE_TEMP, 1, kSize), Decl(OPCODE_DCL_INDEXABLE_TEMP, 2, 2)};
    for (int32_t a : {0, 2})
        for (int32_t i = 0; i < 2; ++i) p.push_back(Ins(OPCODE_MOV, {Element(a, i, false), Words(kGuard, kGuard, kGuard, kGuard)}));
    for (int32_t i = 0; i < kSize; ++i)
        p.push_back(Ins(OPCODE_MOV, {Element(1, i, false), Words(Initial(i, 0), Initial(i, 1), Initial(i, 2), Initial(i, 3))}));
    p.push_back(Ins(OPCODE_MOV, {Temp(0), perLane ? In(0) : Cb(0)}));
    p.push_back(Ins(OPCODE_MOV, {Indexed(1, 0, 0, false), In(1)}));
    p.push_back(Ins(OPCODE_MOV, {Out(0), Indexed(1, 0, 1, true)}));
    p.push_back(Ins(op::kIadd, {Out(7), Indexed(1, 0, 2, true), Words(1, 1, 1, 1)}));
    for (int32_t i = 0; i < kSize; ++i) p.push_back(Ins(OPCODE_MOV, {Out(1 + i), Element(1, i, true)}));
    p.push_back(Ins(OPCODE_MOV, {Out(5), Element(0, 1, true)}));
    p.push_back(Ins(OPCODE_MOV, {Out(6), Element(2, 0, true)}));
    p.push_back(Ins(OPCODE_RET));
    return p;
}

// Per lane: the store's, the float read's and the integer read's index.
struct IndexCase {
    const char* what;
    uint32_t store[4];
    uint32_t read[4];
    uint32_t readInt[4];
};

const IndexCase kCases[] = {
    {"inside, each lane its own", {0, 1, 2, 3}, {3, 2, 1, 0}, {1, 3, 0, 2}},
    {"inside, one element for every lane", {2, 2, 2, 2}, {2, 2, 2, 2}, {0, 0, 0, 0}},
    {"-1 and the size mixed with valid lanes", {0xFFFFFFFFu, 1, kSize, 3}, {kSize, 1, 0xFFFFFFFFu, 3}, {0, kSize, 2, 0xFFFFFFFFu}},
    {"2^31 and huge values", {0x80000000u, 0x04000000u, 0xFFFFFFF0u, 0}, {1, 0x80000000u, 0x7FFFFFFFu, 0x04000000u},
     {0x40000000u, 0, 0x80000001u, 3}},
};

// The arrays after the program, lane by lane, and the expected outputs.
void Expect(const Image& image, const uint32_t store[4], const uint32_t read[4], const uint32_t readInt[4]) {
    uint32_t x1[kSize][4][4];
    for (int32_t i = 0; i < kSize; ++i)
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < 4; ++l) x1[i][c][l] = Initial(i, c);
    for (int l = 0; l < 4; ++l)
        if (store[l] < kSize)
            for (int c = 0; c < 4; ++c) x1[store[l]][c][l] = image.input[1][c][l];
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < 4; ++l) {
            SCOPED_TRACE(testing::Message() << "component " << c << " lane " << l);
            EXPECT_EQ(image.output[0][c][l], read[l] < kSize ? x1[read[l]][c][l] : 0u);
            EXPECT_EQ(image.output[7][c][l], (readInt[l] < kSize ? x1[readInt[l]][c][l] : 0u) + 1u);
            for (int32_t i = 0; i < kSize; ++i) EXPECT_EQ(image.output[1 + i][c][l], x1[i][c][l]) << "x1[" << i << "]";
            EXPECT_EQ(image.output[5][c][l], kGuard) << "x0[1]";
            EXPECT_EQ(image.output[6][c][l], kGuard) << "x2[0]";
        }
}

void FillValues(Image& image) {
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < 4; ++l) image.input[1][c][l] = 0xA0000000u + 0x100u * c + l;
}

// Each lane its own index (lane-by-lane scatter and gathers).
TEST_P(SoaIndexed, ArrayAtAnIndexOfEachLane) {
    const Program program = ArrayProgram(true);
    for (const IndexCase& k : kCases) {
        SCOPED_TRACE(k.what);
        Image image;
        FillValues(image);
        for (int l = 0; l < 4; ++l) {
            image.input[0][0][l] = k.store[l];
            image.input[0][1][l] = k.read[l];
            image.input[0][2][l] = k.readInt[l];
        }
        ASSERT_TRUE(CompileAndRun(GetParam(), program, image));
        Expect(image, k.store, k.read, k.readInt);
    }
}

// One index for every lane, from a constant buffer (one vector move per access): lane 0 of each
// case's indexes stands for all lanes.
TEST_P(SoaIndexed, ArrayAtOneIndexForEveryLane) {
    const Program program = ArrayProgram(false);
    for (const IndexCase& k : kCases) {
        for (int l = 0; l < 4; ++l) {
            SCOPED_TRACE(testing::Message() << k.what << ", lane " << l << "'s indexes");
            const uint32_t store[4] = {k.store[l], k.store[l], k.store[l], k.store[l]};
            const uint32_t read[4] = {k.read[l], k.read[l], k.read[l], k.read[l]};
            const uint32_t readInt[4] = {k.readInt[l], k.readInt[l], k.readInt[l], k.readInt[l]};
            Image image;
            FillValues(image);
            ASSERT_TRUE(CompileAndRun(GetParam(), program, image, {{k.store[l], k.read[l], k.readInt[l], 0}}));
            Expect(image, store, read, readInt);
        }
    }
}

int Count(const std::vector<std::string>& listing, const std::string& part) {
    int n = 0;
    for (const std::string& line : listing) n += line.find(part) != std::string::npos;
    return n;
}

// One index for every lane is one vector store and one vector read per component, never a lane
// walk; an index of each lane takes the lanes out one by one (PEXTRD from level 2).
TEST_P(SoaIndexed, UniformIndexIsOneMovePerComponent) {
    std::vector<std::string> uniform, perLane;
    Image image;
    ASSERT_TRUE(CompileAndRun(GetParam(), ArrayProgram(false), image, {{0, 0, 0, 0}}, &uniform));
    ASSERT_TRUE(CompileAndRun(GetParam(), ArrayProgram(true), image, {}, &perLane));
    for (const char* lane : {"pextrd", "extractps", "insertps", "psrldq"}) EXPECT_EQ(Count(uniform, lane), 0) << lane;
    if (GetParam() >= 2) EXPECT_GT(Count(perLane, "pextrd"), 0);
    else EXPECT_GT(Count(perLane, "psrldq"), 0);
}

// cb0[r0.x] with an element index of each lane: each lane reads its own element's component
// (elements 16 bytes apart, no lane offset); an index at the element count or negative reads
// the fallback element, 0.
TEST_P(SoaIndexed, ConstantBufferElementOfEachLane) {
    const Program program = {Decl(OPCODE_DCL_TEMPS, 1), Ins(OPCODE_MOV, {Temp(0), In(0)}),
                             Ins(OPCODE_MOV, {Out(0), CbIndexed(0, 0)}),
                             Ins(op::kIadd, {Out(1), CbIndexed(0, 1), Words(1, 1, 1, 1)}), Ins(OPCODE_RET)};
    std::vector<std::array<uint32_t, 4>> constants;
    for (uint32_t i = 0; i < 5; ++i) constants.push_back({0x100u * i, 0x100u * i + 1, 0x100u * i + 2, 0x100u * i + 3});
    const uint32_t count = static_cast<uint32_t>(constants.size());
    const uint32_t cases[][2][4] = {
        {{0, 1, 2, 3}, {4, 3, 2, 1}},
        {{count, 0xFFFFFFFFu, 4, 0x80000000u}, {1, count, 0x7FFFFFFFu, 0xFFFFFFFBu}},
    };
    for (const auto& k : cases) {
        Image image;
        for (int l = 0; l < 4; ++l) {
            image.input[0][0][l] = k[0][l];
            image.input[0][1][l] = k[1][l];
        }
        ASSERT_TRUE(CompileAndRun(GetParam(), program, image, constants));
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < 4; ++l) {
                SCOPED_TRACE(testing::Message() << "component " << c << " lane " << l);
                EXPECT_EQ(image.output[0][c][l], k[0][l] < count ? constants[k[0][l]][c] : 0u);
                EXPECT_EQ(image.output[1][c][l], (k[1][l] < count ? constants[k[1][l]][c] : 0u) + 1u);
            }
    }
}

// Under "if_nz r1.x" with a condition of each lane: x1[r0.x] = v1 (an index of each lane) and
// x1[r2.x] = v0 (one index from cb0[0].x). Active lanes write in range; an inactive lane's word
// keeps its value, and nothing is written outside the array.
TEST_P(SoaIndexed, StoresInAMaskedBlockKeepInactiveLanes) {
    DovrShaderInstruction ifNonZero = Ins(OPCODE_IF, {jittest::Sel(OPERAND_TYPE_TEMP, 1, 0)});
    ifNonZero.declWord0 = 1;
    Program p = {Decl(OPCODE_DCL_TEMPS, 3), Decl(OPCODE_DCL_INDEXABLE_TEMP, 0, 2),
                 Decl(OPCODE_DCL_INDEXABLE_TEMP, 1, kSize), Decl(OPCODE_DCL_INDEXABLE_TEMP, 2, 2)};
    for (int32_t a : {0, 2})
        for (int32_t i = 0; i < 2; ++i) p.push_back(Ins(OPCODE_MOV, {Element(a, i, false), Words(kGuard, kGuard, kGuard, kGuard)}));
    for (int32_t i = 0; i < kSize; ++i)
        p.push_back(Ins(OPCODE_MOV, {Element(1, i, false), Words(Initial(i, 0), Initial(i, 1), Initial(i, 2), Initial(i, 3))}));
    p.push_back(Ins(OPCODE_MOV, {Temp(0), In(0)}));
    p.push_back(Ins(OPCODE_MOV, {Temp(1), In(2)}));
    p.push_back(Ins(OPCODE_MOV, {Temp(2), Cb(0)}));
    p.push_back(ifNonZero);
    p.push_back(Ins(OPCODE_MOV, {Indexed(1, 0, 0, false), In(1)}));
    p.push_back(Ins(OPCODE_MOV, {Indexed(1, 2, 0, false), In(0)}));
    p.push_back(Ins(OPCODE_ENDIF));
    for (int32_t i = 0; i < kSize; ++i) p.push_back(Ins(OPCODE_MOV, {Out(1 + i), Element(1, i, true)}));
    p.push_back(Ins(OPCODE_MOV, {Out(5), Element(0, 1, true)}));
    p.push_back(Ins(OPCODE_MOV, {Out(6), Element(2, 0, true)}));
    p.push_back(Ins(OPCODE_RET));
    struct Case {
        uint32_t active[4];
        uint32_t index[4];
        uint32_t uniformIndex;
    };
    const Case cases[] = {
        {{1, 0, 1, 0}, {0, 1, 2, 3}, 3},
        {{0, 1, 1, 0}, {2, 2, 0xFFFFFFFFu, 1}, kSize},
        {{1, 1, 0, 1}, {kSize, 0x80000000u, 0, 3}, 1},
    };
    for (const Case& k : cases) {
        Image image;
        FillValues(image);
        for (int l = 0; l < 4; ++l) {
            for (int c = 0; c < 4; ++c) image.input[0][c][l] = k.index[l];
            image.input[2][0][l] = k.active[l];
        }
        ASSERT_TRUE(CompileAndRun(GetParam(), p, image, {{k.uniformIndex, 0, 0, 0}}));
        uint32_t x1[kSize][4][4];
        for (int32_t i = 0; i < kSize; ++i)
            for (int c = 0; c < 4; ++c)
                for (int l = 0; l < 4; ++l) x1[i][c][l] = Initial(i, c);
        for (int l = 0; l < 4; ++l)
            if (k.active[l] != 0 && k.index[l] < kSize)
                for (int c = 0; c < 4; ++c) x1[k.index[l]][c][l] = image.input[1][c][l];
        for (int l = 0; l < 4; ++l)
            if (k.active[l] != 0 && k.uniformIndex < kSize)
                for (int c = 0; c < 4; ++c) x1[k.uniformIndex][c][l] = image.input[0][c][l];
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < 4; ++l) {
                SCOPED_TRACE(testing::Message() << "component " << c << " lane " << l);
                for (int32_t i = 0; i < kSize; ++i) EXPECT_EQ(image.output[1 + i][c][l], x1[i][c][l]) << "x1[" << i << "]";
                EXPECT_EQ(image.output[5][c][l], kGuard) << "x0[1]";
                EXPECT_EQ(image.output[6][c][l], kGuard) << "x2[0]";
            }
    }
}

// The element pointers are 64-bit sums: a constant buffer whose elements straddle a 4 GiB
// boundary (two below it, three above) is read at each lane's element, never 4 GiB off.
TEST_P(SoaIndexed, ConstantBufferElementsAcrossA4GiBBoundary) {
    // 8 GiB of address space, reserved without memory, hold a 4 GiB boundary with a page on
    // each side; those two pages are made readable and writable.
    constexpr size_t kPage = 4096;
    constexpr uint64_t kReserved = uint64_t{8} << 30;
    void* region = mmap(nullptr, kReserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(region, MAP_FAILED) << "8 GiB of address space";
    std::unique_ptr<void, void (*)(void*)> hold(region, [](void* r) { munmap(r, kReserved); });
    const uint64_t boundary = ((reinterpret_cast<uint64_t>(region) + kPage) | ((uint64_t{1} << 32) - 1)) + 1;
    ASSERT_EQ(mprotect(reinterpret_cast<void*>(boundary - kPage), 2 * kPage, PROT_READ | PROT_WRITE), 0);
    std::vector<std::array<uint32_t, 4>> constants;
    for (uint32_t i = 0; i < 5; ++i) constants.push_back({0x700u + 0x10u * i, 0x701u + 0x10u * i, 0x702u + 0x10u * i, 0x703u + 0x10u * i});
    void* at = reinterpret_cast<void*>(boundary - 32);
    std::memcpy(at, constants.data(), constants.size() * 16);
    const Program program = {Decl(OPCODE_DCL_TEMPS, 1), Ins(OPCODE_MOV, {Temp(0), In(0)}),
                             Ins(OPCODE_MOV, {Out(0), CbIndexed(0, 0)}), Ins(OPCODE_RET)};
    const uint32_t index[4] = {0, 2, 4, 1};
    Image image;
    for (int l = 0; l < 4; ++l) image.input[0][0][l] = index[l];
    ASSERT_TRUE(CompileAndRun(GetParam(), program, image, constants, nullptr, nullptr, at));
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < 4; ++l) EXPECT_EQ(image.output[0][c][l], constants[index[l]][c]) << "component " << c << " lane " << l;
}

// cb0[r0.x] with one element index for every lane (from cb0[0].x): the element's component is
// read once and spread over the lanes; at the count or at -1 every lane reads 0.
TEST_P(SoaIndexed, ConstantBufferElementAtOneIndex) {
    const Program program = {Decl(OPCODE_DCL_TEMPS, 1), Ins(OPCODE_MOV, {Temp(0), Cb(0)}),
                             Ins(OPCODE_MOV, {Out(0), CbIndexed(0, 0)}),
                             Ins(op::kIadd, {Out(1), CbIndexed(0, 0), Words(1, 1, 1, 1)}), Ins(OPCODE_RET)};
    for (const uint32_t index : {0u, 1u, 3u, 4u, 0xFFFFFFFFu, 0x80000000u}) {
        SCOPED_TRACE(index);
        std::vector<std::array<uint32_t, 4>> constants;
        for (uint32_t i = 0; i < 4; ++i) constants.push_back({0x100u * i, 0x100u * i + 1, 0x100u * i + 2, 0x100u * i + 3});
        constants[0][0] = index;
        Image image;
        ASSERT_TRUE(CompileAndRun(GetParam(), program, image, constants));
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < 4; ++l) {
                SCOPED_TRACE(testing::Message() << "component " << c << " lane " << l);
                const uint32_t expected = index < 4 ? constants[index][c] : 0u;
                EXPECT_EQ(image.output[0][c][l], expected);
                EXPECT_EQ(image.output[1][c][l], expected + 1u);
            }
    }
}

// cb[r1.w][r0.x]: the buffer number chosen at run time, the same for every lane (cb0[4].w), the
// element index of each lane. Buffer 0 reads its elements; a number of 128 or more, or a slot
// with nothing bound, gives every lane the fallback element, whatever the index.
TEST_P(SoaIndexed, ConstantBufferChosenAtRunTime) {
    ShaderOperand source = CbIndexed(0, 0);
    source.indexRepresentation[0] = INDEX_RELATIVE;
    source.index[0].immediate = 0;
    source.index[0].relativeType = OPERAND_TYPE_TEMP;
    source.index[0].relativeRegister = 1;
    source.index[0].relativeComponent = 3;
    const Program program = {Decl(OPCODE_DCL_TEMPS, 2), Ins(OPCODE_MOV, {Temp(0), In(0)}),
                             Ins(OPCODE_MOV, {Temp(1), Cb(4)}), Ins(OPCODE_MOV, {Out(0), source}), Ins(OPCODE_RET)};
    for (const uint32_t slot : {0u, 128u, 0xFFFFFFFFu, 7u}) {
        SCOPED_TRACE(slot);
        std::vector<std::array<uint32_t, 4>> constants;
        for (uint32_t i = 0; i < 5; ++i) constants.push_back({0x100u * i, 0x100u * i + 1, 0x100u * i + 2, 0x100u * i + 3});
        constants[4][3] = slot;
        Image image;
        const uint32_t index[4] = {4, 0, 5, 2};
        for (int l = 0; l < 4; ++l) image.input[0][0][l] = index[l];
        ASSERT_TRUE(CompileAndRun(GetParam(), program, image, constants));
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < 4; ++l) {
                SCOPED_TRACE(testing::Message() << "component " << c << " lane " << l);
                EXPECT_EQ(image.output[0][c][l], slot == 0 && index[l] < 5 ? constants[index[l]][c] : 0u);
            }
    }
}

// o#[index]: the program stores v1 at o[r0.x] in a context that binds eight output registers.
// The outputs it may index come from its declarations: o0-o3 declared one by one, or as one
// range indexed at run time; a kernel that declares none is taken to have the outputs it names
// at a literal index (here o3, which it first fills with v2), and one that names none has no
// output to index. A lane whose index is past them writes nothing: the other outputs and every
// other lane keep the words the test placed there.
constexpr int32_t kDeclaredOutputs = 4;
constexpr int32_t kDclIndexRange = 93;

enum class OutputDeclarations { Each, Range, NamedOnly, None };

struct OutputStyle {
    const char* what;
    OutputDeclarations declarations;
    int32_t outputs;  // the outputs the index may reach
};

const OutputStyle kOutputStyles[] = {
    {"dcl_output o0-o3", OutputDeclarations::Each, kDeclaredOutputs},
    {"dcl_indexRange o0 4", OutputDeclarations::Range, kDeclaredOutputs},
    {"no declaration, o3 named", OutputDeclarations::NamedOnly, kDeclaredOutputs},
    {"no declaration, no output named", OutputDeclarations::None, 0},
};

void DeclareOutputs(Program& p, OutputDeclarations declarations) {
    if (declarations == OutputDeclarations::Each)
        for (int32_t i = 0; i < kDeclaredOutputs; ++i) p.push_back(Ins(OPCODE_DCL_OUTPUT, {Out(i)}));
    if (declarations == OutputDeclarations::Range) {
        DovrShaderInstruction range = Ins(kDclIndexRange, {Out(0)});
        range.declWord0 = kDeclaredOutputs;
        p.push_back(range);
    }
}

Program OutputProgram(bool perLane, OutputDeclarations declarations = OutputDeclarations::Each) {
    Program p = {Decl(OPCODE_DCL_TEMPS, 1)};
    DeclareOutputs(p, declarations);
    if (declarations == OutputDeclarations::NamedOnly) p.push_back(Ins(OPCODE_MOV, {Out(kDeclaredOutputs - 1), In(2)}));
    p.push_back(Ins(OPCODE_MOV, {Temp(0), perLane ? In(0) : Cb(0)}));
    ShaderOperand target = Out(0);
    target.indexRepresentation[0] = INDEX_RELATIVE;
    target.index[0].relativeType = OPERAND_TYPE_TEMP;
    target.index[0].relativeRegister = 0;
    target.index[0].relativeComponent = 0;
    p.push_back(Ins(OPCODE_MOV, {target, In(1)}));
    p.push_back(Ins(OPCODE_RET));
    return p;
}

uint32_t OutputGuard(int32_t r, int c, int l) { return kGuard + 0x10u * r + 4u * c + l; }

// `before` is the image as the test filled it; o3 holds v2 when the program named it.
void ExpectOutputs(const Image& image, const Image& before, const uint32_t store[4], const OutputStyle& style) {
    for (int32_t r = 0; r < kOutputs; ++r)
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < 4; ++l) {
                uint32_t expected = OutputGuard(r, c, l);
                if (style.declarations == OutputDeclarations::NamedOnly && r == kDeclaredOutputs - 1)
                    expected = before.input[2][c][l];
                if (store[l] < static_cast<uint32_t>(style.outputs) && store[l] == static_cast<uint32_t>(r))
                    expected = before.input[1][c][l];
                EXPECT_EQ(image.output[r][c][l], expected) << "o" << r << " component " << c << " lane " << l;
            }
}

void FillOutputGuards(Image& image) {
    for (int32_t r = 0; r < kOutputs; ++r)
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < 4; ++l) image.output[r][c][l] = OutputGuard(r, c, l);
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < 4; ++l) image.input[2][c][l] = 0xB0000000u + 0x100u * c + l;
}

const uint32_t kOutputStores[][4] = {
    {0, 1, 2, 3},
    {3, 0xFFFFFFFFu, kDeclaredOutputs, 1},
    {0x80000000u, 5, 0xFFFFFFF0u, 2},
    {7, 0x04000000u, 0, 0x7FFFFFFFu},
};

TEST_P(SoaIndexed, OutputAtAnIndexOfEachLaneStaysInsideTheKernelsOutputs) {
    for (const OutputStyle& style : kOutputStyles) {
        SCOPED_TRACE(style.what);
        const Program program = OutputProgram(true, style.declarations);
        for (const auto& store : kOutputStores) {
            SCOPED_TRACE(testing::Message() << store[0] << " " << store[1] << " " << store[2] << " " << store[3]);
            Image image;
            FillValues(image);
            FillOutputGuards(image);
            for (int l = 0; l < 4; ++l) image.input[0][0][l] = store[l];
            const Image before = image;
            ASSERT_TRUE(CompileAndRun(GetParam(), program, image));
            ExpectOutputs(image, before, store, style);
        }
    }
}

TEST_P(SoaIndexed, OutputAtOneIndexForEveryLaneStaysInsideTheKernelsOutputs) {
    for (const OutputStyle& style : kOutputStyles) {
        SCOPED_TRACE(style.what);
        const Program program = OutputProgram(false, style.declarations);
        for (const uint32_t index : {0u, 3u, static_cast<uint32_t>(kDeclaredOutputs), 7u, 0xFFFFFFFFu, 0x80000000u}) {
            SCOPED_TRACE(testing::Message() << "index " << index);
            const uint32_t store[4] = {index, index, index, index};
            Image image;
            FillValues(image);
            FillOutputGuards(image);
            const Image before = image;
            ASSERT_TRUE(CompileAndRun(GetParam(), program, image, {{index, 0, 0, 0}}));
            ExpectOutputs(image, before, store, style);
        }
    }
}

// One component of an output: o1.y at a literal index (register 1, 16 bytes in the
// four-component layout, component y: 4 x (4 + 16) = 80 bytes from o0 at four lanes) and o[r0.x].z
// at one index for every lane or at each lane's own. Only the words of that component and lane
// change.
TEST_P(SoaIndexed, OneComponentOfAnOutputAtALiteralAndAComputedIndex) {
    for (const bool perLane : {false, true}) {
        SCOPED_TRACE(perLane ? "index of each lane" : "one index");
        ShaderOperand literal = Out(1);
        literal.mask = 0x20u;  // y
        ShaderOperand computed = Out(0);
        computed.mask = 0x40u;  // z
        computed.indexRepresentation[0] = INDEX_RELATIVE;
        computed.index[0].relativeType = OPERAND_TYPE_TEMP;
        computed.index[0].relativeRegister = 0;
        computed.index[0].relativeComponent = 0;
        Program p = {Decl(OPCODE_DCL_TEMPS, 1)};
        DeclareOutputs(p, OutputDeclarations::Each);
        p.push_back(Ins(OPCODE_MOV, {Temp(0), perLane ? In(0) : Cb(0)}));
        p.push_back(Ins(OPCODE_MOV, {literal, In(1)}));
        p.push_back(Ins(OPCODE_MOV, {computed, In(1)}));
        p.push_back(Ins(OPCODE_RET));
        const uint32_t index[4] = {2, 0, 3, 1};
        Image image;
        FillValues(image);
        FillOutputGuards(image);
        for (int l = 0; l < 4; ++l) image.input[0][0][l] = index[l];
        const Image before = image;
        ASSERT_TRUE(CompileAndRun(GetParam(), p, image, {{index[0], 0, 0, 0}}));
        for (int32_t r = 0; r < kOutputs; ++r)
            for (int c = 0; c < 4; ++c)
                for (int l = 0; l < 4; ++l) {
                    const uint32_t at = perLane ? index[l] : index[0];
                    const bool written = (r == 1 && c == 1) || (c == 2 && at == static_cast<uint32_t>(r));
                    EXPECT_EQ(image.output[r][c][l], written ? before.input[1][c][l] : before.output[r][c][l])
                        << "o" << r << " component " << c << " lane " << l;
                }
    }
}

// ---- doubles ----
// A double component of lane l sits in component slot 2 x dc + l / 2 (dc 0: xy, 1: zw), words
// 2 x (l % 2) and the one after it. The model moves those word pairs. Every access of x1 in
// these programs is a double access (literal stores to fill it, double reads to look at it).

constexpr int32_t kDmov = 201;

using soa8test::DoubleSelect;
ShaderOperand DIn(int32_t reg, int32_t dc) { return DoubleSelect(In(reg), dc, true); }
ShaderOperand DOut(int32_t reg, int32_t dc) { return DoubleSelect(Out(reg), dc, false); }
// x<array>[r<temp>.<component>], double component dc.
ShaderOperand DIndexed(int32_t array, int32_t temp, int32_t component, int32_t dc, bool source) {
    return DoubleSelect(Indexed(array, temp, component, source), dc, source);
}
ShaderOperand DLiteral(uint64_t bits) {
    ShaderOperand o = Imm(0);
    o.type = OPERAND_TYPE_IMMEDIATE64;
    o.componentCount = 2;
    o.imm64[0] = bits, o.imm64[1] = bits;
    return o;
}

// The double x1[i] starts with in component dc: 1 + i + dc / 4, distinct per element and half.
uint64_t InitialDouble(int32_t element, int32_t dc) {
    const double d = 1.0 + element + 0.25 * dc;
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return bits;
}

struct Words4 {
    uint32_t w[kSize][4][4];
};

Words4 InitialDoubleArray() {
    Words4 m;
    for (int32_t i = 0; i < kSize; ++i)
        for (int32_t dc = 0; dc < 2; ++dc)
            for (int l = 0; l < 4; ++l) {
                const uint64_t bits = InitialDouble(i, dc);
                m.w[i][2 * dc + l / 2][2 * (l % 2)] = static_cast<uint32_t>(bits);
                m.w[i][2 * dc + l / 2][2 * (l % 2) + 1] = static_cast<uint32_t>(bits >> 32);
            }
    return m;
}

// Lane l's double of component dc from `from` into `to` (both [component][lane] words).
void MoveDouble(uint32_t to[4][4], const uint32_t from[4][4], int32_t dc, int l) {
    const int slot = 2 * dc + l / 2, word = 2 * (l % 2);
    to[slot][word] = from[slot][word];
    to[slot][word + 1] = from[slot][word + 1];
}

// x0[2] and x2[2] (guards) and x1[kSize] (doubles from InitialDouble) declared and filled; r1 =
// cb0[1], which the tests set to 0, 1, 2, 3.
Program DoubleArrayPrologue(int32_t temps) {
    Program p = {Decl(OPCODE_DCL_TEMPS, temps), Decl(OPCODE_DCL_INDEXABLE_TEMP, 0, 2),
                 Decl(OPCODE_DCL_INDEXABLE_TEMP, 1, kSize), Decl(OPCODE_DCL_INDEXABLE_TEMP, 2, 2)};
    for (int32_t a : {0, 2})
        for (int32_t i = 0; i < 2; ++i) p.push_back(Ins(OPCODE_MOV, {Element(a, i, false), Words(kGuard, kGuard, kGuard, kGuard)}));
    for (int32_t i = 0; i < kSize; ++i)
        for (int32_t dc = 0; dc < 2; ++dc)
            p.push_back(Ins(kDmov, {DoubleSelect(Element(1, i, false), dc, false), DLiteral(InitialDouble(i, dc))}));
    p.push_back(Ins(OPCODE_MOV, {Temp(1), Cb(1)}));
    return p;
}

// o1-o4 = x1[r1.x-w] as doubles, o5 and o6 the guards next to x1.
void DoubleArrayEpilogue(Program& p) {
    for (int32_t i = 0; i < kSize; ++i)
        for (int32_t dc = 0; dc < 2; ++dc) p.push_back(Ins(kDmov, {DOut(1 + i, dc), DIndexed(1, 1, i, dc, true)}));
    p.push_back(Ins(OPCODE_MOV, {Out(5), Element(0, 1, true)}));
    p.push_back(Ins(OPCODE_MOV, {Out(6), Element(2, 0, true)}));
    p.push_back(Ins(OPCODE_RET));
}

void ExpectDoubleArray(const Image& image, const Words4& x1) {
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < 4; ++l) {
            SCOPED_TRACE(testing::Message() << "component " << c << " word " << l);
            for (int32_t i = 0; i < kSize; ++i) EXPECT_EQ(image.output[1 + i][c][l], x1.w[i][c][l]) << "x1[" << i << "]";
            EXPECT_EQ(image.output[5][c][l], kGuard) << "x0[1]";
            EXPECT_EQ(image.output[6][c][l], kGuard) << "x2[0]";
        }
}

// x1[r0.x].xy = v1.xy and x1[r0.x].zw = v1.zw; o0.xy = x1[r0.y].xy, o0.zw = x1[r0.z].zw. The
// indexes come from v0 (each lane its own) or from cb0[0] (one for every lane).
Program DoubleArrayProgram(bool perLane) {
    Program p = DoubleArrayPrologue(2);
    p.push_back(Ins(OPCODE_MOV, {Temp(0), perLane ? In(0) : Cb(0)}));
    for (int32_t dc = 0; dc < 2; ++dc) p.push_back(Ins(kDmov, {DIndexed(1, 0, 0, dc, false), DIn(1, dc)}));
    for (int32_t dc = 0; dc < 2; ++dc) p.push_back(Ins(kDmov, {DOut(0, dc), DIndexed(1, 0, 1 + dc, dc, true)}));
    DoubleArrayEpilogue(p);
    return p;
}

// The array and o0 after DoubleArrayProgram: the store's, the xy read's and the zw read's index
// of each lane.
void ExpectDoubles(const Image& image, const uint32_t store[4], const uint32_t readXy[4], const uint32_t readZw[4]) {
    Words4 x1 = InitialDoubleArray();
    for (int l = 0; l < 4; ++l)
        if (store[l] < kSize)
            for (int32_t dc = 0; dc < 2; ++dc) MoveDouble(x1.w[store[l]], image.input[1], dc, l);
    uint32_t o0[4][4] = {};
    for (int l = 0; l < 4; ++l)
        for (int32_t dc = 0; dc < 2; ++dc) {
            const uint32_t index = dc == 0 ? readXy[l] : readZw[l];
            if (index < kSize) MoveDouble(o0, x1.w[index], dc, l);
        }
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < 4; ++l) EXPECT_EQ(image.output[0][c][l], o0[c][l]) << "o0 component " << c << " word " << l;
    ExpectDoubleArray(image, x1);
}

// o[r1.x][index]: the output table entry of each lane (r1.x from v2, so the entry is fetched for
// every lane on its own; a custom context's table has the one entry 0) or one entry for every
// lane (cb0[1].x), then the output register the index names in that entry's outputs, o0-o3
// declared. The index is a literal, one for every lane (cb0[0]) or each lane's own (v0). mov
// writes v1 at the first index (r0.x or the literal), iadd writes v1 + 1 at the second (r0.y or
// the literal + 1); the literal is lane 0's first index of the case (0, 3 or 5). With doubles,
// dmov writes v1.xy at the first index's xy and v1.zw at the second's zw. A lane past the
// declared outputs writes nothing. The masked program stores under "if_nz r2.w" (v0.w).
enum class IndexForm { Literal, Uniform, PerLane };

ShaderOperand OutputOfTable(IndexForm form, int32_t component, int32_t literal) {
    ShaderOperand o = Out(0);
    o.indexDimension = 2;
    o.indexRepresentation[0] = INDEX_RELATIVE;
    o.index[0].relativeType = OPERAND_TYPE_TEMP;
    o.index[0].relativeRegister = 1;
    o.index[0].relativeComponent = 0;
    o.index[1].immediate = literal;
    if (form != IndexForm::Literal) {
        o.indexRepresentation[1] = INDEX_RELATIVE;
        o.index[1].relativeType = OPERAND_TYPE_TEMP;
        o.index[1].relativeRegister = 0;
        o.index[1].relativeComponent = component;
    }
    return o;
}

Program TableStoreProgram(IndexForm form, int32_t literal, bool masked, bool doubles, bool uniformEntry) {
    Program p = {Decl(OPCODE_DCL_TEMPS, 3)};
    DeclareOutputs(p, OutputDeclarations::Each);
    p.push_back(Ins(OPCODE_MOV, {Temp(0), form == IndexForm::PerLane ? In(0) : Cb(0)}));
    p.push_back(Ins(OPCODE_MOV, {Temp(1), uniformEntry ? Cb(1) : In(2)}));
    p.push_back(Ins(OPCODE_MOV, {Temp(2), In(0)}));
    if (masked) {
        DovrShaderInstruction ifNonZero = Ins(OPCODE_IF, {jittest::Sel(OPERAND_TYPE_TEMP, 2, 3)});
        ifNonZero.declWord0 = 1;
        p.push_back(ifNonZero);
    }
    if (doubles) {
        for (int32_t dc = 0; dc < 2; ++dc)
            p.push_back(Ins(kDmov, {DoubleSelect(OutputOfTable(form, dc, literal + dc), dc, false), DIn(1, dc)}));
    } else {
        p.push_back(Ins(OPCODE_MOV, {OutputOfTable(form, 0, literal), In(1)}));
        p.push_back(Ins(op::kIadd, {OutputOfTable(form, 1, literal + 1), In(1), Words(1, 1, 1, 1)}));
    }
    if (masked) p.push_back(Ins(OPCODE_ENDIF));
    // cb0[r2.z], past cb0's one element: the zero area, which no store may have reached.
    p.push_back(Ins(OPCODE_MOV, {Out(7), CbIndexed(2, 2)}));
    p.push_back(Ins(OPCODE_RET));
    return p;
}

struct TableStoreCase {
    uint32_t first[4], second[4];
};

const TableStoreCase kTableStores[] = {
    {{0, 1, 2, 3}, {3, 3, 0, 1}},
    {{3, 0xFFFFFFFFu, kDeclaredOutputs, 1}, {0x80000000u, 2, 7, 0xFFFFFFF0u}},
    {{5, 0x7FFFFFFFu, 0, 0x04000000u}, {1, kDeclaredOutputs, 0xFFFFFFFFu, 2}},
};

// Runs the program on the case's indexes and compares every output word with the model; lanes
// with `active` 0 (in the masked program) write nothing, nor do lanes whose table entry `entry`
// is past the custom context's one output entry (entry 1 is the zero area's pointer, 17 and up
// are buffer sizes, no pointers at all). With `uniformEntry` every lane takes entry[0] (from
// cb0[1].x).
void RunTableStore(int32_t level, IndexForm form, bool masked, bool doubles, const TableStoreCase& k, const uint32_t active[4],
                   const uint32_t entryOfLane[4], bool uniformEntry = false) {
    const int32_t literal = static_cast<int32_t>(k.first[0]);
    const Program program = TableStoreProgram(form, literal, masked, doubles, uniformEntry);
    uint32_t entry[4];
    for (int j = 0; j < 4; ++j) entry[j] = uniformEntry ? entryOfLane[0] : entryOfLane[j];
    for (int l = 0; l < 4; ++l) {
        if (form != IndexForm::PerLane && l > 0) break;
        Image image;
        FillValues(image);
        FillOutputGuards(image);
        for (int c = 0; c < 4; ++c)
            for (int j = 0; j < 4; ++j) image.input[2][c][j] = c == 0 ? entry[j] : 0;
        for (int j = 0; j < 4; ++j) {
            image.input[0][0][j] = k.first[j];
            image.input[0][1][j] = k.second[j];
            image.input[0][2][j] = 9;
            image.input[0][3][j] = active[j];
        }
        const Image before = image;
        // One index for every lane: lane l's indexes of the case.
        ASSERT_TRUE(CompileAndRun(level, program, image, {{k.first[l], k.second[l], 0, 0}, {entry[0], 0, 0, 0}}));
        uint32_t expected[kOutputs][4][4];
        for (int32_t r = 0; r < kOutputs; ++r)
            for (int c = 0; c < 4; ++c)
                for (int j = 0; j < 4; ++j) expected[r][c][j] = before.output[r][c][j];
        for (int c = 0; c < 4; ++c)
            for (int j = 0; j < 4; ++j) expected[7][c][j] = 0;
        for (int j = 0; j < 4; ++j) {
            if (active[j] == 0 || entry[j] != 0) continue;
            const uint32_t first = form == IndexForm::Literal ? k.first[0] : form == IndexForm::Uniform ? k.first[l] : k.first[j];
            const uint32_t second = form == IndexForm::Literal ? k.first[0] + 1 : form == IndexForm::Uniform ? k.second[l] : k.second[j];
            const bool firstIn = first < static_cast<uint32_t>(kDeclaredOutputs);
            const bool secondIn = second < static_cast<uint32_t>(kDeclaredOutputs);
            if (doubles) {
                if (firstIn) MoveDouble(expected[first], before.input[1], 0, j);
                if (secondIn) MoveDouble(expected[second], before.input[1], 1, j);
                continue;
            }
            for (int c = 0; c < 4; ++c) {
                if (firstIn) expected[first][c][j] = before.input[1][c][j];
                if (secondIn) expected[second][c][j] = before.input[1][c][j] + 1u;
            }
        }
        for (int32_t r = 0; r < kOutputs; ++r)
            for (int c = 0; c < 4; ++c)
                for (int j = 0; j < 4; ++j)
                    EXPECT_EQ(image.output[r][c][j], expected[r][c][j])
                        << "o" << r << " component " << c << " word " << j << " (indexes of lane " << l << ")";
    }
}

const uint32_t kAllActive[4] = {1, 1, 1, 1};
const uint32_t kEntryZero[4] = {0, 0, 0, 0};

TEST_P(SoaIndexed, StoresThroughTheOutputTableEntryOfEachLane) {
    for (const bool doubles : {false, true})
        for (const IndexForm form : {IndexForm::Literal, IndexForm::Uniform, IndexForm::PerLane})
            for (const TableStoreCase& k : kTableStores) {
                SCOPED_TRACE(testing::Message() << (doubles ? "doubles" : "words") << ", index form " << static_cast<int>(form)
                                                << ", first index of lane 0 " << k.first[0]);
                RunTableStore(GetParam(), form, false, doubles, k, kAllActive, kEntryZero);
            }
}

TEST_P(SoaIndexed, StoresThroughTheOutputTableEntryOfEachLaneInAMaskedBlock) {
    const uint32_t actives[][4] = {{1, 0, 1, 0}, {0, 1, 1, 1}};
    for (const bool doubles : {false, true})
        for (const auto& active : actives)
            for (const IndexForm form : {IndexForm::Literal, IndexForm::Uniform, IndexForm::PerLane})
                for (const TableStoreCase& k : kTableStores) {
                    SCOPED_TRACE(testing::Message() << (doubles ? "doubles" : "words") << ", index form "
                                                    << static_cast<int>(form) << ", first index of lane 0 " << k.first[0]
                                                    << ", active " << active[0] << active[1] << active[2] << active[3]);
                    RunTableStore(GetParam(), form, true, doubles, k, active, kEntryZero);
                }
}

// Lanes whose output-table entry is past the table (a custom context has entry 0 only) write
// nothing, whatever their index; the lanes at entry 0 write as before.
TEST_P(SoaIndexed, StoresThroughAnEntryPastTheOutputTableWriteNothing) {
    const uint32_t entries[][4] = {{0, 1, 0, 17}, {0xFFFFFFFFu, 0, 2, 0x80000000u}, {1, 1, 1, 1}};
    for (const auto& entry : entries)
        for (const bool doubles : {false, true})
            for (const IndexForm form : {IndexForm::Literal, IndexForm::PerLane}) {
                SCOPED_TRACE(testing::Message() << (doubles ? "doubles" : "words") << ", index form " << static_cast<int>(form)
                                                << ", entries " << entry[0] << " " << entry[1] << " " << entry[2] << " " << entry[3]);
                RunTableStore(GetParam(), form, false, doubles, kTableStores[0], kAllActive, entry);
            }
}

// o[r1.x][index] with one entry for every lane (cb0[1].x): entry 0 is written as its index
// says, and an entry past the table (the zero area's pointer, a buffer size, -1, 2^31) writes
// nothing, with a literal, a uniform or a per-lane index, out of and in a masked block.
TEST_P(SoaIndexed, StoresThroughOneComputedOutputEntry) {
    for (const uint32_t entry : {0u, 1u, 17u, 0xFFFFFFFFu, 0x80000000u})
        for (const bool doubles : {false, true})
            for (const IndexForm form : {IndexForm::Literal, IndexForm::Uniform, IndexForm::PerLane})
                for (const TableStoreCase& k : kTableStores) {
                    SCOPED_TRACE(testing::Message() << (doubles ? "doubles" : "words") << ", index form " << static_cast<int>(form)
                                                    << ", first index of lane 0 " << k.first[0] << ", entry " << entry);
                    const uint32_t entries[4] = {entry, entry, entry, entry};
                    RunTableStore(GetParam(), form, false, doubles, k, kAllActive, entries, true);
                    const uint32_t active[4] = {0, 1, 1, 0};
                    RunTableStore(GetParam(), form, true, doubles, k, active, entries, true);
                }
}

// o[n][r0.x] with a literal entry n: entry 0 is the custom context's one output entry; entry 1
// (the zero area's pointer there) is refused when the kernel is compiled.
TEST_P(SoaIndexed, LiteralOutputEntryPastTheTableIsRefused) {
    for (const int32_t n : {0, 1, 16})
        for (const bool perLane : {false, true}) {
            SCOPED_TRACE(testing::Message() << "entry " << n << (perLane ? ", index of each lane" : ", one index"));
            ShaderOperand target = Out(0);
            target.indexDimension = 2;
            target.index[0].immediate = n;
            target.indexRepresentation[1] = INDEX_RELATIVE;
            target.index[1].relativeType = OPERAND_TYPE_TEMP;
            target.index[1].relativeRegister = 0;
            target.index[1].relativeComponent = 0;
            Program p = {Decl(OPCODE_DCL_TEMPS, 1)};
            DeclareOutputs(p, OutputDeclarations::Each);
            p.push_back(Ins(OPCODE_MOV, {Temp(0), perLane ? In(0) : Cb(0)}));
            p.push_back(Ins(OPCODE_MOV, {target, In(1)}));
            p.push_back(Ins(OPCODE_RET));
            Image image;
            FillValues(image);
            FillOutputGuards(image);
            for (int l = 0; l < 4; ++l) image.input[0][0][l] = static_cast<uint32_t>(l);
            const Image before = image;
            const bool compiled = CompileAndRun(GetParam(), p, image, {{2, 0, 0, 0}});
            EXPECT_EQ(compiled, n == 0);
            for (int32_t r = 0; r < kOutputs; ++r)
                for (int c = 0; c < 4; ++c)
                    for (int l = 0; l < 4; ++l) {
                        const uint32_t index = perLane ? static_cast<uint32_t>(l) : 2u;
                        const bool written = n == 0 && index == static_cast<uint32_t>(r);
                        EXPECT_EQ(image.output[r][c][l], written ? before.input[1][c][l] : before.output[r][c][l])
                            << "o" << r << " component " << c << " lane " << l;
                    }
        }
}

// o[r1.x][n] for n = 0-3, four stores through the one entry of each lane, with eighteen values
// (more than the vector registers) computed between the first store and the others: each store
// walks copies of the entry's registers, so every later store still writes through it. o1 = the
// sum of the eighteen values, o2 = the first plus the second, o3 = the last.
TEST_P(SoaIndexed, SeveralStoresThroughOneEntryOfEachLane) {
    constexpr int32_t kLive = 18;
    Program p = {Decl(OPCODE_DCL_TEMPS, 3 + kLive)};
    DeclareOutputs(p, OutputDeclarations::Each);
    p.push_back(Ins(OPCODE_MOV, {Temp(1), In(2)}));
    p.push_back(Ins(OPCODE_MOV, {OutputOfTable(IndexForm::Literal, 0, 0), In(1)}));
    for (int32_t i = 0; i < kLive; ++i)
        p.push_back(Ins(op::kIadd, {Temp(3 + i), In(0), Words(i + 1, i + 1, i + 1, i + 1)}));
    p.push_back(Ins(op::kIadd, {Temp(0), Temp(3), Temp(4)}));
    for (int32_t i = 2; i < kLive; ++i) p.push_back(Ins(op::kIadd, {Temp(0), Temp(0), Temp(3 + i)}));
    p.push_back(Ins(op::kIadd, {Temp(2), Temp(3), Temp(4)}));
    p.push_back(Ins(OPCODE_MOV, {OutputOfTable(IndexForm::Literal, 0, 1), Temp(0)}));
    p.push_back(Ins(OPCODE_MOV, {OutputOfTable(IndexForm::Literal, 0, 2), Temp(2)}));
    p.push_back(Ins(OPCODE_MOV, {OutputOfTable(IndexForm::Literal, 0, 3), Temp(2 + kLive)}));
    p.push_back(Ins(OPCODE_RET));
    Image image;
    FillValues(image);
    FillOutputGuards(image);
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < 4; ++l) {
            image.input[0][c][l] = 0x100u * c + l;
            image.input[2][c][l] = 0;  // entry 0 in every lane
        }
    const Image before = image;
    ASSERT_TRUE(CompileAndRun(GetParam(), p, image));
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < 4; ++l) {
            EXPECT_EQ(image.output[0][c][l], before.input[1][c][l]) << "o0 component " << c << " lane " << l;
            const uint32_t v0 = before.input[0][c][l];
            uint32_t sum = 0;
            for (int32_t i = 0; i < kLive; ++i) sum += v0 + static_cast<uint32_t>(i + 1);
            EXPECT_EQ(image.output[1][c][l], sum) << "o1 component " << c << " lane " << l;
            EXPECT_EQ(image.output[2][c][l], 2 * v0 + 3u) << "o2 component " << c << " lane " << l;
            EXPECT_EQ(image.output[3][c][l], v0 + static_cast<uint32_t>(kLive)) << "o3 component " << c << " lane " << l;
            for (int32_t r = 4; r < kOutputs; ++r) EXPECT_EQ(image.output[r][c][l], before.output[r][c][l]);
        }
}

const std::vector<std::array<uint32_t, 4>> kElementNumbers = {{0, 0, 0, 0}, {0, 1, 2, 3}};

TEST_P(SoaIndexed, DoublesAtAnIndexOfEachLane) {
    const Program program = DoubleArrayProgram(true);
    for (const IndexCase& k : kCases) {
        SCOPED_TRACE(k.what);
        Image image;
        FillValues(image);
        for (int l = 0; l < 4; ++l) {
            image.input[0][0][l] = k.store[l];
            image.input[0][1][l] = k.read[l];
            image.input[0][2][l] = k.readInt[l];
        }
        ASSERT_TRUE(CompileAndRun(GetParam(), program, image, kElementNumbers));
        ExpectDoubles(image, k.store, k.read, k.readInt);
    }
}

TEST_P(SoaIndexed, DoublesAtOneIndexForEveryLane) {
    const Program program = DoubleArrayProgram(false);
    for (const IndexCase& k : kCases) {
        for (int l = 0; l < 4; ++l) {
            SCOPED_TRACE(testing::Message() << k.what << ", lane " << l << "'s indexes");
            const uint32_t store[4] = {k.store[l], k.store[l], k.store[l], k.store[l]};
            const uint32_t read[4] = {k.read[l], k.read[l], k.read[l], k.read[l]};
            const uint32_t readZw[4] = {k.readInt[l], k.readInt[l], k.readInt[l], k.readInt[l]};
            Image image;
            FillValues(image);
            std::vector<std::array<uint32_t, 4>> constants = kElementNumbers;
            constants[0] = {k.store[l], k.read[l], k.readInt[l], 0};
            ASSERT_TRUE(CompileAndRun(GetParam(), program, image, constants));
            ExpectDoubles(image, store, read, readZw);
        }
    }
}

// Under "if_nz r3.x" with a condition of each lane: x1[r0.x].xy = v1.xy (an index of each lane)
// and x1[r2.x].zw = v0.zw (one index from cb0[0].x). An inactive lane's doubles keep their
// words; nothing is written outside the array.
TEST_P(SoaIndexed, DoubleStoresInAMaskedBlockKeepInactiveLanes) {
    DovrShaderInstruction ifNonZero = Ins(OPCODE_IF, {jittest::Sel(OPERAND_TYPE_TEMP, 3, 0)});
    ifNonZero.declWord0 = 1;
    Program p = DoubleArrayPrologue(4);
    p.push_back(Ins(OPCODE_MOV, {Temp(0), In(0)}));
    p.push_back(Ins(OPCODE_MOV, {Temp(3), In(2)}));
    p.push_back(Ins(OPCODE_MOV, {Temp(2), Cb(0)}));
    p.push_back(ifNonZero);
    p.push_back(Ins(kDmov, {DIndexed(1, 0, 0, 0, false), DIn(1, 0)}));
    p.push_back(Ins(kDmov, {DIndexed(1, 2, 0, 1, false), DIn(0, 1)}));
    p.push_back(Ins(OPCODE_ENDIF));
    DoubleArrayEpilogue(p);
    struct Case {
        uint32_t active[4];
        uint32_t index[4];
        uint32_t uniformIndex;
    };
    const Case cases[] = {
        {{1, 0, 1, 0}, {0, 1, 2, 3}, 3},
        {{0, 1, 1, 0}, {2, 2, 0xFFFFFFFFu, 1}, kSize},
        {{1, 1, 0, 1}, {kSize, 0x80000000u, 0, 3}, 1},
        {{1, 1, 1, 1}, {3, 0, 0x7FFFFFFFu, 1}, 0x80000000u},
    };
    for (const Case& k : cases) {
        Image image;
        FillValues(image);
        for (int l = 0; l < 4; ++l) {
            image.input[0][0][l] = k.index[l];
            image.input[2][0][l] = k.active[l];
        }
        std::vector<std::array<uint32_t, 4>> constants = kElementNumbers;
        constants[0] = {k.uniformIndex, 0, 0, 0};
        ASSERT_TRUE(CompileAndRun(GetParam(), p, image, constants));
        Words4 x1 = InitialDoubleArray();
        for (int l = 0; l < 4; ++l) {
            if (k.active[l] == 0) continue;
            if (k.index[l] < kSize) MoveDouble(x1.w[k.index[l]], image.input[1], 0, l);
            if (k.uniformIndex < kSize) MoveDouble(x1.w[k.uniformIndex], image.input[0], 1, l);
        }
        ExpectDoubleArray(image, x1);
    }
}

// A double at one index for every lane is two vector moves per access; at an index of each
// lane each lane's double moves on its own (MOVSD).
TEST_P(SoaIndexed, DoubleAtOneIndexIsTwoMovesPerAccess) {
    std::vector<std::string> uniform, perLane;
    Image image;
    ASSERT_TRUE(CompileAndRun(GetParam(), DoubleArrayProgram(false), image, kElementNumbers, &uniform));
    ASSERT_TRUE(CompileAndRun(GetParam(), DoubleArrayProgram(true), image, kElementNumbers, &perLane));
    for (const char* lane : {"movsd", "movhlps", "psrlq", "pextrd"}) EXPECT_EQ(Count(uniform, lane), 0) << lane;
    EXPECT_GT(Count(perLane, "movsd"), 0);
}

// x1 filled with float moves at literal indexes, then one double store at an index of each lane
// (x1[r0.x].xy = v1.xy or x1[r0.x].zw = v1.zw), then x1 read back with float moves at literal
// indexes. The double store covers two components, so the literal stores of both (x and y, or
// z and w) come before it and the reads of both see it.
TEST_P(SoaIndexed, DoubleStoreOverFloatElementsCoversBothComponents) {
    for (int32_t dc = 0; dc < 2; ++dc) {
        Program p = {Decl(OPCODE_DCL_TEMPS, 1), Decl(OPCODE_DCL_INDEXABLE_TEMP, 1, kSize)};
        for (int32_t i = 0; i < kSize; ++i)
            p.push_back(Ins(OPCODE_MOV, {Element(1, i, false), Words(Initial(i, 0), Initial(i, 1), Initial(i, 2), Initial(i, 3))}));
        p.push_back(Ins(OPCODE_MOV, {Temp(0), In(0)}));
        p.push_back(Ins(kDmov, {DIndexed(1, 0, 0, dc, false), DIn(1, dc)}));
        for (int32_t i = 0; i < kSize; ++i) p.push_back(Ins(OPCODE_MOV, {Out(1 + i), Element(1, i, true)}));
        p.push_back(Ins(OPCODE_RET));
        for (const IndexCase& k : kCases) {
            SCOPED_TRACE(testing::Message() << k.what << ", double " << dc);
            Image image;
            FillValues(image);
            for (int l = 0; l < 4; ++l) image.input[0][0][l] = k.store[l];
            ASSERT_TRUE(CompileAndRun(GetParam(), p, image));
            Words4 x1;
            for (int32_t i = 0; i < kSize; ++i)
                for (int c = 0; c < 4; ++c)
                    for (int l = 0; l < 4; ++l) x1.w[i][c][l] = Initial(i, c);
            for (int l = 0; l < 4; ++l)
                if (k.store[l] < kSize) MoveDouble(x1.w[k.store[l]], image.input[1], dc, l);
            for (int32_t i = 0; i < kSize; ++i)
                for (int c = 0; c < 4; ++c)
                    for (int l = 0; l < 4; ++l)
                        EXPECT_EQ(image.output[1 + i][c][l], x1.w[i][c][l]) << "x1[" << i << "] component " << c << " lane " << l;
        }
    }
}

// ---- buffers stored in the lane layout ----
// ld_raw_transposed and dld_raw_transposed o0, r0.x, u1.<c>: component c of the element at
// word index I starts 4 x I + 16c bytes into the buffer; lane l reads its word at 4l or its
// double at 8l from there.

constexpr int32_t kWords = 256;

ShaderOperand View(int32_t component) {
    const uint8_t c = static_cast<uint8_t>(component);
    return Swz(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 1, c, static_cast<uint8_t>(c + 1), c, static_cast<uint8_t>(c + 1));
}

Program TransposedProgram(bool pair, int32_t component, bool perLane) {
    return {Decl(OPCODE_DCL_TEMPS, 1), Ins(OPCODE_MOV, {Temp(0), perLane ? In(0) : Cb(0)}),
            Ins(pair ? op::kDldRawTransposed : op::kLdRawTransposed,
                {pair ? DOut(0, 0) : Reg(OPERAND_TYPE_OUTPUT, 0, 0x10), jittest::Sel(OPERAND_TYPE_TEMP, 0, 0), View(component)}),
            Ins(OPCODE_RET)};
}

int32_t CompileResult(int32_t level, const Program& program) {
    CCodeContainer* container = CreateCodeContainer();
    std::unique_ptr<CCodeContainer, void (*)(CCodeContainer*)> hold(container, [](CCodeContainer* c) { c->Release(); });
    ICompiler* compiler = CreateCompiler(nullptr);
    const int32_t result = compiler->Compile(container, program.data(), static_cast<uint32_t>(program.size()),
                                             SHADER_TYPE_CUSTOM, SoaOptions(level).get());
    compiler->Release();
    return result;
}

TEST_P(SoaIndexed, TransposedBufferLoads) {
    alignas(16) static uint32_t buffer[kWords];
    for (uint32_t w = 0; w < kWords; ++w) buffer[w] = 0xB0000000u + w;
    VdxResourceDesc view;
    view.View.Data = buffer;
    const uint32_t indexes[][4] = {{0, 16, 32, 48}, {48, 0, 16, 4}, {20, 20, 20, 20}, {8, 24, 0, 36}};
    for (const bool pair : {false, true})
        for (const bool perLane : {true, false})
            for (int32_t c = 0; c < (pair ? 3 : 4); ++c) {
                SCOPED_TRACE(testing::Message() << (pair ? "doubles" : "words") << (perLane ? ", index of each lane" : ", one index")
                                                << ", component " << c);
                const Program program = TransposedProgram(pair, c, perLane);
                if (GetParam() == 1) {
                    EXPECT_EQ(CompileResult(1, program), -5);
                    continue;
                }
                for (const auto& k : indexes) {
                    Image image;
                    uint32_t index[4];
                    for (int l = 0; l < 4; ++l) index[l] = perLane ? k[l] : k[0];
                    for (int l = 0; l < 4; ++l) image.input[0][0][l] = index[l];
                    ASSERT_TRUE(CompileAndRun(GetParam(), program, image, {{k[0], 0, 0, 0}}, nullptr, &view));
                    for (int l = 0; l < 4; ++l) {
                        SCOPED_TRACE(testing::Message() << "lane " << l << " index " << index[l]);
                        const uint32_t at = index[l] + 4u * c;
                        if (!pair) {
                            EXPECT_EQ(image.output[0][0][l], buffer[at + l]);
                            continue;
                        }
                        // Lanes 0-1 in the x slot, 2-3 in the y slot of o0.
                        EXPECT_EQ(image.output[0][l / 2][2 * (l % 2)], buffer[at + 2 * l]);
                        EXPECT_EQ(image.output[0][l / 2][2 * (l % 2) + 1], buffer[at + 2 * l + 1]);
                    }
                }
            }
}

// ---- table entries of each lane ----
// v[r0.x][n]: the input table entry r0.x (each input register's block is bound on its own),
// then register n of that block. With an index of each lane every lane reads through its own
// entry; with one index (from cb0[0]) one entry serves every lane.

ShaderOperand InputOfTable(int32_t temp, int32_t component, int32_t n) {
    ShaderOperand o = In(0);
    o.indexDimension = 2;
    o.indexRepresentation[0] = INDEX_RELATIVE;
    o.index[0].relativeType = OPERAND_TYPE_TEMP;
    o.index[0].relativeRegister = temp;
    o.index[0].relativeComponent = component;
    o.index[1].immediate = n;
    return o;
}

TEST_P(SoaIndexed, InputThroughTheTableEntryOfEachLane) {
    for (const bool perLane : {true, false}) {
        SCOPED_TRACE(perLane ? "index of each lane" : "one index");
        const Program program = {Decl(OPCODE_DCL_TEMPS, 1), Ins(OPCODE_MOV, {Temp(0), perLane ? In(2) : Cb(0)}),
                                 Ins(OPCODE_MOV, {Out(0), InputOfTable(0, 0, 0)}),
                                 Ins(op::kIadd, {Out(1), InputOfTable(0, 1, 1), Words(1, 1, 1, 1)}), Ins(OPCODE_RET)};
        const uint32_t cases[][2][4] = {
            {{0, 1, 0, 1}, {0, 0, 0, 0}},
            {{1, 0, 2, 2}, {1, 0, 1, 0}},
            {{2, 2, 1, 0}, {0, 1, 1, 0}},
        };
        for (const auto& k : cases) {
            Image image;
            FillValues(image);
            for (int c = 0; c < 4; ++c)
                for (int l = 0; l < 4; ++l) image.input[0][c][l] = 0xC0000000u + 0x100u * c + l;
            uint32_t first[4], second[4];
            for (int l = 0; l < 4; ++l) {
                first[l] = perLane ? k[0][l] : k[0][0];
                second[l] = perLane ? k[1][l] : k[1][0];
                image.input[2][0][l] = k[0][l];
                image.input[2][1][l] = k[1][l];
            }
            // Register 1 of input 0's block is input 1 (the image keeps them side by side).
            const Image before = image;
            std::vector<std::string> listing;
            ASSERT_TRUE(CompileAndRun(GetParam(), program, image, {{k[0][0], k[1][0], 0, 0}}, &listing));
            // Entries of lanes 2 and 3 go to the upper halves of the two pointer registers.
            EXPECT_EQ(Count(listing, "movhps") > 0, perLane);
            for (int c = 0; c < 4; ++c)
                for (int l = 0; l < 4; ++l) {
                    SCOPED_TRACE(testing::Message() << "component " << c << " lane " << l);
                    EXPECT_EQ(image.output[0][c][l], before.input[first[l]][c][l]);
                    EXPECT_EQ(image.output[1][c][l], before.input[second[l] + 1][c][l] + 1u);
                }
        }
    }
}

// The input table of a custom kernel has 32 entries (the constant-buffer pointers follow it): an
// entry index the kernel computes stays inside the table, wrapping to entry index mod 32, with an
// index of each lane and with one index for every lane alike. Indexes 32 and up never read the
// constant buffer's (or any other) context words as an input pointer.
TEST_P(SoaIndexed, TableEntryIndexStaysInsideTheInputTable) {
    for (const bool perLane : {true, false}) {
        SCOPED_TRACE(perLane ? "index of each lane" : "one index");
        const Program program = {Decl(OPCODE_DCL_TEMPS, 1), Ins(OPCODE_MOV, {Temp(0), perLane ? In(2) : Cb(0)}),
                                 Ins(OPCODE_MOV, {Out(0), InputOfTable(0, 0, 0)}), Ins(OPCODE_RET)};
        const uint32_t cases[][4] = {
            {32, 33, 34, 32},
            {0x80000000u, 0xFFFFFFE1u, 32 * 5 + 2, 0x7FFFFFE0u},
        };
        for (const auto& k : cases) {
            for (int l = 0; l < 4; ++l) {
                SCOPED_TRACE(testing::Message() << "lane " << l << "'s index " << k[l]);
                if (!perLane && l > 0) break;
                Image image;
                FillValues(image);
                for (int c = 0; c < 4; ++c)
                    for (int j = 0; j < 4; ++j) {
                        image.input[0][c][j] = 0xC0000000u + 0x100u * c + j;
                        image.input[2][c][j] = perLane ? k[j] : 0;
                    }
                const Image before = image;
                // cb0 (table entry 32) holds words no input has.
                std::vector<std::array<uint32_t, 4>> constants(4, {0xBAD0u, 0xBAD1u, 0xBAD2u, 0xBAD3u});
                constants[0] = {k[l], 0, 0, 0};
                ASSERT_TRUE(CompileAndRun(GetParam(), program, image, constants));
                for (int c = 0; c < 4; ++c)
                    for (int j = 0; j < 4; ++j) {
                        const uint32_t entry = (perLane ? k[j] : k[l]) % 32;
                        EXPECT_EQ(image.output[0][c][j], before.input[entry][c][j]) << "component " << c << " lane " << j;
                    }
            }
        }
    }
}

// v[r0.x][0] and v[r0.x][1] share one table entry of each lane: it is fetched once (its two
// MOVHPS), and the second read finds it in its registers.
TEST_P(SoaIndexed, TableEntryOfEachLaneIsFetchedOnce) {
    const Program program = {Decl(OPCODE_DCL_TEMPS, 1), Ins(OPCODE_MOV, {Temp(0), In(2)}),
                             Ins(OPCODE_MOV, {Out(0), InputOfTable(0, 0, 0)}),
                             Ins(OPCODE_MOV, {Out(1), InputOfTable(0, 0, 1)}), Ins(OPCODE_RET)};
    const uint32_t index[4] = {1, 0, 0, 1};
    Image image;
    FillValues(image);
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < 4; ++l) image.input[0][c][l] = 0xC0000000u + 0x100u * c + l;
    for (int l = 0; l < 4; ++l) image.input[2][0][l] = index[l];
    const Image before = image;
    std::vector<std::string> listing;
    ASSERT_TRUE(CompileAndRun(GetParam(), program, image, {}, &listing));
    EXPECT_EQ(Count(listing, "movhps"), 2);
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < 4; ++l) {
            SCOPED_TRACE(testing::Message() << "component " << c << " lane " << l);
            EXPECT_EQ(image.output[0][c][l], before.input[index[l]][c][l]);
            EXPECT_EQ(image.output[1][c][l], before.input[index[l] + 1][c][l]);
        }
}

// icb[r0.x] and icb[r0.y] + 1 (integer) with an element index of each lane: each lane reads
// its own element of the immediate constant buffer; an index at the element count, negative or
// huge reads the fallback element, 0.
TEST_P(SoaIndexed, ImmediateConstantBufferElementOfEachLane) {
    constexpr uint32_t kElements = 5;
    uint32_t icb[kElements][4];
    for (uint32_t i = 0; i < kElements; ++i)
        for (uint32_t c = 0; c < 4; ++c) icb[i][c] = 0xD000u + 0x10u * i + c;
    DovrShaderInstruction declaration(OPCODE_CUSTOMDATA);
    declaration.declWord1 = sizeof(icb);
    declaration.SetCustomData(icb);
    const auto element = [](int32_t component) {
        ShaderOperand o = Swz(OPERAND_TYPE_IMMEDIATE_CONSTANT_BUFFER, 0, 0, 1, 2, 3);
        o.indexRepresentation[0] = INDEX_RELATIVE;
        o.index[0].relativeType = OPERAND_TYPE_TEMP;
        o.index[0].relativeRegister = 0;
        o.index[0].relativeComponent = component;
        return o;
    };
    const Program program = {declaration, Decl(OPCODE_DCL_TEMPS, 1), Ins(OPCODE_MOV, {Temp(0), In(0)}),
                             Ins(OPCODE_MOV, {Out(0), element(0)}),
                             Ins(op::kIadd, {Out(1), element(1), Words(1, 1, 1, 1)}), Ins(OPCODE_RET)};
    const uint32_t cases[][2][4] = {
        {{0, 1, 2, 3}, {4, 3, 2, 1}},
        {{kElements, 0xFFFFFFFFu, 4, 0x80000000u}, {1, kElements, 0x7FFFFFFFu, 0x04000000u}},
    };
    for (const auto& k : cases) {
        Image image;
        for (int l = 0; l < 4; ++l) {
            image.input[0][0][l] = k[0][l];
            image.input[0][1][l] = k[1][l];
        }
        ASSERT_TRUE(CompileAndRun(GetParam(), program, image));
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < 4; ++l) {
                SCOPED_TRACE(testing::Message() << "component " << c << " lane " << l);
                EXPECT_EQ(image.output[0][c][l], k[0][l] < kElements ? icb[k[0][l]][c] : 0u);
                EXPECT_EQ(image.output[1][c][l], (k[1][l] < kElements ? icb[k[1][l]][c] : 0u) + 1u);
            }
    }
}

// this[r0.x] and the interface operands fp#[#][#] name context areas a custom kernel's context
// does not have: in every layout the compile refuses them instead of producing code that reads
// through an unset address.
TEST_P(SoaIndexed, ArraysWithoutAContextAreaAreRefused) {
    // The operand with index dimension `relative` (or none when -1) taken from r0.x.
    const auto operand = [](int32_t type, int32_t dimensions, int32_t relative) {
        ShaderOperand o = Swz(type, 0, 0, 1, 2, 3);
        o.indexDimension = static_cast<uint8_t>(dimensions);
        if (relative >= 0) {
            o.indexRepresentation[relative] = INDEX_RELATIVE;
            o.index[relative].relativeType = OPERAND_TYPE_TEMP;
            o.index[relative].relativeRegister = 0;
            o.index[relative].relativeComponent = 0;
        }
        return o;
    };
    const struct {
        const char* what;
        ShaderOperand source;
    } cases[] = {
        {"this[r0.x]", operand(OPERAND_TYPE_THIS_POINTER, 1, 0)},
        {"fp[r0.x][0][0]", operand(OPERAND_TYPE_INTERFACE, 3, 0)},
        {"fp0[r0.x][0]", operand(OPERAND_TYPE_INTERFACE, 3, 1)},
        {"fp0[0][r0.x]", operand(OPERAND_TYPE_INTERFACE, 3, 2)},
        {"fp0[0][0]", operand(OPERAND_TYPE_INTERFACE, 3, -1)},
    };
    for (const int32_t codeType : {CODE_TYPE_SCALAR, CODE_TYPE_PACKED, CODE_TYPE_SOA})
        for (const auto& k : cases) {
            SCOPED_TRACE(testing::Message() << k.what << ", code type " << codeType);
            const Program program = {Decl(OPCODE_DCL_TEMPS, 1), Ins(OPCODE_MOV, {Temp(0), In(0)}),
                                     Ins(OPCODE_MOV, {Out(0), k.source}), Ins(OPCODE_RET)};
            std::unique_ptr<CompileOptions> options = CreateCompileOptions();
            options->SetVectorWidth(codeType == CODE_TYPE_SOA ? 4 : 1);
            options->SetCpuLevel(GetParam());
            options->SetCodeType(codeType);
            CCodeContainer* container = CreateCodeContainer();
            std::unique_ptr<CCodeContainer, void (*)(CCodeContainer*)> hold(container, [](CCodeContainer* c) { c->Release(); });
            ICompiler* compiler = CreateCompiler(nullptr);
            const int32_t result = compiler->Compile(container, program.data(), static_cast<uint32_t>(program.size()),
                                                     SHADER_TYPE_CUSTOM, options.get());
            compiler->Release();
            EXPECT_LT(result, 0);
        }
}

// Doubles of a constant buffer at an element index of each lane: o0.xy = cb0[r0.x].xy and
// o0.zw = cb0[r0.y].zw. Each lane's double is the element's two words; the fallback gives 0.
TEST_P(SoaIndexed, ConstantBufferDoublesOfEachLane) {
    std::vector<std::array<uint32_t, 4>> constants;
    for (uint32_t i = 0; i < 5; ++i) constants.push_back({0x900u + 0x10u * i, 0x40000000u + i, 0x902u + 0x10u * i, 0x40100000u + i});
    const uint32_t count = static_cast<uint32_t>(constants.size());
    const Program program = {Decl(OPCODE_DCL_TEMPS, 1), Ins(OPCODE_MOV, {Temp(0), In(0)}),
                             Ins(kDmov, {DOut(0, 0), DoubleSelect(CbIndexed(0, 0), 0, true)}),
                             Ins(kDmov, {DOut(0, 1), DoubleSelect(CbIndexed(0, 1), 1, true)}), Ins(OPCODE_RET)};
    const uint32_t cases[][2][4] = {
        {{0, 1, 2, 3}, {4, 3, 2, 1}},
        {{count, 0xFFFFFFFFu, 4, 0x80000000u}, {1, count, 0x7FFFFFFFu, 0}},
    };
    for (const auto& k : cases) {
        Image image;
        for (int l = 0; l < 4; ++l) {
            image.input[0][0][l] = k[0][l];
            image.input[0][1][l] = k[1][l];
        }
        ASSERT_TRUE(CompileAndRun(GetParam(), program, image, constants));
        for (int32_t dc = 0; dc < 2; ++dc)
            for (int l = 0; l < 4; ++l) {
                SCOPED_TRACE(testing::Message() << "double " << dc << " lane " << l);
                const uint32_t index = k[dc][l];
                const int slot = 2 * dc + l / 2, word = 2 * (l % 2);
                EXPECT_EQ(image.output[0][slot][word], index < count ? constants[index][2 * dc] : 0u);
                EXPECT_EQ(image.output[0][slot][word + 1], index < count ? constants[index][2 * dc + 1] : 0u);
            }
    }
}

// o0.xy = v[r0.x][0].xy and o0.zw = v[r0.y][1].zw with an entry of each lane: lane l's double
// comes from its own input block, 8 x l bytes into the double's two component slots.
TEST_P(SoaIndexed, DoublesThroughTheTableEntryOfEachLane) {
    const Program program = {Decl(OPCODE_DCL_TEMPS, 1), Ins(OPCODE_MOV, {Temp(0), In(2)}),
                             Ins(kDmov, {DOut(0, 0), DoubleSelect(InputOfTable(0, 0, 0), 0, true)}),
                             Ins(kDmov, {DOut(0, 1), DoubleSelect(InputOfTable(0, 1, 1), 1, true)}), Ins(OPCODE_RET)};
    const uint32_t index[2][4] = {{1, 0, 2, 1}, {0, 1, 1, 0}};
    Image image;
    FillValues(image);
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < 4; ++l) image.input[0][c][l] = 0xC0000000u + 0x100u * c + l;
    for (int l = 0; l < 4; ++l) {
        image.input[2][0][l] = index[0][l];
        image.input[2][1][l] = index[1][l];
    }
    const Image before = image;
    ASSERT_TRUE(CompileAndRun(GetParam(), program, image));
    uint32_t expected[4][4] = {};
    for (int l = 0; l < 4; ++l) {
        MoveDouble(expected, before.input[index[0][l]], 0, l);
        MoveDouble(expected, before.input[index[1][l] + 1], 1, l);
    }
    for (int c = 0; c < 4; ++c)
        for (int l = 0; l < 4; ++l) EXPECT_EQ(image.output[0][c][l], expected[c][l]) << "component " << c << " word " << l;
}

INSTANTIATE_TEST_SUITE_P(Levels, SoaIndexed, ::testing::Values(1, 2, 3));

}  // namespace
