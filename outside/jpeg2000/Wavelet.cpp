// Inverse wavelet transform by lifting, in single precision.
#include <vector>

#include "outside/jpeg2000/J2kDecoder.h"

namespace j2k {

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
    std::vector<float> buf(static_cast<size_t>(length));
    const int64_t period = 2 * (n - 1);
    for (int64_t t = 0; t < length; ++t) {
        int64_t j = (t - margin) % period;
        if (j < 0) j += period;
        if (j >= n) j = period - j;  // whole-sample symmetric: the edge sample is not repeated
        buf[static_cast<size_t>(t)] = x[j];
    }
    // Coordinate of buf[t] is i0 - margin + t; even coordinates are low-pass.
    const int64_t first = i0 - margin;
    const float inverseK = 1.0f / kernel.k;
    if (kernel.k != 1.0f)
        for (int64_t t = 0; t < length; ++t)
            buf[static_cast<size_t>(t)] *= ((first + t) & 1) ? inverseK : kernel.k;
    for (size_t s = 0; s < kernel.steps.size(); ++s) {
        const float c = kernel.steps[s];
        const int64_t parity = static_cast<int64_t>(s & 1);  // even steps update low-pass samples
        for (int64_t t = 1; t + 1 < length; ++t)
            if (((first + t) & 1) == parity)
                buf[static_cast<size_t>(t)] -=
                    c * (buf[static_cast<size_t>(t - 1)] + buf[static_cast<size_t>(t + 1)]);
    }
    for (int64_t k = 0; k < n; ++k) x[k] = buf[static_cast<size_t>(margin + k)];
}

}  // namespace j2k
