// Opcode numbering, operand types, component selection and modifier codes of the shader JIT,
// and the name tables that give each token value its text.
#pragma once

#include <cstdint>

namespace WGFShaderCompiler {

// Opcode numbers. 0-74 are the shader-model-4 numbers of the tokenized format; 75 and 76 are
// the JIT's own sampling opcodes, so every later standard opcode is its standard number plus 2;
// 209-237 are JIT operations; 238 is the hull-phase pseudo-instruction; 239 is the count.
// Only the opcodes that code switches on by name are listed; every number 0-239 is valid.
enum ShaderOpcode : int32_t {
    OPCODE_ADD = 0,
    OPCODE_BREAK = 2,
    OPCODE_BREAKC = 3,
    OPCODE_CALL = 4,
    OPCODE_CALLC = 5,
    OPCODE_CASE = 6,
    OPCODE_CONTINUE = 7,
    OPCODE_CONTINUEC = 8,
    OPCODE_CUT = 9,
    OPCODE_DEFAULT = 10,
    OPCODE_DISCARD = 13,
    OPCODE_DP2 = 15,
    OPCODE_DP3 = 16,
    OPCODE_DP4 = 17,
    OPCODE_ELSE = 18,
    OPCODE_EMIT = 19,
    OPCODE_EMITTHENCUT = 20,
    OPCODE_ENDIF = 21,
    OPCODE_ENDLOOP = 22,
    OPCODE_ENDSWITCH = 23,
    OPCODE_EXP = 25,
    OPCODE_IADD = 30,
    OPCODE_IF = 31,
    OPCODE_IEQ = 32,
    OPCODE_IGE = 33,
    OPCODE_ILT = 34,
    OPCODE_IMAD = 35,
    OPCODE_IMUL = 38,
    OPCODE_INE = 39,
    OPCODE_ISHL = 41,
    OPCODE_ISHR = 42,
    OPCODE_LABEL = 44,
    OPCODE_LD = 45,
    OPCODE_LD2DMS = 46,
    OPCODE_LOG = 47,
    OPCODE_LOOP = 48,
    OPCODE_CUSTOMDATA = 53,  // "dcl_immediateConstantBuffer"
    OPCODE_MOV = 54,
    OPCODE_MOVC = 55,
    OPCODE_NOP = 58,
    OPCODE_RET = 62,
    OPCODE_RETC = 63,
    OPCODE_SAMPLE = 69,
    OPCODE_SAMPLE_C = 70,
    OPCODE_SAMPLE_C_LZ = 71,
    OPCODE_SAMPLE_L = 72,
    OPCODE_SAMPLE_D = 73,
    OPCODE_SAMPLE_B = 74,
    OPCODE_SAMPLE_NEAREST = 75,
    OPCODE_SAMPLE_LINEAR = 76,
    OPCODE_SQRT = 77,
    OPCODE_SWITCH = 78,
    OPCODE_SINCOS = 79,
    OPCODE_UDIV = 80,
    OPCODE_USHR = 87,
    OPCODE_DCL_RESOURCE = 90,
    OPCODE_DCL_CONSTANT_BUFFER = 91,
    OPCODE_DCL_OUTPUT = 103,
    OPCODE_DCL_OUTPUT_SGV = 104,
    OPCODE_DCL_OUTPUT_SIV = 105,
    OPCODE_DCL_TEMPS = 106,
    OPCODE_DCL_INDEXABLE_TEMP = 107,
    OPCODE_DCL_GLOBAL_FLAGS = 108,
    OPCODE_HS_DECLS = 115,
    OPCODE_HS_CONTROL_POINT_PHASE = 116,
    OPCODE_HS_FORK_PHASE = 117,
    OPCODE_HS_JOIN_PHASE = 118,
    OPCODE_EMIT_STREAM = 119,
    OPCODE_CUT_STREAM = 120,
    OPCODE_EMITTHENCUT_STREAM = 121,
    OPCODE_FCALL = 122,
    OPCODE_DCL_STREAM = 145,
    OPCODE_DCL_FUNCTION_BODY = 146,
    OPCODE_DCL_FUNCTION_TABLE = 147,
    OPCODE_DCL_INTERFACE = 148,
    OPCODE_DCL_INPUT_CONTROL_POINT_COUNT = 149,
    OPCODE_DCL_OUTPUT_CONTROL_POINT_COUNT = 150,
    OPCODE_DCL_TESS_DOMAIN = 151,
    OPCODE_DCL_HS_MAX_TESSFACTOR = 154,
    OPCODE_DCL_HS_FORK_PHASE_INSTANCE_COUNT = 155,
    OPCODE_DCL_HS_JOIN_PHASE_INSTANCE_COUNT = 156,
    OPCODE_DCL_THREAD_GROUP = 157,
    OPCODE_DCL_UAV_TYPED = 158,
    OPCODE_DCL_UAV_RAW = 159,
    OPCODE_DCL_UAV_STRUCTURED = 160,
    OPCODE_DCL_TGSM_RAW = 161,
    OPCODE_DCL_TGSM_STRUCTURED = 162,
    OPCODE_DCL_RESOURCE_RAW = 163,
    OPCODE_DCL_RESOURCE_STRUCTURED = 164,
    OPCODE_STORE_RAW = 168,
    OPCODE_STORE_STRUCTURED = 170,
    OPCODE_ATOMIC_AND = 171,
    OPCODE_IMM_ATOMIC_UMIN = 191,
    OPCODE_SYNC = 192,
    OPCODE_DADD = 193,
    OPCODE_FTOD = 204,
    OPCODE_DCL_GS_INSTANCE_COUNT = 208,
    OPCODE_IDIV = 209,
    OPCODE_EXCEPTC = 217,
    OPCODE_LD_RAW_TRANSPOSED = 218,
    OPCODE_DLD_RAW_TRANSPOSED = 237,
    OPCODE_PHASE = 238,
    NUM_OPCODES = 239,
};

// Register file an operand names (the tokenized format's operand-type numbers).
enum ShaderOperandType : int32_t {
    OPERAND_TYPE_TEMP = 0,
    OPERAND_TYPE_INPUT = 1,
    OPERAND_TYPE_OUTPUT = 2,
    OPERAND_TYPE_INDEXABLE_TEMP = 3,
    OPERAND_TYPE_IMMEDIATE32 = 4,
    OPERAND_TYPE_IMMEDIATE64 = 5,
    OPERAND_TYPE_SAMPLER = 6,
    OPERAND_TYPE_RESOURCE = 7,
    OPERAND_TYPE_CONSTANT_BUFFER = 8,
    OPERAND_TYPE_IMMEDIATE_CONSTANT_BUFFER = 9,
    OPERAND_TYPE_LABEL = 10,
    OPERAND_TYPE_INPUT_PRIMITIVEID = 11,
    OPERAND_TYPE_OUTPUT_DEPTH = 12,
    OPERAND_TYPE_NULL = 13,
    OPERAND_TYPE_RASTERIZER = 14,
    OPERAND_TYPE_OUTPUT_COVERAGE_MASK = 15,
    OPERAND_TYPE_STREAM = 16,
    OPERAND_TYPE_FUNCTION_BODY = 17,
    OPERAND_TYPE_FUNCTION_TABLE = 18,
    OPERAND_TYPE_INTERFACE = 19,
    OPERAND_TYPE_FUNCTION_INPUT = 20,
    OPERAND_TYPE_FUNCTION_OUTPUT = 21,
    OPERAND_TYPE_OUTPUT_CONTROL_POINT_ID = 22,
    OPERAND_TYPE_INPUT_FORK_INSTANCE_ID = 23,
    OPERAND_TYPE_INPUT_JOIN_INSTANCE_ID = 24,
    OPERAND_TYPE_INPUT_CONTROL_POINT = 25,
    OPERAND_TYPE_OUTPUT_CONTROL_POINT = 26,
    OPERAND_TYPE_INPUT_PATCH_CONSTANT = 27,
    OPERAND_TYPE_INPUT_DOMAIN_POINT = 28,
    OPERAND_TYPE_THIS_POINTER = 29,
    OPERAND_TYPE_UNORDERED_ACCESS_VIEW = 30,
    OPERAND_TYPE_THREAD_GROUP_SHARED_MEMORY = 31,
    OPERAND_TYPE_INPUT_THREAD_ID = 32,
    OPERAND_TYPE_INPUT_THREAD_GROUP_ID = 33,
    OPERAND_TYPE_INPUT_THREAD_ID_IN_GROUP = 34,
    OPERAND_TYPE_INPUT_COVERAGE_MASK = 35,
    OPERAND_TYPE_INPUT_THREAD_ID_IN_GROUP_FLATTENED = 36,
    OPERAND_TYPE_INPUT_GS_INSTANCE_ID = 37,
};

enum ComponentSelectionMode : uint32_t {
    SELECTION_MODE_MASK = 0,
    SELECTION_MODE_SWIZZLE = 1,
    SELECTION_MODE_SELECT_ONE = 2,
};

// Mask bits as the tokenized format places them.
inline constexpr uint32_t kMaskX = 0x10;
inline constexpr uint32_t kMaskY = 0x20;
inline constexpr uint32_t kMaskZ = 0x40;
inline constexpr uint32_t kMaskW = 0x80;
inline constexpr uint32_t kMaskAll = 0xF0;

enum OperandModifier : uint32_t {
    MODIFIER_NONE = 0,
    MODIFIER_NEG = 1,
    MODIFIER_ABS = 2,
    MODIFIER_ABSNEG = 3,
};

enum IndexRepresentation : uint32_t {
    INDEX_IMMEDIATE32 = 0,
    INDEX_IMMEDIATE64 = 1,
    INDEX_RELATIVE = 2,
    INDEX_IMMEDIATE32_PLUS_RELATIVE = 3,
    INDEX_IMMEDIATE64_PLUS_RELATIVE = 4,
};

inline constexpr bool IsDynamicIndex(uint32_t representation) {
    return representation >= INDEX_RELATIVE && representation <= INDEX_IMMEDIATE64_PLUS_RELATIVE;
}

// Global-flag bits of "dcl_globalFlags", in the order of GlobalFlagNames.
inline constexpr uint32_t kGlobalFlagBits[4] = {0x1000, 0x800, 0x2000, 0x4000};
inline constexpr uint32_t kGlobalFlagDoubles = 0x1000;

// Name tables, indexed by token value. They are constant data: readable from any thread.
extern const char* const OpcodeNames[240];
extern const char* const SystemValueNames[23];
extern const char* const TessellatorDomainNames[4];
extern const char* const TessellatorPartitioningNames[5];
extern const char* const TessellatorOutputPrimitiveNames[5];
extern const char* const GlobalFlagNames[4];
extern const char* const ConstantBufferAccessNames[2];
extern const char* const SamplerModeNames[3];
extern const char* const ResourceDimensionNames[13];
extern const char* const ResourceReturnTypeNames[7];
extern const char* const PrimitiveNames[40];
extern const char* const PrimitiveTopologyNames[14];
extern const char* const InterpolationModeNames[8];

// Mnemonic of an opcode, or null for a number outside 0-239.
const char* OpcodeName(int32_t opcode);

}  // namespace WGFShaderCompiler
