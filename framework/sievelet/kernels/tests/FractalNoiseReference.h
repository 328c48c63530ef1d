// A C++ reference of the two fractal-noise kernels (the 2-D FractalNoiseRedux over the 64 x 64
// noise lookup and the evolving one over the 253-lattice gradient noise), in double: the noise
// variants with their derivatives, the fractal variants' octave loops and amount adjustments,
// the overflow variants, the octave count from the complexity and the per-pixel result. The
// lookup tables are made here too, so tests and the filters built on the kernels compare with it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace sievelet_test::fractal_reference {

constexpr double kGlobalOffset[2] = {7913.17, 9711.73};

inline double smoothStep(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}
inline double fract(double x) { return x - std::floor(x); }

// ---- overflow variants ----
inline double overflow(int type, double alpha, double brightness, bool invert, bool deep32) {
    double r = alpha + brightness;
    switch (type) {
    case 0: r = std::clamp(r, 0.0, 1.0); break;
    case 1: {
        double t = 2 * std::fabs(r - 0.5);
        t = t - t * t / (t + 1);
        if (r < 0.5) t = -t;
        r = std::clamp(t * 0.5 + 0.5, 0.0, 1.0);
        break;
    }
    case 2: {
        const double m = (r - 1) - 2 * std::floor((r - 1) / 2);
        r = std::fabs(m - 1);
        break;
    }
    default:
        if (!deep32) r = std::clamp(r, 0.0, 1.0);
        break;
    }
    return invert ? 1 - r : r;
}

// ---- 2-D noise over the 64 x 64 lookup ----
struct Lookup64 {
    std::vector<double> v = std::vector<double>(64 * 64);
    // A table of distinct-looking values k / 64 (exact in half floats).
    static Lookup64 made() {
        Lookup64 t;
        for (int j = 0; j < 64; ++j)
            for (int i = 0; i < 64; ++i) t.v[j * 64 + i] = double((i * 29 + j * 53 + 7) % 64) / 64.0;
        return t;
    }
    double at(double x, double y) const {
        const int i = ((int(std::floor(x)) % 64) + 64) % 64, j = ((int(std::floor(y)) % 64) + 64) % 64;
        return v[j * 64 + i];
    }
};

struct Noise2D {
    const Lookup64* table;
    int type;

    double bilinear(double ix, double iy, double wx, double wy) const {
        const double a = table->at(ix, iy) + (table->at(ix + 1, iy) - table->at(ix, iy)) * wx;
        const double b = table->at(ix, iy + 1) + (table->at(ix + 1, iy + 1) - table->at(ix, iy + 1)) * wx;
        return a + (b - a) * wy;
    }
    static double spline(double t, int k) {
        switch (k) {
        case 0: return (1 - t) * (1 - t) * (1 - t) / 6;
        case 1: return t * t * t / 2 - t * t + 2.0 / 3;
        case 2: return -t * t * t / 2 + t * t / 2 + t / 2 + 1.0 / 6;
        default: return t * t * t / 6;
        }
    }
    double bspline(double ix, double iy, double fx, double fy) const {
        double sum = 0;
        for (int b = 0; b < 4; ++b)
            for (int a = 0; a < 4; ++a) sum += spline(fx, a) * spline(fy, b) * table->at(ix + a - 1, iy + b - 1);
        return sum;
    }
    double bsplineSoft(double x, double y) const {
        return bspline(std::floor(x), std::floor(y), fract(x), fract(y)) * 0.5 + 0.5;
    }
    double value(double x, double y) const {
        const double ix = std::floor(x), iy = std::floor(y), fx = x - ix, fy = y - iy;
        switch (type) {
        case 0: return table->at(ix, iy);
        case 1: return bilinear(ix, iy, fx, fy);
        case 2: return bilinear(ix, iy, smoothStep(0, 1, fx), smoothStep(0, 1, fy));
        default: return bspline(ix, iy, fx, fy);
        }
    }
    double delta(double x, double y, double& dx, double& dy) const {
        const double ix = std::floor(x), iy = std::floor(y), fx = x - ix, fy = y - iy;
        switch (type) {
        case 0:
            dx = 0.1 * value(x + 17.5, y + 93.5), dy = 0.1 * value(x + 3.5, y + 73.5);
            return value(x + 0.5, y + 0.5);
        case 1: {
            const double v = value(x, y);
            dx = value(x + 0.2, y) - v, dy = value(x, y + 0.2) - v;
            return v;
        }
        case 2: {
            const double wx = smoothStep(0, 1, fx), wy = smoothStep(0, 1, fy), v = bilinear(ix, iy, wx, wy);
            dx = 150 * (bilinear(ix, iy, wx + 0.001, wy) - v), dy = 150 * (bilinear(ix, iy, wx, wy + 0.001) - v);
            return v;
        }
        default: {
            const double v = bspline(ix, iy, fx, fy);
            dx = 400 * (bspline(ix, iy, fx + 0.001, fy) - v), dy = 400 * (bspline(ix, iy, fx, fy + 0.001) - v);
            return v;
        }
        }
    }
};

