/*
 * Turns token values into text through constant string tables and one lookup function that checks
 * the opcode range. Outside the global-flag table, an entry's position is the token value it
 * names, so dropping or reordering an entry renames the values after it. The header has to be
 * included before the definitions: its extern declarations give the tables external linkage, while
 * a const array without one would be local to this file. The arrays check nothing themselves, so
 * code that indexes one directly has to compare the value with the table's size first.
 */
#include "framework/kernforge/jit/core/ShaderTokens.h"

namespace WGFShaderCompiler {

// The number after each row is the opcode of its first name: dcl_temps, third in the row marked
// 104, is opcode 106. A lost comma would still compile, but two literals would join, the later
// names would move down by one and the last entry would be null.
const char* const OpcodeNames[240] = {
    "add", "and", "break", "breakc", "call", "callc", "case", "continue",  // 0
    "continuec", "cut", "default", "deriv_rtx", "deriv_rty", "discard", "div", "dp2",  // 8
    "dp3", "dp4", "else", "emit", "emitthencut", "endif", "endloop", "endswitch",  // 16
    "eq", "exp", "frc", "ftoi", "ftou", "ge", "iadd", "if",  // 24
    "ieq", "ige", "ilt", "imad", "imax", "imin", "imul", "ine",  // 32
    "ineg", "ishl", "ishr", "itof", "label", "ld", "ld2dms", "log",  // 40
    "loop", "lt", "mad", "min", "max", "dcl_immediateConstantBuffer", "mov", "movc",  // 48
    "mul", "ne", "nop", "not", "or", "resinfo", "ret", "retc",  // 56
    "round_ne", "round_ni", "round_pi", "round_z", "rsq", "sample", "sample_c", "sample_c_lz",  // 64
    "sample_l", "sample_d", "sample_b", "sample_nearest", "sample_linear", "sqrt", "switch", "sincos",  // 72
    "udiv", "ult", "uge", "umul", "umad", "umax", "umin", "ushr",  // 80
    "utof", "xor", "dcl_resource", "dcl_constantBuffer", "dcl_sampler", "dcl_indexRange", "dcl_outputTopology", "dcl_inputPrimitive",  // 88
    "dcl_maxOutputVertexCount", "dcl_input", "dcl_input_sgv", "dcl_input_siv", "dcl_input_ps", "dcl_input_ps_sgv", "dcl_input_ps_siv", "dcl_output",  // 96
    "dcl_output_sgv", "dcl_output_siv", "dcl_temps", "dcl_indexableTemp", "dcl_globalFlags", "reserved0", "lod", "gather4",  // 104
    "samplepos", "sampleinfo", "reserved1", "hs_decls", "hs_control_point_phase", "hs_fork_phase", "hs_join_phase", "emit_stream",  // 112
    "cut_stream", "emitthencut_stream", "fcall", "bufinfo", "deriv_rtx_coarse", "deriv_rtx_fine", "deriv_rty_coarse", "deriv_rty_fine",  // 120
    "gather4_c", "gather4_po", "gather4_po_c", "rcp", "f32tof16", "f16tof32", "uaddc", "usubb",  // 128
    "countbits", "firstbit_hi", "firstbit_lo", "firstbit_shi", "ubfe", "ibfe", "bfi", "bfrev",  // 136
    "swapc", "dcl_stream", "dcl_function_body", "dcl_function_table", "dcl_interface", "dcl_input_control_point_count", "dcl_output_control_point_count", "dcl_tessellator_domain",  // 144
    "dcl_tessellator_partitioning", "dcl_tessellator_output_primitive", "dcl_hs_max_tessfactor", "dcl_hs_fork_phase_instance_count", "dcl_hs_join_phase_instance_count", "dcl_thread_group", "dcl_uav_typed", "dcl_uav_raw",  // 152
    "dcl_uav_structured", "dcl_tgsm_raw", "dcl_tgsm_structured", "dcl_resource_raw", "dcl_resource_structured", "ld_uav_typed", "store_uav_typed", "ld_raw",  // 160
    "store_raw", "ld_structured", "store_structured", "atomic_and", "atomic_or", "atomic_xor", "atomic_cmp_store", "atomic_iadd",  // 168
    "atomic_imax", "atomic_imin", "atomic_umax", "atomic_umin", "imm_atomic_alloc", "imm_atomic_consume", "imm_atomic_iadd", "imm_atomic_and",  // 176
    "imm_atomic_or", "imm_atomic_xor", "imm_atomic_exch", "imm_atomic_cmp_exch", "imm_atomic_imax", "imm_atomic_imin", "imm_atomic_umax", "imm_atomic_umin",  // 184
    "sync", "dadd", "dmax", "dmin", "dmul", "deq", "dge", "dlt",  // 192
    "dne", "dmov", "dmovc", "dtof", "ftod", "eval_snapped", "eval_sample_index", "eval_centroid",  // 200
    "dcl_gs_instance_count", "idiv", "log10", "pow", "tan", "asin", "acos", "atan",  // 208
    "atan2", "exceptc", "ld_raw_transposed", "ddiv", "ddp2", "dfrc", "dround_ne", "dround_ni",  // 216
    "dround_pi", "dround_z", "dsqrt", "drsq", "dexp", "dlog", "dlog10", "dsincos",  // 224
    "dpow", "dtan", "dasin", "dacos", "datan", "dld_raw_transposed", "phase", "num_opcodes",  // 232
};

// Values 11 to 22 name single tessellation factors, since each edge and each inside direction has
// its own value: six for quads (11-16), four for triangles (17-20) and two for lines (21-22).
const char* const SystemValueNames[23] = {
    "Undefined", "position", "clipDistance", "cullDistance", "renderTargetArrayIndex",
    "viewPortArrayIndex", "vertexID", "primitiveID", "instanceID", "isFrontFace", "sampleIndex",
    "finalQuadUeq0EdgeTessFactor", "finalQuadVeq0EdgeTessFactor", "finalQuadUeq1EdgeTessFactor",
    "finalQuadVeq1EdgeTessFactor", "finalQuadUInsideTessFactor", "finalQuadVInsideTessFactor",
    "finalTriUeq0EdgeTessFactor", "finalTriVeq0EdgeTessFactor", "finalTriWeq0EdgeTessFactor",
    "finalTriInsideTessFactor", "finalLineDetailTessFactor", "finalLineDensityTessFactor",
};

// Zero has an entry of its own, so a field left at 0 yields "Undefined" rather than a null
// pointer.
const char* const TessellatorDomainNames[4] = {
    "Undefined", "domain_isoline", "domain_tri", "domain_quad",
};

const char* const TessellatorPartitioningNames[5] = {
    "Undefined", "partitioning_integer", "partitioning_pow2", "partitioning_fractional_odd",
    "partitioning_fractional_even",
};

// The winding is part of the value: 3 is clockwise and 4 is counter-clockwise.
const char* const TessellatorOutputPrimitiveNames[5] = {
    "Undefined", "output_point", "output_line", "output_triangle_cw", "output_triangle_ccw",
};

// Positions here follow kGlobalFlagBits, not a token value: entry i names the bit
// kGlobalFlagBits[i]. Those bits are not in ascending order (0x1000 comes before 0x800), so a flag
// word of 0x1800 selects entries 0 and 1. Both arrays have to change together.
const char* const GlobalFlagNames[4] = {
    "enableDoublePrecisionFloatOps", "refactoringAllowed", "forceEarlyDepthStencil",
    "enableRawAndStructuredBuffers",
};

// Only 0 and 1 are valid positions, so a value taken from a wider field has to be range-checked
// first.
const char* const ConstantBufferAccessNames[2] = {"immediateIndexed", "dynamicIndexed"};

const char* const SamplerModeNames[3] = {"mode_default", "mode_comparison", "mode_mono"};

// Multisampled and array forms are values of their own, not flags on a base shape: Texture2D is 3,
// Texture2DMS 4, Texture2DArray 8 and Texture2DArrayMS 9.
const char* const ResourceDimensionNames[13] = {
    "Unknown", "buffer", "Texture1D", "Texture2D", "Texture2DMS", "Texture3D", "TextureCube",
    "Texture1DArray", "Texture2DArray", "Texture2DArrayMS", "TextureCubeArray", "RawBuffer",
    "StructuredBuffer",
};

// Names the type of one component; a resource with four components needs four lookups.
const char* const ResourceReturnTypeNames[7] = {
    "NotInUse", "unorm", "snorm", "sint", "uint", "float", "mixed",
};

// Entries 4 and 5 are unused so that the adjacency and patch values keep their token numbers;
// "patchN" has N = value - 7 control points.
const char* const PrimitiveNames[40] = {
    "undefined", "point", "line", "triangle", "NotInUse", "NotInUse", "line_adj", "triangle_adj",
    "patch1", "patch2", "patch3", "patch4", "patch5", "patch6", "patch7", "patch8",
    "patch9", "patch10", "patch11", "patch12", "patch13", "patch14", "patch15", "patch16",
    "patch17", "patch18", "patch19", "patch20", "patch21", "patch22", "patch23", "patch24",
    "patch25", "patch26", "patch27", "patch28", "patch29", "patch30", "patch31", "patch32",
};

// The placeholders at 6 to 9 keep the adjacency forms at 10 to 13, each 8 above its plain form:
// linelist is 2 and linelistadj is 10.
const char* const PrimitiveTopologyNames[14] = {
    "undefined", "pointlist", "linelist", "linestrip", "trianglelist", "trianglestrip",
    "NotInUse", "NotInUse", "NotInUse", "NotInUse",
    "linelistadj", "linestripadj", "trianglelistadj", "trianglestripadj",
};

// Eight names cover every value of a three-bit field, 0 to 7; a larger value lies outside the
// table.
const char* const InterpolationModeNames[8] = {
    "undefined", "constant", "linear", "linear_centroid", "linear_noperspective",
    "linear_noperspective_centroid", "linear_sample", "linear_noperspective_sample",
};

// The result points to a string literal, so it stays valid for the whole run and must not be
// freed.
const char* OpcodeName(int32_t opcode) {
    // The parameter is signed, so negative numbers need their own test. The upper bound is
    // inclusive because the table has an entry for the count itself: 239 gives "num_opcodes",
    // while 240 gives null.
    if (opcode < 0 || opcode > NUM_OPCODES) return nullptr;
    return OpcodeNames[opcode];
}

}  // namespace WGFShaderCompiler
