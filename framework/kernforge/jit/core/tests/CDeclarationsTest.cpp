/*
 * Checks how shader declarations are recorded and turned into a register layout, using small
 * inputs whose results can be worked out by hand. A test takes an empty object, declares temps,
 * arrays, resources or shared memory, calls AssignRegisterLayout where register numbers matter,
 * and reads the outcome through getters. The layout has to follow the temp count and the arrays,
 * because their sizes decide where the added registers fall. System values placed in front of r0
 * get negative register numbers, while flat indexes count upwards from the first of them. Refused
 * input arrives as a VordaException.
 */
#include <gtest/gtest.h>

#include <memory>

#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/core/VordaException.h"

using namespace WGFShaderCompiler;

namespace {

// The object is several megabytes; keep it off the stack.
std::unique_ptr<CDeclarations> Fresh(int32_t shaderType = SHADER_TYPE_PIXEL) {
    auto d = std::make_unique<CDeclarations>();
    // The type decides which system values and extra temps AssignRegisterLayout adds, so it is set
    // before a test can declare or lay out anything.
    d->SetShaderType(shaderType);
    return d;
}

// Runs one declaration on a fresh pixel shader object and gives the code of the VordaException it
// throws, or 0 when nothing is thrown. An exception of another type passes through and fails the
// calling test. The parameter is a plain function pointer, so a lambda passed here must not
// capture.
int32_t CodeOf(void (*f)(CDeclarations&)) {
    auto d = Fresh();
    try {
        f(*d);
    } catch (const VordaException& e) {
        return e.code();
    }
    return 0;
}

}  // namespace

TEST(CDeclarations, ResetState) {
    // Fresh is bypassed because it sets a shader type, which would hide the SHADER_TYPE_NONE of a
    // new object.
    auto d = std::make_unique<CDeclarations>();
    EXPECT_EQ(d->GetShaderType(), SHADER_TYPE_NONE);
    EXPECT_TRUE(d->UsesOnlyFirstResource());
    EXPECT_EQ(d->GetInstanceCount(), 1);
    EXPECT_EQ(d->GetScratchTemp(), -1);
    EXPECT_EQ(d->GetOutputControlPointIdTemp(), -1);
    EXPECT_EQ(d->GetForkInstanceIdTemp(), -1);
    EXPECT_EQ(d->GetJoinInstanceIdTemp(), -1);
    EXPECT_EQ(d->GetGSInstanceIdTemp(), -1);
    // A layout can hand out -1 as well: the primitive ID of a hull shader ends up there. This
    // value alone does not tell whether a layout has been made.
    EXPECT_EQ(d->GetPrimitiveIdRegister(), -1);
    EXPECT_EQ(d->GetThreadIdRegister(), -1);
    EXPECT_EQ(d->GetImmediateConstantBuffer(), nullptr);
    EXPECT_EQ(d->GetCodeLayout(), nullptr);

    // Reset clears what a compile declared, but leaves the floating-point use.
    const uint32_t icb[2] = {1, 2};
    // The size is given in bytes, so two 32-bit words make 8.
    d->SetImmediateConstantBuffer(icb, 8);
    d->DeclareResource(3, 2, 5);
    d->SetFloatingPointUsage(true, true);
    d->SetTempCount(4);
    const uint32_t bodies[1] = {0};
    d->DeclareFunctionTable(0, bodies, 1);
    d->Reset();
    EXPECT_EQ(d->GetImmediateConstantBufferSize(), 0u);
    EXPECT_EQ(d->GetImmediateConstantBuffer(), nullptr);
    EXPECT_EQ(d->GetResourceDimension(3), 0);
    EXPECT_TRUE(d->UsesOnlyFirstResource());
    EXPECT_EQ(d->GetTempCount(), 0);
    // 2 is the value for both flags set, so the setting made before Reset is still there.
    EXPECT_EQ(d->GetFloatingPointUsage(), 2);
    // Table 0 had one body before Reset; now even its first entry is refused.
    EXPECT_THROW(d->GetFunctionTableBody(0, 0), VordaException);
}