// ---- 3-D gradient noise over the 253-lattice ----
struct Lattice253 {
    std::vector<double> rand;                  // 506 values, read at floor(x + 0.5001)
    std::vector<std::array<double, 3>> grad;   // 254 gradients
    // A permutation of 0..252 as values k / 253 (253 times a value is the next index); the second
    // half of the row holds another permutation, so a hash reaching past 252 reads other values.
    static Lattice253 made() {
        Lattice253 t;
        for (int x = 0; x < 506; ++x) {
            const int k = x < 253 ? (x * 71 + 19) % 253 : ((x - 253) * 37 + 101) % 253;
            t.rand.push_back(k / 253.0);
        }
        for (int h = 0; h < 254; ++h) {
            const double a = h * 2.399963, z = 1.0 - 2.0 * ((h * 97) % 254 + 0.5) / 254.0, r = std::sqrt(1 - z * z);
            t.grad.push_back({r * std::cos(a), r * std::sin(a), z});
        }
        return t;
    }
    double R(double x) const { return rand[std::size_t(std::floor(x + 0.5001))]; }
    std::array<double, 3> gradientAt(double i, double j, double k) const {
        const auto wrap = [](double c) { return c - 253 * std::floor(c / 253); };
        double h = 253 * R(wrap(i));
        h = 253 * R(h + wrap(j));
        h = 253 * R(h + wrap(k));
        return grad[std::size_t(std::floor(h + 0.5001))];
    }
    double contribution(const double i0[3], int a, int b, int c, const double f[3]) const {
        const auto g = gradientAt(i0[0] + a, i0[1] + b, i0[2] + c);
        return g[0] * (f[0] - a) + g[1] * (f[1] - b) + g[2] * (f[2] - c);
    }
};

inline double fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }

struct Noise3D {
    const Lattice253* lattice;
    int type;

    double corners(double x, double y, double ev, int weights) const {
        const double q[3] = {x, y, ev};
        const double i0[3] = {std::floor(x), std::floor(y), std::floor(ev)};
        const double f[3] = {q[0] - i0[0], q[1] - i0[1], q[2] - i0[2]};
        const auto lerp = [](double a, double b, double t) { return a + (b - a) * t; };
        if (weights == 0) return lerp(lattice->contribution(i0, 0, 0, 0, f), lattice->contribution(i0, 0, 0, 1, f), fade(f[2]));
        double w[3] = {f[0], f[1], fade(f[2])};
        if (weights == 2) w[0] = smoothStep(0, 1, f[0]), w[1] = smoothStep(0, 1, f[1]);
        if (weights == 3) w[0] = fade(f[0]), w[1] = fade(f[1]);
        double plane[2];
        for (int c = 0; c < 2; ++c)
            plane[c] = lerp(lerp(lattice->contribution(i0, 0, 0, c, f), lattice->contribution(i0, 1, 0, c, f), w[0]),
                            lerp(lattice->contribution(i0, 0, 1, c, f), lattice->contribution(i0, 1, 1, c, f), w[0]), w[1]);
        return lerp(plane[0], plane[1], w[2]);
    }
    double bsplineSoft(double x, double y, double ev) const { return corners(x, y, ev, 3) * 0.5 + 0.5; }
    double value(double x, double y, double ev) const { return corners(x, y, ev, type); }
    double delta(double x, double y, double ev, double& dx, double& dy) const {
        if (type == 0) {
            dx = 0.1 * value(x + 17.5, y + 93.5, ev), dy = 0.1 * value(x + 3.5, y + 73.5, ev);
            return value(x + 0.5, y + 0.5, ev);
        }
        const double v = value(x, y, ev), h = type == 1 ? 0.2 : 0.001, s = type == 1 ? 1 : 150;
        dx = s * (value(x + h, y, ev) - v), dy = s * (value(x, y + h, ev) - v);
        return v;
    }
};

