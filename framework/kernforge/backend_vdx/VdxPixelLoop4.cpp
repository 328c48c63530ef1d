#include "framework/kernforge/backend_vdx/VdxPixelLoop4.h"

#include <xmmintrin.h>
#include <emmintrin.h>

#include <cstring>
#include <type_traits>

#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/jit/runtime/IShaderContext.h"
#include "framework/kernforge/jit/runtime/VdxFloatStateGuard.h"

namespace Qor::Kernforge {

using WGFShaderCompiler::VdxImageBufferDesc;
using WGFShaderCompiler::VdxPixelRect;

namespace {

// The first n channels (0-4) of a pixel, reading nothing beyond them; the rest zero. Reading
// and writing exactly a pixel's channels keeps the loop inside the row at its last pixel and
// away from the pixels next to the rectangle, which another thread may be computing.
inline __m128 loadPixel(const float* p, int n) {
    switch (n) {
    case 0: return _mm_setzero_ps();
    case 1: return _mm_load_ss(p);
    case 2: return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    case 3:
        return _mm_movelh_ps(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))), _mm_load_ss(p + 2));
    default: return _mm_loadu_ps(p);
    }
}

inline void storePixel(float* p, __m128 v, int n) {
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

inline uint8_t* rowOf(const VdxImageBufferDesc& image, int32_t y) {
    // 64-bit: a row offset past 2 GiB must not wrap.
    return static_cast<uint8_t*>(image.pixels) + int64_t{y} * image.rowPitch;
}

// `count` pixels (1-4), `pixelSize` bytes apart, transposed into a register: component c of
// lane l at float 4c + l. Lanes from `count` on read zero.
inline void loadPixels(float* reg, const uint8_t* first, int64_t pixelSize, int channels, int count) {
    __m128 p[4];
    for (int l = 0; l < 4; ++l)
        p[l] = l < count ? loadPixel(reinterpret_cast<const float*>(first + l * pixelSize), channels) : _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(p[0], p[1], p[2], p[3]);
    for (int c = 0; c < 4; ++c) _mm_store_ps(reg + 4 * c, p[c]);
}

inline void storePixels(const float* reg, uint8_t* first, int64_t pixelSize, int channels, int count) {
    __m128 p[4];
    for (int c = 0; c < 4; ++c) p[c] = _mm_load_ps(reg + 4 * c);
    _MM_TRANSPOSE4_PS(p[0], p[1], p[2], p[3]);
    for (int l = 0; l < count; ++l) storePixel(reinterpret_cast<float*>(first + l * pixelSize), p[l], channels);
}

// Four four-channel pixels, in full, into the register.
inline void loadFourPixels(float* reg, const uint8_t* first, int64_t pixelSize) {
    __m128 p0 = _mm_loadu_ps(reinterpret_cast<const float*>(first));
    __m128 p1 = _mm_loadu_ps(reinterpret_cast<const float*>(first + pixelSize));
    __m128 p2 = _mm_loadu_ps(reinterpret_cast<const float*>(first + 2 * pixelSize));
    __m128 p3 = _mm_loadu_ps(reinterpret_cast<const float*>(first + 3 * pixelSize));
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    _mm_store_ps(reg, p0);
    _mm_store_ps(reg + 4, p1);
    _mm_store_ps(reg + 8, p2);
    _mm_store_ps(reg + 12, p3);
}

// Four four-channel pixels from the register, in full.
inline void storeFourPixels(const float* reg, uint8_t* first, int64_t pixelSize) {
    __m128 p0 = _mm_load_ps(reg), p1 = _mm_load_ps(reg + 4), p2 = _mm_load_ps(reg + 8), p3 = _mm_load_ps(reg + 12);
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    _mm_storeu_ps(reinterpret_cast<float*>(first), p0);
    _mm_storeu_ps(reinterpret_cast<float*>(first + pixelSize), p1);
    _mm_storeu_ps(reinterpret_cast<float*>(first + 2 * pixelSize), p2);
    _mm_storeu_ps(reinterpret_cast<float*>(first + 3 * pixelSize), p3);
}

inline int clampChannels(int32_t n) { return n < 0 ? 0 : n > 4 ? 4 : n; }

}  // namespace

