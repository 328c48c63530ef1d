/*
 * Checks that Log2Ratio counts doublings between two values, and that SnapIso moves exposure into
 * the ISO while handing back the remainder through its second argument.
 */
#include "reelgate/v3dsdk/metadata/IsoSnap.h"

#include <gtest/gtest.h>

#include <cmath>

using V3DSDK::Log2Ratio;
using V3DSDK::SnapIso;

TEST(IsoSnap, Log2RatioInStops) {
    EXPECT_EQ(Log2Ratio(320, 320), 0.0f);
    EXPECT_NEAR(Log2Ratio(320, 800), 1.3219281f, 1e-6f);
    EXPECT_EQ(Log2Ratio(320, 160), -1.0f);
}

TEST(IsoSnap, SnapKeepsTheProductOfIsoAndExposure) {
    struct Case {
        int iso;
        float exposure;
        int expectedIso;
    };
    // The last row asks for 50 × 2^10 = 51200 but expects 2000, so about 4.68 stops must remain in
    // the exposure.
    const Case cases[] = {{320, 1.0f, 640}, {200, 0.5f, 250}, {800, 0.0f, 800},
                          {100, -1.0f, 50}, {1600, 2.0f, 2000}, {50, 10.0f, 2000}};
    for (const Case& c : cases) {
        // SnapIso overwrites its argument, so it gets a copy and c.exposure stays available for
        // the comparison.
        float exposure = c.exposure;
        const int chosen = SnapIso(c.iso, exposure);
        EXPECT_EQ(chosen, c.expectedIso) << c.iso << " " << c.exposure;
        // chosen × 2^exposure' = iso × 2^exposure
        EXPECT_NEAR(chosen * std::pow(2.0, exposure), c.iso * std::pow(2.0, c.exposure),
                    1e-3 * c.iso * std::pow(2.0, c.exposure));
    }
    float exposure = 1.0f;
    EXPECT_EQ(SnapIso(320, exposure), 640);
    EXPECT_EQ(exposure, 0.0f);
    exposure = 0.5f;
    EXPECT_EQ(SnapIso(200, exposure), 250);  // e = 282
    EXPECT_FLOAT_EQ(exposure, 0.5f - std::log2(1.25f));
}