// ---- fractal variants ----
// The arguments of getFractal besides the position and the lookups (2-D: the matrices by columns).
struct Frame {
    double amp = 0.7, freq = 1.0 / 0.56, fraction = 0.4, amount = 0.9;
    int octave = 3;
    double sub[4] = {1.2, 0.5, -0.5, 1.2};    // columns (sub[0], sub[1]) and (sub[2], sub[3])
    double major[4] = {0.03, 0.01, 0.01, -0.03};
    double majorOffset[2] = {3, -2}, globalOffset[2] = {kGlobalOffset[0], kGlobalOffset[1]}, subLocation[2] = {0.4, -0.3};
    double evolution = 0.3, turbulence = 0.8;  // 3-D only
};

// A1: the amount over 1 plus the octaves' weights (and the fraction's).
inline double adjustA1(const Frame& f) {
    double div = 1, weight = 1;
    for (int k = 0; k < f.octave && k < 10; ++k) div += weight, weight *= f.amp;
    if (f.fraction > 0) div += weight * f.fraction;
    return f.amount / div;
}

inline double adjustAmount(int type, const Frame& f) {
    switch (type) {
    case 0: case 4: case 5: case 6: case 13: return adjustA1(f);
    case 12: return 4 * f.amount;
    case 16: return adjustA1(f) * 6;
    default: return f.amount;
    }
}

// The octave loop shared by both sets: `N(q)`, `D(q, dx, dy)`, `Soft(q)` read the set's noise at
// the current evolution plane, `advance()` moves to the next octave (the set's frame), `q()` is
// the octave's location and `move(dx, dy)` pushes the location (variants 4 to 6).
template <typename Set>
double octaveLoop(int type, const Frame& f, Set& s) {
    const double amount = adjustAmount(type, f);
    double dscale = 1, alpha = 0, div = 1, ampL = f.amp, s0 = 1, sf = 0, prev[2] = {0, 0};
    double n[2] = {s.p[0], s.p[1]};
    const auto w = [](double x) { return 2 - 2 / (1 + x); };
    switch (type) {
    case 1: case 2: case 3: case 8: alpha = 1; break;
    case 9: {
        const double wx = s.N(s.p[0] + 91, s.p[1]), wy = s.N(s.p[1] + 37, s.p[0]);
        s.p[0] += wx, s.p[1] += wy;
        alpha = 1;
        break;
    }
    case 10: {
        const double a = std::pow(1 - std::fabs(s.N(s.p[0], s.p[1])), 7);
        ampL = f.amp * (0.95 + 0.16 * a);
        break;
    }
    case 11: case 12: alpha = s.Soft(s.p[0], s.p[1]); break;
    case 13: {
        const double S = s.Soft(s.p[0], s.p[1]), sc = 4 * S * S + 1;
        s0 = std::floor(sc), sf = sc - s0;
        break;
    }
    case 14: alpha = 0.5 + 0.5 * s.N(s.p[0] + 191, s.p[1] + 137), dscale = 2 * f.amp; break;
    case 15: alpha = std::fabs(s.N(s.p[0] + 191, s.p[1] + 137)), dscale = f.amp; break;
    case 16: dscale = f.amp; break;
    default: break;
    }
    // One step with the weight d; `last` marks the fractional octave.
    const auto step = [&](double d, bool last) {
        double qx, qy;
        s.q(qx, qy);
        switch (type) {
        case 0: alpha += s.N(qx, qy) * d; break;
        case 1: { const double v = s.N(qx, qy); alpha *= 1 - v * v * d; break; }
        case 2: alpha *= 1 - smoothStep(0, 1, std::fabs(s.N(qx, qy))) * d; break;
        case 3: alpha *= 1 - w(std::fabs(s.N(qx, qy))) * d; break;
        case 4: case 5: case 6: {
            if (last && !s.evolving) { alpha += s.N(qx, qy) * d; break; }
            double dx, dy;
            alpha += s.D(qx, qy, dx, dy) * d;
            if (type == 5) dx += prev[1], dy -= prev[0], prev[0] = dx, prev[1] = dy;
            if (type == 6) dy = -dy;
            s.dx = dx, s.dy = dy;
            break;
        }
        case 7: alpha = std::max(std::fabs(s.N(qx, qy)) * d, alpha); break;
        case 8: {
            const bool swapped = last || s.evolving;
            const double ex = s.N(n[0], n[1]), ey = swapped ? s.N(n[1], -n[0]) : s.N(n[0], -n[1]);
            alpha *= 1 - w(std::fabs(s.N(qx + ex, qy + ey))) * d;
            n[0] += alpha * d, n[1] += alpha * d;
            break;
        }
        case 9: case 11: case 12: alpha *= 1 - std::fabs(s.N(qx, qy)) * d; break;
        case 10: alpha += (smoothStep(-0.15, 0.15, s.N(qx, qy)) - 0.5) * d, div += d; break;
        case 13: alpha += (s.N(qx * s0, qy * s0) * (1 - sf) + s.N(qx * (s0 + 1), qy * (s0 + 1)) * sf) * d; break;
        case 14: alpha += alpha * (1 - alpha) * (0.5 - std::fabs(s.N(qx, qy))) * d; break;
        case 15: alpha += alpha * std::fabs(s.N(qx, qy)) * d; break;
        default: {
            double dx, dy;
            s.D(qx, qy, dx, dy);
            alpha += std::max(std::fabs(dx), std::fabs(dy)) * d;
            break;
        }
        }
    };
    for (int i = 0; i < f.octave && i < 10; ++i) {
        s.dx = s.dy = 0;
        step(dscale, false);
        dscale *= type == 10 ? ampL : f.amp;
        s.advance();
        if (type == 4 || type == 5) s.p[0] += s.dx, s.p[1] += s.dy;
        if (type == 6) s.p[0] += 1.5 * s.dy, s.p[1] += 1.5 * s.dx;
    }
    if (f.fraction > 0 || type == 15) step(dscale * f.fraction, true);
    switch (type) {
    case 0: case 4: case 5: case 6: case 13: return alpha * amount + 0.5;
    case 1: case 2: case 3: case 9: case 11: case 14: case 15: return amount * (1 - alpha);
    case 7: case 12: case 16: return amount * alpha;
    case 8: return amount * (0.992156 - alpha);
    default: return amount * alpha / div + 0.5;
    }
}

