// The row loop of the eight-lane per-pixel loop, compiled for AVX.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/jit/runtime/VdxImageBufferDesc.h"

// Everything defined below may use AVX; the headers above keep their own settings.
// clang ignores the GCC pragma; its attribute form gives every function below the same target.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC target("avx")
#endif

namespace WGFShaderCompiler {
namespace {

// The first n channels (0-4) of a pixel, reading nothing beyond them; the rest zero.
inline __m128 LoadPixel(const float* p, int n) {
    switch (n) {
    case 0: return _mm_setzero_ps();
    case 1: return _mm_load_ss(p);
    case 2: return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    case 3: return _mm_movelh_ps(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))), _mm_load_ss(p + 2));
    default: return _mm_loadu_ps(p);
    }
}

// Writes the first n channels (0-4) of a pixel and nothing else.
inline void StorePixel(float* p, __m128 v, int n) {
    switch (n) {
    case 0: break;
    case 1: _mm_store_ss(p, v); break;
    case 2: _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v)); break;
    case 3:
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v));
        _mm_store_ss(p + 2, _mm_movehl_ps(v, v));
        break;
    default: _mm_storeu_ps(p, v); break;
    }
}

// `count` pixels (1-8), `stride` floats apart, into the lanes of a register: component c of
// lane l at float 8c + l. Lanes at and past `count` read zero.
inline void LoadPixels(float* reg, const float* row, int64_t stride, int channels, int count) {
    __m128 p[8];
    for (int l = 0; l < 8; ++l) p[l] = l < count ? LoadPixel(row + l * stride, channels) : _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(p[0], p[1], p[2], p[3]);
    _MM_TRANSPOSE4_PS(p[4], p[5], p[6], p[7]);
    for (int c = 0; c < 4; ++c) _mm256_storeu_ps(reg + 8 * c, _mm256_set_m128(p[4 + c], p[c]));
}

inline void StorePixels(const float* reg, float* row, int64_t stride, int channels, int count) {
    __m128 p[8];
    for (int c = 0; c < 4; ++c) {
        const __m256 v = _mm256_loadu_ps(reg + 8 * c);
        p[c] = _mm256_castps256_ps128(v);
        p[4 + c] = _mm256_extractf128_ps(v, 1);
    }
    _MM_TRANSPOSE4_PS(p[0], p[1], p[2], p[3]);
    _MM_TRANSPOSE4_PS(p[4], p[5], p[6], p[7]);
    for (int l = 0; l < count; ++l) StorePixel(row + l * stride, p[l], channels);
}

float* Row(const VdxImageBufferDesc& image, int32_t y) {
    return reinterpret_cast<float*>(static_cast<uint8_t*>(image.pixels) + int64_t{y} * image.rowPitch);
}

}  // namespace

void RunPixelRows8(uint8_t* inputRegisters, uint8_t* outputRegisters, void* contextPointer,
                   const VdxPixelRect& rect, const VdxImageBufferDesc& output,
                   const VdxImageBufferDesc& input, ICodeContainer* code, bool hasInput) {
    // The channels read and written per pixel; rows the loop has no path for are skipped.
    const int32_t outChannels = output.channels, inChannels = input.channels;
    int loadChannels = 0, storeChannels = 0;
    if (!hasInput || inChannels == outChannels) {
        if (outChannels < 1 || outChannels > 4) return;
        loadChannels = hasInput ? outChannels : 0;
        storeChannels = outChannels;
    } else {
        loadChannels = inChannels < 0 ? 0 : inChannels > 4 ? 4 : inChannels;
        storeChannels = outChannels < 0 ? 0 : outChannels > 4 ? 4 : outChannels;
    }
    const bool loadInput = hasInput && input.pixels != nullptr;
    const int64_t outStride = outChannels, inStride = inChannels;

    float* position = reinterpret_cast<float*>(inputRegisters);  // input register 0
    float* source = position + 32;                                // input register 1
    const float* result = reinterpret_cast<const float*>(outputRegisters);
    std::memset(position + 16, 0, 16 * sizeof(float));  // z and w

    if (rect.x1 <= rect.x0 || rect.y1 <= rect.y0) return;
    const __m256 lanes = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 scaleX = _mm256_set1_ps(output.pixelWidth);
    const __m256 originX = _mm256_set1_ps(output.originX);
    const __m256 step = _mm256_set1_ps(8.0f * output.pixelWidth);
    const __m256 first = _mm256_mul_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_set1_ps(static_cast<float>(rect.x0)), lanes), originX), scaleX);
    const int64_t end = rect.x0 + ((int64_t{rect.x1} - rect.x0) & ~int64_t{7});

    for (int32_t y = rect.y0; y < rect.y1; ++y) {
        float* outRow = Row(output, y);
        const float* inRow = loadInput ? Row(input, y) : nullptr;
        _mm256_storeu_ps(position + 8, _mm256_set1_ps((static_cast<float>(y) + output.originY) * output.pixelHeight));
        __m256 x = first;
        int64_t column = rect.x0;
        for (; column < end; column += 8) {
            _mm256_storeu_ps(position, x);
            if (loadInput) LoadPixels(source, inRow + column * inStride, inStride, loadChannels, 8);
            code->Execute(contextPointer);
            StorePixels(result, outRow + column * outStride, outStride, storeChannels, 8);
            x = _mm256_add_ps(x, step);
        }
        const int rest = static_cast<int>(rect.x1 - column);
        if (rest > 0) {
            _mm256_storeu_ps(position, x);
            if (loadInput) LoadPixels(source, inRow + column * inStride, inStride, loadChannels, rest);
            code->Execute(contextPointer);
            StorePixels(result, outRow + column * outStride, outStride, storeChannels, rest);
        }
    }
}

}  // namespace WGFShaderCompiler

#if defined(__clang__)
#pragma clang attribute pop
#endif
