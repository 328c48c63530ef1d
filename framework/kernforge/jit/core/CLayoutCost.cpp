#include "framework/kernforge/jit/core/CLayoutCost.h"

#include <cmath>

namespace WGFShaderCompiler {
namespace {

// Per-opcode extra cost: Scalar, Packed, SOA at SSE2, then the same at SSE4.1 and AVX. The
// first row with the opcode is taken; the terminator row only ends the search.
struct CostRow {
    int32_t opcode;
    float sse2[3];
    float sse4[3];
};

constexpr CostRow kCostTable[] = {
    {38, {0, 0.8f, 0.9f}, {0, 0, 0}},       // imul
    {80, {0, 0.8f, 0.9f}, {0, 0.8f, 0.9f}}, // udiv
    {209, {0, 0.8f, 0.9f}, {0, 0.8f, 0.9f}},// idiv
    {35, {0, 0.8f, 0.9f}, {0, 0.8f, 0.9f}}, // imad
    {45, {0, 0, 2}, {0, 0, 2}},             // ld
    {46, {0, 0, 2}, {0, 0, 2}},             // ld2dms
    {69, {0, 0, 5}, {0, 0, 5}},             // sample
    {70, {0, 0, 5}, {0, 0, 5}},             // sample_c
    {71, {0, 0, 5}, {0, 0, 5}},             // sample_c_lz
    {72, {0, 0, 3}, {0, 0, 3}},             // sample_l
    {73, {0, 0, 5}, {0, 0, 5}},             // sample_d
    {74, {0, 0, 5}, {0, 0, 5}},             // sample_b
    {41, {0, 0, 0.2f}, {0, 0, 0.2f}},       // ishl
    {42, {0, 0, 0.2f}, {0, 0, 0.2f}},       // ishr
    {87, {0, 0, 0.2f}, {0, 0, 0.2f}},       // ushr
    {15, {0, 0.1f, 0}, {0, 0.1f, 0}},       // dp2
    {16, {0, 0.2f, 0}, {0, 0.2f, 0}},       // dp3
    {17, {0, 0.3f, 0}, {0, 0, 0}},          // dp4
    {31, {0, 0, 0.5f}, {0, 0, 0.5f}},       // if
    {18, {0, 0, 0.5f}, {0, 0, 0.5f}},       // else
    {48, {0, 0.5f, 0.5f}, {0, 0.5f, 0.5f}}, // loop
    {3, {0, 0, 0.5f}, {0, 0, 0.5f}},        // breakc
    {2, {0, 0, 0.5f}, {0, 0, 0.5f}},        // break
    {8, {0, 0, 0.5f}, {0, 0, 0.5f}},        // continuec
    {7, {0, 0, 0.5f}, {0, 0, 0.5f}},        // continue
    {78, {0, 0, 0.5f}, {0, 0, 0.5f}},       // switch
    {6, {0, 0, 0.5f}, {0, 0, 0.5f}},        // case
    {63, {0, 0, 0.5f}, {0, 0, 0.5f}},       // retc
    {62, {0, 0, 0.5f}, {0, 0, 0.5f}},       // ret
    {239, {0, 0, 0}, {0, 0, 0}},            // terminator
};

const CostRow* FindRow(int32_t opcode) {
    for (const CostRow& row : kCostTable) {
        if (row.opcode == 239) return nullptr;
        if (row.opcode == opcode) return &row;
    }
    return nullptr;
}

bool InRange(int32_t op, int32_t lo, int32_t hi) { return op >= lo && op <= hi; }

}  // namespace

bool CLayoutCost::IsTranscendental(int32_t op) { return op == 25 || op == 47 || op == 79; }

bool CLayoutCost::IsInteger(int32_t op) {
    return op == 28 || op == 30 || InRange(op, 32, 43) || op == 55 || InRange(op, 80, 88) ||
           op == 209;
}

bool CLayoutCost::IsArithmetic(int32_t op) {
    return op == 0 || op == 1 || InRange(op, 14, 17) || InRange(op, 24, 30) ||
           InRange(op, 32, 43) || op == 47 || InRange(op, 49, 52) || InRange(op, 55, 60) ||
           InRange(op, 64, 68) || op == 77 || InRange(op, 79, 89) || InRange(op, 193, 204) ||
           InRange(op, 209, 215) || InRange(op, 219, 236);
}

bool CLayoutCost::ForcesOneLane(int32_t op) { return op == 4 || op == 5 || InRange(op, 171, 191); }

bool CLayoutCost::IsTransposedLoad(int32_t op) { return op == 218 || op == 237; }

void CLayoutCost::Init(const DovrShaderInstruction* list, uint32_t n, int32_t level) {
    instructions = list;
    count = n;
    cpuLevel = level;
    costsValid = false;
    flagsValid = false;
}

void CLayoutCost::ScanFlags() {
    forcesOneLane = false;
    hasTransposedLoads = false;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t op = instructions[i].opcode;
        if (ForcesOneLane(op)) forcesOneLane = true;
        if (IsTransposedLoad(op)) hasTransposedLoads = true;
    }
    flagsValid = true;
}

