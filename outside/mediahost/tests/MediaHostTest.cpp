/*
 * Exercises the host's suites through the tables a plug-in would call: how cached frames are
 * matched and kept alive, and how a pixel copy handles row steps. Each test builds its own host
 * and uses the suites only while it lives.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "outside/mediahost/MediaHost.h"

using namespace mediahost;

namespace {

// Any non-zero result becomes null, so a test can assert on the pointer before using it. The
// caller must pair Suite with the right name and version.
template <typename Suite>
const Suite* Get(MediaHost& host, const char* name, int32_t version) {
    const void* s = nullptr;
    if (host.BasicSuite()->acquireSuite(name, version, &s) != 0) return nullptr;
    return static_cast<const Suite*>(s);
}

}  // namespace

TEST(MediaHost, CacheFindsAFrameOnlyUnderItsKeyAndFormat) {
    MediaHost host;
    auto* creator = Get<HostPPixCreator2Suite>(host, "Vistrel PPix Creator 2 Suite", 3);
    auto* cache = Get<HostPPixCacheSuite>(host, "Vistrel PPix Cache Suite", 5);
    auto* ppix = Get<HostPPixSuite>(host, "Vistrel PPix Suite", 1);
    ASSERT_TRUE(creator && cache && ppix);
    HostFrame f = nullptr;
    ASSERT_EQ(creator->createPPix(&f, 2, kHostPixelFormatBGRX8u, 10, 4, 0, 0, 1, 1), 0);
    const char prefs[3] = {1, 2, 3};
    ASSERT_EQ(cache->addFrameToCache(7, 0, f, 5, prefs, 3), 0);
    ppix->dispose(f);  // the cache keeps its own reference
    EXPECT_EQ(host.LiveFrames(), 1);
    HostFrameFormat want{10, 4, kHostPixelFormatBGRX8u}, other{10, 4, kHostPixelFormatBGRX32f};
    HostFrame found = nullptr;
    // Each failing lookup differs from the stored entry in one thing: the format, the last
    // preferences byte, then the first id.
    EXPECT_LT(cache->getFrameFromCache(7, 0, 5, 1, &other, &found, prefs, 3), 0);
    const char otherPrefs[3] = {1, 2, 4};
    EXPECT_LT(cache->getFrameFromCache(7, 0, 5, 1, &want, &found, otherPrefs, 3), 0);
    EXPECT_LT(cache->getFrameFromCache(8, 0, 5, 1, &want, &found, prefs, 3), 0);
    ASSERT_EQ(cache->getFrameFromCache(7, 0, 5, 1, &want, &found, prefs, 3), 0);
    EXPECT_EQ(found, f);
    // The lookup gave out its own reference, so both this and ClearCache are needed to reach zero.
    ppix->dispose(found);
    host.ClearCache();
    EXPECT_EQ(host.LiveFrames(), 0);
}

TEST(MediaHost, CopyPixelsWithANegativeRowStepTurnsTheImage) {
    MediaHost host;
    auto* imaging = Get<HostImageProcessingSuite>(host, "Vistrel Image Processing Suite", 2);
    ASSERT_NE(imaging, nullptr);
    // 2 x 3 pixels of 4 bytes; source rows of 12 bytes (4 bytes of padding).
    std::vector<char> src(36), dst(24, 0);
    for (int i = 0; i < 36; ++i) src[i] = char(i);
    // Row y lands at byte 16 - 8y: rows 0, 1, 2 at 16, 8, 0.
    ASSERT_EQ(imaging->copyPixels(kHostPixelFormatBGRX8u, 2, 3, 12, 0, src.data(), kHostPixelFormatBGRX8u,
                                  2, 3, -8, 0, dst.data() + 16, 3), 0);
    for (int y = 0; y < 3; ++y)
        for (int b = 0; b < 8; ++b) EXPECT_EQ(dst[(2 - y) * 8 + b], src[y * 12 + b]);
}
