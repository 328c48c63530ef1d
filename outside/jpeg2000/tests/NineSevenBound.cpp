#include "outside/jpeg2000/tests/NineSevenBound.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace j2k_test {

int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// One level of lifting synthesis in double precision, written here apart from the decoder: the
// interleaved samples x sit at coordinates i0, i0 + 1, ... (even ones low-pass); the
// neighbours past the ends are mirrored (whole-sample symmetric). A lone sample at an odd
// coordinate is halved, a lone even one kept.
void SynthesisAt(std::vector<double>& x, int64_t i0, const std::vector<double>& steps, double k) {
    const long n = static_cast<long>(x.size());
    if (n < 2) {
        if (n == 1 && (i0 & 1)) x[0] /= 2;
        return;
    }
    auto mirror = [n](long i) {
        const long period = 2 * (n - 1);
        i = ((i % period) + period) % period;
        return i >= n ? period - i : i;
    };
    for (long i = 0; i < n; ++i) x[size_t(i)] *= ((i0 + i) & 1) ? 1.0 / k : k;
    for (size_t s = 0; s < steps.size(); ++s)
        for (long i = 0; i < n; ++i)
            if (((i0 + i) & 1) == long(s & 1))
                x[size_t(i)] -= steps[s] * (x[size_t(mirror(i - 1))] + x[size_t(mirror(i + 1))]);
}

namespace {

const std::vector<double> kNineSevenSteps = {0.443506852, 0.882911075, -0.052980118, -1.586134342};
const double kNineSevenK = 1.230174105;

// Levels `levels` .. 1 of the one-dimensional 9/7 synthesis of a line whose samples sit at
// coordinates a, a + 1, ... with the subbands in their interleaved places (at level s the
// samples at coordinates divisible by 2^(s-1) form the resolution being put together).
void SynthesiseLine(std::vector<double>& x, int64_t a, uint32_t levels) {
    const int64_t b = a + static_cast<int64_t>(x.size());
    std::vector<double> line;
    for (uint32_t s = levels; s >= 1; --s) {
        const int64_t step = int64_t{1} << (s - 1);
        const int64_t first = CeilDiv(a, step), last = CeilDiv(b, step);
        line.resize(size_t(last - first));
        for (int64_t c = first; c < last; ++c) line[size_t(c - first)] = x[size_t(c * step - a)];
        SynthesisAt(line, first, kNineSevenSteps, kNineSevenK);
        for (int64_t c = first; c < last; ++c) x[size_t(c * step - a)] = line[size_t(c - first)];
    }
}

// The one-dimensional basis function of a coefficient at coordinate j of level l's resolution:
// an impulse there, synthesised through levels l .. 1 on the line [a, b).
std::vector<double> Basis(int64_t a, int64_t b, int64_t j, uint32_t l) {
    std::vector<double> x(size_t(b - a), 0.0);
    x[size_t(j - a)] = 1.0;
    SynthesiseLine(x, a, l);
    return x;
}

double Norm(const std::vector<double>& v) {
    double e = 0;
    for (double d : v) e += d * d;
    return std::sqrt(e);
}

// How far the quantisation of the coefficients of levels reduce + 1 .. levels can move a sample
// of one axis, band by band: spread[l][type][x] = sum over the coefficients of level l and that
// type (0 low, 1 high) of |their basis function at x|, on the grid `reduce` levels down, tile
// by tile (`tile` 0: one tile).
using Spread = std::vector<std::array<std::vector<double>, 2>>;
Spread AxisSpread(uint32_t size, uint32_t tile, uint32_t levels, uint32_t reduce) {
    const uint32_t reduced = static_cast<uint32_t>(CeilDiv(size, int64_t{1} << reduce));
    Spread spread(levels + 1);
    for (auto& level : spread)
        for (auto& type : level) type.assign(reduced, 0.0);
    const uint32_t span = tile ? tile : size;
    for (uint32_t t0 = 0; t0 < size; t0 += span) {
        const int64_t a = CeilDiv(t0, int64_t{1} << reduce);
        const int64_t b = CeilDiv(std::min(size, t0 + span), int64_t{1} << reduce);
        for (uint32_t l = reduce + 1; l <= levels; ++l) {
            const uint32_t lr = l - reduce;  // the level on the reduced grid
            const int64_t step = int64_t{1} << (lr - 1);
            for (int64_t c = CeilDiv(a, step); c * step < b; ++c) {
                const std::vector<double> f = Basis(a, b, c * step, lr);
                auto& sum = spread[l][c & 1];
                for (int64_t x = a; x < b; ++x) sum[size_t(x)] += std::abs(f[size_t(x - a)]);
            }
        }
    }
    return spread;
}

}  // namespace

// The L2 norm of a one-dimensional basis function of level l, low-pass or high-pass, away from
// the ends of the line.
double InteriorNorm(uint32_t l, bool high) {
    const int64_t n = 4096, j = n / 2 + (high ? int64_t{1} << (l - 1) : 0);
    return Norm(Basis(0, n, j, l));
}

// The most the decoded sample (x, y) can be away from the exact transform of the source when
// every coefficient of level l and orientation (low or high along x, along y) is off by at most
// weight(l, highX, highY): the sum over the bands of the weight times the spread of their basis
// functions there. The levels up to `reduce` are not synthesised.
std::vector<double> ErrorBound(uint32_t w, uint32_t h, uint32_t tileWidth, uint32_t tileHeight, uint32_t levels,
                               uint32_t reduce, const std::function<double(uint32_t, bool, bool)>& weight) {
    const Spread sx = AxisSpread(w, tileWidth, levels, reduce), sy = AxisSpread(h, tileHeight, levels, reduce);
    const size_t rw = sx[0][0].size(), rh = sy[0][0].size();
    std::vector<double> bound(rw * rh, 0.0);
    for (uint32_t l = reduce + 1; l <= levels; ++l)
        for (int hx = 0; hx < 2; ++hx)
            for (int hy = 0; hy < 2; ++hy) {
                if (!hx && !hy && l != levels) continue;  // LL is only kept at the coarsest level
                const double wgt = weight(l, hx != 0, hy != 0);
                for (size_t y = 0; y < rh; ++y)
                    for (size_t x = 0; x < rw; ++x)
                        bound[y * rw + x] += wgt * sx[l][size_t(hx)][x] * sy[l][size_t(hy)][y];
            }
    return bound;
}

// The quantisation of a 9/7 stream coded with its default steps: each band's step is the
// reciprocal of the norm of its basis function (so one step of error weighs one code of
// energy), and a coefficient coded to its last bit-plane is off by less than one step (a whole
// step inside the dead zone, half a step elsewhere). The decoded sample is rounded: half a code
// more. The bound is a few codes.
std::vector<double> QuantisationBound(uint32_t w, uint32_t h, uint32_t tileWidth, uint32_t tileHeight,
                                      uint32_t levels, uint32_t reduce) {
    std::vector<double> bound = ErrorBound(w, h, tileWidth, tileHeight, levels, reduce, [](uint32_t l, bool hx, bool hy) {
        return 1.0 / (InteriorNorm(l, hx) * InteriorNorm(l, hy));
    });
    for (double& b : bound) b += 0.5;
    return bound;
}

}  // namespace j2k_test
