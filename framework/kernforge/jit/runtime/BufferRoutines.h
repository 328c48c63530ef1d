// The routines through which generated code reads and writes raw and structured buffers, and
// the two call adapters with which the constant folder runs vector-math routines.
//
// A buffer routine receives the address of a VdxResourceDesc whose BufferView it reads (null:
// no buffer). Every lane and every component is tested against the buffer: an access outside
// it, not 4-byte aligned, or of a missing buffer reads 0 and writes nothing.
//
// Blocks: values are 4*W words, component c of lane l at word c*W + l; offsets are W signed
// byte offsets, indices W unsigned structure indices (one word each at width 1); the component
// mask is one word (bits 0-3 for x-w); the lane mask is W words, a lane taking part when bit 0
// of its word is set.
#pragma once

#include <xmmintrin.h>

#include <cstdint>

namespace WGFShaderCompiler {

struct VdxResourceDesc;

#define KF_MS __attribute__((ms_abi))

// Widths 4 and 8: each lane's offset is tested as a signed value; a component out of range in
// one lane reads 0 in that lane only.
KF_MS void LoadStructuredBuffer4(uint32_t* values, const int32_t* offsets, const uint32_t* indices,
                                 const uint32_t* mask, const VdxResourceDesc* view);
KF_MS void LoadRawBuffer4(uint32_t* values, const int32_t* offsets, const uint32_t* mask,
                          const VdxResourceDesc* view);
KF_MS void StoreStructuredBuffer4(const uint32_t* values, const int32_t* offsets, const uint32_t* indices,
                                  const uint32_t* mask, const VdxResourceDesc* view);
KF_MS void StoreStructuredBufferMasked4(const uint32_t* values, const int32_t* offsets,
                                        const uint32_t* indices, const uint32_t* mask,
                                        const uint32_t* laneMask, const VdxResourceDesc* view);
KF_MS void StoreRawBuffer4(const uint32_t* values, const int32_t* offsets, const uint32_t* mask,
                           const VdxResourceDesc* view);
KF_MS void StoreRawBufferMasked4(const uint32_t* values, const int32_t* offsets, const uint32_t* mask,
                                 const uint32_t* laneMask, const VdxResourceDesc* view);
KF_MS void LoadStructuredBuffer8(uint32_t* values, const int32_t* offsets, const uint32_t* indices,
                                 const uint32_t* mask, const VdxResourceDesc* view);
KF_MS void LoadRawBuffer8(uint32_t* values, const int32_t* offsets, const uint32_t* mask,
                          const VdxResourceDesc* view);
KF_MS void StoreStructuredBuffer8(const uint32_t* values, const int32_t* offsets, const uint32_t* indices,
                                  const uint32_t* mask, const VdxResourceDesc* view);
KF_MS void StoreStructuredBufferMasked8(const uint32_t* values, const int32_t* offsets,
                                        const uint32_t* indices, const uint32_t* mask,
                                        const uint32_t* laneMask, const VdxResourceDesc* view);
KF_MS void StoreRawBuffer8(const uint32_t* values, const int32_t* offsets, const uint32_t* mask,
                           const VdxResourceDesc* view);
KF_MS void StoreRawBufferMasked8(const uint32_t* values, const int32_t* offsets, const uint32_t* mask,
                                 const uint32_t* laneMask, const VdxResourceDesc* view);
// Width 1: the offset is unsigned; an unaligned offset or an index past the buffer fails the
// whole access (a load then zeroes all four words, masked or not).
KF_MS void LoadStructuredBuffer1(uint32_t* values, const uint32_t* offset, const uint32_t* index,
                                 const uint32_t* mask, const VdxResourceDesc* view);
KF_MS void LoadRawBuffer1(uint32_t* values, const uint32_t* offset, const uint32_t* mask,
                          const VdxResourceDesc* view);
KF_MS void StoreStructuredBuffer1(const uint32_t* values, const uint32_t* offset, const uint32_t* index,
                                  const uint32_t* mask, const VdxResourceDesc* view);
KF_MS void StoreRawBuffer1(const uint32_t* values, const uint32_t* offset, const uint32_t* mask,
                           const VdxResourceDesc* view);

#undef KF_MS

// A vector-math routine of the runtime-call convention: operands in xmm0 (and xmm1), result in
// xmm0, called with a 16-byte aligned stack and the 32-byte area above it; it may change the
// volatile registers of that convention.
using VectorRoutine = const void*;

// Runs `routine` on the 16 bytes at `a` (and `b`) and returns its result. The caller's xmm1 is
// as it was after CallVectorRoutine2.
__m128 CallVectorRoutine1(const void* a, VectorRoutine routine);
__m128 CallVectorRoutine2(const void* a, const void* b, VectorRoutine routine);

}  // namespace WGFShaderCompiler
