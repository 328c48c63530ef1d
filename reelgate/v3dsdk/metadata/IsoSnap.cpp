#include "reelgate/v3dsdk/metadata/IsoSnap.h"

#include <cmath>
#include <cstdlib>

namespace V3DSDK {

namespace {
constexpr int kSnapTable[16] = {50,  80,  100, 125, 160,  200,  250,  320,
                                400, 500, 640, 800, 1000, 1280, 1600, 2000};
}

float Log2Ratio(float a, float b) {
    const float q = b / a;
    const float ln = static_cast<float>(std::log(static_cast<double>(q)));
    const float ln2 = static_cast<float>(std::log(2.0));
    return ln / ln2;
}

int SnapIso(int iso, float& exposure) {
    const float scaled = static_cast<float>(std::pow(2.0, static_cast<double>(exposure))) *
                         static_cast<float>(iso);
    // Truncation toward zero; values far outside the table saturate rather than overflow.
    const long e = std::isfinite(scaled) && std::fabs(scaled) < 1e9f ? static_cast<long>(scaled)
                                                                       : (scaled > 0 ? 1000000000L
                                                                                     : -1000000000L);
    long best = 2000;
    // Nothing within 2000 of e: the table end nearest to it is the only sensible choice.
    int chosen = e >= 2000 ? kSnapTable[15] : kSnapTable[0];
    for (int entry : kSnapTable) {
        const long distance = std::labs(entry - e);
        if (distance < best) {
            best = distance;
            chosen = entry;
        }
    }
    if (iso > 0) exposure = exposure - Log2Ratio(static_cast<float>(iso), static_cast<float>(chosen));
    return chosen;
}

}  // namespace V3DSDK