void CLayoutCost::Evaluate() {
    laneScore = 0;
    forcesOneLane = false;
    hasTransposedLoads = false;
    const float n = static_cast<float>(count);
    float scalar = (0.31f * n) + 0.3f;
    float packed = 0.16f * n;
    float soa = ((0.1f * n) - 0.5f) + 0.85f;

    for (uint32_t i = 0; i < count; ++i) {
        const CostRow* row = FindRow(instructions[i].opcode);
        if (row == nullptr) continue;
        const float* g = cpuLevel == 1 ? row->sse2 : row->sse4;
        scalar += g[0];
        packed += g[1];
        soa += g[2];
    }

    uint32_t t = 0, integer = 0, arithmetic = 0, p = 0, d = 0, w = 0, ko = 0, kr = 0;
    uint32_t s[4] = {0, 0, 0, 0};
    bool expSeen = false;
    for (uint32_t i = 0; i < count; ++i) {
        const DovrShaderInstruction& ins = instructions[i];
        const int32_t op = ins.opcode;
        if (IsTranscendental(op)) ++t;
        if (IsInteger(op)) ++integer;
        if (IsArithmetic(op)) ++arithmetic;
        if (op == 25) expSeen = true;
        if (ForcesOneLane(op)) forcesOneLane = true;
        if (IsTransposedLoad(op)) hasTransposedLoads = true;

        const uint32_t operands = ins.operandCount < 6 ? ins.operandCount : 6;
        for (uint32_t k = 0; k < operands; ++k) {
            const ShaderOperand& o = ins.operands[k];
            ++p;
            const bool firstRelative = o.indexRepresentation[0] == INDEX_RELATIVE ||
                                       o.indexRepresentation[0] == INDEX_IMMEDIATE32_PLUS_RELATIVE;
            const bool secondRelative = o.indexRepresentation[1] == INDEX_RELATIVE ||
                                        o.indexRepresentation[1] == INDEX_IMMEDIATE32_PLUS_RELATIVE;
            if ((o.type == OPERAND_TYPE_OUTPUT && firstRelative) ||
                ((o.type == OPERAND_TYPE_INDEXABLE_TEMP || o.type == OPERAND_TYPE_CONSTANT_BUFFER) &&
                 secondRelative))
                ++d;
            switch (o.selectionMode) {
                case SELECTION_MODE_SELECT_ONE:
                    if (o.selectedComponent < 4) ++s[o.selectedComponent];
                    break;
                case SELECTION_MODE_SWIZZLE:
                    if (o.swizzle[0] != 0 || o.swizzle[1] != 1 || o.swizzle[2] != 2 ||
                        o.swizzle[3] != 3)
                        ++w;
                    break;
                case SELECTION_MODE_MASK:
                    if (o.mask != kMaskAll) {
                        if (o.type == OPERAND_TYPE_OUTPUT) ++ko;
                        else ++kr;
                    }
                    break;
                default:
                    break;
            }
        }
    }

    const float m = count <= 1 ? 1.0f : n;
    const float pf = p == 0 ? 1.0f : static_cast<float>(p);
    const float af = arithmetic == 0 ? 1.0f : static_cast<float>(arithmetic);

    scalarCost = scalar / m;
    soaCost = soa / m + (static_cast<float>(d) / pf) * 1.0f;
    float swizzleCost = (static_cast<float>(w) / pf) * 0.1f;
    swizzleCost += (static_cast<float>(ko) / pf) * 0.05f;
    swizzleCost += (static_cast<float>(kr) / pf) * 0.1f;
    swizzleCost += (static_cast<float>(s[0]) / pf) * 0.05f;
    swizzleCost += (static_cast<float>(s[1]) / pf) * 0.2f;
    swizzleCost += (static_cast<float>(s[2]) / pf) * 0.2f;
    swizzleCost += (static_cast<float>(s[3]) / pf) * 0.2f;
    packedCost = packed / m + swizzleCost;

    if (expSeen) {
        laneScore = -1;
    } else {
        const float score = (static_cast<float>(integer) / af) * -0.6f +
                            (static_cast<float>(t) / af) * -2.0f +
                            (static_cast<float>(arithmetic - integer) / m) * 1.0f;
        laneScore = static_cast<int32_t>(std::trunc(score * 1000.0f));
    }
    costsValid = true;
    flagsValid = true;
}

}  // namespace WGFShaderCompiler
