// The lookup tables of the Perlin noise filter, made from its "seed": 1024 random bytes (0 to
// 254, from a 32-bit integer hash of the index and the seed) and 1024 unit gradients (three
// successive draws of a linear congruential generator started at the seed, each mapped to
// [-1, 1) and the triple normalised). All arithmetic is 32-bit unsigned and wraps.
#pragma once

#include <array>
#include <cstdint>

namespace Qor {

constexpr std::size_t kPerlinTableSize = 1024;

// The integer mixing step of the random table.
uint32_t perlinMix(uint32_t x);

// Byte i = ((h >> 16) x 255) >> 16 of the hash h of i and the seed.
std::array<uint8_t, kPerlinTableSize> perlinRandomTable(uint32_t seed);

// (x, y, z) divided by its length; the zero vector stays the zero vector.
std::array<float, 3> perlinNormalised(float x, float y, float z);

// Gradient i as x, y, z (entries 3i, 3i + 1, 3i + 2). Three draws that are all 16384 give the
// zero vector, which stays the zero vector (a division by its length would give NaNs).
std::array<float, 3 * kPerlinTableSize> perlinGradientTable(uint32_t seed);

}  // namespace Qor
