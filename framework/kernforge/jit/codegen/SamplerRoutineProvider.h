// The sampler-routine provider: an object that the client of the JIT hands to the compiler and
// the code generators keep (their `samplerRoutineProvider`). Without one, sample and gather nodes
// do not compile. The system has no implementation of it; a client that brings sampler objects
// with routine tables of their own implements it.
#pragma once

#include <cstdint>

namespace WGFShaderCompiler {

class ISamplerRoutineProvider {
public:
    // Byte offset, in the routine table of the sampler object that slot 9 points at, of the
    // routine for a routine kind (1 sample, 2 sample_c, 3 sample_l, 5 sample_d, 6 sample_c_lz,
    // 7-10 the gathers), the node's provider literal, the lane count and whether the level of
    // detail is the constant 0.
    virtual uint32_t GetRoutineOffset(int32_t routineKind, uint32_t literal, uint32_t laneCount,
                                      bool zeroLevelOfDetail) = 0;
    // Byte offset added to the sampler pointer that the resource's sampling routines receive.
    virtual uint32_t GetSamplerDataOffset() = 0;

protected:
    ~ISamplerRoutineProvider() = default;
};

}  // namespace WGFShaderCompiler