// The answer is sticky: once a slot other than 0 has been declared, declaring slot 0 again does
// not bring it back to true.
TEST(CDeclarations, OnlyFirstResource) {
    auto d = Fresh();
    d->DeclareResource(0, 3, 0);
    EXPECT_TRUE(d->UsesOnlyFirstResource());
    d->DeclareResource(1, 3, 0);
    EXPECT_FALSE(d->UsesOnlyFirstResource());
    d->DeclareResource(0, 3, 0);
    EXPECT_FALSE(d->UsesOnlyFirstResource());
}

// Array sizes are rounded up to a power of two so that a relative byte offset can be limited by a
// single AND. For 4 registers the next power above is 8, giving 8 * 16 - 1 = 127; for 100 it is
// 128, giving 2047. Zero registers are the exception to the formula and give mask 0, not 15.
TEST(CDeclarations, IndexableByteMasks) {
    struct Case {
        int32_t registers;
        uint32_t mask;
    };
    const Case cases[] = {{0, 0}, {1, 31}, {2, 63}, {3, 63}, {4, 127}, {7, 127}, {8, 255},
                          {100, 2047}};
    for (const Case& c : cases) {
        // By hand: 16 times the smallest power of two above n, minus 1.
        EXPECT_EQ(CDeclarations::IndexableByteMask(c.registers), c.mask) << c.registers;
        auto d = Fresh();
        d->DeclareIndexableTemp(0, c.registers);
        EXPECT_EQ(d->GetIndexableByteMask(), c.mask);
        // The guard is as large as the range the mask can reach, mask + 1 bytes, and disappears
        // when there is no array.
        EXPECT_EQ(d->GetIndexableGuardSize(), c.mask == 0 ? 0u : c.mask + 1);
    }
    // The phase keeps the largest mask of its arrays.
    auto d = Fresh();
    // The larger array is declared first, so a mask simply overwritten by the latest declaration
    // would end at 31.
    d->DeclareIndexableTemp(2, 4);
    d->DeclareIndexableTemp(0, 1);
    EXPECT_EQ(d->GetIndexableByteMask(), 127u);
    // Counts follow the highest index: x2 makes 3, although x1 was not declared. The temp array
    // count is one more than that.
    EXPECT_EQ(d->GetIndexableTempCount(), 3u);
    EXPECT_EQ(d->GetTempArrayCount(), 4);
}

// The program owns r0 and r1. The layout appends scratch r2 and the three ID temps r3 to r5, which
// makes six, and the primitive ID in front of r0 makes seven.
TEST(CDeclarations, HullShaderLayout) {
    auto d = Fresh(SHADER_TYPE_HULL);
    d->SetTempCount(2);
    d->AssignRegisterLayout();
    EXPECT_EQ(d->GetScratchTemp(), 2);
    EXPECT_EQ(d->GetOutputControlPointIdTemp(), 3);
    EXPECT_EQ(d->GetForkInstanceIdTemp(), 4);
    EXPECT_EQ(d->GetJoinInstanceIdTemp(), 5);
    EXPECT_EQ(d->GetPrimitiveIdRegister(), -1);  // flat 0, one system value in front of r0
    EXPECT_EQ(d->GetTempCount(), 7);
    EXPECT_EQ(d->GetRegisterCount(), 7);
    // The argument is a flat component index, four to a register. The primitive ID is flat
    // register 0 and covers components 0 to 3; component 4 already belongs to r0.
    EXPECT_TRUE(d->IsPrimitiveIdRegister(3));
    EXPECT_FALSE(d->IsPrimitiveIdRegister(4));
}

