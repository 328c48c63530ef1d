/*
 * Builds two deterministic tables from a seed. The byte table hashes each index on its own, while
 * the gradient table draws from one running state, so its entries depend on the order of the
 * draws.
 */
#include "framework/sievelet/filters/PerlinLookupTables.h"

#include <cmath>

namespace Qor {

uint32_t perlinMix(uint32_t x) {
    x = (x ^ (x >> 22)) * 17u;
    x = x ^ (x >> 9);
    x = x * 1025u;
    x = x ^ (x >> 2);
    x = x * 129u;
    x = x ^ (x >> 12);
    return x;
}

std::array<uint8_t, kPerlinTableSize> perlinRandomTable(uint32_t seed) {
    std::array<uint8_t, kPerlinTableSize> table{};
    for (uint32_t i = 0; i < kPerlinTableSize; ++i) {
        const uint32_t a = 0x221BC8B1u + i * 0x15D289B1u;
        // The seed enters between two mixings, so the second one spreads a changed seed bit.
        uint32_t h = perlinMix(a) ^ seed;
        h = h * 1103515245u + 12345u;
        h = h ^ 0x3FC3F197u;
        h = h - 0x543210FFu;
        h = h * 0x15D289B1u;
        h = perlinMix(h);
        // The top 16 bits are scaled, not masked: 65535 * 255 >> 16 is 254, the largest byte
        // possible.
        table[i] = static_cast<uint8_t>(((h >> 16) * 255u) >> 16);
    }
    return table;
}

std::array<float, 3> perlinNormalised(float x, float y, float z) {
    const float length = std::sqrt(x * x + y * y + z * z);
    if (length == 0.0f) return {0.0f, 0.0f, 0.0f};
    return {x / length, y / length, z / length};
}

std::array<float, 3 * kPerlinTableSize> perlinGradientTable(uint32_t seed) {
    std::array<float, 3 * kPerlinTableSize> table{};
    uint32_t state = seed;
    auto draw = [&state] {
        state = state * 1103515245u + 12345u;
        const uint32_t r = (state >> 16) & 0x7FFFu;
        // r = 0 gives -1, 16384 gives 0 and 32767 just under 1.
        return float(r) * (1.0f / 16384.0f) - 1.0f;
    };
    for (std::size_t i = 0; i < kPerlinTableSize; ++i) {
        // The declarators are evaluated left to right, which fixes the draws as x, y, z.
        const float x = draw(), y = draw(), z = draw();
        const std::array<float, 3> g = perlinNormalised(x, y, z);
        table[3 * i] = g[0];
        table[3 * i + 1] = g[1];
        table[3 * i + 2] = g[2];
    }
    return table;
}

}  // namespace Qor
