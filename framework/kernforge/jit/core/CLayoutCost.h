// A cheap static estimate over a whole instruction list that the layout choice rests on: one
// cost per code layout, a score for eight lanes against four, and the two flags that rule
// layouts out.
#pragma once

#include <cstdint>

#include "framework/kernforge/jit/core/DovrShaderInstruction.h"

namespace WGFShaderCompiler {

class CLayoutCost {
public:
    // Stores the inputs and invalidates everything computed; computes nothing.
    void Init(const DovrShaderInstruction* instructions, uint32_t count, int32_t cpuLevel);
    // The two flags alone, from one pass over the opcodes.
    void ScanFlags();
    // The flags, the three costs and the lane score.
    void Evaluate();

    const DovrShaderInstruction* instructions = nullptr;
    uint32_t count = 0;
    int32_t cpuLevel = 0;
    bool forcesOneLane = false;       // "call", "callc" or an atomic occurs
    bool hasTransposedLoads = false;  // opcode 218 or 237 occurs
    float scalarCost = 0.0f;
    float packedCost = 0.0f;
    float soaCost = 0.0f;
    int32_t laneScore = 0;            // positive: eight lanes expected to beat four
    bool costsValid = false;
    bool flagsValid = false;

    // Opcode classes of the model.
    static bool IsTranscendental(int32_t op);
    static bool IsInteger(int32_t op);
    static bool IsArithmetic(int32_t op);
    static bool ForcesOneLane(int32_t op);
    static bool IsTransposedLoad(int32_t op);
};

}  // namespace WGFShaderCompiler