TEST(CDeclarations, GeometryAndDomainLayouts) {
    auto g = Fresh(SHADER_TYPE_GEOMETRY);
    g->SetTempCount(3);
    g->AssignRegisterLayout();
    EXPECT_EQ(g->GetScratchTemp(), 3);
    EXPECT_EQ(g->GetGSInstanceIdTemp(), 4);
    EXPECT_EQ(g->GetTempCount(), 6);  // 5 temps + vPrim

    // With no temps declared, the primitive ID takes flat register 0 and the domain point flat
    // register 1, components 4 to 7, so r0 begins at component 8.
    auto d = Fresh(SHADER_TYPE_DOMAIN);
    d->AssignRegisterLayout();
    EXPECT_EQ(d->GetDomainPointRegister(), -1);
    EXPECT_EQ(d->GetPrimitiveIdRegister(), -2);
    EXPECT_TRUE(d->IsDomainPointRegister(4));
    EXPECT_TRUE(d->IsDomainPointRegister(7));
    EXPECT_FALSE(d->IsDomainPointRegister(8));
    EXPECT_TRUE(d->IsAlwaysLiveRegister(5));
    EXPECT_TRUE(d->IsAlwaysLiveRegister(0));
    // Array number -1 selects the r registers, and the result is 2 * 4 + 1 = 9.
    EXPECT_EQ(d->GetFlatComponentIndex(-1, 0, 1), 9);  // r0.y is flat 2
}

// Four system values take flat registers 0 to 3, r0 to r4 take 4 to 8, scratch takes 9 and x0
// takes 10 to 12. The temp count stops before the array, at 10; the register count includes its
// three registers and is 13.
TEST(CDeclarations, ComputeShaderLayout) {
    auto d = Fresh(SHADER_TYPE_COMPUTE);
    d->SetTempCount(5);
    d->DeclareIndexableTemp(0, 3);
    d->AssignRegisterLayout();
    EXPECT_EQ(d->GetThreadIdRegister(), -4);
    EXPECT_EQ(d->GetThreadGroupIdRegister(), -3);
    EXPECT_EQ(d->GetThreadIdInGroupRegister(), -2);
    EXPECT_EQ(d->GetThreadIdInGroupFlattenedRegister(), -1);
    EXPECT_EQ(d->GetScratchTemp(), 5);
    EXPECT_EQ(d->GetFlatComponentIndex(-1, 5, 0), 36);  // scratch r5 is flat 9
    EXPECT_EQ(d->GetFlatComponentIndex(0, 2, 3), 4 * 12 + 3);  // x0[2] is flat 12
    EXPECT_EQ(d->GetTempCount(), 10);
    EXPECT_EQ(d->GetRegisterCount(), 13);
    EXPECT_EQ(d->GetIndexableTempSize(0), 3);

    EXPECT_EQ(d->GetTempStorageSize(), 0u);  // no layout chosen yet
    CodeLayout layout{CODE_TYPE_SOA, 4, CPU_LEVEL_SSE41};
    d->SetCodeLayout(&layout);
    // The inner 64 is the guard for x0: three registers give mask 63, hence 64 bytes. The outer 4
    // is the vector width.
    EXPECT_EQ(d->GetTempStorageSize(), 1088u);  // 4 * (16 * 13 + 64)
    // The declarations hold on to the pointer, so changing the local layout changes their answer.
    // The layout must therefore stay alive while sizes are being queried. Width 2 yields no
    // storage size.
    layout.vectorWidth = 2;
    EXPECT_EQ(d->GetTempStorageSize(), 0u);

    EXPECT_TRUE(d->IsThreadGroupIdRegister(4));
    // Among the four system values the thread group ID, components 4 to 7, is the one not always
    // live. Component 16 is r0.x, an ordinary temp.
    EXPECT_FALSE(d->IsAlwaysLiveRegister(4));
    EXPECT_TRUE(d->IsAlwaysLiveRegister(0));
    EXPECT_TRUE(d->IsAlwaysLiveRegister(8));
    EXPECT_TRUE(d->IsAlwaysLiveRegister(12));
    EXPECT_FALSE(d->IsAlwaysLiveRegister(16));
    EXPECT_FALSE(d->IsPrimitiveIdRegister(0));
}

