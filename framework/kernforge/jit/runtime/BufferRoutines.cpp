#include "framework/kernforge/jit/runtime/BufferRoutines.h"

#include <cstring>

#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"

namespace WGFShaderCompiler {
namespace {

inline uint32_t ReadWord(const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

inline void WriteWord(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }

// Widths 4 and 8. The bounds arithmetic is 64-bit, so a limit read as a negative 32-bit value
// admits no lane.
template <uint32_t W, bool Structured, bool Load, bool LaneMasked>
inline void Access(uint32_t* loadValues, const uint32_t* storeValues, const int32_t* offsets,
                   const uint32_t* indices, const uint32_t* mask, const uint32_t* laneMask,
                   const VdxResourceDesc* record) {
    const BufferView* v = ViewOf(record);
    if (v == nullptr) {
        if constexpr (Load) std::memset(loadValues, 0, 16 * W);
        return;
    }
    const int64_t limit = static_cast<int32_t>(Structured ? v->Stride : v->ElementCount);
    const uint32_t components = *mask;
    uint8_t* const data = static_cast<uint8_t*>(v->Data);
    for (uint32_t c = 0; c < 4; ++c) {
        if (!((components >> c) & 1)) continue;
        if constexpr (Load)
            for (uint32_t l = 0; l < W; ++l) loadValues[c * W + l] = 0;
        for (uint32_t l = 0; l < W; ++l) {
            if constexpr (LaneMasked)
                if (!(laneMask[l] & 1)) continue;
            const int64_t o = offsets[l];
            if (o < 0 || o > limit - 4 * int64_t{c + 1} || (o & 3) != 0) continue;
            uint64_t base = 0;
            if constexpr (Structured) {
                if (indices[l] >= v->ElementCount) continue;
                base = uint32_t(indices[l] * v->Stride);  // a 32-bit product
            }
            uint8_t* at = data + base + o + 4 * c;
            if constexpr (Load)
                loadValues[c * W + l] = ReadWord(at);
            else
                WriteWord(at, storeValues[c * W + l]);
        }
    }
}

// Width 1: the offset is unsigned and each component's position wraps modulo 2^32.
template <bool Structured, bool Load>
inline void Access1(uint32_t* loadValues, const uint32_t* storeValues, uint32_t offset, uint32_t index,
                    const uint32_t* mask, const VdxResourceDesc* record) {
    const BufferView* v = ViewOf(record);
    if (v == nullptr || (offset & 3) != 0 || (Structured && index >= v->ElementCount)) {
        if constexpr (Load) std::memset(loadValues, 0, 16);
        return;
    }
    const uint64_t limit = Structured ? v->Stride : v->ElementCount;
    const uint64_t base = Structured ? uint32_t(index * v->Stride) : 0;
    uint8_t* const data = static_cast<uint8_t*>(v->Data);
    const uint32_t components = *mask;
    for (uint32_t c = 0; c < 4; ++c) {
        if (!((components >> c) & 1)) continue;
        const uint32_t p = offset + 4 * c;
        const bool inside = uint64_t{p} + 4 <= limit;
        if constexpr (Load)
            loadValues[c] = inside ? ReadWord(data + base + p) : 0;
        else if (inside)
            WriteWord(data + base + p, storeValues[c]);
    }
}

}  // namespace

#define KF_MS __attribute__((ms_abi))
#define KF_WIDE(W)                                                                                          \
    KF_MS void LoadStructuredBuffer##W(uint32_t* values, const int32_t* offsets, const uint32_t* indices,  \
                                       const uint32_t* mask, const VdxResourceDesc* view) {                \
        Access<W, true, true, false>(values, nullptr, offsets, indices, mask, nullptr, view);               \
    }                                                                                                       \
    KF_MS void LoadRawBuffer##W(uint32_t* values, const int32_t* offsets, const uint32_t* mask,            \
                                const VdxResourceDesc* view) {                                              \
        Access<W, false, true, false>(values, nullptr, offsets, nullptr, mask, nullptr, view);              \
    }                                                                                                       \
    KF_MS void StoreStructuredBuffer##W(const uint32_t* values, const int32_t* offsets,                    \
                                        const uint32_t* indices, const uint32_t* mask,                      \
                                        const VdxResourceDesc* view) {                                      \
        Access<W, true, false, false>(nullptr, values, offsets, indices, mask, nullptr, view);              \
    }                                                                                                       \
    KF_MS void StoreStructuredBufferMasked##W(const uint32_t* values, const int32_t* offsets,              \
                                              const uint32_t* indices, const uint32_t* mask,                \
                                              const uint32_t* laneMask, const VdxResourceDesc* view) {      \
        Access<W, true, false, true>(nullptr, values, offsets, indices, mask, laneMask, view);              \
    }                                                                                                       \
    KF_MS void StoreRawBuffer##W(const uint32_t* values, const int32_t* offsets, const uint32_t* mask,     \
                                 const VdxResourceDesc* view) {                                             \
        Access<W, false, false, false>(nullptr, values, offsets, nullptr, mask, nullptr, view);             \
    }                                                                                                       \
    KF_MS void StoreRawBufferMasked##W(const uint32_t* values, const int32_t* offsets, const uint32_t* mask, \
                                       const uint32_t* laneMask, const VdxResourceDesc* view) {             \
        Access<W, false, false, true>(nullptr, values, offsets, nullptr, mask, laneMask, view);             \
    }

