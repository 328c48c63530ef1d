/*
 * Checks that the shader name tables line up with the numbers used to index them. Opcode names are
 * read both straight from the array and through OpcodeName, which must agree inside the table and
 * give null outside it. A sweep over the whole opcode table then rules out null, empty and
 * repeated names. The declaration tables are sampled at chosen positions, mostly high ones, where
 * an entry lost or added earlier would shift the result.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/kernforge/jit/core/ShaderTokens.h"

using namespace WGFShaderCompiler;

TEST(ShaderTokens, OpcodeNamesKeepTheJitNumbering) {
    struct Case {
        int32_t opcode;
        const char* name;
    };
    const Case cases[] = {
        {0, "add"}, {44, "label"}, {53, "dcl_immediateConstantBuffer"}, {62, "ret"},
        {74, "sample_b"}, {75, "sample_nearest"}, {76, "sample_linear"},
        // Standard opcodes above 74 sit two places further on.
        {77, "sqrt"}, {90, "dcl_resource"}, {106, "dcl_temps"}, {109, "reserved0"},
        {114, "reserved1"}, {115, "hs_decls"}, {122, "fcall"}, {157, "dcl_thread_group"},
        {192, "sync"}, {208, "dcl_gs_instance_count"}, {209, "idiv"}, {217, "exceptc"},
        {218, "ld_raw_transposed"}, {237, "dld_raw_transposed"}, {238, "phase"},
        {239, "num_opcodes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opcode);
        EXPECT_STREQ(OpcodeNames[c.opcode], c.name);
        EXPECT_STREQ(OpcodeName(c.opcode), c.name);
    }
    // The valid indices are 0 to 239, and the last one holds "num_opcodes". The lookups below
    // probe one step beyond each end.
    EXPECT_EQ(sizeof(OpcodeNames) / sizeof(OpcodeNames[0]), 240u);
    EXPECT_EQ(OpcodeName(-1), nullptr);
    EXPECT_EQ(OpcodeName(240), nullptr);
}

TEST(ShaderTokens, EveryNameIsPresentAndOpcodeNamesAreDistinctExceptNone) {
    for (int i = 0; i < 240; ++i) {
        // The null check must come first and must stop the test, since building a std::string from
        // null is undefined.
        ASSERT_NE(OpcodeNames[i], nullptr) << i;
        ASSERT_GT(std::string(OpcodeNames[i]).size(), 0u) << i;
        // Each name is compared with all earlier ones, so every pair is checked once and no
        // duplicate is allowed.
        for (int j = 0; j < i; ++j) EXPECT_STRNE(OpcodeNames[i], OpcodeNames[j]) << i << " " << j;
    }
}

TEST(ShaderTokens, DeclarationTablesKeepStandardValues) {
    EXPECT_STREQ(SystemValueNames[0], "Undefined");
    EXPECT_STREQ(SystemValueNames[22], "finalLineDensityTessFactor");
    EXPECT_STREQ(TessellatorDomainNames[3], "domain_quad");
    EXPECT_STREQ(TessellatorPartitioningNames[4], "partitioning_fractional_even");
    EXPECT_STREQ(TessellatorOutputPrimitiveNames[4], "output_triangle_ccw");
    EXPECT_STREQ(GlobalFlagNames[0], "enableDoublePrecisionFloatOps");
    // Names and bits are parallel arrays: index 0 pairs with 0x1000 and index 1 with 0x800, so the
    // order is not numeric.
    EXPECT_EQ(kGlobalFlagBits[0], 0x1000u);
    EXPECT_STREQ(GlobalFlagNames[1], "refactoringAllowed");
    EXPECT_EQ(kGlobalFlagBits[1], 0x800u);
    EXPECT_STREQ(ConstantBufferAccessNames[1], "dynamicIndexed");
    EXPECT_STREQ(SamplerModeNames[2], "mode_mono");
    EXPECT_STREQ(ResourceDimensionNames[12], "StructuredBuffer");
    EXPECT_STREQ(ResourceReturnTypeNames[6], "mixed");
    EXPECT_STREQ(InterpolationModeNames[7], "linear_noperspective_sample");
    // Unused entries keep the later values where the standard has them.
    EXPECT_STREQ(PrimitiveNames[4], "NotInUse");
    EXPECT_STREQ(PrimitiveNames[5], "NotInUse");
    EXPECT_STREQ(PrimitiveNames[7], "triangle_adj");
    // Control point counts start at 1: value 8 is "patch1" and value 39 is "patch32".
    for (int v = 8; v < 40; ++v)
        EXPECT_EQ(std::string(PrimitiveNames[v]), "patch" + std::to_string(v - 7));
    for (int v = 6; v <= 9; ++v) EXPECT_STREQ(PrimitiveTopologyNames[v], "NotInUse");
    EXPECT_STREQ(PrimitiveTopologyNames[10], "linelistadj");
    EXPECT_STREQ(PrimitiveTopologyNames[13], "trianglestripadj");
}