TEST(CDeclarations, UndeclaredArraysTakeNoRegisters) {
    auto d = Fresh();
    d->SetTempCount(1);
    d->DeclareIndexableTemp(0, 2);
    d->DeclareIndexableTemp(3, 4);
    d->AssignRegisterLayout();
    // r0, scratch r1, x0 at 2-3, x3 at 4-7.
    EXPECT_EQ(d->GetFlatComponentIndex(3, 0, 0), 16);
    EXPECT_EQ(d->GetIndexableTempSize(1), 0);
    EXPECT_EQ(d->GetIndexableTempSize(3), 4);
    EXPECT_EQ(d->GetIndexableTempSize(-1), 0);
    EXPECT_EQ(d->GetRegisterCount(), 8);
    auto sizes = d->NewTempArraySizes();
    // Entries 0 to 3 stand for x0 to x3, with 0 for the two undeclared ones, and one further entry
    // stays 0.
    const int32_t expected[5] = {2, 0, 0, 4, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(sizes[i], expected[i]) << i;
    // The this-pointer and interface files number their registers alone.
    EXPECT_EQ(d->GetFlatComponentIndex(4, 3, 1), 13);
    // These two files are numbered right after the highest array, x3, so they are 4 and 5 here.
    // Their index is 3 * 4 + 1 = 13, with nothing added for the registers laid out before them.
    EXPECT_EQ(d->GetFlatComponentIndex(5, 3, 1), 13);
    // An undeclared array or one past them is an internal fault, not an address.
    EXPECT_THROW(d->GetFlatComponentIndex(1, 0, 0), VordaException);
    EXPECT_THROW(d->GetFlatComponentIndex(6, 0, 0), VordaException);
}

// Resources and unordered access views have separate tables, so slot 2 can be used in both without
// one overwriting the other. Operand types without return information give 0.
TEST(CDeclarations, ResourceReturnInfo) {
    auto d = Fresh();
    d->DeclareResource(2, 12, 48);
    d->DeclareUAV(2, 1, 16);
    EXPECT_EQ(d->GetResourceReturnInfo(OPERAND_TYPE_RESOURCE, 2), 48u);
    EXPECT_EQ(d->GetResourceReturnInfo(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 2), 16u);
    EXPECT_EQ(d->GetResourceReturnInfo(OPERAND_TYPE_CONSTANT_BUFFER, 2), 0u);
    EXPECT_EQ(d->GetResourceDimension(2), 12);
    EXPECT_EQ(d->GetUAVDimension(2), 1);
}

// Offsets follow from the sizes of the earlier declared blocks with no padding: g0 takes 10 bytes,
// so g2 starts at 10. The undeclared g1 takes no space and is marked kUndeclared, yet it still
// counts towards the 3.
TEST(CDeclarations, SharedMemoryIsPackedForComputeShaders) {
    auto d = Fresh(SHADER_TYPE_COMPUTE);
    d->DeclareTGSM(0, 1, 10, 1);   // 10 raw bytes
    d->DeclareTGSM(2, 2, 64, 16);  // 64 elements of 16 bytes
    d->AssignRegisterLayout();
    EXPECT_EQ(d->GetTGSMOffset(0), 0);
    EXPECT_EQ(d->GetTGSMOffset(1), CDeclarations::kUndeclared);
    EXPECT_EQ(d->GetTGSMOffset(2), 10);
    EXPECT_EQ(d->GetTGSMByteSize(2), 1024u);
    EXPECT_EQ(d->GetTGSMElementStride(2), 16u);
    EXPECT_EQ(d->GetTGSMElementCount(2), 64u);
    EXPECT_EQ(d->GetTGSMKind(2), 2);
    EXPECT_EQ(d->GetTGSMCount(), 3u);
}

TEST(CDeclarations, FunctionTablesAndInterfaces) {
    auto d = Fresh();
    const uint32_t bodies[3] = {4, 5, 6};
    const uint32_t tables[2] = {7, 1};
    d->DeclareFunctionTable(7, bodies, 3);
    d->DeclareInterface(9, tables, 2);
    d->DeclareInterface(9, tables, 1);  // replaces the list
    EXPECT_EQ(d->GetFunctionTableBody(7, 2), 6u);
    EXPECT_EQ(d->GetInterfaceTableCount(9), 1u);
    EXPECT_EQ(d->GetInterfaceTable(9, 0), 7u);
    EXPECT_THROW(d->GetFunctionTableBody(7, 3), VordaException);
    // Interface 9 once listed table 1, but listing a table does not declare it.
    EXPECT_THROW(d->GetFunctionTableBody(1, 0), VordaException);
    d->DeclareFunctionBody(4);
    d->DeclareFunctionBody(1);
    // The count is the highest declared body number plus one, and the later, lower number does not
    // shrink it.
    EXPECT_EQ(d->GetFunctionBodyCount(), 5u);
}

TEST(CDeclarations, FloatingPointUsageAndThreadGroup) {
    auto d = Fresh();
    d->SetFloatingPointUsage(true, false);
    EXPECT_EQ(d->GetFloatingPointUsage(), 0);
    d->SetFloatingPointUsage(false, true);
    EXPECT_EQ(d->GetFloatingPointUsage(), 1);
    d->SetFloatingPointUsage(true, true);
    EXPECT_EQ(d->GetFloatingPointUsage(), 2);
    const uint32_t group[3] = {4, 2, 3};
    d->SetThreadGroupSize(group);
    EXPECT_EQ(d->GetThreadGroupThreadCount(), 24u);
}

// Each mask is the largest offset that a relative index may reach, or 0 where this function
// supplies none. For inputs, 32 registers give 31 counted in registers and 32 * 16 - 1 = 511
// counted in bytes.
TEST(CDeclarations, RelativeIndexMasks) {
    struct Case {
        int32_t shaderType;
        int32_t operandType;
        bool inBytes;
        uint32_t mask;
    };
    const Case cases[] = {
        {SHADER_TYPE_PIXEL, OPERAND_TYPE_INPUT, true, 511},
        {SHADER_TYPE_PIXEL, OPERAND_TYPE_INPUT, false, 31},
        {SHADER_TYPE_PIXEL, OPERAND_TYPE_OUTPUT, true, 0},
        {SHADER_TYPE_COMPUTE, OPERAND_TYPE_OUTPUT, true, 0},
        {SHADER_TYPE_VERTEX, OPERAND_TYPE_OUTPUT, true, 511},
        {SHADER_TYPE_SAMPLER, OPERAND_TYPE_OUTPUT, true, 511},
        {SHADER_TYPE_VERTEX, OPERAND_TYPE_OUTPUT, false, 0},
        {SHADER_TYPE_PIXEL, OPERAND_TYPE_INDEXABLE_TEMP, false, 63},
        {SHADER_TYPE_PIXEL, OPERAND_TYPE_SAMPLER, false, 15},
        {SHADER_TYPE_PIXEL, OPERAND_TYPE_RESOURCE, true, 127},
        {SHADER_TYPE_PIXEL, OPERAND_TYPE_INTERFACE, true, 1023},
        {SHADER_TYPE_PIXEL, OPERAND_TYPE_THIS_POINTER, true, 4095},
        {SHADER_TYPE_PIXEL, OPERAND_TYPE_CONSTANT_BUFFER, true, 0},
        {SHADER_TYPE_CUSTOM, OPERAND_TYPE_INPUT, true, 0},
        {SHADER_TYPE_CUSTOM, OPERAND_TYPE_INDEXABLE_TEMP, true, 0},
    };
    for (const Case& c : cases) {
        auto d = Fresh(c.shaderType);
        // Three registers round up to four, so the array's mask is 63. The table expects that byte
        // mask even with inBytes false, and 0 for the custom shader type.
        d->DeclareIndexableTemp(0, 3);
        EXPECT_EQ(d->GetRelativeIndexMask(c.operandType, 0, c.inBytes), c.mask)
            << c.shaderType << " " << c.operandType << " " << c.inBytes;
    }
}

TEST(CDeclarations, DeclarationsBeyondCapacitiesAreRefused) {
    struct Case {
        const char* what;
        void (*declare)(CDeclarations&);
    };
    // The slot cases use the first number past the end of their tables. The size cases would
    // overflow 32-bit arithmetic: 0x10000 elements of 0x10000 bytes make 2^32, which would wrap to
    // 0 and look harmless.
    const Case cases[] = {
        {"t128", [](CDeclarations& d) { d.DeclareResource(128, 1, 0); }},
        {"u8", [](CDeclarations& d) { d.DeclareUAV(8, 1, 0); }},
        {"x4096", [](CDeclarations& d) { d.DeclareIndexableTemp(4096, 1); }},
        {"g8192", [](CDeclarations& d) { d.DeclareTGSM(8192, 0, 4, 1); }},
        {"fp256", [](CDeclarations& d) { d.DeclareInterface(256, nullptr, 0); }},
        {"phase 129", [](CDeclarations& d) { d.SetCurrentPhase(129); }},
        {"negative temps", [](CDeclarations& d) { d.SetTempCount(-1); }},
        {"negative array", [](CDeclarations& d) { d.DeclareIndexableTemp(0, -5); }},
        {"huge array", [](CDeclarations& d) { d.DeclareIndexableTemp(0, 0x40000000); }},
        {"shared memory over 2 GiB", [](CDeclarations& d) { d.DeclareTGSM(0, 0, 0x10000, 0x10000); }},
        {"registers over the limit", [](CDeclarations& d) {
             // Together the arrays ask for 4 * 2^21 = 2^23 registers. CodeOf reports the same -1
             // whichever of these calls throws.
             for (uint32_t i = 0; i < 4; ++i) d.DeclareIndexableTemp(i, 1 << 21);
             d.AssignRegisterLayout();
         }},
    };
    for (const Case& c : cases) EXPECT_EQ(CodeOf(c.declare), -1) << c.what;

    // The last places of each table are fine.
    auto d = Fresh();
    d->DeclareResource(127, 1, 0);
    d->DeclareUAV(7, 1, 0);
    d->DeclareIndexableTemp(4095, 1);
    d->DeclareTGSM(8191, 0, 4, 1);
    d->DeclareInterface(255, nullptr, 0);
    d->SetCurrentPhase(128);
    EXPECT_EQ(d->GetCurrentPhase(), 128u);
}

TEST(CDeclarations, PhasesKeepTheirOwnRecords) {
    auto d = Fresh(SHADER_TYPE_HULL);
    d->SetTempCount(1);
    d->SetCurrentPhase(1);
    // Phase 1 is cleared explicitly because Reset leaves the records of later phases alone.
    d->ResetCurrentPhase();
    d->SetTempCount(6);
    d->SetInstanceCount(4);
    d->AssignRegisterLayout();
    EXPECT_EQ(d->GetScratchTemp(), 6);
    d->SetCurrentPhase(0);
    // The layout worked on phase 1 alone: phase 0 still has its single temp, without scratch or ID
    // temps added.
    EXPECT_EQ(d->GetTempCount(), 1);
    EXPECT_EQ(d->GetInstanceCount(), 1);
    d->Reset();  // phase records other than 0 are left for the next hull shader's scan
    d->SetCurrentPhase(1);
    EXPECT_EQ(d->GetInstanceCount(), 4);
}

// The type sits above the low 16 bits and the index is cut to those bits. Without the cut, the
// extra bit of 0x12345 would turn type 8 into type 9.
TEST(OperandKeys, PackTypeAndIndex) {
    const uint32_t key = MakeOperandKey(OPERAND_TYPE_CONSTANT_BUFFER, 0x12345);
    EXPECT_EQ(key, 0x00082345u);
    EXPECT_EQ(OperandKeyType(key), 8u);
    EXPECT_EQ(OperandKeyIndex(key), 0x2345u);
}