int32_t executePixels4(WGFShaderCompiler::IShaderContext* context, float* inputRegisters, float* outputRegisters,
                       const VdxPixelRect& rect, const VdxImageBufferDesc& output, const VdxImageBufferDesc& input,
                       WGFShaderCompiler::ICodeContainer* code, bool pointwise) {
    WGFShaderCompiler::VdxFloatStateGuard guard;
    int32_t status = 0;
    context->SetExceptionFlagAddress(reinterpret_cast<uint32_t*>(&status));
    void* state = context->GetContextPointer(0);

    float* position = inputRegisters;    // input register 0
    float* source = inputRegisters + 16;  // input register 1
    std::memset(position + 8, 0, 8 * sizeof(float));  // z and w of every lane

    // The channels read and written per pixel. With equal channel counts (or no input) only
    // 1 to 4 channels have a path; other rows are not computed.
    const int32_t outChannels = output.channels, inChannels = input.channels;
    int loadChannels = 0, storeChannels = 0;
    if (!pointwise || inChannels == outChannels) {
        if (outChannels < 1 || outChannels > 4) return status;
        loadChannels = pointwise ? outChannels : 0;
        storeChannels = outChannels;
    } else {
        loadChannels = clampChannels(inChannels);
        storeChannels = clampChannels(outChannels);
    }
    const bool loadInput = pointwise && input.pixels != nullptr;
    const int64_t outPixelSize = output.pixelSize, inPixelSize = input.pixelSize;
    if (rect.x1 <= rect.x0 || rect.y1 <= rect.y0) return status;

    // The compiled function itself, called without the container's checks once they passed
    // here (a container of another kind runs through Execute).
    auto* container = dynamic_cast<WGFShaderCompiler::CCodeContainer*>(code);
    const WGFShaderCompiler::ShaderEntryPoint entry = container != nullptr ? container->GetEntryPoint() : nullptr;
    auto run = [&] {
        if (entry != nullptr) entry(state);
        else code->Execute(state);
    };

    const __m128 lanes = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
    const __m128 scaleX = _mm_set1_ps(output.pixelWidth);
    const __m128 first = _mm_mul_ps(
        _mm_add_ps(_mm_add_ps(_mm_set1_ps(static_cast<float>(rect.x0)), lanes), _mm_set1_ps(output.originX)), scaleX);
    const __m128 step = _mm_set1_ps(4.0f * output.pixelWidth);

    // The row loop with the channel counts fixed at compile time for the common four-channel
    // images (the per-lane channel switches then fold away), and the general one for the rest.
    auto rows = [&](auto loadN, auto storeN) {
        constexpr int kLoad = decltype(loadN)::value, kStore = decltype(storeN)::value;
        const int load = kLoad >= 0 ? kLoad : loadChannels;
        const int store = kStore >= 0 ? kStore : storeChannels;
        const int64_t x0 = rect.x0, x1 = rect.x1;
        for (int32_t y = rect.y0; y < rect.y1; ++y) {
            uint8_t* outRow = rowOf(output, y);
            const uint8_t* inRow = loadInput ? rowOf(input, y) : nullptr;
            _mm_store_ps(position + 4, _mm_set1_ps((static_cast<float>(y) + output.originY) * output.pixelHeight));
            __m128 x = first;
            int64_t column = x0;
            // Whole groups of four, then the last pixels of the row.
            for (; x1 - column >= 4; column += 4) {
                _mm_store_ps(position, x);
                if (loadInput) {
                    if constexpr (kLoad == 4)
                        loadFourPixels(source, inRow + column * inPixelSize, inPixelSize);
                    else
                        loadPixels(source, inRow + column * inPixelSize, inPixelSize, load, 4);
                }
                run();
                x = _mm_add_ps(x, step);
                if constexpr (kStore == 4)
                    storeFourPixels(outputRegisters, outRow + column * outPixelSize, outPixelSize);
                else
                    storePixels(outputRegisters, outRow + column * outPixelSize, outPixelSize, store, 4);
            }
            if (column < x1) {
                const int count = static_cast<int>(x1 - column);
                _mm_store_ps(position, x);
                if (loadInput) loadPixels(source, inRow + column * inPixelSize, inPixelSize, load, count);
                run();
                storePixels(outputRegisters, outRow + column * outPixelSize, outPixelSize, store, count);
            }
        }
    };
    using Four = std::integral_constant<int, 4>;
    using Any = std::integral_constant<int, -1>;
    if (storeChannels == 4 && (loadChannels == 4 || !loadInput))
        rows(Four{}, Four{});
    else
        rows(Any{}, Any{});
    return status;
}

}  // namespace Qor::Kernforge
