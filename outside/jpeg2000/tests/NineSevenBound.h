// How far a decoded 9/7 picture may be from the exact transform of its source, computed from
// the kernel's basis functions with a lifting synthesis written here (apart from the decoder):
// the expected-value side of the tests of the decoder and of the kit's engine on it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace j2k_test {

int64_t CeilDiv(int64_t a, int64_t b);

// One level of 9/7-style lifting synthesis in double precision of the interleaved samples x at
// coordinates i0, i0 + 1, ... (even ones low-pass), whole-sample symmetric at the ends.
void SynthesisAt(std::vector<double>& x, int64_t i0, const std::vector<double>& steps, double k);

// The L2 norm of a one-dimensional 9/7 basis function of level l (low-pass or high-pass) away
// from the ends of the line. The default quantisation step of a band is the reciprocal of the
// product of its two.
double InteriorNorm(uint32_t l, bool high);

// The most a decoded sample (x, y) of a w × h picture (tiles of tileWidth × tileHeight, 0: one
// tile) decoded `reduce` levels down can be off the exact transform of its source when every
// coefficient of level l and orientation (high along x, high along y) is off by at most
// weight(l, highX, highY): the sum over the bands of the weight times the sum of the magnitudes
// of their basis functions there. One value per sample of the reduced picture, row by row.
std::vector<double> ErrorBound(uint32_t w, uint32_t h, uint32_t tileWidth, uint32_t tileHeight,
                               uint32_t levels, uint32_t reduce,
                               const std::function<double(uint32_t, bool, bool)>& weight);

// The bound for a 9/7 stream coded with the default steps to its last bit-plane and rounded to
// integer samples: each coefficient is off by less than one step (a whole step inside the dead
// zone, half a step elsewhere), the rounding adds half a code. A few codes.
std::vector<double> QuantisationBound(uint32_t w, uint32_t h, uint32_t tileWidth, uint32_t tileHeight,
                                      uint32_t levels, uint32_t reduce = 0);

}  // namespace j2k_test