// The 2-D frame: q = p + of; after each octave of += sof, sof *= freq, p = sub * p.
struct Set2D {
    const Frame& f;
    Noise2D noise;
    bool evolving = false;
    double p[2], of[2], sof[2], dx = 0, dy = 0;
    Set2D(const Frame& fr, Noise2D nz, double x, double y) : f(fr), noise(nz) {
        const double px = x - f.majorOffset[0], py = y - f.majorOffset[1];
        p[0] = f.major[0] * px + f.major[2] * py, p[1] = f.major[1] * px + f.major[3] * py;
        of[0] = f.globalOffset[0], of[1] = f.globalOffset[1], sof[0] = f.subLocation[0], sof[1] = f.subLocation[1];
    }
    double N(double x, double y) const { return noise.value(x, y); }
    double D(double x, double y, double& ddx, double& ddy) const { return noise.delta(x, y, ddx, ddy); }
    double Soft(double x, double y) const { return noise.bsplineSoft(x, y); }
    void q(double& x, double& y) const { x = p[0] + of[0], y = p[1] + of[1]; }
    void advance() {
        of[0] += sof[0], of[1] += sof[1], sof[0] *= f.freq, sof[1] *= f.freq;
        const double a = f.sub[0] * p[0] + f.sub[2] * p[1], b = f.sub[1] * p[0] + f.sub[3] * p[1];
        p[0] = a, p[1] = b;
    }
};

