// Inverse wavelet transform by lifting, in single precision.
#include <algorithm>
#include <cstring>
#include <vector>

#include "outside/jpeg2000/J2kDecoder.h"

namespace j2k {

namespace {

// Whole-sample symmetric extension: the source index of position t of a signal of n samples
// (n >= 2) extended by `margin` on either side; the edge sample is not repeated.
int64_t Reflect(int64_t t, int64_t margin, int64_t n) {
    const int64_t period = 2 * (n - 1);
    int64_t j = (t - margin) % period;
    if (j < 0) j += period;
    return j >= n ? period - j : j;
}

// The first position t >= from (0 or 1) whose coordinate first + t has the given parity.
int64_t FirstOfParity(int64_t first, int64_t parity, int64_t from) {
    return ((first + from) & 1) == parity ? from : from + 1;
}

}  // namespace

Kernel Kernel::NineSeven() {
    Kernel k;
    // delta, gamma, beta, alpha: the synthesis order of the 9/7 lifting steps.
    k.steps = {0.443506852f, 0.882911075f, -0.052980118f, -1.586134342f};
    k.k = 1.230174105f;
    return k;
}

void Synthesize1D(const Kernel& kernel, float* x, int64_t i0, int64_t i1) {
    const int64_t n = i1 - i0;
    if (n <= 0) return;
    if (n == 1) {
        // A lone high-pass sample carries twice the signal.
        if (i0 & 1) x[0] /= 2.0f;
        return;
    }
    const int64_t margin = static_cast<int64_t>(kernel.steps.size()) + 2;
    const int64_t length = n + 2 * margin;
    thread_local std::vector<float> extended;
    extended.resize(static_cast<size_t>(length));
    float* buf = extended.data();
    for (int64_t t = 0; t < length; ++t) buf[t] = x[Reflect(t, margin, n)];
    // Coordinate of buf[t] is i0 - margin + t; even coordinates are low-pass.
    const int64_t first = i0 - margin;
    if (kernel.k != 1.0f) {
        const float inverseK = 1.0f / kernel.k;
        for (int64_t t = FirstOfParity(first, 0, 0); t < length; t += 2) buf[t] *= kernel.k;
        for (int64_t t = FirstOfParity(first, 1, 0); t < length; t += 2) buf[t] *= inverseK;
    }
    for (size_t s = 0; s < kernel.steps.size(); ++s) {
        const float c = kernel.steps[s];
        // Even steps update low-pass samples.
        for (int64_t t = FirstOfParity(first, static_cast<int64_t>(s & 1), 1); t + 1 < length; t += 2)
            buf[t] -= c * (buf[t - 1] + buf[t + 1]);
    }
    std::memcpy(x, buf + margin, static_cast<size_t>(n) * sizeof(float));
}

void Synthesize2D(const Kernel& kernel, float* data, size_t width, size_t height, int64_t u0, int64_t v0) {
    if (width == 0 || height == 0) return;
    for (size_t y = 0; y < height; ++y)
        Synthesize1D(kernel, data + y * width, u0, u0 + static_cast<int64_t>(width));
    // The columns all at once, row by row: the same lifting as Synthesize1D along every column.
    const int64_t n = static_cast<int64_t>(height);
    if (n == 1) {
        if (v0 & 1)
            for (size_t x = 0; x < width; ++x) data[x] /= 2.0f;
        return;
    }
    const int64_t margin = static_cast<int64_t>(kernel.steps.size()) + 2;
    const int64_t length = n + 2 * margin;
    thread_local std::vector<float> extended;
    extended.resize(static_cast<size_t>(length) * width);
    const auto row = [&](int64_t t) { return extended.data() + static_cast<size_t>(t) * width; };
    for (int64_t t = 0; t < length; ++t)
        std::memcpy(row(t), data + static_cast<size_t>(Reflect(t, margin, n)) * width, width * sizeof(float));
    const int64_t first = v0 - margin;
    if (kernel.k != 1.0f) {
        const float inverseK = 1.0f / kernel.k;
        for (int64_t t = 0; t < length; ++t) {
            const float scale = ((first + t) & 1) ? inverseK : kernel.k;
            float* r = row(t);
            for (size_t x = 0; x < width; ++x) r[x] *= scale;
        }
    }
    for (size_t s = 0; s < kernel.steps.size(); ++s) {
        const float c = kernel.steps[s];
        for (int64_t t = FirstOfParity(first, static_cast<int64_t>(s & 1), 1); t + 1 < length; t += 2) {
            float* r = row(t);
            const float* above = row(t - 1);
            const float* below = row(t + 1);
            for (size_t x = 0; x < width; ++x) r[x] -= c * (above[x] + below[x]);
        }
    }
    std::memcpy(data, row(margin), width * height * sizeof(float));
}

}  // namespace j2k