KF_WIDE(4)
KF_WIDE(8)
#undef KF_WIDE

KF_MS void LoadStructuredBuffer1(uint32_t* values, const uint32_t* offset, const uint32_t* index,
                                 const uint32_t* mask, const VdxResourceDesc* view) {
    Access1<true, true>(values, nullptr, *offset, *index, mask, view);
}

KF_MS void LoadRawBuffer1(uint32_t* values, const uint32_t* offset, const uint32_t* mask,
                          const VdxResourceDesc* view) {
    Access1<false, true>(values, nullptr, *offset, 0, mask, view);
}

KF_MS void StoreStructuredBuffer1(const uint32_t* values, const uint32_t* offset, const uint32_t* index,
                                  const uint32_t* mask, const VdxResourceDesc* view) {
    Access1<true, false>(nullptr, values, *offset, *index, mask, view);
}

KF_MS void StoreRawBuffer1(const uint32_t* values, const uint32_t* offset, const uint32_t* mask,
                           const VdxResourceDesc* view) {
    Access1<false, false>(nullptr, values, *offset, 0, mask, view);
}
#undef KF_MS

// The adapters are written in assembly: they must call the routine with a 16-byte aligned stack
// and the 32-byte area the routine may use, without touching the caller's red zone. Every
// register a routine of the runtime-call convention may change (rax, rcx, rdx, rsi, rdi,
// r8-r11, xmm0-xmm15) is one that the caller of a System V function does not expect kept, and
// the adapters keep rbx, rbp, rsp and r12-r15 themselves; CallVectorRoutine2 also restores the
// caller's xmm1.
extern "C" __m128 KfCallVectorRoutine1(const void* a, const void* routine);
extern "C" __m128 KfCallVectorRoutine2(const void* a, const void* b, const void* routine);

asm(R"(
    .text
    .p2align 4
    .globl KfCallVectorRoutine1
    .hidden KfCallVectorRoutine1
    .type KfCallVectorRoutine1, @function
KfCallVectorRoutine1:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    andq $-16, %rsp
    subq $32, %rsp
    movups (%rdi), %xmm0
    callq *%rsi
    movq %rbp, %rsp
    popq %rbp
    .cfi_def_cfa %rsp, 8
    retq
    .cfi_endproc
    .size KfCallVectorRoutine1, .-KfCallVectorRoutine1

    .p2align 4
    .globl KfCallVectorRoutine2
    .hidden KfCallVectorRoutine2
    .type KfCallVectorRoutine2, @function
KfCallVectorRoutine2:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    subq $16, %rsp
    movups %xmm1, -16(%rbp)
    andq $-16, %rsp
    subq $32, %rsp
    movups (%rdi), %xmm0
    movups (%rsi), %xmm1
    callq *%rdx
    movups -16(%rbp), %xmm1
    movq %rbp, %rsp
    popq %rbp
    .cfi_def_cfa %rsp, 8
    retq
    .cfi_endproc
    .size KfCallVectorRoutine2, .-KfCallVectorRoutine2
)");

__m128 CallVectorRoutine1(const void* a, VectorRoutine routine) { return KfCallVectorRoutine1(a, routine); }

__m128 CallVectorRoutine2(const void* a, const void* b, VectorRoutine routine) {
    return KfCallVectorRoutine2(a, b, routine);
}

}  // namespace WGFShaderCompiler