// The evolving frame: q = p (the global offset added at the start); after each octave p *= freq
// and the evolution plane is multiplied by the turbulence.
struct Set3D {
    const Frame& f;
    Noise3D noise;
    bool evolving = true;
    double p[2], ev, dx = 0, dy = 0;
    Set3D(const Frame& fr, Noise3D nz, double x, double y) : f(fr), noise(nz) {
        const double px = x - f.majorOffset[0], py = y - f.majorOffset[1];
        p[0] = f.major[0] * px + f.major[2] * py + f.globalOffset[0];
        p[1] = f.major[1] * px + f.major[3] * py + f.globalOffset[1];
        ev = f.evolution + 1;
    }
    double N(double x, double y) const { return noise.value(x, y, ev); }
    double D(double x, double y, double& ddx, double& ddy) const { return noise.delta(x, y, ev, ddx, ddy); }
    double Soft(double x, double y) const { return noise.bsplineSoft(x, y, ev); }
    void q(double& x, double& y) const { x = p[0], y = p[1]; }
    void advance() { p[0] *= f.freq, p[1] *= f.freq, ev *= f.turbulence; }
};

inline double fractal2D(int type, const Noise2D& noise, const Frame& f, double x, double y) {
    Set2D s(f, noise, x, y);
    return octaveLoop(type, f, s);
}
inline double fractal3D(int type, const Noise3D& noise, const Frame& f, double x, double y) {
    Set3D s(f, noise, x, y);
    return octaveLoop(type, f, s);
}

// ---- the kernels' parameters and per-frame values ----
struct Redux {
    double brightness = 0, complexity = 6, contrast = 1, subInfluence = 0.7, subScale = 0.56, opacity = 1;
    double subRotation = 0, majorRotation = 0, scale[2] = {1, 1}, majorOffset[2] = {0, 0}, subOffset[2] = {0, 0};
    bool invert = false, subCenter = false, deep32 = false;
    double evolution = 0, turbulence = 0;  // 3-D only
};

// The octave count and fraction from the complexity: past 4 octaves, cut where the octave's
// scale (the smaller major scale times freq per octave) reaches 1.2, never below 4.
inline double octaveComplexity(double c, double majorScaleX, double majorScaleY, double freq) {
    if (c <= 4) return c;
    double k = std::min(majorScaleX, majorScaleY);
    const int last = int(std::floor(c + 2)) - 1;
    for (int a = 1; a <= last; ++a) {
        k *= freq;
        if (k >= 1.2) {
            const double prev = k / freq;
            double cut = a - 1;
            if (k > prev) cut += (1.2 - prev) / (k - prev);
            return std::max(std::min(c, cut), 4.0);
        }
    }
    return c;
}

// The frame getFractal receives from the kernel's dependents (the 2-D kernel; the evolving one
// uses the same without the sub-rotation and sub-location).
inline Frame frameOf(const Redux& r) {
    Frame f;
    f.amp = r.subInfluence;
    f.freq = 1 / r.subScale;
    const double sx = 0.015 / r.scale[0], sy = 0.015 / r.scale[1];
    const double s = r.subRotation * M_PI / 180, m = r.majorRotation * M_PI / 180;
    const double subm[4] = {f.freq * std::cos(s), f.freq * std::sin(s), -f.freq * std::sin(s), f.freq * std::cos(s)};
    const double major[4] = {sx * std::cos(m), sy * std::sin(m), sx * std::sin(m), -sy * std::cos(m)};
    std::copy(subm, subm + 4, f.sub);
    std::copy(major, major + 4, f.major);
    const double ox = -r.subOffset[0] * sx, oy = r.subOffset[1] * sy;
    f.subLocation[0] = std::cos(m) * ox + std::sin(m) * oy;
    f.subLocation[1] = -std::sin(m) * ox + std::cos(m) * oy;
    if (!r.subCenter) f.subLocation[0] += kGlobalOffset[0], f.subLocation[1] += kGlobalOffset[1];
    f.majorOffset[0] = r.majorOffset[0], f.majorOffset[1] = r.majorOffset[1];
    const double c = octaveComplexity(r.complexity, sx, sy, f.freq);
    f.octave = int(std::floor(c));
    f.fraction = c - std::floor(c);
    f.amount = r.contrast;
    f.evolution = r.evolution, f.turbulence = r.turbulence;
    return f;
}

// One output pixel of either kernel: the overflow of the fractal, or (0, 0, 0, 0) where the
// source is transparent.
inline std::array<double, 4> reduxPixel(const Redux& r, int overflowType, double fractalValue, double sourceAlpha) {
    if (sourceAlpha == 0) return {0, 0, 0, 0};
    const double a = overflow(overflowType, fractalValue, r.brightness, r.invert, r.deep32);
    return {a, a, a, r.opacity};
}

}  // namespace sievelet_test::fractal_reference
